/*
 * Tests the digest on a bundle rebuilt in a temporary folder for each test: a tool executable, an
 * Info.plist, an empty Resources folder and a link, Contents/current, naming MacOS/tool. Seal()
 * digests the bundle and records a failure unless sealing succeeds. The tests cover a file's
 * digest and check that each change to the bundle moves the seal and that undoing it restores the
 * seal. They also cover how strict mode judges link targets and which status comes back for paths
 * that cannot be digested.
 */
#include "platform/security/code_signing/code_digest.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "platform/security/code_signing/code_signing_status.h"
#include "testing/file_contents.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class CodeDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    bundle_ = folder_ / "Tool.bundle";
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    fs::create_directories(bundle_ / "Contents" / "Resources");
    vt_testing::WriteFile(bundle_ / "Contents" / "MacOS" / "tool", "tool code");
    vt_testing::WriteFile(bundle_ / "Contents" / "Info.plist", "<plist/>");
    // The target is relative to Contents, so the link stays inside the bundle even under strict
    // validation.
    fs::create_symlink("MacOS/tool", bundle_ / "Contents" / "current");
  }

  // This uses EXPECT_EQ because a fatal assertion cannot sit in a function that returns a value;
  // on failure the zeroed digest comes back.
  Sha256::Digest Seal(bool strict = false) {
    Sha256::Digest digest{};
    EXPECT_EQ(CodeDigestOfPath(bundle_, strict, &digest), kErrSecSuccess);
    return digest;
  }

  vt_testing::ScopedTempDir temp_;
  fs::path folder_;
  fs::path bundle_;
};

TEST_F(CodeDigestTest, FileDigestIsTheSha256OfItsBytes) {
  const fs::path file = folder_ / "file";
  vt_testing::WriteFile(file, "abc");
  Sha256::Digest digest;
  ASSERT_EQ(CodeDigestOfPath(file, false, &digest), kErrSecSuccess);
  EXPECT_EQ(HexEncode(digest),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The seal must move with any change a tamperer could make inside the bundle,
// and with nothing else.
TEST_F(CodeDigestTest, SealChangesWithEveryChangeInsideTheBundle) {
  const Sha256::Digest original = Seal();
  EXPECT_EQ(Seal(), original);
  // Times and modes are not sealed, so touching a file changes nothing.
  fs::permissions(bundle_ / "Contents" / "Info.plist", fs::perms::owner_read);
  EXPECT_EQ(Seal(), original);

  const fs::path contents = bundle_ / "Contents";
  // Each case is undone before the next one runs, so all of them start from the original bundle.
  // An empty folder counts as a change because a folder adds its path and "d" even when it holds
  // nothing.
  const struct {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
  } cases[] = {
      {"file content",
       [&] { vt_testing::WriteFile(contents / "MacOS" / "tool", "tool cod3"); },
       [&] {
         vt_testing::WriteFile(contents / "MacOS" / "tool", "tool code");
       }},
      {"file added",
       [&] { vt_testing::WriteFile(contents / "Resources" / "x", ""); },
       [&] { fs::remove(contents / "Resources" / "x"); }},
      {"empty folder added",
       [&] { fs::create_directory(contents / "Resources" / "x"); },
       [&] { fs::remove(contents / "Resources" / "x"); }},
      {"file renamed",
       [&] { fs::rename(contents / "Info.plist", contents / "Info.plisT"); },
       [&] { fs::rename(contents / "Info.plisT", contents / "Info.plist"); }},
      {"file moved to another folder",
       [&] {
         fs::rename(contents / "Info.plist",
                    contents / "Resources" / "Info.plist");
       },
       [&] {
         fs::rename(contents / "Resources" / "Info.plist",
                    contents / "Info.plist");
       }},
      {"link retargeted",
       [&] {
         fs::remove(contents / "current");
         // The target need not exist: links are never followed, and only their text is sealed.
         fs::create_symlink("MacOS/tool2", contents / "current");
       },
       [&] {
         fs::remove(contents / "current");
         fs::create_symlink("MacOS/tool", contents / "current");
       }},
      {"link replaced by the file it named",
       [&] {
         fs::remove(contents / "current");
         // The bytes and the path are the same, but the entry is now sealed as "f" with a digest
         // instead of "l" with target text.
         fs::copy_file(contents / "MacOS" / "tool", contents / "current");
       },
       [&] {
         fs::remove(contents / "current");
         fs::create_symlink("MacOS/tool", contents / "current");
       }},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_NE(Seal(), original) << c.name;
    c.undo();
    EXPECT_EQ(Seal(), original) << c.name << " undone";
  }
}

TEST_F(CodeDigestTest, StrictValidationRefusesLinksOutOfTheBundle) {
  // The links sit two folders below the bundle, so two `..` reach the bundle itself and a third
  // leaves it. "x/../../../../y" fails this way once it has climbed back out of x.
  const fs::path resources = bundle_ / "Contents" / "Resources";
  const struct {
    const char* target;
    bool stays_inside;
  } cases[] = {
      {"../Info.plist", true},    {"../../Contents/MacOS/tool", true},
      {"./x/../../MacOS", true},  {"../../../outside", false},
      {"../../..", false},        {"/etc/passwd", false},
      {"x/../../../../y", false},
  };
  for (const auto& c : cases) {
    fs::create_symlink(c.target, resources / "link");
    Sha256::Digest digest;
    EXPECT_EQ(CodeDigestOfPath(bundle_, /*strict=*/true, &digest),
              c.stays_inside ? kErrSecSuccess : kErrSecCSBadResource)
        << c.target;
    // Without strict, every target is only sealed as text, so each case succeeds.
    EXPECT_EQ(CodeDigestOfPath(bundle_, /*strict=*/false, &digest),
              kErrSecSuccess)
        << c.target;
    fs::remove(resources / "link");
  }
}

TEST_F(CodeDigestTest, RefusesWhatCannotBeSealed) {
  Sha256::Digest digest;
  EXPECT_EQ(CodeDigestOfPath(folder_ / "missing", false, &digest),
            kErrSecCSStaticCodeNotFound);
  // Opening a path through a regular file fails with ENOTDIR, which is reported as not found.
  EXPECT_EQ(CodeDigestOfPath(bundle_ / "Contents" / "Info.plist" / "x", false,
                             &digest),
            kErrSecCSStaticCodeNotFound);
  EXPECT_EQ(CodeDigestOfPath("/dev/null", false, &digest),
            kErrSecCSBadObjectFormat);

  const fs::path pipe = bundle_ / "Contents" / "pipe";
  // The bundle itself opens; it is the pipe inside it that fails the walk.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(CodeDigestOfPath(bundle_, false, &digest), kErrSecCSBadResource);
}

}  // namespace
}  // namespace platform
