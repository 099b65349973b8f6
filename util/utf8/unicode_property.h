// Character properties: whether a code point belongs to a class, and over UTF-8
// text how long the leading (or trailing) run of members or non-members is.
//
// UnicodeProperty is the interface. The generic operations decode the text
// themselves: an ill-formed or cut-off sequence decodes as U+FFFD and consumes
// its maximal subpart. Table-driven properties scan with the UTF-8 state tables
// and stop at ill-formed text. Enumerated properties are small sets built at
// run time.
//
// Queries never fail. Building an enumerated set stops the process on a caller
// error (an invalid code point, text that is not valid UTF-8, a member that
// extends or prefixes another member's encoding). A built property may be read
// from many threads; an enumerated set must not be extended while it is read.

#ifndef UTIL_UTF8_UNICODE_PROPERTY_H_
#define UTIL_UTF8_UNICODE_PROPERTY_H_

#include <array>
#include <cstdint>
#include <vector>

#include "absl/strings/string_view.h"
#include "util/utf8/internal/utf8statetable.h"
#include "util/utf8/unicodetext.h"

class UnicodeProperty {
 public:
  virtual ~UnicodeProperty() = default;

  virtual bool HoldsFor(int codepoint) const = 0;
  // The code point at the iterator, or just before the reverse iterator's base.
  virtual bool HoldsFor(const UnicodeText::const_iterator& it) const;
  virtual bool HoldsFor(const UnicodeText::const_reverse_iterator& it) const;
  // The first character of the text; false for empty text.
  virtual bool HoldsFor(absl::string_view text) const;

  // Bytes at the start of the text whose characters all hold (Span) or all fail
  // (SpanNot).
  virtual int Span(const char* text, int len) const;
  virtual UnicodeText::const_iterator Span(
      const UnicodeText::const_iterator& first,
      const UnicodeText::const_iterator& last) const;
  // Bytes at the end of the text whose characters all hold.
  virtual int BackSpan(const char* text, int len) const;
  virtual int SpanNot(const char* text, int len) const;
  virtual UnicodeText::const_iterator SpanNot(
      const UnicodeText::const_iterator& first,
      const UnicodeText::const_iterator& last) const;

  // Decoded characters of the text that hold.
  int Count(absl::string_view text) const;
};

// A property read from the state tables: the property table (non-zero final
// entry for members), the scan table (passes members) and the optional scan-not
// table (passes non-members).
class UTF8StateTableProperty : public UnicodeProperty {
 public:
  UTF8StateTableProperty(const UTF8StateMachineObj* property,
                         const UTF8StateMachineObj* scan,
                         const UTF8StateMachineObj* scan_not);
  UTF8StateTableProperty(const UTF8StateMachineObj_2* property,
                         const UTF8StateMachineObj_2* scan,
                         const UTF8StateMachineObj_2* scan_not);

  // A surrogate is never a member; values above U+10FFFF are asked as U+FFFD.
  bool HoldsFor(int codepoint) const override;
  // The character at the iterator must be complete (the text's validity
  // guarantees it).
  bool HoldsFor(const UnicodeText::const_iterator& it) const override;
  // False unless the text starts with a complete, structurally valid character.
  bool HoldsFor(absl::string_view text) const override;
  using UnicodeProperty::HoldsFor;

  int Span(const char* text, int len) const override;
  UnicodeText::const_iterator Span(
      const UnicodeText::const_iterator& first,
      const UnicodeText::const_iterator& last) const override;
  // Through the scan-not table, or the generic loop when there is none.
  int SpanNot(const char* text, int len) const override;
  UnicodeText::const_iterator SpanNot(
      const UnicodeText::const_iterator& first,
      const UnicodeText::const_iterator& last) const override;

 private:
  // The property value of the complete, structurally valid character at p.
  bool HoldsForCharacter(const char* p) const;

  const UTF8StateMachineObj* property_ = nullptr;
  const UTF8StateMachineObj* scan_ = nullptr;
  const UTF8StateMachineObj* scan_not_ = nullptr;
  const UTF8StateMachineObj_2* property_2_ = nullptr;
  const UTF8StateMachineObj_2* scan_2_ = nullptr;
  const UTF8StateMachineObj_2* scan_not_2_ = nullptr;
};

// The complement of another property, which must outlive it.
class NegatedProperty : public UnicodeProperty {
 public:
  explicit NegatedProperty(const UnicodeProperty& base) : base_(base) {}

  bool HoldsFor(int codepoint) const override {
    return !base_.HoldsFor(codepoint);
  }
  using UnicodeProperty::HoldsFor;
  using UnicodeProperty::Span;
  using UnicodeProperty::SpanNot;
  int Span(const char* text, int len) const override {
    return base_.SpanNot(text, len);
  }
  int SpanNot(const char* text, int len) const override {
    return base_.Span(text, len);
  }

 private:
  const UnicodeProperty& base_;
};

// Members of either of two properties, which must outlive it.
class UnionProperty : public UnicodeProperty {
 public:
  UnionProperty(const UnicodeProperty& a, const UnicodeProperty& b)
      : a_(a), b_(b) {}

  bool HoldsFor(int codepoint) const override {
    return a_.HoldsFor(codepoint) || b_.HoldsFor(codepoint);
  }
  using UnicodeProperty::HoldsFor;
  using UnicodeProperty::Span;
  using UnicodeProperty::SpanNot;
  int Span(const char* text, int len) const override;
  int BackSpan(const char* text, int len) const override;
  int SpanNot(const char* text, int len) const override;

 private:
  const UnicodeProperty& a_;
  const UnicodeProperty& b_;
};

// A small set of characters, kept as a trie over their UTF-8 bytes.
class EnumeratedUnicodeProperty : public UnicodeProperty {
 public:
  EnumeratedUnicodeProperty();
  EnumeratedUnicodeProperty(const int* codepoints, int n);
  // Every character of the text, which must be structurally valid.
  explicit EnumeratedUnicodeProperty(absl::string_view codepoints);

  // Adds a member; a surrogate, negative or above-U+10FFFF value stops the
  // process.
  void AddOneChar(int codepoint);
  // Adds the character encoded by the n bytes; stops the process when they
  // extend, or are a prefix of, the bytes of a member already added. Adding a
  // member again changes nothing.
  void AddOneUtf8Char(const char* bytes, int n);

  bool HoldsFor(int codepoint) const override;
  // False for empty text and for text that is not structurally valid; otherwise
  // the first character.
  bool HoldsFor(absl::string_view text) const override;
  using UnicodeProperty::HoldsFor;
  // The character at p, which must be a complete member encoding or end where
  // the trie does; no checks.
  bool HoldsForInternal(const char* p) const;

 private:
  // Entry 0: no member continues with this byte; -1: a member ends with it;
  // positive: the row of the next byte.
  std::vector<std::array<int16_t, 256>> rows_;
};

#endif  // UTIL_UTF8_UNICODE_PROPERTY_H_
