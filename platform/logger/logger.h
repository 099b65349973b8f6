#ifndef PLATFORM_LOGGER_LOGGER_H_
#define PLATFORM_LOGGER_LOGGER_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "platform/foundation/format.h"
#include "platform/logger/level.h"

namespace platform::logger {

// One line as a logger hands it to its filter, formatter and writer.
struct Entry {
  std::optional<std::string> function;  // the calling operation's name
  std::string text;                     // the formatted message
  Level level = Level::kUnspecified;
  absl::Time time;
};

// Decides whether a line is written. Called from any thread.
class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool allowsEntry(const Entry& entry) const = 0;
};

// Turns a line into the text a writer writes (without the line break).
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string format(const Entry& entry) const = 0;
};

// Puts a formatted line somewhere. Called from any thread, possibly from
// several at once. A failed write is the writer's to absorb: logging never
// fails its caller.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(const Entry& entry, absl::string_view line) = 0;
};

// A logger of the package: formats each line from a format and its arguments,
// asks its filter, formats it with its formatter (the bare text without one)
// and hands it to its writer (nothing is written without one). A new Logger has
// no writer, formatter or filter. Subclasses may take over the logging entry
// and the accessors. Thread-safe.
class Logger {
 public:
  Logger() = default;
  virtual ~Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // A logger with `writer`, the standard formatter and no filter.
  static std::shared_ptr<Logger> MakeStandard(std::shared_ptr<Writer> writer);

  // The logging entry: `function` is the calling operation's name as UTF-8 text
  // or null; `format` is printf-style with "%@" for objects (see
  // platform/foundation/format.h); `args` are valid during the call only.
  virtual void logWithFunction(const char* function, absl::string_view format,
                               absl::Span<const FormatArg> args, Level level);

  template <typename... Args>
  void log(Level level, const char* function, absl::string_view format,
           const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      logWithFunction(function, format, {}, level);
    } else {
      const FormatArg packed[] = {FormatArg(args)...};
      logWithFunction(function, format, packed, level);
    }
  }

  virtual std::shared_ptr<Writer> writer() const;
  virtual void setWriter(std::shared_ptr<Writer> writer);
  virtual std::shared_ptr<Formatter> formatter() const;
  virtual void setFormatter(std::shared_ptr<Formatter> formatter);
  virtual std::shared_ptr<Filter> filter() const;
  virtual void setFilter(std::shared_ptr<Filter> filter);

 private:
  mutable absl::Mutex mu_;
  std::shared_ptr<Writer> writer_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<Formatter> formatter_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<Filter> filter_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform::logger

#endif  // PLATFORM_LOGGER_LOGGER_H_
