/*
 * Each static entry point forwards to BRDFlatFileBrindle, so the shared store and its default
 * directory are the flat-file store's.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindle.h"

#include <utility>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"

std::shared_ptr<BRDBrindle> BRDBrindle::sharedInstance() {
  return BRDFlatFileBrindle::sharedInstance();
}

void BRDBrindle::setDefaultDirectory(std::optional<std::string> directory) {
  BRDFlatFileBrindle::setDefaultDirectory(std::move(directory));
}

void BRDBrindle::useLocalCachesDirectory() {
  BRDFlatFileBrindle::useLocalCachesDirectory();
}
