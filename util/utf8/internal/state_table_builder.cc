#include "util/utf8/internal/state_table_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace utf8_tables {
namespace {

constexpr int kIllFormed = 240;
constexpr int kReject = 242;
constexpr int kReplace1 = 243;
constexpr int kReplace21 = 244;
constexpr int kReplace21Shrink = 246;
constexpr int kReplace31Shrink = 247;
constexpr int kReplace32Shrink = 248;
constexpr int kReplaceOffset1 = 249;
constexpr int kReplace1S0 = 251;
constexpr int kSpecial = 252;
constexpr int kDoAgain = 253;
constexpr int kMaxStates8 = 240;
constexpr int kMaxStates16 = 0x8000;
constexpr int kMaxRemaps = 256;
constexpr int kShippedMaxExpansion = 12;

// One entry of a row before layout. A node entry names another row, resolved to
// its state number once the rows have their places; kAfterNonAscii names the
// row reached after an unchanged non-ASCII character.
struct Cell {
  enum Kind : uint8_t { kFixed, kNode, kAfterNonAscii };
  Kind kind = kFixed;
  int value = kIllFormed;
  // Bytes the entry's code reads at row + c + k * R (k = 1, 2, 3), -1 where
  // unused. For remaps aux[0] is the entry number, read at row + c + S.
  std::array<int, 3> aux{-1, -1, -1};
};

Cell Fixed(int v) {
  Cell c;
  c.value = v;
  return c;
}

Cell Node(int id) {
  Cell c;
  c.kind = Cell::kNode;
  c.value = id;
  return c;
}

Cell AfterNonAscii() {
  Cell c;
  c.kind = Cell::kAfterNonAscii;
  c.value = 0;
  return c;
}

using Row = std::vector<Cell>;  // The 64 continuation bytes 80-BF.

// The byte trie of every scalar value, with identical rows shared.
class Trie {
 public:
  explicit Trie(std::function<Cell(int)> leaf) : leaf_(std::move(leaf)) {}

  void Build() {
    start_.assign(256, Fixed(kIllFormed));
    for (int b = 0; b < 0x80; ++b) start_[b] = leaf_(b);
    for (int b = 0xC2; b <= 0xDF; ++b)
      start_[b] = Node(Level((b & 0x1F) << 6, 0, 0x80, 0xBF));
    for (int b = 0xE0; b <= 0xEF; ++b) {
      const int lo = b == 0xE0 ? 0xA0 : 0x80;
      const int hi = b == 0xED ? 0x9F : 0xBF;
      start_[b] = Node(Level((b & 0x0F) << 12, 1, lo, hi));
    }
    for (int b = 0xF0; b <= 0xF4; ++b) {
      const int lo = b == 0xF0 ? 0x90 : 0x80;
      const int hi = b == 0xF4 ? 0x8F : 0xBF;
      start_[b] = Node(Level((b & 0x07) << 18, 2, lo, hi));
    }
  }

  const std::vector<Cell>& start() const { return start_; }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  // Row for the byte after cp_base's prefix; depth counts the bytes that follow
  // it.
  int Level(int cp_base, int depth, int lo, int hi) {
    Row row(64);
    for (int i = 0; i < 64; ++i) {
      const int c = 0x80 + i;
      if (c < lo || c > hi) continue;
      const int cp = cp_base | (i << (6 * depth));
      row[i] = depth == 0 ? leaf_(cp) : Node(Level(cp, depth - 1, 0x80, 0xBF));
    }
    return Intern(row);
  }

  int Intern(const Row& row) {
    std::string key;
    key.reserve(row.size() * 20);
    for (const Cell& c : row) {
      key.push_back(static_cast<char>(c.kind));
      key.append(reinterpret_cast<const char*>(&c.value), sizeof(c.value));
      key.append(reinterpret_cast<const char*>(c.aux.data()), sizeof(int) * 3);
    }
    auto [it, inserted] =
        index_.emplace(std::move(key), static_cast<int>(rows_.size()));
    if (inserted) rows_.push_back(row);
    return it->second;
  }

