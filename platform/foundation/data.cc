/*
 * Makes Data values that own their bytes and prints them. Copy copies the bytes into a string.
 * FromString moves that string into a shared owner and points the Data at its characters.
 * description prints the length with a hex prefix of the bytes.
 */
#include "platform/foundation/data.h"

#include <algorithm>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace platform {
namespace {

constexpr size_t kDescribedBytes = 24;

}  // namespace

Data Data::Copy(const void* bytes, size_t size) {
  return FromString(std::string(static_cast<const char*>(bytes), size));
}

Data Data::FromString(std::string bytes) {
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  const auto* start = reinterpret_cast<const uint8_t*>(owner->data());
  const size_t size = owner->size();
  return Data(std::move(owner), start, size);
}

std::string Data::description() const {
  // A 30-byte Data shows its first 24 bytes as 48 hex digits, followed by "...".
  const absl::string_view shown = view().substr(0, kDescribedBytes);
  return absl::StrCat("{length = ", size_, ", bytes = 0x",
                      absl::BytesToHexString(shown),
                      size_ > kDescribedBytes ? "..." : "", "}");
}

}  // namespace platform
