/*
 * Keeps one pseudonymous identifier in a text file inside the shared group container or a chosen
 * base folder. Each instance has its own lock, and the process-wide state (base folder, shared
 * instance, on switch) sits under a separate class lock. Reads and writes first prepare the folder
 * and file through initializeStorage, which may seed the file from the shared defaults. Every
 * value that is read, seeded or written must pass isValidPseudonymousID. Writing the empty value
 * is a reset, and observers hear of it outside the instance lock. Requests and responses carry the
 * identifier in the "NID" cookie.
 */
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroups.h"
#include "platform/foundation/assertion_report.h"
#include "platform/foundation/backup_exclusion.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/utf8.h"
#include "platform/http/http_cookie.h"
#include "platform/logger/shared_logger.h"

namespace {

constexpr char kFolderName[] = "VSPPseudonymousID";
constexpr char kFileName[] = "value.txt";
constexpr char kSharedDefaultsKey[] = "com.vantor.common.pseudonymous";
constexpr char kCookieName[] = "NID";

// The class lock and the three process-wide values it guards.
struct ClassState {
  base::Mutex mu;
  std::optional<std::string> defaultDirectory ABSL_GUARDED_BY(mu);
  std::shared_ptr<VSPPseudonymousIDStore> sharedInstance ABSL_GUARDED_BY(mu);
  bool isEnabled ABSL_GUARDED_BY(mu) = false;
};

ClassState& TheClass() {
  // Never destroyed, so the class state outlives static destruction at exit.
  static auto* state = new ClassState;
  return *state;
}

// A copy of the base folder taken under the class lock; none means the group container decides.
std::optional<std::string> BaseFolder() {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  return state.defaultDirectory;
}

template <typename... Args>
void LogError(const char* function, absl::string_view format,
              const Args&... args) {
  platform::logger::Log(platform::logger::Level::kError, function, format,
                        args...);
}

// How a rejected value shows in a log line: by its length only, since it may
// be someone's identifier.
std::string Withheld(absl::string_view value) {
  // For example, "a;b" shows as "(3 bytes withheld)".
  return absl::StrCat("(", value.size(), " bytes withheld)");
}

// Allows printable ASCII from '!' to '~' except the double quote, comma, semicolon and backslash.
// Space, tab, CR, LF, NUL and every byte above 0x7E fall outside.
bool IsCookieOctet(unsigned char c) {
  return c >= '!' && c <= '~' && c != '"' && c != ',' && c != ';' && c != '\\';
}

}  // namespace

std::shared_ptr<VSPPseudonymousIDStore>
VSPPseudonymousIDStore::sharedInstance() {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  // Made on the first call under the class lock. After that, setDefaultDirectory is refused, so
  // the base folder cannot change under a live store.
  if (state.sharedInstance == nullptr) {
    state.sharedInstance = std::make_shared<VSPPseudonymousIDStore>();
  }
  return state.sharedInstance;
}

void VSPPseudonymousIDStore::setDefaultDirectory(
    std::optional<std::string> directory) {
  {
    ClassState& state = TheClass();
    base::MutexLock lock(state.mu);
    if (state.sharedInstance == nullptr) {
      state.defaultDirectory = std::move(directory);
      return;
    }
  }
  // Reported after the lock is released; the directory is left unchanged.
  platform::ReportAssertionFailure(
      __func__, __FILE__, __LINE__,
      "setDefaultDirectory should be called before sharedInstance is "
      "initialized.");
}

void VSPPseudonymousIDStore::enable() {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  state.isEnabled = true;
}

void VSPPseudonymousIDStore::disableForTest() {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  state.isEnabled = false;
}

void VSPPseudonymousIDStore::deallocateForTest() {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  state.isEnabled = false;
  state.sharedInstance = nullptr;
}

bool VSPPseudonymousIDStore::isEnabled() {
  ClassState& state = TheClass();
  base::MutexLock lock(state.mu);
  return state.isEnabled;
}

void VSPPseudonymousIDStore::resetVantorUsageID() {
  std::shared_ptr<VSPPseudonymousIDStore> shared;
  {
    ClassState& state = TheClass();
    base::MutexLock lock(state.mu);
    // Copied out, so the store's own methods run without the class lock held.
    shared = state.sharedInstance;
  }
  // Outside the class lock: the store takes its own lock first.
  if (shared != nullptr) shared->setPseudonymousID(std::nullopt);
}

