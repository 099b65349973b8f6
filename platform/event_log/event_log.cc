#include "platform/event_log/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "platform/event_log/spool_temporary.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

absl::Mutex& InstallMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

std::shared_ptr<EventLogRecorder>& InstalledRecorder()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(InstallMutex()) {
  static auto* recorder = new std::shared_ptr<EventLogRecorder>;
  return *recorder;
}

// Appends of every spooling transport: one record lands whole before the
// next starts, whichever thread sends.
absl::Mutex& SpoolMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

// The spools whose stale temporary files this process has removed. Only a
// writer's death leaves one, and no writer of this process dies while it
// lives, so once per spool is enough: the first append after a restart.
absl::flat_hash_set<std::string>& SweptSpools()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(SpoolMutex()) {
  static auto* swept = new absl::flat_hash_set<std::string>;
  return *swept;
}

void PutVarint(std::string* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// What the bytes at a record's start are: a whole record that decodes, the
// start of one that an append left cut short by the end of the file, or
// neither.
enum class FrameState { kWhole, kTorn, kDamaged };

// Reads the varint at `*at`, which has to end before `limit`: kTorn when it
// does not, kDamaged when it runs past ten bytes. Every append reads every
// record's fields this way, so it stays small enough to inline.
inline FrameState ReadField(const char* data, uint64_t limit, uint64_t* at,
                            uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*at == limit) return FrameState::kTorn;
    const auto byte = static_cast<uint8_t>(data[(*at)++]);
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return FrameState::kWhole;
    }
  }
  return FrameState::kDamaged;
}

bool GetVarint(const std::string& in, size_t* at, uint64_t* value) {
  uint64_t end = *at;
  if (ReadField(in.data(), in.size(), &end, value) != FrameState::kWhole)
    return false;
  *at = static_cast<size_t>(end);
  return true;
}

bool GetBytes(const std::string& in, size_t* at, std::string* bytes) {
  uint64_t length = 0;
  if (!GetVarint(in, at, &length) || length > in.size() - *at) return false;
  bytes->assign(in, *at, static_cast<size_t>(length));
  *at += static_cast<size_t>(length);
  return true;
}

class RecordingTransport final : public EventLogTransport {
 public:
  RecordingTransport(EventLogSettings settings,
                     std::shared_ptr<EventLogRecorder> recorder)
      : EventLogTransport(std::move(settings)), recorder_(std::move(recorder)) {
    recorder_->AddTransport(this->settings());
  }

 private:
  void Deliver(EventLogRecord record) override {
    recorder_->Add(std::move(record));
  }
  const std::shared_ptr<EventLogRecorder> recorder_;
};

// Decodes one record's bytes; false when they are not a whole record.
bool DecodeRecord(const std::string& encoded, EventLogRecord* record) {
  size_t in = 0;
  uint64_t target, kind, tier, code, nanos;
  if (!GetBytes(encoded, &in, &record->mappingId) ||
      !GetVarint(encoded, &in, &target) || !GetVarint(encoded, &in, &kind) ||
      !GetVarint(encoded, &in, &tier) || !GetVarint(encoded, &in, &code) ||
      !GetVarint(encoded, &in, &nanos) ||
      !GetBytes(encoded, &in, &record->payload) || in != encoded.size()) {
    return false;
  }
  record->target = static_cast<int64_t>(target);
  record->kind = static_cast<EventLogKind>(kind);
  record->qosTier = static_cast<int32_t>(static_cast<int64_t>(tier));
  record->eventCode = static_cast<int32_t>(static_cast<int64_t>(code));
  record->time = absl::FromUnixNanos(static_cast<int64_t>(nanos));
  return true;
}

// The count a kDropped record carries.
uint64_t DroppedCount(const EventLogRecord& marker) {
  size_t at = 0;
  uint64_t count = 0;
  return GetVarint(marker.payload, &at, &count) ? count : 0;
}

// A record as the spool keeps it: its length, then its bytes.
std::string Framed(const EventLogRecord& record) {
  const std::string encoded = EncodeEventLogRecord(record);
  std::string framed;
  PutVarint(&framed, encoded.size());
  return framed + encoded;
}

