/*
 * Sorts object-file sections into importance classes by name and keeps a process-wide table of
 * classified address ranges. ClassifySection checks a "_cold" suffix, the build-id note (cold or
 * its own class per --lock_buildid), then fixed cold and hot name lists, and treats anything else
 * as normal. GetSections filters the table by class, SwapElementsForTesting replaces one class's
 * entries, and SortAndCoalesce merges adjacent or nearby ranges into distance-0 results.
 */
#include "base/section_classification.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/match.h"

ABSL_FLAG(bool, lock_buildid, true,
          "mlock() parts of the binary needed to access its BuildID");

namespace program_image_remapper {
namespace classification {
namespace {

// Matched whole: ".text.hot" is hot, but ".text.hot.foo" matches neither list and is normal.
constexpr absl::string_view kColdNames[] = {".fini",
                                            ".init",
                                            ".iplt",
                                            ".dynstr",
                                            ".dynsym",
                                            ".interp",
                                            ".eh_frame",
                                            ".gnu.hash",
                                            ".rela.dyn",
                                            ".rela.plt",
                                            ".fini_array",
                                            "malloc_hook",
                                            ".gnu.version",
                                            ".eh_frame_hdr",
                                            ".note.ABI-tag",
                                            ".text.startup",
                                            ".text.unknown",
                                            "__libc_atexit",
                                            ".gnu.version_r",
                                            ".text.unlikely",
                                            ".gcc_except_table",
                                            "__libc_IO_vtables",
                                            "__libc_thread_subfreeres",
                                            "__libc_thread_freeres_fn"};
constexpr absl::string_view kHotNames[] = {".text", ".text.hot",
                                           "vantor_malloc"};
constexpr absl::string_view kBuildIdName = ".note.gnu.build-id";

using Table = std::vector<std::pair<Section, MemoryImportance>>;

// Written only by the test hook, before any reader runs.
Table& MutableSections() {
  // Allocated once and never destroyed, so it still exists for readers during static destruction.
  static Table* const table = new Table();
  return *table;
}

}  // namespace

MemoryImportance ClassifySection(absl::string_view name) {
  // The suffix test runs first, so a name ending in "_cold" is cold even when its prefix is a hot
  // name.
  if (absl::EndsWith(name, "_cold")) {
    return MemoryImportance::kCold;
  }
  if (name == kBuildIdName) {
    // Read on every call, so LockBuildIdForTesting changes how later calls classify the build-id
    // note.
    return absl::GetFlag(FLAGS_lock_buildid) ? MemoryImportance::kBuildId
                                             : MemoryImportance::kCold;
  }
  for (absl::string_view cold : kColdNames) {
    if (name == cold) return MemoryImportance::kCold;
  }
  for (absl::string_view hot : kHotNames) {
    if (name == hot) return MemoryImportance::kHot;
  }
  return MemoryImportance::kNormal;
}

std::vector<Section> GetSections(MemoryImportance importance) {
  std::vector<Section> sections;
  // Filters without sorting; entries keep table order.
  for (const auto& [section, its_importance] : MutableSections()) {
    if (its_importance == importance) sections.push_back(section);
  }
  return sections;
}

std::vector<Section> SortAndCoalesce(std::vector<Section> sections) {
  std::vector<Section> result;
  if (sections.empty()) return result;
  // Start first, then end, so equal starts put the shorter range first.
  std::sort(sections.begin(), sections.end(),
            [](const Section& a, const Section& b) {
              return a.start != b.start ? a.start < b.start : a.end < b.end;
            });
  // Output sections carry merge distance 0; only the incoming section's own distance decides
  // whether it joins the one before.
  result.push_back({sections[0].start, sections[0].end, 0});
  for (size_t i = 1; i < sections.size(); ++i) {
    const Section& s = sections[i];
    Section& last = result.back();
    // Unsigned on purpose: a section starting before the previous end is far
    // away, so overlapping sections stay separate.
    const bool merge = s.merge_distance == 0
                           ? s.start == last.end
                           : s.start - last.end < s.merge_distance;
    if (merge) {
      last.end = s.end;
    } else {
      result.push_back({s.start, s.end, 0});
    }
  }
  return result;
}

void SwapElementsForTesting(std::vector<Section>& sections,
                            MemoryImportance importance) {
  // Entries of other classes keep their order, the new ones go after them, and the replaced ones
  // come back in `sections`; passing an empty vector removes the class.
  Table& table = MutableSections();
  std::vector<Section> old;
  Table kept;
  for (const auto& entry : table) {
    if (entry.second == importance) {
      old.push_back(entry.first);
    } else {
      kept.push_back(entry);
    }
  }
  for (const Section& section : sections) kept.push_back({section, importance});
  table = std::move(kept);
  sections = std::move(old);
}

void LockBuildIdForTesting(bool lock) {
  absl::SetFlag(&FLAGS_lock_buildid, lock);
}

}  // namespace classification
}  // namespace program_image_remapper
