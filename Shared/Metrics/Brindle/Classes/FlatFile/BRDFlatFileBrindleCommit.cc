// Commit, peek, the committed-configuration queries with their repair, the
// commit observers and clearing.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDAssert.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/shared_logger.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::brindle::ios::CrossExperimentTokens;
using platform::logger::Level;

// Each name below labels a block handed to _chn_dispatch_async_named_cstr for tracing; the length
// passed is sizeof(name) - 1, so the terminating NUL is not counted.
constexpr char kCommitName[] =
    "-[BRDFlatFileBrindle commitConfiguration:user:committer:]";
constexpr char kPeekName[] =
    "-[BRDFlatFileBrindle peekConfiguration:user:callback:]";
constexpr char kCommittedName[] =
    "-[BRDFlatFileBrindle committedConfigurationForPackage:obfuscatedAmbrelID:"
    "callback:]";
// CommitOnWorkQueue uses this label for every block it sends to completion_queue_, including the
// ordinary delivery of a successful commit as well as the corruption answer.
constexpr char kCorruptName[] =
    "-[BRDFlatFileBrindle commitConfiguration:user:committer:]_block_invoke";
constexpr char kNotifyName[] =
    "-[BRDFlatFileBrindle notifyCommitObserversForPackage:config:]";
constexpr char kClearName[] =
    "-[BRDFlatFileBrindle clearExperimentsSnapshotForPackageName:]";

// A null error gives empty text, so the log lines below can always format one.
std::string ErrorText(const platform::ErrorPtr& error) {
  return error == nullptr ? std::string() : error->description();
}

// A multi-commit package keeps one committed snapshot per account; an absent
// account commits under "<package>-".
std::string CommitName(const std::string& package,
                       const std::optional<std::string>& user) {
  // Example: for a single-commit package "pkg" the name is "pkg"; for a multi-commit "pkg" with
  // account "u1" it is "pkg-u1".
  if (!BRDBrindleUtil::brd_isMultiCommitPackage(package)) return package;
  return absl::StrCat(package, "-", user.value_or(""));
}

// Answers completion from a snapshot read: with the read's error when there
// is no snapshot, with its configuration when its flags hash holds. True when
// answered; otherwise error is the corrupt-snapshot error, left for the caller
// to answer after its repair.
bool AnswerFromSnapshot(const std::optional<ConfigurationSnapshot>& snapshot,
                        platform::ErrorPtr& error,
                        const BRDConfigurationCallback& completion) {
  // The read's error is moved into completion here, so after a true return the caller's error is
  // no longer usable.
  if (!snapshot.has_value()) {
    completion(nullptr, std::move(error));
    return true;
  }
  if (BRDSnapshot::isValidFlagsHashInSnapshot(*snapshot)) {
    completion(BRDSnapshot::snapshotToConfiguration(*snapshot), nullptr);
    return true;
  }
  // completion is left uncalled on this path and error now holds the corrupt-snapshot code; the
  // caller must answer it.
  BRDBrindleError::error(&error, BRDBrindleErrorCodeCorruptSnapshot);
  return false;
}

}  // namespace

void BRDFlatFileBrindle::commitConfiguration(
    const std::string& packageName, std::optional<std::string> user,
    BRDConfigurationCallback committer) {
  // The start time is taken on the calling thread, so the logged duration covers the wait on
  // work_queue_ as well as the commit itself.
  const int64_t start = clock_->currentTimeMilliseconds();
  // The wrapper holds only a weak reference. If the object is gone by the time the commit answers,
  // the caller is still answered but no event is logged.
  std::weak_ptr<BRDFlatFileBrindle> weak = weak_from_this();
  // The caller's committer runs first, then the event.
  BRDConfigurationCallback wrapped =
      [weak, start, packageName, user, committer = std::move(committer)](
          std::shared_ptr<const BRDBrindleConfiguration> configuration,
          platform::ErrorPtr error) {
        // committer may be empty. The event is still logged with the same error the committer saw.
        if (committer) committer(configuration, error);
        std::shared_ptr<BRDFlatFileBrindle> self = weak.lock();
        if (self == nullptr) return;
        self->logOperationWithPackageName(
            packageName, user, {}, error,
            self->clock_->currentTimeMilliseconds() - start,
            kEventCommitConfig);
      };
  // The dispatched block holds a strong reference, so the object lives at least until
  // CommitOnWorkQueue has run.
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kCommitName, sizeof(kCommitName) - 1, work_queue_,
      [self, packageName, user, wrapped = std::move(wrapped)]() mutable {
        self->CommitOnWorkQueue(packageName, user, std::move(wrapped));
      });
}

