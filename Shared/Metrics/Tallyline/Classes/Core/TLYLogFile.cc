/*
 * Describes a log file from its attributes, read once, with the creation date turned into
 * milliseconds since 1970 and the size held within int64.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogFile.h"

#include <limits>
#include <utility>

#include "absl/time/time.h"
#include "platform/foundation/file_manager.h"

std::unique_ptr<TLYLogFile> TLYLogFile::initWithContext(TLYLogContext context,
                                                        std::string url) {
  platform::FileAttributes attributes;
  if (platform::FileManager::defaultManager().attributesOfItemAtPath(
          url, &attributes) != nullptr) {
    return nullptr;
  }
  // Seconds x 1000 plus whole milliseconds of the nanoseconds.
  const absl::Duration since_epoch =
      attributes.creationDate - absl::UnixEpoch();
  // Splits the time since the epoch into whole seconds and a nanosecond remainder, e.g. 1.2345678
  // s gives 1 and 234567800, hence 1 * 1000 + 234 = 1234 ms.
  const int64_t seconds = absl::ToInt64Seconds(since_epoch);
  const int64_t nanoseconds =
      absl::ToInt64Nanoseconds(since_epoch - absl::Seconds(seconds));
  // A size above the largest int64 is held at that maximum rather than wrapping to a negative
  // number.
  const int64_t size =
      attributes.size >
              static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
          ? std::numeric_limits<int64_t>::max()
          : static_cast<int64_t>(attributes.size);
  return std::unique_ptr<TLYLogFile>(
      new TLYLogFile(std::move(context), std::move(url),
                     seconds * 1000 + nanoseconds / 1000000, size));
}

TLYLogFile::TLYLogFile(TLYLogContext context, std::string url,
                       int64_t creation_time_ms, int64_t file_size)
    : context_(std::move(context)),
      url_(std::move(url)),
      creation_time_ms_(creation_time_ms),
      file_size_(file_size) {}
