/*
 * Finds the running transport among the kept ones, and judges whether a queued report comes from
 * it, releasing older transports as it goes.
 */
#include "privacy/net/tundra/datapath/transport_generations.h"

#include "absl/log/log.h"

namespace privacy::tundra::datapath {

Transport* TransportGenerations::current() const {
  if (current_ == kNone) return nullptr;
  // Returns null if the current generation was never kept.
  for (const auto& [generation, transport] : kept_) {
    if (generation == current_) return transport.get();
  }
  return nullptr;
}

bool TransportGenerations::IsCurrentReport(uint64_t generation,
                                           absl::string_view report) {
  // Drops only strictly older generations. With kept {1,2,3}, a report of generation 3 leaves {3},
  // and the same holds even when that report is stale.
  while (!kept_.empty() && kept_.front().first < generation) {
    kept_.pop_front();
  }
  if (is_current(generation)) return true;
  LOG(INFO) << "Ignoring the " << report << " of packet forwarder #"
            << generation << ", which is no longer the current one.";
  return false;
}

}  // namespace privacy::tundra::datapath
