/*
 * Tests TLYLogOutputStream through a client-log harness that supplies a temporary directory, a
 * fake clock, an assertion recorder and log recorders. Helpers build events of an exact serialised
 * size and read a file back into records. The tests cover framing, bytes on disk after each write,
 * renaming by age, a double close, destruction, missing arguments, writes refused by a file-size
 * limit, a deleted file or folder, and a destination that is already taken.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogOutputStream.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/VSPSafeParameter.h"
#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/capturing_logger.h"
#include "testing/clientlog/client_log_harness.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/clientlog/structured_log_recorder.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An event whose serialisation is exactly `size` bytes (0, or at least 2).
CADPLogEvent EventOfSize(size_t size) {
  // Tries tag lengths from 0 up to size and stops at the first event of exactly that serialised
  // size; a size that no tag length reaches fails the test.
  CADPLogEvent event;
  if (size == 0) return event;
  for (size_t n = 0; n <= size; ++n) {
    event.set_tag(std::string(n, 'x'));
    if (event.ByteSizeLong() == size) return event;
  }
  ADD_FAILURE() << "no event of " << size << " bytes";
  return event;
}

// The records of a log file, as the uploader's peer reads them.
std::vector<std::string> Records(const std::string& bytes) {
  // Reads a varint length and then that many bytes until the input is used up; a length that runs
  // past the end fails the test, which is how a partial record would show.
  std::vector<std::string> records;
  google::protobuf::io::ArrayInputStream array(bytes.data(),
                                               static_cast<int>(bytes.size()));
  google::protobuf::io::CodedInputStream in(&array);
  while (in.CurrentPosition() < static_cast<int>(bytes.size())) {
    uint32_t length = 0;
    std::string record;
    if (!in.ReadVarint32(&length) ||
        !in.ReadString(&record, static_cast<int>(length))) {
      ADD_FAILURE() << "broken record at " << in.CurrentPosition();
      break;
    }
    records.push_back(record);
  }
  return records;
}

class TLYLogOutputStreamTest : public ::testing::Test,
                               protected vt_testing::ClientLogHarness {
 protected:
  // Streams open in the harness's directory with its fake clock, so a test sets a stream's age by
  // advancing that clock.
  std::unique_ptr<TLYLogOutputStream> Open(const std::string& name = "log") {
    return TLYLogOutputStream::initWithURL(dir_.Child(name), clock_);
  }
  std::optional<std::string> Contents(const std::string& path) {
    return platform::FileManager::defaultManager().contentsAtPath(path);
  }
};

TEST_F(TLYLogOutputStreamTest, RecordsAreLengthDelimitedAndOnDiskAtOnce) {
  auto stream = Open();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->destination(), dir_.Child("log"));
  EXPECT_EQ(stream->temporaryFile(), dir_.Child("log.tmp"));
  EXPECT_EQ(stream->creationTimeMilliseconds(),
            clock_->currentTimeMilliseconds());
  const CADPLogEvent ten = EventOfSize(10);
  const CADPLogEvent two_hundred = EventOfSize(200);
  const CADPLogEvent empty = EventOfSize(0);
  stream->writeLogEvent(ten, 42);
  // A 10-byte event is framed as one length byte plus 10, so the temporary file holds 11 bytes
  // right after the first write, before any close.
  EXPECT_EQ(Contents(stream->temporaryFile())->size(), 11u);
  stream->writeLogEvent(two_hundred, 42);
  stream->writeLogEvent(empty, 42);

  const std::string bytes = *Contents(stream->temporaryFile());
  // 1 + 10 for the first record; 200 takes the two length bytes c8 01 (the low seven bits 0x48
  // with the continuation bit, then 1); the empty event is a single zero length byte.
  ASSERT_EQ(bytes.size(), 1u + 10 + 2 + 200 + 1);
  EXPECT_EQ(bytes.substr(0, 1), "\x0a");
  EXPECT_EQ(bytes.substr(1, 10), ten.SerializeAsString());
  EXPECT_EQ(absl::BytesToHexString(bytes.substr(11, 2)), "c801");
  EXPECT_EQ(bytes.substr(13, 200), two_hundred.SerializeAsString());
  EXPECT_EQ(bytes.substr(213), std::string(1, '\0'));
  // The empty record is logged, and still written.
  EXPECT_THAT(shared_log_->texts(),
              ElementsAre(HasSubstr("Serialized LogEvent is empty. ")));

  // The move takes the temporary name away and leaves the same bytes at the destination.
  stream->closeAndMaybeRename();
  EXPECT_EQ(Contents(dir_.Child("log")), bytes);
  EXPECT_FALSE(Contents(dir_.Child("log.tmp")).has_value());
}

TEST_F(TLYLogOutputStreamTest, OnlyAYoungStreamGetsItsFinalName) {
  const struct {
    int64_t age_ms;
    bool renamed;
  } kCases[] = {{0, true}, {1199999, true}, {1200000, false}, {5000000, false}};
  for (const auto& c : kCases) {
    const std::string name = "log" + std::to_string(c.age_ms);
    auto stream = Open(name);
    stream->writeLogEvent(EventOfSize(10), 1);
    clock_->Advance(absl::Milliseconds(c.age_ms));
    stream->closeAndMaybeRename();
    EXPECT_EQ(Contents(dir_.Child(name)).has_value(), c.renamed) << c.age_ms;
    EXPECT_EQ(Contents(dir_.Child(name + ".tmp")).has_value(), !c.renamed)
        << c.age_ms;
  }
  // Keeping the temporary name is not a caller's error, so no assertion is reported.
  EXPECT_THAT(assertions_.failures(), IsEmpty());
}

TEST_F(TLYLogOutputStreamTest,
       ClosingTwiceDoesNothingAndWritingAfterCloseIsACallerError) {
  auto stream = Open();
  stream->writeLogEvent(EventOfSize(10), 1);
  stream->closeAndMaybeRename();
  EXPECT_TRUE(stream->isClosed());
  // Something new at the old place stays untouched by a second close.
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      stream->temporaryFile(), "other"));
  stream->closeAndMaybeRename();
  EXPECT_EQ(Contents(stream->temporaryFile()), "other");

  // The write after close reports an assertion and logs it, and neither the renamed file nor the
  // new file at the temporary path grows.
  stream->writeLogEvent(EventOfSize(10), 1);
  EXPECT_THAT(assertions_.descriptions(),
              ElementsAre("Cannot write to closed output stream."));
  EXPECT_THAT(shared_log_->texts(),
              ElementsAre(HasSubstr("Cannot write to closed output stream.")));
  EXPECT_EQ(Contents(dir_.Child("log"))->size(), 11u);
  EXPECT_EQ(Contents(stream->temporaryFile()), "other");
}

// The destructor's close renames the file, so the destination holds the 11 bytes that were
// written.
TEST_F(TLYLogOutputStreamTest, DestroyingAStreamClosesIt) {
  {
    auto stream = Open();
    stream->writeLogEvent(EventOfSize(10), 1);
  }
  EXPECT_EQ(Contents(dir_.Child("log"))->size(), 11u);
}

// Each missing argument reports its own assertion, in the order of the calls.
TEST_F(TLYLogOutputStreamTest, MissingArgumentsAreCallerErrors) {
  EXPECT_EQ(TLYLogOutputStream::initWithURL(std::nullopt, clock_), nullptr);
  EXPECT_EQ(TLYLogOutputStream::initWithURL(dir_.Child("x"), nullptr), nullptr);
  EXPECT_THAT(assertions_.descriptions(),
              ElementsAre("url must not be nil.", "clock must not be nil."));
}

// The file-size limit makes the kernel refuse writes past it: a full disk in
// small.
class ScopedFileSizeLimit {
 public:
  // Saves the limit and the SIGXFSZ handler, ignores the signal so that an oversized write fails
  // with an error instead of ending the process, and lowers only the soft limit; the destructor
  // restores both.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previous_handler_);
  }

 private:
  struct rlimit previous_ {};
  sighandler_t previous_handler_ = SIG_DFL;
};

TEST_F(TLYLogOutputStreamTest,
       AFailedWriteLeavesOnlyWholeRecordsAndTheStreamOpen) {
  auto stream = Open();
  CADPLogEvent big = EventOfSize(200);
  // The event code adds two bytes to the 200-byte event, so each framed write of it takes 2 + 202
  // = 204 bytes.
  big.set_event_code(77);  // 202 bytes now
  {
    ScopedFileSizeLimit limit(300);
    stream->writeLogEvent(EventOfSize(10), 5);
    stream->writeLogEvent(big, 5);              // 11 + 204 = 215 bytes: fits
    stream->writeLogEvent(big, 6);              // would end at 419: cut off
    stream->writeLogEvent(EventOfSize(10), 5);  // 226: fits again
  }
  stream->closeAndMaybeRename();
  const std::string bytes = *Contents(dir_.Child("log"));
  // Three records remain, 11 + 204 + 11 = 226 bytes: the refused record was cut off, and the last
  // 10-byte event starts right after the second.
  EXPECT_EQ(bytes.size(), 226u);
  EXPECT_EQ(Records(bytes).size(), 3u);

  // Only the refused write logs a failure line, with source 6, code 77 and its three safe
  // parameters marked as holding no user data.
  std::vector<VSPLogMessage::Ptr> failures;
  for (const auto& message : structured_.messages()) {
    if (message->formattedString()->find("Failed to write") !=
        std::string::npos) {
      failures.push_back(message);
    }
  }
  ASSERT_EQ(failures.size(), 1u);
  const VSPLogMessage& line = *failures[0];
  EXPECT_EQ(line.level(), VSPLogLevelError);
  EXPECT_THAT(*line.formattedString(),
              HasSubstr("Failed to write Tallyline log (source:6, code:77) "
                        "event to disk. Exception = "
                        "[NSFileHandleOperationException] "));
  ASSERT_TRUE(line.safeParameters().has_value());
  ASSERT_EQ(line.safeParameters()->size(), 3u);
  for (const auto& [position, parameter] : *line.safeParameters()) {
    EXPECT_EQ(parameter->type(), VSPSafeParameterTypeNoUserData) << position;
  }
}

TEST_F(TLYLogOutputStreamTest, AVanishedFileOrFolderIsLoggedNeverFatal) {
  // The temporary file deleted while open: writes still go somewhere, the
  // move fails and is logged.
  auto stream = Open();
  // The descriptor stays writable after the unlink, but at close there is nothing left at the
  // temporary path to move.
  ASSERT_EQ(::unlink(stream->temporaryFile().c_str()), 0);
  stream->writeLogEvent(EventOfSize(10), 1);
  stream->closeAndMaybeRename();
  EXPECT_THAT(structured_.texts(),
              ElementsAre(HasSubstr("Could not move file from " +
                                    dir_.Child("log.tmp") + " to " +
                                    dir_.Child("log") + ". Dropping logs.")));

  // A folder that is gone: nothing can be opened, every write is logged.
  structured_.Clear();
  // Its folder does not exist, so the open fails; each of the two writes logs a failure line (code
  // 0, since the event has no code set) and the close logs the third, about the move.
  auto orphan = TLYLogOutputStream::initWithURL(dir_.Child("gone/log"), clock_);
  orphan->writeLogEvent(EventOfSize(10), 1);
  orphan->writeLogEvent(EventOfSize(10), 1);
  orphan->closeAndMaybeRename();
  const std::vector<std::string> texts = structured_.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_THAT(texts[0],
              HasSubstr("Failed to write Tallyline log (source:1, code:0)"));
  EXPECT_THAT(texts[2], HasSubstr("Could not move file"));
}

// A file already at the destination makes the move fail. The temporary file keeps its 11 bytes,
// and one line is logged with the domain and the code as its two safe parameters.
TEST_F(TLYLogOutputStreamTest, AFailedMoveKeepsTheTemporaryFile) {
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      dir_.Child("log"), "taken"));
  auto stream = Open();
  stream->writeLogEvent(EventOfSize(10), 1);
  stream->closeAndMaybeRename();
  EXPECT_EQ(Contents(dir_.Child("log")), "taken");
  EXPECT_EQ(Contents(dir_.Child("log.tmp"))->size(), 11u);
  ASSERT_EQ(structured_.messages().size(), 1u);
  const VSPLogMessage& line = *structured_.messages()[0];
  EXPECT_THAT(*line.formattedString(),
              HasSubstr(". Dropping logs. Error: [platform.file : 516] "));
  EXPECT_EQ(line.safeParameters()->size(), 2u);
}

}  // namespace
