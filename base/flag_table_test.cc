// Every flag of the system's programs exists, with its default, in a program
// that links the runtime (base_startup) as they do.

#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "gtest/gtest.h"

namespace {

// One expected flag: the name it is registered under and the default text compared with
// CommandLineFlagInfo::default_value.
struct FlagDefault {
  const char* name;
  const char* value;  // Null: the default comes from the environment.
};

TEST(FlagTableTest, EveryFlagExistsWithItsDefault) {
  // Names are plain strings, so a flag dropped from the link or renamed fails here at run time,
  // with its name in the message, not at compile time. Defaults are compared as text, so entries
  // such as "=uid" or "failure,profiling,stackdump" must match the flag's default string character
  // for character.
  const std::vector<FlagDefault> flags = {
      // The runtime's own modules.
      {"chroot", ""},
      {"silent_init", "true"},
      {"uid", ""},
      {"gid", "=uid"},
      {"nice_priority_level", "0"},
      {"syslog_on_start", "true"},
      {"data_version", ""},
      {"temp_bad_calls_before_init_vantor_returns_action", "3"},
      {"temp_grandfathered_bad_calls_before_init_vantor_returns_action", "-1"},
      {"mlock_style", ""},
      {"lock_buildid", "true"},
      {"virtual_memory_limit_mb", "0"},
      {"infinite_loop_on_signal", "false"},
      {"suppress_failure_output", "false"},
      {"debugger_command", ""},
      {"stacktrace_timeout", "300"},
      {"test_indicate_sighandler_done", "false"},
      {"coredump_timeout", "300"},
      {"syslog_util_force_corp_for_testing", "false"},
      {"syslog_util_log_sockaddr", "/dev/log"},
      {"syslog_util_collector_sockaddr", "@vantor-tool-log-collect"},
      {"dump_all_maps_on_failure", "false"},
      {"symbolize_stacktrace", "true"},
      {"skip_address_map", "false"},
      {"dump_stack_frames_limit", "128"},
      {"install_signal_handlers", "false"},
      {"install_named_signal_handlers", "failure,profiling,stackdump"},
      {"use_alternate_stack_for_signal_handlers", "true"},
      {"alarm_on_failure", "true"},
      {"procfs_prefix", ""},
      {"nsscache_timeout", "2"},
      {"util_os_core_image_info_use_realpath", "true"},
      // Logging.
      {"logtostderr", nullptr},
      {"alsologtostderr", nullptr},
      {"stderrthreshold", nullptr},
      {"minloglevel", "0"},
      {"logbuflevel", "0"},
      {"threaded_logging", "true"},
      {"log_backtrace_at", ""},
      {"log_prefix", "true"},
      {"v", "0"},
      {"vmodule", ""},
      // Synchronisation and containers.
      {"synch_check_invariants", "false"},
      {"synch_deadlock_detection", nullptr},
      {"cordz_mean_interval", "50000"},
      {"copy_sharing_threshold", "512"},
      {"cord_steals_from_rvalue_strings", "false"},
      {"cord_enable_ring_buffer", "false"},
      {"cord_shallow_subcords", "false"},
      {"hashtablez_sample_enabled", "true"},
      {"hashtablez_sample_parameter", "1024"},
      {"hashtablez_max_samples", "1048576"},
      // Flag parsing.
      {"flagfile", ""},
      {"fromenv", ""},
      {"tryfromenv", ""},
      {"undefok", ""},
      // The arena sampler's flags, defined by the runtime here.
      {"pbarenaz_sample_enabled", "true"},
      {"pbarenaz_sample_parameter", "1024"},
      {"pbarenaz_max_samples", "1048576"},
  };
  for (const FlagDefault& flag : flags) {
    CommandLineFlagInfo info;
    // ASSERT ends the whole test at the first missing flag, since every flag is checked inside
    // this one loop. Streaming the name makes the failure say which flag it was.
    ASSERT_TRUE(GetCommandLineFlagInfo(flag.name, &info)) << flag.name;
    // For a null entry the check stops at the flag existing, and no default is compared.
    if (flag.value != nullptr) {
      EXPECT_EQ(info.default_value, flag.value) << flag.name;
    }
  }
}

}  // namespace
