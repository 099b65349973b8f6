/*
 * Runs the keychain contract on both the in-memory and the file keychain through one parameterized
 * fixture. It then tests the file keychain's own rules: folder and file permissions, escaped item
 * names, replacement by a new file, refusal of links and other non-files, and reporting of failed
 * writes. Tests that change process-wide state, such as the environment or resource limits, run
 * inside EXPECT_EXIT, so the change dies with the child process. The default-keychain tests nest
 * scoped overrides to show that each scope restores the one it replaced.
 */
#include "platform/security/keychain.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/security/file_keychain.h"
#include "platform/security/in_memory_keychain.h"
#include "testing/file_contents.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr absl::string_view kService = "com.example.service";

// Uses lstat, so a symbolic link reports its own mode rather than its target's. Only the
// permission, setuid, setgid and sticky bits are kept; 0 means the path could not be examined.
mode_t ModeOf(const fs::path& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Lists every entry's bare name, in directory-iterator order and unsorted, so tests can catch
// leftover temporary files.
std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The behaviour every keychain shares, run on both kinds.
struct KeychainKind {
  std::string name;
  std::function<std::shared_ptr<Keychain>(const fs::path& folder)> make;
};

// Each instance gets a fresh temporary folder. The file kind opens a subfolder that does not exist
// yet, so opening must create it.
class KeychainContractTest : public ::testing::TestWithParam<KeychainKind> {
 protected:
  void SetUp() override {
    keychain_ = GetParam().make(fs::path(folder_.path()) / "keychain");
    ASSERT_NE(keychain_, nullptr);
  }

  std::string Find(absl::string_view account, OSStatus expected) {
    // Starts from a sentinel, so a test can see that a failed find leaves the output string
    // untouched.
    std::string password = "untouched";
    EXPECT_EQ(keychain_->FindGenericPassword(kService, account, &password),
              expected);
    return password;
  }

  vt_testing::ScopedTempDir folder_;
  std::shared_ptr<Keychain> keychain_;
};

TEST_P(KeychainContractTest, AddFindModifyDelete) {
  EXPECT_EQ(Find("user", kErrSecItemNotFound), "untouched");
  EXPECT_EQ(keychain_->ModifyGenericPassword(kService, "user", "x"),
            kErrSecItemNotFound);
  EXPECT_EQ(keychain_->DeleteGenericPassword(kService, "user"),
            kErrSecItemNotFound);

  EXPECT_EQ(keychain_->AddGenericPassword(kService, "user", "first"),
            kErrSecSuccess);
  EXPECT_EQ(Find("user", kErrSecSuccess), "first");
  // The duplicate add must not overwrite anything: the find that follows still sees "first".
  EXPECT_EQ(keychain_->AddGenericPassword(kService, "user", "again"),
            kErrSecDuplicateItem);
  EXPECT_EQ(Find("user", kErrSecSuccess), "first");
  EXPECT_EQ(keychain_->FindGenericPassword(kService, "user", nullptr),
            kErrSecSuccess);

  EXPECT_EQ(keychain_->ModifyGenericPassword(kService, "user", "second"),
            kErrSecSuccess);
  EXPECT_EQ(Find("user", kErrSecSuccess), "second");

  EXPECT_EQ(keychain_->DeleteGenericPassword(kService, "user"), kErrSecSuccess);
  EXPECT_EQ(Find("user", kErrSecItemNotFound), "untouched");
  EXPECT_EQ(keychain_->DeleteGenericPassword(kService, "user"),
            kErrSecItemNotFound);
}

// Accounts with path characters, a lone dot, a percent escape and case variants must all map to
// distinct items. "%41" is the percent escape of "A", and "a" differs from "A" only by case, so
// neither pair may collide.
TEST_P(KeychainContractTest, ItemsAreNamedByServiceAndAccountAndHoldAnyBytes) {
  // Holds an embedded NUL, a 0xFF byte and a newline, five bytes in all, so it must be built with
  // an explicit length.
  const std::string binary("a\0b\xff\n", 5);
  const std::vector<std::pair<std::string, std::string>> items = {
      {"a", binary}, {"b", ""},   {"../../escape", "p1"},
      {"x@y", "p2"}, {".", "p3"}, {"%41", "p4"},
      {"A", "p5"}};
  for (const auto& [account, password] : items) {
    ASSERT_EQ(keychain_->AddGenericPassword(kService, account, password),
              kErrSecSuccess)
        << account;
  }
  // The same account under another service must be a separate item.
  ASSERT_EQ(keychain_->AddGenericPassword("other.service", "a", "elsewhere"),
            kErrSecSuccess);
  for (const auto& [account, password] : items) {
    EXPECT_EQ(Find(account, kErrSecSuccess), password) << account;
  }
  std::string other;
  EXPECT_EQ(keychain_->FindGenericPassword("other.service", "a", &other),
            kErrSecSuccess);
  EXPECT_EQ(other, "elsewhere");
}

TEST_P(KeychainContractTest, RefusesTooLargePasswordsAndKeepsTheOldOne) {
  const std::string huge(kKeychainMaxPasswordSize + 1, 'x');
  EXPECT_EQ(keychain_->AddGenericPassword(kService, "user", huge),
            kErrSecDataTooLarge);
  EXPECT_EQ(Find("user", kErrSecItemNotFound), "untouched");
  ASSERT_EQ(keychain_->AddGenericPassword(kService, "user", "kept"),
            kErrSecSuccess);
  // A refused modify keeps the old password, as the contract requires.
  EXPECT_EQ(keychain_->ModifyGenericPassword(kService, "user", huge),
            kErrSecDataTooLarge);
  EXPECT_EQ(Find("user", kErrSecSuccess), "kept");
}

// Each kind builds a keychain from the fixture's folder. The in-memory kind ignores the folder,
// and a failed file open yields null, which the assertion in SetUp catches.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KeychainContractTest,
    ::testing::Values(
        KeychainKind{"InMemory",
                     [](const fs::path&) -> std::shared_ptr<Keychain> {
                       return std::make_shared<InMemoryKeychain>();
                     }},
        KeychainKind{"File",
                     [](const fs::path& folder) -> std::shared_ptr<Keychain> {
                       auto keychain = FileKeychain::Open(folder.string());
                       return keychain.ok() ? *keychain : nullptr;
                     }}),
    [](const auto& info) { return info.param.name; });

