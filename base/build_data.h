// What the build stamped into the program: when, where and from which source
// state it was built, and for which target. Constant for the life of the
// process; readable from any thread and in signal handlers.
//
// The stamp depends only on the source tree (its last commit, whether it was
// modified) and the build's configuration, never on the wall clock, so two
// builds of one commit carry the same stamp: the time is the last commit's (or
// SOURCE_DATE_EPOCH's when that is set), and the changelist is the number of
// commits up to it.

#ifndef BASE_BUILD_DATA_H_
#define BASE_BUILD_DATA_H_

#include <cstdint>

#include "absl/strings/string_view.h"

class BuildData {
 public:
  enum class ClientStatusValue { kClean = 0, kModified = 1, kUnknown = 2 };

  static absl::string_view BuildInfo();
  static absl::string_view BuildTool();
  static absl::string_view BuildId();
  static absl::string_view BuildDir();
  static absl::string_view SourceUri();
  static absl::string_view BuildHost();
  static absl::string_view BuildTarget();
  static absl::string_view BuildLabel();
  static absl::string_view BuildClient();
  static bool BuildDebugMode() { return false; }
  // "Built on <date and time> (<Unix seconds>)".
  static absl::string_view Timestamp();
  static int64_t TimestampAsInt();
  // "" when there is no changelist, "<unknown>" when it is 0.
  static absl::string_view Changelist();
  static int64_t ChangelistAsInt();  // -1 unless positive.
  static absl::string_view SourceSnapshot();
  static int32_t SourceSnapshotAsInt();
  static absl::string_view SourceWorkspaceId();
  static absl::string_view BaselineChangelist();
  static int64_t BaselineChangelistAsInt();
  static ClientStatusValue ClientStatus();
  // "mint", "modified" or "unknown".
  static absl::string_view ClientStatusAsString();
  static absl::string_view BuildDepotPath();
  static absl::string_view ClientInfo();
  static absl::string_view TargetName();
  static absl::string_view TargetPlatform();
  static bool IsCoverageEnabled();
  static bool IsVerifiable();
  static absl::string_view FdoType();
  static absl::string_view LtoType();
  static absl::string_view PropellerType();
};

#endif  // BASE_BUILD_DATA_H_
