/*
 * Converts one domain's values to and from the JSON text of its file. Encoding checks each
 * top-level value with NestsWithin and then writes it with ToJson, which turns data, dates and
 * non-finite reals into one-key marker objects and wraps any one-key dictionary whose key is a
 * marker under "$dict"; the whole text is then held to the size limit. Decoding checks the size,
 * scans the raw text for depth before any parsing, parses without exceptions, and hands each
 * top-level entry to one ValueReader, whose too_deep flag picks the error reported when an entry
 * is refused.
 */
#include "platform/foundation/user_defaults_coding.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "nlohmann/json.hpp"

namespace platform {
namespace {

using Json = nlohmann::json;

// The marker keys: a JSON object with exactly one of these keys is read as that kind, never as a
// dictionary.
constexpr char kData[] = "$data";
constexpr char kDate[] = "$date";
constexpr char kReal[] = "$real";
constexpr char kDict[] = "$dict";

// A dictionary whose only key passes this would read back as a marker, which is why ToJson wraps
// it and FromJson refuses a marker key with the wrong inner type.
bool IsMarker(const std::string& key) {
  return key == kData || key == kDate || key == kReal || key == kDict;
}

absl::Status TooDeep() {
  return absl::InvalidArgumentError(
      absl::StrCat("a value nests arrays and dictionaries more than ",
                   kMaxUserDefaultsNesting, " deep"));
}

// Whether `value` holds at most `levels` arrays and dictionaries inside one
// another. Recurses no deeper than `levels`, however deep the value.
bool NestsWithin(const Value& value, int levels) {
  // Each array or dictionary uses one level. With NestedValue(64) the 64th array is reached with 1
  // and its number with 0; a 65th array would be reached with 0 and fail.
  if (const Value::Array* array = value.array()) {
    if (levels == 0) return false;
    for (const Value& item : *array) {
      if (!NestsWithin(item, levels - 1)) return false;
    }
  } else if (const Value::Dictionary* dictionary = value.dictionary()) {
    if (levels == 0) return false;
    for (const auto& [key, item] : *dictionary) {
      if (!NestsWithin(item, levels - 1)) return false;
    }
  }
  // Scalars use no level, so they pass even with 0 left.
  return true;
}

// Only for values that NestsWithin the limit, which bounds the recursion.
Json ToJson(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBool:
      return value.BoolValue();
    case Value::Kind::kInteger:
      return value.IntegerValue();
    case Value::Kind::kReal: {
      const double real = value.DoubleValue();
      // JSON has no number for NaN or infinities; -inf is neither NaN nor above zero, so it
      // becomes {"$real": "-inf"}.
      if (std::isfinite(real)) return real;
      return Json{{kReal, std::isnan(real) ? "nan"
                          : real > 0       ? "inf"
                                           : "-inf"}};
    }
    case Value::Kind::kString:
      return *value.string_value();
    case Value::Kind::kData:
      return Json{{kData, absl::Base64Escape(*value.data_value())}};
    case Value::Kind::kDate:
      // An integer count of nanoseconds keeps sub-second parts; the reader accepts only an integer
      // here.
      return Json{{kDate, absl::ToUnixNanos(*value.date_value())}};
    case Value::Kind::kArray: {
      Json array = Json::array();
      for (const Value& item : *value.array()) array.push_back(ToJson(item));
      return array;
    }
    case Value::Kind::kDictionary: {
      Json object = Json::object();
      for (const auto& [key, item] : *value.dictionary()) {
        object[key] = ToJson(item);
      }
      // The test's {"$date": 5} dictionary becomes {"$dict": {"$date": 5}}, costing one more JSON
      // level. A dictionary whose only key is "$dict" is wrapped the same way.
      if (object.size() == 1 && IsMarker(object.begin().key())) {
        return Json{{kDict, std::move(object)}};
      }
      return object;
    }
  }
  return nullptr;
}

// The deepest JSON that values within the nesting limit are written as: each
// level a dictionary wrapped as {"$dict": ...}, inside the file's object, with
// a marker object at the bottom.
constexpr int kMaxJsonNesting = 2 * kMaxUserDefaultsNesting + 2;

// Whether the JSON text nests arrays and objects more than `limit` deep. A
// scan of the text, so that a deeply nested file is refused before a parser
// makes a node of every level.
bool JsonNestsDeeperThan(absl::string_view text, int limit) {
  // Counts only brackets outside strings: in {"a":"[["} the depth reaches 1. An escaped quote
  // inside a string does not end it.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first bracket past the limit, so a file nested 200000 deep is refused after
      // about 130 characters, whatever its length.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // Unbalanced closers only lower the depth; the parser that follows refuses such text.
      --depth;
    }
  }
  return false;
}

