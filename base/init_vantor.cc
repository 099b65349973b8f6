/*
 * Runs the process start: InitVantor parses the flags, sets up logging, optionally changes root
 * directory, group and user, locks memory, installs handlers, runs the module initializers, and
 * finally marks the start as finished. The state moves from before, to during, to done under a
 * constant-initialised spin lock that it shares with PhantomDetectionInit::Set. A post-start
 * callback is read in the same locked step that marks the start done. CheckInitVantorIsDone
 * reports calls made before that point, with a severity taken from two flags and an allowlist. A
 * notification lets other threads wait for the finished start.
 */
#include "base/init_vantor.h"

#include <grp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <set>
#include <string>

#include "absl/base/attributes.h"
#include "absl/base/const_init.h"
#include "absl/debugging/symbolize.h"
#include "absl/flags/flag.h"
#include "absl/flags/usage.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/log/log_sink_registry.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/argv.h"
#include "base/build_data.h"
#include "base/commandlineflags_parse.h"
#include "base/debugger.h"
#include "base/examine_stack.h"
#include "base/failure_signal_handler.h"
#include "base/hashtablez_flags.h"
#include "base/init_vantor_flags.h"
#include "base/initializer.h"
#include "base/logging_setup.h"
#include "base/memory_lock.h"
#include "base/mlock_flags.h"
#include "base/nss_cache.h"
#include "base/pbarenaz_flags.h"
#include "base/profile_handler.h"
#include "base/raw_logging_hooks.h"
#include "base/resource.h"
#include "base/signal_handlers.h"
#include "base/sysinfo.h"
#include "base/syslog_util.h"
#include "compat/absl_adapters/spin_lock.h"

// Looked up by name with LookupUIDByName in ChangeRootAndUser; a name that is not found fails a
// CHECK.
LEGACY_FLAG_string(uid, "",
                   "If root, switch to this user id (or empty-string not to "
                   "switch)");
// The default "=uid" is a marker that ChangeRootAndUser replaces with the value of --uid.
LEGACY_FLAG_string(gid, "=uid",
                   "If root, switch to this group id (matches --uid unless "
                   "overridden)");
// Passed to nice() as an increment; 0 leaves the priority alone.
LEGACY_FLAG_int32(nice_priority_level, 0, "Nice priority level of the program");
LEGACY_FLAG_bool(syslog_on_start, true,
                 "syslog() on program start-up.  We collect these logs to "
                 "identify used (vs obsolete) binaries");
LEGACY_FLAG_string(data_version, "", "Data version of the server");
// Used by CheckInitVantorIsDone for callers that are not on the allowlist. Only 1 and 2 map to
// INFO and ERROR; every other nonzero value, negatives included, logs FATAL.
LEGACY_FLAG_int32(
    temp_bad_calls_before_init_vantor_returns_action, 3,
    "behaviour on an illegal call before InitVantor() returns.  0=ignore; "
    "1=INFO log; 2=ERROR log; 3=FATAL.  This flag may be removed at will, and "
    "the behaviour will be FATAL.  Please do not count on the flag continuing "
    "to exist; instead fix your code not to make illegal calls before "
    "InitVantor() returns.");
// For allowlisted callers; -1 takes the action stored in the allowlist entry.
LEGACY_FLAG_int32(
    temp_grandfathered_bad_calls_before_init_vantor_returns_action, -1,
    "behaviour on an illegal, but temporarily permitted calls before "
    "InitVantor() returns.  -1 is default for the allowlist entry.  0=ignore; "
    "1=INFO log; 2=ERROR log; 3=FATAL.  This flag may be removed at will, and "
    "the behaviour will be FATAL.  Please do not count on the flag continuing "
    "to exist; instead fix your code not to make illegal calls before "
    "InitVantor() returns.");

DECLARE_MODULE_INITIALIZER(command_line_flags_parsing);
DECLARE_MODULE_INITIALIZER(command_line_flags_parsed);

