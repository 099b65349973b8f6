/*
 * Obtains and renews OAuth 2.0 tokens for the desktop client by posting JSON bodies to a token
 * endpoint and keeping the latest parsed answer in token_response_. GetOAuthToken and
 * SilentlySignIn go through RefreshAccessToken, which takes a refresh token from secure storage or
 * else the configuration, builds the body with BuildTokenRequest, posts it and stamps an expiry
 * from the injected clock with SetExpiryFromNow. ExchangeAuthCodeForTokens follows the same build,
 * post and parse path, but releases the mutex during the post and also writes a returned refresh
 * token to storage. All token state is read and written under mutex_, which the private helpers
 * expect the caller to hold.
 */
#include "privacy/net/tundra/desktop/desktop_oauth.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/utils/json_util.h"
#include "privacy/net/tundra/utils/status.h"
#include "privacy/net/tundra/utils/time_util.h"
#include "privacy/net/tundra/utils/utf8.h"

namespace privacy::tundra::desktop {
namespace {

// protobuf's JSON parser reports with its own status type.
absl::Status ParseJson(absl::string_view json,
                       google::protobuf::Message* message,
                       bool ignore_unknown_fields) {
  // Strict parsing rejects any member the message does not declare, so token answers with stray
  // fields fail; user information passes true to accept extra claims.
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = ignore_unknown_fields;
  const auto status = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(json.data(), json.size()), message,
      options);
  if (status.ok()) return absl::OkStatus();
  // The protobuf code is cast straight across to the absl code, which assumes both enumerations
  // use the same numbers; the message text is copied.
  return absl::Status(static_cast<absl::StatusCode>(status.code()),
                      status.message().ToString());
}

}  // namespace

DesktopOAuth::DesktopOAuth(
    HttpFetcherInterface* http_fetcher,
    std::unique_ptr<LocalSecureStorageInterface> secure_storage,
    const OAuthConfig& config, TundraClock* clock)
    : http_fetcher_(http_fetcher),
      secure_storage_(std::move(secure_storage)),
      config_(config),
      clock_(clock) {}

absl::StatusOr<std::string> DesktopOAuth::GetOAuthToken() {
  absl::MutexLock lock(&mutex_);
  // A missing expiry or a missing access token both count as expired, so a newly built object
  // refreshes on its first call.
  if (IsTokenExpired()) {
    if (absl::Status refreshed = RefreshAccessToken(); !refreshed.ok()) {
      // The refresh may already have replaced token_response_ when only the expiry could not be
      // recorded; the caller still gets the error, not the new token.
      return refreshed;
    }
  }
  return token_response_.access_token();
}

bool DesktopOAuth::SilentlySignIn() {
  absl::MutexLock lock(&mutex_);
  // This refreshes even while the cached token is still valid, and it keeps only whether the
  // refresh succeeded, dropping the status.
  return RefreshAccessToken().ok();
}

absl::Status DesktopOAuth::ExchangeAuthCodeForTokens(
    absl::string_view code, absl::string_view code_verifier,
    absl::string_view redirect_uri) {
  // Declared outside the block so the request outlives the lock that guards config_ while the
  // request is built.
  absl::StatusOr<HttpRequest> request;
  {
    absl::MutexLock lock(&mutex_);
    nlohmann::json body = nlohmann::json::object();
    body["code"] = std::string(code);
    body["code_verifier"] = std::string(code_verifier);
    body["redirect_uri"] = std::string(redirect_uri);
    // BuildTokenRequest adds client_id, client_secret and grant_type, which makes six members in
    // all.
    request = BuildTokenRequest("authorization_code", std::move(body));
  }
  // A non-UTF-8 argument stops here with InvalidArgument, before any HTTP call is made.
  if (!request.ok()) return request.status();

  // The exchange leaves the mutex free while it waits for the provider.
  const HttpResponse response = http_fetcher_->PostJson(*request);
  if (absl::Status status = utils::GetStatusForHttpStatus(
          response.status().code(),
          "[InitializeOAuthTokenFlow] Authentication failed.");
      !status.ok()) {
    return status;
  }
  OAuthTokenResponse parsed;
  if (absl::Status status = ParseJson(response.json_body(), &parsed,
                                      /*ignore_unknown_fields=*/false);
      !status.ok()) {
    // The parser's message quotes the text around the fault, which may be the
    // tokens themselves: keep its code, not its words.
    return absl::Status(
        status.code(),
        "[InitializeOAuthTokenFlow] Failed to parse token response.");
  }

  // The lock is taken again only to publish the parsed answer, so other calls may have changed
  // config_ or token_response_ in between; this write replaces what they left.
  absl::MutexLock lock(&mutex_);
  // An empty refresh token carries none.
  if (parsed.has_refresh_token() && parsed.refresh_token().empty()) {
    parsed.clear_refresh_token();
  }
  token_response_ = std::move(parsed);
  // Any expires_at the provider sent is dropped so that the only expiry is the locally computed
  // one; if storing fails below, no expiry is set and the token counts as expired.
  token_response_.clear_expires_at();
  // Without a new refresh token the stored one is still the user's: it is
  // kept, not overwritten with nothing.
  if (token_response_.has_refresh_token()) {
    if (absl::Status stored =
            StoreRefreshTokenLocked(token_response_.refresh_token());
        !stored.ok()) {
      return stored;
    }
  }
  // Example: expires_in 3600 at clock time T gives expires_at T+3600, while a reply without
  // expires_in gives T, which is already expired.
  return SetExpiryFromNow();
}

