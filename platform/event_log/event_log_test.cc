#include "platform/event_log/event_log.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "testing/subprocess.h"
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
  // Longer than one write may take; all of them fit the spool.
  const std::string big(kEventLogSpoolCapBytes / 120, 'x');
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

// A spool in a home of its own, and what it holds.
class SpoolTest : public ::testing::Test {
 protected:
  std::string Path() const { return SpoolFilePath(settings_); }
  std::string Bytes() const {
    std::string bytes;
    EXPECT_EQ(ReadDataFromFile(Path(), &bytes), nullptr);
    return bytes;
  }
  EventLogSpool Spool() const { return DecodeEventLogSpool(Bytes()); }
  // The events' payloads, each "<index>:" followed by filler.
  std::vector<int> Indexes() const {
    std::vector<int> indexes;
    for (const EventLogRecord& record : Spool().records) {
      int index = -1;
      EXPECT_TRUE(absl::SimpleAtoi(
          record.payload.substr(0, record.payload.find(':')), &index));
      indexes.push_back(index);
    }
    return indexes;
  }
  void Send(int index, size_t size = 100) {
    std::string payload = absl::StrCat(index, ":");
    payload.resize(size, 'x');
    transport_->sendTelemetryEvent(Event(1, 180, std::move(payload)));
  }

  vt_testing::ScopedTempDir temp_;
  ScopedHomeDirectory home_{temp_.path()};
  const EventLogSettings settings_{"920", {}, 1000};
  std::shared_ptr<EventLogTransport> transport_ =
      EventLogTransport::Create(settings_);
};

TEST_F(SpoolTest, AtTheCapTheOldestEventsGoAndAreCounted) {
  const size_t size = 10000;
  const int count = static_cast<int>(2 * kEventLogSpoolCapBytes / size);
  for (int i = 0; i < count; ++i) Send(i, size);
  EXPECT_LE(Bytes().size(), kEventLogSpoolCapBytes);
  EXPECT_GT(Bytes().size(), kEventLogSpoolCapBytes - 2 * size);
  std::vector<int> indexes = Indexes();
  ASSERT_FALSE(indexes.empty());
  // The newest, in order, right after the ones dropped.
  EXPECT_EQ(Spool().dropped, static_cast<uint64_t>(indexes.front()));
  EXPECT_EQ(indexes.back(), count - 1);
  for (size_t i = 1; i < indexes.size(); ++i) {
    EXPECT_EQ(indexes[i], indexes[i - 1] + 1);
  }

  // An event larger than the whole spool goes itself, and is counted.
  const uint64_t dropped = Spool().dropped;
  Send(count, kEventLogSpoolCapBytes + 1);
  EXPECT_EQ(Spool().dropped, dropped + 1);
  EXPECT_EQ(Indexes(), indexes);
  Send(count + 1, size);
  EXPECT_EQ(Indexes().back(), count + 1);
  EXPECT_LE(Bytes().size(), kEventLogSpoolCapBytes);
}

// A write cut short (here the file-size limit stops it part way, as a full
// disk would) is cut back: the records after it stay readable.
TEST_F(SpoolTest, AnAppendCutShortLeavesNoTornRecord) {
  for (int i = 0; i < 3; ++i) Send(i);
  const size_t before = Bytes().size();
  const vt_testing::ChildResult child = vt_testing::RunInChild([&](int) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before + 7, before + 7};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    Send(3);
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(Bytes().size(), before);
  Send(4);
  EXPECT_EQ(Indexes(), (std::vector<int>{0, 1, 2, 4}));
}

// A process that died mid-append left a torn record: a reader reads every
// whole one before it, and the next append cuts it off first.
TEST_F(SpoolTest, ATornTailIsSkippedOnReadAndCutBeforeTheNextAppend) {
  for (int i = 0; i < 3; ++i) Send(i);
  const std::string whole = Bytes();
  EventLogRecord record;
  record.mappingId = "920";
  record.payload = "torn";
  const std::string encoded = EncodeEventLogRecord(record);
  std::ofstream(Path(), std::ios::app | std::ios::binary)
      << static_cast<char>(encoded.size()) << encoded.substr(0, 5);
  EXPECT_EQ(Indexes(), (std::vector<int>{0, 1, 2}));
  Send(3);
  EXPECT_EQ(Indexes(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Bytes().substr(0, whole.size()), whole);
}

TEST_F(SpoolTest, ASpoolThatIsNoRegularFileIsLeftAlone) {
  Send(0);
  ASSERT_EQ(unlink(Path().c_str()), 0);
  ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0);
  Send(1);  // neither blocks on the FIFO nor replaces it
  struct stat info {};
  ASSERT_EQ(lstat(Path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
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
