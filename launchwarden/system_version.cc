/*
 * Decides whether the kernel release is new enough and ends the process when it is not.
 * ReadRelease takes the release from a string in Settings when one is set, and otherwise from the
 * first line of a file. JudgeRelease classifies the release's leading decimal number.
 * CheckSystemVersion chains the two and maps a read error and each failing verdict to a sysexits
 * code and a message.
 */
#include "launchwarden/system_version.h"

#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "launchwarden/exit_forms.h"

namespace launchwarden {
namespace {

// The size of the platform's release field, terminator included.
constexpr size_t kReleaseSize = 256;

}  // namespace

ReleaseVerdict JudgeRelease(std::string_view release) {
  size_t digits = 0;
  int64_t major = 0;
  // Counts leading ASCII digits only, so a leading space or sign ends the scan at once and yields
  // kNoDigits.
  while (digits < release.size() && release[digits] >= '0' &&
         release[digits] <= '9') {
    // Saturates: any number this long is new enough.
    if (major < INT32_MAX) major = major * 10 + (release[digits] - '0');
    ++digits;
  }
  if (digits == 0) return ReleaseVerdict::kNoDigits;
  // A number with nothing after it ("16") or followed by anything but a full stop ("16-0") is
  // kMalformed.
  if (digits == release.size() || release[digits] != '.') {
    return ReleaseVerdict::kMalformed;
  }
  // "015.0" reads as 15 and is kTooOld; "16." is enough for kSupported.
  return major <= 15 ? ReleaseVerdict::kTooOld : ReleaseVerdict::kSupported;
}

int ReadRelease(const Settings& settings, std::string* release) {
  if (settings.darwin_release != nullptr) {
    *release = settings.darwin_release;
    return 0;
  }
  const int fd = open(settings.darwin_release_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[kReleaseSize];
  ssize_t n;
  do {
    // A single read of at most 255 bytes is looked at; anything past it is ignored.
    n = read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  close(fd);
  if (n < 0) return error;
  // The file holds the string on its first line; like the platform's field,
  // it ends at a NUL byte too.
  std::string_view text(buffer, static_cast<size_t>(n));
  // find gives npos when there is no NUL, and substr(0, npos) keeps the whole text.
  text = text.substr(0, text.find('\0'));
  *release = std::string(text.substr(0, text.find('\n')));
  return 0;
}

void CheckSystemVersion(const Settings& settings) {
  std::string release;
  if (const int error = ReadRelease(settings, &release); error != 0) {
    // ReadRelease returns the error rather than leaving it in errno, so it is put back there for
    // ExitSystemError.
    errno = error;
    ExitSystemError(EX_OSERR, "can't get uname");
  }
  switch (JudgeRelease(release)) {
    case ReleaseVerdict::kSupported:
      return;
    case ReleaseVerdict::kNoDigits:
      ExitPlain(EX_OSERR, "empty uname.release");
    case ReleaseVerdict::kMalformed:
      ExitPlain(EX_PROTOCOL, "malformed uname.release (%s)", release.c_str());
    case ReleaseVerdict::kTooOld:
      ExitPlain(EX_UNAVAILABLE,
                "fallback launcher requires macOS 10.12 or later");
  }
}

}  // namespace launchwarden
