// The engine on small hand-made tables, so that each exit code, the fast path
// and each offset-map record can be driven on purpose. The shipped tables have
// their own test against ICU.

#include "util/utf8/internal/utf8statetable.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "util/utf8/internal/offset_map.h"
#include "util/utf8/internal/utf8_tables.h"
#include "util/utf8/utf8_test_util.h"

namespace {

using utf8_testing::Records;

// Rows of 256 entries, every entry ill-formed until set.
template <typename Entry>
struct Rows {
  explicit Rows(int n, Entry ill_formed)
      : e(static_cast<size_t>(n) * 256, ill_formed) {}
  Entry& at(int row, int byte) {
    return e[static_cast<size_t>(row) * 256 + byte];
  }
  std::vector<Entry> e;
};

struct Result {
  int code;
  std::string out;
  int consumed;
  int changed;
  std::string records;
};

// An 8-bit conversion table with one character for each replacement code:
//   A -> a (251), B -> "bee" (remap from the start row),
//   C3 80 -> C3 81 (243), C3 81 -> C4 80 (244), C3 82 -> x (246), C3 83 -> xyz (249), C3 84 -> nothing (250),
//   C3 85 rejected (242), C3 87 -> '"' in plain text, "&quot;" in HTML (plain-text remap pair),
//   C3 88 -> R, then resumes in the row after C3 (remap with the resume flag),
//   E2 82 AC -> E2 84 A2 (245), E2 82 A0 -> E (247), E2 82 A1 -> C3 A9 (248), E2 82 A2 -> E2 82 A3 (243),
//   EF BD B6 (half-width ka) -> E3 82 AB with the sound-mark rule (252), EF BE 9E -> E3 82 99 (249).
class ReplaceTable8 {
 public:
  ReplaceTable8() : rows_(16, kExitIllegalStructure) {
    for (int b = 0; b < 0x80; ++b) rows_.at(0, b) = 0;
    Set(0, 'A', kExitReplace1S0, 1, 'a');
    Set(0, 'B', kExitReplaceOffset1, 1, 0);
    rows_.at(0, 0xC3) = 2;
    rows_.at(0, 0xE2) = 6;
    rows_.at(0, 0xEF) = 11;
    for (int b = 0x80; b <= 0xBF; ++b) rows_.at(2, b) = 0;
    Set(2, 0x80, kExitReplace1, 3, 0x81);
    Set(2, 0x81, kExitReplace21, 3, 0x80);
    rows_.at(4, 0x81) = 0xC4;
    Set(2, 0x82, kExitReplace21Shrink, 3, 'x');
    Set(2, 0x83, kExitReplaceOffset1, 3, 1);
    Set(2, 0x84, kExitReplaceOffset2, 3, 2);
    rows_.at(4, 0x84) = 0;
    rows_.at(2, 0x85) = kExitReject;
    Set(2, 0x87, kExitReplaceOffset1, 3, 3);
    Set(2, 0x88, kExitReplaceOffset1, 3, 5);
    rows_.at(6, 0x82) = 7;
    for (int b = 0x80; b <= 0xBF; ++b) rows_.at(7, b) = 0;
    Set(7, 0xAC, kExitReplace321, 8, 0xA2);
    rows_.at(9, 0xAC) = 0x84;
    rows_.at(10, 0xAC) = 0xE2;
    Set(7, 0xA0, kExitReplace31Shrink, 8, 'E');
    Set(7, 0xA1, kExitReplace32Shrink, 8, 0xA9);
    rows_.at(9, 0xA1) = 0xC3;
    Set(7, 0xA2, kExitReplace1, 8, 0xA3);
    rows_.at(11, 0xBD) = 12;
    rows_.at(11, 0xBE) = 14;
    Set(12, 0xB6, kExitSpecial, 13, 6);
    Set(14, 0x9E, kExitReplaceOffset1, 15, 7);

    remap_string_ = std::string("bee") + "xyz" + "\"" + "&quot;" + "R\x02" +
                    "\xE3\x82\xAB" + "\xE3\x82\x99";
    remaps_ = {
        {1, 3, 0},                        // 0: B -> bee
        {2, 3, 3},                        // 1: C3 83 -> xyz
        {2, 0, 6},                        // 2: C3 84 -> nothing
        {2, 1 | kRemapPlainTextFlag, 6},  // 3: C3 87 -> " in plain text
        {2, 6, 7},                        // 4:          &quot; otherwise
        {2 | kRemapResumeFlag, 1, 13},    // 5: C3 88 -> R, resume in state 2
        {3, 3, 15},                       // 6: EF BD B6 -> E3 82 AB
        {3, 3, 18},                       // 7: EF BE 9E -> E3 82 99
    };
    obj_ = {0,
            256,
            static_cast<uint32_t>(rows_.e.size()),
            12,
            8,
            1,
            0,
            0,
            rows_.e.data(),
            remaps_.data(),
            reinterpret_cast<const uint8_t*>(remap_string_.data()),
            nullptr};
  }

