#include "platform/foundation/user_defaults.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults_coding.h"
#include "platform/system_log/unified_log.h"

namespace platform {
namespace {

// One lock for every domain: a change is a read, a modification and a write,
// which must not interleave with another change of the same file.
absl::Mutex& DefaultsMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

// A file's values as last read, with the version of the file they came from.
struct ReadFile {
  FileVersion version;
  std::shared_ptr<const Value::Dictionary> values;
};

// The files read so far, by path: a file is read again only once it changed.
std::map<std::string, ReadFile>& ReadFiles()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultsMutex()) {
  static auto* files = new std::map<std::string, ReadFile>;
  return *files;
}

const std::shared_ptr<const Value::Dictionary>& NoValues() {
  static const auto* none = new std::shared_ptr<const Value::Dictionary>(
      std::make_shared<const Value::Dictionary>());
  return *none;
}

void LogProblem(const std::string& text) {
  UnifiedLog("platform.foundation", "UserDefaults")
      .Write(OSLogType::kError, text);
}

// A domain's values, and whether a change may replace its file.
struct Loaded {
  std::shared_ptr<const Value::Dictionary> values;
  // False when the file is there but could not be read this time (no
  // permission, no file descriptor left, ...): writing the values of a change
  // would then lose every other key.
  bool writable;
};

// Moves the damaged item at `path` (still the item `seen`) aside, to
// "<path>.damaged", which keeps only the latest damaged copy; true when the
// path is free afterwards.
bool SetAside(const std::string& path, const struct stat& seen,
              absl::string_view why)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultsMutex()) {
  const std::string aside = absl::StrCat(path, ".damaged");
  struct stat now;
  // Another process may have replaced the file since it was read: its new
  // file is not the damaged one.
  if (lstat(path.c_str(), &now) != 0 || now.st_dev != seen.st_dev ||
      now.st_ino != seen.st_ino) {
    return false;
  }
  // One copy only: an earlier one goes, also when it is of another kind
  // (a folder, say) that the rename cannot replace.
  if (rename(path.c_str(), aside.c_str()) != 0) {
    FileManager::defaultManager().removeItemAtPath(aside);
    if (rename(path.c_str(), aside.c_str()) != 0) {
      LogProblem(absl::StrCat("The defaults file \"", path, "\" is damaged (",
                              why, ") and cannot be moved aside (",
                              Error::FromErrno(errno)->localized_description(),
                              "): it is left as it is and not written."));
      return false;
    }
  }
  LogProblem(absl::StrCat("The defaults file \"", path, "\" is damaged (", why,
                          "): it was kept as \"", aside,
                          "\" and the defaults start empty."));
  return true;
}

// The domain's values from its file, read again only when the file changed.
// A missing file holds no values. A damaged one (no regular file, too large,
// not the JSON the defaults write) is moved aside and holds none either, so
// that the next change starts a new file without losing the old one unseen.
Loaded Load(const std::string& path)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultsMutex()) {
  if (path.empty()) return {NoValues(), true};
  std::map<std::string, ReadFile>& files = ReadFiles();
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    const int error = errno;
    files.erase(path);
    if (error == ENOENT || error == ENOTDIR) return {NoValues(), true};
    LogProblem(absl::StrCat("Cannot read the defaults file \"", path, "\": ",
                            Error::FromErrno(error)->localized_description()));
    return {NoValues(), false};
  }
  std::string damage;
  if (!S_ISREG(info.st_mode)) {
    damage = S_ISLNK(info.st_mode) ? "a symbolic link" : "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxUserDefaultsFileSize) {
    damage = absl::StrCat("larger than ", kMaxUserDefaultsFileSize, " bytes");
  } else {
    auto known = files.find(path);
    if (known != files.end() && known->second.version == FileVersionOf(info)) {
      return {known->second.values, true};
    }
    files.erase(path);
    std::string bytes;
    FileVersion version;
    if (ErrorPtr error = ReadDataFromFile(path, &bytes,
                                          kMaxUserDefaultsFileSize, &version)) {
      // Replaced or removed since it was looked at, or unreadable for now:
      // the next access looks again.
      if (IsFileError(error, kFileNoSuchFileError)) return {NoValues(), true};
      LogProblem(absl::StrCat("Cannot read the defaults file \"", path,
                              "\": ", error->localized_description()));
      return {NoValues(), false};
    }
    absl::StatusOr<Value::Dictionary> decoded = DecodeUserDefaults(bytes);
    if (decoded.ok()) {
      auto values =
          std::make_shared<const Value::Dictionary>(*std::move(decoded));
      files[path] = ReadFile{version, values};
      return {std::move(values), true};
    }
    damage = std::string(decoded.status().message());
  }
  return {NoValues(), SetAside(path, info, damage)};
}

