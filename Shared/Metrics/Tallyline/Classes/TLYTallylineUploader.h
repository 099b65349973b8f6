#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEUPLOADER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEUPLOADER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindle.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogContextHash.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogFile.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYUploaderLock.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineFlags.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLogger.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineMetaLogger.h"
#include "Shared/Metrics/Tallyline/log_request.pb.h"
#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/http/session_fetcher.h"

using CADPLogRequest = log_collection::LogRequest;
using CADPBatchedLogRequest = log_collection::BatchedLogRequest;

class TLYTallylineUploader;

// Gives the authorization that signs the requests of one account.
class TLYTallylineAuthorizer {
 public:
  virtual ~TLYTallylineAuthorizer() = default;
  // None: the account's files are not sent.
  virtual std::shared_ptr<platform::SessionFetcherAuthorizer>
  authorizationForObfuscatedAmbrelID(const std::string& obfuscatedAmbrelID) = 0;
};

// May change each request, or reject it (none): a rejected file is deleted.
class TLYLogRequestFilter {
 public:
  virtual ~TLYLogRequestFilter() = default;
  virtual std::optional<CADPLogRequest> filterLogRequest(
      const CADPLogRequest& request) = 0;
};

// Told on the uploader's queue when a pass begins.
class TLYTallylineUploaderListener {
 public:
  virtual ~TLYTallylineUploaderListener() = default;
  virtual void tallylineUploaderWillSendLogs(
      TLYTallylineUploader& uploader) = 0;
};

// Does nothing on this platform, which grants no extra execution time.
class TLYBackgroundTask {
 public:
  TLYBackgroundTask(std::string name, std::function<void()> expirationHandler)
      : name_(std::move(name)),
        expiration_handler_(std::move(expirationHandler)) {}
  static std::shared_ptr<TLYBackgroundTask> beginWithName(
      std::string name, std::function<void()> expirationHandler);
  void begin() {}
  void end() {}
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  const std::function<void()> expiration_handler_;
};

// Whether the collect-for-debug window of `state` is open at `now` (ms).
bool TLYIsCollectForDebugEnabled(const TLYUploaderState& state, int64_t now);

