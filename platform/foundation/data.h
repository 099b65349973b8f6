#ifndef PLATFORM_FOUNDATION_DATA_H_
#define PLATFORM_FOUNDATION_DATA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace platform {

// An immutable byte buffer that may own its bytes, share them, or only view
// bytes someone else keeps alive. Copies are cheap: they share the owner (a
// reference count), never the bytes. This is how datagrams and packets cross
// between the data path and the network objects without copying.
class Data {
 public:
  // Empty.
  Data() = default;

  // Owns a copy of the bytes.
  static Data Copy(const void* bytes, size_t size);
  static Data Copy(absl::string_view bytes) {
    return Copy(bytes.data(), bytes.size());
  }
  // Owns `bytes`, moved in.
  static Data FromString(std::string bytes);
  // Views bytes without owning them: the caller keeps them alive and unchanged
  // while any copy of this Data lives.
  static Data NoCopy(const void* bytes, size_t size) {
    return Data(nullptr, static_cast<const uint8_t*>(bytes), size);
  }
  // Views bytes that `owner` keeps alive; copies of the Data share `owner`.
  static Data Shared(std::shared_ptr<const void> owner, const void* bytes,
                     size_t size) {
    return Data(std::move(owner), static_cast<const uint8_t*>(bytes), size);
  }

  const uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  absl::string_view view() const {
    return absl::string_view(reinterpret_cast<const char*>(bytes_), size_);
  }
  absl::Span<const uint8_t> span() const {
    return absl::Span<const uint8_t>(bytes_, size_);
  }
  // What keeps the bytes alive; null for a view that owns nothing.
  const std::shared_ptr<const void>& owner() const { return owner_; }

  // "{length = 3, bytes = 0x010203}", with at most the first 24 bytes shown.
  std::string description() const;

  friend bool operator==(const Data& a, const Data& b) {
    return a.view() == b.view();
  }

 private:
  Data(std::shared_ptr<const void> owner, const uint8_t* bytes, size_t size)
      : owner_(std::move(owner)), bytes_(bytes), size_(size) {}

  std::shared_ptr<const void> owner_;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_DATA_H_
