/*
 * Builds a flat-file flag store over a fake clock, fake internal flags and a fake sync service.
 * The store is created in the constructor body, after those members already exist. Commit writes a
 * registration and an uncommitted snapshot straight to disk, then asks the store to commit and
 * waits for it. Flags then reads the committed values through the store. The destructor drains
 * outstanding callbacks and both of the store's queues before the members, and the folders, are
 * destroyed.
 */
#include "testing/clientlog/tallyline_flags_store.h"

#include <future>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineBrindleConfiguration.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/bundle.h"
#include "testing/brindle/brindle_store_writer.h"

namespace vt_testing {

using experiments::quaver::Param;

TallylineFlagsStore::TallylineFlagsStore() {
  store_ = BRDFlatFileBrindle::initWithClock(
      clock_, nullptr, nullptr, internal_,
      [service = sync_service_] { return service; },
      platform::SerialQueue::Create("BRDFlatFileBrindle"));
  tracked_ = std::make_shared<TrackingBrindle>(store_);
}

// roots_ is declared first, so it is destroyed after this body has drained the store.
TallylineFlagsStore::~TallylineFlagsStore() {
  // A sync answers after its caller returned; its last steps still use the
  // folders this object removes.
  tracked_->WaitForCallbacks();
  // An empty Sync returns only after the work already queued has run; the barrier then does the
  // same for the completion queue.
  store_->workQueue()->Sync([] {});
  store_->completionQueue()->BarrierSync([] {});
}

Param TallylineFlagsStore::Bool(const std::string& name, bool value) {
  Param param;
  param.set_name(name);
  param.set_bool_value(value);
  // The value type is set alongside the value itself, for each typed Param.
  param.set_value_type(Param::BOOL_VALUE);
  return param;
}

Param TallylineFlagsStore::Int(const std::string& name, int64_t value) {
  Param param;
  param.set_name(name);
  param.set_int_value(value);
  param.set_value_type(Param::INT_VALUE);
  return param;
}

void TallylineFlagsStore::Commit(const std::vector<Param>& params) {
  const std::string package =
      TLYTallylineBrindleConfiguration::brindlePackageName();
  BrindleStoreWriter::WriteRegistration(BrindleStoreWriter::Registration(
      package, 1, platform::Bundle::Main()->identifier(), 1));
  experiments::brindle::ios::ConfigurationSnapshot snapshot;
  snapshot.set_snapshot_token("snap");
  auto* partition = snapshot.mutable_quaver_response()->add_param_partition();
  for (const Param& param : params) *partition->add_param() = param;
  // The hash is computed after every param is added, so it covers all of them.
  snapshot.set_flags_hash(BRDSnapshot::calculateFlagsHashForSnapshot(snapshot));
  BrindleStoreWriter::WriteUncommitted(package, "", snapshot);
  std::promise<void> done;
  // This goes to store_ directly, not tracked_, so it does not count as owed. Both callback
  // arguments are ignored, and the wait ensures that Flags sees the values.
  store_->commitConfiguration(package, "",
                              [&done](auto, auto) { done.set_value(); });
  done.get_future().wait();
}

std::shared_ptr<TLYTallylineFlags> TallylineFlagsStore::Flags() {
  return std::make_shared<TLYTallylineFlags>(
      BRDBrindleFlags::initWithPackageName(
          TLYTallylineBrindleConfiguration::brindlePackageName(), "", store_,
          false));
}

}  // namespace vt_testing
