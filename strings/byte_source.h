// Byte sources: streams that hand out their bytes in contiguous pieces.

#ifndef STRINGS_BYTE_SOURCE_H_
#define STRINGS_BYTE_SOURCE_H_

#include <cstddef>

#include "absl/strings/string_view.h"
#include "strings/byte_sink.h"

namespace strings {

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource();

  // The number of bytes left.
  virtual size_t Available() const = 0;

  // The next contiguous piece of the bytes left, without consuming it; empty
  // only at the end. Valid until the next call that changes the source.
  virtual absl::string_view Peek() = 0;

  // Consumes `n` bytes. Skipping more than Available() is a caller error: debug
  // builds stop, other builds skip what is left.
  virtual void Skip(size_t n) = 0;

  // Appends the next `n` bytes to `sink` and consumes them. When the source
  // ends first, logs "ByteSource::CopyTo() overran input." and stops there.
  virtual void CopyTo(ByteSink* sink, size_t n);
};

// The bytes of a view the caller keeps alive.
class ArrayByteSource : public ByteSource {
 public:
  explicit ArrayByteSource(absl::string_view bytes) : input_(bytes) {}

  size_t Available() const override { return input_.size(); }
  absl::string_view Peek() override { return input_; }
  void Skip(size_t n) override;

 private:
  absl::string_view input_;  // The bytes not yet read.
};

// At most `limit` bytes of another source, which the caller keeps alive.
class LimitByteSource : public ByteSource {
 public:
  LimitByteSource(ByteSource* source, size_t limit)
      : source_(source), limit_(limit) {}

  size_t Available() const override;
  absl::string_view Peek() override;
  // Skip and CopyTo forward to the source and lower the limit; asking for more
  // than the limit is a caller error (debug builds stop, other builds stop at
  // the limit).
  void Skip(size_t n) override;
  void CopyTo(ByteSink* sink, size_t n) override;

 private:
  ByteSource* const source_;
  size_t limit_;  // Bytes still allowed.
};

}  // namespace strings

#endif  // STRINGS_BYTE_SOURCE_H_
