#include "platform/system_log/system_log_capture.h"

#include <array>
#include <mutex>

namespace platform {

class ScopedSystemLogCapture::Backend final : public SystemLogBackend {
 public:
  Backend() { enabled_.fill(true); }

  bool IsTypeEnabled(absl::string_view, absl::string_view,
                     OSLogType type) override {
    std::lock_guard<std::mutex> lock(mu_);
    return enabled_[static_cast<size_t>(type)];
  }

  void Write(const SystemLogRecord& record) override {
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back(record);
  }

  void SetTypeEnabled(OSLogType type, bool enabled) {
    std::lock_guard<std::mutex> lock(mu_);
    enabled_[static_cast<size_t>(type)] = enabled;
  }

  std::vector<SystemLogRecord> records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    records_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::array<bool, 5> enabled_;           // by OSLogType; guarded by mu_
  std::vector<SystemLogRecord> records_;  // guarded by mu_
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