TEST(InMemoryKeychainTest, InjectedFailuresChangeNothing) {
  InMemoryKeychain keychain;
  ASSERT_EQ(keychain.AddGenericPassword(kService, "user", "old"),
            kErrSecSuccess);
  // Three different codes on three operations show that each failure comes back exactly as set.
  // The find and size checks that follow show that none of them changed the stored item.
  keychain.SetFailure(InMemoryKeychain::Operation::kModify, kErrSecIO);
  keychain.SetFailure(InMemoryKeychain::Operation::kDelete,
                      kErrSecWritePermission);
  keychain.SetFailure(InMemoryKeychain::Operation::kAdd, kErrSecDataTooLarge);
  EXPECT_EQ(keychain.ModifyGenericPassword(kService, "user", "new"), kErrSecIO);
  EXPECT_EQ(keychain.DeleteGenericPassword(kService, "user"),
            kErrSecWritePermission);
  EXPECT_EQ(keychain.AddGenericPassword(kService, "other", "v"),
            kErrSecDataTooLarge);
  std::string password;
  EXPECT_EQ(keychain.FindGenericPassword(kService, "user", &password),
            kErrSecSuccess);
  EXPECT_EQ(password, "old");
  EXPECT_EQ(keychain.size(), 1u);

  keychain.SetFailure(InMemoryKeychain::Operation::kFind, kErrSecIO);
  EXPECT_EQ(keychain.FindGenericPassword(kService, "user", &password),
            kErrSecIO);
  keychain.SetFailure(InMemoryKeychain::Operation::kFind, kErrSecSuccess);
  EXPECT_EQ(keychain.FindGenericPassword(kService, "user", &password),
            kErrSecSuccess);
}

