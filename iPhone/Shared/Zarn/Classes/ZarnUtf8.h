#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNUTF8_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNUTF8_H_

#include "absl/strings/string_view.h"

// Whether `text` is well-formed UTF-8 (no stray continuation bytes, overlong
// forms, surrogates or code points above U+10FFFF): the bytes that the
// platform's text objects can be made from.
bool ZarnIsValidUtf8(absl::string_view text);

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNUTF8_H_
