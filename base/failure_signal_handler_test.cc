// The failure handler's report, callbacks and re-raise run in child processes
// (gtest death tests): each installs the handlers once and dies.

#include "base/failure_signal_handler.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/config.h"
#include "absl/flags/flag.h"
#include "absl/log/log.h"
#include "absl/strings/ascii.h"
#include "base/signal_handlers.h"
#include "compat/absl_adapters/raw_logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Every message in these tests goes out through this signal-safe stderr write, because most of it
// is printed from inside the failure handler or its callbacks.
void Say(const char* text) { absl_adapters::WriteToStderrSignalSafe(text); }

// Writes the number with a label, from inside a signal handler.
void SayNumber(const char* label, unsigned number) {
  // The line is built in a fixed stack buffer with no heap use, so a label longer than about 50
  // characters is cut short rather than overflowing.
  char line[64];
  std::snprintf(line, sizeof(line), "<%s %u>\n", label, number);
  Say(line);
}

// Stands in for alarm(2). It only prints the seconds asked for, so the expected output can hold
// lines like "<alarm 16>". Returning 0 reports that no earlier alarm was pending.
unsigned RecordAlarm(unsigned seconds) {
  SayNumber("alarm", seconds);
  return 0;
}
// Stands in for the handler's sleep and returns at once, so a child never waits. The tests match
// the printed seconds instead.
void RecordSleep(int seconds) { SayNumber("sleep", seconds); }

// Installs the failure handler as a program started with
// --install_signal_handlers would, with waits that only report themselves.
void InstallForTest() {
  // The flag and the waits are both set before the installation. The header asks for the waits to
  // be set before any failure.
  absl::SetFlag(&FLAGS_install_signal_handlers, true);
  base::internal::SetFailureWaitsForTesting({RecordAlarm, RecordSleep});
  InstallSignalHandlers();
}

// `arg` must be a C string. The registrations below that pass nullptr are never executed.
void SayArg(FailureContext context) {
  Say(static_cast<const char*>(context.arg));
}

// Matches text that holds each of `pieces`, in this order.
testing::Matcher<const std::string&> InOrder(std::vector<std::string> pieces) {
  // `pieces` is captured by value, so the matcher outlives its argument. Each search starts where
  // the previous match ended, so matches cannot overlap. For example, {"ab", "b"} against "ab"
  // finds "ab" at 0, moves `at` to 2, finds no "b" from there and fails. An empty list always
  // matches.
  return testing::Truly([pieces](const std::string& text) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
      at = text.find(piece, at);
      if (at == std::string::npos) return false;
      at += piece.size();
    }
    return true;
  });
}

bool SanitizerOwnsSegv() {
#if defined(ABSL_HAVE_ADDRESS_SANITIZER) || defined(ABSL_HAVE_THREAD_SANITIZER)
  return true;
#else
  return false;
#endif
}

bool UnderThreadSanitizer() {
#if defined(ABSL_HAVE_THREAD_SANITIZER)
  return true;
#else
  return false;
#endif
}

// The report's second half logs through the ordinary logging path, which
// allocates, as designed; ThreadSanitizer would end the child over it. The
// children of a death test inherit this environment.
class FailureSignalHandlerTest : public testing::Test {
 protected:
  // This runs in the parent, before EXPECT_EXIT starts a child, so the child inherits the changed
  // TSAN_OPTIONS. Any options already present are kept, and the new one is appended after a ':'.
  void SetUp() override {
    if (!UnderThreadSanitizer()) return;
    const char* options = std::getenv("TSAN_OPTIONS");
    saved_ = options == nullptr ? "" : options;
    had_options_ = options != nullptr;
    setenv("TSAN_OPTIONS", (saved_ + ":report_signal_unsafe=0").c_str(), 1);
  }
  // `had_options_` tells an unset variable apart from an empty one, so the environment is restored
  // exactly as it was found.
  void TearDown() override {
    if (!UnderThreadSanitizer()) return;
    if (had_options_) {
      setenv("TSAN_OPTIONS", saved_.c_str(), 1);
    } else {
      unsetenv("TSAN_OPTIONS");
    }
  }

 private:
  std::string saved_;
  bool had_options_ = false;
};

// NOINLINE keeps a frame named DereferenceNull in the stack trace, which the test matches. The
// volatile pointer stops the compiler from dropping or folding the store.
ABSL_ATTRIBUTE_NOINLINE void DereferenceNull() {
  volatile int* volatile null = nullptr;
  *null = 1;
}

