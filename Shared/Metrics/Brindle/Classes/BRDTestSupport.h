// What the flag library's tests share: the structured log lines made while an
// object lives.

#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDTESTSUPPORT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDTESTSUPPORT_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/VSPLogger.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace brd_testing {

// Collects the texts of the library's structured log lines (those carrying its
// component) while it lives.
class ScopedBrindleLogCapture {
 public:
  ScopedBrindleLogCapture()
      : logger_(std::make_shared<Logger>()) {
    VSPLogMultiplexer::sharedInstance()->addSyncLogger(logger_);
  }
  ~ScopedBrindleLogCapture() {
    VSPLogMultiplexer::sharedInstance()->removeSyncLogger(logger_);
  }
  ScopedBrindleLogCapture(const ScopedBrindleLogCapture&) = delete;
  ScopedBrindleLogCapture& operator=(const ScopedBrindleLogCapture&) = delete;

  std::vector<std::string> lines() const { return logger_->lines(); }
  void Clear() { logger_->Clear(); }

 private:
  class Logger final : public VSPSyncLogger {
   public:
    void logWithMessage(const VSPLogMessage::Ptr& message) override {
      const VSPLogMetadata::Ptr& metadata = message->logMetadata();
      if (metadata == nullptr || metadata->component() != BRDLogComponent)
        return;
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(message->formattedString().value_or(""));
    }
    std::shared_ptr<const VSPLogFilter> filter() const override {
      return nullptr;
    }
    std::vector<std::string> lines() const {
      std::lock_guard<std::mutex> lock(mu_);
      return lines_;
    }
    void Clear() {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.clear();
    }

   private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
  };
  std::shared_ptr<Logger> logger_;
};

// The flag store's two roots in a fresh temporary folder while it lives: the
// default directory "<temp>/shared" and the user's home "<temp>/home", whose
// caches folder holds the local root.
class ScopedBrindleRoots {
 public:
  ScopedBrindleRoots() : home_(temp_.Child("home")) {
    BRDBrindleUtil::brd_setDefaultDirectory(temp_.Child("shared"));
  }
  ~ScopedBrindleRoots() { BRDBrindleUtil::brd_setDefaultDirectory(std::nullopt); }
  ScopedBrindleRoots(const ScopedBrindleRoots&) = delete;
  ScopedBrindleRoots& operator=(const ScopedBrindleRoots&) = delete;

  // "<temp>/shared/BRDBrindle/flat_file/" + relative.
  std::string Shared(const std::string& relative = "") const {
    return temp_.Child("shared/BRDBrindle/flat_file/") + relative;
  }
  // "<temp>/home/.cache/BRDBrindle/flat_file_local/" + relative.
  std::string Local(const std::string& relative = "") const {
    return temp_.Child("home/.cache/BRDBrindle/flat_file_local/") + relative;
  }
  const vt_testing::ScopedTempDir& temp() const { return temp_; }

 private:
  vt_testing::ScopedTempDir temp_;
  platform::ScopedHomeDirectory home_;
};

}  // namespace brd_testing

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDTESTSUPPORT_H_