  const UTF8StateMachineObj* obj() const { return &obj_; }

  Result Replace(const std::string& src, int dst_len = -1,
                 bool plain = false) const {
    if (dst_len < 0) dst_len = static_cast<int>(src.size()) * 3 + 8;
    std::string out(dst_len, '\0');
    OffsetMap map;
    Result r;
    int written;
    r.code = UTF8GenericReplace(&obj_, src, out.data(), dst_len, plain,
                                &r.consumed, &written, &r.changed, &map);
    out.resize(written);
    r.out = out;
    r.records = Records(map);
    return r;
  }

 private:
  // Entry `code` at (row, byte) with its extra byte in the row below it.
  void Set(int row, int byte, int code, int aux_row, int aux) {
    rows_.at(row, byte) = static_cast<uint8_t>(code);
    rows_.at(aux_row, byte) = static_cast<uint8_t>(aux);
  }

  Rows<uint8_t> rows_;
  std::vector<RemapEntry> remaps_;
  std::string remap_string_;
  UTF8StateMachineObj obj_;
};

TEST(UTF8GenericReplaceTest, EachReplacementCodePatchesTheOutput) {
  const ReplaceTable8 t;
  struct Case {
    std::string in;
    std::string out;
    std::string records;
  };
  const Case cases[] = {
      {"zAz", "zaz", "U3"},                 // 251
      {"zBz", "zbeez", "U2 R0>2 U1"},       // remap from the start row, grows
      {"\xC3\x80", "\xC3\x81", "U2"},       // 243
      {"\xC3\x81", "\xC4\x80", "U2"},       // 244
      {"q\xC3\x82q", "qxq", "U2 R1>0 U1"},  // 246
      {"\xC3\x83", "xyz", "U2 R0>1"},       // 249, grows
      {"1\xC3\x84"
       "2",
       "12", "U1 R2>0 U1"},                     // 250, shrinks to nothing
      {"\xE2\x82\xAC", "\xE2\x84\xA2", "U3"},   // 245
      {"\xE2\x82\xA0!", "E!", "U1 R2>0 U1"},    // 247
      {"\xE2\x82\xA1", "\xC3\xA9", "U2 R1>0"},  // 248
      {"\xE2\x82\xA2\xE2\x82\xA2", "\xE2\x82\xA3\xE2\x82\xA3", "U6"},
      {"\xC3\x88\x80", "R\x81",
       "U1 R1>0 U1"},  // resume in the row after C3, then 243
  };
  for (const Case& c : cases) {
    const Result r = t.Replace(c.in);
    EXPECT_EQ(r.code, kExitOK) << c.in;
    EXPECT_EQ(r.out, c.out) << c.in;
    EXPECT_EQ(r.consumed, static_cast<int>(c.in.size())) << c.in;
    EXPECT_EQ(r.records, c.records) << c.in;
  }
  EXPECT_EQ(t.Replace("A\xC3\x80\xE2\x82\xAC"
                      "A")
                .changed,
            4);
}

TEST(UTF8GenericReplaceTest, PlainTextFlagSelectsTheRemapPair) {
  const ReplaceTable8 t;
  EXPECT_EQ(t.Replace("\xC3\x87", -1, /*plain=*/true).out, "\"");
  EXPECT_EQ(t.Replace("\xC3\x87", -1, /*plain=*/false).out, "&quot;");
}

TEST(UTF8GenericReplaceTest, SoundMarkMergesIntoTheKanaJustWritten) {
  const ReplaceTable8 t;
  // ka + voiced mark -> ga, and the 3 mark bytes are recorded as deleted.
  Result r = t.Replace("\xEF\xBD\xB6\xEF\xBE\x9E");
  EXPECT_EQ(r.out, "\xE3\x82\xAC");
  EXPECT_EQ(r.consumed, 6);
  EXPECT_EQ(r.records, "U3 R3>0");
  // A semi-voiced mark does not apply to ka (its last byte is not 8A-8E): the
  // mark is converted on its own.
  EXPECT_EQ(t.Replace("\xEF\xBD\xB6\xEF\xBE\x9F").code, kExitIllegalStructure);
  // Without a following mark, or with fewer than 3 bytes left, nothing merges.
  EXPECT_EQ(t.Replace("\xEF\xBD\xB6"
                      "a")
                .out,
            "\xE3\x82\xAB"
            "a");
  EXPECT_EQ(t.Replace("\xEF\xBE\x9E").out, "\xE3\x82\x99");
}

TEST(UTF8GenericReplaceTest, StopsGiveBackTheCharacterInProgress) {
  const ReplaceTable8 t;
  struct Case {
    std::string in;
    int code;
    int consumed;
    std::string out;
  };
  const Case cases[] = {
      {"ab\xC3\x85z", kExitReject, 2, "ab"},  // rejected 2-byte character
      {"ab\xC3"
       "A",
       kExitIllegalStructure, 2,
       "ab"},  // lead byte then a non-continuation byte
      {"ab\x80", kExitIllegalStructure, 2,
       "ab"},  // stray continuation byte in the start row
      {"ab\xE2\x82", kExitIllegalStructure, 2, "ab"},  // cut off by the end
      {"", kExitOK, 0, ""},
  };
  for (const Case& c : cases) {
    const Result r = t.Replace(c.in);
    EXPECT_EQ(r.code, c.code) << c.in;
    EXPECT_EQ(r.consumed, c.consumed) << c.in;
    EXPECT_EQ(r.out, c.out) << c.in;
  }
}

TEST(UTF8GenericReplaceTest, OutputSpace) {
  const ReplaceTable8 t;
  // Shorter than the input: nothing happens.
  Result r = t.Replace("abc", 2);
  EXPECT_EQ(r.code, kExitDstSpaceFull);
  EXPECT_EQ(r.consumed, 0);
  EXPECT_EQ(r.out, "");
  // A growing remap that would leave less room than the input still to come
  // stops before its character.
  r = t.Replace("a\xC3\x83zz", 5);
  EXPECT_EQ(r.code, kExitDstSpaceFull);
  EXPECT_EQ(r.consumed, 1);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.records, "U1");
  r = t.Replace("a\xC3\x83zz", 6);
  EXPECT_EQ(r.code, kExitOK);
  EXPECT_EQ(r.out, "axyzzz");
  // The same from the start row gives back the one byte.
  r = t.Replace("aBc", 3);
  EXPECT_EQ(r.code, kExitDstSpaceFull);
  EXPECT_EQ(r.consumed, 1);
}

