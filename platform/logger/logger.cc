/*
 * Builds a line from a format and its arguments, stamps it with the current time, offers it to the
 * optional filter, turns it into text with the optional formatter and hands it to the writer. The
 * writer, formatter and filter sit behind mutex-guarded accessors and may be swapped from any
 * thread at any time.
 */
#include "platform/logger/logger.h"

#include <utility>

#include "platform/logger/standard_formatter.h"

namespace platform::logger {

std::shared_ptr<Logger> Logger::MakeStandard(std::shared_ptr<Writer> writer) {
  auto logger = std::make_shared<Logger>();
  logger->setWriter(std::move(writer));
  logger->setFormatter(std::make_shared<StandardFormatter>());
  return logger;
}

void Logger::logWithFunction(const char* function, absl::string_view format,
                             absl::Span<const FormatArg> args, Level level) {
  // The three shared pointers are copied under the lock and used after it, so a concurrent setter
  // cannot destroy them mid-call, and the writer runs without holding mu_.
  std::shared_ptr<Writer> out;
  std::shared_ptr<Formatter> formatter;
  std::shared_ptr<Filter> filter;
  {
    absl::MutexLock lock(&mu_);
    out = writer_;
    formatter = formatter_;
    filter = filter_;
  }
  // Without a writer the message is not even formatted.
  if (out == nullptr) return;
  Entry entry;
  if (function != nullptr) entry.function = function;
  entry.text = StringWithFormatArgs(format, args);
  entry.level = level;
  entry.time = absl::Now();
  if (filter != nullptr && !filter->allowsEntry(entry)) return;
  out->write(entry,
             formatter != nullptr ? formatter->format(entry) : entry.text);
}

std::shared_ptr<Writer> Logger::writer() const {
  absl::MutexLock lock(&mu_);
  return writer_;
}

void Logger::setWriter(std::shared_ptr<Writer> writer) {
  absl::MutexLock lock(&mu_);
  writer_ = std::move(writer);
}

std::shared_ptr<Formatter> Logger::formatter() const {
  absl::MutexLock lock(&mu_);
  return formatter_;
}

void Logger::setFormatter(std::shared_ptr<Formatter> formatter) {
  absl::MutexLock lock(&mu_);
  formatter_ = std::move(formatter);
}

std::shared_ptr<Filter> Logger::filter() const {
  absl::MutexLock lock(&mu_);
  return filter_;
}

void Logger::setFilter(std::shared_ptr<Filter> filter) {
  absl::MutexLock lock(&mu_);
  filter_ = std::move(filter);
}

}  // namespace platform::logger
