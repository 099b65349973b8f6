#ifndef PLATFORM_EVENT_LOG_EVENT_LOG_H_
#define PLATFORM_EVENT_LOG_EVENT_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace platform {

// What an event's payload gives the transport: its bytes, asked for when the
// event is sent.
class EventLogPayload {
 public:
  virtual ~EventLogPayload() = default;
  virtual std::string data() const = 0;
};

// One event on its way to the event-collection service.
struct EventLogEvent {
  int32_t qosTier = 0;
  int32_t eventCode = 0;
  std::shared_ptr<const EventLogPayload> payload;
};

// How an event was handed to the transport. kDropped is no event: it marks a
// spool that had to let events go (see EncodeEventLogRecord).
enum class EventLogKind : uint8_t { kTelemetry = 1, kData = 2, kDropped = 3 };

// The settings a transport is made with.
struct EventLogSettings {
  std::string mappingId;
  // Names of the payload transformers to run before delivery; none here.
  std::vector<std::string> transformers;
  int64_t target = 0;
};

// What the transport keeps of one sent event: its settings, how and when it
// was sent, and the payload's bytes.
struct EventLogRecord {
  std::string mappingId;
  int64_t target = 0;
  EventLogKind kind = EventLogKind::kTelemetry;
  int32_t qosTier = 0;
  int32_t eventCode = 0;
  absl::Time time;
  std::string payload;
  friend bool operator==(const EventLogRecord&,
                         const EventLogRecord&) = default;
};

// The event-log transport: it takes events and delivers them later (here:
// keeps them in a spool file for a delivery agent). Sending never fails for
// the caller; every method is thread-safe.
class EventLogTransport {
 public:
  // The transport for `settings`: the one that a ScopedEventLogRecorder
  // installed, else one that spools to SpoolFilePath(settings).
  static std::shared_ptr<EventLogTransport> Create(EventLogSettings settings);

  virtual ~EventLogTransport() = default;

  const EventLogSettings& settings() const { return settings_; }

  // A new, empty event.
  EventLogEvent newEvent() const { return EventLogEvent(); }
  // Sends a telemetry event / a data event. The payload's bytes are taken
  // now; an event without a payload carries no bytes.
  void sendTelemetryEvent(const EventLogEvent& event);
  void sendDataEvent(const EventLogEvent& event);

 protected:
  explicit EventLogTransport(EventLogSettings settings)
      : settings_(std::move(settings)) {}
  virtual void Deliver(EventLogRecord record) = 0;

 private:
  void Send(const EventLogEvent& event, EventLogKind kind);

  const EventLogSettings settings_;
};

// The spool file of a mapping: "event_log/<mapping id>.spool" in the user's
// Caches folder ("" when it has none or the mapping id cannot name a file).
std::string SpoolFilePath(const EventLogSettings& settings);

// The most a spool file holds. Once the next event would take it past this,
// its oldest events are dropped and counted, at once as many as bring it down
// to three quarters of this, so that the appends after it stay plain appends
// for a while; an event larger than the whole spool is dropped itself. So the
// spool keeps the newest events while it waits for a delivery agent.
inline constexpr size_t kEventLogSpoolCapBytes = 1 << 20;

// The spool's records, each an unsigned LEB128 length followed by that many
// bytes: the mapping id (length, bytes), the target, the kind, the tier, the
// code (each a LEB128 of the 64-bit two's complement), the time (LEB128 of
// the nanoseconds since 1970, two's complement), then the payload (length,
// bytes). A spool that dropped events begins with one record of kind
// kDropped whose payload is the LEB128 count of the events dropped so far.
//
// A record lands whole or not at all: an append that fails part way (a full
// disk, a signal) is cut back, and a torn tail that a process left when it
// died mid-append (a last record that runs past the end of the file) is cut
// off before the next append. A spool that cannot be read anywhere else is
// kept aside as "<spool>.damaged" (one copy) and replaced, with a log line, by
// one that holds the records before the damage and counts the unreadable rest
// as one dropped event. A spool is replaced through a temporary file
// "<spool>.XXXXXX"; those that a writer left when it died are removed by the
// next process's first append. Appends run under a process-wide lock; one
// process writes a mapping's spool.
std::string EncodeEventLogRecord(const EventLogRecord& record);

// What a spool file holds: its events in the order they were sent, and how
// many were dropped before them.
struct EventLogSpool {
  std::vector<EventLogRecord> records;
  uint64_t dropped = 0;
};
// Every whole record of a spool file's contents: reading stops at a torn
// tail, and skips a whole record whose contents do not decode.
EventLogSpool DecodeEventLogSpool(const std::string& bytes);
// The events alone.
std::vector<EventLogRecord> DecodeEventLogRecords(const std::string& bytes);

// Keeps what recording transports were made and sent (thread-safe).
class EventLogRecorder {
 public:
  // What was sent so far, in order.
  std::vector<EventLogRecord> records() const;
  // The settings of every transport made, in order.
  std::vector<EventLogSettings> transports() const;

  void Add(EventLogRecord record);
  void AddTransport(const EventLogSettings& settings);

 private:
  mutable absl::Mutex mu_;
  std::vector<EventLogRecord> records_ ABSL_GUARDED_BY(mu_);
  std::vector<EventLogSettings> transports_ ABSL_GUARDED_BY(mu_);
};

// While alive, every transport made (on any thread) records into its
// recorder instead of spooling; such a transport keeps recording there for
// its whole life. Not nestable.
class ScopedEventLogRecorder {
 public:
  ScopedEventLogRecorder();
  ~ScopedEventLogRecorder();
  ScopedEventLogRecorder(const ScopedEventLogRecorder&) = delete;
  ScopedEventLogRecorder& operator=(const ScopedEventLogRecorder&) = delete;

  std::vector<EventLogRecord> records() const { return recorder_->records(); }
  std::vector<EventLogSettings> transports() const {
    return recorder_->transports();
  }

 private:
  const std::shared_ptr<EventLogRecorder> recorder_;
};

}  // namespace platform

#endif  // PLATFORM_EVENT_LOG_EVENT_LOG_H_
