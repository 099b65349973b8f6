/*
 * Keeps the system root as a process-wide optional string behind a mutex; unset means "/".
 * UseSystemRootFromEnvironment or a ScopedSystemRoot sets it, and SystemPath joins machine paths
 * onto it. ScopedSystemRoot restores the value it replaced, so nested scopes must end in reverse
 * order.
 */
#include "platform/system/system_root.h"

#include <stdlib.h>

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"

namespace platform {
namespace {

absl::Mutex& RootMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

std::optional<std::string>& RootOverride()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(RootMutex()) {
  static auto* root = new std::optional<std::string>;
  return *root;
}

std::string WithoutTrailingSlashes(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The loop always keeps at least one character, so only an empty input ends up empty here; ""
  // and "///" both become "/", and "/a//" becomes "/a".
  return root.empty() ? "/" : root;
}

}  // namespace

std::string SystemRoot() {
  absl::MutexLock lock(&RootMutex());
  return RootOverride().value_or("/");
}

std::string SystemPath(absl::string_view path) {
  const std::string root = SystemRoot();
  // With the real root the path passes through unchanged, even a relative one.
  if (root == "/") return std::string(path);
  if (absl::StartsWith(path, "/")) return absl::StrCat(root, path);
  return absl::StrCat(root, "/", path);
}

void UseSystemRootFromEnvironment() {
  const char* root = secure_getenv("VT_SYSTEM_ROOT");
  if (root == nullptr || *root == '\0') return;
  absl::MutexLock lock(&RootMutex());
  RootOverride() = WithoutTrailingSlashes(root);
}

ScopedSystemRoot::ScopedSystemRoot(std::string root) {
  absl::MutexLock lock(&RootMutex());
  previous_ = std::exchange(RootOverride(), WithoutTrailingSlashes(root));
}

ScopedSystemRoot::~ScopedSystemRoot() {
  absl::MutexLock lock(&RootMutex());
  RootOverride() = std::move(previous_);
}

}  // namespace platform
