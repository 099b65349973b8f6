/*
 * Exercises CodeSigning against a signing registry that each test writes into a scratch folder.
 * SetUp copies a program there, signs it with a fresh leaf certificate through the fixture's
 * builder and writes the registry. Tests then create Code objects for a path, for a running child
 * or for the test process itself. They check validity, signing information and the status returned
 * as bytes, registry entries or the process change underneath. Child starts and reaps the process
 * whose signature the running-code tests judge.
 */
#include "platform/security/code_signing/code_signing.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/security/code_signing/sha.h"
#include "testing/code_signing/signing_fixture.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A program that waits for its standard input to close: the child process
// whose signature the tests check.
constexpr const char* kProgram = "/bin/cat";

// A running copy of a program, ended by closing its input.
class Child {
 public:
  // Returns once the child runs `program`.
  explicit Child(const std::string& program) {
    // Both pipes are close-on-exec. dup2 gives descriptor 0 a copy without that flag, so the child
    // keeps its input across the exec while every original pipe end closes.
    int input[2];
    int started[2];  // closed by the exec
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    // The parent never writes to `started`. Its read end reaches end-of-file once every write end
    // is gone: the parent's is closed below and the child's closes at a successful exec, or at
    // _exit if the exec fails.
    EXPECT_EQ(pipe2(started, O_CLOEXEC), 0);
    pid_ = fork();
    // The child's standard input becomes the pipe, so it runs until the parent closes `input_`.
    // Its output is discarded.
    if (pid_ == 0) {
      dup2(input[0], 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    close(started[1]);
    char byte;
    // Retries only on EINTR. A return of 0 means the exec happened (or the child already exited),
    // so `pid_` names the new program by the time the constructor returns.
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    input_ = input[1];
  }
  ~Child() { Stop(); }

  pid_t pid() const { return pid_; }

  // Ends the process and reaps it.
  void Stop() {
    // Closing the only write end gives the child end-of-file, and it exits. Setting `input_` to -1
    // makes a second call, such as the destructor's after an explicit Stop, do nothing.
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
      int status;
      waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class SignedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    registry_path_ = folder_ / "registry";
    program_ = (folder_ / "tool").string();
    // The copy is a file of this test's own, so appending to it, replacing it or signing it never
    // touches the system's program.
    fs::copy_file(kProgram, program_);
    certificate_ = vt_testing::MakeLeafCertificate("Test Signer");
    ASSERT_FALSE(certificate_.empty());
    ASSERT_TRUE(
        builder_.Sign(program_, "com.example.tool", "TEAM1", certificate_));
    Write();
  }

  void Write() { ASSERT_TRUE(builder_.WriteTo(registry_path_)); }

  // A text that fails to compile is reported through EXPECT, and the default Requirement is still
  // returned so the test can go on.
  Requirement Require(const std::string& text) {
    Requirement requirement;
    EXPECT_EQ(Requirement::Create(text, &requirement), kErrSecSuccess) << text;
    return requirement;
  }

  // Builds the form that pins the exact certificate by the hex SHA-1 of its bytes and joins it
  // with an identifier clause.
  std::string LeafRequirement(const std::string& identifier) {
    return "certificate leaf = H\"" + HexEncode(Sha1Of(certificate_)) +
           "\" and identifier \"" + identifier + "\"";
  }

  vt_testing::ScopedTempDir temp_;
  fs::path folder_;
  fs::path registry_path_;
  std::string program_;
  std::string certificate_;
  // Checks against the registry the test writes.
  CodeSigning Signing() const { return CodeSigning(registry_path_); }

  vt_testing::SigningRegistryBuilder builder_;
};

TEST_F(SignedProgramTest, StaticCodeIsValidUntilItsBytesChange) {
  const CodeSigning signing = Signing();
  Code code;
  ASSERT_EQ(signing.CreateWithPath(program_, &code), kErrSecSuccess);
  EXPECT_FALSE(code.is_running());
  EXPECT_EQ(code.path(), program_);
  const Requirement right = Require(LeafRequirement("com.example.tool"));
  const Requirement wrong = Require(LeafRequirement("com.example.other"));
  constexpr SecCSFlags kStrict = kSecCSCheckAllArchitectures |
                                 kSecCSCheckNestedCode | kSecCSStrictValidate;

  EXPECT_EQ(signing.CheckValidity(code, kStrict, &right), kErrSecSuccess);
  EXPECT_EQ(signing.CheckValidity(code, kSecCSDefaultFlags, nullptr),
            kErrSecSuccess);
  EXPECT_EQ(signing.CheckValidity(code, kStrict, &wrong), kErrSecCSReqFailed);
  // kSecCSSigningInformation is a flag for reading information, not for checking, so CheckValidity
  // refuses it before judging the signature.
  EXPECT_EQ(signing.CheckValidity(code, kSecCSSigningInformation, &right),
            kErrSecCSInvalidFlags);

  // The Code was made before the append, yet the check sees the new byte. Static code is judged by
  // the file's bytes at check time, not at creation.
  std::ofstream(program_, std::ios::app) << "x";
  EXPECT_EQ(signing.CheckValidity(code, kStrict, &right),
            kErrSecCSSignatureFailed);
  // With the path gone from the rewritten registry, the same file now reads as unsigned rather
  // than as a failed signature.
  builder_.Remove(program_);
  Write();
  EXPECT_EQ(signing.CheckValidity(code, kStrict, &right), kErrSecCSUnsigned);
}

TEST_F(SignedProgramTest, StaticCodeMustExistAndBeAFileOrFolder) {
  const CodeSigning signing = Signing();
  Code code;
  EXPECT_EQ(signing.CreateWithPath((folder_ / "missing").string(), &code),
            kErrSecCSStaticCodeNotFound);
  // The expectation is that the relative path "tool" is refused as a bad object, even though a
  // file of that name exists in the scratch folder.
  EXPECT_EQ(signing.CreateWithPath("tool", &code), kErrSecCSBadObjectFormat);
  // /dev/null exists but is a device, neither a regular file nor a folder.
  EXPECT_EQ(signing.CreateWithPath("/dev/null", &code),
            kErrSecCSBadObjectFormat);
  EXPECT_EQ(signing.CreateWithPath(folder_.string(), &code), kErrSecSuccess);
}

TEST_F(SignedProgramTest, SigningInformationTellsTheCertificatesOnlyWhenAsked) {
  const CodeSigning signing = Signing();
  Code code;
  ASSERT_EQ(signing.CreateWithPath(program_, &code), kErrSecSuccess);
  SigningInformation basic;
  ASSERT_EQ(signing.CopySigningInformation(code, kSecCSDefaultFlags, &basic),
            kErrSecSuccess);
  EXPECT_EQ(basic.identifier, "com.example.tool");
  EXPECT_EQ(basic.main_executable, program_);
  // With default flags the certificates and the team stay empty. Only kSecCSSigningInformation
  // fills them, as the second query shows.
  EXPECT_TRUE(basic.certificates.empty());
  EXPECT_EQ(basic.team_identifier, "");

  SigningInformation full;
  ASSERT_EQ(
      signing.CopySigningInformation(code, kSecCSSigningInformation, &full),
      kErrSecSuccess);
  EXPECT_EQ(full.team_identifier, "TEAM1");
  ASSERT_EQ(full.certificates.size(), 1u);
  EXPECT_EQ(full.certificates[0], certificate_);

  // Unsigned code has a main executable and nothing else, as on the platform.
  Code unsigned_code;
  // The system program itself was never given to the builder, so it has no registry entry.
  ASSERT_EQ(signing.CreateWithPath(kProgram, &unsigned_code), kErrSecSuccess);
  SigningInformation none;
  ASSERT_EQ(signing.CopySigningInformation(unsigned_code,
                                           kSecCSSigningInformation, &none),
            kErrSecSuccess);
  EXPECT_EQ(none.identifier, "");
  EXPECT_TRUE(none.certificates.empty());
  EXPECT_EQ(none.main_executable, kProgram);
}

TEST_F(SignedProgramTest, AnUnusableRegistryFailsEveryQuery) {
  // Mode 0666 makes the registry writable by everyone, and every query that consults it must then
  // fail as not verifiable.
  ASSERT_EQ(chmod(registry_path_.c_str(), 0666), 0);
  const CodeSigning signing = Signing();
  Code code;
  // Creating the code object succeeds even with the registry unusable. Only the queries below
  // fail.
  ASSERT_EQ(signing.CreateWithPath(program_, &code), kErrSecSuccess);
  SigningInformation information;
  EXPECT_EQ(
      signing.CopySigningInformation(code, kSecCSDefaultFlags, &information),
      kErrSecCSSignatureNotVerifiable);
  EXPECT_EQ(signing.CheckValidity(code, kSecCSDefaultFlags, nullptr),
            kErrSecCSSignatureNotVerifiable);
}

TEST_F(SignedProgramTest, RunningProcessIsJudgedByTheExecutableItRuns) {
  const CodeSigning signing = Signing();
  Child child(program_);
  Code code;
  ASSERT_EQ(signing.CopyGuestWithPid(child.pid(), &code), kErrSecSuccess);
  EXPECT_TRUE(code.is_running());
  EXPECT_EQ(code.pid(), child.pid());
  EXPECT_EQ(code.path(), program_);
  const Requirement right = Require(LeafRequirement("com.example.tool"));
  EXPECT_EQ(signing.CheckValidity(code, kSecCSDefaultFlags, &right),
            kErrSecSuccess);
  // Strict validation is refused for running code, whereas static code accepts it in the first
  // test.
  EXPECT_EQ(signing.CheckValidity(code, kSecCSStrictValidate, &right),
            kErrSecCSInvalidFlags);
  const Requirement other = Require("identifier \"com.example.other\"");
  EXPECT_EQ(signing.CheckValidity(code, kSecCSDefaultFlags, &other),
            kErrSecCSReqFailed);

  // Another file installed and signed at the path does not vouch for the
  // bytes the process was started from.
  const std::string replacement = program_ + ".new";
  fs::copy_file("/bin/true", replacement);
  // The rename puts a new file at the path while the child keeps running the bytes it was started
  // from, and the re-signing then vouches only for the new file.
  fs::rename(replacement, program_);
  ASSERT_TRUE(
      builder_.Sign(program_, "com.example.tool", "TEAM1", certificate_));
  Write();
  EXPECT_EQ(signing.CheckValidity(code, kSecCSDefaultFlags, &right),
            kErrSecCSSignatureFailed);
}

TEST_F(SignedProgramTest, AProcessThatExitedIsNoLongerItsCode) {
  const CodeSigning signing = Signing();
  Child child(program_);
  Code code;
  ASSERT_EQ(signing.CopyGuestWithPid(child.pid(), &code), kErrSecSuccess);
  // Stop reaps the child, so its pid no longer names a process and the Code object made before now
  // fails every query.
  child.Stop();
  SigningInformation information;
  EXPECT_EQ(
      signing.CopySigningInformation(code, kSecCSDefaultFlags, &information),
      kErrSecCSNoSuchCode);
  EXPECT_EQ(signing.CheckValidity(code, kSecCSDefaultFlags, nullptr),
            kErrSecCSNoSuchCode);
  EXPECT_EQ(signing.CopyGuestWithPid(child.pid(), &code), kErrSecCSNoSuchCode);
  // Pid 0 and -1 are refused the same way as a pid that has exited.
  EXPECT_EQ(signing.CopyGuestWithPid(0, &code), kErrSecCSNoSuchCode);
  EXPECT_EQ(signing.CopyGuestWithPid(-1, &code), kErrSecCSNoSuchCode);
}

TEST_F(SignedProgramTest, SelfIsTheRunningProgram) {
  const CodeSigning signing = Signing();
  Code self;
  ASSERT_EQ(signing.CopySelf(&self), kErrSecSuccess);
  EXPECT_TRUE(self.is_running());
  EXPECT_EQ(self.pid(), getpid());
  // The running test binary is named by the link the kernel keeps for the current process.
  EXPECT_EQ(fs::path(self.path()), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(signing.CheckValidity(self, kSecCSDefaultFlags, nullptr),
            kErrSecCSUnsigned);

  // An empty team and certificate register an ad hoc signature, which makes the test binary valid
  // but gives it no certificate.
  ASSERT_TRUE(builder_.Sign(self.path(), "com.example.test", "", ""));
  Write();
  EXPECT_EQ(signing.CheckValidity(self, kSecCSDefaultFlags, nullptr),
            kErrSecSuccess);
  // Signed without a certificate: nothing to anchor it.
  const Requirement anchored = Require("anchor trusted");
  EXPECT_EQ(signing.CheckValidity(self, kSecCSDefaultFlags, &anchored),
            kErrSecCSReqFailed);
}

TEST(CodeSigningStatusTest, EveryStatusTheCallsReturnHasAMessage) {
  for (OSStatus status :
       {kErrSecSuccess, kErrSecCSInvalidFlags, kErrSecCSStaticCodeNotFound,
        kErrSecCSNoSuchCode, kErrSecCSUnsigned, kErrSecCSSignatureFailed,
        kErrSecCSSignatureNotVerifiable, kErrSecCSBadResource,
        kErrSecCSReqInvalid, kErrSecCSReqFailed, kErrSecCSBadObjectFormat}) {
    std::string text;
    // Each status must yield a non-empty message, not merely return true.
    EXPECT_TRUE(CopyErrorMessageString(status, &text)) << status;
    EXPECT_FALSE(text.empty()) << status;
  }
  std::string text = "untouched";
  // -1 is not a code-signing status, so the call reports false and leaves the string as it was.
  EXPECT_FALSE(CopyErrorMessageString(-1, &text));
  EXPECT_EQ(text, "untouched");
}

}  // namespace
}  // namespace platform
