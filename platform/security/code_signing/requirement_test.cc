/*
 * Tests the requirement language through Requirement::Create and IsSatisfiedBy only. It uses
 * SigningEntry values built in memory, so no registry or file is involved. Signed builds an entry
 * and LeafHash gives the lower-case hex SHA-1 that a leaf clause names. One test lists texts that
 * must be refused, one pairs texts with entries and the expected result, and one checks that
 * quoted strings are never read as syntax.
 */
#include "platform/security/code_signing/requirement.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/security/code_signing/code_signing_status.h"
#include "platform/security/code_signing/sha.h"
#include "platform/security/code_signing/signing_registry.h"

namespace platform {
namespace {

// Only these bytes matter here: the tests hash them and test them for being non-empty, never parse
// them.
const std::string kCertificate = "\x30\x03\x02\x01\x01";

SigningEntry Signed(std::string identifier, std::string team,
                    std::string certificate) {
  SigningEntry entry;
  entry.path = "/opt/app";
  entry.identifier = std::move(identifier);
  entry.team_identifier = std::move(team);
  entry.leaf_certificate = std::move(certificate);
  return entry;
}

std::string LeafHash(const std::string& certificate) {
  return HexEncode(Sha1Of(certificate));
}

TEST(RequirementTest, RefusesTextOutsideTheLanguage) {
  const std::string hash = LeafHash(kCertificate);
  for (const std::string& text : {
           // Cases include: a hash of 38 or 42 digits; a hash that is quoted but has no H; 40
           // non-hex digits; root or CN in place of leaf or OU; a missing "="; parentheses, which
           // the lexer refuses; and a '*' inside a bare word.
           std::string(""),
           std::string("   "),
           std::string("identifier"),
           std::string("identifier \"\""),
           std::string("identifier \"open"),
           std::string("identifier \"a\" and"),
           std::string("identifier \"a\" or identifier \"b\""),
           std::string("identifier \"a\" identifier \"b\""),
           std::string("certificate leaf = H\"" + hash.substr(2) + "\""),
           std::string("certificate leaf = H\"" + hash + "00\""),
           std::string("certificate leaf = \"" + hash + "\""),
           std::string("certificate leaf = H\"" + std::string(40, 'g') + "\""),
           std::string("certificate root = H\"" + hash + "\""),
           std::string("certificate leaf[subject.CN] = \"TEAM\""),
           std::string("certificate leaf[subject.OU] \"TEAM\""),
           std::string("anchor"),
           std::string("anchor somebody"),
           std::string("identifier \"a\" and (identifier \"b\")"),
           std::string("identifier a*b"),
       }) {
    Requirement requirement;
    EXPECT_EQ(Requirement::Create(text, &requirement), kErrSecCSReqInvalid)
        << text;
  }
}

TEST(RequirementTest, EachClauseHoldsOnlyForWhatItNames) {
  // A second certificate differing in one byte gives a different hash, which must not satisfy a
  // clause naming the first.
  const std::string other_certificate = "\x30\x03\x02\x01\x02";
  const std::string hash = LeafHash(kCertificate);
  std::string upper_hash = hash;
  // The upper-case copy shows that hash literals match regardless of letter case.
  for (char& c : upper_hash) c = static_cast<char>(toupper(c));
  const SigningEntry entry = Signed("com.example.app", "TEAM1", kCertificate);
  // An entry with no certificate, as an ad hoc signature is recorded. It fails the leaf-hash and
  // anchor clauses but not the identifier or team clauses.
  const SigningEntry ad_hoc = Signed("com.example.app", "TEAM1", "");

  // The entries are held by reference and bind to the locals above, which outlive the loop.
  const struct {
    std::string text;
    const SigningEntry& entry;
    bool satisfied;
  } cases[] = {
      {"identifier \"com.example.app\"", entry, true},
      {"identifier com.example.app", entry, true},
      {"identifier = \"com.example.app\"", entry, true},
      {"identifier \"com.example.ap\"", entry, false},
      {"identifier \"com.example.app2\"", entry, false},
      {"certificate leaf = H\"" + hash + "\"", entry, true},
      {"certificate leaf = H\"" + upper_hash + "\"", entry, true},
      {"certificate leaf = H\"" + LeafHash(other_certificate) + "\"", entry,
       false},
      {"certificate leaf = H\"" + hash + "\"", ad_hoc, false},
      {"certificate leaf[subject.OU] = \"TEAM1\"", entry, true},
      {"certificate leaf[subject.OU] = TEAM1", entry, true},
      {"certificate leaf[subject.OU] = \"TEAM2\"", entry, false},
      {"anchor trusted", entry, true},
      {"anchor trusted", ad_hoc, false},
      // The launcher's form, and the extension host's.
      {"certificate leaf = H\"" + hash +
           "\" and identifier \"com.example.app\"",
       entry, true},
      {"certificate leaf = H\"" + hash + "\" and identifier \"other\"", entry,
       false},
      {"anchor trusted and certificate leaf[subject.OU] = \"TEAM1\" and "
       "identifier \"com.example.app\"",
       entry, true},
      {"anchor trusted and certificate leaf[subject.OU] = \"TEAM2\" and "
       "identifier \"com.example.app\"",
       entry, false},
  };
  // Every text here must compile. Only the match result differs between cases.
  for (const auto& c : cases) {
    Requirement requirement;
    ASSERT_EQ(Requirement::Create(c.text, &requirement), kErrSecSuccess)
        << c.text;
    EXPECT_EQ(requirement.IsSatisfiedBy(c.entry), c.satisfied) << c.text;
  }
}

// Quoted text is data: an identifier that looks like requirement syntax is
// compared as written, not parsed.
TEST(RequirementTest, QuotedStringsAreNeverKeywords) {
  Requirement requirement;
  // In the raw string each \" is unescaped to a quote, so the identifier compiles to the single
  // value a" and identifier "b rather than to two clauses.
  ASSERT_EQ(Requirement::Create(R"(identifier "a\" and identifier \"b")",
                                &requirement),
            kErrSecSuccess);
  EXPECT_TRUE(requirement.IsSatisfiedBy(
      Signed("a\" and identifier \"b", "", kCertificate)));
  // Neither half of the look-alike text matches on its own, which shows no second clause was
  // parsed.
  EXPECT_FALSE(requirement.IsSatisfiedBy(Signed("a", "", kCertificate)));
  EXPECT_FALSE(requirement.IsSatisfiedBy(Signed("b", "", kCertificate)));

  // The keyword "and", once quoted, is an ordinary identifier value.
  EXPECT_EQ(Requirement::Create("identifier \"and\"", &requirement),
            kErrSecSuccess);
  EXPECT_TRUE(requirement.IsSatisfiedBy(Signed("and", "", kCertificate)));
}

}  // namespace
}  // namespace platform
