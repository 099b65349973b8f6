/*
 * Defines weak C functions that report nothing: two return null and one returns handle 0. The
 * linker uses any strong definition of the same name in their place. The wrappers in
 * stats_census::weak call the C names, so they return whichever definition the link kept.
 */
#include "base/stats_census.h"

#include "absl/base/attributes.h"

extern "C" {

ABSL_ATTRIBUTE_WEAK const void* stats_census_get_root_identifier(
    stats_census_handle) {
  return nullptr;
}

ABSL_ATTRIBUTE_WEAK const void*
stats_census_experimental_export_root_scoped_data_signal_safe(void*) {
  return nullptr;
}

ABSL_ATTRIBUTE_WEAK stats_census_handle
stats_census_get_census_handle_for_memory_stats() {
  return 0;
}

}  // extern "C"

namespace stats_census {
namespace weak {

const void* GetRootIdentifierSignalSafe(stats_census_handle handle) {
  return stats_census_get_root_identifier(handle);
}

const void* GetRootInfoSignalSafe(void* info) {
  return stats_census_experimental_export_root_scoped_data_signal_safe(info);
}

stats_census_handle GetCensusHandleForMemoryStats() {
  return stats_census_get_census_handle_for_memory_stats();
}

}  // namespace weak
}  // namespace stats_census