absl::Status DesktopOAuth::InvalidateOAuthTokens() {
  absl::MutexLock lock(&mutex_);
  // Clearing config_ too leaves GetOAuthRefreshToken no fallback value.
  config_.clear_refresh_token();
  token_response_.Clear();
  // Memory is cleared before the delete, so a failing delete (for example, when nothing is stored)
  // still leaves the in-memory tokens gone.
  return secure_storage_->DeleteData(kZarnStorageKey);
}

absl::StatusOr<UserInfo> DesktopOAuth::GetUserInfo() {
  // Before taking the mutex: GetOAuthToken takes it too.
  const absl::StatusOr<std::string> token = GetOAuthToken();

  absl::MutexLock lock(&mutex_);
  // Any token failure, whatever its code, becomes this single Internal error.
  if (!token.ok()) {
    return absl::InternalError("[GetUserInfo] Failed to retrieve OAuth Token");
  }
  if (!config_.has_userinfo_endpoint()) {
    return absl::InternalError("[GetUserInfo] No UserInfo endpoint provided");
  }
  // No body is set, so the request carries only the URL and the bearer header.
  HttpRequest request;
  request.set_url(config_.userinfo_endpoint());
  (*request.mutable_headers())["Authorization"] =
      absl::StrCat("Bearer ", *token);
  // Unlike the code exchange, this post runs with mutex_ held.
  const HttpResponse response = http_fetcher_->PostJson(request);
  if (absl::Status status = utils::GetStatusForHttpStatus(
          response.status().code(),
          "[GetUserInfo] Failed to retrieve user info.");
      !status.ok()) {
    return status;
  }
  UserInfo user_info;
  if (absl::Status status = ParseJson(response.json_body(), &user_info,
                                      /*ignore_unknown_fields=*/true);
      !status.ok()) {
    return status;
  }
  return user_info;
}

absl::StatusOr<std::string> DesktopOAuth::GetOAuthRefreshToken() {
  absl::MutexLock lock(&mutex_);
  // The latest answer's refresh token comes first here, while RefreshAccessToken reads storage
  // first and never looks at the answer.
  if (token_response_.has_refresh_token()) {
    return token_response_.refresh_token();
  }
  if (std::optional<std::string> stored = StoredRefreshToken()) {
    return *std::move(stored);
  }
  // has_refresh_token separates an explicitly set empty string, which is returned as is, from no
  // value at all.
  if (config_.has_refresh_token()) return config_.refresh_token();
  return absl::InternalError("Config does not have refresh token.");
}

void DesktopOAuth::UpdateRefreshToken(absl::string_view refresh_token) {
  absl::MutexLock lock(&mutex_);
  // Only config_ changes, so any non-empty stored value still wins in RefreshAccessToken.
  config_.set_refresh_token(std::string(refresh_token));
}

absl::Status DesktopOAuth::StoreRefreshToken(absl::string_view refresh_token) {
  absl::MutexLock lock(&mutex_);
  return StoreRefreshTokenLocked(refresh_token);
}

