// Flags of the process start that are read outside it too.
//
//   --chroot       if root, change the root directory to this one ("env": to
//                  $CHROOT, which is then erased)
//   --silent_init  no log lines while the process starts (true until the start
//                  is over)

#ifndef BASE_INIT_VANTOR_FLAGS_H_
#define BASE_INIT_VANTOR_FLAGS_H_

#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(std::string, chroot);
ABSL_DECLARE_FLAG(bool, silent_init);

#endif  // BASE_INIT_VANTOR_FLAGS_H_