bool VSPPseudonymousIDStore::initializeStorage() {
  std::optional<std::string> folder;
  if (std::optional<std::string> base = BaseFolder()) {
    folder = absl::StrCat(*base, "/", kFolderName);
  }
  base::MutexLock lock(mu_);
  // Once a call succeeds, later calls return at once. A failure leaves the flag false, so the next
  // call retries from the start.
  if (has_initialized_storage_) return true;
  if (!folder.has_value()) {
    // Without a base folder, the store uses the container of the class-level maker-wide group. If
    // there is none, this call fails with a log line.
    std::optional<std::string> container = vsp_vantorSharedAppGroupContainer();
    if (!container.has_value()) {
      LogError(__func__, "Shared App Groups unavailable");
      return false;
    }
    folder = absl::StrCat(*container, "/", kFolderName);
  }
  const std::string file = absl::StrCat(*folder, "/", kFileName);
  platform::FileManager& files = platform::FileManager::defaultManager();
  // An existing file is kept as is and never reseeded. A failure to exclude the folder from backup
  // is only logged and still counts as success.
  if (files.fileExistsAtPath(file)) {
    if (platform::ErrorPtr error =
            platform::SetExcludedFromBackup(*folder, true)) {
      LogError(__func__,
               "Failed to exclude existing Pseudonymous ID folder from back "
               "up: %@",
               *error);
    }
    has_initialized_storage_ = true;
    return true;
  }
  // Creates intermediate folders. The backup exclusion is tried only if creation worked, and
  // either failure leaves storage unprepared.
  platform::ErrorPtr error = files.createDirectoryAtPath(*folder, true);
  if (error == nullptr) error = platform::SetExcludedFromBackup(*folder, true);
  if (error != nullptr) {
    LogError(__func__, "Could not create Pseudonymous ID Directory: %@",
             *error);
    return false;
  }
  // The shared defaults are written by other applications too: only a valid
  // cookie value seeds the file.
  std::string seed;
  if (std::shared_ptr<platform::UserDefaults> defaults =
          vsp_vantorCommonDefaults()) {
    // An absent key seeds the empty value.
    seed = defaults->stringForKey(kSharedDefaultsKey).value_or("");
  }
  // The empty seed is valid, so only a non-empty invalid seed is logged, by its length, and then
  // dropped.
  if (!isValidPseudonymousID(seed)) {
    LogError(__func__, "Skipped seeding invalid pseudonymous ID: %@",
             Withheld(seed));
    seed.clear();
  }
  // Written even when the seed is empty, so the file exists and later instances take the
  // existing-file branch.
  if (platform::WriteDataToFileAtomically(file, seed, 0644) != nullptr) {
    LogError(__func__, "Could not write Pseudonymous ID");
    return false;
  }
  // Unlike the folder case above, a failed exclusion of the new file fails the whole call. The
  // file stays, so a retry finds it and succeeds through the existing-file branch.
  if (platform::ErrorPtr failed = platform::SetExcludedFromBackup(file, true)) {
    LogError(__func__, "Could not set Pseudonymous ID file permissions: %@",
             *failed);
    return false;
  }
  has_initialized_storage_ = true;
  return true;
}

// Uses the same base choice as initializeStorage: the default directory, else the container.
// Readers and writers call this with the instance lock held, which nests the class lock inside it,
// as the lock order allows.
std::string VSPPseudonymousIDStore::pseudonymousIDURL() {
  std::optional<std::string> base = BaseFolder();
  if (!base.has_value()) base = vsp_vantorSharedAppGroupContainer();
  if (!base.has_value()) return "";
  return absl::StrCat(*base, "/", kFolderName, "/", kFileName);
}

std::optional<std::string> VSPPseudonymousIDStore::pseudonymousID() {
  if (!isEnabled()) return std::nullopt;
  return pseudonymousIDWithoutCheckingEnabledStatus();
}

std::optional<std::string> VSPPseudonymousIDStore::readOnlyPseudonymousID() {
  return pseudonymousID();
}

std::optional<std::string>
VSPPseudonymousIDStore::pseudonymousIDWithoutCheckingEnabledStatus() {
  // Storage is prepared before the instance lock is taken, because initializeStorage takes that
  // lock itself and the lock is not re-entrant.
  if (!initializeStorage()) return std::nullopt;
  base::MutexLock lock(mu_);
  const std::string path = pseudonymousIDURL();
  if (path.empty()) {
    LogError(__func__, "Path for Pseudonymous ID file could not be resolved.");
    return std::nullopt;
  }
  std::string text;
  if (platform::ErrorPtr error = platform::ReadDataFromFile(path, &text)) {
    LogError(__func__, "Could not retrieve Pseudonymous ID: %@", *error);
    return std::nullopt;
  }
  // An empty file means no identifier, which is the state a reset leaves.
  if (text.empty()) return std::nullopt;
  // Other applications can write the file: what is no cookie value never
  // reaches a request.
  if (!platform::IsWellFormedUTF8(text) || !isValidPseudonymousID(text)) {
    LogError(__func__, "Skipped reading invalid pseudonymous ID: %@",
             Withheld(text));
    return std::nullopt;
  }
  return text;
}

