#ifndef IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPAPPGROUPS_H_
#define IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPAPPGROUPS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroupsSearchList.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/error.h"
#include "platform/foundation/user_defaults.h"

// Finds, among the candidate identifiers of an application group, the first
// one the system gives this process a container for. Which groups answer is
// the system's decision (the process's entitlements); nothing here reads the
// entitlements. Holds no mutable state.
class VSPAppGroups {
 public:
  // The process's containers and the process-wide search list.
  VSPAppGroups();
  // initWithFileManager:searchList:
  VSPAppGroups(
      std::shared_ptr<const platform::ApplicationGroupContainers> fileManager,
      std::shared_ptr<VSPAppGroupsSearchList> searchList);

  // The first identifier, in list order, that has a container; none (and code
  // 1 in `*error` when given) otherwise.
  std::optional<std::string> findUsableAppGroupInSearchList(
      const std::vector<std::string>& searchList,
      platform::ErrorPtr* error) const;

  std::optional<std::string> sharedAppGroupNameWithError(
      platform::ErrorPtr* error) const;
  // The first usable maker-wide identifier, else the list's fallback name.
  std::string sharedAppGroupName() const;
  std::optional<std::string> sharedDesklineAppGroupNameWithError(
      platform::ErrorPtr* error) const;
  std::string sharedDesklineAppGroupName() const;

  // The class-level names (+sharedAppGroupName, +sharedDesklineAppGroupName):
  // worked out once per process by a VSPAppGroups made with the default
  // initializer, then always the same, even when containers appear later.
  static std::string classSharedAppGroupName();
  static std::string classSharedDesklineAppGroupName();

 private:
  std::shared_ptr<const platform::ApplicationGroupContainers> file_manager_;
  std::shared_ptr<VSPAppGroupsSearchList> search_list_;
};

// The container folder of the class-level maker-wide group
// (+[NSURL vsp_vantorSharedAppGroupContainer]), from the process's containers;
// none when the system gives none.
std::optional<std::string> vsp_vantorSharedAppGroupContainer();
// The same for the office-suite group.
std::optional<std::string> vsp_vantorSharedDesklineAppGroupContainer();

// A new user-defaults object for the suite named by the class-level
// maker-wide group (+[NSUserDefaults vsp_vantorCommonDefaults]); kept in that
// group's container when the process has it.
std::shared_ptr<platform::UserDefaults> vsp_vantorCommonDefaults();
// The same for the office-suite group.
std::shared_ptr<platform::UserDefaults> vsp_desklineCommonDefaults();

#endif  // IPHONE_SHARED_METRICS_IDENTITY_CLASSES_VSPAPPGROUPS_H_
