/*
 * Walks a cord with a CharIterator and a count of bytes left: Peek and ReadFragment expose the
 * current chunk, Skip advances both, and the multi-byte reads build on them. ReadCord returns
 * ranges as cords that share the source's nodes, or as small copies. CopyTo picks a route by
 * length and sink type. position(), derived from length_ and available_, tells Subcord where the
 * unread bytes start, so it is read before each Skip.
 */
#include "strings/cord_reader.h"

#include <algorithm>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "compat/absl_adapters/cord_internals.h"
#include "compat/absl_adapters/endian.h"

namespace {

// Cords keep up to this many bytes inline: a shorter read is cheaper to copy
// than to share.
constexpr size_t kMaxInlineBytes = absl_adapters::kCordMaxInlineBytes;

// Cords copy appended ranges up to this size; from one byte more, sharing nodes
// pays.
constexpr size_t kMinBytesToShare = absl_adapters::kCordMaxBytesToCopy + 1;

void DeleteCord(void* cord) { delete static_cast<absl::Cord*>(cord); }

}  // namespace

void CordReader::ResetInternal(const absl::Cord& cord) {
  cord_ = &cord;
  length_ = cord.size();
  available_ = length_;
  it_ = cord.char_begin();
}

absl::string_view CordReader::Peek() {
  if (available_ == 0) return {};
  return absl::Cord::ChunkRemaining(it_);
}

void CordReader::Skip(size_t n) {
  DCHECK_LE(n, available_);
  // Debug builds stop on an overlong skip; other builds clamp, so available_ never underflows.
  n = std::min(n, available_);
  absl::Cord::Advance(&it_, n);
  available_ -= n;
}

bool CordReader::ReadFragment(absl::string_view* fragment) {
  if (available_ == 0) return false;
  *fragment = absl::Cord::ChunkRemaining(it_);
  Skip(fragment->size());
  return true;
}

void CordReader::ReadNSlowPath(size_t n, char* dest) {
  DCHECK_LE(n, available_);
  n = std::min(n, available_);
  // Each pass copies what the current chunk still holds; Skip then moves the iterator onto the
  // next chunk.
  while (n > 0) {
    const absl::string_view chunk = absl::Cord::ChunkRemaining(it_);
    const size_t take = std::min(n, chunk.size());
    std::memcpy(dest, chunk.data(), take);
    dest += take;
    n -= take;
    Skip(take);
  }
}

bool CordReader::Read32SlowPath(uint32_t* value) {
  // Checked before reading, so a failed read consumes nothing.
  if (available_ < 4) return false;
  char bytes[4];
  ReadNSlowPath(4, bytes);
  *value = absl_adapters::LoadLittleEndian32(bytes);
  return true;
}

bool CordReader::Read64(uint64_t* value) {
  if (available_ < 8) return false;
  char bytes[8];
  ReadN(8, bytes);
  *value = absl_adapters::LoadLittleEndian64(bytes);
  return true;
}

absl::Cord CordReader::ReadCord(size_t n) {
  if (n == 0) return absl::Cord();
  if (n > available_) {
    LOG(ERROR) << "CordReader::ReadCord() overran input.";
    n = available_;
  }
  // n was clamped to available_, which never exceeds length_, so n == length_ only when nothing
  // has been consumed; copying the Cord object shares all its nodes.
  if (n == length_) {  // The whole cord, none of it consumed yet.
    Skip(n);
    return *cord_;
  }
  if (n <= kMaxInlineBytes) {
    char bytes[kMaxInlineBytes];
    ReadNSlowPath(n, bytes);
    return absl::Cord(absl::string_view(bytes, n));
  }
  // position() must be taken before Skip lowers available_.
  absl::Cord shared = cord_->Subcord(position(), n);
  Skip(n);
  return shared;
}

void CordReader::CopyTo(strings::ByteSink* sink, size_t n) {
  // Below kMinBytesToShare a copy is cheaper; the type-token comparison identifies a CordByteSink,
  // which makes the static_cast valid.
  if (n < kMinBytesToShare) {
    ByteSource::CopyTo(sink, n);
  } else if (sink->GetTypeId() == CordByteSink::TypeId()) {
    CopyToCord(static_cast<CordByteSink*>(sink), n);
  } else {
    CopyToWithSharing(sink, n);
  }
}

void CordReader::CopyToCord(CordByteSink* sink, size_t n) {
  sink->cord()->Append(ReadCord(n));
}

void CordReader::CopyToWithSharing(strings::ByteSink* sink, size_t n) {
  const size_t min_shared = sink->MinAppendExternalMemoryLength();
  while (n > 0) {
    if (available_ == 0) {
      LOG(ERROR) << "CordReader::CopyTo() overran input.";
      return;
    }
    // Limited to both the current chunk and n, so each pass handles at most one chunk.
    const absl::string_view piece = Peek().substr(0, n);
    bool shared = false;
    if (piece.size() >= min_shared) {
      // The range lies in one chunk, so its subcord is one node referring to
      // the same bytes; the sink's release drops that reference.
      auto* holder = new absl::Cord(cord_->Subcord(position(), piece.size()));
      // TryFlat yields a view only when the subcord is one contiguous piece; the sink then owns
      // holder and frees it through DeleteCord.
      if (const absl::optional<absl::string_view> flat = holder->TryFlat()) {
        sink->AppendExternalMemory(*flat, holder, DeleteCord);
        shared = true;
      } else {
        delete holder;
      }
    }
    if (!shared) sink->Append(piece.data(), piece.size());
    Skip(piece.size());
    n -= piece.size();
  }
}
