// Code-point helpers over ICU's UTF-8 stepping, and an ICU error holder that
// reports failures.

#ifndef I18N_ICU_ICU_UTIL_H_
#define I18N_ICU_ICU_UTIL_H_

#include <unicode/errorcode.h>
#include <unicode/umachine.h>

#include "absl/strings/string_view.h"

namespace icu_util {

// The first code point of the text; U+FFFD when the text is empty or starts
// with an ill-formed or cut-off character.
UChar32 FirstCodePoint(absl::string_view text);

// The part of text holding `count` code points after the first `start`. Steps
// follow ICU: an ill-formed maximal subpart is one step, a character cut off by
// the end takes the rest; a start beyond the end gives an empty view at the
// end.
absl::string_view SubstringByCodePoints(absl::string_view text, int start,
                                        int count);

// An icu::ErrorCode that logs the error name at ERROR when it is destroyed
// holding a failure, and ends the process when ICU's assertSuccess() finds one.
class ErrorCode : public icu::ErrorCode {
 public:
  ErrorCode() = default;
  ~ErrorCode() override;

  void handleFailure() const override;
};

}  // namespace icu_util

#endif  // I18N_ICU_ICU_UTIL_H_
