/*
 * Captures and describes the calling thread's stack and reads its name. Backtrace walks the frames
 * with the unwinder and drops its own. CallStackSymbols calls it with a growing buffer, then
 * passes the addresses, minus its own, to backtrace_symbols. Both stay out of line and out of tail
 * calls, so the frame each one drops really exists.
 */
#include "platform/foundation/thread.h"

#include <execinfo.h>
#include <pthread.h>
#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"

namespace platform {

namespace {

// Carries the output buffer and counters through the unwinder callback; skip counts the frames
// still to drop.
struct UnwindState {
  void** buffer;
  int size;
  int count;
  int skip;
};

_Unwind_Reason_Code RecordFrame(_Unwind_Context* context, void* arg) {
  auto* state = static_cast<UnwindState*>(arg);
  if (state->skip > 0) {
    --state->skip;
    return _URC_NO_REASON;
  }
  // Answering end-of-stack stops the walk once the buffer is full or a frame has no address.
  if (state->count >= state->size) return _URC_END_OF_STACK;
  const uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  state->buffer[state->count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

}  // namespace

ABSL_ATTRIBUTE_NOINLINE int Backtrace(void** buffer, int size) {
  // The first frame the unwinder reports is this function's own.
  UnwindState state{buffer, size, 0, 1};
  if (size > 0) _Unwind_Backtrace(&RecordFrame, &state);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return state.count;
}

std::optional<std::string> CurrentThreadName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0 ||
      name[0] == 0) {
    return std::nullopt;
  }
  return std::string(name);
}

ABSL_ATTRIBUTE_NOINLINE std::vector<std::string> CallStackSymbols() {
  std::vector<void*> frames(128);
  int count;
  // A full buffer may mean the stack was cut off, so the buffer doubles (128, 256, 512, ...) until
  // fewer addresses come back than it holds.
  while ((count = Backtrace(frames.data(), static_cast<int>(frames.size()))) ==
         static_cast<int>(frames.size())) {
    frames.resize(frames.size() * 2);
  }
  std::vector<std::string> symbols;
  // Entry 0 is this function itself.
  if (count <= 1) return symbols;
  std::unique_ptr<char*, decltype(&std::free)> texts(
      backtrace_symbols(frames.data() + 1, count - 1), &std::free);
  symbols.reserve(static_cast<size_t>(count - 1));
  for (int i = 0; i < count - 1; ++i) {
    // If backtrace_symbols fails, each entry is empty and the entries still match the frames one
    // for one.
    symbols.emplace_back(texts != nullptr ? texts.get()[i] : "");
  }
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return symbols;
}

}  // namespace platform
