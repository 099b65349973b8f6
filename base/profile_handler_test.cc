// The profiling timer's handler. The handler is a process-wide singleton that
// reads its environment once, so each case runs in a child process; ticks come
// from raise(SIGPROF), not from a timer running in real time.

#include "base/profile_handler.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "absl/flags/flag.h"
#include "base/signal_handlers.h"
#include "gtest/gtest.h"

namespace {

// Ends the child with 0 when every expectation held, else prints the first
// one that failed.
#define CHILD_EXPECT(condition)                         \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #condition); \
      std::fflush(stderr);                              \
      _exit(1);                                         \
    }                                                   \
  } while (0)

// One row of the frequency matrix: the value given to each of the two variables and the frequency
// that ProfileHandlerGetState must then report.
struct FrequencyCase {
  const char* name;
  const char* cpuprofile_frequency;  // Null: unset.
  const char* frequency;             // Null: unset.
  int expected;
};

// gtest finds this overload by argument-dependent lookup and prints only the case's name, so a
// failing row is named rather than dumped as bytes.
void PrintTo(const FrequencyCase& c, std::ostream* os) { *os << c.name; }

class FrequencyTest : public testing::TestWithParam<FrequencyCase> {};

// Each row runs in its own child. Both variables are cleared first, so a value in the test
// runner's environment cannot change the outcome. Only the variables that the row gives are then
// set.
TEST_P(FrequencyTest, FromTheEnvironment) {
  const FrequencyCase& c = GetParam();
  EXPECT_EXIT(
      {
        unsetenv("CPUPROFILE_FREQUENCY");
        unsetenv("FREQUENCY");
        if (c.cpuprofile_frequency != nullptr) {
          // The overwrite argument of 1 replaces any value, although the unsetenv calls above
          // already leave none.
          setenv("CPUPROFILE_FREQUENCY", c.cpuprofile_frequency, 1);
        }
        if (c.frequency != nullptr) setenv("FREQUENCY", c.frequency, 1);
        ProfileHandlerState state;
        ProfileHandlerGetState(&state);
        CHILD_EXPECT(state.frequency == c.expected);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The bad values "0", "abc", "250x" and "-5" all give the default of 100, and "5000" is clamped to
// 4000. FREQUENCY is read only when CPUPROFILE_FREQUENCY is unset: an invalid first variable still
// gives 100 even when FREQUENCY is 50, and a valid one wins over it.
INSTANTIATE_TEST_SUITE_P(
    Matrix, FrequencyTest,
    testing::Values(FrequencyCase{"Unset", nullptr, nullptr, 100},
                    FrequencyCase{"Valid", "250", nullptr, 250},
                    FrequencyCase{"Zero", "0", nullptr, 100},
                    FrequencyCase{"Letters", "abc", nullptr, 100},
                    FrequencyCase{"TrailingLetter", "250x", nullptr, 100},
                    FrequencyCase{"Negative", "-5", nullptr, 100},
                    FrequencyCase{"Clamped", "5000", nullptr, 4000},
                    FrequencyCase{"Limit", "4000", nullptr, 4000},
                    FrequencyCase{"FallbackVariable", nullptr, "50", 50},
                    FrequencyCase{"InvalidDoesNotFallBack", "abc", "50", 100},
                    FrequencyCase{"FirstWins", "300", "50", 300}),
    [](const testing::TestParamInfo<FrequencyCase>& info) {
      // The row's name becomes the test name's suffix, as in
      // Matrix/FrequencyTest.FromTheEnvironment/Valid, so every name here must be unique and made
      // of letters.
      return std::string(info.param.name);
    });

// A null new action makes sigaction only read the disposition. A handler that takes siginfo_t
// carries SA_SIGINFO, which SIG_DFL, SIG_IGN and a handler installed by signal() do not.
bool IsHandlerInstalled(int signal) {
  struct sigaction current;
  sigaction(signal, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0;
}

// An itimerval whose it_value is zero is disarmed, so any nonzero part means the timer will fire.
bool TimerRunning(int which) {
  itimerval timer;
  getitimer(which, &timer);
  return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0;
}

// Each callback appends its letter, so after some ticks the string records the order in which they
// ran, e.g. "BABA" for two ticks that each call B and then A.
std::string order;
void CallbackA(int, siginfo_t*, void*, void*) { order += 'A'; }
void CallbackB(int, siginfo_t*, void*, void*) { order += 'B'; }

// The install_signal_handlers flag is left unset here. Registering threads, including one on a
// second thread, and a callback must then leave SIGPROF's disposition and ITIMER_PROF untouched.
// The callback is still counted, and no tick is counted.
TEST(ProfileHandlerTest, DisabledWithoutSignalHandlers) {
  EXPECT_EXIT(
      {
        struct sigaction before;
        sigaction(SIGPROF, nullptr, &before);
        ProfileHandlerRegisterThread();
        ProfileHandlerToken* token =
            ProfileHandlerRegisterCallback(CallbackA, nullptr);
        std::thread(ProfileHandlerRegisterThread).join();
        struct sigaction current;
        sigaction(SIGPROF, nullptr, &current);
        CHILD_EXPECT(current.sa_handler == before.sa_handler);
        CHILD_EXPECT(current.sa_flags == before.sa_flags);
        CHILD_EXPECT(!TimerRunning(ITIMER_PROF));
        ProfileHandlerState state;
        ProfileHandlerGetState(&state);
        CHILD_EXPECT(!state.enabled);
        CHILD_EXPECT(state.callback_count == 1);
        CHILD_EXPECT(state.interrupts == 0);
        ProfileHandlerUnregisterCallback(token);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Each raise delivers SIGPROF to this single thread before it returns. The newer B therefore runs
// before A on both ticks, and the two ticks count as 2 interrupts. After Reset, no callbacks
// remain and SIGPROF is ignored rather than set to its default, which would end the process on a
// stray tick.
TEST(ProfileHandlerTest, TicksCallNewestFirstAndAreCounted) {
  EXPECT_EXIT(
      {
        absl::SetFlag(&FLAGS_install_signal_handlers, true);
        ProfileHandlerRegisterCallback(CallbackA, nullptr);
        ProfileHandlerRegisterCallback(CallbackB, nullptr);
        CHILD_EXPECT(IsHandlerInstalled(SIGPROF));
        raise(SIGPROF);
        raise(SIGPROF);
        CHILD_EXPECT(order == "BABA");
        ProfileHandlerState state;
        ProfileHandlerGetState(&state);
        CHILD_EXPECT(state.enabled);
        CHILD_EXPECT(state.interrupts == 2);
        CHILD_EXPECT(state.callback_count == 2);
        ProfileHandlerReset();
        ProfileHandlerGetState(&state);
        CHILD_EXPECT(state.callback_count == 0);
        struct sigaction current;
        sigaction(SIGPROF, nullptr, &current);
        CHILD_EXPECT(current.sa_handler == SIG_IGN);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// This tests the case where the first thread's registration arms ITIMER_PROF with no callback at
// all. A registration from a second thread finds the same process-wide timer and leaves it
// stopped. From then on the timer follows the callbacks: it is armed by one and disarmed when the
// last one goes, and SIGPROF is left ignored.
TEST(ProfileHandlerTest, SharedTimerRunsOnlyWhileCallbacksExist) {
  EXPECT_EXIT(
      {
        absl::SetFlag(&FLAGS_install_signal_handlers, true);
        ProfileHandlerRegisterThread();
        CHILD_EXPECT(TimerRunning(ITIMER_PROF));
        // The process-wide CPU timer is visible from a second thread.
        std::thread(ProfileHandlerRegisterThread).join();
        CHILD_EXPECT(!TimerRunning(ITIMER_PROF));
        ProfileHandlerToken* token =
            ProfileHandlerRegisterCallback(CallbackA, nullptr);
        CHILD_EXPECT(TimerRunning(ITIMER_PROF));
        ProfileHandlerUnregisterCallback(token);
        CHILD_EXPECT(!TimerRunning(ITIMER_PROF));
        struct sigaction current;
        sigaction(SIGPROF, nullptr, &current);
        CHILD_EXPECT(current.sa_handler == SIG_IGN);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// CPUPROFILE_REALTIME counts as set even when its value is empty. The handler then goes on SIGALRM
// and leaves SIGPROF alone. At 4000 ticks per second the ITIMER_REAL interval is 1000000 / 4000 =
// 250 microseconds.
TEST(ProfileHandlerTest, RealTimeUsesSigalrm) {
  EXPECT_EXIT(
      {
        setenv("CPUPROFILE_REALTIME", "", 1);
        setenv("CPUPROFILE_FREQUENCY", "4000", 1);
        absl::SetFlag(&FLAGS_install_signal_handlers, true);
        ProfileHandlerRegisterCallback(CallbackA, nullptr);
        CHILD_EXPECT(IsHandlerInstalled(SIGALRM));
        CHILD_EXPECT(!IsHandlerInstalled(SIGPROF));
        ProfileHandlerRegisterThread();
        itimerval timer;
        getitimer(ITIMER_REAL, &timer);
        CHILD_EXPECT(timer.it_interval.tv_usec == 250);
        ProfileHandlerReset();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A handler that signal() put on SIGPROF before the first registration keeps the profile handler
// disabled. The captureless lambda converts to a plain function pointer, and that handler still
// lacks SA_SIGINFO afterwards, so it was not replaced.
TEST(ProfileHandlerTest, CustomHandlerIsLeftAlone) {
  EXPECT_EXIT(
      {
        absl::SetFlag(&FLAGS_install_signal_handlers, true);
        signal(SIGPROF, [](int) {});
        ProfileHandlerRegisterCallback(CallbackA, nullptr);
        ProfileHandlerState state;
        ProfileHandlerGetState(&state);
        CHILD_EXPECT(!state.enabled);
        CHILD_EXPECT(!IsHandlerInstalled(SIGPROF));
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The death test runs in a child; the second unregistration must end it with "Invalid token" on
// stderr.
TEST(ProfileHandlerDeathTest, UnregisteringATokenTwiceIsFatal) {
  EXPECT_DEATH(
      {
        ProfileHandlerToken* token =
            ProfileHandlerRegisterCallback(CallbackA, nullptr);
        ProfileHandlerUnregisterCallback(token);
        ProfileHandlerUnregisterCallback(token);
      },
      "Invalid token");
}

}  // namespace
