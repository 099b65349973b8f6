#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGOUTPUTSTREAM_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGOUTPUTSTREAM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/log_event.pb.h"
#include "platform/foundation/error.h"

using CADPLogEvent = log_collection::LogEvent;

// How old a log file's stream may be when it closes and still get its final
// name; an older one keeps the temporary name, and the uploader takes a
// temporary file that old as finished.
inline constexpr int64_t kTLYLogFileAbandonMilliseconds = 1200000;

// Writes one log file: length-delimited CADPLogEvent records (each the varint
// of its length, then its bytes) appended to "<destination>.tmp", every record
// on disk before the write returns; closing renames the file to its final
// name if the stream is young enough. Not thread-safe: its owner uses it on
// one queue. Destroying an open stream closes it.
class TLYLogOutputStream {
 public:
  // initWithURL:clock: A missing path or clock is a caller's error, reported
  // ("url must not be nil." or "clock must not be nil.") with no stream made.
  // A file that cannot be opened makes every write fail.
  static std::unique_ptr<TLYLogOutputStream> initWithURL(
      std::optional<std::string> url, TLYClockRef clock);

  ~TLYLogOutputStream();
  TLYLogOutputStream(const TLYLogOutputStream&) = delete;
  TLYLogOutputStream& operator=(const TLYLogOutputStream&) = delete;

  // Appends one record. After close, a caller's error and nothing written. A
  // record that cannot be written is logged and lost; the file is cut back to
  // where the record began, so it stays a valid sequence of records, and the
  // stream stays open for the next one.
  void writeLogEvent(const CADPLogEvent& event, int64_t logSource);

  // Closes the file and, while the clock says less than
  // kTLYLogFileAbandonMilliseconds passed since creation, moves it to its
  // final name. A move that fails is logged and the temporary file stays,
  // which the uploader sends once it is old enough. A second call does
  // nothing.
  void closeAndMaybeRename();

  const std::string& destination() const { return destination_; }
  const std::string& temporaryFile() const { return temporary_file_; }
  bool isClosed() const { return closed_; }
  // Whether the temporary file was opened; every write of a stream without
  // one fails.
  bool hasFile() const { return fd_ >= 0; }
  int64_t creationTimeMilliseconds() const { return creation_time_ms_; }

 private:
  TLYLogOutputStream(std::string url, TLYClockRef clock);

  const std::string destination_;
  const std::string temporary_file_;
  const TLYClockRef clock_;
  const int64_t creation_time_ms_;
  int fd_ = -1;
  // Why the file could not be opened, for every failed write.
  int open_errno_ = 0;
  // The end of the last whole record.
  int64_t written_ = 0;
  bool closed_ = false;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGOUTPUTSTREAM_H_
