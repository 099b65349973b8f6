/*
 * Tests UnicodeText's validating fills (CopyUTF8, TakeOwnershipOfUTF8, PointToUTF8), its ownership
 * and capacity rules, appends and copies whose source is the text itself, iteration, conversion
 * and search, and the fatal checks on iterator ranges and sizes. The PointToUTF8 warning is
 * throttled for the whole process, so the fixture installs a fake throttle clock and moves it well
 * forward for each test. Tests then add to fake_seconds to step inside or past the throttle
 * window. ScopedLogCapture collects the warnings, which tests count by substring. Death tests use
 * their own fixture, whose text is "a" followed by the two-byte é.
 */
#include "util/utf8/unicodetext.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "absl/log/internal/log_every_n_sec.h"
#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies exactly utf8_length bytes from utf8_data, so comparisons see the text's bytes, including
// repaired blanks, and need no terminator.
std::string Bytes(const UnicodeText& t) {
  return std::string(t.utf8_data(), t.utf8_length());
}

// The throttled warning of PointToUTF8 is process-wide: each test that needs it
// opens with a clock far past the previous test's.
std::atomic<int64_t> fake_seconds{0};
// The throttle clock reads the atomic counter as Unix seconds, so tests move time only by adding
// to fake_seconds.
absl::Time FakeNow() { return absl::FromUnixSeconds(fake_seconds.load()); }

class UnicodeTextTest : public ::testing::Test {
 protected:
  UnicodeTextTest() {
    // A jump of 100000 seconds puts the first PointToUTF8 warning of this test far outside any
    // window opened by an earlier test.
    fake_seconds += 100000;
    absl::log_internal::SetThrottleClockForTesting(&FakeNow);
  }
  ~UnicodeTextTest() override {
    // Clears the test clock installed by the constructor so it does not outlive this test.
    absl::log_internal::SetThrottleClockForTesting(nullptr);
  }
};

TEST_F(UnicodeTextTest, ValidatingFillsRepairEachBadCharacterOrByteToOneBlank) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Each invalid character or stray byte becomes one blank, but a truncated character is repaired
  // byte by byte: "a\xE2\x82" keeps "a" and turns each of its two trailing bytes into a blank,
  // giving "a  ".
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a b"},
      {"a\xEF\xBF\xBE"
       "b",
       "a b"},  // U+FFFE, well-formed but not interchange: one blank.
      {"a\xED\xA0\x80"
       "b",
       "a b"},  // Encoded surrogate.
      {"a\x01"
       "b",
       "a b"},               // Control character.
      {"a\xE2\x82", "a  "},  // Cut off at the end: one blank per byte.
      {"\xC3\xA9\xF0\x9F\x98\x80",
       "\xC3\xA9\xF0\x9F\x98\x80"},  // Valid: unchanged.
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::CHexEscape(c.in));
    // Only inputs that the repair leaves unchanged are valid, so equality of input and expected
    // output marks the valid cases.
    const bool valid = c.in == c.want;
    fake_seconds += 1000;  // Past PointToUTF8's throttle.
    vt_testing::ScopedLogCapture logs;
    UnicodeText copied;
    copied.CopyUTF8(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(Bytes(copied), c.want);
    // CopyUTF8 owns its bytes whether or not they needed repair.
    EXPECT_TRUE(copied.repr().owned());

    // Four spare bytes let the test tell the capacity it passes apart from the length.
    char* buf = new char[c.in.size() + 4];
    memcpy(buf, c.in.data(), c.in.size());
    UnicodeText taken;
    taken.TakeOwnershipOfUTF8(buf, static_cast<int>(c.in.size()),
                              static_cast<int>(c.in.size()) + 4);
    EXPECT_EQ(Bytes(taken), c.want);
    EXPECT_EQ(taken.repr().capacity(), static_cast<int>(c.in.size()) + 4);

    UnicodeText pointed;
    pointed.PointToUTF8(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(Bytes(pointed), c.want);
    // Valid input is aliased, but repairing invalid input needs a private buffer, so ownership
    // flips exactly for the invalid cases.
    EXPECT_EQ(pointed.repr().owned(), !valid);
    // For invalid input each of the three fills warns once, giving 3.
    EXPECT_EQ(logs.Count("UTF-8 buffer is not interchange-valid"),
              valid ? 0 : 3);
  }
}

