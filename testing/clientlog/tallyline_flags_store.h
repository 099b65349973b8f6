#ifndef TESTING_CLIENTLOG_TALLYLINE_FLAGS_STORE_H_
#define TESTING_CLIENTLOG_TALLYLINE_FLAGS_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"
#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineFlags.h"
#include "testing/brindle/fake_internal_flags.h"
#include "testing/brindle/fake_sync_endpoint.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/tracking_brindle.h"

namespace vt_testing {

// A real flag store in a temporary folder holding the client-log library's
// package, so that tests read the library's flags as the library does:
//
//   TallylineFlagsStore store;
//   store.Commit({TallylineFlagsStore::Bool("sample_all_log_sources", true)});
//   auto flags = store.Flags();
//
// Code that may start work on the store which outlives its call (a sync)
// gets tracked(): the destructor waits for that work before the folders go.
//
// The store's default folder is process-wide: one of these at a time.
class TallylineFlagsStore {
 public:
  TallylineFlagsStore();
  ~TallylineFlagsStore();

  static experiments::quaver::Param Bool(const std::string& name, bool value);
  static experiments::quaver::Param Int(const std::string& name, int64_t value);

  // Registers the package and commits these values for no account.
  void Commit(const std::vector<experiments::quaver::Param>& params);
  // New flags over the package's committed values (the defaults when nothing
  // is committed).
  std::shared_ptr<TLYTallylineFlags> Flags();

  const std::shared_ptr<BRDFlatFileBrindle>& store() const { return store_; }
  // The same store, keeping count of the callbacks it still owes.
  const std::shared_ptr<TrackingBrindle>& tracked() const { return tracked_; }
  const std::shared_ptr<FakeClock>& clock() const { return clock_; }
  // Where the store's syncs go (empty responses unless scripted).
  const std::shared_ptr<FakeSyncEndpoint>& syncEndpoint() const {
    return sync_endpoint_;
  }

 private:
  ScopedBrindleRoots roots_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<FakeInternalBrindleFlags> internal_ =
      std::make_shared<FakeInternalBrindleFlags>();
  std::shared_ptr<FakeSyncEndpoint> sync_endpoint_ =
      std::make_shared<FakeSyncEndpoint>();
  std::shared_ptr<platform::SessionFetcherService> sync_service_ =
      sync_endpoint_->MakeService();
  std::shared_ptr<BRDFlatFileBrindle> store_;
  std::shared_ptr<TrackingBrindle> tracked_;
};

}  // namespace vt_testing

#endif  // TESTING_CLIENTLOG_TALLYLINE_FLAGS_STORE_H_
