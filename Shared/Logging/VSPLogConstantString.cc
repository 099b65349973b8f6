/*
 * Gives constant strings byte-range reads, equality by text alone and a hash of the text, so equal
 * strings always hash equal.
 */
#include "Shared/Logging/VSPLogConstantString.h"

#include <functional>

std::string VSPLogConstantString::getCharacters(size_t location,
                                                size_t length) const {
  // Example with "abc": location 3 returns empty before substr, which throws past the end, and (1,
  // 10) gives "bc" because substr clamps the length.
  if (location >= string_.size()) return std::string();
  return string_.substr(location, length);
}

bool VSPLogConstantString::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* constant = dynamic_cast<const VSPLogConstantString*>(other);
  return constant != nullptr && constant->string_ == string_;
}

uint64_t VSPLogConstantString::hash() const {
  return std::hash<std::string>()(string_);
}
