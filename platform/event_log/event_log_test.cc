#include "platform/event_log/event_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "testing/log_capture.h"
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
class SpoolHome {
 public:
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

class SpoolTest : public ::testing::Test, public SpoolHome {};

TEST_F(SpoolTest, AtTheCapTheOldestEventsGoAndAreCounted) {
  const size_t size = 10000;
  const int count = static_cast<int>(2 * kEventLogSpoolCapBytes / size);
  for (int i = 0; i < count; ++i) Send(i, size);
  EXPECT_LE(Bytes().size(), kEventLogSpoolCapBytes);
  // Making room takes it down to three quarters of the cap, no further.
  EXPECT_GT(Bytes().size(), kEventLogSpoolCapBytes / 4 * 3 - size);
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

// Spool files as a writer may find them, written here record by record.
std::string Varint(uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
  }
  out.push_back(static_cast<char>(value));
  return out;
}
std::string Framed(const EventLogRecord& record) {
  const std::string encoded = EncodeEventLogRecord(record);
  return Varint(encoded.size()) + encoded;
}
// Events [first, last) as SpoolHome::Send sends them.
std::string Events(int first, int last, size_t size = 100) {
  std::string bytes;
  for (int index = first; index < last; ++index) {
    EventLogRecord record{"920", 1000, EventLogKind::kTelemetry, 1, 180};
    record.time = absl::FromUnixSeconds(1700000000);
    record.payload = absl::StrCat(index, ":");
    record.payload.resize(size, 'x');
    bytes += Framed(record);
  }
  return bytes;
}
std::string DropCount(uint64_t count) {
  EventLogRecord record{"920", 1000, EventLogKind::kDropped};
  record.time = absl::FromUnixSeconds(1700000000);
  record.payload = Varint(count);
  return Framed(record);
}
std::string Overwritten(std::string bytes, size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}
std::vector<int> Range(int first, int last) {
  std::vector<int> indexes;
  for (int index = first; index <= last; ++index) indexes.push_back(index);
  return indexes;
}
std::vector<int> WithLast(std::vector<int> indexes, int last) {
  indexes.push_back(last);
  return indexes;
}
// One 100-byte event's record, its length included.
const size_t kFrame = Events(0, 1).size();

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Another file in the spool's folder; `held` ones are locked while the
// appends run, as a live writer holds its temporary file.
struct FolderFile {
  std::string name;
  std::string bytes;
  bool held = false;
};

struct SpoolCase {
  std::string name;
  std::string spool;  // the file before the appends
  std::vector<FolderFile> others;
  // Then `appends` events of `size` bytes, numbered from 10 unless `next`.
  int appends = 1;
  size_t size = 100;
  int next = 10;
  // What follows.
  std::vector<int> indexes;
  uint64_t dropped = 0;
  int rewrites = 0;  // appends that put a new file in the spool's place
  // Whether the spool was kept aside whole as "920.spool.damaged", with one
  // line logged.
  bool damaged = false;
  std::vector<std::string> folder;  // every name in it, sorted
};

TEST(EventLogTest, AnAppendKeepsWhatItCanOfTheSpoolItFinds) {
  const std::string ten = Events(0, 10);
  const std::vector<SpoolCase> cases = {
      {.name = "torn after its payload's length",
       .spool = Events(0, 3) + Events(3, 4).substr(0, 40),
       .indexes = {0, 1, 2, 10},
       .folder = {"920.spool"}},
      {.name = "torn inside its own length",
       .spool = Events(0, 3) + Events(3, 4, 200).substr(0, 1),
       .indexes = {0, 1, 2, 10},
       .folder = {"920.spool"}},
      // The case that passed for a torn tail: 6 whole records after it.
      {.name = "a length in the middle that runs past the end",
       .spool = DropCount(5) +
                Overwritten(ten, 4 * kFrame, std::string("\xff\x7f", 2)),
       .others = {{"920.spool.damaged", "an older one"}},
       .indexes = {0, 1, 2, 3, 10},
       .dropped = 6,
       .rewrites = 1,
       .damaged = true,
       .folder = {"920.spool", "920.spool.damaged"}},
      {.name = "a length in the middle shorter than its record",
       .spool = Overwritten(ten, 4 * kFrame, "\x10"),
       .indexes = {0, 1, 2, 3, 10},
       .dropped = 1,
       .rewrites = 1,
       .damaged = true,
       .folder = {"920.spool", "920.spool.damaged"}},
      {.name = "a payload length that disagrees with its record's",
       .spool = Overwritten(ten, 4 * kFrame + kFrame - 101, "\x63"),
       .indexes = {0, 1, 2, 3, 10},
       .dropped = 1,
       .rewrites = 1,
       .damaged = true,
       .folder = {"920.spool", "920.spool.damaged"}},
      {.name = "a length that never ends",
       .spool = Overwritten(ten, 4 * kFrame, std::string(10, '\xff')),
       .indexes = {0, 1, 2, 3, 10},
       .dropped = 1,
       .rewrites = 1,
       .damaged = true,
       .folder = {"920.spool", "920.spool.damaged"}},
      {.name = "damage in the first record",
       .spool = Overwritten(ten, 0, "\x10"),
       .indexes = {10},
       .dropped = 1,
       .rewrites = 1,
       .damaged = true,
       .folder = {"920.spool", "920.spool.damaged"}},
      // Whole records past the cap are none this spool wrote: the file goes
      // aside, and what the cap's worth holds goes on.
      {.name = "longer than the cap",
       .spool = Events(0, 1025, 1000) + Events(1025, 1027, 1000),
       .size = 1000,
       .next = 1027,
       .indexes = WithLast(Range(258, 1024), 1027),
       .dropped = 259,
       .rewrites = 1,
       .damaged = true,
       .folder = {"920.spool", "920.spool.damaged"}},
      // Only its own temporary files that no writer holds and that hold
      // something go.
      {.name = "temporary files",
       .spool = Events(0, 3),
       .others = {{"920.spool.Ab3dE9", std::string(5000, 'x')},
                  {"920.spool.Live01", std::string(5000, 'x'), true},
                  {"920.spool.Empty1", ""},
                  {"921.spool.Ab3dE9", std::string(5000, 'x')},
                  {"920.spool.damaged", std::string(5000, 'x')},
                  {"920.spool.Ab3dE", std::string(5000, 'x')}},
       .indexes = {0, 1, 2, 10},
       .folder = {"920.spool", "920.spool.Ab3dE", "920.spool.Empty1",
                  "920.spool.Live01", "920.spool.damaged", "921.spool.Ab3dE9"}},
      // 1025 records of 1023 bytes end 1 byte short of the cap. Making room
      // keeps the newest 767 and the new one after a 22-byte drop count; 256
      // plain appends later the next one makes room again.
      {.name = "appends across the cap",
       .spool = Events(0, 1025, 1000),
       .appends = 258,
       .size = 1000,
       .next = 1025,
       .indexes = Range(515, 1282),
       .dropped = 515,
       .rewrites = 2,
       .folder = {"920.spool"}},
  };
  ASSERT_EQ(Events(0, 1025, 1000).size(), kEventLogSpoolCapBytes - 1);

  for (const SpoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolHome home;
    const std::string folder = home.Path().substr(0, home.Path().rfind('/'));
    ASSERT_EQ(FileManager::defaultManager().createDirectoryAtPath(
                  folder, /*withIntermediateDirectories=*/true, 0700),
              nullptr);
    WriteFile(home.Path(), c.spool);
    std::vector<int> held;
    for (const FolderFile& file : c.others) {
      WriteFile(folder + "/" + file.name, file.bytes);
      if (file.held) {
        held.push_back(open((folder + "/" + file.name).c_str(), O_RDONLY));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
      }
    }

    vt_testing::ScopedLogCapture logs;
    int rewrites = 0;
    for (int i = 0; i < c.appends; ++i) {
      struct stat before {
      }, after{};
      ASSERT_EQ(stat(home.Path().c_str(), &before), 0);
      home.Send(c.next + i, c.size);
      ASSERT_EQ(stat(home.Path().c_str(), &after), 0);
      ASSERT_LE(static_cast<uint64_t>(after.st_size), kEventLogSpoolCapBytes);
      if (after.st_ino != before.st_ino) ++rewrites;
    }
    for (int fd : held) close(fd);

    EXPECT_EQ(home.Indexes(), c.indexes);
    EXPECT_EQ(home.Spool().dropped, c.dropped);
    EXPECT_EQ(rewrites, c.rewrites);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.folder);
    // What stays keeps its bytes; the damaged spool is kept aside whole.
    for (const FolderFile& file : c.others) {
      std::string bytes;
      if (ReadDataFromFile(folder + "/" + file.name, &bytes) == nullptr) {
        const bool aside = c.damaged && file.name == "920.spool.damaged";
        EXPECT_TRUE(bytes == (aside ? c.spool : file.bytes)) << file.name;
      }
    }
    if (c.damaged) {
      std::string aside;
      EXPECT_TRUE(ReadDataFromFile(home.Path() + ".damaged", &aside) ==
                  nullptr);
      EXPECT_TRUE(aside == c.spool);
    }
    int warnings = 0;
    for (const vt_testing::CapturedLog& entry : logs.entries()) {
      if (entry.severity == absl::LogSeverity::kWarning &&
          absl::StrContains(entry.text, home.Path() + ".damaged")) {
        ++warnings;
      }
    }
    EXPECT_EQ(warnings, c.damaged ? 1 : 0);
  }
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