// Turns parsed JSON back into values, and says why it could not.
class ValueReader {
 public:
  // Nothing for JSON that no value was written as, or that holds more than
  // `levels` arrays and dictionaries inside one another; the recursion stops
  // at `levels`.
  std::optional<Value> FromJson(const Json& json, int levels) {
    switch (json.type()) {
      case Json::value_t::boolean:
        return Value(json.get<bool>());
      case Json::value_t::number_integer:
        return Value(json.get<int64_t>());
      // nlohmann reads non-negative integer literals as unsigned, so most positive integers arrive
      // here and not at number_integer.
      case Json::value_t::number_unsigned: {
        const uint64_t number = json.get<uint64_t>();
        return Value(number);  // saturates at INT64_MAX
      }
      case Json::value_t::number_float:
        return Value(json.get<double>());
      case Json::value_t::string:
        return Value(json.get<std::string>());
      case Json::value_t::array: {
        // On failure Enter sets too_deep_, so the caller reports nesting rather than a value of no
        // kind.
        if (!Enter(levels)) return std::nullopt;
        Value::Array array;
        for (const Json& item : json) {
          std::optional<Value> value = FromJson(item, levels - 1);
          if (!value.has_value()) return std::nullopt;
          array.push_back(*std::move(value));
        }
        return Value(std::move(array));
      }
      case Json::value_t::object: {
        if (json.size() == 1) {
          const std::string& key = json.begin().key();
          const Json& inner = json.begin().value();
          // A marker whose inner JSON has the wrong type falls through to the IsMarker check below
          // and is refused.
          if (key == kData && inner.is_string()) {
            std::string bytes;
            // Text that is not valid Base64 was not written by the defaults, so the entry is
            // refused.
            if (!absl::Base64Unescape(inner.get<std::string>(), &bytes)) {
              return std::nullopt;
            }
            return Value::FromData(std::move(bytes));
          }
          if (key == kDate && inner.is_number_integer()) {
            return Value(absl::FromUnixNanos(inner.get<int64_t>()));
          }
          if (key == kReal && inner.is_string()) {
            const std::string text = inner.get<std::string>();
            if (text == "nan") {
              return Value(std::numeric_limits<double>::quiet_NaN());
            }
            if (text == "inf") {
              return Value(std::numeric_limits<double>::infinity());
            }
            if (text == "-inf") {
              return Value(-std::numeric_limits<double>::infinity());
            }
            return std::nullopt;
          }
          if (key == kDict && inner.is_object()) {
            // The wrapper takes no level of its own: the same `levels` go to the inner dictionary,
            // which is why each value level may cost two JSON levels.
            return DictionaryFromJson(inner, levels);
          }
          // Any other one-key object with a marker key, such as {"$date": "today"}, could not have
          // been written, so it is refused.
          if (IsMarker(key)) return std::nullopt;
        }
        // Any other object, including one-key objects with ordinary keys, is a plain dictionary.
        return DictionaryFromJson(json, levels);
      }
      default:
        // JSON null, and any type not handled above, match no kind of value.
        return std::nullopt;
    }
  }

  // Read after FromJson returns nothing, to tell a too-deep value from one of no kind.
  bool too_deep() const { return too_deep_; }

 private:
  // Whether one more array or dictionary fits in `levels`.
  bool Enter(int levels) {
    // Once set, the flag stays set, so one reader serves one decode.
    if (levels > 0) return true;
    too_deep_ = true;
    return false;
  }

  std::optional<Value> DictionaryFromJson(const Json& object, int levels) {
    if (!Enter(levels)) return std::nullopt;
    Value::Dictionary dictionary;
    for (const auto& [name, item] : object.items()) {
      std::optional<Value> value = FromJson(item, levels - 1);
      if (!value.has_value()) return std::nullopt;
      dictionary.emplace(name, *std::move(value));
    }
    return Value(std::move(dictionary));
  }

  bool too_deep_ = false;
};

}  // namespace

absl::StatusOr<Value::Dictionary> DecodeUserDefaults(absl::string_view bytes) {
  if (bytes.size() > kMaxUserDefaultsFileSize) {
    return absl::InvalidArgumentError(
        absl::StrCat("larger than ", kMaxUserDefaultsFileSize, " bytes"));
  }
  // For the nesting limit of 64 the scan allows 130 JSON levels, the deepest a value within the
  // limit is written as.
  if (JsonNestsDeeperThan(bytes, kMaxJsonNesting)) return TooDeep();
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return absl::InvalidArgumentError("not JSON");
  if (!json.is_object()) {
    return absl::InvalidArgumentError("not a JSON object");
  }
  Value::Dictionary values;
  ValueReader reader;
  for (const auto& [key, item] : json.items()) {
    // Each top-level entry starts with all 64 levels; the file's own object is not counted.
    std::optional<Value> value = reader.FromJson(item, kMaxUserDefaultsNesting);
    if (!value.has_value()) {
      return reader.too_deep()
                 ? TooDeep()
                 : absl::InvalidArgumentError(
                       "a value of no kind the defaults are written as");
    }
    values.emplace(key, *std::move(value));
  }
  return values;
}

absl::StatusOr<std::string> EncodeUserDefaults(
    const Value::Dictionary& values) {
  Json json = Json::object();
  for (const auto& [key, value] : values) {
    // Checked before ToJson, whose recursion has no bound of its own.
    if (!NestsWithin(value, kMaxUserDefaultsNesting)) return TooDeep();
    json[key] = ToJson(value);
  }
  // Compact output without spaces; with the ignore handler, invalid UTF-8 bytes in strings are
  // left out instead of throwing, and non-ASCII text is written as UTF-8, not as escapes.
  std::string bytes = json.dump(-1, ' ', false, Json::error_handler_t::ignore);
  // Held to the same limit the reader applies, so a file that reads back as damaged is never
  // written.
  if (bytes.size() > kMaxUserDefaultsFileSize) {
    return absl::InvalidArgumentError(
        absl::StrCat("the defaults would be larger than ",
                     kMaxUserDefaultsFileSize, " bytes"));
  }
  return bytes;
}

}  // namespace platform