void VSPPseudonymousIDStore::setPseudonymousID(
    std::optional<std::string> value) {
  if (!isEnabled()) return;
  setPseudonymousIDWithoutCheckingEnabledStatus(std::move(value));
}

void VSPPseudonymousIDStore::setPseudonymousIDWithoutCheckingEnabledStatus(
    std::optional<std::string> value) {
  if (!initializeStorage()) return;
  // None becomes the empty value, which is valid and counts as a reset below.
  const std::string text = value.value_or("");
  if (!isValidPseudonymousID(text)) {
    LogError(__func__, "Skipped setting invalid pseudonymous ID: %@",
             Withheld(text));
    return;
  }
  std::vector<std::shared_ptr<VSPPseudonymousIDObserver>> live;
  {
    base::MutexLock lock(mu_);
    if (platform::WriteDataToFileAtomically(pseudonymousIDURL(), text, 0644) !=
        nullptr) {
      LogError(__func__, "Could not overwrite Pseudonymous ID");
    }
    // Only the empty value goes on to the observers; a non-empty one ends here after the write
    // attempt.
    if (!text.empty()) return;
    // A reset: every live observer hears of it, write or no write.
    for (const ObserverEntry& entry : observers_) {
      // Released observers are skipped here but stay in the list until the next add or remove
      // prunes them.
      if (auto observer = entry.observer.lock()) live.push_back(observer);
    }
  }
  // After the lock is let go: an observer may call the store again, and the
  // lock is not re-entrant.
  for (const auto& observer : live) observer->pseudonymousIDDidReset(*this);
}

bool VSPPseudonymousIDStore::isValidPseudonymousID(
    absl::string_view value) const {
  // Quotes are stripped only as an outer pair of a value at least two bytes long. So "\"\""
  // becomes empty and is valid, while a lone "\"" keeps its quote and fails.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  for (const char c : value) {
    if (!IsCookieOctet(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void VSPPseudonymousIDStore::updateRequestWithPseudonymousID(
    platform::MutableUrlRequest& request) {
  if (!isEnabled()) return;
  // A missing or invalid identifier becomes the empty value, so the header is then "NID=".
  const std::string identifier = pseudonymousID().value_or("");
  request.setValue(absl::StrCat(kCookieName, "=", identifier), "Cookie");
}

void VSPPseudonymousIDStore::setPseudonymousIDFromResponse(
    const platform::HttpUrlResponse* response) {
  if (response == nullptr || !isEnabled()) return;
  if (response->url().empty()) {
    LogError(__func__, "Response URL was nil, could not set pseudonymous ID");
    return;
  }
  for (const platform::HttpCookie& cookie :
       platform::CookiesWithResponseHeaderFields(response->header_fields(),
                                                 response->url())) {
    // Each NID cookie goes through setPseudonymousID, so an invalid value is skipped, an empty one
    // resets, and a later cookie overwrites an earlier one.
    if (cookie.name == kCookieName) setPseudonymousID(cookie.value);
  }
}

void VSPPseudonymousIDStore::addObserver(
    const std::shared_ptr<VSPPseudonymousIDObserver>& observer) {
  if (observer == nullptr) return;
  base::MutexLock lock(mu_);
  for (const ObserverEntry& entry : observers_) {
    // A live entry for the same object makes the add a no-op. An expired entry at the same address
    // does not block it.
    if (entry.key == observer.get() && !entry.observer.expired()) return;
  }
  // Expired entries are pruned on every add, which keeps released observers from piling up.
  std::erase_if(observers_, [](const ObserverEntry& entry) {
    return entry.observer.expired();
  });
  observers_.push_back(ObserverEntry{observer.get(), observer});
}

void VSPPseudonymousIDStore::removeObserver(
    const VSPPseudonymousIDObserver* observer) {
  base::MutexLock lock(mu_);
  // Removes by address and prunes expired entries in the same pass. A null or unknown pointer only
  // prunes, since add never stores a null key.
  std::erase_if(observers_, [observer](const ObserverEntry& entry) {
    return entry.key == observer || entry.observer.expired();
  });
}