// This runs on work_queue_. It reads the uncommitted snapshot and checks its flags hash, then
// writes it as the committed snapshot locally and to the shared folder. For single-commit packages
// it also stores the cross tokens. It then notifies observers and answers. Only a failed read, a
// bad hash or a failed local write stops the commit. Later write errors are passed to the
// committer along with the configuration.
void BRDFlatFileBrindle::CommitOnWorkQueue(
    const std::string& packageName, const std::optional<std::string>& user,
    BRDConfigurationCallback committer) {
  if (logger_ != nullptr) logger_->increaseCounterWithName("FlatFile-Commit");
  const std::string commitName = CommitName(packageName, user);
  // deliver posts the answer onto completion_queue_ rather than calling it on work_queue_.
  auto deliver =
      [this](BRDConfigurationCallback callback,
             std::shared_ptr<const BRDBrindleConfiguration> configuration,
             platform::ErrorPtr error) {
        _chn_dispatch_async_named_cstr(
            kCorruptName, sizeof(kCorruptName) - 1, completion_queue_,
            [callback = std::move(callback),
             configuration = std::move(configuration),
             error = std::move(error)] { callback(configuration, error); });
      };
  platform::ErrorPtr error;
  std::optional<ConfigurationSnapshot> snapshot =
      BRDSnapshot::uncommittedSnapshotForPackage(packageName, user, &error);
  // When no uncommitted snapshot can be read, the committer gets the read's error and nothing on
  // disk changes.
  if (!snapshot.has_value()) {
    deliver(std::move(committer), nullptr, std::move(error));
    return;
  }
  // A snapshot whose flags hash fails is never committed. The corruption metadata is updated on
  // completion_queue_ before the committer receives the corrupt-snapshot error.
  if (!BRDSnapshot::isValidFlagsHashInSnapshot(*snapshot)) {
    BRDBrindleError::error(&error, BRDBrindleErrorCodeCorruptSnapshot);
    _chn_dispatch_async_named_cstr(
        kCorruptName, sizeof(kCorruptName) - 1, completion_queue_,
        [packageName, committer = std::move(committer), error] {
          BRDQuaverSyncer::updateMetadataForCorruptionWithPackageName(
              packageName, nullptr);
          committer(nullptr, error);
        });
    return;
  }
  std::shared_ptr<const BRDBrindleConfiguration> configuration =
      BRDSnapshot::snapshotToConfiguration(*snapshot);
  // The token cache is dropped before any committed file changes.
  invalidateTokenCache();
  // The snapshot is serialized once, so the local and shared copies hold the same bytes.
  const std::string bytes = snapshot->SerializeAsString();
  // A failed local write ends the commit. No shared copy is written, no cross tokens are stored,
  // observers are not told, and the committer gets the write error.
  if (!BRDURL::writeDataToLocalDirectory(bytes, BRDURLCommittedDirectory,
                                         commitName, &error)) {
    platform::logger::Log(
        Level::kError, __func__,
        "Brindle failed to write committed snapshot to local directory: %@",
        ErrorText(error));
    committer(nullptr, std::move(error));
    return;
  }
  // remembered collects non-fatal errors, and a later one replaces an earlier one. For example, if
  // the shared write fails and then a cross-token write fails, the committer gets the
  // configuration together with the cross-token error.
  platform::ErrorPtr remembered;
  platform::ErrorPtr sharedError;
  if (!BRDURL::writeDataToSharedDirectory(bytes, BRDURLCommittedDirectory,
                                          commitName, &sharedError)) {
    platform::logger::Log(
        Level::kError, __func__,
        "Brindle failed to write committed snapshot to shared directory: %@",
        ErrorText(sharedError));
    remembered = std::move(sharedError);
  }
  // Multi-commit packages never write or prune cross tokens.
  if (!BRDBrindleUtil::brd_isMultiCommitPackage(packageName)) {
    WriteCrossTokens(packageName, *snapshot, &remembered);
  }
  // The observers' block is queued on completion_queue_ before the committer's.
  notifyCommitObserversForPackage(packageName, configuration);
  deliver(std::move(committer), std::move(configuration),
          std::move(remembered));
}

