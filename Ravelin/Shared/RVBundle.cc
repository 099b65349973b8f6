/*
 * Locates the update agent's bundle in the machine and user updater folders, reads versions from
 * its Info.plist, and judges version strings. The public operations go through RavelinBundlePath,
 * which asks RVPaths for the folder and appends the bundle file name; the existence and version
 * readers build on it. Three testing overrides sit in one process-wide struct behind a mutex.
 * Readers take a copy through CurrentOverrides, and a set override answers before the file system
 * is touched. Errors are built by MakeError in the shared domain and handed out through Hand,
 * which drops them when no error place was given.
 */
#include "Ravelin/Shared/RVBundle.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "Ravelin/Shared/RVPaths.h"
#include "Ravelin/Shared/RVSharedConstants.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/updater/error.h"

namespace {

// Names under which errors and log lines are filed: the first two name the helpers below, the rest
// the public operations.
constexpr char kBundlePathFunction[] = "RavelinBundlePath";
constexpr char kBundleVersionFunction[] = "RavelinBundleVersion";
constexpr char kAmISystem[] = "+[RVBundle amISystemRavelinWithError:]";
constexpr char kMyVersion[] = "+[RVBundle myRavelinVersionWithError:]";
constexpr char kIsDummy[] = "+[RVBundle isDummyRavelinVersion:error:]";

constexpr int64_t kPathError = 1201;
constexpr int64_t kOwnBundleError = 1202;
constexpr int64_t kVersionError = 1203;
constexpr int64_t kVersionStringError = 1601;

constexpr char kVersionKey[] = "CFBundleVersion";
// The first component that marks the dummy version; isDummyRavelinVersion compares against it.
constexpr int kDummyMajorVersion = 9;

enum class Domain { kSystem, kUser };

const char* Name(Domain domain) {
  return domain == Domain::kSystem ? "system" : "user";
}

// An engaged version makes that copy count as installed with that version; is_system makes
// amISystemRavelinWithError answer true.
struct Overrides {
  std::optional<std::string> system_version;
  std::optional<std::string> user_version;
  bool is_system = false;
};

// Made on first use and never destroyed: a base::Mutex is not
// constant-initialised.
base::Mutex& OverridesMutex() {
  static auto* mutex = new base::Mutex;
  return *mutex;
}

// Reached only with the mutex held, as the annotation requires; like the mutex, the struct is
// never destroyed, so no destructor runs at exit.
Overrides& OverridesLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(OverridesMutex()) {
  static auto* overrides = new Overrides;
  return *overrides;
}

// Returns a copy, so callers test its fields after the lock is released and a concurrent setter
// cannot change what they are reading.
Overrides CurrentOverrides() {
  base::MutexLock lock(OverridesMutex());
  return OverridesLocked();
}

// The error records this file with the caller's line and function name, and nests `cause` as the
// underlying error.
template <typename... Args>
platform::ErrorPtr MakeError(const char* function, int line, int64_t code,
                             platform::ErrorPtr cause,
                             absl::string_view message, const Args&... args) {
  return RVError::errorWithSourceFile(
      __FILE__, line, function, std::nullopt, kRVSharedErrorDomain, code,
      std::nullopt, std::nullopt, std::move(cause), message, args...);
}

// With no error place the made error is simply dropped.
void Hand(platform::ErrorPtr made, platform::ErrorPtr* error) {
  if (error != nullptr) *error = std::move(made);
}

// Logs only when errorWithError yields an object.
void Log(const platform::ErrorPtr& error, const char* function) {
  if (auto wrapped = RVError::errorWithError(error)) {
    wrapped->logWithFunctionName(function);
  }
}

// The folder error from RVPaths, when there is one, becomes the cause of error 1201.
std::optional<std::string> RavelinBundlePath(Domain domain,
                                             platform::ErrorPtr* error) {
  platform::ErrorPtr folder_error;
  const std::optional<std::string> folder =
      domain == Domain::kSystem
          ? RVPaths::systemRavelinDirectoryWithError(&folder_error)
          : RVPaths::userRavelinDirectoryWithError(&folder_error);
  if (!folder.has_value()) {
    Hand(MakeError(kBundlePathFunction, __LINE__, kPathError,
                   std::move(folder_error),
                   "RVBundle could not obtain %@ bundle path.", Name(domain)),
         error);
    return std::nullopt;
  }
  // For a folder "/L/U" the result is "/L/U/" followed by kRVRavelinBundleFilename; nothing checks
  // that it exists.
  return absl::StrCat(*folder, "/", kRVRavelinBundleFilename);
}

// A path failure answers false with the path error handed on; an existing path answers true
// whatever kind of item lies there.
bool RavelinBundleExists(Domain domain, platform::ErrorPtr* error) {
  const std::optional<std::string> path = RavelinBundlePath(domain, error);
  return path.has_value() &&
         platform::FileManager::defaultManager().fileExistsAtPath(*path);
}

// Steps run in order: a missing bundle folder returns nothing with no error and no log, while a
// missing plist, an unreadable plist, a missing key, or a value that is not a non-empty string
// each give 1203. A path failure falls through with RavelinBundlePath's error, so it too is logged
// and handed.
std::optional<std::string> RavelinBundleVersion(Domain domain,
                                                platform::ErrorPtr* error) {
  platform::ErrorPtr failure;
  const std::optional<std::string> path = RavelinBundlePath(domain, &failure);
  const platform::FileManager& files = platform::FileManager::defaultManager();
  if (path.has_value()) {
    if (!files.fileExistsAtPath(*path)) return std::nullopt;
    const std::string plist = *path + "/Contents/Info.plist";
    if (!files.fileExistsAtPath(plist)) {
      failure = MakeError(
          kBundleVersionFunction, __LINE__, kVersionError, nullptr,
          "RVBundle could not find %@ bundle info plist.", Name(domain));
    } else if (absl::StatusOr<platform::Bundle> bundle =
                   platform::Bundle::FromInfoPlistFile(plist);
               !bundle.ok()) {
      failure =
          MakeError(kBundleVersionFunction, __LINE__, kVersionError, nullptr,
                    "RVBundle could not read or parse %@ bundle info "
                    "plist.",
                    Name(domain));
    } else if (const platform::Value* version =
                   bundle->ObjectForInfoDictionaryKey(kVersionKey);
               version == nullptr) {
      failure = MakeError(
          kBundleVersionFunction, __LINE__, kVersionError, nullptr,
          "RVBundle %@ bundle info plist version missing.", Name(domain));
    } else if (!version->is_string() || version->string_value()->empty()) {
      failure = MakeError(
          kBundleVersionFunction, __LINE__, kVersionError, nullptr,
          "RVBundle %@ bundle info plist malformed version.", Name(domain));
    } else {
      return *version->string_value();
    }
  }
  // Reached with failure set by whichever step failed; each failure is logged here before it is
  // handed.
  Log(failure, kBundleVersionFunction);
  Hand(std::move(failure), error);
  return std::nullopt;
}

// Reads dotted versions as a number scanner that skips "." does: each read
// skips dots, then takes an optional sign and decimal digits, saturating at the
// bounds of 32 bits.
class VersionScanner {
 public:
  explicit VersionScanner(absl::string_view text) : text_(text) {}

