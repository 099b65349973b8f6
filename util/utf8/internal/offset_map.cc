/*
 * Records a conversion's unchanged, deleted and inserted byte runs in an icu::Edits and maps
 * offsets through it in either direction.
 */
#include "util/utf8/internal/offset_map.h"

#include <unicode/utypes.h>

void OffsetMap::Copy(int bytes) {
  if (bytes > 0) edits_.addUnchanged(bytes);
}

void OffsetMap::Delete(int bytes) {
  // A count of zero or less records nothing and leaves the identity flag unchanged.
  if (bytes <= 0) return;
  edits_.addReplace(bytes, 0);
  identity_ = false;
}

void OffsetMap::Insert(int bytes) {
  if (bytes <= 0) return;
  edits_.addReplace(0, bytes);
  identity_ = false;
}

int OffsetMap::MapForward(int src_offset) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits::Iterator it = edits_.getFineIterator();
  const int result = it.destinationIndexFromSourceIndex(src_offset, status);
  // On any ICU error, the offset passed in is returned unchanged.
  return U_SUCCESS(status) ? result : src_offset;
}

int OffsetMap::MapBack(int dst_offset) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits::Iterator it = edits_.getFineIterator();
  const int result = it.sourceIndexFromDestinationIndex(dst_offset, status);
  return U_SUCCESS(status) ? result : dst_offset;
}
