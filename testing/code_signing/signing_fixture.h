#ifndef TESTING_CODE_SIGNING_SIGNING_FIXTURE_H_
#define TESTING_CODE_SIGNING_SIGNING_FIXTURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/security/code_signing/signing_registry.h"

namespace vt_testing {

// A fresh self-signed X.509 certificate (P-256 key, SHA-256 signature) with
// the common name `name`, as DER: a signing identity for test signatures.
std::string MakeLeafCertificate(std::string_view name);

// Builds a signing registry for tests: signs files and bundle folders as they
// are on disk now, and writes the manifest where the code under test reads it.
class SigningRegistryBuilder {
 public:
  // Records a signature of the file or folder at `path` (absolute) with its
  // current digest; false when it cannot be hashed. A path signed again is
  // signed anew.
  bool Sign(const std::string& path, std::string identifier,
            std::string team_identifier, std::string leaf_certificate);

  // Records `entry` as given, e.g. with a digest that no longer matches.
  void Add(platform::SigningEntry entry);

  // Drops the signature of `path`, if any.
  void Remove(const std::string& path);

  // The signature recorded for `path`, or null; changes to it are written.
  platform::SigningEntry* Find(const std::string& path);

  std::string Text() const;

  // Replaces the manifest at `path` by this one (mode 0644, owned by the
  // writer); false on failure.
  bool WriteTo(const std::string& path) const;

 private:
  std::vector<platform::SigningEntry> entries_;
};

}  // namespace vt_testing

#endif  // TESTING_CODE_SIGNING_SIGNING_FIXTURE_H_
