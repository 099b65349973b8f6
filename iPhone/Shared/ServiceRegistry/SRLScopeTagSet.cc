/*
 * Builds, reads, compares and narrows fixed-size sets of up to four shared scope tags. Creators
 * fill slots from the first and, on bad input, report a fault and return the empty set instead of
 * a partial one. Count, lookup, contains, hash and array conversion walk the slots from the first
 * and stop at the first empty slot, so they rely on that gap-free layout.
 */
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"

#include <bit>

#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"

namespace {

// Used by the fixed-arity creators, which pass one to four tags, so i stays within the slots. A
// null tag drops the tags already copied.
SRLScopeTagSet FromTags(std::initializer_list<SRLScopeTagRef> tags) {
  SRLScopeTagSet set;
  size_t i = 0;
  for (const SRLScopeTagRef& tag : tags) {
    if (tag == nullptr) {
      SRL_REPORT_FAULT("Scope tag must not be nil!");
      return SRLScopeTagSet{};
    }
    set.tags[i++] = tag;
  }
  return set;
}

}  // namespace

SRLScopeTagSet SRLScopeTagSetCreateWithZeroTags() { return SRLScopeTagSet{}; }

SRLScopeTagSet SRLScopeTagSetCreateWithOneTag(SRLScopeTagRef t1) {
  return FromTags({std::move(t1)});
}

SRLScopeTagSet SRLScopeTagSetCreateWithTwoTags(SRLScopeTagRef t1,
                                               SRLScopeTagRef t2) {
  return FromTags({std::move(t1), std::move(t2)});
}

SRLScopeTagSet SRLScopeTagSetCreateWithThreeTags(SRLScopeTagRef t1,
                                                 SRLScopeTagRef t2,
                                                 SRLScopeTagRef t3) {
  return FromTags({std::move(t1), std::move(t2), std::move(t3)});
}

SRLScopeTagSet SRLScopeTagSetCreateWithFourTags(SRLScopeTagRef t1,
                                                SRLScopeTagRef t2,
                                                SRLScopeTagRef t3,
                                                SRLScopeTagRef t4) {
  return FromTags({std::move(t1), std::move(t2), std::move(t3), std::move(t4)});
}

SRLScopeTagSet SRLScopeTagSetCreateWithTags(
    const std::vector<SRLScopeTagRef>& tags) {
  // Checked before copying, so an oversized vector gives the empty set rather than a truncated
  // one.
  if (tags.size() > SRLScopeTagSetCapacity) {
    SRL_REPORT_FAULT(
        "SRLScopeTagSet only supports up to %lu tags, but received %lu.",
        static_cast<unsigned long>(SRLScopeTagSetCapacity),  // NOLINT
        static_cast<unsigned long>(tags.size()));            // NOLINT
    return SRLScopeTagSet{};
  }
  SRLScopeTagSet set;
  for (size_t i = 0; i < tags.size(); ++i) set.tags[i] = tags[i];
  return set;
}

// Counts the leading filled slots: tags in slots 0 and 1 give 2, and a full set stops at the bound
// of 4.
size_t SRLScopeTagSetGetCount(const SRLScopeTagSet& set) {
  size_t count = 0;
  while (count < SRLScopeTagSetCapacity && set.tags[count] != nullptr) ++count;
  return count;
}

SRLScopeTagRef SRLScopeTagSetTagForIndex(const SRLScopeTagSet& set,
                                         size_t index) {
  // The capacity check comes first so that set.tags is never read past its end.
  if (index >= SRLScopeTagSetCapacity || set.tags[index] == nullptr) {
    SRL_REPORT_FAULT("Tags' index out of bounds.");
    return nullptr;
  }
  return set.tags[index];
}

SRLScopeTagRef SRLScopeTagSetCFRefTypeForIndex(const SRLScopeTagSet& set,
                                               size_t index) {
  return SRLScopeTagSetTagForIndex(set, index);
}

bool SRLScopeTagSetContainsTag(const SRLScopeTagSet& set,
                               const SRLScopeTag* tag) {
  if (tag == nullptr) return false;
  for (size_t i = 0; i < SRLScopeTagSetCapacity && set.tags[i] != nullptr; ++i)
    if (platform::ObjectsEqual(set.tags[i].get(), tag)) return true;
  return false;
}

bool SRLScopeTagSetIsEqual(const SRLScopeTagSet& a, const SRLScopeTagSet& b) {
  // With slots filled from the first, two empty slots at the same index mean every later slot is
  // empty in both sets. One empty and one filled slot means the counts differ.
  for (size_t i = 0; i < SRLScopeTagSetCapacity; ++i) {
    const SRLScopeTag* x = a.tags[i].get();
    const SRLScopeTag* y = b.tags[i].get();
    if (x == nullptr && y == nullptr) return true;
    if (x == nullptr || y == nullptr) return false;
    if (!platform::ObjectsEqual(x, y)) return false;
  }
  return true;
}

uint64_t SRLScopeTagSetHash(const SRLScopeTagSet& set) {
  uint64_t h = 2147483647u;
  // Folds each leading tag's hash in slot order, so tag order feeds into the result. The unsigned
  // arithmetic wraps modulo 2^64.
  for (size_t i = 0; i < SRLScopeTagSetCapacity && set.tags[i] != nullptr; ++i)
    h = 41 * h + set.tags[i]->hash();
  return h;
}

SRLScopeTagSet SRLScopeTagSetMaskingWithScopes(const SRLScopeTagSet& set,
                                               SRLScopeType apiScope,
                                               SRLScopeType implScope) {
  // The set must hold exactly one tag per apiScope bit, so apiScope 0b101 needs two tags.
  if (SRLScopeTagSetGetCount(set) !=
      static_cast<size_t>(std::popcount(apiScope))) {
    SRL_REPORT_FAULT("The tag set must contain all API scope tags.");
    return SRLScopeTagSet{};
  }
  // Equal scopes need no narrowing, so the input set comes back unchanged.
  if (implScope == apiScope) return set;
  // Any implScope bit outside apiScope has no tag to take.
  if ((implScope & ~apiScope) != 0) {
    SRL_REPORT_FAULT(
        "The API scope must be a superset of the implementation's scope");
    return SRLScopeTagSet{};
  }
  SRLScopeTagSet masked;
  size_t out = 0;
  // Worked case: apiScope 0b101 with tags [A, B] and implScope 0b100. Only bit 2 is set, and the
  // API bits below it are 0b001, so position is 1 and masked holds [B]. Bits are visited from the
  // lowest, so the output keeps the API order.
  for (int bit = 0; bit < 32; ++bit) {
    const SRLScopeType mask = SRLScopeType{1} << bit;
    if ((implScope & mask) == 0) continue;
    // The tag's position is the number of API bits below this one.
    const int position = std::popcount(apiScope & (mask - 1));
    masked.tags[out++] = set.tags[position];
  }
  return masked;
}

void SRLScopeTagSetRetainRefs(const SRLScopeTagSet&) {}

void SRLScopeTagSetReleaseRefs(const SRLScopeTagSet&) {}

std::vector<SRLScopeTagRef> SRLScopeTagSetMakeArray(const SRLScopeTagSet& set) {
  std::vector<SRLScopeTagRef> tags;
  tags.reserve(SRLScopeTagSetCapacity);
  for (size_t i = 0; i < SRLScopeTagSetCapacity && set.tags[i] != nullptr; ++i)
    tags.push_back(set.tags[i]);
  return tags;
}
