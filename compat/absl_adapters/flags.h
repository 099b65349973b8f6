// The parts of abseil's flag library that it keeps internal and that the
// process runtime builds on: the private interface of absl::CommandLineFlag
// (which a flag kind of its own, the runtime's legacy flags, overrides), the
// flag registry, setting a flag by name with a mode and a source, the
// command-line parse with its options, the help output and the program's name.
//
// abseil keeps all of this in internal headers; this file is the one place that
// includes them (flags_test.cc defines a flag kind against these types,
// registers it and drives every function below).

#ifndef COMPAT_ABSL_ADAPTERS_FLAGS_H_
#define COMPAT_ABSL_ADAPTERS_FLAGS_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "absl/base/internal/fast_type_id.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/commandlineflag.h"
#include "absl/strings/string_view.h"

namespace absl_adapters {

// The types of absl::CommandLineFlag's private virtual functions, which a flag
// kind of its own overrides.
//
// The identity of a flag's value type: flags whose identity is
// FlagTypeIdOf<bool>() are boolean to the parser
// (--name, --noname).
using FlagTypeId = absl::flags_internal::FlagFastTypeId;
template <typename T>
constexpr FlagTypeId FlagTypeIdOf() {
  return absl::base_internal::FastTypeId<T>();
}
// What setting a flag changes: its value (0), its value only while it is
// unmodified (1), or its default (2).
using FlagSettingMode = absl::flags_internal::FlagSettingMode;
inline constexpr FlagSettingMode kSetFlagsValue =
    absl::flags_internal::SET_FLAGS_VALUE;
inline constexpr FlagSettingMode kSetFlagIfDefault =
    absl::flags_internal::SET_FLAG_IF_DEFAULT;
inline constexpr FlagSettingMode kSetFlagsDefault =
    absl::flags_internal::SET_FLAGS_DEFAULT;
// Where a new value comes from.
using FlagValueSource = absl::flags_internal::ValueSource;
inline constexpr FlagValueSource kFromCommandLine =
    absl::flags_internal::kCommandLine;
inline constexpr FlagValueSource kProgrammaticChange =
    absl::flags_internal::kProgrammaticChange;
// A flag's saved state; Restore() puts it back.
using FlagStateInterface = absl::flags_internal::FlagStateInterface;

// Adds a flag to the registry, where absl::FindCommandLineFlag, the parser and
// the help find it; the flag must live for the whole process. A name already
// registered ends the process, as for the library's own flags.
void RegisterFlag(absl::CommandLineFlag& flag);
// Calls `visitor` on every registered flag, retired ones included, with the
// registry locked.
void ForEachFlag(std::function<void(absl::CommandLineFlag&)> visitor);

// Sets a flag from text, with a mode and a source, through its private
// interface; false, with the reason in `error`, when the text is refused.
bool SetFlagFrom(absl::CommandLineFlag& flag, absl::string_view value,
                 FlagSettingMode mode, FlagValueSource source,
                 std::string& error);
// The flag's state, for putting back later (null for a retired flag).
std::unique_ptr<FlagStateInterface> SaveFlagState(absl::CommandLineFlag& flag);
// Whether `value` parses and passes the flag's validation, without setting it.
bool ValidateFlagInput(const absl::CommandLineFlag& flag,
                       absl::string_view value);
// Whether the flag's value came from the command line.
bool IsFlagSpecifiedOnCommandLine(const absl::CommandLineFlag& flag);

// The installed usage configuration's file-name normaliser, applied to `file`.
std::string NormalizeFlagFileName(absl::string_view file);
// Reports a usage error the way the parser does (on standard error; fatal ends
// the process).
void ReportFlagUsageError(absl::string_view message, bool is_fatal);

// Parses the command line, removing the parsed arguments, and returns argv[0]
// and the positional arguments. `handle_usage_flags`: help and version flags
// print and end the process; otherwise they are only recorded.
// `ignore_undefined`: an unknown flag is skipped; otherwise it ends the
// process.
std::vector<char*> ParseCommandLine(int argc, char* argv[],
                                    bool handle_usage_flags,
                                    bool ignore_undefined);
// Whether the flag was on the parsed command line, or in a flag file it named.
bool WasPresentOnCommandLine(absl::string_view name);
// The values of the parser's own list flags: --flagfile, --fromenv,
// --tryfromenv and --undefok.
std::vector<std::string> FlagfileFlag();
std::vector<std::string> FromenvFlag();
std::vector<std::string> TryfromenvFlag();
std::vector<std::string> UndefokFlag();

// Acts on the help and version flags recorded so far: prints to `out` and
// returns the exit status the program should end with (0 for the version, 1 for
// help), or -1 when none is set.
int HandleUsageFlags(std::ostream& out, absl::string_view usage);
// Records a help or version flag given by name and value (as the parser does
// for one on the command line); false when `name` is none of them.
bool DeduceUsageFlag(absl::string_view name, absl::string_view value);
// Prints one kind of help to `out` at once, then forgets that it was asked for.
enum class HelpKind { kShort, kFull, kMatching };
void PrintFlagsHelp(HelpKind kind, absl::string_view match, std::ostream& out,
                    absl::string_view usage);

// The program's name as the flag library keeps it (for help output), and its
// last path component.
void SetProgramInvocationName(absl::string_view name);
std::string ShortProgramInvocationName();

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_FLAGS_H_
