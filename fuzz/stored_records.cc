// libFuzzer target for what the extension reads from its own files at start:
// its user defaults, and the session and enabled-days records, each through
// the code that reads them.
//
// The first input byte picks what the rest is:
//   0: a defaults file's bytes, decoded; what decodes encodes again, and that
//      encoding decodes to the same encoding;
//   1: a defaults file put where the defaults read it (as another process
//      would): it reads as what it decodes to or, damaged, as no values with
//      the file kept aside; a change afterwards writes a file that reads back;
//   2: 8 bytes of the current time in seconds, then the session file's bytes,
//      ended by the session manager: the end event carries the record's
//      identifier and a duration of zero or more, and the file is left empty;
//   3 and up: 12 bytes that pick today, then the enabled-days file's bytes,
//      updated for today and rated as the telemetry does: today is last.
// The files live in a folder of their own, in memory (/dev/shm) where there is
// one, removed at exit. Build with fuzz/build.sh.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Subscriptions/AppGroupContainer.h"
#include "iPhone/Shared/Subscriptions/SUBSRecordFiles.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnDate.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnEmberlogLogger.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnSessionManager.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnTelemetry.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/user_defaults_coding.h"
#include "platform/foundation/value.h"
#include "platform/system_log/system_log.h"

namespace {

// Takes every system-log line and keeps none.
class DroppingBackend : public platform::SystemLogBackend {
 public:
  bool IsTypeEnabled(absl::string_view, absl::string_view,
                     platform::OSLogType) override {
    return false;
  }
  void Write(const platform::SystemLogRecord&) override {}
};

// Keeps the last event sent.
class LastEvent : public SUBSTelemetryLogging {
 public:
  void logTelemetryEvent(const SUBSAVantorLumoraExtension& event) override {
    last = event;
  }
  SUBSAVantorLumoraExtension last;
};

struct World {
  std::string home;
  std::unique_ptr<platform::ScopedHomeDirectory> scoped_home;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<LastEvent> events;
  std::unique_ptr<SUBSZarnSessionManager> sessions;
  absl::Time now;
};

World* world = nullptr;

void RemoveHome() {
  std::error_code ignored;
  std::filesystem::remove_all(world->home, ignored);
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  CHECK(platform::ReadDataFromFile(path, &bytes) == nullptr) << path;
  return bytes;
}

std::string Encoded(const platform::Value::Dictionary& values) {
  absl::StatusOr<std::string> bytes = platform::EncodeUserDefaults(values);
  CHECK_OK(bytes.status());
  return *bytes;
}

void DecodeDefaults(absl::string_view bytes) {
  absl::StatusOr<platform::Value::Dictionary> values =
      platform::DecodeUserDefaults(bytes);
  if (!values.ok()) return;
  const std::string encoded = Encoded(*values);
  absl::StatusOr<platform::Value::Dictionary> again =
      platform::DecodeUserDefaults(encoded);
  CHECK_OK(again.status());
  // Compared as bytes: a NaN inside would never equal itself as a value.
  CHECK(Encoded(*again) == encoded);
}

void ReadDefaultsFile(absl::string_view bytes) {
  platform::UserDefaults& defaults = *world->defaults;
  const std::string file = defaults.path();
  const std::string aside = file + ".damaged";
  unlink(aside.c_str());
  CHECK(platform::WriteDataToFileAtomically(file, bytes, 0600) == nullptr);
  const absl::StatusOr<platform::Value::Dictionary> expected =
      platform::DecodeUserDefaults(bytes);
  const platform::Value::Dictionary read = defaults.dictionaryRepresentation();
  if (expected.ok()) {
    CHECK(Encoded(read) == Encoded(*expected));
    CHECK(!platform::FileManager::defaultManager().fileExistsAtPath(aside));
  } else {
    CHECK(read.empty());
    CHECK(ReadAll(aside) == bytes);
  }
  defaults.setObject(platform::Value("changed"), "fuzz.key");
  CHECK(defaults.stringForKey("fuzz.key") == "changed");
}

void EndSession(absl::string_view input) {
  if (input.size() < 8) return;
  int64_t seconds;
  std::memcpy(&seconds, input.data(), sizeof(seconds));
  world->now = absl::FromUnixSeconds(seconds);
  const absl::string_view bytes = input.substr(8);
  const std::optional<std::string> file =
      AppGroupContainer::vantorLumoraZarnSessionFilePath();
  CHECK(file.has_value());
  CHECK(platform::WriteDataToFileAtomically(*file, bytes, 0600) == nullptr);
  SUBSZarnZarnSession expected;
  if (SUBSParseRecord(bytes, &expected) != nullptr) expected.Clear();

  world->sessions->logSessionEnd();
  const auto& event = world->events->last.mobileevent().zarnsession();
  CHECK(event.sessionid() == expected.sessionid());
  CHECK_GE(event.durationsecs(), 0);
  CHECK(ReadAll(*file).empty());
}

void UpdateEnabledDays(absl::string_view input) {
  if (input.size() < 12) return;
  uint32_t picks[3];
  std::memcpy(picks, input.data(), sizeof(picks));
  // Today comes from the calendar, so it is a real day; the file's days may
  // be anything.
  VTPDate today;
  today.set_year(static_cast<int32_t>(1970 + picks[0] % 8030));
  today.set_month(static_cast<int32_t>(1 + picks[1] % 12));
  today.set_day(static_cast<int32_t>(1 + picks[2] % 28));
  SUBSZarnZarnEnabledDates dates;
  if (SUBSParseRecord(input.substr(12), &dates) != nullptr) return;
  const int before = dates.zarnenableddates_size();
  const SUBSZarnZarnEnabledDates updated =
      SUBSZarnTelemetry::updatedEnabledDates(dates, today);
  CHECK_GT(updated.zarnenableddates_size(), 0);
  CHECK_LE(updated.zarnenableddates_size(), before + 1);
  CHECK(VTPDateEqual(
      updated.zarnenableddates(updated.zarnenableddates_size() - 1), today));
  (void)SUBSZarnTelemetry::computeUserInteractionLevel(updated, today);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  platform::SetSystemLogBackend(std::make_shared<DroppingBackend>());
  world = new World;
  const char* parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                       : getenv("TMPDIR") != nullptr ? getenv("TMPDIR")
                                                     : "/tmp";
  std::string folder = std::string(parent) + "/stored_records.XXXXXX";
  CHECK(mkdtemp(folder.data()) != nullptr) << folder;
  world->home = folder;
  atexit(RemoveHome);
  world->scoped_home = std::make_unique<platform::ScopedHomeDirectory>(folder);
  world->defaults = platform::UserDefaults::initWithSuiteName("fuzz.defaults");
  CHECK(platform::FileManager::defaultManager().createDirectoryAtPath(
            folder + "/.config", true) == nullptr);
  world->events = std::make_shared<LastEvent>();
  SUBSZarnSessionManager::Environment environment;
  environment.now = [] { return world->now; };
  environment.defaults = world->defaults.get();
  environment.crashTimestamps = [] { return std::vector<absl::Time>(); };
  world->sessions =
      std::make_unique<SUBSZarnSessionManager>(world->events, environment);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const absl::string_view rest(reinterpret_cast<const char*>(data + 1),
                               size - 1);
  switch (data[0]) {
    case 0:
      DecodeDefaults(rest);
      break;
    case 1:
      ReadDefaultsFile(rest);
      break;
    case 2:
      EndSession(rest);
      break;
    default:
      UpdateEnabledDays(rest);
      break;
  }
  return 0;
}
