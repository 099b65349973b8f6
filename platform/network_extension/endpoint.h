#ifndef PLATFORM_NETWORK_EXTENSION_ENDPOINT_H_
#define PLATFORM_NETWORK_EXTENSION_ENDPOINT_H_

#include <string>

namespace platform {

// A network endpoint named by host and port text, as the platform's host
// endpoints are: the host is a numeric IPv4 or IPv6 address or a name, the port
// is decimal text.
class HostEndpoint {
 public:
  HostEndpoint(std::string hostname, std::string port)
      : hostname_(std::move(hostname)), port_(std::move(port)) {}

  const std::string& hostname() const { return hostname_; }
  const std::string& port() const { return port_; }

  // "host:port", with an IPv6 host in brackets.
  std::string description() const;

  friend bool operator==(const HostEndpoint&, const HostEndpoint&) = default;

 private:
  std::string hostname_;
  std::string port_;
};

// TLS settings of a connection. No caller here enables TLS; the type exists so
// that calls read as the platform's.
class TLSParameters {};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_ENDPOINT_H_
