/*
 * Picks the app group names. For each of two search lists, it walks the list in order and returns
 * the first identifier that the container provider maps to a container, or reports an error. The
 * name methods that take no error argument fall back to the list's fallback name. The class-level
 * names are worked out once per process with a default instance and cached. The free functions at
 * the end build a container path and user defaults from those cached names.
 */
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroups.h"

#include <utility>

// Uses the platform's default container provider and the shared search-list instance.
VSPAppGroups::VSPAppGroups()
    : VSPAppGroups(platform::ApplicationGroupContainers::Default(),
                   VSPAppGroupsSearchList::sharedInstance()) {}

VSPAppGroups::VSPAppGroups(
    std::shared_ptr<const platform::ApplicationGroupContainers> fileManager,
    std::shared_ptr<VSPAppGroupsSearchList> searchList)
    : file_manager_(std::move(fileManager)),
      search_list_(std::move(searchList)) {}

std::optional<std::string> VSPAppGroups::findUsableAppGroupInSearchList(
    const std::vector<std::string>& searchList,
    platform::ErrorPtr* error) const {
  for (const std::string& identifier : searchList) {
    // The list order sets the preference. With a null file manager, no identifier is usable and
    // the call ends in the error.
    if (file_manager_ != nullptr &&
        file_manager_->containerURLForSecurityApplicationGroupIdentifier(
            identifier)) {
      return identifier;
    }
  }
  // The error is set only when no identifier is usable, and only if the caller passed somewhere to
  // put it.
  if (error != nullptr) {
    *error = platform::Error::Create(std::string(VSPAppGroupsErrorDomain),
                                     VSPAppGroupsErrorNoUsableAppGroup);
  }
  return std::nullopt;
}

std::optional<std::string> VSPAppGroups::sharedAppGroupNameWithError(
    platform::ErrorPtr* error) const {
  return findUsableAppGroupInSearchList(
      search_list_->sharedAppGroupSearchList(), error);
}

std::string VSPAppGroups::sharedAppGroupName() const {
  // A null error pointer is passed because the fallback name covers the failure.
  if (std::optional<std::string> name = sharedAppGroupNameWithError(nullptr)) {
    return *std::move(name);
  }
  return search_list_->sharedAppGroupFallbackName();
}

std::optional<std::string> VSPAppGroups::sharedDesklineAppGroupNameWithError(
    platform::ErrorPtr* error) const {
  return findUsableAppGroupInSearchList(
      search_list_->sharedDesklineAppGroupSearchList(), error);
}

std::string VSPAppGroups::sharedDesklineAppGroupName() const {
  if (std::optional<std::string> name =
          sharedDesklineAppGroupNameWithError(nullptr)) {
    return *std::move(name);
  }
  return search_list_->sharedDesklineAppGroupFallbackName();
}

std::string VSPAppGroups::classSharedAppGroupName() {
  // Computed on the first call and never recomputed, so container changes after that are not seen.
  // The string is never freed, so it stays valid through static destruction.
  static const std::string* const name =
      new std::string(VSPAppGroups().sharedAppGroupName());
  return *name;
}

std::string VSPAppGroups::classSharedDesklineAppGroupName() {
  // Same one-time caching as classSharedAppGroupName, applied to the second search list.
  static const std::string* const name =
      new std::string(VSPAppGroups().sharedDesklineAppGroupName());
  return *name;
}

std::optional<std::string> vsp_vantorSharedAppGroupContainer() {
  // Can be empty when the cached name is the fallback, because the fallback name was not checked
  // for a container.
  return platform::ApplicationGroupContainers::Default()
      ->containerURLForSecurityApplicationGroupIdentifier(
          VSPAppGroups::classSharedAppGroupName());
}

std::optional<std::string> vsp_vantorSharedDesklineAppGroupContainer() {
  return platform::ApplicationGroupContainers::Default()
      ->containerURLForSecurityApplicationGroupIdentifier(
          VSPAppGroups::classSharedDesklineAppGroupName());
}

std::shared_ptr<platform::UserDefaults> vsp_vantorCommonDefaults() {
  // The defaults suite is named after the cached shared group name, so it refers to the same group
  // as the shared container.
  return platform::UserDefaults::initWithSuiteName(
      VSPAppGroups::classSharedAppGroupName());
}

std::shared_ptr<platform::UserDefaults> vsp_desklineCommonDefaults() {
  return platform::UserDefaults::initWithSuiteName(
      VSPAppGroups::classSharedDesklineAppGroupName());
}
