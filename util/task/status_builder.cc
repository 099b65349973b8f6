/*
 * Implements StatusBuilder: a non-OK status is kept in a heap-allocated Rep together with streamed
 * text and logging options, while an OK status leaves rep_ null so every option and stream call
 * does nothing. The option methods only record choices in Rep, and the work happens at conversion:
 * CreateStatusAndConditionallyLog joins the streamed text to the message, passes the joined status
 * to ConditionallyLog, then drops Rep so the builder reads as OK. Rate-limited and verbose logging
 * share process-wide site tables keyed by the builder's source location, so all builders at one
 * file and line count together. The error factories all build through ErrorBuilder.
 */
#include "util/task/status_builder.h"

#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/examine_stack.h"
#include "compat/absl_log/log_internals_adapter.h"
#include "util/task/status.h"

namespace util {
namespace {

// Which path ConditionallyLog takes; kNone, the default in Rep, skips logging entirely.
enum class LoggingMode {
  kNone = 0,
  kLog = 1,
  kVLog = 2,
  kLogEveryN = 3,
  kLogEveryPeriod = 4
};

// Every builder logs from this origin, moved to the builder's own file and
// line.
constexpr char kLogOriginFile[] = "util/task/status_builder.cc";
constexpr int kLogOriginLine = 161;

// A log site: the builder's file name pointer (every builder of one file shares
// it) and its line.
using SiteKey = std::pair<const char*, uint32_t>;

// The three site tables: created on first use, never destroyed, each map
// guarded by its own lock, which is held only while the map is read and
// updated, never while logging.
struct VLogSites {
  absl::Mutex mu;
  // Keyed by the file name pointer alone, so all verbose builders in one file share one site
  // whatever their line.
  absl::flat_hash_map<const char*, absl_adapters::VLogSite*> sites
      ABSL_GUARDED_BY(mu);
};
struct LogEveryNSites {
  absl::Mutex mu;
  // Conversions seen so far at each site; read and then incremented, so the first conversion at a
  // site sees 0.
  absl::flat_hash_map<SiteKey, uint32_t> counts ABSL_GUARDED_BY(mu);
};
struct LogEverySites {
  absl::Mutex mu;
  // Earliest time at which each site may log again.
  absl::flat_hash_map<SiteKey, absl::Time> next_allowed ABSL_GUARDED_BY(mu);
};

VLogSites& vlog_sites() {
  // Function-local static initialisation runs exactly once, even when several threads make the
  // first call together.
  static VLogSites* const sites = new VLogSites;
  return *sites;
}
LogEveryNSites& log_every_n_sites() {
  static LogEveryNSites* const sites = new LogEveryNSites;
  return *sites;
}
LogEverySites& log_every_sites() {
  static LogEverySites* const sites = new LogEverySites;
  return *sites;
}

// Maps a raw severity into the LogSeverity range: negatives become info, values above fatal become
// error, and the rest are cast as they are; e.g. 7 logs as error, -1 as info and 1 as warning.
absl::LogSeverity NormalizedSeverity(int severity) {
  if (severity < 0) return absl::LogSeverity::kInfo;
  if (severity > static_cast<int>(absl::LogSeverity::kFatal))
    return absl::LogSeverity::kError;
  return static_cast<absl::LogSeverity>(severity);
}

// Every code the factories pass is non-OK, so the builder always gets a Rep; with an empty
// message, Annotate-joined text becomes the whole message (the Factories test expects exactly
// "why").
StatusBuilder ErrorBuilder(absl::StatusCode code, SourceLocation location) {
  return StatusBuilder(absl::Status(code, ""), location);
}

}  // namespace

// Everything a non-OK builder carries; allocated only for non-OK statuses and dropped by the
// consuming conversion.
struct StatusBuilder::Rep {
  explicit Rep(const absl::Status& s) : status(s) {}
  explicit Rep(absl::Status&& s) : status(std::move(s)) {}
  Rep(const Rep& other)
      : status(other.status),
        logging_mode(other.logging_mode),
        log_severity(other.log_severity),
        verbose_level(other.verbose_level),
        n(other.n),
        period(other.period),
        stream_message(other.stream_message),
        sink(other.sink),
        message_join_style(other.message_join_style),
        should_log_stack_trace(other.should_log_stack_trace),
        also_send_to_log(other.also_send_to_log) {
    // The stream writes into its owner's stream_message, so the copy gets a new stream over its
    // own copied text rather than the source's; text streamed later into either builder stays
    // separate.
    if (other.stream.has_value()) InitStream();
  }
  Rep& operator=(const Rep&) = delete;

