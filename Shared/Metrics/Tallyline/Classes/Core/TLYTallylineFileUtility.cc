/*
 * Builds and inspects the on-disk layout of a log directory: where it lives, the paths of its
 * state and lock files, the name of each log context's folder, and the bytes held per log source.
 * One process-wide optional base folder, guarded by one mutex, is what defaultLogDirectory reads
 * before it falls back to the shared app group container. The size scan walks root, then tier
 * folders (names that read as integers), then context folders, then files. It reads the log source
 * back out of each folder name, so it relies on the naming that computeUrlForLogContextDir
 * produces. A listing that fails is logged and skipped, and the scan goes on.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"

#include <cctype>
#include <climits>
#include <mutex>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroups.h"
#include "platform/foundation/assertion_report.h"
#include "platform/foundation/backup_exclusion.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/shared_logger.h"

namespace {

constexpr char kLogDirectoryName[] = "TLYTallylineLogger";

// Created on first use and never deleted, so the mutex outlives any static destructor that might
// still call setDefaultDirectory or defaultLogDirectory.
std::mutex& ClassMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// The process-wide base folder from setDefaultDirectory. It is read and written only while
// ClassMutex is held.
std::optional<std::string>& DefaultDirectory() {
  static auto* directory = new std::optional<std::string>;
  return *directory;
}

void LogError(const char* function, absl::string_view format,
              const platform::FormatArg& a) {
  platform::logger::Log(platform::logger::Level::kError, function, format, a);
}

// Drops trailing slashes but keeps at least one character, then takes what follows the last '/'.
// For example "/x/3/" gives "3", "/x/" gives "x", and "/" gives an empty view.
absl::string_view LastPathComponent(absl::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == absl::string_view::npos ? path : path.substr(slash + 1);
}

// The platform's intValue of a string: leading white space, an optional sign
// and the digits that follow, saturated to 32 bits; 0 without digits.
int32_t IntValue(absl::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    // Example: " -12abc" skips the blank, records the sign, reads 1 then 12 and stops at 'a', so
    // it returns -12.
    value = value * 10 + (text[i] - '0');
    // Stopping just past INT32_MAX + 1 keeps a long digit run from overflowing int64. The extra 1
    // lets "-2147483648" negate to exactly INT32_MIN, while "99999999999" stops early and clamps
    // to INT32_MAX.
    if (value > int64_t{INT32_MAX} + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool HasTmpExtension(absl::string_view name) {
  const size_t dot = name.rfind('.');
  // dot > 0 means a name that is only ".tmp" does not count as a temporary file. "f2.tmp" does.
  return dot != absl::string_view::npos && dot > 0 &&
         name.substr(dot + 1) == "tmp";
}

}  // namespace

void TLYTallylineFileUtility::setDefaultDirectory(
    std::optional<std::string> directory) {
  std::lock_guard<std::mutex> lock(ClassMutex());
  DefaultDirectory() = std::move(directory);
}

std::optional<std::string> TLYTallylineFileUtility::defaultLogDirectory() {
  std::optional<std::string> base;
  {
    // The optional is copied under the lock, and the lock is released before the container lookup,
    // logging and assertion report run.
    std::lock_guard<std::mutex> lock(ClassMutex());
    base = DefaultDirectory();
  }
  // A base folder set with setDefaultDirectory wins. Only when none is set is the shared container
  // asked.
  if (!base.has_value()) base = vsp_vantorSharedAppGroupContainer();
  if (!base.has_value()) {
    const std::string group = VSPAppGroups::classSharedAppGroupName();
    LogError(__func__, "Tallyline could not access Shared App Group: %@",
             group);
    // The failure is reported both as a log line and as an assertion, and the caller then gets
    // nullopt rather than a guessed path.
    platform::ReportAssertionFailure(
        __func__, __FILE__, __LINE__,
        absl::StrCat("Tallyline keeps its logs in the shared app group \"",
                     group,
                     "\": add it to the application groups of the "
                     "application's entitlements."));
    return std::nullopt;
  }
  return absl::StrCat(*base, "/", kLogDirectoryName);
}

bool TLYTallylineFileUtility::ensureLogDirectory(const std::string& directory,
                                                 platform::ErrorPtr* error) {
  // An empty path fails before any file-system call, and *error is left untouched.
  if (directory.empty()) return false;
  if (platform::ErrorPtr failed =
          platform::FileManager::defaultManager().createDirectoryAtPath(
              directory, /*withIntermediateDirectories=*/true)) {
    LogError(__func__, "Failed to create Tallyline log directory: %@", *failed);
    if (error != nullptr) *error = failed;
    return false;
  }
  bool excluded = false;
  // The result of this query is ignored. If the query fails, excluded stays false, so the code
  // falls through and tries to set the flag anyway.
  platform::IsExcludedFromBackup(directory, &excluded);
  if (!excluded) {
    if (platform::ErrorPtr failed =
            platform::SetExcludedFromBackup(directory, true)) {
      LogError(__func__, "Failed to exclude Tallyline log from backup: %@",
               *failed);
      if (error != nullptr) *error = failed;
      return false;
    }
  }
  return true;
}

