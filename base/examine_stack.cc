/*
 * Implements the stack-dump entry points on top of abseil's stack capture and symbolizer, with the
 * DWARF unwinder installed during static initialization so that every capture here goes through
 * it. Two flags are mirrored into atomics by their update callbacks, so the signal-context dumper
 * reads them without calling absl::GetFlag, and the same callbacks pass the values on to the
 * logging library. The writers adapt stderr, streams, FILE handles and strings to one callback
 * type, and each dumper hands every line to whichever writer it is given. The register,
 * address-map and stack-pointer helpers are placeholders on this platform.
 */
#include "base/examine_stack.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "absl/base/optimization.h"
#include "absl/debugging/stacktrace.h"
#include "absl/debugging/symbolize.h"
#include "absl/flags/flag.h"
#include "base/dwarf_unwinder.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/stack_examination.h"
#include "compat/absl_log/log_internals_adapter.h"

namespace {

// Copies of the two flags the signal-context dumper reads, kept current by the
// flags' update callbacks: reading an atomic is safe in a signal handler.
ABSL_CONST_INIT std::atomic<bool> g_symbolize_stacktrace{true};
// The initial values match the flags' defaults (true and 128), so readers see the defaults before
// any update.
ABSL_CONST_INIT std::atomic<int32_t> g_dump_stack_frames_limit{128};

// Frame slots of the signal-context dumper, the program counter's included.
constexpr int kSignalStackSlots = 128;

}  // namespace

ABSL_FLAG(bool, dump_all_maps_on_failure, false,
          "Include all mappings (rather than just code files) from"
          "/proc/self/maps in a failure dump");

ABSL_FLAG(bool, symbolize_stacktrace, true,
          "Symbolize the stack trace in the tombstone (and any stack trace "
          "dumped with various Dump*StackTrace() functions)")
    .OnUpdate([] {
      // Each update stores the new value for signal-time readers and also passes it to the logging
      // library's own stack-trace setting.
      const bool symbolize = absl::GetFlag(FLAGS_symbolize_stacktrace);
      g_symbolize_stacktrace.store(symbolize, std::memory_order_release);
      absl_adapters::EnableSymbolizeLogStackTrace(symbolize);
    });

ABSL_FLAG(bool, skip_address_map, false,
          "Skip the address map in the tombstone");

ABSL_FLAG(int32_t, dump_stack_frames_limit, 128,
          "Maximum number of stack frames to print. Caution: increasing the "
          "default may cause timeout during stack printing. You may need to "
          "adjust --stacktrace_timeout and/or set --alarm_on_failure=no.")
    .OnUpdate([] {
      // A limit of zero or less reaches the signal-context dumper as a depth of zero frames.
      const int32_t limit = absl::GetFlag(FLAGS_dump_stack_frames_limit);
      g_dump_stack_frames_limit.store(limit, std::memory_order_release);
      absl_adapters::SetMaxFramesInLogStackTrace(limit);
    });

