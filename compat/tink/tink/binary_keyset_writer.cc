/*
 * Serializes a Keyset message and writes the bytes to the owned stream. New refuses a null stream,
 * which is why Write never checks for one.
 */
#include "tink/binary_keyset_writer.h"

#include <string>

namespace crypto {
namespace tink {

util::StatusOr<std::unique_ptr<BinaryKeysetWriter>> BinaryKeysetWriter::New(
    std::unique_ptr<std::ostream> destination_stream) {
  if (destination_stream == nullptr)
    return absl::InvalidArgumentError("destination_stream must be non-null");
  return std::unique_ptr<BinaryKeysetWriter>(
      new BinaryKeysetWriter(std::move(destination_stream)));
}

util::Status BinaryKeysetWriter::Write(
    const google::crypto::tink::Keyset& keyset) {
  std::string serialized;
  if (!keyset.SerializeToString(&serialized))
    return absl::InternalError("Could not serialize the keyset");
  destination_stream_->write(serialized.data(), serialized.size());
  // Flushing before good() is checked makes errors held in the stream's buffer show up in the
  // returned status instead of surfacing later.
  destination_stream_->flush();
  if (!destination_stream_->good())
    return absl::InternalError("Error writing keyset");
  return util::OkStatus();
}

}  // namespace tink
}  // namespace crypto