// Each cross_tokens entry is written to the shared cross folder as "<to>-<package>". Files this
// package supplied earlier that the snapshot no longer names are then deleted. Failures are logged
// and left in *remembered, and the loop goes on.
void BRDFlatFileBrindle::WriteCrossTokens(const std::string& packageName,
                                          const ConfigurationSnapshot& snapshot,
                                          platform::ErrorPtr* remembered) {
  std::set<std::string> kept;
  for (const auto& [to, tokens] : snapshot.cross_tokens()) {
    // Example: receiver "maps" and package "pkg" give "maps-pkg", which kept records as
    // "maps-pkg.pb", the form compared with listed names below.
    const std::string name = absl::StrCat(to, "-", packageName);
    // The receiving package comes from the sync server: a name that is no
    // plain file name would write outside the store.
    if (!BRDURL::isValidPathComponent(to) ||
        !BRDURL::isValidPathComponent(name)) {
      platform::logger::Log(Level::kError, __func__,
                            "Brindle skipped cross experiment tokens for an "
                            "invalid package name: %@",
                            to);
      continue;
    }
    // The name is kept before the write is tried, so a failed write never leads to the old file
    // being deleted in the pass below.
    kept.insert(absl::StrCat(name, ".pb"));
    platform::ErrorPtr error;
    if (!BRDURL::writeDataToSharedDirectory(
            tokens.SerializeAsString(), BRDURLCrossDirectory, name, &error)) {
      platform::logger::Log(
          Level::kError, __func__,
          "Brindle failed to write cross experiment tokens: %@",
          ErrorText(error));
      *remembered = std::move(error);
    }
  }
  // If the cross folder cannot be found, its error is remembered and stale files are not pruned.
  platform::ErrorPtr error;
  std::optional<std::string> folder =
      BRDURL::sharedSubDirectoryWithName(BRDURLCrossDirectory, &error);
  if (!folder.has_value()) {
    *remembered = std::move(error);
    return;
  }
  const std::string suffix = absl::StrCat("-", packageName, ".pb");
  for (const std::string& path : BRDURL::protoFilesAtURL(*folder, nullptr)) {
    // find_last_of returns npos when there is no '/', and npos + 1 wraps to 0, so the whole path
    // is used.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // Example: for package "c", the file "a-b-c.pb" matches the suffix "-c.pb" whether "c" or
    // "b-c" supplied it.
    if (!absl::EndsWith(name, suffix) || kept.contains(name)) continue;
    // "<to>-<from>.pb" cannot tell "a" + "b-c" from "a-b" + "c": the record
    // says who supplied it.
    std::string bytes;
    CrossExperimentTokens tokens;
    // A file is spared only when its record can be read and names a different supplier. Unreadable
    // files, and files with no from_config_package, are deleted.
    if (platform::ReadDataFromFile(path, &bytes) == nullptr &&
        BRDParseRecord(bytes, tokens, nullptr) &&
        tokens.has_from_config_package() &&
        tokens.from_config_package() != packageName) {
      continue;
    }
    // A removal failure is remembered and the remaining files are still checked.
    platform::ErrorPtr removal =
        platform::FileManager::defaultManager().removeItemAtPath(path);
    if (removal != nullptr) {
      platform::logger::Log(
          Level::kError, __func__,
          "Brindle failed to delete cross experiment tokens: %@",
          ErrorText(removal));
      *remembered = std::move(removal);
    }
  }
}

// Peek answers with the uncommitted snapshot's configuration without committing or writing
// anything. The event logging is wrapped around the callback by ConfigurationCompletion, timed
// from the call.
void BRDFlatFileBrindle::peekConfiguration(const std::string& packageName,
                                           std::optional<std::string> user,
                                           BRDConfigurationCallback callback) {
  const int64_t start = clock_->currentTimeMilliseconds();
  BRDConfigurationCallback completion = ConfigurationCompletion(
      start, packageName, user, kEventPeekConfig, std::move(callback));
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kPeekName, sizeof(kPeekName) - 1, work_queue_,
      [self, packageName, user, completion = std::move(completion)] {
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName("FlatFile-Peek");
        }
        platform::ErrorPtr error;
        std::optional<ConfigurationSnapshot> snapshot =
            BRDSnapshot::uncommittedSnapshotForPackage(packageName, user,
                                                       &error);
        // A false result means the flags hash failed and error now holds the corrupt-snapshot
        // code.
        if (AnswerFromSnapshot(snapshot, error, completion)) return;
        // Unlike the committed read, peek does not repair. It updates the corruption metadata on
        // completion_queue_ and answers with the error.
        _chn_dispatch_async_named_cstr(
            kPeekName, sizeof(kPeekName) - 1, self->completion_queue_,
            [packageName, completion, error] {
              BRDQuaverSyncer::updateMetadataForCorruptionWithPackageName(
                  packageName, nullptr);
              completion(nullptr, error);
            });
      });
}

// This is the account-taking entry point. It reports an assertion failure when the package is not
// multi-commit.
void BRDFlatFileBrindle::committedConfiguration(
    const std::string& packageName, std::optional<std::string> user,
    BRDConfigurationCallback callback) {
  if (!BRDBrindleUtil::brd_isMultiCommitPackage(packageName)) {
    BRDReportAssertionFailure(
        __func__, __FILE__, __LINE__,
        "Can only call this API for multi-commit packages.");
  }
  committedConfigurationForPackage(packageName, std::move(user),
                                   std::move(callback));
}

