// The record the build stamps into the program (see build_data_stamp.cmake),
// and the rules BuildData reads it by.

#ifndef BASE_BUILD_DATA_STAMP_H_
#define BASE_BUILD_DATA_STAMP_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace base {
namespace build_data_internal {

struct BuildStamp {
  const char* build_info;  // "<builder>@<host>:<build directory>".
  const char* build_tool;
  const char* build_id;  // A UUID.
  const char* build_dir;
  const char* source_uri;
  const char* build_host;
  const char* build_target;
  const char* build_label;
  const char* build_client;
  const char* timestamp_text;  // "Built on <date and time> (<Unix seconds>)".
  const char* build_date_time;
  const char* changelist_text;
  const char* source_snapshot_text;
  const char* source_workspace_id;
  const char* baseline_changelist_text;
  const char* depot_path;
  const char* client_info;
  const char* target_name;
  const char* target_platform;
  const char* fdo_type;
  const char* lto_type;
  const char* propeller_type;
  const char* builder_account;
  int64_t changelist;
  int32_t source_snapshot;
  int32_t client_status;  // 1 clean, 0 modified.
  int64_t timestamp;      // Unix seconds.
  int32_t verifiable;
  int32_t coverage_enabled;
  int64_t baseline_changelist;
};

// This build's stamp (generated).
extern const BuildStamp kBuildStamp;

// The text of a changelist-like number: "" for -1, "<unknown>" for 0, `text`
// otherwise.
absl::string_view NumberText(int64_t number, const char* text);
// The number when positive, else -1.
int64_t PositiveOrMinusOne(int64_t number);
// 0 (clean) for a stamp status of 1, 1 (modified) for 0, 2 (unknown) for any
// other; and the words "mint", "modified", "unknown".
int ClientStatusOf(int32_t stamp_status);
absl::string_view ClientStatusText(int32_t stamp_status);

}  // namespace build_data_internal
}  // namespace base

#endif  // BASE_BUILD_DATA_STAMP_H_
