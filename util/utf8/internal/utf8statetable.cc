/*
 * Runs the byte-driven UTF-8 state tables for both entry widths through templates that Traits
 * specialises. Rows does a table's row arithmetic and the 64-entry-row check. WalkCharacter and
 * HasProperty use it to walk one character for property lookups. UTF8GenericScan skips bytes eight
 * at a time before walking. ReplacePass copies input to output, patches bytes on exit codes and
 * records length changes in an OffsetMap. ReplaceAll repeats ReplacePass while it returns the
 * do-again code, and 16-bit results are mapped to 8-bit numbering through the Traits bias.
 */
#include "util/utf8/internal/utf8statetable.h"

#include <cstring>
#include <type_traits>

#include "strings/fatal_check.h"

namespace {

// True for 0x80-0xBF, whose top two bits are 10; e.g. 0xA9 & 0xC0 = 0x80.
inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// What differs between the 8-bit and 16-bit engines.
template <typename Obj>
struct Traits;

// With 8-bit entries the exit codes start at 240 and are already in 8-bit numbering, so there is
// no bias.
template <>
struct Traits<UTF8StateMachineObj> {
  using Entry = uint8_t;
  static constexpr int kFirstExit = kExitIllegalStructure;
  static constexpr int kBias = 0;  // 8-bit code = entry - kBias.
};

template <>
struct Traits<UTF8StateMachineObj_2> {
  using Entry = uint16_t;
  static constexpr int kFirstExit = kExitIllegalStructure_2;
  // 0x8000 - 240 = 0x7F10. Subtracting it turns a 16-bit code into its 8-bit twin, e.g. 0x8003
  // becomes 243 (kExitReplace1).
  static constexpr int kBias = kExitIllegalStructure_2 - kExitIllegalStructure;
};

// The rows of one table: next-entry lookup with the ill-formed test of 64-entry
// rows.
template <typename Obj>
class Rows {
 public:
  using Entry = typename Traits<Obj>::Entry;

  // Caches the start row pointer, row shift and start region size, so each lookup is plain pointer
  // arithmetic on the table.
  explicit Rows(const Obj& st)
      : start_(st.table + st.start_state),
        shift_(st.row_shift),
        region_(st.start_region_size) {}

  const Entry* start() const { return start_; }
  const Entry* Row(int state) const {
    // State s sits s << shift entries past the start row; e.g. state 3 in a 256-entry-row table is
    // 768 entries in.
    return start_ + (static_cast<uint32_t>(state) << shift_);
  }
  bool InStartRegion(const Entry* row) const {
    // The unsigned cast makes rows before the start row compare as huge, so they count as outside
    // the start region.
    return static_cast<uint32_t>(row - start_) < region_;
  }
  int shift() const { return shift_; }

  // Entry for byte c in row. A 64-entry row holds only the continuation bytes;
  // any other byte read outside the start region would land in a neighbouring
  // row, so it is ill-formed.
  int Next(const Entry* row, uint8_t c) const {
    // A shift below 8 means 64-entry rows. Start-region rows still span 256 entries, so they are
    // exempt from the check.
    if (shift_ < 8 && !IsContinuation(c) && !InStartRegion(row))
      return Traits<Obj>::kFirstExit;
    return row[c];
  }

