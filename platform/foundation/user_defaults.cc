#include "platform/foundation/user_defaults.h"

#include <errno.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "nlohmann/json.hpp"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

using Json = nlohmann::json;

// Keys of the JSON objects that stand for the values JSON has no form of; a
// dictionary that could be mistaken for one of them is wrapped in kDict.
constexpr char kData[] = "$data";
constexpr char kDate[] = "$date";
constexpr char kReal[] = "$real";
constexpr char kDict[] = "$dict";

// One lock for every domain: a change is a read, a modification and a write,
// which must not interleave with another change of the same file.
absl::Mutex& DefaultsMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

bool IsMarker(const std::string& key) {
  return key == kData || key == kDate || key == kReal || key == kDict;
}

Json ToJson(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBool:
      return value.BoolValue();
    case Value::Kind::kInteger:
      return value.IntegerValue();
    case Value::Kind::kReal: {
      const double real = value.DoubleValue();
      if (std::isfinite(real)) return real;
      return Json{{kReal, std::isnan(real) ? "nan" : real > 0 ? "inf" : "-inf"}};
    }
    case Value::Kind::kString:
      return *value.string_value();
    case Value::Kind::kData:
      return Json{{kData, absl::Base64Escape(*value.data_value())}};
    case Value::Kind::kDate:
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
      if (object.size() == 1 && IsMarker(object.begin().key())) {
        return Json{{kDict, std::move(object)}};
      }
      return object;
    }
  }
  return nullptr;
}

// Nothing for JSON that no value was written as.
std::optional<Value> FromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean:
      return Value(json.get<bool>());
    case Json::value_t::number_integer:
      return Value(json.get<int64_t>());
    case Json::value_t::number_unsigned: {
      const uint64_t number = json.get<uint64_t>();
      return Value(number);  // saturates at INT64_MAX
    }
    case Json::value_t::number_float:
      return Value(json.get<double>());
    case Json::value_t::string:
      return Value(json.get<std::string>());
    case Json::value_t::array: {
      Value::Array array;
      for (const Json& item : json) {
        std::optional<Value> value = FromJson(item);
        if (!value.has_value()) return std::nullopt;
        array.push_back(*std::move(value));
      }
      return Value(std::move(array));
    }
    case Json::value_t::object: {
      if (json.size() == 1) {
        const std::string& key = json.begin().key();
        const Json& inner = json.begin().value();
        if (key == kData && inner.is_string()) {
          std::string bytes;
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
          if (text == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
          if (text == "inf") return Value(std::numeric_limits<double>::infinity());
          if (text == "-inf") return Value(-std::numeric_limits<double>::infinity());
          return std::nullopt;
        }
        if (key == kDict && inner.is_object()) {
          Value::Dictionary dictionary;
          for (const auto& [name, item] : inner.items()) {
            std::optional<Value> value = FromJson(item);
            if (!value.has_value()) return std::nullopt;
            dictionary.emplace(name, *std::move(value));
          }
          return Value(std::move(dictionary));
        }
        if (IsMarker(key)) return std::nullopt;
      }
      Value::Dictionary dictionary;
      for (const auto& [name, item] : json.items()) {
        std::optional<Value> value = FromJson(item);
        if (!value.has_value()) return std::nullopt;
        dictionary.emplace(name, *std::move(value));
      }
      return Value(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

// The domain's values; none when the file is missing or unreadable. An entry
// that does not decode is left out rather than losing the others.
Value::Dictionary Load(const std::string& path)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultsMutex()) {
  Value::Dictionary values;
  if (path.empty()) return values;
  std::string bytes;
  if (ReadDataFromFile(path, &bytes) != nullptr) return values;
  const Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return values;
  for (const auto& [key, item] : json.items()) {
    if (std::optional<Value> value = FromJson(item)) {
      values.emplace(key, *std::move(value));
    }
  }
  return values;
}

void Store(const std::string& path, const Value::Dictionary& values)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(DefaultsMutex()) {
  if (path.empty()) return;
  Json json = Json::object();
  for (const auto& [key, value] : values) json[key] = ToJson(value);
  const size_t slash = path.rfind('/');
  FileManager::defaultManager().createDirectoryAtPath(
      path.substr(0, slash), /*withIntermediateDirectories=*/true, 0700);
  WriteDataToFileAtomically(
      path, json.dump(-1, ' ', false, Json::error_handler_t::ignore), 0600);
}

std::string StandardDomain() {
  std::string identifier = Bundle::Main()->identifier();
  if (IsUsableDefaultsDomain(identifier)) return identifier;
  return program_invocation_short_name;
}

}  // namespace

bool IsUsableDefaultsDomain(absl::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == absl::string_view::npos &&
         name.find('\0') == absl::string_view::npos;
}

UserDefaults& UserDefaults::standardUserDefaults() {
  static auto* defaults = new UserDefaults(StandardDomain());
  return *defaults;
}

std::shared_ptr<UserDefaults> UserDefaults::initWithSuiteName(
    absl::string_view suiteName) {
  if (!IsUsableDefaultsDomain(suiteName)) return nullptr;
  return std::make_shared<UserDefaults>(std::string(suiteName));
}

std::string UserDefaults::path() const {
  if (!IsUsableDefaultsDomain(domain_)) return "";
  // An application group's suite lives in the group's container, where every
  // process of the group finds it.
  if (std::optional<std::string> container =
          ApplicationGroupContainers::Default()
              ->containerURLForSecurityApplicationGroupIdentifier(domain_)) {
    return absl::StrCat(*container, "/Library/Preferences/", domain_, ".json");
  }
  std::string folder;
  if (FileManager::defaultManager().URLForDirectory(
          SearchPathDirectory::kPreferencesDirectory, /*create=*/false,
          &folder) != nullptr) {
    return "";
  }
  return absl::StrCat(folder, "/", domain_, ".json");
}

std::optional<Value> UserDefaults::objectForKey(absl::string_view key) const {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  Value::Dictionary values = Load(file);
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return std::move(it->second);
}

std::optional<std::string> UserDefaults::stringForKey(
    absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  if (!value.has_value() || !value->is_string()) return std::nullopt;
  return *value->string_value();
}

std::optional<absl::Time> UserDefaults::dateForKey(absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  if (!value.has_value()) return std::nullopt;
  return value->date_value();
}

bool UserDefaults::boolForKey(absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  return value.has_value() && value->BoolValue();
}

int64_t UserDefaults::integerForKey(absl::string_view key) const {
  std::optional<Value> value = objectForKey(key);
  return value.has_value() ? value->IntegerValue() : 0;
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  return Load(file);
}

void UserDefaults::setObject(Value value, absl::string_view key) {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  Value::Dictionary values = Load(file);
  values.insert_or_assign(std::string(key), std::move(value));
  Store(file, values);
}

void UserDefaults::removeObjectForKey(absl::string_view key) {
  const std::string file = path();
  absl::MutexLock lock(&DefaultsMutex());
  Value::Dictionary values = Load(file);
  auto it = values.find(key);
  if (it == values.end()) return;
  values.erase(it);
  Store(file, values);
}

}  // namespace platform
