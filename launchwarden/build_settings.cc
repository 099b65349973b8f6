#include "launchwarden/settings.h"

// The test build installs everything below a root of its own, compiled in as
// LAUNCHWARDEN_TEST_ROOT; the installed build uses the system's paths.
#ifdef LAUNCHWARDEN_TEST_ROOT
#define LAUNCHWARDEN_ROOT LAUNCHWARDEN_TEST_ROOT
#else
#define LAUNCHWARDEN_ROOT ""
#ifndef LAUNCHWARDEN_DARWIN_RELEASE
#error \
    "LAUNCHWARDEN_DARWIN_RELEASE is the system release the installed build reports"
#endif
#endif

// One line: clang-format has no stable layout for a macro continued over two.
// clang-format off
#define LAUNCHWARDEN_BUNDLE LAUNCHWARDEN_ROOT "/Library/Vantor/VantorSoftwareUpdate/VantorSoftwareUpdate.bundle"
// clang-format on

namespace launchwarden {

const Settings& BuildSettings() {
  static constexpr Settings kSettings = {
      .daemon_path =
          LAUNCHWARDEN_BUNDLE "/Contents/Helpers/VantorSoftwareUpdateDaemon",
      .agent_path = LAUNCHWARDEN_BUNDLE
      "/Contents/Helpers/VantorSoftwareUpdateAgent.app/Contents/MacOS/"
      "VantorSoftwareUpdateAgent",
      .bundle_path = LAUNCHWARDEN_BUNDLE,
#ifdef LAUNCHWARDEN_TEST_ROOT
      .signing_registry = LAUNCHWARDEN_ROOT "/signing-registry",
      .darwin_release = nullptr,
      .darwin_release_file = LAUNCHWARDEN_ROOT "/darwin-release",
      .keep_unraisable_hard_limits = true,
#else
      .signing_registry = nullptr,  // platform::kSigningRegistryPath
      .darwin_release = LAUNCHWARDEN_DARWIN_RELEASE,
      .darwin_release_file = nullptr,
      .keep_unraisable_hard_limits = false,
#endif
  };
  return kSettings;
}

}  // namespace launchwarden