 private:
  const Entry* start_;
  int shift_;
  // Measured in entries and compared against a row's distance from the start row.
  uint32_t region_;
};

// Number of bytes of the character led by b, by the lead byte alone
// (continuation and F8-FF bytes give 0).
inline int LeadLength(uint8_t b) {
  // E.g. 0xE3 & 0xF0 = 0xE0 gives 3, while 0x9A matches none of the patterns and gives 0.
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// Walks the n bytes of one character from the start row. Returns the final
// entry, or -1 at the first exit code.
template <typename Obj>
int WalkCharacter(const Obj& st, const uint8_t* p, int n) {
  const Rows<Obj> rows(st);
  const typename Traits<Obj>::Entry* row = rows.start();
  // e keeps the last entry read. The row is not advanced after the final byte, so that entry is
  // the character's value, and -1 keeps a failed walk apart from a zero entry.
  int e = 0;
  for (int i = 0; i < n; ++i) {
    e = rows.Next(row, p[i]);
    if (e >= Traits<Obj>::kFirstExit) return -1;
    if (i + 1 < n) row = rows.Row(e);
  }
  return e;
}

// Property lookup without a length: the lead byte gives the number of lookups;
// anything that is not a lead byte needs four and is stopped by the first exit
// code, as is a byte that cannot continue the character (a NUL terminator among
// them).
template <typename Obj>
int HasProperty(const Obj& st, const char* p) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(p);
  const uint8_t b = s[0];
  // Unlike LeadLength, continuation bytes and F8-FF fall to 4 here and rely on the walk exiting
  // early.
  const int n = b < 0x80             ? 1
                : (b & 0xE0) == 0xC0 ? 2
                : (b & 0xF0) == 0xE0 ? 3
                                     : 4;
  const Rows<Obj> rows(st);
  const typename Traits<Obj>::Entry* row = rows.start();
  int e = 0;
  for (int i = 0; i < n; ++i) {
    e = rows.Next(row, s[i]);
    // An exit answers 0, the same answer as a character whose final entry is 0.
    if (e >= Traits<Obj>::kFirstExit) return 0;
    if (i + 1 < n) row = rows.Row(e);
  }
  return e;
}

template <typename Obj>
uint8_t GenericProperty(const Obj* st, const unsigned char** src, int* len) {
  // With nothing left it answers 0 and leaves *src and *len untouched.
  if (*len <= 0) return 0;
  const uint8_t* s = *src;
  const int n = LeadLength(s[0]);
  // Skipping one byte keeps a caller that loops over the buffer moving forward.
  if (n == 0 || n > *len) {
    *src += 1;
    *len -= 1;
    return 0;
  }
  const int e = WalkCharacter(*st, s, n);
  *src += n;
  *len -= n;
  // The cursor has already moved past the character even when the walk fails. A 16-bit entry keeps
  // only its low byte, e.g. 0x0123 gives 0x23.
  return e < 0 ? 0 : static_cast<uint8_t>(e & 0xFF);
}

}  // namespace

bool UTF8HasGenericProperty(const UTF8StateMachineObj& st, const char* p) {
  return HasProperty(st, p) != 0;
}

bool UTF8HasGenericPropertyTwoByte(const UTF8StateMachineObj_2& st,
                                   const char* p) {
  return HasProperty(st, p) != 0;
}

uint8_t UTF8GenericProperty(const UTF8StateMachineObj* st,
                            const unsigned char** src, int* len) {
  return GenericProperty(st, src, len);
}

uint8_t UTF8GenericPropertyTwoByte(const UTF8StateMachineObj_2* st,
                                   const unsigned char** src, int* len) {
  return GenericProperty(st, src, len);
}