namespace {

// The state only moves forward. RealInitVantor checks that it starts from BEFORE_INIT_VANTOR, so a
// second start fails its CHECK_EQ.
enum InitVantorStateValue {
  BEFORE_INIT_VANTOR = 0,
  DURING_INIT_VANTOR = 1,
  INIT_VANTOR_DONE = 2,
};

// A constant-initialised spin lock, not a mutex: CheckInitVantorIsDone may run
// in static initialisers of other files, before any constructor of this one.
ABSL_CONST_INIT absl_adapters::SpinLock global_lock;
int init_vantor_state ABSL_GUARDED_BY(global_lock) = BEFORE_INIT_VANTOR;
// Set at most once, by PhantomDetectionInit::Set. A callback set after the start has finished is
// never run, since only RealInitVantor reads it.
void (*post_init_callback)() ABSL_GUARDED_BY(global_lock) = nullptr;

// The start time as ctime_r text without its trailing newline. It stays empty until the start has
// set it.
char g_start_time[64];
std::terminate_handler old_terminate_handler = nullptr;

// Written only by the process start, on the main thread, before other threads.
bool doing_command_line_flags_parsing = false;
// True only around REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed); the initializer
// registered below fails FATAL at any other time.
bool after_command_line_flags_parsing = false;

// Atomic so that SetMlockallForTesting can swap it. The default calls mlockall directly.
std::atomic<base::internal::MlockallFunction> mlockall_function{
    [](int flags) { return mlockall(flags); }};

// Names that may change the root directory besides root, and the names that may
// switch to another user than nobody besides root.
constexpr const char* kChrootUsers[] = {"vantor-daemon", "vantor-svc",
                                        "vantor-build", "vantor-test",
                                        "vantor-admin"};
// These names may switch to any user except nobody; root may switch to any user.
constexpr const char* kSetuidUsers[] = {"vantor-daemon", "vantor-launch"};

// It ends in spaces because it is joined into the middle of the early-call message.
constexpr char kEarlyCallDocs[] =
    "See base/README.md, \"Calls before the process start has finished\".  ";

// Allocated once on first use and never deleted, so waiters still find it while the process exits.
absl::Notification& InitVantorDoneNotification() {
  static absl::Notification* const done = new absl::Notification;
  return *done;
}

// Exact, linear comparison against the first `count` names.
bool IsOneOf(const std::string& name, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (name == names[i]) return true;
  }
  return false;
}

// The previous handler runs first. The abort ends the process even if that handler returns.
void VantorTerminateHandler() {
  if (old_terminate_handler != nullptr) old_terminate_handler();
  std::abort();
}

// An unknown group fails a CHECK. When not running as root, nothing changes. With a user name,
// initgroups gives that user's supplementary groups plus the new group; without one, the
// supplementary list is just the new group. setgid comes last.
void SwitchGroup(const std::string& groupname, const std::string& uid) {
  const bool silent = absl::GetFlag(FLAGS_silent_init);
  gid_t new_gid;
  CHECK(LookupGIDByGroupName(groupname, &new_gid))
      << " Group " << groupname << " not found";
  if (!silent && VLOG_IS_ON(1)) {
    // The retries only serve the log line: 47 waits of 200ms, about 9.4 seconds at most, before
    // the name falls back to "unknown".
    constexpr int kTries = 48;
    std::string current;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      if (LookupGroupNameByGID(getgid(), &current)) break;
      if (attempt < kTries) {
        VLOG(1) << "getgrgid failed on try " << attempt
                << " - sleeping for 200ms and retrying";
        absl::SleepFor(absl::Milliseconds(200));
      } else {
        LOG(ERROR) << "Could not successfully call getgrgid after " << kTries
                   << " attempts.";
        current = "\"unknown\"";
      }
    }
    VLOG(1) << "Attempt to change groupid from " << current << ":" << getgid()
            << " to " << groupname << ":" << new_gid;
  }
  if (getuid() != 0) {
    if (!silent) {
      VLOG(1) << "UID " << getuid() << " does not have enough capabilities "
              << "for setgid() call. NOT changing to group " << groupname;
    }
    return;
  }
  if (!uid.empty()) {
    CHECK(initgroups(uid.c_str(), new_gid) == 0)
        << " initgroups failed for " << uid << ":" << new_gid;
  } else {
    const size_t group_count = 1;
    const gid_t group_list[] = {new_gid};
    CHECK(setgroups(group_count, group_list) == 0)
        << " setgroups failed for " << group_count << ":" << new_gid;
  }
  CHECK(setgid(new_gid) != -1) << " Failed setgid(" << new_gid << ")";
  if (!silent) VLOG(1) << "Changed to group " << groupname;
}

