#ifndef LAUNCHWARDEN_ELF_NEEDED_H_
#define LAUNCHWARDEN_ELF_NEEDED_H_

#include <string>
#include <vector>

namespace launchwarden {

// What an ELF executable asks of the dynamic linker.
struct DynamicLinking {
  std::vector<std::string> needed;     // DT_NEEDED, in order
  std::vector<std::string> run_paths;  // DT_RPATH and DT_RUNPATH
};

// Reads the dynamic section of the 64-bit little-endian ELF file at `path`;
// false when it is not one or is cut short.
bool ReadDynamicLinking(const std::string& path, DynamicLinking* linking);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_ELF_NEEDED_H_
