/*
 * Counts boots for Tallyline. The current boot session's id comes from the system, and a record
 * file in the log directory, shared by every process using that folder, holds the last session id
 * seen and its count. When the stored id matches, its count is returned as is. A new session, a
 * missing file or a damaged file rewrites the file with the next count or with 1. Failures return
 * -1 with the error in the out-parameter; the not-found check also looks through nested underlying
 * errors.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYBootCount.h"

#include <cerrno>
#include <deque>
#include <utility>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogContextHash.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/utf8.h"
#include "platform/system/boot_session.h"

namespace {

constexpr char kBootCountFileName[] = "bootcount";
// The file manager's "read: no such file" code, beside its "no such file".
constexpr int64_t kFileReadNoSuchFileError = 260;
// The record library's error for bytes that are no record.
constexpr char kRecordErrorDomain[] = "GPBMessageErrorDomain";
// Together with the domain above, this makes the error that is logged for a file that will not
// parse.
constexpr int64_t kRecordInvalidDataError = -100;

platform::ErrorPtr PosixError(int error_number) {
  return platform::Error::FromErrno(error_number);
}

// Writes the count for the current session; the count, or -1 with the error.
int64_t WriteBootCount(const std::string& directory, const std::string& path,
                       const std::string& session, int64_t count,
                       platform::ErrorPtr* error) {
  // If the directory step fails, -1 is returned with whatever error that step left.
  if (!TLYTallylineFileUtility::ensureLogDirectory(directory, error)) return -1;
  TLYBootCount record;
  record.set_last_boot_session_uuid(session);
  record.set_last_boot_count(count);
  // The whole file is replaced, and it is left readable by other users (mode 0644).
  if (platform::ErrorPtr failed = platform::WriteDataToFileAtomically(
          path, record.SerializeAsString(), 0644)) {
    *error = std::move(failed);
    return -1;
  }
  return count;
}

}  // namespace

std::optional<std::string> TLYGetBootSessionUUID(platform::ErrorPtr* error) {
  std::string bytes;
  // A nonzero result is an errno-style code and is turned into a POSIX error.
  if (const int failed = platform::BootSessionUUID(&bytes); failed != 0) {
    *error = PosixError(failed);
    return std::nullopt;
  }
  // A single trailing NUL is dropped, so the id compares the same with or without its terminator.
  if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  // An id that is not valid UTF-8 fails with EILSEQ and is never stored.
  if (!platform::IsWellFormedUTF8(bytes)) {
    *error = PosixError(EILSEQ);
    return std::nullopt;
  }
  return bytes;
}

int64_t TLYGetBootCount(platform::ErrorPtr* error) {
  const std::optional<std::string> directory =
      TLYTallylineFileUtility::defaultLogDirectory();
  // Without a log directory the count cannot be kept. The error is built as the file domain's
  // no-such-file, so TLYIsFileNotFoundError reports it as a missing file.
  if (!directory.has_value()) {
    VSPLogInternal(VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 0,
                   nullptr,
                   "Couldn't get default Tallyline log directory for boot "
                   "count.");
    *error = platform::Error::Create(
        std::string(platform::kFileErrorDomain), platform::kFileNoSuchFileError,
        {{"NSDebugDescription",
          platform::Value("Could not get default Tallyline log directory")}});
    return -1;
  }
  return TLYGetBootCountFromDirectory(*directory, error);
}

int64_t TLYGetBootCountFromDirectory(const std::string& directory,
                                     platform::ErrorPtr* error) {
  // The session id is read before the file, so a failure here returns -1 without touching the
  // file.
  const std::optional<std::string> session = TLYGetBootSessionUUID(error);
  if (!session.has_value()) return -1;
  const std::string path = absl::StrCat(directory, "/", kBootCountFileName);

  std::string bytes;
  platform::ErrorPtr read_error = platform::ReadDataFromFile(path, &bytes);
  TLYBootCount record;
  // Only bytes that were read but fail to parse land here; a failed read is handled further down.
  if (read_error == nullptr && !record.ParseFromString(bytes)) {
    // Left in place, a damaged file would keep every event of every process
    // sharing the folder without a count until someone removed it: count
    // afresh instead.
    static constexpr int kTypes[] = {VSPLogParameterTypeObject};
    VSPLogInternal(
        VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 1, kTypes,
        "Damaged Tallyline boot count file, counting again from 1: %@",
        *platform::Error::Create(kRecordErrorDomain, kRecordInvalidDataError));
    // Counting restarts at 1 even if the stored session might have matched, because nothing can be
    // read from the record.
    return WriteBootCount(directory, path, *session, 1, error);
  }
  if (read_error == nullptr) {
    // Within the same session the stored count is returned and the file is not rewritten, so every
    // call during one boot gives the same number.
    if (record.last_boot_session_uuid() == *session) {
      return record.last_boot_count();
    }
    // Wrapping, as the platform's integers add: the file is shared with
    // other processes and may hold anything.
    const int64_t next = static_cast<int64_t>(
        static_cast<uint64_t>(record.last_boot_count()) + 1);
    // For example, a stored count of 4 from an earlier session becomes 5, and INT64_MAX wraps to
    // INT64_MIN.
    return WriteBootCount(directory, path, *session, next, error);
  }
  // A missing file is the first boot seen: the read error is cleared and counting starts at 1.
  if (TLYIsFileNotFoundError(read_error)) {
    *error = nullptr;
    return WriteBootCount(directory, path, *session, 1, error);
  }
  *error = std::move(read_error);
  // Any other read error is passed out unchanged and nothing is written.
  return -1;
}

bool TLYIsFileNotFoundError(const platform::ErrorPtr& error) {
  // Works through the error and then its underlying errors, so a not-found code at any depth
  // counts. A null error gives false.
  std::deque<platform::ErrorPtr> queue;
  if (error != nullptr) queue.push_back(error);
  while (!queue.empty()) {
    const platform::ErrorPtr current = std::move(queue.front());
    queue.pop_front();
    // For example, a file-domain error that wraps a POSIX ENOENT matches on the second pass.
    const int64_t code = current->code();
    if ((current->domain() == platform::kFileErrorDomain &&
         (code == platform::kFileNoSuchFileError ||
          code == kFileReadNoSuchFileError)) ||
        (current->domain() == platform::kPosixErrorDomain && code == ENOENT)) {
      return true;
    }
    if (auto beneath = current->UserInfoObject<platform::Error>(
            platform::kUnderlyingErrorKey)) {
      queue.push_back(std::move(beneath));
    }
  }
  return false;
}

TLYBootCountCache& TLYBootCountCache::sharedInstance() {
  // Created on first use and never deleted, so the returned reference stays valid for the life of
  // the process.
  static auto* cache = new TLYBootCountCache;
  return *cache;
}