  std::function<Cell(int)> leaf_;
  std::vector<Cell> start_;
  std::vector<Row> rows_;
  std::unordered_map<std::string, int> index_;
};

[[noreturn]] void Fail(const std::string& table, const std::string& what) {
  throw std::runtime_error(table + ": " + what);
}

// Layout with 256-entry rows: the start row is state 0, the row after non-ASCII
// characters (when used) state 1, then every trie row in order.
BuiltTable LayOutFullRows(const std::string& name, int entry_width,
                          const Trie& trie, bool after_non_ascii_row) {
  BuiltTable t;
  t.name = name;
  t.entry_width = entry_width;
  t.row_shift = 8;
  const int base = after_non_ascii_row ? 2 : 1;
  t.start_region_size = 256 * base;
  t.states = base + static_cast<int>(trie.rows().size());
  const int limit = entry_width == 1 ? kMaxStates8 : kMaxStates16;
  if (t.states > limit)
    Fail(name, "needs " + std::to_string(t.states) + " states, more than " +
                   std::to_string(limit));
  const int exit_base = entry_width == 1 ? 0 : 0x8000 - 240;
  auto resolve = [&](const Cell& c) -> uint32_t {
    switch (c.kind) {
      case Cell::kNode:
        return static_cast<uint32_t>(base + c.value);
      case Cell::kAfterNonAscii:
        return after_non_ascii_row ? 1u : 0u;
      case Cell::kFixed:
      default:
        return static_cast<uint32_t>(c.value >= kIllFormed ? c.value + exit_base
                                                           : c.value);
    }
  };
  t.entries.assign(static_cast<size_t>(t.states) * 256,
                   static_cast<uint32_t>(kIllFormed + exit_base));
  for (int b = 0; b < 256; ++b) t.entries[b] = resolve(trie.start()[b]);
  if (after_non_ascii_row) {
    for (int b = 0; b < 256; ++b) {
      uint32_t v = t.entries[b];
      if (b < 0x80 && v == 0) v = kDoAgain + exit_base;
      t.entries[256 + b] = v;
    }
  }
  for (size_t id = 0; id < trie.rows().size(); ++id) {
    const Row& row = trie.rows()[id];
    for (int i = 0; i < 64; ++i)
      t.entries[(base + id) * 256 + 0x80 + i] = resolve(row[i]);
  }
  return t;
}

// Fast-path data of a scan table: bytes that pass from the start row need no
// walk; the longest run of them gives the bias constants.
void AddFastPath(BuiltTable* t) {
  t->fast_table.assign(256, 1);
  for (int b = 0; b < 0x80; ++b) {
    if (t->entries[b] == 0) t->fast_table[b] = 0;
  }
  int best_lo = 0, best_len = 0;
  for (int b = 0; b < 0x80;) {
    if (t->fast_table[b] != 0) {
      ++b;
      continue;
    }
    int e = b;
    while (e < 0x80 && t->fast_table[e] == 0) ++e;
    if (e - b > best_len) {
      best_len = e - b;
      best_lo = b;
    }
    b = e;
  }
  if (best_len == 0) {
    t->fast_low_bias = 0x80808080u;  // Every byte fails the test.
    t->fast_high_bias = 0;
    return;
  }
  const uint32_t lo = static_cast<uint32_t>(best_lo);
  const uint32_t high = static_cast<uint32_t>(0x7F - (best_lo + best_len - 1));
  t->fast_low_bias = lo * 0x01010101u;
  t->fast_high_bias = high * 0x01010101u;
}

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out += EncodeUtf8(static_cast<int>(c));
  return out;
}

// Remap entries of one conversion table, shared between characters with the
// same replacement.
class Remaps {
 public:
  explicit Remaps(std::string name) : name_(std::move(name)) {}