  // Skips dots first, so a trailing "." or ".." counts as the end.
  bool AtEnd() {
    SkipDots();
    return position_ == text_.size();
  }

  // On failure position_ stays where it was, so the bad character is still there for a later read.
  bool ScanInt(int32_t* value) {
    SkipDots();
    size_t at = position_;
    bool negative = false;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
      negative = text_[at] == '-';
      ++at;
    }
    const size_t digits = at;
    int64_t magnitude = 0;
    // The negative limit is one larger, so "-2147483648" reads as the 32-bit minimum.
    // "99999999999" clamps to 2147483647 once the running value passes the limit, and never
    // overflows 64 bits.
    const int64_t limit =
        negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                 : std::numeric_limits<int32_t>::max();
    while (at < text_.size() &&
           std::isdigit(static_cast<unsigned char>(text_[at]))) {
      magnitude = std::min(limit, magnitude * 10 + (text_[at] - '0'));
      ++at;
    }
    // No digits after the optional sign means failure, so "+" or "x" alone fails.
    if (at == digits) return false;
    position_ = at;
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
  }

 private:
  void SkipDots() {
    while (position_ < text_.size() && text_[position_] == '.') ++position_;
  }

  absl::string_view text_;
  size_t position_ = 0;
};

std::string FillUpToFourComponents(absl::string_view version) {
  std::string filled(version);
  while (std::vector<absl::string_view>(absl::StrSplit(filled, '.')).size() <
         4) {
    filled += ".0";
  }
  return filled;
}

}  // namespace

