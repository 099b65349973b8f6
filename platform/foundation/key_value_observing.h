#ifndef PLATFORM_FOUNDATION_KEY_VALUE_OBSERVING_H_
#define PLATFORM_FOUNDATION_KEY_VALUE_OBSERVING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {

// Key-value observation: an observable object tells the observers registered
// for one of its properties (a "key path") about each change, on the thread
// that made the change, with a change dictionary.
using KeyValueObservingOptions = uint32_t;
inline constexpr KeyValueObservingOptions kKeyValueObservingOptionNew =
    1;  // the change carries the new value
inline constexpr KeyValueObservingOptions kKeyValueObservingOptionOld =
    2;  // the change carries the old value

// Keys of the change dictionary; the kind is always kKeyValueChangeSetting.
inline constexpr absl::string_view kKeyValueChangeKindKey = "kind";
inline constexpr absl::string_view kKeyValueChangeNewKey = "new";
inline constexpr absl::string_view kKeyValueChangeOldKey = "old";
inline constexpr int64_t kKeyValueChangeSetting = 1;

class Observable;

class KeyValueObserver {
 public:
  virtual ~KeyValueObserver() = default;
  // `object` is valid during the call; `context` is what the registration
  // passed.
  virtual void ObserveValueForKeyPath(const std::string& key_path,
                                      Observable* object,
                                      const Value::Dictionary& change,
                                      void* context) = 0;
};

// An object whose properties can be observed, and which can carry associated
// objects (strong references that live as long as the object or until
// replaced).
//
// Registrations hold observers weakly: an observer that is gone is skipped.
// Changes are delivered outside any lock, so an observer may register,
// unregister or release the observed object from inside its callback.
class Observable : public Object {
 public:
  // Registers `observer` for changes of `key_path`. Registering twice delivers
  // twice.
  void AddObserver(const std::shared_ptr<KeyValueObserver>& observer,
                   absl::string_view key_path, KeyValueObservingOptions options,
                   void* context);
  // Removes the latest registration of `observer` for `key_path`; false when
  // there is none.
  bool RemoveObserver(const KeyValueObserver* observer,
                      absl::string_view key_path);
  // Number of registrations for `key_path` (for tests and diagnostics).
  size_t ObserverCount(absl::string_view key_path) const;

  // Attaches `value` under `key` (any unique address), replacing and releasing
  // an earlier one; null removes it.
  void SetAssociatedObject(const void* key, std::shared_ptr<void> value);
  std::shared_ptr<void> GetAssociatedObject(const void* key) const;

 protected:
  // Tells the observers of `key_path` that it changed. Call it on the thread
  // that made the change, holding none of the object's locks, after the new
  // value is readable.
  void DidChangeValueForKey(absl::string_view key_path, const Value& old_value,
                            const Value& new_value);

 private:
  struct Registration {
    std::weak_ptr<KeyValueObserver> observer;
    const KeyValueObserver* identity;
    std::string key_path;
    KeyValueObservingOptions options;
    void* context;
  };

  mutable base::Mutex observation_mu_;
  std::vector<Registration> registrations_ ABSL_GUARDED_BY(observation_mu_);
  std::vector<std::pair<const void*, std::shared_ptr<void>>> associated_
      ABSL_GUARDED_BY(observation_mu_);
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_KEY_VALUE_OBSERVING_H_
