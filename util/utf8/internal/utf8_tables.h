// The shipped UTF-8 state tables. Their definitions are generated at build time
// from the Unicode 15.0 character database (generate_utf8_tables.cc).

#ifndef UTIL_UTF8_INTERNAL_UTF8_TABLES_H_
#define UTIL_UTF8_INTERNAL_UTF8_TABLES_H_

#include "util/utf8/internal/utf8statetable.h"

// Interchange-valid characters pass; ill-formed text stops with
// kExitIllegalStructure, other characters with kExitReject.
extern const UTF8StateMachineObj utf8acceptinterchange_obj;

// Conversions (64-entry rows). lower, upper and title: the simple case
// mappings; lowerorig adds full-width digits and Latin letters to lowercase
// ASCII, lowerorigja also half-width katakana to full width with sound marks
// merged; folded: full case folding; fw: wide compatibility forms to ordinary
// width (HTML-sensitive results as entities unless the text is plain); fw_an:
// only the full-width digits and Latin letters; hwk: full-width katakana and
// Japanese punctuation to half width.
extern const UTF8StateMachineObj utf8cvtlower_obj;
extern const UTF8StateMachineObj utf8cvtlowerorig_obj;
extern const UTF8StateMachineObj utf8cvtlowerorigja_obj;
extern const UTF8StateMachineObj utf8cvtupper_obj;
extern const UTF8StateMachineObj utf8cvttitle_obj;
extern const UTF8StateMachineObj utf8cvtfolded_obj;
extern const UTF8StateMachineObj utf8cvtfw_obj;
extern const UTF8StateMachineObj utf8cvtfw_an_obj;
extern const UTF8StateMachineObj utf8cvthwk_obj;

// Scans that pass the characters the width conversion of the same name leaves
// alone.
extern const UTF8StateMachineObj utf8scannotfw_obj;
extern const UTF8StateMachineObj utf8scannotfw_an_obj;
extern const UTF8StateMachineObj utf8scannothwk_obj;

// Character properties: utf8propX has a non-zero final entry for members,
// utf8scanX passes members and utf8scannotX passes non-members.
extern const UTF8StateMachineObj utf8propwhitespace_obj;
extern const UTF8StateMachineObj utf8scanwhitespace_obj;
extern const UTF8StateMachineObj utf8scannotwhitespace_obj;
extern const UTF8StateMachineObj utf8prophorizwhitespace_obj;
extern const UTF8StateMachineObj utf8scanhorizwhitespace_obj;
extern const UTF8StateMachineObj utf8scannothorizwhitespace_obj;
extern const UTF8StateMachineObj utf8propupper_obj;
extern const UTF8StateMachineObj utf8scanupper_obj;
extern const UTF8StateMachineObj utf8proplower_obj;
extern const UTF8StateMachineObj utf8scanlower_obj;
extern const UTF8StateMachineObj utf8proptitle_obj;
extern const UTF8StateMachineObj utf8scantitle_obj;
extern const UTF8StateMachineObj utf8propthai_obj;
extern const UTF8StateMachineObj utf8scanthai_obj;
extern const UTF8StateMachineObj utf8propchinese_obj;
extern const UTF8StateMachineObj utf8scanchinese_obj;
extern const UTF8StateMachineObj utf8scannotchinese_obj;
extern const UTF8StateMachineObj utf8propjapanese_obj;
extern const UTF8StateMachineObj utf8scanjapanese_obj;
extern const UTF8StateMachineObj utf8scannotjapanese_obj;
extern const UTF8StateMachineObj utf8propkorean_obj;
extern const UTF8StateMachineObj utf8scankorean_obj;
extern const UTF8StateMachineObj utf8scannotkorean_obj;
extern const UTF8StateMachineObj utf8propkoreansyllable_obj;
extern const UTF8StateMachineObj utf8scankoreansyllable_obj;
extern const UTF8StateMachineObj utf8scannotkoreansyllable_obj;
extern const UTF8StateMachineObj utf8propcjk_obj;
extern const UTF8StateMachineObj utf8scancjk_obj;
extern const UTF8StateMachineObj utf8scannotcjk_obj;
extern const UTF8StateMachineObj utf8propphrasedelimiter_obj;
extern const UTF8StateMachineObj utf8scanwhitespacelook_obj;

// Letters (16-bit entries): the property's final entry is 1 for letters; the
// scan tables' final entry is 0 for the characters they pass (letters for
// utf8scanletter_obj, non-letters for utf8scannotletter_obj) and 1 for the
// others.
extern const UTF8StateMachineObj_2 utf8propletter_obj;
extern const UTF8StateMachineObj_2 utf8scanletter_obj;
extern const UTF8StateMachineObj_2 utf8scannotletter_obj;

#endif  // UTIL_UTF8_INTERNAL_UTF8_TABLES_H_
