/*
 * Tests the signature checks against a signing registry written to a temporary folder. The fixture
 * copies /bin/true as a tool and signs it with a freshly made leaf certificate; each test then
 * builds a CodeSigning over that registry. Failures run as death tests, which match the exit code
 * and the exact "launchwarden: ..." line. The caller checks depend on each death test's child
 * having this test program as its parent, so the program signs itself as the agent when a test
 * needs it. A change made through builder_ counts only once WriteTo has rewritten the registry.
 */
#include "launchwarden/signature_checks.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "launchwarden/settings.h"
#include "platform/security/code_signing/sha.h"
#include "testing/code_signing/signing_fixture.h"
#include "testing/temp_dir.h"

namespace launchwarden {
namespace {

namespace fs = std::filesystem;

// Signs a tool, and this test program (the parent of every death test's
// child) where a test needs it, with one leaf certificate.
class SignatureChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    registry_path_ = (folder_ / "registry").string();
    tool_ = (folder_ / "tool").string();
    // The copy gets a registry entry while /bin/true itself stays unsigned, which the on-disk test
    // relies on.
    fs::copy_file("/bin/true", tool_);
    // This absolute path of the running test program is what VerifyCaller compares against the
    // caller's main executable.
    self_ = fs::read_symlink("/proc/self/exe").string();
    leaf_ = vt_testing::MakeLeafCertificate("Test Signer");
    // The expected hash is computed exactly as OwnLeafHash computes it, so the two can be compared
    // as strings.
    leaf_hash_ = platform::HexEncode(platform::Sha1Of(leaf_));
    ASSERT_TRUE(builder_.Sign(tool_, "com.example.tool", "", leaf_));
    ASSERT_TRUE(builder_.WriteTo(registry_path_));
    // These tests start no threads: their death tests may fork without
    // running the program again, which keeps them quick and this program the
    // parent of each child.
    GTEST_FLAG_SET(death_test_style, "fast");
  }

  // Signs this program as the agent.
  void SignSelfAsAgent() {
    // Signs the program's own path with the agent identifier and the same leaf certificate. Only
    // then does the caller check pass in a child process.
    ASSERT_TRUE(builder_.Sign(self_, kAgentIdentifier, "", leaf_));
    ASSERT_TRUE(builder_.WriteTo(registry_path_));
  }

  // Each call builds a new CodeSigning over the registry file.
  platform::CodeSigning Signing() const {
    return platform::CodeSigning(registry_path_);
  }

  vt_testing::ScopedTempDir temp_;
  fs::path folder_;
  std::string registry_path_;
  std::string tool_;
  std::string self_;
  std::string leaf_;
  std::string leaf_hash_;
  vt_testing::SigningRegistryBuilder builder_;
};

TEST_F(SignatureChecksTest, ChecksTheLeafAndTheIdentifier) {
  const platform::CodeSigning signing = Signing();
  platform::Code tool;
  ASSERT_EQ(signing.CreateWithPath(tool_, &tool), platform::kErrSecSuccess);
  EXPECT_EQ(check_code_requirement(signing, leaf_hash_.c_str(), &tool,
                                   "com.example.tool"),
            platform::kErrSecSuccess);
  // A wrong identifier and a wrong leaf hash fail with the same status, so the status alone does
  // not tell which clause failed.
  EXPECT_EQ(check_code_requirement(signing, leaf_hash_.c_str(), &tool,
                                   "com.example.other"),
            platform::kErrSecCSReqFailed);
  // The length is right but the value differs from the signer's hash, so only the leaf clause can
  // fail.
  const std::string other_hash(40, '0');
  EXPECT_EQ(check_code_requirement(signing, other_hash.c_str(), &tool,
                                   "com.example.tool"),
            platform::kErrSecCSReqFailed);
}

