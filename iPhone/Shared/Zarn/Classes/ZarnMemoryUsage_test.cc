#include "iPhone/Shared/Zarn/Classes/ZarnMemoryUsage.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "gtest/gtest.h"
#include "platform/system/memory_footprint.h"

namespace {

TEST(ZarnMemoryUsageTest, GrowsWhenAFreshBufferIsTouched) {
  const uint64_t before = ZarnMemoryUsageInBytes();
  EXPECT_GT(before, 0u);
  constexpr size_t kSize = size_t{64} << 20;
  auto buffer = std::make_unique<char[]>(kSize);  // zeroed: every page touched
  std::memset(buffer.get(), 0x5a, kSize);
  // The buffer escapes, so the compiler may not drop the allocation or the
  // writes that only the memory figure sees (clang does).
  asm volatile("" : : "r"(buffer.get()) : "memory");
  // Half the buffer is plenty of margin against pages released meanwhile.
  EXPECT_GE(ZarnMemoryUsageInBytes(), before + kSize / 2);
  EXPECT_EQ(buffer[kSize - 1], 0x5a);
}

TEST(ZarnMemoryUsageTest, AnswersZeroWhenTheSystemDoesNot) {
  platform::ScopedTaskFootprintFailure failing;
  EXPECT_EQ(ZarnMemoryUsageInBytes(), 0u);
}

}  // namespace
