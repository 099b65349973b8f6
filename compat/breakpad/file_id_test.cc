/*
 * Tests that a module identifier comes from the GNU build-id note. Note bytes are built in memory
 * the way a linker lays them out. Two fake program headers are pointed at them, with the buffer's
 * address used as the load bias. The tests check truncation to 16 bytes, zero padding, and that a
 * foreign owner, an empty segment, a cut-off note and an unknown path are all refused. The last
 * test compares the running executable's identifier with the build-id that a readelf helper
 * reports.
 */
#include "compat/breakpad/file_id.h"

#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compat/breakpad/build_id_test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace breakpad {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One note as the linker lays it out: header, name and descriptor, each padded
// to 4 bytes.
void AppendNote(std::vector<uint8_t>& out, uint32_t type, const char* name,
                const std::vector<uint8_t>& desc) {
  ElfW(Nhdr) header{};
  // The name size counts the terminating NUL, so "GNU" gives 4.
  header.n_namesz = static_cast<uint32_t>(std::strlen(name) + 1);
  header.n_descsz = static_cast<uint32_t>(desc.size());
  header.n_type = type;
  const auto* raw = reinterpret_cast<const uint8_t*>(&header);
  out.insert(out.end(), raw, raw + sizeof(header));
  out.insert(out.end(), name, name + header.n_namesz);
  // Rounds the size up to a multiple of 4. The 12-byte header plus the 4-byte "GNU" stays at 16. A
  // 6-byte descriptor then ends at 22 and is padded to 24.
  out.resize((out.size() + 3) & ~size_t{3});
  out.insert(out.end(), desc.begin(), desc.end());
  out.resize((out.size() + 3) & ~size_t{3});
}

// The identifier of notes laid out in memory as one PT_NOTE segment.
std::optional<ModuleIdentifier> IdentifierOfNotes(
    const std::vector<uint8_t>& notes) {
  // The PT_LOAD entry comes first, so the note segment is not at index 0. With p_vaddr 0 the note
  // lies at load_bias, which is the vector's own address.
  ElfW(Phdr) phdrs[2]{};
  phdrs[0].p_type = PT_LOAD;
  phdrs[1].p_type = PT_NOTE;
  phdrs[1].p_vaddr = 0;
  phdrs[1].p_memsz = notes.size();
  return IdentifierFromProgramHeaders(
      reinterpret_cast<ElfW(Addr)>(notes.data()), phdrs, 2);
}

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  // Bytes(n) is 1, 2, ..., n, so no byte is zero and real data can be told apart from zero
  // padding.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

TEST(FileIdTest, TakesTheFirst16BytesOfTheBuildIdNoteAndPadsShortOnes) {
  std::vector<uint8_t> notes;
  // An ABI-tag note from the same owner comes first, so the build-id note has to be found after
  // skipping a note of another type.
  AppendNote(notes, NT_GNU_ABI_TAG, "GNU", {0, 0, 0, 0, 3, 0, 0, 0});
  AppendNote(notes, NT_GNU_BUILD_ID, "GNU", Bytes(20));
  std::optional<ModuleIdentifier> identifier = IdentifierOfNotes(notes);
  ASSERT_TRUE(identifier.has_value());
  // The 20-byte build-id is cut to its first 16 bytes, 1 through 16.
  EXPECT_THAT(*identifier, ElementsAreArray(Bytes(16)));

  std::vector<uint8_t> short_note;
  AppendNote(short_note, NT_GNU_BUILD_ID, "GNU", Bytes(6));
  identifier = IdentifierOfNotes(short_note);
  ASSERT_TRUE(identifier.has_value());
  EXPECT_THAT(*identifier,
              ElementsAre(1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST(FileIdTest, FailsWithoutABuildIdNote) {
  std::vector<uint8_t> other_owner;
  // The type is right but the owner is not "GNU", so the note is not taken.
  AppendNote(other_owner, NT_GNU_BUILD_ID, "XYZ", Bytes(20));
  EXPECT_FALSE(IdentifierOfNotes(other_owner).has_value());
  EXPECT_FALSE(IdentifierOfNotes({}).has_value());

  // A note whose sizes run past its segment is not read.
  std::vector<uint8_t> truncated;
  AppendNote(truncated, NT_GNU_BUILD_ID, "GNU", Bytes(20));
  // The note takes 12 + 4 + 20 = 36 bytes. Cutting 8 leaves 28, so the header claims 20 descriptor
  // bytes while only 12 remain.
  truncated.resize(truncated.size() - 8);
  EXPECT_FALSE(IdentifierOfNotes(truncated).has_value());

  EXPECT_FALSE(IdentifierOfLoadedImage("/no/such/image.so").has_value());
}

using breakpad_testing::BuildIdFromReadelf;

TEST(FileIdTest, TheMainExecutableIsIdentifiedByItsBuildId) {
  const std::string build_id = BuildIdFromReadelf();
  // 32 hex digits are the 16 bytes that the identifier can hold.
  ASSERT_GE(build_id.size(), 32u) << "readelf printed no build-id";
  // The empty path selects the main executable.
  std::optional<ModuleIdentifier> identifier = IdentifierOfLoadedImage("");
  ASSERT_TRUE(identifier.has_value());
  std::string hex;
  for (uint8_t byte : *identifier) {
    char digits[3];
    // Each byte becomes two lower-case hex digits, so the result lines up with the first 32
    // characters of readelf's output.
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    hex += digits;
  }
  EXPECT_EQ(hex, build_id.substr(0, 32));
}

}  // namespace
}  // namespace breakpad
