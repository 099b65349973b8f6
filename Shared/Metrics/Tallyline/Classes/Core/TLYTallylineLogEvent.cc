#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogEvent.h"

#include <utility>

#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "platform/foundation/assertion_report.h"
#include "platform/logger/shared_logger.h"

namespace {

// Each refused setter has its own message, reported through Refuse.
constexpr char kAccountRefused[] =
    "Cannot log obfuscatedAmbrelID when isAnonymousLog is YES.";
constexpr char kOverrideRefused[] =
    "Cannot set kavrel override when isAnonymousLog is YES.";
constexpr char kIDsRefused[] =
    "Cannot add experiment IDs when isAnonymousLog is YES.";
constexpr char kTokensRefused[] =
    "Cannot add experiment tokens when isAnonymousLog is YES.";

// A caller's error: the assertion handler first; when it returns, the same
// text on the shared logger, and the caller leaves the event unchanged.
void Refuse(const char* function, uint64_t line, const char* message) {
  platform::ReportAssertionFailure(function, __FILE__, line, message);
  platform::logger::Log(platform::logger::Level::kError, function, "%@",
                        message);
}

}  // namespace

TLYTallylineLogEvent::TLYTallylineLogEvent(int64_t logSource, bool isAnonymous,
                                           int64_t eventTimeMilliseconds,
                                           int64_t eventUptimeMilliseconds,
                                           int64_t eventTimeZoneOffsetSeconds)
    : event_time_ms_(eventTimeMilliseconds),
      event_uptime_ms_(eventUptimeMilliseconds),
      event_tz_offset_s_(eventTimeZoneOffsetSeconds),
      log_source_(logSource),
      is_anonymous_(isAnonymous) {}

TLYTallylineLogEvent::TLYTallylineLogEvent(int64_t logSource, bool isAnonymous,
                                           const TLYClockProtocol& clock)
    : TLYTallylineLogEvent(logSource, isAnonymous, 0, 0, 0) {
  event_time_ms_ = clock.currentTimeMilliseconds();
  event_uptime_ms_ = clock.uptimeMilliseconds();
  event_tz_offset_s_ = clock.timezoneOffsetSeconds();
}

TLYTallylineLogEvent::TLYTallylineLogEvent(int64_t logSource, bool isAnonymous)
    : TLYTallylineLogEvent(logSource, isAnonymous,
                           *TLYSystemClock::systemClock()) {}

// Defaults to a non-anonymous event stamped by the system clock.
TLYTallylineLogEvent::TLYTallylineLogEvent(int64_t logSource)
    : TLYTallylineLogEvent(logSource, /*isAnonymous=*/false) {}

std::shared_ptr<TLYTallylineLogEvent> TLYTallylineLogEvent::copy() const {
  auto copy = std::make_shared<TLYTallylineLogEvent>(
      log_source_, is_anonymous_, event_time_ms_, event_uptime_ms_,
      event_tz_offset_s_);
  copy->setObfuscatedAmbrelID(obfuscated_ambrel_id_);
  if (extension_ != nullptr) {
    // The extension message is copied into a new instance of the same type, so the two events do
    // not share one mutable message.
    std::shared_ptr<google::protobuf::MessageLite> payload(extension_->New());
    payload->CheckTypeAndMergeFrom(*extension_);
    copy->extension_ = std::move(payload);
  }
  copy->extension_data_ = extension_data_;
  copy->component_id_ = component_id_;
  copy->qos_tier_ = qos_tier_;
  copy->event_code_ = event_code_;
  copy->event_flow_id_ = event_flow_id_;
  copy->is_user_initiated_ = is_user_initiated_;
  // The override is carried over only for a non-anonymous event, matching what toLogEventProto
  // would write.
  if (!is_anonymous_) copy->kavrel_override_ = kavrel_override_;
  copy->client_visual_elements_ = client_visual_elements_;
  copy->network_connection_info_ = network_connection_info_;
  copy->test_id_ = test_id_;
  copy->experiment_ids_ = experiment_ids_;
  copy->test_codes_ = test_codes_;
  copy->experiment_tokens_ = experiment_tokens_;
  copy->boot_count_ = boot_count_;
  return copy;
}

void TLYTallylineLogEvent::setObfuscatedAmbrelID(
    std::optional<std::string> value) {
  // While the event is anonymous, only an empty string passes this check, and it then clears the
  // ID.
  if (is_anonymous_ && value != std::string()) {
    Refuse(__func__, __LINE__, kAccountRefused);
    return;
  }
  // Both none and the literal "none" clear the stored ID.
  if (!value.has_value() || *value == "none") {
    obfuscated_ambrel_id_.clear();
  } else {
    obfuscated_ambrel_id_ = *std::move(value);
  }
}