// The first bytes are escaped with Utf8SafeCHexEscape, which leaves bytes above
// 0x7F as they are.
TEST_F(UnicodeTextTest, WarningNamesSizeFirstBytesAndStack) {
  vt_testing::ScopedLogCapture logs;
  UnicodeText t;
  t.CopyUTF8(
      "a\xFF"
      "b",
      3);
  t.CopyUTF8(
      "a\xFF"
      "b",
      3);  // Every invalid copy logs.
  // Copies are not throttled, so two identical invalid copies log twice.
  ASSERT_EQ(logs.Count("not interchange-valid"), 2);
  EXPECT_THAT(
      logs.texts()[0],
      StartsWith(
          "UTF-8 buffer is not interchange-valid. Buffer size 3 first bytes: "
          "'a\xFF"
          "b' callstack:\nStack trace:\n"));
  EXPECT_EQ(logs.entries()[0].severity, absl::LogSeverity::kWarning);

  logs.Clear();
  // 21 bytes, but the warning shows only the first 16 ("xxxxxxxxxxxxxxxx") while reporting the
  // full size.
  const std::string long_text = std::string(20, 'x') + "\x01";
  t.CopyUTF8(long_text.data(), static_cast<int>(long_text.size()));
  EXPECT_THAT(
      logs.texts().at(0),
      HasSubstr("Buffer size 21 first bytes: 'xxxxxxxxxxxxxxxx' callstack:"));
}

// The first warning logs; the second, at the same instant, and the third, 599 seconds later, are
// suppressed; one more second reaches 600 and logs again.
TEST_F(UnicodeTextTest, PointToUTF8LogsAtMostOncePerTenMinutes) {
  vt_testing::ScopedLogCapture logs;
  UnicodeText t;
  t.PointToUTF8("a\xFF", 2);
  t.PointToUTF8("b\xFF", 2);
  fake_seconds += 599;
  t.PointToUTF8("c\xFF", 2);
  EXPECT_EQ(logs.Count("not interchange-valid"), 1);
  // A suppressed warning still leaves the text repaired: "c\xFF" becomes "c ".
  EXPECT_EQ(Bytes(t), "c ");
  fake_seconds += 1;
  t.PointToUTF8("d\xFF", 2);
  EXPECT_EQ(logs.Count("not interchange-valid"), 2);
}

TEST_F(UnicodeTextTest, PointToUTF8OfValidBytesIsAnAlias) {
  const char text[] = "hello";
  UnicodeText t;
  t.PointToUTF8(text, 5);
  // The alias keeps the caller's pointer, and its capacity equals the length, 5.
  EXPECT_EQ(t.utf8_data(), text);
  EXPECT_FALSE(t.repr().owned());
  EXPECT_EQ(t.repr().capacity(), 5);
  EXPECT_THAT(t.repr().DebugString(), HasSubstr("size=5 capacity=5 Alias}"));
  EXPECT_THAT(t.DebugString(), HasSubstr(" chars=5 repr={Repr "));
}

TEST_F(UnicodeTextTest,
       PointToUTF8WithStatusReportsTheFirstBadIndexAndKeepsTheText) {
  UnicodeText t;
  t.CopyUTF8("keep", 4);
  // Byte 2 is the first bad one; on failure the earlier text "keep" stays in place.
  const absl::Status s = t.PointToUTF8WithStatus("ab\xFF");
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(
      s.message(),
      "UTF-8 buffer is not interchange-valid, first invalid byte index: 2");
  EXPECT_EQ(Bytes(t), "keep");
  const std::string good = "fine";
  EXPECT_TRUE(t.PointToUTF8WithStatus(good).ok());
  // On success the text aliases the string's own buffer.
  EXPECT_EQ(t.utf8_data(), good.data());
}

