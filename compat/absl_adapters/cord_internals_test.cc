#include "compat/absl_adapters/cord_internals.h"

#include <string>

#include "absl/strings/cord.h"
#include "absl/strings/internal/cord_internal.h"
#include "absl/strings/internal/cordz_functions.h"
#include "gtest/gtest.h"

namespace {

// Whether some chunk of `cord` lies inside `source`'s bytes.
bool SharesBytesWith(const absl::Cord& cord, const std::string& source) {
  for (absl::string_view chunk : cord.Chunks()) {
    if (chunk.data() >= source.data() &&
        chunk.data() < source.data() + source.size())
      return true;
  }
  return false;
}

// The sizes are what a cord does: at most kCordMaxInlineBytes fit in the cord
// itself, and an appended range is copied up to kCordMaxBytesToCopy bytes and
// shared from one byte more.
TEST(CordInternalsAdapterTest, SizesMatchWhatACordDoes) {
  EXPECT_EQ(absl::Cord(std::string(absl_adapters::kCordMaxInlineBytes, 'x'))
                .EstimatedMemoryUsage(),
            sizeof(absl::Cord));
  EXPECT_GT(absl::Cord(std::string(absl_adapters::kCordMaxInlineBytes + 1, 'x'))
                .EstimatedMemoryUsage(),
            sizeof(absl::Cord));

  auto* bytes = new std::string(8192, 'b');
  const absl::Cord source =
      absl::MakeCordFromExternal(*bytes, [bytes] { delete bytes; });
  for (size_t length : {absl_adapters::kCordMaxBytesToCopy,
                        absl_adapters::kCordMaxBytesToCopy + 1}) {
    absl::Cord cord("head");
    cord.Append(source.Subcord(0, length));
    EXPECT_EQ(SharesBytesWith(cord, *bytes),
              length > absl_adapters::kCordMaxBytesToCopy)
        << length;
  }
}

TEST(CordInternalsAdapterTest, TuningReachesTheCordLibrary) {
  const int32_t interval = absl::cord_internal::get_cordz_mean_interval();
  absl_adapters::SetCordzMeanInterval(interval + 11);
  EXPECT_EQ(absl::cord_internal::get_cordz_mean_interval(), interval + 11);
  absl_adapters::SetCordzMeanInterval(interval);

  for (bool on : {true, false}) {
    absl_adapters::EnableCordRingBuffer(on);
    absl_adapters::EnableShallowSubcords(on);
    EXPECT_EQ(absl::cord_internal::cord_ring_buffer_enabled.load(), on);
    EXPECT_EQ(absl::cord_internal::shallow_subcords_enabled.load(), on);
  }
}

}  // namespace
