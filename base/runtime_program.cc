// A program linked as the runtime's programs are (base and base_startup), for
// tests of what happens while a process starts. It parses its command line as
// the process start does (ParseCommandLineNonHelpFlags; with the environment
// variable RUNTIME_PROGRAM_HELP set, ParseCommandLineFlags, which handles
// --help and --version), then does what its positional words ask, printing
// what it sees to stdout:
//
//   print          the stderr flags, abseil's stderr threshold and the
//                  log-to-files switch
//   initialize     marks the flags parsed and runs the logging set-up
//   raw            a raw WARNING and a raw ERROR
//   registrations  whether the start-up registrations took effect
//   limit          applies the resource limits and prints RLIMIT_AS
//   deadlock       takes two mutexes in both orders
//   zone:<name>    loads a time zone and prints its UTC offsets in January and
//                  July 2024
//   flag:<name>    prints the flag's default, or that there is no such flag
//
// Before parsing it connects the samplers' flags, as the process start does
// first.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absl/debugging/stacktrace.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/log/globals.h"
#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/commandlineflags_parse.h"
#include "base/hashtablez_flags.h"
#include "base/logging_flags.h"
#include "base/logging_setup.h"
#include "base/pbarenaz_flags.h"
#include "base/resource.h"
#include "compat/absl_adapters/raw_logging.h"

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
    if (absl::FindCommandLineFlag(name) != nullptr)
      std::printf("flag %s\n", name);
  }
  void* frames[16];
  if (absl::GetStackTrace(frames, 16, 0) > 1) std::printf("stack capture\n");
  std::fflush(stdout);
  ABSL_INTERNAL_LOG(WARNING, "internal log routed");
}

std::string Limit(rlim_t value) {
  return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

void PrintAddressSpaceLimit() {
  rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  std::printf("rlimit_as %s %s\n", Limit(limit.rlim_cur).c_str(),
              Limit(limit.rlim_max).c_str());
}

void TakeMutexesInBothOrders() {
  absl::Mutex a;
  absl::Mutex b;
  a.Lock();
  b.Lock();
  b.Unlock();
  a.Unlock();
  b.Lock();
  a.Lock();
  a.Unlock();
  b.Unlock();
  std::printf("survived\n");
}

void PrintZone(const std::string& name) {
  absl::TimeZone zone;
  if (!absl::LoadTimeZone(name, &zone)) {
    std::printf("zone %s missing\n", name.c_str());
    return;
  }
  const absl::Time january = absl::FromUnixSeconds(1704067200);  // 2024-01-01.
  const absl::Time july = absl::FromUnixSeconds(1719792000);     // 2024-07-01.
  std::printf("zone %s %d %d\n", name.c_str(), zone.At(january).offset,
              zone.At(july).offset);
}

}  // namespace

void PrintFlag(const std::string& name) {
  const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr) {
    std::printf("flag %s missing\n", name.c_str());
  } else {
    std::printf("flag %s%s default '%s'\n", name.c_str(),
                flag->IsRetired() ? " retired" : "",
                flag->IsRetired() ? "" : flag->DefaultValue().c_str());
  }
}

int main(int argc, char** argv) {
  absl_vantor::InitFlags();
  protobuf_vantor::InitProtobufFlags();
  if (std::getenv("RUNTIME_PROGRAM_HELP") != nullptr) {
    ParseCommandLineFlags(&argc, &argv, true);
  } else {
    ParseCommandLineNonHelpFlags(&argc, &argv, true);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "print") {
      Print();
    } else if (word == "initialize") {
      base_logging::logging_internal::SetLoggingFlagsParsed();
      base_logging::Initialize();
    } else if (word == "raw") {
      ABSL_RAW_LOG(WARNING, "raw warning");
      ABSL_RAW_LOG(ERROR, "raw error");
    } else if (word == "registrations") {
      PrintRegistrations();
    } else if (word == "limit") {
      base::internal::InitResourceLimits();
      PrintAddressSpaceLimit();
    } else if (word == "deadlock") {
      TakeMutexesInBothOrders();
    } else if (absl::StartsWith(word, "zone:")) {
      PrintZone(word.substr(5));
    } else if (absl::StartsWith(word, "flag:")) {
      PrintFlag(word.substr(5));
    } else {
      std::fprintf(stderr, "unknown word %s\n", word.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
