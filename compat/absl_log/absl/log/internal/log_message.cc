#include "absl/log/internal/log_message.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

#include "absl/log/globals.h"
#include "absl/log/internal/globals.h"
#include "absl/log/internal/log_format.h"
#include "absl/log/internal/log_sink_set.h"
#include "absl/log/log_entry.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "compat/absl_adapters/stack_examination.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

// Like the message buffer of upstream abseil: longer messages are cut, so one
// runaway statement cannot flood the sinks.
constexpr size_t kMaxMessageSize = 15000;

// An output buffer that appends to a string, up to kMaxMessageSize bytes.
class MessageStreambuf final : public std::streambuf {
 public:
  explicit MessageStreambuf(std::string* text) : text_(text) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    if (text_->size() < kMaxMessageSize)
      text_->push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const size_t room =
        kMaxMessageSize - std::min(kMaxMessageSize, text_->size());
    text_->append(s, std::min(room, static_cast<size_t>(n)));
    // Report everything as written: a cut message is not a stream error.
    return n;
  }

 private:
  std::string* text_;
};

void AppendToString(const char* text, void* out) {
  static_cast<std::string*>(out)->append(text);
}

std::string ErrnoText(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof(buffer));
  return absl::StrCat(": ", text, " [", errnum, "]");
}

}  // namespace

struct LogMessage::Data {
  Data(const char* file, int line, absl::LogSeverity severity)
      : streambuf(&message), stream(&streambuf) {
    entry.full_filename_ = file;
    entry.base_filename_ = Basename(file);
    entry.line_ = line;
    entry.severity_ = absl::NormalizeLogSeverity(severity);
    entry.timestamp_ = absl::Now();
    entry.tid_ = CurrentThreadId();
    saved_errno = errno;
  }

  absl::LogEntry entry;
  std::string location;  // Backs entry.full_filename_ after AtLocation().
  std::string message;
  MessageStreambuf streambuf;
  std::ostream stream;
  // Sinks named by ToSinkAlso / ToSinkOnly; with extra_sinks_only the usual
  // destinations are skipped.
  std::vector<absl::LogSink*> extra_sinks;
  bool extra_sinks_only = false;
  int saved_errno = 0;
  bool perror = false;
  bool fail_quietly = false;
  bool flushed = false;
};

LogMessage::LogMessage(const char* file, int line, absl::LogSeverity severity)
    : data_(std::make_unique<Data>(file, line, severity)),
      stream_(&data_->stream) {}

LogMessage::~LogMessage() {
  Flush();
  if (data_->entry.log_severity() == absl::LogSeverity::kFatal)
    FailWithoutStackTrace();
  errno = data_->saved_errno;
}

LogMessage& LogMessage::AtLocation(absl::string_view file, int line) {
  data_->location.assign(file.data(), file.size());
  data_->entry.full_filename_ = data_->location;
  data_->entry.base_filename_ = Basename(data_->location);
  data_->entry.line_ = line;
  return *this;
}

LogMessage& LogMessage::WithVerbosity(int verbose_level) {
  data_->entry.verbose_level_ =
      verbose_level < 0 ? absl::LogEntry::kNoVerbosityLevel : verbose_level;
  return *this;
}

LogMessage& LogMessage::WithPerror() {
  data_->perror = true;
  return *this;
}

LogMessage& LogMessage::ToSinkAlso(absl::LogSink* sink) {
  if (sink != nullptr) data_->extra_sinks.push_back(sink);
  return *this;
}

LogMessage& LogMessage::ToSinkOnly(absl::LogSink* sink) {
  if (sink != nullptr) {
    data_->extra_sinks.push_back(sink);
    data_->extra_sinks_only = true;
  }
  return *this;
}

void LogMessage::SetFailQuietly() { data_->fail_quietly = true; }

void LogMessage::AppendText(absl::string_view text) {
  data_->stream.write(text.data(), text.size());
}

void LogMessage::Flush() {
  if (data_->flushed) return;
  data_->flushed = true;
  absl::LogEntry& entry = data_->entry;
  if (entry.log_severity() < absl::MinLogLevel()) return;
  if (data_->perror) AppendText(ErrnoText(data_->saved_errno));

  std::string& text = entry.text_;
  text.clear();
  text.reserve(64 + entry.base_filename_.size() + data_->message.size());
  AppendLogPrefix(entry.log_severity(), entry.timestamp(), entry.tid(),
                  entry.source_basename(), entry.source_line(), &text);
  entry.prefix_len_ = text.size();
  text.append(data_->message);
  text.push_back('\n');
  entry.text_size_ = text.size();

  if (entry.log_severity() == absl::LogSeverity::kFatal) {
    // Only the first fatal message of the process is handed to the hook, so
    // that two threads dying at once do not both write what it keeps.
    ABSL_CONST_INIT static std::atomic<bool> seen_fatal{false};
    if (!seen_fatal.exchange(true, std::memory_order_relaxed)) {
      ABSL_INTERNAL_C_SYMBOL(AbslInternalOnFatalLogMessage)(entry);
    }
    if (!data_->fail_quietly) {
      entry.stacktrace_ = "*** Check failure stack trace: ***\n";
      absl_adapters::DumpCurrentStackTrace(0, MaxFramesInLogStackTrace(),
                                           ShouldSymbolizeLogStackTrace(),
                                           AppendToString, &entry.stacktrace_);
    }
  }

  LogToSinks(entry, data_->extra_sinks, data_->extra_sinks_only);
  // A fatal message must reach the sinks' storage before the process ends. Not
  // from inside a sink, though: that sink is in the middle of Send() and may
  // hold its own lock.
  if (entry.log_severity() == absl::LogSeverity::kFatal &&
      !ThreadIsLoggingToLogSink())
    FlushLogSinks();
}

void LogMessage::FailWithoutStackTrace() {
  SetSuppressSigabortTrace(true);
  std::abort();
}

void LogMessage::FailQuietly() { _exit(1); }

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {}

LogMessageFatal::LogMessageFatal(const char* file, int line,
                                 absl::string_view failure_message)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {
  AppendText(absl::StrCat("Check failed: ", failure_message, " "));
}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  FailWithoutStackTrace();
}

LogMessageQuietlyFatal::LogMessageQuietlyFatal(const char* file, int line)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {
  SetFailQuietly();
}

LogMessageQuietlyFatal::LogMessageQuietlyFatal(
    const char* file, int line, absl::string_view failure_message)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {
  SetFailQuietly();
  AppendText(absl::StrCat("Check failed: ", failure_message, " "));
}

LogMessageQuietlyFatal::~LogMessageQuietlyFatal() {
  Flush();
  FailQuietly();
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

extern "C" ABSL_ATTRIBUTE_WEAK void ABSL_INTERNAL_C_SYMBOL(
    AbslInternalOnFatalLogMessage)(const absl::LogEntry&) {}
