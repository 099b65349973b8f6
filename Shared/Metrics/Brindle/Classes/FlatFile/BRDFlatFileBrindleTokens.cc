// Experiment tokens for log events, and external experiment ids.
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDOptionalServices.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/shared_logger.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::brindle::ios::CrossExperimentTokens;
using experiments::brindle::ios::LogSourceMapping;
using experiments::quaver::CrossAppDescriptor;
using experiments::quaver::DeviceExperimentIds;
using experiments::quaver::ExperimentIds;
using platform::logger::Level;

// Labels for the dispatched work, passed with their lengths minus the terminating null.
constexpr char kTokensName[] =
    "-[BRDFlatFileBrindle experimentTokens:accountID:callback:]";
constexpr char kBundleName[] =
    "-[BRDFlatFileBrindle experimentTokensForCurrentBundleWithCallback:]";
constexpr char kExternalName[] =
    "-[BRDFlatFileBrindle setExternalExperimentIDs:moduleNamespace:logSource:"
    "callback:]";
constexpr char kDeliverName[] =
    "-[BRDFlatFileBrindle experimentTokens:accountID:callback:]_block_invoke";

// `callback`, answered asynchronously on `queue` (the store's completion
// queue); a missing callback is skipped there.
BRDExperimentTokensCallback DeliverOnQueue(
    std::shared_ptr<platform::Queue> queue,
    BRDExperimentTokensCallback callback) {
  // Every answer goes through the queue, so the callback never runs inside the call that asked for
  // tokens, even on a cache hit.
  return [queue = std::move(queue), callback = std::move(callback)](
             std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
             platform::ErrorPtr error) {
    _chn_dispatch_async_named_cstr(
        kDeliverName, sizeof(kDeliverName) - 1, queue,
        [callback, tokens = std::move(tokens), error = std::move(error)] {
          if (callback) callback(tokens, error);
        });
  };
}

// The status of the cross folder is read again only after this long.
constexpr int64_t kModTimeRefreshMs = 10000;

std::string BaseName(const std::string& path) {
  // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept.
  return path.substr(path.find_last_of('/') + 1);
}

// The package among `packages` that receives the cross-token file: the first
// whose name and "-" begin the file name, and, when the file's record can be
// read, the one the record names as receiver (package names may hold "-", so
// the name alone can point at the wrong package). None when no package fits.
const std::string* ReceiverOfCrossFile(
    const std::string& path, const std::vector<std::string>& packages) {
  const std::string name = BaseName(path);
  std::string bytes;
  CrossExperimentTokens record;
  // The file is read and parsed once per call. A file that cannot be read or parsed, or whose
  // record names no receiver, is matched by its name alone.
  const bool readable = platform::ReadDataFromFile(path, &bytes) == nullptr &&
                        BRDParseRecord(bytes, record, nullptr) &&
                        record.has_to_config_package();
  // Example: the file "com.example.a-b-com.example.y.pb" has a record naming "com.example.a-b".
  // The package "com.example.a" matches its name prefix but is skipped by the record, so with only
  // that package listed the answer is none.
  for (const std::string& package : packages) {
    if (!absl::StartsWith(name, absl::StrCat(package, "-"))) continue;
    if (readable && record.to_config_package() != package) continue;
    return &package;
  }
  return nullptr;
}

void AddCrossTokensOfPackages(BRDBrindleCrossTokens& crossTokens,
                              const std::vector<std::string>& packages) {
  // With no packages nothing can match, so the shared folder is never looked up.
  if (packages.empty()) return;
  std::optional<std::string> folder =
      BRDURL::sharedSubDirectoryWithName(BRDURLCrossDirectory, nullptr);
  if (!folder.has_value()) return;
  // Each matching file is read a second time by addCrossTokens. Files meant for other packages are
  // left out.
  for (const std::string& path : BRDURL::protoFilesAtURL(*folder, nullptr)) {
    if (ReceiverOfCrossFile(path, packages) != nullptr) {
      BRDFlatFileBrindle::addCrossTokens(crossTokens, path);
    }
  }
}

// The clear blobs of the values, concatenated: several serialised id
// records read as one.
void AppendClearBlobs(const LogSourceMapping::Entry& entry, std::string& blob) {
  // Namespaces without a clear blob add nothing. Concatenated protocol buffer records parse as
  // their merge, so the always-ids of every namespace come back together. For example, "one"
  // holding {3} and "two" holding {7} read back as {3, 7}.
  for (const auto& [name, ids] : entry.external_experiment_ids()) {
    if (ids.has_clear_blob()) blob += ids.clear_blob();
  }
}

}  // namespace

