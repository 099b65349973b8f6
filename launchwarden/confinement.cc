#include "launchwarden/confinement.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "launchwarden/exit_forms.h"

// A chroot changes nothing but the process's root folder: the mount table and
// every file stay as they were. So a jail is told by comparing "/" with a
// reference the jail's maker does not choose, in this order of trust:
//
// 1. The root folder of process 1 (the system's init, or a container's). A
//    container's init has the container's real root, whatever that is made of
//    (an overlay, a folder bind-mounted and made root by pivot_root), so the
//    same file as "/" is the system's root, and any other file is not: a plain
//    folder, a folder bind-mounted onto itself, a whole file system mounted to
//    be the jail. (A process in a container that shares the host's process
//    ids sees the host's init there, and counts as confined: its root is not
//    the system's.) Reading it needs the right to trace process 1, which some
//    hosts and container runtimes refuse even to root.
// 2. The mount table the kernel shows this process. The mount holding "/"
//    must show its file system from that file system's own root, mounted at
//    "/". A root that is not a mount's root leaves its mount out (the kernel
//    lists only mounts whose root the reader can reach); a folder bind-mounted
//    onto itself shows the folder's path. The normal root of a host, of a
//    container on an overlay, or of a private mount namespace shows "/". What
//    it cannot tell: a jail that is a whole file system's root passes, and a
//    container whose root is a bind-mounted folder, where process 1 cannot be
//    read, counts as confined: the launcher refuses where it cannot tell.
// 3. Where /proc is not the kernel's process file system (a jail need not have
//    one, and its maker may put a folder of its own there), whether "/" is
//    the root of a mount at all: this catches a chroot into a plain folder.

namespace launchwarden {
namespace {

bool SameFile(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major &&
         a.stx_dev_minor == b.stx_dev_minor && a.stx_ino == b.stx_ino;
}

bool IsProcessFileSystem(int fd) {
  struct statfs file_system;
  return fstatfs(fd, &file_system) == 0 &&
         file_system.f_type == PROC_SUPER_MAGIC;
}

// The kernel's process file system at /proc, or -1 when /proc is missing or
// anything else.
int OpenProcessFileSystem() {
  const int proc = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return -1;
  if (!IsProcessFileSystem(proc)) {
    close(proc);
    return -1;
  }
  return proc;
}

bool ReadWhole(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
  }
}

// Whether "/" differs from process 1's root folder; nothing when that cannot
// be read.
std::optional<bool> ComparedWithFirstProcess(int proc,
                                             const struct statx& root) {
  struct statx first;
  if (statx(proc, "1/root", 0, STATX_INO, &first) != 0 ||
      (first.stx_mask & STATX_INO) == 0) {
    return std::nullopt;
  }
  return !SameFile(first, root);
}

// Whether the mount table shows "/" as anything but a whole mounted file
// system; nothing when the table cannot be read.
std::optional<bool> ComparedWithMountTable(int proc, const struct statx& root) {
  if ((root.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  const int table = openat(proc, "self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (table < 0) return std::nullopt;
  std::string text;
  const bool read = IsProcessFileSystem(table) && ReadWhole(table, &text);
  close(table);
  if (!read) return std::nullopt;
  return !MountShowsWholeFileSystemAtRoot(text, root.stx_mnt_id);
}

}  // namespace

bool MountShowsWholeFileSystemAtRoot(std::string_view mountinfo,
                                     uint64_t root_mount_id) {
  const std::string id = std::to_string(root_mount_id);
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size()
                                                          : end + 1);
    // Mount id, parent id, device, the folder shown, where it is mounted.
    std::string_view fields[5];
    size_t count = 0;
    while (count < 5 && !line.empty()) {
      const size_t space = line.find(' ');
      fields[count++] = line.substr(0, space);
      line.remove_prefix(space == std::string_view::npos ? line.size()
                                                         : space + 1);
    }
    if (count == 5 && fields[0] == id) {
      return fields[3] == "/" && fields[4] == "/";
    }
  }
  return false;
}

int ProbeConfinement(bool* confined) {
  struct statx root;
  if (statx(AT_FDCWD, "/", 0, STATX_BASIC_STATS | STATX_MNT_ID, &root) != 0) {
    return errno;
  }
  if (const int proc = OpenProcessFileSystem(); proc >= 0) {
    std::optional<bool> answer = ComparedWithFirstProcess(proc, root);
    if (!answer) answer = ComparedWithMountTable(proc, root);
    close(proc);
    if (answer) {
      *confined = *answer;
      return 0;
    }
  }
  // Kernels before 5.8 cannot tell; the check must not pass by default.
  if ((root.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
    return EOPNOTSUPP;
  }
  *confined = (root.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
  return 0;
}

void CheckNotConfined() {
  // The line for a jail tells the error number the launcher met before the
  // probe, not what the probe met on the way (a process 1 it may not read).
  const int before = errno;
  bool confined = false;
  if (const int error = ProbeConfinement(&confined); error != 0) {
    errno = error;
    ExitSystemError(EX_OSERR, "proc_pidinfo");
  }
  errno = before;
  if (confined) ExitSystemError(EX_CONFIG, "chrooted");
}

}  // namespace launchwarden