  // Entry number for replacing n source bytes by `plain` (and by `markup` in
  // HTML text when given).
  int Add(int n, const std::string& plain, const std::string* markup) {
    std::string key = std::to_string(n) + ":" + plain;
    if (markup != nullptr) key += "\x01" + *markup;
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    const int first = static_cast<int>(entries_.size());
    Append(n, plain, markup != nullptr);
    if (markup != nullptr) Append(n, *markup, false);
    if (static_cast<int>(entries_.size()) > kMaxRemaps) {
      Fail(name_,
           "needs more than " + std::to_string(kMaxRemaps) + " remap entries");
    }
    index_.emplace(key, first);
    return first;
  }

  void MoveTo(BuiltTable* t) {
    t->remaps = std::move(entries_);
    t->remap_string = std::move(string_);
    t->max_expansion = max_expansion_;
  }

 private:
  void Append(int n, const std::string& bytes, bool plain_text_flag) {
    if (bytes.size() > 0x7F || string_.size() > 0xFFFF)
      Fail(name_, "remap string too long");
    BuiltTable::Remap r;
    r.delete_count = static_cast<uint8_t>(n);
    r.add_count =
        static_cast<uint8_t>(bytes.size() | (plain_text_flag ? 0x80 : 0));
    r.string_offset = static_cast<uint16_t>(string_.size());
    string_ += bytes;
    entries_.push_back(r);
    max_expansion_ =
        std::max(max_expansion_, static_cast<int>(bytes.size()) - n);
  }

  std::string name_;
  std::vector<BuiltTable::Remap> entries_;
  std::string string_;
  std::map<std::string, int> index_;
  int max_expansion_ = 0;
};

// The entry that rewrites the character src into dst. Same-length changes patch
// the differing last one or two bytes; shrinking by whole characters of 2 or 3
// bytes has its own codes; anything else goes through a remap.
Cell ConversionCell(const std::string& src, const Conversion& conv,
                    Remaps* remaps) {
  const std::string dst = Utf8(conv.target);
  const int n = static_cast<int>(src.size());
  const int m = static_cast<int>(dst.size());
  auto remap = [&]() {
    Cell c = Fixed(conv.sound_mark ? kSpecial : kReplaceOffset1);
    std::string markup;
    if (conv.markup) markup = Utf8(*conv.markup);
    c.aux[0] = remaps->Add(n, dst, conv.markup ? &markup : nullptr);
    return c;
  };
  if (conv.markup || conv.sound_mark) return remap();
  auto byte = [](const std::string& s, int i) {
    return static_cast<int>(static_cast<uint8_t>(s[i]));
  };
  Cell c;
  if (n == 1) {
    if (m != 1) return remap();
    c = Fixed(kReplace1S0);
    c.aux[0] = byte(dst, 0);
    return c;
  }
  if (n == m) {
    int same = 0;
    while (same < n && src[same] == dst[same]) ++same;
    if (n - same == 1) {
      c = Fixed(kReplace1);
      c.aux[0] = byte(dst, n - 1);
      return c;
    }
    if (n - same == 2) {
      c = Fixed(kReplace21);
      c.aux[0] = byte(dst, n - 1);
      c.aux[1] = byte(dst, n - 2);
      return c;
    }
    return remap();
  }
  if (n == 2 && m == 1) {
    c = Fixed(kReplace21Shrink);
    c.aux[0] = byte(dst, 0);
    return c;
  }
  if (n == 3 && m == 1) {
    c = Fixed(kReplace31Shrink);
    c.aux[0] = byte(dst, 0);
    return c;
  }
  if (n == 3 && m == 2) {
    c = Fixed(kReplace32Shrink);
    c.aux[0] = byte(dst, 1);
    c.aux[1] = byte(dst, 0);
    return c;
  }
  return remap();
}

// Places rows of a table with 64-entry rows. State s reads its continuation
// bytes at 64 s + 80..BF, and an entry at byte c keeps its extra bytes at 64 s
// + c + 64 k, so those places must stay clear of every other row.
class Placement {
 public:
  bool Free(size_t pos) const { return pos >= used_.size() || !used_[pos]; }
  void Take(size_t pos) {
    if (pos >= used_.size()) used_.resize(pos + 1, false);
    used_[pos] = true;
  }
  size_t size() const { return used_.size(); }

