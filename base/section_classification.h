// Importance classes of object-file sections, and the process-wide table of
// classified address ranges that the build-id locker reads. Nothing on this
// platform fills the table; tests do, through SwapElementsForTesting().

#ifndef BASE_SECTION_CLASSIFICATION_H_
#define BASE_SECTION_CLASSIFICATION_H_

#include <cstdint>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

ABSL_DECLARE_FLAG(bool, lock_buildid);

namespace program_image_remapper {
namespace classification {

struct Section {
  uint64_t start;
  uint64_t end;  // Exclusive.
  uint64_t merge_distance;

  bool operator==(const Section& other) const {
    return start == other.start && end == other.end &&
           merge_distance == other.merge_distance;
  }
};

enum class MemoryImportance { kCold = 1, kNormal = 2, kHot = 3, kBuildId = 4 };

MemoryImportance ClassifySection(absl::string_view name);

// The table's sections of this importance, in table order.
std::vector<Section> GetSections(MemoryImportance importance);

// Sorted by start, then end; a section that starts where the previous one ends
// (merge distance 0), or within its merge distance after it, extends it.
std::vector<Section> SortAndCoalesce(std::vector<Section> sections);

// Puts `sections` in the table in place of those of `importance` (at its end)
// and hands the old ones back in `sections`.
void SwapElementsForTesting(std::vector<Section>& sections,
                            MemoryImportance importance);
void LockBuildIdForTesting(bool lock);

}  // namespace classification
}  // namespace program_image_remapper

#endif  // BASE_SECTION_CLASSIFICATION_H_
