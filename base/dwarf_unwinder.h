// Stack capture from the unwind tables.
//
// abseil's own stack capture on this platform walks frame pointers; code built
// without them (this build, and the distribution's abseil itself) breaks the
// chain after a frame or two. This unwinder reads the DWARF call-frame
// information every object carries instead, and abseil's capture functions
// (absl::GetStackTrace and friends, and everything built on them) use it once
// it is installed.

#ifndef BASE_DWARF_UNWINDER_H_
#define BASE_DWARF_UNWINDER_H_

namespace base {
namespace internal {

// Makes the unwinder abseil's, and runs it once so that its first use in a
// signal handler does not pay for the unwind library's start-up. Idempotent and
// thread-safe. The stack-dump module calls it at start-up.
void UseDwarfStackUnwinder();

// The unwinder, with absl::SetStackUnwinder()'s contract: up to `max_depth`
// program counters (and frame sizes when `sizes` is non-null) of the calling
// thread, skipping `skip_count` frames above the caller of the unwinder; the
// number of further frames, counted up to a bound, goes to
// *min_dropped_frames. With `uc`, the machine context a signal handler
// received, the frames start at the caller of the interrupted function (whose
// own program counter is the context's) and `skip_count` is not used; when the
// interrupted frame cannot be found it falls back to the plain walk.
//
// It allocates nothing and takes no lock of its own; the unwind library looks
// up the tables of the loaded objects under the dynamic loader's lock, so a
// thread interrupted inside dlopen() could block it.
int DwarfStackUnwinder(void** pcs, int* sizes, int max_depth, int skip_count,
                       const void* uc, int* min_dropped_frames);

}  // namespace internal
}  // namespace base

#endif  // BASE_DWARF_UNWINDER_H_
