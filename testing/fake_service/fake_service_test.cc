/*
 * Exercises the fake service through real client code: the desktop OAuth token source against the
 * identity provider, the start options a client is given, an add-egress exchange whose derived
 * keys carry an IPsec-sealed ping through the egress, path-info updates checked against the
 * session's verification key, the refusal and stop-answering hooks, and the standalone program run
 * by fork and exec. The fixture starts a fresh service that requires kApiKey for each test and
 * posts JSON through a shared fetcher; the program test needs no fixture.
 */
#include "testing/fake_service/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/SUBSZarnDesktopOAuthWrapper.h"
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/security/in_memory_keychain.h"
#include "privacy/net/tundra/crypto/session_crypto.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"
#include "privacy/net/tundra/utils/json_util.h"
#include "testing/engine/fake_oauth.h"
#include "testing/fake_service/ip_packets.h"

namespace privacy::tundra::fakes {
namespace {

using ::nlohmann::json;
using Service = FakeService::Service;
using ::privacy::tundra::crypto::SessionCrypto;

constexpr char kApiKey[] = "fake-service-test-api-key";

// Every test starts from an unused service, so request counts and stored verification keys begin
// empty.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServiceOptions options;
    options.control_plane.expected_api_key = kApiKey;
    auto service = FakeService::Start(std::move(options));
    ASSERT_TRUE(service.ok()) << service.status();
    service_ = *std::move(service);
  }

  // `headers` is taken by value and copied onto the request; the URL comes from the service, so
  // the system-chosen port is always the right one.
  HttpResponse Post(Service service, const json& body,
                    std::map<std::string, std::string> headers = {}) {
    HttpRequest request;
    request.set_url(service_->Url(service));
    request.set_json_body(utils::JsonToString(body));
    for (auto& [name, value] : headers) {
      (*request.mutable_headers())[name] = value;
    }
    return fetcher_.PostJson(request);
  }

  // An add-egress request for `crypto`'s key material, as the client sends
  // it without a token.
  json AddEgressBody(SessionCrypto& crypto) {
    // The client's own nonce and public value go out base64-encoded, together with its downlink
    // SPI and the rekey verification key that later checks this session's path-info signatures.
    const SessionCrypto::KeyMaterial mine = crypto.GetMyKeyMaterial();
    json zarn;
    zarn["client_nonce"] = absl::Base64Escape(mine.nonce);
    zarn["client_public_value"] = absl::Base64Escape(mine.public_value);
    zarn["dataplane_protocol"] = "IPSEC";
    zarn["downlink_spi"] = crypto.downlink_spi();
    zarn["rekey_verification_key"] =
        absl::Base64Escape(*crypto.GetRekeyVerificationKey());
    zarn["suite"] = "AES256_GCM";
    json body;
    body["zarn"] = zarn;
    return body;
  }

  // `signed_downlink` is separate from `downlink` so that a case can sign values other than those
  // it sends; the signed text for session 7, uplink 1400 and signed downlink 1280 is
  // "path_info;7;1400;1280".
  json PathInfoBody(SessionCrypto& crypto, uint32_t session_id, int uplink,
                    int downlink, int signed_downlink) {
    json body;
    body["apn_type"] = "zarn";
    body["control_plane_sock_addr"] = "127.0.0.1:1849";
    body["downlink_mtu"] = downlink;
    body["mtu_update_signature"] =
        absl::Base64Escape(*crypto.GenerateSignature(absl::StrCat(
            "path_info;", session_id, ";", uplink, ";", signed_downlink)));
    body["session_id"] = session_id;
    body["uplink_mtu"] = uplink;
    // Left empty: the service checks the signature with the key stored from the session's
    // add-egress exchange, not with one the update carries.
    body["verification_key"] = "";
    return body;
  }

  std::unique_ptr<FakeService> service_;
  ZarnHttpFetcher fetcher_;
};

