#include "platform/event_log/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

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
    std::string bytes;
    const std::string encoded = EncodeEventLogRecord(record);
    PutVarint(&bytes, encoded.size());
    bytes += encoded;
    absl::MutexLock lock(&SpoolMutex());
    FileManager::defaultManager().createDirectoryAtPath(
        path.substr(0, path.rfind('/')), /*withIntermediateDirectories=*/true,
        0700);
    const int fd = open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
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

std::vector<EventLogRecord> DecodeEventLogRecords(const std::string& bytes) {
  std::vector<EventLogRecord> records;
  size_t at = 0;
  while (at < bytes.size()) {
    std::string encoded;
    if (!GetBytes(bytes, &at, &encoded)) break;
    size_t in = 0;
    EventLogRecord record;
    uint64_t target, kind, tier, code, nanos;
    if (!GetBytes(encoded, &in, &record.mappingId) ||
        !GetVarint(encoded, &in, &target) || !GetVarint(encoded, &in, &kind) ||
        !GetVarint(encoded, &in, &tier) || !GetVarint(encoded, &in, &code) ||
        !GetVarint(encoded, &in, &nanos) ||
        !GetBytes(encoded, &in, &record.payload) || in != encoded.size()) {
      break;
    }
    record.target = static_cast<int64_t>(target);
    record.kind = static_cast<EventLogKind>(kind);
    record.qosTier = static_cast<int32_t>(static_cast<int64_t>(tier));
    record.eventCode = static_cast<int32_t>(static_cast<int64_t>(code));
    record.time = absl::FromUnixNanos(static_cast<int64_t>(nanos));
    records.push_back(std::move(record));
  }
  return records;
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
