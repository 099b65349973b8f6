/*
 * Parses an XML property list into a Value tree by recursive descent. The Parser holds the unread
 * input as a view and consumes it from the front. ParseDocument expects one value inside <plist>;
 * ParseValue dispatches on the element name and recurses through ParseDict and ParseArray with a
 * depth count. Text reads and entity-decodes the character data of leaf elements. Every failure is
 * an InvalidArgument status prefixed with "malformed property list: ".
 */
#include "platform/foundation/property_list_xml.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "absl/time/time.h"

namespace platform {
namespace {

// The root value is at depth 0; a value at depth 64 still parses and one level deeper fails.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(absl::string_view xml) : in_(xml) {}

  // The root must be a non-empty <plist> holding exactly one value, and only white space, comments
  // or declarations may follow </plist>.
  absl::StatusOr<Value> ParseDocument() {
    SkipMisc();
    std::string name;
    bool empty;
    if (!OpenTag(name, empty) || name != "plist" || empty)
      return Fail("expected <plist>");
    SkipMisc();
    absl::StatusOr<Value> value = ParseValue(0);
    if (!value.ok()) return value;
    SkipMisc();
    if (!CloseTag("plist")) return Fail("expected </plist>");
    SkipMisc();
    if (!in_.empty()) return Fail("content after </plist>");
    return value;
  }

 private:
  absl::Status Fail(absl::string_view what) const {
    return absl::InvalidArgumentError(
        absl::StrCat("malformed property list: ", what));
  }

  void SkipSpace() {
    while (!in_.empty() &&
           absl::ascii_isspace(static_cast<unsigned char>(in_.front())))
      in_.remove_prefix(1);
  }

  // White space, comments, the XML declaration and a DOCTYPE.
  void SkipMisc() {
    // Loops so these items may follow one another in any order; an unterminated one swallows the
    // rest of the input, which then fails the next expected tag.
    for (;;) {
      SkipSpace();
      if (absl::StartsWith(in_, "<!--")) {
        const size_t end = in_.find("-->");
        in_.remove_prefix(end == absl::string_view::npos ? in_.size()
                                                         : end + 3);
      } else if (absl::StartsWith(in_, "<?")) {
        const size_t end = in_.find("?>");
        in_.remove_prefix(end == absl::string_view::npos ? in_.size()
                                                         : end + 2);
      } else if (absl::StartsWith(in_, "<!DOCTYPE")) {
        const size_t end = in_.find('>');
        in_.remove_prefix(end == absl::string_view::npos ? in_.size()
                                                         : end + 1);
      } else {
        return;
      }
    }
  }

  // "<name attr=...>" or "<name/>"; attributes are skipped.
  bool OpenTag(std::string& name, bool& empty) {
    // Close tags are refused here so that ParseDict and ParseArray can detect their end with
    // CloseTag.
    if (in_.empty() || in_.front() != '<' || absl::StartsWith(in_, "</"))
      return false;
    const size_t end = in_.find('>');
    if (end == absl::string_view::npos) return false;
    // tag is the text between '<' and the first '>'; for "<true/>" the slash is stripped, empty
    // becomes true and name is "true", and for "<key id='1'>" name is "key".
    absl::string_view tag = in_.substr(1, end - 1);
    empty = absl::ConsumeSuffix(&tag, "/");
    const size_t name_end = tag.find_first_of(" \t\r\n");
    name = std::string(tag.substr(0, name_end));
    in_.remove_prefix(end + 1);
    return !name.empty();
  }

  bool CloseTag(absl::string_view name) {
    const std::string close = absl::StrCat("</", name);
    // The name must be followed by optional white space and '>', so "</dictx>" does not close a
    // dict; input is consumed only on success, which lets callers probe for an end tag.
    if (!absl::StartsWith(in_, close)) return false;
    absl::string_view rest = in_.substr(close.size());
    while (!rest.empty() &&
           absl::ascii_isspace(static_cast<unsigned char>(rest.front())))
      rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '>') return false;
    in_ = rest.substr(1);
    return true;
  }

