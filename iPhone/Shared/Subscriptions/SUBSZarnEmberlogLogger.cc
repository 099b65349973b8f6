/*
 * Sends telemetry records through a platform event-log transport. The logger makes one transport
 * at construction, and each event becomes a transport event with a fixed tier and code whose
 * payload encodes the record only when asked. A helper nests a session event inside the root
 * record.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnEmberlogLogger.h"

#include <string>
#include <utility>

namespace {

// The record as the transport's payload: it gives its encoding when asked.
class RecordPayload final : public platform::EventLogPayload {
 public:
  explicit RecordPayload(const SUBSAVantorLumoraExtension& record)
      : record_(record) {}
  std::string data() const override { return record_.SerializeAsString(); }

 private:
  // Holds its own copy of the record, so the caller's message may change or go away once
  // logTelemetryEvent returns.
  const SUBSAVantorLumoraExtension record_;
};

}  // namespace

SUBSZarnEmberlogLogger::SUBSZarnEmberlogLogger()
    : transport_(platform::EventLogTransport::Create(
          {std::string(kMappingId), /*transformers=*/{}, kTarget})) {}

void SUBSZarnEmberlogLogger::logTelemetryEvent(
    const SUBSAVantorLumoraExtension& event) {
  platform::EventLogEvent logEvent = transport_->newEvent();
  logEvent.qosTier = kQosTier;
  logEvent.eventCode = kEventCode;
  logEvent.payload = std::make_shared<RecordPayload>(event);
  transport_->sendTelemetryEvent(logEvent);
}

SUBSAVantorLumoraExtension SUBSWrapZarnSessionEvent(
    SUBSAZarnSessionEvent event) {
  SUBSAVantorLumoraExtension root;
  *root.mutable_mobileevent()->mutable_zarnsession() = std::move(event);
  return root;
}
