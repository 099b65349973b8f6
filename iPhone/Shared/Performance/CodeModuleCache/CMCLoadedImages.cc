/*
 * Reads the dynamic loader's view of the process's mapped images. dl_iterate_phdr serves two
 * purposes. It gives the loader's running add and remove counts, which only need one entry, and it
 * gives a full scan that turns each image with a read-only span into a CMCCodeModule. The scan
 * also records the counts it saw. /proc/self/maps answers whether a single address is read-only,
 * independently of the scan. The executable's path, read once, names the main image, whose loader
 * name is empty, and also gives the folder.
 */
#include "iPhone/Shared/Performance/CodeModuleCache/CMCLoadedImages.h"

#include <link.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <utility>

#include "compat/breakpad/file_id.h"
#include "platform/system/executable_path.h"

namespace {

// Starts with a 256-byte buffer. On a -1 result it resizes to the length written back into `size`
// and asks once more. Any other non-zero result yields an empty path.
std::string ExecutablePath() {
  std::string buffer(256, '\0');
  uint32_t size = static_cast<uint32_t>(buffer.size());
  int result = platform::GetExecutablePath(buffer.data(), &size);
  if (result == -1) {
    buffer.resize(size);
    result = platform::GetExecutablePath(buffer.data(), &size);
  }
  if (result != 0) return "";
  // The buffer is larger than the path, so it is cut at the first NUL.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// A loader may pass a dl_phdr_info shorter than the full struct, and the counts are read only when
// `info_size` reaches past `dlpi_subs`.
bool HasCounts(size_t info_size) {
  return info_size >=
         offsetof(dl_phdr_info, dlpi_subs) + sizeof(dl_phdr_info::dlpi_subs);
}

int ReadCounts(dl_phdr_info* info, size_t info_size, void* data) {
  if (HasCounts(info_size)) {
    *static_cast<CMCLoaderCounts*>(data) = {info->dlpi_adds, info->dlpi_subs};
  }
  // A non-zero return stops dl_iterate_phdr after the first entry.
  return 1;  // every entry carries the same counts
}

// Carried through dl_iterate_phdr's `void*` argument. The path is a reference to the static string
// owned by CMCScanLoadedImages.
struct ScanContext {
  const std::string& executable_path;
  CMCImageScan scan;
};

int AddImage(dl_phdr_info* info, size_t info_size, void* data) {
  auto* context = static_cast<ScanContext*>(data);
  if (HasCounts(info_size))
    context->scan.counts = {info->dlpi_adds, info->dlpi_subs};
  // Walks PT_LOAD segments in order, stopping at the first writable one. For segments r-x, r--,
  // rw-, `first` is the r-x one and `last_read_only` is the r-- one.
  const ElfW(Phdr)* first = nullptr;
  const ElfW(Phdr)* last_read_only = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type != PT_LOAD) continue;
    if (first == nullptr) first = &phdr;
    if ((phdr.p_flags & PF_W) != 0) break;
    last_read_only = &phdr;
  }
  // If the first loadable segment is writable, or there is none, the image adds no module.
  // Returning 0 keeps the iteration going.
  if (last_read_only == nullptr) return 0;  // no constant span
  const std::string path =
      info->dlpi_name != nullptr && info->dlpi_name[0] != '\0'
          ? std::string(info->dlpi_name)
          : context->executable_path;
  // `dlpi_addr` is the load bias, so adding `p_vaddr` gives run-time addresses, and the size is
  // `end - base`.
  const ElfW(Addr) base = info->dlpi_addr + first->p_vaddr;
  const ElfW(Addr) end =
      info->dlpi_addr + last_read_only->p_vaddr + last_read_only->p_memsz;
  std::optional<breakpad::ModuleIdentifier> bytes =
      breakpad::IdentifierFromProgramHeaders(info->dlpi_addr, info->dlpi_phdr,
                                             info->dlpi_phnum);
  std::optional<std::string> identifier;
  // When no build id can be read from the headers, the module is still added, without an
  // identifier.
  if (bytes.has_value()) identifier = CMCModuleIdentifierString(*bytes);
  context->scan.modules.push_back(std::make_shared<const CMCCodeModule>(
      path, static_cast<int64_t>(base), static_cast<uint64_t>(end - base),
      std::move(identifier)));
  return 0;
}

}  // namespace

CMCLoaderCounts CMCCurrentLoaderCounts() {
  CMCLoaderCounts counts;
  dl_iterate_phdr(&ReadCounts, &counts);
  return counts;
}

CMCImageScan CMCScanLoadedImages() {
  // Computed once and never freed, so it stays valid for every later scan.
  static const std::string* const executable_path =
      new std::string(ExecutablePath());
  ScanContext context{*executable_path, {}};
  dl_iterate_phdr(&AddImage, &context);
  return std::move(context.scan);
}

// Parses lines of the form "begin-end perms" with hex bounds. The first mapping whose half-open
// range holds the address decides: "r-xp" gives true, while "rw-p" and "---p" give false.
bool CMCIsReadOnlyMappedAddress(uintptr_t address) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  bool read_only = false;
  char line[4096];
  while (std::fgets(line, sizeof(line), maps) != nullptr) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char permissions[5] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &begin, &end,
                    permissions) != 3)
      continue;
    if (address < begin || address >= end) continue;
    read_only = permissions[0] == 'r' && permissions[1] != 'w';
    break;
  }
  std::fclose(maps);
  return read_only;
}

std::string CMCExecutableFolderPath() {
  std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // For example, "/opt/bin/test" becomes "/opt/bin/". A path with no slash gives an empty folder.
  path.resize(slash + 1);  // keeps the trailing "/"
  return path;
}
