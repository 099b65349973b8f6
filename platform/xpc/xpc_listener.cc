#include "platform/xpc/xpc_listener.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/foundation/file_manager.h"

namespace platform {

// What the accepting thread shares with the listener: it outlives the
// listener object when that goes from the thread itself (a delegate dropping
// the last reference while it decides).
struct XPCListener::Core {
  std::string service_name;
  std::string path;
  int listen_fd = -1;
  int wake_fd = -1;
  dev_t device = 0;
  ino_t inode = 0;

  std::mutex mu;
  bool stop = false;
  std::weak_ptr<XPCListenerDelegate> delegate;

  ~Core() {
    if (listen_fd >= 0) close(listen_fd);
    if (wake_fd >= 0) close(wake_fd);
  }
};

namespace {

ErrorPtr ListenError(int errno_value, const std::string& path) {
  ErrorPtr cause = Error::FromErrno(errno_value);
  return Error::Create(
      std::string(kXPCErrorDomain), kXPCConnectionInvalid,
      {{std::string(kLocalizedDescriptionKey),
        Value("cannot listen at " + path + ": " +
              cause->localized_description())},
       {std::string(kUnderlyingErrorKey), cause}});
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

}  // namespace

XPCListener::XPCListener(std::string service_name)
    : service_name_(std::move(service_name)) {}

XPCListener::~XPCListener() { invalidate(); }

void XPCListener::setDelegate(std::weak_ptr<XPCListenerDelegate> delegate) {
  if (core_ == nullptr) {
    core_ = std::make_shared<Core>();
    core_->service_name = service_name_;
  }
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->delegate = std::move(delegate);
}

ErrorPtr XPCListener::resume() {
  if (core_ == nullptr) {
    core_ = std::make_shared<Core>();
    core_->service_name = service_name_;
  }
  if (thread_.joinable() || core_->listen_fd >= 0) return nullptr;
  absl::StatusOr<std::string> path = XPCServiceSocketPath(service_name_);
  if (!path.ok()) {
    return Error::Create(std::string(kXPCErrorDomain), kXPCConnectionInvalid,
                         {{std::string(kLocalizedDescriptionKey),
                           Value(path.status().message())}});
  }
  core_->path = *path;
  const std::string folder = path->substr(0, path->rfind('/'));
  if (ErrorPtr error = FileManager::defaultManager().createDirectoryAtPath(
          folder, /*withIntermediateDirectories=*/true, 0755);
      error != nullptr) {
    return error;
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->data(), path->size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ListenError(errno, *path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
      0) {
    int error = errno;
    // A socket file nobody answers on was left by a listener that ended
    // without removing it: take its place.
    if (error == EADDRINUSE && !SomeoneListens(address) &&
        unlink(path->c_str()) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&address),
             sizeof(address)) == 0) {
      error = 0;
    }
    if (error != 0) {
      close(fd);
      return ListenError(error, *path);
    }
  }
  // Any local process may connect: the delegate judges each one by its code.
  chmod(path->c_str(), 0666);
  struct stat info {};
  if (listen(fd, SOMAXCONN) != 0 || stat(path->c_str(), &info) != 0) {
    const int error = errno;
    close(fd);
    unlink(path->c_str());
    return ListenError(error, *path);
  }
  core_->listen_fd = fd;
  core_->device = info.st_dev;
  core_->inode = info.st_ino;
  core_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread(Run, core_);
  return nullptr;
}

void XPCListener::invalidate() {
  if (core_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->stop = true;
  }
  if (core_->wake_fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(core_->wake_fd, &one, sizeof(one));
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the delegate let go of us while deciding
    } else {
      thread_.join();
    }
  }
  // Remove the socket file only while it is still ours.
  struct stat info {};
  if (core_->listen_fd >= 0 && stat(core_->path.c_str(), &info) == 0 &&
      info.st_dev == core_->device && info.st_ino == core_->inode) {
    unlink(core_->path.c_str());
  }
  core_->inode = 0;
}

void XPCListener::Run(std::shared_ptr<Core> core) {
  for (;;) {
    pollfd fds[2] = {{core->listen_fd, POLLIN, 0}, {core->wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    {
      std::lock_guard<std::mutex> lock(core->mu);
      if (core->stop) return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(core->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::shared_ptr<XPCConnection> connection =
        XPCConnection::CreateAccepted(core->service_name, fd);
    std::shared_ptr<XPCListenerDelegate> delegate;
    {
      std::lock_guard<std::mutex> lock(core->mu);
      delegate = core->delegate.lock();
    }
    if (delegate == nullptr ||
        !delegate->shouldAcceptNewConnection(connection)) {
      connection->invalidate();
    }
  }
}

}  // namespace platform
