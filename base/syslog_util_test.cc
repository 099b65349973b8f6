/*
 * Checks how the tool-log map renders values, its text form and how defaults are filled. It also
 * covers the rate limit with its directory and symbolic-link checks, and socket delivery to
 * datagram, stream and abstract addresses. IsTimeToSyslogTest points the rate limit at a prefix
 * under its own ScopedTempDir, so markers stay out of the shared location. SocketTest binds its
 * listeners there as well.
 */
#include "base/syslog_util.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

// One insert: the key, the value passed in, and the single element expected in that key's list.
struct InsertCase {
  std::string key;
  std::string value;
  std::string stored;
};

TEST(ToolLogTest, ValuesAreQuotedUnlessAlreadyRendered) {
  // The "x{y" case shows that a brace counts only as the first character. The empty value shows
  // that "" is quoted, not kept bare.
  const std::vector<InsertCase> cases = {
      {"k", "{a:1}", "{a:1}"},
      {"k", "\"already\"", "\"already\""},
      {"k", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"k", "tab\there\n", "\"tab\\there\\n\""},
      {"k", "", "\"\""},
      {"os", "MAC_OS", "MAC_OS"},
      {"k", "x{y", "\"x{y\""},
  };
  for (const InsertCase& c : cases) {
    ToolLogProtoMap map;
    ToolLogProtoMapInsert(&map, c.key, c.value);
    // The raw value is streamed into the failure message so a broken case can be identified.
    EXPECT_THAT(map[c.key], ElementsAre(c.stored)) << c.value;
  }
  ToolLogProtoMap map;
  // The int64 overload writes a signed decimal with no quotes.
  ToolLogProtoMapInsert(&map, "n", int64_t{-42});
  EXPECT_THAT(map["n"], ElementsAre("-42"));
}

TEST(ToolLogTest, TextFormInKeyOrderWithNewlinesAsSpaces) {
  ToolLogProtoMap map;
  ToolLogProtoMapInsert(&map, "b", "\"x\"");
  // "a" is inserted after "b" but prints first because the map orders keys. The two values of "a"
  // keep their insertion order.
  ToolLogProtoMapInsert(&map, "a", int64_t{1});
  ToolLogProtoMapInsert(&map, "a", int64_t{2});
  EXPECT_EQ(GetToolLogProtoString(map), " a:1 a:2 b:\"x\"");
  // The value starts with '{', so its raw newline is stored unescaped and becomes a space in the
  // text form.
  ToolLogProtoMapInsert(&map, "c", "{two\nlines}");
  EXPECT_EQ(GetToolLogProtoString(map), " a:1 a:2 b:\"x\" c:{two lines}");
  EXPECT_EQ(GetToolLogProtoString({}), "");
}

TEST(ToolLogTest, DefaultsFillOnlyMissingKeys) {
  ToolLogProtoMap map;
  // The caller's quoted uid survives, although the default uid would be a bare number. Seven keys
  // means the caller's one key plus six defaults.
  ToolLogProtoMapInsert(&map, "uid", "mine");
  const ToolLogProtoMap full = AddDefaultsToProtoMap(map);
  EXPECT_THAT(full.at("uid"), ElementsAre("\"mine\""));
  EXPECT_EQ(full.size(), 7u);
  EXPECT_THAT(full.at("language"), ElementsAre("\"cpp\""));
  EXPECT_THAT(full.at("tool_type"), ElementsAre("\"cmdline\""));
  EXPECT_THAT(full.at("logger"), ElementsAre("\"syslog_cpp\""));
  EXPECT_THAT(full.at("os"), ElementsAre("MAC_OS"));
  char host[1024] = {};
  // Leaving the last byte out of gethostname's buffer guarantees a NUL, so the string can be
  // compared with the function's own host read.
  gethostname(host, sizeof(host) - 1);
  EXPECT_THAT(full.at("host_name"),
              ElementsAre(absl::StrCat("\"", host, "\"")));
  EXPECT_EQ(full.at("log_timestamp").size(), 1u);
  // With an empty map, uid comes from the defaults as a bare decimal equal to getuid().
  EXPECT_EQ(AddDefaultsToProtoMap({}).at("uid")[0], absl::StrCat(getuid()));
}

class IsTimeToSyslogTest : public ::testing::Test {
 protected:
  std::string Prefix() const { return dir_.Child("marks."); }
  // The directory name is the prefix followed by the uid, the same way IsTimeToSyslogIn builds it.
  std::string Directory() const { return Prefix() + std::to_string(getuid()); }
  bool IsTime(const char* name, int seconds) {
    return base::internal::IsTimeToSyslogIn(Prefix().c_str(), name, seconds);
  }
  vt_testing::ScopedTempDir dir_;
};

