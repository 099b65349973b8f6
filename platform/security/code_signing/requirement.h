#ifndef PLATFORM_SECURITY_CODE_SIGNING_REQUIREMENT_H_
#define PLATFORM_SECURITY_CODE_SIGNING_REQUIREMENT_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/security/os_status.h"

namespace platform {

struct SigningEntry;

// A compiled code requirement: the conditions a caller puts on a signature.
// The text is the subset of the platform's requirement language that this
// system's checks use, clauses joined by "and", each of which must hold:
//
//   identifier "ID"                             the signing identifier is ID
//   certificate leaf = H"HEX"                   the SHA-1 of the leaf
//                                               certificate's DER is HEX
//                                               (40 hexadecimal digits)
//   certificate leaf[subject.OU] = "TEAM"       the signing team is TEAM
//   anchor trusted                              the signature has a
//                                               certificate: the registry is
//                                               the trust anchor here
//
// A string is double-quoted (backslash escapes the next character) or a bare
// run of letters, digits, ".", "-" and "_". Whitespace separates words. The
// team is the one the signing registry records, not a field read from the
// certificate.
class Requirement {
 public:
  // Compiles `text`; kErrSecCSReqInvalid when it is not in the language above.
  static OSStatus Create(std::string_view text, Requirement* requirement);

  // Whether a signature as the registry records it satisfies every clause.
  bool IsSatisfiedBy(const SigningEntry& entry) const;

 private:
  enum class Kind { kIdentifier, kLeafHash, kTeam, kAnchorTrusted };
  struct Clause {
    Kind kind;
    std::string value;  // identifier, team, or the 20 raw bytes of a hash
  };
  std::vector<Clause> clauses_;
};

}  // namespace platform

#endif  // PLATFORM_SECURITY_CODE_SIGNING_REQUIREMENT_H_
