#ifndef PLATFORM_SECURITY_CODE_SIGNING_CODE_SIGNING_H_
#define PLATFORM_SECURITY_CODE_SIGNING_CODE_SIGNING_H_

// Stand-in for the platform's code-signing services: who signed a program, a
// bundle or a running process, and whether it still is what was signed.
//
// Signatures live in the signing registry (signing_registry.h), a root-owned
// manifest at a location fixed at build time. Code is "signed" when the
// registry has an entry for its path, and "valid" when its bytes (a file) or
// its seal (a folder, see code_digest.h) still match the entry. A running
// process is judged by the executable it runs (/proc/PID/exe): the bytes
// hashed are those of the file the process was started from, even when
// another file has since replaced it at the path.
//
// This library links nothing but the C and C++ runtimes, so that the setuid
// launcher can use it, and keeps no state between calls: it is safe to call
// from any thread.
//
// Checking a caller, as both the launcher (its parent process) and the
// extension host (the peer of a Unix socket) do:
//
//   platform::CodeSigning signing;                // the installed registry
//   struct ucred peer;                            // getsockopt(SO_PEERCRED),
//                                                 // or getppid() for a parent
//   platform::Code code;
//   platform::Requirement requirement;
//   if (signing.CopyGuestWithPid(peer.pid, &code) != platform::kErrSecSuccess ||
//       platform::Requirement::Create(
//           "anchor trusted and certificate leaf[subject.OU] = \"TEAM\" and "
//           "identifier \"com.example.app\"", &requirement) !=
//           platform::kErrSecSuccess ||
//       signing.CheckValidity(code, platform::kSecCSDefaultFlags,
//                             &requirement) != platform::kErrSecSuccess) {
//     refuse the caller;
//   }
//
// The process is pinned by a pidfd when its code object is made, and every
// later call on the object fails with kErrSecCSNoSuchCode once it has exited,
// so a reused process id is never taken for the caller.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/security/code_signing/code_signing_status.h"
#include "platform/security/code_signing/requirement.h"
#include "platform/security/code_signing/signing_registry.h"
#include "platform/security/os_status.h"

namespace platform {

// Flags of the code-signing calls, with the platform's values.
using SecCSFlags = uint32_t;
inline constexpr SecCSFlags kSecCSDefaultFlags = 0;
// CheckValidity: there is one architecture here, so this adds nothing.
inline constexpr SecCSFlags kSecCSCheckAllArchitectures = 1u << 0;
// CopySigningInformation: also report the team and the certificates.
inline constexpr SecCSFlags kSecCSSigningInformation = 1u << 1;
// CheckValidity: nested code is part of its bundle's seal, so a bundle whose
// seal holds has valid nested code; accepted for what it asks.
inline constexpr SecCSFlags kSecCSCheckNestedCode = 1u << 3;
// CheckValidity: also refuse a bundle with a symbolic link out of it.
inline constexpr SecCSFlags kSecCSStrictValidate = 1u << 4;

// The signing registry of the installed system (fixed at build time).
extern const char* const kSigningRegistryPath;

// A code object: a running process, or code on disk (a file or a bundle
// folder). Move-only; releases what it holds when destroyed.
class Code {
 public:
  Code() = default;
  ~Code();
  Code(Code&& other) noexcept;
  Code& operator=(Code&& other) noexcept;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;

  bool is_running() const { return kind_ != Kind::kStatic; }
  // The absolute path of the code: the main executable of a process as the
  // system reports it, or the path the static code was made from.
  const std::string& path() const { return path_; }
  // The process id of running code; 0 for code on disk.
  pid_t pid() const { return pid_; }

 private:
  friend class CodeSigning;
  enum class Kind { kStatic, kSelf, kProcess };

  void Reset();

  Kind kind_ = Kind::kStatic;
  std::string path_;
  pid_t pid_ = 0;
  int pidfd_ = -1;       // pins a process other than ourselves
  int executable_ = -1;  // the file a process runs
};

// What a signature says. Fields stay empty when the code is not signed.
struct SigningInformation {
  std::string identifier;
  // With kSecCSSigningInformation only:
  std::string team_identifier;
  std::vector<std::string> certificates;  // DER, leaf first
  // The code's main executable (absolute path); for a bundle, the bundle.
  std::string main_executable;
};

class CodeSigning {
 public:
  // Reads signatures from the registry at `registry_path`, an absolute path.
  // Only tests and test builds name another registry than the installed one.
  explicit CodeSigning(std::string registry_path = kSigningRegistryPath);

  // The running program itself. kErrSecCSNoSuchCode when the system does not
  // say which executable it runs.
  OSStatus CopySelf(Code* code) const;

  // The running process `pid`. kErrSecCSNoSuchCode when there is no such
  // process or its executable cannot be read.
  OSStatus CopyGuestWithPid(pid_t pid, Code* code) const;

  // Code on disk at `path` (absolute). kErrSecCSStaticCodeNotFound when
  // nothing is there, kErrSecCSBadObjectFormat for a relative path or
  // something that is neither a file nor a folder.
  OSStatus CreateWithPath(const std::string& path, Code* code) const;

  // The signature of `code` as recorded, without validating it (as the
  // platform does): unsigned code answers success with empty fields.
  // kErrSecCSSignatureNotVerifiable when the registry is unusable,
  // kErrSecCSNoSuchCode when the process has exited, kErrSecCSInvalidFlags
  // for flags other than kSecCSSigningInformation.
  OSStatus CopySigningInformation(const Code& code, SecCSFlags flags,
                                  SigningInformation* information) const;

  // Validates `code`: it is signed (kErrSecCSUnsigned), its bytes or seal
  // match the signature (kErrSecCSSignatureFailed, or a failure of
  // CodeDigestOfPath for a bundle), and it satisfies `requirement` when one
  // is given (kErrSecCSReqFailed). Running code takes kSecCSDefaultFlags
  // only; code on disk also the kSecCSCheck* and kSecCSStrictValidate flags
  // (else kErrSecCSInvalidFlags). kErrSecCSNoSuchCode when a process has
  // exited by the end of the check; kErrSecCSSignatureNotVerifiable when the
  // registry is unusable.
  OSStatus CheckValidity(const Code& code, SecCSFlags flags,
                         const Requirement* requirement) const;

 private:
  // Whether a process's code object still refers to a live process.
  static bool StillRunning(const Code& code);

  std::string registry_path_;
};

}  // namespace platform

#endif  // PLATFORM_SECURITY_CODE_SIGNING_CODE_SIGNING_H_
