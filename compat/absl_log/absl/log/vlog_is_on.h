// VLOG_IS_ON(n): whether VLOG(n) in this source file would log.
//
// Use it to skip work that only feeds a verbose message:
//   if (VLOG_IS_ON(2)) { VLOG(2) << ExpensiveDump(); }

#ifndef ABSL_LOG_VLOG_IS_ON_H_
#define ABSL_LOG_VLOG_IS_ON_H_

#include "absl/log/internal/vlog_config.h"

#define VLOG_IS_ON(verbose_level)                         \
  ([]() -> ::absl::log_internal::VLogSite* {              \
    ABSL_CONST_INIT static ::absl::log_internal::VLogSite \
        absl_log_internal_site(__FILE__);                 \
    return &absl_log_internal_site;                       \
  }()                                                     \
               ->IsEnabled(verbose_level))

#endif  // ABSL_LOG_VLOG_IS_ON_H_
