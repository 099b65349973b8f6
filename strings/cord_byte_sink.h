// A byte sink that appends to an abseil cord.

#ifndef STRINGS_CORD_BYTE_SINK_H_
#define STRINGS_CORD_BYTE_SINK_H_

#include <cstddef>

#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "strings/byte_sink.h"

class CordByteSink : public strings::ByteSink {
 public:
  // Appends to `dest`, which the caller keeps alive.
  explicit CordByteSink(absl::Cord* dest) : dest_(dest) {}

  // Appends a copy.
  void Append(const char* bytes, size_t n) override;
  // Takes `piece` without copying: the cord gains a node that refers to the
  // caller's memory and calls `release(release_arg)` once no cord needs it any
  // more. An empty piece is released at once.
  void AppendExternalMemory(absl::string_view piece, void* release_arg,
                            void (*release)(void*)) override;
  // 512: shorter pieces are cheaper to copy than to track.
  size_t MinAppendExternalMemoryLength() const override;
  const void* GetTypeId() const override { return TypeId(); }

  // The token GetTypeId returns, by which CordReader recognises this sink.
  static const void* TypeId();

  absl::Cord* cord() const { return dest_; }

 private:
  absl::Cord* const dest_;
};

#endif  // STRINGS_CORD_BYTE_SINK_H_
