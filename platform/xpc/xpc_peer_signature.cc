#include "platform/xpc/xpc_peer_signature.h"

#include "absl/strings/str_cat.h"

namespace platform {

absl::Status CheckPeerCodeSignature(const XPCConnection& connection,
                                    const CodeSigning& signing,
                                    const Requirement& requirement) {
  const pid_t pid = connection.processIdentifier();
  if (pid <= 0) return absl::PermissionDeniedError("the peer is unknown");
  Code code;
  if (OSStatus status = signing.CopyGuestWithPid(pid, &code);
      status != kErrSecSuccess) {
    return absl::PermissionDeniedError(
        absl::StrCat("no code for process ", pid, ": ", status));
  }
  if (OSStatus status =
          signing.CheckValidity(code, kSecCSDefaultFlags, &requirement);
      status != kErrSecSuccess) {
    return absl::PermissionDeniedError(
        absl::StrCat("process ", pid, " (", code.path(),
                     ") fails the requirement: ", status));
  }
  // The code object pinned process `pid` after the connection did; the
  // connection's pin still running means both are the same process.
  if (!connection.PeerProcessIsRunning()) {
    return absl::PermissionDeniedError(
        absl::StrCat("process ", pid, " is gone"));
  }
  return absl::OkStatus();
}

}  // namespace platform
