// UnicodeText: UTF-8 text read by code point, which either owns its bytes or
// aliases bytes held elsewhere.
//
//   UnicodeText text;
//   text.PointToUTF8(buf, len);        // An alias when buf is interchange-valid, else a repaired owned copy.
//   for (char32_t c : text) ...
//
// The validating fills (CopyUTF8, TakeOwnershipOfUTF8, PointToUTF8) guarantee
// interchange-valid content: bad input is logged at WARNING and repaired (each
// well-formed character outside the interchange set becomes one blank, each
// byte of an ill-formed sequence one blank), never rejected.
// PointToUTF8WithStatus reports bad input instead. The Unsafe variants and the
// iterators trust their input: iterating text that is not valid UTF-8 gives
// unspecified code points.
//
// A text holds at most 2^31 - 1 bytes; asking for more stops the process. A
// text may be read from several threads at once but must not change while
// another thread uses it; an alias's bytes must outlive it and stay unchanged.

#ifndef UTIL_UTF8_UNICODETEXT_H_
#define UTIL_UTF8_UNICODETEXT_H_

#include <cstddef>
#include <iterator>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

class UnicodeText {
 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = char32_t;

    const_iterator() = default;

    // The code point at the position, decoded without checks.
    char32_t operator*() const;
    // Advances by the length its lead byte gives.
    const_iterator& operator++();
    const_iterator operator++(int);
    // Steps back one byte, then on back over continuation bytes.
    const_iterator& operator--();
    const_iterator operator--(int);

    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.it_ == b.it_;
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) {
      return a.it_ != b.it_;
    }
    friend bool operator<(const const_iterator& a, const const_iterator& b) {
      return a.it_ < b.it_;
    }
    friend bool operator<=(const const_iterator& a, const const_iterator& b) {
      return a.it_ <= b.it_;
    }

    // Copies the character's 1 to 4 bytes (by lead byte) to out, which needs
    // room for 4, and returns their count.
    int get_utf8(char* out) const;
    std::string get_utf8_string() const;
    int utf8_length() const;
    const char* utf8_data() const { return it_; }
    // "{iter <pointer>}".
    std::string DebugString() const;

   private:
    friend class UnicodeText;
    explicit const_iterator(const char* it) : it_(it) {}
    const char* it_ = nullptr;
  };
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  // The storage: the bytes, how many there are and allocated, and whether the
  // text frees them.
  class Repr {
   public:
    Repr() = default;
    ~Repr() { clear(); }
    Repr(const Repr&) = delete;
    Repr& operator=(const Repr&) = delete;

    const char* data() const { return data_; }
    int size() const { return size_; }
    int capacity() const { return capacity_; }
    bool owned() const { return owned_; }

    // An owned copy of buf (which may lie in this text's own buffer); a length
    // of 0 leaves the empty owned text.
    void Copy(const char* buf, int len);
    // Adopts buf (from new[]) as the owned buffer, unless it is the buffer
    // already held.
    void TakeOwnershipOf(char* buf, int size, int capacity);
    // An alias of buf. A range of this text's own owned buffer is moved to its
    // front instead and stays owned, since freeing the buffer would leave the
    // alias dangling.
    void PointTo(const char* buf, int len);
    // Appends buf (which may lie in this text's own buffer); an alias first
    // becomes owned.
    void append(const char* buf, int len);
    // Zero clears; otherwise new bytes are zero and shrinking keeps the buffer.
    void resize(int n);
    // Reallocates to max(n, capacity * 3 / 2 + 20) bytes, keeping the text;
    // owned afterwards.
    void InternalReserve(int n);
    void clear();
    // "{Repr <this> data=<pointer> size=<n> capacity=<n> Owned|Alias}".
    std::string DebugString() const;

   private:
    friend class UnicodeText;
    // Room for n bytes in an owned buffer, by the growth rule.
    void reserve(int n);
    // Capacity after growing to hold `needed` bytes; stops the process beyond
    // 2^31 - 1.
    int GrownCapacity(long long needed) const;

    char* data_ = nullptr;
    int size_ = 0;
    int capacity_ = 0;
    bool owned_ = true;
  };

  UnicodeText() = default;
  UnicodeText(const UnicodeText& src);
  // An owned copy of the bytes from first to last; requires first <= last.
  UnicodeText(const const_iterator& first, const const_iterator& last);
  // Hands the storage over; the source no longer frees it and may only be
  // assigned, cleared or destroyed.
  UnicodeText(UnicodeText&& src) noexcept;
  UnicodeText& operator=(const UnicodeText& src);
  UnicodeText& operator=(UnicodeText&& src) noexcept;
  ~UnicodeText() = default;

  UnicodeText& Copy(const UnicodeText& src);

  // Validating fills.
  UnicodeText& CopyUTF8(const char* buf, int len);
  // buf must come from new[]; the text frees it.
  UnicodeText& TakeOwnershipOfUTF8(char* buf, int len, int capacity);
  // Logs bad input at most once every 600 seconds in the process.
  UnicodeText& PointToUTF8(const char* buf, int len);
  // An alias of text when it is interchange-valid; otherwise InvalidArgument
  // naming the first bad byte, and the text unchanged.
  absl::Status PointToUTF8WithStatus(absl::string_view text);

  // Fills that trust their input.
  UnicodeText& UnsafeCopyUTF8(const char* buf, int len);
  UnicodeText& UnsafeTakeOwnershipOfUTF8(char* buf, int len, int capacity);
  UnicodeText& UnsafePointToUTF8(const char* buf, int len);

  // Aliases of another text's bytes, owned or not, or of a range of them (first
  // <= last).
  UnicodeText& PointTo(const UnicodeText& src);
  UnicodeText& PointTo(const const_iterator& first, const const_iterator& last);

  UnicodeText& append(const UnicodeText& u);
  UnicodeText& append(const const_iterator& first, const const_iterator& last);
  UnicodeText& UnsafeAppendUTF8(const char* utf8, int len);
  // Appends one character; a value outside the interchange set logs a warning
  // and appends a blank.
  void push_back(int codepoint);

  // The first occurrence of the needle's bytes, from start (which must lie
  // within the text), or end(). An empty needle gives start.
  const_iterator find(const UnicodeText& look) const;
  const_iterator find(const UnicodeText& look, const_iterator start_pos) const;
  const_iterator UnsafeFind(const UnicodeText& look,
                            const_iterator start_pos) const;
  bool HasReplacementChar() const;

  const_iterator begin() const { return const_iterator(repr_.data_); }
  const_iterator end() const {
    return const_iterator(repr_.data_ + repr_.size_);
  }
  const_reverse_iterator rbegin() const {
    return const_reverse_iterator(end());
  }
  const_reverse_iterator rend() const {
    return const_reverse_iterator(begin());
  }

  const char* utf8_data() const { return repr_.data_; }
  int utf8_length() const { return repr_.size_; }
  // Code points, counted as the bytes that are not continuation bytes.
  int size() const;
  bool empty() const { return repr_.size_ == 0; }

  // The bytes from first to last; requires first <= last.
  static std::string UTF8Substring(const const_iterator& first,
                                   const const_iterator& last);

  // An iterator at p, which must point at a character boundary of this text or
  // at its end.
  const_iterator MakeIterator(const char* p) const;

  void clear() { repr_.clear(); }

  // "{UnicodeText <this> chars=<n> repr=<Repr form>}".
  std::string DebugString() const;

  const Repr& repr() const { return repr_; }

  // Same object, or same bytes; ownership does not count.
  friend bool operator==(const UnicodeText& lhs, const UnicodeText& rhs);
  friend bool operator!=(const UnicodeText& lhs, const UnicodeText& rhs) {
    return !(lhs == rhs);
  }

 private:
  // Logs the warning for invalid fill input (first bytes and the current
  // stack).
  static void LogInvalidFill(const char* buf, int len);
  static void LogInvalidFillThrottled(const char* buf, int len);
  // Rewrites the text so that it is interchange-valid, in place.
  void RepairInPlace();

  Repr repr_;
};

// Code points from first to last.
int distance(const UnicodeText::const_iterator& first,
             const UnicodeText::const_iterator& last);

// Each code point as "%X " (uppercase hexadecimal and a blank), concatenated.
std::string CodepointString(const UnicodeText& t);

// A new owned text; elements outside the interchange set become blanks,
// silently.
UnicodeText UTF32ToUnicodeText(const std::u32string& text);
std::u32string UnicodeTextToUTF32(const UnicodeText& text);

#endif  // UTIL_UTF8_UNICODETEXT_H_
