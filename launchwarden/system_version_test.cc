/*
 * Tests release handling. A table of release strings is checked against the verdict each should
 * get. ReadRelease is checked with a configured string and with a file rewritten for each case;
 * the file is then removed so that the read fails.
 */
#include "launchwarden/system_version.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace launchwarden {
namespace {

namespace fs = std::filesystem;

TEST(SystemVersionTest, JudgesTheLeadingNumberOfTheRelease) {
  const struct {
    const char* release;
    ReleaseVerdict verdict;
  } cases[] = {
      {"16.0.0", ReleaseVerdict::kSupported},
      {"23.1.0", ReleaseVerdict::kSupported},
      {"16.", ReleaseVerdict::kSupported},
      {"99999999999999999999999.0", ReleaseVerdict::kSupported},
      {"15.6.0", ReleaseVerdict::kTooOld},
      {"0.1", ReleaseVerdict::kTooOld},
      {"015.0", ReleaseVerdict::kTooOld},
      {"16", ReleaseVerdict::kMalformed},
      {"16-0", ReleaseVerdict::kMalformed},
      {"16 .0", ReleaseVerdict::kMalformed},
      {"", ReleaseVerdict::kNoDigits},
      {"Darwin", ReleaseVerdict::kNoDigits},
      {" 16.0", ReleaseVerdict::kNoDigits},
      {"-16.0", ReleaseVerdict::kNoDigits},
      {".16", ReleaseVerdict::kNoDigits},
  };
  for (const auto& c : cases) {
    // The release is printed in quotes so that empty and space-led cases can be told apart in a
    // failure.
    EXPECT_EQ(JudgeRelease(c.release), c.verdict) << '"' << c.release << '"';
  }
}

TEST(SystemVersionTest, ReadsTheConfiguredReleaseOrItsFirstLine) {
  Settings settings = {};
  settings.darwin_release = "22.6.0";
  std::string release;
  ASSERT_EQ(ReadRelease(settings, &release), 0);
  EXPECT_EQ(release, "22.6.0");

  const vt_testing::ScopedTempDir folder;
  const fs::path file = folder.Child("release");
  // Resetting the settings clears darwin_release, which would otherwise win over the file.
  settings = {};
  settings.darwin_release_file = file.c_str();
  const struct {
    std::string contents;
    std::string release;
  } cases[] = {
      {"16.0.0\n", "16.0.0"},
      {"16.0.0", "16.0.0"},
      {"16\n.0", "16"},
      {std::string("16\0.0", 5), "16"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Binary mode and trunc make the file hold exactly each case's bytes, NUL included. The
    // temporary stream closes at the end of the statement, so the bytes are flushed before the
    // read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.contents;
    ASSERT_EQ(ReadRelease(settings, &release), 0);
    EXPECT_EQ(release, c.release);
  }
  fs::remove(file);
  // With the file gone, open fails and its errno is returned unchanged.
  EXPECT_EQ(ReadRelease(settings, &release), ENOENT);
}

}  // namespace
}  // namespace launchwarden
