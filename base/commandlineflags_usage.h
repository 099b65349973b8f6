// How the flag library's help output looks in this system: which flags the
// short and the package help list, the version text, and how the defining
// files of flags are named; and the help reports a program can ask for.

#ifndef BASE_COMMANDLINEFLAGS_USAGE_H_
#define BASE_COMMANDLINEFLAGS_USAGE_H_

#include <string>

#include "absl/strings/string_view.h"

// Hands the functions below to the flag library (absl::SetFlagsUsageConfig).
// Every command-line parse does this first.
void InstallFlagsUsageConfig();

// The path of a flag's defining file as the help shows it: everything up to and
// including the last "/vantor_clients/" goes, then every leading '/'.
std::string CleanFileName(absl::string_view path);

// Whether the file defines flags of the program's own main file: its base name
// (after the last '/' or '\') is the short program name followed by "." and a
// suffix, or by "-main." or "_main." and a suffix.
bool ContainsHelpshortFlags(absl::string_view file);

// Whether the file is in a directory of the program's own package: the
// package of the build's target name, or a directory holding a file for which
// ContainsHelpshortFlags() is true. The directories are gathered once.
bool ContainsHelppackageFlags(absl::string_view file);

// The text --version prints: program, build time, builder, target, source
// state, build label and tool, build target and the build's kinds of
// optimisation.
std::string VersionString();

namespace base {

// Print the flag library's help to stdout with `usage` (the program's usage
// message when empty) and leave the help mode off: the flags whose name or file
// contains `match` (all of them when `match` is empty), the short help, all
// flags, or those matching `match`.
void ReportCommandLineHelp(absl::string_view match, absl::string_view usage);
void ReportCommandLineShortHelp(absl::string_view usage);
void ReportCommandLineFullHelp(absl::string_view usage);
void ReportCommandLineHelpMatch(absl::string_view match,
                                absl::string_view usage);

namespace internal {

// Gathers the package directories of ContainsHelppackageFlags() if that has
// not happened yet. It walks the flag registry, which the help output holds
// locked while it asks that function until a command line has been parsed: so
// code that prints help without a parse before calls this first. (The parse
// itself needs nothing: its help comes after the registry is finalised.)
void PrepareHelpFilters();

}  // namespace internal
}  // namespace base

#endif  // BASE_COMMANDLINEFLAGS_USAGE_H_