// A scan table over a-z and space, rejecting 0x01 and ÿ (C3 BF), with the row
// after non-ASCII characters that asks for the fast path again. The fast path's
// bias constants also pass A-Z and its fast table '!', which the start row
// rejects, so a scan that skips them shows that the fast path (not the walk)
// passed them.
class ScanTable8 {
 public:
  explicit ScanTable8(bool with_fast_table = true)
      : rows_(3, kExitIllegalStructure) {
    for (int row = 0; row < 2; ++row) {
      for (int b = 0; b < 0x80; ++b) rows_.at(row, b) = kExitReject;
      for (int b = 'a'; b <= 'z'; ++b)
        rows_.at(row, b) = row == 0 ? 0 : kExitDoAgain;
      rows_.at(row, ' ') = row == 0 ? 0 : kExitDoAgain;
      rows_.at(row, 0xC3) = 2;
    }
    for (int b = 0x80; b <= 0xBF; ++b) rows_.at(2, b) = 1;
    rows_.at(2, 0xBF) = kExitReject;
    for (int b = 0; b < 256; ++b) fast_[b] = 1;
    for (int b = 'a'; b <= 'z'; ++b) fast_[b] = 0;
    fast_[static_cast<unsigned char>(' ')] = 0;
    fast_[static_cast<unsigned char>('!')] = 0;
    // Bytes 0x41..0x7A pass the bias test.
    obj_ = {0,           512,         static_cast<uint32_t>(rows_.e.size()),
            0,           8,           1,
            0x41414141u, 0x05050505u, rows_.e.data(),
            nullptr,     nullptr,     with_fast_table ? fast_ : nullptr};
  }
  const UTF8StateMachineObj* obj() const { return &obj_; }

