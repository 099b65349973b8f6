/*
 * Keeps at most one of four fixed level filters for the performance library's lines among the
 * shared multiplexer's filters. The filters are made once and the same objects are always passed,
 * so the loop below can tell the chosen one by pointer. The one-time set-up installs the error
 * filter. Each level change runs under one mutex, adds the chosen filter, then removes the other
 * three.
 */
#include "Shared/Logging/CHNLog.h"

#include <array>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/once.h"

namespace {

// The debug, info, error and fault filters; made once and never released.
const std::array<std::shared_ptr<const CHNLogFilter>, 4>& LevelFilters() {
  static const auto* filters =
      new std::array<std::shared_ptr<const CHNLogFilter>, 4>{
          std::make_shared<const CHNLogFilter>(VSPLogLevelDebug),
          std::make_shared<const CHNLogFilter>(VSPLogLevelInfo),
          std::make_shared<const CHNLogFilter>(VSPLogLevelError),
          std::make_shared<const CHNLogFilter>(VSPLogLevelFault)};
  return *filters;
}

void SetUpOnce() {
  static platform::Once once;
  once.Run([] {
    VSPLogMultiplexer::sharedInstance()->addLogFilter(LevelFilters()[2]);
  });
}

// One change of the global level at a time: each is several changes of the
// multiplexer's filters.
base::Mutex& LevelChangeMutex() {
  static auto* mutex = new base::Mutex;
  return *mutex;
}

}  // namespace

void CHNLogInitialize() { SetUpOnce(); }

std::shared_ptr<const CHNLogFilter> CHNLogFilterForLevel(VSPLogLevel level) {
  SetUpOnce();
  if (level > VSPLogLevelFault) return nullptr;
  // Levels 0 and 1 both map to index 0 (debug); after that level n maps to index n − 1, so 2 gives
  // info, 3 gives error and 4 gives fault.
  return LevelFilters()[level <= VSPLogLevelDebug ? 0 : level - 1];
}

void CHNLogSetGlobalFilterLevel(VSPLogLevel level) {
  const std::shared_ptr<VSPLogMultiplexer>& multiplexer =
      VSPLogMultiplexer::sharedInstance();
  base::MutexLock lock(LevelChangeMutex());
  const std::shared_ptr<const CHNLogFilter> chosen =
      CHNLogFilterForLevel(level);
  multiplexer->addLogFilter(chosen);
  // For a level above 4, chosen is null, so no filter matches it and all four are removed.
  for (const auto& filter : LevelFilters()) {
    if (filter != chosen) multiplexer->removeLogFilter(filter);
  }
}

void CHNSetLogLevel(VSPLogLevel level) { CHNLogSetGlobalFilterLevel(level); }
