/*
 * Builds log messages from constant text and embedded values. As pieces are appended,
 * LogStringInterpolation grows three things in step: the format segments (views into static text),
 * the finished text, and one parameter per embedded value. A LogMessage then copies those three.
 * SafeParameterType and SafeStringParameter turn a parameter into the structured log's safe string
 * parameter.
 */
#include "Shared/Logging/LogMessage.h"

#include <utility>

namespace logging {

VSPSafeParameterType SafeParameterType(
    std::optional<DataClassification> dataType) {
  // A present classification maps to its raw value plus one, so noUserData (0) becomes 1 and
  // confirmedUploadSafeUserData (3) becomes 4.
  return dataType.has_value()
             ? static_cast<VSPSafeParameterType>(static_cast<int>(*dataType)) +
                   1
             : VSPSafeParameterTypeUnclassified;
}

std::shared_ptr<const VSPSafeStringParameter> SafeStringParameter(
    const LogParameter& parameter) {
  return VSPSafeStringParameter::parameterWithString(
      parameter.value, SafeParameterType(parameter.dataType));
}

LogStringInterpolation::LogStringInterpolation(int literalCapacity,
                                               int interpolationCount) {
  if (literalCapacity > 0)
    fully_formatted_string_.reserve(static_cast<size_t>(literalCapacity));
  if (interpolationCount > 0) {
    parameters_.reserve(static_cast<size_t>(interpolationCount));
    // Values alternating with literals give at most 2n+1 segments; for one value, "a " then "%@"
    // then " b" is 3.
    format_segments_.reserve(static_cast<size_t>(interpolationCount) * 2 + 1);
  }
}

void LogStringInterpolation::appendLiteral(StaticText literal) {
  // Only the view is kept, which relies on StaticText pointing at static storage.
  format_segments_.push_back(literal.view());
  fully_formatted_string_.append(literal.view().data(), literal.view().size());
}

void LogStringInterpolation::Append(
    absl::string_view segment, std::string piece,
    std::optional<DataClassification> dataType) {
  format_segments_.push_back(segment);
  // The piece must be appended before it is moved into the parameter on the next line; otherwise
  // the finished text would get a moved-from string.
  fully_formatted_string_.append(piece);
  parameters_.push_back(LogParameter{std::move(piece), dataType});
}

LogMessage::LogMessage(StaticText literal)
    : static_format_segments_{literal.view()},
      fully_formatted_string_(literal.view().data(), literal.view().size()) {}

LogMessage::LogMessage(LogStringInterpolation interpolation)
    : static_format_segments_(interpolation.formatSegments()),
      fully_formatted_string_(interpolation.fullyFormattedString()),
      parameters_(interpolation.parameters()) {}

LogMessage::LogMessage(const std::vector<StaticText>& staticFormatSegments,
                       std::string fullyFormattedString,
                       std::vector<LogParameter> parameters)
    : static_format_segments_(staticFormatSegments.begin(),
                              staticFormatSegments.end()),
      fully_formatted_string_(std::move(fullyFormattedString)),
      parameters_(std::move(parameters)) {}

}  // namespace logging