  std::pair<int, int> Scan(const std::string& s) const {
    int consumed = -1;
    const int e = UTF8GenericScan(&obj_, s, &consumed);
    return {e, consumed};
  }

 private:
  Rows<uint8_t> rows_;
  uint8_t fast_[256];
  UTF8StateMachineObj obj_;
};

TEST(UTF8GenericScanTest, ExitCodesAndPrefix) {
  const ScanTable8 t;
  struct Case {
    std::string in;
    int code;
    int consumed;
  };
  const Case cases[] = {
      {"", kExitOK, 0},
      {"abc", kExitOK, 3},
      {"ab\x01", kExitReject, 2},
      {"ab\xC3\xA9"
       "cd",
       kExitOK, 6},
      {"ab\xC3\xBF"
       "cd",
       kExitReject, 2},  // rejected 2-byte character: back to its start
      {"ab\xC3", kExitIllegalStructure, 2},  // cut off by the end
      {"ab\xC3"
       "a",
       kExitIllegalStructure, 2},  // lead byte, then a non-continuation byte
      {"\xA9"
       "ab",
       kExitIllegalStructure, 0},  // stray continuation byte
      {"abcdefghijklmnopqrst\x01", kExitReject, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.Scan(c.in), std::make_pair(c.code, c.consumed)) << c.in;
  }
}

TEST(UTF8GenericScanTest, FastPathSkipsWholeWords) {
  const ScanTable8 t;
  // 16 bytes in the bias range are skipped without a walk, the uppercase
  // letters among them too; the walk then rejects the next uppercase letter.
  EXPECT_EQ(t.Scan("abcdefgHabcdefgHQ"), std::make_pair(kExitReject, 16));
  // Fewer than 8 bytes left: the walk handles them.
  EXPECT_EQ(t.Scan("abcdefH"), std::make_pair(kExitReject, 6));
  // Spaces fail the bias test but pass through the fast table: still skipped a
  // word at a time.
  EXPECT_EQ(t.Scan("a b c dHabcdefgh"), std::make_pair(kExitReject, 7));
  // Fast table rejects a byte in the first word: the walk starts at the word's
  // first byte.
  EXPECT_EQ(t.Scan("Ha\x01zzzzzzzz"), std::make_pair(kExitReject, 0));
  // ... in the second word only: the first word is skipped, the walk starts at
  // the second.
  EXPECT_EQ(t.Scan("a b c d Habc\x01zzz"), std::make_pair(kExitReject, 8));
  // The fast table (deliberately) passes '!', which the start row rejects: a
  // word of them is skipped.
  EXPECT_EQ(t.Scan("a!b!c!d!Q"), std::make_pair(kExitReject, 8));
  // Without a fast table the bias test alone decides, and the walk rejects the
  // first '!'.
  const ScanTable8 no_fast_table(false);
  EXPECT_EQ(no_fast_table.Scan("a!b!c!d!Q"), std::make_pair(kExitReject, 1));
  EXPECT_EQ(no_fast_table.Scan("abcdefgHQ"), std::make_pair(kExitReject, 8));
}

