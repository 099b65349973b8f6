/*
 * Keeps keychain items as files in one folder, held open by descriptor; every item call resolves
 * its escaped file name relative to that descriptor. Open creates and checks the folder. Add and
 * Modify first write the password to a hidden temporary file through WriteTemporaryFile, then put
 * it in place: Add with a hard link, which fails when the name exists, and Modify with a rename
 * that replaces. Add, Modify and Delete each call SyncFolder after their change succeeds. Find
 * reads with a size cap. WriteFailure maps the errno of failed folder changes to an OSStatus.
 */
#include "platform/security/file_keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kItemMode = 0600;

// Errors of calls that change the folder.
OSStatus WriteFailure(int error) {
  // EACCES, EPERM and EROFS become kErrSecWritePermission; every other errno becomes kErrSecIO.
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrSecWritePermission;
    default:
      return kErrSecIO;
  }
}

// "." is allowed only past the first byte. So no item name starts with ".", which rules out "."
// and ".." and any clash with ".pending-" files.
bool IsPlainNameByte(char c, bool leading) {
  return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '-' ||
         c == '_' || (c == '.' && !leading);
}

void AppendEscaped(std::string& out, absl::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsPlainNameByte(c, /*leading=*/i == 0)) {
      out.push_back(c);
    } else {
      // Writes "%" and two uppercase hex digits, so "/" becomes "%2F" and a leading "." becomes
      // "%2E". "%" and "@" are themselves escaped, so the "@" join is unambiguous and two
      // different pairs cannot give one name.
      absl::StrAppendFormat(&out, "%%%02X", static_cast<unsigned char>(c));
    }
  }
}

absl::Status ErrnoStatus(absl::string_view what, const std::string& path,
                         int error) {
  return absl::UnavailableError(
      absl::StrCat(what, " ", path, ": ", strerror(error)));
}

// Creates every missing folder on the way to `path`, private to the user.
void CreateFolders(const std::string& path) {
  // The search starts at index 1, so an absolute path does not try mkdir(""). For "/home/u/kc" it
  // makes "/home", "/home/u" and then "/home/u/kc". Failures such as EEXIST are ignored here; Open
  // checks the result when it opens the folder.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), kFolderMode);
  }
  mkdir(path.c_str(), kFolderMode);
}

bool WriteAll(int fd, absl::string_view data) {
  while (!data.empty()) {
    // A short write advances past what was written, and an interrupted one is retried.
    ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

absl::StatusOr<std::shared_ptr<FileKeychain>> FileKeychain::Open(
    const std::string& path) {
  if (path.empty()) return absl::InvalidArgumentError("No keychain folder.");
  CreateFolders(path);
  // O_DIRECTORY refuses anything but a folder. O_NOFOLLOW makes a final symbolic link fail with
  // ELOOP, which gets its own message below.
  const int fd =
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) {
      return absl::FailedPreconditionError(
          absl::StrCat("The keychain folder ", path, " is a symbolic link."));
    }
    return ErrnoStatus("Cannot open the keychain folder", path, error);
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    return ErrnoStatus("Cannot inspect the keychain folder", path, error);
  }
  if (status.st_uid != geteuid()) {
    close(fd);
    return absl::PermissionDeniedError(absl::StrCat(
        "The keychain folder ", path, " belongs to another user."));
  }
  // 07777 includes the setuid, setgid and sticky bits, so any mode but exactly 0700 is reset.
  if ((status.st_mode & 07777) != kFolderMode && fchmod(fd, kFolderMode) != 0) {
    const int error = errno;
    close(fd);
    return ErrnoStatus("Cannot make private the keychain folder", path, error);
  }
  // The constructor is private, so `new` is used instead of std::make_shared. The object then owns
  // the descriptor and the destructor closes it.
  return std::shared_ptr<FileKeychain>(new FileKeychain(fd));
}

FileKeychain::~FileKeychain() { close(folder_fd_); }

std::string FileKeychain::ItemFileName(absl::string_view service,
                                       absl::string_view account) {
  std::string name;
  AppendEscaped(name, service);
  name.push_back('@');
  AppendEscaped(name, account);
  return name;
}

OSStatus FileKeychain::FindGenericPassword(absl::string_view service,
                                           absl::string_view account,
                                           std::string* password) {
  const std::string name = ItemFileName(service, account);
  // Escaping can triple a byte's length, so a long service or account can exceed the
  // single-component limit. That is refused before any file call.
  if (name.size() > NAME_MAX) return kErrSecParam;
  // O_NONBLOCK: a FIFO planted in place of an item must not hang the reader.
  const int fd = openat(folder_fd_, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // Only ENOENT means no item. Other errors, including ELOOP when the item is a symbolic link,
  // become kErrSecIO.
  if (fd < 0) return errno == ENOENT ? kErrSecItemNotFound : kErrSecIO;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) > kKeychainMaxPasswordSize) {
    close(fd);
    return kErrSecIO;
  }
  std::string contents;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    // The running total is checked too, since the file may have grown after fstat.
    if (got < 0 ||
        contents.size() + static_cast<size_t>(got) > kKeychainMaxPasswordSize) {
      close(fd);
      return kErrSecIO;
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // A null `password` only tests whether the item exists and can be read.
  if (password != nullptr) *password = std::move(contents);
  return kErrSecSuccess;
}

