// Runs the fake service on its own, for running a client by hand:
//
//   fake_service --port 8080 [--egress-port 8080] [--refresh-token TOKEN]
//                [--api-key KEY] [--listen-address ADDRESS]
//                [--gateway-tun NAME]
//
// It prints where everything listens, one "name value" pair a line (start
// option names where the client has one), then serves until SIGINT or
// SIGTERM.

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/string_view.h"
#include "testing/fake_service/fake_service.h"

namespace {

using ::privacy::tundra::fakes::FakeService;
using ::privacy::tundra::fakes::FakeServiceOptions;

// Printed to stderr when an argument matches no option (exit status 2) and after a port that does
// not parse; "--help" also prints it but exits with 0.
constexpr char kUsage[] =
    "usage: fake_service [--port PORT] [--egress-port PORT] "
    "[--refresh-token TOKEN] [--api-key KEY]\n"
    "  --port         TCP port of the control plane on 127.0.0.1 (default: "
    "any)\n"
    "  --egress-port  UDP port of the egress on 127.0.0.1 (default: the "
    "number of --port; any when that is 0)\n"
    "  --refresh-token  the OAuth refresh token the identity provider "
    "accepts\n"
    "  --api-key      the API key the control plane requires\n"
    "  --listen-address  the IPv4 address both listen on (default: "
    "127.0.0.1)\n"
    "  --gateway-tun  run the egress as a gateway to this new TUN device "
    "(root): the packets it opens go to the device, what comes out of it goes "
    "back to the client\n";

// The value of "--name value" or "--name=value" at argv[*index], advancing
// past it; nothing when argv[*index] is another option.
std::optional<std::string> OptionValue(int argc, char** argv, int* index,
                                       absl::string_view name) {
  absl::string_view argument = argv[*index];
  // An exact match takes the next argument as the value, even one that starts with "--"; a final
  // "--port" with nothing after it yields nothing, so main falls through to the usage message.
  if (argument == name) {
    if (*index + 1 >= argc) return std::nullopt;
    *index += 1;
    return std::string(argv[*index]);
  }
  // The "=" form: "--port=8080" gives "8080" and "--port=" gives an empty value, while "--portx"
  // matches neither form.
  if (absl::StartsWith(argument, name) && argument.size() > name.size() &&
      argument[name.size()] == '=') {
    return std::string(argument.substr(name.size() + 1));
  }
  return std::nullopt;
}

// Parsed through 32 bits so that text such as "70000" is rejected instead of wrapping into a
// 16-bit port; `port` is left untouched on failure.
bool ParsePort(const std::string& text, uint16_t* port) {
  uint32_t value = 0;
  if (!absl::SimpleAtoi(text, &value) || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FakeServiceOptions options;
  std::optional<uint16_t> egress_port;
  // OptionValue advances `i` past a value it consumes from the next argument, so the loop's own
  // increment then lands on the next option.
  for (int i = 1; i < argc; ++i) {
    if (std::optional<std::string> value =
            OptionValue(argc, argv, &i, "--port")) {
      if (!ParsePort(*value, &options.http_port)) {
        std::fprintf(stderr, "bad --port: %s\n%s", value->c_str(), kUsage);
        return 2;
      }
    } else if (std::optional<std::string> value =
                   OptionValue(argc, argv, &i, "--egress-port")) {
      uint16_t port = 0;
      if (!ParsePort(*value, &port)) {
        std::fprintf(stderr, "bad --egress-port: %s\n%s", value->c_str(),
                     kUsage);
        return 2;
      }
      // Kept apart from options.egress_port so that "not given" can be told from an explicit 0
      // when the default is applied below.
      egress_port = port;
    } else if (std::optional<std::string> value =
                   OptionValue(argc, argv, &i, "--refresh-token")) {
      options.refresh_token = *value;
    } else if (std::optional<std::string> value =
                   OptionValue(argc, argv, &i, "--api-key")) {
      options.control_plane.expected_api_key = *value;
    } else if (std::optional<std::string> value =
                   OptionValue(argc, argv, &i, "--listen-address")) {
      options.listen_address = *value;
    } else if (std::optional<std::string> value =
                   OptionValue(argc, argv, &i, "--gateway-tun")) {
      options.gateway_interface = *value;
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return absl::string_view(argv[i]) == "--help" ? 0 : 2;
    }
  }
  // TCP and UDP ports are apart, so one number can serve both.
  options.egress_port = egress_port.value_or(options.http_port);

  // Signals are taken by sigwait below, not by handlers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before Start so that the threads the service starts inherit the mask: SIGINT and
  // SIGTERM then stay pending for sigwait instead of ending the process at once.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto service = FakeService::Start(options);
  if (!service.ok()) {
    std::fprintf(stderr, "fake_service: %s\n",
                 std::string(service.status().message()).c_str());
    return 1;
  }
  // Each line is "name value" with a single space, which is how a reader splits it.
  std::printf("controlPlane %s\n", (*service)->identity_provider_url().c_str());
  // ClientStartOptions supplies the service URLs, "forvikHostnameOverride" and, when --api-key was
  // given, "apiKey".
  for (const auto& [name, value] : (*service)->ClientStartOptions()) {
    std::printf("%s %s\n", name.c_str(), value.c_str());
  }
  std::printf("forvikHostnameSuffix %s\n",
              FakeService::forvik_hostname_suffix().c_str());
  std::printf("updatePathInfoURL %s\n",
              (*service)->Url(FakeService::Service::kPathInfo).c_str());
  std::printf("identityProviderURL %s\n",
              (*service)->identity_provider_url().c_str());
  std::printf("refreshToken %s\n", options.refresh_token.c_str());
  // Printed last unless a gateway is set; a reader that stops at "egress" relies on this order.
  std::printf("egress %s\n", (*service)->egress_address().c_str());
  if (!options.gateway_interface.empty())
    std::printf("gateway %s\n", options.gateway_interface.c_str());
  // Flushed because stdout to a pipe is fully buffered; without it a reader would see nothing
  // while the program sits in sigwait.
  std::fflush(stdout);

  int signal_number = 0;
  // Returning from main destroys the service, which answers any held requests and stops both
  // servers, so a signal ends the program with status 0.
  sigwait(&signals, &signal_number);
  return 0;
}