TEST(UTF8GenericScanTest, DoAgainReturnsToTheFastPathAfterNonAscii) {
  const ScanTable8 t;
  // After é the row asks for the fast path again, which skips the next 8 bytes
  // (H among them).
  EXPECT_EQ(t.Scan("\xC3\xA9"
                   "abcdefgHQ"),
            std::make_pair(kExitReject, 10));
  // With fewer than 8 bytes left the walk restarts from the start row.
  EXPECT_EQ(t.Scan("\xC3\xA9"
                   "abH"),
            std::make_pair(kExitReject, 4));
}

TEST(UTF8GenericScanTest, InterchangeEdgeCases) {
  struct Case {
    std::string in;
    int code;
    int consumed;
  };
  const Case cases[] = {
      {"ab\xE2\x82\xAC"
       "c",
       kExitOK, 6},
      {"a\xE2\x82", kExitIllegalStructure, 1},
      {"a\x0B", kExitReject, 1},
      {"abcdefghijklmnopqrst\x01", kExitReject, 20},
  };
  for (const Case& c : cases) {
    int consumed = -1;
    EXPECT_EQ(UTF8GenericScan(&utf8acceptinterchange_obj, c.in, &consumed),
              c.code)
        << c.in;
    EXPECT_EQ(consumed, c.consumed) << c.in;
  }
}

TEST(UTF8GenericReplaceTest, DoAgainEndsAPassThatTheLoopContinues) {
  const ScanTable8 t;  // Used as a conversion table that changes nothing.
  const std::string in =
      "\xC3\xA9"
      "ab";
  std::string out(8, '\0');
  int consumed, written, changed;
  EXPECT_EQ(
      UTF8GenericReplaceInternal(t.obj(), in.data(), 4, out.data(), 8, false,
                                 &consumed, &written, &changed, nullptr),
      kExitDoAgain);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(UTF8GenericReplace(t.obj(), in, out.data(), 8, false, &consumed,
                               &written, &changed, nullptr),
            kExitOK);
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(out.substr(0, written), in);
}

TEST(UTF8GenericReplaceDeathTest, DoAgainWithoutProgressIsFatal) {
  Rows<uint8_t> rows8(1, kExitIllegalStructure);
  rows8.at(0, 'a') = kExitDoAgain;
  const UTF8StateMachineObj broken8 = {
      0, 256, 256, 0, 8, 1, 0, 0, rows8.e.data(), nullptr, nullptr, nullptr};
  Rows<uint16_t> rows16(1, kExitIllegalStructure_2);
  rows16.at(0, 'a') = kExitDoAgain_2;
  const UTF8StateMachineObj_2 broken16 = {
      0, 256, 256, 0, 8, 2, 0, 0, rows16.e.data(), nullptr, nullptr, nullptr};
  char out[4];
  int consumed, written, changed;
  EXPECT_DEATH(UTF8GenericReplace(&broken8, "a", out, 4, false, &consumed,
                                  &written, &changed, nullptr),
               "Check \\(e != kExitDoAgain\\) \\|\\| \\(\\*bytes_consumed > "
               "0\\) failed: Internal error: "
               "GenericReplace source pointer did not advance\\.");
  EXPECT_DEATH(
      UTF8GenericReplaceTwoByte(&broken16, "a", out, 4, false, &consumed,
                                &written, &changed, nullptr),
      "Check \\(e != kExitDoAgain_2\\) \\|\\| \\(\\*bytes_consumed > 0\\) "
      "failed: Internal error: "
      "GenericReplace2 source pointer did not advance\\.");
}

