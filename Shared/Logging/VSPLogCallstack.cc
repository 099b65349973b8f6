/*
 * Captures the calling thread's stack for a log line, as symbol text from
 * platform::CallStackSymbols or as raw addresses from platform::Backtrace. Both capture paths
 * count the frames of the capture functions among those they skip. NOINLINE and the tail-call
 * block keep those frames on the stack, so the counts stay exact. For each form, isEqual compares
 * the kept frames, and hash depends only on what isEqual compares.
 */
#include "Shared/Logging/VSPLogCallstack.h"

#include <climits>
#include <cstring>
#include <functional>
#include <new>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/format.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"

namespace {

constexpr size_t kInitialAddressCapacity = 128;

}  // namespace

ABSL_ATTRIBUTE_NOINLINE std::shared_ptr<const VSPLogSymbolCallstack>
VSPLogSymbolCallstack::symbolCallstackIgnoringFrameCount(uint64_t n) {
  // The first symbol is this function's own frame. callstackFromSymbols drops it along with n
  // more.
  auto callstack = callstackFromSymbols(platform::CallStackSymbols(), n);
  // Keeps this frame from being replaced by a tail call, which would shift the skip count by one.
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return callstack;
}

std::shared_ptr<const VSPLogSymbolCallstack>
VSPLogSymbolCallstack::callstackFromSymbols(std::vector<std::string> symbols,
                                            uint64_t n) {
  // Example with {capturer, caller, outer}: n = 2 drops all three and gives an empty list, and n =
  // 3 gives none.
  if (n >= symbols.size()) return nullptr;  // fewer than n + 1 entries
  symbols.erase(symbols.begin(),
                symbols.begin() + static_cast<ptrdiff_t>(n + 1));
  return std::make_shared<const VSPLogSymbolCallstack>(std::move(symbols));
}

std::string VSPLogSymbolCallstack::description() const {
  platform::Value::Array array(symbols_.begin(), symbols_.end());
  return platform::Value(std::move(array)).description();
}

bool VSPLogSymbolCallstack::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* callstack = dynamic_cast<const VSPLogSymbolCallstack*>(other);
  return callstack != nullptr && callstack->symbols_ == symbols_;
}

uint64_t VSPLogSymbolCallstack::hash() const {
  // Seeds with the size and folds each symbol's hash, wrapping modulo 2^64. Equal lists always
  // give equal hashes.
  uint64_t h = symbols_.size();
  for (const std::string& symbol : symbols_)
    h = h * 31 + std::hash<std::string>()(symbol);
  return h;
}

ABSL_ATTRIBUTE_NOINLINE std::shared_ptr<const VSPLogAddressCallstack>
VSPLogAddressCallstack::addressCallstackIgnoringFrameCount(uint64_t n) {
  // The added one covers this function's frame. init then skips its own frame, this one and n of
  // the caller's.
  auto callstack = initWithAddressesIgnoringFrameCount(n + 1);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return callstack;
}

ABSL_ATTRIBUTE_NOINLINE std::shared_ptr<const VSPLogAddressCallstack>
VSPLogAddressCallstack::initWithAddressesIgnoringFrameCount(uint64_t m) {
  size_t capacity = kInitialAddressCapacity;
  std::unique_ptr<void*[]> buffer(new (std::nothrow) void*[capacity]);
  if (buffer == nullptr) return nullptr;
  size_t captured = static_cast<size_t>(
      platform::Backtrace(buffer.get(), static_cast<int>(capacity)));
  // A full buffer may mean the stack was cut short. The capture is redone with double the capacity
  // until Backtrace returns fewer entries than fit.
  while (captured >= capacity) {
    // Keeps the doubled capacity within int, the type of Backtrace's count.
    if (capacity > INT_MAX / 2) return nullptr;
    capacity *= 2;
    buffer.reset(new (std::nothrow) void*[capacity]);
    if (buffer == nullptr) return nullptr;
    captured = static_cast<size_t>(
        platform::Backtrace(buffer.get(), static_cast<int>(capacity)));
  }
  // The first test catches m = UINT64_MAX, where m + 1 wraps to zero. The second requires at least
  // one frame left after skipping m + 1.
  if (m >= captured || m + 1 >= captured) return nullptr;
  const size_t skip = static_cast<size_t>(m + 1);
  auto callstack = std::make_shared<const VSPLogAddressCallstack>(
      std::move(buffer), skip, captured - skip);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return callstack;
}

void VSPLogAddressCallstack::enumerateAddressesWithBlock(
    absl::FunctionRef<void(void* address, size_t index, bool* stop)> block)
    const {
  bool stop = false;
  for (size_t i = 0; i < count_ && !stop; ++i)
    block(buffer_[start_ + i], i, &stop);
}

std::string VSPLogAddressCallstack::description() const {
  std::string text = platform::StringWithFormat(
      "<%@ %p> { ", std::string(class_name()), static_cast<const void*>(this));
  for (size_t i = 0; i < count_; ++i) {
    absl::StrAppend(&text, i == 0 ? "" : ", ",
                    platform::AddressText(buffer_[start_ + i]));
  }
  text.append(" }");
  return text;
}

bool VSPLogAddressCallstack::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* callstack = dynamic_cast<const VSPLogAddressCallstack*>(other);
  // The counts are compared first, so memcmp reads only within both kept ranges. hash is the
  // count, so equal callstacks hash equal.
  return callstack != nullptr && callstack->count_ == count_ &&
         std::memcmp(callstack->buffer_.get() + callstack->start_,
                     buffer_.get() + start_, count_ * sizeof(void*)) == 0;
}