TEST_F(FailureSignalHandlerTest, NullDereferenceReportsRunsCallbacksAndDies) {
  // The sanitizers keep SIGSEGV for their own handler, which the installation
  // leaves in place.
  if (SanitizerOwnsSegv()) GTEST_SKIP() << "SIGSEGV belongs to the sanitizer";
  // The expected order traces the handler: an alarm is armed, then the report line and the PC with
  // the faulting frame appear. The signal-safe callbacks run next, a second alarm is armed, and
  // the ordinary callbacks run. The completion line appears only because
  // test_indicate_sighandler_done is set, and the final default re-raise is what kills the child
  // with SIGSEGV.
  EXPECT_EXIT(
      {
        InstallForTest();
        absl::SetFlag(&FLAGS_test_indicate_sighandler_done, true);
        RunOnFailure(SayArg, const_cast<char*>("<ordinary>\n"));
        RunSignalSafeOnFailure(SayArg, const_cast<char*>("<safe>\n"));
        DereferenceNull();
      },
      testing::KilledBySignal(SIGSEGV),
      InOrder({"<alarm 16>\n", "*** SIGSEGV (@0x0); see ", " received by PID ",
               "; stack trace: ***\nPC: ", "DereferenceNull", "\n<safe>\n",
               "<alarm 316>\n", "\n<ordinary>\n", "Signal handler completed\n",
               "Raising signal 11 with default behavior"}));
}

TEST_F(FailureSignalHandlerTest, FatalLogAbortPrintsNoStackAndReprints) {
  // For an abort that comes from LOG(FATAL), the report line names the sender PID and has no
  // stack-trace label. After the ordinary callbacks, the fatal message is printed again, starting
  // with its severity letter "F".
  EXPECT_EXIT(
      {
        InstallForTest();
        RunOnFailure(SayArg, const_cast<char*>("<ordinary>\n"));
        LOG(FATAL) << "the fatal message";
      },
      testing::KilledBySignal(SIGABRT),
      InOrder({"*** SIGABRT received by PID ", " from PID ", "; ***\n",
               "<ordinary>\nF", "the fatal message\n"}));
}

TEST_F(FailureSignalHandlerTest, FatalLogAbortSkipsStackDump) {
  EXPECT_EXIT(
      {
        InstallForTest();
        RunSignalSafeOnFailure(SayArg, const_cast<char*>("<safe>\n"));
        LOG(FATAL) << "the fatal message";
      },
      testing::KilledBySignal(SIGABRT),
      testing::AllOf(
          InOrder({"; ***\n", "ExecuteFailureCallbacks() safe\n", "<safe>\n"}),
          // The log message printed its own stack before the abort; the
          // handler prints none after its line.
          testing::Truly([](const std::string& err) {
            // The report is taken from the handler's own line onward, so the stack that the log
            // message printed before the abort is left out of the check.
            const std::string report = err.substr(err.find("*** SIGABRT"));
            return report.find("PC: ") == std::string::npos &&
                   report.find("    @ ") == std::string::npos;
          })));
}

TEST_F(FailureSignalHandlerTest, SecondSignalOnFailingThreadIsRaisedAtOnce) {
  // A second signal on the thread that is already reporting is not reported again: the handler
  // prints one line and re-raises SIGILL (signal 4) with its default action. The child therefore
  // dies of SIGILL, not SIGTERM.
  EXPECT_EXIT(
      {
        InstallForTest();
        RunSignalSafeOnFailure([](FailureContext) { raise(SIGILL); }, nullptr);
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGILL),
      InOrder({"Signal 4 raised at PC: ",
               " while already in FailureSignalHandler!\n",
               "Raising 4 signal with default behavior"}));
}

TEST_F(FailureSignalHandlerTest, SignalOnAnotherThreadWaitsForTheReport) {
  // ThreadSanitizer holds back a signal raised inside a handler until the
  // handler returns, so the nested signal never meets the running report.
  if (UnderThreadSanitizer()) GTEST_SKIP() << "nested signals are deferred";
  // The callback starts a thread that raises SIGTRAP while the report is still running. That
  // thread's handler sees that another thread is reporting, prints its notice and sleeps; the stub
  // records this as "<sleep 600>". It then re-raises SIGTRAP with its default action, which kills
  // the child before join() returns.
  EXPECT_EXIT(
      {
        InstallForTest();
        RunOnFailure(
            [](FailureContext) { std::thread([] { raise(SIGTRAP); }).join(); },
            nullptr);
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTRAP),
      InOrder({" raised new signal (old_tid: ", "<sleep 600>\n",
               "Raising 5 signal with default behavior"}));
}