  // Character data up to the closing tag, with entities decoded.
  absl::StatusOr<std::string> Text(absl::string_view element) {
    // Text stops at the first '<', so an element holding child tags fails the CloseTag check that
    // follows.
    const size_t end = in_.find('<');
    if (end == absl::string_view::npos)
      return Fail(absl::StrCat("unterminated <", element, ">"));
    absl::string_view raw = in_.substr(0, end);
    in_.remove_prefix(end);
    if (!CloseTag(element))
      return Fail(absl::StrCat("expected </", element, ">"));
    std::string text;
    text.reserve(raw.size());
    while (!raw.empty()) {
      if (raw.front() != '&') {
        text.push_back(raw.front());
        raw.remove_prefix(1);
        continue;
      }
      const size_t semi = raw.find(';');
      if (semi == absl::string_view::npos) return Fail("unterminated entity");
      const absl::string_view entity = raw.substr(1, semi - 1);
      raw.remove_prefix(semi + 1);
      if (entity == "amp")
        text.push_back('&');
      else if (entity == "lt")
        text.push_back('<');
      else if (entity == "gt")
        text.push_back('>');
      else if (entity == "quot")
        text.push_back('"');
      else if (entity == "apos")
        text.push_back('\'');
      else if (absl::StartsWith(entity, "#")) {
        uint32_t code = 0;
        const bool hex = absl::StartsWith(entity, "#x");
        const absl::string_view digits = entity.substr(hex ? 2 : 1);
        // Only a lower-case "#x" selects hex; for "&#x263A;" the digits are "263A", code becomes
        // 0x263A, and three UTF-8 bytes are appended.
        auto [ptr, ec] = std::from_chars(
            digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // Rejects digits followed by other characters, values beyond the Unicode range, zero and
        // the surrogate range, so AppendUtf8 only receives code points it can encode.
        if (ec != std::errc() || ptr != digits.data() + digits.size() ||
            code > 0x10FFFF || code == 0 ||
            (code >= 0xD800 && code <= 0xDFFF)) {
          return Fail("bad character reference");
        }
        AppendUtf8(text, code);
      } else {
        return Fail(absl::StrCat("unknown entity &", entity, ";"));
      }
    }
    return text;
  }

  // Encodes one code point as one to four UTF-8 bytes; for 0xE9 the bytes are 0xC3 (0xC0 | 3) and
  // 0xA9 (0x80 | 0x29).
  static void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  absl::StatusOr<Value> ParseValue(int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    std::string name;
    bool empty;
    if (!OpenTag(name, empty)) return Fail("expected a value element");
    if (name == "true" || name == "false") {
      // Both <true/> and <true></true> are accepted; any text inside makes CloseTag fail.
      if (!empty && !CloseTag(name))
        return Fail(absl::StrCat("expected </", name, ">"));
      return Value(name == "true");
    }
    if (name == "dict")
      return empty ? Value(Value::Dictionary{}) : ParseDict(depth);
    if (name == "array")
      return empty ? Value(Value::Array{}) : ParseArray(depth);
    // Other empty elements such as <string/> give empty text, which is a valid empty string but
    // fails integer, real and date parsing.
    std::string text;
    if (!empty) {
      absl::StatusOr<std::string> contents = Text(name);
      if (!contents.ok()) return contents.status();
      text = *std::move(contents);
    }
    // String text is kept exactly, white space included; the other scalar types trim it first.
    if (name == "string") return Value(std::move(text));
    const absl::string_view trimmed = absl::StripAsciiWhitespace(text);
    if (name == "integer") {
      int64_t i = 0;
      auto [ptr, ec] =
          std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), i);
      // from_chars reports out_of_range for values beyond int64, and requiring ptr to reach the
      // end rejects trailing characters such as "12x"; a leading '+' is not accepted.
      if (trimmed.empty() || ec != std::errc() ||
          ptr != trimmed.data() + trimmed.size())
        return Fail("bad <integer>");
      return Value(i);
    }
    if (name == "real") {
      double d = 0;
      auto [ptr, ec] =
          std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), d);
      if (trimmed.empty() || ec != std::errc() ||
          ptr != trimmed.data() + trimmed.size())
        return Fail("bad <real>");
      return Value(d);
    }
    if (name == "data") {
      std::string compact;
      // Base64 text may be wrapped over several lines, so all white space is removed before
      // decoding.
      for (char c : text) {
        if (!absl::ascii_isspace(static_cast<unsigned char>(c)))
          compact.push_back(c);
      }
      std::string bytes;
      if (!absl::Base64Unescape(compact, &bytes)) return Fail("bad <data>");
      return Value::FromData(std::move(bytes));
    }
    if (name == "date") {
      absl::Time date;
      std::string error;
      // Only the form %Y-%m-%dT%H:%M:%SZ, read as UTC, is accepted.
      if (!absl::ParseTime("%Y-%m-%dT%H:%M:%SZ", trimmed, absl::UTCTimeZone(),
                           &date, &error)) {
        return Fail("bad <date>");
      }
      return Value(date);
    }
    return Fail(absl::StrCat("unknown element <", name, ">"));
  }

  absl::StatusOr<Value> ParseDict(int depth) {
    Value::Dictionary dict;
    for (;;) {
      SkipMisc();
      // CloseTag is tried first and consumes nothing when it fails, so the next item must be a
      // <key>.
      if (CloseTag("dict")) return Value(std::move(dict));
      std::string name;
      bool empty;
      if (!OpenTag(name, empty) || name != "key")
        return Fail("expected <key> in <dict>");
      std::string key;
      // <key/> gives the empty string as the key.
      if (!empty) {
        absl::StatusOr<std::string> text = Text("key");
        if (!text.ok()) return text.status();
        key = *std::move(text);
      }
      SkipMisc();
      // Each nested value is one level deeper, so kMaxDepth bounds recursion through both dicts
      // and arrays.
      absl::StatusOr<Value> value = ParseValue(depth + 1);
      if (!value.ok()) return value;
      // A repeated key keeps its last value, as the platform's reader does.
      dict.insert_or_assign(std::move(key), *std::move(value));
    }
  }

  absl::StatusOr<Value> ParseArray(int depth) {
    Value::Array array;
    for (;;) {
      SkipMisc();
      if (CloseTag("array")) return Value(std::move(array));
      absl::StatusOr<Value> value = ParseValue(depth + 1);
      if (!value.ok()) return value;
      array.push_back(*std::move(value));
    }
  }

  absl::string_view in_;
};

}  // namespace

// Each call uses a fresh parser over its own view of the input.
absl::StatusOr<Value> ParsePropertyListXml(absl::string_view xml) {
  return Parser(xml).ParseDocument();
}

}  // namespace platform
