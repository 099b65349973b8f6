/*
 * Decides whether a string lies inside a non-writable loaded segment by walking each loaded
 * image's program headers with dl_iterate_phdr, passing the string's span in and the answer out
 * through a Search record.
 */
#include "platform/dispatch/static_text.h"

#include <link.h>

#include <cstdint>
#include <cstring>

namespace platform {
namespace internal {
namespace {

struct Search {
  uintptr_t begin;
  uintptr_t end;  // one past the terminator
  bool found = false;
};

int FindReadOnlySegment(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    // Only loadable segments without the write flag count.
    if (phdr.p_type != PT_LOAD || (phdr.p_flags & PF_W) != 0) continue;
    const uintptr_t begin = info->dlpi_addr + phdr.p_vaddr;
    const uintptr_t end = begin + phdr.p_memsz;
    if (search->begin >= begin && search->begin < end) {
      // The segment holding the first byte settles it: found only if the terminator fits too, and
      // returning 1 ends the walk.
      search->found = search->end <= end;
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool IsStaticText(const char* text) {
  const auto begin = reinterpret_cast<uintptr_t>(text);
  Search search{begin, begin + std::strlen(text) + 1};
  dl_iterate_phdr(&FindReadOnlySegment, &search);
  return search.found;
}

}  // namespace internal
}  // namespace platform
