/*
 * Checks code signatures against a requirement built from a leaf certificate hash and a signing
 * identifier, and ends the process on any failure it does not return as a status. OwnLeafHash
 * hashes the launcher's own first certificate. VerifyCaller and VerifyCodeOnDisk take that hex
 * string, build a code object, and pass it to check_code_requirement. That function returns the
 * validity status, and each caller turns a non-success status into an exit with its own code and
 * message. VerifyCaller reads the parent pid once and compares it again at the end, so every check
 * is tied to one process.
 */
#include "launchwarden/signature_checks.h"

#include <stdio.h>
#include <stdlib.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>

#include "launchwarden/exit_forms.h"
#include "launchwarden/settings.h"
#include "platform/security/code_signing/sha.h"

namespace launchwarden {
namespace {

using platform::Code;
using platform::CodeSigning;
using platform::kErrSecSuccess;
using platform::OSStatus;

// Used only for code that is not running. Running code, such as the caller, gets the default flags
// instead.
constexpr platform::SecCSFlags kCodeOnDiskFlags =
    platform::kSecCSCheckAllArchitectures | platform::kSecCSCheckNestedCode |
    platform::kSecCSStrictValidate;

}  // namespace

OSStatus check_code_requirement(const CodeSigning& signing,
                                const char* leaf_hash, const Code* code,
                                const char* identifier) {
  if (leaf_hash == nullptr) {
    ExitPlain(EX_SOFTWARE, "can't check signature against nothing");
  }
  if (code == nullptr) {
    ExitPlain(EX_SOFTWARE, "can't check signature that doesn't exist");
  }
  if (identifier == nullptr) {
    ExitPlain(EX_SOFTWARE, "can't check signature without target identifier");
  }
  // This call only measures: with a null buffer, snprintf returns the formatted length without the
  // terminator. The template's fixed text is 40 characters, so a 40-digit hash with
  // "com.vantor.Ravelin" (18 characters) gives 98, and the buffer gets 99 bytes. A negative result
  // counts as 0, which leaves the text empty.
  const int size =
      snprintf(nullptr, 0, kCodeRequirementTemplate, leaf_hash, identifier);
  std::string text(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
  snprintf(text.data(), text.size(), kCodeRequirementTemplate, leaf_hash,
           identifier);
  // Drops the terminator written by the second snprintf, so the string holds exactly the formatted
  // requirement.
  text.resize(text.size() - 1);

  platform::Requirement requirement;
  // A requirement that does not compile ends the process with 69 instead of being returned as a
  // status. An identifier containing a quote, which breaks the template's quoting, is one such
  // case.
  if (const OSStatus status = platform::Requirement::Create(text, &requirement);
      status != kErrSecSuccess) {
    exit_with_status(EX_UNAVAILABLE, status, "can't create requirement");
  }
  const platform::SecCSFlags flags =
      code->is_running() ? platform::kSecCSDefaultFlags : kCodeOnDiskFlags;
  return signing.CheckValidity(*code, flags, &requirement);
}

// Only the first certificate of the signing information is hashed. If the signature cannot be
// read, the process ends with 71; if it has no certificate, it ends with 78.
std::string OwnLeafHash(const CodeSigning& signing) {
  Code self;
  if (const OSStatus status = signing.CopySelf(&self);
      status != kErrSecSuccess) {
    exit_with_status(EX_OSERR, status,
                     "Can't read fallback's security information");
  }
  platform::SigningInformation information;
  if (const OSStatus status = signing.CopySigningInformation(
          self, platform::kSecCSSigningInformation, &information);
      status != kErrSecSuccess) {
    exit_with_status(EX_OSERR, status,
                     "Can't read fallback's signing information");
  }
  if (information.certificates.empty()) {
    ExitPlain(EX_CONFIG, "fallback is unsigned");
  }
  return platform::HexEncode(platform::Sha1Of(information.certificates[0]));
}

void VerifyCaller(const CodeSigning& signing, const std::string& leaf_hash,
                  const char* agent_path) {
  // The pid is read once and used for every lookup below, so the final comparison can detect a
  // parent that exited and was replaced during the checks.
  const pid_t parent = getppid();
  // The parent has gone and the process was handed to the first process.
  if (parent == 1) ExitPlain(EX_PROTOCOL, "can't verify caller: it quit");

  Code caller;
  if (const OSStatus status = signing.CopyGuestWithPid(parent, &caller);
      status != kErrSecSuccess) {
    char* message = nullptr;
    // If even the message cannot be built, the process ends with 69 and the system error, instead
    // of 71 with the status.
    if (asprintf(&message, "can't fetch security info for pid %d",
                 static_cast<int>(parent)) < 0) {
      ExitSystemError(EX_UNAVAILABLE, "can't create error message");
    }
    exit_with_status(EX_OSERR, status, message);
  }
  // The requirement is checked before the location, so a caller with a wrong identifier fails here
  // with 78 even when its path is right.
  if (const OSStatus status = check_code_requirement(signing, leaf_hash.c_str(),
                                                     &caller, kAgentIdentifier);
      status != kErrSecSuccess) {
    exit_with_status(EX_CONFIG, status, "caller verification failed");
  }

  platform::SigningInformation information;
  // The default flags are enough to get the main executable's location, which is compared below.
  if (const OSStatus status = signing.CopySigningInformation(
          caller, platform::kSecCSDefaultFlags, &information);
      status != kErrSecSuccess) {
    exit_with_status(EX_OSERR, status,
                     "can't get basic signing info from parent process");
  }
  if (information.main_executable.empty()) {
    ExitPlain(EX_UNAVAILABLE, "no main executable for parent process");
  }
  // The platform turns the location into a file URL, which only an absolute
  // path makes.
  if (information.main_executable.front() != '/') {
    ExitPlain(EX_UNAVAILABLE,
              "can't resolve parent process location to a file URL: %s is "
              "not an absolute path",
              information.main_executable.c_str());
  }
  // This is an exact string comparison: the path the platform reports must match agent_path
  // character for character.
  if (information.main_executable != agent_path) {
    ExitPlain(EX_CONFIG, "parent process in unexpected location");
  }

  // A parent that quit during the checks leaves the process with a new parent pid, so the process
  // ends with 76.
  if (getppid() != parent) {
    ExitPlain(EX_PROTOCOL,
              "parent process changed while loading security info");
  }
}

// A code object made from a path is not running, so check_code_requirement applies the on-disk
// flags here.
void VerifyCodeOnDisk(const CodeSigning& signing, const std::string& leaf_hash,
                      const char* path, const char* identifier,
                      const char* cannot_read_message,
                      const char* failed_message) {
  Code code;
  if (const OSStatus status = signing.CreateWithPath(path, &code);
      status != kErrSecSuccess) {
    exit_with_status(EX_UNAVAILABLE, status, cannot_read_message);
  }
  if (const OSStatus status =
          check_code_requirement(signing, leaf_hash.c_str(), &code, identifier);
      status != kErrSecSuccess) {
    exit_with_status(EX_CONFIG, status, failed_message);
  }
}

}  // namespace launchwarden