// A read or parse failure is logged and leaves crossTokens unchanged, so one bad file never fails
// the caller.
void BRDFlatFileBrindle::addCrossTokens(BRDBrindleCrossTokens& crossTokens,
                                        const std::string& path) {
  std::string bytes;
  platform::ErrorPtr error = platform::ReadDataFromFile(path, &bytes);
  if (error != nullptr) {
    platform::logger::Log(Level::kError, __func__,
                          "Failed to read cross experiment token file: %@",
                          error);
    return;
  }
  CrossExperimentTokens tokens;
  if (!BRDParseRecord(bytes, tokens, &error)) {
    platform::logger::Log(Level::kError, __func__,
                          "Failed to parse cross experiment token file: %@",
                          error);
    return;
  }
  // Tokens whose provenance falls outside AMBREL..OTHER are skipped; in the tests this drops both
  // provenance 0 and an unset provenance.
  for (const auto& token : tokens.token()) {
    const int provenance = static_cast<int>(token.provenance());
    if (provenance < CrossAppDescriptor::AMBREL ||
        provenance > CrossAppDescriptor::OTHER) {
      continue;
    }
    // The key is the provenance minus one: in the tests provenance 1 goes under key 0 and
    // provenance 4 under key 3. Tokens of one provenance keep the file's order.
    crossTokens[provenance - 1].push_back(token.experiment_token());
  }
}

// Shares one cached reading of the cross folder's modification time among callers on any thread,
// under its own mutex. The folder's status is read at most once per 10 s, so another process's
// changes show up to 10 s late.
int64_t BRDFlatFileBrindle::crossDirectoryModificationTimeMilliseconds() {
  base::MutexLock lock(cached_mod_time_data_.mu);
  const int64_t now = clock_->currentTimeMilliseconds();
  // Example: refreshed at T, calls up to T + 9999 get the cached time, and a call at T + 10000
  // reads the folder again.
  if (now - cached_mod_time_data_.lastTimeModTimeWasUpdated <
      kModTimeRefreshMs) {
    return cached_mod_time_data_.lastModTime;
  }
  std::optional<std::string> folder =
      BRDURL::sharedSubDirectoryWithName(BRDURLCrossDirectory, nullptr);
  // A failure returns kNoCacheTime and leaves the cache as it was, so the next call tries the
  // folder again.
  if (!folder.has_value()) return kNoCacheTime;
  platform::FileAttributes attributes;
  if (platform::FileManager::defaultManager().attributesOfItemAtPath(
          *folder, &attributes) != nullptr) {
    return kNoCacheTime;
  }
  cached_mod_time_data_.lastModTime =
      absl::ToUnixMillis(attributes.modificationDate);
  cached_mod_time_data_.lastTimeModTimeWasUpdated = now;
  return cached_mod_time_data_.lastModTime;
}

// The cache is tried first on the calling thread, so a hit is answered on the completion queue
// even while the work queue is busy. A miss does the gathering on the work queue.
void BRDFlatFileBrindle::experimentTokens(
    int64_t logSource, VSPAccountIDRef accountID,
    BRDExperimentTokensCallback callback) {
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  BRDExperimentTokensCallback deliver =
      DeliverOnQueue(completion_queue_, std::move(callback));
  // The key joins the log source and the account's description, for example "10:" followed by the
  // description, or "10:(null)" when there is no account.
  const std::string key =
      absl::StrCat(logSource, ":",
                   accountID == nullptr ? "(null)" : accountID->description());
  if (std::shared_ptr<const BRDBrindleExperimentTokens> cached =
          cachedTokensForKey(key,
                             crossDirectoryModificationTimeMilliseconds())) {
    deliver(std::move(cached), nullptr);
    return;
  }
  _chn_dispatch_async_named_cstr(
      kTokensName, sizeof(kTokensName) - 1, work_queue_,
      [self, logSource, accountID = std::move(accountID), key,
       deliver = std::move(deliver)] {
        self->ExperimentTokensOnWorkQueue(logSource, accountID, key, deliver);
      });
}