 private:
  std::vector<bool> used_;
};

}  // namespace

std::string EncodeUtf8(int cp) {
  std::string s;
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return s;
}

BuiltTable BuildPropertyTable(const std::string& name, int entry_width,
                              const std::function<int(int)>& value) {
  Trie trie([&](int cp) { return Fixed(value(cp)); });
  trie.Build();
  return LayOutFullRows(name, entry_width, trie, false);
}

BuiltTable BuildScanTable(const std::string& name,
                          const std::function<bool(int)>& passes) {
  bool any_ascii = false;
  for (int b = 0; b < 0x80; ++b) any_ascii = any_ascii || passes(b);
  Trie trie([&](int cp) {
    if (!passes(cp)) return Fixed(kReject);
    return cp < 0x80 ? Fixed(0) : AfterNonAscii();
  });
  trie.Build();
  BuiltTable t = LayOutFullRows(name, 1, trie, any_ascii);
  AddFastPath(&t);
  return t;
}

BuiltTable BuildScanTableTwoByte(const std::string& name,
                                 const std::function<bool(int)>& passes) {
  return BuildPropertyTable(name, 2,
                            [&](int cp) { return passes(cp) ? 0 : 1; });
}

BuiltTable BuildConversionTable(const std::string& name,
                                const ConversionFn& convert, bool do_again) {
  Remaps remaps(name);
  Trie trie([&](int cp) {
    const std::optional<Conversion> conv = convert(cp);
    const std::string src = EncodeUtf8(cp);
    if (!conv || Utf8(conv->target) == src) {
      if (cp < 0x80) return Fixed(0);
      return do_again ? AfterNonAscii() : Fixed(0);
    }
    return ConversionCell(src, *conv, &remaps);
  });
  trie.Build();

  BuiltTable t;
  t.name = name;
  t.row_shift = 6;
  remaps.MoveTo(&t);
  if (t.max_expansion > kShippedMaxExpansion)
    Fail(name, "a replacement adds more than 12 bytes");
  t.max_expansion = kShippedMaxExpansion;

  Placement place;
  const std::vector<Cell>& start = trie.start();
  for (int b = 0; b < 256; ++b) place.Take(b);
  for (int b = 0; b < 256; ++b) {
    if (start[b].aux[0] >= 0) place.Take(256 + b);
    if (start[b].aux[1] >= 0 || start[b].aux[2] >= 0)
      Fail(name, "start-row entry needs more than one extra byte");
  }
  int after_non_ascii = 0;
  if (do_again) {
    int q = 4;
    for (;; ++q) {
      bool free = true;
      for (int i = 0; i < 256 && free; ++i) free = place.Free(64 * q + i);
      if (free) break;
    }
    after_non_ascii = q;
    for (int i = 0; i < 256; ++i) place.Take(64 * q + i);
    t.start_region_size = 64 * (q + 1);
  } else {
    t.start_region_size = 64;
  }
  const int first_state = static_cast<int>(t.start_region_size / 64);
  std::vector<int> state_of(trie.rows().size());
  int next_free = first_state;
  for (size_t id = 0; id < trie.rows().size(); ++id) {
    const Row& row = trie.rows()[id];
    int s = next_free;
    for (;; ++s) {
      if (s >= kMaxStates8) Fail(name, "needs more than 240 states");
      bool ok = true;
      for (int i = 0; i < 64 && ok; ++i) ok = place.Free(64 * s + 0x80 + i);
      for (int i = 0; i < 64 && ok; ++i) {
        for (int k = 0; k < 3 && ok; ++k) {
          if (row[i].aux[k] >= 0) ok = place.Free(64 * (s + k + 1) + 0x80 + i);
        }
      }
      if (ok) break;
    }
    state_of[id] = s;
    for (int i = 0; i < 64; ++i) {
      place.Take(64 * s + 0x80 + i);
      for (int k = 0; k < 3; ++k) {
        if (row[i].aux[k] >= 0) place.Take(64 * (s + k + 1) + 0x80 + i);
      }
    }
    while (!place.Free(64 * next_free + 0x80)) ++next_free;
    t.states = std::max(t.states, s + 1);
  }

  auto resolve = [&](const Cell& c) -> uint32_t {
    switch (c.kind) {
      case Cell::kNode:
        return static_cast<uint32_t>(state_of[c.value]);
      case Cell::kAfterNonAscii:
        return static_cast<uint32_t>(after_non_ascii);
      case Cell::kFixed:
      default:
        return static_cast<uint32_t>(c.value);
    }
  };
  t.entries.assign(place.size(), kIllFormed);
  for (int b = 0; b < 256; ++b) {
    t.entries[b] = resolve(start[b]);
    if (start[b].aux[0] >= 0)
      t.entries[256 + b] = static_cast<uint32_t>(start[b].aux[0]);
  }
  if (do_again) {
    for (int b = 0; b < 256; ++b) {
      t.entries[64 * after_non_ascii + b] = b < 0x80 ? kDoAgain : t.entries[b];
    }
  }
  for (size_t id = 0; id < trie.rows().size(); ++id) {
    const Row& row = trie.rows()[id];
    const int s = state_of[id];
    for (int i = 0; i < 64; ++i) {
      t.entries[64 * s + 0x80 + i] = resolve(row[i]);
      for (int k = 0; k < 3; ++k) {
        if (row[i].aux[k] >= 0)
          t.entries[64 * (s + k + 1) + 0x80 + i] =
              static_cast<uint32_t>(row[i].aux[k]);
      }
    }
  }
  return t;
}

