// Whole-file reads and writes for tests that set up or check files.

#ifndef TESTING_FILE_CONTENTS_H_
#define TESTING_FILE_CONTENTS_H_

#include <string>

#include "absl/strings/string_view.h"

namespace vt_testing {

// The bytes of the file at `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Makes or replaces the file at `path` with exactly `contents`. The folders on
// the way must exist.
void WriteFile(const std::string& path, absl::string_view contents = "");

// WriteFile, after making the missing folders on the way.
void WriteFileMakingFolders(const std::string& path,
                            absl::string_view contents = "");

}  // namespace vt_testing

#endif  // TESTING_FILE_CONTENTS_H_
