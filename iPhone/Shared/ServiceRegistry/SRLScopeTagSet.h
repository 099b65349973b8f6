#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLSCOPETAGSET_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLSCOPETAGSET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/keyed_archiver.h"

// A scope tag: any codable object (an account, say). Tags compare with isEqual
// and hash with hash, so a tag type keeps the two consistent and does not
// change once used as a tag.
using SRLScopeTag = platform::Codable;
using SRLScopeTagRef = std::shared_ptr<const SRLScopeTag>;

// The scope dimensions a caller supplies tags for, one bit each: 0 is the app
// scope, bit 0 the account scope.
using SRLScopeType = uint32_t;
inline constexpr SRLScopeType SRLScopeTypeApp = 0;
inline constexpr SRLScopeType SRLScopeTypeAccount = 1;

inline constexpr size_t SRLScopeTagSetCapacity = 4;

// Up to four tags, filling the slots from the first without gaps; the empty set
// is the app scope. Passed by value. The slots hold their tags (copying a set
// shares them), so a set stays valid on its own; creating, comparing, hashing
// and masking allocate nothing.
struct SRLScopeTagSet {
  SRLScopeTagRef tags[SRLScopeTagSetCapacity];
};

SRLScopeTagSet SRLScopeTagSetCreateWithZeroTags();
// The tags in argument order; any null tag is the fault "Scope tag must not be
// nil!" and gives the empty set, never a partial one.
SRLScopeTagSet SRLScopeTagSetCreateWithOneTag(SRLScopeTagRef t1);
SRLScopeTagSet SRLScopeTagSetCreateWithTwoTags(SRLScopeTagRef t1,
                                               SRLScopeTagRef t2);
SRLScopeTagSet SRLScopeTagSetCreateWithThreeTags(SRLScopeTagRef t1,
                                                 SRLScopeTagRef t2,
                                                 SRLScopeTagRef t3);
SRLScopeTagSet SRLScopeTagSetCreateWithFourTags(SRLScopeTagRef t1,
                                                SRLScopeTagRef t2,
                                                SRLScopeTagRef t3,
                                                SRLScopeTagRef t4);
// More than four tags is a fault and gives the empty set.
SRLScopeTagSet SRLScopeTagSetCreateWithTags(
    const std::vector<SRLScopeTagRef>& tags);

// The number of leading filled slots.
size_t SRLScopeTagSetGetCount(const SRLScopeTagSet& set);
// The tag in slot `index`; an index above 3 or an empty slot is the fault
// "Tags' index out of bounds." and gives null.
SRLScopeTagRef SRLScopeTagSetTagForIndex(const SRLScopeTagSet& set,
                                         size_t index);
SRLScopeTagRef SRLScopeTagSetCFRefTypeForIndex(const SRLScopeTagSet& set,
                                               size_t index);
// Whether one of the leading tags equals `tag`; null is in no set.
bool SRLScopeTagSetContainsTag(const SRLScopeTagSet& set,
                               const SRLScopeTag* tag);
// Slot by slot from the first: two empty slots end the comparison as equal.
bool SRLScopeTagSetIsEqual(const SRLScopeTagSet& a, const SRLScopeTagSet& b);
// h = 2147483647, then h = 41 h + hash(tag) for each leading tag (wrapping).
uint64_t SRLScopeTagSetHash(const SRLScopeTagSet& set);
// The tags of `apiScope`'s dimensions narrowed to `implScope`'s: for each bit
// of implScope from the lowest, the tag at the position of that bit among
// apiScope's bits. Faults (and the empty set) when the set does not hold one
// tag per apiScope bit or implScope is not within apiScope.
SRLScopeTagSet SRLScopeTagSetMaskingWithScopes(const SRLScopeTagSet& set,
                                               SRLScopeType apiScope,
                                               SRLScopeType implScope);
// The slots own their tags here, so keeping a set keeps its tags: these two
// have nothing left to do and exist for the code that calls them.
void SRLScopeTagSetRetainRefs(const SRLScopeTagSet& set);
void SRLScopeTagSetReleaseRefs(const SRLScopeTagSet& set);
// The leading tags, in order.
std::vector<SRLScopeTagRef> SRLScopeTagSetMakeArray(const SRLScopeTagSet& set);

// SRLScopeTagSetHasher and equality, for hash maps keyed by tag sets.
struct SRLScopeTagSetHasher {
  size_t operator()(const SRLScopeTagSet& set) const {
    return static_cast<size_t>(SRLScopeTagSetHash(set));
  }
};
struct SRLScopeTagSetEqual {
  bool operator()(const SRLScopeTagSet& a, const SRLScopeTagSet& b) const {
    return SRLScopeTagSetIsEqual(a, b);
  }
};

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLSCOPETAGSET_H_
