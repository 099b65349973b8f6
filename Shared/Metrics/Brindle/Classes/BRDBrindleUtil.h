#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEUTIL_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEUTIL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAccountID.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/error.h"

// The library's own configuration package, before its bundle namespace.
inline constexpr absl::string_view BRDBrindlePackagePrefix =
    "com.vantor.ios.client.brindle";

// Small facilities every part of the flag library shares: package-name
// conventions, the default directory, application-version integers, bundle
// lookups, error tests and identifiers. Class operations only; all are
// thread-safe.
//
// A package name may carry a bundle namespace: "<package>#<subpackage>" for a
// single-commit package, "<package>#@<subpackage>" for a multi-commit one; the
// subpackage is by default the main application bundle's identifier.
class BRDBrindleUtil {
 public:
  // brd_uuid: a new random UUID, 36 characters, upper-case hexadecimal.
  static std::string brd_uuid();
  // brd_createDirectoryIfMissing:error: makes the folder with its missing
  // parents; true when it exists afterwards, else the file manager's error.
  static bool brd_createDirectoryIfMissing(const std::string& path,
                                           platform::ErrorPtr* error);

  // Application versions as integers: major, minor and patch, each in a field
  // of its number of decimal digits. The main bundle's version is the
  // information dictionary's "CFBundleVersion".
  static int64_t appVersionAsIntegerWithStandardWidth();
  static int64_t appVersionAsIntegerWithWidth(int64_t width);
  static int64_t appVersionAsIntegerWithMajorWidth(int64_t majorWidth,
                                                   int64_t minorWidth,
                                                   int64_t patchWidth);
  static int64_t appVersionAsIntegerWithStandardWidthFromString(
      absl::string_view version);
  static int64_t appVersionAsInteger(absl::string_view version, int64_t width);
  // appVersionAsInteger:withMajorWidth:minorWidth:patchWidth: only the first
  // three parts count, each read as a leading decimal number and clamped to
  // its width (reported). A width of 0 (reported), or widths adding up to more
  // than 18 (reported), give 0.
  static int64_t appVersionAsInteger(absl::string_view version,
                                     int64_t majorWidth, int64_t minorWidth,
                                     int64_t patchWidth);
  // intPow:power: with 64-bit wrap; 1 for exponent 0.
  static uint64_t intPow(uint64_t base, uint64_t power);

  // The library's own package, namespaced single-commit; computed once.
  static const std::string& brd_brindlePackageName();
  // Whether the name starts with the library's package; false for none.
  static bool brd_isBrindlePackage(
      const std::optional<std::string>& packageName);

  // The default directory: set by the host before the store is first used
  // (none clears it); else the maker-wide shared application group's
  // container; else an assertion report and none.
  static void brd_setDefaultDirectory(std::optional<std::string> directory);
  static std::optional<std::string> brd_defaultBrindleDirectory();

  // Whether the first "#" is followed by "@". An absent name is reported and
  // answers false.
  static bool brd_isMultiCommitPackage(
      const std::optional<std::string>& packageName);
  // bundleNamespacedPackage:multiCommitMode: with the main application
  // bundle's identifier as subpackage.
  static std::string bundleNamespacedPackage(absl::string_view package,
                                             bool multiCommitMode);
  // "<package>#<subpackage>", or "<package>#@<subpackage>" in multi-commit
  // mode.
  static std::string bundleNamespacedPackage(absl::string_view package,
                                             absl::string_view subpackage,
                                             bool multiCommitMode);
  // The package before its namespace (the whole name when it has none). A name
  // with more than one "#" is reported, gives error -1 and none.
  static std::optional<std::string> brd_staticPackageFromDynamicPackage(
      absl::string_view packageName, platform::ErrorPtr* error);

  // Whether the error is the library's -3 (nothing committed), respectively
  // -2 (not registered); false for none.
  static bool brd_isNoCommitError(const platform::ErrorPtr& error);
  static bool brd_isNotRegisteredError(const platform::ErrorPtr& error);

  // obfuscatedAmbrelIDFromVSPAccountID: a real account's id; "" for the
  // no-account value (or none).
  static std::string obfuscatedAmbrelIDFromVSPAccountID(
      const VSPAccountIDRef& accountID);

  // Whether the bundle's information dictionary has "NSExtension".
  static bool brd_isAppExtensionBundle(const platform::Bundle& bundle);
  // The application bundle that holds the bundle at `bundlePath`: the nearest
  // ancestor folder with the extension "app", opened from its
  // "Contents/Info.plist". None, reported, when there is none or it cannot be
  // opened.
  static std::shared_ptr<const platform::Bundle> brd_mainAppBundleForBundle(
      const std::string& bundlePath);
  // The main application bundle: the main bundle, or for an application
  // extension the application that holds it. Found once.
  static std::shared_ptr<const platform::Bundle> MainAppBundle();
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEUTIL_H_