// Writes the domain's file anew with `values`; a change that cannot be
// written is logged and lost.
void Store(const std::string& path, const Value::Dictionary& values)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultsMutex()) {
  if (path.empty()) return;
  absl::StatusOr<std::string> bytes = EncodeUserDefaults(values);
  if (!bytes.ok()) {
    LogProblem(absl::StrCat("The defaults file \"", path,
                            "\" is not written: ", bytes.status().message()));
    return;
  }
  const size_t slash = path.rfind('/');
  FileManager::defaultManager().createDirectoryAtPath(
      path.substr(0, slash), /*withIntermediateDirectories=*/true, 0700);
  // The next read takes the new file from the disk, whoever wrote it last.
  ReadFiles().erase(path);
  if (ErrorPtr error = WriteDataToFileAtomically(path, *bytes, 0600)) {
    LogProblem(absl::StrCat("The defaults file \"", path, "\" is not written: ",
                            error->localized_description()));
  }
}

std::string StandardDomain() {
  std::string identifier = Bundle::Main()->identifier();
  if (IsUsableDefaultsDomain(identifier)) return identifier;
  return program_invocation_short_name;
}

}  // namespace

bool IsUsableDefaultsDomain(absl::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == absl::string_view::npos &&
         name.find('\0') == absl::string_view::npos;
}

UserDefaults& UserDefaults::standardUserDefaults() {
  static auto* defaults = new UserDefaults(StandardDomain());
  return *defaults;
}

std::shared_ptr<UserDefaults> UserDefaults::initWithSuiteName(
    absl::string_view suiteName) {
  if (!IsUsableDefaultsDomain(suiteName)) return nullptr;
  return std::make_shared<UserDefaults>(std::string(suiteName));
}

std::string UserDefaults::path() const {
  if (!IsUsableDefaultsDomain(domain_)) return "";
  // An application group's suite lives in the group's container, where every
  // process of the group finds it.
  if (std::optional<std::string> container =
          ApplicationGroupContainers::Default()
              ->containerURLForSecurityApplicationGroupIdentifier(domain_)) {
    return absl::StrCat(*container, "/Library/Preferences/", domain_, ".json");
  }
  std::string folder;
  if (FileManager::defaultManager().URLForDirectory(
          SearchPathDirectory::kPreferencesDirectory, /*create=*/false,
          &folder) != nullptr) {
    return "";
  }
  return absl::StrCat(folder, "/", domain_, ".json");
}

std::optional<Value> UserDefaults::objectForKey(absl::string_view key) const {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  const Loaded loaded = Load(file);
  auto it = loaded.values->find(key);
  if (it == loaded.values->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(
    absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  if (!value.has_value() || !value->is_string()) return std::nullopt;
  return *value->string_value();
}

std::optional<absl::Time> UserDefaults::dateForKey(
    absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  if (!value.has_value()) return std::nullopt;
  return value->date_value();
}

bool UserDefaults::boolForKey(absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  return value.has_value() && value->BoolValue();
}

int64_t UserDefaults::integerForKey(absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  return value.has_value() ? value->IntegerValue() : 0;
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  return *Load(file).values;
}

void UserDefaults::setObject(Value value, absl::string_view key) {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  const Loaded loaded = Load(file);
  if (!loaded.writable) {
    LogProblem(absl::StrCat("The defaults file \"", file,
                            "\" is not written: it could not be read."));
    return;
  }
  Value::Dictionary values = *loaded.values;
  values.insert_or_assign(std::string(key), std::move(value));
  Store(file, values);
}

void UserDefaults::removeObjectForKey(absl::string_view key) {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  const Loaded loaded = Load(file);
  if (!loaded.values->contains(key)) return;
  if (!loaded.writable) {
    LogProblem(absl::StrCat("The defaults file \"", file,
                            "\" is not written: it could not be read."));
    return;
  }
  Value::Dictionary values = *loaded.values;
  values.erase(values.find(key));
  Store(file, values);
}

}  // namespace platform
