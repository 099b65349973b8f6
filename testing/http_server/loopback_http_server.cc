#include "testing/http_server/loopback_http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace vt_testing {
namespace {

// A self-signed P-256 certificate for 127.0.0.1 (valid until 2126) and its key,
// made for these tests alone: no client has reason to trust it.
constexpr char kUntrustedKeyPem[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgLoArlEzkvn+4MhbF
DvhOETD1qnZUFT6EMyQFxnoZWGOhRANCAATFUn9vsW7/E5l94BDUaOqvAEDuA1jk
oJhxJISHsejRHohatp0/FlI8laGAtt1EQamssTD2SJ3FDTASvwWQnfyw
-----END PRIVATE KEY-----
)";
constexpr char kUntrustedCertificatePem[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUMGnZPJJwqyyWCqN/PY0Fp//b9TQwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNDE1MjQwN1oYDzIxMjYxMTIw
MTUyNDA3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATFUn9vsW7/E5l94BDUaOqvAEDuA1jkoJhxJISHsejRHohatp0/FlI8
laGAtt1EQamssTD2SJ3FDTASvwWQnfywo2QwYjAdBgNVHQ4EFgQUcr6W+PYUgM64
8qTiOxgWFOC2CRowHwYDVR0jBBgwFoAUcr6W+PYUgM648qTiOxgWFOC2CRowDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IB8E24V7d9MjRMbYlPenpCULQFm3ZQaq2bFpwE3g49f2AiBCyYmyEmU78nmcjjJf
onXllh4/3iClp7Y/cGoNcndFpQ==
-----END CERTIFICATE-----
)";

}  // namespace