TEST_F(FailureSignalHandlerTest, AlarmEndsAReportThatHangs) {
  // ThreadSanitizer holds back a signal raised inside a handler until the
  // handler returns, so the nested signal never meets the running report.
  if (UnderThreadSanitizer()) GTEST_SKIP() << "nested signals are deferred";
  // Raising SIGALRM from a callback runs ImmediateAbortSignalHandler, the same path a report that
  // has run out of time takes, so the child dies of SIGABRT. The empty pattern matches any stderr.
  EXPECT_EXIT(
      {
        InstallForTest();
        // The alarm's handler is what a hanging report meets.
        RunSignalSafeOnFailure([](FailureContext) { raise(SIGALRM); }, nullptr);
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGABRT), "");
}

TEST_F(FailureSignalHandlerTest, CrashDataCallbackRunsOnceWithDetail) {
  // For a raised signal the callback gets the signal number, 15 here, and a detail of -1. The bool
  // printed as an unsigned shows 1 exactly when the detail is -1. The handler still re-raises, so
  // the child dies of SIGTERM.
  EXPECT_EXIT(
      {
        InstallForTest();
        base::CrashData::SetCallback([](const base::CrashData* data) {
          SayNumber("crash data signal", data->signal_number);
          SayNumber("detail is -1", data->detail == -1);
        });
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM),
      "<crash data signal 15>\n<detail is -1 1>\n");
}

TEST_F(FailureSignalHandlerTest, LoopingHandlerWaitsForADebugger) {
  // The flag is set before the installation so that the looping variant is installed. The waits
  // may be replaced afterwards, since no failure has happened yet.
  EXPECT_EXIT(
      {
        absl::SetFlag(&FLAGS_infinite_loop_on_signal, true);
        InstallForTest();
        // Stands in for the person who attaches: ends the wait.
        base::internal::SetFailureWaitsForTesting(
            {RecordAlarm, [](int seconds) {
               // Exit code 3 shows that the wait was reached. _exit skips atexit work and the
               // flushing of stdio buffers, which a signal context must avoid.
               RecordSleep(seconds);
               _exit(3);
             }});
        raise(SIGTERM);
      },
      testing::ExitedWithCode(3),
      InOrder({"*** SIGTERM received by", "stack trace: ***\n",
               "Sleeping for you to attach to me.\n<sleep 2147483>\n"}));
}

TEST_F(FailureSignalHandlerTest, HandleOrRaiseRaisesSignalsItDoesNotHandle) {
  // No handlers are installed in this child, so SIGUSR1 is not marked as a failure signal.
  // HandleOrRaiseFailureSignal therefore re-raises it, signal 10, with its default action.
  EXPECT_EXIT(
      {
        struct sigaction chain = {};
        chain.sa_sigaction = base::HandleOrRaiseFailureSignal;
        chain.sa_flags = SA_SIGINFO;
        sigaction(SIGUSR1, &chain, nullptr);
        raise(SIGUSR1);
      },
      testing::KilledBySignal(SIGUSR1),
      "Raising signal 10 with default behavior");
}

