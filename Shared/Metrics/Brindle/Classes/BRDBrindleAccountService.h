#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNTSERVICE_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNTSERVICE_H_

#include <memory>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccount.h"

using BRDBrindleAccountRef = std::shared_ptr<BRDBrindleAccount>;

// What a host hands the store for a sync: the accounts whose configurations
// are fetched (BRDAccounts); the logged-out user is not among them.
class BRDBrindleAccountService {
 public:
  virtual ~BRDBrindleAccountService() = default;
  virtual std::vector<BRDBrindleAccountRef> BRDAccounts() = 0;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNTSERVICE_H_
