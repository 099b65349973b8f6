/*
 * Answers the test log capture's queries over the calls its capturing logger has collected. The
 * constructor makes the logger and hands it to a scoped installer, so the capture is the shared
 * logger for its own lifetime.
 */
#include "platform/updater/log_capture.h"

#include "absl/strings/match.h"

// logger_ is declared before installed_, so it already exists when installed_ is built from it.
RVLogCapture::RVLogCapture()
    : logger_(std::make_shared<platform::logger::CapturingLogger>()),
      installed_(logger_) {}

RVLogCapture::~RVLogCapture() = default;

bool RVLogCapture::Contains(platform::logger::Level level,
                            absl::string_view function,
                            absl::string_view text) const {
  for (const Call& call : logger_->calls()) {
    // A line without a function compares as the empty string, so an empty function argument
    // matches such lines.
    if (call.level == level && call.function.value_or("") == function &&
        call.text == text) {
      return true;
    }
  }
  return false;
}

int RVLogCapture::Count(absl::string_view fragment) const {
  int count = 0;
  for (const Call& call : logger_->calls()) {
    // Counts lines, not occurrences, and searches text only: a line holding the fragment twice
    // adds one.
    if (absl::StrContains(call.text, fragment)) ++count;
  }
  return count;
}

bool RVLogCapture::Mentions(absl::string_view secret) const {
  for (const Call& call : logger_->calls()) {
    // Format and arguments are searched as well as the text, so a secret is found even in a line
    // whose text hides it.
    if (absl::StrContains(call.function.value_or(""), secret) ||
        absl::StrContains(call.format, secret) ||
        absl::StrContains(call.text, secret)) {
      return true;
    }
    for (const std::string& argument : call.arguments) {
      if (absl::StrContains(argument, secret)) return true;
    }
  }
  return false;
}