uint8_t UTF8GenericPropertyBigOneByte(const UTF8StateMachineObj* st,
                                      const unsigned char** src, int* len) {
  if (*len <= 0) return 0;
  const uint8_t* s = *src;
  const int n = LeadLength(s[0]);
  if (n == 0 || n > *len) {
    *src += 1;
    *len -= 1;
    return 0;
  }
  *src += n;
  *len -= n;
  // The signed row offset read from a wide block could point anywhere for a
  // byte that is not a continuation byte, so the whole character is checked
  // first.
  for (int i = 1; i < n; ++i) {
    if (!IsContinuation(s[i])) return 0;
  }
  const Rows<UTF8StateMachineObj> rows(*st);
  const uint8_t* row = rows.start();
  // Index of the byte read from the wide block: the second byte of a 3-byte
  // character, the third of a 4-byte one.
  const int wide_at = n == 3 ? 1 : n == 4 ? 2 : -1;
  int e = 0;
  for (int i = 0; i < n; ++i) {
    if (i == wide_at) {
      // The previous byte's entry picks a block of 16 rows, since e << (row_shift + 4) is e * 16
      // rows. E.g. e = 2 with 256-entry rows starts 8192 entries past the start row.
      const uint8_t* block =
          rows.start() + (static_cast<uint32_t>(e) << (st->row_shift + 4));
      // The wide-block byte is read as a signed row offset inside that block and is not tested for
      // exit codes; e keeps the previous entry.
      const int v = static_cast<int8_t>(block[s[i]]);
      row = block + v * (1 << st->row_shift);
      continue;
    }
    // This reads the row directly rather than through Rows::Next; every byte after the lead was
    // already checked as a continuation byte above.
    e = row[s[i]];
    if (e >= kExitIllegalStructure) return 0;
    if (i + 1 < n) row = rows.Row(e);
  }
  // A 1- or 2-byte character returns its last plain entry; 3- and 4-byte characters return the
  // entry of the byte after the wide block.
  return static_cast<uint8_t>(e);
}

int UTF8GenericScan(const UTF8StateMachineObj* st, absl::string_view str,
                    int* bytes_consumed) {
  *bytes_consumed = 0;
  // Empty input ends at once with nothing consumed.
  if (str.empty()) return kExitOK;
  const uint8_t* const begin = reinterpret_cast<const uint8_t*>(str.data());
  const uint8_t* const limit = begin + str.size();
  const uint8_t* src = begin;
  const Rows<UTF8StateMachineObj> rows(*st);
  const uint32_t low = st->fast_low_bias;
  const uint32_t high = st->fast_high_bias;
  const uint8_t* fast = st->fast_table;
  int e;
  for (;;) {
    // Skip 8 bytes at a time while every byte is in the table's pass-through
    // range or marked as passing.
    while (limit - src >= 8) {
      uint32_t w1, w2;
      std::memcpy(&w1, src, 4);
      std::memcpy(&w2, src + 4, 4);
      // Any bit 7 set in the biased words sends the group to the per-byte fast_table check;
      // without a fast_table the skip ends there.
      if ((((w1 - low) | (w1 + high) | (w2 - low) | (w2 + high)) &
           0x80808080u) != 0) {
        if (fast == nullptr) break;
        if ((fast[src[0]] | fast[src[1]] | fast[src[2]] | fast[src[3]]) != 0)
          break;
        // The first four bytes pass but the next four do not, so the four that passed are kept and
        // the state walk starts at byte 4.
        if ((fast[src[4]] | fast[src[5]] | fast[src[6]] | fast[src[7]]) != 0) {
          src += 4;
          break;
        }
      }
      src += 8;
    }
    // Each outer pass restarts the walk at the start row, from the position the fast skip reached.
    const uint8_t* row = rows.start();
    e = kExitOK;
    bool stopped = false;
    while (src < limit) {
      const int next = rows.Next(row, *src);
      if (next >= kExitIllegalStructure) {
        e = next;
        stopped = true;
        break;
      }
      // Only a byte that names a next state is consumed; the stopping byte stays at src.
      ++src;
      row = rows.Row(next);
    }
    if (!rows.InStartRegion(row)) {
      // Stopped, or out of input, inside a character: the prefix ends where
      // that character starts.
      if (!stopped) e = kExitIllegalStructure;
      // src - 1 is the last consumed byte. Stepping back over continuation bytes finds the lead
      // byte of the unfinished character, which then falls outside the prefix.
      const uint8_t* q = src - 1;
      while (q > begin && IsContinuation(*q)) --q;
      src = q;
    }
    // kExitDoAgain stops on a byte that was not consumed, so the outer loop retries the fast path
    // and then rescans that byte from the start row.
    if (e != kExitDoAgain) break;
  }
  *bytes_consumed = static_cast<int>(src - begin);
  return e;
}

