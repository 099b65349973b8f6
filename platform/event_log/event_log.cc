#include "platform/event_log/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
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

void PutVarint(std::string* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

bool GetVarint(const std::string& in, size_t* at, uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64 && *at < in.size(); shift += 7) {
    const auto byte = static_cast<uint8_t>(in[(*at)++]);
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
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

bool ReadAt(int fd, uint64_t offset, size_t size, std::string* bytes) {
  bytes->resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, bytes->data() + done, size - done,
                            static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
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

// Where a spool file's whole records lie, found from their lengths alone.
struct SpoolLayout {
  struct Frame {
    uint64_t offset;
    uint64_t size;
  };
  std::vector<Frame> frames;
  uint64_t end = 0;  // the end of the last whole record
  bool has_marker = false;
  uint64_t dropped = 0;
};

SpoolLayout ScanSpool(int fd, uint64_t size) {
  SpoolLayout layout;
  std::string header;
  while (layout.end < size) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(10, size - layout.end));
    if (!ReadAt(fd, layout.end, want, &header)) break;
    size_t at = 0;
    uint64_t length = 0;
    if (!GetVarint(header, &at, &length) || length > size - layout.end - at) {
      break;  // a torn tail
    }
    layout.frames.push_back({layout.end, at + length});
    layout.end += at + length;
  }
  // The drop count, when there is one, is the first record; it is small.
  if (!layout.frames.empty() && layout.frames[0].size <= 256) {
    std::string framed;
    EventLogRecord first;
    size_t at = 0;
    uint64_t length = 0;
    if (ReadAt(fd, 0, layout.frames[0].size, &framed) &&
        GetVarint(framed, &at, &length) &&
        DecodeRecord(framed.substr(at), &first) &&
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
    absl::MutexLock lock(&SpoolMutex());
    FileManager::defaultManager().createDirectoryAtPath(
        path.substr(0, path.rfind('/')), /*withIntermediateDirectories=*/true,
        0700);
    const int fd =
        open(path.c_str(),
             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      SpoolLocked(fd, static_cast<uint64_t>(info.st_size), path, next,
                  record.time);
    }
    close(fd);
  }

  void SpoolLocked(int fd, uint64_t size, const std::string& path,
                   const std::string& next, absl::Time now)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(SpoolMutex()) {
    const SpoolLayout layout = ScanSpool(fd, size);
    if (layout.end + next.size() <= kEventLogSpoolCapBytes) {
      // A torn tail goes first, and so does whatever part of this record an
      // append that failed part way left.
      if (layout.end < size &&
          ftruncate(fd, static_cast<off_t>(layout.end)) != 0) {
        return;
      }
      if (!WriteAt(fd, next, layout.end)) {
        [[maybe_unused]] int ignored =
            ftruncate(fd, static_cast<off_t>(layout.end));
      }
      return;
    }
    CompactLocked(fd, layout, path, next, now);
  }

  // Rewrites the spool with the drop count and its newest events that fit
  // together with `next`, dropping the oldest first.
  void CompactLocked(int fd, const SpoolLayout& layout, const std::string& path,
                     const std::string& next, absl::Time now)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(SpoolMutex()) {
    size_t first = layout.has_marker ? 1 : 0;
    uint64_t kept =
        layout.end - (layout.has_marker ? layout.frames[0].size : 0);
    uint64_t dropped = layout.dropped;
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
    while (first < layout.frames.size() &&
           marker(dropped).size() + kept + incoming > kEventLogSpoolCapBytes) {
      kept -= layout.frames[first].size;
      ++first;
      ++dropped;
    }
    std::string temporary = path + ".XXXXXX";
    const int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) return;
    bool written = WriteAt(out, marker(dropped), 0);
    uint64_t at = marker(dropped).size();
    std::string bytes;
    for (size_t i = first; written && i < layout.frames.size(); ++i) {
      written = ReadAt(fd, layout.frames[i].offset,
                       static_cast<size_t>(layout.frames[i].size), &bytes) &&
                WriteAt(out, bytes, at);
      at += layout.frames[i].size;
    }
    if (written && keep_next) written = WriteAt(out, next, at);
    close(out);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
      unlink(temporary.c_str());
    }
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
