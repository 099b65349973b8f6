/*
 * Uploads the log files stored under a log directory to a server, either one request per file or
 * one batched request per group of files that share account, identity, anonymity and tier. Work
 * runs on a serial queue in passes. StartPass takes a file lock, checks the persisted uploader
 * state to see whether an upload is due, and collects the eligible files. uploadNext then sends
 * them one exchange at a time, and processResponse decides per file whether to delete it or keep
 * it, and writes the server's timing and tier data back to the state file.
 * finishUploadAndCallHandlers ends every pass that started: it runs clean-ups, unlocks, answers
 * queued handlers and restarts deferred starts. Pass and exchange counters turn stale callbacks
 * into no-ops. A class-wide count of live instances reports when more than one uploader exists.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineUploader.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYQosTierOverrides.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineErrors.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/Classes/TLYQosTier.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineBrindleConfiguration.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLoggerConfiguration.h"
#include "Shared/Metrics/Tallyline/Classes/TLYUploaderSettings.h"
#include "Shared/Metrics/Tallyline/log_response.pb.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/assertion_report.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/http/gzip_data.h"
#include "platform/logger/shared_logger.h"

namespace {

using Files = std::vector<std::shared_ptr<const TLYLogFile>>;

// Log source of the meta-counter files. The default meta logger is built with it, a selection made
// only of such files does not justify a pass, and the size clean-up never deletes them.
constexpr int64_t kMetalogCounters = 103;
// Log source written into every batch context, so every group's batched request carries this value
// instead of its files' own sources.
constexpr int64_t kBatchedLogRequest = 357;

// Class state of the uploaders, under the class lock.
struct UploaderInstances {
  base::Mutex mu;
  // Raised for each constructed uploader and lowered in the destructor, but only for uploaders
  // that set counted_.
  int total_uploader_instance_count ABSL_GUARDED_BY(mu) = 0;
  // Set to true by crashIfMultipleUploadersInstantiated and never set back to false.
  bool should_crash_if_multiple_instances ABSL_GUARDED_BY(mu) = false;
};

UploaderInstances& TheUploaderInstances() {
  // Allocated once and never freed, so uploaders destroyed during static destruction still find a
  // live mutex to lock.
  static auto* instances = new UploaderInstances;
  return *instances;
}

// With the crash flag set, two or more live instances raise an assertion failure. Without it, more
// than one only logs an error. Both branches trigger on the same counts.
void CrashIfNecessaryLocked(UploaderInstances& instances)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(instances.mu) {
  if (instances.should_crash_if_multiple_instances &&
      instances.total_uploader_instance_count >= 2) {
    platform::ReportAssertionFailure(
        __func__, __FILE__, __LINE__,
        "Multiple instances of TLYTallylineUploader were instantiated, and "
        "[TLYTallylineUploader crashIfMultipleUploadersInstantiated] was "
        "enabled");
  } else if (!instances.should_crash_if_multiple_instances &&
             instances.total_uploader_instance_count > 1) {
    platform::logger::Log(
        platform::logger::Level::kError, "crashIfNecessary",
        "Multiple instances of TLYTallylineUploader were instantiated. "
        "Multiple uploaders function correctly but have an adverse affect on "
        "battery performance due to lock contention.");
  }
}

template <size_t N>
constexpr size_t Length(const char (&)[N]) {
  // Size of a string literal without its terminating NUL. For example, "abc" has N = 4 and gives
  // 3. It passes the method-name constants to Dispatch.
  return N - 1;
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::string data;
  // Any error from the read means no data. An existing empty file still yields an empty string,
  // and callers handle that case themselves.
  if (platform::ReadDataFromFile(path, &data) != nullptr) return std::nullopt;
  return data;
}

// A folder's context: none when its file cannot be read, or (logged under
// `function`) cannot be parsed.
std::optional<TLYLogContext> ReadContext(const std::string& folder,
                                         const char* function) {
  // The context file sits directly inside the folder, beside the log files it describes.
  std::optional<std::string> bytes =
      ReadWhole(folder + "/" + TLYTallylineFileUtility::contextFileName());
  if (!bytes.has_value()) return std::nullopt;
  TLYLogContext context;
  // A parse failure is logged with a fixed description, and the folder is treated as if it had no
  // context file.
  if (!context.ParseFromString(*bytes)) {
    platform::logger::Log(platform::logger::Level::kError, function,
                          "Could not parse context file: %@",
                          "The data couldn't be read because it isn't in the "
                          "correct format.");
    return std::nullopt;
  }
  return context;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  // For example, "/a/b/ctx" gives "ctx". A path without a slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Server values are taken as they come; only their sum must not overflow.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // Overflow needs both operands of the same sign, so b's sign alone picks the bound. For example,
  // max - 10 plus 20 gives max.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max()
                 : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// Timer intervals come from server flags unchecked: at least a second (0
// would upload without pause), and no overflow on the way to a duration.
absl::Duration TimerSeconds(uint64_t seconds, bool floor_at_one) {
  // With floor_at_one false, a leeway of 0 stays 0.
  if (floor_at_one && seconds < 1) seconds = 1;
  // Largest whole number of seconds whose nanosecond count still fits in int64 (int64 max divided
  // by 1e9). Larger values are clamped to it.
  constexpr uint64_t kMax =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000000000);
  return absl::Seconds(static_cast<int64_t>(std::min(seconds, kMax)));
}

bool WriteState(const std::string& directory, const TLYUploaderState& state) {
  // The directory is created first. The state is written atomically with owner-only permissions
  // 0600, and true comes back only when no error was returned.
  if (!TLYTallylineFileUtility::ensureLogDirectory(directory)) return false;
  return platform::WriteDataToFileAtomically(
             TLYTallylineFileUtility::uploaderStateFileInLogDirectory(
                 directory),
             state.SerializeAsString(), 0600) == nullptr;
}

}  // namespace

std::shared_ptr<TLYBackgroundTask> TLYBackgroundTask::beginWithName(
    std::string name, std::function<void()> expirationHandler) {
  auto task = std::make_shared<TLYBackgroundTask>(std::move(name),
                                                  std::move(expirationHandler));
  // The task is already begun when the caller receives it. The caller must end it on every path.
  task->begin();
  return task;
}

bool TLYIsCollectForDebugEnabled(const TLYUploaderState& state, int64_t now) {
  // Enabled only inside the window [start, expiry). The expiry is required, and a missing start
  // counts as open. For example, with start 100 and expiry 200: now 150 is true, now 200 is false,
  // now 99 is false.
  return state.has_collect_for_debug_expiry_time_milliseconds() &&
         now < state.collect_for_debug_expiry_time_milliseconds() &&
         (!state.has_collect_for_debug_start_time_milliseconds() ||
          now >= state.collect_for_debug_start_time_milliseconds());
}

// ---------------------------------------------------------------------------
// Construction

TLYTallylineUploader::Ref TLYTallylineUploader::initWithAuthorizer(
    std::shared_ptr<TLYTallylineAuthorizer> authorizer) {
  // No listeners. The next overload adds the default log directory and marks it shared.
  return initWithAuthorizer(std::move(authorizer), Listeners{});
}

TLYTallylineUploader::Ref TLYTallylineUploader::initWithAuthorizer(
    std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners) {
  return initWithAuthorizer(std::move(authorizer), std::move(listeners),
                            TLYTallylineFileUtility::defaultLogDirectory(),
                            true);
}

TLYTallylineUploader::Ref TLYTallylineUploader::initWithAuthorizer(
    std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners,
    std::optional<std::string> logDirectory, bool isSharedDirectory) {
  // The base URL must begin with an http or https scheme. Otherwise the failure is reported and no
  // uploader is made.
  const std::string base = TLYUploaderSettings::serverBaseURL();
  const bool usable =
      absl::StartsWith(base, "https://") || absl::StartsWith(base, "http://");
  if (!usable) {
    platform::ReportAssertionFailure(
        __func__, __FILE__, __LINE__,
        "Failed to instantiate TallylineUploader. Server URL was nil.");
    return nullptr;
  }
  // Both endpoints are built by appending their fixed paths to the same base, and no request
  // filter is set.
  return initWithAuthorizer(
      std::move(authorizer), std::move(listeners), std::move(logDirectory),
      isSharedDirectory, absl::StrCat(base, kTLYLogEndpointPath),
      absl::StrCat(base, kTLYBatchLogEndpointPath), nullptr);
}

TLYTallylineUploader::Ref TLYTallylineUploader::initWithAuthorizer(
    std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners,
    std::optional<std::string> logDirectory, bool isSharedDirectory,
    std::string serverURL, std::string batchServerURL,
    std::shared_ptr<TLYLogRequestFilter> requestFilter) {
  Dependencies dependencies;
  // A directory shared with other processes gets a file-based lock provider. A private one gets
  // the no-op provider.
  if (isSharedDirectory) {
    dependencies.lockProvider = std::make_shared<TLYFileLockProvider>();
  } else {
    dependencies.lockProvider = std::make_shared<TLYNoOpLockProvider>();
  }
  if (!logDirectory.has_value()) {
    logDirectory = TLYTallylineFileUtility::defaultLogDirectory();
  }
  // The default directory can itself be absent. Then no uploader is made.
  if (!logDirectory.has_value()) return nullptr;
  return initWithAuthorizer(std::move(authorizer), std::move(listeners),
                            *logDirectory, std::move(serverURL),
                            std::move(batchServerURL), std::move(requestFilter),
                            std::move(dependencies));
}

TLYTallylineUploader::Ref TLYTallylineUploader::initWithAuthorizer(
    std::shared_ptr<TLYTallylineAuthorizer> authorizer, Listeners listeners,
    std::string logDirectory, std::string serverURL, std::string batchServerURL,
    std::shared_ptr<TLYLogRequestFilter> requestFilter,
    Dependencies dependencies) {
  // Every dependency left null falls back to a shared instance or a default object.
  Ref uploader(new TLYTallylineUploader());
  uploader->authorizer_ = std::move(authorizer);
  uploader->listeners_ = std::move(listeners);
  uploader->log_directory_ = std::move(logDirectory);
  uploader->server_url_ = std::move(serverURL);
  uploader->batch_server_url_ = std::move(batchServerURL);
  uploader->request_filter_ = std::move(requestFilter);
  uploader->pseudonymous_id_store_ =
      dependencies.pseudonymousIDStore != nullptr
          ? dependencies.pseudonymousIDStore
          : VSPPseudonymousIDStore::sharedInstance();
  uploader->clock_ = dependencies.clock != nullptr
                         ? dependencies.clock
                         : TLYClockRef(TLYSystemClock::systemClock());
  uploader->lock_provider_ = dependencies.lockProvider != nullptr
                                 ? dependencies.lockProvider
                                 : std::make_shared<TLYFileLockProvider>();
  uploader->flags_ = dependencies.flags != nullptr
                         ? dependencies.flags
                         : TLYTallylineFlags::sharedInstance();
  uploader->brindle_ = dependencies.brindle != nullptr
                           ? dependencies.brindle
                           : BRDBrindle::sharedInstance();
  std::shared_ptr<TLYTallylineLogger> logger = dependencies.tallylineLogger;
  if (logger == nullptr) {
    // The fallback logger writes under kMetalogCounters without accessibility info, so the meta
    // logger's output lands in files of that source.
    TLYTallylineLoggerConfiguration configuration(kMetalogCounters);
    configuration.setIncludeAccessibilityInfo(false);
    logger = TLYTallylineLogger::initWithConfiguration(configuration);
  }
  uploader->fetcher_service_ =
      dependencies.fetcherService != nullptr
          ? dependencies.fetcherService
          : std::make_shared<platform::SessionFetcherService>();
  uploader->timer_clock_ = dependencies.timerClock != nullptr
                               ? dependencies.timerClock
                               : &platform::DefaultClock();
  // All pass state is touched only on this serial queue, so it needs no lock. Only upload_timer_
  // is guarded by state_lock_.
  uploader->queue_ = platform::SerialQueue::Create("TLYTallylineUploader");
  uploader->log_writer_ = TLYLogWriter::sharedInstance();
  uploader->meta_logger_ = TLYTallylineMetaLogger::initWithLogger(
      logger, uploader->flags_, uploader->clock_);
  {
    // The count is raised before the check, so constructing the second uploader is what triggers
    // the report. counted_ makes the destructor lower the count only for uploaders counted here.
    UploaderInstances& instances = TheUploaderInstances();
    base::MutexLock lock(instances.mu);
    ++instances.total_uploader_instance_count;
    uploader->counted_ = true;
    CrashIfNecessaryLocked(instances);
  }
  return uploader;
}

TLYTallylineUploader::~TLYTallylineUploader() {
  // The debug timer holds only a weak reference, so it can still be scheduled while the uploader
  // dies. Cancelling it stops further firings.
  if (collect_for_debug_timer_ != nullptr) collect_for_debug_timer_->Cancel();
  if (!counted_) return;
  UploaderInstances& instances = TheUploaderInstances();
  base::MutexLock lock(instances.mu);
  --instances.total_uploader_instance_count;
}

// Setting the flag checks at once, so a process that already has two uploaders fails right here.
void TLYTallylineUploader::crashIfMultipleUploadersInstantiated() {
  UploaderInstances& instances = TheUploaderInstances();
  base::MutexLock lock(instances.mu);
  instances.should_crash_if_multiple_instances = true;
  CrashIfNecessaryLocked(instances);
}

bool TLYTallylineUploader::hasUploadTimer() const {
  // upload_timer_ is read and replaced outside the serial queue, so every access goes through
  // state_lock_.
  base::MutexLock lock(state_lock_);
  return upload_timer_ != nullptr;
}

std::shared_ptr<platform::TimerSource> TLYTallylineUploader::uploadTimer()
    const {
  base::MutexLock lock(state_lock_);
  return upload_timer_;
}

void TLYTallylineUploader::Dispatch(const char* name, size_t length,
                                    std::function<void()> block) {
  // The name and length label the block for tracing. The block runs on queue_, after earlier
  // dispatched blocks.
  _chn_dispatch_async_named_cstr(name, length, queue_, std::move(block));
}

void TLYTallylineUploader::DeleteFile(const std::string& path,
                                      const char* function,
                                      const char* format) {
  // A failed delete is only logged, and callers continue as if the file were gone.
  if (platform::FileManager::defaultManager().removeItemAtPath(path) !=
      nullptr) {
    platform::logger::Log(platform::logger::Level::kError, function, format,
                          path);
  }
}

// ---------------------------------------------------------------------------
// Selection and requests

std::unique_ptr<TLYLogFile> TLYTallylineUploader::logFileIfEligibleForUpload(
    const std::string& path, const std::optional<TLYLogContext>& context) {
  // The context file lives among the log files but is never uploaded.
  if (LastComponent(path) == TLYTallylineFileUtility::contextFileName()) {
    return nullptr;
  }
  // A file the log-file type cannot describe is skipped without deletion.
  std::unique_ptr<TLYLogFile> file =
      TLYLogFile::initWithContext(context.value_or(TLYLogContext()), path);
  if (file == nullptr) return nullptr;
  const int64_t now = clock_->currentTimeMilliseconds();
  const int64_t cutoff = flags_->logFileAgeCutoffMilliseconds();
  // A cutoff of zero or less disables the age limit. For example, a file created at 1000 with a
  // cutoff of 500 is expired at now 1600, because 1500 < 1600. It is then meta-logged and deleted.
  if (cutoff > 0 &&
      SaturatingAdd(file->creationTimeMilliseconds(), cutoff) < now) {
    std::shared_ptr<const TLYLogFile> expired(std::move(file));
    meta_logger_->logDeletingOverTTLLogFiles({expired});
    DeleteFile(path, __func__,
               "Could not delete a file we just read! File: %@");
    return nullptr;
  }
  // A .tmp file may still be being written. It is skipped until it is older than
  // kTLYLogFileAbandonMilliseconds, and after that it is uploaded like any other file.
  if (absl::EndsWith(path, ".tmp") &&
      !(file->creationTimeMilliseconds() + kTLYLogFileAbandonMilliseconds <
        now)) {
    return nullptr;
  }
  return file;
}

Files TLYTallylineUploader::logFiles() {
  Files collected;
  for (const std::string& folder :
       TLYTallylineFileUtility::findLogContextDirsUnderRootDir(
           log_directory_)) {
    // A pending cancellation drops everything gathered so far, so the pass sends nothing.
    if (cancelRequested()) return Files();
    const std::optional<TLYLogContext> context = ReadContext(folder, __func__);
    // A folder without a readable context is skipped whole, and none of its files are uploaded or
    // deleted here.
    if (!context.has_value()) continue;
    std::vector<std::string> names;
    if (platform::FileManager::defaultManager().contentsOfDirectoryAtPath(
            folder, &names) != nullptr) {
      continue;
    }
    for (const std::string& name : names) {
      if (auto file =
              logFileIfEligibleForUpload(folder + "/" + name, context)) {
        collected.push_back(std::move(file));
      }
    }
  }
  // all_of is true on an empty list too. So both no files and only meta-counter files give an
  // empty selection, and the pass sends nothing.
  const bool only_meta =
      std::all_of(collected.begin(), collected.end(), [](const auto& file) {
        return file->context().log_source() == kMetalogCounters;
      });
  if (only_meta) return Files();
  return collected;
}

TLYLogContext TLYTallylineUploader::batchContextFromContext(
    const TLYLogContext& context) {
  TLYLogContext batch;
  // Only the fields copied here take part in grouping, so files from different log sources that
  // share these fields travel in one batch.
  batch.set_obfuscated_ambrel_id(context.obfuscated_ambrel_id());
  batch.set_pseudonymous_id(context.pseudonymous_id());
  batch.set_is_anonymous(context.is_anonymous());
  // Tier 2 is folded into tier 0, so those files share batches with default-tier files. All other
  // tiers keep their own value.
  batch.set_qos_tier(context.qos_tier() == 2 ? 0 : context.qos_tier());
  batch.set_log_source(static_cast<log_sources::LogSource>(kBatchedLogRequest));
  return batch;
}

std::vector<std::pair<TLYLogContext, Files>>
TLYTallylineUploader::groupLogFiles(const Files& files) {
  std::vector<std::pair<TLYLogContext, Files>> groups;
  // A linear search keeps the groups in the order in which each first appears. The cost is files
  // times groups, with equality decided by RecordsEqual.
  for (const auto& file : files) {
    TLYLogContext batch = batchContextFromContext(file->context());
    auto found =
        std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
          return tallyline::RecordsEqual(group.first, batch);
        });
    if (found == groups.end()) {
      groups.emplace_back(std::move(batch), Files{file});
    } else {
      found->second.push_back(file);
    }
  }
  return groups;
}

std::optional<CADPLogRequest> TLYTallylineUploader::createLogRequest(
    const TLYLogFile& file, const std::string& data,
    const TLYUploaderState& state, int64_t now) {
  const TLYLogContext& context = file.context();
  CADPLogRequest request;
  request.set_log_source(context.log_source());
  if (context.has_client_info()) {
    *request.mutable_client_info() = context.client_info();
  }
  // The whole file content goes in as one serialized event entry, without being split.
  request.add_serialized_log_events(data);
  // The cookie is sent only for a non-anonymous context that has an identifier.
  if (!context.pseudonymous_id().empty() && !context.is_anonymous()) {
    request.set_kavrel_cookie(context.pseudonymous_id());
  }
  request.set_qos_tier(TLYConvertQosTier(context.qos_tier()));
  request.set_request_time_ms(now);
  request.set_request_uptime_ms(clock_->uptimeMilliseconds());
  // The debug window is copied from the persisted state, and only for times above zero, so a
  // cleared window adds nothing.
  if (state.has_collect_for_debug_expiry_time_milliseconds() &&
      state.collect_for_debug_expiry_time_milliseconds() > 0) {
    request.mutable_collect_for_debug()->set_collect_until_ms(
        state.collect_for_debug_expiry_time_milliseconds());
  }
  if (state.has_collect_for_debug_start_time_milliseconds() &&
      state.collect_for_debug_start_time_milliseconds() > 0) {
    request.mutable_collect_for_debug()->set_collect_start_ms(
        state.collect_for_debug_start_time_milliseconds());
  }
  if (context.has_app_tavolin_id_code()) {
    request.set_app_tavolin_id(context.app_tavolin_id_code());
  }
  // The filter can rewrite the request or reject it. A rejected file is deleted, so it is not
  // offered again in later passes.
  if (request_filter_ != nullptr) {
    std::optional<CADPLogRequest> filtered =
        request_filter_->filterLogRequest(request);
    if (!filtered.has_value()) {
      DeleteFile(file.url(), __func__,
                 "Could not delete an invalid log file we just read! File: %@");
      return std::nullopt;
    }
    return filtered;
  }
  return request;
}

std::shared_ptr<platform::SessionFetcher> TLYTallylineUploader::createFetcher(
    const std::string& url, const TLYLogContext& context,
    const std::string& data, const Files& files, int64_t now) {
  platform::MutableUrlRequest request(url);
  // Unmetered-only contexts never use cellular. Tier 1 may use cellular once any file in the
  // request is at least one period old. For example, with a period of 1000, a file created at 500
  // allows it from now 1500. Other tiers keep the request's default.
  if (context.qos_tier() == kTLYQosTierUnmeteredOnly) {
    request.setAllowsCellularAccess(false);
  } else if (context.qos_tier() == 1) {
    const int64_t period = flags_->unmeteredOrDailyPeriodMilliseconds();
    const bool old_enough =
        std::any_of(files.begin(), files.end(), [&](const auto& f) {
          return SaturatingAdd(f->creationTimeMilliseconds(), period) <= now;
        });
    request.setAllowsCellularAccess(old_enough);
  }
  if (!context.is_anonymous()) {
    // Anonymous contexts never carry the pseudonymous identifier.
    pseudonymous_id_store_->updateRequestWithPseudonymousID(request);
  }
  request.setValue("gzip", "Content-Encoding");
  // An absent or empty token adds no header.
  if (std::optional<std::string> token = flags_->serverToken();
      token.has_value() && !token->empty()) {
    request.setValue(*token, "X-SERVER-TOKEN");
  }
  std::shared_ptr<platform::SessionFetcherAuthorizer> authorization;
  // Only contexts tied to an account need an authorization. Without an authorizer, or without an
  // authorization for that account, no fetcher is made. The caller then moves on and leaves the
  // files on disk.
  if (!context.obfuscated_ambrel_id().empty()) {
    if (authorizer_ == nullptr) return nullptr;
    authorization = authorizer_->authorizationForObfuscatedAmbrelID(
        context.obfuscated_ambrel_id());
    if (authorization == nullptr) {
      platform::logger::Log(
          platform::logger::Level::kError, __func__,
          "Authorizer for account %@ is nil, skipping upload to logsource %li.",
          context.obfuscated_ambrel_id(),
          static_cast<int64_t>(context.log_source()));
      return nullptr;
    }
  }
  platform::ErrorPtr gzip_error;
  std::optional<std::string> compressed =
      platform::GzippedData(data, &gzip_error);
  // A compression failure becomes last_error_, so the pass's handlers receive it at the end.
  if (!compressed.has_value()) {
    platform::logger::Log(
        platform::logger::Level::kError, __func__,
        "Could not compress Tallyline log request: %@",
        gzip_error != nullptr ? gzip_error->description() : std::string());
    last_error_ = gzip_error;
    return nullptr;
  }
  request.setHTTPMethod("POST");
  std::shared_ptr<platform::SessionFetcher> fetcher =
      fetcher_service_->fetcherWithRequest(request);
  // Contexts without an account pass a null authorization here.
  fetcher->setAuthorizer(std::move(authorization));
  fetcher->setBodyData(std::move(*compressed));
  fetcher->setComment("TLYTallylineUploader");
  // Replies arrive on queue_, which keeps the response handling on the same serial queue as the
  // rest of the pass.
  fetcher->setCallbackQueue(queue_);
  return fetcher;
}

// ---------------------------------------------------------------------------
// The pass

void TLYTallylineUploader::uploadWithCompletionHandler(
    CompletionHandler handler) {
  // Calls without a foreground flag use the default upload period.
  uploadWithCompletionHandler(std::move(handler), false);
}

void TLYTallylineUploader::uploadWithCompletionHandler(
    CompletionHandler handler, bool isOnForeground) {
  static constexpr char kName[] =
      "-[TLYTallylineUploader uploadWithCompletionHandler:isOnForeground:]";
  // The strong capture keeps the uploader alive until StartPass runs on queue_.
  Dispatch(kName, Length(kName),
           [self = shared_from_this(), handler = std::move(handler),
            isOnForeground]() mutable {
             self->StartPass(std::move(handler), isOnForeground);
           });
}

void TLYTallylineUploader::StartPass(CompletionHandler handler,
                                     bool isOnForeground) {
  // A Brindle update is attempted on every call, even when no pass follows. Its own period
  // rate-limits it.
  maybeUpdateWithBrindle();
  if (is_uploading_) {
    if (pass_cancelled_) {
      // The cancelled pass sends nothing more, and the files it still waits
      // to hear about must not go out again: start afresh once it ended.
      deferred_starts_.emplace_back(std::move(handler), isOnForeground);
      return;
    }
    // A caller arriving during a live pass is answered when that pass ends and does not start its
    // own. A null handler is dropped.
    if (handler) pending_handlers_.push_back(std::move(handler));
    return;
  }
  // Listeners are held weakly, and expired ones are skipped.
  for (const auto& weak : listeners_) {
    if (auto listener = weak.lock())
      listener->tallylineUploaderWillSendLogs(*this);
  }
  // Flushing first puts freshly written logs on disk before the file collection runs.
  log_writer_->flush();
  if (!TLYTallylineFileUtility::ensureLogDirectory(log_directory_)) {
    if (handler) {
      handler(false, platform::Error::Create(
                         std::string(TLYTallylineErrorDomain), -3));
    }
    return;
  }
  const std::string lock_file =
      TLYTallylineFileUtility::uploaderLockFileInLogDirectory(log_directory_);
  // Without a lock-file path, the handler gets a failure with no error object.
  if (lock_file.empty()) {
    if (handler) handler(false, nullptr);
    return;
  }
  // The lock is held from here until finishUploadAndCallHandlers unlocks it. Every early return
  // below must release it.
  uploader_lock_ = lock_provider_->makeUploaderLockForFile(lock_file);
  platform::ErrorPtr lock_error;
  if (!uploader_lock_->lock(&lock_error)) {
    uploader_lock_.reset();
    if (handler) handler(false, lock_error);
    return;
  }
  // A foreground call can use a different rate than background calls.
  const int64_t period = isOnForeground
                             ? flags_->onForegroundUploadPeriodMilliseconds()
                             : flags_->defaultUploadPeriodMilliseconds();
  // A pass that is not due is not a failure of the uploader. The lock is released and the handler
  // hears false without an error.
  if (!canUploadNow(period)) {
    uploader_lock_->unlock();
    uploader_lock_.reset();
    if (handler) handler(false, nullptr);
    return;
  }
  // Flags are refreshed only for passes that actually run.
  flags_->update();
  is_uploading_ = true;
  // Raising pass_ makes NextStep closures queued by any earlier pass do nothing.
  ++pass_;
  pending_handlers_.clear();
  if (handler) pending_handlers_.push_back(std::move(handler));
  pending_log_files_ = logFiles();
  // Counts of unparsed answers are kept only for files still selected, so entries for deleted or
  // vanished files do not pile up.
  std::erase_if(unparsed_multi_status_answers_, [&](const auto& entry) {
    return std::none_of(
        pending_log_files_.begin(), pending_log_files_.end(),
        [&](const auto& file) { return file->url() == entry.first; });
  });
  last_error_ = nullptr;
  start_upload_time_ms_ = clock_->currentTimeMilliseconds();
  // Batching is decided once, from the flag read here, when the groups are built.
  if (flags_->batchUpload()) {
    pending_batch_log_files_ = groupLogFiles(pending_log_files_);
  }
  meta_logger_->logFilesWillBeUploaded(pending_log_files_);
  // Only the first step is called directly. Later steps come from NextStep closures or from
  // processResponse.
  uploadNext();
}

std::function<void()> TLYTallylineUploader::NextStep() {
  // Only in the pass that queued it: run in a later one, it would start a
  // second request beside that pass's own.
  return [self = shared_from_this(), pass = pass_] {
    // For example, a step queued in pass 5 that runs after pass 6 has begun sees pass_ == 6 and
    // does nothing.
    if (self->pass_ == pass) self->uploadNext();
  };
}

void TLYTallylineUploader::uploadNext() {
  // A stale dispatch can arrive after the pass has ended. It is ignored.
  if (!is_uploading_) return;
  // A cancelled pass ends at its next step instead of sending another request.
  if (pass_cancelled_) {
    finishUploadAndCallHandlers();
    return;
  }
  if (flags_->batchUpload()) {
    if (!pending_batch_log_files_.empty()) {
      // Groups go out in the order in which they were first seen.
      auto group = std::move(pending_batch_log_files_.front());
      pending_batch_log_files_.erase(pending_batch_log_files_.begin());
      uploadBatch(group.first, std::move(group.second));
      return;
    }
  } else if (!pending_log_files_.empty()) {
    // Files go out from the back, so in the reverse of collection order.
    std::shared_ptr<const TLYLogFile> file = pending_log_files_.back();
    pending_log_files_.pop_back();
    uploadNonBatch(std::move(file));
    return;
  }
  finishUploadAndCallHandlers();
}

void TLYTallylineUploader::uploadNonBatch(
    std::shared_ptr<const TLYLogFile> file) {
  static constexpr char kSkip[] = "-[TLYTallylineUploader uploadNonBatch:]";
  static constexpr char kResponse[] =
      "-[TLYTallylineUploader uploadNonBatch:]_block_invoke_4";
  // The closure is made before any work, so every skip path below continues this same pass.
  auto next = NextStep();
  std::optional<std::string> data = ReadWhole(file->url());
  // A file gone since collection is logged and skipped.
  if (!data.has_value()) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "File missing at %@", file->url());
    Dispatch(kSkip, Length(kSkip), next);
    return;
  }
  // An empty file is deleted rather than sent.
  if (data->empty()) {
    RemoveEmptyFile(*file, __func__);
    Dispatch(kSkip, Length(kSkip), next);
    return;
  }
  const int64_t now = clock_->currentTimeMilliseconds();
  // The state is reread for every request, so a debug window set meanwhile is included.
  const TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(log_directory_);
  std::optional<CADPLogRequest> request =
      createLogRequest(*file, *data, state, now);
  if (!request.has_value()) {
    Dispatch(kSkip, Length(kSkip), next);
    return;
  }
  current_fetcher_ = createFetcher(server_url_, file->context(),
                                   request->SerializeAsString(), {file}, now);
  if (current_fetcher_ == nullptr) {
    Dispatch(kSkip, Length(kSkip), next);
    return;
  }
  // If a cancellation is pending, nothing is sent and no next step is queued. The block queued by
  // cancelUpload then finds no exchange in flight and ends the pass.
  if (cancelRequested()) return;
  meta_logger_->logRequestUploadDelayWithCurrentTime(now, *file);
  BeginFetch(current_fetcher_, file->context(), {file}, false, kResponse,
             Length(kResponse));
}

void TLYTallylineUploader::uploadBatch(const TLYLogContext& context,
                                       Files files) {
  static constexpr char kSkip[] = "-[TLYTallylineUploader uploadBatch:files:]";
  static constexpr char kResponse[] =
      "-[TLYTallylineUploader uploadBatch:files:]_block_invoke_3";
  auto next = NextStep();
  CADPBatchedLogRequest batch;
  // Asking for per-request status lets the server answer 207 with one detail per request index.
  // processResponse maps those details to files.
  batch.set_enable_per_request_status(true);
  const TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(log_directory_);
  const int64_t now = clock_->currentTimeMilliseconds();
  Files covered;
  for (const auto& file : files) {
    std::optional<std::string> data = ReadWhole(file->url());
    // Unreadable files are skipped without a log entry, unlike the single-file path.
    if (!data.has_value()) continue;
    if (data->empty()) {
      RemoveEmptyFile(*file, __func__);
      continue;
    }
    std::optional<CADPLogRequest> request =
        createLogRequest(*file, *data, state, now);
    // One rejected request abandons the whole group for this pass. The rejected file is already
    // deleted, and the others are tried again in a later pass.
    if (!request.has_value()) {
      Dispatch(kSkip, Length(kSkip), next);
      return;
    }
    *batch.add_log_request() = std::move(*request);
    // covered is kept in the same order as the log_request entries, so detail index i refers to
    // covered[i].
    covered.push_back(file);
  }
  // A batch of no request would be posted, for nothing, on every pass.
  if (covered.empty()) {
    Dispatch(kSkip, Length(kSkip), next);
    return;
  }
  current_fetcher_ = createFetcher(batch_server_url_, context,
                                   batch.SerializeAsString(), covered, now);
  if (current_fetcher_ == nullptr) {
    Dispatch(kSkip, Length(kSkip), next);
    return;
  }
  if (cancelRequested()) return;
  for (const auto& file : covered) {
    meta_logger_->logRequestUploadDelayWithCurrentTime(now, *file);
  }
  BeginFetch(current_fetcher_, context, std::move(covered), true, kResponse,
             Length(kResponse));
}

void TLYTallylineUploader::BeginFetch(
    std::shared_ptr<platform::SessionFetcher> fetcher,
    const TLYLogContext& context, Files files, bool isBatched, const char* name,
    size_t name_length) {
  // This time becomes the last upload time, and the base of the next allowed time, if the reply
  // parses.
  const int64_t request_time = clock_->currentTimeMilliseconds();
  // Its reply belongs to this exchange of this pass and to no other: the pass
  // waits for it, even when cancelled, and nothing else handles it.
  const uint64_t exchange = ++last_exchange_;
  // Exchanges are numbered from 1, so 0 means no exchange is in flight.
  exchange_in_flight_ = exchange;
  // The fetcher may be gone by the time the reply arrives. Then status 0 and a placeholder
  // response are logged.
  std::weak_ptr<platform::SessionFetcher> weak_fetcher = fetcher;
  fetcher->beginFetchWithCompletionHandler(
      [self = shared_from_this(), weak_fetcher, context,
       files = std::move(files), request_time, isBatched, name, name_length,
       exchange](std::optional<std::string> data,
                 platform::ErrorPtr error) mutable {
        // This runs on queue_, the fetcher's callback queue. A reply whose exchange was abandoned
        // by finishUploadAndCallHandlers is ignored entirely.
        if (self->exchange_in_flight_ != exchange) return;
        std::shared_ptr<platform::SessionFetcher> fetcher = weak_fetcher.lock();
        std::shared_ptr<const platform::HttpUrlResponse> response =
            fetcher != nullptr ? fetcher->response() : nullptr;
        // Status 0 stands for a reply without an HTTP status. processResponse treats it like a
        // server error.
        const int status = fetcher != nullptr ? fetcher->statusCode() : 0;
        if (fetcher != nullptr) {
          platform::MutableUrlRequest sent = fetcher->request();
          sent.setHTTPBody(fetcher->bodyData());
          self->meta_logger_->logRequestContentLength(context, sent);
        }
        self->meta_logger_->logResponse(
            response != nullptr ? *response
                                : platform::HttpUrlResponse("", 0, {}),
            context, request_time, self->clock_->currentTimeMilliseconds());
        // Only non-anonymous uploads update the stored pseudonymous identifier.
        if (!context.is_anonymous()) {
          self->pseudonymous_id_store_->setPseudonymousIDFromResponse(
              response.get());
        }
        // Processing is queued behind any blocks already waiting on queue_, such as a
        // cancellation.
        self->Dispatch(name, name_length,
                       [self, exchange, data = std::move(data), context,
                        files = std::move(files), request_time, isBatched,
                        error = std::move(error), status]() mutable {
                         self->processResponse(
                             exchange, std::move(data), context, files,
                             request_time, isBatched, std::move(error), status);
                       });
      });
}

void TLYTallylineUploader::processResponse(
    uint64_t exchange, std::optional<std::string> data,
    const TLYLogContext& context, const Files& files, int64_t requestTime,
    bool isBatched, platform::ErrorPtr error, int status) {
  // The exchange is checked again because a pass end queued in between may already have abandoned
  // it. Clearing it lets a later cancelUpload end the pass directly.
  if (exchange != exchange_in_flight_) return;
  exchange_in_flight_ = 0;
  // When the request may not use the network, its files stay on disk, no error is recorded and the
  // pass moves on.
  if (error != nullptr && error->domain() == platform::kUrlLoadingErrorDomain &&
      error->code() == platform::kUrlLoadingErrorDataNotAllowed) {
    uploadNext();
    return;
  }
  std::optional<log_collection::LogResponse> response;
  bool unparsable = false;
  // A transport error is kept as last_error_ and its body is not parsed.
  if (error != nullptr) {
    last_error_ = error;
  } else if (data.has_value()) {
    log_collection::LogResponse parsed;
    if (parsed.ParseFromString(*data)) {
      response = std::move(parsed);
    } else {
      // A body that is not a log response is recorded as a parse error. It counts for deletion
      // only when the status is 207.
      unparsable = true;
      platform::ErrorPtr parse_error = platform::Error::Create(
          std::string(TLYTallylineErrorDomain), -1,
          {{std::string(platform::kLocalizedDescriptionKey),
            platform::Value("The response is no log response.")}});
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "Could not parse response from Tallyline: %@",
                            parse_error->description());
      last_error_ = parse_error;
    }
  }

  // No error and a status other than 207 deletes all files, and so does an error with status 400.
  // Any other error keeps all of them. A successful 207 follows the details. For example, with
  // three files and one detail at index 1 saying RETRY_REQUEST_LATER, remove is [true, false,
  // true].
  std::vector<bool> remove(files.size(), false);
  if (error == nullptr && status != 207) {
    remove.assign(files.size(), true);
  } else if (error != nullptr && status == 400) {
    remove.assign(files.size(), true);
  } else if (error == nullptr && status == 207 && unparsable) {
    // The details that name the files to retry are lost: deleting by default
    // would drop those too.
    remove = FilesToDeleteAfterUnparsedMultiStatus(files);
  } else if (error == nullptr && status == 207) {
    std::vector<int> actions(
        files.size(), log_collection::LogResponseDetails::DELETE_REQUEST);
    if (response.has_value()) {
      for (const auto& detail : response->log_response_details()) {
        const int32_t index = detail.log_request_index();
        // Indices outside the file list are ignored. Files without a detail keep the default
        // action, DELETE_REQUEST.
        if (index >= 0 && static_cast<size_t>(index) < files.size()) {
          actions[index] = detail.response_action();
        }
      }
    }
    for (size_t i = 0; i < files.size(); ++i) {
      remove[i] =
          actions[i] != log_collection::LogResponseDetails::RETRY_REQUEST_LATER;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (remove[i]) {
      DeleteFile(files[i]->url(), __func__,
                 "Could not delete a file we just read! File: %@");
      // A deleted file no longer needs its count of unparsed answers.
      unparsed_multi_status_answers_.erase(files[i]->url());
    }
  }

  // Timing and tiers change only when the reply parsed. An error or an unparsable body leaves the
  // state as it was.
  if (response.has_value()) {
    TLYUploaderState state =
        TLYTallylineFileUtility::uploaderStateInLogDirectory(log_directory_);
    state.set_last_upload_time_milliseconds(requestTime);
    // For example, a request at 1000 with a wait of 60000 gives 61000. canUploadNow refuses every
    // pass before that.
    state.set_next_upload_time_milliseconds(
        SaturatingAdd(requestTime, response->next_request_wait_millis()));
    // Only default-tier uploads advance the time that canUploadNow compares with the upload
    // period.
    if (context.qos_tier() == 0) {
      state.set_last_default_upload_time_milliseconds(requestTime);
    }
    bool tiers_changed = false;
    // Tier overrides are replaced only when the fingerprint differs, and a reply without tiers
    // removes them. Overrides are invalidated only when the new state was written and the tiers
    // changed.
    if (response->has_qos_tier()) {
      if (!state.has_qos_tier() ||
          state.qos_tier().qos_tier_fingerprint() !=
              response->qos_tier().qos_tier_fingerprint()) {
        *state.mutable_qos_tier() = response->qos_tier();
        tiers_changed = true;
      }
    } else if (state.has_qos_tier()) {
      state.clear_qos_tier();
      tiers_changed = true;
    }
    if (WriteState(log_directory_, state) && tiers_changed) {
      log_writer_->invalidateOverridesInLogDirectory(log_directory_);
    }
  }

  // Success continues with the next request. A 5xx other than 507, or a status of 0, ends the pass
  // and keeps the remaining files for later. Any other error, for example 507 or 429, moves on to
  // the next request.
  if (error == nullptr) {
    uploadNext();
  } else if ((status >= 500 && status != 507) || status == 0) {
    finishUploadAndCallHandlers();
  } else {
    uploadNext();
  }
}

void TLYTallylineUploader::finishUploadAndCallHandlers() {
  if (!is_uploading_) return;
  // A cancellation still pending in the queue counts too, so a pass ended early skips the
  // clean-ups.
  const bool cancelled = pass_cancelled_ || cancelRequested();
  meta_logger_->logUploadTime(start_upload_time_ms_,
                              clock_->currentTimeMilliseconds(), last_error_);
  if (flags_->shouldFlushMetaCounters()) meta_logger_->flushCountersToLogger();
  // Stopping the fetch and clearing the exchange makes any late reply a no-op.
  if (current_fetcher_ != nullptr) current_fetcher_->stopFetching();
  exchange_in_flight_ = 0;
  if (!cancelled) {
    cleanupOldLogFiles();
    cleanupEmptyDirectories();
  }
  if (uploader_lock_ != nullptr) uploader_lock_->unlock();
  // Every handler of a pass that ran receives true. A failure shows only in last_error_.
  std::vector<CompletionHandler> handlers = std::move(pending_handlers_);
  for (CompletionHandler& handler : handlers) handler(true, last_error_);
  is_uploading_ = false;
  pass_cancelled_ = false;
  uploader_lock_.reset();
  pending_handlers_.clear();
  pending_log_files_.clear();
  pending_batch_log_files_.clear();
  current_fetcher_.reset();
  last_error_ = nullptr;
  // The debug window is rechecked after each pass that was not cancelled. That is where its timer
  // starts or stops.
  if (!cancelled) checkCollectForDebug();
  // The move leaves deferred_starts_ valid but with unspecified contents, so it is cleared
  // explicitly. Each deferred start is queued again and becomes its own pass.
  std::vector<std::pair<CompletionHandler, bool>> deferred =
      std::move(deferred_starts_);
  deferred_starts_.clear();
  for (auto& [handler, isOnForeground] : deferred) {
    uploadWithCompletionHandler(std::move(handler), isOnForeground);
  }
}

std::vector<bool> TLYTallylineUploader::FilesToDeleteAfterUnparsedMultiStatus(
    const Files& files) {
  std::vector<bool> remove(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i]->url();
    // The count per path survives across passes while the file stays selected. With a limit of N,
    // the N-th unparsed 207 for the same file deletes it.
    const int answers = ++unparsed_multi_status_answers_[path];
    if (answers >= kMaxUnparsedMultiStatusAnswers) {
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "Log file %@ deleted after %li answers that could "
                            "not be parsed.",
                            path, static_cast<int64_t>(answers));
      remove[i] = true;
    } else {
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "Log file %@ kept for a later upload: the answer "
                            "for each request could not be parsed.",
                            path);
    }
  }
  return remove;
}

void TLYTallylineUploader::RemoveEmptyFile(const TLYLogFile& file,
                                           const char* function) {
  // Used wherever a read finds a zero-length log file.
  DeleteFile(file.url(), function,
             "Could not delete an empty log file! File: %@");
}

// ---------------------------------------------------------------------------
// Scheduling and clean-up

void TLYTallylineUploader::startAutoUpload() {
  static constexpr char kName[] = "-[TLYTallylineUploader startAutoUpload]";
  Dispatch(kName, Length(kName), [self = shared_from_this()] {
    // A flag of zero or less becomes 0, and TimerSeconds then raises it to one second.
    const int64_t period = self->flags_->autoUploadPeriodSeconds();
    const int64_t leeway = self->flags_->autoUploadLeewaySeconds();
    self->startPeriodicUploadWithTimeInterval(
        period > 0 ? static_cast<uint64_t>(period) : 0,
        leeway > 0 ? static_cast<uint64_t>(leeway) : 0);
  });
}

void TLYTallylineUploader::stopAutoUpload() {
  static constexpr char kName[] = "-[TLYTallylineUploader stopAutoUpload]";
  Dispatch(kName, Length(kName),
           [self = shared_from_this()] { self->stopPeriodicUpload(); });
}

void TLYTallylineUploader::startPeriodicUploadWithTimeInterval(
    uint64_t seconds) {
  // The default leeway is half the interval. For example, 60 seconds gives 30.
  startPeriodicUploadWithTimeInterval(seconds, seconds / 2);
}

void TLYTallylineUploader::startPeriodicUploadWithTimeInterval(
    uint64_t seconds, uint64_t leeway) {
  base::MutexLock lock(state_lock_);
  // Only one periodic timer exists at a time. Starting again replaces the old one.
  if (upload_timer_ != nullptr) upload_timer_->Cancel();
  std::shared_ptr<platform::TimerSource> timer =
      platform::TimerSource::Create(platform::Queue::Main(), *timer_clock_);
  // If the timer cannot be created, upload_timer_ becomes null and hasUploadTimer reports false.
  if (timer != nullptr) {
    const absl::Duration interval = TimerSeconds(seconds, true);
    // The first firing comes one interval after the start, not immediately.
    timer->SetTimer(interval, interval, TimerSeconds(leeway, false));
    // The timer keeps the uploader until it is cancelled.
    timer->SetEventHandler([self = shared_from_this()] {
      self->uploadWithCompletionHandler(nullptr);
    });
    timer->Resume();
  }
  upload_timer_ = std::move(timer);
}

void TLYTallylineUploader::stopPeriodicUpload() {
  base::MutexLock lock(state_lock_);
  if (upload_timer_ != nullptr) upload_timer_->Cancel();
  upload_timer_.reset();
}

void TLYTallylineUploader::cancelUpload() {
  static constexpr char kName[] = "-[TLYTallylineUploader cancelUpload]";
  // The counter rises before the block is queued, so work already running on queue_ sees the
  // cancellation through cancelRequested. It falls only after the block has handled it.
  cancellation_counter_.fetch_add(1);
  Dispatch(kName, Length(kName), [self = shared_from_this()] {
    // A pass waiting on a reply is only marked. A pass with no exchange in flight, or no pass at
    // all, is ended right away. finishUploadAndCallHandlers returns at once when nothing is
    // uploading.
    if (self->is_uploading_ && self->exchange_in_flight_ != 0) {
      // Stopping the fetch would not call the request back: an endpoint that
      // took it would see its files again in the next pass. Its reply ends
      // the pass instead.
      self->pass_cancelled_ = true;
    } else {
      self->finishUploadAndCallHandlers();
    }
    self->cancellation_counter_.fetch_sub(1);
  });
}

bool TLYTallylineUploader::canUploadNow(int64_t periodMilliseconds) {
  // An active debug window bypasses every rate limit, including the server's wait.
  if (collect_for_debug_enabled_) return true;
  const TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(log_directory_);
  const int64_t now = clock_->currentTimeMilliseconds();
  // The server-imposed wait is checked first.
  if (now < state.next_upload_time_milliseconds()) return false;
  // For example, a last default upload at 1000 with a period of 500 allows the pass at now 1501.
  if (now > SaturatingAdd(state.last_default_upload_time_milliseconds(),
                          periodMilliseconds)) {
    return true;
  }
  // Inside the default period, a pass runs only if the tier-2 directory holds an eligible file.
  // The check uses a default context and can delete expired files as a side effect.
  const std::string fast = log_directory_ + "/2";
  std::vector<std::string> folders;
  const platform::FileManager& files = platform::FileManager::defaultManager();
  // An unreadable or missing tier-2 directory means no pass.
  if (files.contentsOfDirectoryAtPath(fast, &folders) != nullptr) return false;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    if (files.contentsOfDirectoryAtPath(fast + "/" + folder, &names) !=
        nullptr) {
      continue;
    }
    for (const std::string& name : names) {
      if (logFileIfEligibleForUpload(fast + "/" + folder + "/" + name,
                                     std::nullopt) != nullptr) {
        return true;
      }
    }
  }
  return false;
}

void TLYTallylineUploader::maybeUpdateWithBrindle() {
  const int64_t now = clock_->currentTimeMilliseconds();
  // The update is attempted at most once per Brindle update period.
  if (now < SaturatingAdd(last_brindle_update_time_ms_,
                          flags_->brindleUpdatePeriodMilliseconds())) {
    return;
  }
  last_brindle_update_time_ms_ = now;
  // The background task is ended on both outcomes of the registration callback.
  std::shared_ptr<TLYBackgroundTask> task = TLYBackgroundTask::beginWithName(
      "TLYTallylineUploader-BrindleUpdate", nullptr);
  const std::string package =
      TLYTallylineBrindleConfiguration::brindlePackageName();
  // The cast is null when the authorizer is not also an account service.
  std::shared_ptr<BRDBrindleAccountService> accounts =
      std::dynamic_pointer_cast<BRDBrindleAccountService>(authorizer_);
  std::shared_ptr<BRDBrindle> brindle = brindle_;
  brindle->registerPackage(
      package, 2, {kMetalogCounters}, std::nullopt,
      [brindle, accounts, task, package](platform::ErrorPtr error) {
        if (error != nullptr) {
          platform::logger::Log(
              platform::logger::Level::kError, "maybeUpdateWithBrindle",
              "Error registering to brindle for package %@: %@", package,
              error->description());
          task->end();
          return;
        }
        // Experiments are synced only after a successful registration. The task ends whatever the
        // sync result.
        brindle->syncExperimentsWithServer(
            accounts, [task](bool, platform::ErrorPtr) { task->end(); });
      });
}

void TLYTallylineUploader::cleanupOldLogFiles() {
  if (cancelRequested()) return;
  const platform::FileManager& manager =
      platform::FileManager::defaultManager();
  Files collected;
  int64_t total = 0;
  const char* const function =
      __func__;  // the lambda's own would be "operator()"
  // The eligibility check also deletes expired files while the sizes are added up.
  const bool walked = VisitContextFolders([&](const std::string& folder) {
    const std::optional<TLYLogContext> context = ReadContext(folder, function);
    if (!context.has_value()) return;
    std::vector<std::string> entries;
    if (manager.contentsOfDirectoryAtPath(folder, &entries) != nullptr) return;
    for (const std::string& entry : entries) {
      if (auto file =
              logFileIfEligibleForUpload(folder + "/" + entry, context)) {
        total += file->fileSize();
        collected.push_back(std::move(file));
      }
    }
  });
  // A walk stopped by cancellation leaves partial totals, so nothing is deleted for size.
  if (!walked) return;
  const int64_t cap = flags_->maxStorageSizeBytes();
  if (total <= cap) return;
  // The oldest files go first, and stable_sort keeps the walk order for equal times. For example,
  // with a cap of 100 and files of 60, 50 and 40 bytes, the oldest 60-byte file goes and the total
  // drops to 90.
  std::stable_sort(
      collected.begin(), collected.end(), [](const auto& a, const auto& b) {
        return a->creationTimeMilliseconds() < b->creationTimeMilliseconds();
      });
  Files chosen;
  for (const auto& file : collected) {
    if (total <= cap) break;
    // Meta-counter files are never chosen, even if that leaves the total above the cap.
    if (file->context().log_source() == kMetalogCounters) continue;
    chosen.push_back(file);
    total -= file->fileSize();
  }
  if (chosen.empty()) return;
  // Chosen files are meta-logged before they are deleted.
  meta_logger_->logDeletingOverSizeLogFiles(chosen);
  for (const auto& file : chosen) {
    if (platform::ErrorPtr error = manager.removeItemAtPath(file->url())) {
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "Could not delete log file: %@",
                            error->description());
    }
  }
}

void TLYTallylineUploader::cleanupEmptyDirectories() {
  if (cancelRequested()) return;
  const int64_t now = clock_->currentTimeMilliseconds();
  const int64_t old_after = flags_->directoryConsideredOldPeriodMilliseconds();
  const platform::FileManager& manager =
      platform::FileManager::defaultManager();
  const char* const function =
      __func__;  // the lambda's own would be "operator()"
  VisitContextFolders([&](const std::string& folder) {
    std::vector<std::string> entries;
    // A folder with at most one entry, such as one holding only its context file, counts as empty.
    if (manager.contentsOfDirectoryAtPath(folder, &entries) != nullptr ||
        entries.size() > 1) {
      return;
    }
    platform::FileAttributes attributes;
    if (manager.attributesOfItemAtPath(folder, &attributes) != nullptr) return;
    const int64_t modified = absl::ToUnixMillis(attributes.modificationDate);
    // For example, a folder modified at 1000 with an age limit of 500 is removed at now 1501,
    // together with any entry left in it.
    if (SaturatingAdd(modified, old_after) < now) {
      if (platform::ErrorPtr error = manager.removeItemAtPath(folder)) {
        platform::logger::Log(platform::logger::Level::kError, function,
                              "Could not remove old directory: %@",
                              error->description());
      }
    }
  });
}

// The clean-ups walk the folders themselves rather than through
// findLogContextDirsUnderRootDir: an unreadable folder is passed over quietly,
// and a cancellation stops the walk between two folders.
bool TLYTallylineUploader::VisitContextFolders(
    const std::function<void(const std::string&)>& visit) {
  const platform::FileManager& manager =
      platform::FileManager::defaultManager();
  std::vector<std::string> tiers;
  // An unreadable root counts as a finished walk with nothing visited.
  if (manager.contentsOfDirectoryAtPath(log_directory_, &tiers) != nullptr)
    return true;
  for (const std::string& tier : tiers) {
    // Only tier directories are walked. Other entries of the root are left alone.
    if (!TLYTallylineFileUtility::isQosTierDirectory(tier)) continue;
    std::vector<std::string> folders;
    if (manager.contentsOfDirectoryAtPath(log_directory_ + "/" + tier,
                                          &folders) != nullptr) {
      continue;
    }
    for (const std::string& name : folders) {
      // Cancellation is checked before each folder, so a folder already started is finished first.
      if (cancelRequested()) return false;
      visit(log_directory_ + "/" + tier + "/" + name);
    }
  }
  return true;
}

void TLYTallylineUploader::setCollectForDebugExpiryTimeMilliseconds(
    int64_t expiry) {
  static constexpr char kName[] =
      "-[TLYTallylineUploader setCollectForDebugExpiryTimeMilliseconds:]";
  Dispatch(kName, Length(kName), [self = shared_from_this(), expiry] {
    TLYUploaderState state =
        TLYTallylineFileUtility::uploaderStateInLogDirectory(
            self->log_directory_);
    const int64_t now = self->clock_->currentTimeMilliseconds();
    // A new start time is set when the old window has expired or has no start. Extending a running
    // window keeps its start. An expiry of 0 clears the start as well.
    if (state.collect_for_debug_expiry_time_milliseconds() < now ||
        state.collect_for_debug_start_time_milliseconds() == 0) {
      state.set_collect_for_debug_start_time_milliseconds(now);
    }
    state.set_collect_for_debug_expiry_time_milliseconds(expiry);
    if (expiry == 0) state.set_collect_for_debug_start_time_milliseconds(0);
    // The change reaches the timers only when a later pass ends and checkCollectForDebug reads the
    // state.
    WriteState(self->log_directory_, state);
  });
}

void TLYTallylineUploader::checkCollectForDebug() {
  const TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(log_directory_);
  // Timers change only on transitions, so repeated checks within the same window do nothing.
  if (TLYIsCollectForDebugEnabled(state, clock_->currentTimeMilliseconds())) {
    if (!collect_for_debug_enabled_) {
      collect_for_debug_enabled_ = true;
      startCollectForDebugPeriodicUpload();
    }
  } else if (!TLYIsCollectForDebugEnabled(state,
                                          clock_->currentTimeMilliseconds()) &&
             collect_for_debug_enabled_) {
    collect_for_debug_enabled_ = false;
    stopCollectForDebugPeriodicUpload();
  }
}

void TLYTallylineUploader::startCollectForDebugPeriodicUpload() {
  // Replaces any running debug timer.
  stopCollectForDebugPeriodicUpload();
  std::shared_ptr<platform::TimerSource> timer =
      platform::TimerSource::Create(queue_, *timer_clock_);
  if (timer == nullptr) return;
  const uint64_t seconds = flags_->collectForDebugUploadIntervalSeconds();
  const absl::Duration interval = TimerSeconds(seconds, true);
  // The leeway is half the interval, and one second is the shortest interval.
  timer->SetTimer(interval, interval, TimerSeconds(seconds / 2, false));
  std::weak_ptr<TLYTallylineUploader> weak = weak_from_this();
  // The weak capture keeps the timer from holding the uploader alive. The destructor cancels the
  // timer.
  timer->SetEventHandler([weak] {
    if (auto self = weak.lock()) self->uploadWithCompletionHandler(nullptr);
  });
  timer->Resume();
  collect_for_debug_timer_ = std::move(timer);
}

void TLYTallylineUploader::stopCollectForDebugPeriodicUpload() {
  if (collect_for_debug_timer_ != nullptr) collect_for_debug_timer_->Cancel();
  collect_for_debug_timer_.reset();
}
