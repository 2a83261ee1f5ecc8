// A scripted HTTP server on 127.0.0.1 for tests and the embedded demo service: it binds a free
// port, answers each path from a script (status, header fields, body, gzip, delay, a dropped
// connection or a cut-off body), and records every request so that callers can assert on
// what was sent and wait, with a bound, for requests to arrive.
//
// Requests are recorded as they came over the wire (the header fields exactly as sent, in
// order, empty values included), read from the connection before httplib parses it.
//
// Thread-safety: every operation may be called from any thread; routes may change while the
// server runs. Requests are served on the server's own threads. Each connection serves one
// request ("Connection: close"), so stopping never waits on an idle kept-alive connection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorin::tools {

using LoopbackHeaders = std::vector<std::pair<std::string, std::string>>;

// How the server answers one request.
struct LoopbackResponse {
  int status = 200;
  // Sent as given, in order. "Content-Length" is always computed by the server.
  LoopbackHeaders headers;
  std::string body;
  // Sends the body gzip-compressed with "Content-Encoding: gzip".
  bool gzip = false;
  // Seconds to wait before answering; cut short when the server stops.
  double delaySeconds = 0;
  // Closes the connection without sending a byte of an answer.
  bool dropConnection = false;
  // Sends the head (with the full "Content-Length") and only this many body bytes, then
  // closes the connection.
  std::optional<std::size_t> closeAfterBodyBytes;

  static LoopbackResponse text(std::string body, int status = 200);
  // A redirect answer with a "Location" field (any text: relative, absolute, hostile).
  static LoopbackResponse redirect(int status, std::string location);
  static LoopbackResponse dropped();
  LoopbackResponse& header(std::string name, std::string value);
  LoopbackResponse& delayed(double seconds);
  LoopbackResponse& gzipped();
};

// One request as the server received it.
struct LoopbackRequest {
  std::string method;
  // Decoded path, without the query.
  std::string path;
  // Path and query exactly as sent in the request line.
  std::string target;
  // In the order sent, names and values as written (surrounding blanks removed).
  LoopbackHeaders headers;

  // The first field of that name, in any letter case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

  // Binds 127.0.0.1 on a free port and starts serving; throws std::runtime_error when it
  // cannot bind.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  // baseUrl() followed by `pathAndQuery` (which starts with "/").
  std::string url(std::string_view pathAndQuery) const;

  // Answers requests whose decoded path is exactly `path`; replaces an earlier route for it.
  // A request for a path without a route is answered 404.
  void route(std::string path, LoopbackResponse response);
  // The handler runs on a server thread for each request and decides the answer.
  void route(std::string path, Handler handler);

  std::vector<LoopbackRequest> requests() const;
  std::vector<LoopbackRequest> requestsTo(std::string_view path) const;
  std::size_t requestCount() const;
  // Waits until at least `count` requests have arrived; false after `timeoutSeconds`.
  bool waitForRequests(std::size_t count, double timeoutSeconds) const;

  // Stops serving and joins the server's threads; later calls do nothing. Delayed answers
  // still pending are cut short.
  void stop();

  // A port on 127.0.0.1 where nothing listens (bound, then closed): connecting is refused.
  static int closedPort();
  static std::string gzip(std::string_view data);

 private:
  class CapturingQueue;

  void serve(const httplib::Request& request, httplib::Response& response);
  // One request of the server's own before any caller's: httplib builds shared state (a
  // static pattern) on its first request, and this way that happens before, and is seen by,
  // every later request.
  void warmUp();
  // The socket just accepted and its identity, found among the process's sockets.
  std::optional<std::pair<int, std::uint64_t>> acceptedSocket();
  // The raw request head, read without taking it off the socket; empty when none came.
  std::string captureHead(int fd);
  void connectionDone(std::uint64_t identity);

  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Handler> routes_;
  std::vector<LoopbackRequest> requests_;
  // Identities of the connections being served, and of those that ended last.
  std::set<std::uint64_t> openConnections_;
  std::set<std::uint64_t> finishedConnections_;
  std::deque<std::uint64_t> finishedOrder_;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace quorin::tools