OSStatus FileKeychain::AddGenericPassword(absl::string_view service,
                                          absl::string_view account,
                                          absl::string_view password) {
  const std::string name = ItemFileName(service, account);
  if (name.size() > NAME_MAX) return kErrSecParam;
  // An oversized password is refused before anything is written.
  if (password.size() > kKeychainMaxPasswordSize) return kErrSecDataTooLarge;
  std::string temporary;
  if (OSStatus written = WriteTemporaryFile(password, &temporary)) {
    return written;
  }
  // A hard link never replaces what is there (a symbolic link included), so an
  // existing item stays as it was.
  const int linked =
      linkat(folder_fd_, temporary.c_str(), folder_fd_, name.c_str(), 0);
  // errno is saved before unlinkat can overwrite it.
  const int error = errno;
  // The temporary name is removed in both outcomes. On success the item name still links to the
  // written data.
  unlinkat(folder_fd_, temporary.c_str(), 0);
  if (linked != 0) {
    return error == EEXIST ? kErrSecDuplicateItem : WriteFailure(error);
  }
  SyncFolder();
  return kErrSecSuccess;
}

OSStatus FileKeychain::ModifyGenericPassword(absl::string_view service,
                                             absl::string_view account,
                                             absl::string_view password) {
  const std::string name = ItemFileName(service, account);
  if (name.size() > NAME_MAX) return kErrSecParam;
  struct stat status;
  // AT_SYMLINK_NOFOLLOW reports a link as a link, so an item that is a symbolic link fails the
  // regular-file test with kErrSecIO.
  if (fstatat(folder_fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kErrSecItemNotFound : kErrSecIO;
  }
  if (!S_ISREG(status.st_mode)) return kErrSecIO;
  // Existence is checked before size, so a missing item with an oversized password reports
  // kErrSecItemNotFound.
  if (password.size() > kKeychainMaxPasswordSize) return kErrSecDataTooLarge;
  std::string temporary;
  if (OSStatus written = WriteTemporaryFile(password, &temporary)) {
    return written;
  }
  // rename replaces an existing name in one step, so readers see either the old file or the new
  // one.
  if (renameat(folder_fd_, temporary.c_str(), folder_fd_, name.c_str()) != 0) {
    const int error = errno;
    unlinkat(folder_fd_, temporary.c_str(), 0);
    return WriteFailure(error);
  }
  SyncFolder();
  return kErrSecSuccess;
}

OSStatus FileKeychain::DeleteGenericPassword(absl::string_view service,
                                             absl::string_view account) {
  const std::string name = ItemFileName(service, account);
  if (name.size() > NAME_MAX) return kErrSecParam;
  // Removes a symbolic link itself, never what it points to.
  if (unlinkat(folder_fd_, name.c_str(), 0) != 0) {
    return errno == ENOENT ? kErrSecItemNotFound : WriteFailure(errno);
  }
  SyncFolder();
  return kErrSecSuccess;
}

OSStatus FileKeychain::WriteTemporaryFile(absl::string_view password,
                                          std::string* temporary_name) {
  // One generator per thread, seeded once, so no lock is needed.
  thread_local std::mt19937_64 random{std::random_device{}()};
  int fd = -1;
  std::string name;
  for (int attempt = 0; fd < 0; ++attempt) {
    // Item names never begin with ".", so this cannot clash with an item.
    name = absl::StrFormat(".pending-%016x", random());
    fd =
        openat(folder_fd_, name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kItemMode);
    // O_EXCL makes a taken name fail with EEXIST, which is retried. The attempts run 0 through 8,
    // so at most nine names are tried; any other error ends at once.
    if (fd < 0 && (errno != EEXIST || attempt >= 8)) return WriteFailure(errno);
  }
  // The process's umask could only have narrowed the mode; make it exact.
  bool ok =
      fchmod(fd, kItemMode) == 0 && WriteAll(fd, password) && fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    // On failure the partly written file is removed, so no temporary file is left behind.
    unlinkat(folder_fd_, name.c_str(), 0);
    return WriteFailure(error);
  }
  *temporary_name = std::move(name);
  return kErrSecSuccess;
}

// Flushes the folder's entries.
void FileKeychain::SyncFolder() { fsync(folder_fd_); }

}  // namespace platform