std::optional<std::string> HttpServerRequest::Header(
    absl::string_view name) const {
  for (const auto& [field_name, value] : headers) {
    if (absl::EqualsIgnoreCase(field_name, name)) return value;
  }
  return std::nullopt;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with every "%XY" turned into its byte; a "%" not followed by two
// hexadecimal digits stays as it is.
std::string PercentDecode(absl::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 +
                                          HexDigit(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

}  // namespace

std::vector<HttpServerRequest::QueryItem> HttpServerRequest::QueryItems()
    const {
  std::vector<QueryItem> items;
  if (!query.has_value()) return items;
  for (absl::string_view item : absl::StrSplit(*query, '&')) {
    const size_t equals = item.find('=');
    if (equals == absl::string_view::npos) {
      items.push_back({PercentDecode(item), std::nullopt});
    } else {
      items.push_back({PercentDecode(item.substr(0, equals)),
                       PercentDecode(item.substr(equals + 1))});
    }
  }
  return items;
}

int HttpServerRequest::HeaderCount(absl::string_view name) const {
  int count = 0;
  for (const auto& field : headers) {
    if (absl::EqualsIgnoreCase(field.first, name)) ++count;
  }
  return count;
}

HttpServerResponse HttpServerResponse::Text(int status,
                                            absl::string_view content_type,
                                            std::string body) {
  HttpServerResponse response;
  response.status = status;
  if (!content_type.empty()) {
    response.headers.emplace_back("Content-Type", std::string(content_type));
  }
  response.body = std::move(body);
  return response;
}

// A request while it arrives.
struct PendingRequest {
  HttpServerRequest request;
  bool head_seen = false;
};

struct LoopbackHttpServerCallbacks {
  // Called with the request target as sent, before the server splits the
  // query off: the one place where the query is seen undecoded.
  static void* OnRequestTarget(void* self, const char* uri,
                               MHD_Connection* connection) {
    auto* pending = new PendingRequest;
    const absl::string_view target(uri == nullptr ? "" : uri);
    const size_t question = target.find('?');
    if (question != absl::string_view::npos) {
      pending->request.query = std::string(target.substr(question + 1));
    }
    return pending;
  }

  static MHD_Result CollectHeader(void* request, MHD_ValueKind kind,
                                  const char* key, size_t key_size,
                                  const char* value, size_t value_size) {
    static_cast<HttpServerRequest*>(request)->headers.emplace_back(
        std::string(key, key_size),
        value == nullptr ? std::string() : std::string(value, value_size));
    return MHD_YES;
  }

  // Called once when the head has arrived, once per piece of the body, and
  // once more when the request is complete: then it answers.
  static MHD_Result OnRequest(void* self, MHD_Connection* connection,
                              const char* url, const char* method,
                              const char* version, const char* upload_data,
                              size_t* upload_data_size, void** request_state) {
    auto* pending = static_cast<PendingRequest*>(*request_state);
    if (pending == nullptr) {
      pending = new PendingRequest;
      *request_state = pending;
    }
    HttpServerRequest* request = &pending->request;
    if (!pending->head_seen) {
      pending->head_seen = true;
      request->method = method;
      request->path = url;
      MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectHeader,
                                  request);
      return MHD_YES;
    }
    if (*upload_data_size > 0) {
      request->body.append(upload_data, *upload_data_size);
      *upload_data_size = 0;
      return MHD_YES;
    }
    HttpServerResponse reply =
        static_cast<LoopbackHttpServer*>(self)->Answer(*request);
    if (reply.close_connection) return MHD_NO;
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    for (const auto& [name, value] : reply.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    MHD_Result queued = MHD_queue_response(
        connection, static_cast<unsigned int>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static void OnRequestEnded(void* self, MHD_Connection* connection,
                             void** request_state,
                             MHD_RequestTerminationCode reason) {
    delete static_cast<PendingRequest*>(*request_state);
    *request_state = nullptr;
  }
};

absl::StatusOr<std::unique_ptr<LoopbackHttpServer>> LoopbackHttpServer::Start(
    Handler handler, uint16_t port, const std::string& address) {
  return StartServer(std::move(handler), /*tls=*/false, port, address);
}

absl::StatusOr<std::unique_ptr<LoopbackHttpServer>>
LoopbackHttpServer::StartWithUntrustedTls(Handler handler) {
  return StartServer(std::move(handler), /*tls=*/true);
}

absl::StatusOr<std::unique_ptr<LoopbackHttpServer>>
LoopbackHttpServer::StartServer(Handler handler, bool tls, uint16_t port,
                                const std::string& bind_address) {
  std::unique_ptr<LoopbackHttpServer> server(
      new LoopbackHttpServer(std::move(handler)));
  server->tls_ = tls;
  server->address_ = bind_address;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1) {
    return absl::InvalidArgumentError(
        absl::StrCat("not an IPv4 address: ", bind_address));
  }
  const unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD |
                             MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
  if (tls) {
    server->daemon_ = MHD_start_daemon(
        flags | MHD_USE_TLS, /*port=*/0, /*apc=*/nullptr, /*apc_cls=*/nullptr,
        &LoopbackHttpServerCallbacks::OnRequest, server.get(),
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_NOTIFY_COMPLETED,
        &LoopbackHttpServerCallbacks::OnRequestEnded, server.get(),
        MHD_OPTION_URI_LOG_CALLBACK,
        &LoopbackHttpServerCallbacks::OnRequestTarget, server.get(),
        MHD_OPTION_HTTPS_MEM_KEY, kUntrustedKeyPem, MHD_OPTION_HTTPS_MEM_CERT,
        kUntrustedCertificatePem, MHD_OPTION_END);
  } else {
    server->daemon_ = MHD_start_daemon(
        flags, /*port=*/0, /*apc=*/nullptr, /*apc_cls=*/nullptr,
        &LoopbackHttpServerCallbacks::OnRequest, server.get(),
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_NOTIFY_COMPLETED,
        &LoopbackHttpServerCallbacks::OnRequestEnded, server.get(),
        MHD_OPTION_URI_LOG_CALLBACK,
        &LoopbackHttpServerCallbacks::OnRequestTarget, server.get(),
        MHD_OPTION_END);
  }
  if (server->daemon_ == nullptr) {
    return absl::UnavailableError("The loopback HTTP server did not start.");
  }
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  if (info == nullptr || info->port == 0) {
    return absl::UnavailableError("The loopback HTTP server has no port.");
  }
  server->port_ = info->port;
  return server;
}

void LoopbackHttpServer::Stop() {
  ReleaseReplies();
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

std::string LoopbackHttpServer::Url(absl::string_view path) const {
  return absl::StrCat(tls_ ? "https" : "http", "://", address_, ":", port_,
                      path);
}

void LoopbackHttpServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<HttpServerRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::WaitForRequests(size_t count,
                                         absl::Duration timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, absl::ToChronoMilliseconds(timeout),
                           [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::HoldReplies() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void LoopbackHttpServer::ReleaseReplies() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    ++release_generation_;
  }
  changed_.notify_all();
}

bool LoopbackHttpServer::WaitForHeldReplies(size_t count,
                                            absl::Duration timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, absl::ToChronoMilliseconds(timeout),
                           [&] { return held_ >= count; });
}

HttpServerResponse LoopbackHttpServer::Answer(
    const HttpServerRequest& request) {
  Handler handler;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(request);
    if (holding_) {
      const uint64_t generation = release_generation_;
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return release_generation_ != generation; });
      --held_;
    }
    changed_.notify_all();
    handler = handler_;
  }
  if (!handler) return HttpServerResponse{};
  return handler(request);
}

RefusingLoopbackPort::RefusingLoopbackPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

RefusingLoopbackPort::~RefusingLoopbackPort() {
  if (fd_ >= 0) close(fd_);
}

std::string RefusingLoopbackPort::Url(absl::string_view path) const {
  return absl::StrCat("http://127.0.0.1:", port_, path);
}

}  // namespace vt_testing
