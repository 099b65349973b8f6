// What an independent tool says about the running test program, for tests of
// the code that identifies loaded images.

#ifndef COMPAT_BREAKPAD_BUILD_ID_TEST_UTIL_H_
#define COMPAT_BREAKPAD_BUILD_ID_TEST_UTIL_H_

#include <unistd.h>

#include <string>

#include "testing/subprocess.h"

namespace breakpad_testing {

// The running program's path, as /proc/self/exe names it ("" when unreadable).
inline std::string SelfPath() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  return length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
}

// The build-id readelf prints for the running program, as hex text ("" when
// it prints none).
inline std::string BuildIdFromReadelf() {
  const vt_testing::ProgramResult result =
      vt_testing::RunProgram({"/usr/bin/readelf", "-n", SelfPath()});
  constexpr char kLabel[] = "Build ID: ";
  const size_t at = result.out.find(kLabel);
  if (at == std::string::npos) return "";
  const size_t begin = at + sizeof(kLabel) - 1;
  return result.out.substr(begin, result.out.find('\n', begin) - begin);
}

}  // namespace breakpad_testing

#endif  // COMPAT_BREAKPAD_BUILD_ID_TEST_UTIL_H_
