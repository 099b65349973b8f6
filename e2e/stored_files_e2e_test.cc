// ./run.sh with damaged files where `tunnelex` reads its stored records at
// start: its user defaults. The extension finds the user's folders through the
// XDG variables, so each run gets folders of its own, laid out before it
// starts. A start must come to its end as it would without them, not crash or
// wait for good.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::vt_testing::ReadFile;
using ::vt_testing::WriteFile;

const std::string kRunSh = std::string(VT_SOURCE_DIR) + "/run.sh";
const std::string kInfoPlist =
    std::string(VT_BINARY_DIR) +
    "/iPhone/Shared/Subscriptions/Tunnelex.systemextension/Contents/Info.plist";

// The extension's bundle identifier, which names its defaults domain.
std::string BundleIdentifier() {
  const std::string plist = ReadFile(kInfoPlist);
  const std::string key = "<key>CFBundleIdentifier</key>";
  const size_t at = plist.find(key);
  if (at == std::string::npos) return "";
  const size_t open = plist.find("<string>", at);
  const size_t close = plist.find("</string>", open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return plist.substr(open + 8, close - open - 8);
}

mode_t TypeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    domain_ = BundleIdentifier();
    ASSERT_FALSE(domain_.empty()) << kInfoPlist;
    ASSERT_EQ(mkdir(Config("").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Data("").c_str(), 0700), 0);
  }

  // A run in memory with this test's folders as the user's.
  vt_testing::ProgramResult Run() {
    std::vector<vt_testing::EnvChange> env = {
        {"TMPDIR", runs_.path()},
        {"XDG_CONFIG_HOME", Config("")},
        {"XDG_DATA_HOME", Data("")},
        {"XDG_CACHE_HOME", folders_.Child("cache")},
        {"ASAN_OPTIONS", WithReportsHere("ASAN_OPTIONS", "asan")},
        {"TSAN_OPTIONS", WithReportsHere("TSAN_OPTIONS", "tsan")},
    };
    vt_testing::ProgramResult result = vt_testing::RunProgram(
        {kRunSh, "--build-dir", VT_BINARY_DIR, "--in-memory"}, env);
    result.out += result.err;
    return result;
  }

  std::string Config(const std::string& name) const {
    return folders_.Child("config") + (name.empty() ? "" : "/" + name);
  }
  std::string Data(const std::string& name) const {
    return folders_.Child("data") + (name.empty() ? "" : "/" + name);
  }
  std::string DefaultsFile() const { return Config(domain_ + ".json"); }

  // In a sanitizer build, a report of any program of the run fails the test.
  void TearDown() override {
    DIR* dir = opendir(reports_.path().c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      ADD_FAILURE() << ReadFile(reports_.path() + "/" + name);
    }
    closedir(dir);
  }

  std::string domain_;
  vt_testing::ScopedTempDir folders_;
  vt_testing::ScopedTempDir runs_;
  vt_testing::ScopedTempDir reports_;

 private:
  std::string WithReportsHere(const char* variable, const char* prefix) const {
    const char* options = getenv(variable);
    return absl::StrCat(options != nullptr ? options : "",
                        options != nullptr && *options != '\0' ? ":" : "",
                        "log_path=", reports_.path(), "/", prefix);
  }
};

// A defaults file nested deeply enough to overflow a reader that recurses, or
// a FIFO that a reader would wait on for good, in the defaults file's place:
// the tunnel connects and carries traffic as it would without them, and the
// damaged item is kept beside a new defaults file.
TEST_F(StoredFilesTest, ADamagedDefaultsFileLeavesTheStartAsItWouldBe) {
  struct Case {
    const char* name;
    std::function<void()> place;
    mode_t kept_as;
  };
  const std::string nested =
      absl::StrCat("{\"zarnSessionID\": ", std::string(200000, '['),
                   std::string(200000, ']'), "}");
  const Case cases[] = {
      {"nested 200000 deep", [&] { WriteFile(DefaultsFile(), nested); },
       S_IFREG},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(DefaultsFile().c_str(), 0600), 0); },
       S_IFIFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(DefaultsFile().c_str());
    unlink((DefaultsFile() + ".damaged").c_str());
    c.place();
    const vt_testing::ProgramResult result = Run();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_THAT(result.out, HasSubstr("status: connected"));
    EXPECT_THAT(result.out, HasSubstr("run.sh: traffic flowed through the "
                                      "tunnel both ways"));
    EXPECT_EQ(TypeOf(DefaultsFile() + ".damaged"), c.kept_as);
    if (c.kept_as == S_IFREG) {
      EXPECT_EQ(ReadFile(DefaultsFile() + ".damaged"), nested);
    }
    // The session's identifier went into a new defaults file.
    EXPECT_EQ(TypeOf(DefaultsFile()), S_IFREG);
  }
}

}  // namespace