TEST_F(SignatureChecksTest, RefusesToCheckAgainstNothing) {
  const platform::CodeSigning signing = Signing();
  platform::Code tool;
  ASSERT_EQ(signing.CreateWithPath(tool_, &tool), platform::kErrSecSuccess);
  // The arguments are checked in order (leaf hash, then code, then identifier), and each missing
  // one ends the process with 70 and its own line.
  EXPECT_EXIT(check_code_requirement(signing, nullptr, &tool, "id"),
              ::testing::ExitedWithCode(70),
              "launchwarden: can't check signature against nothing\n");
  EXPECT_EXIT(
      check_code_requirement(signing, leaf_hash_.c_str(), nullptr, "id"),
      ::testing::ExitedWithCode(70),
      "launchwarden: can't check signature that doesn't exist\n");
  EXPECT_EXIT(
      check_code_requirement(signing, leaf_hash_.c_str(), &tool, nullptr),
      ::testing::ExitedWithCode(70),
      "launchwarden: can't check signature without target identifier\n");
  // An identifier that breaks the requirement's quoting does not compile.
  EXPECT_EXIT(check_code_requirement(signing, leaf_hash_.c_str(), &tool,
                                     "com.example\" or \"x"),
              ::testing::ExitedWithCode(69),
              "launchwarden: can't create requirement: invalid code "
              "requirement\n");
}

TEST_F(SignatureChecksTest, OwnLeafHashIsTheSha1OfTheLeafCertificate) {
  // Reading a signature does not validate it: no digest is needed.
  platform::SigningEntry self;
  self.path = self_;
  self.identifier = "com.vantor.Ravelin.Launchwarden";
  self.leaf_certificate = leaf_;
  builder_.Add(self);
  ASSERT_TRUE(builder_.WriteTo(registry_path_));
  EXPECT_EQ(OwnLeafHash(Signing()), leaf_hash_);
  EXPECT_EQ(leaf_hash_.size(), 40u);
  // Clearing the certificate leaves the signing information with no certificates, so the process
  // ends with 78 rather than hashing anything.
  builder_.Find(self_)->leaf_certificate.clear();
  ASSERT_TRUE(builder_.WriteTo(registry_path_));
  EXPECT_EXIT(OwnLeafHash(Signing()), ::testing::ExitedWithCode(78),
              "launchwarden: fallback is unsigned\n");
}

// Every death test's child is started by this test program, signed here as
// the agent: it passes where the agent is this program, and only there.
TEST_F(SignatureChecksTest, TheCallerMustBeTheAgentAtItsPath) {
  // Needed because a failed ASSERT inside SignSelfAsAgent returns only from that helper.
  ASSERT_NO_FATAL_FAILURE(SignSelfAsAgent());
  const platform::CodeSigning signing = Signing();
  // VerifyCaller returns normally on success, so the child exits with 0 itself; otherwise the
  // death test would see the child run on.
  EXPECT_EXIT(
      {
        VerifyCaller(signing, leaf_hash_, self_.c_str());
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The signature passes here, but the expected path is the tool's, so the location check fails.
  EXPECT_EXIT(VerifyCaller(signing, leaf_hash_, tool_.c_str()),
              ::testing::ExitedWithCode(78),
              "launchwarden: parent process in unexpected location\n");
  // The identifier change is written to the registry after signing was made, and the next check
  // still fails on it. The requirement check fails before the location is compared.
  builder_.Find(self_)->identifier = "com.example.other";
  ASSERT_TRUE(builder_.WriteTo(registry_path_));
  EXPECT_EXIT(VerifyCaller(signing, leaf_hash_, self_.c_str()),
              ::testing::ExitedWithCode(78),
              "launchwarden: caller verification failed: the code does not "
              "satisfy the code requirement\n");
}

TEST_F(SignatureChecksTest, CodeOnDiskMustExistAndBeSignedAlike) {
  const platform::CodeSigning signing = Signing();
  EXPECT_EXIT(
      {
        VerifyCodeOnDisk(signing, leaf_hash_, tool_.c_str(), "com.example.tool",
                         "can't read", "failed");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // A path with no file ends the process with 69. /bin/true exists but has no registry entry, so
  // it fails the check with 78.
  EXPECT_EXIT(VerifyCodeOnDisk(signing, leaf_hash_, (tool_ + "2").c_str(),
                               "com.example.tool", "can't read", "failed"),
              ::testing::ExitedWithCode(69),
              "launchwarden: can't read: the code on disk does not exist\n");
  EXPECT_EXIT(VerifyCodeOnDisk(signing, leaf_hash_, "/bin/true",
                               "com.example.tool", "can't read", "failed"),
              ::testing::ExitedWithCode(78),
              "launchwarden: failed: the code is not signed\n");
}

}  // namespace
}  // namespace launchwarden
