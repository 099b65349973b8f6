#ifndef PRIVACY_NET_TUNDRA_DATAPATH_STATUS_COPY_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_STATUS_COPY_H_

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"

namespace privacy::tundra::datapath {

// A copy of |status| that shares nothing with it: same code, message and
// payloads, its own representation. Statuses posted to another thread are
// copied this way, so that the two threads never share the reference count of
// one representation (which the distribution's abseil keeps out of reach of
// ThreadSanitizer).
inline absl::Status IndependentCopy(const absl::Status& status) {
  if (status.ok()) return absl::OkStatus();
  absl::Status copy(status.code(), status.message());
  status.ForEachPayload(
      [&copy](absl::string_view type_url, const absl::Cord& payload) {
        copy.SetPayload(type_url, absl::Cord(std::string(payload)));
      });
  return copy;
}

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_STATUS_COPY_H_