TEST(FailureCallbacksTest, IdsCountAcrossBothListsFromOne) {
  // Inside the child, the ids are expected to be 1 and 2, showing that one counter is shared by
  // both lists. The result travels out through the exit status, because assertions made inside a
  // death-test child are not reported by the parent.
  EXPECT_EXIT(
      {
        const int32_t first = RunOnFailure(SayArg, nullptr);
        const int32_t second = RunSignalSafeOnFailure(SayArg, nullptr);
        _exit(first == 1 && second == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FailureCallbacksTest, CancelRemovesFromItsOwnListOnly) {
  // This runs in the test process itself. An id cancelled on the other list fails, as does an
  // unknown id or an id already removed. Both callbacks end up cancelled, so no registration is
  // left behind.
  const int32_t ordinary = RunOnFailure(SayArg, nullptr);
  const int32_t safe = RunSignalSafeOnFailure(SayArg, nullptr);
  EXPECT_NE(ordinary, safe);
  EXPECT_FALSE(CancelRunOnFailure(safe));
  EXPECT_FALSE(CancelRunSignalSafeOnFailure(ordinary));
  EXPECT_FALSE(CancelRunOnFailure(1 << 30));
  EXPECT_TRUE(CancelRunOnFailure(ordinary));
  EXPECT_FALSE(CancelRunOnFailure(ordinary));
  EXPECT_TRUE(CancelRunSignalSafeOnFailure(safe));
}

TEST(FailureCallbacksTest, CancelledCallbackDoesNotRunAndListsRunOnce) {
  // The list is executed twice. The second call prints only its banner, which shows that the list
  // runs once. Null info and ucontext are accepted.
  EXPECT_EXIT(
      {
        const int32_t cancelled =
            RunOnFailure(SayArg, const_cast<char*>("<cancelled>\n"));
        RunOnFailure(SayArg, const_cast<char*>("<kept>\n"));
        CancelRunOnFailure(cancelled);
        base::internal::ExecuteFailureCallbacks(SIGTERM, nullptr, nullptr,
                                                kNotSignalSafe);
        base::internal::ExecuteFailureCallbacks(SIGTERM, nullptr, nullptr,
                                                kNotSignalSafe);
        Say("<end>\n");
        _exit(0);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(InOrder({"ExecuteFailureCallbacks() unsafe\n<kept>\n",
                              "ExecuteFailureCallbacks() unsafe\n<end>\n"}),
                     Not(HasSubstr("<cancelled>"))));
}

// A `sender` of 0 leaves si_pid at the zero that memset wrote. An empty `lacks` skips the negative
// check.
struct MessageCase {
  const char* name;
  int signal;
  bool with_info;
  void* address;
  int code;
  pid_t sender;
  bool with_label;
  const char* contains;
  const char* lacks;
};

// Gives gtest the case name to print on failure, instead of a dump of the struct's bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class FormatSignalMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(FormatSignalMessageTest, Line) {
  const MessageCase& c = GetParam();
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  info.si_signo = c.signal;
  info.si_code = c.code;
  info.si_addr = c.address;
  if (c.sender != 0) info.si_pid = c.sender;
  char buffer[250];
  // A line of at most 249 characters leaves room for the terminator in the 250-byte buffer the
  // header specifies.
  FormatSignalMessage(buffer, c.signal, c.with_info ? &info : nullptr,
                      c.with_label);
  const std::string line = buffer;
  EXPECT_THAT(line, HasSubstr(c.contains));
  if (c.lacks[0] != '\0') {
    EXPECT_THAT(line, Not(HasSubstr(c.lacks)));
  }
  EXPECT_THAT(line, testing::StartsWith("*** "));
  EXPECT_THAT(line, testing::EndsWith("***\n"));
  EXPECT_LE(line.size(), 249u);
}

// The cases show when each part appears: a null address prints "(@0x0)" with code 1 but ", see"
// with code 2; any non-null address is printed; a sender PID is shown only when si_pid is set;
// without info there is no address; without the label the "stack trace" text is dropped; and a
// signal outside the named ones is described in words.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatSignalMessageTest,
    testing::Values(
        MessageCase{"SegvNullGeneralProtection", SIGSEGV, true, nullptr, 2, 0,
                    true, "*** SIGSEGV, see ", "(@"},
        MessageCase{"SegvNullNotMapped", SIGSEGV, true, nullptr, 1, 0, true,
                    "*** SIGSEGV (@0x0)", ", see"},
        MessageCase{"SegvAddress", SIGSEGV, true, reinterpret_cast<void*>(0x10),
                    2, 0, true, "*** SIGSEGV (@0x10)", ""},
        MessageCase{"BusAddress", SIGBUS, true, reinterpret_cast<void*>(0x20),
                    0, 0, true, "SIGBUS (@0x20)", "from PID"},
        MessageCase{"TermSender", SIGTERM, true, nullptr, 0, 77, true,
                    ") from PID 77; stack trace: ***", "(@"},
        MessageCase{"NoInfo", SIGILL, false, nullptr, 0, 0, true,
                    "*** SIGILL received by PID ", "(@"},
        MessageCase{"NoLabel", SIGABRT, false, nullptr, 0, 0, false, "); ***\n",
                    "stack trace"},
        MessageCase{"OtherSignalDescribed", SIGUSR1, false, nullptr, 0, 0, true,
                    "*** User defined signal 1 received by PID ", ""}),
    [](const testing::TestParamInfo<MessageCase>& info) {
      // Test names may hold only letters, digits and underscores, and every name in the table
      // does.
      return std::string(info.param.name);
    });

TEST(ProcessStateTest, ReportChange) {
  // A null message is refused, but a null detail is accepted.
  EXPECT_FALSE(base::process_state::ReportChange(nullptr, "x"));
  EXPECT_TRUE(base::process_state::ReportChange(
      base::process_state::kInitVantorDone, nullptr));
  EXPECT_STREQ(base::process_state::kShutdownBegin->name, "ShutdownBegin");
  EXPECT_STREQ(base::process_state::kTestStart->name, "TestStart");
}

TEST_F(FailureSignalHandlerTest, StateQueriesBeforeAnyFailure) {
  // Failures happen only in death-test children, so the parent never enters the handler and both
  // queries stay false.
  EXPECT_FALSE(IsFailureSignalHandlerRunning());
  EXPECT_FALSE(InFailureSignalHandler());
  EXPECT_EQ(GetMainThreadPid(), getpid());
}

struct LimitCase {
  const char* name;
  int64_t physical;
  double fraction;
  bool jitter;
  int pid;
  int64_t limit;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class PhysicalMemoryLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(PhysicalMemoryLimitTest, Computes) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(base::internal::PhysicalMemoryLimit(c.physical, c.fraction,
                                                c.jitter, c.pid),
            c.limit);
}

constexpr int64_t kGiB = int64_t{1} << 30;

// The jitter follows the pid: pids 7, 8, 1 and 2 take off 15%, 0%, 5% and 10%. For example, pid 7
// gives 16 GiB × 0.5 × 0.85. The expected values use the same double arithmetic and truncation, so
// they match exactly. A fraction of 1e9 would pass the signed 64-bit range, so the result is
// clamped to its largest value.
INSTANTIATE_TEST_SUITE_P(
    Table, PhysicalMemoryLimitTest,
    testing::Values(LimitCase{"HalfOf16GiB", 16 * kGiB, 0.5, false, 5,
                              8 * kGiB},
                    LimitCase{"JitterPid4kPlus3", 16 * kGiB, 0.5, true, 7,
                              static_cast<int64_t>(16 * kGiB * 0.5 * 0.85)},
                    LimitCase{"JitterPid4k", 16 * kGiB, 0.5, true, 8, 8 * kGiB},
                    LimitCase{"BeyondTheSigned64BitRange", 16 * kGiB, 1e9,
                              false, 5, std::numeric_limits<int64_t>::max()},
                    LimitCase{"SmallNoJitter", kGiB, 0.5, false, 1, kGiB / 2},
                    LimitCase{"SmallJitterPid4kPlus1", kGiB, 0.5, true, 1,
                              static_cast<int64_t>(kGiB * 0.5 * 0.95)},
                    LimitCase{"SmallJitterPid4kPlus2", kGiB, 0.5, true, 2,
                              static_cast<int64_t>(kGiB * 0.5 * 0.9)}),
    [](const testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.name);
    });

// The report sends its reader to sections of base/README.md by name: those
// sections must be there.
TEST(SignalMessageDocumentationTest, PointersNameSectionsThatExist) {
  // The file is named by the macro BASE_README. Headings are lowercased while the extracted
  // section is not, so the pointer in the line must already be lowercase.
  std::ifstream readme(BASE_README);
  ASSERT_TRUE(readme.is_open()) << BASE_README;
  std::vector<std::string> headings;
  for (std::string line; std::getline(readme, line);) {
    // rfind with a start position of 0 tests whether the line begins with "## ".
    if (line.rfind("## ", 0) == 0)
      headings.push_back(absl::AsciiStrToLower(line.substr(3)));
  }
  // This SIGSEGV and a SIGBUS with an address are the cases the test relies on to make the line
  // point into the README. For each, the section is the text between "base/README.md on " and "
  // received by PID".
  siginfo_t general_protection = {};
  general_protection.si_signo = SIGSEGV;
  general_protection.si_code = 0x80;
  siginfo_t at_address = {};
  at_address.si_signo = SIGBUS;
  at_address.si_addr = reinterpret_cast<void*>(0x20);
  for (const siginfo_t& info : {general_protection, at_address}) {
    char buffer[250];
    FormatSignalMessage(buffer, info.si_signo, &info, true);
    const std::string line = buffer;
    const std::string kPointer = "base/README.md on ";
    const size_t start = line.find(kPointer);
    ASSERT_NE(start, std::string::npos) << line;
    const size_t end = line.find(" received by PID", start);
    ASSERT_NE(end, std::string::npos) << line;
    const std::string section =
        line.substr(start + kPointer.size(), end - start - kPointer.size());
    EXPECT_THAT(headings, testing::Contains(section)) << line;
  }
}

TEST(LimitPhysicalMemoryDeathTest, FractionBelowOnePercentIsFatal) {
  // NaN fails the `>=` comparison just as 0.009 does, because every comparison with NaN is false,
  // so both calls die with the same message.
  EXPECT_DEATH(LimitPhysicalMemory(0.009, false), "fraction >= 0.01");
  EXPECT_DEATH(LimitPhysicalMemory(std::nan(""), false), "fraction >= 0.01");
}

}  // namespace
