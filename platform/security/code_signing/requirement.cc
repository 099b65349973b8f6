/*
 * Compiles requirement text into a list of clauses and tests a registry entry against them. Create
 * first runs Lexer over the whole text and collects every token, failing on any malformed one. It
 * then parses clauses left to right with fixed lookahead, requiring "and" between them.
 * IsSatisfiedBy later walks the stored clauses and fails on the first one that does not hold.
 * Quoted strings keep a marker character, so data can never be read as a keyword.
 */
#include "platform/security/code_signing/requirement.h"

#include "platform/security/code_signing/code_signing_status.h"
#include "platform/security/code_signing/sha.h"
#include "platform/security/code_signing/signing_registry.h"

namespace platform {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// Splits requirement text into its tokens: bare words, quoted strings (kept
// with a leading '"' so they cannot be mistaken for keywords), hash literals
// (kept with a leading 'H' and '"') and the punctuation "=", "[", "]".
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token into `*token`; false at the end or on a malformed token
  // (then `failed()` tells which).
  bool Next(std::string* token) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    // The end of the text returns false without setting `failed_`, so callers tell the end from an
    // error by `failed()`.
    if (pos_ == text_.size()) return false;
    const char c = text_[pos_];
    token->clear();
    if (c == '=' || c == '[' || c == ']') {
      token->push_back(c);
      ++pos_;
      return true;
    }
    // Only an H directly followed by a quote starts a hash literal. A bare word such as "Hello"
    // still lexes as a word.
    if (c == 'H' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
      ++pos_;
      token->push_back('H');
      return Quoted(token);
    }
    if (c == '"') return Quoted(token);
    // A character outside words, quotes and the three punctuation marks, such as '*' or '(', fails
    // the whole text.
    if (!IsBareChar(c)) return Fail();
    while (pos_ < text_.size() && IsBareChar(text_[pos_])) {
      token->push_back(text_[pos_++]);
    }
    return true;
  }

  bool failed() const { return failed_; }

 private:
  bool Quoted(std::string* token) {
    token->push_back('"');
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      // A backslash takes the next character literally, so \" puts a quote into the string instead
      // of ending it.
      if (c == '\\') {
        if (pos_ == text_.size()) break;
        c = text_[pos_++];
      }
      token->push_back(c);
    }
    // Reached when the text ends before the closing quote, including right after a final
    // backslash.
    return Fail();
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// A string operand: a quoted string or a bare word, without its marker.
bool StringValue(const std::string& token, std::string* value) {
  if (token.empty()) return false;
  // The leading quote marker is dropped here, so the value of `"and"` is the word and, yet its
  // token never compared equal to the keyword.
  if (token.front() == '"') {
    *value = token.substr(1);
    return true;
  }
  // A hash literal is not a string operand, so `identifier H"ab"` is refused.
  if (token.front() == 'H' && token.size() > 1 && token[1] == '"') {
    return false;
  }
  if (token == "=" || token == "[" || token == "]") return false;
  *value = token;
  return true;
}

}  // namespace

OSStatus Requirement::Create(std::string_view text, Requirement* requirement) {
  Lexer lexer(text);
  std::vector<std::string> tokens;
  std::string token;
  while (lexer.Next(&token)) tokens.push_back(token);
  if (lexer.failed() || tokens.empty()) return kErrSecCSReqInvalid;

  std::vector<Clause> clauses;
  size_t i = 0;
  // Lookahead past the last token yields an empty string, which matches no keyword. A trailing
  // "and" or "identifier" therefore fails instead of reading out of range.
  auto at = [&](size_t k) -> const std::string& {
    static const std::string kEnd;
    return i + k < tokens.size() ? tokens[i + k] : kEnd;
  };
  for (;;) {
    Clause clause;
    std::string value;
    if (at(0) == "identifier") {
      // The platform's language also takes "identifier = ...".
      const size_t operand = at(1) == "=" ? 2 : 1;
      if (!StringValue(at(operand), &value) || value.empty()) {
        return kErrSecCSReqInvalid;
      }
      clause = {Kind::kIdentifier, value};
      i += operand + 1;
    } else if (at(0) == "certificate" && at(1) == "leaf" && at(2) == "=") {
      const std::string& hash = at(3);
      std::string bytes;
      // The token is H, a quote and 40 hex digits, 42 characters in all. HexDecode accepts either
      // letter case and stores the 20 raw bytes, so upper- and lower-case hashes compare equal.
      if (hash.size() != 2 + 40 || hash.compare(0, 2, "H\"") != 0 ||
          !HexDecode(std::string_view(hash).substr(2), &bytes)) {
        return kErrSecCSReqInvalid;
      }
      clause = {Kind::kLeafHash, bytes};
      i += 4;
    } else if (at(0) == "certificate" && at(1) == "leaf" && at(2) == "[" &&
               at(3) == "subject.OU" && at(4) == "]" && at(5) == "=") {
      if (!StringValue(at(6), &value) || value.empty()) {
        return kErrSecCSReqInvalid;
      }
      clause = {Kind::kTeam, value};
      i += 7;
    } else if (at(0) == "anchor" && at(1) == "trusted") {
      clause = {Kind::kAnchorTrusted, ""};
      i += 2;
    } else {
      return kErrSecCSReqInvalid;
    }
    clauses.push_back(std::move(clause));
    // After a clause the text must either end or continue with "and". Anything else, such as "or"
    // or a second clause with no joiner, is refused.
    if (i == tokens.size()) break;
    if (tokens[i] != "and") return kErrSecCSReqInvalid;
    ++i;
  }
  requirement->clauses_ = std::move(clauses);
  return kErrSecSuccess;
}

bool Requirement::IsSatisfiedBy(const SigningEntry& entry) const {
  for (const Clause& clause : clauses_) {
    switch (clause.kind) {
      case Kind::kIdentifier:
        if (entry.identifier != clause.value) return false;
        break;
      case Kind::kLeafHash: {
        // A signature with no certificate cannot match any hash.
        if (entry.leaf_certificate.empty()) return false;
        const Sha1::Digest digest = Sha1Of(entry.leaf_certificate);
        if (std::string_view(reinterpret_cast<const char*>(digest.data()),
                             digest.size()) != clause.value) {
          return false;
        }
        break;
      }
      case Kind::kTeam:
        if (entry.team_identifier != clause.value) return false;
        break;
      case Kind::kAnchorTrusted:
        // Only the presence of a leaf certificate is checked. The registry itself stands as the
        // anchor.
        if (entry.leaf_certificate.empty()) return false;
        break;
    }
  }
  return true;
}

}  // namespace platform
