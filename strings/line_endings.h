// Line-ending normalisation: CR LF and lone CR become LF.

#ifndef STRINGS_LINE_ENDINGS_H_
#define STRINGS_LINE_ENDINGS_H_

#include <string>

namespace strings {

// Appends `src` to `dst` with every CR LF pair and every lone CR turned into
// one LF; with `auto_end_last_line` a non-empty result that does not end in LF
// gets one.
void CleanStringLineEndings(const std::string& src, std::string* dst,
                            bool auto_end_last_line);
// The same in place.
void CleanStringLineEndings(std::string* str, bool auto_end_last_line);

}  // namespace strings

#endif  // STRINGS_LINE_ENDINGS_H_
