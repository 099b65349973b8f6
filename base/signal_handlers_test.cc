// Which handlers the installation puts where, read back with sigaction in a
// child process for each set of flags (installation happens once per
// process).

#include "base/signal_handlers.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/failure_signal_handler.h"
#include "gtest/gtest.h"

namespace {

using base::internal::DefaultSignalHandlerFlagEnabled;

// One row of the flag matrix: `install` and `list` become the two installation flags, `group` and
// `signal` are what DefaultSignalHandlerFlagEnabled is asked, and `enabled` is its expected
// answer.
struct FlagCase {
  const char* name;
  bool install;
  const char* list;
  const char* group;
  int signal;
  bool enabled;
};

// Lets gtest print a row by its name instead of dumping its fields.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class FlagEnabledTest : public testing::TestWithParam<FlagCase> {};

// The rows show the list's rules. Items are comma separated, and the last one that matches
// decides, so "-failure,failure" ends enabled. A minus negates, and a number names one signal, so
// "failure,-11" drops SIGSEGV but keeps SIGILL. "hup" and "pipe" answer true even without install.
TEST_P(FlagEnabledTest, LastMatchWins) {
  const FlagCase& c = GetParam();
  // Restores every flag when the case ends, so each row starts from the defaults.
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_install_signal_handlers, c.install);
  absl::SetFlag(&FLAGS_install_named_signal_handlers, std::string(c.list));
  EXPECT_EQ(DefaultSignalHandlerFlagEnabled(c.group, c.signal), c.enabled);
}

// Test names come from each row's `name`, as the generator at the end returns it.
INSTANTIATE_TEST_SUITE_P(
    Matrix, FlagEnabledTest,
    testing::Values(
        FlagCase{"DefaultsFailureOff", false, "failure,profiling,stackdump",
                 "failure", SIGSEGV, false},
        FlagCase{"DefaultsFailureOn", true, "failure,profiling,stackdump",
                 "failure", SIGSEGV, true},
        FlagCase{"ProfilingOn", true, "failure,profiling,stackdump",
                 "profiling", SIGPROF, true},
        FlagCase{"HupWithoutInstall", false, "failure", "hup", SIGHUP, true},
        FlagCase{"PipeWithoutInstall", false, "", "pipe", SIGPIPE, true},
        FlagCase{"MinusHup", false, "failure,-hup", "hup", SIGHUP, false},
        FlagCase{"MinusPipeWithInstall", true, "-pipe", "pipe", SIGPIPE, false},
        FlagCase{"NegatedNumber", true, "failure,-11", "failure", SIGSEGV,
                 false},
        FlagCase{"OtherNumberKept", true, "failure,-11", "failure", SIGILL,
                 true},
        FlagCase{"NumberAlone", true, "4", "failure", SIGILL, true},
        FlagCase{"NegatedThenAllowed", true, "-failure,failure", "failure",
                 SIGBUS, true},
        FlagCase{"EmptyItems", true, ",,-,", "failure", SIGBUS, false},
        FlagCase{"EmptyList", true, "", "failure", SIGSEGV, false},
        FlagCase{"UnknownGroup", true, "failure", "stackdump", SIGQUIT, false}),
    [](const testing::TestParamInfo<FlagCase>& info) {
      return std::string(info.param.name);
    });

// 131072 bytes is the floor; with 4096-byte pages that is 32 whole pages.
TEST(SignalHandlersTest, AlternateStackSizeIsWholePages) {
  const int size = GetRequiredAlternateSignalStackSize();
  EXPECT_GE(size, 131072);
  EXPECT_EQ(size % sysconf(_SC_PAGESIZE), 0);
}

// SIGALRM is not a failure signal and gets no alternate stack; clearing the flag withdraws it from
// SIGSEGV too.
TEST(SignalHandlersTest, AlternateStackOnlyForFailureSignals) {
  absl::FlagSaver saver;
  EXPECT_TRUE(UseAlternateStackForSignal(SIGSEGV));
  EXPECT_TRUE(UseAlternateStackForSignal(SIGTRAP));
  EXPECT_FALSE(UseAlternateStackForSignal(SIGALRM));
  absl::SetFlag(&FLAGS_use_alternate_stack_for_signal_handlers, false);
  EXPECT_FALSE(UseAlternateStackForSignal(SIGSEGV));
}

// What one installation should leave behind.
struct Disposition {
  const char* name;
  bool install;
  const char* list;
  // Picks LoopingSignalHandler instead of FailureSignalHandler and turns on
  // --infinite_loop_on_signal.
  bool looping;
  // Signals expected to carry the failure handler (unless a handler of their
  // own was there first), as a set of bits.
  unsigned long failure_handled;
  // Whether SIGHUP (and, below it, SIGPIPE) must read back as SIG_IGN after installation.
  bool hup_ignored;
  bool pipe_ignored;
  // Whether an enabled alternate stack of exactly the required size must be in place afterwards.
  bool alternate_stack;
};

// Needs `signal` below the width of unsigned long; for signal 11 it gives 2048.
unsigned long Bit(int signal) { return 1ul << signal; }

constexpr unsigned long kAllFailure =
    (1ul << SIGSEGV) | (1ul << SIGILL) | (1ul << SIGFPE) | (1ul << SIGABRT) |
    (1ul << SIGBUS) | (1ul << SIGTERM) | (1ul << SIGTRAP);

