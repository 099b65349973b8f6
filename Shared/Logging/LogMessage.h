#ifndef SHARED_LOGGING_LOGMESSAGE_H_
#define SHARED_LOGGING_LOGMESSAGE_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Shared/Logging/VSPSafeParameter.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/format.h"

// The typed front end of the structured logging: messages written as literals
// with embedded values, each value marked with whether it is user data.
namespace logging {

// Whether an embedded value is user data, and which kind.
enum class DataClassification : int {
  noUserData = 0,
  serverKnownUserData = 1,
  nonTextualInteractionUserData = 2,
  confirmedUploadSafeUserData = 3,
};
inline constexpr std::array<DataClassification, 4> kAllDataClassifications = {
    DataClassification::noUserData, DataClassification::serverKnownUserData,
    DataClassification::nonTextualInteractionUserData,
    DataClassification::confirmedUploadSafeUserData};

// The safe-parameter type of a classification: its raw value plus one, 0 for
// an unclassified value.
VSPSafeParameterType SafeParameterType(
    std::optional<DataClassification> dataType);

// A value with a log text of its own; by default its description.
class CustomLogConvertible {
 public:
  virtual ~CustomLogConvertible() = default;
  virtual std::string description() const = 0;
  virtual std::string logValue() const { return description(); }
};

// One embedded value of a message: its text and classification.
struct LogParameter {
  std::string value;
  std::optional<DataClassification> dataType;
  friend bool operator==(const LogParameter&, const LogParameter&) = default;
};

// The safe parameter of a log parameter: its text, typed by its
// classification.
std::shared_ptr<const VSPSafeStringParameter> SafeStringParameter(
    const LogParameter& parameter);

// A constant text: a string literal, or another character array of static
// storage. Messages keep their constant pieces by reference, so a piece must
// outlive every message made from it. Only a constant expression can make a
// StaticText (the constructor is consteval): a std::string, a string view or a
// pointer does not convert, and a character array on the stack is refused by
// the compiler, so a kept piece cannot dangle.
class StaticText {
 public:
  template <size_t N>
  consteval StaticText(const char (&text)[N])  // NOLINT: literals convert
      : text_(text, N - 1) {}

  constexpr absl::string_view view() const { return text_; }
  constexpr operator absl::string_view() const { return text_; }  // NOLINT

 private:
  absl::string_view text_;
};

// Builds a message piece by piece:
//
//   logging::LogStringInterpolation text(30, 1);
//   text.appendLiteral("Unable to clear logs: ");
//   text.appendInterpolation(error);  // unclassified
//   text.appendLiteral(".");
//   logging::LogMessage message(std::move(text));
//
// Literals and formats are constant texts (StaticText): they are kept by
// reference.
class LogStringInterpolation {
 public:
  // Reserves room for the announced number of embedded values (none when
  // negative).
  LogStringInterpolation(int literalCapacity, int interpolationCount);

  void appendLiteral(StaticText literal);

  // Embeds `value` as "%@": its logValue() when it is CustomLogConvertible,
  // else its description as "%@" prints it (strings as they are, numbers in
  // decimal, objects by their description).
  template <typename T>
  void appendInterpolation(
      const T& value,
      std::optional<DataClassification> dataType = std::nullopt) {
    if constexpr (std::is_base_of_v<CustomLogConvertible, T>) {
      Append("%@", value.logValue(), dataType);
    } else {
      Append("%@", platform::FormatArg(value).Describe(), dataType);
    }
  }

  // Embeds `value` formatted with the printf format `format`, which stands in
  // the message's format in place of "%@".
  template <typename T>
  void appendInterpolation(
      const T& value, StaticText format,
      std::optional<DataClassification> dataType = std::nullopt) {
    Append(format, platform::StringWithFormat(format.view(), value), dataType);
  }

  const std::vector<absl::string_view>& formatSegments() const {
    return format_segments_;
  }
  const std::string& fullyFormattedString() const {
    return fully_formatted_string_;
  }
  const std::vector<LogParameter>& parameters() const { return parameters_; }

 private:
  void Append(absl::string_view segment, std::string piece,
              std::optional<DataClassification> dataType);

  std::vector<absl::string_view> format_segments_;
  std::string fully_formatted_string_;
  std::vector<LogParameter> parameters_;
};

// A message as a caller logs it: the constant pieces of its format, the
// finished text and the embedded values in order.
class LogMessage {
 public:
  // From a string literal: one segment, the text itself, no parameters.
  LogMessage(StaticText literal);  // NOLINT: literals are messages
  LogMessage(LogStringInterpolation interpolation);  // NOLINT
  LogMessage(const std::vector<StaticText>& staticFormatSegments,
             std::string fullyFormattedString,
             std::vector<LogParameter> parameters);

  const std::vector<absl::string_view>& staticFormatSegments() const {
    return static_format_segments_;
  }
  const std::string& fullyFormattedString() const {
    return fully_formatted_string_;
  }
  const std::vector<LogParameter>& parameters() const { return parameters_; }

 private:
  std::vector<absl::string_view> static_format_segments_;
  std::string fully_formatted_string_;
  std::vector<LogParameter> parameters_;
};

}  // namespace logging

#endif  // SHARED_LOGGING_LOGMESSAGE_H_
