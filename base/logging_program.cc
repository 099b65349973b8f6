// A program linked as the runtime's programs are (base and base_startup), for
// tests of what happens while a process starts. It parses its command line,
// then does what its positional words ask, printing what it sees to stdout:
//
//   print          the stderr flags, abseil's stderr threshold and the
//                  log-to-files switch
//   initialize     marks the flags parsed and runs the logging set-up
//   raw            a raw WARNING and a raw ERROR
//   registrations  whether the start-up registrations took effect

#include <cstdio>
#include <cstring>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "absl/debugging/stacktrace.h"
#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "absl/flags/reflection.h"
#include "absl/log/globals.h"
#include "base/logging_flags.h"
#include "base/logging_setup.h"

namespace {

void Print() {
  std::printf(
      "logtostderr=%d alsologtostderr=%d stderrthreshold=%d threshold=%d "
      "log_to_files=%d\n",
      absl::GetFlag(FLAGS_logtostderr), absl::GetFlag(FLAGS_alsologtostderr),
      absl::GetFlag(FLAGS_stderrthreshold),
      static_cast<int>(absl::StderrThreshold()), base_logging::LogToFiles());
}

void PrintRegistrations() {
  for (const char* name :
       {"minloglevel", "v", "vmodule", "logtostderr", "alsologtostderr",
        "stderrthreshold", "dump_all_maps_on_failure", "symbolize_stacktrace",
        "skip_address_map", "dump_stack_frames_limit"}) {
    if (absl::FindCommandLineFlag(name) != nullptr) std::printf("flag %s\n", name);
  }
  void* frames[16];
  if (absl::GetStackTrace(frames, 16, 0) > 1) std::printf("stack capture\n");
  std::fflush(stdout);
  ABSL_INTERNAL_LOG(WARNING, "internal log routed");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<char*> words = absl::ParseCommandLine(argc, argv);
  for (size_t i = 1; i < words.size(); ++i) {
    const char* word = words[i];
    if (std::strcmp(word, "print") == 0) {
      Print();
    } else if (std::strcmp(word, "initialize") == 0) {
      base_logging::logging_internal::SetLoggingFlagsParsed();
      base_logging::Initialize();
    } else if (std::strcmp(word, "raw") == 0) {
      ABSL_RAW_LOG(WARNING, "raw warning");
      ABSL_RAW_LOG(ERROR, "raw error");
    } else if (std::strcmp(word, "registrations") == 0) {
      PrintRegistrations();
    } else {
      std::fprintf(stderr, "unknown word %s\n", word);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