// Checks the cache again, because another request may have filled it while this one waited on the
// work queue.
void BRDFlatFileBrindle::ExperimentTokensOnWorkQueue(
    int64_t logSource, const VSPAccountIDRef& accountID, const std::string& key,
    const BRDExperimentTokensCallback& deliver) {
  if (logger_ != nullptr) {
    logger_->increaseCounterWithName("FlatFile-ExperimentTokens");
  }
  // Read once, before any file is read, and stored with the result. A folder change during the
  // gathering gives a later time, which then misses this entry.
  const int64_t modificationTime = crossDirectoryModificationTimeMilliseconds();
  if (std::shared_ptr<const BRDBrindleExperimentTokens> cached =
          cachedTokensForKey(key, modificationTime)) {
    deliver(std::move(cached), nullptr);
    return;
  }
  platform::ErrorPtr error;
  std::optional<LogSourceMapping> mapping =
      readLogSourceMappingWithError(&error);
  // Without the log source mapping nothing can be answered.
  if (!mapping.has_value()) {
    deliver(nullptr, std::move(error));
    return;
  }
  std::vector<std::string> packages;
  const LogSourceMapping::Entry* entry = nullptr;
  // A log source with no entry leaves packages empty and entry null. The result then holds just
  // the account's id, no tokens, no cross tokens and an empty blob.
  auto found = mapping->entry().find(static_cast<int32_t>(logSource));
  if (found != mapping->entry().end()) {
    entry = &found->second;
    packages.assign(entry->config_package().begin(),
                    entry->config_package().end());
  }

  const std::string obfuscatedID =
      BRDBrindleUtil::obfuscatedAmbrelIDFromVSPAccountID(accountID);
  // An Ambrel account asks the user token cache; any other account, or none, asks the device
  // cache. Either service may be absent.
  std::shared_ptr<BRDTokenCacheService> service;
  if (dynamic_cast<const VSPAmbrelAccountIDProtocol*>(accountID.get()) !=
      nullptr) {
    service = InjectOptionalBRDUserTokenCacheService(accountID);
  } else {
    service = InjectOptionalBRDDeviceTokenCacheService();
  }

  BRDBrindleTokenList tokens;
  std::optional<std::string> user;
  // Packages are taken in mapping order, so the tokens keep that order.
  for (const std::string& package : packages) {
    if (service != nullptr) {
      // A cached token for the package replaces its snapshot. Its tokens are added, the snapshot
      // is never read, and the package plays no part in choosing the user.
      if (std::shared_ptr<const BRDBrindleExperimentTokens> cached =
              service->tokenForPackage(package)) {
        if (cached->tokens().has_value()) {
          tokens.insert(tokens.end(), cached->tokens()->begin(),
                        cached->tokens()->end());
        }
        continue;
      }
    }
    platform::ErrorPtr readError;
    std::optional<ConfigurationSnapshot> snapshot =
        BRDSnapshot::committedSnapshotForPackage(package, obfuscatedID,
                                                 &readError);
    if (!snapshot.has_value()) {
      // A package never committed is skipped, but any other read failure fails the whole request.
      if (BRDBrindleUtil::brd_isNoCommitError(readError)) continue;
      deliver(nullptr, std::move(readError));
      return;
    }
    // A snapshot whose flags hash does not check out is skipped entirely, adding neither its token
    // nor its account.
    if (!BRDSnapshot::isValidFlagsHashInSnapshot(*snapshot)) continue;
    // user is the account of the first valid snapshot; once two snapshots disagree it becomes the
    // empty string and stays so. Example: snapshots of "u2" and "u1" give an empty user. With no
    // valid snapshot, the id derived from accountID is used.
    if (!user.has_value()) {
      user = snapshot->obfuscated_ambrel_id();
    } else if (*user != snapshot->obfuscated_ambrel_id()) {
      user = std::string();
    }
    // A snapshot without an experiment token adds nothing to the list.
    if (!snapshot->quaver_response().experiment_token().empty()) {
      tokens.push_back(snapshot->quaver_response().experiment_token());
    }
  }

  std::string blob;
  if (entry != nullptr) AppendClearBlobs(*entry, blob);
  ExperimentIds external;
  external.set_clear_blob(blob);

  BRDBrindleCrossTokens crossTokens;
  AddCrossTokensOfPackages(crossTokens, packages);

  // Only a successful result is cached; the errors returned above leave the cache alone.
  auto result = std::make_shared<const BRDBrindleExperimentTokens>(
      user.has_value() ? *user : obfuscatedID, std::move(tokens),
      std::move(crossTokens), std::move(external));
  setCachedTokens(result, key, modificationTime);
  deliver(std::move(result), nullptr);
}

