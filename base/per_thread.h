// Per-thread data slots: each thread that asks gets a block of 512
// pointer-sized slots. A module obtains a key once, keeps a lazily made
// per-thread object in its slot and names a destructor that runs for the
// object when the thread ends:
//
//   std::atomic<int> key{0};
//   void** slot = PerThread::GetSlot(&key, &DestroyMyState);
//   if (*slot == nullptr) *slot = new MyState;  // absl::IgnoreLeak(...)
//
// The block is found from the address of a variable on the calling thread's
// stack through a process-wide cache indexed by stack page, so the common
// lookup calls neither the threads library nor thread-local storage; a miss
// goes to the threads library's thread-specific value. Block memory comes from
// abseil's low-level allocator, so slots can be used inside allocation and
// scheduling code.

#ifndef BASE_PER_THREAD_H_
#define BASE_PER_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>

class PerThread {
 public:
  static constexpr int kPerThreadSlots = 512;
  static constexpr int kBlockBytes = kPerThreadSlots * sizeof(void*);
  static constexpr int kCacheGroups = 1024;
  static constexpr int kEntriesPerGroup = 4;
  static constexpr uintptr_t kPageSize = 4096;

  // Page 0: free; page 1: being filled.
  struct CacheEntry {
    std::atomic<uint64_t> page;
    std::atomic<void**> block;
  };
  struct alignas(64) CacheGroup {
    CacheEntry entry[kEntriesPerGroup];
  };

  // Gives `key` a slot (its byte offset in the block) if it has none; the
  // 512th key ends the process.
  static void AllocateInternal(std::atomic<int>* key,
                               void (*destructor)(void*));

  // The calling thread's slot of `key`, allocating the key and the thread's
  // block when needed.
  static void** GetSlot(std::atomic<int>* key, void (*destructor)(void*)) {
    int offset = key->load(std::memory_order_acquire);
    if (offset == 0) {
      AllocateInternal(key, destructor);
      offset = key->load(std::memory_order_acquire);
    }
    return reinterpret_cast<void**>(reinterpret_cast<char*>(Block()) + offset);
  }

  // The calling thread's block, made when missing.
  static void** Block() {
    char local;
    const uint64_t page = reinterpret_cast<uintptr_t>(&local) / kPageSize;
    CacheGroup* group = &per_thread_cache[GroupOf(page)];
    if (group->entry[0].page.load(std::memory_order_acquire) == page) {
      return group->entry[0].block.load(std::memory_order_relaxed);
    }
    if (group->entry[1].page.load(std::memory_order_acquire) == page) {
      return group->entry[1].block.load(std::memory_order_relaxed);
    }
    return DataSlowPathNonTLS(true, 2, static_cast<long>(page), group);
  }

  static int GroupOf(uint64_t page) {
    return static_cast<int>(((page + page / 32) / 64) % kCacheGroups);
  }

  static void** DataSlowPathNonTLS(bool create, int first_entry, long page,
                                   CacheGroup* group);
  // Thread-exit destructor of a block.
  static void KeyDest(void** block);
  // Makes the process-wide block the calling thread's (nothing calls it).
  static void** DataSlowPathTLS();

  class ModuleInit {
   public:
    ModuleInit() { Init(); }
    static void Init();
  };

  static CacheGroup per_thread_cache[kCacheGroups];
  static void* per_thread_data[kPerThreadSlots];

 private:
  static ModuleInit module_init;
};

#endif  // BASE_PER_THREAD_H_
