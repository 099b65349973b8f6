#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINELOGEVENT_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINELOGEVENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/log_event.pb.h"
#include "google/protobuf/message_lite.h"

using CADPLogEvent = log_collection::LogEvent;
using CADPNetworkConnectionInfo = log_collection::NetworkConnectionInfo;
using TLYExperimentTokensRef =
    std::shared_ptr<const BRDBrindleExperimentTokens>;

// One event as a host fills it and hands it to a logger. Its three times are
// fixed at creation. An anonymous event carries nothing that ties it to a
// person: while isAnonymousLog() is true the account is "" and there is no
// cookie override, experiment id or experiment-token set. A setter that would
// break that rule is a caller's error: it is reported to the assertion handler
// (and, when the handler returns, logged as an error through the shared
// logger) and the event stays as it was.
//
// Not thread-safe: the writer takes a copy of its own when it is handed one.
class TLYTallylineLogEvent {
 public:
  // initWithLogSource:isAnonymous:eventTimeMilliseconds:
  //     eventUptimeMilliseconds:eventTimeZoneOffsetSeconds:
  TLYTallylineLogEvent(int64_t logSource, bool isAnonymous,
                       int64_t eventTimeMilliseconds,
                       int64_t eventUptimeMilliseconds,
                       int64_t eventTimeZoneOffsetSeconds);
  // initWithLogSource:isAnonymous:clock: the times from `clock`, read as wall
  // time, uptime and zone offset in that order.
  TLYTallylineLogEvent(int64_t logSource, bool isAnonymous,
                       const TLYClockProtocol& clock);
  // initWithLogSource:isAnonymous: and initWithLogSource: (not anonymous), on
  // the shared system clock.
  TLYTallylineLogEvent(int64_t logSource, bool isAnonymous);
  explicit TLYTallylineLogEvent(int64_t logSource);
  virtual ~TLYTallylineLogEvent() = default;

  // copyWithZone: a deep copy; later changes to either do not show in the
  // other.
  virtual std::shared_ptr<TLYTallylineLogEvent> copy() const;

  // toLogEventProto: the wire record. The QoS tier, log source, account and
  // anonymity are not in it; the writer puts them into the folder's context.
  CADPLogEvent toLogEventProto() const;

  int64_t bootCount() const { return boot_count_; }
  void setBootCount(int64_t value) { boot_count_ = value; }
  int64_t eventTimeMilliseconds() const { return event_time_ms_; }
  int64_t eventUptimeMilliseconds() const { return event_uptime_ms_; }
  int64_t eventTimeZoneOffsetSeconds() const { return event_tz_offset_s_; }

  // The payload message, shared with the caller; it wins over extensionData.
  const std::shared_ptr<const google::protobuf::MessageLite>& extension()
      const {
    return extension_;
  }
  void setExtension(
      std::shared_ptr<const google::protobuf::MessageLite> value) {
    extension_ = std::move(value);
  }
  const std::optional<std::string>& extensionData() const {
    return extension_data_;
  }
  void setExtensionData(std::optional<std::string> value) {
    extension_data_ = std::move(value);
  }

  int64_t logSource() const { return log_source_; }
  void setLogSource(int64_t value) { log_source_ = value; }
  const std::optional<std::string>& componentID() const {
    return component_id_;
  }
  void setComponentID(std::optional<std::string> value) {
    component_id_ = std::move(value);
  }

  // "" for no account.
  const std::string& obfuscatedAmbrelID() const {
    return obfuscated_ambrel_id_;
  }
  // None and "none" are stored as "". On an anonymous event only "" is taken.
  void setObfuscatedAmbrelID(std::optional<std::string> value);

  // The library's tier numbering: 0 default, 1 unmetered or daily, 2 fast if
  // the radio is awake.
  int32_t qosTier() const { return qos_tier_; }
  void setQosTier(int32_t value) { qos_tier_ = value; }
  int32_t eventCode() const { return event_code_; }
  void setEventCode(int32_t value) { event_code_ = value; }
  int64_t eventFlowID() const { return event_flow_id_; }
  void setEventFlowID(int64_t value) { event_flow_id_ = value; }
  bool isUserInitiated() const { return is_user_initiated_; }
  void setIsUserInitiated(bool value) { is_user_initiated_ = value; }

  bool isAnonymousLog() const { return is_anonymous_; }
  // Turning an event anonymous also drops its account, cookie override,
  // experiment ids and experiment-token sets.
  void setIsAnonymousLog(bool value);

  const std::optional<std::string>& clientVisualElements() const {
    return client_visual_elements_;
  }
  void setClientVisualElements(std::optional<std::string> value) {
    client_visual_elements_ = std::move(value);
  }
  const std::optional<CADPNetworkConnectionInfo>& networkConnectionInfo()
      const {
    return network_connection_info_;
  }
  void setNetworkConnectionInfo(
      std::optional<CADPNetworkConnectionInfo> value) {
    network_connection_info_ = std::move(value);
  }

  // Copies; none until the first addition.
  std::optional<std::vector<int32_t>> experimentIDs() const {
    return experiment_ids_;
  }
  std::optional<std::vector<TLYExperimentTokensRef>> experimentTokens() const {
    return experiment_tokens_;
  }
  std::optional<std::vector<int32_t>> testCodes() const { return test_codes_; }
  // The token sets themselves (mutableExperimentTokens).
  std::optional<std::vector<TLYExperimentTokensRef>>&
  mutableExperimentTokens() {
    return experiment_tokens_;
  }

  const std::optional<std::string>& testID() const { return test_id_; }
  void setTestID(std::optional<std::string> value) {
    test_id_ = std::move(value);
  }

  const std::optional<std::string>& kavrelOverride() const {
    return kavrel_override_;
  }
  // Refused on an anonymous event.
  void setKavrelOverride(std::optional<std::string> value);

  // Refused on an anonymous event.
  void addExperimentIDs(const std::vector<int32_t>& ids);
  void addExperimentID(int32_t id);
  void addExperimentTokens(TLYExperimentTokensRef tokens);
  // Allowed on anonymous events.
  void addTestCodes(const std::vector<int32_t>& codes);
  void addTestCode(int32_t code);

 private:
  std::optional<std::vector<TLYExperimentTokensRef>> experiment_tokens_;
  int64_t boot_count_ = 0;
  // Never changed after construction.
  int64_t event_time_ms_;
  int64_t event_uptime_ms_;
  int64_t event_tz_offset_s_;
  std::shared_ptr<const google::protobuf::MessageLite> extension_;
  std::optional<std::string> extension_data_;
  int64_t log_source_;
  std::optional<std::string> component_id_;
  std::string obfuscated_ambrel_id_;
  int32_t qos_tier_ = 0;
  int32_t event_code_ = 0;
  int64_t event_flow_id_ = 0;
  bool is_user_initiated_ = false;
  bool is_anonymous_;
  std::optional<std::string> client_visual_elements_;
  std::optional<CADPNetworkConnectionInfo> network_connection_info_;
  std::optional<std::vector<int32_t>> experiment_ids_;
  std::optional<std::vector<int32_t>> test_codes_;
  std::optional<std::string> test_id_;
  std::optional<std::string> kavrel_override_;
};

using TLYTallylineLogEventRef = std::shared_ptr<TLYTallylineLogEvent>;

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINELOGEVENT_H_