void TLYTallylineLogEvent::setIsAnonymousLog(bool value) {
  is_anonymous_ = value;
  if (!value) return;
  // Clearing here means that switching back to non-anonymous does not bring back account data set
  // earlier.
  obfuscated_ambrel_id_.clear();
  kavrel_override_.reset();
  experiment_ids_.reset();
  experiment_tokens_.reset();
}

void TLYTallylineLogEvent::setKavrelOverride(std::optional<std::string> value) {
  if (is_anonymous_) {
    Refuse(__func__, __LINE__, kOverrideRefused);
    return;
  }
  kavrel_override_ = std::move(value);
}

void TLYTallylineLogEvent::addExperimentIDs(const std::vector<int32_t>& ids) {
  if (is_anonymous_) {
    Refuse(__func__, __LINE__, kIDsRefused);
    return;
  }
  // Created on first add, so even an empty list marks the field present. toLogEventProto then
  // writes a clear blob for it.
  if (!experiment_ids_.has_value()) experiment_ids_.emplace();
  experiment_ids_->insert(experiment_ids_->end(), ids.begin(), ids.end());
}

void TLYTallylineLogEvent::addExperimentID(int32_t id) {
  if (is_anonymous_) {
    Refuse(__func__, __LINE__, kIDsRefused);
    return;
  }
  if (!experiment_ids_.has_value()) experiment_ids_.emplace();
  experiment_ids_->push_back(id);
}

void TLYTallylineLogEvent::addExperimentTokens(TLYExperimentTokensRef tokens) {
  if (is_anonymous_) {
    Refuse(__func__, __LINE__, kTokensRefused);
    return;
  }
  if (!experiment_tokens_.has_value()) experiment_tokens_.emplace();
  experiment_tokens_->push_back(std::move(tokens));
}

// Test codes are not account-linked, so they are accepted even while the event is anonymous.
void TLYTallylineLogEvent::addTestCodes(const std::vector<int32_t>& codes) {
  if (!test_codes_.has_value()) test_codes_.emplace();
  test_codes_->insert(test_codes_->end(), codes.begin(), codes.end());
}

void TLYTallylineLogEvent::addTestCode(int32_t code) {
  if (!test_codes_.has_value()) test_codes_.emplace();
  test_codes_->push_back(code);
}

CADPLogEvent TLYTallylineLogEvent::toLogEventProto() const {
  CADPLogEvent record;
  record.set_event_time_ms(event_time_ms_);
  record.set_event_uptime_ms(event_uptime_ms_);
  // Always, 0 included: the schema's default would read as "never said".
  record.set_timezone_offset_seconds(event_tz_offset_s_);

  if (component_id_.has_value()) record.set_component_id(*component_id_);
  // Zero means unset for the event code, the flow ID and the boot count, so none of these can
  // carry a literal 0.
  if (event_code_ != 0) record.set_event_code(event_code_);
  if (event_flow_id_ != 0) record.set_event_flow_id(event_flow_id_);
  if (is_user_initiated_) record.set_is_user_initiated(true);

  if (client_visual_elements_.has_value()) {
    record.set_client_ve(*client_visual_elements_);
  }
  if (network_connection_info_.has_value()) {
    *record.mutable_network_connection_info() = *network_connection_info_;
  }

  // A live extension message takes precedence over raw extension bytes when both are set.
  if (extension_ != nullptr) {
    record.set_source_extension(extension_->SerializeAsString());
  } else if (extension_data_.has_value()) {
    record.set_source_extension(*extension_data_);
  }

  if (test_codes_.has_value()) {
    for (int32_t code : *test_codes_) record.add_test_code(code);
  }
  if (test_id_.has_value()) record.set_test_id(*test_id_);
  if (boot_count_ != 0) record.set_boot_count(boot_count_);

  // An anonymous event's record ends here, without the override or any experiment data.
  if (is_anonymous_) return record;
  // An empty override is left out just like an unset one.
  if (kavrel_override_.has_value() && !kavrel_override_->empty()) {
    record.set_kavrel_cookie_override(*kavrel_override_);
  }
  if (experiment_tokens_.has_value()) {
    std::vector<std::shared_ptr<const BRDBrindleExperimentTokens>> tokens(
        experiment_tokens_->begin(), experiment_tokens_->end());
    // The tokens are turned into experiment IDs together with the account ID. When no result comes
    // back, the field stays untouched.
    if (std::optional<experiments::quaver::ExperimentIds> ids =
            BRDBrindleExperimentTokens::experimentIDsWithTokensArray(
                tokens, obfuscated_ambrel_id_)) {
      *record.mutable_experiment_ids() = *std::move(ids);
    }
  }
  // Set on the same experiment_ids message that the tokens may already have filled, with each ID
  // listed under "always".
  if (experiment_ids_.has_value()) {
    experiments::quaver::DeviceExperimentIds device;
    for (int32_t id : *experiment_ids_) device.add_always(id);
    record.mutable_experiment_ids()->set_clear_blob(device.SerializeAsString());
  }
  return record;
}
