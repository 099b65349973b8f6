#ifndef COMPAT_BREAKPAD_FILE_ID_H_
#define COMPAT_BREAKPAD_FILE_ID_H_

#include <link.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace breakpad {

// The 16 identifier bytes of a module.
using ModuleIdentifier = std::array<uint8_t, 16>;

// The identifier of the image that the loader mapped at `load_bias` with the
// program headers `phdrs`: the first 16 bytes of its GNU build-id note, padded
// with zeros when the note is shorter. Reads the note where the loader mapped
// it, so the image must stay loaded during the call. Nothing when the image
// carries no build-id note (such an image has no identifier).
std::optional<ModuleIdentifier> IdentifierFromProgramHeaders(
    ElfW(Addr) load_bias, const ElfW(Phdr) * phdrs, size_t phdr_count);

// The identifier of the loaded image whose path, as the loader reports it,
// is `path` (the empty path is the main executable). Nothing when no loaded
// image has that path or it has no build-id note.
std::optional<ModuleIdentifier> IdentifierOfLoadedImage(std::string_view path);

}  // namespace breakpad

#endif  // COMPAT_BREAKPAD_FILE_ID_H_
