// Compiles character classes and character mappings into the UTF-8 state tables
// that the engine in utf8statetable.h runs, checks every layout rule the engine
// relies on, and writes the tables as C++ source. Used by the table generator
// at build time.

#ifndef UTIL_UTF8_INTERNAL_STATE_TABLE_BUILDER_H_
#define UTIL_UTF8_INTERNAL_STATE_TABLE_BUILDER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace utf8_tables {

// What a conversion table does with one code point.
struct Conversion {
  std::u32string target;                 // Replacement; unused when identity.
  std::optional<std::u32string> markup;  // Replacement in HTML text (the target
                                         // is then for plain text only).
  bool sound_mark =
      false;  // Merge a following half-width (semi-)voiced sound mark.
};

// A code point's conversion, or nothing when the code point stays as it is.
using ConversionFn = std::function<std::optional<Conversion>(int cp)>;

// A finished table, ready to be written.
struct BuiltTable {
  std::string name;  // The object's name, e.g. "utf8cvtlower_obj".
  int entry_width = 1;
  int row_shift = 8;
  uint32_t start_state = 0;
  uint32_t start_region_size = 256;
  int32_t max_expansion = 0;
  uint32_t fast_low_bias = 0;
  uint32_t fast_high_bias = 0;
  std::vector<uint32_t> entries;
  struct Remap {
    uint8_t delete_count;
    uint8_t add_count;
    uint16_t string_offset;
  };
  std::vector<Remap> remaps;
  std::string remap_string;
  std::vector<uint8_t> fast_table;  // Empty when the table has none.
  int states = 0;                   // Number of state numbers used.
};

// Property table: the final entry of every character is value(cp) (0 for
// non-members). 256-entry rows.
BuiltTable BuildPropertyTable(const std::string& name, int entry_width,
                              const std::function<int(int)>& value);

// Scan table with 8-bit entries: characters for which passes(cp) holds continue
// the scan, the others end it (kExitReject). ASCII runs are skipped by the fast
// path; kExitDoAgain follows non-ASCII characters.
BuiltTable BuildScanTable(const std::string& name,
                          const std::function<bool(int)>& passes);

// Scan table with 16-bit entries: the final entry is 0 for characters that
// continue the scan and 1 for the others.
BuiltTable BuildScanTableTwoByte(const std::string& name,
                                 const std::function<bool(int)>& passes);

// Conversion table with 8-bit entries and 64-entry rows. With do_again,
// unchanged non-ASCII characters lead to a row whose ASCII bytes ask the caller
// to take its ASCII path.
BuiltTable BuildConversionTable(const std::string& name,
                                const ConversionFn& convert, bool do_again);

// Checks the layout rules; returns an empty string or the first broken rule.
std::string CheckLayout(const BuiltTable& table, bool conversion);

// C++ definitions of the tables (the declarations are in utf8_tables.h).
std::string WriteTables(const std::vector<BuiltTable>& tables);

// UTF-8 bytes of a code point.
std::string EncodeUtf8(int cp);

}  // namespace utf8_tables

#endif  // UTIL_UTF8_INTERNAL_STATE_TABLE_BUILDER_H_
