/*
 * Translates among this library's script numbers, their long names, ICU script codes and single
 * code points. Names come from a table indexed by script number. Lookup by name lowercases both
 * the stored names and the query, and goes through a hash map built on the first call. ICU codes
 * go through kFromIcu, and the script of a code point is ICU's code for it sent through that same
 * table. Bad script numbers and null names stop the process, while out-of-range ICU codes and code
 * points fall back to UScript_Common.
 */
#include "util/utf8/unicode_script.h"

#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/log/check.h"
#include "absl/strings/ascii.h"
#include "i18n/icu/icu_util.h"

namespace {

// Entry s is the name of script s, so the order must follow the enum exactly. UnicodeScriptName
// returns these pointers, and ScriptFromName keys its map by their lowercased forms.
constexpr const char* kUnicodeScriptNames[UScript_NUM_SCRIPTS] = {
    "Common",
    "Latin",
    "Greek",
    "Cyrillic",
    "Armenian",
    "Hebrew",
    "Arabic",
    "Syriac",
    "Thaana",
    "Devanagari",
    "Bengali",
    "Gurmukhi",
    "Gujarati",
    "Oriya",
    "Tamil",
    "Telugu",
    "Kannada",
    "Malayalam",
    "Sinhala",
    "Thai",
    "Lao",
    "Tibetan",
    "Myanmar",
    "Georgian",
    "Hangul",
    "Ethiopic",
    "Cherokee",
    "Canadian_Aboriginal",
    "Ogham",
    "Runic",
    "Khmer",
    "Mongolian",
    "Hiragana",
    "Katakana",
    "Bopomofo",
    "Han",
    "Yi",
    "Old_Italic",
    "Gothic",
    "Deseret",
    "Inherited",
    "Tagalog",
    "Hanunoo",
    "Buhid",
    "Tagbanwa",
    "Limbu",
    "Tai_Le",
    "Linear_B",
    "Ugaritic",
    "Shavian",
    "Osmanya",
    "Cypriot",
    "Braille",
    "Buginese",
    "Coptic",
    "New_Tai_Lue",
    "Glagolitic",
    "Tifinagh",
    "Syloti_Nagri",
    "Old_Persian",
    "Kharoshthi",
    "Balinese",
    "Cuneiform",
    "Phoenician",
    "Phags_Pa",
    "Nko",
    "Sundanese",
    "Lepcha",
    "Ol_Chiki",
    "Vai",
    "Saurashtra",
    "Kayah_Li",
    "Rejang",
    "Lycian",
    "Carian",
    "Lydian",
    "Cham",
    "Tai_Tham",
    "Tai_Viet",
    "Avestan",
    "Egyptian_Hieroglyphs",
    "Samaritan",
    "Lisu",
    "Bamum",
    "Javanese",
    "Meetei_Mayek",
    "Imperial_Aramaic",
    "Old_South_Arabian",
    "Inscriptional_Parthian",
    "Inscriptional_Pahlavi",
    "Old_Turkic",
    "Kaithi",
    "Batak",
    "Brahmi",
    "Mandaic",
    "Chakma",
    "Meroitic_Cursive",
    "Meroitic_Hieroglyphs",
    "Miao",
    "Sharada",
    "Sora_Sompeng",
    "Takri",
    "Caucasian_Albanian",
    "Bassa_Vah",
    "Duployan",
    "Elbasan",
    "Grantha",
    "Pahawh_Hmong",
    "Khojki",
    "Linear_A",
    "Mahajani",
    "Manichaean",
    "Mende_Kikakui",
    "Modi",
    "Mro",
    "Old_North_Arabian",
    "Nabataean",
    "Palmyrene",
    "Pau_Cin_Hau",
    "Old_Permic",
    "Psalter_Pahlavi",
    "Siddham",
    "Khudawadi",
    "Tirhuta",
    "Warang_Citi",
    "Ahom",
    "Anatolian_Hieroglyphs",
    "Hatran",
    "Multani",
    "Old_Hungarian",
    "SignWriting",
    "Adlam",
    "Bhaiksuki",
    "Marchen",
    "Newa",
    "Osage",
    "Tangut",
    "Masaram_Gondi",
    "Nushu",
    "Soyombo",
    "Zanabazar_Square",
    "Dogra",
    "Gunjala_Gondi",
    "Makasar",
    "Medefaidrin",
    "Hanifi_Rohingya",
    "Sogdian",
    "Old_Sogdian",
    "Elymaic",
    "Nandinagari",
    "Nyiakeng_Puachue_Hmong",
    "Wancho",
    "Chorasmian",
    "Dives_Akuru",
    "Khitan_Small_Script",
    "Yezidi",
    "Cypro_Minoan",
    "Old_Uyghur",
    "Tangsa",
    "Toto",
    "Vithkuqi",
    "Kawi",
    "Nag_Mundari",
};

// Lowercased script name to script, built on the first lookup by name.
class ScriptFromName {
 public:
  ScriptFromName() {
    map_.reserve(UScript_NUM_SCRIPTS);
    for (int s = 0; s < UScript_NUM_SCRIPTS; ++s) {
      // Lowercasing the stored key here, and the query in UnicodeScriptFromName, makes matching
      // ignore ASCII case, so "LATIN" and "latin" both find 1.
      map_.emplace(absl::AsciiStrToLower(kUnicodeScriptNames[s]),
                   static_cast<UnicodeScript>(s));
    }
  }

