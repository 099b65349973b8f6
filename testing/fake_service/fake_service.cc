/*
 * Puts one HTTP server on loopback in front of a FakeControlPlane and an EgressServer, and sends
 * each POST to the handler for its path. Start builds the parts in order: the egress first, so
 * that its address can go into the control plane's options; then the server, which answers 503
 * until the control plane exists; then the handler swap. Public-key, initial-data and auth
 * requests go straight to the control plane. Add-egress also installs the exchange's keys in the
 * egress and keeps a rekey verification key per uplink SPI, which path-info updates are later
 * checked against. mu_ guards the refusals, request counts, verification keys and accepted-update
 * count, and add_egress_mu_ lets only one add-egress exchange run at a time.
 */
#include "testing/fake_service/fake_service.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "privacy/net/tundra/utils/json_util.h"
#include "testing/control_plane/fake_egress.h"
#include "tink/signature/signature_config.h"

namespace privacy::tundra::fakes {
namespace {

using ::nlohmann::json;
using ::vt_testing::HttpServerRequest;
using ::vt_testing::HttpServerResponse;

constexpr char kJsonType[] = "application/json";
constexpr char kProtoType[] = "application/x-protobuf";
constexpr char kApiKeyHeader[] = "X-Vntr-Api-Key";
constexpr char kAuthorizationHeader[] = "Authorization";
// The token handed out when the control plane accepts any.
constexpr char kAnyAccessToken[] = "fake-service-access-token";

struct ServicePath {
  FakeService::Service service;
  const char* path;
};

// PathOf and ServiceAt both scan this table, so a service left out of it gets "/" from PathOf and
// can never be reached through ServiceAt.
constexpr ServicePath kServicePaths[] = {
    {FakeService::Service::kPublicKey, "/publickey"},
    {FakeService::Service::kInitialData, "/v1/getInitialData"},
    {FakeService::Service::kAuth, "/auth"},
    {FakeService::Service::kAddEgress, "/addegress"},
    {FakeService::Service::kPathInfo, "/updatepathinfo"},
    {FakeService::Service::kToken, "/token"},
    {FakeService::Service::kUserInfo, "/oauth2/v3/userinfo"},
};

const char* PathOf(FakeService::Service service) {
  for (const ServicePath& entry : kServicePaths) {
    if (entry.service == service) return entry.path;
  }
  return "/";
}

// Matches the exact text only, so "/auth/" or "/auth?x=1" finds no service and Answer replies 404.
std::optional<FakeService::Service> ServiceAt(absl::string_view path) {
  for (const ServicePath& entry : kServicePaths) {
    if (path == entry.path) return entry.service;
  }
  return std::nullopt;
}

HttpServerResponse JsonReply(int status, const json& body) {
  return HttpServerResponse::Text(status, kJsonType, utils::JsonToString(body));
}

// An HTTP error: the client keeps no body of it anyway.
HttpServerResponse ErrorReply(int status) {
  // Gives the status with an empty JSON body.
  return HttpServerResponse::Text(status, kJsonType, "");
}

// The engine's form of a request, as FakeControlPlane reads it.
HttpRequest ToEngineRequest(const HttpServerRequest& request, std::string url) {
  HttpRequest engine;
  engine.set_url(std::move(url));
  // Header names are matched in any case, as HTTP has it.
  for (const char* name : {kApiKeyHeader, kAuthorizationHeader}) {
    if (std::optional<std::string> value = request.Header(name)) {
      (*engine.mutable_headers())[name] = *std::move(value);
    }
  }
  // An absent header compares unequal, so the body goes in as JSON. A content type with
  // parameters, such as "application/x-protobuf; charset=x", also fails this exact match and is
  // treated as JSON.
  if (request.Header("Content-Type") == kProtoType) {
    engine.set_proto_body(request.body);
  } else {
    engine.set_json_body(request.body);
  }
  return engine;
}

HttpServerResponse FromEngineResponse(const HttpResponse& response) {
  const int status = response.status().code();
  if (response.has_proto_body()) {
    return HttpServerResponse::Text(status, kProtoType, response.proto_body());
  }
  return HttpServerResponse::Text(status, kJsonType, response.json_body());
}

// "Bearer abc" yields "abc". A missing header, another scheme, or "bearer abc" (ConsumePrefix is
// case-sensitive) yields "", which AnswerUserInfo treats as a wrong token.
std::string BearerToken(const HttpServerRequest& request) {
  std::optional<std::string> value = request.Header(kAuthorizationHeader);
  if (!value.has_value()) return "";
  absl::string_view token = *value;
  return absl::ConsumePrefix(&token, "Bearer ") ? std::string(token) : "";
}

}  // namespace

absl::StatusOr<std::unique_ptr<FakeService>> FakeService::Start(
    FakeServiceOptions options) {
  // Rekey and path-info signatures are checked with Tink's Ed25519, which a
  // process of its own has not registered yet.
  if (absl::Status registered = ::crypto::tink::SignatureConfig::Register();
      !registered.ok()) {
    return registered;
  }
  std::unique_ptr<FakeService> service(new FakeService(std::move(options)));
  // The egress starts first because the control plane's options below need its address.
  absl::StatusOr<std::unique_ptr<EgressServer>> egress = EgressServer::Start(
      service->options_.egress_port, service->options_.listen_address,
      service->options_.gateway_interface);
  if (!egress.ok()) return egress.status();
  service->egress_ = *std::move(egress);

  // Until the control plane exists, the server answers that it is not there.
  absl::StatusOr<std::unique_ptr<vt_testing::LoopbackHttpServer>> server =
      vt_testing::LoopbackHttpServer::Start(
          [](const HttpServerRequest&) { return ErrorReply(503); },
          service->options_.http_port, service->options_.listen_address);
  if (!server.ok()) return server.status();
  service->server_ = *std::move(server);

  // Works on a copy, so options_.control_plane keeps the caller's values; AccessToken and
  // AnswerPathInfo read those values later.
  FakeControlPlaneOptions control_plane = service->options_.control_plane;
  control_plane.public_key_url = service->Url(Service::kPublicKey);
  control_plane.initial_data_url = service->Url(Service::kInitialData);
  control_plane.auth_url = service->Url(Service::kAuth);
  control_plane.add_egress_url = service->Url(Service::kAddEgress);
  control_plane.egress.egress_point_sock_addr = {service->egress_address()};
  control_plane.egress.mss_detection_sock_addr = {service->egress_address()};
  service->control_plane_ =
      std::make_unique<FakeControlPlane>(std::move(control_plane));
  // The raw pointer stays valid for the server's threads because the destructor stops the server
  // before anything else goes away.
  service->server_->SetHandler(
      [raw = service.get()](const HttpServerRequest& request) {
        return raw->Answer(request);
      });
  return service;
}

FakeService::FakeService(FakeServiceOptions options)
    : options_(std::move(options)) {}

// Stop joins the server's handler threads first, so no Answer is still running while
// control_plane_ and egress_ are destroyed after it.
FakeService::~FakeService() {
  // The server first: its threads call into everything else, and read
  // server_ itself, so they are joined before the pointer changes.
  if (server_ != nullptr) server_->Stop();
  server_.reset();
  control_plane_.reset();
  egress_.reset();
}

std::string FakeService::Url(Service service) const {
  return server_->Url(PathOf(service));
}

std::string FakeService::identity_provider_url() const {
  return server_->Url("");
}

uint16_t FakeService::http_port() const { return server_->port(); }

std::string FakeService::forvik_hostname_suffix() { return ".zarn.test"; }

std::vector<std::pair<std::string, std::string>>
FakeService::ClientStartOptions() const {
  // The keys are the option names the client reads its endpoints under; the apiKey entry is added
  // only when the control plane expects one.
  std::vector<std::pair<std::string, std::string>> start_options = {
      {"ulmetPublicSigningKeyURL", Url(Service::kPublicKey)},
      {"initialDataURL", Url(Service::kInitialData)},
      {"ulmetURL", Url(Service::kAuth)},
      {"halvaneURL", Url(Service::kAddEgress)},
      {"forvikHostnameOverride", options_.listen_address},
  };
  if (options_.control_plane.expected_api_key.has_value()) {
    start_options.emplace_back("apiKey",
                               *options_.control_plane.expected_api_key);
  }
  return start_options;
}

void FakeService::RefuseWith(Service service, int http_status) {
  std::lock_guard<std::mutex> lock(mu_);
  // A status of 0 lifts the refusal, so that service's requests reach its handler again.
  if (http_status == 0) {
    refusals_.erase(service);
  } else {
    refusals_[service] = http_status;
  }
}

void FakeService::StopAnswering() { server_->HoldReplies(); }

void FakeService::ResumeAnswering() { server_->ReleaseReplies(); }

bool FakeService::WaitForHeldRequests(int count, absl::Duration limit) const {
  return server_->WaitForHeldReplies(static_cast<size_t>(count), limit);
}

int FakeService::requests(Service service) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = requests_.find(service);
  return it == requests_.end() ? 0 : it->second;
}

