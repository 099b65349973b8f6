#ifndef PRIVACY_NET_TUNDRA_DATAPATH_FORWARDER_RELAYS_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_FORWARDER_RELAYS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/string_view.h"

namespace privacy::tundra::datapath {

// Tells a data path which of its packet forwarders a report came from.
//
// A forwarder's reports reach its data path as tasks queued on a looper, so a
// report can still be on its way when a network switch, a rekey or a better
// path has replaced that forwarder. Acting on it would act on the forwarder
// that replaced it: a late connected report would cancel the new connection's
// deadline, a late failure would shut the new forwarder down. So every
// forwarder is made with a relay of its own (a `Relay`, implementing the
// forwarder's notification interface) that knows the forwarder's generation,
// and the data path acts only on reports of its current forwarder.
//
// A forwarder keeps a borrowed pointer to its relay in every task it posts, so
// a relay must outlive those tasks. Every forwarder of one data path posts to
// the same looper, which runs tasks in order; a forwarder posts nothing once it
// is stopped, and the next one is made only after that. So when a report of
// one generation runs, every task of an older forwarder has already run, and
// their relays are released then. The others go with the data path, which
// outlives its looper's tasks.
//
// Part of its owner's state: every call needs the owner's mutex.
template <typename Relay>
class ForwarderRelays {
 public:
  ForwarderRelays() = default;
  ForwarderRelays(const ForwarderRelays&) = delete;
  ForwarderRelays& operator=(const ForwarderRelays&) = delete;

  // The relay for a forwarder about to be made, which becomes the current
  // one. `make_relay(generation)` returns it as a std::unique_ptr<Relay>;
  // this object keeps it.
  template <typename MakeRelay>
  Relay* MakeCurrent(MakeRelay make_relay) {
    const uint64_t generation = ++last_generation_;
    relays_.emplace_back(generation, make_relay(generation));
    current_generation_ = generation;
    return relays_.back().second.get();
  }

  // The current forwarder was stopped (shut down, replaced, or the data path
  // stopped): no report is current until the next forwarder is made.
  void ClearCurrent() { current_generation_ = kNone; }

  // Whether a report of the forwarder of `generation`, which is running now
  // on the forwarders' looper, comes from the current forwarder. If not, logs
  // (info) that the report, named by `report`, is ignored.
  bool IsCurrent(uint64_t generation, absl::string_view report) {
    while (!relays_.empty() && relays_.front().first < generation) {
      relays_.pop_front();
    }
    if (generation == current_generation_) return true;
    LOG(INFO) << "Ignoring the " << report << " of packet forwarder #"
              << generation << ", which is no longer the current one.";
    return false;
  }

 private:
  static constexpr uint64_t kNone = 0;

  uint64_t last_generation_ = kNone;
  uint64_t current_generation_ = kNone;
  // In generation order.
  std::deque<std::pair<uint64_t, std::unique_ptr<Relay>>> relays_;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_FORWARDER_RELAYS_H_