TEST_F(FakeServiceTest, IdentityProviderServesTheDesktopOAuthTokenSource) {
  SUBSZarnDesktopOAuthWrapper oauth(
      std::make_unique<ZarnHttpFetcher>(),
      std::make_unique<desktop::LocalSecureStorageMac>(
          std::make_shared<platform::InMemoryKeychain>()),
      std::make_unique<RealClock>(), service_->identity_provider_url());
  oauth.setRefreshToken(service_->options().refresh_token);

  std::optional<std::string> token;
  oauth.oauthTokenWithCompletion(
      [&](std::optional<std::string> value, platform::ErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        token = value;
      });
  // The assertion directly after the call relies on the completion having run before
  // oauthTokenWithCompletion returned.
  EXPECT_EQ(token, FakeOAuth::kDefaultToken);
  std::optional<std::string> email;
  oauth.userEmailWithCompletion([&](std::optional<std::string> value,
                                    platform::ErrorPtr) { email = value; });
  EXPECT_EQ(email, service_->options().user_email);

  json wrong_grant;
  wrong_grant["grant_type"] = "refresh_token";
  wrong_grant["refresh_token"] = "someone else's";
  // A refresh token other than options().refresh_token is a bad grant (400); an unknown bearer
  // token at user information is unauthorized (401).
  EXPECT_EQ(Post(Service::kToken, wrong_grant).status().code(), 400);
  EXPECT_EQ(Post(Service::kUserInfo, json::object(),
                 {{"Authorization", "Bearer wrong"}})
                .status()
                .code(),
            401);
}

TEST_F(FakeServiceTest, ClientStartOptionsNameTheServersOwnUrls) {
  std::map<std::string, std::string> options;
  for (const auto& [name, value] : service_->ClientStartOptions()) {
    options[name] = value;
  }
  const std::string base =
      absl::StrCat("http://127.0.0.1:", service_->http_port());
  EXPECT_EQ(options["ulmetURL"], base + "/auth");
  EXPECT_EQ(options["ulmetPublicSigningKeyURL"], base + "/publickey");
  EXPECT_EQ(options["halvaneURL"], base + "/addegress");
  EXPECT_EQ(options["initialDataURL"], base + "/v1/getInitialData");
  EXPECT_EQ(options["forvikHostnameOverride"], "127.0.0.1");
  EXPECT_EQ(options["apiKey"], kApiKey);
}

