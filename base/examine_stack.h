// Stack dumps: writers for each destination, the dumpers used in and out of
// signal handlers, and the "Stack trace:" text.
//
// Every dumper calls its writer once per line. The frames come from abseil's
// stack capture (through the unwinder of base/dwarf_unwinder.h, installed when
// the program starts) and its symbolizer; a frame the symbolizer cannot name
// shows as "(unknown)".

#ifndef BASE_EXAMINE_STACK_H_
#define BASE_EXAMINE_STACK_H_

#include <cstdint>
#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, dump_all_maps_on_failure);
ABSL_DECLARE_FLAG(bool, symbolize_stacktrace);
ABSL_DECLARE_FLAG(bool, skip_address_map);
ABSL_DECLARE_FLAG(int32_t, dump_stack_frames_limit);

namespace base {

// A writer receives one piece of text (NUL-terminated) and the argument the
// dumper was given.
using DebugWriter = void(const char* text, void* arg);

// To stderr, with one write(2) per piece; async-signal-safe. The argument is
// not used.
void DebugWriteToStderr(const char* text, void* unused);
// Appends to the std::ostream, FILE or std::string that `arg` points to.
void DebugWriteToStream(const char* text, void* ostream);
void DebugWriteToFile(const char* text, void* file);
void DebugWriteToString(const char* text, void* string);

// The stack pointer of a machine context: not available on this platform
// (null).
void* GetSP(const void* ucontext);
// One line saying that register dumps are not supported on this platform.
void DumpRegisterContext(const void* ucontext, DebugWriter* writer, void* arg);
// The address map of the process: nothing on this platform.
void DumpAddressMap(DebugWriter* writer, void* arg);

// The calling thread's stack, from the caller of this function (plus `skip`
// more frames), at most --dump_stack_frames_limit frames, symbolized when
// --symbolize_stacktrace is on. One line per frame in abseil's format.
void DumpStackTrace(int skip, DebugWriter* writer, void* arg);

// One line for `pc` (when not null) and one for each of the `depth` frames:
// "    @ <address, 18 wide>  <symbol>\n", or without the symbol when
// --symbolize_stacktrace is off.
void DumpPCAndStackTrace(void* pc, void* const stack[], int depth,
                         DebugWriter* writer, void* arg);

// "Stack trace:\n" followed by DumpStackTrace() from the caller.
std::string CurrentStackTrace();

// A captured stack kept for later: at most 32 frames.
struct SavedStackTrace {
  static constexpr int kMaxFrames = 32;

  // The calling thread's stack, from the caller of this function plus `skip`
  // frames.
  static SavedStackTrace CreateCurrent(int skip);

  int32_t depth = 0;
  void* frames[kMaxFrames] = {};
};

// The stack of the thread a signal interrupted: the interrupted program counter
// ("PC: " line), then at most --dump_stack_frames_limit - 1 frames (127 when
// the limit is above 128) with their sizes, in abseil's format; then, when one
// is registered, abseil's debug stack-trace hook with the same frames.
// Async-signal-safe; fixed buffers on the stack.
void DumpPCAndStackTraceForSignalHandler(const void* ucontext,
                                         DebugWriter* writer, void* arg);

namespace internal {

// Calls abseil's debug stack-trace hook, when registered, with the program
// counter of `ucontext` and at most 32 frames of the interrupted stack,
// writing to stderr.
void EmitSymbolizerURL(const void* ucontext);

}  // namespace internal
}  // namespace base

#endif  // BASE_EXAMINE_STACK_H_
