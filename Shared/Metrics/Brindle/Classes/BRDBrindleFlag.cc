/*
 * Reads a message flag under its mutex. A test override wins. Otherwise the reader's bytes are
 * parsed into a fresh instance of the record type, and that record is cached against the bytes it
 * came from. Each read then compares the reader's current bytes with the cached bytes, so parsing
 * happens only when the bytes change.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlag.h"

#include <utility>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"

BRDBrindleMessageFlag::MessagePtr BRDBrindleMessageFlag::testOverrideMessage()
    const {
  base::MutexLock lock(mu_);
  return test_override_message_;
}

void BRDBrindleMessageFlag::setTestOverrideMessage(MessagePtr message) {
  base::MutexLock lock(mu_);
  test_override_message_ = std::move(message);
}

BRDBrindleMessageFlag::MessagePtr BRDBrindleMessageFlag::message() {
  base::MutexLock lock(mu_);
  // The override is returned without asking the reader, so tests need not wait for loading.
  if (test_override_message_ != nullptr) return test_override_message_;
  std::optional<std::string> bytes =
      flags()->dataForFlagName(name(), std::nullopt);
  if (!bytes.has_value()) return default_message_;
  // Same bytes as the last successful parse: the cached record is returned without parsing again.
  if (data_.has_value() && *data_ == *bytes) return message_;
  if (proto_class_ == nullptr) return default_message_;
  // New() creates an empty message of the same concrete type as `proto_class_`.
  std::shared_ptr<google::protobuf::MessageLite> parsed(proto_class_->New());
  platform::ErrorPtr error;
  if (!BRDParseRecord(*bytes, *parsed, &error)) {
    static constexpr int kTypes[] = {VSPLogParameterTypeObject};
    VSPLogInternal(VSPLogLevelError, __FILE__, __func__, __LINE__,
                   BRDStandardVSPLogMetadata(), 1, kTypes,
                   "Could not parse data message from Brindle: %@", error);
    // The cache is cleared, so the next read of the same bad bytes parses and logs again.
    data_.reset();
    message_ = nullptr;
    return default_message_;
  }
  data_ = std::move(bytes);
  message_ = std::move(parsed);
  return message_;
}
