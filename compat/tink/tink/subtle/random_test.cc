#include "tink/subtle/random.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace crypto {
namespace tink {
namespace subtle {
namespace {

TEST(RandomTest, BytesHaveTheAskedLengthAndDiffer) {
  EXPECT_TRUE(Random::GetRandomBytes(0).empty());
  const std::string a = Random::GetRandomBytes(32);
  const std::string b = Random::GetRandomBytes(32);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Random::GetRandomKeyBytes(17).size(), 17u);

  std::string buffer(24, '\0');
  ASSERT_TRUE(Random::GetRandomBytes(absl::MakeSpan(buffer)).ok());
  EXPECT_NE(buffer, std::string(24, '\0'));
}

TEST(RandomTest, SmallIntegersCoverTheirRange) {
  // 4096 draws of a byte miss a given value with probability (255/256)^4096,
  // about 1e-7.
  std::set<uint8_t> seen;
  for (int i = 0; i < 4096; ++i) seen.insert(Random::GetRandomUInt8());
  EXPECT_EQ(seen.size(), 256u);

  std::set<uint32_t> words;
  for (int i = 0; i < 64; ++i) words.insert(Random::GetRandomUInt32());
  EXPECT_GT(words.size(), 60u);
  std::set<uint16_t> halves;
  for (int i = 0; i < 64; ++i) halves.insert(Random::GetRandomUInt16());
  EXPECT_GT(halves.size(), 50u);
}

}  // namespace
}  // namespace subtle
}  // namespace tink
}  // namespace crypto