// Answer's notify_all wakes this wait after each counted request. It returns false when `limit`
// passes before the count for `service` reaches `count`.
bool FakeService::WaitForRequests(Service service, int count,
                                  absl::Duration limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, absl::ToChronoNanoseconds(limit), [&] {
    auto it = requests_.find(service);
    return it != requests_.end() && it->second >= count;
  });
}

int FakeService::accepted_path_info_updates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_path_info_updates_;
}

std::string FakeService::AccessToken() const {
  // With no expected token configured, the constant token is issued, and AnswerUserInfo then
  // demands that same constant.
  return options_.control_plane.expected_oauth_token.empty()
             ? kAnyAccessToken
             : options_.control_plane.expected_oauth_token;
}

HttpServerResponse FakeService::Answer(const HttpServerRequest& request) {
  const std::optional<Service> service = ServiceAt(request.path);
  // Unknown paths and non-POST methods get 404 and are never counted in requests_.
  if (!service.has_value() || request.method != "POST") return ErrorReply(404);
  HttpServerResponse response = AnswerService(*service, request);
  // Counted once the answer is decided, so that a test waiting for the count
  // sees what the request changed.
  std::lock_guard<std::mutex> lock(mu_);
  // Refused and failed requests count too, since the count is taken after whatever AnswerService
  // returned.
  ++requests_[*service];
  changed_.notify_all();
  return response;
}

