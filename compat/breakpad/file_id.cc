#include "compat/breakpad/file_id.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace breakpad {
namespace {

constexpr char kGnuNoteName[] = "GNU";  // with its NUL, as the note stores it

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Walks the notes of one PT_NOTE segment for the build-id. Notes are checked
// against the segment's size before each read: a truncated note ends the walk.
std::optional<ModuleIdentifier> BuildIdInNotes(const uint8_t* notes,
                                               size_t size) {
  size_t offset = 0;
  while (size - offset >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + offset, sizeof(header));
    offset += sizeof(header);
    const size_t name_size = Align4(header.n_namesz);
    const size_t desc_size = Align4(header.n_descsz);
    if (name_size > size - offset || desc_size > size - offset - name_size ||
        header.n_descsz > desc_size)
      return std::nullopt;
    const uint8_t* name = notes + offset;
    const uint8_t* desc = name + name_size;
    offset += name_size + desc_size;
    if (header.n_type != NT_GNU_BUILD_ID ||
        header.n_namesz != sizeof(kGnuNoteName) ||
        std::memcmp(name, kGnuNoteName, sizeof(kGnuNoteName)) != 0)
      continue;
    ModuleIdentifier identifier{};
    std::copy_n(desc, std::min<size_t>(header.n_descsz, identifier.size()),
                identifier.begin());
    return identifier;
  }
  return std::nullopt;
}

struct Lookup {
  std::string_view path;
  std::optional<ModuleIdentifier> identifier;
};

int FindImage(dl_phdr_info* info, size_t, void* data) {
  auto* lookup = static_cast<Lookup*>(data);
  const std::string_view name =
      info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (name != lookup->path) return 0;
  lookup->identifier = IdentifierFromProgramHeaders(
      info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum);
  return 1;
}

}  // namespace

std::optional<ModuleIdentifier> IdentifierFromProgramHeaders(
    ElfW(Addr) load_bias, const ElfW(Phdr) * phdrs, size_t phdr_count) {
  for (size_t i = 0; i < phdr_count; ++i) {
    if (phdrs[i].p_type != PT_NOTE) continue;
    std::optional<ModuleIdentifier> identifier = BuildIdInNotes(
        reinterpret_cast<const uint8_t*>(load_bias + phdrs[i].p_vaddr),
        phdrs[i].p_memsz);
    if (identifier.has_value()) return identifier;
  }
  return std::nullopt;
}

std::optional<ModuleIdentifier> IdentifierOfLoadedImage(std::string_view path) {
  Lookup lookup{path};
  dl_iterate_phdr(&FindImage, &lookup);
  return lookup.identifier;
}

}  // namespace breakpad
