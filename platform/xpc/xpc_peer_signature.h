#ifndef PLATFORM_XPC_XPC_PEER_SIGNATURE_H_
#define PLATFORM_XPC_XPC_PEER_SIGNATURE_H_

#include "absl/status/status.h"
#include "platform/security/code_signing/code_signing.h"
#include "platform/security/code_signing/requirement.h"
#include "platform/xpc/xpc_connection.h"

namespace platform {

// Whether the process at the other end of `connection` runs signed code that
// is still what was signed and satisfies `requirement`, as `signing` sees it.
// The process is the one that connected: its executable is read through a
// pinned handle (/proc/PID/exe), and the connection's own pin, taken at
// accept, must still show it running after the check, so a process that
// reuses the id of a peer that went away is never taken for it.
// PermissionDenied, naming the failed step, otherwise.
absl::Status CheckPeerCodeSignature(const XPCConnection& connection,
                                    const CodeSigning& signing,
                                    const Requirement& requirement);

}  // namespace platform

#endif  // PLATFORM_XPC_XPC_PEER_SIGNATURE_H_
