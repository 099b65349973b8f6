/*
 * Implements the fake sync transport. Send records each transfer, gunzipping its body and parsing
 * it as a sync request when it can. It then takes the next scripted answer under mu_ and completes
 * the fetch on the caller's own thread. The request is recorded and arrived_ signalled before the
 * answer is chosen, so WaitForRequests also sees requests that are never completed. MakeService
 * needs the endpoint to be owned by a std::shared_ptr already.
 */
#include "testing/brindle/fake_sync_endpoint.h"

#include "absl/strings/match.h"
#include "platform/foundation/value.h"
#include "platform/http/gzip_data.h"

namespace vt_testing {

std::optional<std::string> RecordedSyncRequest::Header(
    absl::string_view name) const {
  for (const auto& [field, value] : headers) {
    // The match ignores case, and with duplicate fields the first one in send order wins, since
    // the loop returns on the first hit.
    if (absl::EqualsIgnoreCase(field, name)) return value;
  }
  return std::nullopt;
}

SyncAnswer SyncAnswer::Response(
    const experiments::quaver::ExperimentsAndConfigsResponse& response) {
  // A response goes out as its serialized bytes, so Response is Bytes with the encoding done for
  // the caller.
  return Bytes(response.SerializeAsString());
}

SyncAnswer SyncAnswer::Bytes(std::string bytes) {
  // kind stays at its default kResponse, so the raw bytes are delivered as the fetch's data even
  // if they are no valid response.
  SyncAnswer answer;
  answer.bytes = std::move(bytes);
  return answer;
}

SyncAnswer SyncAnswer::Status(int status) {
  SyncAnswer answer;
  answer.kind = Kind::kStatus;
  answer.status = status;
  return answer;
}

SyncAnswer SyncAnswer::NotConnected() {
  SyncAnswer answer;
  answer.kind = Kind::kNotConnected;
  return answer;
}

SyncAnswer SyncAnswer::BadUrl() {
  SyncAnswer answer;
  answer.kind = Kind::kBadUrl;
  return answer;
}

SyncAnswer SyncAnswer::Never() {
  SyncAnswer answer;
  answer.kind = Kind::kNever;
  return answer;
}

void FakeSyncEndpoint::Send(
    platform::SessionTransfer transfer,
    absl::AnyInvocable<void(platform::HttpFetchResult)> done) {
  RecordedSyncRequest recorded;
  recorded.comment = transfer.comment;
  recorded.url = transfer.url;
  recorded.method = transfer.method;
  recorded.headers = transfer.headers;
  recorded.timeout = transfer.timeout;
  if (transfer.body.has_value()) {
    // A body that fails to gunzip leaves both body and request empty. A body that gunzips but does
    // not parse keeps body and leaves request empty.
    recorded.body = platform::GunzippedData(*transfer.body);
    if (recorded.body.has_value()) {
      experiments::quaver::ExperimentsAndConfigsRequest request;
      if (request.ParseFromString(*recorded.body)) recorded.request = request;
    }
  }
  // A default answer is kResponse with empty bytes, which is what every request gets once the
  // script is used up.
  SyncAnswer answer;
  {
    base::MutexLock lock(mu_);
    requests_.push_back(std::move(recorded));
    arrived_.SignalAll();
    if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    }
  }
  // before runs after mu_ is released, so it can call back into the endpoint (Script, requests)
  // without blocking on the lock.
  if (answer.before) answer.before();
  if (answer.kind == SyncAnswer::Kind::kNever) {
    base::MutexLock lock(mu_);
    // The completion is kept rather than called or dropped, so the fetch stays pending until the
    // fetcher's own time limit or a stop ends it.
    never_.push_back(std::move(done));
    return;
  }
  platform::HttpFetchResult result;
  switch (answer.kind) {
    case SyncAnswer::Kind::kResponse:
      result.data = std::move(answer.bytes);
      break;
    case SyncAnswer::Kind::kStatus:
      // An HTTP status becomes an error in the HTTP status domain whose code is the status, with
      // no data.
      result.error = platform::Error::Create(
          std::string(platform::kHttpStatusErrorDomain), answer.status);
      break;
    case SyncAnswer::Kind::kNotConnected:
      result.error = platform::MakeUrlLoadingError(
          platform::kUrlLoadingErrorNotConnectedToInternet);
      break;
    case SyncAnswer::Kind::kBadUrl:
      result.error =
          platform::MakeUrlLoadingError(platform::kUrlLoadingErrorBadUrl);
      break;
    case SyncAnswer::Kind::kNever:
      // Not reached, because kNever returned above; listed so the switch covers every kind.
      break;
  }
  // done runs synchronously on the sending thread, with mu_ no longer held.
  done(std::move(result));
}

void FakeSyncEndpoint::Script(SyncAnswer answer) {
  base::MutexLock lock(mu_);
  script_.push_back(std::move(answer));
}

std::vector<RecordedSyncRequest> FakeSyncEndpoint::requests() const {
  base::MutexLock lock(mu_);
  return requests_;
}

bool FakeSyncEndpoint::WaitForRequests(size_t count,
                                       absl::Duration timeout) const {
  base::MutexLock lock(mu_);
  // The predicate is checked under mu_ before any wait, so earlier requests count at once: with 2
  // recorded and count 1 it returns true immediately.
  return arrived_.WaitFor(mu_, timeout, [&] {
    mu_.AssertHeld();
    return requests_.size() >= count;
  });
}

std::shared_ptr<platform::SessionFetcherService> FakeSyncEndpoint::MakeService(
    platform::Clock& clock) {
  // shared_from_this requires that a std::shared_ptr already own the endpoint, as in the harness
  // and the header's example.
  return std::make_shared<platform::SessionFetcherService>(shared_from_this(),
                                                           clock);
}

}  // namespace vt_testing
