// Section classification and coalescing, and the page lockers through a fake
// locking interface.

#include "base/memory_lock.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/init_vantor_flags.h"
#include "base/section_classification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using program_image_remapper::classification::ClassifySection;
using program_image_remapper::classification::GetSections;
using program_image_remapper::classification::MemoryImportance;
using program_image_remapper::classification::Section;
using program_image_remapper::classification::SortAndCoalesce;
using program_image_remapper::classification::SwapElementsForTesting;

// One row: a section name, whether build-id locking is turned on for the row, and the importance
// expected.
struct ClassifyCase {
  const char* name;
  bool lock_buildid;
  MemoryImportance importance;
};

// gtest prints a failing parameter with this, marking rows that run with build-id locking off.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << c.name << (c.lock_buildid ? "" : " (no build-id locking)");
}

class ClassifySectionTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifySectionTest, Importance) {
  // Undoes any flag change made while the row runs, so the build-id setting does not carry over to
  // the next row.
  absl::FlagSaver saver;
  program_image_remapper::classification::LockBuildIdForTesting(
      GetParam().lock_buildid);
  EXPECT_EQ(ClassifySection(GetParam().name), GetParam().importance);
}

// The rows show that only a name ending in "_cold" after something, or "_cold" itself, is cold
// while plain "cold" is normal, and that the build-id note is kBuildId only when build-id locking
// is on, otherwise cold.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifySectionTest,
    testing::Values(
        ClassifyCase{".text", true, MemoryImportance::kHot},
        ClassifyCase{".text.hot", true, MemoryImportance::kHot},
        ClassifyCase{"vantor_malloc", true, MemoryImportance::kHot},
        ClassifyCase{".text_cold", true, MemoryImportance::kCold},
        ClassifyCase{"_cold", true, MemoryImportance::kCold},
        ClassifyCase{"cold", true, MemoryImportance::kNormal},
        ClassifyCase{".eh_frame_hdr", true, MemoryImportance::kCold},
        ClassifyCase{"__libc_thread_freeres_fn", true, MemoryImportance::kCold},
        ClassifyCase{".data", true, MemoryImportance::kNormal},
        ClassifyCase{"", true, MemoryImportance::kNormal},
        ClassifyCase{".note.gnu.build-id", true, MemoryImportance::kBuildId},
        ClassifyCase{".note.gnu.build-id", false, MemoryImportance::kCold}));

struct CoalesceCase {
  const char* name;
  std::vector<Section> in;
  std::vector<Section> out;
};

void PrintTo(const CoalesceCase& c, std::ostream* os) { *os << c.name; }

class SortAndCoalesceTest : public testing::TestWithParam<CoalesceCase> {};

TEST_P(SortAndCoalesceTest, Result) {
  EXPECT_EQ(SortAndCoalesce(GetParam().in), GetParam().out);
}

// The third field of a later section acts as the gap it may be joined across: a gap of 0x100 under
// 0x200 is joined, a gap of exactly 0x200 is not, and overlapping sections are kept as two
// entries. Outputs carry 0 in that field.
INSTANTIATE_TEST_SUITE_P(
    Table, SortAndCoalesceTest,
    testing::Values(CoalesceCase{"Empty", {}, {}},
                    CoalesceCase{"AdjacentMerged",
                                 {{0x3000, 0x4000, 0},
                                  {0x1000, 0x2000, 0},
                                  {0x2000, 0x2800, 0}},
                                 {{0x1000, 0x2800, 0}, {0x3000, 0x4000, 0}}},
                    CoalesceCase{"WithinMergeDistance",
                                 {{0x1000, 0x2000, 0}, {0x2100, 0x3000, 0x200}},
                                 {{0x1000, 0x3000, 0}}},
                    CoalesceCase{"BeyondMergeDistance",
                                 {{0x1000, 0x2000, 0}, {0x2200, 0x3000, 0x200}},
                                 {{0x1000, 0x2000, 0}, {0x2200, 0x3000, 0}}},
                    CoalesceCase{"OverlapAppendedWithDistance",
                                 {{0x1000, 0x2000, 0}, {0x1800, 0x3000, 0x200}},
                                 {{0x1000, 0x2000, 0}, {0x1800, 0x3000, 0}}},
                    CoalesceCase{"OverlapAppendedWithoutDistance",
                                 {{0x1000, 0x2000, 0}, {0x1800, 0x3000, 0}},
                                 {{0x1000, 0x2000, 0}, {0x1800, 0x3000, 0}}}),
    [](const testing::TestParamInfo<CoalesceCase>& info) {
      // gtest requires parameter names made only of letters, digits and underscores, which the
      // case names keep.
      return std::string(info.param.name);
    });

