/*
 * Gives a configuration flag value equality, a hash that agrees with it, and a text form, and
 * renders a whole flags dictionary as text. isEqual and hash use the same three fields: name, kind
 * and value. So two flags that compare equal always hash equal, and flat_hash_map lookups and
 * dictionary comparisons can rely on both. DescribeFlags sorts entries by key so the text does not
 * depend on hash-map order. It also escapes each flag's own description so that it sits inside
 * quotes.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfigurationFlag.h"

#include <algorithm>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/Values/Private/BRDValueSupport.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "platform/foundation/format.h"

bool BRDBrindleConfigurationFlag::isEqual(const platform::Object* other) const {
  // Identity shortcut; it also covers comparing a flag with itself when fields are absent.
  if (other == this) return true;
  // dynamic_cast yields null both for a null `other` and for an object of another class, so either
  // case answers false.
  const auto* flag = dynamic_cast<const BRDBrindleConfigurationFlag*>(other);
  if (flag == nullptr) return false;
  // std::optional comparison treats two absent names or values as equal and absent against present
  // as unequal.
  return name_ == flag->name_ && value_type_ == flag->value_type_ &&
         value_ == flag->value_;
}

uint64_t BRDBrindleConfigurationFlag::hash() const {
  // An absent name must still hash the same each time, so flags equal by isEqual keep equal
  // hashes.
  uint64_t hash = brd_internal::HashString(name_);
  hash = brd_internal::HashChain(hash, static_cast<uint64_t>(value_type_));
  return brd_internal::HashChain(hash, brd_internal::HashValue(value_));
}

std::string BRDBrindleConfigurationFlag::description() const {
  return platform::StringWithFormat("Flag: name:\"%@\" value:%@ valueType:%li",
                                    brd_internal::DescribeString(name_),
                                    brd_internal::DescribeValue(value_),
                                    value_type_);
}

namespace brd_internal {

std::string DescribeFlags(
    const std::optional<BRDBrindleFlagsDictionary>& flags) {
  // An absent dictionary gives "(null)", while an empty one gives "{\n}".
  if (!flags.has_value()) return "(null)";
  std::vector<const BRDBrindleFlagsDictionary::value_type*> entries;
  entries.reserve(flags->size());
  for (const auto& entry : *flags) entries.push_back(&entry);
  // Keys of a map are unique, so the ordering has no ties and the output is deterministic.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{\n";
  for (const auto* entry : entries) {
    // Backslashes and quotes in the flag text are escaped, so that name:"f" is rendered as
    // name:\"f\" inside the outer quotes.
    absl::StrAppend(&out, "    ", entry->first, " = \"",
                    absl::StrReplaceAll(entry->second.description(),
                                        {{"\\", "\\\\"}, {"\"", "\\\""}}),
                    "\";\n");
  }
  out += "}";
  return out;
}

}  // namespace brd_internal
