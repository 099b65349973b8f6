/*
 * Writes log events to a temporary file next to their destination and moves the file to its final
 * name on close. The constructor opens "<destination>.tmp" and reads its creation time from the
 * injected clock. writeLogEvent frames each event with its varint length and remembers where the
 * last whole record ends. closeAndMaybeRename closes the descriptor once and renames the file only
 * while the stream is younger than kTLYLogFileAbandonMilliseconds. A failed open, write or move is
 * logged with structured parameters, and a failed write does not close the stream.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogOutputStream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Logging/VSPSafeParameter.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/io/coded_stream.h"
#include "platform/foundation/assertion_report.h"
#include "platform/foundation/file_handle.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/shared_logger.h"

namespace {

// What a failed file write raises on the platform.
constexpr char kWriteExceptionName[] = "NSFileHandleOperationException";

// The exception of a failed write, as the log line describes it.
class WriteException final : public platform::Object {
 public:
  // Gives the logger an object that prints as an NSException whose text is the error's localized
  // description.
  explicit WriteException(std::string reason) : reason_(std::move(reason)) {}
  absl::string_view class_name() const override { return "NSException"; }
  std::string description() const override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<TLYLogOutputStream> TLYLogOutputStream::initWithURL(
    std::optional<std::string> url, TLYClockRef clock) {
  // Both checks report and return null, so the constructor never reads the time from a null clock.
  if (!url.has_value()) {
    platform::ReportAssertionFailure(__func__, __FILE__, __LINE__,
                                     "url must not be nil.");
    return nullptr;
  }
  if (clock == nullptr) {
    platform::ReportAssertionFailure(__func__, __FILE__, __LINE__,
                                     "clock must not be nil.");
    return nullptr;
  }
  return std::unique_ptr<TLYLogOutputStream>(
      new TLYLogOutputStream(*std::move(url), std::move(clock)));
}

// The creation time comes from the injected clock, so tests can age a stream by advancing a fake
// clock. O_TRUNC empties any file left at the temporary path; if the open fails, errno is saved
// for every later write.
TLYLogOutputStream::TLYLogOutputStream(std::string url, TLYClockRef clock)
    : destination_(std::move(url)),
      temporary_file_(absl::StrCat(destination_, ".tmp")),
      clock_(std::move(clock)),
      creation_time_ms_(clock_->currentTimeMilliseconds()) {
  fd_ = ::open(temporary_file_.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) open_errno_ = errno;
}

TLYLogOutputStream::~TLYLogOutputStream() { closeAndMaybeRename(); }

void TLYLogOutputStream::writeLogEvent(const CADPLogEvent& event,
                                       int64_t logSource) {
  if (closed_) {
    constexpr char kClosed[] = "Cannot write to closed output stream.";
    platform::ReportAssertionFailure(__func__, __FILE__, __LINE__, kClosed);
    platform::logger::Log(platform::logger::Level::kError, __func__, "%@",
                          kClosed);
    return;
  }
  // An empty serialisation is logged but still written, as a single zero length byte.
  const std::string bytes = event.SerializeAsString();
  if (bytes.empty()) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Serialized LogEvent is empty. %@",
                          event.ShortDebugString());
  }
  // The length's varint and the record, in one buffer and one write.
  std::string framed(google::protobuf::io::CodedOutputStream::VarintSize32(
                         static_cast<uint32_t>(bytes.size())),
                     '\0');
  // VarintSize32 sized the buffer, so the varint fills it exactly; e.g. a 200-byte record takes
  // two length bytes, and 202 bytes are written in all.
  google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32_t>(bytes.size()),
      reinterpret_cast<uint8_t*>(framed.data()));
  framed += bytes;

  platform::ErrorPtr error;
  // A stream whose file never opened turns each write into an error built from the saved errno.
  if (fd_ < 0) {
    error = platform::Error::FromErrno(open_errno_);
  } else {
    // The handle is told not to close fd_, so the stream keeps ownership of the descriptor.
    error =
        platform::FileHandle(fd_, /*closeOnDealloc=*/false).writeData(framed);
  }
  if (error == nullptr) {
    // written_ advances only on success, so it marks the end of the last whole record, which is
    // where a failed write cuts the file back to.
    written_ += static_cast<int64_t>(framed.size());
    return;
  }
  // Cut the partial record off, so that what follows it can still be read.
  if (fd_ >= 0 && ::ftruncate(fd_, written_) == 0) {
    ::lseek(fd_, written_, SEEK_SET);
  }
  // The source, the event code and the fixed exception name are marked as holding no user data;
  // the exception object goes in as the fourth parameter as it is.
  const WriteException exception(error->localized_description());
  static constexpr int kTypes[] = {
      VSPLogParameterTypeObject, VSPLogParameterTypeObject,
      VSPLogParameterTypeObject, VSPLogParameterTypeObject};
  VSPLogInternal(
      VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 4, kTypes,
      "Failed to write Tallyline log (source:%@, code:%@) event to disk. "
      "Exception = [%@] %@",
      VSPSafeNumberParameter::parameterWithNumber(
          platform::Value(logSource), VSPSafeParameterTypeNoUserData),
      VSPSafeNumberParameter::parameterWithNumber(
          platform::Value(int64_t{event.event_code()}),
          VSPSafeParameterTypeNoUserData),
      VSPSafeStringParameter::parameterWithString(
          kWriteExceptionName, VSPSafeParameterTypeNoUserData),
      exception);
}

void TLYLogOutputStream::closeAndMaybeRename() {
  // closed_ is set first, so the destructor's call after an explicit close does nothing and leaves
  // whatever is now at the temporary path alone.
  if (closed_) return;
  closed_ = true;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Age is measured on the same clock as creation: a stream created at 0 and closed at 1199999 ms
  // is renamed, and one closed at 1200000 ms is not.
  if (clock_->currentTimeMilliseconds() >=
      creation_time_ms_ + kTLYLogFileAbandonMilliseconds) {
    // Too old: the uploader may already be sending the temporary file.
    return;
  }
  platform::ErrorPtr error =
      platform::FileManager::defaultManager().moveItemAtPath(temporary_file_,
                                                             destination_);
  if (error == nullptr) return;
  // The temporary file stays: the uploader sends it once it is old enough,
  // so its events are not lost.
  static constexpr int kTypes[] = {
      VSPLogParameterTypeObject, VSPLogParameterTypeObject,
      VSPLogParameterTypeObject, VSPLogParameterTypeObject,
      VSPLogParameterTypeObject};
  // Only the error's domain and code are marked as holding no user data; the two paths and the
  // error itself go in as plain objects.
  VSPLogInternal(
      VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 5, kTypes,
      "Could not move file from %@ to %@. Dropping logs. Error: [%@ : %@] %@",
      temporary_file_, destination_,
      VSPSafeStringParameter::parameterWithString(
          error->domain(), VSPSafeParameterTypeNoUserData),
      VSPSafeNumberParameter::parameterWithNumber(
          platform::Value(error->code()), VSPSafeParameterTypeNoUserData),
      *error);
}
