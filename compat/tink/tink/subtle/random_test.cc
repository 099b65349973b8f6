#include "tink/subtle/random.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace crypto {
namespace tink {
namespace subtle {
namespace {

TEST(RandomTest, KeyBytesHaveTheAskedLengthAndDiffer) {
  EXPECT_TRUE(Random::GetRandomKeyBytes(0).empty());
  const util::SecretData a = Random::GetRandomKeyBytes(32);
  const util::SecretData b = Random::GetRandomKeyBytes(32);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Random::GetRandomKeyBytes(17).size(), 17u);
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
}

std::string SmallDraws(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(Random::GetRandomUInt8());
  return out;
}

TEST(RandomTest, ForkedChildDrawsOtherBytesThanItsParent) {
  // The first draw fills this thread's buffer of small values; a child that
  // reused it would hand out the parent's next bytes (and so the same IVs).
  Random::GetRandomUInt8();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string draws = SmallDraws(32);
    const bool written = write(pipe_fds[1], draws.data(), draws.size()) ==
                         static_cast<ssize_t>(draws.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string child_draws(32, '\0');
  ASSERT_EQ(read(pipe_fds[0], child_draws.data(), child_draws.size()), 32);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_NE(SmallDraws(32), child_draws);
}

}  // namespace
}  // namespace subtle
}  // namespace tink
}  // namespace crypto
