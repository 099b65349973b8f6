// Ranges of two real numbers written the way people write them: "5-10", "<10",
// ">=3", "$5-$10", "?-10", "5..10".

#ifndef STRINGS_DOUBLE_RANGE_H_
#define STRINGS_DOUBLE_RANGE_H_

namespace strings {

struct DoubleRangeOptions {
  // Characters that may join the two bounds. "-" may then also mark a lone
  // upper bound ("-5" is up to 5, "-5-10" is -5 to 10); "." joins only when
  // doubled ("5..10") or followed by another separator.
  const char* separators = "";
  // Characters at which the range may end.
  const char* acceptable_terminators = "";
  // How many of the two bounds must be present, 0 to 2.
  int required_bounds = 0;
  // A lone number, without a separator, is refused.
  bool separator_required = false;
  // Ending at the end of the text (or at a NUL) counts as a valid end.
  bool end_of_text_accepted = false;
  // "?" may stand for a bound, which is then left as it is.
  bool unbounded_marker_allowed = false;
  // The bounds are not reset to -infinity and +infinity first.
  bool keep_unbounded_ends = false;
  // A "$" may precede a bound.
  bool currency_allowed = false;
  // A leading "<" or ">" (optionally followed by "=") gives an upper or a lower
  // bound.
  bool comparators_allowed = false;
};

// Parses a range from `text`, `length` characters long or NUL-terminated when
// `length` is -1. Writes the bounds into `from` and `to`, where reading stopped
// into `end`, and whether a "$" was used into `is_currency` (may be null).
// Numbers are read as strtod reads them, in the C locale. Returns whether the
// options' requirements hold and the range ends validly; on false the outputs
// may already have been written. Never reads outside the text.
bool ParseDoubleRange(const char* text, int length, const char** end,
                      double* from, double* to, bool* is_currency,
                      const DoubleRangeOptions& options);

}  // namespace strings

#endif  // STRINGS_DOUBLE_RANGE_H_
