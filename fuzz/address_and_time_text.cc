// libFuzzer target for the engine's text parsers of addresses and times, and
// its UTF-8 and URL-escaping helpers, each checked against what it promises.
//
// The first input byte picks what the rest is:
//   0: an IP range; one that parses must survive a round trip through its
//      host-and-port text into an endpoint of the same address and family;
//   1: an endpoint; one that parses must pass the outside-text check and turn
//      into a socket address;
//   2: an RFC 3339 timestamp; one that parses and fits a Timestamp record
//      must read back the same to the nanosecond, and its own RFC 3339 text
//      exactly;
//   3: bytes checked as UTF-8, against a plain decoder written here;
//   4: bytes percent-escaped for a URL, which must unescape to themselves.
// Build with fuzz/build.sh.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "google/protobuf/timestamp.pb.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "privacy/net/tundra/utils/time_util.h"
#include "privacy/net/tundra/utils/url.h"
#include "privacy/net/tundra/utils/utf8.h"

namespace {

using ::privacy::tundra::Endpoint;
using ::privacy::tundra::IPProtocol;
namespace utils = ::privacy::tundra::utils;

void RangeRoundTrip(absl::string_view text, int port) {
  absl::StatusOr<utils::IPRange> range = utils::IPRange::Parse(text);
  if (!range.ok()) return;
  CHECK(range->prefix().value_or(1) >= 1);
  const std::string host_port = range->HostPortString(port);
  CHECK_OK(privacy::tundra::CheckHostPortText(host_port));
  absl::StatusOr<Endpoint> endpoint =
      privacy::tundra::GetEndpointFromHostPort(host_port);
  CHECK_OK(endpoint.status());
  CHECK_EQ(endpoint->address(), range->address());
  CHECK_EQ(endpoint->port(), port);
  CHECK(endpoint->ip_protocol() ==
        (range->family() == AF_INET ? IPProtocol::kIPv4 : IPProtocol::kIPv6));
}

void ParseEndpoint(absl::string_view text) {
  absl::StatusOr<Endpoint> endpoint =
      privacy::tundra::GetEndpointFromHostPort(std::string(text));
  const absl::Status checked = privacy::tundra::CheckHostPortText(text);
  if (!endpoint.ok()) return;
  CHECK_OK(checked);
  CHECK(endpoint->port() >= 1 && endpoint->port() <= 65535);
  CHECK_OK(endpoint->GetSockAddr().status());
  CHECK_OK(utils::IPRange::Parse(endpoint->address()).status());
}

void ParseTime(absl::string_view text) {
  absl::StatusOr<absl::Time> time = utils::ParseTimestamp(text);
  if (!time.ok()) return;
  google::protobuf::Timestamp proto;
  if (!utils::ToProtoTime(*time, &proto).ok()) return;
  absl::StatusOr<absl::Time> back = utils::TimeFromProto(proto);
  CHECK_OK(back.status());
  // The record holds whole nanoseconds; the text may hold finer fractions.
  CHECK(absl::AbsDuration(*back - *time) < absl::Nanoseconds(1));
  const std::string again =
      absl::FormatTime(absl::RFC3339_full, *time, absl::UTCTimeZone());
  absl::StatusOr<absl::Time> reparsed = utils::ParseTimestamp(again);
  CHECK_OK(reparsed.status());
  CHECK(*reparsed == *time);
}

// A decoder written from the definition: the lead byte gives the length and
// the smallest code point of that length; continuation bytes are 10xxxxxx;
// no surrogates, nothing above U+10FFFF.
bool PlainUtf8(absl::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t code;
    uint32_t smallest;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

void EscapeRoundTrip(absl::string_view text) {
  const std::string escaped = utils::URL::EscapeCharsIfNecessary(text);
  std::string unescaped;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '%') {
      CHECK(absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '-' ||
            c == '.' || c == '_' || c == '~');
      unescaped.push_back(c);
      continue;
    }
    CHECK_LE(i + 3, escaped.size());
    const char high = escaped[i + 1];
    const char low = escaped[i + 2];
    CHECK(absl::ascii_isxdigit(static_cast<unsigned char>(high)) &&
          !absl::ascii_islower(static_cast<unsigned char>(high)));
    CHECK(absl::ascii_isxdigit(static_cast<unsigned char>(low)) &&
          !absl::ascii_islower(static_cast<unsigned char>(low)));
    auto digit = [](char h) { return h <= '9' ? h - '0' : h - 'A' + 10; };
    unescaped.push_back(static_cast<char>(digit(high) * 16 + digit(low)));
    i += 2;
  }
  CHECK(unescaped == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A timestamp that does not parse logs an error line.
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const absl::string_view rest(reinterpret_cast<const char*>(data + 1),
                               size - 1);
  switch (data[0] % 5) {
    case 0:
      // The selector byte's high bits pick the port of the round trip.
      RangeRoundTrip(rest, 1 + (data[0] / 5) * 1284);
      break;
    case 1:
      ParseEndpoint(rest);
      break;
    case 2:
      ParseTime(rest);
      break;
    case 3:
      CHECK_EQ(utils::IsValidUtf8(rest), PlainUtf8(rest));
      break;
    case 4:
      EscapeRoundTrip(rest);
      break;
  }
  return 0;
}
