// --mlock_style: which memory the process start locks into RAM.

#ifndef BASE_MLOCK_FLAGS_H_
#define BASE_MLOCK_FLAGS_H_

#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(std::string, mlock_style);

#endif  // BASE_MLOCK_FLAGS_H_
