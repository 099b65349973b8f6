#ifndef RAVELIN_SHARED_RVBUNDLE_H_
#define RAVELIN_SHARED_RVBUNDLE_H_

#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

// Answers questions about the update agent's bundle,
// "VantorSoftwareUpdate.bundle", which may be installed for the machine (the
// system copy) and for the current user (the user copy): where each copy is,
// whether it is installed and which version it has, whether the running
// program is the system copy, which version the bundle holding this library
// has, how two dotted versions compare, and whether a version is the dummy
// version.
//
// Class operations only. An operation that can fail takes an optional error
// place, written only on failure with an error of kRVSharedErrorDomain:
//   1201 a bundle path (or the running executable's) could not be found;
//   1202 the bundle holding this library could not be found;
//   1203 a bundle's Info.plist or its version is missing or malformed;
//   1601 a version string that cannot be judged;
//   -1   a failure for which no error object came about.
// The version readers and amISystemRavelinWithError log every error they hand
// back; the others never log.
//
// Three process-wide testing overrides win over the file system when set.
// Thread-safe.
class RVBundle {
 public:
  static std::optional<std::string> systemRavelinBundlePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userRavelinBundlePathWithError(
      platform::ErrorPtr* error);
  // The bundle path with "Contents/Resources" appended.
  static std::optional<std::string> systemRavelinResourcePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userRavelinResourcePathWithError(
      platform::ErrorPtr* error);

  // Whether anything exists at the bundle path (or the version override is
  // set). A missing bundle is NO without an error.
  static bool systemRavelinInstalledWithError(platform::ErrorPtr* error);
  static bool userRavelinInstalledWithError(platform::ErrorPtr* error);

  // The copy's "CFBundleVersion" (or the version override); nothing, without
  // an error, when the copy is not installed.
  static std::optional<std::string> systemRavelinVersionWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userRavelinVersionWithError(
      platform::ErrorPtr* error);

  // Whether the running executable lies inside the system copy.
  static bool amISystemRavelinWithError(platform::ErrorPtr* error);

  // The "CFBundleVersion" of the bundle that holds this library.
  static std::optional<std::string> myRavelinVersionWithError(
      platform::ErrorPtr* error);

  // -1 when `a` is the lower version, 1 when it is the higher, 0 when they are
  // the same. Both are filled up to four dot-separated components, and
  // components are compared as numbers until the shorter version ends; one
  // that is no number stops the comparison, which then answers 0.
  static int compareRavelinVersion(absl::string_view a, absl::string_view b);

  // Whether `version`'s first component is 9, the dummy version. NO with
  // error 1601 for a version that is absent, empty, or whose first component
  // is no number or not above 0.
  static bool isDummyRavelinVersion(const std::optional<std::string>& version,
                                    platform::ErrorPtr* error);

  // The testing overrides; nothing (or NO) clears one.
  static void setTestingSystemVersion(std::optional<std::string> version);
  static void setTestingUserVersion(std::optional<std::string> version);
  static void setTestingIsSystemRavelin(bool isSystem);

  RVBundle() = delete;
};

#endif  // RAVELIN_SHARED_RVBUNDLE_H_
