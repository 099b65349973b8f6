// Image information: what this platform can say about the images loaded into
// the process (nothing: the queries log that they are not implemented), and the
// symbolization link of a stack trace that the stack dumps print.

#ifndef BASE_IMAGE_INFO_H_
#define BASE_IMAGE_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/commandlineflags.h"

DECLARE_LEGACY_FLAG_bool(util_os_core_image_info_use_realpath);

namespace util_os_core {

struct ImageInfo {
  std::string path;
  std::string build_id;
  uintptr_t start = 0;
  uintptr_t size = 0;
};

struct SegmentInfo {
  uintptr_t vaddr = 0;
  uintptr_t size = 0;
  uintptr_t file_offset = 0;
};

struct SegmentMapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  uintptr_t offset = 0;
};

// An entry of the build-id array: an image's build id and where it is mapped.
struct LinkerBuildID {
  const void* reserved;
  const char* build_id;
  uintptr_t start;
  uintptr_t size;
  uintptr_t file_offset;  // 0 when none.
};

// Logs "GetImageInfo not implemented." and returns false; `images` untouched.
bool GetImageInfo(std::vector<ImageInfo>* images);
// Logs "GetSegmentMapping not implemented." and returns an empty mapping.
SegmentMapping GetSegmentMapping(const ImageInfo& image,
                                 const SegmentInfo& segment);

using Writer = void(const char* text, void* arg);

// Writes the symbolization link of the `count` program counters piece by piece
// through `writer`. Async-signal-safe: allocates nothing.
void DumpSymbolizeURL(void* const pcs[], int count, Writer* writer, void* arg);
// The same link as one text; "empty stack trace requested" without counters.
std::string GetSymbolizeURL(void* const pcs[], int count);

// The null-terminated build-id array; null until the image-information module
// has run. Async-signal-safe.
const LinkerBuildID* const* SignalSafeInitialLinkerBuildIDs();

namespace internal {
// The module's work (what its initializer runs), and the link variant that
// abseil's stack dumps call: the link, then " \n".
void InitializeImageInfo();
void DumpSymbolizeURLWithNewline(void* const pcs[], int count, Writer* writer,
                                 void* arg);
// Puts `ids` in place as the build-id array (tests; null restores none).
void SetLinkerBuildIDsForTesting(const LinkerBuildID* const* ids);
}  // namespace internal

}  // namespace util_os_core

#endif  // BASE_IMAGE_INFO_H_