TEST_F(UnicodeTextTest, CapacityFollowsTheGrowthRule) {
  const std::string ten = "0123456789";
  UnicodeText alias;
  alias.PointToUTF8(ten.data(), 10);
  alias.UnsafeAppendUTF8("",
                         0);  // Even appending nothing makes an alias owned.
  EXPECT_TRUE(alias.repr().owned());
  // Turning a 10-byte alias into an owned buffer gives capacity 35.
  EXPECT_EQ(alias.repr().capacity(), 35);
  EXPECT_NE(alias.utf8_data(), ten.data());
  EXPECT_EQ(Bytes(alias), ten);

  UnicodeText five;
  five.CopyUTF8("abcde", 5);
  // The copy constructor gives a 5-byte text capacity 20 but a 30-byte text exactly 30.
  EXPECT_EQ(UnicodeText(five).repr().capacity(), 20);
  const std::string thirty(30, 'x');
  UnicodeText big;
  big.CopyUTF8(thirty.data(), 30);
  EXPECT_EQ(UnicodeText(big).repr().capacity(), 30);

  // A copy into an owned buffer that is large enough reuses it; a copy of
  // nothing frees it.
  const char* before = big.utf8_data();
  big.CopyUTF8("abc", 3);
  EXPECT_EQ(big.utf8_data(), before);
  // Copying zero bytes leaves a null pointer and capacity 0, yet the text still counts as owned.
  big.CopyUTF8("", 0);
  EXPECT_EQ(big.utf8_data(), nullptr);
  EXPECT_EQ(big.repr().capacity(), 0);
  EXPECT_TRUE(big.repr().owned());
}

TEST_F(UnicodeTextTest, SelfAppendAndSelfCopySurviveReallocation) {
  UnicodeText t;
  t.CopyUTF8("abcdefghijklmnopqrst",
             20);  // Capacity 20: any append reallocates.
  // The source is t's own buffer, which the reallocation replaces, so the result shows the bytes
  // were read correctly across it.
  t.append(t);
  EXPECT_EQ(Bytes(t), "abcdefghijklmnopqrstabcdefghijklmnopqrst");
  UnicodeText u;
  u.CopyUTF8("0123456789abcdefghij", 20);
  // Appends u's own first five characters, "01234".
  u.append(u.begin(), u.MakeIterator(u.utf8_data() + 5));
  EXPECT_EQ(Bytes(u), "0123456789abcdefghij01234");
  // Copies bytes 10 to 14 of u's own buffer, "abcde", over the whole text.
  u.UnsafeCopyUTF8(u.utf8_data() + 10, 5);
  EXPECT_EQ(Bytes(u), "abcde");

  UnicodeText alias;
  const std::string s = "xyz";
  alias.PointToUTF8(s.data(), 3);
  // The alias grows into an owned buffer, so the caller's string s stays "xyz".
  alias.append(alias);
  EXPECT_EQ(Bytes(alias), "xyzxyz");
  EXPECT_EQ(s, "xyz");

  // An alias of a range of the text's own buffer keeps the buffer.
  UnicodeText own;
  own.CopyUTF8("hello world", 11);
  // Repoints the text at its own "world" range; the owned buffer must stay alive for those bytes
  // to remain readable.
  own.PointTo(own.MakeIterator(own.utf8_data() + 6), own.end());
  EXPECT_EQ(Bytes(own), "world");
  // Pointing a text at itself leaves it as it was.
  own.PointTo(own);
  EXPECT_EQ(Bytes(own), "world");
}

TEST_F(UnicodeTextTest, MoveHandsOverOwnership) {
  UnicodeText a;
  a.CopyUTF8("moved", 5);
  const char* data = a.utf8_data();
  UnicodeText b(std::move(a));
  EXPECT_EQ(b.utf8_data(), data);
  EXPECT_TRUE(b.repr().owned());
  // After the move a still points at the bytes but must not free them.
  EXPECT_FALSE(a.repr().owned());  // NOLINT(bugprone-use-after-move): the
                                   // source no longer frees the buffer.
  UnicodeText c;
  c.CopyUTF8("old", 3);
  c = std::move(b);
  EXPECT_EQ(Bytes(c), "moved");
  a.clear();
  // clear resets the moved-from text to an empty owned state with a null pointer.
  EXPECT_TRUE(a.repr().owned());
  EXPECT_EQ(a.utf8_data(), nullptr);
}

TEST_F(UnicodeTextTest, TakeOwnershipOfTheHeldBufferKeepsCapacity) {
  UnicodeText t;
  t.CopyUTF8(
      "ab\x01"
      "cdefghijklmnopqrstuvw",
      24);
  // held is t's own buffer; writing through it changes t's text without a fill.
  char* held = const_cast<char*>(t.utf8_data());
  const int capacity = t.repr().capacity();
  held[2] = '\x01';
  t.UnsafeTakeOwnershipOfUTF8(held, 3, 999);  // Changes nothing.
  EXPECT_EQ(t.utf8_length(), 24);
  EXPECT_EQ(t.repr().capacity(), capacity);
  vt_testing::ScopedLogCapture logs;
  // Only the 3 given bytes are kept and checked: \x01 becomes a blank, while the capacity stays
  // the old one rather than 999.
  t.TakeOwnershipOfUTF8(held, 3, 999);  // Checks and repairs the given length.
  EXPECT_EQ(Bytes(t), "ab ");
  EXPECT_EQ(t.repr().capacity(), capacity);
  EXPECT_EQ(logs.Count("not interchange-valid"), 1);
}

