#include "platform/foundation/file_data.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "testing/await_future.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

struct ScopedFdForTest {
  explicit ScopedFdForTest(int f) : fd(f) {}
  ~ScopedFdForTest() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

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
  EXPECT_TRUE(
      IsFileError(ReadDataFromFile(dir.path(), &read), kFileReadUnknownError));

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
  EXPECT_EXIT(write_over_the_limit(), ::testing::ExitedWithCode(0), "");
}

// The system's error under a file error.
int UnderlyingErrno(const ErrorPtr& error) {
  auto system = error->UserInfoObject<Error>(kUnderlyingErrorKey);
  return system != nullptr ? static_cast<int>(system->code()) : 0;
}

// Everything that is not a regular file of acceptable size is refused at once,
// whatever it leads to, with the file manager's read error saying why.
TEST(FileDataTest, ReadsOnlyRegularFilesWithinTheirLimit) {
  vt_testing::ScopedTempDir dir;
  std::ofstream(dir.Child("target")) << "secret";
  ASSERT_EQ(mkdir(dir.Child("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.Child("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    size_t limit;
    int underlying;
    const char* says;
  };
  auto link = [&](const std::string& target, const std::string& name) {
    EXPECT_EQ(symlink(target.c_str(), dir.Child(name).c_str()), 0);
    return dir.Child(name);
  };
  // Sparse: as large as it says, without taking the disk.
  auto sparse = [&](const std::string& name, off_t size) {
    ScopedFdForTest fd(open(dir.Child(name).c_str(), O_WRONLY | O_CREAT, 0600));
    EXPECT_EQ(ftruncate(fd.fd, size), 0);
    return dir.Child(name);
  };
  const Case cases[] = {
      {"link to an endless device", link("/dev/zero", "zero"),
       kDefaultMaximumFileSize, ELOOP, "symbolic link"},
      {"link to a regular file", link(dir.Child("target"), "link"),
       kDefaultMaximumFileSize, ELOOP, "symbolic link"},
      {"dangling link", link(dir.Child("nowhere"), "dangling"),
       kDefaultMaximumFileSize, ELOOP, "symbolic link"},
      {"FIFO", dir.Child("fifo"), kDefaultMaximumFileSize, ENODEV,
       "not a regular file"},
      {"device", "/dev/null", kDefaultMaximumFileSize, ENODEV,
       "not a regular file"},
      {"folder", dir.Child("folder"), kDefaultMaximumFileSize, EISDIR,
       "directory"},
      {"one byte over the default limit",
       sparse("large", static_cast<off_t>(kDefaultMaximumFileSize) + 1),
       kDefaultMaximumFileSize, EFBIG, "larger than 67108864 bytes"},
      {"huge", sparse("huge", off_t{1} << 40), kDefaultMaximumFileSize, EFBIG,
       "larger than"},
      {"one byte over a limit of its own", dir.Child("target"), 5, EFBIG,
       "larger than 5 bytes"},
      // A file that says it is empty yet brings more (as the kernel's files
      // do) is held to the limit as it is read.
      {"more than it says", "/proc/self/maps", 16, EFBIG,
       "larger than 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The read runs beside the test so that one that waits (for a FIFO's
    // writer) fails the test instead of hanging it.
    auto read =
        std::make_shared<std::promise<std::pair<ErrorPtr, std::string>>>();
    std::future<std::pair<ErrorPtr, std::string>> done = read->get_future();
    std::thread([read, path = c.path, limit = c.limit] {
      std::string contents = "kept";
      ErrorPtr error = ReadDataFromFile(path, &contents, limit);
      read->set_value({std::move(error), std::move(contents)});
    }).detach();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits";
      // Lets a reader blocked on the FIFO go.
      close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    const auto [error, contents] =
        vt_testing::AwaitOrFail(done, "the read never ended");
    ASSERT_TRUE(IsFileError(error, kFileReadUnknownError))
        << (error != nullptr ? error->description() : "read");
    EXPECT_EQ(UnderlyingErrno(error), c.underlying);
    EXPECT_TRUE(absl::StrContains(error->localized_description(), c.says))
        << error->localized_description();
    EXPECT_TRUE(absl::StrContains(error->localized_description(), c.path));
    EXPECT_EQ(contents, "kept");
  }
  // Exactly at a limit is fine, and the version is that of the file read.
  std::string contents;
  FileVersion version;
  ASSERT_EQ(ReadDataFromFile(dir.Child("target"), &contents, 6, &version),
            nullptr);
  EXPECT_EQ(contents, "secret");
  struct stat info;
  ASSERT_EQ(stat(dir.Child("target").c_str(), &info), 0);
  EXPECT_EQ(version, FileVersionOf(info));
}

}  // namespace
}  // namespace platform
