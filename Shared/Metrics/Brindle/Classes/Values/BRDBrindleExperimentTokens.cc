/*
 * Compares, hashes, describes and merges experiment token values. Plain and cross token lists
 * compare as sets of distinct tokens, and external ids with an empty clear blob count as absent.
 * The hash uses only the user, the distinct token count and the number of cross kinds, so equal
 * values hash alike. The merge folds many token values into one ExperimentIds record for a user,
 * and the string form serializes that record deterministically and base64-encodes it.
 */
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"

#include "Shared/Metrics/Brindle/Classes/Values/Private/BRDValueSupport.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/format.h"

namespace {

using experiments::quaver::ExperimentIds;

// The set holds views into the list's strings, so it is valid only while `list` lives. An absent
// list gives an empty set, so absent and empty lists compare equal, and duplicates collapse:
// ["a","a"] equals ["a"].
absl::flat_hash_set<absl::string_view> TokenSet(
    const std::optional<BRDBrindleTokenList>& list) {
  absl::flat_hash_set<absl::string_view> set;
  if (list.has_value()) set.insert(list->begin(), list->end());
  return set;
}

bool CountsAsAbsent(const std::optional<ExperimentIds>& ids) {
  // A record whose clear blob is set but empty counts as absent. A default record with no clear
  // blob set still counts as present.
  return !ids.has_value() ||
         (ids->has_clear_blob() && ids->clear_blob().empty());
}

void AppendCrossTokens(const BRDBrindleExperimentTokens& tokens,
                       BRDBrindleCrossTokenKind kind, ExperimentIds& ids) {
  if (!tokens.crossTokens().has_value()) return;
  auto found = tokens.crossTokens()->find(kind);
  if (found == tokens.crossTokens()->end()) return;
  for (const std::string& token : found->second) ids.add_encrypted_blob(token);
}

std::string DescribeCrossTokens(
    const std::optional<BRDBrindleCrossTokens>& cross) {
  if (!cross.has_value()) return "(null)";
  std::string out = "{\n";
  for (const auto& [kind, list] : *cross) {
    absl::StrAppend(&out, "    ", kind, " = ",
                    brd_internal::DescribeDataList(list), ";\n");
  }
  out += "}";
  return out;
}

}  // namespace

bool BRDBrindleAreEqualOrBothNil(const platform::Object* a,
                                 const platform::Object* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return a->isEqual(b);
}

bool BRDBrindleExternalExperimentIDsEqual(
    const std::optional<ExperimentIds>& a,
    const std::optional<ExperimentIds>& b) {
  const bool a_absent = CountsAsAbsent(a);
  const bool b_absent = CountsAsAbsent(b);
  if (a_absent && b_absent) return true;
  if (a_absent != b_absent) return false;
  return tallyline::RecordsEqual(*a, *b);
}

bool BRDBrindleExperimentTokens::equalTokenArrays(
    const std::optional<BRDBrindleTokenList>& a,
    const std::optional<BRDBrindleTokenList>& b) {
  return TokenSet(a) == TokenSet(b);
}

bool BRDBrindleExperimentTokens::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* that = dynamic_cast<const BRDBrindleExperimentTokens*>(other);
  if (that == nullptr) return false;
  if (user_ != that->user_) return false;
  if (!equalTokenArrays(tokens_, that->tokens_)) return false;
  // The counts must match because the loop below walks only this side's kinds.
  const size_t kinds = cross_tokens_.has_value() ? cross_tokens_->size() : 0;
  const size_t other_kinds =
      that->cross_tokens_.has_value() ? that->cross_tokens_->size() : 0;
  if (kinds != other_kinds) return false;
  if (!BRDBrindleExternalExperimentIDsEqual(external_experiment_ids_,
                                            that->external_experiment_ids_)) {
    return false;
  }
  // With no map here and equal counts, the other side has no map or an empty one.
  if (!cross_tokens_.has_value()) return true;
  for (const auto& [kind, list] : *cross_tokens_) {
    std::optional<BRDBrindleTokenList> theirs;
    if (that->cross_tokens_.has_value()) {
      auto found = that->cross_tokens_->find(kind);
      // A kind missing on the other side compares as an absent list, which equals an empty list
      // here.
      if (found != that->cross_tokens_->end()) theirs = found->second;
    }
    if (!equalTokenArrays(list, theirs)) return false;
  }
  return true;
}