// The 16-bit twin: replacement bytes packed two to an entry, remap numbers in
// whole entries, big-endian resume states, and 0x800C stopping the pass.
class ReplaceTable16 {
 public:
  ReplaceTable16() : rows_(8, kExitIllegalStructure_2) {
    for (int b = 0; b < 0x80; ++b) rows_.at(0, b) = 0;
    rows_.at(0, 'A') = kExitReplace1S0_2;
    rows_.at(1, 'A') = 0x1261;  // Low byte 'a'.
    rows_.at(0, 0xC3) = 2;
    rows_.at(0, 0xE2) = 4;
    for (int b = 0x80; b <= 0xBF; ++b) rows_.at(2, b) = 0;
    Set(2, 0x80, kExitReplace1_2, 3, 0x7781);
    Set(2, 0x81, kExitReplace21_2, 3, 0xC480);
    Set(2, 0x82, kExitReplace21Shrink_2, 3, 0x0078);
    Set(2, 0x83, kExitReplaceOffset1_2, 3, 0x7700);
    Set(2, 0x84, kExitReplaceOffset2_2, 3, 0x0001);
    rows_.at(2, 0x85) = kExitSpecial_2;
    Set(2, 0x86, kExitReplaceOffset1_2, 3, 0x0002);
    rows_.at(4, 0x82) = 5;
    for (int b = 0x80; b <= 0xBF; ++b) rows_.at(5, b) = 0;
    Set(5, 0xAC, kExitReplace321_2, 6, 0x84A2);
    rows_.at(7, 0xAC) = 0x11E2;  // Low byte E2.
    Set(5, 0xA0, kExitReplace31Shrink_2, 6, 0x0045);
    Set(5, 0xA1, kExitReplace32Shrink_2, 6, 0xC3A9);
    remap_string_ = std::string("xyz") + "Q" + std::string("R\x00\x02", 3);
    remaps_ = {{2, 3, 0}, {2, 1, 3}, {2 | kRemapResumeFlag, 1, 4}};
    obj_ = {0,
            256,
            static_cast<uint32_t>(rows_.e.size()),
            12,
            8,
            2,
            0,
            0,
            rows_.e.data(),
            remaps_.data(),
            reinterpret_cast<const uint8_t*>(remap_string_.data()),
            nullptr};
  }

  Result Replace(const std::string& src, int dst_len = -1) const {
    if (dst_len < 0) dst_len = static_cast<int>(src.size()) * 3 + 8;
    std::string out(dst_len, '\0');
    OffsetMap map;
    Result r;
    int written;
    r.code = UTF8GenericReplaceTwoByte(&obj_, src, out.data(), dst_len, true,
                                       &r.consumed, &written, &r.changed, &map);
    out.resize(written);
    r.out = out;
    r.records = Records(map);
    return r;
  }

 private:
  void Set(int row, int byte, int code, int aux_row, int aux) {
    rows_.at(row, byte) = static_cast<uint16_t>(code);
    rows_.at(aux_row, byte) = static_cast<uint16_t>(aux);
  }

  Rows<uint16_t> rows_;
  std::vector<RemapEntry> remaps_;
  std::string remap_string_;
  UTF8StateMachineObj_2 obj_;
};