class FileKeychainTest : public ::testing::Test {
 protected:
  // A failed open is reported through EXPECT and returns null, so callers follow it with ASSERT_NE
  // before use.
  std::shared_ptr<FileKeychain> OpenKeychain() {
    auto keychain = FileKeychain::Open(folder().string());
    EXPECT_TRUE(keychain.ok()) << keychain.status();
    return keychain.ok() ? *keychain : nullptr;
  }
  fs::path folder() const {
    // Two parent levels are missing, so Open must create the whole chain.
    return fs::path(temporary_.path()) / "a" / "b" / "keychain";
  }
  fs::path ItemPath(absl::string_view account) const {
    return folder() / FileKeychain::ItemFileName(kService, account);
  }

  vt_testing::ScopedTempDir temporary_;
};

TEST_F(FileKeychainTest, FolderIs0700AndItemFiles0600WhateverTheUmask) {
  // With umask 0 nothing is masked off, so the 0700 and 0600 seen below must come from the
  // keychain setting those modes itself.
  const mode_t previous_umask = umask(0);
  auto keychain = OpenKeychain();
  ASSERT_NE(keychain, nullptr);
  ASSERT_EQ(keychain->AddGenericPassword(kService, "user", "secret"),
            kErrSecSuccess);
  ASSERT_EQ(keychain->AddGenericPassword(kService, "other", "x"),
            kErrSecSuccess);
  // Modify is included so that the file replacing an item must be 0600 too.
  ASSERT_EQ(keychain->ModifyGenericPassword(kService, "other", "y"),
            kErrSecSuccess);
  umask(previous_umask);

  EXPECT_EQ(ModeOf(folder()), 0700);
  EXPECT_EQ(ModeOf(folder().parent_path()), 0700);  // created on the way
  EXPECT_EQ(ModeOf(ItemPath("user")), 0600);
  EXPECT_EQ(ModeOf(ItemPath("other")), 0600);
  EXPECT_EQ(vt_testing::ReadFile(ItemPath("user")), "secret");
}

TEST_F(FileKeychainTest, TightensAnOpenFolderAndRefusesLinksAndFiles) {
  fs::create_directories(folder());
  chmod(folder().c_str(), 0755);
  ASSERT_NE(OpenKeychain(), nullptr);
  // Opening an existing folder tightens it back to 0700 rather than refusing it.
  EXPECT_EQ(ModeOf(folder()), 0700);

  const fs::path link = fs::path(temporary_.path()) / "link";
  fs::create_directory_symlink(folder(), link);
  // A symbolic link to a usable folder is still refused, and so are a regular file and an empty
  // path.
  EXPECT_FALSE(FileKeychain::Open(link.string()).ok());

  const fs::path file = fs::path(temporary_.path()) / "file";
  vt_testing::WriteFile(file, "");
  EXPECT_FALSE(FileKeychain::Open(file.string()).ok());
  EXPECT_FALSE(FileKeychain::Open("").ok());
}

TEST_F(FileKeychainTest, ItemNamesStayInsideTheFolder) {
  // Service and account are joined by '@'. Per these expectations, '/', '@' and a leading '.' are
  // written as %XX, so "../x" becomes "%2E.%2Fx" and "." becomes "%2E".
  EXPECT_EQ(FileKeychain::ItemFileName("com.a-b_c", "x.y"), "com.a-b_c@x.y");
  EXPECT_EQ(FileKeychain::ItemFileName("s", "../x"), "s@%2E.%2Fx");
  EXPECT_EQ(FileKeychain::ItemFileName(".", "a@b/c"), "%2E@a%40b%2Fc");
  EXPECT_EQ(FileKeychain::ItemFileName("", ""), "@");

  auto keychain = OpenKeychain();
  ASSERT_NE(keychain, nullptr);
  ASSERT_EQ(keychain->AddGenericPassword("../..", "../../escaped", "v"),
            kErrSecSuccess);
  // Exactly one file appears inside the folder, and no file named "escaped" appears in the
  // temporary root.
  EXPECT_EQ(FileNames(folder()).size(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(temporary_.path()) / "escaped"));
  // An account of 300 bytes gives a file name longer than the 255-byte limit of common Linux file
  // systems, and the call must fail with kErrSecParam.
  EXPECT_EQ(keychain->AddGenericPassword(kService, std::string(300, 'a'), "v"),
            kErrSecParam);
}

