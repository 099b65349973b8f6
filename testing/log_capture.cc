#include "testing/log_capture.h"

#include "absl/log/log_sink_registry.h"
#include "absl/strings/match.h"

namespace vt_testing {

ScopedLogCapture::ScopedLogCapture() { absl::AddLogSink(this); }

ScopedLogCapture::~ScopedLogCapture() { absl::RemoveLogSink(this); }

void ScopedLogCapture::Send(const absl::LogEntry& entry) {
  CapturedLog log;
  log.severity = entry.log_severity();
  log.verbosity = entry.verbosity();
  log.source_basename = std::string(entry.source_basename());
  log.source_line = entry.source_line();
  log.timestamp = entry.timestamp();
  log.tid = entry.tid();
  log.text = std::string(entry.text_message());
  log.text_with_prefix = std::string(entry.text_message_with_prefix());
  absl::MutexLock lock(&mutex_);
  entries_.push_back(std::move(log));
}

std::vector<CapturedLog> ScopedLogCapture::entries() const {
  absl::ReaderMutexLock lock(&mutex_);
  return entries_;
}

std::vector<std::string> ScopedLogCapture::texts() const {
  absl::ReaderMutexLock lock(&mutex_);
  std::vector<std::string> texts;
  texts.reserve(entries_.size());
  for (const CapturedLog& log : entries_) texts.push_back(log.text);
  return texts;
}

bool ScopedLogCapture::Contains(absl::string_view substring) const {
  return Count(substring) > 0;
}

int ScopedLogCapture::Count(absl::string_view substring) const {
  absl::ReaderMutexLock lock(&mutex_);
  return CountLocked(substring);
}

int ScopedLogCapture::CountLocked(absl::string_view substring) const {
  int count = 0;
  for (const CapturedLog& log : entries_)
    count += absl::StrContains(log.text, substring) ? 1 : 0;
  return count;
}

bool ScopedLogCapture::WaitForLine(absl::string_view substring,
                                   absl::Duration timeout) {
  // The condition re-scans only what arrived since its last evaluation.
  size_t scanned = 0;
  auto arrived = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    for (; scanned < entries_.size(); ++scanned) {
      if (absl::StrContains(entries_[scanned].text, substring)) return true;
    }
    return false;
  };
  absl::MutexLock lock(&mutex_);
  return mutex_.AwaitWithTimeout(absl::Condition(&arrived), timeout);
}

void ScopedLogCapture::Clear() {
  absl::MutexLock lock(&mutex_);
  entries_.clear();
}

}  // namespace vt_testing