// The add-egress exchange gives the client the keys that the egress server
// speaks, and the session's verification key then checks its path-info
// updates.
TEST_F(FakeServiceTest, AddEgressKeysTheEgressAndPathInfoIsSignedBySession) {
  TundraConfig config;
  config.set_datapath_protocol(TundraConfig::IPSEC);
  auto crypto = SessionCrypto::Create(config);
  ASSERT_TRUE(crypto.ok()) << crypto.status();

  // The first request lacks the API key header and is refused with 403; the same body with the
  // header then succeeds.
  EXPECT_EQ(Post(Service::kAddEgress, AddEgressBody(**crypto)).status().code(),
            403)
      << "the API key is required";
  HttpResponse response = Post(Service::kAddEgress, AddEgressBody(**crypto),
                               {{"X-Vntr-Api-Key", kApiKey}});
  ASSERT_EQ(response.status().code(), 200);
  absl::StatusOr<json> answer = utils::StringToJson(response.json_body());
  ASSERT_TRUE(answer.ok());
  const json& dataplane = (*answer)["zarn_dataplane"];
  // The answer names the egress's current address as a one-element array.
  EXPECT_EQ(dataplane["egress_point_sock_addr"],
            json::array({service_->egress_address()}));
  std::string public_value;
  std::string nonce;
  ASSERT_TRUE(absl::Base64Unescape(
      dataplane["egress_point_public_value"].get<std::string>(),
      &public_value));
  ASSERT_TRUE(absl::Base64Unescape(dataplane["server_nonce"].get<std::string>(),
                                   &nonce));
  // Feeding the server's public value and nonce into the client crypto derives the keys the egress
  // installed while answering.
  ASSERT_TRUE((*crypto)->SetRemoteKeyMaterial(public_value, nonce).ok());
  absl::StatusOr<TransformParams> keys = (*crypto)->GetTransformParams();
  ASSERT_TRUE(keys.ok()) << keys.status();
  // This SPI is both what uplink packets carry and the session id that path-info updates name.
  const uint32_t uplink_spi = dataplane["uplink_spi"].get<uint32_t>();

  // One ping through the egress with the keys the client derived.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service_->egress().port());
  // Loopback works here because the fixture keeps the default listen address 127.0.0.1.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            0);
  auto sealer = datapath::ipsec::IpSecEncryptor::Create(uplink_spi, *keys);
  datapath::ipsec::IpSecPacket sealed;
  // The inner addresses need not exist: the egress answers an echo request by swapping source and
  // destination.
  ASSERT_TRUE((*sealer)
                  ->Encrypt(MakeIcmpEchoRequest("10.2.0.7", "192.0.2.7", 5, 6,
                                                "through the egress"),
                            IPProtocol::kIPv4, &sealed)
                  .ok());
  ASSERT_EQ(send(fd, sealed.datagram().data(), sealed.datagram().size(), 0),
            static_cast<ssize_t>(sealed.datagram().size()));
  char buffer[2048];
  // Blocks until the egress sends something back; the test has no receive time limit.
  const ssize_t size = recv(fd, buffer, sizeof(buffer), 0);
  close(fd);
  ASSERT_GT(size, 0);
  // The reply is opened with the same derived keys, showing that both directions use what the
  // exchange set up.
  auto opener = datapath::ipsec::IpSecDecryptor::Create(*keys);
  datapath::ipsec::IpSecPacket opened;
  IPProtocol protocol;
  ASSERT_TRUE((*opener)
                  ->Decrypt(absl::string_view(buffer, size), &opened, &protocol)
                  .ok());
  std::optional<IcmpEcho> reply = ParseIcmpEcho(opened.plaintext());
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->is_reply);
  EXPECT_EQ(reply->payload, "through the egress");

  const std::map<std::string, std::string> api_key = {
      {"X-Vntr-Api-Key", kApiKey}};
  struct Case {
    const char* name;
    json body;
    std::map<std::string, std::string> headers;
    int status;
  };
  // Only "signed" verifies: "signature of other values" sends downlink 1300 but signs 1280 (403),
  // uplink_spi + 1 has no stored key (404), the missing API key gives 403, and an empty object is
  // not a path-info update (400).
  const Case cases[] = {
      {"signed", PathInfoBody(**crypto, uplink_spi, 1400, 1280, 1280), api_key,
       200},
      {"signature of other values",
       PathInfoBody(**crypto, uplink_spi, 1400, 1300, 1280), api_key, 403},
      {"unknown session",
       PathInfoBody(**crypto, uplink_spi + 1, 1400, 1280, 1280), api_key, 404},
      {"no API key",
       PathInfoBody(**crypto, uplink_spi, 1400, 1280, 1280),
       {},
       403},
      {"not path info", json::object(), api_key, 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(Service::kPathInfo, c.body, c.headers).status().code(),
              c.status)
        << c.name;
  }
  // Refused updates do not count, so exactly one of the five cases is tallied.
  EXPECT_EQ(service_->accepted_path_info_updates(), 1);
}

