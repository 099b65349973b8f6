// The stderr flags of logging. Their defaults come from the environment,
// computed once on first use:
//
//   --logtostderr      VANTOR_LOGTOSTDERR as a bool; true when unset
//   --alsologtostderr  VANTOR_ALSOLOGTOSTDERR as a bool; true when unset
//   --stderrthreshold  0 when either default above is true; else
//                      VANTOR_STDERRTHRESHOLD as an int32; else 2
//
// A value of these variables that does not parse ends the process. Every
// change of a flag (and its default, when the program starts) sets abseil's
// stderr threshold and the log-to-files switch:
//   logtostderr true: threshold INFO, no log files; false: unless
//     alsologtostderr, threshold ERROR (a FATAL threshold stays), and log
//     files;
//   alsologtostderr true: threshold INFO; false: unless logtostderr, threshold
//     ERROR (a FATAL threshold stays);
//   stderrthreshold: the threshold.
//
// They are linked into a program with base_logging::Initialize(); a program
// without the runtime's logging set-up keeps abseil's own threshold (ERROR).

#ifndef BASE_LOGGING_FLAGS_H_
#define BASE_LOGGING_FLAGS_H_

#include <cstdint>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, logtostderr);
ABSL_DECLARE_FLAG(bool, alsologtostderr);
ABSL_DECLARE_FLAG(int32_t, stderrthreshold);

#endif  // BASE_LOGGING_FLAGS_H_