// The order is chroot, then group, then user. SwitchGroup does nothing unless the uid is 0, so
// running it after setuid to another user would skip the group change.
void ChangeRootAndUser() {
  const bool silent = absl::GetFlag(FLAGS_silent_init);
  const std::string chroot_flag = absl::GetFlag(FLAGS_chroot);
  bool changed_root = false;
  if (!chroot_flag.empty()) {
    const std::string me = MyUserName();
    if (!silent) {
      VLOG(1) << "Attempt to chroot with uid:" << getuid() << me;
    }
    // --chroot=env takes the directory from $CHROOT; an unset variable fails the CHECK below.
    const bool from_env = chroot_flag == "env";
    char* root_dir = from_env ? std::getenv("CHROOT")
                              : const_cast<char*>(chroot_flag.c_str());
    CHECK(root_dir) << ": --chroot=env, but no $CHROOT variable";
    const std::string directory = root_dir;
    // Only root and the listed names change the root directory; any other user just logs.
    if (me == "root" ||
        IsOneOf(me, kChrootUsers, sizeof(kChrootUsers) / sizeof(char*))) {
      CHECK(chroot(root_dir) == 0)
          << "Failed to chroot to " << directory << ": " << strerror(errno);
      // Moves the working directory inside the new root, which chroot alone does not do.
      const int chdir_result = chdir("/");
      CHECK(chdir_result == 0) << "Failed chdir: " << strerror(errno);
      // The directory is not left for children to read.
      if (from_env) std::memset(root_dir, 0, directory.size());
      changed_root = true;
    } else if (!silent) {
      VLOG(1) << "Not running with correct permissions. uid:" << getuid()
              << " No attempt to change root directory to " << directory;
    }
  }

  // With --gid left at "=uid", the group follows the user, e.g. --uid=builder gives
  // SwitchGroup("builder", "builder"), which loads that user's supplementary groups. Both flags
  // empty means no group change.
  if (FLAGS_gid == "=uid") {
    FLAGS_gid = FLAGS_uid;
    if (!FLAGS_gid.empty()) SwitchGroup(FLAGS_gid, FLAGS_uid);
  } else if (!FLAGS_gid.empty()) {
    // An explicit group is passed without a user name, so setgroups makes it the only
    // supplementary group.
    SwitchGroup(FLAGS_gid, "");
  }

  if (!FLAGS_uid.empty()) {
    const std::string username = FLAGS_uid;
    uid_t new_uid;
    CHECK(LookupUIDByName(username, &new_uid))
        << " User " << username << " not found";
    const std::string me = MyUserName();
    if (!silent) {
      VLOG(1) << "Attempt to change userid from " << me << ":" << getuid()
              << " to: " << username << ":" << new_uid;
    }
    // For example, vantor-launch may become vantor-daemon but not nobody. In that case the call
    // only logs and the user stays the same.
    const bool allowed =
        me == "root" ||
        (IsOneOf(me, kSetuidUsers, sizeof(kSetuidUsers) / sizeof(char*)) &&
         username != "nobody");
    if (allowed) {
      PCHECK(setuid(new_uid) != -1) << ": Failed to setuid to " << username;
      if (!silent) VLOG(1) << "Changed to user " << username;
      if (username == "nobody") {
        LOG(ERROR) << "Running as user nobody: the service authentication of "
                      "this system does not work for that user (consider "
                      "using --uid=)";
      }
    } else if (!silent) {
      VLOG(1) << "UID " << getuid() << " does not have enough capabilities "
              << "for setuid() call to user " << username << ". Skipping";
    }
  }
  if (changed_root && !silent) {
    VLOG(1) << "Changed root directory to " << chroot_flag;
  }
}

// An empty --mlock_style falls back to $VANTOR_MLOCK_HINT, which is written back to the flag so
// that later readers see the style in effect. An invalid style is logged and reset to empty, which
// locks nothing, as does "none".
void LockMemory() {
  std::string style = absl::GetFlag(FLAGS_mlock_style);
  if (style.empty()) {
    const char* hint = std::getenv("VANTOR_MLOCK_HINT");
    if (hint != nullptr && hint[0] != '\0') {
      style = hint;
      absl::SetFlag(&FLAGS_mlock_style, style);
    }
  }
  if (!base::internal::IsValidMlockStyle(style)) {
    LOG(ERROR) << "invalid mlock_style value: must be '', 'none', 'startup', "
               << "'all', 'executable', 'executable-all', or 'executable-hot', "
               << " not: '" << style << "'";
    style.clear();
    absl::SetFlag(&FLAGS_mlock_style, style);
  }
  int mlockall_flags = 0;
  // Only "startup" and "all" go through mlockall: MCL_CURRENT locks the pages mapped now, and
  // MCL_FUTURE adds those mapped later. A failure is logged, not fatal.
  if (style == "executable" || style == "executable-hot") {
    base::LockHotExecutablePages(nullptr);
  } else if (style == "executable-all") {
    base::LockAllExecutablePages(nullptr);
  } else if (style == "startup") {
    mlockall_flags = MCL_CURRENT;
  } else if (style == "all") {
    mlockall_flags = MCL_CURRENT | MCL_FUTURE;
  }
  if (mlockall_flags != 0 &&
      mlockall_function.load(std::memory_order_acquire)(mlockall_flags) != 0) {
    PLOG(ERROR) << "mlockall() failed";
  }
}

