/*
 * Implements the two kinds of account id: one holding an optional account string, and a no-account
 * value with a single shared instance. Equality looks for the other object's protocol through
 * dynamic_cast and then compares strings, so another class of the same protocol can compare equal.
 * The hash adds a fixed salt to the string's hash, or is a constant for no account. Encoding
 * writes the string under kCodingKey, while decoding prefers kLegacyCodingKey when the archive
 * holds it. Since instances never change, copy returns the same object.
 */
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAccountID.h"

#include <functional>

#include "absl/strings/str_cat.h"

namespace {

constexpr uint64_t kAmbrelAccountIDHashSalt = 2657;
constexpr uint64_t kNoAccountIDHash = 6389;

}  // namespace

std::shared_ptr<const VSPAmbrelAccountID>
VSPAmbrelAccountID::accountIDWithAmbrelID(std::optional<std::string> ambrelID) {
  return std::make_shared<const VSPAmbrelAccountID>(std::move(ambrelID));
}

std::shared_ptr<const VSPAmbrelAccountID> VSPAmbrelAccountID::copy() const {
  // shared_from_this throws std::bad_weak_ptr if no shared_ptr owns this object.
  return shared_from_this();
}

std::string VSPAmbrelAccountID::description() const {
  // An absent string prints as "(null)". An empty string prints nothing after the colon and space.
  return absl::StrCat("AMBREL AccountID: ", ambrel_id_.value_or("(null)"));
}

bool VSPAmbrelAccountID::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* ambrel = dynamic_cast<const VSPAmbrelAccountIDProtocol*>(other);
  if (ambrel == nullptr) return false;
  // Both getters are compared because another class of the protocol may return different values
  // from them. Two absent strings compare equal, since two empty optionals are equal.
  return ambrel->identifier() == identifier() &&
         ambrel->ambrelID() == ambrelID();
}

uint64_t VSPAmbrelAccountID::hash() const {
  const uint64_t string_hash =
      ambrel_id_.has_value() ? std::hash<std::string>{}(*ambrel_id_) : 0;
  return string_hash + kAmbrelAccountIDHashSalt;
}

void VSPAmbrelAccountID::EncodeWithCoder(platform::KeyedArchiver& coder) const {
  // An absent string writes no key, so decoding it yields an absent string again.
  if (ambrel_id_.has_value()) coder.EncodeString(kCodingKey, *ambrel_id_);
}

std::shared_ptr<VSPAmbrelAccountID> VSPAmbrelAccountID::InitWithCoder(
    const platform::KeyedUnarchiver& coder) {
  // When the archive holds both keys, the legacy key wins.
  const absl::string_view key =
      coder.ContainsValue(kLegacyCodingKey) ? kLegacyCodingKey : kCodingKey;
  std::optional<std::string> ambrel_id;
  // A missing key or a non-string value gives an absent string instead of a decoding failure.
  if (const platform::Value* value = coder.DecodeValue(key);
      value != nullptr && value->is_string()) {
    ambrel_id = *value->string_value();
  }
  return std::make_shared<VSPAmbrelAccountID>(std::move(ambrel_id));
}

std::shared_ptr<const VSPNoAccountID> VSPNoAccountID::sharedInstance() {
  // The heap shared_ptr is never freed, so the instance outlives static destruction. A
  // function-local static is initialized once, even with threads.
  static auto* instance = new std::shared_ptr<const VSPNoAccountID>(
      std::make_shared<const VSPNoAccountID>(PrivateTag{}));
  return *instance;
}

std::shared_ptr<const VSPNoAccountID> VSPNoAccountID::copy() const {
  return sharedInstance();
}

std::string VSPNoAccountID::description() const {
  return "NoAccount AccountID";
}

bool VSPNoAccountID::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* none = dynamic_cast<const VSPNoAccountIDProtocol*>(other);
  // The class is not checked: any object of the no-account protocol whose identifier is
  // "NO_ACCOUNT" compares equal.
  return none != nullptr && none->identifier() == identifier();
}

uint64_t VSPNoAccountID::hash() const { return kNoAccountIDHash; }

void VSPNoAccountID::EncodeWithCoder(platform::KeyedArchiver& coder) const {
  static_cast<void>(coder);
}

std::shared_ptr<VSPNoAccountID> VSPNoAccountID::InitWithCoder(
    const platform::KeyedUnarchiver& coder) {
  static_cast<void>(coder);
  // The decoder's result type is mutable; the instance itself never changes.
  return std::const_pointer_cast<VSPNoAccountID>(sharedInstance());
}
