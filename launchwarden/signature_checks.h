#ifndef LAUNCHWARDEN_SIGNATURE_CHECKS_H_
#define LAUNCHWARDEN_SIGNATURE_CHECKS_H_

#include <string>

#include "platform/security/code_signing/code_signing.h"

// The code-signature checks: the launcher's own signature names the leaf
// certificate that its caller, the daemon and the agent's bundle must be
// signed with too.

namespace launchwarden {

// Validates `code` against "certificate leaf = H\"<leaf_hash>\" and
// identifier \"<identifier>\"": running code with the default flags, code on
// disk with the checks of every architecture, nested code and strict
// validation. Returns the status of the check. Ends the process (70) when the
// leaf hash, the code or the identifier is missing, and (69) when the
// requirement does not compile.
platform::OSStatus check_code_requirement(const platform::CodeSigning& signing,
                                          const char* leaf_hash,
                                          const platform::Code* code,
                                          const char* identifier);

// The SHA-1 of the launcher's own leaf certificate, as 40 lowercase
// hexadecimal digits. Ends the process when its signature cannot be read
// (71) or has no certificate (78).
std::string OwnLeafHash(const platform::CodeSigning& signing);

// Verifies that the parent process is the agent at `agent_path`, signed with
// the launcher's leaf certificate and the agent's identifier, and that it is
// still the same parent afterwards. Ends the process at a failure.
void VerifyCaller(const platform::CodeSigning& signing,
                  const std::string& leaf_hash, const char* agent_path);

// Verifies the code on disk at `path` against the leaf certificate and
// `identifier`. Ends the process when no code object can be made (69, with
// `cannot_read_message`) or the check fails (78, with `failed_message`).
void VerifyCodeOnDisk(const platform::CodeSigning& signing,
                      const std::string& leaf_hash, const char* path,
                      const char* identifier, const char* cannot_read_message,
                      const char* failed_message);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_SIGNATURE_CHECKS_H_
