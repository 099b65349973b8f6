/*
 * Provides signing helpers for tests. MakeLeafCertificate uses BoringSSL to produce a throwaway
 * self-signed DER certificate. SigningRegistryBuilder keeps signing entries in insertion order,
 * and Add drops any earlier entry for the same path first. It renders a header line plus each
 * entry through the platform's formatter, then writes the text to a temporary file and renames it
 * over the target.
 */
#include "testing/code_signing/signing_fixture.h"

#include <fcntl.h>
#include <openssl/bytestring.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/security/code_signing/code_digest.h"

namespace vt_testing {

std::string MakeLeafCertificate(std::string_view name) {
  bssl::UniquePtr<EC_KEY> ec_key(
      EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  bssl::UniquePtr<X509> certificate(X509_new());
  // Any failed allocation or key generation gives an empty string. On success, the key pointer
  // takes over the released EC key.
  if (!ec_key || !EC_KEY_generate_key(ec_key.get()) || !key ||
      !EVP_PKEY_assign_EC_KEY(key.get(), ec_key.release()) || !certificate) {
    return "";
  }
  const std::string common_name(name);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  // Serial 1, valid from now for 86400 seconds (one day). Setting the issuer to the subject makes
  // the certificate self-signed.
  if (!X509_set_version(certificate.get(), X509_VERSION_3) ||
      !ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) ||
      !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400) ||
      !X509_NAME_add_entry_by_txt(
          subject, "CN", MBSTRING_UTF8,
          reinterpret_cast<const uint8_t*>(common_name.data()),
          static_cast<int>(common_name.size()), -1, 0) ||
      !X509_set_issuer_name(certificate.get(), subject) ||
      !X509_set_pubkey(certificate.get(), key.get()) ||
      !X509_sign(certificate.get(), key.get(), EVP_sha256())) {
    return "";
  }
  uint8_t* der = nullptr;
  // Passing a null pointer makes i2d_X509 allocate the DER buffer, which must be released with
  // OPENSSL_free.
  const int size = i2d_X509(certificate.get(), &der);
  if (size <= 0) return "";
  std::string bytes(reinterpret_cast<const char*>(der),
                    static_cast<size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

bool SigningRegistryBuilder::Sign(const std::string& path,
                                  std::string identifier,
                                  std::string team_identifier,
                                  std::string leaf_certificate) {
  platform::SigningEntry entry;
  entry.path = path;
  entry.identifier = std::move(identifier);
  entry.team_identifier = std::move(team_identifier);
  entry.leaf_certificate = std::move(leaf_certificate);
  // The digest is taken non-strictly. When hashing fails, nothing is recorded and any earlier
  // entry for the path stays.
  if (platform::CodeDigestOfPath(path, /*strict=*/false, &entry.digest) !=
      platform::kErrSecSuccess) {
    return false;
  }
  // Replaces any earlier entry for the path and moves the new one to the end.
  Add(std::move(entry));
  return true;
}

void SigningRegistryBuilder::Add(platform::SigningEntry entry) {
  Remove(entry.path);
  entries_.push_back(std::move(entry));
}

void SigningRegistryBuilder::Remove(const std::string& path) {
  // Erase-remove drops every entry whose path matches, not just the first.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const platform::SigningEntry& entry) {
                                  return entry.path == path;
                                }),
                 entries_.end());
}

// The returned pointer points into entries_, so a later Add or Remove can invalidate it.
platform::SigningEntry* SigningRegistryBuilder::Find(const std::string& path) {
  for (platform::SigningEntry& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

std::string SigningRegistryBuilder::Text() const {
  // The header line comes first, then one formatted entry per signature in insertion order.
  std::string text = "# test signing registry\n";
  for (const platform::SigningEntry& entry : entries_) {
    text += platform::SigningRegistry::FormatEntry(entry);
  }
  return text;
}

bool SigningRegistryBuilder::WriteTo(const std::string& path) const {
  // The text is written next to the target and renamed over it, so on one filesystem a reader sees
  // either the old manifest or the whole new one.
  const std::string temporary = path + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = Text();
  // A short write counts as failure. fchmod sets 0644 whatever the umask did to the mode given to
  // open.
  const bool written = write(fd, text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size()) &&
                       fchmod(fd, 0644) == 0;
  close(fd);
  // The rename is attempted only after the write and chmod both succeeded.
  return written && rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace vt_testing
