/*
 * Picks the process's default keychain. A provider installed through SetDefaultKeychainProvider
 * answers first; without one, a file keychain opens in a folder chosen from the environment. The
 * provider lives in one global slot guarded by one mutex. ScopedDefaultKeychain swaps its own
 * provider in and puts back the one it replaced when destroyed, so nested scopes must end in
 * reverse order.
 */
#include "platform/security/keychain.h"

#include <cstdlib>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "base/synchronization/mutex.h"
#include "platform/security/file_keychain.h"

namespace platform {
namespace {

base::Mutex& ProviderMutex() {
  // Allocated once and never destroyed, so the lock stays usable during static destruction.
  static auto* mutex = new base::Mutex;
  return *mutex;
}

KeychainProvider& InstalledProvider()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(ProviderMutex()) {
  static auto* provider = new KeychainProvider;
  return *provider;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Where the file keychain lives unless a provider is installed; empty when the
// environment names no place for it.
std::string DefaultFolder() {
  // The explicit folder variable wins over everything else and is used as given, even when it is a
  // relative path.
  if (std::string folder = EnvironmentValue("VANTOR_KEYCHAIN_DIR");
      !folder.empty()) {
    return folder;
  }
  // A relative XDG_DATA_HOME such as "data" is skipped, and the HOME fallback is tried instead.
  if (std::string data = EnvironmentValue("XDG_DATA_HOME");
      !data.empty() && data[0] == '/') {
    return absl::StrCat(data, "/vantor/keychain");
  }
  if (std::string home = EnvironmentValue("HOME"); !home.empty()) {
    return absl::StrCat(home, "/.local/share/vantor/keychain");
  }
  return "";
}

}  // namespace

OSStatus KeychainCopyDefault(std::shared_ptr<Keychain>* keychain) {
  if (keychain == nullptr) return kErrSecParam;
  KeychainProvider provider;
  {
    // The provider is copied under the lock and called only after the lock is released, so a
    // provider never runs while holding the mutex.
    base::MutexLock lock(ProviderMutex());
    provider = InstalledProvider();
  }
  if (provider) return provider(keychain);
  const std::string folder = DefaultFolder();
  if (folder.empty()) return kErrSecNoDefaultKeychain;
  auto opened = FileKeychain::Open(folder);
  if (!opened.ok()) return kErrSecNoDefaultKeychain;
  *keychain = *std::move(opened);
  return kErrSecSuccess;
}

KeychainProvider SetDefaultKeychainProvider(KeychainProvider provider) {
  base::MutexLock lock(ProviderMutex());
  // The swap leaves the old provider in the parameter, which is then returned; an empty function
  // means no provider.
  std::swap(InstalledProvider(), provider);
  return provider;
}

// The lambda owns a copy of the shared pointer, which keeps the keychain alive for as long as this
// provider stays installed.
ScopedDefaultKeychain::ScopedDefaultKeychain(std::shared_ptr<Keychain> keychain)
    : previous_(SetDefaultKeychainProvider(
          [keychain = std::move(keychain)](std::shared_ptr<Keychain>* out) {
            *out = keychain;
            return kErrSecSuccess;
          })) {}

ScopedDefaultKeychain::ScopedDefaultKeychain(OSStatus failure)
    : previous_(SetDefaultKeychainProvider(
          [failure](std::shared_ptr<Keychain>*) { return failure; })) {}

ScopedDefaultKeychain::~ScopedDefaultKeychain() {
  SetDefaultKeychainProvider(std::move(previous_));
}

}  // namespace platform
