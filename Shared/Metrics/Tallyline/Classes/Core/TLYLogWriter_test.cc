/*
 * Exercises TLYLogWriter end to end against a temporary directory, using the harness's fake clock,
 * captured loggers and assertion recorder. Each test writes events through writeLog, waits for the
 * writer's queue to drain, and then inspects the files on disk. Each context gets its own folder,
 * which holds a serialized "context" file beside delimited record files; a record file keeps
 * ".tmp" while open and loses the suffix when it is flushed young enough. Helpers rebuild the
 * expected context to find that folder, read records back with protobuf's delimited parser, and
 * plant an uploader state so QoS overrides can be checked after invalidation. Other tests cover
 * transformer chains, error reporting, tier mapping, filtering of global transformers and the
 * shared instance.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"

#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClientInfoMaker.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/util/delimited_message_util.h"
#include "gtest/gtest.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/notification_center.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/clientlog/client_log_harness.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/clientlog/structured_log_recorder.h"
#include "testing/temp_dir.h"

namespace {

// The lines of the shared logger as formatted, without the function.
std::vector<std::string> Texts(const platform::logger::CapturingLogger& log) {
  std::vector<std::string> texts;
  // Only the text of each captured call is kept, in capture order, so matchers compare plain
  // strings.
  for (const auto& call : log.calls()) texts.push_back(call.text);
  return texts;
}

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The log source most tests write; its folder sits under tier folder "0" with a name starting
// "42--", and the drop message reports it as 42.
constexpr int64_t kSource = 42;

// The records of a log file, read with the protobuf library's own delimited
// parser.
std::vector<CADPLogEvent> ReadRecords(const std::string& path) {
  std::vector<CADPLogEvent> records;
  std::optional<std::string> bytes =
      platform::FileManager::defaultManager().contentsAtPath(path);
  if (!bytes.has_value()) {
    ADD_FAILURE() << "cannot read " << path;
    return records;
  }
  // The stream takes an int length, so the byte count is cast down.
  google::protobuf::io::ArrayInputStream in(bytes->data(),
                                            static_cast<int>(bytes->size()));
  // Reads until the parser stops; clean_eof separates a normal end after the last whole record
  // from a cut or malformed record, which fails the test.
  while (true) {
    CADPLogEvent record;
    bool clean_eof = false;
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&record, &in,
                                                                  &clean_eof)) {
      EXPECT_TRUE(clean_eof) << "broken record in " << path;
      break;
    }
    records.push_back(record);
  }
  return records;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // The listing holds bare names, not paths; tests with several entries match by count or Contains
  // rather than by order.
  platform::FileManager::defaultManager().contentsOfDirectoryAtPath(folder,
                                                                    &names);
  return names;
}

// Every log file of a folder (everything but "context").
std::vector<std::string> LogFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& name : Names(folder)) {
    // The writer keeps each folder's serialized context under the fixed name "context", so every
    // other entry counts as a record file, whether ".tmp" or finished.
    if (name != "context") files.push_back(name);
  }
  return files;
}

// Counts its calls and either drops the event by returning null or marks it with event code 77.
// Tests use this to see which transformers in a chain ran and whether their change reached disk.
class RecordingTransformer : public TLYTallylineLogTransformer {
 public:
  explicit RecordingTransformer(bool drop) : drop_(drop) {}
  TLYTallylineLogEventRef transform(TLYTallylineLogEventRef event) override {
    ++calls_;
    if (drop_) return nullptr;
    event->setEventCode(77);
    return event;
  }
  int calls() const { return calls_; }

 private:
  const bool drop_;
  int calls_ = 0;
};

// Each test gets a fresh writer from TLYLogWriter::Create, not the process-wide instance, so
// queues, open streams and cached overrides never carry over between tests.
class TLYLogWriterTest : public ::testing::Test,
                         protected vt_testing::ClientLogHarness {
 protected:
  // The event takes its timestamps from the fake clock, so clock_->Advance controls file age and
  // rotation.
  TLYTallylineLogEventRef Event(bool anonymous = false,
                                int64_t source = kSource) {
    return std::make_shared<TLYTallylineLogEvent>(source, anonymous, *clock_);
  }
  // Writes with no identifier store, then blocks until the queue drains so the disk can be
  // checked. An empty directory string stands for the test's temporary directory, and any other
  // value is passed through unchanged.
  void Write(const TLYTallylineLogEventRef& event,
             std::vector<TLYTransformerRef> transformers = {},
             std::optional<std::string> directory = "") {
    writer_->writeLog(
        event, nullptr,
        directory == "" ? std::optional<std::string>(dir_.path()) : directory,
        clock_, std::move(transformers), false, nullptr);
    writer_->waitForQueueToFinish();
  }
  // The context the writer makes for a plain event of `source`.
  TLYLogContext Context(int64_t source, bool anonymous, int32_t tier = 0) {
    TLYLogContext context;
    context.set_obfuscated_ambrel_id("");
    context.set_log_source(static_cast<log_sources::LogSource>(source));
    *context.mutable_client_info() = TLYClientInfoMaker().makeClientInfo(false);
    context.mutable_client_info()->set_client_type(
        static_cast<log_collection::ClientInfo::ClientType>(10));
    context.set_qos_tier(tier);
    context.set_is_anonymous(anonymous);
    return context;
  }
  // Uses the same utility as the writer, so the expected path follows the writer's folder naming;
  // under it, the tier comes first and then the source.
  std::string Folder(const TLYLogContext& context) {
    return TLYTallylineFileUtility::computeUrlForLogContextDir(dir_.path(),
                                                               context, "");
  }
  // Plants an uploader state with a single tier entry for `source`, in the service's numbering, at
  // the path the overrides read. The writer only picks it up after
  // invalidateOverridesInLogDirectory.
  void WriteState(int64_t source, int32_t wireTier) {
    TLYUploaderState state;
    auto* entry = state.mutable_qos_tier()->add_qos_tier_configuration();
    entry->set_log_source(static_cast<log_sources::LogSource>(source));
    entry->set_qos_tier(
        static_cast<log_collection::QosTierConfiguration::QosTier>(wireTier));
    ASSERT_EQ(platform::WriteDataToFileAtomically(
                  TLYTallylineFileUtility::uploaderStateFileInLogDirectory(
                      dir_.path()),
                  state.SerializeAsString(), 0644),
              nullptr);
  }

  std::shared_ptr<TLYLogWriter> writer_ = TLYLogWriter::Create();
};

TEST_F(TLYLogWriterTest, EventsLandAsDelimitedRecordsBesideTheirContext) {
  auto first = Event();
  first->setEventCode(1);
  Write(first);
  clock_->Advance(absl::Milliseconds(5));
  auto second = Event();
  second->setEventCode(2);
  Write(second);

  const TLYLogContext context = Context(kSource, false);
  const std::string folder = Folder(context);
  EXPECT_TRUE(absl::StartsWith(folder, dir_.Child("0/42--")));
  std::optional<std::string> stored =
      platform::FileManager::defaultManager().contentsAtPath(folder +
                                                             "/context");
  ASSERT_TRUE(stored.has_value());
  TLYLogContext parsed;
  ASSERT_TRUE(parsed.ParseFromString(*stored));
  // Comparing whole serializations makes any extra or missing field in the stored context fail the
  // test.
  EXPECT_EQ(parsed.SerializeAsString(), context.SerializeAsString());
  EXPECT_TRUE(parsed.has_pseudonymous_id() == false);

  // Open: one temporary file; after the flush, the same file under its name.
  std::vector<std::string> files = LogFiles(folder);
  ASSERT_THAT(files, SizeIs(1));
  EXPECT_TRUE(absl::EndsWith(files[0], ".tmp"));
  // Flushing closes the open stream and gives its file a final name without a dot.
  writer_->flush();
  files = LogFiles(folder);
  ASSERT_THAT(files, SizeIs(1));
  EXPECT_FALSE(absl::StrContains(files[0], "."));
  std::vector<CADPLogEvent> records = ReadRecords(folder + "/" + files[0]);
  ASSERT_THAT(records, SizeIs(2));
  // The first record must equal the event's own proto exactly, not just share its code.
  EXPECT_EQ(records[0].SerializeAsString(),
            first->toLogEventProto().SerializeAsString());
  EXPECT_EQ(records[1].event_code(), 2);
  // A successful write leaves nothing in either log.
  EXPECT_THAT(structured_.texts(), IsEmpty());
  EXPECT_THAT(Texts(*shared_log_), IsEmpty());
}

TEST_F(TLYLogWriterTest, FilesRotateAfterTenMinutes) {
  const std::string folder = Folder(Context(kSource, false));
  Write(Event());
  // The second event comes 599,999 ms after the file opened, still under ten minutes, so it joins
  // the first file. Two more ms makes 600,001 ms, and the third event opens a new file.
  clock_->Advance(absl::Milliseconds(599999));
  Write(Event());
  EXPECT_THAT(LogFiles(folder), SizeIs(1));
  clock_->Advance(absl::Milliseconds(2));
  Write(Event());
  std::vector<std::string> files = LogFiles(folder);
  ASSERT_THAT(files, SizeIs(2));
  // The first file closed young enough to get its final name.
  int finished = 0;
  for (const std::string& name : files) {
    if (!absl::EndsWith(name, ".tmp")) {
      ++finished;
      EXPECT_THAT(ReadRecords(folder + "/" + name), SizeIs(2));
    }
  }
  EXPECT_EQ(finished, 1);
}

TEST_F(TLYLogWriterTest, AnonymousAndNamedEventsGoToDifferentFolders) {
  Write(Event(/*anonymous=*/false));
  Write(Event(/*anonymous=*/true));
  EXPECT_THAT(LogFiles(Folder(Context(kSource, false))), SizeIs(1));
  EXPECT_THAT(LogFiles(Folder(Context(kSource, true))), SizeIs(1));
  // Tier folder "0" holds exactly the two context folders, one per anonymity value.
  EXPECT_THAT(Names(dir_.Child("0")), SizeIs(2));
}

