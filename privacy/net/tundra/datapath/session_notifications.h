#ifndef PRIVACY_NET_TUNDRA_DATAPATH_SESSION_NOTIFICATIONS_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_SESSION_NOTIFICATIONS_H_

#include "absl/status/status.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath {

// A data path's reports to its session. They are always posted to the
// session's looper, never made on the reporting thread (a forwarder, timer or
// probe thread that may hold locks the session takes). Nothing is posted while
// no session is registered (`session` is null).
void PostDatapathEstablished(utils::LooperThread* session_looper,
                             DatapathInterface::NotificationInterface* session);
void PostDatapathFailed(utils::LooperThread* session_looper,
                        DatapathInterface::NotificationInterface* session,
                        const absl::Status& status);
void PostDatapathPermanentFailure(
    utils::LooperThread* session_looper,
    DatapathInterface::NotificationInterface* session,
    const absl::Status& status);

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_SESSION_NOTIFICATIONS_H_
