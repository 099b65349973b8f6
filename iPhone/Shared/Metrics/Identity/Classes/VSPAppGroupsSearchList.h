#ifndef IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPAPPGROUPSSEARCHLIST_H_
#define IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPAPPGROUPSSEARCHLIST_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/error.h"

// The error domain of the application-group helpers and its codes.
inline constexpr absl::string_view VSPAppGroupsErrorDomain =
    "com.vantor.shared.appgroups";
// No identifier of the list has a usable container.
inline constexpr int64_t VSPAppGroupsErrorNoUsableAppGroup = 1;
// The maker-wide list cannot be set: it has already been read.
inline constexpr int64_t VSPAppGroupsErrorSearchListAlreadyRead = 2;
// The maker-wide list cannot be set: it has already been set.
inline constexpr int64_t VSPAppGroupsErrorSearchListAlreadySet = 3;

// The names used when a list is empty.
inline constexpr absl::string_view VSPAppGroupsDefaultSharedAppGroupName =
    "group.com.vantor.common";
inline constexpr absl::string_view
    VSPAppGroupsDefaultSharedDesklineAppGroupName = "group.com.vantor.deskline";

// The candidate application-group identifiers of the process: the maker-wide
// group's and the office-suite group's, each an ordinary and an enterprise
// variant. A host may replace the maker-wide list once, and only before
// anything has read it. Thread-safe; getters return copies.
class VSPAppGroupsSearchList {
 public:
  // The process-wide list object, made on first use.
  static std::shared_ptr<VSPAppGroupsSearchList> sharedInstance();

  VSPAppGroupsSearchList();
  VSPAppGroupsSearchList(const VSPAppGroupsSearchList&) = delete;
  VSPAppGroupsSearchList& operator=(const VSPAppGroupsSearchList&) = delete;

  // A copy of the maker-wide list; marks it read.
  std::vector<std::string> sharedAppGroupSearchList();
  // Replaces the maker-wide list, once and only before it was read. On
  // refusal sets `*error` (when given) to code 2 when it was read, else 3.
  bool setSharedAppGroupSearchList(std::vector<std::string> list,
                                   platform::ErrorPtr* error);
  // The first identifier of the maker-wide list (which marks it read), else
  // "group.com.vantor.common".
  std::string sharedAppGroupFallbackName();

  // A copy of the office-suite list; marks it read. It has no setter.
  std::vector<std::string> sharedDesklineAppGroupSearchList();
  // The first identifier of the office-suite list, else
  // "group.com.vantor.deskline".
  std::string sharedDesklineAppGroupFallbackName();

  // The list's first element, or `defaultName` when it is empty.
  static std::string calculateFallbackAppGroupNameWithSearchList(
      const std::vector<std::string>& list, absl::string_view defaultName);

 private:
  absl::Mutex mu_;
  std::vector<std::string> shared_app_group_search_list_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> shared_deskline_app_group_search_list_
      ABSL_GUARDED_BY(mu_);
  bool has_read_shared_app_group_search_list_ ABSL_GUARDED_BY(mu_) = false;
  bool has_written_shared_app_group_search_list_ ABSL_GUARDED_BY(mu_) = false;
  bool has_read_deskline_app_group_search_list_ ABSL_GUARDED_BY(mu_) = false;
};

#endif  // IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPAPPGROUPSSEARCHLIST_H_
