/*
 * Utility routines for the flag library. They turn a dotted version string into an integer code
 * with fixed decimal fields for major, minor and patch, and they build and pick apart package
 * names of the form prefix#[@]subpackage. They also provide the storage directory, with a
 * process-wide override, classify library errors, and find the enclosing app bundle when running
 * inside an extension. Every version entry point ends in the four-argument appVersionAsInteger,
 * which splits on '.', reads each part with LeadingNumber and places it with Contribution. The
 * directory override is shared state behind a mutex; the package name and the main app bundle are
 * computed once per process.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDAssert.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroups.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/uuid.h"

namespace {

// Six digits per field makes 18 in all. 10^18 − 1 still fits in an int64_t, whose limit is about
// 9.2 × 10^18.
constexpr int64_t kStandardWidth = 6;
constexpr int64_t kMaxWidthSum = 18;

// The leading decimal number of `text`, as the platform's strings read one:
// leading white space skipped, an optional sign, the digits up to the first
// other character; no digits give 0 and an overflow saturates.
int64_t LeadingNumber(absl::string_view text) {
  // A copy is made because strtoll needs a NUL-terminated string and a string_view need not be
  // one. Examples: "3b" gives 3, "" gives 0 and " -2" gives −2.
  const std::string copy(text);
  errno = 0;
  return std::strtoll(copy.c_str(), nullptr, 10);
}

// The part's contribution: the part clamped below 10^width (reported when it
// does not fit), times 10^shift. Computed with wrap-around, so that a negative
// part gives its negative contribution without overflow.
uint64_t Contribution(int64_t part, int64_t width, int64_t shift,
                      const char* message) {
  // The limit is 10^width; for example, width 6 gives a limit of 1000000.
  const auto limit = static_cast<int64_t>(
      BRDBrindleUtil::intPow(10, static_cast<uint64_t>(width)));
  // An oversized part is reported, but the call goes on with the clamped value.
  if (part >= limit) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__, message, part,
                              width);
  }
  // For example, 1234567 in width 6 becomes 999999. A negative part is below the limit and passes
  // through unchanged.
  const int64_t clamped = std::min(part, limit - 1);
  // Example: major 3 with minor and patch widths of 6 each is shifted by 12, giving 3000000000000.
  return static_cast<uint64_t>(clamped) *
         BRDBrindleUtil::intPow(10, static_cast<uint64_t>(shift));
}

// The folder a host set in place of the shared application group's.
struct DefaultDirectory {
  base::Mutex mu;
  std::optional<std::string> directory ABSL_GUARDED_BY(mu);
};

DefaultDirectory& TheDefaultDirectory() {
  // The object is allocated once and never destroyed, so it stays usable during process teardown.
  static auto* directory = new DefaultDirectory;
  return *directory;
}

// Examples: "/a/b" gives "/a", "/a" gives "/", and "a", which has no slash, gives "".
std::string ParentPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lone "/" is kept, so the root path stays the root.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The main bundle's folder: the executable lives in "<bundle>/Contents/MacOS".
std::string MainBundlePath() {
  // readlink does not NUL-terminate, so the length n is used, and one byte of the buffer is left
  // spare. Failure or an empty result gives "".
  std::vector<char> buffer(4096);
  const ssize_t n =
      readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  const std::string executable(buffer.data(), static_cast<size_t>(n));
  // Example: "/x/A.app/Contents/MacOS/exe" goes up three levels to "/x/A.app".
  return ParentPath(ParentPath(ParentPath(executable)));
}

}  // namespace

std::string BRDBrindleUtil::brd_uuid() { return platform::NewUUIDString(); }

bool BRDBrindleUtil::brd_createDirectoryIfMissing(const std::string& path,
                                                  platform::ErrorPtr* error) {
  // Only a returned error counts as failure. The error is passed on just when the caller supplied
  // somewhere to put it.
  platform::ErrorPtr failure =
      platform::FileManager::defaultManager().createDirectoryAtPath(path, true);
  if (failure == nullptr) return true;
  if (error != nullptr) *error = std::move(failure);
  return false;
}

int64_t BRDBrindleUtil::appVersionAsIntegerWithStandardWidth() {
  return appVersionAsIntegerWithWidth(kStandardWidth);
}

int64_t BRDBrindleUtil::appVersionAsIntegerWithWidth(int64_t width) {
  return appVersionAsIntegerWithMajorWidth(width, width, width);
}

int64_t BRDBrindleUtil::appVersionAsIntegerWithMajorWidth(int64_t majorWidth,
                                                          int64_t minorWidth,
                                                          int64_t patchWidth) {
  // A missing key or a non-string value leaves the version empty, which yields 0.
  std::string version;
  if (const platform::Value* value =
          platform::Bundle::Main()->ObjectForInfoDictionaryKey(
              "CFBundleVersion")) {
    if (const std::string* text = value->string_value()) version = *text;
  }
  return appVersionAsInteger(version, majorWidth, minorWidth, patchWidth);
}

int64_t BRDBrindleUtil::appVersionAsIntegerWithStandardWidthFromString(
    absl::string_view version) {
  return appVersionAsInteger(version, kStandardWidth);
}

int64_t BRDBrindleUtil::appVersionAsInteger(absl::string_view version,
                                            int64_t width) {
  return appVersionAsInteger(version, width, width, width);
}

// Example with widths of 6: "1.2.3" becomes 1×10^12 + 2×10^6 + 3 = 1000002000003.
int64_t BRDBrindleUtil::appVersionAsInteger(absl::string_view version,
                                            int64_t majorWidth,
                                            int64_t minorWidth,
                                            int64_t patchWidth) {
  // A negative width is as unusable as 0 and would make no field at all.
  if (majorWidth <= 0) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                              "Invalid major width: %li", majorWidth);
  }
  if (minorWidth <= 0) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                              "Invalid minor width: %li", minorWidth);
  }
  if (patchWidth <= 0) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                              "Invalid patch width: %li", patchWidth);
  }
  // Each width is tested alone before the sum, so huge widths are rejected without risking an
  // overflowing addition. Widths of 6, 6 and 7 sum to 19 and give 0.
  if (majorWidth > kMaxWidthSum || minorWidth > kMaxWidthSum ||
      patchWidth > kMaxWidthSum ||
      majorWidth + minorWidth + patchWidth > kMaxWidthSum) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                              "Sum of widths do not fit inside an uint64_t!");
    return 0;
  }
  // Non-positive widths get past the sum test, since their sum is small, and only reach here. They
  // were already reported above.
  if (majorWidth <= 0 || minorWidth <= 0 || patchWidth <= 0) return 0;

  const std::vector<absl::string_view> parts = absl::StrSplit(version, '.');
  uint64_t result = 0;
  // Splitting always gives at least one part; an empty string reads as 0.
  if (!parts.empty()) {
    result = Contribution(
        LeadingNumber(parts[0]), majorWidth, minorWidth + patchWidth,
        "Your Major version number (%llu) does not fit into %li digits. Cannot "
        "generate an integer version code.");
  }
  // Missing parts contribute nothing: "1" with widths of 6 gives 10^12, and any parts after the
  // third are ignored.
  if (parts.size() >= 2) {
    result += Contribution(
        LeadingNumber(parts[1]), minorWidth, patchWidth,
        "Your Minor version number (%llu) does not fit into %li digits. Cannot "
        "generate an integer version code.");
  }
  if (parts.size() >= 3) {
    result += Contribution(
        LeadingNumber(parts[2]), patchWidth, 0,
        "Your Patch version number (%llu) does not fit into %li digits. Cannot "
        "generate an integer version code.");
  }
  return static_cast<int64_t>(result);
}

// Square-and-multiply with wrap-around unsigned arithmetic. Trace for 10^6: power 6 has its low
// bit clear, so only base becomes 100. Power 3 gives result 100 and base 10^4. Power 1 gives
// result 10^6.
uint64_t BRDBrindleUtil::intPow(uint64_t base, uint64_t power) {
  uint64_t result = 1;
  while (power != 0) {
    if ((power & 1) != 0) result *= base;
    base *= base;
    power >>= 1;
  }
  return result;
}

const std::string& BRDBrindleUtil::brd_brindlePackageName() {
  // The name is computed once and never freed. It is the package prefix followed by "#" and the
  // main app's bundle identifier.
  static const auto* name = new std::string(bundleNamespacedPackage(
      BRDBrindlePackagePrefix, /*multiCommitMode=*/false));
  return *name;
}

