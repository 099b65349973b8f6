/*
 * Implements UnicodeText's storage, iteration and fills over a UTF-8 byte buffer. Repr holds the
 * bytes together with a flag that says whether clear or a refill frees them (owned) or whether
 * they are an alias of outside memory. The fills, appends and copies all work through Repr's Copy,
 * TakeOwnershipOf, PointTo and append, and Copy and append size new buffers with GrownCapacity.
 * The validating fills test the bytes with UniLib's interchange check; on failure they log and
 * call RepairInPlace, which needs an owned buffer because it rewrites the bytes. Iterators are
 * bare byte pointers that decode and step by the lead byte without checks. size and distance count
 * code points in time linear in the byte length.
 */
#include "util/utf8/unicodetext.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/examine_stack.h"
#include "util/utf8/char_length.h"
#include "util/utf8/rune.h"
#include "util/utf8/utf8_validity.h"

namespace {

// Character length by the high four bits of the lead byte; a continuation byte
// met as a lead counts as 1.
constexpr int kLeadLength[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                 1, 1, 1, 1, 2, 2, 3, 4};

// Plain char may be signed, so bytes of 0x80 and above are read as uint8_t before they are
// compared or used as table indexes.
inline uint8_t Byte(const char* p) { return static_cast<uint8_t>(*p); }

// Length by lead byte as get_utf8 and utf8_length take it: below 80 1, below E0
// 2, below F0 3, else 4.
inline int LengthByLead(uint8_t b) {
  // Unlike kLeadLength, a continuation byte met here counts as 2, because 0x80 to 0xBF falls below
  // 0xE0.
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Counts the lead bytes in [p, end); for example, "aé" (61 C3 A9) gives 2.
int CountCodepoints(const char* p, const char* end) {
  int n = 0;
  for (; p < end; ++p) n += !UniLib::IsTrailByte(*p);
  return n;
}

// Whether p lies in [begin, begin + len), compared as addresses.
bool Inside(const char* p, const char* begin, int len) {
  // Compared as integers, because relational comparison of pointers into unrelated objects is
  // unspecified in C++.
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(begin);
  // A null begin has no bytes, so nothing lies inside it.
  return begin != nullptr && a >= b && a < b + static_cast<uintptr_t>(len);
}

// abseil's message for a failed comparison of two pointers, which its CHECK_op
// would print as strings.
#define UNICODETEXT_CHECK_PTR_OP(a, op, b)                                \
  do {                                                                    \
    const void* unicodetext_check_a = (a);                                \
    const void* unicodetext_check_b = (b);                                \
    if (!(unicodetext_check_a op unicodetext_check_b)) [[unlikely]] {     \
      LOG(FATAL) << "Check failed: " #a " " #op " " #b " ("               \
                 << unicodetext_check_a << " vs. " << unicodetext_check_b \
                 << ") ";                                                 \
    }                                                                     \
  } while (false)

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Repr

int UnicodeText::Repr::GrownCapacity(long long needed) const {
  // needed arrives as long long so that size plus len cannot overflow int before it reaches this
  // check.
  CHECK_LE(needed, static_cast<long long>(INT_MAX))
      << "UnicodeText holds at most 2^31 - 1 bytes";
  // Worked example: capacity 100 and needed 120 give grown 170, which is returned. Capacity 0 and
  // needed 5 give 20. Capacity 100 and needed 200 give 200.
  const long long grown = std::min<long long>(
      static_cast<long long>(capacity_) * 3 / 2 + 20, INT_MAX);
  return static_cast<int>(std::max(needed, grown));
}

void UnicodeText::Repr::InternalReserve(int n) {
  const int new_capacity = GrownCapacity(n);
  char* new_data = new char[new_capacity];
  // The old bytes are copied before an owned buffer is freed. An alias's bytes are copied too, but
  // they are never freed.
  if (size_ > 0) memcpy(new_data, data_, size_);
  if (owned_) delete[] data_;
  data_ = new_data;
  capacity_ = new_capacity;
  owned_ = true;
}

void UnicodeText::Repr::reserve(int n) {
  // An alias is always reallocated, even when it is large enough, because its bytes may not be
  // written to.
  if (!owned_ || capacity_ < n) InternalReserve(n);
}

void UnicodeText::Repr::clear() {
  if (owned_) delete[] data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  owned_ = true;
}

void UnicodeText::Repr::Copy(const char* buf, int len) {
  if (len <= 0) {
    clear();
    return;
  }
  // An owned buffer that is large enough is reused. An alias never is, since its bytes belong to
  // someone else.
  if (owned_ && capacity_ >= len) {
    memmove(data_, buf, len);  // buf may be a range of this very buffer.
  } else {
    // Fill the new buffer before the old one goes, in case buf lies in it.
    const int new_capacity = GrownCapacity(len);
    char* new_data = new char[new_capacity];
    memcpy(new_data, buf, len);
    if (owned_) delete[] data_;
    data_ = new_data;
    capacity_ = new_capacity;
  }
  size_ = len;
  owned_ = true;
}

void UnicodeText::Repr::TakeOwnershipOf(char* buf, int size, int capacity) {
  // Re-adopting the buffer already held must not free it. In this case size_ and capacity_ stay as
  // they were.
  if (buf == data_) return;
  if (owned_) delete[] data_;
  data_ = buf;
  size_ = size;
  capacity_ = capacity;
  owned_ = true;
}

void UnicodeText::Repr::PointTo(const char* buf, int len) {
  // When buf lies in this text's own owned buffer, aliasing it and then freeing the buffer would
  // leave a dangling alias, so the range is moved to the front instead.
  if (owned_ && Inside(buf, data_, capacity_)) {
    memmove(data_, buf, len);
    size_ = len;
    return;
  }
  if (owned_) delete[] data_;
  data_ = const_cast<char*>(buf);
  // An alias's capacity equals its length, so any later append or reserve makes an owned copy.
  size_ = capacity_ = len;
  owned_ = false;
}

void UnicodeText::Repr::append(const char* buf, int len) {
  // A negative len adds nothing. The sum is taken in long long so GrownCapacity can reject totals
  // beyond INT_MAX.
  const long long needed = static_cast<long long>(size_) + std::max(len, 0);
  if (!owned_ || capacity_ < needed) {
    // The old buffer stays alive until the appended bytes are copied, in case
    // buf lies in it.
    const int new_capacity = GrownCapacity(needed);
    char* new_data = new char[new_capacity];
    if (size_ > 0) memcpy(new_data, data_, size_);
    if (len > 0) memcpy(new_data + size_, buf, len);
    if (owned_) delete[] data_;
    data_ = new_data;
    capacity_ = new_capacity;
    owned_ = true;
  } else if (len > 0) {
    // memmove, because buf may be a range of this very buffer.
    memmove(data_ + size_, buf, len);
  }
  size_ = static_cast<int>(needed);
}

void UnicodeText::Repr::resize(int n) {
  if (n <= 0) {
    clear();
    return;
  }
  reserve(n);
  // Growing zero-fills the new bytes. Shrinking only lowers size_, so the capacity stays.
  if (n > size_) memset(data_ + size_, 0, n - size_);
  size_ = n;
}

std::string UnicodeText::Repr::DebugString() const {
  return absl::StrFormat("{Repr %p data=%p size=%d capacity=%d %s}",
                         static_cast<const void*>(this),
                         static_cast<const void*>(data_), size_, capacity_,
                         owned_ ? "Owned" : "Alias");
}

// ---------------------------------------------------------------------------------------------------------------
// Iterators

char32_t UnicodeText::const_iterator::operator*() const {
  // Worked example: for C3 A9, b0 is below 0xE0, so the result is (0x03 << 6) | 0x29 = 0xE9.
  const uint8_t b0 = Byte(it_);
  if (b0 < 0x80) return b0;
  const char32_t b1 = Byte(it_ + 1) & 0x3F;
  if (b0 < 0xE0) return ((b0 & 0x1F) << 6) | b1;
  const char32_t b2 = Byte(it_ + 2) & 0x3F;
  if (b0 < 0xF0) return ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
  const char32_t b3 = Byte(it_ + 3) & 0x3F;
  return ((b0 & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
}

UnicodeText::const_iterator& UnicodeText::const_iterator::operator++() {
  // Worked example: lead byte E3 gives index 0xE and a step of 3. A stray continuation byte (index
  // 8 to B) steps 1, so iteration cannot jump more than one byte past it.
  it_ += kLeadLength[Byte(it_) >> 4];
  return *this;
}

UnicodeText::const_iterator UnicodeText::const_iterator::operator++(int) {
  const_iterator old = *this;
  ++*this;
  return old;
}

UnicodeText::const_iterator& UnicodeText::const_iterator::operator--() {
  // Steps back over continuation bytes until it reaches a lead byte. The position must not be
  // begin().
  while (UniLib::IsTrailByte(*--it_)) {
  }
  return *this;
}

UnicodeText::const_iterator UnicodeText::const_iterator::operator--(int) {
  const_iterator old = *this;
  --*this;
  return old;
}

int UnicodeText::const_iterator::get_utf8(char* out) const {
  // Uses LengthByLead, so a continuation byte at the position reports 2 here but steps 1 in
  // operator++.
  const int n = LengthByLead(Byte(it_));
  memcpy(out, it_, n);
  return n;
}

std::string UnicodeText::const_iterator::get_utf8_string() const {
  return std::string(it_, utf8_length());
}

int UnicodeText::const_iterator::utf8_length() const {
  return LengthByLead(Byte(it_));
}

std::string UnicodeText::const_iterator::DebugString() const {
  return absl::StrFormat("{iter %p}", static_cast<const void*>(it_));
}

// ---------------------------------------------------------------------------------------------------------------
// Construction and fills

UnicodeText::UnicodeText(const UnicodeText& src) { Copy(src); }

UnicodeText::UnicodeText(const const_iterator& first,
                         const const_iterator& last) {
  // Comparing iterators from different texts is meaningless. This check only catches a reversed
  // order.
  CHECK(first <= last) << " Incompatible iterators";
  repr_.append(first.it_, static_cast<int>(last.it_ - first.it_));
}

UnicodeText::UnicodeText(UnicodeText&& src) noexcept {
  // Takes over all four fields. Clearing the source's owned_ keeps its destructor from freeing the
  // buffer that is now shared.
  repr_.data_ = src.repr_.data_;
  repr_.size_ = src.repr_.size_;
  repr_.capacity_ = src.repr_.capacity_;
  repr_.owned_ = src.repr_.owned_;
  src.repr_.owned_ = false;
}

UnicodeText& UnicodeText::operator=(const UnicodeText& src) {
  if (this != &src) Copy(src);
  return *this;
}

UnicodeText& UnicodeText::operator=(UnicodeText&& src) noexcept {
  if (this == &src) return *this;
  // The old owned buffer goes first. The source's fields are then taken as in the move
  // constructor.
  if (repr_.owned_) delete[] repr_.data_;
  repr_.data_ = src.repr_.data_;
  repr_.size_ = src.repr_.size_;
  repr_.capacity_ = src.repr_.capacity_;
  repr_.owned_ = src.repr_.owned_;
  src.repr_.owned_ = false;
  return *this;
}

UnicodeText& UnicodeText::Copy(const UnicodeText& src) {
  // Always yields an owned copy, even when src is an alias.
  if (this != &src) repr_.Copy(src.repr_.data_, src.repr_.size_);
  return *this;
}

void UnicodeText::LogInvalidFill(const char* buf, int len) {
  LOG(WARNING) << "UTF-8 buffer is not interchange-valid. Buffer size " << len
               << " first bytes: '"
               << absl::Utf8SafeCHexEscape(
                      absl::string_view(buf, std::min(len, 16)))
               << "' callstack:\n"
               << base::CurrentStackTrace();
}

void UnicodeText::LogInvalidFillThrottled(const char* buf, int len) {
  LOG_EVERY_N_SEC(WARNING, 600)
      << "UTF-8 buffer is not interchange-valid. Buffer size " << len
      << " first bytes: '"
      << absl::Utf8SafeCHexEscape(absl::string_view(buf, std::min(len, 16)))
      << "' callstack:\n"
      << base::CurrentStackTrace();
}

// The write position never passes the read position. Good spans move by their own length, and each
// bad part of one or more bytes becomes a single blank. For example, "ab\xFFc" becomes "ab c" with
// the same size, while a bad three-byte character shortens the text by 2.
void UnicodeText::RepairInPlace() {
  char* const start = repr_.data_;
  const char* in = start;
  const char* const end = start + repr_.size_;
  char* out = start;
  while (in < end) {
    const int good =
        UniLib::SpanInterchangeValid(in, static_cast<int>(end - in));
    memmove(out, in, good);
    in += good;
    out += good;
    if (in == end) break;
    // A well-formed character outside the interchange set becomes one blank;
    // each byte of an ill-formed one too.
    Rune rune;
    int consumed = 0;
    const bool valid = isvalidcharntorune(in, static_cast<int>(end - in), &rune,
                                          &consumed) != 0;
    in += valid && consumed > 0 ? consumed : 1;
    *out++ = ' ';
  }
  repr_.size_ = static_cast<int>(out - start);
}

UnicodeText& UnicodeText::CopyUTF8(const char* buf, int len) {
  repr_.Copy(buf, len);
  // The check runs on the owned copy, which repair can rewrite. buf itself stays untouched.
  if (!UniLib::IsInterchangeValid(repr_.data_, repr_.size_)) {
    LogInvalidFill(repr_.data_, repr_.size_);
    RepairInPlace();
  }
  return *this;
}

UnicodeText& UnicodeText::TakeOwnershipOfUTF8(char* buf, int len,
                                              int capacity) {
  repr_.TakeOwnershipOf(buf, len, capacity);
  // Re-adopting the same buffer leaves size_ unchanged, so the given length is set here before the
  // check.
  repr_.size_ = len;  // Also when buf is the buffer already held: the given
                      // length is what gets checked.
  if (!UniLib::IsInterchangeValid(repr_.data_, repr_.size_)) {
    LogInvalidFill(repr_.data_, repr_.size_);
    RepairInPlace();
  }
  return *this;
}

UnicodeText& UnicodeText::PointToUTF8(const char* buf, int len) {
  // Valid input stays an alias. Invalid input needs an owned buffer, because repair writes to it.
  if (UniLib::IsInterchangeValid(buf, len)) {
    repr_.PointTo(buf, len);
    return *this;
  }
  LogInvalidFillThrottled(buf, len);
  repr_.Copy(buf, len);
  RepairInPlace();
  return *this;
}

absl::Status UnicodeText::PointToUTF8WithStatus(absl::string_view text) {
  // Worked example: for "ab\xFF" span is 2, which differs from the size 3, so the error names
  // index 2.
  const int span = UniLib::SpanInterchangeValid(text);
  if (static_cast<size_t>(span) != text.size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "UTF-8 buffer is not interchange-valid, first invalid byte index: ",
        span));
  }
  repr_.PointTo(text.data(), static_cast<int>(text.size()));
  return absl::OkStatus();
}

UnicodeText& UnicodeText::UnsafeCopyUTF8(const char* buf, int len) {
  repr_.Copy(buf, len);
  return *this;
}

UnicodeText& UnicodeText::UnsafeTakeOwnershipOfUTF8(char* buf, int len,
                                                    int capacity) {
  repr_.TakeOwnershipOf(buf, len, capacity);
  return *this;
}

UnicodeText& UnicodeText::UnsafePointToUTF8(const char* buf, int len) {
  repr_.PointTo(buf, len);
  return *this;
}

UnicodeText& UnicodeText::PointTo(const UnicodeText& src) {
  if (this != &src) repr_.PointTo(src.repr_.data_, src.repr_.size_);
  return *this;
}

UnicodeText& UnicodeText::PointTo(const const_iterator& first,
                                  const const_iterator& last) {
  CHECK(first <= last) << " Incompatible iterators";
  repr_.PointTo(first.it_, static_cast<int>(last.it_ - first.it_));
  return *this;
}

// ---------------------------------------------------------------------------------------------------------------
// Appending

UnicodeText& UnicodeText::append(const UnicodeText& u) {
  repr_.append(u.repr_.data_, u.repr_.size_);
  return *this;
}

UnicodeText& UnicodeText::append(const const_iterator& first,
                                 const const_iterator& last) {
  CHECK(first <= last) << " Incompatible iterators";
  repr_.append(first.it_, static_cast<int>(last.it_ - first.it_));
  return *this;
}

UnicodeText& UnicodeText::UnsafeAppendUTF8(const char* utf8, int len) {
  repr_.append(utf8, len);
  return *this;
}

void UnicodeText::push_back(int codepoint) {
  // Printable ASCII takes the fast path. Any other value, controls included, must pass the
  // interchange check.
  if (codepoint >= 0x20 && codepoint <= 0x7E) {
    const char c = static_cast<char>(codepoint);
    repr_.append(&c, 1);
    return;
  }
  if (UniLib::IsInterchangeValid(codepoint)) {
    char buf[UTFmax];
    const Rune rune = codepoint;
    // runetochar writes at most UTFmax bytes and returns how many it wrote.
    repr_.append(buf, runetochar(buf, &rune));
    return;
  }
  LOG(WARNING) << "Not an interchange-valid Unicode code point: 0x"
               << absl::StrFormat("%x", static_cast<uint32_t>(codepoint));
  repr_.append(" ", 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Searching and access

UnicodeText::const_iterator UnicodeText::find(const UnicodeText& look) const {
  return UnsafeFind(look, begin());
}

UnicodeText::const_iterator UnicodeText::find(const UnicodeText& look,
                                              const_iterator start_pos) const {
  // Passes the addresses through the pointer macro so a failure prints them, not the bytes they
  // point to.
  UNICODETEXT_CHECK_PTR_OP(start_pos.utf8_data(), >=, utf8_data());
  UNICODETEXT_CHECK_PTR_OP(start_pos.utf8_data(), <=,
                           utf8_data() + utf8_length());
  return UnsafeFind(look, start_pos);
}

UnicodeText::const_iterator UnicodeText::UnsafeFind(
    const UnicodeText& look, const_iterator start_pos) const {
  if (look.empty()) return start_pos;
  const absl::string_view haystack(repr_.data_, repr_.size_);
  // start_pos is turned into a byte offset, so the search runs over bytes. If the needle is valid
  // UTF-8 it starts with a lead byte, so any match begins on a character boundary.
  const size_t offset = static_cast<size_t>(start_pos.it_ - repr_.data_);
  const size_t found = haystack.find(
      absl::string_view(look.repr_.data_, look.repr_.size_), offset);
  return found == absl::string_view::npos ? end()
                                          : const_iterator(repr_.data_ + found);
}

bool UnicodeText::HasReplacementChar() const {
  // A plain byte search for the three-byte sequence.
  return absl::string_view(repr_.data_, repr_.size_).find("\xEF\xBF\xBD") !=
         absl::string_view::npos;
}

int UnicodeText::size() const {
  return CountCodepoints(repr_.data_, repr_.data_ + repr_.size_);
}

std::string UnicodeText::UTF8Substring(const const_iterator& first,
                                       const const_iterator& last) {
  CHECK(first <= last) << " Incompatible iterators";
  return std::string(first.it_, last.it_ - first.it_);
}

UnicodeText::const_iterator UnicodeText::MakeIterator(const char* p) const {
  CHECK(p != nullptr);
  const char* start = utf8_data();
  const char* end = start + utf8_length();
  CHECK(p >= start);
  CHECK(p <= end);
  // A continuation byte is rejected, so the iterator never starts inside a character.
  CHECK(p == end || !UniLib::IsTrailByte(*p));
  return const_iterator(p);
}

std::string UnicodeText::DebugString() const {
  return absl::StrFormat("{UnicodeText %p chars=%d repr=%s}",
                         static_cast<const void*>(this), size(),
                         repr_.DebugString());
}

bool operator==(const UnicodeText& lhs, const UnicodeText& rhs) {
  if (&lhs == &rhs) return true;
  if (lhs.utf8_length() != rhs.utf8_length()) return false;
  // Equal lengths of 0 return true at once, since memcmp with a null pointer is undefined even for
  // zero bytes.
  return lhs.utf8_length() == 0 ||
         memcmp(lhs.utf8_data(), rhs.utf8_data(), lhs.utf8_length()) == 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Free functions

int distance(const UnicodeText::const_iterator& first,
             const UnicodeText::const_iterator& last) {
  // first must not lie after last. It counts the lead bytes between them.
  return CountCodepoints(first.utf8_data(), last.utf8_data());
}

std::string CodepointString(const UnicodeText& t) {
  std::string s;
  // Worked example: "aé" gives "61 E9 ".
  for (const char32_t c : t)
    absl::StrAppendFormat(&s, "%X ", static_cast<uint32_t>(c));
  return s;
}

UnicodeText UTF32ToUnicodeText(const std::u32string& text) {
  UnicodeText t;
  for (const char32_t c : text) {
    const int codepoint = static_cast<int>(c);
    // Values that fail the check are swapped for 0x20 beforehand, so push_back's printable-ASCII
    // path appends a blank and logs no warning.
    t.push_back(UniLib::IsInterchangeValid(codepoint) ? codepoint : ' ');
  }
  return t;
}

std::u32string UnicodeTextToUTF32(const UnicodeText& text) {
  std::u32string out;
  // Each element is the unchecked decode of operator*, so text that is not valid UTF-8 yields
  // unspecified values.
  for (const char32_t c : text) out.push_back(c);
  return out;
}
