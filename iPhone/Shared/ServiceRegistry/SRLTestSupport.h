/*
 * Test helpers for the service registry. Tag is a codable scope tag whose equality rests on its
 * name alone and whose hash is whatever number the caller passes, so tests can predict tag-set
 * hashes. FaultCollector, for as long as it lives, turns each fault report into a string in
 * messages() instead of letting it raise, and it silences the shared logger. Create it before the
 * calls whose faults a test checks.
 */
#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLTESTSUPPORT_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLTESTSUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "iPhone/VSCore/Libraries/Util/ErrorHandler/VSCErrorHandler.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"

namespace srl_testing {

// A scope tag with a name; tags of equal names are equal.
class Tag final : public platform::Codable {
 public:
  static constexpr absl::string_view kClassName = "SRLTestTag";
  explicit Tag(std::string name, uint64_t hash = 0)
      : name_(std::move(name)), hash_(hash) {}
  static std::shared_ptr<const Tag> Make(std::string name, uint64_t hash = 0) {
    return std::make_shared<const Tag>(std::move(name), hash);
  }
  absl::string_view class_name() const override { return kClassName; }
  std::string description() const override { return name_; }
  // Compares names only, so Tag("a", 5) equals Tag("a", 3) even though their hashes differ;
  // anything that is not a Tag, null included, is unequal.
  bool isEqual(const platform::Object* other) const override {
    const auto* tag = dynamic_cast<const Tag*>(other);
    return tag != nullptr && tag->name_ == name_;
  }
  uint64_t hash() const override { return hash_; }
  static bool SupportsSecureCoding() { return true; }
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.EncodeString("name", name_);
    // The hash is stored as an int64_t in the archive, and InitWithCoder casts it back to
    // uint64_t.
    coder.EncodeInteger("hash", static_cast<int64_t>(hash_));
  }
  static std::shared_ptr<Tag> InitWithCoder(
      const platform::KeyedUnarchiver& coder) {
    return std::make_shared<Tag>(
        coder.DecodeString("name"),
        static_cast<uint64_t>(coder.DecodeInteger("hash")));
  }

 private:
  const std::string name_;
  const uint64_t hash_;
};

// Collects the fault reports made during its lifetime instead of raising.
class FaultCollector {
 public:
  FaultCollector() {
    VSCErrorHandler::register_();
    VSCErrorHandler::sharedInstance()->setErrorHandlerBlock(
        [this](const VSCErrorDescription& d) {
          messages_.push_back(d.errorMessage.value_or(""));
        });
  }
  ~FaultCollector() { VSCErrorHandler::resetAfterTest(); }
  const std::vector<std::string>& messages() const { return messages_; }
  void Clear() { messages_.clear(); }

 private:
  // Keeps the forwarded lines off stderr.
  platform::logger::ScopedSharedLogger quiet_{
      std::make_shared<platform::logger::CapturingLogger>()};
  std::vector<std::string> messages_;
};

}  // namespace srl_testing

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLTESTSUPPORT_H_