// The whole file: the spool is small (at most the cap), and finding where its
// records end takes reading every record's length anyway.
bool ReadWhole(int fd, uint64_t size, std::string* bytes) {
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done,
                            static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes->resize(done);
  return true;
}

bool WriteAt(int fd, const std::string& bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Checks a record's length prefix against the record's own fields, of which
// `present` bytes are there (fewer than `length` when the file ends first).
// A torn record's fields agree with its length as far as they go; a record
// whose length was damaged disagrees with it once its payload's length is
// read.
FrameState CheckRecord(const char* data, uint64_t present, uint64_t length) {
  const uint64_t limit = std::min(present, length);
  // Fields that run into `limit` are torn off by the end of the file, or,
  // when the whole record is there, run past the record.
  const FrameState short_of_fields =
      limit == length ? FrameState::kDamaged : FrameState::kTorn;
  uint64_t at = 0;
  uint64_t value = 0;
  // The mapping id's length and bytes, the target, kind, tier, code and
  // time, then the payload's length.
  for (int field = 0; field < 7; ++field) {
    const FrameState state = ReadField(data, limit, &at, &value);
    if (state != FrameState::kWhole) {
      return state == FrameState::kTorn ? short_of_fields : state;
    }
    if (field == 0) {
      if (value > length - at) return FrameState::kDamaged;
      if (value > limit - at) return short_of_fields;
      at += value;
    }
  }
  if (value != length - at) return FrameState::kDamaged;
  return present >= length ? FrameState::kWhole : FrameState::kTorn;
}

// Where a spool file's whole records lie.
struct SpoolLayout {
  struct Frame {
    uint64_t offset;
    uint64_t size;
  };
  std::vector<Frame> frames;
  uint64_t end = 0;  // the end of the last whole record
  // Whether what follows `end` is no torn tail but bytes that cannot be read.
  bool damaged = false;
  bool has_marker = false;
  uint64_t dropped = 0;
};

SpoolLayout ScanSpool(const std::string& bytes) {
  SpoolLayout layout;
  while (layout.end < bytes.size()) {
    uint64_t at = layout.end;
    uint64_t length = 0;
    // A length cut by the end of the file is torn; one that never ends is
    // damage.
    FrameState state = ReadField(bytes.data(), bytes.size(), &at, &length);
    if (state == FrameState::kWhole)
      state = CheckRecord(bytes.data() + at, bytes.size() - at, length);
    if (state != FrameState::kWhole) {
      layout.damaged = state == FrameState::kDamaged;
      break;
    }
    const uint64_t size = at - layout.end + length;
    layout.frames.push_back({layout.end, size});
    layout.end += size;
  }
  // The drop count, when there is one, is the first record; it is small.
  if (!layout.frames.empty() && layout.frames[0].size <= 256) {
    size_t at = 0;
    std::string encoded;
    EventLogRecord first;
    if (GetBytes(bytes, &at, &encoded) && DecodeRecord(encoded, &first) &&
        first.kind == EventLogKind::kDropped) {
      layout.has_marker = true;
      layout.dropped = DroppedCount(first);
    }
  }
  return layout;
}

class SpoolingTransport final : public EventLogTransport {
 public:
  explicit SpoolingTransport(EventLogSettings settings)
      : EventLogTransport(std::move(settings)) {}

 private:
  // Delivery is best effort: an event that cannot be spooled is dropped, as
  // the sender expects no answer.
  void Deliver(EventLogRecord record) override {
    const std::string path = SpoolFilePath(settings());
    if (path.empty()) return;
    const std::string next = Framed(record);
    std::string warning;
    {
      absl::MutexLock lock(&SpoolMutex());
      FileManager::defaultManager().createDirectoryAtPath(
          path.substr(0, path.rfind('/')), /*withIntermediateDirectories=*/true,
          0700);
      if (SweptSpools().insert(path).second) RemoveStaleSpoolTemporaries(path);
      const int fd =
          open(path.c_str(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0) return;
      struct stat info {};
      if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        SpoolLocked(fd, static_cast<uint64_t>(info.st_size), path, next,
                    record.time, &warning);
      }
      close(fd);
    }
    if (!warning.empty()) LOG(WARNING) << warning;
  }

  void SpoolLocked(int fd, uint64_t size, const std::string& path,
                   const std::string& next, absl::Time now,
                   std::string* warning)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(SpoolMutex()) {
    std::string bytes;
    // A spool never grows past the cap, so what lies beyond it is damage:
    // only the cap's worth is read, and a longer file is set aside whole.
    if (!ReadWhole(fd, std::min<uint64_t>(size, kEventLogSpoolCapBytes),
                   &bytes)) {
      return;
    }
    SpoolLayout layout = ScanSpool(bytes);
    if (size > kEventLogSpoolCapBytes) layout.damaged = true;
    if (layout.damaged) {
      // The records after the damage cannot be told apart, so how many
      // there were is unknown: they count as one, the least that was lost.
      const std::string aside = path + ".damaged";
      if (RewriteLocked(bytes, layout, /*lost=*/1, path, aside, next, now)) {
        *warning = absl::StrCat(
            "The event spool ", path, " cannot be read past byte ", layout.end,
            " of ", size, ": kept aside as ", aside,
            "; a fresh spool goes on with the records before that, and the "
            "rest counts as one dropped event");
      }
      return;
    }
    if (layout.end + next.size() <= kEventLogSpoolCapBytes) {
      // A torn tail goes first, and so does whatever part of this record an
      // append that failed part way left.
      if (layout.end < bytes.size() &&
          ftruncate(fd, static_cast<off_t>(layout.end)) != 0) {
        return;
      }
      if (!WriteAt(fd, next, layout.end)) {
        [[maybe_unused]] int ignored =
            ftruncate(fd, static_cast<off_t>(layout.end));
      }
      return;
    }
    RewriteLocked(bytes, layout, /*lost=*/0, path, /*aside=*/"", next, now);
  }

  // Replaces the spool with a new file: the drop count (grown by `lost`), the
  // whole records of `bytes` and `next`. When they would pass the cap, the
  // oldest events go until the spool is at most three quarters of it, so that
  // the appends after it are plain appends again for a while. A non-empty
  // `aside` names where the old file is kept, replacing what was there.
  bool RewriteLocked(const std::string& bytes, const SpoolLayout& layout,
                     uint64_t lost, const std::string& path,
                     const std::string& aside, const std::string& next,
                     absl::Time now)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(SpoolMutex()) {
    size_t first = layout.has_marker ? 1 : 0;
    uint64_t kept =
        layout.end - (layout.has_marker ? layout.frames[0].size : 0);
    uint64_t dropped = layout.dropped + lost;
    auto marker = [&](uint64_t count) {
      EventLogRecord drops;
      drops.mappingId = settings().mappingId;
      drops.target = settings().target;
      drops.kind = EventLogKind::kDropped;
      drops.time = now;
      PutVarint(&drops.payload, count);
      return Framed(drops);
    };
    // An event larger than the whole spool is dropped itself, not the
    // events before it.
    const bool keep_next =
        marker(dropped + 1).size() + next.size() <= kEventLogSpoolCapBytes;
    if (!keep_next) ++dropped;
    const uint64_t incoming = keep_next ? next.size() : 0;
    if (marker(dropped).size() + kept + incoming > kEventLogSpoolCapBytes) {
      while (first < layout.frames.size() &&
             marker(dropped).size() + kept + incoming >
                 kEventLogSpoolCapBytes / 4 * 3) {
        kept -= layout.frames[first].size;
        ++first;
        ++dropped;
      }
    }
    const uint64_t from =
        first < layout.frames.size() ? layout.frames[first].offset : layout.end;
    std::string rewritten = marker(dropped);
    rewritten.append(bytes, static_cast<size_t>(from),
                     static_cast<size_t>(layout.end - from));
    if (keep_next) rewritten += next;

    std::string temporary;
    const int out = CreateSpoolTemporary(path, &temporary);
    if (out < 0) return false;
    const bool written =
        WriteAt(out, rewritten, 0) &&
        (aside.empty() || rename(path.c_str(), aside.c_str()) == 0) &&
        rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) unlink(temporary.c_str());
    close(out);
    return written;
  }
};

}  // namespace

