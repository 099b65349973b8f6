#ifndef SHARED_LOGGING_VSPLOGCALLSTACK_H_
#define SHARED_LOGGING_VSPLOGCALLSTACK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"

// A call stack captured for a log line, in one of two forms. Immutable.
class VSPLogCallstack : public platform::Object {};

// The frames as text, innermost first, in the system's description of a frame.
class VSPLogSymbolCallstack final : public VSPLogCallstack {
 public:
  static constexpr absl::string_view kClassName = "VSPLogSymbolCallstack";

  explicit VSPLogSymbolCallstack(std::vector<std::string> symbols)
      : symbols_(std::move(symbols)) {}

  // The calling thread's stack without the frame of this function and `n` of
  // its caller's: none when the stack has fewer than n + 1 frames, an empty
  // list when it has exactly n + 1.
  static std::shared_ptr<const VSPLogSymbolCallstack>
  symbolCallstackIgnoringFrameCount(uint64_t n);
  // The same rule over a list whose first entry is the capturing function.
  static std::shared_ptr<const VSPLogSymbolCallstack> callstackFromSymbols(
      std::vector<std::string> symbols, uint64_t n);

  const std::vector<std::string>& symbols() const { return symbols_; }

  absl::string_view class_name() const override { return kClassName; }
  // The array's description: "(" and the quoted symbols, one per line, ")".
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

 private:
  const std::vector<std::string> symbols_;
};

// The raw return addresses of the frames, innermost first.
class VSPLogAddressCallstack final : public VSPLogCallstack {
 public:
  static constexpr absl::string_view kClassName = "VSPLogAddressCallstack";

  // The calling thread's stack without the frames of the capture itself (this
  // function and the one it calls) and `n` of its caller's; none when nothing
  // is left or memory runs out.
  static std::shared_ptr<const VSPLogAddressCallstack>
  addressCallstackIgnoringFrameCount(uint64_t n);
  // initWithAddressesIgnoringFrameCount: the calling thread's stack without
  // m + 1 leading frames (this function's own and m more).
  static std::shared_ptr<const VSPLogAddressCallstack>
  initWithAddressesIgnoringFrameCount(uint64_t m);

  // The kept addresses are buffer[start, start + count).
  VSPLogAddressCallstack(std::unique_ptr<void*[]> buffer, size_t start,
                         size_t count)
      : buffer_(std::move(buffer)), start_(start), count_(count) {}

  uint64_t frameCount() const { return count_; }
  // Calls `block` with each kept address and its index, in order, until it
  // sets `*stop`.
  void enumerateAddressesWithBlock(
      absl::FunctionRef<void(void* address, size_t index, bool* stop)> block)
      const;

  absl::string_view class_name() const override { return kClassName; }
  // "<VSPLogAddressCallstack 0x...> { 0x..., 0x... }"
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  // The frame count.
  uint64_t hash() const override { return count_; }

 private:
  const std::unique_ptr<void*[]> buffer_;
  const size_t start_;
  const size_t count_;
};

#endif  // SHARED_LOGGING_VSPLOGCALLSTACK_H_