  // A fresh stream over stream_message, replacing any earlier one.
  void InitStream() {
    // The old stream is destroyed before the new one is built over the same string.
    stream.reset();
    stream.emplace(&stream_message);
  }

  absl::Status status;
  LoggingMode logging_mode = LoggingMode::kNone;
  // Kept as a raw int so LogAtRawSeverity can store out-of-range values; NormalizedSeverity clamps
  // them only when logging.
  int log_severity = static_cast<int>(absl::LogSeverity::kInfo);
  int verbose_level = 0;
  // Zero until LogEveryN runs, and LogEveryN stores at least 1, so the modulo in ConditionallyLog
  // never divides by zero.
  uint32_t n = 0;
  absl::Duration period = absl::ZeroDuration();
  std::string stream_message;
  // Empty until the first streamed value, so builders that stream nothing never build a stream.
  std::optional<strings::OStringStream> stream;
  // Not owned; null means normal log output only.
  absl::LogSink* sink = nullptr;
  MessageJoinStyle message_join_style = MessageJoinStyle::kAnnotate;
  bool should_log_stack_trace = false;
  bool also_send_to_log = true;
};

StatusBuilder::StatusBuilder(const absl::Status& status,
                             SourceLocation location)
    : location_(location) {
  // An OK status leaves rep_ null, which is how ok(), the options and the conversions recognise an
  // empty builder.
  if (!status.ok()) rep_ = std::make_unique<Rep>(status);
}

StatusBuilder::StatusBuilder(absl::Status&& status, SourceLocation location)
    : location_(location) {
  if (!status.ok()) rep_ = std::make_unique<Rep>(std::move(status));
}

// Deep copy: the new builder gets its own Rep, or none when the source is OK.
StatusBuilder::StatusBuilder(const StatusBuilder& other)
    : location_(other.location_),
      rep_(other.rep_ == nullptr ? nullptr
                                 : std::make_unique<Rep>(*other.rep_)) {}

StatusBuilder& StatusBuilder::operator=(const StatusBuilder& other) {
  // Self-assignment returns early, leaving the Rep untouched.
  if (this == &other) return *this;
  location_ = other.location_;
  rep_ = other.rep_ == nullptr ? nullptr : std::make_unique<Rep>(*other.rep_);
  return *this;
}

StatusBuilder::StatusBuilder() = default;
// Moving a unique_ptr leaves the source's rep_ null, so a moved-from builder reads as OK.
StatusBuilder::StatusBuilder(StatusBuilder&&) noexcept = default;
StatusBuilder& StatusBuilder::operator=(StatusBuilder&&) noexcept = default;
StatusBuilder::~StatusBuilder() = default;

// Requires a non-null rep_ (operator<< checks it); the stream is created on first use.
std::ostream& StatusBuilder::Stream() {
  if (!rep_->stream.has_value()) rep_->InitStream();
  return *rep_->stream;
}

// Each option is a no-op on an OK builder and only records its choice; Log, LogAtRawSeverity,
// LogEveryN, LogEvery and VLog all overwrite logging_mode, so the last one called wins.
StatusBuilder& StatusBuilder::Log(absl::LogSeverity severity) & {
  if (rep_ == nullptr) return *this;
  rep_->logging_mode = LoggingMode::kLog;
  rep_->log_severity = static_cast<int>(severity);
  return *this;
}

StatusBuilder& StatusBuilder::LogAtRawSeverity(int severity) & {
  if (rep_ == nullptr) return *this;
  rep_->logging_mode = LoggingMode::kLog;
  rep_->log_severity = severity;
  return *this;
}

StatusBuilder& StatusBuilder::LogEveryN(absl::LogSeverity severity,
                                        uint32_t n) & {
  if (rep_ == nullptr) return *this;
  rep_->logging_mode = LoggingMode::kLogEveryN;
  rep_->log_severity = static_cast<int>(severity);
  // n of 0 is treated as 1, so every conversion logs.
  rep_->n = n == 0 ? 1 : n;
  return *this;
}

StatusBuilder& StatusBuilder::LogEvery(absl::LogSeverity severity,
                                       absl::Duration period) & {
  if (rep_ == nullptr) return *this;
  rep_->logging_mode = LoggingMode::kLogEveryPeriod;
  rep_->log_severity = static_cast<int>(severity);
  // With a zero period, next_allowed becomes the time of the last log, so the next conversion at
  // the site logs again (the period test relies on this).
  rep_->period = period;
  return *this;
}

StatusBuilder& StatusBuilder::VLog(int level) & {
  if (rep_ == nullptr) return *this;
  rep_->logging_mode = LoggingMode::kVLog;
  // The recorded severity is left alone but not used: ConditionallyLog logs verbose lines at info.
  rep_->verbose_level = level;
  return *this;
}

StatusBuilder& StatusBuilder::EmitStackTrace() & {
  if (rep_ == nullptr) return *this;
  rep_->should_log_stack_trace = true;
  return *this;
}

StatusBuilder& StatusBuilder::ToSink(absl::LogSink* sink, bool also_send) & {
  if (rep_ == nullptr) return *this;
  // A null sink is ignored by ConditionallyLog, so the line goes to normal log output whatever
  // also_send says.
  rep_->sink = sink;
  rep_->also_send_to_log = also_send;
  return *this;
}

StatusBuilder& StatusBuilder::SetJoinStyle(MessageJoinStyle style) & {
  if (rep_ == nullptr) return *this;
  rep_->message_join_style = style;
  return *this;
}

// Annotate joins with "; " when the old message is non-empty; the JoinStyles test shows "M" giving
// "M; T" and "" giving "T".
absl::Status StatusBuilder::JoinMessageToStatus(absl::Status status,
                                                absl::string_view text,
                                                MessageJoinStyle style) {
  // Empty text returns the status unchanged, payloads included, so a builder that streamed nothing
  // converts to exactly its input.
  if (text.empty()) return status;
  switch (style) {
    case MessageJoinStyle::kAnnotate:
      return Annotate(status, text);
    case MessageJoinStyle::kAppend:
    case MessageJoinStyle::kPrepend: {
      const std::string message = style == MessageJoinStyle::kAppend
                                      ? absl::StrCat(status.message(), text)
                                      : absl::StrCat(text, status.message());
      absl::Status joined = SetMessage(status, message);
      // Reapplies the original canonical code to the rebuilt status; the JoinStyles test checks
      // that the space, code and canonical code all survive.
      SetCanonicalCode(status.code(), &joined);
      return joined;
    }
  }
  // Reached only for a style value outside the three enumerators, which leaves the status
  // unchanged.
  return status;
}

// Logs the status it is given, not rep_->status, so the conversion can pass the already joined
// status.
void StatusBuilder::ConditionallyLog(const absl::Status& status) const {
  if (rep_ == nullptr) return;
  // Site identity is the file name pointer plus line, as recorded by SourceLocation.
  const SiteKey site(location_.file_name(), location_.line());
  absl::LogSeverity severity = NormalizedSeverity(rep_->log_severity);
  switch (rep_->logging_mode) {
    case LoggingMode::kNone:
      return;
    case LoggingMode::kLog:
      break;
    case LoggingMode::kLogEveryPeriod: {
      const absl::Time now = absl::Now();
      LogEverySites& table = log_every_sites();
      absl::MutexLock lock(&table.mu);
      // try_emplace inserts InfinitePast only for a new site, so the first conversion at a site
      // always passes the check below.
      absl::Time& next_allowed =
          table.next_allowed.try_emplace(site, absl::InfinitePast())
              .first->second;
      // Check and update run under one lock, so of several concurrent conversions at a site only
      // one can claim a slot; e.g. period 1h: a log at t sets t+1h, and a conversion at t+5min
      // returns here.
      if (now < next_allowed) return;
      next_allowed = now + rep_->period;
      break;
    }
    case LoggingMode::kLogEveryN: {
      LogEveryNSites& table = log_every_n_sites();
      uint32_t count;
      {
        absl::MutexLock lock(&table.mu);
        // Post-increment under the lock gives each conversion its own number 0, 1, 2, ...; with
        // n=3, counts 0, 3 and 6 log, i.e. the 1st, 4th and 7th conversions. The counter is
        // unsigned, so it wraps instead of overflowing.
        count = table.counts[site]++;
      }
      // The modulo runs outside the lock on the copied count.
      if (count % rep_->n != 0) return;
      break;
    }
    case LoggingMode::kVLog: {
      VLogSites& table = vlog_sites();
      absl_adapters::VLogSite* vlog_site;
      {
        absl::MutexLock lock(&table.mu);
        // operator[] inserts a null entry for a new file, and the entry is filled under the same
        // lock, so only one site is created per file name pointer.
        absl_adapters::VLogSite*& entry = table.sites[location_.file_name()];
        // Sites register themselves in the logging module's list on first use
        // and must live for ever.
        if (entry == nullptr)
          entry = new absl_adapters::VLogSite(location_.file_name());
        vlog_site = entry;
      }
      // Checked at every conversion, so changes to --v or --vmodule take effect at the next
      // conversion (the verbose test relies on this).
      if (!vlog_site->IsEnabled(rep_->verbose_level)) return;
      // Verbose lines always log at info, whatever severity was recorded.
      severity = absl::LogSeverity::kInfo;
      break;
    }
  }

  absl_adapters::LogMessage message(kLogOriginFile, kLogOriginLine, severity);
  message.AtLocation(location_.file_name(), static_cast<int>(location_.line()));
  if (rep_->sink != nullptr) {
    if (rep_->also_send_to_log) {
      message.ToSinkAlso(rep_->sink);
    } else {
      message.ToSinkOnly(rep_->sink);
    }
  }
  // Only verbose lines carry a verbosity level; other modes log with none (the location test
  // checks kNoVerbosityLevel).
  if (rep_->logging_mode == LoggingMode::kVLog)
    message.WithVerbosity(rep_->verbose_level);
  // kWithEverything puts payloads in the text as well; an OK status, which only a direct caller
  // can pass, prints as the bare word.
  message << (status.ok()
                  ? std::string("OK")
                  : status.ToString(absl::StatusToStringMode::kWithEverything));
  // The stack trace follows the status text after a newline.
  if (rep_->should_log_stack_trace)
    message << "\n" << base::CurrentStackTrace();
}

absl::Status StatusBuilder::CreateStatusAndConditionallyLog() && {
  if (rep_ == nullptr) return absl::OkStatus();
  // The status is moved out of Rep because Rep is reset right after.
  absl::Status result = JoinMessageToStatus(
      std::move(rep_->status), rep_->stream_message, rep_->message_join_style);
  // Logging sees the joined status, so the log line carries the streamed text.
  ConditionallyLog(result);
  // abseil 20220623 keeps no source locations in a status, so the builder's
  // location is not added to it.
  rep_.reset();
  return result;
}

StatusBuilder::operator absl::Status() && {
  return std::move(*this).CreateStatusAndConditionallyLog();
}

StatusBuilder::operator absl::Status() const& {
  if (rep_ == nullptr) return absl::OkStatus();
  // Converts a copy, so logging happens and site counters advance just as for a consuming
  // conversion, while this builder keeps its text and options.
  return StatusBuilder(*this).CreateStatusAndConditionallyLog();
}

std::string StatusBuilder::ToString() const {
  if (rep_ == nullptr) return "OK";
  // JoinMessageToStatus takes its status by value, so this joins a copy and leaves Rep intact;
  // ConditionallyLog is never called.
  return StatusToString(JoinMessageToStatus(rep_->status, rep_->stream_message,
                                            rep_->message_join_style));
}

std::ostream& operator<<(std::ostream& os, const StatusBuilder& builder) {
  // Goes through the copying conversion, so streaming a builder also logs it as chosen (the
  // ToString test counts one log line).
  return os << StatusToString(static_cast<absl::Status>(builder));
}

std::ostream& operator<<(std::ostream& os, StatusBuilder&& builder) {
  // Consumes the builder, which reads as OK afterwards.
  return os << StatusToString(static_cast<absl::Status>(std::move(builder)));
}

// The factories differ only in the code passed to ErrorBuilder; their location defaults to the
// caller's through the header's default argument.
StatusBuilder AbortedErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kAborted, location);
}
StatusBuilder AlreadyExistsErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kAlreadyExists, location);
}
StatusBuilder CancelledErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kCancelled, location);
}
StatusBuilder DataLossErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kDataLoss, location);
}
StatusBuilder DeadlineExceededErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kDeadlineExceeded, location);
}
StatusBuilder FailedPreconditionErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kFailedPrecondition, location);
}
StatusBuilder InternalErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kInternal, location);
}
StatusBuilder InvalidArgumentErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kInvalidArgument, location);
}
StatusBuilder NotFoundErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kNotFound, location);
}
StatusBuilder OutOfRangeErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kOutOfRange, location);
}
StatusBuilder PermissionDeniedErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kPermissionDenied, location);
}
StatusBuilder ResourceExhaustedErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kResourceExhausted, location);
}
StatusBuilder UnauthenticatedErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kUnauthenticated, location);
}
StatusBuilder UnavailableErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kUnavailable, location);
}
StatusBuilder UnimplementedErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kUnimplemented, location);
}
StatusBuilder UnknownErrorBuilder(SourceLocation location) {
  return ErrorBuilder(absl::StatusCode::kUnknown, location);
}

}  // namespace util