HttpServerResponse FakeService::AnswerService(
    Service service, const HttpServerRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The lock is released before the request is forwarded, so RefuseWith may change refusals
    // while an earlier request is still being answered.
    if (auto it = refusals_.find(service); it != refusals_.end()) {
      return ErrorReply(it->second);
    }
  }
  const HttpRequest engine_request = ToEngineRequest(request, Url(service));
  switch (service) {
    case Service::kPublicKey:
      return FromEngineResponse(
          control_plane_->AnswerPublicKey(engine_request));
    case Service::kInitialData:
      return FromEngineResponse(
          control_plane_->AnswerInitialData(engine_request));
    case Service::kAuth:
      return FromEngineResponse(
          control_plane_->AnswerAuthAndSign(engine_request));
    case Service::kAddEgress:
      return AnswerAddEgress(engine_request);
    case Service::kPathInfo:
      return AnswerPathInfo(request);
    case Service::kToken:
      return AnswerToken(request);
    case Service::kUserInfo:
      return AnswerUserInfo(request);
  }
  // Reached only if `service` holds a value outside the cases above.
  return ErrorReply(404);
}

HttpServerResponse FakeService::AnswerAddEgress(const HttpRequest& request) {
  // Held across the control plane's answer and the reads of client_transform_params and
  // egress_uplink_spi below, so a second add-egress request cannot come between them and mix up
  // two exchanges' keys.
  std::lock_guard<std::mutex> exchange_lock(add_egress_mu_);
  HttpResponse response = control_plane_->AnswerAddEgress(request);
  // A refused exchange passes through as the control plane wrote it, and no keys are installed.
  if (response.status().code() != 200) return FromEngineResponse(response);

  absl::StatusOr<json> answer = utils::StringToJson(response.json_body());
  std::optional<TransformParams> client_params =
      control_plane_->client_transform_params();
  // A success body that is not a JSON object, or a control plane with no client parameters to
  // hand, becomes a 500 and installs no keys.
  if (!answer.ok() || !answer->is_object() || !client_params.has_value()) {
    return ErrorReply(500);
  }
  const uint32_t uplink_spi = control_plane_->egress_uplink_spi();
  if (!egress_->AddKeys(uplink_spi, *client_params).ok()) {
    return ErrorReply(500);
  }
  // The egress may have moved since the control plane was made: the answer
  // names where it listens now.
  json& dataplane = (*answer)["zarn_dataplane"];
  dataplane["egress_point_sock_addr"] = json::array({egress_address()});
  dataplane["mss_detection_sock_addr"] = json::array({egress_address()});
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Keyed by the uplink SPI, which AnswerPathInfo looks up under the request's session_id; a
    // later exchange with the same SPI replaces the key.
    verification_keys_[uplink_spi] =
        control_plane_->egress_rekey_verification_key();
  }
  return JsonReply(200, *answer);
}

