/*
 * Decodes the JSON body of an add-egress response into either a data-plane or an IKE protobuf.
 * FromProto runs DecodeFromProto, which parses the text and passes the object to DecodeJsonBody.
 * DecodeJsonBody then sends it to DecodeDataplane or DecodeIke, and those build the record from
 * small helpers that check each member's type and, for addresses and ranges, its syntax. The first
 * failure stops decoding, and a response is stored only when its whole answer decodes.
 * parsing_status_ keeps the outcome of the last decode, and zarn_dataplane_response reports an
 * error when no data-plane answer was stored.
 */
#include "privacy/net/tundra/add_egress_response.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/json_keys.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "privacy/net/tundra/utils/json_util.h"
#include "privacy/net/tundra/utils/time_util.h"

namespace privacy::tundra {
namespace {

using ::nlohmann::json;
using ::privacy::tundra::utils::JsonFindMember;
using ::privacy::zarn::IpRange;
using ::privacy::zarn::ZarnDataplaneResponse;
using ::privacy::zarn::ZarnIkeResponse;

// Replaces `field` with the strings of the array member `name`. An absent
// member, or a `object` that is no object, leaves the field empty.
absl::Status CopyStringArray(
    const json& object, const char* name,
    google::protobuf::RepeatedPtrField<std::string>* field) {
  // Cleared first so old contents never mix with the new array. On a bad element the ones before
  // it stay in the field, but the caller then drops the whole record.
  field->Clear();
  const json* array = JsonFindMember(object, name);
  if (array == nullptr) return absl::OkStatus();
  // A present null member counts as not an array and is refused, unlike an absent one.
  if (!array->is_array()) {
    return absl::InvalidArgumentError(
        absl::StrCat(name, " is not of array type"));
  }
  for (const json& element : *array) {
    if (!element.is_string()) {
      return absl::InvalidArgumentError(
          absl::StrCat(name, " element is not of type string"));
    }
    field->Add(element.get<std::string>());
  }
  return absl::OkStatus();
}

// The refusal of a text member that does not pass its check: the member, the
// text (escaped, since it may hold any byte) and why.
absl::Status Refused(absl::string_view name, absl::string_view text,
                     const absl::Status& reason) {
  // CEscape turns control and non-UTF-8 bytes into escapes, so the message stays printable in
  // logs.
  return absl::InvalidArgumentError(
      absl::StrCat(name, " value is refused: ", absl::CEscape(text), " (",
                   reason.message(), ")"));
}

// CopyStringArray for socket addresses: every element must pass
// CheckHostPortText before anything else reads it.
absl::Status CopyHostPortArray(
    const json& object, const char* name,
    google::protobuf::RepeatedPtrField<std::string>* field) {
  if (absl::Status status = CopyStringArray(object, name, field);
      !status.ok()) {
    return status;
  }
  // Runs after the whole array is copied. The first failing element is named, and the field keeps
  // every element.
  for (const std::string& text : *field) {
    if (absl::Status check = CheckHostPortText(text); !check.ok()) {
      return Refused(name, text, check);
    }
  }
  return absl::OkStatus();
}

// Decodes the Base64 string member `name` into `bytes`, when present.
absl::Status CopyBase64(const json& object, const char* name,
                        std::string* bytes) {
  const json* member = JsonFindMember(object, name);
  if (member == nullptr) return absl::OkStatus();
  if (!member->is_string()) {
    return absl::InvalidArgumentError(
        absl::StrCat(name, " value is not a string"));
  }
  if (!absl::Base64Unescape(member->get_ref<const std::string&>(), bytes)) {
    return absl::InvalidArgumentError(
        absl::StrCat(name, " value is not valid base64"));
  }
  return absl::OkStatus();
}

enum class Family { kIpv4, kIpv6 };

// Appends the element's address of the given family as one IP range, when the
// element names one.
absl::Status AddIpRange(const json& element, Family family,
                        ZarnDataplaneResponse* dataplane) {
  const char* name =
      family == Family::kIpv4 ? JsonKeys::kIpv4 : JsonKeys::kIpv6;
  const json* member = JsonFindMember(element, name);
  if (member == nullptr) return absl::OkStatus();
  if (!member->is_string()) {
    return absl::InvalidArgumentError(
        absl::StrCat(name, " value is not a string"));
  }
  // The text is checked by parsing but stored as received, so the parse only accepts or refuses
  // it.
  const std::string& text = member->get_ref<const std::string&>();
  // The session installs these addresses in the tunnel as written.
  if (absl::StatusOr<utils::IPRange> parsed = utils::IPRange::Parse(text);
      !parsed.ok()) {
    return Refused(name, text, parsed.status());
  }
  IpRange* range = dataplane->add_user_private_ip();
  if (family == Family::kIpv4) {
    range->set_ipv4_range(text);
  } else {
    range->set_ipv6_range(text);
  }
  return absl::OkStatus();
}

absl::Status DecodeDataplane(const json& object,
                             ZarnDataplaneResponse* dataplane) {
  if (const json* ranges = JsonFindMember(object, JsonKeys::kUserPrivateIp)) {
    if (!ranges->is_array()) {
      return absl::InvalidArgumentError(
          "user_private_ip field was not an array");
    }
    for (const json& element : *ranges) {
      // Non-object elements are skipped silently, whereas a present ipv4 or ipv6 that is not a
      // valid string is an error.
      if (!element.is_object()) continue;
      // An element naming both families yields two IpRange entries, the IPv4 one first; an element
      // naming neither adds nothing.
      if (absl::Status status = AddIpRange(element, Family::kIpv4, dataplane);
          !status.ok()) {
        return status;
      }
      if (absl::Status status = AddIpRange(element, Family::kIpv6, dataplane);
          !status.ok()) {
        return status;
      }
    }
  }
  if (absl::Status status =
          CopyHostPortArray(object, JsonKeys::kEgressPointSockAddr,
                            dataplane->mutable_egress_point_sock_addr());
      !status.ok()) {
    return status;
  }
  if (absl::Status status =
          CopyBase64(object, JsonKeys::kEgressPointPublicValue,
                     dataplane->mutable_egress_point_public_value());
      !status.ok()) {
    return status;
  }
  if (absl::Status status = CopyBase64(object, JsonKeys::kServerNonce,
                                       dataplane->mutable_server_nonce());
      !status.ok()) {
    return status;
  }
  // The JSON parser stores a non-negative integer as unsigned, so the signed branch sees only
  // written negatives. 4294967295 is kept, while 4294967296 and -1 are refused. "-0" parses as
  // signed 0 and is accepted as SPI 0.
  if (const json* spi = JsonFindMember(object, JsonKeys::kUplinkSpi)) {
    if (!spi->is_number_integer()) {
      return absl::InvalidArgumentError(
          absl::StrCat(JsonKeys::kUplinkSpi, " value is incorrect type"));
    }
    // An SPI is 32 bits on the wire: a larger or negative number is refused,
    // not cut to another SPI.
    const bool fits =
        spi->is_number_unsigned()
            ? spi->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()
            : spi->get<int64_t>() == 0;  // "-0"
    if (!fits) {
      return absl::InvalidArgumentError(
          absl::StrCat(JsonKeys::kUplinkSpi, " value is out of range"));
    }
    // Reading as uint64_t is exact here because fits has limited the value to 0 through
    // 4294967295.
    dataplane->set_uplink_spi(static_cast<uint32_t>(spi->get<uint64_t>()));
  }
  if (absl::Status status =
          CopyHostPortArray(object, JsonKeys::kMssDetectionSockAddr,
                            dataplane->mutable_mss_detection_sock_addr());
      !status.ok()) {
    return status;
  }
  // A string that ParseTimestamp refuses, or a time ToProtoTime cannot hold, fails the whole
  // response with that step's status.
  if (const json* expiry = JsonFindMember(object, JsonKeys::kExpiry)) {
    if (!expiry->is_string()) {
      return absl::InvalidArgumentError("expiry timestamp is not a string");
    }
    absl::StatusOr<absl::Time> time =
        utils::ParseTimestamp(expiry->get_ref<const std::string&>());
    if (!time.ok()) return time.status();
    if (absl::Status status =
            utils::ToProtoTime(*time, dataplane->mutable_expiry());
        !status.ok()) {
      return status;
    }
  }
  return absl::OkStatus();
}

absl::Status DecodeIke(const json& object, ZarnIkeResponse* ike) {
  if (absl::Status status =
          CopyBase64(object, JsonKeys::kClientId, ike->mutable_client_id());
      !status.ok()) {
    return status;
  }
  if (absl::Status status = CopyBase64(object, JsonKeys::kSharedSecret,
                                       ike->mutable_shared_secret());
      !status.ok()) {
    return status;
  }
  if (const json* address = JsonFindMember(object, JsonKeys::kServerAddress)) {
    if (!address->is_string()) {
      return absl::InvalidArgumentError(
          absl::StrCat(JsonKeys::kServerAddress, " value is incorrect type"));
    }
    const std::string& text = address->get_ref<const std::string&>();
    // An address with or without a port.
    if (absl::Status check = CheckHostPortText(text); !check.ok()) {
      // A plain host name is also accepted. When both checks fail, the refusal reports the
      // host-name check's reason.
      if (absl::Status host = utils::CheckHostName(text); !host.ok()) {
        return Refused(JsonKeys::kServerAddress, text, host);
      }
    }
    ike->set_server_address(text);
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<AddEgressResponse> AddEgressResponse::FromProto(
    const HttpResponse& response) {
  AddEgressResponse decoded;
  if (absl::Status status = decoded.DecodeFromProto(response); !status.ok()) {
    return status;
  }
  return decoded;
}

absl::StatusOr<ZarnDataplaneResponse>
AddEgressResponse::zarn_dataplane_response() const {
  // Also returned after an IKE answer or a failed decode, since neither fills the data-plane
  // record.
  if (!zarn_dataplane_response_.has_value()) {
    return absl::FailedPreconditionError("No dataplane response found");
  }
  return *zarn_dataplane_response_;
}

absl::Status AddEgressResponse::DecodeFromProto(const HttpResponse& response) {
  // An empty body is refused before any JSON parsing.
  if (response.json_body().empty()) {
    parsing_status_ = absl::InvalidArgumentError(
        "No datapath found in the AddEgressResponse.");
  } else if (absl::StatusOr<json> body =
                 utils::StringToJson(response.json_body());
             !body.ok()) {
    parsing_status_ = body.status();
  } else {
    parsing_status_ = DecodeJsonBody(*std::move(body));
  }
  // Every failure is logged once here and kept in parsing_status_, which is also the return value.
  if (!parsing_status_.ok()) LOG(ERROR) << parsing_status_;
  return parsing_status_;
}

absl::Status AddEgressResponse::DecodeJsonBody(json body) {
  if (!body.is_object()) {
    return absl::InvalidArgumentError("JSON body was not a JSON object.");
  }
  // The data-plane answer wins when both are present; nothing is stored unless
  // the whole answer decodes.
  if (const json* dataplane = JsonFindMember(body, JsonKeys::kZarnDataplane)) {
    ZarnDataplaneResponse decoded;
    if (absl::Status status = DecodeDataplane(*dataplane, &decoded);
        !status.ok()) {
      return status;
    }
    zarn_dataplane_response_ = std::move(decoded);
    return absl::OkStatus();
  }
  if (const json* ike = JsonFindMember(body, JsonKeys::kIkeDataplane)) {
    ZarnIkeResponse decoded;
    if (absl::Status status = DecodeIke(*ike, &decoded); !status.ok()) {
      return status;
    }
    ike_response_ = std::move(decoded);
    return absl::OkStatus();
  }
  // An object with neither member is refused, even when its other members are well formed.
  return absl::InvalidArgumentError(
      "No ZARN dataplane found in the AddEgressResponse.");
}

}  // namespace privacy::tundra
