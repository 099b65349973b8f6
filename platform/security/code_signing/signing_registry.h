#ifndef PLATFORM_SECURITY_CODE_SIGNING_SIGNING_REGISTRY_H_
#define PLATFORM_SECURITY_CODE_SIGNING_SIGNING_REGISTRY_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/security/code_signing/sha.h"
#include "platform/security/os_status.h"

namespace platform {

// What signing a file or folder records: who signed it and what its bytes were.
struct SigningEntry {
  std::string path;              // absolute, as the code is found there
  std::string identifier;        // the code's signing identifier
  std::string team_identifier;   // empty when the signature names no team
  Sha256::Digest digest{};       // see CodeDigestOfPath (code_digest.h)
  std::string leaf_certificate;  // DER; empty for a signature without one
};

// The signing registry: the stand-in for the signatures the platform keeps in
// signed code. It is a manifest file at a location fixed at build time, owned
// by root (or by the user who reads it) and writable by nobody else, because
// its integrity is all that makes a signature trustworthy here.
//
// Format: UTF-8 text, one entry per line, five fields separated by one tab:
//
//   path <TAB> identifier <TAB> team <TAB> sha256 <TAB> leaf certificate
//
// `path` is absolute and normalised (no empty, "." or ".." component, no
// trailing "/"); `team` is "-" when there is none; `sha256` is 64 hexadecimal
// digits; the leaf certificate is its DER in hexadecimal, or "-" when the
// signature holds no certificate. Empty lines and lines starting with "#" are
// ignored. A manifest with any malformed line, or two entries for one path, is
// refused as a whole.
class SigningRegistry {
 public:
  // Reads the manifest at `path`. kErrSecCSSignatureNotVerifiable when it is
  // missing, unreadable, not a regular file, owned by anyone but root or the
  // effective user, writable by group or others, or malformed.
  static OSStatus Load(const std::string& path, SigningRegistry* registry);

  // Parses manifest text (no ownership checks); false when malformed.
  static bool Parse(std::string_view text, SigningRegistry* registry);

  // One manifest line for `entry`, ending in a newline.
  static std::string FormatEntry(const SigningEntry& entry);

  // The entry for exactly this path, or null.
  const SigningEntry* Find(std::string_view path) const;

  const std::vector<SigningEntry>& entries() const { return entries_; }

 private:
  std::vector<SigningEntry> entries_;
};

// Whether `path` is absolute and normalised as the manifest requires.
bool IsNormalisedAbsolutePath(std::string_view path);

}  // namespace platform

#endif  // PLATFORM_SECURITY_CODE_SIGNING_SIGNING_REGISTRY_H_
