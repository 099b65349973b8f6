#include "platform/foundation/file_data.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(FileDataTest, AtomicWriteReplacesWithExactlyTheModeAndLeavesNothingElse) {
  vt_testing::ScopedTempDir dir;
  const std::string path = dir.Child("token");
  const mode_t old_mask = umask(077);
  for (const auto& [contents, mode] :
       {std::pair<std::string, mode_t>{"first", 0600},
        {std::string("second\0bytes", 12), 0644},
        {"", 0600}}) {
    ASSERT_EQ(WriteDataToFileAtomically(path, contents, mode), nullptr);
    std::string read;
    ASSERT_EQ(ReadDataFromFile(path, &read), nullptr);
    EXPECT_EQ(read, contents);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"token"});
  }
  umask(old_mask);
}

TEST(FileDataTest, FailuresCarryTheFileManagersErrors) {
  vt_testing::ScopedTempDir dir;
  std::string read = "kept";
  ErrorPtr error = ReadDataFromFile(dir.Child("missing"), &read);
  EXPECT_TRUE(IsFileError(error, kFileNoSuchFileError));
  ASSERT_NE(error->UserInfoValue(kFilePathErrorKey), nullptr);
  EXPECT_EQ(*error->UserInfoValue(kFilePathErrorKey)->string_value(),
            dir.Child("missing"));
  EXPECT_EQ(read, "kept");
  EXPECT_TRUE(IsFileError(ReadDataFromFile(dir.path(), &read),
                          kFileReadUnknownError));

  EXPECT_TRUE(IsFileError(
      WriteDataToFileAtomically(dir.Child("no/such/folder"), "x", 0600),
      kFileNoSuchFileError));
  // A folder where the file should go is not replaced.
  std::filesystem::create_directory(dir.Child("folder"));
  std::ofstream(dir.Child("folder/inside")) << "x";
  EXPECT_NE(WriteDataToFileAtomically(dir.Child("folder"), "x", 0600), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Child("folder")));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"folder"});
}

// A write cut short (here by the file-size limit, which holds even for root)
// leaves the old file whole and no temporary file behind. The death-test child
// runs the test again from its start, with a folder of its own, and checks
// there.
TEST(FileDataTest, AFailedWriteKeepsTheOldFile) {
  vt_testing::ScopedTempDir dir;
  const std::string path = dir.Child("policy");
  ASSERT_EQ(WriteDataToFileAtomically(path, "old", 0600), nullptr);
  auto write_over_the_limit = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = 8;
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    const ErrorPtr error =
        WriteDataToFileAtomically(path, std::string(64, 'n'), 0600);
    std::string read;
    const bool kept = ReadDataFromFile(path, &read) == nullptr &&
                      read == "old" &&
                      Entries(dir.path()) == std::vector<std::string>{"policy"};
    std::exit(IsFileError(error, kFileWriteUnknownError) && kept ? 0 : 1);
  };
  EXPECT_EXIT(write_over_the_limit(),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
