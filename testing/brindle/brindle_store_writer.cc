/*
 * Writes protobuf records and raw bytes to the paths that BRDURL gives for each part of the flag
 * store, and reads uncommitted snapshots and sync metadata back. Every writer goes through
 * WriteFile, which records a fatal test failure when the path is missing or the atomic write
 * returns an error. Readers instead return std::nullopt for a missing path, a failed read or bytes
 * that don't parse. Paths are looked up afresh on each call, with a null error out-parameter.
 */
#include "testing/brindle/brindle_store_writer.h"

#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"

namespace vt_testing {
namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::brindle::ios::SyncMetadata;

// ASSERT_* in a void helper returns only from the helper, so after a failed write the calling
// writer and the test itself carry on running.
void WriteFile(const std::optional<std::string>& path,
               absl::string_view bytes) {
  ASSERT_TRUE(path.has_value());
  platform::ErrorPtr error =
      platform::WriteDataToFileAtomically(*path, bytes, 0644);
  // The streamed description is evaluated only when the assertion fails, that is, when error is
  // non-null.
  ASSERT_EQ(error, nullptr) << error->description();
}

std::optional<std::string> UncommittedPath(absl::string_view package,
                                           absl::string_view id) {
  return BRDURL::uncommittedURLForPackage(package, std::string(id), nullptr);
}

// internal picks the internal sync-metadata file name instead of the ordinary one; both live in
// the uncommitted directory.
std::optional<std::string> MetadataPath(bool internal) {
  return BRDURL::sharedSubDirectoryWithName(
      BRDURLUncommittedDirectory,
      internal ? BRDURLInternalSyncMetadataFileName
               : BRDURLSyncMetadataFileName,
      nullptr);
}

}  // namespace

experiments::brindle::ios::RegistrationData BrindleStoreWriter::Registration(
    absl::string_view package, int64_t versionCode, absl::string_view bundleId,
    int64_t registrationTimeSeconds) {
  experiments::brindle::ios::RegistrationData registration;
  registration.set_config_package(std::string(package));
  registration.set_version_code(versionCode);
  registration.set_bundle_id(std::string(bundleId));
  registration.set_registration_time_seconds(registrationTimeSeconds);
  return registration;
}

void BrindleStoreWriter::WriteRegistration(
    const experiments::brindle::ios::RegistrationData& registration) {
  // The registration file is named after its config package inside the registration directory.
  WriteFile(
      BRDURL::sharedSubDirectoryWithName(
          BRDURLRegistrationDirectory, registration.config_package(), nullptr),
      registration.SerializeAsString());
}

void BrindleStoreWriter::WriteUncommitted(
    absl::string_view package, absl::string_view obfuscatedAmbrelId,
    const ConfigurationSnapshot& snapshot) {
  WriteFile(UncommittedPath(package, obfuscatedAmbrelId),
            snapshot.SerializeAsString());
}

void BrindleStoreWriter::WriteCommitted(absl::string_view package,
                                        const ConfigurationSnapshot& snapshot) {
  // A multi-commit package's committed file is named after the package plus "-" and the snapshot's
  // account id, so each account gets its own file; any other package has one file named after the
  // package alone.
  const std::string name =
      BRDBrindleUtil::brd_isMultiCommitPackage(std::string(package))
          ? absl::StrCat(package, "-", snapshot.obfuscated_ambrel_id())
          : std::string(package);
  WriteFile(BRDURL::sharedSubDirectoryWithName(BRDURLCommittedDirectory, name,
                                               nullptr),
            snapshot.SerializeAsString());
}

void BrindleStoreWriter::WriteSyncMetadata(const SyncMetadata& metadata,
                                           bool internal) {
  WriteFile(MetadataPath(internal), metadata.SerializeAsString());
}

void BrindleStoreWriter::WriteGlobalData(
    const experiments::brindle::ios::GlobalData& data) {
  WriteFile(BRDURL::sharedSubDirectoryWithName(
                BRDURLGlobalDirectory, BRDURLGlobalDataFileName, nullptr),
            data.SerializeAsString());
}

// The bytes go unchanged to the path WriteUncommitted uses, so a test can plant a file that fails
// to parse.
void BrindleStoreWriter::WriteRawUncommitted(
    absl::string_view package, absl::string_view obfuscatedAmbrelId,
    absl::string_view bytes) {
  WriteFile(UncommittedPath(package, obfuscatedAmbrelId), bytes);
}

void BrindleStoreWriter::WriteRawSyncMetadata(absl::string_view bytes,
                                              bool internal) {
  WriteFile(MetadataPath(internal), bytes);
}

std::optional<ConfigurationSnapshot> BrindleStoreWriter::ReadUncommitted(
    absl::string_view package, absl::string_view obfuscatedAmbrelId) {
  std::optional<std::string> path =
      UncommittedPath(package, obfuscatedAmbrelId);
  if (!path.has_value()) return std::nullopt;
  std::string bytes;
  // A non-null error from the read is treated the same as a missing file.
  if (platform::ReadDataFromFile(*path, &bytes) != nullptr) return std::nullopt;
  ConfigurationSnapshot snapshot;
  if (!snapshot.ParseFromString(bytes)) return std::nullopt;
  return snapshot;
}

std::optional<SyncMetadata> BrindleStoreWriter::ReadSyncMetadata(
    bool internal) {
  std::optional<std::string> path = MetadataPath(internal);
  if (!path.has_value()) return std::nullopt;
  std::string bytes;
  if (platform::ReadDataFromFile(*path, &bytes) != nullptr) return std::nullopt;
  SyncMetadata metadata;
  if (!metadata.ParseFromString(bytes)) return std::nullopt;
  return metadata;
}

}  // namespace vt_testing
