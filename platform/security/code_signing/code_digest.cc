/*
 * Computes the digest a signature records: the SHA-256 of a regular file's bytes, or one SHA-256
 * seal for a whole folder. CodeDigestOfPath branches on the type of the opened path. For a folder,
 * SealFolder walks it depth first through descriptors, takes each folder's sorted names from
 * SortedNames, feeds every entry into one shared Sha256 and recurses with openat. LinkStaysInside
 * judges link targets only when `strict` is set.
 */
#include "platform/security/code_signing/code_digest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/foundation/scoped_fd.h"
#include "platform/security/code_signing/code_signing_status.h"
#include "platform/security/code_signing/read_link.h"

namespace platform {
namespace {

// Bundles are shallow; this bounds the descriptors a hostile tree can take.
constexpr int kMaxSealDepth = 32;

// Whether a link at `depth` folders below the sealed folder, with `target`,
// stays inside it.
bool LinkStaysInside(std::string_view target, int depth) {
  if (target.empty() || target.front() == '/') return false;
  // `level` is how far below the sealed folder the path points, starting at the link's own depth.
  // Example: in Contents/Resources (depth 2), "../../Contents/MacOS/tool" goes 1, 0, 1, 2, 3 and
  // stays inside, while "../../../outside" reaches -1 on its third `..` and fails.
  int level = depth;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view component = target.substr(start, end - start);
    if (component == "..") {
      if (--level < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++level;
    }
    start = end + 1;
  }
  return true;
}

// Sorts the names so the seal does not depend on the order readdir returns them in. It works on a
// dup because closedir closes the descriptor fdopendir took, while the caller keeps using
// `folder_fd`.
bool SortedNames(int folder_fd, std::vector<std::string>* names) {
  const int listing_fd = dup(folder_fd);
  if (listing_fd < 0) return false;
  DIR* dir = fdopendir(listing_fd);
  if (dir == nullptr) {
    close(listing_fd);
    return false;
  }
  names->clear();
  // readdir returns null both at the end and on an error, and only errno tells the two apart.
  errno = 0;
  while (const dirent* item = readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const bool ok = errno == 0;
  closedir(dir);
  std::sort(names->begin(), names->end());
  return ok;
}

OSStatus SealFolder(int folder_fd, const std::string& prefix, int depth,
                    bool strict, Sha256& seal) {
  if (depth > kMaxSealDepth) return kErrSecCSBadResource;
  std::vector<std::string> names;
  if (!SortedNames(folder_fd, &names)) return kErrSecCSBadResource;
  for (const std::string& name : names) {
    const std::string relative = prefix + name;
    struct stat status;
    // AT_SYMLINK_NOFOLLOW makes a link describe itself, so the link is sealed by its target text
    // rather than by what it points to.
    if (fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return kErrSecCSBadResource;
    }
    // The trailing NUL ends the name, so a name cannot run into the tag that follows it.
    seal.Update(relative.c_str(), relative.size() + 1);
    if (S_ISREG(status.st_mode)) {
      ScopedFd file(openat(folder_fd, name.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
      Sha256::Digest digest;
      if (file.get() < 0 || !DigestOfFile(file.get(), &digest)) {
        return kErrSecCSBadResource;
      }
      seal.Update("f", 1);
      seal.Update(digest.data(), digest.size());
    } else if (S_ISDIR(status.st_mode)) {
      ScopedFd folder(openat(folder_fd, name.c_str(),
                             O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
      if (folder.get() < 0) return kErrSecCSBadResource;
      seal.Update("d", 1);
      const OSStatus nested =
          SealFolder(folder.get(), relative + "/", depth + 1, strict, seal);
      if (nested != kErrSecSuccess) return nested;
    } else if (S_ISLNK(status.st_mode)) {
      std::string target;
      if (!ReadLinkAt(folder_fd, name.c_str(), &target)) {
        return kErrSecCSBadResource;
      }
      if (strict && !LinkStaysInside(target, depth)) {
        return kErrSecCSBadResource;
      }
      seal.Update("l", 1);
      seal.Update(target.c_str(), target.size() + 1);
    } else {
      return kErrSecCSBadResource;
    }
  }
  return kErrSecSuccess;
}

}  // namespace

// pread from offset 0 neither uses nor moves the descriptor's own position, so the same descriptor
// can be hashed again. EINTR retries the same offset, and only a zero-byte read ends the loop.
bool DigestOfFile(int fd, Sha256::Digest* digest) {
  Sha256 sha;
  char buffer[1 << 16];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    sha.Update(buffer, static_cast<size_t>(n));
    offset += n;
  }
  *digest = sha.Final();
  return true;
}

OSStatus CodeDigestOfPath(const std::string& path, bool strict,
                          Sha256::Digest* digest) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    return errno == ENOENT || errno == ENOTDIR ? kErrSecCSStaticCodeNotFound
                                               : kErrSecCSBadObjectFormat;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return kErrSecCSBadObjectFormat;
  if (S_ISREG(status.st_mode)) {
    return DigestOfFile(fd.get(), digest) ? kErrSecSuccess
                                          : kErrSecCSSignatureFailed;
  }
  // Recorded paths are relative to this folder, so the folder's own name is not part of the seal.
  if (!S_ISDIR(status.st_mode)) return kErrSecCSBadObjectFormat;
  Sha256 seal;
  const OSStatus sealed = SealFolder(fd.get(), "", 0, strict, seal);
  if (sealed != kErrSecSuccess) return sealed;
  *digest = seal.Final();
  return kErrSecSuccess;
}

}  // namespace platform
