// Default answers of a statistics library this system does not contain. Each
// function may be replaced by a program that defines it; these defaults report
// that there is nothing to report.

#ifndef BASE_STATS_CENSUS_H_
#define BASE_STATS_CENSUS_H_

#include <cstdint>

extern "C" {

// An opaque handle of the statistics library; 0 is none.
typedef uint64_t stats_census_handle;

// The root identifier of `handle`: null.
const void* stats_census_get_root_identifier(stats_census_handle handle);
// Exports the root's scoped data for a signal handler: null (nothing).
const void* stats_census_experimental_export_root_scoped_data_signal_safe(
    void* info);
// The handle that memory statistics are recorded under: 0.
stats_census_handle stats_census_get_census_handle_for_memory_stats();

}  // extern "C"

namespace stats_census {
namespace weak {

// What the three functions above return.
const void* GetRootIdentifierSignalSafe(stats_census_handle handle);
const void* GetRootInfoSignalSafe(void* info);
stats_census_handle GetCensusHandleForMemoryStats();

}  // namespace weak
}  // namespace stats_census

#endif  // BASE_STATS_CENSUS_H_
