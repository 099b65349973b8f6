#ifndef SHARED_METRICS_BRINDLE_CLASSES_VALUES_PRIVATE_BRDVALUESUPPORT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_VALUES_PRIVATE_BRDVALUESUPPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

// Equality, hashes and texts of the optional values that the flag library's
// value classes hold, the way the platform's objects behave: an absent value
// hashes to 0 and prints as "(null)".
namespace brd_internal {

// The multiplier chain of the value classes' hashes: multiply by 31, add the
// next item; wraps at 64 bits.
inline uint64_t HashChain(uint64_t hash, uint64_t item) {
  return hash * 31 + item;
}

uint64_t HashString(const std::optional<std::string>& text);
// Numbers of equal value hash alike whatever their kind, as they compare
// equal.
uint64_t HashValue(const std::optional<platform::Value>& value);

std::string DescribeString(const std::optional<std::string>& text);
std::string DescribeValue(const std::optional<platform::Value>& value);
// A list of byte strings as the platform prints an array of data:
// "(\n    <7431>,\n    <7432>\n)", or "(null)" when absent.
std::string DescribeDataList(
    const std::optional<std::vector<std::string>>& list);

}  // namespace brd_internal

#endif  // SHARED_METRICS_BRINDLE_CLASSES_VALUES_PRIVATE_BRDVALUESUPPORT_H_