TEST_F(UnicodeTextTest, PushBack) {
  struct Case {
    int codepoint;
    std::string want;
    const char* warning;
  };
  // Tab 0x09 is interchange-valid, but vertical tab 0x0B is not; -1 is printed as its unsigned
  // value 0xffffffff; each rejected code point is written as one blank with one warning.
  const Case cases[] = {
      {0x41, "A", nullptr},
      {0x09, "\t", nullptr},
      {0x0B, " ", "Not an interchange-valid Unicode code point: 0xb"},
      {0xFFFE, " ", "Not an interchange-valid Unicode code point: 0xfffe"},
      {0xD800, " ", "Not an interchange-valid Unicode code point: 0xd800"},
      {-1, " ", "Not an interchange-valid Unicode code point: 0xffffffff"},
      {0x110000, " ", "Not an interchange-valid Unicode code point: 0x110000"},
      {0xE9, "\xC3\xA9", nullptr},
      {0x20AC, "\xE2\x82\xAC", nullptr},
      {0x1F600, "\xF0\x9F\x98\x80", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepoint);
    vt_testing::ScopedLogCapture logs;
    UnicodeText t;
    t.push_back(c.codepoint);
    EXPECT_EQ(Bytes(t), c.want);
    if (c.warning == nullptr) {
      EXPECT_TRUE(logs.texts().empty());
    } else {
      ASSERT_EQ(logs.texts().size(), 1u);
      EXPECT_EQ(logs.texts()[0], c.warning);
    }
  }
}

