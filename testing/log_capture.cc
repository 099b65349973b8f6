#include "testing/log_capture.h"

#include <algorithm>
#include <chrono>
#include <utility>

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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(log));
  }
  arrived_.notify_all();
}

std::vector<CapturedLog> ScopedLogCapture::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<std::string> ScopedLogCapture::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(entries_.size());
  for (const CapturedLog& log : entries_) texts.push_back(log.text);
  return texts;
}

bool ScopedLogCapture::Contains(absl::string_view substring) const {
  return Count(substring) > 0;
}

int ScopedLogCapture::Count(absl::string_view substring) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(substring);
}

int ScopedLogCapture::CountLocked(absl::string_view substring) const {
  int count = 0;
  for (const CapturedLog& log : entries_) {
    if (absl::StrContains(log.text, substring)) ++count;
  }
  return count;
}

bool ScopedLogCapture::WaitForLine(absl::string_view substring,
                                   absl::Duration timeout) {
  // Each wake-up scans only what arrived since the previous one.
  size_t scanned = 0;
  auto arrived = [&] {
    for (; scanned < entries_.size(); ++scanned) {
      if (absl::StrContains(entries_[scanned].text, substring)) return true;
    }
    return false;
  };
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout == absl::InfiniteDuration()) {
    arrived_.wait(lock, arrived);
    return true;
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      absl::ToChronoNanoseconds(std::max(
          absl::ZeroDuration(), std::min(timeout, absl::Hours(24 * 365))));
  return arrived_.wait_until(lock, deadline, arrived);
}

void ScopedLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace vt_testing
