// Byte sinks and the array sources.

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "strings/byte_sink.h"
#include "strings/byte_source.h"
#include "testing/log_capture.h"

namespace {

using strings::ArrayByteSource;
using strings::ByteSink;
using strings::CheckedArrayByteSink;
using strings::GrowingArrayByteSink;
using strings::LimitByteSource;
using strings::NullByteSink;
using strings::StringByteSink;
using strings::UncheckedArrayByteSink;

// With 4 bytes of room and min 2, the whole buffer is lent at size 4 (the room, not the hint of
// 8). Then 6 bytes keep 4 and set the flag, and with no room left, scratch is lent.
TEST(CheckedArrayByteSinkTest, KeepsWhatFitsAndFlagsTheRest) {
  char buffer[4];
  CheckedArrayByteSink sink(buffer, sizeof(buffer));
  char scratch[8];
  size_t allocated = 0;
  EXPECT_EQ(sink.GetAppendBuffer(2, 8, scratch, sizeof(scratch), &allocated),
            buffer);  // Room: lends the rest.
  EXPECT_EQ(allocated, 4u);
  sink.Append("abcdef", 6);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(sink.NumberOfBytesWritten(), 4u);
  EXPECT_TRUE(sink.Overflowed());
  EXPECT_EQ(sink.GetAppendBuffer(1, 1, scratch, sizeof(scratch), &allocated),
            scratch);  // Full: the scratch.
  EXPECT_EQ(allocated, sizeof(scratch));
}

// Appending the lent pointer itself, buffer + 2, skips the copy but still counts the 3 bytes. That
// gives 5 written with no overflow.
TEST(CheckedArrayByteSinkTest, LentBufferIsAppendedInPlace) {
  char buffer[8];
  CheckedArrayByteSink sink(buffer, sizeof(buffer));
  sink.Append("ab", 2);
  char scratch[1];
  size_t allocated = 0;
  char* lent = sink.GetAppendBuffer(1, 1, scratch, 1, &allocated);
  ASSERT_EQ(lent, buffer + 2);
  std::memcpy(lent, "cde", 3);
  sink.Append(lent, 3);
  EXPECT_EQ(std::string(buffer, sink.NumberOfBytesWritten()), "abcde");
  EXPECT_FALSE(sink.Overflowed());
}

// The write position is lent with size max(1, 5) = 5. Appending the lent pointer just advances it
// by 2.
TEST(UncheckedArrayByteSinkTest, WritesAndLends) {
  char buffer[16] = {};
  UncheckedArrayByteSink sink(buffer);
  sink.Append("abc", 3);
  char scratch[1];
  size_t allocated = 0;
  char* lent = sink.GetAppendBuffer(1, 5, scratch, 1, &allocated);
  EXPECT_EQ(lent, buffer + 3);
  EXPECT_EQ(allocated, 5u);
  std::memcpy(lent, "de", 2);
  sink.Append(lent, 2);
  EXPECT_EQ(sink.CurrentDestination(), buffer + 5);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
}

// Starting from 10, 11 bytes need max(15, 11) = 15, and 30 more need max(22, 41) = 41. GetBuffer
// hands out all 41 bytes unshrunk, since 41 is not above 256. The emptied sink then grows again
// from zero.
TEST(GrowingArrayByteSinkTest, GrowsByHalfOrToWhatIsNeeded) {
  GrowingArrayByteSink sink(10);
  sink.Append("0123456789a", 11);
  EXPECT_EQ(sink.capacity(), 15u);  // 1.5 * 10 beats the 11 needed.
  sink.Append(std::string(30, 'x').data(), 30);
  EXPECT_EQ(sink.capacity(), 41u);  // 41 needed beats 1.5 * 15.
  size_t nbytes = 0;
  std::unique_ptr<char[]> buffer = sink.GetBuffer(&nbytes);
  EXPECT_EQ(nbytes, 41u);
  EXPECT_EQ(std::string(buffer.get(), nbytes),
            "0123456789a" + std::string(30, 'x'));
  EXPECT_EQ(sink.size(), 0u);  // Handed over: the sink is empty.
  sink.Append("z", 1);
  buffer = sink.GetBuffer(&nbytes);
  EXPECT_EQ(std::string(buffer.get(), nbytes), "z");
}

// A buffer shrinks when its capacity is above 256 and size * 4 < capacity * 3. So 1000 with 100
// used shrinks to 100, and 300 with 250 used stays (1000 is not below 900). At 257 the split falls
// between 192 (768 < 771) and 193 (772).
TEST(GrowingArrayByteSinkTest, GetBufferShrinksOnlyLargeMostlyEmptyBuffers) {
  const struct {
    size_t estimate;
    size_t written;
    size_t capacity_after;
  } kCases[] = {
      {10, 11, 15},      // Capacity not above 256: handed out unshrunk.
      {1000, 100, 100},  // Less than three quarters used: shrunk.
      {300, 250, 300},   // Three quarters or more used: kept.
      {257, 192, 192},  {257, 193, 257},
  };
  for (const auto& c : kCases) {
    GrowingArrayByteSink sink(c.estimate);
    const std::string bytes(c.written, 'q');
    sink.Append(bytes.data(), bytes.size());
    sink.ShrinkToFit();
    EXPECT_EQ(sink.capacity(), c.capacity_after)
        << c.estimate << "/" << c.written;
    size_t nbytes = 0;
    const std::unique_ptr<char[]> buffer = sink.GetBuffer(&nbytes);
    EXPECT_EQ(std::string(buffer.get(), nbytes), bytes);
  }
}

// Capacity 4 is full, so a request of (3, 10) gives max(6, 4 + 10) = 14 and lends all 10 free
// bytes. Expand(1) then gives max(21, 15) = 21, enough for the 7 + 14 bytes that follow.
TEST(GrowingArrayByteSinkTest, LendsGrownRoomAndExpands) {
  GrowingArrayByteSink sink(4);
  sink.Append("abcd", 4);
  char scratch[4];
  size_t allocated = 0;
  char* lent =
      sink.GetAppendBuffer(3, 10, scratch, sizeof(scratch), &allocated);
  EXPECT_EQ(sink.capacity(), 14u);  // 4 + max(3, 10) beats 1.5 * 4.
  EXPECT_EQ(allocated, 10u);
  std::memcpy(lent, "efg", 3);
  sink.Append(lent, 3);
  sink.Expand(1);
  EXPECT_EQ(sink.capacity(), 21u);  // 1.5 * 14 beats 14 + 1.
  sink.Append(std::string(14, '-').data(), 14);
  size_t nbytes = 0;
  const std::unique_ptr<char[]> content = sink.GetBuffer(&nbytes);
  EXPECT_EQ(std::string(content.get(), nbytes),
            "abcdefg" + std::string(14, '-'));
}

// The buffer is full, so GetAppendBuffer(1, 1) grows it to max(12, 9) = 12, and end points at byte
// 8. Appending those 8 bytes needs 16, which forces a growth to max(18, 16) = 18 while the source
// still lies in the old buffer.
TEST(GrowingArrayByteSinkTest, AppendsItsOwnBytesWhenItMustGrow) {
  GrowingArrayByteSink sink(8);
  sink.Append("12345678", 8);
  char scratch[1];
  size_t lent_size = 0;
  char* end = sink.GetAppendBuffer(1, 1, scratch, sizeof(scratch), &lent_size);
  sink.Append(end - 8, 8);  // All of its content, from its own buffer: read
                            // before that buffer is freed.
  size_t nbytes = 0;
  const std::unique_ptr<char[]> doubled = sink.GetBuffer(&nbytes);
  EXPECT_EQ(std::string(doubled.get(), nbytes), "1234567812345678");
}

// The lent pointer sits right at the end of the 5-character string, with all spare capacity as its
// size. Appending it leaves data() unchanged, showing no reallocation, while the ordinary Append
// that follows copies its bytes.
TEST(StringByteSinkTest, LentBufferBecomesContentWithoutReallocation) {
  std::string dest = "head:";
  StringByteSink sink(&dest);
  char scratch[1];
  size_t allocated = 0;
  char* lent = sink.GetAppendBuffer(5, 5, scratch, 1, &allocated);
  EXPECT_EQ(lent, dest.data() + 5);
  EXPECT_GE(allocated, 5u);
  EXPECT_EQ(allocated, dest.capacity() - 5);
  const char* storage = dest.data();
  std::memcpy(lent, "01234", 5);
  sink.Append(lent, 5);
  EXPECT_EQ(dest, "head:01234");
  EXPECT_EQ(dest.data(), storage);  // Extended in place.
  sink.Append("+tail", 5);
  EXPECT_EQ(dest, "head:01234+tail");
}

// Asking for more than the old capacity makes reserve take max(old + 11, 2 * old), so the capacity
// at least doubles. Filling all lent bytes and appending them leaves the string exactly full.
TEST(StringByteSinkTest, GrowsToAtLeastTwiceTheCapacity) {
  std::string dest;
  dest.reserve(100);
  dest = "x";
  const size_t old_capacity = dest.capacity();
  StringByteSink sink(&dest);
  char scratch[1];
  size_t allocated = 0;
  char* lent =
      sink.GetAppendBuffer(1, old_capacity + 10, scratch, 1, &allocated);
  EXPECT_GE(dest.capacity(), 2 * old_capacity);
  EXPECT_EQ(allocated, dest.capacity() - 1);
  std::memset(lent, 'y', allocated);
  sink.Append(lent, allocated);
  EXPECT_EQ(dest, "x" + std::string(allocated, 'y'));
}

// NullByteSink keeps the base's external-memory path: it appends, which discards the bytes, and
// calls release before returning.
TEST(NullByteSinkTest, DiscardsAndReleasesExternalMemoryAtOnce) {
  NullByteSink sink;
  sink.Append("abc", 3);
  bool released = false;
  sink.AppendExternalMemory(
      "abc", &released, [](void* flag) { *static_cast<bool*>(flag) = true; });
  EXPECT_TRUE(released);
  EXPECT_EQ(sink.MinAppendExternalMemoryLength(),
            std::numeric_limits<size_t>::max());
  EXPECT_EQ(sink.GetTypeId(), nullptr);
}

// The base, checked and growing sinks all stop on a min_capacity of 0 or a scratch smaller than
// min_capacity. This holds even where the growing sink would reallocate rather than lend scratch.
TEST(ByteSinkDeathTest, AppendBufferArgumentsAreChecked) {
  NullByteSink sink;
  char scratch[4];
  size_t allocated = 0;
  EXPECT_DEATH(sink.GetAppendBuffer(0, 4, scratch, 4, &allocated),
               "Check min_capacity >= 1 failed");
  EXPECT_DEATH(sink.GetAppendBuffer(5, 5, scratch, 4, &allocated),
               "Check scratch_capacity >= min_capacity failed");
  char buffer[4];
  CheckedArrayByteSink checked(buffer, 4);
  EXPECT_DEATH(checked.GetAppendBuffer(0, 4, scratch, 4, &allocated),
               "Check min_capacity >= 1 failed");
  GrowingArrayByteSink growing(4);
  EXPECT_DEATH(growing.GetAppendBuffer(5, 5, scratch, 4, &allocated),
               "Check scratch_capacity >= min_capacity");
}

// Skipping 2 and then copying 5 takes bytes from one Peek piece, leaving "789".
TEST(ArrayByteSourceTest, PeekSkipAndCopy) {
  ArrayByteSource source("0123456789");
  EXPECT_EQ(source.Available(), 10u);
  source.Skip(2);
  EXPECT_EQ(source.Peek(), "23456789");
  std::string out;
  StringByteSink sink(&out);
  source.CopyTo(&sink, 5);
  EXPECT_EQ(out, "23456");
  EXPECT_EQ(source.Peek(), "789");
}

// The limit of 4 clips Peek to "0123". Skip 1 and CopyTo 3 use up the limit, so Peek is empty
// while the array has moved on exactly 4 bytes.
TEST(LimitByteSourceTest, CutsTheUnderlyingSource) {
  ArrayByteSource array("0123456789");
  LimitByteSource limited(&array, 4);
  EXPECT_EQ(limited.Available(), 4u);
  EXPECT_EQ(limited.Peek(), "0123");
  limited.Skip(1);
  std::string out;
  StringByteSink sink(&out);
  limited.CopyTo(&sink, 3);
  EXPECT_EQ(out, "123");
  EXPECT_EQ(limited.Available(), 0u);
  EXPECT_EQ(limited.Peek(), "");
  EXPECT_EQ(array.Peek(),
            "456789");  // The underlying source moved on by exactly the limit.
}

// Only 3 of the 10 requested bytes exist: they are copied, then the empty Peek logs once and
// CopyTo returns.
TEST(ByteSourceTest, CopyToPastTheEndLogsAndStops) {
  vt_testing::ScopedLogCapture logs;
  ArrayByteSource source("abc");
  std::string out;
  StringByteSink sink(&out);
  source.CopyTo(&sink, 10);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(logs.Count("ByteSource::CopyTo() overran input."), 1);
}

TEST(ByteSourceDeathTest, SkippingPastTheEndIsACallerError) {
  ArrayByteSource source("abc");
  // Debug builds stop; others skip what is left and never read past the bytes.
  EXPECT_DEBUG_DEATH(source.Skip(4), "Check failed");
  ArrayByteSource other("abc");
  LimitByteSource limited(&other, 2);
  EXPECT_DEBUG_DEATH(limited.Skip(3), "Check failed");
#ifdef NDEBUG
  EXPECT_EQ(source.Available(), 0u);
  EXPECT_EQ(limited.Available(), 0u);
  // In non-debug builds the limit clipped Skip to 2, so the array still holds "c".
  EXPECT_EQ(other.Peek(), "c");
#endif
}

}  // namespace
