/*
 * Adapts the platform's packet tunnel flow to the engine's PacketPipe interface.
 * ZarnPacketTunnelPipe forwards every call to a shared ZarnPacketTunnelPipeWrapper, which converts
 * batches between platform and engine packets in both directions. Reading is a chain of flow reads
 * in which each completion issues the next read. Each chain is tagged with a loop id, so
 * stopReadingPackets or a later readPackets cancels older chains at their next batch. The
 * wrapper's mutex guards the current loop id and is held across every handler call, so a stop
 * cannot return while a handler is running.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketTunnelPipe.h"

#include <errno.h>
#include <string.h>

#include <utility>
#include <vector>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketConversions.h"
#include "platform/foundation/format.h"

using ::privacy::tundra::NEPacketFromPacketNoCopy;
using ::privacy::tundra::PacketBatch;
using ::privacy::tundra::PacketFromNEPacket;
using ::privacy::tundra::PacketPipe;

std::shared_ptr<ZarnPacketTunnelPipeWrapper>
ZarnPacketTunnelPipeWrapper::initWithTunnelFlow(
    std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow) {
  return std::make_shared<ZarnPacketTunnelPipeWrapper>(
      std::move(packetTunnelFlow));
}

std::string ZarnPacketTunnelPipeWrapper::description() const {
  return platform::StringWithFormat("ZarnPacketTunnelPipe(flow=%@)",
                                    packetTunnelFlow_);
}

void ZarnPacketTunnelPipeWrapper::readPackets(PacketPipe::ReadHandler handler) {
  ReadLoopId loop;
  {
    base::MutexLock lock(lock_);
    if (currentReadLoop_ != 0) {
      LOG(WARNING) << "ZarnPacketTunnelPipe readPackets was called twice "
                      "without stopping in between.";
    }
    // Ids only grow, so a cancelled loop's id never matches again. The first loop gets 1, because
    // 0 means no loop.
    loop = currentReadLoop_ = ++lastReadLoop_;
  }
  readPacketsRecursively(std::move(handler), loop);
}

void ZarnPacketTunnelPipeWrapper::readPacketsRecursively(
    PacketPipe::ReadHandler handler, ReadLoopId loop) {
  // With no flow, no read is issued and the handler is never called.
  if (packetTunnelFlow_ == nullptr) return;
  packetTunnelFlow_->ReadPacketObjects(
      [weak = weak_from_this(), handler = std::move(handler),
       loop](std::vector<platform::Packet> platformPackets) mutable {
        // The completion holds the wrapper only weakly, so a read pending with the flow does not
        // keep the wrapper alive. Once the wrapper is gone, the batch is dropped.
        auto self = weak.lock();
        if (self == nullptr) return;
        PacketBatch packets;
        packets.reserve(platformPackets.size());
        for (const platform::Packet& packet : platformPackets)
          packets.push_back(PacketFromNEPacket(packet));
        bool readMore;
        {
          base::MutexLock lock(self->lock_);
          // This check runs under the same lock that stopReadingPackets takes. Once a stop has
          // returned, its loop makes no further handler call.
          if (self->currentReadLoop_ != loop) {
            LOG(INFO) << "ZarnPacketTunnelPipe is stopped: "
                      << self->description();
            return;
          }
          readMore = handler(absl::OkStatus(), std::move(packets));
        }
        // A handler that answered false leaves its loop current, so the next
        // readPackets warns.
        if (readMore) self->readPacketsRecursively(std::move(handler), loop);
      });
}

void ZarnPacketTunnelPipeWrapper::stopReadingPackets() {
  base::MutexLock lock(lock_);
  // Taking the lock first waits for any handler call in progress, because handlers run with this
  // lock held.
  currentReadLoop_ = 0;
}

absl::Status ZarnPacketTunnelPipeWrapper::writePackets(PacketBatch packets) {
  std::vector<platform::Packet> platformPackets;
  platformPackets.reserve(packets.size());
  for (const privacy::tundra::Packet& packet : packets)
    platformPackets.push_back(NEPacketFromPacketNoCopy(packet));
  if (packetTunnelFlow_ == nullptr) errno = ENODEV;  // as good as refused
  if (packetTunnelFlow_ == nullptr ||
      !packetTunnelFlow_->WritePacketObjects(platformPackets)) {
    // Saved at once, before building the message can overwrite errno.
    const int error = errno;
    char text[256];
    return absl::UnknownError(absl::StrCat(
        "Unable to write packets: ", strerror_r(error, text, sizeof(text))));
  }
  // The flow copied the bytes; the packets are released on return.
  return absl::OkStatus();
}

namespace privacy::tundra {

ZarnPacketTunnelPipe::ZarnPacketTunnelPipe(
    std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow)
    : wrapper_(ZarnPacketTunnelPipeWrapper::initWithTunnelFlow(
          std::move(packetTunnelFlow))) {}

ZarnPacketTunnelPipe::~ZarnPacketTunnelPipe() = default;

absl::Status ZarnPacketTunnelPipe::WritePackets(PacketBatch packets) {
  return wrapper_->writePackets(std::move(packets));
}

void ZarnPacketTunnelPipe::ReadPackets(ReadHandler handler) {
  wrapper_->readPackets(std::move(handler));
}

absl::StatusOr<int> ZarnPacketTunnelPipe::GetFd() const {
  return absl::UnimplementedError(
      "NEPacketTunnelFlow does not provide a file descriptor");
}

absl::Status ZarnPacketTunnelPipe::StopReadingPackets() {
  LOG(INFO) << "Stopping PacketTunnelPipe...";
  wrapper_->stopReadingPackets();
  return absl::OkStatus();
}

void ZarnPacketTunnelPipe::Close() {
  // Close only stops reading. The flow itself is left as it is.
  if (absl::Status status = StopReadingPackets(); !status.ok())
    LOG(ERROR) << status;
}

std::string ZarnPacketTunnelPipe::DebugString() {
  return wrapper_->description();
}

}  // namespace privacy::tundra
