#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEFILEUTILITY_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEFILEUTILITY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogContextHash.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

// Names every path of a log directory, makes the directory, lists it and reads
// the uploader's state. A log directory holds "state", "uploader.lock", maybe
// "bootcount", and one folder per QoS tier ("0", "1", ...) with one folder per
// log context ("<tier>/<source>-<bundle id>-<context hash>") holding the
// "context" file and the log files. Paths are file-system paths. Every method
// is thread-safe; errors are logged through the shared logger.
class TLYTallylineFileUtility {
 public:
  TLYTallylineFileUtility() = delete;

  // The base folder of the default log directory for the process; none goes
  // back to the shared application group's container.
  static void setDefaultDirectory(std::optional<std::string> directory);
  // "<base folder>/TLYTallylineLogger"; none when no base folder is set and
  // the shared container is unavailable (logged, and a caller's error).
  static std::optional<std::string> defaultLogDirectory();

  // Makes the directory with its parents and excludes it from backups; NO
  // with the error (and a log line) when either fails. An empty path is NO
  // without an error.
  static bool ensureLogDirectory(const std::string& directory,
                                 platform::ErrorPtr* error);
  static bool ensureLogDirectory(const std::string& directory);

  static std::string uploaderStateFileInLogDirectory(
      const std::string& directory);
  static std::string uploaderLockFileInLogDirectory(
      const std::string& directory);
  // The directory's "state"; an empty state when it is missing, empty or
  // unreadable (the last logged).
  static TLYUploaderState uploaderStateInLogDirectory(
      const std::string& directory);

  // The paths of every entry, hidden ones included; none on failure (logged).
  static std::optional<std::vector<std::string>> directoryContents(
      const std::string& directory);
  // "<directory>/<qos tier>/<log source>-<bundleId>-<context hash>".
  static std::string computeUrlForLogContextDir(const std::string& directory,
                                                const TLYLogContext& context,
                                                absl::string_view bundleId);
  // Every entry inside every QoS-tier folder of the directory.
  static std::vector<std::string> findLogContextDirsUnderRootDir(
      const std::string& directory);
  // Whether the last path component reads as a non-zero integer (the
  // platform's intValue: leading blanks, a sign, digits) or is exactly "0".
  static bool isQosTierDirectory(absl::string_view path);
  static std::string contextFileName() { return "context"; }
  // Total bytes of the finished log files of each log source, from the
  // folders whose names follow the pattern with a source above 0.
  static std::map<int64_t, int64_t> fastFindPerLogSourceStorageSizeUnderRootDir(
      const std::string& directory);
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEFILEUTILITY_H_
