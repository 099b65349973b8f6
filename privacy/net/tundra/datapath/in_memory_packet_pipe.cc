/*
 * Implements a PacketPipe in memory for tests, guarded by two locks. delivery_mutex_ holds the
 * read handler and stays held while the handler runs; mutex_ holds write results, counters and
 * test settings. WritePackets records copies of each batch and wakes WaitForWritten, while Deliver
 * and DeliverBytes push received batches into the handler. StopReadingPackets and Close remove the
 * handler under the same lock, so neither returns while a delivery runs. Where both locks are
 * taken, delivery_mutex_ comes first.
 */
#include "privacy/net/tundra/datapath/in_memory_packet_pipe.h"

#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"

namespace privacy::tundra::datapath::testing {

InMemoryPacketPipe::InMemoryPacketPipe(std::string name)
    : name_(std::move(name)) {}

InMemoryPacketPipe::~InMemoryPacketPipe() = default;

absl::Status InMemoryPacketPipe::WritePackets(PacketBatch packets) {
  std::vector<Written> copies;
  copies.reserve(packets.size());
  for (const Packet& packet : packets)
    copies.push_back({std::string(packet.data()), packet.protocol()});
  packets.clear();  // written: their owners are released now
  WriteHook hook;
  absl::Status status;
  {
    absl::MutexLock lock(&mutex_);
    // A failed write counts as started and as an error, never as completed, and records no
    // packets.
    ++writes_started_;
    status = write_status_;
    if (!status.ok()) {
      ++write_errors_;
      return status;
    }
    ++writes_completed_;
    written_count_ += copies.size();
    written_.push_back(copies);
    written_changed_.SignalAll();
    // The hook is copied under the lock and called after it is released, so the hook may call back
    // into the pipe without blocking on mutex_.
    hook = write_hook_;
  }
  if (hook) hook(copies);
  return status;
}

void InMemoryPacketPipe::ReadPackets(ReadHandler handler) {
  absl::MutexLock lock(&delivery_mutex_);
  handler_ = std::move(handler);
}

absl::StatusOr<int> InMemoryPacketPipe::GetFd() const {
  // This pipe has no descriptor to poll; received packets arrive only through Deliver.
  return absl::UnimplementedError("no file descriptor");
}

absl::Status InMemoryPacketPipe::StopReadingPackets() {
  // Taking delivery_mutex_ first waits out any handler that is running, in the declared lock
  // order.
  absl::MutexLock delivery_lock(&delivery_mutex_);
  absl::MutexLock lock(&mutex_);
  ++stop_reading_calls_;
  if (stop_reading_status_.ok()) handler_ = nullptr;
  return stop_reading_status_;
}

void InMemoryPacketPipe::Close() {
  absl::MutexLock delivery_lock(&delivery_mutex_);
  absl::MutexLock lock(&mutex_);
  ++close_calls_;
  // Unlike StopReadingPackets, Close drops the handler whatever status is configured.
  handler_ = nullptr;
}

std::string InMemoryPacketPipe::DebugString() {
  return absl::StrCat("InMemoryPacketPipe[", name_, "]");
}

void InMemoryPacketPipe::GetDebugInfo(PacketPipeDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  debug_info->set_writes_started(writes_started_);
  debug_info->set_writes_completed(writes_completed_);
  debug_info->set_write_errors(write_errors_);
}

std::optional<bool> InMemoryPacketPipe::Deliver(absl::Status status,
                                                PacketBatch packets) {
  absl::MutexLock lock(&delivery_mutex_);
  if (!handler_) return std::nullopt;
  const bool failure = !status.ok();
  // The handler runs with delivery_mutex_ held, so calling StopReadingPackets, Close, ReadPackets
  // or reading from inside it would block on this same lock.
  const bool more = handler_(std::move(status), std::move(packets));
  // A failure is delivered once; false ends delivery.
  if (failure || !more) handler_ = nullptr;
  return more;
}

std::optional<bool> InMemoryPacketPipe::DeliverBytes(
    const std::vector<std::string>& payloads, IPProtocol protocol) {
  // One shared copy backs the whole batch, so the handler may keep the packets after Deliver
  // returns.
  auto copies = std::make_shared<std::vector<std::string>>(payloads);
  PacketBatch batch;
  for (const std::string& payload : *copies) {
    // Each packet shares ownership of the copies, as a platform packet holds
    // its buffer.
    batch.emplace_back(payload.data(), payload.size(), protocol, [copies]() {});
  }
  return Deliver(absl::OkStatus(), std::move(batch));
}

void InMemoryPacketPipe::SetWriteStatus(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  write_status_ = std::move(status);
}

void InMemoryPacketPipe::SetStopReadingStatus(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  stop_reading_status_ = std::move(status);
}

void InMemoryPacketPipe::SetWriteHook(WriteHook hook) {
  absl::MutexLock lock(&mutex_);
  write_hook_ = std::move(hook);
}

std::vector<std::vector<InMemoryPacketPipe::Written>>
InMemoryPacketPipe::written_batches() const {
  absl::MutexLock lock(&mutex_);
  return written_;
}

// Flattens the batches in write order: batches {a, b} and {c} give a, b, c.
std::vector<InMemoryPacketPipe::Written> InMemoryPacketPipe::written() const {
  absl::MutexLock lock(&mutex_);
  std::vector<Written> all;
  for (const auto& batch : written_)
    all.insert(all.end(), batch.begin(), batch.end());
  return all;
}

bool InMemoryPacketPipe::reading() const {
  absl::MutexLock lock(&delivery_mutex_);
  return static_cast<bool>(handler_);
}

int InMemoryPacketPipe::stop_reading_calls() const {
  absl::MutexLock lock(&mutex_);
  return stop_reading_calls_;
}

int InMemoryPacketPipe::close_calls() const {
  absl::MutexLock lock(&mutex_);
  return close_calls_;
}

bool InMemoryPacketPipe::WaitForWritten(size_t count, absl::Duration timeout) {
  // The deadline is taken before the lock, so time spent waiting for the lock counts against the
  // timeout.
  const absl::Time deadline = absl::Now() + timeout;
  absl::MutexLock lock(&mutex_);
  while (written_count_ < count) {
    // WaitWithDeadline returns true on timeout, so the count is checked once more: for a wait of 3
    // with 2 written, a third write landing just then still gives true. A spurious wakeup just
    // loops.
    if (written_changed_.WaitWithDeadline(&mutex_, deadline))
      return written_count_ >= count;
  }
  return true;
}

}  // namespace privacy::tundra::datapath::testing
