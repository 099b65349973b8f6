#ifndef IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPACCOUNTID_H_
#define IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPACCOUNTID_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/keyed_archiver.h"

// The account a piece of client data belongs to: a real account named by its
// obfuscated account id, or the fixed "no account". Immutable values, usable
// as service-registry scope tags (codable, with equality and hash that agree).
// Code holding a VSPAccountID tells the kinds apart by asking for the
// protocol: dynamic_cast<const VSPAmbrelAccountIDProtocol*>.
class VSPAccountID : public platform::Codable {
 public:
  // The account's string; none only for an account id decoded from an archive
  // that held no string.
  virtual std::optional<std::string> identifier() const = 0;
};

using VSPAccountIDRef = std::shared_ptr<const VSPAccountID>;

// The protocol of a real account's id.
class VSPAmbrelAccountIDProtocol : public VSPAccountID {
 public:
  virtual bool isAmbrelAccountID() const = 0;
  virtual std::optional<std::string> ambrelID() const = 0;
};

// The protocol of the no-account value.
class VSPNoAccountIDProtocol : public VSPAccountID {
 public:
  virtual bool isNoAccountID() const = 0;
};

class VSPAmbrelAccountID final
    : public VSPAmbrelAccountIDProtocol,
      public std::enable_shared_from_this<VSPAmbrelAccountID> {
 public:
  static constexpr absl::string_view kClassName = "VSPAmbrelAccountID";
  // The archive key the class writes, and the older key it prefers on read.
  static constexpr absl::string_view kCodingKey = "kVSPAmbrelAccountIDKey";
  static constexpr absl::string_view kLegacyCodingKey = "ambrelid";

  // accountIDWithAmbrelID: a new account id holding a copy of the string.
  static std::shared_ptr<const VSPAmbrelAccountID> accountIDWithAmbrelID(
      std::optional<std::string> ambrelID);
  // initWithAmbrelID:
  explicit VSPAmbrelAccountID(std::optional<std::string> ambrelID)
      : ambrel_id_(std::move(ambrelID)) {}

  std::optional<std::string> identifier() const override { return ambrel_id_; }
  std::optional<std::string> ambrelID() const override { return ambrel_id_; }
  bool isAmbrelAccountID() const override { return true; }
  // copyWithZone: the object is immutable, so a copy is the object itself.
  // Only for an account id held by a shared_ptr.
  std::shared_ptr<const VSPAmbrelAccountID> copy() const;

  absl::string_view class_name() const override { return kClassName; }
  // "AMBREL AccountID: <string>"
  std::string description() const override;
  // Equal to an object of the protocol VSPAmbrelAccountIDProtocol whose
  // identifier and ambrelID equal this one's; nothing else.
  bool isEqual(const platform::Object* other) const override;
  // The string's hash plus 2657, wrapping.
  uint64_t hash() const override;

  static bool SupportsSecureCoding() { return true; }
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<VSPAmbrelAccountID> InitWithCoder(
      const platform::KeyedUnarchiver& coder);

 private:
  const std::optional<std::string> ambrel_id_;
};

class VSPNoAccountID final : public VSPNoAccountIDProtocol {
 public:
  static constexpr absl::string_view kClassName = "VSPNoAccountID";
  static constexpr absl::string_view kIdentifier = "NO_ACCOUNT";

  // The one instance, made on first use.
  static std::shared_ptr<const VSPNoAccountID> sharedInstance();

  std::optional<std::string> identifier() const override {
    return std::string(kIdentifier);
  }
  bool isNoAccountID() const override { return true; }
  std::shared_ptr<const VSPNoAccountID> copy() const;

  absl::string_view class_name() const override { return kClassName; }
  // "NoAccount AccountID"
  std::string description() const override;
  // Equal to any object of the protocol VSPNoAccountIDProtocol with an equal
  // identifier.
  bool isEqual(const platform::Object* other) const override;
  // 6389.
  uint64_t hash() const override;

  static bool SupportsSecureCoding() { return true; }
  // Writes nothing; decoding yields the shared instance.
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<VSPNoAccountID> InitWithCoder(
      const platform::KeyedUnarchiver& coder);

 private:
  struct PrivateTag {};

 public:
  // initPrivate; only sharedInstance makes one.
  explicit VSPNoAccountID(PrivateTag) {}
};

#endif  // IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPACCOUNTID_H_
