#include "platform/xpc/xpc_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/foundation/alternate_signal_stack.h"
#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

// No owner named: the process's effective user.
constexpr uid_t kNoOwner = static_cast<uid_t>(-1);
std::atomic<uid_t> services_owner{kNoOwner};

ErrorPtr ListenError(const std::string& path, const std::string& why,
                     ErrorPtr cause = nullptr) {
  Error::UserInfo info{{std::string(kLocalizedDescriptionKey),
                        Value("cannot listen at " + path + ": " + why)}};
  if (cause != nullptr) info.emplace(std::string(kUnderlyingErrorKey), cause);
  return Error::Create(std::string(kXPCErrorDomain), kXPCConnectionInvalid,
                       std::move(info));
}

ErrorPtr ListenErrno(int errno_value, const std::string& path) {
  ErrorPtr cause = Error::FromErrno(errno_value);
  return ListenError(path, cause->localized_description(), cause);
}

// Whether a listener answers at `address`.
bool SomeoneListens(const sockaddr_un& address) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool answered =
      connect(probe, reinterpret_cast<const sockaddr*>(&address),
              sizeof(address)) == 0;
  close(probe);
  return answered;
}

// Runs `take`, which gives a socket the service's name, the path of `address`
// (a bind there, or a link to it), and returns false with errno set when the
// name is taken: errno `in_use` says a file is in the way. A socket file
// nobody answers on, left by a listener that ended without removing it, is
// replaced and `take` runs once more. An errno value when that fails.
template <typename Take>
int TakeServiceName(const sockaddr_un& address, int in_use, Take take) {
  if (take()) return 0;
  if (errno != in_use) return errno;
  if (SomeoneListens(address) ||
      (unlink(address.sun_path) != 0 && errno != ENOENT) || !take()) {
    return EADDRINUSE;
  }
  return 0;
}

// Binds `fd` to a new name beside the service's socket path, `address`
// (hidden, and of this process), and sets `staging` to it; an errno value when
// that fails. Where no such name fits a socket address (a long folder and a
// short service name), `fd` binds at the service's path itself.
int BindStaging(int fd, const sockaddr_un& address, std::string* staging) {
  static std::atomic<uint32_t> next{0};
  const std::string path = address.sun_path;
  const std::string folder = path.substr(0, path.rfind('/'));
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name =
        absl::StrCat(folder, "/.", absl::Hex(getpid()), ".",
                     absl::Hex(next.fetch_add(1, std::memory_order_relaxed)));
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    if (name.size() >= sizeof(at.sun_path)) break;
    std::memcpy(at.sun_path, name.data(), name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) == 0) {
      *staging = std::move(name);
      return 0;
    }
    // A name in use was left by a process that died before it removed it.
    if (errno != EADDRINUSE) return errno;
  }
  *staging = path;
  return TakeServiceName(address, EADDRINUSE, [&] {
    return bind(fd, reinterpret_cast<const sockaddr*>(&address),
                sizeof(address)) == 0;
  });
}

// Gives the listening socket bound at `staging` the service's name, the path
// of `address`, unless a live listener holds that. An errno value when that
// fails.
int Publish(const std::string& staging, const sockaddr_un& address) {
  if (staging == address.sun_path) return 0;
  return TakeServiceName(address, EEXIST, [&] {
    return link(staging.c_str(), address.sun_path) == 0;
  });
}

// The folder of the services' sockets: whoever may write it may put another
// socket in a service's place, so it must be a real folder that only its
// owner writes, and that owner must be this user or root. A folder of this
// user's that others may write (made under a loose umask) is closed to them.
ErrorPtr CheckSocketFolder(const std::string& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return ListenErrno(errno, folder);
  if (!S_ISDIR(info.st_mode)) return ListenError(folder, "not a folder");
  const uid_t self = geteuid();
  if (info.st_uid != self && info.st_uid != 0) {
    return ListenError(folder, "the folder belongs to another user");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return nullptr;
  if (info.st_uid != self) {
    return ListenError(folder, "the folder is open to other users");
  }
  if (chmod(folder.c_str(), info.st_mode & 07755) != 0) {
    return ListenErrno(errno, folder);
  }
  return nullptr;
}

bool Admits(const XPCConnection& connection) {
  // Credentials that could not be taken name nobody.
  if (connection.processIdentifier() <= 0) return false;
  const uid_t user = connection.effectiveUserIdentifier();
  return user == 0 || user == XPCServicesOwner();
}

}  // namespace