std::string CheckLayout(const BuiltTable& t, bool conversion) {
  const uint32_t first_exit = t.entry_width == 1 ? 240 : 0x8000;
  if (t.entry_width == 1 && t.states > kMaxStates8)
    return "more than 240 states";
  if (t.remaps.size() > static_cast<size_t>(kMaxRemaps))
    return "more than 256 remap entries";
  if (conversion) {
    if (t.row_shift != 6) return "conversion table without 64-entry rows";
    if (t.max_expansion != kShippedMaxExpansion)
      return "max_expansion is not 12";
  }
  // Walk every row the start row reaches and look at each entry the engine can
  // read as a state or exit code.
  const uint32_t R = 1u << t.row_shift;
  std::vector<bool> seen(t.entries.size() + 1, false);
  std::vector<uint32_t> todo{0};
  seen[0] = true;
  while (!todo.empty()) {
    const uint32_t s = todo.back();
    todo.pop_back();
    const uint32_t row = t.start_state + (s << t.row_shift);
    const bool in_start_region = row - t.start_state < t.start_region_size;
    const bool full = in_start_region || t.row_shift == 8;
    for (uint32_t b = full ? 0 : 0x80; b < (full ? 256u : 0xC0u); ++b) {
      const uint32_t pos = row + b;
      if (pos >= t.entries.size())
        return "a row reaches past the end of the table";
      const uint32_t v = t.entries[pos];
      if (v < first_exit) {
        if (v < seen.size() && !seen[v]) {
          seen[v] = true;
          todo.push_back(v);
        }
        continue;
      }
      const int code = static_cast<int>(v - first_exit) + kIllFormed;
      if (code == kDoAgain && (s == 0 || !in_start_region || b >= 0x80)) {
        return "code 253 outside the ASCII bytes of the row reached after a "
               "non-ASCII character";
      }
      const uint32_t S = (in_start_region || t.row_shift == 8) ? 256 : R;
      uint32_t reach = 0;
      switch (code) {
        case kReplace1:
        case kReplace21Shrink:
        case kReplace31Shrink:
          reach = R;
          break;
        case kReplace21:
        case kReplace32Shrink:
          reach = 2 * R;
          break;
        case 245:
          reach = 3 * R;
          break;
        case kReplaceOffset1:
        case kSpecial:
          reach = S;
          break;
        case 250:
          reach = 2 * S;
          break;
        case kReplace1S0:
          reach = 256;
          break;
        default:
          break;
      }
      if (pos + reach >= t.entries.size())
        return "a replacement reads past the end of the table";
    }
  }
  return "";
}