int UTF8GenericScanTwoByte(const UTF8StateMachineObj_2* st,
                           absl::string_view str, int* bytes_consumed) {
  const uint8_t* const begin = reinterpret_cast<const uint8_t*>(str.data());
  const uint8_t* const limit = begin + str.size();
  const uint8_t* src = begin;
  int e = kExitOK;
  while (src < limit) {
    const int n = LeadLength(*src);
    // A stray continuation byte, an F8-FF lead or a character cut off by the end counts as
    // ill-formed.
    if (n == 0 || n > limit - src) {
      e = kExitIllegalStructure;
      break;
    }
    const int value = WalkCharacter(*st, src, n);
    if (value < 0) {
      e = kExitIllegalStructure;
      break;
    }
    // A non-zero final entry ends the prefix before this character; only characters whose final
    // entry is zero are consumed.
    if (value != 0) break;
    src += n;
  }
  *bytes_consumed = static_cast<int>(src - begin);
  return e;
}

namespace {

// One replacement pass over either table width. Exit codes are the table's own
// (8-bit or 16-bit numbering).
template <typename Obj>
int ReplacePass(const Obj* st, const char* src_chars, int src_len,
                char* dst_chars, int dst_len, bool is_plain_text,
                int* bytes_consumed, int* bytes_filled, int* chars_changed,
                OffsetMap* offsetmap) {
  using T = Traits<Obj>;
  constexpr bool kTwoByte = std::is_same_v<Obj, UTF8StateMachineObj_2>;
  constexpr int B = T::kBias;
  *bytes_consumed = 0;
  *bytes_filled = 0;
  *chars_changed = 0;
  // Each input byte is copied to dst before it is examined, so dst needs at least src_len bytes.
  // Otherwise nothing is done and the offset map gets an empty copy.
  if (dst_len < src_len) {
    if (offsetmap != nullptr) offsetmap->Copy(0);
    return kTwoByte ? kExitDstSpaceFull_2 : kExitDstSpaceFull;
  }
  const uint8_t* const begin = reinterpret_cast<const uint8_t*>(src_chars);
  const uint8_t* const limit = begin + src_len;
  const uint8_t* src = begin;
  uint8_t* const dst_begin = reinterpret_cast<uint8_t*>(dst_chars);
  uint8_t* const dst_limit = dst_begin + dst_len;
  uint8_t* dst = dst_begin;
  const Rows<Obj> rows(*st);
  // R is the row width in entries. Fixed replacement bytes sit R, 2R and 3R entries past the
  // byte's own entry.
  const int R = 1 << rows.shift();
  const uint8_t* recorded =
      src;  // Input position of the last offset-map record.
  const typename T::Entry* row = rows.start();
  int changed = 0;
  int e = 0;
  bool stopped = false;

  // The entry k places after byte c in the current row, where replacement bytes
  // and remap numbers are kept.
  auto at = [&](int c, int k) -> int { return row[c + k]; };

  while (src < limit) {
    // The byte is copied first and patched afterwards, because an exit rewrites output bytes
    // already written for the current character.
    const uint8_t c = *src++;
    *dst++ = c;
    const int next = rows.Next(row, c);
    if (next < T::kFirstExit) {
      row = rows.Row(next);
      continue;
    }
    const int code = next - B;  // In 8-bit numbering.
    // S is the spacing of the remap index bytes. It is 256 in the start region or in 256-entry
    // tables, otherwise the row width, e.g. 64 in a non-start row with shift 6.
    const int S = (rows.InStartRegion(row) || rows.shift() == 8) ? 256 : R;
    // Counts the input bytes since the last offset-map record, the current character's bytes
    // included.
    const int since = static_cast<int>(src - recorded);
    // After a replacement the walk resumes at the start row, unless a remap entry names a resume
    // state.
    const typename T::Entry* resume_row = rows.start();
    bool patched = true;
    switch (code) {
      case kExitReplace1:
        dst[-1] = static_cast<uint8_t>(at(c, R));
        break;
      case kExitReplace21:
        if constexpr (kTwoByte) {
          // A 16-bit entry holds two output bytes, high byte first; e.g. 0xC3A9 writes C3 then A9.
          dst[-2] = static_cast<uint8_t>(at(c, R) >> 8);
          dst[-1] = static_cast<uint8_t>(at(c, R));
        } else {
          dst[-2] = static_cast<uint8_t>(at(c, 2 * R));
          dst[-1] = static_cast<uint8_t>(at(c, R));
        }
        break;
      case kExitReplace321:
        if constexpr (kTwoByte) {
          dst[-3] = static_cast<uint8_t>(at(c, 2 * R));
          dst[-2] = static_cast<uint8_t>(at(c, R) >> 8);
          dst[-1] = static_cast<uint8_t>(at(c, R));
        } else {
          dst[-3] = static_cast<uint8_t>(at(c, 3 * R));
          dst[-2] = static_cast<uint8_t>(at(c, 2 * R));
          dst[-1] = static_cast<uint8_t>(at(c, R));
        }
        break;
      case kExitReplace21Shrink:
        // Two input bytes became one, so one output byte is dropped. Copy(since - 1) covers the
        // unchanged bytes plus the kept byte and Delete(1) the dropped one; e.g. since = 5 gives
        // Copy(4), Delete(1).
        dst -= 1;
        dst[-1] = static_cast<uint8_t>(at(c, R));
        if (offsetmap != nullptr) {
          offsetmap->Copy(since - 1);
          offsetmap->Delete(1);
          recorded = src;
        }
        break;
      case kExitReplace31Shrink:
        dst -= 2;
        dst[-1] = static_cast<uint8_t>(at(c, R));
        if (offsetmap != nullptr) {
          offsetmap->Copy(since - 2);
          offsetmap->Delete(2);
          recorded = src;
        }
        break;
      case kExitReplace32Shrink:
        dst -= 1;
        if constexpr (kTwoByte) {
          dst[-2] = static_cast<uint8_t>(at(c, R) >> 8);
          dst[-1] = static_cast<uint8_t>(at(c, R));
        } else {
          dst[-2] = static_cast<uint8_t>(at(c, 2 * R));
          dst[-1] = static_cast<uint8_t>(at(c, R));
        }
        if (offsetmap != nullptr) {
          offsetmap->Copy(since - 1);
          offsetmap->Delete(1);
          recorded = src;
        }
        break;
      case kExitReplace1S0:
        dst[-1] = static_cast<uint8_t>(at(c, 256));
        break;
      case kExitReplaceOffset1:
      case kExitReplaceOffset2:
      case kExitSpecial: {
        if (kTwoByte && code == kExitSpecial) {
          patched = false;  // The 16-bit engine has no sound-mark rule: 0x800C
                            // stops the pass.
          break;
        }
        int index;
        if (code == kExitReplaceOffset2) {
          // A 16-bit entry holds the whole index, while 8-bit tables split it across two rows with
          // the high byte 2S past the byte.
          index = kTwoByte ? at(c, S) : (at(c, 2 * S) << 8) | at(c, S);
        } else {
          index = at(c, S) & 0xFF;
        }
        const RemapEntry* entry = &st->remap_base[index];
        // Entries flagged plain-text come in pairs, and HTML text uses the entry after the flagged
        // one.
        if ((entry->add_count & kRemapPlainTextFlag) != 0 && !is_plain_text)
          ++entry;
        const int del = entry->delete_count & 0x7F;
        const int add = entry->add_count & 0x7F;
        // The output must keep room for the rest of the input, which is copied
        // byte for byte before any shrink.
        if ((dst_limit - (dst - del + add)) < (limit - src)) {
          // Stops before dst is touched; the character is given back below.
          patched = false;
          e = kExitDstSpaceFull;
          break;
        }
        // del counts output bytes already copied for this character, and the added string
        // overwrites them.
        dst -= del;
        const uint8_t* added = st->remap_string + entry->string_offset;
        std::memcpy(dst, added, add);
        dst += add;
        if ((entry->delete_count & kRemapResumeFlag) != 0) {
          // The resume state is stored right after the added bytes: one byte for 8-bit tables, two
          // big-endian bytes for 16-bit ones.
          const int state =
              kTwoByte ? (added[add] << 8) | added[add + 1] : added[add];
          resume_row = rows.Row(state);
        }
        // Equal lengths need no record. Growth copies the whole span and then inserts; shrinkage
        // copies up to the dropped bytes and then deletes. E.g. since = 3, del = 3, add = 1 gives
        // Copy(1), Delete(2).
        if (offsetmap != nullptr && add != del) {
          if (add > del) {
            offsetmap->Copy(since);
            offsetmap->Insert(add - del);
          } else {
            offsetmap->Copy(since - (del - add));
            offsetmap->Delete(del - add);
          }
          recorded = src;
        }
        if constexpr (!kTwoByte) {
          if (code == kExitSpecial) {
            // A following half-width (semi-)voiced sound mark merges into the
            // kana just written.
            if (limit - src >= 3 && src[0] == 0xEF && src[1] == 0xBE &&
                (src[2] == 0x9E || src[2] == 0x9F)) {
              bool merged = true;
              if (src[2] == 0x9E) {
                if (c == 0x80) {
                  dst[-2] = 0x83;
                  dst[-1] = 0x80;
                } else if (c == 0xB3) {
                  dst[-2] = 0x83;
                  dst[-1] = 0xB4;
                } else {
                  dst[-1] += 1;
                }
              } else if (c >= 0x8A && c <= 0x8E) {
                dst[-1] += 2;
              } else {
                merged = false;
              }
              if (merged) {
                // The mark's three bytes are consumed but never copied, so the map copies up to
                // them and then deletes them.
                src += 3;
                if (offsetmap != nullptr) {
                  offsetmap->Copy(static_cast<int>(src - recorded) - 3);
                  offsetmap->Delete(3);
                  recorded = src;
                }
              }
            }
          }
        }
        break;
      }
      default:
        patched = false;
        e = code;
        break;
    }
    if (!patched) {
      // e already holds kExitDstSpaceFull when the remap did not fit; otherwise the table's own
      // code is kept.
      if (e == 0) e = code;
      stopped = true;
      // Give back the stopping byte, or the whole character in progress, input
      // and output alike.
      if (rows.InStartRegion(row)) {
        --src;
        --dst;
      } else {
        // The character began at the last lead byte before the stopping byte.
        const uint8_t* lead = src - 1;
        // The search steps past the stopping byte first, so that a lead byte in that position is
        // not taken as the character's start.
        if (lead > begin) --lead;
        while (lead > begin && IsContinuation(*lead)) --lead;
        const int back = static_cast<int>(src - lead);
        src -= back;
        dst -= back;
      }
      break;
    }
    ++changed;
    row = resume_row;
  }
  if (!stopped) {
    // Input ran out. Between characters the pass is complete; otherwise the cut-off character is
    // given back as ill-formed.
    if (rows.InStartRegion(row)) {
      e = kExitOK;
    } else {
      e = kExitIllegalStructure;
      const uint8_t* lead = limit - 1;
      while (lead > begin && IsContinuation(*lead)) --lead;
      const int back = static_cast<int>(src - lead);
      src -= back;
      dst -= back;
    }
  }
  // Records the unchanged bytes since the last record.
  if (offsetmap != nullptr) offsetmap->Copy(static_cast<int>(src - recorded));
  *bytes_consumed = static_cast<int>(src - begin);
  *bytes_filled = static_cast<int>(dst - dst_begin);
  *chars_changed = changed;
  if constexpr (kTwoByte) {
    // Codes were handled in 8-bit numbering, so adding the bias restores 16-bit numbering, and a
    // full output maps to 0x7FFF.
    return e == kExitDstSpaceFull ? kExitDstSpaceFull_2 : e + B;
  }
  return e;
}

}  // namespace