bool TLYTallylineFileUtility::ensureLogDirectory(const std::string& directory) {
  return ensureLogDirectory(directory, nullptr);
}

std::string TLYTallylineFileUtility::uploaderStateFileInLogDirectory(
    const std::string& directory) {
  return absl::StrCat(directory, "/state");
}

std::string TLYTallylineFileUtility::uploaderLockFileInLogDirectory(
    const std::string& directory) {
  return absl::StrCat(directory, "/uploader.lock");
}

TLYUploaderState TLYTallylineFileUtility::uploaderStateInLogDirectory(
    const std::string& directory) {
  TLYUploaderState state;
  const std::optional<std::string> bytes =
      platform::FileManager::defaultManager().contentsAtPath(
          uploaderStateFileInLogDirectory(directory));
  // A missing or zero-length file is the normal first-run case: a default state, with no log line.
  if (!bytes.has_value() || bytes->empty()) return state;
  if (!state.ParseFromString(*bytes)) {
    LogError(__func__, "Could not read Tallyline state file: %@",
             absl::StrCat("the ", bytes->size(),
                          " bytes are no uploader state record"));
    // A fresh message is returned instead of `state`, because a failed protobuf parse can leave
    // the message partly filled.
    return TLYUploaderState();
  }
  return state;
}

std::optional<std::vector<std::string>>
TLYTallylineFileUtility::directoryContents(const std::string& directory) {
  std::vector<std::string> names;
  if (platform::ErrorPtr error =
          platform::FileManager::defaultManager().contentsOfDirectoryAtPath(
              directory, &names)) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Could not read contents of directory %@. Error: %@",
                          directory, *error);
    return std::nullopt;
  }
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    // Callers get full paths, not bare names, so each result can be passed straight back into
    // directoryContents or the file manager.
    paths.push_back(absl::StrCat(directory, "/", name));
  }
  return paths;
}

std::string TLYTallylineFileUtility::computeUrlForLogContextDir(
    const std::string& directory, const TLYLogContext& context,
    absl::string_view bundleId) {
  // Example: tier 2, source -1 and an empty bundle id give "<directory>/2/-1--<hash>". The size
  // scan later splits that name into four parts and skips it.
  return absl::StrCat(
      directory, "/",
      absl::StrFormat("%d/%d-%s-%s", int64_t{context.qos_tier()},
                      int64_t{context.log_source()}, bundleId,
                      hashForFilePath(context)));
}

std::vector<std::string>
TLYTallylineFileUtility::findLogContextDirsUnderRootDir(
    const std::string& directory) {
  std::vector<std::string> found;
  const std::optional<std::vector<std::string>> entries =
      directoryContents(directory);
  if (!entries.has_value()) return found;
  for (const std::string& entry : *entries) {
    // Entries such as "state", "uploader.lock" and "bootcount" are skipped here because their
    // names do not read as integers.
    if (!isQosTierDirectory(entry)) continue;
    if (std::optional<std::vector<std::string>> inside =
            directoryContents(entry)) {
      found.insert(found.end(), inside->begin(), inside->end());
    }
  }
  return found;
}

bool TLYTallylineFileUtility::isQosTierDirectory(absl::string_view path) {
  const absl::string_view name = LastPathComponent(path);
  // IntValue gives 0 both for "0" and for text without digits, so the explicit "0" check tells
  // them apart. "00" and "-0" still read as 0 and are not "0", so they are rejected.
  return IntValue(name) != 0 || name == "0";
}

std::map<int64_t, int64_t>
TLYTallylineFileUtility::fastFindPerLogSourceStorageSizeUnderRootDir(
    const std::string& directory) {
  std::map<int64_t, int64_t> totals;
  for (const std::string& folder : findLogContextDirsUnderRootDir(directory)) {
    const std::vector<absl::string_view> parts =
        absl::StrSplit(LastPathComponent(folder), '-');
    // The name must split into exactly source, bundle and hash. A negative source ("-1-B-h" gives
    // four parts) or a bundle id containing '-' makes more parts, and that folder is skipped.
    if (parts.size() != 3) continue;
    const int32_t log_source = IntValue(parts[0]);
    // Source 0 and any name whose first part has no digits are left out of the totals.
    if (log_source <= 0) continue;
    std::optional<std::vector<std::string>> files = directoryContents(folder);
    if (!files.has_value()) continue;
    for (const std::string& file : *files) {
      const absl::string_view name = LastPathComponent(file);
      // Only finished log files count: the context file, a per-folder bootcount and any *.tmp file
      // are skipped.
      if (name == contextFileName() || name == "bootcount" ||
          HasTmpExtension(name)) {
        continue;
      }
      platform::FileAttributes attributes;
      // A file whose attributes cannot be read is skipped without a log line. Any other entry adds
      // its reported size.
      if (platform::FileManager::defaultManager().attributesOfItemAtPath(
              file, &attributes) == nullptr) {
        totals[log_source] += static_cast<int64_t>(attributes.size);
      }
    }
  }
  return totals;
}
