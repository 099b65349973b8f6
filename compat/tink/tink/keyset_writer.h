#ifndef TINK_KEYSET_WRITER_H_
#define TINK_KEYSET_WRITER_H_

#include "proto/tink.pb.h"
#include "tink/util/status.h"

namespace crypto {
namespace tink {

// Writes keysets to some storage.
class KeysetWriter {
 public:
  virtual ~KeysetWriter() = default;

  virtual util::Status Write(const google::crypto::tink::Keyset& keyset) = 0;
};

}  // namespace tink
}  // namespace crypto

#endif  // TINK_KEYSET_WRITER_H_