void WriteBanner() {
  LOG(INFO) << "Process id " << getpid();
  std::string cwd;
  // When getcwd fails, the warning carries errno and the directory line below is printed empty.
  if (!base::GetCurrentWorkingDirectory(&cwd)) {
    PLOG(WARNING) << "getcwd() failed";
  }
  LOG(INFO) << "Current working directory " << cwd;
  LOG(INFO) << "Current timezone is "
            << absl::FormatTime("%Z (currently UTC %Ez)", absl::Now(),
                                absl::LocalTimeZone());
  LOG(INFO) << BuildData::Timestamp();
  LOG(INFO) << " at " << BuildData::BuildInfo();
  LOG(INFO) << " as " << BuildData::TargetName();
  LOG(INFO) << " for " << BuildData::TargetPlatform();
  if (!BuildData::ClientInfo().empty()) {
    LOG(INFO) << " from " << BuildData::ClientInfo();
  }
  if (!BuildData::BuildLabel().empty()) {
    LOG(INFO) << "Build label: " << BuildData::BuildLabel();
  }
  LOG(INFO) << "Build tool: " << BuildData::BuildTool();
  LOG(INFO) << "Build target: " << BuildData::BuildTarget();
  LOG(INFO) << "Command line arguments:";
  const std::vector<std::string>& args = base::GetArgvs();
  for (size_t i = 0; i < args.size(); ++i) {
    LOG(INFO) << "argv[" << i << "]: '" << args[i] << "'";
  }
}

void SyslogStart() {
  ToolLogProtoMap map;
  std::string log_path;
  // The first non-empty of target name, depot path and build target becomes log_path; the
  // invocation name is the last resort, and it may leave log_path empty.
  for (absl::string_view candidate :
       {BuildData::TargetName(), BuildData::BuildDepotPath(),
        BuildData::BuildTarget()}) {
    if (!candidate.empty()) {
      log_path = std::string(candidate);
      break;
    }
  }
  if (log_path.empty()) {
    const char* name = base::ProgramInvocationName();
    log_path = name == nullptr ? "" : name;
  }
  ToolLogProtoMapInsert(&map, "log_path", log_path);
  ToolLogProtoMapInsert(&map, "build_timestamp", BuildData::TimestampAsInt());
  // One "argv" entry per argument, under the same key each time.
  for (const std::string& arg : base::GetArgvs()) {
    ToolLogProtoMapInsert(&map, "argv", arg);
  }
  const char* term_program = std::getenv("TERM_PROGRAM");
  if (term_program != nullptr && term_program[0] != '\0') {
    ToolLogProtoMapInsert(&map, "term_program", term_program);
  }
  SyslogOnStart(map);
}

