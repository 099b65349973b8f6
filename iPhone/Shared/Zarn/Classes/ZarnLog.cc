/*
 * Logs the formatted text at info, reporting the fixed ZarnLog location instead of this line.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"

#include "absl/log/log.h"

void ZarnLogArgs(absl::string_view format,
                 absl::Span<const platform::FormatArg> args) {
  LOG(INFO).AtLocation(kZarnLogSourceFile, kZarnLogSourceLine)
      << platform::StringWithFormatArgs(format, args);
}
