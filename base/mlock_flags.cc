/*
 * Defines --mlock_style, a string flag whose default is the empty string returned by
 * EmptyMlockStyle(); the flag only stores the word given.
 */
#include "base/mlock_flags.h"

#include <string>

#include "absl/flags/flag.h"

namespace {

std::string EmptyMlockStyle() { return ""; }

}  // namespace

ABSL_FLAG(std::string, mlock_style, EmptyMlockStyle(),
          "Which memory to lock at start-up: 'none' locks nothing; 'startup' "
          "locks what is mapped when the program starts; 'all' also locks "
          "what is mapped later; 'executable-all' locks every executable page "
          "of the program's files; 'executable-hot' (or 'executable') locks "
          "the executable pages likely to be used. Empty (the default) takes "
          "a hint from the environment variable VANTOR_MLOCK_HINT, and "
          "otherwise locks nothing.");