// Sets up the symbolizer and the link from the hashtable sampler back to its flags before any flag
// is parsed.
void RealInitVantor(const char* usage, int* argc, char*** argv,
                    bool remove_flags, bool change_root_and_user) {
  absl::InitializeSymbolizer((*argv)[0]);
  absl_vantor::InitFlags();
  protobuf_vantor::InitProtobufFlags();

  // The state is swapped under the lock and checked after it is released, so a second start or a
  // start after done fails the CHECK_EQ.
  int previous_init_vantor_state;
  {
    absl_adapters::SpinLockHolder lock(global_lock);
    previous_init_vantor_state = init_vantor_state;
    init_vantor_state = DURING_INIT_VANTOR;
  }
  CHECK_EQ(previous_init_vantor_state, BEFORE_INIT_VANTOR);

  // A null or empty usage text keeps the default usage message.
  if (usage != nullptr && usage[0] != '\0') absl::SetProgramUsageMessage(usage);

  // ctime_r returns its buffer on success, hence the CHECK. Its text ends in a newline: 24
  // characters plus the newline give len 25, and index 24 is cleared.
  const time_t now = absl::ToTimeT(base::internal::StartUpWallTimer());
  char start_time[64];
  CHECK(start_time == ctime_r(&now, start_time));
  std::snprintf(g_start_time, sizeof(g_start_time), "%s", start_time);
  const size_t len = std::strlen(g_start_time);
  CHECK(len > 0U);
  g_start_time[len - 1] = '\0';

  const char* test_tmpdir = std::getenv("TEST_TMPDIR");
  // Sets datadir before parsing, so a --datadir given on the command line still overrides it.
  if (test_tmpdir != nullptr && test_tmpdir[0] != '\0') {
    SetCommandLineOption("datadir", test_tmpdir);
  }

  // The flag lets the command_line_flags_parsing initializer accept this call and no other.
  doing_command_line_flags_parsing = true;
  REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing);
  doing_command_line_flags_parsing = false;

  // Help flags are left for HandleUsageFlags, which runs once logging is set up.
  ParseCommandLineNonHelpFlags(argc, argv, remove_flags);

  base_logging::logging_internal::SetLoggingFlagsParsed();
  InstallRawLogHooks();
  const base_logging::InitializeCallback logging_callback =
      base_logging::Initialize();

  const int usage_result =
      absl_adapters::HandleUsageFlags(std::cout, absl::ProgramUsageMessage());
  // -1 means no usage flag was given. Otherwise the usage text has been printed, and the process
  // exits with the returned code.
  if (usage_result != -1) {
    std::cout.flush();
    std::exit(usage_result);
  }

  InvokeDebugger("InitVantor");

  after_command_line_flags_parsing = true;
  REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed);
  after_command_line_flags_parsing = false;

  base::internal::GetKernelVersionInfo();
  if (!absl::GetFlag(FLAGS_silent_init)) {
    LOG(INFO) << GetKernelVersionString();
  }

  if (FLAGS_nice_priority_level != 0) {
    // nice() may legitimately return -1, so errno is cleared first, and only a nonzero errno
    // counts as failure.
    errno = 0;
    if (nice(FLAGS_nice_priority_level) == -1 && errno != 0) {
      LOG(FATAL) << "Error : " << strerror(errno) << "\n"
                 << "Could not change the nice priority level by "
                 << FLAGS_nice_priority_level;
    } else if (!absl::GetFlag(FLAGS_silent_init)) {
      LOG(INFO) << "Changed the nice priority level by "
                << FLAGS_nice_priority_level;
    }
  }

  // InitVantorExceptChangeRootAndUser passes false here, so --chroot, --uid and --gid are parsed
  // but have no effect.
  if (change_root_and_user) ChangeRootAndUser();

  LockMemory();

  if (!absl::GetFlag(FLAGS_silent_init)) WriteBanner();

  old_terminate_handler = std::set_terminate(VantorTerminateHandler);

  InstallSignalHandlers();

  absl::FlushLogSinks();

  RegisterCpuProfiler();
  ProfileHandlerRegisterThread();

  base::internal::InitResourceLimits();

  // Module initializers run after parsing, so they see the parsed flags.
  VantorInitializer::RunInitializers("module");

  base::LockBuildID();

  if (FLAGS_syslog_on_start) SyslogStart();

  // Later code logs normally even if the start was silent.
  absl::SetFlag(&FLAGS_silent_init, false);

  // The state becomes done and the callback is read in one locked step. The callback then runs
  // with the lock released, so a CheckInitVantorIsDone inside it returns at once.
  void (*callback)();
  {
    absl_adapters::SpinLockHolder lock(global_lock);
    init_vantor_state = INIT_VANTOR_DONE;
    callback = post_init_callback;
  }
  if (callback != nullptr) callback();
  if (logging_callback != nullptr) logging_callback();

  base::process_state::ReportChange(base::process_state::kInitVantorDone,
                                    nullptr);
  // Signalled last, so waiters wake only after the callbacks and the process-state report.
  InitVantorDoneNotification().Notify();
}

}  // namespace

// The process start runs these two itself, around the parse of the command
// line; anything else that asks for them is mistaken.
REGISTER_MODULE_INITIALIZER(command_line_flags_parsing, {
  LOG_IF(FATAL, !doing_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing): "
         "InitVantor does it for you.";
});
REGISTER_MODULE_INITIALIZER(command_line_flags_parsed, {
  LOG_IF(FATAL, !after_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed): "
         "InitVantor does it for you.";
});

