#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAG_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAG_H_

#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlags.h"
#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "google/protobuf/message_lite.h"
#include "platform/foundation/value.h"

// A flag of a reader: its name, bound to the reader that answers it.
class BRDBrindleFlag {
 public:
  // initWithName:flags:
  BRDBrindleFlag(std::string name, std::shared_ptr<BRDBrindleFlags> flags)
      : name_(std::move(name)), flags_(std::move(flags)) {}
  virtual ~BRDBrindleFlag() = default;
  const std::string& name() const { return name_; }
  const std::shared_ptr<BRDBrindleFlags>& flags() const { return flags_; }

 private:
  const std::string name_;
  const std::shared_ptr<BRDBrindleFlags> flags_;
};

// A typed flag with a default and a test override; `value` is the override
// when one is set (without waiting for the reader), else the reader's value.
template <typename T>
class BRDBrindleTypedFlag : public BRDBrindleFlag {
 public:
  // initWithName:defaultValue:flags:
  BRDBrindleTypedFlag(std::string name, std::optional<T> defaultValue,
                      std::shared_ptr<BRDBrindleFlags> flags)
      : BRDBrindleFlag(std::move(name), std::move(flags)),
        default_value_(std::move(defaultValue)) {}
  const std::optional<T>& defaultValue() const { return default_value_; }
  std::optional<T> testOverride() const {
    base::MutexLock lock(mu_);
    return test_override_;
  }
  void setTestOverride(std::optional<T> value) {
    base::MutexLock lock(mu_);
    test_override_ = std::move(value);
  }
  std::optional<T> value() const {
    if (std::optional<T> override = testOverride()) return override;
    return Read();
  }

 protected:
  virtual std::optional<T> Read() const = 0;

 private:
  const std::optional<T> default_value_;
  mutable base::Mutex mu_;
  std::optional<T> test_override_ ABSL_GUARDED_BY(mu_);
};

class BRDBrindleStringFlag final : public BRDBrindleTypedFlag<std::string> {
 public:
  using BRDBrindleTypedFlag::BRDBrindleTypedFlag;

 private:
  std::optional<std::string> Read() const override {
    return flags()->stringForFlagName(name(), defaultValue());
  }
};

class BRDBrindleNumberFlag final : public BRDBrindleTypedFlag<platform::Value> {
 public:
  using BRDBrindleTypedFlag::BRDBrindleTypedFlag;

 private:
  std::optional<platform::Value> Read() const override {
    return flags()->numberForFlagName(name(), defaultValue());
  }
};

class BRDBrindleDataFlag final : public BRDBrindleTypedFlag<std::string> {
 public:
  using BRDBrindleTypedFlag::BRDBrindleTypedFlag;

 private:
  std::optional<std::string> Read() const override {
    return flags()->dataForFlagName(name(), defaultValue());
  }
};

// A bytes flag holding a record, parsed once per distinct bytes; bytes that
// do not parse give the default message (and a log line each time they are
// read).
class BRDBrindleMessageFlag final : public BRDBrindleFlag {
 public:
  using MessagePtr = std::shared_ptr<const google::protobuf::MessageLite>;

  // initWithName:defaultMessage:protoClass:flags: the record type is given
  // by an instance of it (`protoClass`); the default may be none.
  BRDBrindleMessageFlag(std::string name, MessagePtr defaultMessage,
                        MessagePtr protoClass,
                        std::shared_ptr<BRDBrindleFlags> flags)
      : BRDBrindleFlag(std::move(name), std::move(flags)),
        default_message_(std::move(defaultMessage)),
        proto_class_(std::move(protoClass)) {}

  MessagePtr message();
  const MessagePtr& defaultMessage() const { return default_message_; }
  MessagePtr testOverrideMessage() const;
  void setTestOverrideMessage(MessagePtr message);

 private:
  const MessagePtr default_message_;
  const MessagePtr proto_class_;
  mutable base::Mutex mu_;
  MessagePtr test_override_message_ ABSL_GUARDED_BY(mu_);
  // The last bytes read and the record they gave.
  std::optional<std::string> data_ ABSL_GUARDED_BY(mu_);
  MessagePtr message_ ABSL_GUARDED_BY(mu_);
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAG_H_
