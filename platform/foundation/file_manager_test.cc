/*
 * Exercises the default FileManager against a scratch folder per test, checking results and error
 * codes as a caller sees them. Each fixture holds the shared manager and a temporary folder, and
 * gtest builds a new fixture for each test. Tests that depend on the user's folders pin them with
 * ScopedHomeDirectory or ScopedEnv, whose destructors put the previous state back when the test's
 * scope ends, so these tests must run on one thread. ModeOf and WriteFile wrap the system calls
 * used to set up items and read their permission bits.
 */
#include "platform/foundation/file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

// Keeps only the permission, set-id and sticky bits (07777), so the file-type bits of st_mode do
// not spoil comparisons such as 0700u. A failed stat gives 0, which no expected mode here equals.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets an environment variable for the scope of a single-threaded test.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, because setenv may invalidate the
  // pointer getenv returned. A null value unsets the variable rather than setting it to empty, so
  // the XDG test can tell an unset variable from an empty one.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the exact prior state: a variable that had no value before is removed again, not
  // left empty.
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the caller's string must outlive the object; the tests pass
  // literals.
  const char* name_;
  // No value means the variable was unset, which differs from a variable set to "".
  std::optional<std::string> previous_;
};

class FileManagerTest : public ::testing::Test {
 protected:
  FileManager& files_ = FileManager::defaultManager();
  vt_testing::ScopedTempDir temp_;
};

// With create false the path is only computed, so .cache must not exist afterwards. With create
// true both the missing parent .local and the leaf share get 0700, which shows that intermediate
// folders take the same mode rather than 0777 less the umask.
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

// Tries four values of XDG_CACHE_HOME. Only the absolute one replaces <home>/.cache; a relative
// path, an empty string and an unset variable all fall back to it.
TEST_F(FileManagerTest, XdgVariablesCountWhenAbsolute) {
  ScopedEnv home("HOME", temp_.path().c_str());
  const std::string cache_home = temp_.Child("xdg-cache");
  struct Case {
    const char* cache_variable;
    std::string expected;
  };
  // The list's Case objects live until the loop ends, and the first points into cache_home, which
  // outlives them. Each iteration's ScopedEnv restores the variable before the next case sets it.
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
  // Declared after the data ScopedEnv, so it is destroyed first.
  ScopedHomeDirectory scoped(temp_.Child("h"));
  std::string path;
  ASSERT_EQ(
      files_.URLForDirectory(SearchPathDirectory::kApplicationSupportDirectory,
                             /*create=*/false, &path),
      nullptr);
  // The folder h need not exist, because with create false nothing is made or checked.
  EXPECT_EQ(path, temp_.Child("h/.local/share"));
}

TEST_F(FileManagerTest, WithoutAHomeFolderThereAreNoUserFolders) {
  // An empty home stands for no known home folder. With create true the call must fail before
  // making anything.
  ScopedHomeDirectory home("");
  std::string path = "untouched";
  ErrorPtr error = files_.URLForDirectory(SearchPathDirectory::kCachesDirectory,
                                          /*create=*/true, &path);
  EXPECT_TRUE(IsFileError(error, kFileNoSuchFileError));
  // On failure the output is left as it was, so a caller cannot mistake a stale value for a
  // result.
  EXPECT_EQ(path, "untouched");
}

TEST_F(FileManagerTest, MoveNeverReplacesAnExistingItem) {
  const std::string from = temp_.Child("current.log");
  const std::string to = temp_.Child("previous.log");
  ASSERT_TRUE(files_.createFileAtPath(from, "new"));
  ASSERT_TRUE(files_.createFileAtPath(to, "old"));

  ErrorPtr error = files_.moveItemAtPath(from, to);
  // The description is streamed only when the assertion fails, and the conditional keeps a null
  // error from being dereferenced.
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

  // Now `to` exists and `from` does not. The result is kFileNoSuchFileError, so the missing source
  // is reported ahead of the existing destination.
  EXPECT_TRUE(
      IsFileError(files_.moveItemAtPath(from, to), kFileNoSuchFileError));
}

// A folder three levels deep with a file at the bottom goes in one call. A second removal of the
// same path reports the item as missing.
TEST_F(FileManagerTest, RemoveTakesWholeFoldersAndReportsMissingItems) {
  const std::string folder = temp_.Child("a");
  ASSERT_EQ(files_.createDirectoryAtPath(folder + "/b/c", true), nullptr);
  ASSERT_TRUE(files_.createFileAtPath(folder + "/b/c/file", "x"));
  ASSERT_EQ(files_.removeItemAtPath(folder), nullptr);
  EXPECT_FALSE(files_.fileExistsAtPath(folder));
  EXPECT_TRUE(
      IsFileError(files_.removeItemAtPath(folder), kFileNoSuchFileError));
}

