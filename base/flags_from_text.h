// Setting flags from text: lines of a string, flag files named by --flagfile,
// and environment variables "FLAGS_<name>" listed by --fromenv and
// --tryfromenv.
//
// A text is read line by line. Empty lines and lines starting with '#' are
// skipped; leading white space goes, trailing characters stay. A line
// starting with '-' sets a flag ("--name=value", "-name=value"; a bool flag
// without a value is set to true, "--noname" sets it to false). Any other line
// names programs: the flag lines after it, up to the next such line, apply only
// when one of its words (split at single spaces) is this program's name or
// short name.

#ifndef BASE_FLAGS_FROM_TEXT_H_
#define BASE_FLAGS_FROM_TEXT_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/flags/commandlineflag.h"
#include "absl/strings/string_view.h"
#include "compat/absl_adapters/flags.h"

// Whether a report fails its operation (kError) or only warns (kWarning).
enum class ErrorLevel { kError = 0, kWarning = 1 };

// Writes `message` to stderr and flushes it; an error also goes to the
// process status-message hook (its first 255 characters).
void ReportError(ErrorLevel level, absl::string_view message);
// The same with printf formatting, cut to 254 characters.
void ReportErrorF(ErrorLevel level, const char* format, ...)
    ABSL_PRINTF_ATTRIBUTE(2, 3);

// Applies the flag lines of `text` as changes made by the program. Values that
// are refused (and names listed by --fromenv that no flag has) are reported
// together on stderr; then, with `errors_are_fatal`, the process exits with
// status 1, else every flag goes back to what it was before the call and the
// result is false. A name that --undefok lists, or any after
// IgnoreUndefinedCommandLineFlags(), is not an error. An unknown flag name in a
// line is only a warning. A help or version flag set by the text prints and
// ends the process, as on the command line. `program_name` is not used.
bool ReadFlagsFromString(const std::string& text, const char* program_name,
                         bool errors_are_fatal);

// One text parse: the flags it sets carry `source`, refused values gather in
// error_flags() by flag name (the last error of a name wins), and names
// --fromenv listed without a flag gather in undefined_names().
class CommandLineFlagParser {
 public:
  explicit CommandLineFlagParser(absl_adapters::FlagValueSource source)
      : source_(source) {}
  CommandLineFlagParser(const CommandLineFlagParser&) = delete;
  CommandLineFlagParser& operator=(const CommandLineFlagParser&) = delete;

  // Applies the lines of `text`; `source_label` names it in warnings. Returns
  // the "<name> set to <value>\n" texts of the flags it set.
  std::string ProcessOptionsFromString(const std::string& text,
                                       absl::string_view source_label);

  // Sets one flag; then reads the files --flagfile lists, or the variables
  // --fromenv or --tryfromenv list, when it is one of those. Returns what it
  // set, or "" when the value is refused. An unreadable flag file ends the
  // process with status 1 after the system's error.
  std::string ProcessSingleOption(absl::CommandLineFlag& flag,
                                  absl::string_view value);

  // Sets each named flag from FLAGS_<name>. A missing variable is an error
  // only when `errors_are_fatal` (--fromenv, not --tryfromenv).
  std::string ProcessFromenv(const std::vector<std::string>& names,
                             bool errors_are_fatal);

  std::map<std::string, std::string>& error_flags() { return error_flags_; }
  std::map<std::string, std::string>& undefined_names() {
    return undefined_names_;
  }

 private:
  const absl_adapters::FlagValueSource source_;
  std::map<std::string, std::string> error_flags_;
  std::map<std::string, std::string> undefined_names_;
  // The flag files being read, outermost first: a file that names itself,
  // directly or through others, is not read again.
  std::set<std::string> open_flagfiles_;
};

#endif  // BASE_FLAGS_FROM_TEXT_H_
