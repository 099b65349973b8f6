#ifndef PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_GENERATIONS_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_GENERATIONS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "absl/strings/string_view.h"
#include "privacy/net/tundra/datapath/transport.h"

namespace privacy::tundra::datapath {

// The transports of one data path, by generation, and which one is current.
//
// A transport's reports reach the data path as tasks queued on a looper, so a
// report can still be on its way when a network switch, a rekey or a better
// path has replaced that transport. Acting on it would act on the transport
// that replaced it: a late connected report would cancel the new connection's
// deadline, a late failure would shut the new transport down. So every
// transport is made with a generation of its own, and the data path acts only
// on reports of the current generation.
//
// A transport's forwarder may keep a borrowed pointer to its transport in every
// task it posts, so a transport is kept here, after it stopped, until no such
// task can be on its way. Every transport of one data path posts to the same
// looper, which runs tasks in order; a transport posts nothing once it is
// stopped, and the next one starts only after that. So when a report of one
// generation runs, every task of an older transport has already run, and those
// transports are released then. The others go with the data path, which
// outlives its looper's tasks.
//
// Part of its owner's state: every call needs the owner's mutex.
class TransportGenerations {
 public:
  TransportGenerations() = default;
  TransportGenerations(const TransportGenerations&) = delete;
  TransportGenerations& operator=(const TransportGenerations&) = delete;

  // The generation for a transport about to be made.
  uint64_t Next() { return ++last_; }
  // Keeps `transport`, of `generation`, for the tasks that may refer to it.
  void Keep(uint64_t generation, std::shared_ptr<Transport> transport) {
    kept_.emplace_back(generation, std::move(transport));
  }

  // `generation` is the running transport's from now on.
  void MakeCurrent(uint64_t generation) { current_ = generation; }
  // No transport runs until the next MakeCurrent.
  void ClearCurrent() { current_ = kNone; }
  // The running transport, or null.
  Transport* current() const;
  bool is_current(uint64_t generation) const {
    return generation != kNone && generation == current_;
  }

  // Whether a report of the transport of `generation`, which is running now on
  // the report looper, comes from the current transport. If not, logs (info)
  // that the report, named by `report`, is ignored.
  bool IsCurrentReport(uint64_t generation, absl::string_view report);

 private:
  static constexpr uint64_t kNone = 0;

  uint64_t last_ = kNone;
  uint64_t current_ = kNone;
  // In generation order.
  std::deque<std::pair<uint64_t, std::shared_ptr<Transport>>> kept_;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_GENERATIONS_H_