TEST_F(IsTimeToSyslogTest, OncePerIntervalWithACleanedName) {
  // The '/' is replaced, so the marker lands at "my_tool" inside the directory, not in a
  // subdirectory.
  EXPECT_TRUE(IsTime("my/tool", 3600));
  struct stat info;
  EXPECT_EQ(stat((Directory() + "/my_tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_FALSE(IsTime("my/tool", 3600));
  // A different name has its own marker. Space, '-' and '.' are kept, so the name is unchanged.
  EXPECT_TRUE(IsTime("other tool-1.2", 3600));
  // A marker older than the interval lets the next one through.
  EXPECT_TRUE(IsTime("my/tool", -10));
}

TEST_F(IsTimeToSyslogTest, FolderMustBePrivate) {
  ASSERT_EQ(mkdir(Directory().c_str(), 0700), 0);
  // The directory already exists, so the function's mkdir leaves the 0755 mode as it is. Each call
  // is refused, not just the first.
  ASSERT_EQ(chmod(Directory().c_str(), 0755), 0);
  EXPECT_FALSE(IsTime("tool", 3600));
  EXPECT_FALSE(IsTime("tool", 3600));
  // The sticky bit lies outside the 0777 mask, so the mode still compares equal to 0700.
  ASSERT_EQ(chmod(Directory().c_str(), 01700),
            0);  // The sticky bit is ignored.
  EXPECT_TRUE(IsTime("tool", 3600));
}

TEST_F(IsTimeToSyslogTest, SymlinkedFolderIsRefused) {
  const std::string elsewhere = dir_.Child("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  // The directory path is a link to a directory of the same user; lstat sees the link and refuses.
  ASSERT_EQ(symlink(elsewhere.c_str(), Directory().c_str()), 0);
  EXPECT_FALSE(IsTime("tool", 3600));
  struct stat info;
  // No marker was created through the link.
  EXPECT_NE(stat((elsewhere + "/tool").c_str(), &info), 0);
}

TEST_F(IsTimeToSyslogTest, SymlinkedMarkerIsNotFollowed) {
  ASSERT_EQ(mkdir(Directory().c_str(), 0700), 0);
  const std::string target = dir_.Child("precious");
  {
    FILE* f = fopen(target.c_str(), "w");
    fputs("keep", f);
    fclose(f);
  }
  // The marker is a link to a file. With -10 seconds, the link's own mtime never blocks the call,
  // so the check that is tested is openat with O_NOFOLLOW.
  ASSERT_EQ(symlink(target.c_str(), (Directory() + "/tool").c_str()), 0);
  EXPECT_FALSE(IsTime("tool", -10));
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The target still holds its 4 bytes, so it was not truncated.
  EXPECT_EQ(info.st_size, 4);
}

class SocketTest : public ::testing::Test {
 protected:
  // Encodes the address the same way SendUnixSocketMessage does ('@' becomes a leading NUL, length
  // is size plus 2), so both sides name the same socket.
  int Listen(int type, const std::string& path) {
    const int fd = socket(AF_UNIX, type, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr),
                   static_cast<socklen_t>(path.size() + 2)),
              0);
    if (type == SOCK_STREAM) {
      // Only a stream socket listens. The backlog of 1 lets the client connect and send before
      // accept is called.
      EXPECT_EQ(listen(fd, 1), 0);
    }
    return fd;
  }
  vt_testing::ScopedTempDir dir_;
};

TEST_F(SocketTest, DatagramSocket) {
  const std::string path = dir_.Child("dgram");
  const int fd = Listen(SOCK_DGRAM, path);
  EXPECT_TRUE(SendUnixSocketMessage(path, "hello", true));
  char buffer[64];
  // A datagram carries exactly the five characters, with no NUL.
  EXPECT_EQ(recv(fd, buffer, sizeof(buffer), 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  close(fd);
}

TEST_F(SocketTest, StreamSocketCarriesTheTerminatingNul) {
  const std::string path = dir_.Child("stream");
  const int fd = Listen(SOCK_STREAM, path);
  EXPECT_TRUE(SendUnixSocketMessage(path, "hello", false));
  const int peer = accept(fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char buffer[64];
  // Six bytes are the five characters plus the NUL added for streams. The sender has closed its
  // end, so MSG_WAITALL returns once all six are in.
  EXPECT_EQ(recv(peer, buffer, sizeof(buffer), MSG_WAITALL), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("hello\0", 6));
  close(peer);
  close(fd);
}

TEST_F(SocketTest, AbstractName) {
  // The process id keeps parallel test processes from binding the same abstract name.
  const std::string name = absl::StrCat("@vt-syslog-test-", getpid());
  const int fd = Listen(SOCK_DGRAM, name);
  EXPECT_TRUE(SendUnixSocketMessage(name, "abstract", true));
  char buffer[64];
  EXPECT_EQ(recv(fd, buffer, sizeof(buffer), 0), 8);
  close(fd);
}

// The socket does not block, so a message the peer cannot take in one go (a
// datagram over the size limit; a stream whose reader is not reading) stops
// part-way or not at all: that is a failure, not a delivery.
TEST_F(SocketTest, FailedOrPartialSendIsReported) {
  // 8 << 20 is 8,388,608 bytes. That is too large for one datagram and more than an unread stream
  // can buffer.
  const std::string message(8 << 20, 'x');
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const std::string path = dir_.Child(absl::StrCat("full-", type));
    const int fd = Listen(type, path);
    EXPECT_FALSE(SendUnixSocketMessage(path, message, true)) << type;
    close(fd);
  }
}

TEST_F(SocketTest, RefusedAddresses) {
  // 105 bytes is one over the limit, so the call fails before any socket is opened.
  EXPECT_FALSE(SendUnixSocketMessage(std::string(105, 'a'), "x", true));
  // Nothing is bound at this path, so both the datagram and the stream connect fail.
  EXPECT_FALSE(SendUnixSocketMessage(dir_.Child("nobody-listens"), "x", true));
}

}  // namespace
