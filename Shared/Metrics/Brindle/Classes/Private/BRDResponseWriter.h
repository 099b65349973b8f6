#ifndef SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDRESPONSEWRITER_H_
#define SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDRESPONSEWRITER_H_

#include <cstdint>
#include <set>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "absl/functional/function_ref.h"
#include "platform/foundation/error.h"

struct BRDResponseWriteResult {
  // The last error met: the request's, or that of a snapshot that could not
  // be written.
  platform::ErrorPtr error;
  // The lock was found lost; nothing more was written.
  bool lockLost = false;
};

// Writes one account's share of a sync response as uncommitted snapshots:
// each requested scope that the response answers gets the merged response,
// its cross tokens, a new snapshot token, the server's version, the time and
// a flags hash; each requested scope left unanswered a new snapshot token,
// version and time, unless its token index is among `invalidAuthTokenIndices`
// (when given). Each written scope goes into `syncedScopes`. `hasLostLock` is
// asked before every write.
BRDResponseWriteResult BRDWriteResponseSnapshots(
    const EXQExperimentsAndConfigsResponse& response,
    const std::string& obfuscatedAmbrelId, BRDScopeSet& syncedScopes,
    const BRDPackagesByScope& requestedPackages,
    const platform::ErrorPtr& requestError,
    const std::set<int32_t>* invalidAuthTokenIndices, int64_t nowSeconds,
    absl::FunctionRef<bool()> hasLostLock);

#endif  // SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDRESPONSEWRITER_H_