TEST(UTF8GenericReplaceTwoByteTest, PackedReplacementsAndEightBitNumbering) {
  const ReplaceTable16 t;
  struct Case {
    std::string in;
    int code;
    std::string out;
    std::string records;
  };
  const Case cases[] = {
      {"zAz", kExitOK, "zaz", "U3"},
      {"\xC3\x80", kExitOK, "\xC3\x81", "U2"},
      {"\xC3\x81", kExitOK, "\xC4\x80", "U2"},
      {"q\xC3\x82", kExitOK, "qx", "U2 R1>0"},
      {"\xC3\x83", kExitOK, "xyz", "U2 R0>1"},
      {"\xC3\x84", kExitOK, "Q", "U1 R1>0"},
      {"\xC3\x86\x80", kExitOK, "R\x81", "U1 R1>0 U1"},
      {"\xE2\x82\xAC", kExitOK, "\xE2\x84\xA2", "U3"},
      {"\xE2\x82\xA0", kExitOK, "E", "U1 R2>0"},
      {"\xE2\x82\xA1", kExitOK, "\xC3\xA9", "U2 R1>0"},
      {"a\xC3\x85", kExitSpecial, "a",
       "U1"},  // no sound-mark rule: the pass stops
      {"a\xC3"
       "b",
       kExitIllegalStructure, "a", "U1"},
  };
  for (const Case& c : cases) {
    const Result r = t.Replace(c.in);
    EXPECT_EQ(r.code, c.code) << c.in;
    EXPECT_EQ(r.out, c.out) << c.in;
    EXPECT_EQ(r.records, c.records) << c.in;
  }
  EXPECT_EQ(t.Replace("abc", 2).code, kExitDstSpaceFull);
}

TEST(UTF8GenericPropertyTest, WalksAndStopsAtTheFirstExitCode) {
  // A property table: 'a' -> 1, C3 A9 -> 7, E2 82 AC -> 9; 3 rows, so that a
  // walk that used an exit code as a state would read far outside it (caught
  // under AddressSanitizer).
  Rows<uint8_t> rows(4, kExitIllegalStructure);
  rows.at(0, 'a') = 1;
  rows.at(0, 'b') = 0;
  rows.at(0, 0xC3) = 1;
  rows.at(1, 0xA9) = 7;
  rows.at(0, 0xE2) = 2;
  rows.at(2, 0x82) = 3;
  rows.at(3, 0xAC) = 9;
  const UTF8StateMachineObj st = {
      0, 256, 1024, 0, 8, 1, 0, 0, rows.e.data(), nullptr, nullptr, nullptr};
  Rows<uint16_t> rows16(4, kExitIllegalStructure_2);
  for (int i = 0; i < 1024; ++i) {
    if (rows.e[i] < kExitIllegalStructure) rows16.e[i] = rows.e[i];
  }
  const UTF8StateMachineObj_2 st16 = {
      0, 256, 1024, 0, 8, 2, 0, 0, rows16.e.data(), nullptr, nullptr, nullptr};

  struct Case {
    std::string in;
    int value;
    int advance;
  };
  const Case cases[] = {
      {"a", 1, 1},
      {"b", 0, 1},
      {"\xC3\xA9", 7, 2},
      {"\xE2\x82\xAC", 9, 3},
      {"\xC3"
       "a",
       0, 2},
      {"\xE2"
       "aa",
       0, 3},
      {"\xE2\x82"
       "a",
       0, 3},
      {"\xC3", 0, 1},  // cut off by the length
      {"\xA9", 0, 1},  // stray continuation byte
      {"\xF8\x80\x80\x80", 0, 1},
  };
  for (const Case& c : cases) {
    for (bool two_byte : {false, true}) {
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(c.in.data());
      int len = static_cast<int>(c.in.size());
      const int v = two_byte ? UTF8GenericPropertyTwoByte(&st16, &p, &len)
                             : UTF8GenericProperty(&st, &p, &len);
      EXPECT_EQ(v, c.value) << c.in << " two_byte=" << two_byte;
      EXPECT_EQ(len, static_cast<int>(c.in.size()) - c.advance) << c.in;
      const bool has = two_byte
                           ? UTF8HasGenericPropertyTwoByte(st16, c.in.c_str())
                           : UTF8HasGenericProperty(st, c.in.c_str());
      EXPECT_EQ(has, c.value != 0) << c.in;
    }
  }
  const unsigned char* p = nullptr;
  int len = 0;
  EXPECT_EQ(UTF8GenericProperty(&st, &p, &len), 0);
  EXPECT_EQ(p, nullptr);
}

