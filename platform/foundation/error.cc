/*
 * Implements the error object: construction, user-info lookup, equality, text and secure coding.
 * Each user-info entry holds either a property-list value or a shared object, and every method
 * branches on which of the two it holds. Encoding wraps each value in a one-key dictionary under
 * "$value" and stores codable objects as archived objects. InitWithCoder undoes this: it treats
 * any dictionary holding "$value" as a value and hands the rest to the unarchiver, which enforces
 * the allowed classes.
 */
#include "platform/foundation/error.h"

#include <string.h>

#include <functional>

#include "absl/strings/str_cat.h"

namespace platform {
namespace {

constexpr absl::string_view kValueKey = "$value";

}  // namespace

ErrorPtr Error::Create(std::string domain, int64_t code, UserInfo user_info) {
  return std::make_shared<const Error>(std::move(domain), code,
                                       std::move(user_info));
}

ErrorPtr Error::FromErrno(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = strerror_r(errno_value, buffer, sizeof(buffer));
  UserInfo info;
  info.emplace(std::string(kLocalizedDescriptionKey), Value(text));
  return Create(std::string(kPosixErrorDomain), errno_value, std::move(info));
}

std::string Error::localized_description() const {
  const Value* text = UserInfoValue(kLocalizedDescriptionKey);
  // A description entry that is not a string is ignored, and the generic text is used instead.
  if (text != nullptr && text->is_string()) return *text->string_value();
  return absl::StrCat("The operation could not be completed. (", domain_,
                      " error ", code_, ".)");
}

const Value* Error::UserInfoValue(absl::string_view key) const {
  auto it = user_info_.find(key);
  if (it == user_info_.end()) return nullptr;
  // get_if yields null when the entry holds an object rather than a value.
  return std::get_if<Value>(&it->second);
}

std::shared_ptr<const Object> Error::UserInfoObjectEntry(
    absl::string_view key) const {
  auto it = user_info_.find(key);
  if (it == user_info_.end()) return nullptr;
  const auto* object = std::get_if<std::shared_ptr<const Object>>(&it->second);
  return object != nullptr ? *object : nullptr;
}

bool Error::isEqual(const Object* other) const {
  if (other == this) return true;
  const auto* error = dynamic_cast<const Error*>(other);
  // Different sizes end the comparison early, and equal sizes let the loop below walk both maps in
  // step.
  if (error == nullptr || error->domain_ != domain_ || error->code_ != code_ ||
      error->user_info_.size() != user_info_.size()) {
    return false;
  }
  // Both maps are sorted by the same comparator, so equal maps line up entry by entry.
  for (auto a = user_info_.begin(), b = error->user_info_.begin();
       a != user_info_.end(); ++a, ++b) {
    // Matching alternative indices mean the std::get calls below cannot throw bad_variant_access.
    if (a->first != b->first || a->second.index() != b->second.index())
      return false;
    if (const Value* value = std::get_if<Value>(&a->second)) {
      if (!(*value == std::get<Value>(b->second))) return false;
    } else if (!ObjectsEqual(
                   std::get<std::shared_ptr<const Object>>(a->second).get(),
                   std::get<std::shared_ptr<const Object>>(b->second).get())) {
      return false;
    }
  }
  return true;
}

uint64_t Error::hash() const {
  // Only domain and code are hashed, so any two errors that isEqual accepts hash alike; the user
  // info never affects the hash.
  return static_cast<uint64_t>(code_) * 31 + std::hash<std::string>()(domain_);
}

std::string Error::description() const {
  std::string out =
      absl::StrCat("Error Domain=", domain_, " Code=", code_, " \"",
                   localized_description(), "\" UserInfo={");
  bool first = true;
  for (const auto& [key, entry] : user_info_) {
    if (!first) out.append(", ");
    first = false;
    absl::StrAppend(&out, key, "=");
    if (const Value* value = std::get_if<Value>(&entry)) {
      out.append(value->description());
    } else {
      const auto& object = std::get<std::shared_ptr<const Object>>(entry);
      // A null object entry prints as "(null)".
      out.append(object != nullptr ? object->description() : "(null)");
    }
  }
  out.push_back('}');
  return out;
}

void Error::EncodeWithCoder(KeyedArchiver& coder) const {
  coder.EncodeString("domain", domain_);
  coder.EncodeInteger("code", code_);
  // Each entry is wrapped, so that a value that happens to look like an
  // archived object stays a value.
  Value::Dictionary info;
  for (const auto& [key, entry] : user_info_) {
    if (const Value* value = std::get_if<Value>(&entry)) {
      info.emplace(key,
                   Value(Value::Dictionary{{std::string(kValueKey), *value}}));
    } else if (const auto* codable = dynamic_cast<const Codable*>(
                   std::get<std::shared_ptr<const Object>>(entry).get())) {
      // Objects that are not Codable match neither branch and are left out of the archive.
      info.emplace(key, KeyedArchiver::EncodedObject(*codable));
    }
  }
  coder.EncodeValue("userInfo", Value(std::move(info)));
}

std::shared_ptr<Error> Error::InitWithCoder(const KeyedUnarchiver& coder) {
  UserInfo user_info;
  if (const Value* info = coder.DecodeValue("userInfo")) {
    // A userInfo field that is present but not a dictionary fails the whole decode; an absent one
    // leaves the user info empty.
    if (!info->is_dictionary()) return nullptr;
    for (const auto& [key, entry] : *info->dictionary()) {
      // An entry holding a "$value" key is taken as a wrapped value, in the form EncodeWithCoder
      // wrote it.
      if (const Value* value = entry.Find(kValueKey)) {
        user_info.emplace(key, *value);
        continue;
      }
      std::shared_ptr<Codable> object = coder.DecodeObjectFromValue(entry);
      if (object == nullptr)
        return nullptr;  // a class outside the allowed list
      user_info.emplace(key, std::shared_ptr<const Object>(std::move(object)));
    }
  }
  // Missing or mistyped domain and code fields decode as the empty string and zero.
  return std::make_shared<Error>(coder.DecodeString("domain"),
                                 coder.DecodeInteger("code"),
                                 std::move(user_info));
}

}  // namespace platform
