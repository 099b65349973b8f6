// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients, over
// libmicrohttpd. It records every request, answers through a handler the test
// gives, and can hold replies back until the test releases them (a slow
// server, without sleeping).
//
//   auto server = vt_testing::LoopbackHttpServer::Start(
//       [](const vt_testing::HttpServerRequest& request) {
//         return vt_testing::HttpServerResponse::Text(
//             200, "application/json", R"({"ok":true})");
//       });
//   ASSERT_TRUE(server.ok());
//   client.Post((*server)->Url("/token"), ...);
//   ASSERT_TRUE((*server)->WaitForRequests(1));
//   EXPECT_EQ((*server)->requests()[0].method, "POST");

#ifndef TESTING_HTTP_SERVER_LOOPBACK_HTTP_SERVER_H_
#define TESTING_HTTP_SERVER_LOOPBACK_HTTP_SERVER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

struct MHD_Daemon;

namespace vt_testing {

// One request as the server received it.
struct HttpServerRequest {
  std::string method;  // "POST", "GET", ...
  std::string path;    // the request target without the query, e.g. "/token"
  // The query as sent, without the "?" and still percent-encoded
  // ("a=1&b"); nothing when the target has no "?".
  std::optional<std::string> query;
  // Every header field in arrival order, names as the client wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first field named `name` in any case, or nothing.
  std::optional<std::string> Header(absl::string_view name) const;
  // How many fields are named `name` in any case.
  int HeaderCount(absl::string_view name) const;

  // One item of the query: its name and value percent-decoded ("+" stays
  // "+"); no value when the item has no "=".
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
  };
  // The items of the query in order, split at "&"; none without a query.
  std::vector<QueryItem> QueryItems() const;
};

// What the handler answers.
struct HttpServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Closes the connection without any reply (a transport failure for the
  // client); the other fields are then ignored.
  bool close_connection = false;

  // A reply with "Content-Type" set to `content_type` (no field when empty).
  static HttpServerResponse Text(int status, absl::string_view content_type,
                                 std::string body);
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpServerResponse(const HttpServerRequest&)>;

  // Listens on 127.0.0.1 (or on `address`, an IPv4 address of this host, for
  // clients in another network namespace) at `port`, or at a port the system
  // picks when it is 0. Each connection is served on a thread of its own, so a
  // held reply delays no other connection. The handler runs on those threads,
  // possibly several at once.
  static absl::StatusOr<std::unique_ptr<LoopbackHttpServer>> Start(
      Handler handler, uint16_t port = 0,
      const std::string& address = "127.0.0.1");

  // The same over TLS ("https" URLs), with a self-signed certificate for
  // 127.0.0.1 that no client trusts: for showing that a client verifies its
  // peers.
  static absl::StatusOr<std::unique_ptr<LoopbackHttpServer>>
  StartWithUntrustedTls(Handler handler);

  // Releases held replies, then stops the server and joins its threads: no
  // handler runs once it returns. The destructor does it too; an owner whose
  // handlers read the owner's pointer to the server stops it before resetting
  // that pointer.
  void Stop();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://<address>:<port>" (or "https://...") followed by `path`.
  std::string Url(absl::string_view path = "/") const;

  void SetHandler(Handler handler);

  // Every complete request so far, in arrival order.
  std::vector<HttpServerRequest> requests() const;
  // Blocks until `count` requests have arrived; false when `timeout` passed
  // first (a safety net for a hung test, never a timing assertion).
  bool WaitForRequests(size_t count,
                       absl::Duration timeout = absl::Seconds(30)) const;

  // From now on, each request is recorded and then waits, unanswered, until
  // ReleaseReplies (or the server's end).
  void HoldReplies();
  // Lets every held request (and every later one) be answered.
  void ReleaseReplies();
  // Blocks until `count` requests are held at once; false on `timeout`.
  bool WaitForHeldReplies(size_t count,
                          absl::Duration timeout = absl::Seconds(30)) const;

 private:
  // libmicrohttpd's callbacks, which reach Answer.
  friend struct LoopbackHttpServerCallbacks;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {}

  static absl::StatusOr<std::unique_ptr<LoopbackHttpServer>> StartServer(
      Handler handler, bool tls, uint16_t port = 0,
      const std::string& address = "127.0.0.1");

  // Records the request, waits while replies are held, then asks the handler.
  HttpServerResponse Answer(const HttpServerRequest& request);

  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::string address_ = "127.0.0.1";

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;                          // guarded by mutex_
  std::vector<HttpServerRequest> requests_;  // guarded by mutex_
  bool holding_ = false;                     // guarded by mutex_
  // Bumped by ReleaseReplies, so a held request sees its release even when a
  // new hold began right after.
  uint64_t release_generation_ = 0;  // guarded by mutex_
  size_t held_ = 0;                  // guarded by mutex_
};

// A loopback TCP port that refuses every connection while the object lives:
// the port is bound (so nobody else takes it) but never listened on.
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort();
  ~RefusingLoopbackPort();
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

  // 0 when no port could be bound.
  uint16_t port() const { return port_; }
  std::string Url(absl::string_view path = "/") const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vt_testing

#endif  // TESTING_HTTP_SERVER_LOOPBACK_HTTP_SERVER_H_
