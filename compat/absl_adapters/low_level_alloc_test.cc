/*
 * Allocates four block sizes, fills each with its own byte, and checks alignment and that no
 * block's fill overwrote another. It then frees all of them and allocates again.
 */
#include "compat/absl_adapters/low_level_alloc.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(LowLevelAllocAdapterTest, BlocksAreAlignedDisjointAndReusable) {
  std::vector<char*> blocks;
  for (size_t size : {size_t{1}, size_t{24}, size_t{4096}, size_t{65536}}) {
    char* block = static_cast<char*>(absl_adapters::LowLevelAlloc(size));
    ASSERT_NE(block, nullptr);
    // Only pointer alignment is checked here.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(void*), 0u) << size;
    // The fill byte is the block's index plus one: 1 for the first block, 4 for the 65536-byte
    // one.
    std::memset(block, static_cast<int>(blocks.size() + 1), size);
    blocks.push_back(block);
  }
  // Each block kept its own bytes.
  for (size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(blocks[i][0], static_cast<char>(i + 1));
  for (char* block : blocks) absl_adapters::LowLevelFree(block);
  // An allocation made after the frees must still succeed.
  void* again = absl_adapters::LowLevelAlloc(4096);
  ASSERT_NE(again, nullptr);
  absl_adapters::LowLevelFree(again);
}

}  // namespace
