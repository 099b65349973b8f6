/*
 * Parses flag text line by line and applies each setting through the abseil flag registry,
 * following --flagfile, --fromenv and --tryfromenv as they are set. ReadFlagsFromString snapshots
 * all flags, runs one CommandLineFlagParser over the text, handles help flags, then filters and
 * reports the gathered errors before rolling back or exiting. The parser's methods recurse:
 * ProcessSingleOption reads flag files back through ProcessOptionsFromString and variables through
 * ProcessFromenv, all into the same error maps.
 */
#include "base/flags_from_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/flags/usage.h"
#include "absl/log/log.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/argv.h"
#include "base/commandlineflags_parse.h"
#include "base/commandlineflags_usage.h"
#include "base/logging_setup.h"
#include "compat/absl_adapters/flags.h"

namespace {

// The states of every flag, to put back when a text is refused.
// (absl::FlagSaver cannot be told to keep the new values.)
class FlagRollback {
 public:
  // Takes each flag's state at construction, so it must exist before any text is applied. A flag
  // for which SaveFlagState gives nothing is left out of the restore.
  FlagRollback() {
    absl_adapters::ForEachFlag([this](absl::CommandLineFlag& flag) {
      if (auto state = absl_adapters::SaveFlagState(flag)) {
        states_.push_back(std::move(state));
      }
    });
  }
  void Restore() {
    for (const auto& state : states_) state->Restore();
  }

 private:
  std::vector<std::unique_ptr<absl_adapters::FlagStateInterface>> states_;
};

// The whole file, in chunks of 8092 bytes; a failure prints the system's error
// for the file and ends the process with status 1.
std::string ReadFlagFileOrExit(const std::string& name) {
  FILE* file = std::fopen(name.c_str(), "r");
  if (file == nullptr) {
    std::perror(name.c_str());
    std::exit(1);
  }
  std::string contents;
  char chunk[8092];
  // A read shorter than the chunk means end of file or an error, and ferror below tells the two
  // apart.
  while (true) {
    const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
    contents.append(chunk, n);
    if (n < sizeof(chunk)) break;
  }
  if (std::ferror(file)) {
    std::perror(name.c_str());
    std::exit(1);
  }
  std::fclose(file);
  return contents;
}

bool IsBoolFlag(const absl::CommandLineFlag& flag) {
  return flag.IsOfType<bool>();
}

// Whether a word of a program-name line names this program. Patterns are not
// supported: every other word is reported as such.
bool NamesThisProgram(absl::string_view word) {
  if (word == base::ProgramInvocationName() ||
      word == base::ProgramInvocationShortName()) {
    return true;
  }
  // Each word that matches neither name writes this line twice, so a name line holding one foreign
  // word adds two log entries.
  LOG(INFO) << "MatchPath called when not supported";
  LOG(INFO) << "MatchPath called when not supported";
  return false;
}

}  // namespace

void ReportError(ErrorLevel level, absl::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  if (level == ErrorLevel::kError)
    WorkQueueStatusMessage(message.substr(0, 255));
  std::fflush(stderr);
}

void ReportErrorF(ErrorLevel level, const char* format, ...) {
  char buffer[255];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to fit the 255-byte buffer, leaving at most 254 characters and the
  // terminating zero, so 300 characters print as 254.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  ReportError(level, buffer);
}

std::string CommandLineFlagParser::ProcessOptionsFromString(
    const std::string& text, absl::string_view source_label) {
  std::string result;
  // relevant starts true, so flag lines before any name line apply to every program.
  // in_program_section tells a continuing run of name lines apart from the first line of a new
  // run.
  bool relevant = true;
  bool in_program_section = false;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    line = absl::StripLeadingAsciiWhitespace(line);
    if (line.empty() || line[0] == '#') continue;

    if (line[0] == '-') {
      // A flag line ends the run of name lines but leaves relevant as it is, so a section's choice
      // lasts through all following flag lines until the next name line.
      in_program_section = false;
      if (!relevant) continue;
      line.remove_prefix(absl::StartsWith(line, "--") ? 2 : 1);
      const size_t eq = line.find('=');
      const std::string key(line.substr(0, eq));
      const bool has_value = eq != absl::string_view::npos;
      const absl::string_view value =
          has_value ? line.substr(eq + 1) : absl::string_view();

      // A flag named by the key itself wins over the no form. --noX negates X only when no flag
      // noX exists and X is a bool.
      if (absl::CommandLineFlag* flag = absl::FindCommandLineFlag(key)) {
        if (has_value) {
          absl::StrAppend(&result, ProcessSingleOption(*flag, value));
        } else if (IsBoolFlag(*flag)) {
          absl::StrAppend(&result, ProcessSingleOption(*flag, "1"));
        }
        // A flag of another type without a value: nothing to set.
        continue;
      }
      if (absl::StartsWith(key, "no")) {
        absl::CommandLineFlag* negated =
            absl::FindCommandLineFlag(key.substr(2));
        if (negated != nullptr && IsBoolFlag(*negated)) {
          absl::StrAppend(&result, ProcessSingleOption(*negated, "0"));
          continue;
        }
      }
      // The help and version flags of this abseil version are no registered
      // flags: the library's own parser recognises them by name.
      if (absl_adapters::DeduceUsageFlag(key, value)) continue;
      // Unknown names become warnings rather than error_flags_ entries, so they never make
      // ReadFlagsFromString fail.
      ReportErrorF(ErrorLevel::kWarning,
                   "ERROR: flag '%s' specified in %s does not exist\n",
                   key.c_str(), std::string(source_label).c_str());
      continue;
    }

    // A line naming programs. The first of a run starts a section that applies
    // to nobody until a word names this program.
    if (!in_program_section) {
      in_program_section = true;
      relevant = false;
    }
    // Once a word of the run has matched, the rest of the run is not checked. Example: "a b" then
    // "/some/dir/prog c". The first line clears relevant, a and b miss, and /some/dir/prog matches
    // the full name.
    if (relevant) continue;
    for (absl::string_view word : absl::StrSplit(line, ' ')) {
      if (NamesThisProgram(word)) {
        relevant = true;
        break;
      }
    }
  }
  return result;
}

