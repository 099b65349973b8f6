#include "platform/foundation/alternate_signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

size_t ScopedAlternateSignalStack::Size() {
  // The crash report writer's buffers, its 64 frames and the unwinder fit in
  // 64 KiB with room to spare; some CPUs' signal frames ask for more.
  constexpr size_t kWanted = 64 * 1024;
  size_t size = kWanted;
#ifdef _SC_SIGSTKSZ
  const long system = sysconf(_SC_SIGSTKSZ);
  if (system > 0) size = std::max(size, static_cast<size_t>(system));
#endif
  size = std::max<size_t>(size, MINSIGSTKSZ);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

ScopedAlternateSignalStack::ScopedAlternateSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 ||
      (current.ss_flags & SS_DISABLE) == 0) {
    return;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = Size();
  void* mapping = mmap(nullptr, page + size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  // Stacks grow down: a handler that overruns this one faults on the guard
  // instead of writing over whatever lies below.
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, page + size);
    return;
  }
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = size;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, page + size);
    return;
  }
  mapping_ = mapping;
  mapping_size_ = page + size;
}

ScopedAlternateSignalStack::~ScopedAlternateSignalStack() {
  if (mapping_ == nullptr) return;
  // The kernel must stop using it before it goes away.
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  if (sigaltstack(&off, nullptr) != 0) return;  // in use: keep it mapped
  munmap(mapping_, mapping_size_);
}

}  // namespace platform