TEST_F(UnicodeTextTest, CountsDecodesAndConverts) {
  UnicodeText t;
  // 1 + 2 + 3 + 4 bytes for four code points, so size is 4 and utf8_length is 10.
  t.CopyUTF8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10);
  EXPECT_EQ(t.size(), 4);
  EXPECT_EQ(t.utf8_length(), 10);
  // Uppercase hex per code point, each followed by a space; an empty text gives "".
  EXPECT_EQ(CodepointString(t), "61 E9 20AC 1F600 ");
  EXPECT_EQ(CodepointString(UnicodeText()), "");
  EXPECT_EQ(UnicodeTextToUTF32(t),
            (std::u32string{0x61, 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(distance(t.begin(), t.end()), 4);

  std::u32string back;
  for (auto it = t.rbegin(); it != t.rend(); ++it) back.push_back(*it);
  EXPECT_EQ(back, (std::u32string{0x1F600, 0x20AC, 0xE9, 0x61}));

  UnicodeText::const_iterator it = t.begin();
  ++it;
  // Four bytes hold the longest UTF-8 character.
  char out[4];
  EXPECT_EQ(it.get_utf8(out), 2);
  EXPECT_EQ(it.get_utf8_string(), "\xC3\xA9");
  EXPECT_EQ(it.utf8_length(), 2);
  EXPECT_THAT(it.DebugString(), StartsWith("{iter 0x"));

  vt_testing::ScopedLogCapture logs;
  // A surrogate and a value above U+10FFFF each become a blank, and this conversion logs nothing.
  const UnicodeText u =
      UTF32ToUnicodeText(std::u32string{0x41, 0xD800, 0x1F600, 0x80000000u});
  EXPECT_EQ(Bytes(u), "A \xF0\x9F\x98\x80 ");
  EXPECT_TRUE(logs.texts().empty());
}

TEST_F(UnicodeTextTest, StepBackFromEndLandsOnLeadByte) {
  UnicodeText t;
  t.CopyUTF8("x\xE2\x82\xAC", 4);
  UnicodeText::const_iterator it = t.end();
  // Stepping back from end skips both trail bytes and lands on the lead byte at offset 1.
  --it;
  EXPECT_EQ(it.utf8_data(), t.utf8_data() + 1);
  EXPECT_EQ(*it, 0x20ACu);
}

TEST_F(UnicodeTextTest, FindAndEquality) {
  UnicodeText hay;
  hay.CopyUTF8("abcabc", 6);
  UnicodeText needle;
  needle.CopyUTF8("bc", 2);
  UnicodeText missing;
  missing.CopyUTF8("zz", 2);
  EXPECT_EQ(hay.find(needle).utf8_data(), hay.utf8_data() + 1);
  // Searching from offset 2 skips the first "bc" and finds the second at offset 4.
  EXPECT_EQ(hay.find(needle, hay.MakeIterator(hay.utf8_data() + 2)).utf8_data(),
            hay.utf8_data() + 4);
  EXPECT_EQ(hay.find(missing), hay.end());
  const UnicodeText::const_iterator start =
      hay.MakeIterator(hay.utf8_data() + 3);
  // An empty needle matches at the start position itself.
  EXPECT_EQ(hay.find(UnicodeText(), start), start);
  EXPECT_FALSE(hay.HasReplacementChar());
  UnicodeText replacement;
  replacement.CopyUTF8("a\xEF\xBF\xBD", 4);
  EXPECT_TRUE(replacement.HasReplacementChar());

  UnicodeText alias;
  const std::string same = "abcabc";
  alias.PointToUTF8(same.data(), 6);
  // Equality compares bytes, so an alias equals an owned text with the same content.
  EXPECT_TRUE(alias == hay);
  EXPECT_TRUE(hay == hay);
  EXPECT_TRUE(needle != hay);
  EXPECT_EQ(UnicodeText::UTF8Substring(hay.begin(), start), "abc");
}

class UnicodeTextDeathTest : public ::testing::Test {
 protected:
  UnicodeTextDeathTest() { t.CopyUTF8("a\xC3\xA9", 3); }
  UnicodeText t;
};

TEST_F(UnicodeTextDeathTest, IteratorRangesMustBeOrdered) {
  const UnicodeText::const_iterator first = t.begin();
  const UnicodeText::const_iterator last = t.end();
  // Each of the four range-taking entry points checks that first does not come after last.
  EXPECT_DEATH(UnicodeText(last, first),
               "Check failed: first <= last +Incompatible iterators");
  EXPECT_DEATH(UnicodeText::UTF8Substring(last, first),
               "Check failed: first <= last +Incompatible iterators");
  EXPECT_DEATH(t.append(last, first),
               "Check failed: first <= last +Incompatible iterators");
  EXPECT_DEATH(UnicodeText().PointTo(last, first),
               "Check failed: first <= last +Incompatible iterators");
}

TEST_F(UnicodeTextDeathTest, MakeIteratorChecksInOrder) {
  // The checks run in this order: null, before the start, past the end (offset 4 of a 3-byte
  // text), then a trail byte (offset 2 is the second byte of é).
  EXPECT_DEATH(t.MakeIterator(nullptr), "Check failed: p != nullptr");
  EXPECT_DEATH(t.MakeIterator(t.utf8_data() - 1), "Check failed: p >= start");
  EXPECT_DEATH(t.MakeIterator(t.utf8_data() + 4), "Check failed: p <= end");
  EXPECT_DEATH(t.MakeIterator(t.utf8_data() + 2),
               "Check failed: p == end \\|\\| !UniLib::IsTrailByte\\(\\*p\\)");
}

TEST_F(UnicodeTextDeathTest, FindStartMustLieInTheText) {
  UnicodeText other;
  other.CopyUTF8("zzz", 3);
  // other's begin or end is picked so that start lies below or above t's bytes, and the pattern
  // accepts either bound's message.
  EXPECT_DEATH(
      t.find(t, other.begin() < t.begin() ? other.begin() : other.end()),
      "Check failed: start_pos.utf8_data\\(\\) (>=|<=) utf8_data\\(\\)( \\+ "
      "utf8_length\\(\\))? "
      "\\(0x[0-9a-f]+ vs. 0x[0-9a-f]+\\)");
}

TEST_F(UnicodeTextDeathTest, GrowingPastTheSizeLimitStopsBeforeAllocating) {
  // Sizes are 32-bit: 2^31 - 1 bytes at most.
  EXPECT_DEATH(
      t.UnsafeAppendUTF8("x", INT_MAX),
      "Check failed: needed <= .*UnicodeText holds at most 2\\^31 - 1 bytes");
}

}  // namespace