std::shared_ptr<EventLogTransport> EventLogTransport::Create(
    EventLogSettings settings) {
  std::shared_ptr<EventLogRecorder> recorder;
  {
    absl::MutexLock lock(&InstallMutex());
    recorder = InstalledRecorder();
  }
  if (recorder != nullptr) {
    return std::make_shared<RecordingTransport>(std::move(settings),
                                                std::move(recorder));
  }
  return std::make_shared<SpoolingTransport>(std::move(settings));
}

void EventLogTransport::sendTelemetryEvent(const EventLogEvent& event) {
  Send(event, EventLogKind::kTelemetry);
}

void EventLogTransport::sendDataEvent(const EventLogEvent& event) {
  Send(event, EventLogKind::kData);
}

void EventLogTransport::Send(const EventLogEvent& event, EventLogKind kind) {
  EventLogRecord record;
  record.mappingId = settings_.mappingId;
  record.target = settings_.target;
  record.kind = kind;
  record.qosTier = event.qosTier;
  record.eventCode = event.eventCode;
  record.time = absl::Now();
  if (event.payload != nullptr) record.payload = event.payload->data();
  Deliver(std::move(record));
}

std::string SpoolFilePath(const EventLogSettings& settings) {
  const std::string& id = settings.mappingId;
  if (id.empty() || id == "." || id == ".." ||
      id.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return "";
  }
  std::string caches;
  if (FileManager::defaultManager().URLForDirectory(
          SearchPathDirectory::kCachesDirectory, /*create=*/false, &caches) !=
      nullptr) {
    return "";
  }
  return absl::StrCat(caches, "/event_log/", id, ".spool");
}

