/*
 * Declares the meta logger's counter names, the protocol through which the uploader reports
 * uploads, requests, responses and deletions, and the class that implements the protocol by
 * counting. The class acts as delegate of its own auto counter set: the flags decide whether
 * counting happens and when records are flushed, and the wrapped logger receives the resulting
 * records. Construction goes only through the static factories, which wire up the counter set
 * after the object is owned by a shared_ptr.
 */
#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEMETALOGGER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEMETALOGGER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogFile.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineAutoCounters.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineFlags.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLogger.h"
#include "Shared/Metrics/Tallyline/metalog.pb.h"
#include "platform/foundation/error.h"
#include "platform/http/http_url_response.h"
#include "platform/http/url_request.h"

using CADPMetalogCounterDimensions = log_collection::MetalogCounterDimensions;

// The counter names of the library's own account of its uploads.
inline constexpr char kTLYStoragePerLogSource[] = "StoragePerLogSource";
// Records carry these names only as hashes, so changing a string gives the counter a new identity
// downstream.
inline constexpr char kTLYFileUploadCountPerLogSource[] =
    "FileUploadCountPerLogSource";
inline constexpr char kTLYFileCountInSameFolder[] = "FileCountInSameFolder";
inline constexpr char kTLYTotalStorage[] = "TotalStorage";
inline constexpr char kTLYTotalFileUploadCount[] = "TotalFileUploadCount";
inline constexpr char kTLYRequestString[] = "RequestSize";
inline constexpr char kTLYRequestHeaderSize[] = "RequestHeaderSize";
inline constexpr char kTLYRequestLatency[] = "RequestLatency";
inline constexpr char kTLYResponseStatus[] = "ResponseStatus";
inline constexpr char kTLYRequestUploadDelay[] = "RequestUploadDelay";
inline constexpr char kTLYNumFilesDeletedOversize[] =
    "CleanupNumFilesDeletedOversize";
inline constexpr char kTLYSizeofFilesDeletedOversize[] =
    "CleanupSizeofFilesDeletedOversize";
inline constexpr char kTLYNumFilesDeletedTTLExpired[] =
    "CleanupNumFilesDeletedTTLExpired";
inline constexpr char kTLYAgeOfFilesDeletedTTLExpired[] =
    "CleanupAgeOfFilesDeletedTTLExpired";
inline constexpr char kTLYUploadSuccessDuration[] = "UploadSuccessDuration";
inline constexpr char kTLYUploadNoInternetDuration[] =
    "UploadNoInternetDuration";
inline constexpr char kTLYUploadFailedDuration[] = "UploadFailedDuration";

// What the uploader reports of its work.
class TLYTallylineMetaLoggerProtocol {
 public:
  virtual ~TLYTallylineMetaLoggerProtocol() = default;
  // Receives the whole batch at once, so it can group files by context and by folder.
  virtual void logFilesWillBeUploaded(
      const std::vector<std::shared_ptr<const TLYLogFile>>& files) = 0;
  virtual void logRequestContentLength(
      const TLYLogContext& context,
      const platform::MutableUrlRequest& request) = 0;
  virtual void logResponse(const platform::HttpUrlResponse& response,
                           const TLYLogContext& context, int64_t startTime,
                           int64_t finishTime) = 0;
  virtual void logRequestUploadDelayWithCurrentTime(
      int64_t currentTime, const TLYLogFile& logFile) = 0;
  virtual void logDeletingOverSizeLogFiles(
      const std::vector<std::shared_ptr<const TLYLogFile>>& files) = 0;
  virtual void logDeletingOverTTLLogFiles(
      const std::vector<std::shared_ptr<const TLYLogFile>>& files) = 0;
  virtual void logUploadTime(int64_t startTime, int64_t endTime,
                             const platform::ErrorPtr& error) = 0;
};

