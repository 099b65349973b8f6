/*
 * Tests the signing manifest in three ways: formatted entries must parse back unchanged, any
 * malformed manifest text must be refused, and Load must refuse files it should not trust. The
 * RegistryFileTest fixture writes a one-entry manifest, "/a/b" with no certificate, in a temporary
 * folder with mode 0644 before each file test.
 */
#include "platform/security/code_signing/signing_registry.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/security/code_signing/code_signing_status.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits, exactly the length a digest field needs.
const std::string kDigest(64, 'a');

// Builds a well-formed line with a fixed identifier and team, so each case varies only the path or
// the certificate field.
std::string Line(const std::string& path, const std::string& certificate) {
  return path + "\tcom.example.tool\tTEAM1\t" + kDigest + "\t" + certificate +
         "\n";
}

TEST(SigningRegistryTest, FormattedEntriesParseBackAsTheyWere) {
  SigningEntry signed_entry;
  signed_entry.path = "/opt/tool/bin/tool";
  signed_entry.identifier = "com.example.tool";
  signed_entry.team_identifier = "TEAM1";
  signed_entry.digest.fill(0xab);
  signed_entry.leaf_certificate = std::string("\x30\x82\x01\x00\xff", 5);
  SigningEntry ad_hoc;
  ad_hoc.path = "/opt/tool/Tool.bundle";
  // Team, certificate and digest are left at their defaults. FormatEntry therefore writes "-" for
  // team and certificate, and both must come back empty.
  ad_hoc.identifier = "-";

  SigningRegistry registry;
  // The leading comment and blank line must be skipped and must not count as entries.
  ASSERT_TRUE(SigningRegistry::Parse(
      "# comment\n\n" + SigningRegistry::FormatEntry(signed_entry) +
          SigningRegistry::FormatEntry(ad_hoc),
      &registry));
  ASSERT_EQ(registry.entries().size(), 2u);
  const SigningEntry* found = registry.Find("/opt/tool/bin/tool");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->identifier, "com.example.tool");
  EXPECT_EQ(found->team_identifier, "TEAM1");
  EXPECT_EQ(found->digest, signed_entry.digest);
  EXPECT_EQ(found->leaf_certificate, signed_entry.leaf_certificate);
  found = registry.Find("/opt/tool/Tool.bundle");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->identifier, "-");
  EXPECT_EQ(found->team_identifier, "");
  EXPECT_EQ(found->leaf_certificate, "");
  // Find matches only the exact path: neither a parent folder nor the same path with a trailing
  // slash is found.
  EXPECT_EQ(registry.Find("/opt/tool/bin"), nullptr);
  EXPECT_EQ(registry.Find("/opt/tool/bin/tool/"), nullptr);
}

// One bad line spoils the manifest: a half-read trust store must not pass for
// a whole one.
TEST(SigningRegistryTest, RefusesAnyMalformedManifest) {
  // A valid line with a four-digit certificate. The duplicate and trailing-garbage cases reuse it,
  // so their failure can only come from duplication or the bad line.
  const std::string good = Line("/a/b", "3082");
  // Each case differs from a valid line in one way. "carriage return" fails because "\r" stays in
  // the last field, where it counts as a control character.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"relative path", Line("a/b", "-")},
      {"dot-dot component", Line("/a/../b", "-")},
      {"dot component", Line("/a/./b", "-")},
      {"empty component", Line("/a//b", "-")},
      {"trailing slash", Line("/a/b/", "-")},
      {"root itself", Line("/", "-")},
      {"odd certificate hex", Line("/a/b", "308")},
      {"certificate not hex", Line("/a/b", "30zz")},
      {"short digest", "/a/b\tid\t-\t" + std::string(63, 'a') + "\t-\n"},
      {"digest not hex", "/a/b\tid\t-\t" + std::string(64, 'g') + "\t-\n"},
      {"four fields", "/a/b\tid\t-\t" + kDigest + "\n"},
      {"six fields", "/a/b\tid\t-\t" + kDigest + "\t-\textra\n"},
      {"empty identifier", "/a/b\t\t-\t" + kDigest + "\t-\n"},
      {"control character", "/a/b\tid\x01\t-\t" + kDigest + "\t-\n"},
      {"carriage return", "/a/b\tid\t-\t" + kDigest + "\t-\r\n"},
      {"duplicate path", good + good},
      {"bad line after good ones", good + Line("/c", "-") + "garbage\n"},
  };
  for (const auto& c : cases) {
    SigningRegistry registry;
    EXPECT_FALSE(SigningRegistry::Parse(c.text, &registry)) << c.name;
  }
}

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    path_ = folder_ / "registry";
    std::ofstream(path_) << Line("/a/b", "-");
    // Sets the mode exactly, whatever the umask, so the file starts in the trusted state.
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  }

  vt_testing::ScopedTempDir temp_;
  fs::path folder_;
  fs::path path_;
};

TEST_F(RegistryFileTest, LoadsAManifestOnlyItsOwnerCanChange) {
  SigningRegistry registry;
  ASSERT_EQ(SigningRegistry::Load(path_, &registry), kErrSecSuccess);
  EXPECT_NE(registry.Find("/a/b"), nullptr);
}

TEST_F(RegistryFileTest, RefusesAManifestOthersCouldHaveWritten) {
  const fs::path link = folder_ / "link";
  // The link points at the good manifest, so refusing it shows that Load refuses a link whatever
  // it points to.
  fs::create_symlink(path_, link);
  const struct {
    const char* name;
    fs::path path;
    mode_t mode;
  } cases[] = {
      {"group-writable", path_, 0664}, {"other-writable", path_, 0646},
      {"symbolic link", link, 0644},   {"missing", folder_ / "missing", 0644},
      {"a folder", folder_, 0755},
  };
  for (const auto& c : cases) {
    // The mode always goes on the real file. The link, missing and folder cases use 0644 or 0755,
    // which keep the file trusted, so their refusal comes from the path given to Load alone.
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    SigningRegistry registry;
    EXPECT_EQ(SigningRegistry::Load(c.path, &registry),
              kErrSecCSSignatureNotVerifiable)
        << c.name;
  }
}

TEST_F(RegistryFileTest, RefusesAManifestOfAnotherUser) {
  // Giving a file to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  // With the test running as root, the new owner is neither root nor the effective user, so Load
  // must refuse the file.
  ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  SigningRegistry registry;
  EXPECT_EQ(SigningRegistry::Load(path_, &registry),
            kErrSecCSSignatureNotVerifiable);
}

}  // namespace
}  // namespace platform