uint64_t BRDBrindleExperimentTokens::hash() const {
  // Token lists compare as sets, so a list counts by its distinct tokens (the
  // platform's list hash, its length, would set equal objects apart); the
  // cross-token map by its number of kinds, which equality compares.
  uint64_t hash = brd_internal::HashString(user_);
  hash = brd_internal::HashChain(hash, TokenSet(tokens_).size());
  return brd_internal::HashChain(
      hash, cross_tokens_.has_value() ? cross_tokens_->size() : 0);
}

std::string BRDBrindleExperimentTokens::description() const {
  std::string external = "(null)";
  if (external_experiment_ids_.has_value()) {
    external = absl::StrCat("<", external_experiment_ids_->GetTypeName(), ">{",
                            external_experiment_ids_->ShortDebugString(), "}");
  }
  return platform::StringWithFormat(
      "ExperimentToken: user:\"%@\" tokens:%@ crossTokens:%@ "
      "externalExperimentIDs:%@",
      brd_internal::DescribeString(user_),
      brd_internal::DescribeDataList(tokens_),
      DescribeCrossTokens(cross_tokens_), external);
}

std::optional<ExperimentIds>
BRDBrindleExperimentTokens::experimentIDsWithTokensArray(
    const std::vector<std::shared_ptr<const BRDBrindleExperimentTokens>>&
        tokensArray,
    const std::optional<std::string>& userID) {
  ExperimentIds ids;
  // users_match starts true and is ANDed with each non-null value's match. So one value with a
  // different or missing user, or no userID at all, clears it.
  ids.set_users_match(true);
  std::string clear_blobs;
  for (const auto& tokens : tokensArray) {
    if (tokens == nullptr) continue;
    if (tokens->tokens().has_value()) {
      for (const std::string& token : *tokens->tokens())
        ids.add_encrypted_blob(token);
    }
    const bool match = userID.has_value() && tokens->user().has_value() &&
                       *userID == *tokens->user();
    ids.set_users_match(ids.users_match() && match);
    // Account cross tokens are added only for a value whose user equals userID. The other three
    // kinds are always added, in this fixed order, after the value's own tokens.
    if (match) AppendCrossTokens(*tokens, BRDBrindleCrossTokenKindAccount, ids);
    for (BRDBrindleCrossTokenKind kind :
         {BRDBrindleCrossTokenKindPseudonymous,
          BRDBrindleCrossTokenKindAlwaysCross, BRDBrindleCrossTokenKindOther}) {
      AppendCrossTokens(*tokens, kind, ids);
    }
    if (tokens->external_experiment_ids_.has_value() &&
        tokens->external_experiment_ids_->has_clear_blob()) {
      clear_blobs += tokens->external_experiment_ids_->clear_blob();
    }
  }
  // Each clear blob is a record of repeated fields only, so the concatenation
  // reads back as one record holding every id.
  if (!clear_blobs.empty()) ids.set_clear_blob(std::move(clear_blobs));
  // When nothing was gathered, as with an empty array or values without tokens, the result is none
  // rather than a record carrying only users_match.
  if (ids.clear_blob().empty() && ids.encrypted_blob_size() == 0)
    return std::nullopt;
  return ids;
}

std::optional<std::string>
BRDBrindleExperimentTokens::experimentIDsStringWithTokensArray(
    const std::vector<std::shared_ptr<const BRDBrindleExperimentTokens>>&
        tokensArray,
    const std::optional<std::string>& userID) {
  std::optional<ExperimentIds> ids =
      experimentIDsWithTokensArray(tokensArray, userID);
  if (!ids.has_value()) return std::nullopt;
  // Deterministic serialization makes equal records give the same string.
  return absl::Base64Escape(tallyline::SerializeDeterministically(*ids));
}
