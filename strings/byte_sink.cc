/*
 * Implements the byte-sink base and four sinks. A caller either Appends bytes directly, or gets
 * memory from GetAppendBuffer, writes into it and then Appends that same pointer; the array sinks
 * detect bytes already at their write position and skip the copy. The base lends the caller's
 * scratch. The checked array sink lends its remaining room, falling back to scratch when too
 * little is left. The growing sink owns and reallocates its buffer, and the string sink lends the
 * string's spare capacity.
 */
#include "strings/byte_sink.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "strings/fatal_check.h"

namespace strings {
namespace {

// The base and the three array sinks call this check, but StringByteSink does not. So a zero
// min_capacity, or a scratch smaller than it, stops the process even when scratch would not be
// lent.
void CheckAppendBufferArguments(size_t min_capacity, size_t scratch_capacity) {
  STRINGS_FATAL_CHECK(min_capacity >= 1,
                      "An append buffer must have room for at least one byte.");
  STRINGS_FATAL_CHECK(
      scratch_capacity >= min_capacity,
      "The scratch buffer is smaller than the minimum capacity.");
}

}  // namespace

ByteSink::~ByteSink() = default;

void ByteSink::AppendExternalMemory(absl::string_view piece, void* release_arg,
                                    void (*release)(void*)) {
  // The bytes are appended first, so the memory is released only after the sink has taken them in.
  Append(piece.data(), piece.size());
  release(release_arg);
}

size_t ByteSink::MinAppendExternalMemoryLength() const {
  return std::numeric_limits<size_t>::max();
}

char* ByteSink::GetAppendBuffer(size_t min_capacity,
                                size_t desired_capacity_hint, char* scratch,
                                size_t scratch_capacity,
                                size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  *allocated_size = scratch_capacity;
  return scratch;
}

void ByteSink::Flush() {}

const void* ByteSink::GetTypeId() const { return nullptr; }

void UncheckedArrayByteSink::Append(const char* bytes, size_t n) {
  // Skipping the memcpy when bytes equals dest_ lets a caller Append the lent buffer after writing
  // into it. dest_ advances by n either way.
  if (bytes != dest_ && n > 0) std::memcpy(dest_, bytes, n);
  dest_ += n;
}

char* UncheckedArrayByteSink::GetAppendBuffer(size_t min_capacity,
                                              size_t desired_capacity_hint,
                                              char* scratch,
                                              size_t scratch_capacity,
                                              size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  *allocated_size = std::max(min_capacity, desired_capacity_hint);
  return dest_;
}

void CheckedArrayByteSink::Append(const char* bytes, size_t n) {
  // size_ never exceeds capacity_, so room does not wrap. For example, with 4 bytes of room and 6
  // offered, 4 are kept and the overflow flag is set.
  const size_t room = capacity_ - size_;
  const size_t kept = std::min(n, room);
  if (bytes != outbuf_ + size_ && kept > 0)
    std::memcpy(outbuf_ + size_, bytes, kept);
  size_ += kept;
  if (kept < n) overflowed_ = true;
}

char* CheckedArrayByteSink::GetAppendBuffer(size_t min_capacity,
                                            size_t desired_capacity_hint,
                                            char* scratch,
                                            size_t scratch_capacity,
                                            size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  const size_t room = capacity_ - size_;
  // The buffer's tail is lent only when it meets min_capacity. Otherwise the caller writes to
  // scratch, and the later Append copies what fits.
  if (room >= min_capacity) {
    *allocated_size = room;
    return outbuf_ + size_;
  }
  *allocated_size = scratch_capacity;
  return scratch;
}

GrowingArrayByteSink::GrowingArrayByteSink(size_t estimated_size)
    : capacity_(estimated_size), buffer_(new char[estimated_size]()) {}

void GrowingArrayByteSink::Reallocate(size_t new_capacity) {
  std::unique_ptr<char[]> grown(new char[new_capacity]());
  // size_ is clipped when the new capacity is below it. The new buffer is zero-filled past the
  // copied bytes.
  size_ = std::min(size_, new_capacity);
  if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
  buffer_ = std::move(grown);
  capacity_ = new_capacity;
}

void GrowingArrayByteSink::Append(const char* bytes, size_t n) {
  // capacity_ - size_ is the free room. A larger n grows the buffer by half or to exactly size_ +
  // n, whichever is larger; for example, capacity 10 with 11 bytes gives max(15, 11) = 15.
  if (n > capacity_ - size_) {
    // The bytes may lie in the old buffer, so they are copied before it is
    // freed.
    const size_t new_capacity = std::max(capacity_ + capacity_ / 2, size_ + n);
    std::unique_ptr<char[]> grown(new char[new_capacity]());
    if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
    std::memcpy(grown.get() + size_, bytes, n);
    buffer_ = std::move(grown);
    capacity_ = new_capacity;
    size_ += n;
    return;
  }
  char* const end = buffer_.get() + size_;
  if (bytes != end && n > 0)
    std::memmove(end, bytes, n);  // memmove: the bytes may be our own.
  size_ += n;
}

char* GrowingArrayByteSink::GetAppendBuffer(size_t min_capacity,
                                            size_t desired_capacity_hint,
                                            char* scratch,
                                            size_t scratch_capacity,
                                            size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  // The buffer grows by half or to size_ plus the larger request. For example, capacity 4, size 4
  // and a request of (3, 10) give max(6, 14) = 14. All free room is then lent, which may be more
  // than was asked.
  if (capacity_ - size_ < min_capacity) {
    Reallocate(std::max(capacity_ + capacity_ / 2,
                        size_ + std::max(min_capacity, desired_capacity_hint)));
  }
  *allocated_size = capacity_ - size_;
  return buffer_.get() + size_;
}

void GrowingArrayByteSink::Expand(size_t extra) {
  Reallocate(std::max(capacity_ + capacity_ / 2, capacity_ + extra));
}

void GrowingArrayByteSink::ShrinkToFit() {
  // Shrinks when more than a quarter is unused. With capacity 257, 192 used gives 768 < 771 and
  // shrinks, while 193 used gives 772 and keeps the buffer.
  if (capacity_ > 256 && size_ * 4 < capacity_ * 3) Reallocate(size_);
}

std::unique_ptr<char[]> GrowingArrayByteSink::GetBuffer(size_t* nbytes) {
  ShrinkToFit();
  *nbytes = size_;
  std::unique_ptr<char[]> buffer = std::move(buffer_);
  // Zeroing capacity_ and size_ keeps the emptied sink consistent: a later Append grows from 0 to
  // exactly what it needs, e.g. 1 byte gives max(0, 1) = 1.
  capacity_ = 0;
  size_ = 0;
  return buffer;
}

void StringByteSink::Append(const char* bytes, size_t n) {
  if (n == 0) return;
  // Bytes written into the lent buffer already sit just past the string's end,
  // within its capacity: appending them copies each byte onto itself and moves
  // the end over them. (resize would zero-fill them first.)
  dest_->append(bytes, n);
}

char* StringByteSink::GetAppendBuffer(size_t min_capacity,
                                      size_t desired_capacity_hint,
                                      char* scratch, size_t scratch_capacity,
                                      size_t* allocated_size) {
  const size_t size = dest_->size();
  // The needed room is measured from size(). Reserving at least double the capacity means repeated
  // small requests do not reallocate each time.
  const size_t wanted = size + std::max(min_capacity, desired_capacity_hint);
  if (dest_->capacity() < wanted)
    dest_->reserve(std::max(wanted, 2 * dest_->capacity()));
  *allocated_size = dest_->capacity() - size;
  // data() is read after reserve, because reserve may move the storage.
  return dest_->data() + size;
}

}  // namespace strings