TEST_F(TLYLogWriterTest, AnonymousEventsDoNotConsultTheIdentifierStore) {
  // A store that is switched off answers none either way; the context of an
  // anonymous event must not carry an identifier even when one exists, which
  // the writer guarantees by dropping the store before queueing.
  auto event = Event(/*anonymous=*/true);
  // Unlike Write, this call passes the real shared identifier store.
  writer_->writeLog(event, VSPPseudonymousIDStore::sharedInstance(),
                    dir_.path(), clock_, std::vector<TLYTransformerRef>{},
                    false, nullptr);
  writer_->waitForQueueToFinish();
  std::optional<std::string> stored =
      platform::FileManager::defaultManager().contentsAtPath(
          Folder(Context(kSource, true)) + "/context");
  ASSERT_TRUE(stored.has_value());
  TLYLogContext parsed;
  ASSERT_TRUE(parsed.ParseFromString(*stored));
  EXPECT_FALSE(parsed.has_pseudonymous_id());
}

TEST_F(TLYLogWriterTest, TransformersRunInOrderAndNilDropsSilently) {
  auto keep = std::make_shared<RecordingTransformer>(false);
  auto drop = std::make_shared<RecordingTransformer>(true);
  auto after = std::make_shared<RecordingTransformer>(false);
  Write(Event(), {keep, drop, after});
  EXPECT_EQ(keep->calls(), 1);
  EXPECT_EQ(drop->calls(), 1);
  // The chain stops at the first null: `after` never runs, and no folder is created and nothing is
  // logged.
  EXPECT_EQ(after->calls(), 0);
  EXPECT_THAT(Names(dir_.path()), IsEmpty());
  EXPECT_THAT(structured_.texts(), IsEmpty());
  EXPECT_THAT(Texts(*shared_log_), IsEmpty());

  // A kept event carries what the transformer did.
  Write(Event(), {keep});
  writer_->flush();
  const std::string folder = Folder(Context(kSource, false));
  ASSERT_THAT(LogFiles(folder), SizeIs(1));
  EXPECT_EQ(ReadRecords(folder + "/" + LogFiles(folder)[0])[0].event_code(),
            77);
}

