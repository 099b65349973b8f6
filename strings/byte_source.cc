/*
 * Implements piecewise reading. CopyTo loops Peek, Append and Skip until n bytes have moved or the
 * input runs out. The limit source clips each call to its remaining limit before forwarding it.
 */
#include "strings/byte_source.h"

#include <algorithm>

#include "absl/log/check.h"
#include "absl/log/log.h"

namespace strings {

ByteSource::~ByteSource() = default;

void ByteSource::CopyTo(ByteSink* sink, size_t n) {
  while (n > 0) {
    absl::string_view piece = Peek();
    if (piece.empty()) {
      LOG(ERROR) << "ByteSource::CopyTo() overran input.";
      return;
    }
    // The piece is clipped to the bytes still wanted, so the source is never consumed past n.
    piece = piece.substr(0, n);
    sink->Append(piece.data(), piece.size());
    Skip(piece.size());
    n -= piece.size();
  }
}

void ArrayByteSource::Skip(size_t n) {
  DCHECK_LE(n, input_.size());
  input_.remove_prefix(std::min(n, input_.size()));
}

size_t LimitByteSource::Available() const {
  return std::min(source_->Available(), limit_);
}

absl::string_view LimitByteSource::Peek() {
  // Peek consumes nothing, so limit_ stays unchanged here; only Skip and CopyTo lower it.
  return source_->Peek().substr(0, limit_);
}

void LimitByteSource::Skip(size_t n) {
  DCHECK_LE(n, limit_);
  n = std::min(n, limit_);
  source_->Skip(n);
  limit_ -= n;
}

void LimitByteSource::CopyTo(ByteSink* sink, size_t n) {
  DCHECK_LE(n, limit_);
  n = std::min(n, limit_);
  source_->CopyTo(sink, n);
  limit_ -= n;
}

}  // namespace strings
