#include "base/image_info.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/log/log.h"
#include "base/build_data.h"
#include "compat/absl_adapters/stack_examination.h"

#ifndef VT_SYMBOLIZE_URL_HOST
#define VT_SYMBOLIZE_URL_HOST "symbolize.vantor.invalid"
#endif

namespace util_os_core {
namespace {

constexpr char kSymbolizeUrlPrefix[] =
    "https://" VT_SYMBOLIZE_URL_HOST "/r/?trace=";
constexpr int kPieceSize = 100;

std::atomic<const LinkerBuildID* const*> initial_linker_build_ids{nullptr};

// Formats one piece of the link in a fixed buffer and hands it to the writer.
// Every append is bounded by the space left: a piece that would overflow is
// passed on in parts, so a long build id neither writes past the buffer nor
// loses characters. Allocates nothing (signal handlers use it).
class PieceWriter {
 public:
  PieceWriter(Writer* writer, void* arg) : writer_(writer), arg_(arg) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  void Append(char c) {
    if (end_ == buffer_ + kPieceSize - 1) Flush();
    *end_++ = c;
  }
  void Append(const char* text) {
    while (*text != '\0') Append(*text++);
  }
  // Lowercase hexadecimal of `value`.
  void AppendHex(uintptr_t value) {
    char digits[2 * sizeof(value)];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (n > 0) Append(digits[--n]);
  }
  // Passes what the buffer holds to the writer, if anything.
  void Flush() {
    if (end_ == buffer_) return;
    *end_ = '\0';
    writer_(buffer_, arg_);
    end_ = buffer_;
  }

 private:
  Writer* const writer_;
  void* const arg_;
  char buffer_[kPieceSize];
  char* end_ = buffer_;
};

}  // namespace

bool GetImageInfo(std::vector<ImageInfo>*) {
  LOG(INFO) << "GetImageInfo not implemented.";
  return false;
}

SegmentMapping GetSegmentMapping(const ImageInfo&, const SegmentInfo&) {
  LOG(INFO) << "GetSegmentMapping not implemented.";
  return SegmentMapping{};
}

void DumpSymbolizeURL(void* const pcs[], int count, Writer* writer, void* arg) {
  PieceWriter piece(writer, arg);
  writer(kSymbolizeUrlPrefix, arg);
  for (int i = 0; i < count; ++i) {
    uintptr_t pc = reinterpret_cast<uintptr_t>(pcs[i]);
    // Return addresses point after the call; the call itself is one before.
    if (i > 0 && pc != 0) --pc;
    piece.AppendHex(pc);
    if (i + 1 < count) piece.Append(',');
    piece.Flush();
  }
  writer("&map=", arg);
  const LinkerBuildID* const* ids =
      initial_linker_build_ids.load(std::memory_order_acquire);
  if (ids == nullptr || ids[0] == nullptr || count <= 0) return;
  bool wrote = false;
  for (int e = 0; ids[e] != nullptr; ++e) {
    const LinkerBuildID& id = *ids[e];
    bool hit = false;
    for (int i = 0; i < count && !hit; ++i) {
      const uintptr_t pc = reinterpret_cast<uintptr_t>(pcs[i]);
      hit = pc >= id.start && pc < id.start + id.size;
    }
    if (!hit) continue;
    if (wrote) piece.Append(',');
    piece.Append(id.build_id);
    piece.Append(':');
    piece.AppendHex(id.start);
    piece.Append('-');
    piece.AppendHex(id.start + id.size);
    if (id.file_offset != 0) {
      piece.Append('@');
      piece.AppendHex(id.file_offset);
    }
    piece.Flush();
    wrote = true;
  }
}

std::string GetSymbolizeURL(void* const pcs[], int count) {
  if (pcs == nullptr || count == 0) return "empty stack trace requested";
  std::string url;
  DumpSymbolizeURL(
      pcs, count,
      [](const char* text, void* out) {
        static_cast<std::string*>(out)->append(text);
      },
      &url);
  return url;
}

const LinkerBuildID* const* SignalSafeInitialLinkerBuildIDs() {
  return initial_linker_build_ids.load(std::memory_order_acquire);
}

namespace internal {

void DumpSymbolizeURLWithNewline(void* const pcs[], int count, Writer* writer,
                                 void* arg) {
  DumpSymbolizeURL(pcs, count, writer, arg);
  writer(" \n", arg);
}

void InitializeImageInfo() {
  const char* test_tmpdir = std::getenv("TEST_TMPDIR");
  if (test_tmpdir == nullptr && BuildData::TimestampAsInt() != 0) {
    absl_adapters::SetStackTraceHook(DumpSymbolizeURLWithNewline);
  }
  std::vector<ImageInfo> images;
  GetImageInfo(&images);
  // This platform lists no images, so the array holds only its terminator.
  static const LinkerBuildID* const kNoBuildIDs[] = {nullptr};
  initial_linker_build_ids.store(kNoBuildIDs, std::memory_order_release);
}

void SetLinkerBuildIDsForTesting(const LinkerBuildID* const* ids) {
  initial_linker_build_ids.store(ids, std::memory_order_release);
}

}  // namespace internal
}  // namespace util_os_core
