#ifndef PLATFORM_FOUNDATION_NOTIFICATION_CENTER_H_
#define PLATFORM_FOUNDATION_NOTIFICATION_CENTER_H_

#include <functional>
#include <memory>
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

// A posted notification: its name and the object that posted it (may be
// null).
struct Notification {
  std::string name;
  const void* object = nullptr;
};

// Delivers notifications by name to the observers registered for them,
// synchronously on the posting thread, in the order of registration. An
// observer is identified by an address of the caller's choosing (its own
// object, typically), which removeObserver takes back. Thread-safe; an
// observer's block may post or (un)register in turn. A post already under way
// may still call a block removed meanwhile.
class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  // Calls `block` for every notification named `name`; with a non-null
  // `sender`, only for those that object posts.
  void addObserver(const void* observer, std::string name, const void* sender,
                   Block block);
  // The block form (with no queue): registers `block` under an observer
  // object of the centre's making and returns it; removeObserver(token.get())
  // ends the registration. Dropping the object does not.
  std::shared_ptr<const void> addObserverForName(std::string name,
                                                 const void* sender,
                                                 Block block);
  // Forgets every registration of `observer`.
  void removeObserver(const void* observer);
  void postNotificationName(absl::string_view name,
                            const void* sender = nullptr);

 private:
  struct Registration {
    const void* observer;
    std::string name;
    const void* sender;
    std::shared_ptr<Block> block;
    // The observer object of the block form, kept so that its address names
    // no other observer while registered.
    std::shared_ptr<const void> token;
  };
  absl::Mutex mu_;
  std::vector<Registration> registrations_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_NOTIFICATION_CENTER_H_
