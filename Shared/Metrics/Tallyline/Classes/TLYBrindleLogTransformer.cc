/*
 * Asks the flag store for the experiment tokens of a non-anonymous event's log source and account.
 * It then blocks on a semaphore until the store's callback has stamped the event with tokens, with
 * the error marker id, or with nothing.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYBrindleLogTransformer.h"

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAccountID.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNName.h"

namespace {

constexpr char kSemaphoreName[] = "-[TLYBrindleLogTransformer transform:]";

// No committed configuration and no registration are ordinary states of a
// package, not failures of the store.
bool IsQuietError(const platform::ErrorPtr& error) {
  return error->domain() == BRDBrindleErrorDomain &&
         (error->code() == BRDBrindleErrorCodeNoCommit ||
          error->code() == BRDBrindleErrorCodeNotRegistered);
}

}  // namespace

TLYTallylineLogEventRef TLYBrindleLogTransformer::transform(
    TLYTallylineLogEventRef event) {
  // Anonymous events never reach the store.
  if (event->isAnonymousLog()) return event;
  std::shared_ptr<BRDBrindle> brindle =
      brindle_ != nullptr ? brindle_ : BRDBrindle::sharedInstance();
  VSPAccountIDRef account;
  if (!event->obfuscatedAmbrelID().empty()) {
    account =
        VSPAmbrelAccountID::accountIDWithAmbrelID(event->obfuscatedAmbrelID());
  } else {
    account = VSPNoAccountID::sharedInstance();
  }
  // Starts at 0, so the wait below blocks until the callback signals.
  platform::Semaphore semaphore = chn_dispatch_semaphore_create_named(
      _CHNCompileTimeCstrName(kSemaphoreName, sizeof(kSemaphoreName) - 1), 0);
  brindle->experimentTokens(
      event->logSource(), account,
      [event, semaphore](
          std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
          platform::ErrorPtr error) {
        if (error != nullptr) {
          // Quiet errors add nothing; any other error adds the marker id instead of tokens.
          if (!IsQuietError(error)) {
            event->addExperimentID(kTLYExperimentTokensErrorExperimentID);
          }
        } else if (tokens != nullptr) {
          event->addExperimentTokens(std::move(tokens));
        }
        // Signalled on every path; a path without it would leave the wait below blocked forever.
        chn_dispatch_semaphore_signal(semaphore);
      });
  chn_dispatch_semaphore_wait(semaphore, absl::InfiniteDuration());
  return event;
}