std::string CommandLineFlagParser::ProcessSingleOption(
    absl::CommandLineFlag& flag, absl::string_view value) {
  std::string error;
  if (!absl_adapters::SetFlagFrom(flag, value, absl_adapters::kSetFlagsValue,
                                  source_, error)) {
    if (!flag.IsRetired()) {
      // On a line of its own: the errors of several flags are reported
      // together.
      error_flags_[std::string(flag.Name())] = absl::StrCat(
          "ERROR: ", error, absl::EndsWith(error, "\n") ? "" : "\n");
    }
    return "";
  }
  std::string result =
      absl::StrCat(flag.Name(), " set to ", flag.CurrentValue(), "\n");
  if (flag.Name() == "flagfile") {
    for (const std::string& file : absl_adapters::FlagfileFlag()) {
      // open_flagfiles_ holds the chain of files being read, and a name already on it is reported
      // instead of read again. The erase after the read lets a later line read the same file anew.
      if (!open_flagfiles_.insert(file).second) {
        error_flags_["flagfile"] =
            absl::StrCat("ERROR: flagfile '", file, "' names itself\n");
        continue;
      }
      // The nested file is applied before the rest of the enclosing text, so lines after
      // --flagfile override what the file set.
      const std::string contents = ReadFlagFileOrExit(file);
      absl::StrAppend(&result, ProcessOptionsFromString(contents, file));
      open_flagfiles_.erase(file);
    }
  } else if (flag.Name() == "fromenv") {
    absl::StrAppend(&result,
                    ProcessFromenv(absl_adapters::FromenvFlag(), true));
  } else if (flag.Name() == "tryfromenv") {
    absl::StrAppend(&result,
                    ProcessFromenv(absl_adapters::TryfromenvFlag(), false));
  }
  return result;
}

std::string CommandLineFlagParser::ProcessFromenv(
    const std::vector<std::string>& names, bool errors_are_fatal) {
  std::string result;
  for (const std::string& name : names) {
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
    if (flag == nullptr) {
      error_flags_[name] = absl::StrFormat(
          "%sUnknown command line flag '%s' (via --fromenv or --tryfromenv)\n",
          "ERROR: ", name);
      // Also kept in undefined_names_, so --undefok or ignoring undefined flags can blank this
      // error later.
      undefined_names_[name] = "";
      continue;
    }
    const std::string variable = absl::StrCat("FLAGS_", name);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
      if (errors_are_fatal) {
        error_flags_[name] =
            absl::StrCat("ERROR: ", variable, " not found in environment\n");
      }
      continue;
    }
    if (absl::string_view(value) == "fromenv" ||
        absl::string_view(value) == "tryfromenv") {
      error_flags_[name] = absl::StrFormat(
          "%sinfinite recursion on environment flag '%s'\n", "ERROR: ", value);
      continue;
    }
    if (!flag->IsRetired()) {
      absl::StrAppend(&result, ProcessSingleOption(*flag, value));
    }
  }
  return result;
}

bool ReadFlagsFromString(const std::string& text, const char*,
                         bool errors_are_fatal) {
  FlagRollback rollback;
  CommandLineFlagParser parser(absl_adapters::kProgrammaticChange);
  parser.ProcessOptionsFromString(text, "user-provided string");

  base::internal::PrepareHelpFilters();
  // Help and version flags are acted on before any error is looked at. A result other than -1 ends
  // the process with that status.
  const int exit_code =
      absl_adapters::HandleUsageFlags(std::cout, absl::ProgramUsageMessage());
  if (exit_code != -1) std::exit(exit_code);

  std::map<std::string, std::string>& errors = parser.error_flags();
  const std::map<std::string, std::string>& undefined =
      parser.undefined_names();
  for (const std::string& name : absl_adapters::UndefokFlag()) {
    if (undefined.count(name) != 0) errors[name] = "";
    const std::string negated = absl::StrCat("no", name);
    if (undefined.count(negated) != 0) errors[negated] = "";
  }
  if (base::internal::IgnoringUndefinedFlags()) {
    for (const auto& [name, unused] : undefined) errors[name] = "";
  }

  std::string all_errors;
  for (const auto& [name, error] : errors) absl::StrAppend(&all_errors, error);
  // Blanked entries keep their keys, so success is judged by the joined text being empty, not by
  // the map being empty.
  if (all_errors.empty()) return true;
  ReportError(ErrorLevel::kError, all_errors);
  // Exiting here skips the rollback, so flags keep what the text set. Otherwise every saved flag
  // goes back, including those set without error.
  if (errors_are_fatal) std::exit(1);
  rollback.Restore();
  return false;
}
