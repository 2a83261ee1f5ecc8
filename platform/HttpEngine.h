// The process-wide engine under every HttpSession, internal to the HTTP client: libcurl,
// initialised once per process, and one I/O thread that drives all transfers through curl's
// multi interface. The I/O thread never runs a caller's code; it hands every event to the
// task, which moves it to its session's delivery queue.
//
// Lifetime: made on first use and never destroyed; at process exit the I/O thread is stopped
// and joined, and transfers still running are abandoned.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Error.h"
#include "platform/HttpHeaders.h"

namespace quorin::platform {

class HttpTask;

// curl handles live in unique_ptr, each kind with its own clean-up.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

class HttpEngine {
 public:
  // Everything the I/O thread needs to run one transfer.
  struct TransferPlan {
    std::uint64_t load = 0;
    std::string url;
    HttpHeaders headers;
    // Whole transfer; absent for none.
    std::optional<double> timeoutSeconds;
    double idleTimeoutSeconds = 60.0;
    std::size_t maximumBodyBytes = 0;
    // Response and data events as they come (delegate tasks) or everything at the end.
    bool streaming = false;
    // The body is decoded and dropped as it arrives; at most its first kKeptDiscardedBodyBytes
    // reach the completion, no data event is sent and maximumBodyBytes does not apply.
    bool discardBody = false;
  };

  static HttpEngine& shared();

  void startTransfer(std::shared_ptr<HttpTask> task, TransferPlan plan);
  // Ends the task's transfer, if it has one, without any further event.
  void abortTransfer(const HttpTask* task);
  std::thread::id ioThreadId() const { return ioThread_.get_id(); }

  // The error that keeps `url` from being sent by curl (malformed, or a scheme other than
  // http/https), absent when it can be sent.
  static std::optional<Error> checkUrl(const std::string& url);
  // Whether two absolute URLs share scheme, host and port.
  static bool sameOrigin(const std::string& a, const std::string& b);
  // The error that keeps a header field from being sent as one field, absent when it is fine.
  static std::optional<Error> checkHeaderField(const std::string& name, const std::string& value);

  struct Transfer;

 private:
  HttpEngine();
  void run();
  void shutdown();
  void addTransfer(std::unique_ptr<Transfer> transfer);
  void completeTransfer(Transfer& transfer, CURLcode result);
  // Ends every transfer that has received nothing for its idle time-out; answers the
  // milliseconds until the next one would run out.
  long expireIdleTransfers();
  // curl's callbacks, on the I/O thread.
  static void headComplete(Transfer& transfer);
  static bool acceptDecoded(Transfer& transfer, std::string_view decoded);
  static int onConnected(void* userdata, char*, char*, int, int);
  static Error transferError(const Transfer& transfer, CURLcode result);
  static size_t onHeader(char* buffer, size_t size, size_t count, void* userdata);
  static size_t onBody(char* buffer, size_t size, size_t count, void* userdata);

  struct Command {
    std::unique_ptr<Transfer> start;
    const HttpTask* abort = nullptr;
  };

  std::mutex mutex_;
  std::vector<Command> commands_;
  bool stopping_ = false;

  // I/O thread only.
  CurlMulti multi_;
  std::unordered_map<const HttpTask*, std::unique_ptr<Transfer>> transfers_;

  std::thread ioThread_;
};

}  // namespace quorin::platform