TEST_F(FileKeychainTest, ModifyReplacesTheFileAtomicallyAndLeavesNoDebris) {
  auto keychain = OpenKeychain();
  ASSERT_NE(keychain, nullptr);
  ASSERT_EQ(keychain->AddGenericPassword(kService, "user", "old"),
            kErrSecSuccess);
  // A second name for the old file: rewriting that file in place would show
  // through it, replacing it by a new file does not.
  const fs::path old_file = fs::path(temporary_.path()) / "old-file";
  fs::create_hard_link(ItemPath("user"), old_file);

  ASSERT_EQ(keychain->ModifyGenericPassword(kService, "user", "new"),
            kErrSecSuccess);
  EXPECT_EQ(vt_testing::ReadFile(ItemPath("user")), "new");
  EXPECT_EQ(vt_testing::ReadFile(old_file), "old");
  // Only the item's own file remains, so the replacement left no temporary file behind.
  EXPECT_EQ(
      FileNames(folder()),
      std::vector<std::string>{FileKeychain::ItemFileName(kService, "user")});
}

TEST_F(FileKeychainTest, NeverFollowsALinkPlantedAsAnItem) {
  auto keychain = OpenKeychain();
  ASSERT_NE(keychain, nullptr);
  const fs::path target = fs::path(temporary_.path()) / "target";
  vt_testing::WriteFile(target, "outside");
  fs::create_symlink(target, ItemPath("user"));

  std::string password = "untouched";
  EXPECT_EQ(keychain->FindGenericPassword(kService, "user", &password),
            kErrSecIO);
  EXPECT_EQ(password, "untouched");
  EXPECT_EQ(keychain->ModifyGenericPassword(kService, "user", "new"),
            kErrSecIO);
  // Add still sees the name as taken, so it reports a duplicate instead of writing through the
  // link.
  EXPECT_EQ(keychain->AddGenericPassword(kService, "user", "new"),
            kErrSecDuplicateItem);
  EXPECT_EQ(vt_testing::ReadFile(target), "outside");

  // Deleting removes the link, not what it points to.
  EXPECT_EQ(keychain->DeleteGenericPassword(kService, "user"), kErrSecSuccess);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::is_symlink(ItemPath("user")));
}

TEST_F(FileKeychainTest, OtherThingsInPlaceOfAnItemAreIOErrors) {
  auto keychain = OpenKeychain();
  ASSERT_NE(keychain, nullptr);
  // A FIFO and a directory occupy item names. Finds with a null output must still check what kind
  // of file is there.
  ASSERT_EQ(mkfifo(ItemPath("fifo").c_str(), 0600), 0);
  fs::create_directory(ItemPath("folder"));
  for (absl::string_view account : {"fifo", "folder"}) {
    EXPECT_EQ(keychain->FindGenericPassword(kService, account, nullptr),
              kErrSecIO)
        << account;
    EXPECT_EQ(keychain->ModifyGenericPassword(kService, account, "v"),
              kErrSecIO)
        << account;
  }
  // A file grown past what an item may hold is not read.
  vt_testing::WriteFile(ItemPath("big"),
                        std::string(kKeychainMaxPasswordSize + 1, 'x'));
  EXPECT_EQ(keychain->FindGenericPassword(kService, "big", nullptr), kErrSecIO);
}