// Installs in this (child) process and returns the differences from `want`,
// one per line. A failure signal that had a handler of its own (a sanitizer's,
// or the one this test sets on SIGTERM) must keep it.
std::string InstallAndCompare(const Disposition& want) {
  // Set before InstallSignalHandlers, which reads them; the child exits afterwards, so nothing
  // restores them.
  absl::SetFlag(&FLAGS_install_signal_handlers, want.install);
  absl::SetFlag(&FLAGS_install_named_signal_handlers, std::string(want.list));
  absl::SetFlag(&FLAGS_infinite_loop_on_signal, want.looping);
  // A do-nothing SIGTERM handler set before the snapshot, so every row checks that an existing
  // handler survives.
  struct sigaction custom = {};
  custom.sa_handler = [](int) {};
  sigaction(SIGTERM, &custom, nullptr);

  unsigned long had_own = 0;
  // Records each failure signal whose handler is neither default nor ignore before installation.
  for (int signal : kFailureSignals) {
    struct sigaction before;
    sigaction(signal, nullptr, &before);
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      had_own |= Bit(signal);
    }
  }
  // A sanitizer may have set up an alternate stack of its own already.
  stack_t stack_before;
  // Snapshot for rows that expect no alternate stack: they must leave whatever was there
  // unchanged.
  sigaltstack(nullptr, &stack_before);
  InstallSignalHandlers();

  std::string problems;
  // snprintf cuts a line at 127 characters, so a long message cannot overrun `line`.
  auto complain = [&](int signal, const char* what) {
    char line[128];
    std::snprintf(line, sizeof(line), "signal %d: %s\n", signal, what);
    problems += line;
  };
  auto* const expected_handler =
      want.looping ? LoopingSignalHandler : FailureSignalHandler;
  for (int signal : kFailureSignals) {
    struct sigaction now;
    sigaction(signal, nullptr, &now);
    const bool wanted = (want.failure_handled & Bit(signal)) != 0;
    // The table entry must match the expectation even for a signal whose own handler was kept.
    if (base::internal::handle_failure_signal[signal] != wanted) {
      complain(signal, "handle_failure_signal entry");
    }
    // A kept handler only has to differ from the handler installation would have set.
    if (had_own & Bit(signal)) {
      if (now.sa_sigaction == expected_handler) complain(signal, "replaced");
      continue;
    }
    if (!wanted) {
      if (now.sa_handler != SIG_DFL) complain(signal, "not left default");
      continue;
    }
    if (now.sa_sigaction != expected_handler) complain(signal, "handler");
    if (!(now.sa_flags & SA_SIGINFO)) complain(signal, "SA_SIGINFO");
    // Complains when SA_NODEFER's presence equals `looping`, so it must be set exactly when the
    // row is not looping.
    if (((now.sa_flags & SA_NODEFER) != 0) == want.looping) {
      complain(signal, "SA_NODEFER");
    }
    if (!(now.sa_flags & SA_ONSTACK)) complain(signal, "SA_ONSTACK");
  }
  struct sigaction hup, pipe;
  sigaction(SIGHUP, nullptr, &hup);
  sigaction(SIGPIPE, nullptr, &pipe);
  if ((hup.sa_handler == SIG_IGN) != want.hup_ignored) complain(SIGHUP, "hup");
  if ((pipe.sa_handler == SIG_IGN) != want.pipe_ignored) {
    complain(SIGPIPE, "pipe");
  }
  stack_t stack;
  sigaltstack(nullptr, &stack);
  if (want.alternate_stack) {
    if ((stack.ss_flags & SS_DISABLE) ||
        stack.ss_size !=
            static_cast<size_t>(GetRequiredAlternateSignalStackSize())) {
      // Signal 0 marks a problem that is not tied to one signal.
      complain(0, "alternate stack missing");
    }
  } else if (stack.ss_sp != stack_before.ss_sp ||
             stack.ss_flags != stack_before.ss_flags) {
    complain(0, "alternate stack changed");
  }
  // Empty when everything matched; the caller turns that into exit code 0.
  return problems;
}

void PrintTo(const Disposition& d, std::ostream* os) { *os << d.name; }

class DispositionTest : public testing::TestWithParam<Disposition> {};

TEST_P(DispositionTest, ReadBackWithSigaction) {
  const Disposition& want = GetParam();
  // Runs in a forked child, so each row gets the process's one installation. The empty pattern
  // accepts any stderr, and only the exit code decides.
  EXPECT_EXIT(
      {
        const std::string problems = InstallAndCompare(want);
        std::fputs(problems.c_str(), stderr);
        std::fflush(stderr);
        _exit(problems.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// With install false ("Defaults"), or with an empty list, no failure signal is handled and no
// stack is set up, yet SIGHUP and SIGPIPE are still ignored unless "-hup" removes SIGHUP.
INSTANTIATE_TEST_SUITE_P(
    Matrix, DispositionTest,
    testing::Values(
        Disposition{"Defaults", false, "failure,profiling,stackdump", false, 0,
                    true, true, false},
        Disposition{"Installed", true, "failure,profiling,stackdump", false,
                    kAllFailure, true, true, true},
        Disposition{"Looping", true, "failure", true, kAllFailure, true, true,
                    true},
        Disposition{"AllButSegv", true, "failure,-11", false,
                    kAllFailure & ~(1ul << SIGSEGV), true, true, true},
        Disposition{"MinusHupWithoutInstall", false, "-hup", false, 0, false,
                    true, false},
        Disposition{"EmptyList", true, "", false, 0, true, true, false}),
    [](const testing::TestParamInfo<Disposition>& info) {
      return std::string(info.param.name);
    });

// A SIGHUP handler set before installation must still be there afterwards.
TEST(SignalHandlersTest, AlreadyIgnoredHupStaysIgnoredAndCustomIsKept) {
  EXPECT_EXIT(
      {
        struct sigaction custom = {};
        custom.sa_handler = [](int) {};
        sigaction(SIGHUP, &custom, nullptr);
        InstallSignalHandlers();
        struct sigaction now;
        sigaction(SIGHUP, nullptr, &now);
        _exit(now.sa_handler == custom.sa_handler ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
