#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNLOG_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNLOG_H_

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/format.h"

// The source location that every ZarnLog line carries, whoever calls it, so
// that the engine's log shows one fixed origin for all lines of the platform
// side.
inline constexpr absl::string_view kZarnLogSourceFile =
    "iPhone/Shared/Zarn/Classes/ZarnLog";
inline constexpr int kZarnLogSourceLine = 25;

// Writes one log line at info severity through the engine's logging, formatted
// the platform's way: printf conversions plus "%@" for an object's description
// (see platform/foundation/format.h). Platform classes begin their lines with
// their own address or description in brackets:
//   ZarnLog("[%p] %@ changed to %@ for session %@", this, key_path, value,
//   session);
void ZarnLogArgs(absl::string_view format,
                 absl::Span<const platform::FormatArg> args);

template <typename... Args>
void ZarnLog(absl::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    ZarnLogArgs(format, {});
  } else {
    const platform::FormatArg packed[] = {platform::FormatArg(args)...};
    ZarnLogArgs(format, packed);
  }
}

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNLOG_H_
