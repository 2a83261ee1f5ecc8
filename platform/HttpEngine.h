// The process-wide engine under every HttpSession, internal to the HTTP client: libcurl and one
// I/O thread that drives all transfers through curl's multi interface. The I/O thread never runs
// a caller's code; it hands every event to the transfer's HttpTransferClient, which moves it on.
// curl's types stay inside HttpEngine.cpp. The events of the transfers reach their delivery
// queues at once, but a queue that was idle is handed to a delivery thread up to a millisecond
// later, together with the others the I/O thread has set going meanwhile.
//
// At most kMaxConnectionsPerHost transfers to one host (CheckedUrl::connectionKey) are handed to
// curl at a time; the others wait here in the order they were started, and a waiting transfer's
// whole-transfer time-out counts from its start. So curl only ever drives transfers that can
// have a connection, however many are started at once. Kept-alive connections that go idle
// stay open for later requests, up to 32 of them for all hosts together.
//
// Lifetime: made on first use and never destroyed; at process exit the I/O thread is stopped
// and joined, and transfers still running are abandoned.
// Thread-safety: startTransfer, startTransfers and abortTransfer may be called from any thread;
// everything of a running transfer belongs to the I/O thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpHeaders.h"
#include "platform/HttpRequestCheck.h"
#include "platform/HttpTransferClient.h"
#include "platform/NoDestructor.h"

namespace quorin::platform {

class HttpEngine {
 public:
  // Everything the I/O thread needs to run one transfer.
  struct TransferPlan {
    // Handed to curl as text, as checked for sending (checkUrl).
    std::string url;
    CheckedUrl checkedUrl;
    HttpHeaders headers;
    // Whole transfer; absent for none.
    std::optional<double> timeoutSeconds;
    // Seconds without a byte arriving, counted once the request is on its way.
    double idleTimeoutSeconds = 60.0;
    std::size_t maximumBodyBytes = 0;
    // Response and data events as they come (delegate tasks) or everything at the end.
    bool streaming = false;
    // The body is decoded and dropped as it arrives; at most its first kKeptDiscardedBodyBytes
    // reach the completion, no data event is sent and maximumBodyBytes does not apply.
    bool discardBody = false;
  };

  static constexpr long kMaxConnectionsPerHost = 6;

  static HttpEngine& shared();

  // Starts a transfer that reports to `client`; answers its identifier for abortTransfer. When
  // libcurl is not usable the client hears transferDidComplete with an error at once.
  std::uint64_t startTransfer(TransferPlan plan, std::shared_ptr<HttpTransferClient> client);
  // A transfer to start as one of a batch (startTransfers).
  struct TransferStart {
    TransferPlan plan;
    std::shared_ptr<HttpTransferClient> client;
  };
  // Starts every transfer of `starts` as startTransfer does, handing them to the I/O thread
  // together (one lock, one wake-up at most); answers their identifiers in the same order.
  std::vector<std::uint64_t> startTransfers(std::vector<TransferStart> starts);
  // Ends the transfer, if it still runs, without any further event.
  void abortTransfer(std::uint64_t transfer);
  std::thread::id ioThreadId() const { return ioThread_.get_id(); }

 private:
  friend class NoDestructor<HttpEngine>;
  struct Transfer;
  struct Io;
  // A transfer to start (with its plan and client) or to abort. The I/O thread makes the
  // transfer's own state from it once curl takes the transfer, so that state is allocated,
  // reused and freed on that thread, and a transfer waiting for its host's turn is only this.
  struct Command {
    std::uint64_t transfer = 0;
    bool abort = false;
    TransferPlan plan;
    std::shared_ptr<HttpTransferClient> client;
    // When the whole-transfer time-out runs out, counted from startTransfer; absent without one.
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };

  HttpEngine();
  void run();
  void shutdown();
  void post(Command command);
  // A start command for the plan (its identifier and deadline set), or absent when libcurl is
  // not usable (the client has been told).
  std::optional<Command> startCommand(std::uint64_t id, TransferPlan plan,
                                      std::shared_ptr<HttpTransferClient> client);
  // Hands the commands to the I/O thread, waking it at most once.
  void postAll(std::span<Command> commands);

  std::mutex mutex_;
  std::vector<Command> commands_;
  std::atomic<std::uint64_t> nextTransfer_{1};
  bool stopping_ = false;
  // The I/O thread waits in curl's poll (a command must wake it), and whether a command has.
  bool ioSleeping_ = false;
  bool ioWoken_ = false;

  // curl's multi handle and the running transfers: the I/O thread's own.
  std::unique_ptr<Io> io_;
  std::thread ioThread_;
};

}  // namespace quorin::platform
