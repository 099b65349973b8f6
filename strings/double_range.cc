#include "strings/double_range.h"

#include <cstring>
#include <limits>
#include <string>

#include "strings/c_locale.h"

namespace strings {
namespace {

// The text being parsed: bounded by a length, or by its NUL. Positions are only
// ever advanced over characters that At() returned as non-NUL, so no read goes
// past either end.
class RangeText {
 public:
  RangeText(const char* text, int length)
      : begin_(text), limit_(length < 0 ? nullptr : text + length) {}

  const char* begin() const { return begin_; }

  // The character at `p`, or '\0' at the end of the text.
  char At(const char* p) const {
    return limit_ != nullptr && p >= limit_ ? '\0' : *p;
  }

  // Reads a number at `p` as strtod does; returns the position after it, or
  // null when there is none.
  const char* ReadNumber(const char* p, double* value) const {
    if (!IsNumberStart(At(p))) return nullptr;
    char* end = nullptr;
    if (limit_ == nullptr) {
      const double parsed = StrToDoubleC(p, &end);
      if (end == p) return nullptr;
      *value = parsed;
      return end;
    }
    const std::string copy(
        p, static_cast<size_t>(limit_ - p));  // strtod needs a terminator.
    const double parsed = StrToDoubleC(copy.c_str(), &end);
    if (end == copy.c_str()) return nullptr;
    *value = parsed;
    return p + (end - copy.c_str());
  }

 private:
  static bool IsNumberStart(char c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
  }

  const char* begin_;
  const char* limit_;  // Null for a NUL-terminated text.
};

bool Contains(const char* set, char c) {
  return c != '\0' && set != nullptr && std::strchr(set, c) != nullptr;
}

// Records where reading stopped and decides whether the range ends validly
// there.
bool EndCheck(const RangeText& text, const char* p, const char** end,
              const DoubleRangeOptions& options) {
  *end = p;
  const char c = text.At(p);
  if (c == '\0') return options.end_of_text_accepted;
  if (c == '.' && p > text.begin()) *end = p - 1;
  return Contains(options.acceptable_terminators, c);
}

// "<" or ">", an optional "=", an optional "$", then one bound.
bool ParseComparatorForm(const RangeText& text, const char** end, double* from,
                         double* to, bool* is_currency,
                         const DoubleRangeOptions& options) {
  const char* p = text.begin();
  double* const bound = text.At(p) == '<' ? to : from;
  ++p;
  if (text.At(p) == '=') ++p;
  if (options.currency_allowed && text.At(p) == '$') {
    ++p;
    if (is_currency != nullptr) *is_currency = true;
  }
  if (text.At(p) == '\0') return false;
  if (options.unbounded_marker_allowed && text.At(p) == '?') {
    ++p;
  } else {
    p = text.ReadNumber(p, bound);
    if (p == nullptr) return false;
  }
  return EndCheck(text, p, end, options);
}

// A first bound, then optionally a separator and a second bound.
bool ParseBoundForm(const RangeText& text, const char** end, double* from,
                    double* to, bool* is_currency,
                    const DoubleRangeOptions& options) {
  const double from_before = *from;
  const auto is_separator = [&](char c) {
    return Contains(options.separators, c);
  };
  const char* p = text.begin();

  bool dollar = false;
  if (options.currency_allowed && text.At(p) == '$') {
    ++p;
    dollar = true;
  }

  // The first bound. A leading "-" that is also a separator is held back: it is
  // a sign if a second bound follows, and otherwise marks the number as an
  // upper bound.
  bool first = false;
  bool leading_minus = false;
  bool dot_given_back = false;
  if (options.unbounded_marker_allowed && text.At(p) == '?') {
    ++p;
    first = true;
  } else {
    const char* number = p;
    if (is_separator('-') && !dollar && options.required_bounds < 2 &&
        text.At(p) == '-')
      ++number;
    if (const char* after = text.ReadNumber(number, from)) {
      first = true;
      leading_minus = number != p;
      p = after;
      if (is_separator('.') &&
          p[-1] ==
              '.') {  // "5..10": the number's own dot starts the separator.
        --p;
        dot_given_back = true;
      }
    }
  }
  if (!first) {
    if (options.required_bounds >= 2) return false;
    if (dollar) {
      p = text.begin();
      dollar = false;
    }
  }

  bool separated = false;
  const char c = text.At(p);
  if (is_separator(c)) {
    if (c != '.') {
      ++p;
      separated = true;
    } else {
      // A dot separates only when doubled ("5..10", and "5...10" when the
      // number's dot was given back) or followed by another separator; a dot at
      // the end, or before anything else, ends a lone number.
      const char next = text.At(p + 1);
      if (next == '.') {
        p += 2;
        if (dot_given_back && text.At(p) == '.') ++p;
        separated = true;
      } else if (is_separator(next)) {
        p += 2;
        separated = true;
      }
    }
  }

  if (!separated) {
    if (dot_given_back) ++p;
    if (leading_minus) {
      *to = *from;
      *from = from_before;
    } else if (options.separator_required || options.required_bounds >= 2 ||
               !(first || options.required_bounds == 0)) {
      return false;
    }
    if (dollar && is_currency != nullptr) *is_currency = true;
    return EndCheck(text, p, end, options);
  }

  if (leading_minus) *from = -*from;
  const char* const second_dollar_at = p;
  bool second_dollar = false;
  if (text.At(p) == '$' && (dollar || (!first && options.currency_allowed))) {
    ++p;
    second_dollar = true;
  }
  bool second = false;
  if (options.unbounded_marker_allowed && text.At(p) == '?') {
    ++p;
    second = true;
  } else if (const char* after = text.ReadNumber(p, to)) {
    p = after;
    second = true;
  }
  if (static_cast<int>(first) + static_cast<int>(second) <
      options.required_bounds)
    return false;
  if (second_dollar && !second) {
    p = second_dollar_at;
    second_dollar = false;
  }
  if ((dollar || second_dollar) && is_currency != nullptr) *is_currency = true;
  return EndCheck(text, p, end, options);
}

}  // namespace

bool ParseDoubleRange(const char* text, int length, const char** end,
                      double* from, double* to, bool* is_currency,
                      const DoubleRangeOptions& options) {
  const RangeText range_text(text, length);
  *end = text;
  if (!options.keep_unbounded_ends) {
    *from = -std::numeric_limits<double>::infinity();
    *to = std::numeric_limits<double>::infinity();
  }
  if (is_currency != nullptr && options.currency_allowed) *is_currency = false;
  const char first = range_text.At(text);
  if (options.comparators_allowed && (first == '<' || first == '>')) {
    return ParseComparatorForm(range_text, end, from, to, is_currency, options);
  }
  return ParseBoundForm(range_text, end, from, to, is_currency, options);
}

}  // namespace strings
