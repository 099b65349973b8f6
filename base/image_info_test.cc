/*
 * Tests the symbolization link and build-id array of base/image_info: how the link is split into
 * writer pieces, which image entries it lists, how large each piece may be, what the unimplemented
 * queries log, and which hook the module initializer installs. Each test sets the build-id array
 * it needs, and the fixture's destructor puts it back to null so no test sees another's array.
 */
#include "base/image_info.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/build_data.h"
#include "compat/absl_adapters/stack_examination.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Turns a plain address into a program counter for the arrays below.
void* Pc(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Records each writer call as its own string, so tests can check where DumpSymbolizeURL splits the
// link and not only the joined text.
std::vector<std::string> Pieces(void* const pcs[], int count) {
  std::vector<std::string> pieces;
  util_os_core::DumpSymbolizeURL(
      pcs, count,
      [](const char* text, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(text);
      },
      &pieces);
  return pieces;
}

class ImageInfoTest : public ::testing::Test {
 protected:
  // Restores the null build-id array, the state before the module has run, after every test.
  ~ImageInfoTest() override {
    util_os_core::internal::SetLinkerBuildIDsForTesting(nullptr);
  }
};

TEST_F(ImageInfoTest, LinkOfCountersWithoutImages) {
  static const util_os_core::LinkerBuildID* const kNone[] = {nullptr};
  util_os_core::internal::SetLinkerBuildIDsForTesting(kNone);
  void* const pcs[] = {Pc(0x1000), Pc(0x2000), Pc(0)};
  // The pieces are the prefix, one per counter, and "&map=". The first counter is kept as is,
  // 0x2000 is a later return address and becomes 1fff, and 0 stays 0. The last counter takes no
  // comma. The map stays empty because the array holds only its terminator.
  const std::vector<std::string> pieces = Pieces(pcs, 3);
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_THAT(pieces[0], StartsWith("https://"));
  EXPECT_THAT(pieces[0], EndsWith("/r/?trace="));
  EXPECT_THAT(std::vector<std::string>(pieces.begin() + 1, pieces.end()),
              ElementsAre("1000,", "1fff,", "0", "&map="));
  EXPECT_EQ(util_os_core::GetSymbolizeURL(pcs, 3),
            pieces[0] + "1000,1fff,0&map=");
}

TEST_F(ImageInfoTest, EmptyTrace) {
  EXPECT_EQ(util_os_core::GetSymbolizeURL(nullptr, 0),
            "empty stack trace requested");
  void* const pcs[] = {Pc(0x1000)};
  // A non-null array with a count of 0 also gives the message.
  EXPECT_EQ(util_os_core::GetSymbolizeURL(pcs, 0),
            "empty stack trace requested");
}

TEST_F(ImageInfoTest, ImagesHoldingACounterAreListedOnce) {
  static const util_os_core::LinkerBuildID main_image = {nullptr, "aabbcc",
                                                         0x1000, 0x1000, 0};
  static const util_os_core::LinkerBuildID unused = {nullptr, "dead", 0x9000,
                                                     0x100, 0};
  static const util_os_core::LinkerBuildID library = {nullptr, "ddeeff",
                                                      0x40000, 0x2000, 0x400};
  static const util_os_core::LinkerBuildID* const kIds[] = {
      &main_image, &unused, &library, nullptr};
  util_os_core::internal::SetLinkerBuildIDsForTesting(kIds);
  // 0x1800 and 0x1900 both fall in the main image (0x1000 up to 0x2000), yet its entry is written
  // once. The unused image holds no counter and is skipped. 0x41000 falls in the library, whose
  // nonzero file offset adds @400. The later entry opens with the comma.
  void* const pcs[] = {Pc(0x1800), Pc(0x1900), Pc(0x41000)};
  const std::vector<std::string> pieces = Pieces(pcs, 3);
  EXPECT_THAT(std::vector<std::string>(pieces.end() - 2, pieces.end()),
              ElementsAre("aabbcc:1000-2000", ",ddeeff:40000-42000@400"));
  // The end of an image is outside it.
  void* const edge[] = {Pc(0x2000)};
  // A single counter is not decremented, so 0x2000 lies at the end of the main image, outside it,
  // and no entry follows the map marker.
  EXPECT_THAT(util_os_core::GetSymbolizeURL(edge, 1), EndsWith("2000&map="));
}

// A long build id with full-width addresses needs more than one 100-byte
// piece: the entry must come out whole, each piece within the buffer.
TEST_F(ImageInfoTest, LongEntryIsWrittenWholeInBoundedPieces) {
  // The entry is 64 characters of id, a colon, three 16-digit numbers and their two separators:
  // 115 characters, more than the 99 a piece holds before it is flushed.
  static const std::string kBuildId(64, 'b');
  static const util_os_core::LinkerBuildID image = {
      nullptr, kBuildId.c_str(), 0x7fffffff00000000, 0x10000000,
      0x7ffffffffffffff0};
  static const util_os_core::LinkerBuildID* const kIds[] = {&image, nullptr};
  util_os_core::internal::SetLinkerBuildIDsForTesting(kIds);
  void* const pcs[] = {Pc(0x7fffffff00001000)};
  std::string link;
  for (const std::string& piece : Pieces(pcs, 1)) {
    // A piece holds at most 99 characters plus its terminator.
    EXPECT_LT(piece.size(), 100u) << piece;
    link += piece;
  }
  EXPECT_THAT(link, EndsWith("&map=" + kBuildId +
                             ":7fffffff00000000-7fffffff10000000"
                             "@7ffffffffffffff0"));
}

TEST_F(ImageInfoTest, UnimplementedQueriesLogAndFail) {
  vt_testing::ScopedLogCapture logs;
  std::vector<util_os_core::ImageInfo> images(1);
  EXPECT_FALSE(util_os_core::GetImageInfo(&images));
  // The vector keeps its one element: the query neither fills nor clears it.
  EXPECT_EQ(images.size(), 1u);
  const util_os_core::SegmentMapping mapping =
      util_os_core::GetSegmentMapping(images[0], {});
  EXPECT_EQ(mapping.start, 0u);
  EXPECT_EQ(mapping.end, 0u);
  EXPECT_THAT(logs.texts(), ElementsAre("GetImageInfo not implemented.",
                                        "GetSegmentMapping not implemented."));
}

TEST_F(ImageInfoTest, ModuleRegistersTheStackTraceHookOutsideTests) {
  // The hook is installed only when the build timestamp is nonzero.
  ASSERT_NE(BuildData::TimestampAsInt(), 0);
  const char* saved = std::getenv("TEST_TMPDIR");
  const std::string saved_value = saved == nullptr ? "" : saved;
  absl_adapters::SetStackTraceHook(nullptr);

  // With TEST_TMPDIR set, the module still logs and stores the empty array, but it installs no
  // hook.
  setenv("TEST_TMPDIR", "/tmp", 1);
  {
    vt_testing::ScopedLogCapture logs;
    util_os_core::internal::InitializeImageInfo();
    EXPECT_TRUE(logs.Contains("GetImageInfo not implemented."));
  }
  EXPECT_EQ(absl_adapters::GetStackTraceHook(), nullptr);
  const util_os_core::LinkerBuildID* const* ids =
      util_os_core::SignalSafeInitialLinkerBuildIDs();
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids[0], nullptr);

  // Without the variable, the hook is DumpSymbolizeURLWithNewline. The trace of 0xabc gets an
  // empty map, then the trailing space and newline.
  unsetenv("TEST_TMPDIR");
  util_os_core::internal::InitializeImageInfo();
  const auto hook = absl_adapters::GetStackTraceHook();
  EXPECT_EQ(hook, &util_os_core::internal::DumpSymbolizeURLWithNewline);
  if (hook != nullptr) {
    std::string text;
    void* const pcs[] = {Pc(0xabc)};
    hook(
        pcs, 1,
        [](const char* piece, void* out) {
          static_cast<std::string*>(out)->append(piece);
        },
        &text);
    EXPECT_THAT(text, EndsWith("/r/?trace=abc&map= \n"));
  }
  // Puts the hook and TEST_TMPDIR back as they were. An unset variable stays unset.
  absl_adapters::SetStackTraceHook(nullptr);
  if (saved != nullptr) setenv("TEST_TMPDIR", saved_value.c_str(), 1);
}

}  // namespace