// The client-log library's account of itself: each report of the uploader
// becomes counter increments (histograms whose bucket is the measured value),
// which are logged as events of log source 103 when the counter set flushes.
// Reports compute on the caller's thread and post every increment, in order,
// to the counter set's queue. Lives in a std::shared_ptr.
class TLYTallylineMetaLogger
    : public TLYTallylineAutoCountersDelegate,
      public TLYTallylineMetaLoggerProtocol,
      public std::enable_shared_from_this<TLYTallylineMetaLogger> {
 public:
  // initWithLogger:flags: (the shared system clock) and
  // initWithLogger:flags:clock:.
  static std::shared_ptr<TLYTallylineMetaLogger> initWithLogger(
      std::shared_ptr<TLYTallylineLogger> logger,
      std::shared_ptr<TLYTallylineFlags> flags);
  // Every instance is built here, which guarantees that the delegate pointer handed to the counter
  // set refers to an object owned by a shared_ptr.
  static std::shared_ptr<TLYTallylineMetaLogger> initWithLogger(
      std::shared_ptr<TLYTallylineLogger> logger,
      std::shared_ptr<TLYTallylineFlags> flags, TLYClockRef clock);

  void logFilesWillBeUploaded(
      const std::vector<std::shared_ptr<const TLYLogFile>>& files) override;
  void logRequestContentLength(
      const TLYLogContext& context,
      const platform::MutableUrlRequest& request) override;
  void logResponse(const platform::HttpUrlResponse& response,
                   const TLYLogContext& context, int64_t startTime,
                   int64_t finishTime) override;
  void logRequestUploadDelayWithCurrentTime(int64_t currentTime,
                                            const TLYLogFile& logFile) override;
  void logDeletingOverSizeLogFiles(
      const std::vector<std::shared_ptr<const TLYLogFile>>& files) override;
  void logDeletingOverTTLLogFiles(
      const std::vector<std::shared_ptr<const TLYLogFile>>& files) override;
  void logUploadTime(int64_t startTime, int64_t endTime,
                     const platform::ErrorPtr& error) override;

  // Flushes the counter set and waits for it.
  void flushCountersToLogger();

  // The counter set's delegate.
  void logCounters(
      const std::shared_ptr<TLYTallylineCounters>& counters) override;
  // Reads the flags on each call. When they say no, reports still compute but nothing is counted.
  bool shouldLogCounters() override;
  // The flag-driven count at which the counter set flushes on its own. A value of 1 makes the
  // first increment log a record.
  int64_t maxCounterCount() override;

  // Sets only the log source, the charging state and the converted QoS tier of the context.
  static CADPMetalogCounterDimensions dimensionsOfContext(
      const TLYLogContext& context);
  // Sets nothing but the charging state, which is always true here.
  static CADPMetalogCounterDimensions dimensionsForConnectionAndCharging();
  // Whether the device runs on battery: never known here.
  static bool isUnplugged() { return false; }

  std::shared_ptr<TLYTallylineLogger> logger() const;
  std::shared_ptr<TLYTallylineFlags> flags() const;
  // Exposed so that callers and tests can reach the counter set and its queue, for example to wait
  // for posted increments.
  const std::shared_ptr<TLYTallylineAutoCounters>& autoCounters() const {
    return auto_counters_;
  }
  const TLYClockRef& clock() const { return clock_; }

 private:
  // Leaves auto_counters_ null. Only the factory fills it in, so an object built without the
  // factory could not count.
  TLYTallylineMetaLogger(std::shared_ptr<TLYTallylineLogger> logger,
                         std::shared_ptr<TLYTallylineFlags> flags,
                         TLYClockRef clock)
      : logger_(std::move(logger)),
        flags_(std::move(flags)),
        clock_(std::move(clock)) {}

  // Posts one count of `bucket` under `name`. A null dimension means the increment has no
  // dimension record.
  void Count(const char* name, const CADPMetalogCounterDimensions* dimension,
             int64_t bucket);
  // Shared by the oversize and TTL deletion reports. They differ only in the two counter names and
  // in whether the per-file bucket is age or size.
  void LogDeleted(const std::vector<std::shared_ptr<const TLYLogFile>>& files,
                  const char* count_name, const char* per_file_name,
                  bool by_age);

  const std::shared_ptr<TLYTallylineLogger> logger_;
  const std::shared_ptr<TLYTallylineFlags> flags_;
  const TLYClockRef clock_;
  // Not const, because it can only be assigned after construction, once a weak_ptr to this object
  // exists.
  std::shared_ptr<TLYTallylineAutoCounters> auto_counters_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEMETALOGGER_H_
