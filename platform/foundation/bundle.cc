/*
 * Loads bundles from XML property lists and keeps two process-wide answers. One is the main
 * bundle, built lazily under MainMutex and swappable by ScopedMainBundle. The other is an optional
 * override for ForImageContaining under ImageMutex, set by ScopedImageBundle. Both scoped types
 * exchange the global when constructed and put the saved value back when destroyed, so nested
 * scopes restore correctly only when they end in reverse order. Without an override,
 * ForImageContaining asks dladdr for the image's file and reads Resources/Info.plist from that
 * file's folder, building a new Bundle on every call.
 */
#include "platform/foundation/bundle.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/property_list_xml.h"

namespace platform {
namespace {

// The locks are made on first use and never destroyed: a base::Mutex is not
// constant-initialised, and a bundle may be asked for during another file's
// static initialisation.
base::Mutex& MainMutex() {
  static auto* mu = new base::Mutex;
  return *mu;
}
// Made on first use.
std::shared_ptr<const Bundle>* g_main ABSL_GUARDED_BY(MainMutex()) = nullptr;

base::Mutex& ImageMutex() {
  static auto* mu = new base::Mutex;
  return *mu;
}
// The answer of ForImageContaining while a ScopedImageBundle lives.
std::optional<std::shared_ptr<const Bundle>> g_image_override
    ABSL_GUARDED_BY(ImageMutex());

std::string ExecutableFolder() {
  // readlink writes no terminator; its returned byte count is what trims the buffer below.
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  // On failure the folder is empty, and LoadMainBundle falls back to an empty bundle.
  if (n <= 0) return std::string();
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::shared_ptr<const Bundle> LoadMainBundle() {
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) {
    // The parent folder's Info.plist is tried first, so it wins over one beside the executable.
    for (const std::string& candidate :
         {folder + "/../Info.plist", folder + "/Info.plist"}) {
      // An unreadable candidate is skipped, and a readable one that fails to parse also falls
      // through to the next candidate.
      if (access(candidate.c_str(), R_OK) != 0) continue;
      absl::StatusOr<Bundle> bundle = Bundle::FromInfoPlistFile(candidate);
      if (bundle.ok())
        return std::make_shared<const Bundle>(*std::move(bundle));
    }
  }
  return std::make_shared<const Bundle>();
}

std::shared_ptr<const Bundle>& MainLocked()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(MainMutex()) {
  // Loading runs while the lock is held, so concurrent first callers load only once.
  if (g_main == nullptr)
    g_main = new std::shared_ptr<const Bundle>(LoadMainBundle());
  return *g_main;
}

}  // namespace

absl::StatusOr<Bundle> Bundle::FromInfoPlistFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return absl::NotFoundError(absl::StrCat("cannot read ", path));
  std::stringstream contents;
  contents << file.rdbuf();
  absl::StatusOr<Value> plist = ParsePropertyListXml(contents.str());
  if (!plist.ok()) return plist.status();
  if (!plist->is_dictionary())
    return absl::InvalidArgumentError(
        absl::StrCat(path, ": top level is not a <dict>"));
  return Bundle(*plist->dictionary());
}

std::shared_ptr<const Bundle> Bundle::Main() {
  base::MutexLock lock(MainMutex());
  return MainLocked();
}

std::shared_ptr<const Bundle> Bundle::ForImageContaining(const void* address) {
  {
    base::MutexLock lock(ImageMutex());
    // The override answers before any lookup, even for a null address.
    if (g_image_override.has_value()) return *g_image_override;
  }
  Dl_info image = {};
  if (address == nullptr || dladdr(address, &image) == 0 ||
      image.dli_fname == nullptr) {
    return nullptr;
  }
  std::string folder = image.dli_fname;
  const size_t slash = folder.rfind('/');
  folder =
      slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  absl::StatusOr<Bundle> bundle =
      FromInfoPlistFile(folder + "/Resources/Info.plist");
  // A missing or malformed Info.plist gives an empty bundle, not null; null comes only from the
  // dladdr step above.
  return std::make_shared<const Bundle>(bundle.ok() ? *std::move(bundle)
                                                    : Bundle());
}

std::string Bundle::identifier() const {
  const Value* id = ObjectForInfoDictionaryKey(kIdentifierKey);
  // A non-string identifier value also yields "".
  return id != nullptr && id->is_string() ? *id->string_value() : std::string();
}

const Value* Bundle::ObjectForInfoDictionaryKey(absl::string_view key) const {
  auto it = info_.find(key);
  return it != info_.end() ? &it->second : nullptr;
}

ScopedMainBundle::ScopedMainBundle(Bundle bundle) {
  // The replacement is allocated before locking, keeping the critical section to the swap.
  auto replacement = std::make_shared<const Bundle>(std::move(bundle));
  base::MutexLock lock(MainMutex());
  // MainLocked loads the real main bundle first if nothing has asked yet, so previous_ always
  // holds a bundle, and the destructor restores the exact pointer callers saw before.
  previous_ = std::exchange(MainLocked(), std::move(replacement));
}

ScopedMainBundle::~ScopedMainBundle() {
  base::MutexLock lock(MainMutex());
  MainLocked() = std::move(previous_);
}

ScopedImageBundle::ScopedImageBundle(std::shared_ptr<const Bundle> bundle) {
  base::MutexLock lock(ImageMutex());
  // previous_ is an optional, so "no override" (nullopt) stays distinct from "override with null",
  // and restoring nullopt removes the override entirely.
  previous_ = std::exchange(g_image_override, std::move(bundle));
}

ScopedImageBundle::~ScopedImageBundle() {
  base::MutexLock lock(ImageMutex());
  g_image_override = std::move(previous_);
}

}  // namespace platform
