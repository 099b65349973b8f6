#include "base/per_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

int CacheEntriesFor(void** block) {
  int n = 0;
  for (PerThread::CacheGroup& group : PerThread::per_thread_cache) {
    for (PerThread::CacheEntry& entry : group.entry) {
      if (entry.page.load() > 1 && entry.block.load() == block) ++n;
    }
  }
  return n;
}

TEST(PerThreadDeathTest, KeysAreSlotOffsetsUntilTheSlotsRunOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // A fresh process: no key has been handed out yet.
        std::vector<std::atomic<int>> keys(PerThread::kPerThreadSlots);
        for (int i = 0; i < PerThread::kPerThreadSlots - 1; ++i) {
          PerThread::AllocateInternal(&keys[i], nullptr);
          if (keys[i].load() != (i + 1) * 8) {
            std::fprintf(stderr, "wrong offset %d for key %d\n", keys[i].load(),
                         i);
            std::abort();
          }
        }
        // A key that has a slot keeps it.
        PerThread::AllocateInternal(&keys[0], nullptr);
        if (keys[0].load() != 8 || keys[510].load() != 4088) std::abort();
        PerThread::AllocateInternal(&keys[511], nullptr);
      },
      "too many PerThread keys in use");
}

std::atomic<int> key_a{0};

TEST(PerThreadTest, SlotsArePerThreadAndZeroAtFirst) {
  void** mine = PerThread::GetSlot(&key_a, nullptr);
  EXPECT_EQ(*mine, nullptr);
  int value = 1;
  *mine = &value;
  void* seen_there = &value;
  std::thread([&] {
    seen_there = *PerThread::GetSlot(&key_a, nullptr);
  }).join();
  EXPECT_EQ(seen_there, nullptr);
  EXPECT_EQ(*PerThread::GetSlot(&key_a, nullptr), &value);
  *mine = nullptr;
}

// Looks the block up from a frame at least one page deeper.
__attribute__((noinline)) void** BlockFromDeeperPage(int depth) {
  volatile char pad[PerThread::kPageSize + 64];
  pad[0] = static_cast<char>(depth);
  // The pad's address escapes, or clang keeps only the two bytes it writes;
  // and it is written after the call too, so the call cannot reuse this frame
  // as a tail call.
  asm volatile("" : : "r"(pad) : "memory");
  void** block =
      depth > 0 ? BlockFromDeeperPage(depth - 1) : PerThread::Block();
  pad[sizeof(pad) - 1] = pad[0];
  return block;
}

TEST(PerThreadTest, StackOverTwoPagesCachesTwoEntriesForOneBlock) {
  void** block = nullptr;
  int entries = 0;
  void** deeper = nullptr;
  void** released = nullptr;
  std::thread([&] {
    block = PerThread::Block();
    deeper = BlockFromDeeperPage(2);
    entries = CacheEntriesFor(block);
    released = block;
  }).join();
  EXPECT_EQ(deeper, block);
  EXPECT_GE(entries, 2);
  // The thread's end removed every entry of its block.
  EXPECT_EQ(CacheEntriesFor(released), 0);
}

TEST(PerThreadTest, FullCacheGroupFallsBackToTheThreadSpecificValue) {
  std::thread([] {
    int value = 7;
    std::atomic<int>& key = key_a;
    *PerThread::GetSlot(&key, nullptr) = &value;
    char local;
    const uint64_t page =
        reinterpret_cast<uintptr_t>(&local) / PerThread::kPageSize;
    PerThread::CacheGroup& group =
        PerThread::per_thread_cache[PerThread::GroupOf(page)];
    uint64_t saved_pages[PerThread::kEntriesPerGroup];
    void** saved_blocks[PerThread::kEntriesPerGroup];
    for (int i = 0; i < PerThread::kEntriesPerGroup; ++i) {
      saved_pages[i] = group.entry[i].page.load();
      saved_blocks[i] = group.entry[i].block.load();
      // Pages of nobody, so that every entry is taken by someone else.
      group.entry[i].page.store(page + 1 + i);
    }
    EXPECT_EQ(*PerThread::GetSlot(&key, nullptr), &value);
    for (int i = 0; i < PerThread::kEntriesPerGroup; ++i) {
      EXPECT_EQ(group.entry[i].page.load(), page + 1 + i);
      group.entry[i].block.store(saved_blocks[i]);
      group.entry[i].page.store(saved_pages[i]);
    }
    *PerThread::GetSlot(&key, nullptr) = nullptr;
  }).join();
}

std::atomic<int> key_first{0};
std::atomic<int> key_again{0};
std::atomic<int> again_calls{0};
std::atomic<int> first_calls{0};
int token;

void DestroyAgain(void*) {
  ++again_calls;
  // Keeps coming back: abandoned after the last pass.
  *PerThread::GetSlot(&key_again, DestroyAgain) = &token;
}

void DestroyFirst(void*) {
  ++first_calls;
  *PerThread::GetSlot(&key_again, DestroyAgain) = &token;
}

TEST(PerThreadTest, DestructorsRunInAtMostFourPasses) {
  PerThread::AllocateInternal(&key_first, DestroyFirst);
  PerThread::AllocateInternal(&key_again, DestroyAgain);
  std::thread([] {
    *PerThread::GetSlot(&key_first, DestroyFirst) = &token;
  }).join();
  EXPECT_EQ(first_calls.load(), 1);
  // Set by the first destructor in pass 1 (its slot comes later, so it is
  // destroyed in the same pass), then again by itself in every pass up to the
  // fourth; the last value is abandoned.
  EXPECT_EQ(again_calls.load(), 4);
  // A new thread starts with empty slots of its own.
  void* seen = &token;
  std::thread([&] {
    seen = *PerThread::GetSlot(&key_again, DestroyAgain);
  }).join();
  EXPECT_EQ(seen, nullptr);
}

}  // namespace
