#include "testing/http_server/raw_reply_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace vt_testing {
namespace {

// A request that never ends must not hold the server forever.
constexpr int kReadTimeoutMs = 5000;
constexpr size_t kMaxRequestSize = 1 << 20;

// Reads one request: the head up to its blank line and as many body bytes as
// its Content-Length announces. Gives up quietly on anything odd; the reply
// goes out all the same.
void ReadRequest(int fd) {
  std::string request;
  size_t wanted = std::string::npos;
  char buffer[4096];
  while (request.size() < kMaxRequestSize) {
    if (wanted != std::string::npos && request.size() >= wanted) return;
    pollfd ready = {.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, kReadTimeoutMs) <= 0) return;
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
    if (wanted != std::string::npos) continue;
    const size_t head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    size_t body_length = 0;
    for (absl::string_view line : absl::StrSplit(
             absl::string_view(request).substr(0, head_end), "\r\n")) {
      const size_t colon = line.find(':');
      if (colon == absl::string_view::npos) continue;
      if (absl::EqualsIgnoreCase(
              absl::StripAsciiWhitespace(line.substr(0, colon)),
              "Content-Length")) {
        if (!absl::SimpleAtoi(line.substr(colon + 1), &body_length)) {
          body_length = 0;
        }
      }
    }
    wanted = head_end + 4 + body_length;
  }
}

}  // namespace

absl::StatusOr<std::unique_ptr<RawReplyServer>> RawReplyServer::Start() {
  std::unique_ptr<RawReplyServer> server(new RawReplyServer());
  server->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listen_fd_ < 0) return absl::InternalError("socket failed");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(server->listen_fd_, reinterpret_cast<sockaddr*>(&address),
           sizeof(address)) != 0 ||
      listen(server->listen_fd_, 16) != 0 ||
      getsockname(server->listen_fd_, reinterpret_cast<sockaddr*>(&address),
                  &length) != 0) {
    return absl::InternalError(
        absl::StrCat("cannot listen on loopback: ", std::strerror(errno)));
  }
  server->port_ = ntohs(address.sin_port);
  if (pipe2(server->wake_fd_, O_CLOEXEC) != 0) {
    return absl::InternalError("pipe failed");
  }
  server->thread_ = std::thread([raw = server.get()] { raw->Run(); });
  return server;
}

RawReplyServer::~RawReplyServer() {
  if (wake_fd_[1] >= 0) {
    const char byte = 0;
    (void)!write(wake_fd_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string RawReplyServer::Url(absl::string_view path) const {
  return absl::StrCat("http://127.0.0.1:", port_, path);
}

void RawReplyServer::SetReply(std::string reply, size_t filler_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = std::move(reply);
  filler_size_ = filler_size;
}

void RawReplyServer::Run() {
  for (;;) {
    pollfd fds[2] = {{.fd = listen_fd_, .events = POLLIN, .revents = 0},
                     {.fd = wake_fd_[0], .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    close(fd);
  }
}

void RawReplyServer::Serve(int fd) {
  ReadRequest(fd);
  std::string reply;
  size_t filler_size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reply = reply_;
    filler_size = filler_size_;
  }
  const std::string filler_chunk(std::min<size_t>(filler_size, 64 << 10), 'x');
  const size_t total = reply.size() + filler_size;
  size_t written = 0;
  while (written < total) {
    pollfd fds[2] = {{.fd = fd, .events = POLLOUT, .revents = 0},
                     {.fd = wake_fd_[0], .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, kReadTimeoutMs) <= 0 || fds[1].revents != 0) break;
    absl::string_view next =
        written < reply.size()
            ? absl::string_view(reply).substr(written)
            : absl::string_view(filler_chunk)
                  .substr(0, std::min(filler_chunk.size(), total - written));
    // No SIGPIPE when the client has gone: the write fails instead.
    const ssize_t n = send(fd, next.data(), next.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  last_bytes_written_.store(written);
  // The request was read whole, so closing sends a plain end of stream
  // after the reply (not a reset that could overtake it).
  shutdown(fd, SHUT_WR);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.fetch_add(1);
  }
  served_.notify_all();
}

bool RawReplyServer::WaitForConnections(int count, absl::Duration limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return served_.wait_for(lock, absl::ToChronoNanoseconds(limit),
                          [&] { return connections_.load() >= count; });
}

}  // namespace vt_testing
