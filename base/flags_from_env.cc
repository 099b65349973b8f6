/*
 * Reads environment variables as typed values. Each number and bool reader passes the text through
 * abseil's flag parsing for its type, so it accepts what a flag of that type would. Text that does
 * not parse is reported and ends the process with status 1.
 */
#include "base/flags_from_env.h"

#include <cstdlib>
#include <string>

#include "absl/flags/marshalling.h"
#include "base/flags_from_text.h"

namespace {

template <typename T>
T FromEnv(const char* name, T default_value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return default_value;
  T value;
  std::string error;
  if (!absl::ParseFlag(text, &value, &error)) {
    ReportErrorF(ErrorLevel::kError,
                 "ERROR: error parsing env variable '%s' with value '%s'%s%s\n",
                 name, text, error.empty() ? "" : "; ", error.c_str());
    std::exit(1);
  }
  return value;
}

}  // namespace

bool BoolFromEnv(const char* name, bool default_value) {
  return FromEnv(name, default_value);
}
int32_t Int32FromEnv(const char* name, int32_t default_value) {
  return FromEnv(name, default_value);
}
int64_t Int64FromEnv(const char* name, int64_t default_value) {
  return FromEnv(name, default_value);
}
uint64_t Uint64FromEnv(const char* name, uint64_t default_value) {
  return FromEnv(name, default_value);
}
double DoubleFromEnv(const char* name, double default_value) {
  return FromEnv(name, default_value);
}

// A set variable returns its own text, whatever it holds.
const char* StringFromEnv(const char* name, const char* default_value) {
  const char* text = std::getenv(name);
  return text != nullptr ? text : default_value;
}