int UTF8GenericReplaceInternal(const UTF8StateMachineObj* st, const char* src,
                               int src_len, char* dst, int dst_len,
                               bool is_plain_text, int* bytes_consumed,
                               int* bytes_filled, int* chars_changed,
                               OffsetMap* offsetmap) {
  const int e =
      ReplacePass(st, src, src_len, dst, dst_len, is_plain_text, bytes_consumed,
                  bytes_filled, chars_changed, offsetmap);
  // A kExitDoAgain pass that consumed nothing would make ReplaceAll's loop run forever, so the
  // check fails instead.
  STRINGS_FATAL_CHECK(
      (e != kExitDoAgain) || (*bytes_consumed > 0),
      "Internal error: GenericReplace source pointer did not advance.");
  return e;
}

int UTF8GenericReplaceInternalTwoByte(const UTF8StateMachineObj_2* st,
                                      const char* src, int src_len, char* dst,
                                      int dst_len, bool is_plain_text,
                                      int* bytes_consumed, int* bytes_filled,
                                      int* chars_changed,
                                      OffsetMap* offsetmap) {
  const int e =
      ReplacePass(st, src, src_len, dst, dst_len, is_plain_text, bytes_consumed,
                  bytes_filled, chars_changed, offsetmap);
  STRINGS_FATAL_CHECK(
      (e != kExitDoAgain_2) || (*bytes_consumed > 0),
      "Internal error: GenericReplace2 source pointer did not advance.");
  return e;
}

