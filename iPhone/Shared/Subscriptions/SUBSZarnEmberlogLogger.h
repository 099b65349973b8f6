#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNEMBERLOGLOGGER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNEMBERLOGLOGGER_H_

#include <memory>

#include "absl/strings/string_view.h"
#include "iPhone/Shared/Subscriptions/Analytics/proto/vantor_lumora_extension.pb.h"
#include "platform/event_log/event_log.h"

using SUBSAVantorLumoraExtension =
    logs::proto::subscriptions::red::VantorLumoraExtension;
using SUBSAVantorLumoraMobileEvent =
    logs::proto::subscriptions::red::VantorLumoraMobileEvent;
using SUBSAZarnSessionEvent = logs::proto::subscriptions::red::ZarnSessionEvent;

// Where the extension's session and usage events go.
class SUBSTelemetryLogging {
 public:
  virtual ~SUBSTelemetryLogging() = default;
  virtual void logTelemetryEvent(const SUBSAVantorLumoraExtension& event) = 0;
};

// Sends each event through an event-log transport of its own, as a telemetry
// event of the extension's mapping whose bytes are the record's encoding.
// What the transport does with it afterwards is invisible here.
class SUBSZarnEmberlogLogger final : public SUBSTelemetryLogging {
 public:
  static constexpr absl::string_view kMappingId = "920";
  static constexpr int64_t kTarget = 1000;
  static constexpr int32_t kQosTier = 1;
  static constexpr int32_t kEventCode = 180;

  // init: makes the transport.
  SUBSZarnEmberlogLogger();

  void logTelemetryEvent(const SUBSAVantorLumoraExtension& event) override;

 private:
  const std::shared_ptr<platform::EventLogTransport> transport_;
};

// Wraps a session event in the mobile event and the root record.
SUBSAVantorLumoraExtension SUBSWrapZarnSessionEvent(
    SUBSAZarnSessionEvent event);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNEMBERLOGLOGGER_H_
