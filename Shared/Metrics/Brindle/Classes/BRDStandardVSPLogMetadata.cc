#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"

#include <string>

const VSPLogMetadata::Ptr& BRDStandardVSPLogMetadata() {
  // Never destroyed: lines may be logged while the process exits.
  static const auto* metadata = new VSPLogMetadata::Ptr(
      VSPLogMetadata::metadataWithComponent(std::string(BRDLogComponent)));
  return *metadata;
}