TEST_F(TLYLogWriterTest, ContextCollisionDropsTheEventAndKeepsTheFile) {
  const TLYLogContext context = Context(kSource, false);
  const std::string folder = Folder(context);
  // Plants a folder at the path this event's context maps to, with a different context inside, so
  // the path matches while the contents differ.
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                folder, true),
            nullptr);
  TLYLogContext other = Context(kSource, false);
  other.set_obfuscated_ambrel_id("someone else");
  const std::string other_bytes = other.SerializeAsString();
  ASSERT_EQ(platform::WriteDataToFileAtomically(folder + "/context",
                                                other_bytes, 0644),
            nullptr);
  Write(Event());
  EXPECT_THAT(Texts(*shared_log_),
              Contains("TLYLogContext hash collision. This should be rare. "
                       "Dropping log."));
  EXPECT_THAT(structured_.texts(),
              ElementsAre("Could not write log for log source 42 to disk, "
                          "dropping log."));
  // The planted context stays as it was and no record file is made beside it.
  EXPECT_THAT(Names(folder), ElementsAre("context"));
  EXPECT_EQ(platform::FileManager::defaultManager().contentsAtPath(folder +
                                                                   "/context"),
            other_bytes);

  // An unreadable context file is reported the same way, with its error.
  ASSERT_EQ(platform::WriteDataToFileAtomically(folder + "/context", "\xff\xff",
                                                0644),
            nullptr);
  structured_.Clear();
  Write(Event());
  EXPECT_THAT(structured_.texts(),
              Contains(HasSubstr("Failed to read TLYLogContext file: ")));
  EXPECT_THAT(Names(folder), ElementsAre("context"));
}

