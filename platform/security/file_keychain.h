#ifndef PLATFORM_SECURITY_FILE_KEYCHAIN_H_
#define PLATFORM_SECURITY_FILE_KEYCHAIN_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "platform/security/keychain.h"

namespace platform {

// A keychain kept in one folder, one file per item, for real runs. It rests on
// file permissions alone (the folder is 0700 and every item file 0600, owned
// by the user), not on encryption as the platform's keychain does.
//
// Every change is atomic: a password is written in full to a new file in the
// folder, flushed to disk, and only then linked or renamed into place, so an
// item holds its old password or its new one, whatever fails when. Symbolic
// links are never followed: not for the folder itself, not for items (an item
// that is a link, or anything but a plain file, fails with kErrSecIO).
class FileKeychain final : public Keychain {
 public:
  // Opens the folder `path`, creating it (and missing parent folders) with
  // mode 0700. Refuses a folder that is a symbolic link, not a folder, or
  // owned by another user; takes group and other access away from one of ours
  // that has it.
  static absl::StatusOr<std::shared_ptr<FileKeychain>> Open(
      const std::string& path);

  ~FileKeychain() override;
  FileKeychain(const FileKeychain&) = delete;
  FileKeychain& operator=(const FileKeychain&) = delete;

  OSStatus FindGenericPassword(absl::string_view service,
                               absl::string_view account,
                               std::string* password) override;
  OSStatus AddGenericPassword(absl::string_view service,
                              absl::string_view account,
                              absl::string_view password) override;
  OSStatus ModifyGenericPassword(absl::string_view service,
                                 absl::string_view account,
                                 absl::string_view password) override;
  OSStatus DeleteGenericPassword(absl::string_view service,
                                 absl::string_view account) override;

  // The name of the file that holds an item: service and account with every
  // byte but ASCII letters, digits, "-", "_" and (not leading) "." written as
  // "%XX", joined by "@". So no name can leave the folder or clash with another
  // item's or with the hidden files of writes in progress.
  static std::string ItemFileName(absl::string_view service,
                                  absl::string_view account);

 private:
  explicit FileKeychain(int folder_fd) : folder_fd_(folder_fd) {}

  // Writes `password` to a new hidden 0600 file in the folder and flushes it;
  // returns its name through `temporary_name`.
  OSStatus WriteTemporaryFile(absl::string_view password,
                              std::string* temporary_name);
  // Flushes the folder, so that a link, rename or removal survives a crash.
  void SyncFolder();

  const int folder_fd_;
};

}  // namespace platform

#endif  // PLATFORM_SECURITY_FILE_KEYCHAIN_H_