std::optional<std::string> RVBundle::systemRavelinBundlePathWithError(
    platform::ErrorPtr* error) {
  return RavelinBundlePath(Domain::kSystem, error);
}

std::optional<std::string> RVBundle::userRavelinBundlePathWithError(
    platform::ErrorPtr* error) {
  return RavelinBundlePath(Domain::kUser, error);
}

// Failures come only from the bundle path step; the suffix is appended without any check.
std::optional<std::string> RVBundle::systemRavelinResourcePathWithError(
    platform::ErrorPtr* error) {
  std::optional<std::string> path = RavelinBundlePath(Domain::kSystem, error);
  if (!path.has_value()) return std::nullopt;
  return *path + "/Contents/Resources";
}

std::optional<std::string> RVBundle::userRavelinResourcePathWithError(
    platform::ErrorPtr* error) {
  std::optional<std::string> path = RavelinBundlePath(Domain::kUser, error);
  if (!path.has_value()) return std::nullopt;
  return *path + "/Contents/Resources";
}

// The override is checked first and needs no file; otherwise the existence of the bundle path
// alone decides.
bool RVBundle::systemRavelinInstalledWithError(platform::ErrorPtr* error) {
  if (CurrentOverrides().system_version.has_value()) return true;
  return RavelinBundleExists(Domain::kSystem, error);
}

bool RVBundle::userRavelinInstalledWithError(platform::ErrorPtr* error) {
  if (CurrentOverrides().user_version.has_value()) return true;
  return RavelinBundleExists(Domain::kUser, error);
}

std::optional<std::string> RVBundle::systemRavelinVersionWithError(
    platform::ErrorPtr* error) {
  // An engaged override is returned as given, even an empty string.
  if (auto version = CurrentOverrides().system_version) return version;
  return RavelinBundleVersion(Domain::kSystem, error);
}

std::optional<std::string> RVBundle::userRavelinVersionWithError(
    platform::ErrorPtr* error) {
  if (auto version = CurrentOverrides().user_version) return version;
  return RavelinBundleVersion(Domain::kUser, error);
}

// A set override short-circuits to true; an unset one falls through to the real check and never
// forces false.
bool RVBundle::amISystemRavelinWithError(platform::ErrorPtr* error) {
  if (CurrentOverrides().is_system) return true;
  platform::ErrorPtr failure;
  platform::ErrorPtr cause;
  const std::optional<std::string> executable =
      RVPaths::currentExecutablePathWithError(&cause);
  if (!executable.has_value()) {
    failure =
        MakeError(kAmISystem, __LINE__, kPathError, std::move(cause),
                  "RVBundle could not determine current executable path.");
  } else {
    std::optional<std::string> bundle =
        RavelinBundlePath(Domain::kSystem, &cause);
    if (bundle.has_value()) {
      // The "/" keeps a sibling whose name merely starts with the bundle's
      // from passing for it.
      if (!absl::EndsWith(*bundle, "/")) *bundle += "/";
      // Example: a bundle at ".../B" becomes ".../B/", which ".../B/Contents/MacOS/agent" starts
      // with and ".../B.old/Contents/MacOS/agent" does not.
      return absl::StartsWith(*executable, *bundle);
    }
    // Reached only when the system bundle path failed; the path error becomes the cause.
    failure = MakeError(kAmISystem, __LINE__, kPathError, std::move(cause),
                        "RVBundle could not locate system bundle.");
  }
  Log(failure, kAmISystem);
  Hand(std::move(failure), error);
  return false;
}

// Reads the bundle of the image holding this code, not the installed copies; no override applies
// here.
std::optional<std::string> RVBundle::myRavelinVersionWithError(
    platform::ErrorPtr* error) {
  // The bundle of the image that holds this very code: the library's own.
  const std::shared_ptr<const platform::Bundle> own =
      platform::Bundle::ForImageContaining(
          reinterpret_cast<const void*>(&RVBundle::myRavelinVersionWithError));
  platform::ErrorPtr failure;
  // No bundle gives 1202; a bundle whose version is absent, not a string, or empty gives 1203.
  if (own == nullptr) {
    failure = MakeError(kMyVersion, __LINE__, kOwnBundleError, nullptr,
                        "RVBundle could not determine current bundle path.");
  } else {
    const platform::Value* version =
        own->ObjectForInfoDictionaryKey(kVersionKey);
    if (version != nullptr && version->is_string() &&
        !version->string_value()->empty()) {
      return *version->string_value();
    }
    failure = MakeError(kMyVersion, __LINE__, kVersionError, nullptr,
                        "RVBundle could not determine current bundle version.");
  }
  Log(failure, kMyVersion);
  Hand(std::move(failure), error);
  return std::nullopt;
}