// Without intermediates x/y/z fails because x is missing. With them it is made, and a repeat call
// succeeds on the existing folder, while the same call without intermediates is an error. A
// regular file as a parent and an empty path must fail with any error.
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

// 0600 passes unchanged through the usual umasks 022 and 077. The second write replaces "first"
// with the shorter "2" and must read back as "2", not "2irst", so the file is truncated and not
// overwritten in place.
TEST_F(FileManagerTest, CreateFileWritesContentsWithTheMode) {
  const std::string path = temp_.Child("secret");
  ASSERT_TRUE(files_.createFileAtPath(path, "first", 0600));
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_TRUE(files_.createFileAtPath(path, "2"));
  EXPECT_EQ(files_.contentsAtPath(path), "2");
  EXPECT_EQ(files_.contentsAtPath(temp_.Child("missing")), std::nullopt);
  // Missing parent folders are not made, so the write fails.
  EXPECT_FALSE(files_.createFileAtPath(temp_.Child("no/such/folder"), ""));
}

// A file is made or filled only as a regular file of its own: never through a
// link (not even a dangling one, whose target would be made), and never into a
// FIFO, which would wait for a reader.
TEST_F(FileManagerTest, CreateFileWritesNoLinkTargetAndWaitsForNoFifo) {
  const std::string target = temp_.Child("target");
  ASSERT_EQ(symlink(target.c_str(), temp_.Child("dangling").c_str()), 0);
  // The dangling link's target does not exist. Opening through the link would create it, so the
  // call must fail and target must stay absent.
  EXPECT_FALSE(files_.createFileAtPath(temp_.Child("dangling"), "x"));
  EXPECT_FALSE(files_.fileExistsAtPath(target));

  ASSERT_TRUE(files_.createFileAtPath(target, "kept"));
  ASSERT_EQ(symlink(target.c_str(), temp_.Child("link").c_str()), 0);
  // The target now exists and must keep "kept", because the link itself is refused and not
  // followed.
  EXPECT_FALSE(files_.createFileAtPath(temp_.Child("link"), "x"));
  EXPECT_EQ(files_.contentsAtPath(target), "kept");

  // With a reader, so that a writer that opens it does not wait but writes
  // into it.
  ASSERT_EQ(mkfifo(temp_.Child("fifo").c_str(), 0600), 0);
  // O_NONBLOCK lets this open return at once although no writer exists yet.
  const int reader = open(temp_.Child("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(files_.createFileAtPath(temp_.Child("fifo"), "x"));
  char byte;
  // A result of 0 (no writer left) or -1 (nothing to read) both mean no byte arrived; 1 would mean
  // the call wrote into the FIFO.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  // A device is not a regular file either, so even an empty write to it fails.
  EXPECT_FALSE(files_.createFileAtPath("/dev/null", ""));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// An ASSERT in this void helper returns from the helper only, not from the test. chmod sets the
// exact mode the umask may have cut: under umask 077, 0640 would be made as 0600, and chmod
// restores 0640.
void WriteFile(const std::string& path, const std::string& contents,
               mode_t mode = 0644) {
  ASSERT_TRUE(
      FileManager::defaultManager().createFileAtPath(path, contents, mode));
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

class FileManagerItemsTest : public ::testing::Test {
 protected:
  FileManager& files_ = FileManager::defaultManager();
  vt_testing::ScopedTempDir temp_;
};

// before is taken ahead of the file's creation, so the birth time, or the modification time used
// in its place, must not precede it beyond the one-second allowance.
TEST_F(FileManagerItemsTest, AttributesGiveTypeSizeAndDates) {
  const absl::Time before = absl::Now();
  WriteFile(temp_.Child("file"), "12345");
  // The link's target is relative ("file") and resolves in the link's folder. The attributes must
  // still describe the link itself.
  ASSERT_EQ(symlink("file", temp_.Child("link").c_str()), 0);

  FileAttributes file;
  ASSERT_EQ(files_.attributesOfItemAtPath(temp_.Child("file"), &file), nullptr);
  EXPECT_EQ(file.type, FileAttributes::Type::kRegular);
  EXPECT_EQ(file.size, 5u);
  // File systems stamp times with a coarse clock, which may lag a little.
  EXPECT_GE(file.creationDate, before - absl::Seconds(1));
  EXPECT_LE(file.creationDate, absl::Now() + absl::Seconds(1));
  // This holds both for a real birth time and for the fallback, where the two dates are equal.
  EXPECT_LE(file.creationDate, file.modificationDate);

  FileAttributes link;
  ASSERT_EQ(files_.attributesOfItemAtPath(temp_.Child("link"), &link), nullptr);
  EXPECT_EQ(link.type, FileAttributes::Type::kSymbolicLink);

  FileAttributes folder;
  ASSERT_EQ(files_.attributesOfItemAtPath(temp_.path(), &folder), nullptr);
  EXPECT_EQ(folder.type, FileAttributes::Type::kDirectory);

  // attributes is null here, so the test relies on the failure coming before anything is written
  // through it.
  EXPECT_TRUE(IsFileError(
      files_.attributesOfItemAtPath(temp_.Child("missing"), nullptr),
      kFileNoSuchFileError));
}

TEST_F(FileManagerItemsTest, CopyKeepsContentsAndModeAndNeverReplaces) {
  WriteFile(temp_.Child("source"), "report", 0640);
  ASSERT_EQ(files_.copyItemAtPath(temp_.Child("source"), temp_.Child("copy")),
            nullptr);
  EXPECT_EQ(files_.contentsAtPath(temp_.Child("copy")), "report");
  // The copy's bits equal the source's 0640 and are not the copier's default.
  EXPECT_EQ(ModeOf(temp_.Child("copy")), 0640u);

  WriteFile(temp_.Child("existing"), "keep");
  EXPECT_TRUE(IsFileError(
      files_.copyItemAtPath(temp_.Child("source"), temp_.Child("existing")),
      kFileWriteFileExistsError));
  EXPECT_EQ(files_.contentsAtPath(temp_.Child("existing")), "keep");

  // Not even through a dangling link.
  ASSERT_EQ(symlink(temp_.Child("elsewhere").c_str(),
                    temp_.Child("dangling").c_str()),
            0);
  // The dangling link counts as an existing item, so nothing may appear at its target, elsewhere.
  EXPECT_TRUE(IsFileError(
      files_.copyItemAtPath(temp_.Child("source"), temp_.Child("dangling")),
      kFileWriteFileExistsError));
  EXPECT_FALSE(files_.fileExistsAtPath(temp_.Child("elsewhere")));

  EXPECT_TRUE(IsFileError(
      files_.copyItemAtPath(temp_.Child("missing"), temp_.Child("x")),
      kFileNoSuchFileError));
  // A missing destination parent reports kFileNoSuchFileError, the same code as a missing source.
  EXPECT_TRUE(IsFileError(
      files_.copyItemAtPath(temp_.Child("source"), temp_.Child("no/x")),
      kFileNoSuchFileError));
}

TEST_F(FileManagerItemsTest, CopyOfAFolderTakesEverythingInIt) {
  ASSERT_EQ(mkdir(temp_.Child("tree").c_str(), 0755), 0);
  // sub gets 0700 while tree has 0755, so finding 0700 on copy/sub shows that each folder keeps
  // its own mode.
  ASSERT_EQ(mkdir(temp_.Child("tree/sub").c_str(), 0700), 0);
  WriteFile(temp_.Child("tree/a"), "a");
  WriteFile(temp_.Child("tree/sub/b"), "b");

  ASSERT_EQ(files_.copyItemAtPath(temp_.Child("tree"), temp_.Child("copy")),
            nullptr);
  std::vector<std::string> subpaths;
  ASSERT_EQ(files_.subpathsOfDirectoryAtPath(temp_.Child("copy"), &subpaths),
            nullptr);
  EXPECT_EQ(subpaths, (std::vector<std::string>{"a", "sub", "sub/b"}));
  EXPECT_EQ(files_.contentsAtPath(temp_.Child("copy/sub/b")), "b");
  EXPECT_EQ(ModeOf(temp_.Child("copy/sub")), 0700u);
}

// Only regular files (and folders of them) are copied: a link named like a
// crash report would otherwise be copied as a link, and whoever reads the copy
// later would read wherever it points. Nothing is made for what is refused,
// and a FIFO is refused without waiting for a writer.
TEST_F(FileManagerItemsTest, CopyTakesRegularFilesOnly) {
  WriteFile(temp_.Child("private"), "secret");
  ASSERT_EQ(symlink(temp_.Child("private").c_str(),
                    temp_.Child("Tunnelex-2024-05-01-101010.ips").c_str()),
            0);
  ASSERT_EQ(mkfifo(temp_.Child("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(temp_.Child("tree").c_str(), 0755), 0);
  WriteFile(temp_.Child("tree/a"), "a");
  ASSERT_EQ(
      symlink(temp_.Child("private").c_str(), temp_.Child("tree/link").c_str()),
      0);
  struct Case {
    std::string from;
    std::string names;  // the item the error names
    std::string why;
    std::string made;  // what the copy leaves at the destination
  };
  const Case cases[] = {
      {temp_.Child("Tunnelex-2024-05-01-101010.ips"),
       temp_.Child("Tunnelex-2024-05-01-101010.ips"), "symbolic link", ""},
      {temp_.Child("fifo"), temp_.Child("fifo"), "not a regular file", ""},
      {"/dev/null", "/dev/null", "not a regular file", ""},
      {temp_.Child("tree"), temp_.Child("tree/link"), "symbolic link",
       "copy/link"},
  };
  // Every case copies to the same destination. In the folder case the copy folder itself is made
  // before the link inside is refused, so copy/link must be absent and the partial copy is removed
  // before the next case reuses the name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const ErrorPtr error = files_.copyItemAtPath(c.from, temp_.Child("copy"));
    ASSERT_TRUE(IsFileError(error, kFileReadUnknownError))
        << (error != nullptr ? error->description() : "copied");
    // The description quotes the refused item. For the folder case that is the link inside, not
    // the folder that was passed.
    EXPECT_NE(error->localized_description().find("\"" + c.names + "\""),
              std::string::npos)
        << error->localized_description();
    EXPECT_NE(error->localized_description().find(c.why), std::string::npos)
        << error->localized_description();
    struct stat info;
    if (c.made.empty()) {
      // lstat rather than stat, so even a dangling link left at the destination counts as made.
      EXPECT_NE(lstat(temp_.Child("copy").c_str(), &info), 0);
    } else {
      EXPECT_NE(lstat(temp_.Child(c.made).c_str(), &info), 0);
      EXPECT_EQ(files_.removeItemAtPath(temp_.Child("copy")), nullptr);
    }
  }
}

TEST_F(FileManagerItemsTest, ListingsAreSortedAndDeepListingStaysInside) {
  ASSERT_EQ(mkdir(temp_.Child("top").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(temp_.Child("top/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(temp_.Child("outside").c_str(), 0755), 0);
  // c is written before a, so the sorted result cannot just mirror creation order.
  WriteFile(temp_.Child("top/c"), "");
  WriteFile(temp_.Child("top/a"), "");
  WriteFile(temp_.Child("top/b/x"), "");
  WriteFile(temp_.Child("outside/secret"), "");
  ASSERT_EQ(symlink(temp_.Child("outside").c_str(),
                    temp_.Child("top/linked").c_str()),
            0);

  std::vector<std::string> names;
  ASSERT_EQ(files_.contentsOfDirectoryAtPath(temp_.Child("top"), &names),
            nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "linked"}));

  std::vector<std::string> subpaths;
  ASSERT_EQ(files_.subpathsOfDirectoryAtPath(temp_.Child("top"), &subpaths),
            nullptr);
  // "linked" is listed as an entry, but nothing under it is, so outside/secret never appears.
  EXPECT_EQ(subpaths,
            (std::vector<std::string>{"a", "b", "b/x", "c", "linked"}));

  EXPECT_TRUE(
      IsFileError(files_.contentsOfDirectoryAtPath(temp_.Child("none"), &names),
                  kFileNoSuchFileError));
  EXPECT_TRUE(IsFileError(
      files_.subpathsOfDirectoryAtPath(temp_.Child("none"), &subpaths),
      kFileNoSuchFileError));
}

TEST_F(FileManagerItemsTest, GroupContainersExistOnlyWhereTheirFolderDoes) {
  ScopedHomeDirectory home(temp_.path());
  EXPECT_EQ(GroupContainersDirectory(),
            temp_.Child(".local/share/Group Containers"));
  // The identifier is well formed but its folder does not exist yet, which stands for a missing
  // entitlement.
  EXPECT_EQ(files_.containerURLForSecurityApplicationGroupIdentifier(
                "group.com.example"),
            std::nullopt);

  const std::string container =
      temp_.Child(".local/share/Group Containers/group.com.example");
  ASSERT_EQ(files_.createDirectoryAtPath(container, true), nullptr);
  EXPECT_EQ(files_.containerURLForSecurityApplicationGroupIdentifier(
                "group.com.example"),
            container);
  // These are refused by their form alone, even now that the Group Containers folder exists.
  for (const char* bad : {"", ".", "..", "../group.com.example", "a/b"}) {
    EXPECT_EQ(files_.containerURLForSecurityApplicationGroupIdentifier(bad),
              std::nullopt)
        << bad;
  }
}

TEST_F(FileManagerItemsTest, PreferencesFolderIsBelowTheHomeFolder) {
  ScopedHomeDirectory home(temp_.path());
  std::string preferences;
  ASSERT_EQ(files_.URLForDirectory(SearchPathDirectory::kPreferencesDirectory,
                                   /*create=*/true, &preferences),
            nullptr);
  EXPECT_EQ(preferences, temp_.Child(".config"));
  // With create true, the .config folder now exists under the scoped home.
  EXPECT_TRUE(files_.fileExistsAtPath(preferences));
}

TEST_F(FileManagerItemsTest, ReadableFiles) {
  WriteFile(temp_.Child("file"), "x");
  EXPECT_TRUE(files_.isReadableFileAtPath(temp_.Child("file")));
  EXPECT_FALSE(files_.isReadableFileAtPath(temp_.Child("missing")));
}

}  // namespace
}  // namespace platform
