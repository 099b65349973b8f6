// Byte sinks: destinations that take bytes in, possibly into memory they lend
// out, possibly by taking over memory the caller owns.

#ifndef STRINGS_BYTE_SINK_H_
#define STRINGS_BYTE_SINK_H_

#include <cstddef>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"

namespace strings {

class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink();

  // Takes in `n` bytes. They may lie in a buffer this sink lent through
  // GetAppendBuffer.
  virtual void Append(const char* bytes, size_t n) = 0;

  // Takes in `piece` and calls `release(release_arg)` once the sink no longer
  // needs the memory. This base appends a copy and releases at once; sinks that
  // can keep the memory itself say so through MinAppendExternalMemoryLength.
  virtual void AppendExternalMemory(absl::string_view piece, void* release_arg,
                                    void (*release)(void*));

  // The shortest piece worth handing to AppendExternalMemory instead of Append.
  // The base's largest size value means: never.
  virtual size_t MinAppendExternalMemoryLength() const;

  // Lends a buffer of at least `min_capacity` bytes, ideally
  // `desired_capacity_hint`, and stores its size in `allocated_size`; the
  // caller writes into it and then Appends what it wrote. This base lends
  // `scratch`, which must hold `scratch_capacity` >= `min_capacity` >= 1 bytes;
  // otherwise the process stops.
  virtual char* GetAppendBuffer(size_t min_capacity,
                                size_t desired_capacity_hint, char* scratch,
                                size_t scratch_capacity,
                                size_t* allocated_size);

  // Pushes buffered bytes on. The base has none.
  virtual void Flush();

  // A token that identifies the sink's class, so that a source can recognise a
  // sink it has a faster road to; null here.
  virtual const void* GetTypeId() const;
};

// Writes to memory the caller guarantees is large enough.
class UncheckedArrayByteSink : public ByteSink {
 public:
  explicit UncheckedArrayByteSink(char* dest) : dest_(dest) {}

  void Append(const char* bytes, size_t n) override;
  // Lends the write position with max(min_capacity, desired_capacity_hint) as
  // its size.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;

  // The next write position.
  char* CurrentDestination() const { return dest_; }

 private:
  char* dest_;
};

// Writes into a fixed buffer, keeping what fits and flagging the rest.
class CheckedArrayByteSink : public ByteSink {
 public:
  CheckedArrayByteSink(char* outbuf, size_t capacity)
      : outbuf_(outbuf), capacity_(capacity) {}

  // Copies as much as fits; when not everything fits, sets the overflow flag.
  void Append(const char* bytes, size_t n) override;
  // Lends the rest of the buffer when at least `min_capacity` bytes are left,
  // otherwise `scratch`.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;

  size_t NumberOfBytesWritten() const { return size_; }
  bool Overflowed() const { return overflowed_; }

 private:
  char* const outbuf_;
  const size_t capacity_;
  size_t size_ = 0;
  bool overflowed_ = false;
};

// Writes into a buffer of its own that grows by half as needed, and hands it
// over at the end.
class GrowingArrayByteSink : public ByteSink {
 public:
  // Starts with a zero-filled buffer of `estimated_size` bytes.
  explicit GrowingArrayByteSink(size_t estimated_size);

  void Append(const char* bytes, size_t n) override;
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;

  // Grows to max(1.5 * capacity, capacity + extra).
  void Expand(size_t extra);
  // Reallocates to exactly the bytes written when the capacity is above 256 and
  // less than three quarters is used.
  void ShrinkToFit();
  // Shrinks as ShrinkToFit, then hands the buffer and the number of bytes
  // written to the caller; the sink is empty afterwards.
  std::unique_ptr<char[]> GetBuffer(size_t* nbytes);

  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }

 private:
  // Moves the content into a new zero-filled buffer of `new_capacity` bytes.
  void Reallocate(size_t new_capacity);

  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
};

// Appends to a string the caller owns.
class StringByteSink : public ByteSink {
 public:
  explicit StringByteSink(std::string* dest) : dest_(dest) {}

  // Bytes that start exactly at the string's end (written into the lent buffer)
  // only extend the string over them; any other bytes are appended as a copy.
  void Append(const char* bytes, size_t n) override;
  // Makes sure the string's capacity holds its length plus max(min_capacity,
  // desired_capacity_hint), growing to at least twice the old capacity, and
  // lends the storage just past the string's end with all the spare capacity as
  // its size. Until the matching Append, the string's terminator may be
  // overwritten.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;

 private:
  std::string* const dest_;
};

// Discards everything.
class NullByteSink : public ByteSink {
 public:
  void Append(const char* bytes, size_t n) override {}
};

}  // namespace strings

#endif  // STRINGS_BYTE_SINK_H_