uid_t XPCServicesOwner() {
  const uid_t owner = services_owner.load();
  return owner == kNoOwner ? geteuid() : owner;
}

void SetXPCServicesOwner(uid_t owner) { services_owner.store(owner); }

std::shared_ptr<XPCListener> XPCListener::Create(std::string service_name) {
  return std::shared_ptr<XPCListener>(new XPCListener(std::move(service_name)));
}

XPCListener::XPCListener(std::string service_name)
    : service_name_(std::move(service_name)) {}

XPCListener::~XPCListener() {
  // Only a listener that never ran, or whose thread has let it go, ends here.
  invalidate();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void XPCListener::setDelegate(std::weak_ptr<XPCListenerDelegate> delegate) {
  base::MutexLock lock(mu_);
  delegate_ = std::move(delegate);
}

bool XPCListener::is_listening() const {
  base::MutexLock lock(mu_);
  return resumed_ && !stop_;
}

ErrorPtr XPCListener::resume() {
  base::MutexLock lock(mu_);
  if (resumed_ || stop_) return nullptr;
  absl::StatusOr<std::string> path = XPCServiceSocketPath(service_name_);
  if (!path.ok()) {
    return Error::Create(std::string(kXPCErrorDomain), kXPCConnectionInvalid,
                         {{std::string(kLocalizedDescriptionKey),
                           Value(path.status().message())}});
  }
  if (ErrorPtr error = ListenLocked(*path); error != nullptr) return error;
  resumed_ = true;
  thread_ = StartThreadWithSignalStack(Run, shared_from_this());
  return nullptr;
}

ErrorPtr XPCListener::ListenLocked(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/'));
  if (ErrorPtr error = FileManager::defaultManager().createDirectoryAtPath(
          folder, /*withIntermediateDirectories=*/true, 0755);
      error != nullptr) {
    return error;
  }
  if (ErrorPtr error = CheckSocketFolder(folder); error != nullptr) {
    return error;
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ListenErrno(errno, path);
  // The socket listens under a name of its own first and takes the service's
  // name only then: a client that finds the service's socket file can connect
  // to it at once, and never meets a socket that refuses it because it is not
  // listening yet.
  std::string staging;
  int error = BindStaging(fd, address, &staging);
  if (error != 0) {
    close(fd);
    return ListenErrno(error, path);
  }
  // Connecting takes write access to the socket file: the owner's alone.
  const uid_t owner = XPCServicesOwner();
  struct stat info {};
  if (chmod(staging.c_str(), 0600) != 0 ||
      (owner != geteuid() && geteuid() == 0 &&
       fchownat(AT_FDCWD, staging.c_str(), owner, static_cast<gid_t>(-1),
                AT_SYMLINK_NOFOLLOW) != 0) ||
      listen(fd, SOMAXCONN) != 0 || stat(staging.c_str(), &info) != 0) {
    error = errno;
  } else {
    error = Publish(staging, address);
  }
  // Its own name goes; so does the service's when the socket, bound there,
  // could not listen.
  if (error != 0 || staging != path) unlink(staging.c_str());
  if (error != 0) {
    close(fd);
    return ListenErrno(error, path);
  }
  path_ = path;
  listen_fd_ = fd;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return nullptr;
}

void XPCListener::invalidate() {
  std::thread thread;
  {
    base::MutexLock lock(mu_);
    if (stop_) return;
    stop_ = true;
    thread = std::move(thread_);
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof(one));
    }
    // Removed only while it is still ours.
    struct stat info {};
    if (listen_fd_ >= 0 && stat(path_.c_str(), &info) == 0 &&
        info.st_dev == device_ && info.st_ino == inode_) {
      unlink(path_.c_str());
    }
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the delegate invalidated us while deciding
    } else {
      thread.join();
    }
  }
}

void XPCListener::Run(std::shared_ptr<XPCListener> self) {
  for (;;) {
    pollfd fds[2] = {{self->listen_fd_, POLLIN, 0},
                     {self->wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    std::shared_ptr<XPCListenerDelegate> delegate;
    {
      base::MutexLock lock(self->mu_);
      if (self->stop_) break;
      delegate = self->delegate_.lock();
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(self->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::shared_ptr<XPCConnection> connection =
        XPCConnection::CreateAccepted(self->service_name_, fd);
    if (!Admits(*connection) || delegate == nullptr ||
        !delegate->shouldAcceptNewConnection(connection)) {
      connection->invalidate();
    }
  }
  // Its last holder may be this thread: the listener may end right here.
}

}  // namespace platform
