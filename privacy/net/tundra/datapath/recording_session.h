#ifndef PRIVACY_NET_TUNDRA_DATAPATH_RECORDING_SESSION_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_RECORDING_SESSION_H_

#include <cstddef>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath::testing {

// The session's side of DatapathInterface::NotificationInterface: records each
// call as text ("Established", "Failed <status>", "PermanentFailure <status>")
// with the looper it ran on.
class RecordingSession : public DatapathInterface::NotificationInterface {
 public:
  void DatapathEstablished() override;
  void DatapathFailed(const absl::Status& status) override;
  void DatapathPermanentFailure(const absl::Status& status) override;
  void DoRekey() override {}
  void DoUplinkMtuUpdate(int uplink_mtu, int tunnel_mtu) override {}
  void DoDownlinkMtuUpdate(int downlink_mtu) override {}

  std::vector<std::string> events() const;
  bool all_on_looper(const utils::LooperThread* looper) const;
  bool WaitForEvents(size_t count, absl::Duration timeout);

 private:
  void Add(std::string event);
  mutable absl::Mutex mutex_;
  absl::CondVar changed_;
  std::vector<std::string> events_ ABSL_GUARDED_BY(mutex_);
  std::vector<const utils::LooperThread*> loopers_ ABSL_GUARDED_BY(mutex_);
};

// Runs every task posted to |looper| so far (and what they post, |rounds| deep)
// before returning.
void Drain(utils::LooperThread* looper, int rounds = 3);

}  // namespace privacy::tundra::datapath::testing

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_RECORDING_SESSION_H_
