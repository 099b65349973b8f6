// Byte-driven state tables over UTF-8 and the one engine that runs them.
//
// A table answers a question about characters (a property value, whether a scan
// goes on, what a character is rewritten to) by walking its rows one input byte
// at a time, without decoding code points. Entry values below the exit range
// name the next state; values in the exit range stop the walk and say why. Each
// operation exists for tables with 8-bit entries and, as a twin with the
// TwoByte suffix, for tables with 16-bit entries.
//
// Layout contract, which the table generator checks on every table it writes:
// - row of state s = table + start_state + (s << row_shift); every lookup
//   indexes a row with the full byte value.
// - 256-entry rows (row_shift 8) define every byte; 64-entry rows (row_shift 6,
//   conversion tables) hold only the continuation bytes 80-BF of states outside
//   the start region, and the engine treats any other byte read there as
//   ill-formed. Start-region rows always span 256 entries.
// - rows less than start_region_size entries past the start row lie between
//   characters.
// - kExitDoAgain sits only on the ASCII bytes of the row reached after a
//   non-ASCII character, so restarting from the start row always makes
//   progress.

#ifndef UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
#define UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_

#include <cstdint>

#include "absl/strings/string_view.h"
#include "util/utf8/internal/offset_map.h"

// Exit codes of tables with 8-bit entries. Values below kExitIllegalStructure
// are states. Output space exhausted (returned by the replacement engine, never
// stored in a table).
inline constexpr int kExitDstSpaceFull = 239;
inline constexpr int kExitIllegalStructure = 240;
inline constexpr int kExitOK = 241;        // Input consumed between characters.
inline constexpr int kExitReject = 242;    // This character ends a scan.
inline constexpr int kExitReplace1 = 243;  // Last byte := row[c + R].
inline constexpr int kExitReplace21 =
    244;  // Last two bytes := row[c + 2R], row[c + R].
inline constexpr int kExitReplace321 =
    245;  // Last three bytes := row[c + 3R], row[c + 2R], row[c + R].
inline constexpr int kExitReplace21Shrink =
    246;  // Last two bytes become row[c + R].
inline constexpr int kExitReplace31Shrink =
    247;  // Last three bytes become row[c + R].
inline constexpr int kExitReplace32Shrink =
    248;  // Last three bytes become row[c + 2R], row[c + R].
inline constexpr int kExitReplaceOffset1 = 249;  // Remap entry row[c + S].
inline constexpr int kExitReplaceOffset2 =
    250;  // Remap entry (row[c + 2S] << 8) | row[c + S].
inline constexpr int kExitReplace1S0 =
    251;  // Last byte := row[c + 256] (single bytes read in the start row).
inline constexpr int kExitSpecial =
    252;  // As kExitReplaceOffset1, then the half-width sound-mark rule.
inline constexpr int kExitDoAgain =
    253;  // Stop so that the caller can take a faster path, then continue.

// Exit codes of tables with 16-bit entries: 0x8000 + (8-bit code - 240). Values
// below 0x8000 are states.
inline constexpr int kExitDstSpaceFull_2 = 0x7FFF;
inline constexpr int kExitIllegalStructure_2 = 0x8000;
inline constexpr int kExitOK_2 = 0x8001;
inline constexpr int kExitReject_2 = 0x8002;
inline constexpr int kExitReplace1_2 = 0x8003;
inline constexpr int kExitReplace21_2 = 0x8004;
inline constexpr int kExitReplace321_2 = 0x8005;
inline constexpr int kExitReplace21Shrink_2 = 0x8006;
inline constexpr int kExitReplace31Shrink_2 = 0x8007;
inline constexpr int kExitReplace32Shrink_2 = 0x8008;
inline constexpr int kExitReplaceOffset1_2 = 0x8009;
inline constexpr int kExitReplaceOffset2_2 = 0x800A;
inline constexpr int kExitReplace1S0_2 = 0x800B;
inline constexpr int kExitSpecial_2 = 0x800C;
inline constexpr int kExitDoAgain_2 = 0x800D;

// One remap entry: replaces the character just copied (delete_count output
// bytes) by add_count bytes of remap_string starting at string_offset.
struct RemapEntry {
  uint8_t delete_count;  // Bits 0-6: bytes to remove; bit 7: resume in the
                         // state stored after the added bytes.
  uint8_t add_count;  // Bits 0-6: bytes to add; bit 7: plain-text entry, HTML
                      // text uses the next entry.
  uint16_t string_offset;
};
static_assert(sizeof(RemapEntry) == 4);

inline constexpr uint8_t kRemapResumeFlag = 0x80;
inline constexpr uint8_t kRemapPlainTextFlag = 0x80;

