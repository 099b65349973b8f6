/*
 * Each report becomes a task on the session looper, so the session's method runs there and not on
 * the reporting thread. The task captures the session pointer and, for failures, the status by
 * value, so it does not depend on the caller's status after the call.
 */
#include "privacy/net/tundra/datapath/session_notifications.h"

namespace privacy::tundra::datapath {

void PostDatapathEstablished(
    utils::LooperThread* session_looper,
    DatapathInterface::NotificationInterface* session) {
  // While no session is registered, the report is dropped and nothing is posted.
  if (session == nullptr) return;
  session_looper->Post([session] { session->DatapathEstablished(); });
}

void PostDatapathFailed(utils::LooperThread* session_looper,
                        DatapathInterface::NotificationInterface* session,
                        const absl::Status& status) {
  if (session == nullptr) return;
  // The status is captured by value, so the task holds its own Status object when it runs later.
  session_looper->Post([session, status] { session->DatapathFailed(status); });
}

void PostDatapathPermanentFailure(
    utils::LooperThread* session_looper,
    DatapathInterface::NotificationInterface* session,
    const absl::Status& status) {
  if (session == nullptr) return;
  session_looper->Post(
      [session, status] { session->DatapathPermanentFailure(status); });
}

}  // namespace privacy::tundra::datapath
