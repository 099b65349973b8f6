/*
 * Decodes the service's answers to the authentication requests into checked values. An
 * auth-and-sign answer is read from its binary wire record when one is present and from JSON
 * otherwise. Both paths validate the APN type and route the controller hostname through one shared
 * check, and the outcome is also kept in decode_status_. The public-key answer is JSON only and
 * needs a pem member, while the initial-data answer is binary only and is refused when it carries
 * JSON.
 */
#include "privacy/net/tundra/auth_and_sign_response.h"

#include <nlohmann/json.hpp>

#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/tundra/json_keys.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "privacy/net/tundra/utils/json_util.h"

namespace privacy::tundra {
namespace {

// A member that the service's JSON answers used to carry; answers that still
// do are refused outright.
constexpr char kJwt[] = "jwt";
// The only APN types accepted; any other named value fails the decode.
constexpr char kApnTypeZarn[] = "zarn";
constexpr char kApnTypeBridge[] = "bridge";

}  // namespace

// Returns the decoded value only on success, so callers never receive a partly filled response.
absl::StatusOr<AuthAndSignResponse> AuthAndSignResponse::FromProto(
    const HttpResponse& response, const TundraConfig& config,
    bool enforce_forvik_hostname_suffix) {
  AuthAndSignResponse decoded;
  absl::Status status =
      decoded.DecodeFromProto(response, config, enforce_forvik_hostname_suffix);
  if (!status.ok()) return status;
  return decoded;
}

absl::Status AuthAndSignResponse::DecodeFromProto(const HttpResponse& response,
                                                  const TundraConfig& config,
                                                  bool enforce) {
  // A binary body takes precedence: when one is present, any JSON body is ignored.
  if (response.has_proto_body()) {
    decode_status_ = DecodeProtoBody(response.proto_body(), config, enforce);
    if (!decode_status_.ok()) {
      LOG(ERROR) << "Unable to parse proto body: " << decode_status_;
    }
    return decode_status_;
  }
  // Empty JSON text is refused before parsing, with its own message.
  if (response.json_body().empty()) {
    decode_status_ = absl::InvalidArgumentError("missing json body");
    return decode_status_;
  }
  absl::StatusOr<nlohmann::json> json =
      utils::StringToJson(response.json_body());
  if (!json.ok()) {
    LOG(ERROR) << json.status();
    // The parser's own error goes only to the log; the returned status keeps a fixed message.
    decode_status_ = absl::InvalidArgumentError("Error parsing json body");
    return decode_status_;
  }
  decode_status_ = DecodeJsonBody(*json, config, enforce);
  if (!decode_status_.ok()) LOG(ERROR) << decode_status_;
  return decode_status_;
}

absl::Status AuthAndSignResponse::DecodeProtoBody(absl::string_view bytes,
                                                  const TundraConfig& config,
                                                  bool enforce) {
  privacy::zarn::AuthAndSignResponse wire;
  if (!wire.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return absl::InvalidArgumentError("Cannot parse response proto");
  }
  // Replaces any earlier signatures with the record's, which may be none.
  blinded_token_signatures_.assign(wire.blinded_token_signature().begin(),
                                   wire.blinded_token_signature().end());
  region_token_and_signature_ = wire.region_token_and_signature();
  apn_type_ = wire.apn_type();
  // An empty string is how an unset field in the wire record reads, so it is let through; only a
  // named type must be one of the two known ones.
  if (!apn_type_.empty() && apn_type_ != kApnTypeZarn &&
      apn_type_ != kApnTypeBridge) {
    return absl::InvalidArgumentError("unexpected apn_type");
  }
  return SetForvikHostname(wire.forvik_controller_hostname(), config, enforce);
}

absl::Status AuthAndSignResponse::DecodeJsonBody(const nlohmann::json& json,
                                                 const TundraConfig& config,
                                                 bool enforce) {
  if (!json.is_object()) {
    return absl::InvalidArgumentError("JSON body is not of type JSON object");
  }
  // This is checked first, so a body with this member fails even if every other member is well
  // formed.
  if (json.contains(kJwt)) {
    return absl::InvalidArgumentError("jwt response is not supported");
  }

  // Cleared up front so that signatures from an earlier decode of the same object never mix in;
  // the other members below keep their earlier values when absent.
  blinded_token_signatures_.clear();
  if (auto it = json.find(JsonKeys::kBlindedTokenSignature); it != json.end()) {
    if (!it->is_array()) {
      return absl::InvalidArgumentError(
          "blinded_token_signature is not an array");
    }
    // Every element must be a string; one bad element, as in ["a", 3], fails the whole decode
    // after "a" has already been appended.
    for (const nlohmann::json& signature : *it) {
      if (!signature.is_string()) {
        return absl::InvalidArgumentError(
            "blinded_token_signature value is not a string");
      }
      blinded_token_signatures_.push_back(signature.get<std::string>());
    }
  }

  if (auto it = json.find(JsonKeys::kRegionTokenAndSignature);
      it != json.end()) {
    if (!it->is_string()) {
      return absl::InvalidArgumentError("region_token_and_sig is not a string");
    }
    region_token_and_signature_ = it->get<std::string>();
  }

  if (auto it = json.find(JsonKeys::kApnType); it != json.end()) {
    if (!it->is_string()) {
      return absl::InvalidArgumentError("apn_type is not a string");
    }
    const std::string& apn_type = it->get_ref<const std::string&>();
    // Unlike the binary form, the JSON form names the type whenever the member
    // is there.
    if (apn_type != kApnTypeZarn && apn_type != kApnTypeBridge) {
      return absl::InvalidArgumentError("unexpected apn_type");
    }
    apn_type_ = apn_type;
  }

  // The hostname member is handled last, so its check decides the result only once all the other
  // members have passed.
  if (auto it = json.find(JsonKeys::kForvikControllerHostname);
      it != json.end()) {
    if (!it->is_string()) {
      return absl::InvalidArgumentError(
          "forvik_controller_hostname is not a string");
    }
    return SetForvikHostname(it->get_ref<const std::string&>(), config,
                             enforce);
  }
  return absl::OkStatus();
}

absl::Status AuthAndSignResponse::SetForvikHostname(absl::string_view hostname,
                                                    const TundraConfig& config,
                                                    bool enforce) {
  // No hostname is accepted and leaves the stored field untouched.
  if (hostname.empty()) return absl::OkStatus();
  // Checked whole before the suffix rule: the resolver would stop at a NUL
  // byte and look up a head that no suffix allows.
  if (absl::Status check = utils::CheckHostName(hostname); !check.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat(JsonKeys::kForvikControllerHostname, " value is refused: ",
                     absl::CEscape(hostname), " (", check.message(), ")"));
  }
  // Without enforcement, any hostname that passed the syntax check is taken.
  if (!enforce) {
    forvik_controller_hostname_ = std::string(hostname);
    return absl::OkStatus();
  }
  // The first configured suffix that ends the hostname accepts it; for example, "ctl.b.test"
  // against {".a.test", ".b.test"} matches the second. With no suffixes configured, every
  // non-empty hostname is refused.
  for (const std::string& suffix : config.forvik_hostname_suffix()) {
    if (absl::EndsWith(hostname, suffix)) {
      forvik_controller_hostname_ = std::string(hostname);
      return absl::OkStatus();
    }
  }
  return absl::InvalidArgumentError(absl::StrCat(
      "forvik_controller_hostname doesn't have allowed suffix: ", hostname));
}

