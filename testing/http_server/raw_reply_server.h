// A loopback TCP server that answers every HTTP request with bytes the test
// gives, as they are: for showing what an HTTP client does with replies that no
// well-behaved server sends (a body larger than any limit, a broken head, a
// length that lies). It reads each request's head and announced body, writes
// the reply, and closes the connection, so every reply ends there.
//
//   auto server = vt_testing::RawReplyServer::Start();
//   (*server)->SetReply("HTTP/1.1 200 OK\r\n\r\n", /*filler_size=*/1 << 24);
//   client.Post((*server)->Url("/"), ...);

#ifndef TESTING_HTTP_SERVER_RAW_REPLY_SERVER_H_
#define TESTING_HTTP_SERVER_RAW_REPLY_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace vt_testing {

class RawReplyServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks; connections are served
  // one after the other on a thread of the server's own.
  static absl::StatusOr<std::unique_ptr<RawReplyServer>> Start();
  // Stops listening and joins the thread; a connection being served is cut.
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(absl::string_view path = "/") const;

  // What every later connection is answered with: `reply`, followed by
  // `filler_size` bytes of 'x' (a large body without a large string).
  void SetReply(std::string reply, size_t filler_size = 0);

  // How many bytes of its reply the last finished connection could write
  // before the client went away (all of them when it read to the end).
  size_t last_bytes_written() const { return last_bytes_written_.load(); }
  // Connections served to the end so far.
  int connections() const { return connections_.load(); }
  // Waits until `count` connections have been served to the end, or `limit`
  // passes (a safety net against a hung test, not a timing check). Returns
  // whether they were.
  bool WaitForConnections(int count, absl::Duration limit);

 private:
  RawReplyServer() = default;
  void Run();
  void Serve(int fd);

  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::string reply_;       // guarded by mutex_
  size_t filler_size_ = 0;  // guarded by mutex_
  std::atomic<size_t> last_bytes_written_{0};
  std::atomic<int> connections_{0};  // changed under mutex_, read anywhere
  std::condition_variable served_;   // signalled with every finished connection
};

}  // namespace vt_testing

#endif  // TESTING_HTTP_SERVER_RAW_REPLY_SERVER_H_