namespace {

template <typename Obj, typename Pass>
int ReplaceAll(const Obj* st, absl::string_view src, char* dst, int dst_len,
               bool is_plain_text, int* bytes_consumed, int* bytes_filled,
               int* chars_changed, OffsetMap* offsetmap, int do_again,
               Pass pass) {
  const char* s = src.data();
  int len = static_cast<int>(src.size());
  int total_consumed = 0, total_filled = 0, total_changed = 0;
  int e;
  // Each pass starts at the start row with input and output advanced by the previous pass's
  // counts; only the do-again code continues the loop.
  do {
    int consumed, filled, changed;
    e = pass(st, s, len, dst, dst_len, is_plain_text, &consumed, &filled,
             &changed, offsetmap);
    s += consumed;
    len -= consumed;
    dst += filled;
    dst_len -= filled;
    total_consumed += consumed;
    total_filled += filled;
    total_changed += changed;
  } while (e == do_again);
  *bytes_consumed = total_consumed;
  *bytes_filled = total_filled;
  *chars_changed = total_changed;
  return e;
}

}  // namespace

int UTF8GenericReplace(const UTF8StateMachineObj* st, absl::string_view src,
                       char* dst, int dst_len, bool is_plain_text,
                       int* bytes_consumed, int* bytes_filled,
                       int* chars_changed, OffsetMap* offsetmap) {
  return ReplaceAll(st, src, dst, dst_len, is_plain_text, bytes_consumed,
                    bytes_filled, chars_changed, offsetmap, kExitDoAgain,
                    UTF8GenericReplaceInternal);
}

int UTF8GenericReplaceTwoByte(const UTF8StateMachineObj_2* st,
                              absl::string_view src, char* dst, int dst_len,
                              bool is_plain_text, int* bytes_consumed,
                              int* bytes_filled, int* chars_changed,
                              OffsetMap* offsetmap) {
  const int e = ReplaceAll(st, src, dst, dst_len, is_plain_text, bytes_consumed,
                           bytes_filled, chars_changed, offsetmap,
                           kExitDoAgain_2, UTF8GenericReplaceInternalTwoByte);
  // 0x7F10 is the Traits bias, so 0x8001 gives 241 and 0x7FFF gives 239.
  return e - 0x7F10;
}
