#ifndef TINK_BINARY_KEYSET_WRITER_H_
#define TINK_BINARY_KEYSET_WRITER_H_

#include <memory>
#include <ostream>

#include "tink/keyset_writer.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {

// Writes keysets in Tink's binary wire format (a serialized Keyset message) to
// a stream it owns. To collect the bytes in memory, give it a std::ostream over
// a std::stringbuf that the caller keeps.
class BinaryKeysetWriter : public KeysetWriter {
 public:
  // InvalidArgument for a null stream.
  static util::StatusOr<std::unique_ptr<BinaryKeysetWriter>> New(
      std::unique_ptr<std::ostream> destination_stream);

  util::Status Write(const google::crypto::tink::Keyset& keyset) override;

 private:
  explicit BinaryKeysetWriter(std::unique_ptr<std::ostream> destination_stream)
      : destination_stream_(std::move(destination_stream)) {}

  std::unique_ptr<std::ostream> destination_stream_;
};

}  // namespace tink
}  // namespace crypto

#endif  // TINK_BINARY_KEYSET_WRITER_H_
