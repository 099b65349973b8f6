#include "platform/foundation/bundle.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/property_list_xml.h"

namespace platform {
namespace {

std::mutex g_main_mu;
std::shared_ptr<const Bundle>* g_main =
    nullptr;  // guarded by g_main_mu; made on first use

std::mutex g_image_mu;
// The answer of ForImageContaining while a ScopedImageBundle lives.
std::optional<std::shared_ptr<const Bundle>> g_image_override;  // guarded by g_image_mu

std::string ExecutableFolder() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return std::string();
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::shared_ptr<const Bundle> LoadMainBundle() {
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) {
    for (const std::string& candidate :
         {folder + "/../Info.plist", folder + "/Info.plist"}) {
      if (access(candidate.c_str(), R_OK) != 0) continue;
      absl::StatusOr<Bundle> bundle = Bundle::FromInfoPlistFile(candidate);
      if (bundle.ok())
        return std::make_shared<const Bundle>(*std::move(bundle));
    }
  }
  return std::make_shared<const Bundle>();
}

std::shared_ptr<const Bundle>& MainLocked() {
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
  std::lock_guard<std::mutex> lock(g_main_mu);
  return MainLocked();
}

std::shared_ptr<const Bundle> Bundle::ForImageContaining(const void* address) {
  {
    std::lock_guard<std::mutex> lock(g_image_mu);
    if (g_image_override.has_value()) return *g_image_override;
  }
  Dl_info image = {};
  if (address == nullptr || dladdr(address, &image) == 0 ||
      image.dli_fname == nullptr) {
    return nullptr;
  }
  std::string folder = image.dli_fname;
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".")
                                      : folder.substr(0, slash);
  absl::StatusOr<Bundle> bundle =
      FromInfoPlistFile(folder + "/Resources/Info.plist");
  return std::make_shared<const Bundle>(bundle.ok() ? *std::move(bundle)
                                                    : Bundle());
}

std::string Bundle::identifier() const {
  const Value* id = ObjectForInfoDictionaryKey(kIdentifierKey);
  return id != nullptr && id->is_string() ? *id->string_value() : std::string();
}

const Value* Bundle::ObjectForInfoDictionaryKey(absl::string_view key) const {
  auto it = info_.find(key);
  return it != info_.end() ? &it->second : nullptr;
}

ScopedMainBundle::ScopedMainBundle(Bundle bundle) {
  auto replacement = std::make_shared<const Bundle>(std::move(bundle));
  std::lock_guard<std::mutex> lock(g_main_mu);
  previous_ = std::exchange(MainLocked(), std::move(replacement));
}

ScopedMainBundle::~ScopedMainBundle() {
  std::lock_guard<std::mutex> lock(g_main_mu);
  MainLocked() = std::move(previous_);
}

ScopedImageBundle::ScopedImageBundle(std::shared_ptr<const Bundle> bundle) {
  std::lock_guard<std::mutex> lock(g_image_mu);
  previous_ = std::exchange(g_image_override, std::move(bundle));
}

ScopedImageBundle::~ScopedImageBundle() {
  std::lock_guard<std::mutex> lock(g_image_mu);
  g_image_override = std::move(previous_);
}

}  // namespace platform