TEST_F(TLYLogWriterTest, WireOverridesBecomeLibraryTiers) {
  // Unmetered only has no tier of its own in the library's numbering 0-2:
  // it gets 3, which never goes over cellular. Never has none at all.
  struct Case {
    int32_t wire;
    std::optional<int32_t> library;
  };
  // Pairs of a service tier and the expected library tier. For example, wire 1 (unmetered only)
  // gives 3 and wire 2 gives 1, while 4 and any unknown value such as 9 give none.
  const std::vector<Case> cases = {
      {0, 0}, {1, 3}, {2, 1}, {3, 2}, {4, std::nullopt}, {9, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(TLYLibraryQosTierForOverride(c.wire), c.library);
  }
  EXPECT_EQ(kTLYQosTierUnmeteredOnly, 3);
}

TEST_F(TLYLogWriterTest, OverridesApplyAfterInvalidation) {
  auto tiered = [&](int32_t tier) {
    auto event = Event();
    event->setQosTier(tier);
    return event;
  };
  // With no state file, the event's own tier 2 picks the top-level folder.
  Write(tiered(2));
  EXPECT_THAT(Names(dir_.path()), Contains("2"));

  // Read once and cached: a new state is not seen until invalidated.
  WriteState(kSource, 2);
  // The state now maps the source to wire 2, which is library tier 1. The cached overrides still
  // have no entry, so folder "1" stays empty.
  Write(tiered(2));
  EXPECT_THAT(Names(dir_.Child("1")), IsEmpty());
  writer_->invalidateOverridesInLogDirectory(dir_.path());
  // After invalidation, the next write reads the state again and lands in tier 1.
  Write(tiered(2));
  EXPECT_THAT(LogFiles(Folder(Context(kSource, false, 1))), SizeIs(1));

  // Unmetered only: the library's tier 3.
  WriteState(kSource, 1);
  writer_->invalidateOverridesInLogDirectory(dir_.path());
  // Wire 1 becomes library tier 3, overriding the event's own tier 0.
  Write(tiered(0));
  EXPECT_THAT(LogFiles(Folder(Context(kSource, false, 3))), SizeIs(1));

  // Never: the source's events are not kept at all, silently; another source
  // is not touched.
  WriteState(kSource, 4);
  writer_->invalidateOverridesInLogDirectory(dir_.path());
  structured_.Clear();
  Write(tiered(2));
  writer_->flush();
  const std::string fast = Folder(Context(kSource, false, 2));
  ASSERT_THAT(LogFiles(fast), SizeIs(1));
  // Folder 2 holds only the two events written before any override applied; the third tier-2 event
  // is dropped under never.
  EXPECT_THAT(ReadRecords(fast + "/" + LogFiles(fast)[0]), SizeIs(2));
  EXPECT_THAT(structured_.texts(), IsEmpty());
  EXPECT_THAT(Texts(*shared_log_), IsEmpty());
  // This state names only source 43 and replaces the earlier one, so source 42 loses its override
  // and its tier-0 event goes to folder 0.
  WriteState(kSource + 1, 3);
  writer_->invalidateOverridesInLogDirectory(dir_.path());
  Write(tiered(0));
  EXPECT_THAT(LogFiles(Folder(Context(kSource, false, 0))), SizeIs(1));
  // A fresh overrides object reads the file directly and reports the tier in the service's
  // numbering, not mapped.
  TLYQosTierOverrides overrides(dir_.path());
  EXPECT_EQ(overrides.overrideForLogSource(kSource + 1), 3);
  EXPECT_EQ(overrides.overrideForLogSource(kSource), std::nullopt);
}

// A clock that, once armed, removes a folder at its next reading: the
// clean-up of another process taking a context folder away just as a stream
// for it opens its file.
class FolderRemovingClock final : public TLYClockProtocol {
 public:
  explicit FolderRemovingClock(std::shared_ptr<vt_testing::FakeClock> clock)
      : clock_(std::move(clock)) {}
  void Arm(std::string folder) {
    absl::MutexLock lock(&mu_);
    folder_ = std::move(folder);
  }
  absl::Time now() const override { return clock_->now(); }
  int64_t timezoneOffsetSeconds() const override {
    return clock_->timezoneOffsetSeconds();
  }
  // Takes and clears the armed folder under the lock, so each Arm causes at most one removal. The
  // deletion itself runs outside the lock, before the wrapped clock is read.
  int64_t currentTimeMilliseconds() const override {
    std::string folder;
    {
      absl::MutexLock lock(&mu_);
      folder.swap(folder_);
    }
    if (!folder.empty()) {
      EXPECT_EQ(
          platform::FileManager::defaultManager().removeItemAtPath(folder),
          nullptr);
    }
    return clock_->currentTimeMilliseconds();
  }
  int64_t uptimeMilliseconds() const override {
    return clock_->uptimeMilliseconds();
  }

 private:
  const std::shared_ptr<vt_testing::FakeClock> clock_;
  // Mutable so that the const clock methods can consume the armed folder.
  mutable absl::Mutex mu_;
  mutable std::string folder_ ABSL_GUARDED_BY(mu_);
};

TEST_F(TLYLogWriterTest,
       AStreamWhoseFileCouldNotBeOpenedIsTriedAgainAtTheNextEvent) {
  // Wraps the fixture's clock, so times still follow clock_ while the first reading removes the
  // folder.
  auto clock = std::make_shared<FolderRemovingClock>(clock_);
  const std::string folder = Folder(Context(kSource, false));
  auto write = [&](int32_t code) {
    auto event = Event();
    event->setEventCode(code);
    writer_->writeLog(event, nullptr, dir_.path(), clock,
                      std::vector<TLYTransformerRef>{}, false, nullptr);
    writer_->waitForQueueToFinish();
  };
  clock->Arm(folder);
  write(1);  // the stream's file cannot be made: this event is lost, logged
  EXPECT_THAT(structured_.texts(),
              Contains(HasSubstr("Failed to write Tallyline log")));
  // The failed stream is tried again here: later events re-create the file, and the folder's
  // context is present again.
  write(2);
  write(3);
  writer_->flush();
  const std::vector<std::string> files = LogFiles(folder);
  ASSERT_THAT(files, SizeIs(1));
  std::vector<int32_t> codes;
  for (const CADPLogEvent& record : ReadRecords(folder + "/" + files[0])) {
    codes.push_back(record.event_code());
  }
  // Only events 2 and 3 are recorded, in order, in a single file.
  EXPECT_THAT(codes, ElementsAre(2, 3));
  EXPECT_THAT(Names(folder), Contains("context"));
}

TEST_F(TLYLogWriterTest, MissingLogDirectoryIsQuietForTheLibrariesOwnSources) {
  // Empty application group containers and no default directory leave the writer with no log
  // directory when the call passes none.
  platform::ScopedApplicationGroupContainers none(
      std::make_shared<platform::ApplicationGroupContainers>());
  TLYTallylineFileUtility::setDefaultDirectory(std::nullopt);
  // Per the test's name, sources 69 and 327 are dropped here without the directory message, unlike
  // kSource below.
  for (int64_t source : {69, 327}) {
    writer_->writeLog(Event(false, source), nullptr, std::nullopt, clock_,
                      std::vector<TLYTransformerRef>{}, false, nullptr);
    writer_->waitForQueueToFinish();
  }
  EXPECT_THAT(Texts(*shared_log_),
              Not(Contains("Could not access log directory, dropping log")));
  writer_->writeLog(Event(false, kSource), nullptr, std::nullopt, clock_,
                    std::vector<TLYTransformerRef>{}, false, nullptr);
  writer_->waitForQueueToFinish();
  EXPECT_THAT(Texts(*shared_log_),
              Contains("Could not access log directory, dropping log"));
}

TEST_F(TLYLogWriterTest, FailuresOfTheLibrariesOwnSourcesAreNotLogged) {
  // A file where the log directory should be: nothing can be made in it.
  ASSERT_EQ(platform::WriteDataToFileAtomically(dir_.Child("file"), "x", 0644),
            nullptr);
  // For source 69 the failed directory creation is silent in both logs; the same failure for
  // kSource below reports in both.
  writer_->writeLog(Event(false, 69), nullptr, dir_.Child("file"), clock_,
                    std::vector<TLYTransformerRef>{}, false, nullptr);
  writer_->waitForQueueToFinish();
  EXPECT_THAT(structured_.texts(), IsEmpty());
  EXPECT_THAT(Texts(*shared_log_),
              Not(Contains("Failed to create Tallyline log directory.")));
  writer_->writeLog(Event(false, kSource), nullptr, dir_.Child("file"), clock_,
                    std::vector<TLYTransformerRef>{}, false, nullptr);
  writer_->waitForQueueToFinish();
  EXPECT_THAT(Texts(*shared_log_),
              Contains("Failed to create Tallyline log directory."));
  EXPECT_THAT(structured_.texts(),
              ElementsAre("Could not write log for log source 42 to disk, "
                          "dropping log."));
}

TEST_F(TLYLogWriterTest, FlushNamesYoungFilesAndLeavesOldOnesTemporary) {
  Write(Event(false, kSource));
  clock_->Advance(absl::Minutes(19));
  Write(Event(false, kSource + 1));
  // The first file is 20 minutes old at the flush, the second one minute.
  clock_->Advance(absl::Minutes(1));
  writer_->flush();
  // Flushing leaves no operation pending.
  EXPECT_EQ(writer_->pendingOperationCount(), 0);
  std::vector<std::string> first = LogFiles(Folder(Context(kSource, false)));
  std::vector<std::string> second =
      LogFiles(Folder(Context(kSource + 1, false)));
  ASSERT_THAT(first, SizeIs(1));
  ASSERT_THAT(second, SizeIs(1));
  EXPECT_TRUE(absl::EndsWith(first[0], ".tmp"));
  EXPECT_FALSE(absl::EndsWith(second[0], ".tmp"));

  // The next write opens a new file.
  Write(Event(false, kSource + 1));
  // Two files: the one the flush named, plus a new ".tmp" file, because flushing closed the
  // stream.
  EXPECT_THAT(LogFiles(Folder(Context(kSource + 1, false))), SizeIs(2));
}

TEST_F(TLYLogWriterTest, WillTerminateFlushes) {
  Write(Event());
  // The terminate notification makes the writer flush; waiting on the queue makes sure that flush
  // has finished.
  platform::NotificationCenter::defaultCenter().postNotificationName(
      platform::kApplicationWillTerminateNotification);
  writer_->waitForQueueToFinish();
  std::vector<std::string> files = LogFiles(Folder(Context(kSource, false)));
  ASSERT_THAT(files, SizeIs(1));
  EXPECT_FALSE(absl::EndsWith(files[0], ".tmp"));
}

TEST_F(TLYLogWriterTest, TheWriterKeepsItsOwnCopyOfTheEvent) {
  auto event = Event();
  event->setEventCode(5);
  writer_->writeLog(event, nullptr, dir_.path(), clock_,
                    std::vector<TLYTransformerRef>{}, false, nullptr);
  // Changes made after writeLog returns, without waiting, reach neither the record nor the folder
  // choice: code 5 and source 42 are what is stored.
  event->setEventCode(6);
  event->setLogSource(kSource + 1);
  writer_->flush();
  const std::string folder = Folder(Context(kSource, false));
  ASSERT_THAT(LogFiles(folder), SizeIs(1));
  EXPECT_EQ(ReadRecords(folder + "/" + LogFiles(folder)[0])[0].event_code(), 5);
}

TEST_F(TLYLogWriterTest, CallerErrors) {
  writer_->writeLog(nullptr, nullptr, dir_.path(), clock_,
                    std::vector<TLYTransformerRef>{}, false, nullptr);
  writer_->writeLog(Event(), nullptr, dir_.path(), nullptr,
                    std::vector<TLYTransformerRef>{}, false, nullptr);
  writer_->writeLog(Event(), nullptr, dir_.path(), clock_, std::nullopt, false,
                    nullptr);
  // Each null argument yields one assertion, in call order, and none of these calls queues work or
  // writes anything.
  EXPECT_THAT(assertions_.descriptions(),
              ElementsAre("event must not be nil.", "clock must not be nil.",
                          "logTransformers must not be nil."));
  EXPECT_EQ(writer_->pendingOperationCount(), 0);
  writer_->waitForQueueToFinish();
  EXPECT_THAT(Names(dir_.path()), IsEmpty());
}

TEST_F(TLYLogWriterTest, UndeclaredLogSourceIsDropped) {
  // A source number outside the declared sources is dropped with the structured message, and
  // nothing is created.
  Write(Event(false, 1000000));
  EXPECT_THAT(structured_.texts(),
              ElementsAre("Could not write log for log source 1000000 to "
                          "disk, dropping log."));
  EXPECT_THAT(Names(dir_.path()), IsEmpty());
}

// Global transformers: bound objects count only when their class adopts the
// protocol and is on the allow-list.
class AllowedTransformer : public TLYTallylineGlobalLogTransformer {
 public:
  explicit AllowedTransformer(std::string name) : name_(std::move(name)) {}
  absl::string_view class_name() const override { return name_; }
  TLYTallylineLogEventRef transform(TLYTallylineLogEventRef event) override {
    return event;
  }

 private:
  const std::string name_;
};

class PlainObject : public platform::Object {
 public:
  absl::string_view class_name() const override { return "TLYTestPlainObject"; }
};

// The two adopting test classes and the plain object are registered as adopting
// TLYTallylineGlobalLogTransformer, the undeclared one adopts nothing, and TLYTestNoClass is never
// registered.
const platform::ClassRegistration kAdopting(
    "TLYTestGlobalTransformer", "", {"TLYTallylineGlobalLogTransformer"});
const platform::ClassRegistration kSecondAdopting(
    "TLYTestOtherGlobalTransformer", "", {"TLYTallylineGlobalLogTransformer"});
const platform::ClassRegistration kNotAdopting("TLYTestUndeclaredTransformer");
const platform::ClassRegistration kPlain("TLYTestPlainObject", "",
                                         {"TLYTallylineGlobalLogTransformer"});

TEST(TLYLogWriterGlobalTransformers, FilteredByProtocolAndAllowList) {
  auto first = std::make_shared<AllowedTransformer>("TLYTestGlobalTransformer");
  auto second =
      std::make_shared<AllowedTransformer>("TLYTestOtherGlobalTransformer");
  auto undeclared =
      std::make_shared<AllowedTransformer>("TLYTestUndeclaredTransformer");
  auto unregistered = std::make_shared<AllowedTransformer>("TLYTestNoClass");
  std::vector<std::shared_ptr<platform::Object>> bound = {
      second,       undeclared, std::make_shared<PlainObject>(),
      unregistered, first,      nullptr};
  const std::vector<std::string> allow = {
      "TLYTestGlobalTransformer", "TLYTestOtherGlobalTransformer",
      "TLYTestUndeclaredTransformer", "TLYTestPlainObject", "TLYTestNoClass"};
  // Only the two transformers whose class is registered as adopting survive, in their bound order;
  // the plain object, the undeclared and unregistered classes and the null entry are expected to
  // be dropped.
  EXPECT_THAT(TLYLogWriter::filterGlobalTransformers(bound, allow),
              ElementsAre(second, first));
  EXPECT_THAT(TLYLogWriter::filterGlobalTransformers(
                  bound, {"TLYTestGlobalTransformer"}),
              ElementsAre(first));
  // An empty allow-list, or no bound list at all, is expected to give nothing.
  EXPECT_THAT(TLYLogWriter::filterGlobalTransformers(bound, {}), IsEmpty());
  EXPECT_THAT(TLYLogWriter::filterGlobalTransformers(std::nullopt, allow),
              IsEmpty());
}

TEST(TLYLogWriterGlobalTransformers, NoneInThisProgram) {
  // The program's bindings module binds nothing, and the build allows none.
  EXPECT_THAT(TLYLogWriter::globalTransformerAllowList(), IsEmpty());
  std::optional<std::vector<std::shared_ptr<platform::Object>>> bound =
      InjectTLYTallylineGlobalLogTransformers();
  ASSERT_TRUE(bound.has_value());
  EXPECT_THAT(*bound, IsEmpty());
  EXPECT_THAT(TLYLogWriter::allowedGlobalTransformers(), IsEmpty());
}

TEST(TLYLogWriterShared, OneWriterPerProcess) {
  // Two calls must return the same writer.
  EXPECT_EQ(TLYLogWriter::sharedInstance(), TLYLogWriter::sharedInstance());
}

}  // namespace
