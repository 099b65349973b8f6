#ifndef TESTING_FAKE_SERVICE_FAKE_SERVICE_H_
#define TESTING_FAKE_SERVICE_FAKE_SERVICE_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/fake_service/egress_server.h"
#include "testing/http_server/loopback_http_server.h"

namespace privacy::tundra::fakes {

struct FakeServiceOptions {
  // Where the control plane (TCP) and the egress (UDP) listen on 127.0.0.1;
  // 0 lets the system choose.
  uint16_t http_port = 0;
  uint16_t egress_port = 0;
  // The IPv4 address both listen on: 127.0.0.1, or an address of this host
  // that a client in another network namespace reaches.
  std::string listen_address = "127.0.0.1";
  // When set, the egress runs as a gateway to this TUN device (created here,
  // needs CAP_NET_ADMIN) instead of answering by itself: see EgressServer.
  std::string gateway_interface;
  // The control plane's answers and checks. Its URLs and egress addresses
  // are replaced by the fake service's own.
  FakeControlPlaneOptions control_plane;
  // The identity provider: the refresh token it accepts, the lifetime of the
  // access tokens it hands out (control_plane.expected_oauth_token, or a
  // fixed token when that accepts any), and the e-mail address it reports.
  std::string refresh_token = "test-refresh-token";
  int64_t access_token_lifetime_seconds = 3600;
  std::string user_email = "user@example.test";
};

// A fake of the maker's services for running the real client against, in a
// test or as a standalone program: the control plane over HTTP on 127.0.0.1
// (public key, initial data, auth-and-sign, add-egress and path-info update,
// plus the OAuth token and user-information endpoints of the identity
// provider) and the egress as a UDP peer on 127.0.0.1 (EgressServer).
//
// The control plane's answers come from FakeControlPlane, which blind-signs
// with real RSA keys and checks the tokens, the OAuth token, the API key and
// the rekey signatures; every accepted add-egress exchange installs its keys
// in the egress and names the egress's current address. A path-info update is
// accepted when its signature verifies under the verification key of its
// session's latest exchange.
//
// Failure hooks: refuse one service with an HTTP status, stop answering
// altogether, make the egress silent or move it.
//
// Thread-safe: the HTTP server answers each connection on a thread of its
// own.
class FakeService {
 public:
  enum class Service {
    kPublicKey,
    kInitialData,
    kAuth,
    kAddEgress,
    kPathInfo,
    kToken,
    kUserInfo,
  };

  // The address the data-plane controller's host name should resolve to (the
  // listen address); the client is told to use it instead of resolving.
  static constexpr char kForvikAddress[] = "127.0.0.1";

  static absl::StatusOr<std::unique_ptr<FakeService>> Start(
      FakeServiceOptions options = {});
  // Answers what it holds back, then stops both servers.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The URL of `service`; the path is fixed per service ("/publickey",
  // "/v1/getInitialData", "/auth", "/addegress", "/updatepathinfo", "/token",
  // "/oauth2/v3/userinfo").
  std::string Url(Service service) const;
  // The identity provider, under which the token and user-information
  // endpoints lie.
  std::string identity_provider_url() const;
  uint16_t http_port() const;
  std::string egress_address() const { return egress_->address(); }
  const FakeServiceOptions& options() const { return options_; }

  // What a client needs besides its defaults, as start options of the
  // tunnel's text values: the four service URLs, "forvikHostnameOverride",
  // and "apiKey" when the control plane expects one. The host suffix that
  // the auth answer's controller host name passes is forvik_hostname_suffix()
  // ("forvikHostnameSuffix", an array), and the refresh token goes to the
  // OAuth token source.
  std::vector<std::pair<std::string, std::string>> ClientStartOptions() const;
  static std::string forvik_hostname_suffix();

  // Failure hooks. `RefuseWith` answers every later request of `service`
  // with `http_status` and no body; 0 answers normally again.
  void RefuseWith(Service service, int http_status);
  // Every later request waits, unanswered, until ResumeAnswering.
  void StopAnswering();
  void ResumeAnswering();
  // Blocks until `count` requests are held unanswered at once; false when
  // `limit` of real time passed first.
  bool WaitForHeldRequests(int count,
                           absl::Duration limit = absl::Seconds(30)) const;
  EgressServer& egress() { return *egress_; }
  FakeControlPlane& control_plane() { return *control_plane_; }

  // Requests answered so far (refused ones included).
  int requests(Service service) const;
  // Blocks until `count` requests of `service` were answered; false when
  // `limit` of real time passed first (a safety net, not a timing check).
  bool WaitForRequests(Service service, int count,
                       absl::Duration limit = absl::Seconds(30)) const;
  // Path-info updates whose signature verified.
  int accepted_path_info_updates() const;

 private:
  explicit FakeService(FakeServiceOptions options);

  vt_testing::HttpServerResponse Answer(
      const vt_testing::HttpServerRequest& request);
  vt_testing::HttpServerResponse AnswerService(
      Service service, const vt_testing::HttpServerRequest& request);
  vt_testing::HttpServerResponse AnswerAddEgress(const HttpRequest& request);
  vt_testing::HttpServerResponse AnswerPathInfo(
      const vt_testing::HttpServerRequest& request);
  vt_testing::HttpServerResponse AnswerToken(
      const vt_testing::HttpServerRequest& request);
  vt_testing::HttpServerResponse AnswerUserInfo(
      const vt_testing::HttpServerRequest& request);
  std::string AccessToken() const;

  const FakeServiceOptions options_;
  std::unique_ptr<EgressServer> egress_;
  std::unique_ptr<FakeControlPlane> control_plane_;
  std::unique_ptr<vt_testing::LoopbackHttpServer> server_;

  // One add-egress exchange at a time, so that the keys the egress installs
  // are those of the answer being sent.
  std::mutex add_egress_mu_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<Service, int> refusals_;  // guarded by mu_
  std::map<Service, int> requests_;  // guarded by mu_
  // The rekey verification key of each session's latest exchange, by uplink
  // SPI: it checks the session's path-info updates.
  std::map<uint32_t, std::string> verification_keys_;  // guarded by mu_
  int accepted_path_info_updates_ = 0;                 // guarded by mu_
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_FAKE_SERVICE_FAKE_SERVICE_H_