// Sends the log files the writer leaves in a log directory to the
// log-collection endpoint, one request (or one batch) at a time, and deletes
// what the endpoint accepted; keeps the pacing the endpoint asks for in the
// directory's "state"; caps the directory's size and removes old empty
// folders. All work runs on its serial queue "TLYTallylineUploader".
// Lives in a std::shared_ptr.
class TLYTallylineUploader
    : public std::enable_shared_from_this<TLYTallylineUploader> {
 public:
  using Ref = std::shared_ptr<TLYTallylineUploader>;
  // NO: no pass ran for this call (with the reason, or none when it was not
  // due); YES: the pass it joined ended, with its last error.
  using CompletionHandler = std::function<void(bool, platform::ErrorPtr)>;
  using Listeners = std::vector<std::weak_ptr<TLYTallylineUploaderListener>>;

  // How many multi-status answers that do not parse a file may get before it
  // is deleted as a multi-status answer without details would have it.
  static constexpr int kMaxUnparsedMultiStatusAnswers = 3;

  // What the designated form takes beyond the shared objects; none of an
  // object means the shared one.
  struct Dependencies {
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore;
    TLYClockRef clock;
    std::shared_ptr<TLYUploaderLockProvider> lockProvider;
    std::shared_ptr<TLYTallylineFlags> flags;
    std::shared_ptr<BRDBrindle> brindle;
    std::shared_ptr<TLYTallylineLogger> tallylineLogger;
    // The HTTP client; libcurl's unless given.
    std::shared_ptr<platform::SessionFetcherService> fetcherService;
    // The clock of the timers; the dispatch default unless given.
    platform::Clock* timerClock = nullptr;
  };

  static Ref initWithAuthorizer(
      std::shared_ptr<TLYTallylineAuthorizer> authorizer);
  static Ref initWithAuthorizer(
      std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners);
  // The endpoints on the server of TLYUploaderSettings.
  static Ref initWithAuthorizer(
      std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners,
      std::optional<std::string> logDirectory, bool isSharedDirectory);
  static Ref initWithAuthorizer(
      std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners,
      std::optional<std::string> logDirectory, bool isSharedDirectory,
      std::string serverURL, std::string batchServerURL,
      std::shared_ptr<TLYLogRequestFilter> requestFilter);
  // The designated form.
  static Ref initWithAuthorizer(
      std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners,
      std::string logDirectory, std::string serverURL,
      std::string batchServerURL,
      std::shared_ptr<TLYLogRequestFilter> requestFilter,
      Dependencies dependencies);
  ~TLYTallylineUploader();

  static void crashIfMultipleUploadersInstantiated();

  // Schedules a pass on the queue and returns.
  void uploadWithCompletionHandler(CompletionHandler handler);
  void uploadWithCompletionHandler(CompletionHandler handler,
                                   bool isOnForeground);
  // Ends the running pass: no further request goes out. A request already out
  // is not abandoned: its reply settles its files first, and the pass's
  // handlers then get the pass's outcome with it. A pass asked for meanwhile
  // starts after that.
  void cancelUpload();
  bool cancelRequested() const { return cancellation_counter_.load() > 0; }

  void startAutoUpload();
  void stopAutoUpload();
  void startPeriodicUploadWithTimeInterval(uint64_t seconds);
  void startPeriodicUploadWithTimeInterval(uint64_t seconds, uint64_t leeway);
  void stopPeriodicUpload();
  void setCollectForDebugExpiryTimeMilliseconds(int64_t expiry);

  const std::shared_ptr<TLYTallylineAuthorizer>& authorizer() const {
    return authorizer_;
  }
  const std::string& logDirectory() const { return log_directory_; }
  const std::string& serverURL() const { return server_url_; }
  const std::string& batchServerURL() const { return batch_server_url_; }
  // Accepted and ignored: the endpoints stay as made.
  void setServerURL(const std::string&) {}
  void setBatchServerURL(const std::string&) {}
  int64_t uploadPeriodMilliseconds() const { return 0; }
  void setUploadPeriodMilliseconds(int64_t) {}
  const std::shared_ptr<platform::SerialQueue>& queue() const { return queue_; }
  const std::shared_ptr<TLYTallylineMetaLogger>& metaLogger() const {
    return meta_logger_;
  }
  const std::shared_ptr<TLYTallylineFlags>& flags() const { return flags_; }
  // Whether the periodic timer runs (for hosts and tests).
  bool hasUploadTimer() const;
  std::shared_ptr<platform::TimerSource> uploadTimer() const;
  bool collectForDebugEnabled() const { return collect_for_debug_enabled_; }

  // Queue operations, open for tests of the pieces.
  std::unique_ptr<TLYLogFile> logFileIfEligibleForUpload(
      const std::string& path, const std::optional<TLYLogContext>& context);
  std::vector<std::shared_ptr<const TLYLogFile>> logFiles();
  static TLYLogContext batchContextFromContext(const TLYLogContext& context);
  std::vector<
      std::pair<TLYLogContext, std::vector<std::shared_ptr<const TLYLogFile>>>>
  groupLogFiles(const std::vector<std::shared_ptr<const TLYLogFile>>& files);
  std::optional<CADPLogRequest> createLogRequest(const TLYLogFile& file,
                                                 const std::string& data,
                                                 const TLYUploaderState& state,
                                                 int64_t now);
  std::shared_ptr<platform::SessionFetcher> createFetcher(
      const std::string& url, const TLYLogContext& context,
      const std::string& data,
      const std::vector<std::shared_ptr<const TLYLogFile>>& files, int64_t now);
  bool canUploadNow(int64_t periodMilliseconds);
  void maybeUpdateWithBrindle();
  void cleanupOldLogFiles();
  void cleanupEmptyDirectories();
  void checkCollectForDebug();

 private:
  TLYTallylineUploader() = default;

  void StartPass(CompletionHandler handler, bool isOnForeground);
  void uploadNext();
  // uploadNext, for dispatching: it does nothing once the pass is over.
  std::function<void()> NextStep();
  void uploadNonBatch(std::shared_ptr<const TLYLogFile> file);
  void uploadBatch(const TLYLogContext& context,
                   std::vector<std::shared_ptr<const TLYLogFile>> files);
  void BeginFetch(std::shared_ptr<platform::SessionFetcher> fetcher,
                  const TLYLogContext& context,
                  std::vector<std::shared_ptr<const TLYLogFile>> files,
                  bool isBatched, const char* name, size_t name_length);
  // Handles the reply of exchange `exchange`; nothing for any other than the
  // one in flight.
  void processResponse(
      uint64_t exchange, std::optional<std::string> data,
      const TLYLogContext& context,
      const std::vector<std::shared_ptr<const TLYLogFile>>& files,
      int64_t requestTime, bool isBatched, platform::ErrorPtr error,
      int status);
  // Which of a batch's files to delete after a multi-status answer that did
  // not parse: none, until a file has had kMaxUnparsedMultiStatusAnswers.
  std::vector<bool> FilesToDeleteAfterUnparsedMultiStatus(
      const std::vector<std::shared_ptr<const TLYLogFile>>& files);
  // Removes an empty log file (what a failed first write leaves).
  void RemoveEmptyFile(const TLYLogFile& file, const char* function);
  void finishUploadAndCallHandlers();
  void Dispatch(const char* name, size_t length, std::function<void()> block);
  void DeleteFile(const std::string& path, const char* function,
                  const char* format);
  void startCollectForDebugPeriodicUpload();
  void stopCollectForDebugPeriodicUpload();
  // Calls `visit` with every context folder of every QoS-tier folder; false
  // when a cancellation stopped the walk.
  bool VisitContextFolders(
      const std::function<void(const std::string&)>& visit);

  std::atomic<int32_t> cancellation_counter_{0};
  mutable base::Mutex state_lock_;
  bool is_uploading_ = false;
  bool collect_for_debug_enabled_ = false;
  std::shared_ptr<TLYTallylineAuthorizer> authorizer_;
  std::string log_directory_;
  std::string server_url_;
  std::string batch_server_url_;
  std::shared_ptr<platform::SerialQueue> queue_;
  std::shared_ptr<TLYLogWriter> log_writer_;
  Listeners listeners_;
  std::shared_ptr<TLYLogRequestFilter> request_filter_;
  std::shared_ptr<VSPPseudonymousIDStore> pseudonymous_id_store_;
  std::shared_ptr<TLYUploaderLockProvider> lock_provider_;
  std::shared_ptr<TLYTallylineFlags> flags_;
  std::shared_ptr<BRDBrindle> brindle_;
  TLYClockRef clock_;
  std::shared_ptr<platform::SessionFetcherService> fetcher_service_;
  platform::Clock* timer_clock_ = nullptr;
  std::shared_ptr<platform::TimerSource> upload_timer_
      ABSL_GUARDED_BY(state_lock_);
  int64_t last_brindle_update_time_ms_ = 0;
  std::unique_ptr<TLYUploaderLock> uploader_lock_;
  std::vector<CompletionHandler> pending_handlers_;
  std::vector<std::shared_ptr<const TLYLogFile>> pending_log_files_;
  std::vector<
      std::pair<TLYLogContext, std::vector<std::shared_ptr<const TLYLogFile>>>>
      pending_batch_log_files_;
  std::shared_ptr<platform::SessionFetcher> current_fetcher_;
  // Counts the passes; steps queued by one do nothing in another.
  uint64_t pass_ = 0;
  // The exchange whose reply the pass waits for, from the begin of its fetch
  // until its response is handled; 0 for none.
  uint64_t exchange_in_flight_ = 0;
  uint64_t last_exchange_ = 0;
  // A cancellation came while a request was out: its reply still settles its
  // files (deleted when accepted, so never sent twice), then the pass ends
  // and sends nothing more.
  bool pass_cancelled_ = false;
  // Passes asked for while a cancelled pass waits for its reply, with their
  // foreground flags: they start once it ended.
  std::vector<std::pair<CompletionHandler, bool>> deferred_starts_;
  // Per file, how many multi-status answers that did not parse its batch got.
  std::map<std::string, int> unparsed_multi_status_answers_;
  platform::ErrorPtr last_error_;
  int64_t start_upload_time_ms_ = 0;
  std::shared_ptr<platform::TimerSource> collect_for_debug_timer_;
  std::shared_ptr<TLYTallylineMetaLogger> meta_logger_;
  bool counted_ = false;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEUPLOADER_H_