std::string WriteTables(const std::vector<BuiltTable>& tables) {
  std::string out;
  out +=
      "// Generated at build time by generate_utf8_tables from the Unicode "
      "character database. Do not edit.\n"
      "#include <cstdint>\n\n"
      "#include \"util/utf8/internal/utf8_tables.h\"\n\n";
  char buf[64];
  for (const BuiltTable& t : tables) {
    const std::string base =
        t.name.substr(0, t.name.size() - 4);  // Without "_obj".
    const char* type = t.entry_width == 1 ? "uint8_t" : "uint16_t";
    out += "namespace {\n\n";
    std::snprintf(buf, sizeof(buf), "alignas(8) const %s ", type);
    out += buf + base + "_state_table[" + std::to_string(t.entries.size()) +
           "] = {";
    for (size_t i = 0; i < t.entries.size(); ++i) {
      if (i % 16 == 0) out += "\n   ";
      std::snprintf(buf, sizeof(buf),
                    t.entry_width == 1 ? " 0x%02X," : " 0x%04X,", t.entries[i]);
      out += buf;
    }
    out += "\n};\n";
    if (!t.remaps.empty()) {
      out += "const RemapEntry " + base + "_remap_base[" +
             std::to_string(t.remaps.size()) + "] = {";
      for (size_t i = 0; i < t.remaps.size(); ++i) {
        if (i % 4 == 0) out += "\n   ";
        std::snprintf(buf, sizeof(buf), " {0x%02X, 0x%02X, %u},",
                      t.remaps[i].delete_count, t.remaps[i].add_count,
                      t.remaps[i].string_offset);
        out += buf;
      }
      out += "\n};\n";
      out += "const uint8_t " + base + "_remap_string[" +
             std::to_string(t.remap_string.size()) + "] = {";
      for (size_t i = 0; i < t.remap_string.size(); ++i) {
        if (i % 16 == 0) out += "\n   ";
        std::snprintf(buf, sizeof(buf), " 0x%02X,",
                      static_cast<uint8_t>(t.remap_string[i]));
        out += buf;
      }
      out += "\n};\n";
    }
    if (!t.fast_table.empty()) {
      out += "const uint8_t " + base + "_fast[256] = {";
      for (size_t i = 0; i < 256; ++i) {
        if (i % 32 == 0) out += "\n   ";
        out += t.fast_table[i] ? " 1," : " 0,";
      }
      out += "\n};\n";
    }
    out += "\n}  // namespace\n\n";
    out += std::string("const ") +
           (t.entry_width == 1 ? "UTF8StateMachineObj "
                               : "UTF8StateMachineObj_2 ") +
           t.name + " = {\n";
    std::snprintf(buf, sizeof(buf), "    %u, %u, %zu, %d, %d, %d,\n",
                  t.start_state, t.start_region_size, t.entries.size(),
                  t.max_expansion, t.row_shift, t.entry_width);
    out += buf;
    std::snprintf(buf, sizeof(buf), "    0x%08X, 0x%08X,\n", t.fast_low_bias,
                  t.fast_high_bias);
    out += buf;
    out += "    " + base + "_state_table,\n";
    out += t.remaps.empty() ? "    nullptr,\n    nullptr,\n"
                            : "    " + base + "_remap_base,\n    " + base +
                                  "_remap_string,\n";
    out += t.fast_table.empty() ? "    nullptr,\n" : "    " + base + "_fast,\n";
    out += "};\n\n";
  }
  return out;
}

}  // namespace utf8_tables
