/*
 * Answers every BuildData query from the generated `kBuildStamp` record. Text fields come back as
 * views of the stamp's static strings, so they stay valid for the whole process. Number fields go
 * through small rules in build_data_internal: NumberText turns the sentinel values -1 and 0 into
 * "" and "<unknown>", PositiveOrMinusOne folds every non-positive value to -1, and two switches
 * translate the stamp's client status. These rules take plain arguments, so tests can check them
 * apart from any particular stamp.
 */
#include "base/build_data.h"

#include "base/build_data_stamp.h"

namespace base {
namespace build_data_internal {

// Example: (-1, "x") gives "", (0, "x") gives "<unknown>", and (42, "42") gives "42". `text` is
// returned without checking that it matches `number`.
absl::string_view NumberText(int64_t number, const char* text) {
  if (number == -1) return "";
  if (number == 0) return "<unknown>";
  return text;
}

// Example: 42 gives 42, while 0, -1 and -7 all give -1. The text form therefore tells "no number"
// (-1) apart from "unknown" (0), but the integer form does not.
int64_t PositiveOrMinusOne(int64_t number) { return number > 0 ? number : -1; }

// The stamp stores 1 for clean and 0 for modified, the reverse of ClientStatusValue's numbering
// (kClean = 0, kModified = 1). This switch swaps them and sends every other value to 2 (kUnknown).
int ClientStatusOf(int32_t stamp_status) {
  switch (stamp_status) {
    case 1:
      return 0;
    case 0:
      return 1;
    default:
      return 2;
  }
}

// Uses the same case split as ClientStatusOf, so the word and the enum always agree for any stamp
// value.
absl::string_view ClientStatusText(int32_t stamp_status) {
  switch (stamp_status) {
    case 1:
      return "mint";
    case 0:
      return "modified";
    default:
      return "unknown";
  }
}

}  // namespace build_data_internal
}  // namespace base

namespace {

using ::base::build_data_internal::kBuildStamp;
namespace rules = ::base::build_data_internal;

}  // namespace

absl::string_view BuildData::BuildInfo() { return kBuildStamp.build_info; }
absl::string_view BuildData::BuildTool() { return kBuildStamp.build_tool; }
absl::string_view BuildData::BuildId() { return kBuildStamp.build_id; }
absl::string_view BuildData::BuildDir() { return kBuildStamp.build_dir; }
absl::string_view BuildData::SourceUri() { return kBuildStamp.source_uri; }
absl::string_view BuildData::BuildHost() { return kBuildStamp.build_host; }
absl::string_view BuildData::BuildTarget() { return kBuildStamp.build_target; }
absl::string_view BuildData::BuildLabel() { return kBuildStamp.build_label; }
absl::string_view BuildData::BuildClient() { return kBuildStamp.build_client; }
absl::string_view BuildData::Timestamp() { return kBuildStamp.timestamp_text; }
int64_t BuildData::TimestampAsInt() { return kBuildStamp.timestamp; }

// For a changelist of 0, this returns "<unknown>" while ChangelistAsInt returns -1.
absl::string_view BuildData::Changelist() {
  return rules::NumberText(kBuildStamp.changelist, kBuildStamp.changelist_text);
}
int64_t BuildData::ChangelistAsInt() {
  return rules::PositiveOrMinusOne(kBuildStamp.changelist);
}
absl::string_view BuildData::SourceSnapshot() {
  return rules::NumberText(kBuildStamp.source_snapshot,
                           kBuildStamp.source_snapshot_text);
}
// source_snapshot is an int32_t that is widened for the rule and narrowed back. The result is
// either -1 or the original positive value, so the cast loses nothing.
int32_t BuildData::SourceSnapshotAsInt() {
  return static_cast<int32_t>(
      rules::PositiveOrMinusOne(kBuildStamp.source_snapshot));
}
absl::string_view BuildData::SourceWorkspaceId() {
  return kBuildStamp.source_workspace_id;
}
absl::string_view BuildData::BaselineChangelist() {
  return rules::NumberText(kBuildStamp.baseline_changelist,
                           kBuildStamp.baseline_changelist_text);
}
int64_t BuildData::BaselineChangelistAsInt() {
  return rules::PositiveOrMinusOne(kBuildStamp.baseline_changelist);
}

// The cast depends on ClientStatusOf returning only 0, 1 or 2, in the same order as the
// enumerators.
BuildData::ClientStatusValue BuildData::ClientStatus() {
  return static_cast<ClientStatusValue>(
      rules::ClientStatusOf(kBuildStamp.client_status));
}
absl::string_view BuildData::ClientStatusAsString() {
  return rules::ClientStatusText(kBuildStamp.client_status);
}

absl::string_view BuildData::BuildDepotPath() { return kBuildStamp.depot_path; }
absl::string_view BuildData::ClientInfo() { return kBuildStamp.client_info; }
absl::string_view BuildData::TargetName() { return kBuildStamp.target_name; }
absl::string_view BuildData::TargetPlatform() {
  return kBuildStamp.target_platform;
}
// Any nonzero stamp value counts as true, not just 1.
bool BuildData::IsCoverageEnabled() {
  return kBuildStamp.coverage_enabled != 0;
}
bool BuildData::IsVerifiable() { return kBuildStamp.verifiable != 0; }
absl::string_view BuildData::FdoType() { return kBuildStamp.fdo_type; }
absl::string_view BuildData::LtoType() { return kBuildStamp.lto_type; }
absl::string_view BuildData::PropellerType() {
  return kBuildStamp.propeller_type;
}
