/*
 * Captures system-log lines for tests. ScopedSystemLogCapture installs its own backend on
 * construction and reinstalls the previous one on destruction, so nested captures must end in
 * reverse order. The backend keeps a per-type enabled flag and the written records under one
 * mutex, and every accessor copies data out under that lock.
 */
#include "platform/system_log/system_log_capture.h"

#include <array>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace platform {

class ScopedSystemLogCapture::Backend final : public SystemLogBackend {
 public:
  Backend() { enabled_.fill(true); }

  bool IsTypeEnabled(absl::string_view, absl::string_view,
                     OSLogType type) override {
    base::MutexLock lock(mu_);
    // The enum's underlying value indexes the flags, so the array size of 5 must match the number
    // of OSLogType enumerators.
    return enabled_[static_cast<size_t>(type)];
  }

  void Write(const SystemLogRecord& record) override {
    base::MutexLock lock(mu_);
    records_.push_back(record);
  }

  void SetTypeEnabled(OSLogType type, bool enabled) {
    base::MutexLock lock(mu_);
    enabled_[static_cast<size_t>(type)] = enabled;
  }

  std::vector<SystemLogRecord> records() const {
    base::MutexLock lock(mu_);
    return records_;
  }

  void Clear() {
    base::MutexLock lock(mu_);
    records_.clear();
  }

 private:
  mutable base::Mutex mu_;
  std::array<bool, 5> enabled_ ABSL_GUARDED_BY(mu_);  // by OSLogType
  std::vector<SystemLogRecord> records_ ABSL_GUARDED_BY(mu_);
};

ScopedSystemLogCapture::ScopedSystemLogCapture()
    : backend_(std::make_shared<Backend>()),
      previous_(SetSystemLogBackend(backend_)) {}

ScopedSystemLogCapture::~ScopedSystemLogCapture() {
  SetSystemLogBackend(std::move(previous_));
}

void ScopedSystemLogCapture::SetTypeEnabled(OSLogType type, bool enabled) {
  backend_->SetTypeEnabled(type, enabled);
}

std::vector<SystemLogRecord> ScopedSystemLogCapture::records() const {
  return backend_->records();
}

std::vector<std::string> ScopedSystemLogCapture::texts() const {
  std::vector<std::string> texts;
  for (const SystemLogRecord& record : backend_->records())
    texts.push_back(record.text);
  return texts;
}

void ScopedSystemLogCapture::Clear() { backend_->Clear(); }

}  // namespace platform
