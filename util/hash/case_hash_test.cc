#include "util/hash/case_hash.h"

#include <string>

#include "absl/container/flat_hash_set.h"
#include "gtest/gtest.h"

namespace {

TEST(StringPieceCaseHashTest, AsciiCaseDoesNotMatter) {
  const StringPieceCaseHash hash;
  EXPECT_EQ(hash("Content-Type"), hash("content-type"));
  EXPECT_EQ(hash("ABC123xyz"), hash("abc123XYZ"));
  // Only letters fold: the punctuation 0x20 away from '@' and '[' is other
  // text, which a blind OR of 0x20 would merge.
  EXPECT_NE(hash("@"), hash("`"));
  EXPECT_NE(hash("["), hash("{"));
  // Non-ASCII bytes are left alone: "\xc4" (Ä in Latin-1) is not "\xe4".
  EXPECT_NE(hash("\xc4"), hash("\xe4"));
  EXPECT_NE(hash("abc"), hash("abd"));
}

}  // namespace
