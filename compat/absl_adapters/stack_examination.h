// abseil's stack-dump internals: the dump of a captured stack in abseil's own
// line format, the program counter of a signal's machine context, the hook that
// adds a symbolization link to every dump, and the check that an address can be
// read. The failure report and the FATAL log message's stack trace are written
// with them.
//
// abseil keeps these in internal headers; this file is the one place that names
// them (stack_examination_test.cc pins the writer and hook types and the dump's
// line format).

#ifndef COMPAT_ABSL_ADAPTERS_STACK_EXAMINATION_H_
#define COMPAT_ABSL_ADAPTERS_STACK_EXAMINATION_H_

namespace absl_adapters {

// Receives the dump's text a piece at a time, with the caller's argument.
// Called from signal handlers: it must be async-signal-safe where the dump is.
using StackDumpWriter = void(const char* text, void* arg);

// Adds lines of its own (a symbolization link) after the frames of a dump:
// called with the frames, the writer and the writer's argument. Runs in signal
// handlers.
using StackTraceHook = void (*)(void* const stack[], int depth,
                                StackDumpWriter* writer, void* writer_arg);

// The interrupted instruction of a signal handler's machine context (a
// ucontext_t*), or null when unknown.
void* ProgramCounterFromContext(const void* ucontext);

// Writes "PC: @ ..." for `pc` (when not null), one "    @ ..." line per frame
// with its size ("(unknown)" for 0) and, when `symbolize`, its symbol, and a
// line for `min_dropped_frames` when above 0. The stack-trace hook is not
// called: a caller that wants its lines calls it.
void DumpPCAndFrameSizesAndStackTrace(void* pc, void* const stack[],
                                      int frame_sizes[], int depth,
                                      int min_dropped_frames, bool symbolize,
                                      StackDumpWriter* writer,
                                      void* writer_arg);

// Captures the calling thread's stack through the process's unwinder, less its
// `skip` innermost frames, writes at most `max_frames` of them in the format
// above (without sizes), then calls the stack-trace hook, if one is set.
void DumpCurrentStackTrace(int skip, int max_frames, bool symbolize,
                           StackDumpWriter* writer, void* writer_arg);

// The process's stack-trace hook: set once at start-up, read from signal
// handlers.
void SetStackTraceHook(StackTraceHook hook);
StackTraceHook GetStackTraceHook();

// Whether a byte at `address` can be read without a fault. Async-signal-safe.
bool AddressIsReadable(const void* address);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_STACK_EXAMINATION_H_
