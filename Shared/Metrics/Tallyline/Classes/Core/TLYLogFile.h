#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGFILE_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGFILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogContextHash.h"

// One log file as the uploader sees it: its context, its path, and its birth
// time and size read once when the description is made.
class TLYLogFile {
 public:
  // initWithContext:url: none when the file's status cannot be read (it
  // vanished).
  static std::unique_ptr<TLYLogFile> initWithContext(TLYLogContext context,
                                                     std::string url);

  const TLYLogContext& context() const { return context_; }
  const std::string& url() const { return url_; }
  // The file's birth time (its last modification where the file system keeps
  // no birth time) in milliseconds since 1970.
  int64_t creationTimeMilliseconds() const { return creation_time_ms_; }
  // Never below 0.
  int64_t fileSize() const { return file_size_; }

 private:
  TLYLogFile(TLYLogContext context, std::string url, int64_t creation_time_ms,
             int64_t file_size);

  const TLYLogContext context_;
  const std::string url_;
  const int64_t creation_time_ms_;
  const int64_t file_size_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGFILE_H_
