// Parsing the command line into flags, through the flag library's parser.

#ifndef BASE_COMMANDLINEFLAGS_PARSE_H_
#define BASE_COMMANDLINEFLAGS_PARSE_H_

#include <cstdint>

// Parses the flags of *argc/*argv and returns the index of the first argument
// that is not a flag. Before parsing it installs this system's help
// configuration and records the arguments (base::SetArgv). Flags the program
// does not define end the process, unless IgnoreUndefinedCommandLineFlags()
// was called.
//
// With `remove_flags`, *argv afterwards points at the positional arguments
// (argv[0] first; they are moved to the end of the original array), *argc is
// their count, and the result is 1. Without it every argument stays, the flags
// (with their separate values and a "--") first after argv[0] and the
// positional arguments behind them; the result is the index of the first of
// those.
//
// ParseCommandLineFlags also handles --help, --version and their relatives
// (printing to stdout and ending the process); ParseCommandLineNonHelpFlags
// leaves them for later.
uint32_t ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags);
uint32_t ParseCommandLineNonHelpFlags(int* argc, char*** argv,
                                      bool remove_flags);
uint32_t ParseCommandLineFlagsInternal(int* argc, char*** argv,
                                       bool remove_flags, bool handle_help);

// From now on flags the program does not define are ignored by the
// command-line parse and forgiven by ReadFlagsFromString(). Never undone.
void IgnoreUndefinedCommandLineFlags();

namespace base {

// As ParseCommandLineFlags(argc, argv, true), through the flag library's
// public parser (help handled, undefined flags fatal).
void ParseCommandLine(int* argc, char*** argv);

namespace internal {

bool IgnoringUndefinedFlags();

}  // namespace internal
}  // namespace base

#endif  // BASE_COMMANDLINEFLAGS_PARSE_H_
