/*
 * Builds the desktop client-info record once from the operating system version and hands out a
 * copy of it on each call.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClientInfoMaker.h"

#include "Shared/Metrics/Tallyline/Classes/Core/Private/TLYClientInfoTemplate.h"
#include "absl/strings/str_format.h"

// Formats the version twice, e.g. 14, 2, 1 gives "14.2" for the major field and "14.2.1" for the
// full one.
log_collection::ClientInfo TLYClientInfoTemplate(
    const platform::OperatingSystemVersion& version) {
  log_collection::ClientInfo info;
  info.set_client_type(log_collection::ClientInfo::DESKTOP);
  auto* desktop = info.mutable_desktop_client_info();
  desktop->set_os("mac");
  desktop->set_os_major_version(
      absl::StrFormat("%d.%d", version.major_version, version.minor_version));
  desktop->set_os_full_version(
      absl::StrFormat("%d.%d.%d", version.major_version, version.minor_version,
                      version.patch_version));
  return info;
}

CADPClientInfo TLYClientInfoMaker::makeClientInfo(
    bool includeAccessibilityInfo) const {
  static_cast<void>(includeAccessibilityInfo);
  return makeClientInfoInternal();
}

// The template is allocated on first use and never freed, so it stays valid until the process
// exits; each call returns it by value.
CADPClientInfo TLYClientInfoMaker::makeClientInfoInternal() {
  // Built once; an update of the system shows after the next start.
  static const CADPClientInfo* const kTemplate = new CADPClientInfo(
      TLYClientInfoTemplate(platform::CurrentOperatingSystemVersion()));
  return *kTemplate;
}
