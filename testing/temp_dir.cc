/*
 * Makes a unique folder with mkdtemp under the test framework's temporary folder and removes it,
 * with everything in it, on destruction, ignoring errors.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "gtest/gtest.h"

namespace vt_testing {

ScopedTempDir::ScopedTempDir() {
  std::string pattern =
      (std::filesystem::path(::testing::TempDir()) / "vt-XXXXXX").string();
  // mkdtemp replaces the X's in place; on failure path_ keeps the pattern.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::Child(const std::string& name) const {
  return path_ + "/" + name;
}

}  // namespace vt_testing
