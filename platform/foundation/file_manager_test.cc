#include "platform/foundation/file_manager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets an environment variable for the scope of a single-threaded test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class FileManagerTest : public ::testing::Test {
 protected:
  FileManager& files_ = FileManager::defaultManager();
  vt_testing::ScopedTempDir temp_;
};

TEST_F(FileManagerTest, UserFoldersAreRootedInTheHomeFolder) {
  ScopedHomeDirectory home(temp_.path());
  EXPECT_EQ(HomeDirectory(), temp_.path());

  std::string caches;
  ASSERT_EQ(files_.URLForDirectory(SearchPathDirectory::kCachesDirectory,
                                   /*create=*/false, &caches),
            nullptr);
  EXPECT_EQ(caches, temp_.Child(".cache"));
  EXPECT_FALSE(files_.fileExistsAtPath(caches));

  std::string support;
  ASSERT_EQ(
      files_.URLForDirectory(SearchPathDirectory::kApplicationSupportDirectory,
                             /*create=*/true, &support),
      nullptr);
  EXPECT_EQ(support, temp_.Child(".local/share"));
  EXPECT_EQ(ModeOf(temp_.Child(".local")), 0700u);
  EXPECT_EQ(ModeOf(support), 0700u);
}

TEST_F(FileManagerTest, XdgVariablesCountWhenAbsolute) {
  ScopedEnv home("HOME", temp_.path().c_str());
  const std::string cache_home = temp_.Child("xdg-cache");
  struct Case {
    const char* cache_variable;
    std::string expected;
  };
  for (const Case& c : {Case{cache_home.c_str(), cache_home},
                        Case{"relative/cache", temp_.Child(".cache")},
                        Case{"", temp_.Child(".cache")},
                        Case{nullptr, temp_.Child(".cache")}}) {
    ScopedEnv cache("XDG_CACHE_HOME", c.cache_variable);
    std::string path;
    ASSERT_EQ(files_.URLForDirectory(SearchPathDirectory::kCachesDirectory,
                                     /*create=*/false, &path),
              nullptr);
    EXPECT_EQ(path, c.expected);
  }
  // A test's home folder wins over the variables.
  ScopedEnv data("XDG_DATA_HOME", "/somewhere/else");
  ScopedHomeDirectory scoped(temp_.Child("h"));
  std::string path;
  ASSERT_EQ(
      files_.URLForDirectory(SearchPathDirectory::kApplicationSupportDirectory,
                             /*create=*/false, &path),
      nullptr);
  EXPECT_EQ(path, temp_.Child("h/.local/share"));
}

TEST_F(FileManagerTest, WithoutAHomeFolderThereAreNoUserFolders) {
  ScopedHomeDirectory home("");
  std::string path = "untouched";
  ErrorPtr error = files_.URLForDirectory(SearchPathDirectory::kCachesDirectory,
                                          /*create=*/true, &path);
  EXPECT_TRUE(IsFileError(error, kFileNoSuchFileError));
  EXPECT_EQ(path, "untouched");
}

TEST_F(FileManagerTest, MoveNeverReplacesAnExistingItem) {
  const std::string from = temp_.Child("current.log");
  const std::string to = temp_.Child("previous.log");
  ASSERT_TRUE(files_.createFileAtPath(from, "new"));
  ASSERT_TRUE(files_.createFileAtPath(to, "old"));

  ErrorPtr error = files_.moveItemAtPath(from, to);
  ASSERT_TRUE(IsFileError(error, kFileWriteFileExistsError))
      << (error ? error->description() : "no error");
  EXPECT_EQ(files_.contentsAtPath(from), "new");
  EXPECT_EQ(files_.contentsAtPath(to), "old");
  // The error names the path and carries the system's error.
  const Value* path = error->UserInfoValue(kFilePathErrorKey);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(*path, Value(to));
  std::shared_ptr<const Error> underlying =
      error->UserInfoObject<Error>(kUnderlyingErrorKey);
  ASSERT_NE(underlying, nullptr);
  EXPECT_EQ(underlying->domain(), kPosixErrorDomain);
  EXPECT_EQ(underlying->code(), EEXIST);

  ASSERT_EQ(files_.removeItemAtPath(to), nullptr);
  ASSERT_EQ(files_.moveItemAtPath(from, to), nullptr);
  EXPECT_FALSE(files_.fileExistsAtPath(from));
  EXPECT_EQ(files_.contentsAtPath(to), "new");

  EXPECT_TRUE(
      IsFileError(files_.moveItemAtPath(from, to), kFileNoSuchFileError));
}

TEST_F(FileManagerTest, RemoveTakesWholeFoldersAndReportsMissingItems) {
  const std::string folder = temp_.Child("a");
  ASSERT_EQ(files_.createDirectoryAtPath(folder + "/b/c", true), nullptr);
  ASSERT_TRUE(files_.createFileAtPath(folder + "/b/c/file", "x"));
  ASSERT_EQ(files_.removeItemAtPath(folder), nullptr);
  EXPECT_FALSE(files_.fileExistsAtPath(folder));
  EXPECT_TRUE(
      IsFileError(files_.removeItemAtPath(folder), kFileNoSuchFileError));
}

TEST_F(FileManagerTest, CreateDirectoryWithAndWithoutIntermediates) {
  const std::string nested = temp_.Child("x/y/z");
  EXPECT_TRUE(IsFileError(files_.createDirectoryAtPath(nested, false),
                          kFileNoSuchFileError));
  ASSERT_EQ(files_.createDirectoryAtPath(nested, true), nullptr);
  EXPECT_EQ(files_.createDirectoryAtPath(nested, true), nullptr);
  EXPECT_TRUE(IsFileError(files_.createDirectoryAtPath(nested, false),
                          kFileWriteFileExistsError));
  ASSERT_TRUE(files_.createFileAtPath(temp_.Child("file"), ""));
  EXPECT_NE(files_.createDirectoryAtPath(temp_.Child("file/sub"), true),
            nullptr);
  EXPECT_NE(files_.createDirectoryAtPath("", true), nullptr);
}

TEST_F(FileManagerTest, CreateFileWritesContentsWithTheMode) {
  const std::string path = temp_.Child("secret");
  ASSERT_TRUE(files_.createFileAtPath(path, "first", 0600));
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_TRUE(files_.createFileAtPath(path, "2"));
  EXPECT_EQ(files_.contentsAtPath(path), "2");
  EXPECT_EQ(files_.contentsAtPath(temp_.Child("missing")), std::nullopt);
  EXPECT_FALSE(files_.createFileAtPath(temp_.Child("no/such/folder"), ""));
}

}  // namespace
}  // namespace platform
