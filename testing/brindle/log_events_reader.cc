/*
 * Collects log events straight from the shared log writer's files. It lists the default tier
 * folder "<directory>/0" and keeps the subfolders whose names start with "<logSource>-". It reads
 * every file in them except "context" as a run of length-delimited CADPLogEvent records, folder by
 * folder and file by file in listing order.
 */
#include "testing/brindle/log_events_reader.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/util/delimited_message_util.h"
#include "platform/foundation/file_manager.h"

namespace vt_testing {

std::vector<CADPLogEvent> LogEventsOf(const std::string& directory,
                                      int64_t logSource) {
  std::vector<CADPLogEvent> events;
  const platform::FileManager& files = platform::FileManager::defaultManager();
  std::vector<std::string> folders;
  files.contentsOfDirectoryAtPath(directory + "/0", &folders);
  for (const std::string& folder : folders) {
    // The dash is part of the prefix, so source 12 does not pick up the folders of source 123.
    if (!absl::StartsWith(folder, absl::StrCat(logSource, "-"))) continue;
    std::vector<std::string> names;
    files.contentsOfDirectoryAtPath(directory + "/0/" + folder, &names);
    for (const std::string& name : names) {
      if (name == "context") continue;
      std::optional<std::string> bytes =
          files.contentsAtPath(directory + "/0/" + folder + "/" + name);
      // An unreadable file is skipped rather than failing the whole read.
      if (!bytes.has_value()) continue;
      google::protobuf::io::ArrayInputStream in(
          bytes->data(), static_cast<int>(bytes->size()));
      while (true) {
        CADPLogEvent event;
        // Stops at the end of the file or at the first record that does not parse, keeping the
        // events read before it.
        if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(
                &event, &in, nullptr)) {
          break;
        }
        events.push_back(event);
      }
    }
  }
  return events;
}

}  // namespace vt_testing