TEST(UTF8GenericPropertyTest, BigOneByteWalkUsesSignedRowsInWideBlocks) {
  // Wide blocks are 16 rows: state 1's block starts at row 16, state 2's at
  // row 32.
  Rows<uint8_t> rows(48, kExitIllegalStructure);
  rows.at(0, 'a') = 1;
  rows.at(0, 0xC3) = 4;
  rows.at(4, 0xA9) = 6;
  rows.at(0, 0xE2) = 1;
  rows.at(16, 0x82) = 2;  // Row 18 of the table.
  rows.at(18, 0xAC) = 7;
  rows.at(16, 0x83) = 0xFF;  // -1: row 15, before the block.
  rows.at(15, 0xAC) = 9;
  rows.at(0, 0xF0) = 3;
  rows.at(3, 0x9F) = 2;
  rows.at(32, 0x98) = 1;  // Row 33.
  rows.at(33, 0x80) = 5;
  const UTF8StateMachineObj st = {
      0, 256, 48 * 256,      0,       8,       1,
      0, 0,   rows.e.data(), nullptr, nullptr, nullptr};
  struct Case {
    std::string in;
    int value;
  };
  for (const Case& c :
       {Case{"a", 1}, Case{"\xC3\xA9", 6}, Case{"\xE2\x82\xAC", 7},
        Case{"\xE2\x83\xAC", 9}, Case{"\xF0\x9F\x98\x80", 5},
        Case{"\xE2"
             "aa",
             0},
        Case{"\xF0\x9F"
             "a\x80",
             0}}) {
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(c.in.data());
    int len = static_cast<int>(c.in.size());
    EXPECT_EQ(UTF8GenericPropertyBigOneByte(&st, &p, &len), c.value) << c.in;
    EXPECT_EQ(len, 0) << c.in;
  }
}

TEST(UTF8GenericScanTwoByteTest, StopsBeforeCharactersWithANonZeroEntry) {
  // Letters scan: 'a', 'b' and é pass, everything else stops.
  struct Case {
    std::string in;
    int code;
    int consumed;
  };
  const Case cases[] = {
      {"ab\xC3\xA9z", kExitOK, 5},
      {"ab-", kExitOK, 2},
      {"ab\xC3", kExitIllegalStructure, 2},
      {"a\xC3"
       "b",
       kExitIllegalStructure, 1},
      {"a\x80", kExitIllegalStructure, 1},
      {"", kExitOK, 0},
  };
  for (const Case& c : cases) {
    int consumed = -1;
    EXPECT_EQ(UTF8GenericScanTwoByte(&utf8scanletter_obj, c.in, &consumed),
              c.code)
        << c.in;
    EXPECT_EQ(consumed, c.consumed) << c.in;
  }
}

TEST(OffsetMapTest, RecordsAndIdentityFlag) {
  OffsetMap map;
  map.Copy(3);
  EXPECT_TRUE(map.IsIdentity());
  map.Delete(1);
  EXPECT_FALSE(map.IsIdentity());
  map.Copy(2);
  map.Insert(2);
  EXPECT_EQ(Records(map), "U3 R1>0 U2 R0>2");
  EXPECT_EQ(map.MapForward(5), 4);
  EXPECT_EQ(map.MapBack(4), 5);
}

}  // namespace
