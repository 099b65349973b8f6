#ifndef PRIVACY_NET_TUNDRA_EGRESS_MANAGER_H_
#define PRIVACY_NET_TUNDRA_EGRESS_MANAGER_H_

#include <google/protobuf/duration.pb.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/add_egress_request.h"
#include "privacy/net/tundra/add_egress_response.h"
#include "privacy/net/tundra/http_fetcher.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// The add-egress client of one session. Provisioning hands it the request
// parameters of the first egress and of every rekey; the manager sends the
// request through its own HTTP client, decodes the answer on its own looper
// ("EgressManager Looper"), keeps the last answer, the uplink SPI of the first
// egress and the request latencies, and reports each outcome by posting an
// event to the receiver's looper. Thread-safe.
class EgressManager {
 public:
  enum class State {
    kInitialized = 0,
    kEgressSessionCreated = 1,
    kEgressSessionError = 2,
  };

  // Implemented by provisioning. Events are always posted, never called
  // directly, so the receiver never runs under the manager's mutex.
  class NotificationInterface {
   public:
    virtual ~NotificationInterface() = default;
    virtual void EgressAvailable(bool is_rekey) = 0;
    virtual void EgressUnavailable(const absl::Status& status) = 0;
  };

  // The uplink SPI saved before any first answer arrived.
  static constexpr uint32_t kUnsetUplinkSpi = 0xFFFFFFFF;

  // `http_fetcher` is borrowed and must outlive the manager; null is a fatal
  // programming error.
  EgressManager(const TundraConfig& config, HttpFetcherInterface* http_fetcher);
  // Stops and joins the manager's looper (what is queued still runs) before
  // anything else goes. Call Stop first.
  virtual ~EgressManager();

  EgressManager(const EgressManager&) = delete;
  EgressManager& operator=(const EgressManager&) = delete;

  // Both borrowed; called once, before the first request.
  void RegisterNotificationHandler(NotificationInterface* notification,
                                   utils::LooperThread* notification_thread);

  // Sends the add-egress request; the outcome arrives later as an event with
  // `params.is_rekey`. Always OK.
  absl::Status GetEgressNodeForZarnIpSec(
      const AddEgressRequest::ZarnDataplaneRequestParams& params);

  // After Stop no answer changes anything but the latency list.
  void Stop();

  // A copy of the last decoded answer, or NotFound "No Egress response found".
  absl::StatusOr<AddEgressResponse> GetEgressSessionDetails() const;

  // The uplink SPI of this session's first answer; kUnsetUplinkSpi before one.
  // A rekey sends it as the SPI of the egress it replaces.
  uint32_t uplink_spi() const;

  // Moves the held latencies to `egress_latency`.
  void CollectTelemetry(TundraTelemetry* telemetry);
  // The state name, "OK" or the latest failure's text, and the held latencies
  // (kept).
  void GetDebugInfo(EgressDebugInfo* debug_info);

 private:
  friend class EgressManagerTestPeer;

  void DecodeAddEgressResponse(bool is_rekey, const HttpResponse& response);
  absl::Status SaveEgressDetails(const AddEgressResponse& response)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SetState(State state) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable absl::Mutex mutex_;
  std::optional<AddEgressResponse> egress_node_response_
      ABSL_GUARDED_BY(mutex_);
  const TundraConfig config_;
  utils::LooperThread looper_;
  HttpFetcher http_fetcher_;
  NotificationInterface* notification_ ABSL_GUARDED_BY(mutex_) = nullptr;
  utils::LooperThread* notification_thread_ ABSL_GUARDED_BY(mutex_) = nullptr;
  std::atomic<bool> stopped_ = false;
  State state_ ABSL_GUARDED_BY(mutex_) = State::kInitialized;
  absl::Status latest_status_ ABSL_GUARDED_BY(mutex_);
  uint32_t uplink_spi_ ABSL_GUARDED_BY(mutex_) = kUnsetUplinkSpi;
  std::vector<google::protobuf::Duration> latencies_ ABSL_GUARDED_BY(mutex_);
  absl::Time request_time_ ABSL_GUARDED_BY(mutex_) = absl::InfinitePast();
};

// "kInitialized", "kEgressSessionCreated", "kEgressSessionError"; the empty
// text for any other value.
std::string EgressManagerStateName(EgressManager::State state);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_EGRESS_MANAGER_H_