// A table with 8-bit entries.
struct UTF8StateMachineObj {
  uint32_t start_state;        // Entry offset of the start state's row.
  uint32_t start_region_size;  // Rows whose offset from the start row is below
                               // this lie between characters.
  uint32_t table_size;         // Number of entries.
  int32_t max_expansion;       // Most bytes one replacement can add.
  int32_t row_shift;           // 8 (256-entry rows) or 6 (64-entry rows).
  int32_t entry_width;         // 1.
  uint32_t fast_low_bias;      // Fast path: bytes pass when (b - low) and (b +
                               // high) both keep bit 7 clear.
  uint32_t fast_high_bias;
  const uint8_t* table;
  const RemapEntry* remap_base;
  const uint8_t* remap_string;
  const uint8_t* fast_table;  // 256 bytes, non-zero for bytes that need the
                              // state walk; may be null.
};

// The same with 16-bit entries.
struct UTF8StateMachineObj_2 {
  uint32_t start_state;
  uint32_t start_region_size;
  uint32_t table_size;
  int32_t max_expansion;
  int32_t row_shift;
  int32_t entry_width;  // 2.
  uint32_t fast_low_bias;
  uint32_t fast_high_bias;
  const uint16_t* table;
  const RemapEntry* remap_base;
  const uint8_t*
      remap_string;  // Resume states are stored big-endian in two bytes.
  const uint8_t* fast_table;
};

// Property lookup of the character at p, which must be complete. Answers
// whether its final entry is non-zero; an ill-formed character answers false.
bool UTF8HasGenericProperty(const UTF8StateMachineObj& st, const char* p);
bool UTF8HasGenericPropertyTwoByte(const UTF8StateMachineObj_2& st,
                                   const char* p);

// The final entry of the next character (the low 8 bits for 16-bit tables).
// Advances *src and reduces *len by the character's length. A length of 0 or
// less answers 0 without advancing; a character cut off by *len, a stray
// continuation byte or a lead byte F8-FF answers 0 and advances one byte; an
// ill-formed character answers 0.
uint8_t UTF8GenericProperty(const UTF8StateMachineObj* st,
                            const unsigned char** src, int* len);
uint8_t UTF8GenericPropertyTwoByte(const UTF8StateMachineObj_2* st,
                                   const unsigned char** src, int* len);
// The same for tables whose rows after the lead byte of a 3-byte character, or
// after the second byte of a 4-byte character, are blocks 16 rows wide indexed
// by a signed row offset.
uint8_t UTF8GenericPropertyBigOneByte(const UTF8StateMachineObj* st,
                                      const unsigned char** src, int* len);

// Length of the longest prefix whose characters all pass (*bytes_consumed) and
// the exit code that ended it: kExitOK at the end of the text, kExitReject at a
// rejected character, kExitIllegalStructure at an ill-formed or cut-off one.
int UTF8GenericScan(const UTF8StateMachineObj* st, absl::string_view str,
                    int* bytes_consumed);
int UTF8GenericScanTwoByte(const UTF8StateMachineObj_2* st,
                           absl::string_view str, int* bytes_consumed);

// Copies src to dst (capacity dst_len) while rewriting the characters the table
// replaces. Reports the input bytes consumed, the output bytes written and the
// number of replacements; records length changes in offsetmap when given. Stops
// with kExitDstSpaceFull before a replacement that does not fit (and at once
// when dst_len is below src's length), with kExitIllegalStructure before an
// ill-formed character. Returns the exit code of the last pass.
int UTF8GenericReplace(const UTF8StateMachineObj* st, absl::string_view src,
                       char* dst, int dst_len, bool is_plain_text,
                       int* bytes_consumed, int* bytes_filled,
                       int* chars_changed, OffsetMap* offsetmap);
// The 16-bit twin; its result is numbered as the 8-bit codes (0x8001 gives 241,
// 0x7FFF gives 239).
int UTF8GenericReplaceTwoByte(const UTF8StateMachineObj_2* st,
                              absl::string_view src, char* dst, int dst_len,
                              bool is_plain_text, int* bytes_consumed,
                              int* bytes_filled, int* chars_changed,
                              OffsetMap* offsetmap);

// One pass of UTF8GenericReplace: returns kExitDoAgain where the table asks the
// caller to take a faster path.
int UTF8GenericReplaceInternal(const UTF8StateMachineObj* st, const char* src,
                               int src_len, char* dst, int dst_len,
                               bool is_plain_text, int* bytes_consumed,
                               int* bytes_filled, int* chars_changed,
                               OffsetMap* offsetmap);
// One pass of UTF8GenericReplaceTwoByte, with 16-bit exit codes.
int UTF8GenericReplaceInternalTwoByte(const UTF8StateMachineObj_2* st,
                                      const char* src, int src_len, char* dst,
                                      int dst_len, bool is_plain_text,
                                      int* bytes_consumed, int* bytes_filled,
                                      int* chars_changed, OffsetMap* offsetmap);

#endif  // UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