std::string EncodeEventLogRecord(const EventLogRecord& record) {
  std::string out;
  PutVarint(&out, record.mappingId.size());
  out += record.mappingId;
  PutVarint(&out, static_cast<uint64_t>(record.target));
  PutVarint(&out, static_cast<uint64_t>(record.kind));
  PutVarint(&out, static_cast<uint64_t>(static_cast<int64_t>(record.qosTier)));
  PutVarint(&out,
            static_cast<uint64_t>(static_cast<int64_t>(record.eventCode)));
  PutVarint(&out, static_cast<uint64_t>(absl::ToUnixNanos(record.time)));
  PutVarint(&out, record.payload.size());
  out += record.payload;
  return out;
}

EventLogSpool DecodeEventLogSpool(const std::string& bytes) {
  EventLogSpool spool;
  size_t at = 0;
  while (at < bytes.size()) {
    std::string encoded;
    if (!GetBytes(bytes, &at, &encoded)) break;  // a torn tail
    EventLogRecord record;
    if (!DecodeRecord(encoded, &record)) continue;
    if (record.kind == EventLogKind::kDropped) {
      spool.dropped = DroppedCount(record);
    } else {
      spool.records.push_back(std::move(record));
    }
  }
  return spool;
}

std::vector<EventLogRecord> DecodeEventLogRecords(const std::string& bytes) {
  return DecodeEventLogSpool(bytes).records;
}

std::vector<EventLogRecord> EventLogRecorder::records() const {
  absl::MutexLock lock(&mu_);
  return records_;
}

std::vector<EventLogSettings> EventLogRecorder::transports() const {
  absl::MutexLock lock(&mu_);
  return transports_;
}

void EventLogRecorder::Add(EventLogRecord record) {
  absl::MutexLock lock(&mu_);
  records_.push_back(std::move(record));
}

void EventLogRecorder::AddTransport(const EventLogSettings& settings) {
  absl::MutexLock lock(&mu_);
  transports_.push_back(settings);
}

ScopedEventLogRecorder::ScopedEventLogRecorder()
    : recorder_(std::make_shared<EventLogRecorder>()) {
  absl::MutexLock lock(&InstallMutex());
  InstalledRecorder() = recorder_;
}

ScopedEventLogRecorder::~ScopedEventLogRecorder() {
  absl::MutexLock lock(&InstallMutex());
  InstalledRecorder() = nullptr;
}

}  // namespace platform