// Runs in a child process: a file-size limit makes every write of more than a
// few bytes fail, as a full disk would.
void FailWritesKeepingOldValues(const std::string& folder) {
  auto opened = FileKeychain::Open(folder);
  // Each step exits with its own code from 10 upward, so a failing run's exit status names the
  // step that broke.
  if (!opened.ok()) _exit(10);
  FileKeychain& keychain = **opened;
  if (keychain.AddGenericPassword(kService, "user", "old") != kErrSecSuccess) {
    _exit(11);
  }
  // Ignoring SIGXFSZ makes writes past the limit fail with an error instead of killing the child.
  signal(SIGXFSZ, SIG_IGN);
  // A 4-byte soft limit is below the 29-byte value written next; the hard limit stays unlimited.
  rlimit limit = {.rlim_cur = 4, .rlim_max = RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(12);

  const std::string longer = "a value longer than the limit";
  if (keychain.ModifyGenericPassword(kService, "user", longer) != kErrSecIO) {
    _exit(13);
  }
  if (keychain.AddGenericPassword(kService, "new", longer) != kErrSecIO) {
    _exit(14);
  }
  std::string password;
  if (keychain.FindGenericPassword(kService, "user", &password) !=
          kErrSecSuccess ||
      password != "old") {
    _exit(15);
  }
  if (keychain.FindGenericPassword(kService, "new", nullptr) !=
      kErrSecItemNotFound) {
    _exit(16);
  }
  if (FileNames(folder).size() != 1) _exit(17);  // no half-written files
  _exit(0);
}

TEST_F(FileKeychainTest, FailedWritesAreReportedAndKeepTheOldValue) {
  // The child must exit with 0; any other code is one of the step codes above.
  EXPECT_EXIT(FailWritesKeepingOldValues(folder().string()),
              ::testing::ExitedWithCode(0), "");
}

TEST(DefaultKeychainTest, InstalledProviderOrFailureWins) {
  auto keychain = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<Keychain> found;
  {
    ScopedDefaultKeychain installed(keychain);
    EXPECT_EQ(KeychainCopyDefault(&found), kErrSecSuccess);
    EXPECT_EQ(found, keychain);
    {
      // Scopes nest: this failure hides the outer keychain, and once it ends the outer provider
      // answers again.
      ScopedDefaultKeychain none(kErrSecNoDefaultKeychain);
      EXPECT_EQ(KeychainCopyDefault(&found), kErrSecNoDefaultKeychain);
    }
    EXPECT_EQ(KeychainCopyDefault(&found), kErrSecSuccess);
  }
  // With no scope left, a null output pointer is rejected before any provider or folder is
  // consulted.
  EXPECT_EQ(KeychainCopyDefault(nullptr), kErrSecParam);
}

// Changes the environment: runs in a child process.
void FileKeychainFromEnvironment(const std::string& folder) {
  // Changed only in this child, so the parent's environment stays as it was. The folder does not
  // exist yet, so the default path must create it.
  setenv("VANTOR_KEYCHAIN_DIR", folder.c_str(), 1);
  std::shared_ptr<Keychain> keychain;
  if (KeychainCopyDefault(&keychain) != kErrSecSuccess) _exit(10);
  if (keychain->AddGenericPassword(kService, "user", "v") != kErrSecSuccess) {
    _exit(11);
  }
  if (!fs::exists(fs::path(folder) /
                  FileKeychain::ItemFileName(kService, "user"))) {
    _exit(12);
  }
  // With the folder variable, XDG_DATA_HOME and HOME all unset, there is no folder to choose, so
  // the default must fail with kErrSecNoDefaultKeychain.
  unsetenv("VANTOR_KEYCHAIN_DIR");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  if (KeychainCopyDefault(&keychain) != kErrSecNoDefaultKeychain) _exit(13);
  _exit(0);
}

TEST(DefaultKeychainTest, FileKeychainInTheFolderTheEnvironmentNames) {
  vt_testing::ScopedTempDir temporary;
  EXPECT_EXIT(FileKeychainFromEnvironment(
                  (fs::path(temporary.path()) / "from-environment").string()),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
