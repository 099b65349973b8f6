// A status that is not OK while its code reads OK. abseil 20220623 offers no public way to make one, so this sets
// the code inside the status's own representation. The layout it relies on is checked here at compile time and by
// a test: a status is one tagged word; with the low bit set, the word minus one points to a
// status_internal::StatusRep holding the code.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "absl/status/internal/status_internal.h"
#include "absl/status/status.h"
#include "util/task/status.h"

namespace util::status_internal {
namespace {

static_assert(sizeof(absl::Status) == sizeof(uintptr_t), "absl::Status is no longer a single tagged word");
static_assert(std::is_standard_layout_v<absl::Status>, "absl::Status layout changed");
static_assert(alignof(absl::status_internal::StatusRep) >= 2, "the tag bit of absl::Status needs aligned reps");
static_assert(std::is_same_v<decltype(absl::status_internal::StatusRep::code), absl::StatusCode>,
              "absl::status_internal::StatusRep::code changed");

constexpr uintptr_t kHeapTag = 1;

}  // namespace

absl::Status MakeNonOkStatusWithOkCode(absl::string_view message) {
  // A status with a message always lives on the heap, and this one is not shared yet.
  absl::Status status(absl::StatusCode::kUnknown, "<TEMP MSG>");
  uintptr_t rep;
  std::memcpy(&rep, static_cast<const void*>(&status), sizeof(rep));
  if ((rep & kHeapTag) == 0) return absl::UnknownError(message);  // Unreachable unless abseil changed.
  auto* heap = reinterpret_cast<absl::status_internal::StatusRep*>(rep - kHeapTag);
  if (heap->ref.load(std::memory_order_relaxed) != 1) return absl::UnknownError(message);
  heap->code = absl::StatusCode::kOk;
  heap->message.assign(message.data(), message.size());
  return status;
}

}  // namespace util::status_internal
