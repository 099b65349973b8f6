#include "platform/event_log/event_log.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

class BytesPayload final : public EventLogPayload {
 public:
  explicit BytesPayload(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string data() const override { return bytes_; }

 private:
  const std::string bytes_;
};

EventLogEvent Event(int32_t tier, int32_t code, std::string bytes) {
  EventLogEvent event;
  event.qosTier = tier;
  event.eventCode = code;
  event.payload = std::make_shared<BytesPayload>(std::move(bytes));
  return event;
}

TEST(EventLogTest, SpoolKeepsEveryRecordWholeFromSeveralThreads) {
  vt_testing::ScopedTempDir temp;
  ScopedHomeDirectory home(temp.path());
  const EventLogSettings settings{"920", {}, 1000};
  auto first = EventLogTransport::Create(settings);
  auto second = EventLogTransport::Create(settings);
  const std::string big(70000, 'x');  // longer than one write may take
  std::vector<std::thread> threads;
  for (auto* transport : {first.get(), second.get()}) {
    threads.emplace_back([transport, &big] {
      for (int i = 0; i < 50; ++i) {
        transport->sendTelemetryEvent(Event(1, 180, big + std::to_string(i)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  second->sendDataEvent(Event(-1, -2, ""));

  const std::string path = SpoolFilePath(settings);
  EXPECT_EQ(path, temp.Child(".cache/event_log/920.spool"));
  std::string bytes;
  ASSERT_EQ(ReadDataFromFile(path, &bytes), nullptr);
  const std::vector<EventLogRecord> records = DecodeEventLogRecords(bytes);
  ASSERT_EQ(records.size(), 101u);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(records[i].mappingId, "920");
    EXPECT_EQ(records[i].target, 1000);
    EXPECT_EQ(records[i].kind, EventLogKind::kTelemetry);
    EXPECT_EQ(records[i].qosTier, 1);
    EXPECT_EQ(records[i].eventCode, 180);
    EXPECT_EQ(records[i].payload.substr(0, big.size()), big);
  }
  EXPECT_EQ(records[100].kind, EventLogKind::kData);
  EXPECT_EQ(records[100].qosTier, -1);
  EXPECT_EQ(records[100].eventCode, -2);
  // A torn tail (a crash mid-append elsewhere) ends the reading there.
  EXPECT_EQ(DecodeEventLogRecords(bytes.substr(0, bytes.size() - 1)).size(),
            100u);
}

TEST(EventLogTest, RecorderTakesTheEventsOfTransportsMadeMeanwhile) {
  vt_testing::ScopedTempDir temp;
  ScopedHomeDirectory home(temp.path());
  std::shared_ptr<EventLogTransport> transport;
  {
    ScopedEventLogRecorder recorder;
    transport = EventLogTransport::Create({"920", {}, 1000});
    transport->sendTelemetryEvent(Event(1, 180, "bytes"));
    ASSERT_EQ(recorder.transports().size(), 1u);
    EXPECT_EQ(recorder.transports()[0].mappingId, "920");
    EXPECT_TRUE(recorder.transports()[0].transformers.empty());
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].payload, "bytes");
  }
  // Still recording after the scope: nothing reaches a spool file.
  transport->sendTelemetryEvent(Event(1, 180, "later"));
  EXPECT_FALSE(FileManager::defaultManager().fileExistsAtPath(
      temp.Child(".cache/event_log")));
}

TEST(EventLogTest, MappingIdsThatCannotNameAFileAreNotSpooled) {
  for (const char* id : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(SpoolFilePath({id, {}, 0}), "") << id;
  }
}

}  // namespace
}  // namespace platform
