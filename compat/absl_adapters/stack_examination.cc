/*
 * Forwards each of the adapter's stack-dump functions to abseil's debugging internals in a single
 * call. The static assertions make the writer and hook types identical to abseil's, so callers'
 * function pointers pass through unchanged.
 */
#include "compat/absl_adapters/stack_examination.h"

#include <type_traits>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "absl/debugging/internal/address_is_readable.h"
#include "absl/debugging/internal/examine_stack.h"

namespace absl_adapters {

static_assert(
    std::is_same_v<StackDumpWriter, absl::debugging_internal::OutputWriter>);
static_assert(std::is_same_v<StackTraceHook,
                             absl::debugging_internal::SymbolizeUrlEmitter>);

void* ProgramCounterFromContext(const void* ucontext) {
  // abseil's function takes a non-const pointer, hence the cast.
  return absl::debugging_internal::GetProgramCounter(
      const_cast<void*>(ucontext));
}

void DumpPCAndFrameSizesAndStackTrace(void* pc, void* const stack[],
                                      int frame_sizes[], int depth,
                                      int min_dropped_frames, bool symbolize,
                                      StackDumpWriter* writer,
                                      void* writer_arg) {
  absl::debugging_internal::DumpPCAndFrameSizesAndStackTrace(
      pc, stack, frame_sizes, depth, min_dropped_frames, symbolize, writer,
      writer_arg);
}

// Not inlined, so that its own frame exists for the skip + 1 below to account for.
ABSL_ATTRIBUTE_NOINLINE void DumpCurrentStackTrace(int skip, int max_frames,
                                                   bool symbolize,
                                                   StackDumpWriter* writer,
                                                   void* writer_arg) {
  // One more frame: this function's own.
  absl::debugging_internal::DumpStackTrace(skip + 1, max_frames, symbolize,
                                           writer, writer_arg);
  // Stops the call above from becoming a jump that replaces this frame; without this frame, skip +
  // 1 would drop one of the caller's frames.
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
}

void SetStackTraceHook(StackTraceHook hook) {
  absl::debugging_internal::RegisterDebugStackTraceHook(hook);
}

StackTraceHook GetStackTraceHook() {
  return absl::debugging_internal::GetDebugStackTraceHook();
}

bool AddressIsReadable(const void* address) {
  return absl::debugging_internal::AddressIsReadable(address);
}

}  // namespace absl_adapters
