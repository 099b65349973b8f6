/*
 * Builds the launcher's one failure line and ends the process. Each printf-style entry point
 * formats its message with Format, picks a detail (none, the text of errno saved on entry, or the
 * text of a passed error number) and hands off to WriteLineAndExit. That function adds the program
 * name, ": ", the detail and a newline before writing. exit_with_status takes its detail from
 * copy_status_text.
 */
#include "launchwarden/exit_forms.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/security/code_signing/code_signing_status.h"

namespace launchwarden {
namespace {

std::string Format(const char* format, va_list arguments) {
  va_list copy;
  // The first vsnprintf consumes its va_list, so the measuring pass uses a copy and leaves the
  // original for the real write.
  va_copy(copy, arguments);
  const int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error or an empty result gives an empty message, and the line is still written.
  if (size <= 0) return "";
  // One extra byte holds the NUL that vsnprintf writes. For example, "id %d" with 42 measures 5,
  // fills 6 bytes, then is cut back to 5.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(size));
  return text;
}

// Writes the whole line with as few writes as the pipe allows, so that it
// reaches the caller in one piece, then ends the process.
[[noreturn]] void WriteLineAndExit(int status, const std::string& message,
                                   const char* detail) {
  std::string line = kProgramName;
  line += ": ";
  line += message;
  if (detail != nullptr) {
    line += ": ";
    line += detail;
  }
  line += '\n';
  for (size_t done = 0; done < line.size();) {
    const ssize_t n =
        write(STDERR_FILENO, line.data() + done, line.size() - done);
    // An interrupted write is retried. Any other failure or a zero-byte write stops the loop, and
    // the process still exits.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  exit(status);
}

}  // namespace

void ExitPlain(int status, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string message = Format(format, arguments);
  va_end(arguments);
  WriteLineAndExit(status, message, nullptr);
}

void ExitSystemError(int status, const char* format, ...) {
  // errno is saved before va_start and formatting can change it.
  const int error = errno;
  va_list arguments;
  va_start(arguments, format);
  const std::string message = Format(format, arguments);
  va_end(arguments);
  WriteLineAndExit(status, message, strerror(error));
}

void ExitCode(int status, int error, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string message = Format(format, arguments);
  va_end(arguments);
  WriteLineAndExit(status, message, strerror(error));
}

void exit_with_status(int status, platform::OSStatus code,
                      const char* message) {
  const std::string text = copy_status_text(code);
  WriteLineAndExit(status, message, text.c_str());
}

std::string copy_status_text(platform::OSStatus code) {
  std::string text;
  if (platform::CopyErrorMessageString(code, &text)) return text;
  char* unknown = nullptr;
  // If asprintf fails, ExitSystemError ends the process, so unknown is never null below.
  if (asprintf(&unknown, "unknown error %d", static_cast<int>(code)) < 0) {
    ExitSystemError(EX_UNAVAILABLE, "can't asprintf unknown error %d",
                    static_cast<int>(code));
  }
  text = unknown;
  free(unknown);
  return text;
}

}  // namespace launchwarden