void InitVantor(const char* usage, int* argc, char*** argv, bool remove_flags) {
  RealInitVantor(usage, argc, argv, remove_flags, true);
}

// The same start without the changes of root directory, group and user.
void InitVantorExceptChangeRootAndUser(const char* usage, int* argc,
                                       char*** argv, bool remove_flags) {
  RealInitVantor(usage, argc, argv, remove_flags, false);
}

// Empty when called before the start has set the time.
std::string GetStartTime() { return g_start_time; }

// Returns at once once the start is done. If both action flags are 0, it returns before collecting
// the running initializers.
void CheckInitVantorIsDone(const char* what) {
  {
    absl_adapters::SpinLockHolder lock(global_lock);
    if (init_vantor_state == INIT_VANTOR_DONE) return;
  }
  if (FLAGS_temp_grandfathered_bad_calls_before_init_vantor_returns_action ==
          0 &&
      FLAGS_temp_bad_calls_before_init_vantor_returns_action == 0) {
    return;
  }
  std::set<std::string> running;
  VantorInitializerGetModuleRunning(&running);
  AllowlistedItem* entry = FindAllowListedItem(what, running);
  int action;
  if (entry != nullptr) {
    // The reported bit is read and set in one step, so each allowlisted entry is reported once;
    // later calls get action 0.
    absl::MutexLock lock(&allowlisted_items_lock);
    const bool reported = entry->reported;
    entry->reported = true;
    if (reported) {
      action = 0;
    } else {
      action =
          FLAGS_temp_grandfathered_bad_calls_before_init_vantor_returns_action;
      // The flag's -1 defers to the entry's own action.
      if (action == -1) action = entry->action;
    }
  } else {
    action = FLAGS_temp_bad_calls_before_init_vantor_returns_action;
  }
  if (action == 0) return;
  // For example, action 2 logs ERROR, and 3 or any other value logs FATAL.
  const absl::LogSeverity severity = action == 1   ? absl::LogSeverity::kInfo
                                     : action == 2 ? absl::LogSeverity::kError
                                                   : absl::LogSeverity::kFatal;
  std::string message = absl::StrCat(
      what, ": InitVantor() has not finished yet.  ", kEarlyCallDocs,
      "Initializers running: { ", absl::StrJoin(running, " "), " }   ");
  if (entry != nullptr) {
    absl::StrAppend(&message, "grandfathered: ", entry->name, "  ");
  }
  absl::StrAppend(&message, base::CurrentStackTrace());
  LOG(LEVEL(severity)) << message;
}

void AssertInitVantorIsDone() {}

// At most one callback may be set; a second call fails the CHECK after replacing the first.
void PhantomDetectionInit::Set(void (*initializer)()) {
  CHECK(initializer != nullptr);
  void (*previous_phantom_init)();
  {
    absl_adapters::SpinLockHolder lock(global_lock);
    previous_phantom_init = post_init_callback;
    post_init_callback = initializer;
  }
  CHECK(previous_phantom_init == nullptr)
      << "PhantomDetectionInit::Set() was called twice";
}

// A weak empty definition, which a definition without the weak attribute linked into the program
// replaces.
ABSL_ATTRIBUTE_WEAK void RegisterCpuProfiler() {}

namespace base {

// Follows the notification, so it turns true slightly after the state becomes done, once the
// callbacks and the process-state report have run.
bool InitVantorState::IsDone() {
  return InitVantorDoneNotification().HasBeenNotified();
}

// Blocks for good if the start never runs.
void InitVantorState::Wait() {
  InitVantorDoneNotification().WaitForNotification();
}

// The buffer grows by doubling while getcwd reports ERANGE: 128, then 256, then 512 and so on. Any
// other error returns false and leaves `out` untouched. Assigning from c_str trims the unused zero
// bytes.
bool GetCurrentWorkingDirectory(std::string* out) {
  std::string buffer(128, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return false;
    buffer.assign(buffer.size() * 2, '\0');
  }
  out->assign(buffer.c_str());
  return true;
}

namespace internal {

// Empty counts as valid, and it locks nothing.
bool IsValidMlockStyle(const std::string& style) {
  return style.empty() || style == "none" || style == "startup" ||
         style == "all" || style == "executable" || style == "executable-hot" ||
         style == "executable-all";
}

// Swaps the function that LockMemory calls instead of mlockall.
void SetMlockallForTesting(MlockallFunction function) {
  mlockall_function.store(function, std::memory_order_release);
}

}  // namespace internal
}  // namespace base
