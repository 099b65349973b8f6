// A byte source over an abseil cord that walks its chunks in place, never
// flattening it, and hands bytes on by sharing the cord's nodes where that
// beats copying.

#ifndef STRINGS_CORD_READER_H_
#define STRINGS_CORD_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "compat/absl_adapters/endian.h"
#include "strings/byte_sink.h"
#include "strings/byte_source.h"
#include "strings/cord_byte_sink.h"

class CordReader : public strings::ByteSource {
 public:
  // Reads `cord` from its start. The cord must outlive the reader and stay
  // unchanged while it is read.
  explicit CordReader(const absl::Cord& cord) { ResetInternal(cord); }
  explicit CordReader(absl::Cord&&) =
      delete;  // A temporary would be gone before the first read.

  // Starts over on `cord`, with the same conditions.
  void Reset(const absl::Cord& cord) { ResetInternal(cord); }
  void Reset(absl::Cord&&) = delete;

  size_t Available() const override { return available_; }
  // The unread rest of the current chunk.
  absl::string_view Peek() override;
  // Skips within the current chunk, or straight to the chunk that holds the
  // target position.
  void Skip(size_t n) override;
  // Copies below 512 bytes as any source does. Longer ranges go to a
  // CordByteSink as shared nodes (CopyToCord), and to other sinks chunk by
  // chunk (CopyToWithSharing). Asking for more than is left logs an overrun
  // line and copies what is left.
  void CopyTo(strings::ByteSink* sink, size_t n) override;

  // Consumes the unread rest of the current chunk into `fragment`; false at the
  // end.
  bool ReadFragment(absl::string_view* fragment);

  // Copies the next `n` bytes to `dest` and consumes them. `n` must not exceed
  // Available() (debug builds stop; other builds copy what is left).
  void ReadN(size_t n, char* dest) {
    const absl::string_view chunk = Peek();
    if (n <= chunk.size()) {
      if (n > 0) std::memcpy(dest, chunk.data(), n);
      Skip(n);
    } else {
      ReadNSlowPath(n, dest);
    }
  }
  // ReadN across chunks.
  void ReadNSlowPath(size_t n, char* dest);

  // The next 4 or 8 bytes as a little-endian number; false, consuming nothing,
  // when fewer remain.
  bool Read32(uint32_t* value) {
    const absl::string_view chunk = Peek();
    if (chunk.size() < 4) return Read32SlowPath(value);
    *value = absl_adapters::LoadLittleEndian32(chunk.data());
    Skip(4);
    return true;
  }
  bool Read32SlowPath(uint32_t* value);
  bool Read64(uint64_t* value);

  // The next `n` bytes as a cord. Reads of more than 15 bytes share the cord's
  // nodes (the whole cord when it is read whole); shorter ones copy into an
  // inline cord. Asking for more than is left logs "CordReader::ReadCord()
  // overran input." and reads what is left.
  absl::Cord ReadCord(size_t n);

  // Appends ReadCord(n) to the sink's cord.
  void CopyToCord(CordByteSink* sink, size_t n);

  // Hands each chunk piece of at least the sink's
  // MinAppendExternalMemoryLength() over as external memory that holds a
  // reference on its node until the sink releases it; appends shorter pieces as
  // copies. When the cord ends first, logs "CordReader::CopyTo() overran
  // input.".
  void CopyToWithSharing(strings::ByteSink* sink, size_t n);

 private:
  void ResetInternal(const absl::Cord& cord);

  // The offset of the next unread byte.
  size_t position() const { return length_ - available_; }

  const absl::Cord* cord_;
  size_t length_;     // The cord's length at the reset.
  size_t available_;  // Bytes not yet consumed.
  // Stands on the next unread byte. Its chunk walk moves straight down the
  // cord's tree when skipping.
  absl::Cord::CharIterator it_;
};

#endif  // STRINGS_CORD_READER_H_
