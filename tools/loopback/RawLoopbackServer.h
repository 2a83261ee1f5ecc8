// A loopback TCP server on 127.0.0.1 whose answers are raw bytes: each accepted connection runs
// a script that reads the request head and writes whatever it likes, at any pace (a broken
// status line, a stalled or dripping body, a reset). Tests and benchmarks use it to play the
// misbehaving servers that the httplib-based LoopbackServer cannot imitate.
//
// Thread-safety: every operation may be called from any thread. Each connection's script runs
// on a thread of its own. stop() (and the destructor) cuts every pause short, shuts every open
// connection down and waits for the connections' threads, so a script must return soon once a call fails.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorin::tools {

class RawLoopbackServer;

// The server's end of one connection, handed to the script.
class RawConnection {
 public:
  // The request head up to and including its empty line; empty when the peer closed first.
  std::string readHead();
  // Writes all of `bytes`; false once the peer has gone or the server stops.
  bool send(std::string_view bytes);
  // Writes `bytes` in pieces of `piece` bytes with `secondsBetween` between them.
  bool drip(std::string_view bytes, std::size_t piece, double secondsBetween);
  // Waits; false when the server stops meanwhile.
  bool pause(double seconds);
  // Ends the connection with a TCP reset instead of an orderly close.
  void reset();
  int fd() const { return fd_; }

 private:
  friend class RawLoopbackServer;
  RawConnection(RawLoopbackServer& server, int fd) : server_(server), fd_(fd) {}
  RawLoopbackServer& server_;
  int fd_;
};

class RawLoopbackServer {
 public:
  using Script = std::function<void(RawConnection&)>;

  // Binds a free port on 127.0.0.1 and serves every connection with `script`; throws
  // std::runtime_error when it cannot bind.
  explicit RawLoopbackServer(Script script);
  ~RawLoopbackServer();
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "/") const;
  std::size_t connectionCount() const { return connections_.load(); }
  void stop();

  // A head with the given status line and fields (each "Name: value"), ended by an empty line.
  static std::string head(std::string_view statusLine, const std::vector<std::string>& fields);

 private:
  friend class RawConnection;
  void acceptLoop();
  void serve(int fd);
  bool pauseFor(double seconds);
  bool stopping() const;

  const Script script_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<int> open_;
  // Connection threads run detached; stop() waits until none is left.
  std::size_t serving_ = 0;
  std::thread acceptor_;
};

}  // namespace quorin::tools
