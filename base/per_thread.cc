/*
 * Implements PerThread's slow paths. AllocateInternal hands out key offsets under a spin lock.
 * DataSlowPathNonTLS handles a page-cache miss from Block: it finds or makes the thread's block
 * through the pthread key and claims a free cache entry for the calling stack page. KeyDest, run
 * by the threads library at thread exit, calls the slot destructors, removes the block's cache
 * entries and frees the block.
 */
#include "base/per_thread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "absl/base/attributes.h"
#include "absl/base/const_init.h"
#include "compat/absl_adapters/low_level_alloc.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/spin_lock.h"

namespace {

// Spin locks, not mutexes: slots are made while a thread starts or ends and in
// static initialisers, where a lock must be constant-initialised and allocate
// nothing.
ABSL_CONST_INIT absl_adapters::SpinLock mu;
// Starts at 1, so slot 0 is never handed out and a key value of 0 means no slot yet. With 8-byte
// pointers the first key gets offset 8 and the 511th gets 4088.
int next_free_key ABSL_GUARDED_BY(mu) = 1;
// Indexed by slot number; a null entry means the slot's value is left alone at thread exit.
void (*destructor[PerThread::kPerThreadSlots])(void*) ABSL_GUARDED_BY(mu);

std::atomic<bool> per_thread_key_made{false};
pthread_key_t per_thread_key;
ABSL_CONST_INIT absl_adapters::SpinLock key_mu;

void KeyDestThunk(void* block) {
  PerThread::KeyDest(static_cast<void**>(block));
}

bool SetSlowPathTLS(void** data) {
  return pthread_setspecific(per_thread_key, data) == 0;
}

}  // namespace

PerThread::CacheGroup PerThread::per_thread_cache[PerThread::kCacheGroups];
void* PerThread::per_thread_data[PerThread::kPerThreadSlots];
PerThread::ModuleInit PerThread::module_init;

void PerThread::ModuleInit::Init() {
  // An acquire load lets later calls skip the lock. The recheck under key_mu makes sure the
  // pthread key is created once even when threads race here.
  if (per_thread_key_made.load(std::memory_order_acquire)) return;
  absl_adapters::SpinLockHolder lock(key_mu);
  if (per_thread_key_made.load(std::memory_order_relaxed)) return;
  ABSL_RAW_CHECK(pthread_key_create(&per_thread_key, KeyDestThunk) == 0,
                 "pthread_key_create(&per_thread_key, KeyDest) == 0");
  per_thread_key_made.store(true, std::memory_order_release);
}

void PerThread::AllocateInternal(std::atomic<int>* key, void (*dtor)(void*)) {
  absl_adapters::SpinLockHolder lock(mu);
  // Another thread may have allocated this key between the caller's check and this lock; in that
  // case the key keeps that slot.
  if (key->load(std::memory_order_relaxed) != 0) return;
  if (next_free_key >= kPerThreadSlots) {
    ABSL_RAW_LOG(FATAL, "Check next_free_key < kPerThreadSlots failed: %s",
                 "too many PerThread keys in use");
  }
  destructor[next_free_key] = dtor;
  // Stores the byte offset, not the slot index. The release store pairs with GetSlot's acquire
  // load.
  key->store(next_free_key * static_cast<int>(sizeof(void*)),
             std::memory_order_release);
  ++next_free_key;
}

void** PerThread::DataSlowPathNonTLS(bool create, int first_entry, long page,
                                     CacheGroup* group) {
  const uint64_t sp = static_cast<uint64_t>(page);
  // Block has already checked entries 0 and 1, so the search starts at first_entry.
  for (int i = first_entry; i < kEntriesPerGroup; ++i) {
    if (group->entry[i].page.load(std::memory_order_acquire) == sp) {
      return group->entry[i].block.load(std::memory_order_relaxed);
    }
  }
  // The pthread key must exist before pthread_getspecific below reads it.
  ModuleInit::Init();
  int free_entry = -1;
  for (int i = 0; i < kEntriesPerGroup && free_entry < 0; ++i) {
    if (group->entry[i].page.load(std::memory_order_relaxed) == 0)
      free_entry = i;
  }
  void** data = static_cast<void**>(pthread_getspecific(per_thread_key));
  if (data == nullptr && create) {
    data = static_cast<void**>(absl_adapters::LowLevelAlloc(kBlockBytes));
    // Zeroed, so every slot of a new block reads null until its module sets it.
    std::memset(data, 0, kBlockBytes);
    ABSL_RAW_CHECK(SetSlowPathTLS(data), "SetSlowPathTLS(data)");
  }
  // Page value 1 marks an entry being filled, so a real stack page numbered 1 could not be told
  // apart from that state.
  ABSL_RAW_CHECK(sp != 1,
                 "PerThread can't tolerate using page frame 1 in a stack");
  if (data != nullptr && free_entry >= 0) {
    uint64_t expected = 0;
    CacheEntry& entry = group->entry[free_entry];
    // The compare-exchange from 0 to 1 claims the entry against other threads. The block is stored
    // before the page, and the page store uses release, so a reader that matches the page also
    // sees the block. If the claim fails or no entry is free, the block is still returned, and
    // later lookups from this page take the slow path again.
    if (entry.page.compare_exchange_strong(expected, 1,
                                           std::memory_order_acquire)) {
      entry.block.store(data, std::memory_order_relaxed);
      entry.page.store(sp, std::memory_order_release);
    }
  }
  return data;
}

void PerThread::KeyDest(void** block) {
  void (*dtors[kPerThreadSlots])(void*);
  {
    absl_adapters::SpinLockHolder lock(mu);
    // The destructors are copied and the lock is released before they run, because a destructor
    // that calls GetSlot for a new key takes mu again.
    std::memcpy(dtors, destructor, sizeof(dtors));
  }
  // Destructors that look up this thread's slots find the same block.
  pthread_setspecific(per_thread_key, block);
  constexpr int kPasses = 4;
  bool called = true;
  // A pass that called any destructor is repeated, since destructors may refill slots. Values set
  // after the fourth pass are abandoned.
  for (int pass = 0; pass < kPasses && called; ++pass) {
    called = false;
    for (int slot = 0; slot < kPerThreadSlots; ++slot) {
      if (dtors[slot] == nullptr || block[slot] == nullptr) continue;
      void* value = block[slot];
      // The slot is cleared before its destructor runs, so a destructor reading its own slot sees
      // null.
      block[slot] = nullptr;
      dtors[slot](value);
      called = true;
    }
  }
  pthread_setspecific(per_thread_key, nullptr);
  for (CacheGroup& group : per_thread_cache) {
    for (CacheEntry& entry : group.entry) {
      if (entry.block.load(std::memory_order_relaxed) == block) {
        // The entry is marked as being filled before its block is cleared and the page released to
        // 0, so no reader matches the old page while the entry changes. Another thread's stack may
        // later reuse those pages.
        entry.page.store(1, std::memory_order_relaxed);
        entry.block.store(nullptr, std::memory_order_relaxed);
        entry.page.store(0, std::memory_order_release);
      }
    }
  }
  absl_adapters::LowLevelFree(block);
  per_thread_data[0] = nullptr;
}

void** PerThread::DataSlowPathTLS() {
  ModuleInit::Init();
  // Stores the process-wide array's own address in its slot 0 and makes the array the
  // thread-specific value.
  per_thread_data[0] = per_thread_data;
  SetSlowPathTLS(per_thread_data);
  return per_thread_data;
}