// Records each lock; fails the `fail_at`-th call (counting from 1) with
// ENOMEM.
class FakeMLock : public base::MLockWrapper {
 public:
  // With the default of 0 no call fails, because the size is at least 1 when compared.
  explicit FakeMLock(int fail_at = 0) : fail_at_(fail_at) {}
  int MLock(const void* address, size_t length) override {
    // The call is recorded before the failure check, so a failed call also counts; that is why two
    // calls are expected when the second fails.
    calls.emplace_back(reinterpret_cast<uintptr_t>(address), length);
    if (static_cast<int>(calls.size()) == fail_at_) {
      // ENOMEM is 12, which is the "[12]" the error regexes expect.
      errno = ENOMEM;
      return -1;
    }
    return 0;
  }
  std::vector<std::pair<uintptr_t, size_t>> calls;

 private:
  int fail_at_;
};

class BuildIdLockTest : public testing::Test {
 protected:
  void Use(std::vector<Section> sections) {
    // Replaces the build-id section table with `sections`; TearDown leaves it empty for the tests
    // that follow.
    SwapElementsForTesting(sections, MemoryImportance::kBuildId);
  }
  void TearDown() override { Use({}); }
  const uintptr_t page_ = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
};

// An empty table yields no ranges, so no lock call is made and the result is still success, with
// the fake and with the real mlock.
TEST_F(BuildIdLockTest, EmptyTableLocksNothing) {
  FakeMLock fake;
  EXPECT_TRUE(base::internal::LockBuildIDPages(&fake, nullptr));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(base::LockBuildID());
}

TEST_F(BuildIdLockTest, RangesRoundedToPagesAndTouchingOnesJoined) {
  const uint64_t p = page_;
  // With page p, the first two sections round to [10p, 11p) and [11p, 13p) and join into one 3p
  // range; the third starts far beyond them and is locked alone.
  Use({{10 * p + 5, 10 * p + 9, 0},
       {11 * p + 1, 12 * p + 1, 0},  // Starts in the last kept page range.
       {20 * p, 21 * p, 0}});
  FakeMLock fake;
  EXPECT_TRUE(base::internal::LockBuildIDPages(&fake, nullptr));
  EXPECT_THAT(fake.calls, testing::ElementsAre(std::make_pair(10 * p, 3 * p),
                                               std::make_pair(20 * p, p)));
}

TEST_F(BuildIdLockTest, FailedLockStopsWithMessage) {
  const uint64_t p = page_;
  Use({{10 * p, 11 * p, 0}, {20 * p, 21 * p, 0}, {30 * p, 31 * p, 0}});
  // The second of the three ranges fails, so the third is never tried and the message describes
  // the second range's page-sized length.
  FakeMLock fake(2);
  std::string error;
  EXPECT_FALSE(base::internal::LockBuildIDPages(&fake, &error));
  EXPECT_EQ(fake.calls.size(), 2u);
  EXPECT_THAT(error,
              testing::MatchesRegex(
                  "Could not lock 0x[0-9a-f]+ bytes starting at 0x[0-9a-f]+: "
                  "Cannot allocate memory \\[12\\]"));
}

// Uses the real memory map of this test process: each recorded range must start on a page
// boundary, and one of them must contain the code of LockPages itself, which lies in a file-backed
// executable mapping.
TEST(LockPagesTest, LocksEveryImageMappingFromItsPageStart) {
  FakeMLock fake;
  std::string error;
  EXPECT_TRUE(base::internal::LockPages(base::internal::MappingType::kAll,
                                        &fake, &error));
  EXPECT_EQ(error, "");
  ASSERT_FALSE(fake.calls.empty());
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t code =
      reinterpret_cast<uintptr_t>(&base::internal::LockPages);
  bool covers_code = false;
  for (const auto& [start, length] : fake.calls) {
    EXPECT_EQ(start % page, 0u);
    if (start <= code && code < start + length) covers_code = true;
  }
  EXPECT_TRUE(covers_code);
}

TEST(LockPagesTest, FirstFailureStops) {
  // Failing the first call must stop the walk at once, even though the map holds many mappings.
  FakeMLock fake(1);
  std::string error;
  EXPECT_FALSE(base::internal::LockPages(base::internal::MappingType::kHot,
                                         &fake, &error));
  EXPECT_EQ(fake.calls.size(), 1u);
  EXPECT_THAT(error, testing::MatchesRegex(
                         "Could not lock page starting at 0x[0-9a-f]+: Cannot "
                         "allocate memory \\[12\\]"));
}

}  // namespace
