#ifndef PLATFORM_FOUNDATION_NOTIFICATION_CENTER_H_
#define PLATFORM_FOUNDATION_NOTIFICATION_CENTER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace platform {

// Posted when the application is about to end.
inline constexpr absl::string_view kApplicationWillTerminateNotification =
    "NSApplicationWillTerminateNotification";
// Posted when the system's time zone changed.
inline constexpr absl::string_view kSystemTimeZoneDidChangeNotification =
    "NSSystemTimeZoneDidChangeNotification";

// A process-wide post-and-observe channel by notification name. A posted
// notification reaches every observer of its name registered at the moment of
// the post, on the posting thread, in registration order, before Post returns.
// Thread-safe; an observer may add or remove observers (itself included) and
// post from inside its block.
class NotificationCenter {
 public:
  using ObserverToken = uint64_t;
  using Block = std::function<void(absl::string_view name)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers `block` for `name` and returns a token for removeObserver (never
  // 0).
  ObserverToken addObserverForName(absl::string_view name, Block block);
  // Removes an observer; an unknown token does nothing. A post already under
  // way may still call the removed block once.
  void removeObserver(ObserverToken token);
  void postNotificationName(absl::string_view name);

 private:
  struct Observer {
    ObserverToken token;
    std::string name;
    Block block;
  };

  absl::Mutex mu_;
  ObserverToken next_token_ ABSL_GUARDED_BY(mu_) = 1;
  std::vector<Observer> observers_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_NOTIFICATION_CENTER_H_