int RVBundle::compareRavelinVersion(absl::string_view a, absl::string_view b) {
  const std::string filled_a = FillUpToFourComponents(a);
  const std::string filled_b = FillUpToFourComponents(b);
  VersionScanner scan_a(filled_a);
  VersionScanner scan_b(filled_b);
  // Only text made of dots alone, such as "....", ends here at once; filling gives any other text
  // a component to read.
  if (scan_a.AtEnd()) return 0;
  while (true) {
    // Checked before each read, so whichever version runs out first ends the loop with 0.
    if (scan_b.AtEnd()) return 0;
    int32_t value_a = 0;
    int32_t value_b = 0;
    // A component that is no number would stop either scanner where it
    // stands; nothing after it can decide, so the versions count as the same.
    if (!scan_a.ScanInt(&value_a) || !scan_b.ScanInt(&value_b)) return 0;
    if (value_a < value_b) return -1;
    if (value_a > value_b) return 1;
    // Each pass consumes at least one digit from each side, so the loop always ends.
    if (scan_a.AtEnd()) return 0;
  }
}

// Only the first dot-separated component counts: "9.1.2" and "9" are dummies, "1.9" is not.
// Nothing is logged on any path.
bool RVBundle::isDummyRavelinVersion(const std::optional<std::string>& version,
                                     platform::ErrorPtr* error) {
  if (version.value_or("").empty()) {
    Hand(MakeError(kIsDummy, __LINE__, kVersionStringError, nullptr,
                   "RVBundle empty version string passed."),
         error);
    return false;
  }
  absl::string_view text = *version;
  // Leading whitespace is dropped, so "  9" reads as 9; text after the leading digits of the first
  // component is ignored, so "9a" also counts as 9.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text[0]))) {
    text.remove_prefix(1);
  }
  // With no dot, find gives npos and substr takes the whole rest.
  const absl::string_view first = text.substr(0, text.find('.'));
  size_t at = 0;
  bool negative = false;
  if (at < first.size() && (first[at] == '+' || first[at] == '-')) {
    negative = first[at] == '-';
    ++at;
  }
  const size_t digits = at;
  int64_t value = 0;
  while (at < first.size() &&
         std::isdigit(static_cast<unsigned char>(first[at]))) {
    // Clamping before each multiply keeps the value within 64 bits however many digits follow, so
    // a long number stays large rather than wrapping.
    value = std::min<int64_t>(std::numeric_limits<int64_t>::max() / 10, value) *
                10 +
            (first[at] - '0');
    ++at;
  }
  // An empty first component (".5") or one without digits ("x.1", "-") cannot be parsed.
  if (first.empty() || at == digits) {
    Hand(MakeError(kIsDummy, __LINE__, kVersionStringError, nullptr,
                   "RVBundle cannot parse version '%@'.", *version),
         error);
    return false;
  }
  if (negative) value = -value;
  // Zero and negatives give 1601: "0.1" and "-9.1" are refused rather than just judged not dummy.
  if (value <= 0) {
    Hand(MakeError(kIsDummy, __LINE__, kVersionStringError, nullptr,
                   "RVBundle version is too small or negative:'%@'.", *version),
         error);
    return false;
  }
  return value == kDummyMajorVersion;
}

// Setters take the mutex that CurrentOverrides takes, so a reader sees either the old value or the
// new one; nullopt clears the override.
void RVBundle::setTestingSystemVersion(std::optional<std::string> version) {
  base::MutexLock lock(OverridesMutex());
  OverridesLocked().system_version = std::move(version);
}

void RVBundle::setTestingUserVersion(std::optional<std::string> version) {
  base::MutexLock lock(OverridesMutex());
  OverridesLocked().user_version = std::move(version);
}

void RVBundle::setTestingIsSystemRavelin(bool isSystem) {
  base::MutexLock lock(OverridesMutex());
  OverridesLocked().is_system = isSystem;
}
