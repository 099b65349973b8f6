/*
 * Holds the process's candidate application-group lists behind one mutex and hands out copies.
 * Reading the maker-wide list sets a read mark, and the one allowed replacement is refused once
 * either that mark or a written mark is set. A fallback name is the list's first entry; the fixed
 * default is used only when the list is empty.
 */
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroupsSearchList.h"

#include <utility>

std::shared_ptr<VSPAppGroupsSearchList>
VSPAppGroupsSearchList::sharedInstance() {
  // Allocated once and never freed, so the object outlives static destruction at exit. C++ makes
  // this first-call initialization thread-safe.
  static auto* instance = new std::shared_ptr<VSPAppGroupsSearchList>(
      std::make_shared<VSPAppGroupsSearchList>());
  return *instance;
}

VSPAppGroupsSearchList::VSPAppGroupsSearchList()
    : shared_app_group_search_list_{"group.com.vantor.common",
                                    "group.com.vantor.common.enterprise"},
      shared_deskline_app_group_search_list_{
          "group.com.vantor.deskline", "group.com.vantor.deskline.enterprise"} {
}

std::vector<std::string> VSPAppGroupsSearchList::sharedAppGroupSearchList() {
  absl::MutexLock lock(&mu_);
  // The mark is set under the same lock that guards the copy, so a setter racing this read either
  // finishes before it or is refused with code 2.
  has_read_shared_app_group_search_list_ = true;
  return shared_app_group_search_list_;
}

bool VSPAppGroupsSearchList::setSharedAppGroupSearchList(
    std::vector<std::string> list, platform::ErrorPtr* error) {
  int64_t code = 0;
  {
    absl::MutexLock lock(&mu_);
    // The read mark is checked first, so a list that was both set and read reports code 2, not 3.
    if (has_read_shared_app_group_search_list_) {
      code = VSPAppGroupsErrorSearchListAlreadyRead;
    } else if (has_written_shared_app_group_search_list_) {
      code = VSPAppGroupsErrorSearchListAlreadySet;
    } else {
      shared_app_group_search_list_ = std::move(list);
      has_written_shared_app_group_search_list_ = true;
      return true;
    }
  }
  // The error object is made outside the lock.
  if (error != nullptr) {
    *error =
        platform::Error::Create(std::string(VSPAppGroupsErrorDomain), code);
  }
  return false;
}

std::string VSPAppGroupsSearchList::sharedAppGroupFallbackName() {
  // Goes through the getter, so asking for the fallback name also blocks any later replacement.
  return calculateFallbackAppGroupNameWithSearchList(
      sharedAppGroupSearchList(), VSPAppGroupsDefaultSharedAppGroupName);
}

std::vector<std::string>
VSPAppGroupsSearchList::sharedDesklineAppGroupSearchList() {
  absl::MutexLock lock(&mu_);
  has_read_deskline_app_group_search_list_ = true;
  return shared_deskline_app_group_search_list_;
}

std::string VSPAppGroupsSearchList::sharedDesklineAppGroupFallbackName() {
  return calculateFallbackAppGroupNameWithSearchList(
      sharedDesklineAppGroupSearchList(),
      VSPAppGroupsDefaultSharedDesklineAppGroupName);
}

std::string VSPAppGroupsSearchList::calculateFallbackAppGroupNameWithSearchList(
    const std::vector<std::string>& list, absl::string_view defaultName) {
  return list.empty() ? std::string(defaultName) : list.front();
}
