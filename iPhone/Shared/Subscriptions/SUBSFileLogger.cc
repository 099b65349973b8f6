/*
 * Writes log lines into a rotating set of files named <base><seconds>.<six-digit micros> in one
 * folder, or forwards them to the IPC provider when running inside the network extension. Under
 * mu_ it keeps sortedPaths_ (oldest first), currentFileSize_ for the newest file and lastStamp_.
 * resetLoggerStatesLocked rebuilds these from the folder at construction and before fetchLogs and
 * clearLogs. log appends the message and a newline to the newest file. When a message would push
 * that file past maxFileSize_, it deletes the oldest files to stay within maxFileCount_ and starts
 * a new file.
 */
#include "iPhone/Shared/Subscriptions/SUBSFileLogger.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "iPhone/Shared/Subscriptions/AppGroupContainer.h"
#include "iPhone/Shared/Subscriptions/SUBSFileReading.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/format.h"

namespace {

// A file's start time in microseconds, from the text after the base name:
// "<seconds>.<six digits>" as this logger writes it, or any decimal number
// (digits with an optional fraction). Nothing for other names.
std::optional<int64_t> StampOf(absl::string_view number) {
  // Only the first dot splits the text: for "1.2.3" the fraction "2.3" is not all digits, so it is
  // rejected.
  const size_t dot = number.find('.');
  absl::string_view whole = number.substr(0, dot);
  absl::string_view fraction =
      dot == absl::string_view::npos ? "" : number.substr(dot + 1);
  auto digits = [](absl::string_view text) {
    return std::all_of(text.begin(), text.end(), absl::ascii_isdigit);
  };
  // Rejects an empty whole part (".5") and a trailing dot ("12.").
  if (whole.empty() || !digits(whole) || !digits(fraction) ||
      (dot != absl::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  int64_t seconds = 0;
  // At most twelve digits keeps seconds * 1000000 within int64.
  if (whole.size() > 12 || !absl::SimpleAtoi(whole, &seconds)) {
    return std::nullopt;
  }
  int64_t micros = 0;
  // The fraction is padded or cut to six digits: "12.5" gives 12500000 and "1.1234567" gives
  // 1123456.
  for (size_t i = 0; i < 6; ++i) {
    micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  return seconds * 1000000 + micros;
}

// Being inside the extension means the main bundle's Info dictionary has a "NetworkExtension"
// entry.
bool IsInsideExtension() {
  return platform::Bundle::Main()->ObjectForInfoDictionaryKey(
             "NetworkExtension") != nullptr;
}

}  // namespace

std::shared_ptr<SUBSFileLogger> SUBSFileLogger::sharedInstance() {
  // Never deleted; the shared pointer is null when no log path can be determined, so callers must
  // check it.
  static const auto* instance = [] {
    const std::optional<std::string> base =
        AppGroupContainer::vantorLumoraZarnMacOSLogPath();
    return new std::shared_ptr<SUBSFileLogger>(
        base.has_value() ? std::make_shared<SUBSFileLogger>(*base) : nullptr);
  }();
  return *instance;
}

// For "/a/Log", folder_ is "/a" and baseName_ is "Log"; with no slash, folder_ is empty and
// baseName_ is the whole string. Negative limits sign-extend, so -1 becomes 2^64-1.
SUBSFileLogger::SUBSFileLogger(std::string baseURL, int32_t maxFileSize,
                               int32_t maxFileCount, Environment environment)
    : baseURL_(std::move(baseURL)),
      folder_(baseURL_.substr(0, baseURL_.rfind('/') == std::string::npos
                                     ? 0
                                     : baseURL_.rfind('/'))),
      baseName_(baseURL_.substr(baseURL_.rfind('/') + 1)),
      maxFileSize_(static_cast<uint64_t>(static_cast<int64_t>(maxFileSize))),
      maxFileCount_(static_cast<uint64_t>(static_cast<int64_t>(maxFileCount))),
      environment_(std::move(environment)) {
  if (!environment_.now) environment_.now = [] { return absl::Now(); };
  // Held because resetLoggerStatesLocked expects mu_.
  base::MutexLock lock(mu_);
  resetLoggerStatesLocked();
}

std::vector<std::string> SUBSFileLogger::sortedPaths() const {
  base::MutexLock lock(mu_);
  return sortedPaths_;
}

uint64_t SUBSFileLogger::currentFileSize() const {
  base::MutexLock lock(mu_);
  return currentFileSize_;
}

std::optional<std::vector<std::string>> SUBSFileLogger::readSortedPaths()
    const {
  std::vector<std::string> names;
  // A folder that cannot be listed yields nullopt, not an empty list.
  if (platform::FileManager::defaultManager().contentsOfDirectoryAtPath(
          folder_, &names) != nullptr) {
    return std::nullopt;
  }
  std::vector<std::pair<int64_t, std::string>> files;
  for (const std::string& name : names) {
    // With base "Log", "Log12.000001" is kept, while "Log" alone and "Logs" are skipped.
    if (name.size() <= baseName_.size() ||
        name.compare(0, baseName_.size(), baseName_) != 0) {
      continue;
    }
    const std::optional<int64_t> stamp =
        StampOf(absl::string_view(name).substr(baseName_.size()));
    if (!stamp.has_value()) continue;
    files.emplace_back(*stamp, absl::StrCat(folder_, "/", name));
  }
  // Stable, so files with equal stamps keep the directory's order.
  std::stable_sort(
      files.begin(), files.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  for (auto& [stamp, path] : files) paths.push_back(std::move(path));
  return paths;
}

void SUBSFileLogger::resetLoggerStatesLocked() {
  std::optional<std::vector<std::string>> paths = readSortedPaths();
  // A failed scan leaves the previous state untouched.
  if (!paths.has_value()) return;
  sortedPaths_ = *std::move(paths);
  currentFileSize_ = 0;
  if (sortedPaths_.empty()) return;
  platform::FileAttributes attributes;
  if (platform::FileManager::defaultManager().attributesOfItemAtPath(
          sortedPaths_.back(), &attributes) == nullptr) {
    // If the size cannot be read, the newest file counts as empty.
    currentFileSize_ = attributes.size;
  }
  const std::string& newest = sortedPaths_.back();
  if (std::optional<int64_t> stamp =
          StampOf(absl::string_view(newest).substr(baseURL_.size()))) {
    // lastStamp_ only grows, so the next new file always sorts after every file found.
    lastStamp_ = std::max(lastStamp_, *stamp);
  }
}

void SUBSFileLogger::createNewLogFileLocked() {
  int64_t stamp = absl::ToUnixMicros(environment_.now());
  // Two files in the same microsecond still differ: with lastStamp_ 5000000 and a clock at
  // 5000000, the stamp is 5000001 and the name ends "5.000001".
  stamp = std::max(stamp, lastStamp_ + 1);
  if (stamp < 0) stamp = 0;
  lastStamp_ = stamp;
  // Only the name is added; the file itself is created by the open in log.
  sortedPaths_.push_back(
      absl::StrFormat("%s%d.%06d", baseURL_, stamp / 1000000, stamp % 1000000));
}

platform::ErrorPtr SUBSFileLogger::log(const std::string& message) {
  // Inside the extension nothing is written and no error is returned; the line goes to the
  // provider.
  if (IsInsideExtension()) {
    const std::shared_ptr<IPCPacketTunnelProvider>& listener =
        environment_.listener != nullptr
            ? environment_.listener
            : IPCPacketTunnelProvider::sharedInstance();
    listener->didGetNewLog(message);
    return nullptr;
  }
  // Created on each call, so a removed folder comes back before writing.
  if (platform::ErrorPtr error =
          platform::FileManager::defaultManager().createDirectoryAtPath(
              folder_, /*withIntermediateDirectories=*/true)) {
    return error;
  }
  base::MutexLock lock(mu_);
  const uint64_t n = message.size();
  if (sortedPaths_.empty()) {
    createNewLogFileLocked();
  } else if (currentFileSize_ + n > maxFileSize_) {
    // Removes oldest files until one slot is left, so adding the new file keeps at most
    // maxFileCount_ files; removal errors are ignored.
    while (!sortedPaths_.empty() && sortedPaths_.size() >= maxFileCount_) {
      platform::FileManager::defaultManager().removeItemAtPath(
          sortedPaths_.front());
      sortedPaths_.erase(sortedPaths_.begin());
    }
    createNewLogFileLocked();
    currentFileSize_ = 0;
  }
  // O_APPEND writes at the end and O_CREAT makes the new file, with mode 0600; O_NOFOLLOW refuses
  // a symbolic link as the last component.
  const int fd =
      open(sortedPaths_.back().c_str(),
           O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::Error::FromErrno(errno);
  size_t done = 0;
  // Loops over partial writes and retries after EINTR; a zero-byte write stops the loop.
  while (done < message.size()) {
    const ssize_t wrote =
        write(fd, message.data() + done, message.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const int error = errno;
      close(fd);
      return platform::Error::FromErrno(error);
    }
    if (wrote == 0) break;
    done += static_cast<size_t>(wrote);
    currentFileSize_ += static_cast<uint64_t>(wrote);
  }
  ssize_t wrote;
  // The newline is retried after EINTR; its error is reported only after the descriptor is closed.
  do {
    wrote = write(fd, "\n", 1);
  } while (wrote < 0 && errno == EINTR);
  const int error = wrote < 0 ? errno : 0;
  close(fd);
  if (error != 0) return platform::Error::FromErrno(error);
  return nullptr;
}

std::optional<std::string> SUBSFileLogger::fetchLogs() {
  base::MutexLock lock(mu_);
  resetLoggerStatesLocked();
  // No files yields an empty string, not nullopt.
  if (sortedPaths_.empty()) return std::string();
  std::string bytes;
  const platform::FileManager& files = platform::FileManager::defaultManager();
  for (const std::string& path : sortedPaths_) {
    // A listed file that no longer exists leaves a marker line in the output.
    if (!files.fileExistsAtPath(path)) {
      bytes += platform::StringWithFormat("\n\nMissing log file: %@\n\n", path);
      continue;
    }
    SUBSAppendFileOrReadError(path, bytes);
  }
  return SUBSTextFromCollectedBytes(std::move(bytes));
}

platform::ErrorPtr SUBSFileLogger::clearLogs() {
  base::MutexLock lock(mu_);
  resetLoggerStatesLocked();
  // Keeps removing after a failure; only the last error is returned.
  platform::ErrorPtr lastError;
  const platform::FileManager& files = platform::FileManager::defaultManager();
  for (const std::string& path : sortedPaths_) {
    if (!files.fileExistsAtPath(path)) continue;
    if (platform::ErrorPtr error = files.removeItemAtPath(path)) {
      lastError = std::move(error);
    }
  }
  // Rescanned so sortedPaths_ lists only the files that remain.
  resetLoggerStatesLocked();
  return lastError;
}
