/*
 * Builds attribute values byte by byte in the kernel's little-endian layout and checks the parser
 * against them: a full list, a header with no entries, and malformed values with the error number
 * each gives. It also checks which entries AllowsChangeByOthers refuses, and reads a real
 * temporary folder and a missing one.
 */
#include "launchwarden/access_control_list.h"

#include <linux/posix_acl.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace launchwarden {
namespace {

// Low byte first, mirroring the reader's Little16.
std::string Little16(uint16_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
std::string Little32(uint32_t v) {
  return Little16(static_cast<uint16_t>(v)) +
         Little16(static_cast<uint16_t>(v >> 16));
}
std::string Entry(uint16_t tag, uint16_t permissions, uint32_t id) {
  return Little16(tag) + Little16(permissions) + Little32(id);
}

TEST(AccessControlListTest, ParsesTheKernelsFormat) {
  // Little32(2) is the version header; with five entries the value is 4 + 5 * 8 = 44 bytes.
  const std::string value = Little32(2) + Entry(ACL_USER_OBJ, 7, ~0u) +
                            Entry(ACL_USER, 6, 1000) +
                            Entry(ACL_GROUP_OBJ, 5, ~0u) +
                            Entry(ACL_MASK, 7, ~0u) + Entry(ACL_OTHER, 5, ~0u);
  std::vector<AclEntry> entries;
  ASSERT_EQ(ParseAccessControlList(value, &entries), 0);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1].tag, ACL_USER);
  EXPECT_EQ(entries[1].permissions, 6);
  EXPECT_EQ(entries[1].qualifier, 1000u);

  // A header alone is a valid, empty list, and parsing clears what the previous call left.
  EXPECT_EQ(ParseAccessControlList(Little32(2), &entries), 0);
  EXPECT_TRUE(entries.empty());
}

// The cut entry leaves 4 + 7 = 11 bytes, whose 7 after the header is no whole entry; the unknown
// tag is well-formed, so it gets ENOTSUP, not EINVAL.
TEST(AccessControlListTest, RefusesWhatIsNotAList) {
  const std::string entry = Entry(ACL_USER, 7, 1000);
  const struct {
    const char* name;
    std::string value;
    int error;
  } cases[] = {
      {"empty", "", EINVAL},
      {"short header", "\x02\x00", EINVAL},
      {"other version", Little32(1) + entry, EINVAL},
      {"cut entry", Little32(2) + entry.substr(0, 7), EINVAL},
      {"unknown tag", Little32(2) + Entry(0x40, 7, 0), ENOTSUP},
  };
  for (const auto& c : cases) {
    std::vector<AclEntry> entries;
    EXPECT_EQ(ParseAccessControlList(c.value, &entries), c.error) << c.name;
  }
}

// Root's group is refused: a group entry never stands for root, whatever its id.
TEST(AccessControlListTest, OnlyNamedEntriesOfOthersThatAllowWritingCount) {
  constexpr uid_t kRoot = 0;
  const struct {
    const char* name;
    AclEntry entry;
    bool refused;
  } cases[] = {
      {"another user writes", {ACL_USER, ACL_WRITE, 1000}, true},
      {"another user reads and enters",
       {ACL_USER, ACL_READ | ACL_EXECUTE, 1000},
       false},
      {"root writes", {ACL_USER, 7, 0}, false},
      {"a group writes", {ACL_GROUP, ACL_WRITE, 1000}, true},
      {"root's group writes", {ACL_GROUP, 7, 0}, true},
      {"a group reads", {ACL_GROUP, ACL_READ, 0}, false},
      // The mode bits' own entries: the permission check reads the mode.
      {"the owner", {ACL_USER_OBJ, 7, ~0u}, false},
      {"the owning group", {ACL_GROUP_OBJ, 7, ~0u}, false},
      {"the mask", {ACL_MASK, 7, ~0u}, false},
      {"others", {ACL_OTHER, 7, ~0u}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllowsChangeByOthers(c.entry, kRoot), c.refused) << c.name;
  }
}

TEST(AccessControlListTest, AFileWithoutAListHasNone) {
  const vt_testing::ScopedTempDir folder;
  // Starts true, so the check below shows the reader clears it.
  bool present = true;
  std::string value;
  EXPECT_EQ(ReadAccessControlList(folder.path().c_str(), &present, &value), 0);
  EXPECT_FALSE(present);
  // ENOENT is neither ENODATA nor ENOTSUP, so the reader passes it back instead of reporting no
  // list.
  EXPECT_EQ(
      ReadAccessControlList(folder.Child("missing").c_str(), &present, &value),
      ENOENT);
}

}  // namespace
}  // namespace launchwarden