HttpServerResponse FakeService::AnswerPathInfo(
    const HttpServerRequest& request) {
  // A missing header compares unequal to the expected key, so it is refused with 403 as well.
  if (options_.control_plane.expected_api_key.has_value() &&
      request.Header(kApiKeyHeader) !=
          *options_.control_plane.expected_api_key) {
    return ErrorReply(403);
  }
  absl::StatusOr<json> body = utils::StringToJson(request.body);
  if (!body.ok() || !body->is_object()) return ErrorReply(400);
  absl::StatusOr<int64_t> session_id = utils::JsonGetInt(*body, "session_id");
  absl::StatusOr<int64_t> uplink_mtu = utils::JsonGetInt(*body, "uplink_mtu");
  absl::StatusOr<int64_t> downlink_mtu =
      utils::JsonGetInt(*body, "downlink_mtu");
  absl::StatusOr<std::string> encoded_signature =
      utils::JsonGetString(*body, "mtu_update_signature");
  std::string signature;
  // A missing or non-integer field, or a signature that is not valid base64, gives 400 before any
  // key is looked up.
  if (!session_id.ok() || !uplink_mtu.ok() || !downlink_mtu.ok() ||
      !encoded_signature.ok() ||
      !absl::Base64Unescape(*encoded_signature, &signature)) {
    return ErrorReply(400);
  }
  std::string verification_key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = verification_keys_.find(static_cast<uint32_t>(*session_id));
    // The range check rejects values that the cast above wrapped. For example, 4294967301 (2^32 +
    // 5) casts to 5 and could match SPI 5's key, but it exceeds UINT32_MAX and gets 404.
    if (*session_id < 0 || *session_id > UINT32_MAX ||
        it == verification_keys_.end()) {
      return ErrorReply(404);
    }
    verification_key = it->second;
  }
  // For session 7 with MTUs 1400 and 1500, the signed text is "path_info;7;1400;1500".
  const std::string signed_text = absl::StrCat("path_info;", *session_id, ";",
                                               *uplink_mtu, ";", *downlink_mtu);
  if (!VerifyClientSignature(verification_key, signature, signed_text).ok()) {
    return ErrorReply(403);
  }
  std::lock_guard<std::mutex> lock(mu_);
  ++accepted_path_info_updates_;
  return JsonReply(200, json::object());
}

HttpServerResponse FakeService::AnswerToken(const HttpServerRequest& request) {
  absl::StatusOr<json> body = utils::StringToJson(request.body);
  if (!body.ok() || !body->is_object()) return ErrorReply(400);
  absl::StatusOr<std::string> grant_type =
      utils::JsonGetString(*body, "grant_type");
  absl::StatusOr<std::string> refresh_token =
      utils::JsonGetString(*body, "refresh_token");
  // Only the refresh-token grant: the client never signs in here.
  if (!grant_type.ok() || *grant_type != "refresh_token" ||
      !refresh_token.ok() || *refresh_token != options_.refresh_token) {
    return ErrorReply(400);
  }
  json answer;
  answer["access_token"] = AccessToken();
  // The lifetime comes straight from the options, so a test can make the client refresh sooner or
  // later.
  answer["expires_in"] = options_.access_token_lifetime_seconds;
  answer["scope"] = "email";
  answer["token_type"] = "Bearer";
  return JsonReply(200, answer);
}

HttpServerResponse FakeService::AnswerUserInfo(
    const HttpServerRequest& request) {
  // Only the token AccessToken issues is accepted; any other bearer value, or none, gets 401.
  if (BearerToken(request) != AccessToken()) return ErrorReply(401);
  json answer;
  answer["email"] = options_.user_email;
  return JsonReply(200, answer);
}

}  // namespace privacy::tundra::fakes
