// The containing app of the VPN, as far as a person running the extension here
// needs it: asks the system to start the tunnel with the start options of a
// file, connects to the extension's channel as the app (the extension admits
// only a peer signed as the containing app), prints each status change, the
// tunnel's settings and the forwarded log lines, and asks for the stop on
// SIGINT or SIGTERM. The run itself is ContainingAppRun
// (containing_app_run.h); this program reads its arguments and signals.
//
//   containing_app --options FILE [--service NAME] [--probe COUNT]
//                  [--connect-timeout SECONDS]
//
//   --options   the start options: an XML property list whose top value is a
//               dictionary
//   --service   the extension's mach service name (its Info.plist
//               NEMachServiceName)
//   --probe     once the tunnel started, has the system send COUNT echo requests and a
//               UDP datagram through a tunnel whose packets stay in memory
//               (a TUN device is probed with the machine's own tools), prints
//               the answers, then stops the tunnel
//
// Exit status: 0 when the tunnel connected and stopped when asked to (and a
// probe got every answer); 1 when it was cancelled, did not start in time,
// never connected or a probe lost packets; 130 when interrupted before it
// connected; 64 bad usage, 65 options that are no dictionary, 66 an unreadable
// options file, 69 the system's service unavailable.

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/system/system_root.h"
#include "testing/containing_app/containing_app_run.h"

namespace {

using platform::Value;

constexpr char kProgram[] = "containing_app";
constexpr char kUsage[] =
    "usage: containing_app --options FILE [--service NAME] [--probe COUNT] "
    "[--connect-timeout SECONDS]\n";

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void Fail(int code, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  std::fflush(stdout);
  std::_Exit(code);
}

struct Arguments {
  std::string options;
  std::string service = VT_TUNNELEX_MACH_SERVICE;
  int probe = 0;
  int connect_timeout_seconds = 30;
};

Arguments Parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help") {
      std::printf("%s", kUsage);
      std::exit(0);
    }
    if (i + 1 >= argc)
      Fail(64, absl::StrCat("bad usage: ", word, "\n", kUsage));
    const std::string value = argv[++i];
    if (word == "--options") {
      arguments.options = value;
    } else if (word == "--service") {
      arguments.service = value;
    } else if (word == "--probe") {
      if (!absl::SimpleAtoi(value, &arguments.probe) || arguments.probe < 1 ||
          arguments.probe > 100)
        Fail(64, absl::StrCat("bad --probe: ", value));
    } else if (word == "--connect-timeout") {
      if (!absl::SimpleAtoi(value, &arguments.connect_timeout_seconds) ||
          arguments.connect_timeout_seconds < 1)
        Fail(64, absl::StrCat("bad --connect-timeout: ", value));
    } else {
      Fail(64, absl::StrCat("bad usage: ", word, "\n", kUsage));
    }
  }
  if (arguments.options.empty())
    Fail(64, absl::StrCat("no --options\n", kUsage));
  return arguments;
}

Value::Dictionary ReadOptions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(66, absl::StrCat("cannot read ", path, ": ", strerror(errno)));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) Fail(66, absl::StrCat("cannot read ", path));
  absl::StatusOr<Value> value = platform::ParsePropertyListXml(text.str());
  if (!value.ok())
    Fail(65, absl::StrCat(path,
                          ": not a property list: ", value.status().message()));
  if (!value->is_dictionary())
    Fail(65, absl::StrCat(path, ": the start options must be a dictionary"));
  return *value->dictionary();
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseSystemRootFromEnvironment();
  const Arguments arguments = Parse(argc, argv);
  vt_testing::ContainingAppSettings settings;
  settings.service = arguments.service;
  settings.start_options = ReadOptions(arguments.options);
  settings.probe = arguments.probe;
  settings.connect_timeout_seconds = arguments.connect_timeout_seconds;

  // Signals go to a thread of their own, which tells the run.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto run = std::make_shared<vt_testing::ContainingAppRun>(
      std::move(settings), platform::SteadyClock(), Say);
  std::thread([signals, run] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) != 0) continue;
      run->Interrupt(number);
    }
  }).detach();

  const vt_testing::ContainingAppOutcome outcome = run->Run();
  if (!outcome.failure.empty()) Fail(outcome.exit_code, outcome.failure);
  Say("done");
  std::fflush(stdout);
  std::_Exit(0);
}