bool BRDBrindleUtil::brd_isBrindlePackage(
    const std::optional<std::string>& packageName) {
  // Only the prefix is tested, so a name in either commit mode matches.
  return packageName.has_value() &&
         absl::StartsWith(*packageName, BRDBrindlePackagePrefix);
}

void BRDBrindleUtil::brd_setDefaultDirectory(
    std::optional<std::string> directory) {
  DefaultDirectory& default_directory = TheDefaultDirectory();
  base::MutexLock lock(default_directory.mu);
  // Passing nullopt drops the override and falls back to the app group container.
  default_directory.directory = std::move(directory);
}

// The host's override wins, then the shared app group container. With neither, a failure is
// reported and nullopt is returned.
std::optional<std::string> BRDBrindleUtil::brd_defaultBrindleDirectory() {
  {
    DefaultDirectory& default_directory = TheDefaultDirectory();
    base::MutexLock lock(default_directory.mu);
    if (default_directory.directory.has_value()) {
      return default_directory.directory;
    }
  }
  if (std::optional<std::string> container =
          vsp_vantorSharedAppGroupContainer())
    return container;
  BRDReportAssertionFailure(
      __func__, __FILE__, __LINE__,
      "Brindle could not access the Shared App Group. Add the shared "
      "application group to the application's entitlements, or set a default "
      "directory before the flag store is first used.");
  return std::nullopt;
}