bool DesktopOAuth::IsTokenExpired() {
  if (!token_response_.has_expires_at() ||
      !token_response_.has_access_token()) {
    return true;
  }
  const absl::StatusOr<absl::Time> expires_at =
      utils::TimeFromProto(token_response_.expires_at());
  // The comparison is strict less-than, so at exactly expires_at the token is already expired; an
  // unreadable timestamp also counts as expired.
  return !expires_at.ok() || !(clock_->Now() < *expires_at);
}

absl::Status DesktopOAuth::RefreshAccessToken() {
  std::string refresh_token;
  // Storage is read on every refresh, so a value stored since the last call takes effect
  // immediately.
  if (std::optional<std::string> stored = StoredRefreshToken()) {
    refresh_token = *std::move(stored);
  } else if (config_.has_refresh_token()) {
    refresh_token = config_.refresh_token();
  } else {
    return absl::InternalError(
        "[RefreshAccessToken] Failed to fetch refresh_key from local storage.");
  }
  nlohmann::json body = nlohmann::json::object();
  body["refresh_token"] = std::move(refresh_token);
  const absl::StatusOr<HttpRequest> request =
      BuildTokenRequest("refresh_token", std::move(body));
  if (!request.ok()) return request.status();

  const HttpResponse response = http_fetcher_->PostJson(*request);
  if (absl::Status status = utils::GetStatusForHttpStatus(
          response.status().code(),
          "[RefreshAccessToken] Failed to retrieve credentials using stored "
          "refresh token.");
      !status.ok()) {
    return status;
  }
  OAuthTokenResponse parsed;
  if (!ParseJson(response.json_body(), &parsed,
                 /*ignore_unknown_fields=*/false)
           .ok()) {
    return absl::InternalError(
        "[RefreshAccessToken] Failed to parse token response.");
  }
  // The whole answer is replaced; a refresh token in it stays in memory only and is not written to
  // storage.
  token_response_ = std::move(parsed);
  token_response_.clear_expires_at();
  return SetExpiryFromNow();
}

std::optional<std::string> DesktopOAuth::StoredRefreshToken() {
  absl::StatusOr<std::string> stored =
      secure_storage_->FetchData(kZarnStorageKey);
  // An empty stored value is no refresh token: the provider would refuse it.
  if (!stored.ok() || stored->empty()) return std::nullopt;
  return *std::move(stored);
}

absl::Status DesktopOAuth::StoreRefreshTokenLocked(
    absl::string_view refresh_token) {
  // The storage's own error is replaced by a fixed Internal message.
  if (!secure_storage_->StoreData(kZarnStorageKey, refresh_token).ok()) {
    return absl::InternalError(
        "[StoreRefreshToken] Failed to store refresh token.");
  }
  return absl::OkStatus();
}

absl::Status DesktopOAuth::SetExpiryFromNow() {
  // expires_in reads as zero when absent, so such an answer expires the moment it is recorded; a
  // sum beyond the timestamp range makes this fail (2^62 seconds gives InvalidArgument in the
  // tests).
  return utils::ToProtoTime(
      clock_->Now() + absl::Seconds(token_response_.expires_in()),
      token_response_.mutable_expires_at());
}

absl::StatusOr<HttpRequest> DesktopOAuth::BuildTokenRequest(
    absl::string_view grant_type, nlohmann::json body) {
  // These are added after the caller's members, so they overwrite any same-named key already in
  // body.
  body["client_id"] = config_.client_id();
  body["client_secret"] = config_.client_secret();
  body["grant_type"] = std::string(grant_type);
  // The serialiser would silently drop bytes that are not UTF-8, sending a
  // different secret than the one given: refuse instead.
  for (const auto& [name, value] : body.items()) {
    // get_ptr yields null for non-string values, so only string members are checked.
    const std::string* text = value.get_ptr<const std::string*>();
    if (text != nullptr && !utils::IsValidUtf8(*text)) {
      return absl::InvalidArgumentError(
          absl::StrCat("The request member ", name, " is not valid UTF-8."));
    }
  }
  HttpRequest request;
  request.set_url(config_.token_endpoint());
  // nlohmann::json objects keep their keys sorted by name, which fixes the member order that the
  // expected bodies match.
  request.set_json_body(utils::JsonToString(body));
  return request;
}

}  // namespace privacy::tundra::desktop
