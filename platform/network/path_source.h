#ifndef PLATFORM_NETWORK_PATH_SOURCE_H_
#define PLATFORM_NETWORK_PATH_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/network/network_path.h"

namespace platform {

// Where path monitors learn the device's network path: the system
// (LinuxPathSource) in real runs, a FakePathSource in tests.
class PathSource {
 public:
  // Receives the current path once when subscribed, then every changed path.
  // It is called with the source's lock held, possibly on a thread of the
  // source's own, so it must only hand the path off (post it to a queue) and
  // never call back into the source.
  using Observer = std::function<void(std::shared_ptr<const NetworkPath>)>;
  using SubscriptionId = uint64_t;

  virtual ~PathSource() = default;

  // Registers `observer` and calls it with the current path before returning.
  // Returns an id for Unsubscribe (never 0).
  virtual SubscriptionId Subscribe(Observer observer) = 0;
  // After this returns the observer is not called again; an unknown id does
  // nothing.
  virtual void Unsubscribe(SubscriptionId id) = 0;
  virtual std::shared_ptr<const NetworkPath> CurrentPath() const = 0;
};

// The source that path monitors use when none is given: the system's, made
// on first use, unless a test installed another.
std::shared_ptr<PathSource> DefaultPathSource();

// Makes `source` the default (null restores the system's) and returns the
// previous one (null when that was the system's).
std::shared_ptr<PathSource> SetDefaultPathSource(
    std::shared_ptr<PathSource> source);

// Installs a default path source for its lifetime (a test fixture member,
// typically).
class ScopedDefaultPathSource {
 public:
  explicit ScopedDefaultPathSource(std::shared_ptr<PathSource> source)
      : previous_(SetDefaultPathSource(std::move(source))) {}
  ~ScopedDefaultPathSource() { SetDefaultPathSource(std::move(previous_)); }
  ScopedDefaultPathSource(const ScopedDefaultPathSource&) = delete;
  ScopedDefaultPathSource& operator=(const ScopedDefaultPathSource&) = delete;

 private:
  std::shared_ptr<PathSource> previous_;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_PATH_SOURCE_H_
