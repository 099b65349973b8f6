// libFuzzer target for the control plane's answers as the engine reads them,
// and for what the engine then does with the addresses they bring: the first
// code that touches an answer of the auth-and-sign, public-key, initial-data
// and add-egress calls.
//
// The first input byte picks the decoder; the rest is the reply body:
//   0: auth-and-sign, JSON body, suffix rule enforced;
//   1: auth-and-sign, JSON body, suffix rule off;
//   2: auth-and-sign, binary body;
//   3: public key, JSON body;
//   4: initial data, binary body;
//   5 and up: add-egress, JSON body; an accepted answer's egress addresses go
//      through the address selector into socket addresses, and its tunnel
//      addresses into IP ranges and socket addresses, as a session would use
//      them.
// Whatever a decoder accepts must be usable as it was checked: every endpoint
// the selector hands out converts to a socket address with its own port, and
// every tunnel range converts to a socket address of its family.
// Build with fuzz/build.sh.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/stubs/logging.h"
#include "privacy/net/tundra/add_egress_response.h"
#include "privacy/net/tundra/auth_and_sign_response.h"
#include "privacy/net/tundra/datapath_address_selector.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/utils/ip_range.h"

namespace {

using ::privacy::tundra::AddEgressResponse;
using ::privacy::tundra::AuthAndSignResponse;
using ::privacy::tundra::DatapathAddressSelector;
using ::privacy::tundra::Endpoint;
using ::privacy::tundra::HttpResponse;
using ::privacy::tundra::NetworkInfo;
using ::privacy::tundra::PublicKeyResponse;
using ::privacy::tundra::TundraConfig;
namespace utils = ::privacy::tundra::utils;

HttpResponse JsonReply(absl::string_view body) {
  HttpResponse response;
  response.mutable_status()->set_code(200);
  response.set_json_body(std::string(body));
  return response;
}

HttpResponse ProtoReply(absl::string_view body) {
  HttpResponse response;
  response.mutable_status()->set_code(200);
  response.set_proto_body(std::string(body));
  return response;
}

TundraConfig Config() {
  TundraConfig config;
  config.add_forvik_hostname_suffix(".vantor.invalid");
  return config;
}

void CheckHostName(const AuthAndSignResponse& answer) {
  const std::string& host = answer.forvik_controller_hostname();
  if (!host.empty()) CHECK_OK(utils::CheckHostName(host));
}

void UseEndpoint(const Endpoint& endpoint) {
  CHECK(endpoint.port() >= 1 && endpoint.port() <= 65535);
  absl::StatusOr<Endpoint::SockAddrInfo> address = endpoint.GetSockAddr();
  CHECK_OK(address.status());
  const int port =
      address->sockaddr.ss_family == AF_INET
          ? ntohs(reinterpret_cast<const sockaddr_in*>(&address->sockaddr)
                      ->sin_port)
          : ntohs(reinterpret_cast<const sockaddr_in6*>(&address->sockaddr)
                      ->sin6_port);
  CHECK_EQ(port, endpoint.port());
  CHECK_OK(endpoint.GetSockAddrV6Only().status());
}

void UseRange(const std::string& text) {
  absl::StatusOr<utils::IPRange> range = utils::IPRange::Parse(text);
  CHECK_OK(range.status());
  sockaddr_storage storage;
  socklen_t length = 0;
  CHECK_OK(range->GenericAddress(1, &storage, &length));
  CHECK_EQ(static_cast<int>(storage.ss_family), range->family());
  (void)range->HostPortString(1849);
}

void UseAddEgress(absl::string_view body) {
  absl::StatusOr<AddEgressResponse> answer =
      AddEgressResponse::FromProto(JsonReply(body));
  if (!answer.ok()) return;
  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> dataplane =
      answer->zarn_dataplane_response();
  if (!dataplane.ok()) return;
  for (const privacy::zarn::IpRange& range : dataplane->user_private_ip()) {
    UseRange(range.has_ipv4_range() ? range.ipv4_range() : range.ipv6_range());
  }
  for (const std::string& address : dataplane->mss_detection_sock_addr()) {
    CHECK_OK(privacy::tundra::CheckHostPortText(address));
  }
  const std::vector<std::string> egress(
      dataplane->egress_point_sock_addr().begin(),
      dataplane->egress_point_sock_addr().end());
  DatapathAddressSelector selector(Config());
  NetworkInfo network;
  network.set_address_family(NetworkInfo::V4V6);
  selector.Reset(egress, network);
  while (selector.HasMoreAddresses()) {
    absl::StatusOr<Endpoint> endpoint = selector.SelectDatapathAddress();
    // The selector keeps only literal addresses, and the decoder refused
    // every literal endpoint text that does not parse.
    CHECK_OK(endpoint.status());
    UseEndpoint(*endpoint);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Every refused answer logs an error line, and so does the protobuf
  // library for text fields that are not UTF-8.
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const absl::string_view body(reinterpret_cast<const char*>(data + 1),
                               size - 1);
  switch (data[0]) {
    case 0:
    case 1: {
      absl::StatusOr<AuthAndSignResponse> answer =
          AuthAndSignResponse::FromProto(JsonReply(body), Config(),
                                         data[0] == 0);
      if (answer.ok()) CheckHostName(*answer);
      break;
    }
    case 2: {
      absl::StatusOr<AuthAndSignResponse> answer =
          AuthAndSignResponse::FromProto(ProtoReply(body), Config(), true);
      if (answer.ok()) CheckHostName(*answer);
      break;
    }
    case 3: {
      PublicKeyResponse answer;
      (void)answer.DecodeFromProto(JsonReply(body));
      break;
    }
    case 4:
      (void)privacy::tundra::DecodeGetInitialDataResponse(ProtoReply(body));
      break;
    default:
      UseAddEgress(body);
      break;
  }
  return 0;
}