// Reads every local committed file, of any package, and uses no cache. Cross tokens are limited to
// packages this bundle registered, while the blob takes every log source's namespaces.
void BRDFlatFileBrindle::experimentTokensForCurrentBundleWithCallback(
    BRDExperimentTokensCallback callback) {
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kBundleName, sizeof(kBundleName) - 1, work_queue_,
      [self, callback = std::move(callback)] {
        const BRDExperimentTokensCallback deliver =
            DeliverOnQueue(self->completion_queue_, callback);
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName(
              "FlatFile-ExperimentTokensForBundleID");
        }
        platform::ErrorPtr error;
        // Failing to list the committed files fails the request.
        std::optional<std::vector<std::string>> files =
            BRDURL::localCommittedURLsWithError(&error);
        if (!files.has_value()) {
          deliver(nullptr, std::move(error));
          return;
        }
        BRDBrindleTokenList tokens;
        for (const std::string& path : *files) {
          std::string bytes;
          error = platform::ReadDataFromFile(path, &bytes);
          if (error != nullptr || bytes.empty()) {
            // An empty committed file is damage too: it is reported as a
            // file error rather than as nothing found.
            BRDBrindleError::fileError(&error);
            deliver(nullptr, std::move(error));
            return;
          }
          ConfigurationSnapshot snapshot;
          // One unparsable snapshot fails this request, whereas the per-log-source path only skips
          // snapshots with a bad hash.
          if (!BRDParseRecord(bytes, snapshot, &error)) {
            deliver(nullptr, std::move(error));
            return;
          }
          if (!snapshot.quaver_response().experiment_token().empty()) {
            tokens.push_back(snapshot.quaver_response().experiment_token());
          }
        }

        std::vector<std::string> packages;
        // Registrations that cannot be listed or read are ignored, leaving fewer packages, or
        // none, for cross tokens.
        if (std::optional<std::vector<std::string>> registrations =
                BRDURL::registrationURLsWithError(nullptr)) {
          // Only registrations made under this bundle's identifier count.
          const std::string bundle = platform::Bundle::Main()->identifier();
          for (const auto& registration :
               BRDURL::registrationDataWithURLs(*registrations, nullptr)) {
            if (registration.bundle_id() == bundle) {
              packages.push_back(registration.config_package());
            }
          }
        }
        BRDBrindleCrossTokens crossTokens;
        AddCrossTokensOfPackages(crossTokens, packages);

        std::optional<LogSourceMapping> mapping =
            self->readLogSourceMappingWithError(&error);
        if (!mapping.has_value()) {
          deliver(nullptr, std::move(error));
          return;
        }
        std::string blob;
        // Protocol buffer map order is not fixed, so the ids in the blob come in no fixed order.
        for (const auto& [source, entry] : mapping->entry()) {
          AppendClearBlobs(entry, blob);
        }
        ExperimentIds external;
        external.set_clear_blob(blob);
        // The answer here always has an empty user.
        deliver(std::make_shared<const BRDBrindleExperimentTokens>(
                    std::string(), std::move(tokens), std::move(crossTokens),
                    std::move(external)),
                nullptr);
      });
}

// The ids become the always-ids of one DeviceExperimentIds record, cast to int32 and serialised on
// the calling thread before the work is queued.
void BRDFlatFileBrindle::setExternalExperimentIDs(
    const std::vector<int64_t>& ids, const std::string& moduleNamespace,
    int64_t logSource, BRDErrorCallback callback) {
  const int64_t start = clock_->currentTimeMilliseconds();
  DeviceExperimentIds device;
  for (int64_t id : ids) device.add_always(static_cast<int32_t>(id));
  BRDErrorCallback completion = ErrorCompletion(
      start, std::string(), std::string(), {logSource},
      kEventSetExternalExperimentIds, nullptr, std::move(callback));
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kExternalName, sizeof(kExternalName) - 1, work_queue_,
      [self, blob = device.SerializeAsString(), moduleNamespace, logSource,
       completion = std::move(completion)] {
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName(
              "FlatFile-SetExternalExperimentIDs");
        }
        platform::ErrorPtr error;
        std::optional<LogSourceMapping> mapping =
            self->readLogSourceMappingWithError(&error);
        if (!mapping.has_value()) {
          completion(std::move(error));
          return;
        }
        // operator[] creates the log source's entry and the namespace's slot when they are
        // missing, so ids can be set before any package registers that log source.
        LogSourceMapping::Entry& entry =
            (*mapping->mutable_entry())[static_cast<int32_t>(logSource)];
        ExperimentIds& namespaced =
            (*entry.mutable_external_experiment_ids())[moduleNamespace];
        // Setting the same blob again answers success without touching the file or the token
        // cache.
        if (namespaced.has_clear_blob() && namespaced.clear_blob() == blob) {
          completion(nullptr);
          return;
        }
        // Replaces the namespace's earlier ids: {1, 2} then {3} under "one" leaves just {3}.
        namespaced.set_clear_blob(blob);
        // The whole mapping is rewritten. On failure the error is returned and the token cache is
        // kept.
        if (!BRDURL::writeDataToLocalDirectory(
                mapping->SerializeAsString(), BRDURLLogSourcesDirectory,
                BRDURLLogSourcesFileName, &error)) {
          completion(std::move(error));
          return;
        }
        // Cached tokens carry the old blob, so they are dropped once the write succeeds.
        self->invalidateTokenCache();
        completion(nullptr);
      });
}
