#include "base/dwarf_unwinder.h"

#include <unwind.h>

#include <cstdint>

#include "absl/base/call_once.h"
#include "absl/base/optimization.h"
#include "absl/debugging/stacktrace.h"
#include "compat/absl_adapters/stack_examination.h"

namespace base {
namespace internal {
namespace {

// Frames beyond max_depth are counted up to this many: enough to tell a deep
// stack from a runaway recursion without walking all of the latter.
constexpr int kMaxCountedDroppedFrames = 200;

struct Walk {
  void** pcs;
  int* sizes;
  int max_depth;
  int skip_count;
  // With a machine context: its program counter, and whether the walk has not
  // reached the interrupted frame yet.
  uintptr_t context_pc = 0;
  bool before_context = false;

  bool skipped_own_frame = false;
  uintptr_t previous_cfa = 0;
  int depth = 0;
  int dropped = 0;
};

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* arg) {
  Walk& walk = *static_cast<Walk*>(arg);
  int ip_is_exact =
      0;  // Set for a signal frame: the IP is not a return address.
  const uintptr_t ip = _Unwind_GetIPInfo(context, &ip_is_exact);
  if (ip == 0) return _URC_END_OF_STACK;
  const uintptr_t cfa = _Unwind_GetCFA(context);
  const uintptr_t previous_cfa = walk.previous_cfa;
  walk.previous_cfa = cfa;

  if (!walk.skipped_own_frame) {  // DwarfStackUnwinder() itself.
    walk.skipped_own_frame = true;
    return _URC_NO_REASON;
  }
  if (walk.before_context) {
    if (ip_is_exact != 0 && ip == walk.context_pc) walk.before_context = false;
    return _URC_NO_REASON;
  }
  if (walk.skip_count > 0) {
    --walk.skip_count;
    return _URC_NO_REASON;
  }
  if (walk.depth < walk.max_depth) {
    walk.pcs[walk.depth] = reinterpret_cast<void*>(ip);
    if (walk.sizes != nullptr) {
      walk.sizes[walk.depth] = previous_cfa != 0 && cfa > previous_cfa
                                   ? static_cast<int>(cfa - previous_cfa)
                                   : 0;
    }
    ++walk.depth;
    return _URC_NO_REASON;
  }
  if (++walk.dropped >= kMaxCountedDroppedFrames) return _URC_END_OF_STACK;
  return _URC_NO_REASON;
}

}  // namespace

int DwarfStackUnwinder(void** pcs, int* sizes, int max_depth, int skip_count,
                       const void* uc, int* min_dropped_frames) {
  Walk walk{pcs, sizes, max_depth, skip_count};
  if (uc != nullptr) {
    walk.context_pc = reinterpret_cast<uintptr_t>(
        absl_adapters::ProgramCounterFromContext(uc));
    walk.before_context = walk.context_pc != 0;
  }
  _Unwind_Backtrace(VisitFrame, &walk);
  if (walk.before_context) {
    // The interrupted frame was not on this thread's stack: walk it plainly.
    walk = Walk{pcs, sizes, max_depth, skip_count};
    _Unwind_Backtrace(VisitFrame, &walk);
  }
  if (min_dropped_frames != nullptr) *min_dropped_frames = walk.dropped;
  // The walk must see this function's own frame, not its caller's.
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return walk.depth;
}

void UseDwarfStackUnwinder() {
  static absl::once_flag once;
  absl::call_once(once, [] {
    void* warm_up[1];
    DwarfStackUnwinder(warm_up, nullptr, 1, 0, nullptr, nullptr);
    absl::SetStackUnwinder(DwarfStackUnwinder);
  });
}

}  // namespace internal
}  // namespace base
