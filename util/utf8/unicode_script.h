// Unicode scripts under this library's own numbering, their names, the lookup
// by name, the translation from ICU's script codes, and the script of a
// character.

#ifndef UTIL_UTF8_UNICODE_SCRIPT_H_
#define UTIL_UTF8_UNICODE_SCRIPT_H_

#include <unicode/uscript.h>

#include <cstdint>

#include "absl/strings/string_view.h"

// The scripts of Unicode 15.0, named by their long property value names.
// UScript_NUM_SCRIPTS also stands for a name that matches no script. The
// underlying type is fixed, so that any int a caller passes is a value the
// range checks can refuse rather than undefined behaviour.
enum UnicodeScript : int {
  UScript_Common = 0,
  UScript_Latin = 1,
  UScript_Greek = 2,
  UScript_Cyrillic = 3,
  UScript_Armenian = 4,
  UScript_Hebrew = 5,
  UScript_Arabic = 6,
  UScript_Syriac = 7,
  UScript_Thaana = 8,
  UScript_Devanagari = 9,
  UScript_Bengali = 10,
  UScript_Gurmukhi = 11,
  UScript_Gujarati = 12,
  UScript_Oriya = 13,
  UScript_Tamil = 14,
  UScript_Telugu = 15,
  UScript_Kannada = 16,
  UScript_Malayalam = 17,
  UScript_Sinhala = 18,
  UScript_Thai = 19,
  UScript_Lao = 20,
  UScript_Tibetan = 21,
  UScript_Myanmar = 22,
  UScript_Georgian = 23,
  UScript_Hangul = 24,
  UScript_Ethiopic = 25,
  UScript_Cherokee = 26,
  UScript_Canadian_Aboriginal = 27,
  UScript_Ogham = 28,
  UScript_Runic = 29,
  UScript_Khmer = 30,
  UScript_Mongolian = 31,
  UScript_Hiragana = 32,
  UScript_Katakana = 33,
  UScript_Bopomofo = 34,
  UScript_Han = 35,
  UScript_Yi = 36,
  UScript_Old_Italic = 37,
  UScript_Gothic = 38,
  UScript_Deseret = 39,
  UScript_Inherited = 40,
  UScript_Tagalog = 41,
  UScript_Hanunoo = 42,
  UScript_Buhid = 43,
  UScript_Tagbanwa = 44,
  UScript_Limbu = 45,
  UScript_Tai_Le = 46,
  UScript_Linear_B = 47,
  UScript_Ugaritic = 48,
  UScript_Shavian = 49,
  UScript_Osmanya = 50,
  UScript_Cypriot = 51,
  UScript_Braille = 52,
  UScript_Buginese = 53,
  UScript_Coptic = 54,
  UScript_New_Tai_Lue = 55,
  UScript_Glagolitic = 56,
  UScript_Tifinagh = 57,
  UScript_Syloti_Nagri = 58,
  UScript_Old_Persian = 59,
  UScript_Kharoshthi = 60,
  UScript_Balinese = 61,
  UScript_Cuneiform = 62,
  UScript_Phoenician = 63,
  UScript_Phags_Pa = 64,
  UScript_Nko = 65,
  UScript_Sundanese = 66,
  UScript_Lepcha = 67,
  UScript_Ol_Chiki = 68,
  UScript_Vai = 69,
  UScript_Saurashtra = 70,
  UScript_Kayah_Li = 71,
  UScript_Rejang = 72,
  UScript_Lycian = 73,
  UScript_Carian = 74,
  UScript_Lydian = 75,
  UScript_Cham = 76,
  UScript_Tai_Tham = 77,
  UScript_Tai_Viet = 78,
  UScript_Avestan = 79,
  UScript_Egyptian_Hieroglyphs = 80,
  UScript_Samaritan = 81,
  UScript_Lisu = 82,
  UScript_Bamum = 83,
  UScript_Javanese = 84,
  UScript_Meetei_Mayek = 85,
  UScript_Imperial_Aramaic = 86,
  UScript_Old_South_Arabian = 87,
  UScript_Inscriptional_Parthian = 88,
  UScript_Inscriptional_Pahlavi = 89,
  UScript_Old_Turkic = 90,
  UScript_Kaithi = 91,
  UScript_Batak = 92,
  UScript_Brahmi = 93,
  UScript_Mandaic = 94,
  UScript_Chakma = 95,
  UScript_Meroitic_Cursive = 96,
  UScript_Meroitic_Hieroglyphs = 97,
  UScript_Miao = 98,
  UScript_Sharada = 99,
  UScript_Sora_Sompeng = 100,
  UScript_Takri = 101,
  UScript_Caucasian_Albanian = 102,
  UScript_Bassa_Vah = 103,
  UScript_Duployan = 104,
  UScript_Elbasan = 105,
  UScript_Grantha = 106,
  UScript_Pahawh_Hmong = 107,
  UScript_Khojki = 108,
  UScript_Linear_A = 109,
  UScript_Mahajani = 110,
  UScript_Manichaean = 111,
  UScript_Mende_Kikakui = 112,
  UScript_Modi = 113,
  UScript_Mro = 114,
  UScript_Old_North_Arabian = 115,
  UScript_Nabataean = 116,
  UScript_Palmyrene = 117,
  UScript_Pau_Cin_Hau = 118,
  UScript_Old_Permic = 119,
  UScript_Psalter_Pahlavi = 120,
  UScript_Siddham = 121,
  UScript_Khudawadi = 122,
  UScript_Tirhuta = 123,
  UScript_Warang_Citi = 124,
  UScript_Ahom = 125,
  UScript_Anatolian_Hieroglyphs = 126,
  UScript_Hatran = 127,
  UScript_Multani = 128,
  UScript_Old_Hungarian = 129,
  UScript_SignWriting = 130,
  UScript_Adlam = 131,
  UScript_Bhaiksuki = 132,
  UScript_Marchen = 133,
  UScript_Newa = 134,
  UScript_Osage = 135,
  UScript_Tangut = 136,
  UScript_Masaram_Gondi = 137,
  UScript_Nushu = 138,
  UScript_Soyombo = 139,
  UScript_Zanabazar_Square = 140,
  UScript_Dogra = 141,
  UScript_Gunjala_Gondi = 142,
  UScript_Makasar = 143,
  UScript_Medefaidrin = 144,
  UScript_Hanifi_Rohingya = 145,
  UScript_Sogdian = 146,
  UScript_Old_Sogdian = 147,
  UScript_Elymaic = 148,
  UScript_Nandinagari = 149,
  UScript_Nyiakeng_Puachue_Hmong = 150,
  UScript_Wancho = 151,
  UScript_Chorasmian = 152,
  UScript_Dives_Akuru = 153,
  UScript_Khitan_Small_Script = 154,
  UScript_Yezidi = 155,
  UScript_Cypro_Minoan = 156,
  UScript_Old_Uyghur = 157,
  UScript_Tangsa = 158,
  UScript_Toto = 159,
  UScript_Vithkuqi = 160,
  UScript_Kawi = 161,
  UScript_Nag_Mundari = 162,
  UScript_NUM_SCRIPTS = 163,
};

// The UnicodeScript of each ICU script code below USCRIPT_CODE_LIMIT; ICU codes
// that stand for no Unicode script of their own (variants, unencoded scripts,
// unwritten and unknown) map to UScript_Common.
inline constexpr int kIcuScriptCodeLimit = 200;
extern const int32_t kFromIcu[kIcuScriptCodeLimit];

// The name of s; s outside 0-162 stops the process.
const char* UnicodeScriptName(UnicodeScript s);

// The script of that name, ignoring ASCII case, or UScript_NUM_SCRIPTS; a null
// name stops the process.
UnicodeScript UnicodeScriptFromName(const char* script_name);

// ICU's code translated; codes outside 0-199 give UScript_Common.
UnicodeScript UnicodeScriptFromIcuScriptCode(UScriptCode code);

namespace UnicodeProps {

// The script of a code point through ICU; surrogates, values outside
// U+0000-U+10FFFF and unassigned code points give UScript_Common.
UnicodeScript GetScriptNum(int codepoint);
// The script of the first character (U+FFFD when empty or ill-formed).
UnicodeScript GetUTF8ScriptNum(absl::string_view text);

}  // namespace UnicodeProps

#endif  // UTIL_UTF8_UNICODE_SCRIPT_H_
