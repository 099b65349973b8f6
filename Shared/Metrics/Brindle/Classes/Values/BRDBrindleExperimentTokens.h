#ifndef SHARED_METRICS_BRINDLE_CLASSES_VALUES_BRDBRINDLEEXPERIMENTTOKENS_H_
#define SHARED_METRICS_BRINDLE_CLASSES_VALUES_BRDBRINDLEEXPERIMENTTOKENS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/experiment_ids.pb.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"

// Kinds of cross tokens: what the experiments that other packages pass on were
// diverted on.
using BRDBrindleCrossTokenKind = int64_t;
inline constexpr BRDBrindleCrossTokenKind BRDBrindleCrossTokenKindAccount = 0;
inline constexpr BRDBrindleCrossTokenKind BRDBrindleCrossTokenKindPseudonymous =
    1;
inline constexpr BRDBrindleCrossTokenKind BRDBrindleCrossTokenKindAlwaysCross =
    2;
inline constexpr BRDBrindleCrossTokenKind BRDBrindleCrossTokenKindOther = 3;

using BRDBrindleTokenList = std::vector<std::string>;
using BRDBrindleCrossTokens =
    std::map<BRDBrindleCrossTokenKind, BRDBrindleTokenList>;

// The experiment tokens of a user's configurations: the tokens themselves, the
// cross tokens other packages pass to this one by kind, and experiment ids
// that the host set outside the server's configurations (only their clear
// blob is used). Immutable; compared by value, token lists as sets.
class BRDBrindleExperimentTokens final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "BRDBrindleExperimentTokens";

  // initWithUser:tokens:crossTokens:externalExperimentIDs: (the designated
  // one) and initWithUser:tokens:crossTokens:.
  BRDBrindleExperimentTokens(std::optional<std::string> user,
                             std::optional<BRDBrindleTokenList> tokens,
                             std::optional<BRDBrindleCrossTokens> crossTokens,
                             std::optional<experiments::quaver::ExperimentIds>
                                 externalExperimentIDs = std::nullopt)
      : user_(std::move(user)),
        tokens_(std::move(tokens)),
        cross_tokens_(std::move(crossTokens)),
        external_experiment_ids_(std::move(externalExperimentIDs)) {}

  const std::optional<std::string>& user() const { return user_; }
  const std::optional<BRDBrindleTokenList>& tokens() const { return tokens_; }
  const std::optional<BRDBrindleCrossTokens>& crossTokens() const {
    return cross_tokens_;
  }
  // A copy of the stored record, or none.
  std::optional<experiments::quaver::ExperimentIds> externalExperimentIDs()
      const {
    return external_experiment_ids_;
  }

  // equalTokenArrays:other: whether two lists hold the same set of tokens
  // (order and repetition do not count; an absent list is the empty set).
  static bool equalTokenArrays(const std::optional<BRDBrindleTokenList>& a,
                               const std::optional<BRDBrindleTokenList>& b);

  // experimentIDsWithTokensArray:userID: the experiment ids of a list of token
  // objects as seen by `userID`: every token, the account-diverted cross
  // tokens only of objects of that user, the other kinds always, and the
  // external clear blobs concatenated. None when nothing was gathered.
  static std::optional<experiments::quaver::ExperimentIds>
  experimentIDsWithTokensArray(
      const std::vector<std::shared_ptr<const BRDBrindleExperimentTokens>>&
          tokensArray,
      const std::optional<std::string>& userID);
  // experimentIDsStringWithTokensArray:userID: that record serialised and in
  // standard base64 with padding, or none.
  static std::optional<std::string> experimentIDsStringWithTokensArray(
      const std::vector<std::shared_ptr<const BRDBrindleExperimentTokens>>&
          tokensArray,
      const std::optional<std::string>& userID);

  absl::string_view class_name() const override { return kClassName; }
  bool isEqual(const platform::Object* other) const override;
  // Over the user, the tokens and the cross tokens; the external ids do not
  // count.
  uint64_t hash() const override;
  // ExperimentToken: user:"<user>" tokens:<list> crossTokens:<map>
  // externalExperimentIDs:<record>
  std::string description() const override;

 private:
  std::optional<std::string> user_;
  std::optional<BRDBrindleTokenList> tokens_;
  std::optional<BRDBrindleCrossTokens> cross_tokens_;
  std::optional<experiments::quaver::ExperimentIds> external_experiment_ids_;
};

// BRDBrindleAreEqualOrBothNil: both absent (or the same object), or
// value-equal.
bool BRDBrindleAreEqualOrBothNil(const platform::Object* a,
                                 const platform::Object* b);

// BRDBrindleExternalExperimentIDsEqual: a record whose clear blob is present
// but empty counts as absent; then both absent, or field by field equal.
bool BRDBrindleExternalExperimentIDsEqual(
    const std::optional<experiments::quaver::ExperimentIds>& a,
    const std::optional<experiments::quaver::ExperimentIds>& b);

#endif  // SHARED_METRICS_BRINDLE_CLASSES_VALUES_BRDBRINDLEEXPERIMENTTOKENS_H_
