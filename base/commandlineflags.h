// Flags by name: lookup, reading, setting, listing and validation, for the
// flag library's own flags and for legacy flags alike; and the definition of
// legacy flags.
//
// A legacy flag is two plain variables of its defining module, FLAGS_<name>
// (the current value) and a copy of the default, registered with the flag
// library:
//
//   LEGACY_FLAG_int32(nice_priority_level, 0, "Nice priority level of the
//   program");
//   ...
//   if (FLAGS_nice_priority_level != 0) ...
//
// Other files declare it with DECLARE_LEGACY_FLAG_int32(nice_priority_level).
// The types are bool, int32, int64, uint64, double and string.

#ifndef BASE_COMMANDLINEFLAGS_H_
#define BASE_COMMANDLINEFLAGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/flags/commandlineflag.h"
#include "absl/strings/string_view.h"
#include "base/legacy_flag.h"
#include "compat/absl_adapters/flags.h"

#define BASE_INTERNAL_LEGACY_FLAG(cpp_type, type_name, name, value, help) \
  cpp_type FLAGS_##name = value;                                          \
  static cpp_type base_legacy_flag_default_##name = value;                \
  static ::base::FlagRegisterer base_legacy_flag_registerer_##name(       \
      #name, type_name, help, __FILE__, &FLAGS_##name,                    \
      &base_legacy_flag_default_##name)

#define LEGACY_FLAG_bool(name, value, help) \
  BASE_INTERNAL_LEGACY_FLAG(bool, "bool", name, value, help)
#define LEGACY_FLAG_int32(name, value, help) \
  BASE_INTERNAL_LEGACY_FLAG(int32_t, "int32", name, value, help)
#define LEGACY_FLAG_int64(name, value, help) \
  BASE_INTERNAL_LEGACY_FLAG(int64_t, "int64", name, value, help)
#define LEGACY_FLAG_uint64(name, value, help) \
  BASE_INTERNAL_LEGACY_FLAG(uint64_t, "uint64", name, value, help)
#define LEGACY_FLAG_double(name, value, help) \
  BASE_INTERNAL_LEGACY_FLAG(double, "double", name, value, help)
#define LEGACY_FLAG_string(name, value, help) \
  BASE_INTERNAL_LEGACY_FLAG(std::string, "string", name, value, help)

#define DECLARE_LEGACY_FLAG_bool(name) extern bool FLAGS_##name
#define DECLARE_LEGACY_FLAG_int32(name) extern int32_t FLAGS_##name
#define DECLARE_LEGACY_FLAG_int64(name) extern int64_t FLAGS_##name
#define DECLARE_LEGACY_FLAG_uint64(name) extern uint64_t FLAGS_##name
#define DECLARE_LEGACY_FLAG_double(name) extern double FLAGS_##name
#define DECLARE_LEGACY_FLAG_string(name) extern std::string FLAGS_##name

namespace base {

// Where a call was written; the default argument records the caller's place
// (std::source_location, which not every compiler of this build provides).
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr int line() const { return line_; }

 private:
  constexpr SourceLocation(const char* file, int line)
      : file_(file), line_(line) {}
  const char* file_;
  int line_;
};

}  // namespace base

// What a flag's setter changes: the value (mode 0), the value only while the
// flag is unmodified (1), or the default (2).
using FlagSettingMode = absl_adapters::FlagSettingMode;
inline constexpr FlagSettingMode SET_FLAGS_VALUE =
    absl_adapters::kSetFlagsValue;
inline constexpr FlagSettingMode SET_FLAG_IF_DEFAULT =
    absl_adapters::kSetFlagIfDefault;
inline constexpr FlagSettingMode SET_FLAGS_DEFAULT =
    absl_adapters::kSetFlagsDefault;

// A description of one flag, filled by GetCommandLineFlagInfo().
struct CommandLineFlagInfo {
  std::string name;
  // "bool", "int32", "int64", "uint64", "double" or "string" for a legacy
  // flag; left empty for the flag library's own flags.
  std::string type;
  std::string description;  // The help text.
  std::string current_value;
  std::string default_value;
  std::string filename;  // Normalised, as the help output shows it.
  bool has_validator = false;
  bool is_default = false;
  // The current-value variable of a legacy flag; null for the others.
  const void* storage_address = nullptr;
};

// Attaches `validator` to the legacy flag whose current-value variable is at
// `storage`; it then vets every new value (a rejected value leaves the flag
// unchanged). False, and a WARNING naming `location`, when no legacy flag has
// that variable; false when the flag already has a different validator.
bool RegisterFlagValidator(
    const bool* storage, bool (*validator)(const char*, bool),
    base::SourceLocation location = base::SourceLocation::current());
bool RegisterFlagValidator(
    const int32_t* storage, bool (*validator)(const char*, int32_t),
    base::SourceLocation location = base::SourceLocation::current());
bool RegisterFlagValidator(
    const int64_t* storage, bool (*validator)(const char*, int64_t),
    base::SourceLocation location = base::SourceLocation::current());
bool RegisterFlagValidator(
    const uint64_t* storage, bool (*validator)(const char*, uint64_t),
    base::SourceLocation location = base::SourceLocation::current());
bool RegisterFlagValidator(
    const double* storage, bool (*validator)(const char*, double),
    base::SourceLocation location = base::SourceLocation::current());
bool RegisterFlagValidator(
    const std::string* storage,
    bool (*validator)(const char*, const std::string&),
    base::SourceLocation location = base::SourceLocation::current());

// The current value of flag `name` as text. False (and *value untouched) for
// an empty name or a flag that does not exist or is retired.
bool GetCommandLineOption(const char* name, std::string* value);

// Sets flag `name` from `value` as a change made by the program. Returns
// "<name> set to <new value>\n", or "" when the flag does not exist or is
// retired, or when the value is refused (the reason then goes to stderr through
// the flag library's usage-error report, which does not end the process).
std::string SetCommandLineOptionWithMode(const char* name, const char* value,
                                         FlagSettingMode mode);
std::string SetCommandLineOption(const char* name, const char* value);

// False for an empty name or a flag that does not exist or is retired;
// otherwise fills *info and returns true.
bool GetCommandLineFlagInfo(const char* name, CommandLineFlagInfo* info);
// The same; a name that is not a live flag is a fatal error
// "Flag '<name>' does not exist.".
CommandLineFlagInfo GetCommandLineFlagInfoOrDie(const char* name);

// Appends a record for every registered flag that is not retired, then sorts
// all of *output by file name and then flag name (bytewise).
void GetAllFlags(std::vector<CommandLineFlagInfo>* output);

// "--<name>=<current value>\n" for every flag, in GetAllFlags() order.
std::string CommandlineFlagsIntoString();

namespace base {

// Whether `flag` is one of the flag library's own (not a legacy flag).
bool IsAbseilFlag(const absl::CommandLineFlag& flag);
// Whether a validator is set; always false for the flag library's own flags.
bool FlagHasValidatorFn(const absl::CommandLineFlag& flag);
// Whether `value` would be accepted by flag `name`: false when there is no such
// flag, true when it is retired.
bool IsValidFlagValue(absl::string_view name, absl::string_view value);
// Whether `name` appeared on the command line the flag library parsed. Only
// after that parse: before it, the flag library ends the process.
bool WasPresentOnCommandLine(absl::string_view name);

}  // namespace base

#endif  // BASE_COMMANDLINEFLAGS_H_
