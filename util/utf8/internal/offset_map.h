// How the byte offsets of a converted text relate to those of its source.
//
// A conversion appends three kinds of record in source order: an unchanged run,
// a deletion of source bytes that produced no output, and an insertion of
// output bytes that came from no source. The records are kept as ICU's
// icu::Edits, which maps offsets in both directions.

#ifndef UTIL_UTF8_INTERNAL_OFFSET_MAP_H_
#define UTIL_UTF8_INTERNAL_OFFSET_MAP_H_

#include <unicode/edits.h>

class OffsetMap {
 public:
  OffsetMap() = default;
  OffsetMap(const OffsetMap&) = delete;
  OffsetMap& operator=(const OffsetMap&) = delete;

  // n source bytes were copied unchanged.
  void Copy(int bytes);
  // n source bytes were removed.
  void Delete(int bytes);
  // n output bytes were added.
  void Insert(int bytes);

  // Whether no deletion or insertion has been recorded: output offsets equal
  // source offsets.
  bool IsIdentity() const { return identity_; }

  // The recorded changes.
  const icu::Edits& edits() const { return edits_; }

  // Offset in the output of the source offset, and the reverse (ICU's mapping:
  // an offset inside a change maps to the start of that change).
  int MapForward(int src_offset) const;
  int MapBack(int dst_offset) const;

 private:
  icu::Edits edits_;
  bool identity_ = true;
};

#endif  // UTIL_UTF8_INTERNAL_OFFSET_MAP_H_