  UnicodeScript Lookup(const char* lowercased) const {
    const auto it = map_.find(lowercased);
    // UScript_NUM_SCRIPTS, one past the last script, marks a miss; the short code "Latn" is not a
    // stored long name and yields 163.
    return it == map_.end() ? UScript_NUM_SCRIPTS : it->second;
  }

 private:
  absl::flat_hash_map<std::string, UnicodeScript> map_;
};

}  // namespace

// The index is the ICU code and the value is this library's script number, so the two numberings
// differ and a row is not an identity mapping; the test checks each non-Common entry against ICU's
// own name for the code.
const int32_t kFromIcu[kIcuScriptCodeLimit] = {
    0,   40,  6,   4,   10,  34,  26,  54,  3,   39,   // 0-9
    9,   25,  23,  38,  2,   12,  11,  35,  24,  5,    // 10-19
    32,  16,  33,  30,  20,  1,   17,  31,  22,  28,   // 20-29
    37,  13,  29,  18,  7,   14,  15,  8,   19,  21,   // 30-39
    27,  36,  41,  42,  43,  44,  52,  51,  45,  47,   // 40-49
    50,  49,  46,  48,  0,   53,  56,  60,  58,  55,   // 50-59
    57,  59,  61,  92,  0,   93,  76,  0,   0,   0,    // 60-69
    0,   80,  0,   0,   0,   107, 129, 0,   84,  71,   // 70-79
    0,   0,   67,  109, 94,  0,   97,  65,  90,  119,  // 80-89
    64,  63,  98,  0,   0,   0,   0,   0,   0,   69,   // 90-99
    0,   62,  0,   0,   74,  0,   77,  73,  75,  68,   // 100-109
    72,  70,  130, 66,  0,   85,  86,  79,  95,  0,    // 110-119
    91,  111, 89,  120, 0,   88,  81,  78,  0,   0,    // 120-129
    83,  82,  0,   87,  103, 104, 105, 106, 0,   0,    // 130-139
    112, 96,  115, 116, 117, 122, 124, 0,   0,   114,  // 140-149
    138, 99,  100, 101, 136, 0,   126, 108, 123, 102,  // 150-159
    110, 125, 127, 113, 128, 118, 121, 131, 132, 133,  // 160-169
    134, 135, 0,   0,   0,   137, 139, 140, 141, 142,  // 170-179
    143, 144, 145, 146, 147, 148, 150, 149, 151, 152,  // 180-189
    153, 154, 155, 156, 157, 158, 159, 160, 161, 162,  // 190-199
};

const char* UnicodeScriptName(UnicodeScript s) {
  // This guards the array index; because UnicodeScript has a fixed int base, a cast such as
  // static_cast<UnicodeScript>(-1) is a valid value that reaches this check.
  CHECK(s >= 0 && s < UScript_NUM_SCRIPTS);
  return kUnicodeScriptNames[s];
}

UnicodeScript UnicodeScriptFromName(const char* script_name) {
  CHECK(script_name != nullptr);
  // Built once, on the first call, with thread-safe initialization from the language; it is never
  // deleted, so it stays usable until exit.
  static const ScriptFromName* const by_name = new ScriptFromName;
  return by_name->Lookup(absl::AsciiStrToLower(script_name).c_str());
}

UnicodeScript UnicodeScriptFromIcuScriptCode(UScriptCode code) {
  // Checked before indexing, so negative codes such as USCRIPT_INVALID_CODE and codes of 200 or
  // more give Common instead of reading outside kFromIcu.
  if (code < 0 || code >= kIcuScriptCodeLimit) return UScript_Common;
  return static_cast<UnicodeScript>(kFromIcu[code]);
}

namespace UnicodeProps {

UnicodeScript GetScriptNum(int codepoint) {
  // Surrogates and values past U+10FFFF are not characters, so they are answered here and never
  // reach ICU; 0xD800 and -1 both give 0.
  if (codepoint < 0 || codepoint > 0x10FFFF ||
      (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
    return UScript_Common;
  }
  icu_util::ErrorCode error;
  // ICU's answer goes through the same table as UnicodeScriptFromIcuScriptCode, which is how an
  // unassigned point such as U+0378 ends up Common.
  return UnicodeScriptFromIcuScriptCode(uscript_getScript(codepoint, error));
}

UnicodeScript GetUTF8ScriptNum(absl::string_view text) {
  // Only the first character decides; for "\xD0\x96x" the trailing x is ignored and the result is
  // Cyrillic.
  return GetScriptNum(icu_util::FirstCodePoint(text));
}

}  // namespace UnicodeProps
