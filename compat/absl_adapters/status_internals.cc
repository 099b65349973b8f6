#include "compat/absl_adapters/status_internals.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "absl/status/internal/status_internal.h"
#include "absl/status/status_payload_printer.h"

namespace absl_adapters {
namespace {

// The layout MakeNonOkStatusWithOkCode relies on: a status is one tagged word;
// with the low bit set, the word minus one points to a StatusRep holding the
// reference count, the code and the message.
using absl::status_internal::StatusRep;
static_assert(sizeof(absl::Status) == sizeof(uintptr_t),
              "absl::Status is no longer a single tagged word");
static_assert(std::is_standard_layout_v<absl::Status>,
              "absl::Status layout changed");
static_assert(alignof(StatusRep) >= 2,
              "the tag bit of absl::Status needs aligned reps");
static_assert(std::is_same_v<decltype(StatusRep::ref), std::atomic<int32_t>>,
              "StatusRep::ref changed");
static_assert(std::is_same_v<decltype(StatusRep::code), absl::StatusCode>,
              "StatusRep::code changed");
static_assert(std::is_same_v<decltype(StatusRep::message), std::string>,
              "StatusRep::message changed");

static_assert(std::is_same_v<StatusPayloadPrinter,
                             absl::status_internal::StatusPayloadPrinter>);

constexpr uintptr_t kHeapTag = 1;

}  // namespace

absl::Status MakeNonOkStatusWithOkCode(absl::string_view message) {
  // A status with a message always lives on the heap, and this one is not
  // shared yet.
  absl::Status status(absl::StatusCode::kUnknown, "<TEMP MSG>");
  uintptr_t rep;
  std::memcpy(&rep, static_cast<const void*>(&status), sizeof(rep));
  if ((rep & kHeapTag) == 0)
    return absl::UnknownError(message);  // Unreachable unless abseil changed.
  auto* heap = reinterpret_cast<StatusRep*>(rep - kHeapTag);
  if (heap->ref.load(std::memory_order_relaxed) != 1)
    return absl::UnknownError(message);
  heap->code = absl::StatusCode::kOk;
  heap->message.assign(message.data(), message.size());
  return status;
}

void SetStatusPayloadPrinter(StatusPayloadPrinter printer) {
  absl::status_internal::SetStatusPayloadPrinter(printer);
}

}  // namespace absl_adapters