absl::Status PublicKeyResponse::DecodeFromProto(const HttpResponse& response) {
  // Only the JSON body is examined, so an answer with just a binary body fails here.
  if (response.json_body().empty()) {
    decode_status_ = absl::InvalidArgumentError("response missing json body");
    LOG(ERROR) << decode_status_.message();
    return decode_status_;
  }
  absl::StatusOr<nlohmann::json> json =
      utils::StringToJson(response.json_body());
  if (!json.ok()) {
    decode_status_ = absl::InvalidArgumentError("Error parsing json body");
    LOG(ERROR) << decode_status_.message();
    return decode_status_;
  }
  decode_status_ = DecodeJsonBody(*json);
  return decode_status_;
}

absl::Status PublicKeyResponse::DecodeJsonBody(const nlohmann::json& json) {
  if (!json.is_object()) {
    return absl::InvalidArgumentError("JSON body is not a JSON object");
  }
  auto pem = json.find(JsonKeys::kPem);
  // The key is required; the attestation nonce below is optional and stays unset when absent.
  if (pem == json.end()) return absl::InvalidArgumentError("missing pem");
  if (!pem->is_string())
    return absl::InvalidArgumentError("pem is not a string");
  pem_ = pem->get<std::string>();

  if (auto nonce = json.find(JsonKeys::kAttestationNonce);
      nonce != json.end()) {
    if (!nonce->is_string()) {
      return absl::InvalidArgumentError("nonce is not a string");
    }
    attestation_nonce_ = nonce->get<std::string>();
  }
  return absl::OkStatus();
}

absl::StatusOr<privacy::zarn::GetInitialDataResponse>
DecodeGetInitialDataResponse(const HttpResponse& response) {
  // A JSON body is refused outright, even alongside a binary one, because this answer is accepted
  // only in wire form.
  if (response.has_json_body()) {
    return absl::InvalidArgumentError(
        "Unable to process HttpResponse.json_body()");
  }
  if (!response.has_proto_body()) {
    return absl::InvalidArgumentError("HttpResponse is missing proto_body");
  }
  privacy::zarn::GetInitialDataResponse decoded;
  if (!decoded.ParseFromString(response.proto_body())) {
    return absl::InvalidArgumentError("Error parsing proto_body");
  }
  return decoded;
}

}  // namespace privacy::tundra
