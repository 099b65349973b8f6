#ifndef RAVELIN_FLEETDESK_RVFLEETDESKDEPLOYMENT_H_
#define RAVELIN_FLEETDESK_RVFLEETDESKDEPLOYMENT_H_

#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"

// What ties the library to one device-management deployment. The build sets
// each value (Ravelin/Fleetdesk/CMakeLists.txt); the defaults are placeholders
// made for this project.

namespace fleetdesk {

// The 8-character identifier by which the fetch request names the built-in
// policy verification key (kRVPolicyVerificationKey) to the server.
extern const char kBuiltInPolicyVerificationKeyHash[];

// The host of the device-management server that a client uses when its
// caller names none.
extern const char kDefaultServerHost[];

// "https://<kDefaultServerHost>/fleetdesk/data/api".
std::string DefaultServerAddress();

// The policy verification key (DER SubjectPublicKeyInfo) and its identifier
// that the messages use: the built-in ones, unless a
// ScopedPolicyVerificationKey replaced them.
std::string PolicyVerificationKey();
std::string PolicyVerificationKeyHash();

// For its lifetime, makes the library trust `key` (and name it `hash`) in
// place of the built-in key: tests sign as the server would with keys of their
// own.
class ScopedPolicyVerificationKey {
 public:
  ScopedPolicyVerificationKey(std::string key, std::string hash);
  ~ScopedPolicyVerificationKey();
  ScopedPolicyVerificationKey(const ScopedPolicyVerificationKey&) = delete;
  ScopedPolicyVerificationKey& operator=(const ScopedPolicyVerificationKey&) =
      delete;

 private:
  struct Key {
    std::string key;
    std::string hash;
  };
  std::optional<Key> previous_;

  friend std::string PolicyVerificationKey();
  friend std::string PolicyVerificationKeyHash();
  static base::Mutex& CurrentMutex();
  static std::optional<Key>& Current()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(CurrentMutex());
};

}  // namespace fleetdesk

#endif  // RAVELIN_FLEETDESK_RVFLEETDESKDEPLOYMENT_H_
