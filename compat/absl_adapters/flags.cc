/*
 * Forwards each adapter to abseil's internal flag code: the registry, the private accessor of
 * absl::CommandLineFlag, the parser and the usage handling. Most calls pass through unchanged.
 * ParseCommandLine and PrintFlagsHelp translate the adapter's booleans and HelpKind into abseil's
 * enums. PrintFlagsHelp depends on call order: it sets the match and the mode, prints, then puts
 * the mode back to none.
 */
#include "compat/absl_adapters/flags.h"

#include <utility>

#include "absl/flags/flag.h"
#include "absl/flags/internal/parse.h"
#include "absl/flags/internal/private_handle_accessor.h"
#include "absl/flags/internal/program_name.h"
#include "absl/flags/internal/registry.h"
#include "absl/flags/internal/usage.h"
#include "absl/flags/usage_config.h"

namespace absl_adapters {

// Callers name the modes by their numbers in messages and tables.
static_assert(kSetFlagsValue == 0 && kSetFlagIfDefault == 1 &&
              kSetFlagsDefault == 2);

using absl::flags_internal::PrivateHandleAccessor;

void RegisterFlag(absl::CommandLineFlag& flag) {
  // Without a file name of its own: the registry would compare it with the
  // flag's normalised one.
  absl::flags_internal::RegisterCommandLineFlag(flag, nullptr);
}

void ForEachFlag(std::function<void(absl::CommandLineFlag&)> visitor) {
  absl::flags_internal::ForEachFlag(std::move(visitor));
}

bool SetFlagFrom(absl::CommandLineFlag& flag, absl::string_view value,
                 FlagSettingMode mode, FlagValueSource source,
                 std::string& error) {
  // The accessor reaches the flag's private parse, which applies the mode and records the source.
  return PrivateHandleAccessor::ParseFrom(flag, value, mode, source, error);
}

std::unique_ptr<FlagStateInterface> SaveFlagState(absl::CommandLineFlag& flag) {
  return PrivateHandleAccessor::SaveState(flag);
}

bool ValidateFlagInput(const absl::CommandLineFlag& flag,
                       absl::string_view value) {
  return PrivateHandleAccessor::ValidateInputValue(flag, value);
}

bool IsFlagSpecifiedOnCommandLine(const absl::CommandLineFlag& flag) {
  return PrivateHandleAccessor::IsSpecifiedOnCommandLine(flag);
}

std::string NormalizeFlagFileName(absl::string_view file) {
  // The result depends on the usage configuration the program installed, since the normaliser is
  // taken from it at call time.
  return absl::flags_internal::GetUsageConfig().normalize_filename(file);
}

void ReportFlagUsageError(absl::string_view message, bool is_fatal) {
  absl::flags_internal::ReportUsageError(message, is_fatal);
}

std::vector<char*> ParseCommandLine(int argc, char* argv[],
                                    bool handle_usage_flags,
                                    bool ignore_undefined) {
  using absl::flags_internal::ArgvListAction;
  using absl::flags_internal::OnUndefinedFlag;
  using absl::flags_internal::UsageFlagsAction;
  // Parsed arguments are always removed. The two booleans only choose the enums: for example,
  // handle_usage_flags true becomes kHandleUsage, and ignore_undefined false becomes
  // kAbortIfUndefined.
  return absl::flags_internal::ParseCommandLineImpl(
      argc, argv, ArgvListAction::kRemoveParsedArgs,
      handle_usage_flags ? UsageFlagsAction::kHandleUsage
                         : UsageFlagsAction::kIgnoreUsage,
      ignore_undefined ? OnUndefinedFlag::kIgnoreUndefined
                       : OnUndefinedFlag::kAbortIfUndefined);
}

bool WasPresentOnCommandLine(absl::string_view name) {
  return absl::flags_internal::WasPresentOnCommandLine(name);
}

std::vector<std::string> FlagfileFlag() {
  // These four read the parser's own flags, so they reflect a command line only after
  // ParseCommandLine has run.
  return absl::GetFlag(FLAGS_flagfile);
}
std::vector<std::string> FromenvFlag() { return absl::GetFlag(FLAGS_fromenv); }
std::vector<std::string> TryfromenvFlag() {
  return absl::GetFlag(FLAGS_tryfromenv);
}
std::vector<std::string> UndefokFlag() { return absl::GetFlag(FLAGS_undefok); }

int HandleUsageFlags(std::ostream& out, absl::string_view usage) {
  return absl::flags_internal::HandleUsageFlags(out, usage);
}

bool DeduceUsageFlag(absl::string_view name, absl::string_view value) {
  return absl::flags_internal::DeduceUsageFlags(name, value);
}

void PrintFlagsHelp(HelpKind kind, absl::string_view match, std::ostream& out,
                    absl::string_view usage) {
  using absl::flags_internal::HelpMode;
  // Any HelpKind other than kShort or kFull, that is kMatching, maps to kMatch.
  const HelpMode mode = kind == HelpKind::kShort  ? HelpMode::kShort
                        : kind == HelpKind::kFull ? HelpMode::kFull
                                                  : HelpMode::kMatch;
  // The match and the mode are both set before the handler runs, because it reads them to decide
  // what to print.
  absl::flags_internal::SetFlagsHelpMatchSubstr(match);
  absl::flags_internal::SetFlagsHelpMode(mode);
  // The exit status this returns is dropped: PrintFlagsHelp only prints and never ends the
  // process.
  absl::flags_internal::HandleUsageFlags(out, usage);
  // With the mode back to kNone, a later HandleUsageFlags call does not print this help again.
  absl::flags_internal::SetFlagsHelpMode(HelpMode::kNone);
}

void SetProgramInvocationName(absl::string_view name) {
  absl::flags_internal::SetProgramInvocationName(name);
}

std::string ShortProgramInvocationName() {
  return absl::flags_internal::ShortProgramInvocationName();
}

}  // namespace absl_adapters
