/*
 * Records the start and end of a VPN session as telemetry events, keeping the session identifier
 * in the user defaults and the latest start time in the session file. A start reuses or creates
 * the identifier, sends a start event with the country code and any crash timestamps, then writes
 * the record. An end removes the identifier, reads the record back to get the duration, sends the
 * end event and overwrites the file with an empty record. The country code is the only state under
 * the mutex. File problems are logged and read as an empty record, never returned to the caller.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnSessionManager.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "google/protobuf/timestamp.pb.h"
#include "iPhone/Shared/Subscriptions/AppGroupContainer.h"
#include "iPhone/Shared/Subscriptions/SUBSRecordFiles.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnCrashReporter.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/object.h"
#include "platform/foundation/uuid.h"

namespace {

// Splits Unix nanoseconds into whole seconds and a nanos part that is never negative, the form a
// protobuf Timestamp takes.
google::protobuf::Timestamp TimestampFromTime(absl::Time time) {
  google::protobuf::Timestamp timestamp;
  const int64_t nanos = absl::ToUnixNanos(time);
  int64_t seconds = nanos / 1000000000;
  int64_t fraction = nanos % 1000000000;
  // Integer division truncates toward zero, so times before 1970 leave a negative remainder; e.g.
  // -1.5 s gives seconds -1 and fraction -500000000, adjusted to -2 and 500000000.
  if (fraction < 0) fraction += 1000000000, seconds -= 1;
  timestamp.set_seconds(seconds);
  timestamp.set_nanos(static_cast<int32_t>(fraction));
  return timestamp;
}

// A default Timestamp (0, 0) gives the Unix epoch, which is what an end without a stored start
// measures from.
absl::Time TimeFromTimestamp(const google::protobuf::Timestamp& timestamp) {
  return absl::FromUnixSeconds(timestamp.seconds()) +
         absl::Nanoseconds(timestamp.nanos());
}

}  // namespace

// NaN is tested first because every comparison with NaN is false. The clamp comes before the cast
// because converting a double at or above 2^31 to int32 is undefined. E.g. 10.9 gives 10 and 3e9
// gives 2147483647.
int32_t SUBSSessionDurationSeconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(seconds);
}

SUBSZarnSessionManager::SUBSZarnSessionManager(
    std::shared_ptr<SUBSTelemetryLogging> logger, Environment environment)
    : logger_(std::move(logger)), environment_(std::move(environment)) {
  // Each missing member is filled separately, so a test may inject only the parts it needs.
  if (!environment_.now) environment_.now = [] { return absl::Now(); };
  if (environment_.defaults == nullptr) {
    environment_.defaults = &platform::UserDefaults::standardUserDefaults();
  }
  if (!environment_.crashTimestamps) {
    environment_.crashTimestamps = [] {
      return SUBSZarnCrashReporter::sharedInstance()->crashTimestamps();
    };
  }
}

std::string SUBSZarnSessionManager::description() const {
  return absl::StrCat("<SUBSZarnSessionManager: ", platform::AddressText(this),
                      ">");
}

std::optional<std::string> SUBSZarnSessionManager::countryCode() const {
  // Locked because setCountryCode may run on another thread than the session operations.
  absl::MutexLock lock(&mu_);
  return countryCode_;
}

void SUBSZarnSessionManager::setCountryCode(
    std::optional<std::string> countryCode) {
  absl::MutexLock lock(&mu_);
  countryCode_ = std::move(countryCode);
}

void SUBSZarnSessionManager::logSessionStart() {
  platform::UserDefaults& defaults = *environment_.defaults;
  // An identifier is present from a start until the next end, so a second start without an end
  // reuses it.
  const std::optional<std::string> storedID =
      defaults.stringForKey(kSessionIDKey);
  SUBSZarnZarnSession session;
  *session.mutable_starttimestamp() = TimestampFromTime(environment_.now());
  if (storedID.has_value()) {
    session.set_sessionid(*storedID);
  } else {
    const std::string newID = platform::NewUUIDString();
    defaults.setObject(platform::Value(newID), kSessionIDKey);
    session.set_sessionid(newID);
  }

  SUBSAZarnSessionEvent event;
  event.set_eventtype(SUBSAZarnSessionEvent::SessionStart);
  event.set_sessionid(session.sessionid());
  // Taken through countryCode() so the read happens under the lock; with no code the field stays
  // unset.
  if (std::optional<std::string> code = countryCode()) {
    event.set_countrycode(*code);
  }
  const std::vector<absl::Time> crashes = environment_.crashTimestamps();
  // Count and timestamps are set only when crashes exist, so without crashes the fields are absent
  // rather than zero.
  if (!crashes.empty()) {
    event.set_crashcount(static_cast<uint32_t>(crashes.size()));
    for (absl::Time crash : crashes) {
      *event.add_crashtimestamps() = TimestampFromTime(crash);
    }
  }
  // The event goes out before the file is written, so a failed write still leaves the event sent.
  logger_->logTelemetryEvent(SUBSWrapZarnSessionEvent(std::move(event)));

  writeZarnSession(session,
                   AppGroupContainer::vantorLumoraZarnSessionFilePath());
}

void SUBSZarnSessionManager::logSessionEnd() {
  // The identifier is removed first, so the next start makes a new one even if the file cannot be
  // read.
  environment_.defaults->removeObjectForKey(kSessionIDKey);
  // A missing or unreadable file gives an empty record: the identifier is "" and the start is the
  // epoch.
  const SUBSZarnZarnSession session = readZarnSession();

  SUBSAZarnSessionEvent event;
  event.set_eventtype(SUBSAZarnSessionEvent::SessionEnd);
  event.set_sessionid(session.sessionid());
  // Without a start time the span counts from 1970, as the record's zero
  // time stands.
  const absl::Time start = TimeFromTimestamp(session.starttimestamp());
  // E.g. a start at 1700000000.25 and an end 10.9 s later give 10.9, reported as 10.
  event.set_durationsecs(SUBSSessionDurationSeconds(
      absl::ToDoubleSeconds(environment_.now() - start)));
  if (std::optional<std::string> code = countryCode()) {
    event.set_countrycode(*code);
  }
  logger_->logTelemetryEvent(SUBSWrapZarnSessionEvent(std::move(event)));

  // An empty record serializes to zero bytes, so the file is left empty.
  writeZarnSession(SUBSZarnZarnSession(),
                   AppGroupContainer::vantorLumoraZarnSessionFilePath());
}

SUBSZarnZarnSession SUBSZarnSessionManager::readZarnSession() {
  const std::optional<std::string> file =
      AppGroupContainer::vantorLumoraZarnSessionFilePath();
  const platform::FileManager& files = platform::FileManager::defaultManager();
  // With no path, nothing is created; with a path but no file, an empty file is created and the
  // empty record returned.
  if (!file.has_value() || !files.fileExistsAtPath(*file)) {
    if (file.has_value()) {
      files.createFileAtPath(*file, SUBSZarnZarnSession().SerializeAsString(),
                             kSUBSRecordFileMode);
    }
    return SUBSZarnZarnSession();
  }
  std::string bytes;
  // A path that exists but cannot be read, such as a directory, is logged and read as empty.
  if (platform::ErrorPtr error = platform::ReadDataFromFile(*file, &bytes)) {
    ZarnLog("[%@] Error while reading ZarnSession from %@: %@.", description(),
            *file, error);
    return SUBSZarnZarnSession();
  }
  SUBSZarnZarnSession session;
  if (platform::ErrorPtr error = SUBSParseRecord(bytes, &session)) {
    ZarnLog("[%@] Error while parsing ZarnSession from %@: %@.", description(),
            *file, error);
    return SUBSZarnZarnSession();
  }
  return session;
}

void SUBSZarnSessionManager::writeZarnSession(
    const SUBSZarnZarnSession& session,
    const std::optional<std::string>& file) {
  // A missing path becomes an error of its own, so the same log line reports it with "(null)".
  platform::ErrorPtr error =
      file.has_value()
          ? platform::WriteDataToFileAtomically(
                *file, session.SerializeAsString(), kSUBSRecordFileMode)
          : SUBSNoFileError();
  if (error != nullptr) {
    ZarnLog("[%@] Error while writing ZarnSession data into %@: %@.",
            description(), file.value_or("(null)"), error);
  }
}
