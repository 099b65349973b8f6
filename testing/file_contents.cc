/*
 * Reads and writes whole files in binary mode, so bytes pass through unchanged. No error is
 * reported: a file that cannot be opened reads as empty, and a failed write leaves nothing behind.
 */
#include "testing/file_contents.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vt_testing {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void WriteFile(const std::string& path, absl::string_view contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

void WriteFileMakingFolders(const std::string& path,
                            absl::string_view contents) {
  // Failure to make the folders is ignored, so the following WriteFile silently does nothing.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(),
                                      ignored);
  WriteFile(path, contents);
}

}  // namespace vt_testing
