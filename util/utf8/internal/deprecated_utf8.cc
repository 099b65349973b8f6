/*
 * Defines the ja_normalize flag, defaulting to true.
 */
#include "util/utf8/internal/deprecated_utf8.h"

LEGACY_FLAG_bool(ja_normalize, true, "Normalize halfwidth/fullwidth Katakana.");
