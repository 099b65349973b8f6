/*
 * Reads the whole file into memory and walks its 64-bit section headers, collecting the strings of
 * every dynamic section's DT_NEEDED, DT_RPATH and DT_RUNPATH entries. ReadAt copies a fixed-size
 * record only when all its bytes lie inside the file, and StringAt takes a NUL-ended string from a
 * string table. ReadDynamicLinking uses both, so an out-of-range header, entry or string makes it
 * return false.
 */
#include "launchwarden/elf_needed.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace launchwarden {
namespace {

template <typename T>
bool ReadAt(const std::string& file, uint64_t offset, T* value) {
  // The offset is tested first so that the subtraction cannot wrap: with a 100-byte file and
  // offset 96, 4 bytes remain and an 8-byte record fails.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(value, file.data() + offset, sizeof(T));
  return true;
}

bool StringAt(const std::string& file, const Elf64_Shdr& strings,
              uint64_t index, std::string* text) {
  // The index is checked only against the table's declared size.
  if (index >= strings.sh_size) return false;
  const uint64_t start = strings.sh_offset + index;
  if (start >= file.size()) return false;
  const size_t end = file.find('\0', start);
  if (end == std::string::npos) return false;
  *text = file.substr(start, end - start);
  return true;
}

}  // namespace

bool ReadDynamicLinking(const std::string& path, DynamicLinking* linking) {
  // An unreadable file leaves the string empty, so the header read below fails and false is
  // returned.
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (!ReadAt(file, 0, &header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return false;
  }
  *linking = {};
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    // The index is widened before multiplying so that the product is computed in 64 bits.
    if (!ReadAt(file, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr),
                &section)) {
      return false;
    }
    if (section.sh_type != SHT_DYNAMIC) continue;
    Elf64_Shdr strings;
    // The dynamic section's sh_link names the section that holds its strings.
    if (!ReadAt(file,
                header.e_shoff + uint64_t{section.sh_link} * sizeof(Elf64_Shdr),
                &strings)) {
      return false;
    }
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      if (!ReadAt(file, section.sh_offset + at, &entry)) return false;
      // DT_NULL ends the array, and any slots after it are not read.
      if (entry.d_tag == DT_NULL) break;
      std::string text;
      if (entry.d_tag == DT_NEEDED) {
        if (!StringAt(file, strings, entry.d_un.d_val, &text)) return false;
        linking->needed.push_back(text);
      } else if (entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH) {
        if (!StringAt(file, strings, entry.d_un.d_val, &text)) return false;
        linking->run_paths.push_back(text);
      }
    }
  }
  return true;
}

}  // namespace launchwarden
