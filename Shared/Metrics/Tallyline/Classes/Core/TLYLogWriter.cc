/*
 * Turns log events into appended records in per-context log files, doing all file work on one
 * serial dispatch queue so callers on any thread return at once. Each write is packaged, queued
 * and then passed, in order, through the directory's QoS override, the caller's transformers and
 * the allowed global ones before its log context is serialised into a key. That key selects an
 * open stream in the per-directory table, which is rotated after ten minutes or rebuilt after a
 * failure, and a new stream first checks or writes the context file in its folder. The queue alone
 * owns the stream and override tables, while the pending counter and the first flags object are
 * shared under their own mutexes.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"

#include <utility>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Logging/VSPSafeParameter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/QXPInfoPlist.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/foundation/assertion_report.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/globally_unique_string.h"
#include "platform/foundation/notification_center.h"
#include "platform/logger/shared_logger.h"

#ifndef VT_TALLYLINE_GLOBAL_TRANSFORMERS
// Unset at build time, the allow-list is empty and no global transformer runs.
#define VT_TALLYLINE_GLOBAL_TRANSFORMERS ""
#endif

namespace {

// Names given to the traced dispatch calls; each call passes sizeof minus one so the terminating
// null is not part of the name.
constexpr char kWriteName[] =
    "-[TLYLogWriter writeLog:pseudonymousID:logDirectory:clock:logTransformers:"
    "includeAccessibilityInfo:flags:]";
constexpr char kFlushName[] = "-[TLYLogWriter flush]";
constexpr char kFlushAsyncName[] = "-[TLYLogWriter flushAsync]";
constexpr char kInvalidateName[] =
    "-[TLYLogWriter invalidateOverridesInLogDirectory:]";
constexpr char kWaitName[] = "-[TLYLogWriter waitForQueueToFinish]";

// Ten minutes: a stream made at 1,000,000 ms is still used at 1,600,000 ms and replaced at
// 1,600,001 ms.
constexpr int64_t kRotationMilliseconds = 600000;
// The log client type of every context this library writes (IosV2).
constexpr log_collection::ClientInfo::ClientType kClientType =
    static_cast<log_collection::ClientInfo::ClientType>(10);
// The flag library's and this library's own log sources: their failures are
// not logged, since those logs would come back here as events.
constexpr int64_t kBrindleLogSource = 69;
constexpr int64_t kClientLoggingLogSource = 327;
// What a record that does not parse is reported as.
constexpr char kRecordErrorDomain[] = "GPBMessageErrorDomain";
constexpr int64_t kRecordErrorCode = -100;

bool IsQuiet(int64_t logSource) {
  return logSource == kBrindleLogSource || logSource == kClientLoggingLogSource;
}

void LogShared(const char* function, const char* text) {
  platform::logger::Log(platform::logger::Level::kError, function, "%@", text);
}

// Wraps text as a parameter marked as holding no user data, the form VSPLogInternal takes for its
// %@ arguments.
std::shared_ptr<const VSPSafeStringParameter> SafeString(
    absl::string_view text) {
  return VSPSafeStringParameter::parameterWithString(
      std::string(text), VSPSafeParameterTypeNoUserData);
}

std::shared_ptr<const VSPSafeNumberParameter> SafeNumber(int64_t number) {
  return VSPSafeNumberParameter::parameterWithNumber(
      platform::Value(number), VSPSafeParameterTypeNoUserData);
}

// Read once and cached for the process; the heap copy is never destroyed.
const std::string& MainBundleIdentifier() {
  static const auto* identifier =
      new std::string(platform::Bundle::Main()->identifier());
  return *identifier;
}

}  // namespace

std::shared_ptr<TLYLogWriter> TLYLogWriter::sharedInstance() {
  // Never destroyed, so callers can still reach the shared writer while the process exits.
  static const auto* writer = new std::shared_ptr<TLYLogWriter>(Create());
  return *writer;
}

// The observer is added only after make_shared, because the writer must already be owned by a
// shared_ptr before a weak pointer to it can be taken.
std::shared_ptr<TLYLogWriter> TLYLogWriter::Create() {
  auto writer = std::make_shared<TLYLogWriter>();
  std::weak_ptr<TLYLogWriter> weak = writer;
  writer->terminate_observer_ =
      platform::NotificationCenter::defaultCenter().addObserverForName(
          std::string(platform::kApplicationWillTerminateNotification), nullptr,
          [weak](const platform::Notification&) {
            // A weak capture, so the notification center never keeps the writer alive; a writer
            // already gone is skipped.
            if (auto strong = weak.lock()) strong->flushAsync();
          });
  return writer;
}

TLYLogWriter::TLYLogWriter()
    : queue_(chn_dispatch_queue_create("TLYLogWriter",
                                       platform::QueueAttributes::kSerial)) {}

TLYLogWriter::~TLYLogWriter() {
  // Removes the registration so the center cannot call back into a destroyed writer.
  if (terminate_observer_ != nullptr) {
    platform::NotificationCenter::defaultCenter().removeObserver(
        terminate_observer_.get());
  }
}

// Called on the caller's thread before the block is queued, so waitForQueueToFinish already counts
// an operation that has not started yet.
void TLYLogWriter::AddPending() {
  absl::MutexLock lock(&pending_mu_);
  ++pending_;
}

void TLYLogWriter::RemovePending() {
  absl::MutexLock lock(&pending_mu_);
  // Never goes below zero, even if it is called more often than AddPending.
  if (pending_ > 0) --pending_;
}

int32_t TLYLogWriter::pendingOperationCount() const {
  absl::MutexLock lock(&pending_mu_);
  return pending_;
}

std::shared_ptr<TLYTallylineFlags> TLYLogWriter::flags() const {
  absl::MutexLock lock(&flags_mu_);
  return flags_;
}

void TLYLogWriter::writeLog(
    const TLYTallylineLogEventRef& event,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousID,
    std::optional<std::string> logDirectory, TLYClockRef clock,
    std::optional<std::vector<TLYTransformerRef>> logTransformers,
    bool includeAccessibilityInfo, std::shared_ptr<TLYTallylineFlags> flags) {
  if (event == nullptr) {
    platform::ReportAssertionFailure(__func__, __FILE__, __LINE__,
                                     "event must not be nil.");
    return;
  }
  if (clock == nullptr) {
    platform::ReportAssertionFailure(__func__, __FILE__, __LINE__,
                                     "clock must not be nil.");
    return;
  }
  if (!logTransformers.has_value()) {
    platform::ReportAssertionFailure(__func__, __FILE__, __LINE__,
                                     "logTransformers must not be nil.");
    return;
  }
  // Dropping the store here means no pseudonymous ID can reach the context of an anonymous event.
  if (event->isAnonymousLog()) pseudonymousID.reset();
  // The copy is taken on the calling thread, before queuing, so the queued write does not depend
  // on the caller's event object.
  Write write{
      event->copy(),    std::move(pseudonymousID),   std::move(logDirectory),
      std::move(clock), *std::move(logTransformers), includeAccessibilityInfo,
      std::move(flags)};
  AddPending();
  _chn_dispatch_async_named_cstr(
      kWriteName, sizeof(kWriteName) - 1, queue_,
      [self = shared_from_this(), write = std::move(write)]() mutable {
        self->on_queue_.AssertOnQueue();
        self->WriteOnQueue(std::move(write));
        self->RemovePending();
      });
}

void TLYLogWriter::WriteOnQueue(Write write) {
  {
    absl::MutexLock lock(&flags_mu_);
    // Only the first non-null flags object is kept, so a write without flags leaves the slot open
    // for a later write.
    if (flags_ == nullptr) flags_ = write.flags;
  }
  TLYTallylineLogEventRef event = std::move(write.event);
  std::optional<std::string> directory = std::move(write.logDirectory);
  if (!directory.has_value()) {
    directory = TLYTallylineFileUtility::defaultLogDirectory();
  }
  if (!directory.has_value()) {
    if (!IsQuiet(event->logSource())) {
      LogShared(__func__, "Could not access log directory, dropping log");
    }
    return;
  }

  // Overrides are built lazily, once per directory, and cached until
  // invalidateOverridesInLogDirectory erases them.
  std::shared_ptr<const TLYQosTierOverrides>& overrides =
      overrides_[*directory];
  if (overrides == nullptr) {
    overrides = std::make_shared<const TLYQosTierOverrides>(*directory);
  }
  if (std::optional<int32_t> wire =
          overrides->overrideForLogSource(event->logSource())) {
    // A source the endpoint never wants: no file would ever be sent, so
    // none is kept.
    if (TLYQosTierOverrideNeverUploads(*wire)) return;
    // When the override maps to no library tier, the event keeps its own tier.
    if (std::optional<int32_t> tier = TLYLibraryQosTierForOverride(*wire)) {
      event->setQosTier(*tier);
    }
  }

  for (const TLYTransformerRef& transformer : write.logTransformers) {
    // Null entries in the caller's list are skipped; a transformer that returns null drops the
    // event without any log.
    if (transformer == nullptr) continue;
    event = transformer->transform(std::move(event));
    if (event == nullptr) return;
  }
  for (const auto& transformer : allowedGlobalTransformers()) {
    // No null check is made here because filterGlobalTransformers only keeps successful casts.
    event = transformer->transform(std::move(event));
    if (event == nullptr) return;
  }

  const bool quiet = IsQuiet(event->logSource());
  TLYLogOutputStream* stream = nullptr;
  // The context's log source is a closed enumeration: a number it does not
  // declare has no context, and its event goes the way of any unwritable one.
  if (log_sources::LogSource_IsValid(static_cast<int>(event->logSource())) &&
      event->logSource() == static_cast<int>(event->logSource())) {
    TLYLogContext context;
    context.set_obfuscated_ambrel_id(event->obfuscatedAmbrelID());
    context.set_log_source(
        static_cast<log_sources::LogSource>(event->logSource()));
    if (write.pseudonymousID != nullptr) {
      if (std::optional<std::string> id =
              write.pseudonymousID->pseudonymousID()) {
        context.set_pseudonymous_id(*id);
      }
    }
    // Client info is rebuilt on every write, because whether accessibility info is included can
    // change from one call to the next.
    CADPClientInfo client_info =
        client_info_maker_.makeClientInfo(write.includeAccessibilityInfo);
    client_info.set_client_type(kClientType);
    *context.mutable_client_info() = std::move(client_info);
    context.set_qos_tier(event->qosTier());
    context.set_is_anonymous(event->isAnonymousLog());
    if (const uint32_t code = QXPInfoPlistTavolinIDCode();
        code != QXPInvalidCode) {
      context.set_app_tavolin_id_code(code);
    }
    // Equal contexts serialise to equal bytes, so this key sends all events of one context to the
    // same stream.
    const std::string key = tallyline::SerializeDeterministically(context);
    stream = StreamFor(*directory, context, key, write.clock, quiet);
  }
  if (stream != nullptr) {
    stream->writeLogEvent(event->toLogEventProto(), event->logSource());
    return;
  }
  // Quiet sources are dropped silently, so their own failure logs cannot loop back in as events.
  if (quiet) return;
  // One type entry for the one parameter; the count argument and this array must agree.
  static constexpr int kTypes[] = {VSPLogParameterTypeObject};
  VSPLogInternal(VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 1,
                 kTypes,
                 "Could not write log for log source %@ to disk, dropping log.",
                 SafeNumber(event->logSource()));
}

TLYLogOutputStream* TLYLogWriter::StreamFor(const std::string& logDirectory,
                                            const TLYLogContext& context,
                                            const std::string& contextKey,
                                            const TLYClockRef& clock,
                                            bool quiet) {
  // operator[] creates the directory's table and the key's slot when they are missing, so a slot
  // can start out null.
  StreamTable& table = output_streams_[logDirectory];
  std::unique_ptr<TLYLogOutputStream>& stream = table[contextKey];
  if (stream != nullptr && !stream->hasFile()) {
    // Its file could not be made (too many open files, a full disk, a folder
    // another process removed). Kept until the rotation, it would drop every
    // event of the context for ten minutes: each event tries once afresh,
    // folder and context file included, and a failure is logged by the write.
    stream->closeAndMaybeRename();
    stream.reset();
  }
  if (stream != nullptr &&
      stream->creationTimeMilliseconds() + kRotationMilliseconds <
          clock->currentTimeMilliseconds()) {
    // The stale stream is closed before a new one is made, so the context never has two open files
    // here.
    stream->closeAndMaybeRename();
    stream.reset();
  }
  if (stream == nullptr) {
    stream = CreateStream(context, logDirectory, clock, quiet);
  }
  if (stream == nullptr) {
    // Retried with the next event of this context.
    table.erase(contextKey);
    return nullptr;
  }
  return stream.get();
}

std::unique_ptr<TLYLogOutputStream> TLYLogWriter::CreateStream(
    const TLYLogContext& context, const std::string& logDirectory,
    const TLYClockRef& clock, bool quiet) {
  // The folder is derived from the directory, the context and the bundle identifier, so one
  // context maps to one folder per app.
  const std::string folder =
      TLYTallylineFileUtility::computeUrlForLogContextDir(
          logDirectory, context, MainBundleIdentifier());
  if (!TLYTallylineFileUtility::ensureLogDirectory(logDirectory)) {
    if (!quiet)
      LogShared(__func__, "Failed to create Tallyline log directory.");
    return nullptr;
  }
  const platform::FileManager& files = platform::FileManager::defaultManager();
  if (platform::ErrorPtr error = files.createDirectoryAtPath(folder, true)) {
    if (!quiet) {
      static constexpr int kTypes[] = {VSPLogParameterTypeObject,
                                       VSPLogParameterTypeObject,
                                       VSPLogParameterTypeObject};
      VSPLogInternal(
          VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 3, kTypes,
          "Failed to create Tallyline output directory: [%@ : %@] %@",
          SafeString(error->domain()), SafeNumber(error->code()), *error);
    }
    return nullptr;
  }

  const std::string context_file =
      folder + "/" + TLYTallylineFileUtility::contextFileName();
  std::string bytes;
  platform::ErrorPtr read_error =
      platform::ReadDataFromFile(context_file, &bytes);
  // An existing context file must parse and match this context byte for byte; otherwise two
  // contexts share a folder name, and the event is dropped rather than stored under the wrong
  // context.
  if (read_error == nullptr) {
    TLYLogContext stored;
    if (!stored.ParseFromString(bytes)) {
      platform::Error::UserInfo info;
      info.emplace(
          std::string(platform::kLocalizedDescriptionKey),
          platform::Value(absl::StrCat("the ", bytes.size(),
                                       " bytes are no log context record")));
      // The parse failure is turned into an error that is not file-not-found, so the check below
      // logs it and drops the event.
      read_error = platform::Error::Create(kRecordErrorDomain, kRecordErrorCode,
                                           std::move(info));
    } else if (tallyline::SerializeDeterministically(stored) !=
               tallyline::SerializeDeterministically(context)) {
      if (!quiet) {
        LogShared(__func__,
                  "TLYLogContext hash collision. This should be rare. Dropping "
                  "log.");
      }
      return nullptr;
    }
  }
  // Only a missing context file is allowed past this point; any other read error, including a bad
  // record, ends the attempt.
  if (read_error != nullptr &&
      !(read_error->domain() == platform::kFileErrorDomain &&
        read_error->code() == platform::kFileNoSuchFileError)) {
    if (!quiet) {
      static constexpr int kTypes[] = {VSPLogParameterTypeObject,
                                       VSPLogParameterTypeObject,
                                       VSPLogParameterTypeObject};
      VSPLogInternal(VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 3,
                     kTypes, "Failed to read TLYLogContext file: [%@ : %@] %@",
                     SafeString(read_error->domain()),
                     SafeNumber(read_error->code()), *read_error);
    }
    return nullptr;
  }
  // Here read_error can only mean the file was missing, so a fresh folder gets its context file
  // before any log file is written to it.
  if (read_error != nullptr) {
    if (platform::ErrorPtr error = platform::WriteDataToFileAtomically(
            context_file, tallyline::SerializeDeterministically(context),
            0644)) {
      if (!quiet) {
        static constexpr int kTypes[] = {
            VSPLogParameterTypeObject, VSPLogParameterTypeObject,
            VSPLogParameterTypeObject, VSPLogParameterTypeObject};
        VSPLogInternal(
            VSPLogLevelError, __FILE__, __func__, __LINE__, nullptr, 4, kTypes,
            "Failed to write TLYLogContext: %@ with error: [%@ : %@] %@",
            context_file, SafeString(error->domain()),
            SafeNumber(error->code()), *error);
      }
      return nullptr;
    }
  }
  // A new, unique name per stream, so streams opened in the same folder at different times never
  // clash.
  return TLYLogOutputStream::initWithURL(
      folder + "/" + platform::GloballyUniqueString(), clock);
}

void TLYLogWriter::FlushOnQueue() {
  // Every stream is closed before the tables are cleared, so the next write of each context opens
  // a new file; cached overrides are kept.
  for (auto& [directory, table] : output_streams_) {
    for (auto& [key, stream] : table) stream->closeAndMaybeRename();
  }
  output_streams_.clear();
}

void TLYLogWriter::flush() {
  AddPending();
  // A synchronous dispatch lets it capture the raw this, because the caller waits until the block
  // has finished.
  _chn_dispatch_sync_named_cstr(kFlushName, sizeof(kFlushName) - 1, *queue_,
                                [this] {
                                  on_queue_.AssertOnQueue();
                                  FlushOnQueue();
                                  RemovePending();
                                });
}

void TLYLogWriter::flushAsync() {
  AddPending();
  _chn_dispatch_async_named_cstr(kFlushAsyncName, sizeof(kFlushAsyncName) - 1,
                                 queue_, [self = shared_from_this()] {
                                   self->on_queue_.AssertOnQueue();
                                   self->FlushOnQueue();
                                   self->RemovePending();
                                 });
}

void TLYLogWriter::invalidateOverridesInLogDirectory(
    const std::string& logDirectory) {
  _chn_dispatch_async_named_cstr(kInvalidateName, sizeof(kInvalidateName) - 1,
                                 queue_,
                                 [self = shared_from_this(), logDirectory] {
                                   self->on_queue_.AssertOnQueue();
                                   // The next write in this directory builds a new
                                   // TLYQosTierOverrides for it.
                                   self->overrides_.erase(logDirectory);
                                 });
}

void TLYLogWriter::waitForQueueToFinish() {
  while (true) {
    bool pending = false;
    // The sync block runs after everything queued before it; if new operations arrived meanwhile,
    // the loop sleeps 100 ms and checks again. It must not be called from the queue.
    _chn_dispatch_sync_named_cstr(
        kWaitName, sizeof(kWaitName) - 1, *queue_,
        [&] { pending = pendingOperationCount() > 0; });
    if (!pending) return;
    absl::SleepFor(absl::Milliseconds(100));
  }
}

std::vector<std::string> TLYLogWriter::globalTransformerAllowList() {
  std::vector<std::string> names;
  // Empty pieces are skipped, so "A,,B," gives {"A", "B"} and "" gives an empty list.
  for (absl::string_view name : absl::StrSplit(VT_TALLYLINE_GLOBAL_TRANSFORMERS,
                                               ',', absl::SkipEmpty())) {
    names.emplace_back(name);
  }
  return names;
}

std::vector<std::shared_ptr<TLYTallylineGlobalLogTransformer>>
TLYLogWriter::filterGlobalTransformers(
    const std::optional<std::vector<std::shared_ptr<platform::Object>>>&
        candidates,
    const std::vector<std::string>& allowList) {
  std::vector<std::shared_ptr<TLYTallylineGlobalLogTransformer>> allowed;
  // With no candidates at all, the result is empty rather than an error.
  if (!candidates.has_value()) return allowed;
  const platform::Protocol* protocol =
      SRLGenerated_TLYTallylineGlobalLogTransformer_API_Protocol();
  for (const std::shared_ptr<platform::Object>& candidate : *candidates) {
    if (candidate == nullptr) continue;
    const platform::Class* cls = platform::ClassOf(*candidate);
    // A candidate must conform to the protocol and also cast to the C++ interface; either failing
    // excludes it.
    if (cls == nullptr || !cls->conformsToProtocol(protocol)) continue;
    auto transformer =
        std::dynamic_pointer_cast<TLYTallylineGlobalLogTransformer>(candidate);
    if (transformer == nullptr) continue;
    bool listed = false;
    for (const std::string& name : allowList) {
      // An exact match on the class name; duplicate names in the list change nothing, and the
      // order of the candidates is kept.
      listed = listed || name == candidate->class_name();
    }
    if (listed) allowed.push_back(std::move(transformer));
  }
  return allowed;
}

const std::vector<std::shared_ptr<TLYTallylineGlobalLogTransformer>>&
TLYLogWriter::allowedGlobalTransformers() {
  // Filtered on first use and never destroyed; later binding changes or allow-list changes are not
  // seen for the rest of the process.
  static const auto* allowed =
      new std::vector<std::shared_ptr<TLYTallylineGlobalLogTransformer>>(
          filterGlobalTransformers(InjectTLYTallylineGlobalLogTransformers(),
                                   globalTransformerAllowList()));
  return *allowed;
}