// This is the entry point without an account. It passes no account, so CommitName uses the bare
// package name.
void BRDFlatFileBrindle::committedConfiguration(
    const std::string& packageName, BRDConfigurationCallback callback) {
  if (BRDBrindleUtil::brd_isMultiCommitPackage(packageName)) {
    BRDReportAssertionFailure(
        __func__, __FILE__, __LINE__,
        "Can only call this API for single-commit packages.");
  }
  committedConfigurationForPackage(packageName, std::nullopt,
                                   std::move(callback));
}

// This reads the committed snapshot and answers from it. When the flags hash fails, it commits the
// uncommitted snapshot again and answers with the repaired configuration, paired with the
// corrupt-snapshot error.
void BRDFlatFileBrindle::committedConfigurationForPackage(
    const std::string& packageName, std::optional<std::string> user,
    BRDConfigurationCallback callback) {
  const int64_t start = clock_->currentTimeMilliseconds();
  BRDConfigurationCallback completion = ConfigurationCompletion(
      start, packageName, user, kEventGetCommittedConfiguration,
      std::move(callback));
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kCommittedName, sizeof(kCommittedName) - 1, work_queue_,
      [self, packageName, user, completion = std::move(completion)] {
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName(
              "FlatFile-CommittedConfiguration");
          // These counters split on whether an account was passed, not on the package kind.
          self->logger_->increaseCounterWithName(
              user.has_value()
                  ? "FlatFile-CommittedConfiguration-MultiCommit"
                  : "FlatFile-CommittedConfiguration-SingleCommit");
        }
        platform::ErrorPtr error;
        std::optional<ConfigurationSnapshot> snapshot =
            BRDSnapshot::committedSnapshotForPackage(packageName, user, &error);
        if (AnswerFromSnapshot(snapshot, error, completion)) return;
        // Repaired by committing the current uncommitted snapshot again; the
        // caller learns of the corruption whatever the repair gives.
        self->commitConfiguration(
            packageName, snapshot->obfuscated_ambrel_id(),
            [completion, error](
                std::shared_ptr<const BRDBrindleConfiguration> configuration,
                platform::ErrorPtr) { completion(configuration, error); });
      });
}

// Observers are held weakly, so the caller must keep its observer alive. A null observer or one
// already present is ignored.
void BRDFlatFileBrindle::addCommitObserver(
    const std::shared_ptr<BRDCommitObserver>& observer) {
  if (observer == nullptr) return;
  base::MutexLock lock(observers_mu_);
  // The duplicate check runs before pruning. An expired entry locks to null, so it never equals
  // the non-null observer.
  for (const std::weak_ptr<BRDCommitObserver>& held : commit_observers_) {
    if (held.lock() == observer) return;
  }
  // Expired entries are pruned on each add, which keeps the list from growing with dead
  // references.
  std::erase_if(commit_observers_,
                [](const std::weak_ptr<BRDCommitObserver>& held) {
                  return held.expired();
                });
  commit_observers_.push_back(observer);
}

void BRDFlatFileBrindle::removeCommitObserver(
    const std::shared_ptr<BRDCommitObserver>& observer) {
  base::MutexLock lock(observers_mu_);
  // Removal also drops every expired entry, even when the given observer is absent.
  std::erase_if(commit_observers_,
                [&observer](const std::weak_ptr<BRDCommitObserver>& held) {
                  std::shared_ptr<BRDCommitObserver> strong = held.lock();
                  return strong == nullptr || strong == observer;
                });
}

void BRDFlatFileBrindle::notifyCommitObserversForPackage(
    const std::string& packageName,
    std::shared_ptr<const BRDBrindleConfiguration> configuration) {
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kNotifyName, sizeof(kNotifyName) - 1, completion_queue_,
      [self, packageName, configuration = std::move(configuration)] {
        // The list is copied under the lock and observers are called without it. An observer can
        // then add or remove observers from didCommitWithBrindle. An observer removed after the
        // copy may still be called this once.
        std::vector<std::weak_ptr<BRDCommitObserver>> copy;
        {
          base::MutexLock lock(self->observers_mu_);
          copy = self->commit_observers_;
        }
        for (const std::weak_ptr<BRDCommitObserver>& held : copy) {
          if (std::shared_ptr<BRDCommitObserver> observer = held.lock()) {
            observer->didCommitWithBrindle(*self, packageName, configuration);
          }
        }
      });
}

void BRDFlatFileBrindle::clearExperimentsSnapshotForPackageName(
    const std::string& packageName) {
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kClearName, sizeof(kClearName) - 1, work_queue_, [self, packageName] {
        // This clears all uncommitted, committed and cross-token files in this order. It has no
        // callback, and every error is discarded. The registration record is left in place, unlike
        // in unregisterPackage.
        self->invalidateTokenCache();
        self->removeUncommittedSnapshotsForPackage(packageName, nullptr);
        self->removeCommittedSnapshotsForPackage(packageName, nullptr);
        self->removeCommittedCrossTokensForPackage(packageName, nullptr);
      });
}