namespace base {
namespace {

// The dumps stand on abseil's stack capture, which needs this unwinder here.
const bool kUnwinderInstalled = [] {
  // Runs during static initialization of this file; only the call matters, and the bool is never
  // read.
  internal::UseDwarfStackUnwinder();
  return true;
}();

}  // namespace

void DebugWriteToStderr(const char* text, void*) {
  absl_adapters::WriteToStderrSignalSafe(text);
}

void DebugWriteToStream(const char* text, void* ostream) {
  *static_cast<std::ostream*>(ostream) << text;
}

void DebugWriteToFile(const char* text, void* file) {
  std::fputs(text, static_cast<FILE*>(file));
}

void DebugWriteToString(const char* text, void* string) {
  static_cast<std::string*>(string)->append(text);
}

void* GetSP(const void*) { return nullptr; }

void DumpRegisterContext(const void*, DebugWriter* writer, void* arg) {
  writer("Register dump on this platform in not yet supported\n", arg);
}

void DumpAddressMap(DebugWriter*, void*) {}

ABSL_ATTRIBUTE_NOINLINE void DumpStackTrace(int skip, DebugWriter* writer,
                                            void* arg) {
  // One more frame: this function's own.
  absl_adapters::DumpCurrentStackTrace(
      skip + 1, g_dump_stack_frames_limit.load(std::memory_order_acquire),
      g_symbolize_stacktrace.load(std::memory_order_acquire), writer, arg);
  // Keeps the call from becoming a jump that reuses this frame; without this frame, skip + 1 would
  // drop the caller's frame instead of this one.
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
}

void DumpPCAndStackTrace(void* pc, void* const stack[], int depth,
                         DebugWriter* writer, void* arg) {
  const bool symbolize = absl::GetFlag(FLAGS_symbolize_stacktrace);
  // Room for a symbol of up to 1023 characters plus the indent, the 18-wide address, two spaces
  // and the newline.
  char line[1024 + 64];
  auto dump_one = [&](void* address) {
    if (!symbolize) {
      // Width 18 right-aligns the address: 0x10 prints as fourteen spaces and then 0x10.
      std::snprintf(line, sizeof(line), "    @ %*p\n", 18, address);
    } else {
      // The address is usually a return address: the call it returns from
      // is the byte before, and may be the last of its function.
      char symbol[1024];
      const char* name = "(unknown)";
      // When the byte before names nothing, the address itself is tried, which covers a program
      // counter sitting on a function's first byte.
      if (absl::Symbolize(static_cast<char*>(address) - 1, symbol,
                          sizeof(symbol)) ||
          absl::Symbolize(address, symbol, sizeof(symbol))) {
        name = symbol;
      }
      std::snprintf(line, sizeof(line), "    @ %*p  %s\n", 18, address, name);
    }
    writer(line, arg);
  };
  if (pc != nullptr) dump_one(pc);
  for (int i = 0; i < depth; ++i) dump_one(stack[i]);
}

ABSL_ATTRIBUTE_NOINLINE std::string CurrentStackTrace() {
  std::string text = "Stack trace:\n";
  // Skip 1 drops this function's own frame, so the first line is its caller; the no-inline
  // attribute keeps that frame real.
  DumpStackTrace(1, DebugWriteToString, &text);
  return text;
}

ABSL_ATTRIBUTE_NOINLINE SavedStackTrace
SavedStackTrace::CreateCurrent(int skip) {
  SavedStackTrace saved;
  // The extra skipped frame is CreateCurrent's own; at most kMaxFrames are stored and depth
  // records how many.
  saved.depth = absl::GetStackTrace(saved.frames, kMaxFrames, skip + 1);
  return saved;
}

void DumpPCAndStackTraceForSignalHandler(const void* ucontext,
                                         DebugWriter* writer, void* arg) {
  void* const pc = absl_adapters::ProgramCounterFromContext(ucontext);
  const int32_t limit =
      g_dump_stack_frames_limit.load(std::memory_order_acquire);
  // One slot stays free for the program counter in the hook's array: a limit of 10 gives 9 frames,
  // 500 gives 127, and 0 or less gives 0.
  int max_depth =
      limit <= kSignalStackSlots ? limit - 1 : kSignalStackSlots - 1;
  if (max_depth < 0) max_depth = 0;

  void* stack[kSignalStackSlots];
  int frame_sizes[kSignalStackSlots];
  int min_dropped_frames = 0;
  // The frame sizes and the count of frames beyond max_depth feed the per-frame sizes and the
  // trailing dropped-frames line of the dump.
  const int depth = absl::GetStackFramesWithContext(
      stack, frame_sizes, max_depth, 1, ucontext, &min_dropped_frames);
  absl_adapters::DumpPCAndFrameSizesAndStackTrace(
      pc, stack, frame_sizes, depth, min_dropped_frames,
      g_symbolize_stacktrace.load(std::memory_order_acquire), writer, arg);

  if (auto hook = absl_adapters::GetStackTraceHook()) {
    // The program counter in front of the frames; room for it is kept above,
    // since depth is at most kSignalStackSlots - 1.
    void* frames[kSignalStackSlots];
    int count = 0;
    if (pc != nullptr) frames[count++] = pc;
    for (int i = 0; i < depth; ++i) frames[count++] = stack[i];
    hook(frames, count, writer, arg);
  }
}

namespace internal {

void EmitSymbolizerURL(const void* ucontext) {
  auto hook = absl_adapters::GetStackTraceHook();
  // Without a registered hook nothing is captured at all.
  if (hook == nullptr) return;
  constexpr int kMaxFrames = 32;
  void* const pc = absl_adapters::ProgramCounterFromContext(ucontext);
  // One slot for the program counter plus up to 32 captured frames; count adds the captured depth
  // to the 0 or 1 already stored.
  void* frames[kMaxFrames + 1];
  int count = 0;
  if (pc != nullptr) frames[count++] = pc;
  count += absl::GetStackTraceWithContext(frames + count, kMaxFrames, 1,
                                          ucontext, nullptr);
  hook(frames, count, DebugWriteToStderr, nullptr);
}

}  // namespace internal
}  // namespace base
