// The temporary files a spool is rewritten through, and the removal of those
// that a writer left behind when it died before renaming one into place.

#ifndef PLATFORM_EVENT_LOG_SPOOL_TEMPORARY_H_
#define PLATFORM_EVENT_LOG_SPOOL_TEMPORARY_H_

#include <string>

namespace platform {

// Makes "<spool>.XXXXXX" (six letters or digits) beside `spool`, open for
// writing and locked (flock) for as long as the descriptor stays open, and
// sets `name` to it: -1 when it cannot be made. Keep it open until the file is
// renamed into place or unlinked, so that it is never taken for a stale one.
int CreateSpoolTemporary(const std::string& spool, std::string* name);

// Removes the temporary files of `spool` that no live writer holds: those
// named as CreateSpoolTemporary names them that are not locked. An empty one
// is left, since a writer may not have locked it yet; it takes no room.
void RemoveStaleSpoolTemporaries(const std::string& spool);

}  // namespace platform

#endif  // PLATFORM_EVENT_LOG_SPOOL_TEMPORARY_H_