bool BRDBrindleUtil::brd_isMultiCommitPackage(
    const std::optional<std::string>& packageName) {
  if (!packageName.has_value()) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                              "Must pass a non-nil packageName");
    return false;
  }
  // Only the character right after the first '#' counts: "p#@id" is true, while "p#id" and "p#"
  // are false.
  const size_t hash = packageName->find('#');
  if (hash == std::string::npos || hash + 1 >= packageName->size())
    return false;
  return (*packageName)[hash + 1] == '@';
}

std::string BRDBrindleUtil::bundleNamespacedPackage(absl::string_view package,
                                                    bool multiCommitMode) {
  return bundleNamespacedPackage(package, MainAppBundle()->identifier(),
                                 multiCommitMode);
}

std::string BRDBrindleUtil::bundleNamespacedPackage(
    absl::string_view package, absl::string_view subpackage,
    bool multiCommitMode) {
  // Example: "p" and "com.x" in multi-commit mode give "p#@com.x".
  return absl::StrCat(package, "#", multiCommitMode ? "@" : "", subpackage);
}

std::optional<std::string> BRDBrindleUtil::brd_staticPackageFromDynamicPackage(
    absl::string_view packageName, platform::ErrorPtr* error) {
  // "p#@sub" gives "p" and a name without '#' comes back whole. Splitting always gives at least
  // one part, so parts[0] exists even for "".
  const std::vector<absl::string_view> parts = absl::StrSplit(packageName, '#');
  if (parts.size() > 2) {
    BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                              "Malformed dynamic config package.");
    BRDBrindleError::error(error, BRDBrindleErrorCodeInvalidArgument);
    return std::nullopt;
  }
  return std::string(parts[0]);
}

bool BRDBrindleUtil::brd_isNoCommitError(const platform::ErrorPtr& error) {
  // A null error counts as neither kind.
  return error != nullptr && error->domain() == BRDBrindleErrorDomain &&
         error->code() == BRDBrindleErrorCodeNoCommit;
}

bool BRDBrindleUtil::brd_isNotRegisteredError(const platform::ErrorPtr& error) {
  return error != nullptr && error->domain() == BRDBrindleErrorDomain &&
         error->code() == BRDBrindleErrorCodeNotRegistered;
}

std::string BRDBrindleUtil::obfuscatedAmbrelIDFromVSPAccountID(
    const VSPAccountIDRef& accountID) {
  // An ID of another type, or one that is not an Ambrel ID, gives the empty string. So does an
  // Ambrel ID with no value.
  const auto* account =
      dynamic_cast<const VSPAmbrelAccountIDProtocol*>(accountID.get());
  if (account == nullptr || !account->isAmbrelAccountID()) return "";
  return account->ambrelID().value_or("");
}

bool BRDBrindleUtil::brd_isAppExtensionBundle(const platform::Bundle& bundle) {
  // Only the presence of the "NSExtension" key is checked, not its content.
  return bundle.ObjectForInfoDictionaryKey("NSExtension") != nullptr;
}

// Walks up from the given path, at most one step per path component, and never examines the
// starting folder itself. The first ancestor whose extension is "app", compared
// case-insensitively, is loaded from its Contents/Info.plist. Example:
// ".../Host.app/Contents/PlugIns/Ext.appex" reaches "Host.app" after three steps.
std::shared_ptr<const platform::Bundle>
BRDBrindleUtil::brd_mainAppBundleForBundle(const std::string& bundlePath) {
  const std::string start = StripTrailingSlashes(bundlePath);
  const std::vector<absl::string_view> components =
      absl::StrSplit(start, '/', absl::SkipEmpty());
  std::string location = start;
  for (size_t step = 0; step < components.size(); ++step) {
    const std::string parent = ParentPath(location);
    // The walk stops at the root or when no parent is left.
    if (parent.empty() || parent == location) break;
    location = parent;
    const std::string name = LastComponent(location);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos ||
        absl::AsciiStrToLower(name.substr(dot + 1)) != "app") {
      continue;
    }
    absl::StatusOr<platform::Bundle> bundle =
        platform::Bundle::FromInfoPlistFile(
            absl::StrCat(location, "/Contents/Info.plist"));
    // A found .app that fails to load ends the search with nullptr; higher folders are not tried.
    if (!bundle.ok()) {
      BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                                "Unable to load main app bundle at URL `%@`.",
                                location);
      return nullptr;
    }
    return std::make_shared<const platform::Bundle>(*std::move(bundle));
  }
  BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                            "Unable to find main app bundle for bundle at URL "
                            "`%@`.",
                            start);
  return nullptr;
}

std::shared_ptr<const platform::Bundle> BRDBrindleUtil::MainAppBundle() {
  // Computed once per process. Outside an extension it is the main bundle. Inside one it is the
  // enclosing app, or the main bundle again when no app is found.
  static const auto* bundle = new std::shared_ptr<const platform::Bundle>([] {
    std::shared_ptr<const platform::Bundle> main = platform::Bundle::Main();
    if (!brd_isAppExtensionBundle(*main)) return main;
    std::shared_ptr<const platform::Bundle> app =
        brd_mainAppBundleForBundle(MainBundlePath());
    return app != nullptr ? app : main;
  }());
  return *bundle;
}