TEST_F(FakeServiceTest, RefusedServiceAnswersTheGivenStatusUntilCleared) {
  json public_key_request;
  public_key_request["get_public_key"] = true;
  const std::map<std::string, std::string> api_key = {
      {"X-Vntr-Api-Key", kApiKey}};
  // A refusal still counts as an answered request, which is why the count below is 2 while kAuth
  // stays at 0.
  service_->RefuseWith(Service::kPublicKey, 503);
  EXPECT_EQ(
      Post(Service::kPublicKey, public_key_request, api_key).status().code(),
      503);
  service_->RefuseWith(Service::kPublicKey, 0);
  HttpResponse answered =
      Post(Service::kPublicKey, public_key_request, api_key);
  EXPECT_EQ(answered.status().code(), 200);
  // The public key is served as PEM text inside the JSON body.
  EXPECT_NE(answered.json_body().find("BEGIN PUBLIC KEY"), std::string::npos);
  EXPECT_EQ(service_->requests(Service::kPublicKey), 2);
  EXPECT_EQ(service_->requests(Service::kAuth), 0);
}

TEST_F(FakeServiceTest, StoppedServiceLeavesTheClientToItsTimeLimit) {
  // The fetcher measures its time limit on this virtual clock, so the 30-second limit passes
  // without real waiting.
  platform::VirtualClock clock;
  ZarnHttpFetcher fetcher(clock);
  service_->StopAnswering();
  HttpResponse response;
  std::thread client([&] {
    HttpRequest request;
    request.set_url(service_->Url(Service::kToken));
    request.set_json_body("{}");
    response = fetcher.PostJson(request);
  });
  // Both waits are needed before advancing: the request must be held by the service and the
  // fetcher must be waiting on the clock, otherwise Advance could run before the fetcher starts
  // its wait and never wake it.
  ASSERT_TRUE(service_->WaitForHeldRequests(1));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(absl::Seconds(30));
  client.join();
  // 408 is the fetcher's own status for a request that ran out of time, not one the service sent.
  EXPECT_EQ(response.status().code(), 408);

  // Resuming answers the held request; only answered requests count, so the count reaches 1 only
  // after this.
  service_->ResumeAnswering();
  ASSERT_TRUE(service_->WaitForRequests(Service::kToken, 1));
}

// The standalone program prints where it listens and ends cleanly on SIGTERM.
TEST(FakeServiceProgramTest, PrintsItsAddressesAndStopsOnSigterm) {
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child writes its stdout into the pipe; both original ends are closed so that only the
    // duplicated descriptor stays open.
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    // FAKE_SERVICE_PROGRAM is the program's path; "--port 0" lets the system choose, and the
    // egress port follows it, so it is also chosen by the system.
    execl(FAKE_SERVICE_PROGRAM, FAKE_SERVICE_PROGRAM, "--port", "0",
          "--api-key", "k", nullptr);
    // Reached only when execl fails; _exit leaves the child without running the parent's exit
    // handlers.
    _exit(127);
  }
  // Closing the parent's write end lets fgets see end of file if the child dies before printing.
  close(output[1]);
  FILE* lines = fdopen(output[0], "r");
  std::map<std::string, std::string> printed;
  char line[512];
  while (fgets(line, sizeof(line), lines) != nullptr) {
    std::pair<std::string, std::string> entry = absl::StrSplit(
        absl::StripTrailingAsciiWhitespace(line), absl::MaxSplits(' ', 1));
    printed[entry.first] = entry.second;
    // The program keeps serving after printing, so reading on to end of file would block; "egress"
    // is the last line when no gateway is set.
    if (entry.first == "egress") break;  // the last line
  }
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fclose(lines);
  // Exit status 0 shows that SIGTERM reached sigwait instead of ending the process.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ASSERT_EQ(printed.count("ulmetURL"), 1u);
  EXPECT_TRUE(absl::StartsWith(printed["ulmetURL"], "http://127.0.0.1:"));
  EXPECT_TRUE(absl::EndsWith(printed["ulmetURL"], "/auth"));
  EXPECT_EQ(printed["apiKey"], "k");
  EXPECT_EQ(printed["forvikHostnameOverride"], "127.0.0.1");
  EXPECT_EQ(printed["refreshToken"], "test-refresh-token");
  EXPECT_TRUE(absl::StartsWith(printed["egress"], "127.0.0.1:"));
}

}  // namespace
}  // namespace privacy::tundra::fakes
