#ifndef PLATFORM_SECURITY_CODE_SIGNING_CODE_DIGEST_H_
#define PLATFORM_SECURITY_CODE_SIGNING_CODE_DIGEST_H_

#include <string>

#include "platform/security/code_signing/sha.h"
#include "platform/security/os_status.h"

namespace platform {

// The digest a signature records for code, and that validation recomputes.
//
// A file's digest is the SHA-256 of its bytes.
//
// A folder (a bundle) is sealed as a whole: its digest is the SHA-256 of a
// listing of everything below it, walked depth first with the names of each
// folder in byte order. Each item adds its path relative to the folder and a
// NUL byte, then "f" and the 32-byte SHA-256 of a file's bytes, "d" for a
// folder, or "l", the target and a NUL byte for a symbolic link, which is
// never followed. So any file added, removed, renamed or changed anywhere in
// the bundle, nested code included, changes the seal.
//
// `strict` (validation with kSecCSStrictValidate) also refuses a symbolic link
// in a folder that points outside it, absolutely or by "..".
//
// Fails with kErrSecCSStaticCodeNotFound when there is nothing at `path`,
// kErrSecCSBadObjectFormat when it is neither a file nor a folder,
// kErrSecCSBadResource when a folder holds something that cannot be sealed (a
// device, socket or pipe, an unreadable item) or, with `strict`, a link out of
// it.
OSStatus CodeDigestOfPath(const std::string& path, bool strict,
                          Sha256::Digest* digest);

// The SHA-256 of the bytes of the open file `fd`, read from its start; false
// on a read error.
bool DigestOfFile(int fd, Sha256::Digest* digest);

}  // namespace platform

#endif  // PLATFORM_SECURITY_CODE_SIGNING_CODE_DIGEST_H_
