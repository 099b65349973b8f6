/*
 * Forwards ByteSink calls to the cord it points at: Append copies, AppendExternalMemory wraps the
 * bytes in an external node that calls the caller's release.
 */
#include "strings/cord_byte_sink.h"

void CordByteSink::Append(const char* bytes, size_t n) {
  dest_->Append(absl::string_view(bytes, n));
}

void CordByteSink::AppendExternalMemory(absl::string_view piece,
                                        void* release_arg,
                                        void (*release)(void*)) {
  if (piece.empty()) {
    release(release_arg);
    return;
  }
  dest_->Append(absl::MakeCordFromExternal(
      piece, [release, release_arg] { release(release_arg); }));
}

size_t CordByteSink::MinAppendExternalMemoryLength() const { return 512; }

const void* CordByteSink::TypeId() {
  // Only the address matters: no other object shares it, so it works as a type token.
  static const char kToken = 0;
  return &kToken;
}
