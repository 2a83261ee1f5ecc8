#include "platform/HttpEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/CurlLibrary.h"
#include "platform/DeliveryQueue.h"
#include "platform/HttpContentDecoder.h"
#include "platform/HttpError.h"
#include "platform/HttpResponse.h"
#include "platform/HttpSessionConfiguration.h"
#include "platform/LineLog.h"
#include "platform/ThreadChecker.h"
#include "platform/TimeConversion.h"

namespace quorin::platform {
namespace {

// Generous for any real server, small enough that a hostile one cannot fill memory with heads.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
// curl's own bound on one header line (CURL_MAX_HTTP_HEADER); a longer line fails the head.
constexpr std::size_t kMaxHeaderLineBytes = 100 * 1024;
// Easy handles kept for reuse; enough for every transfer the per-host limits let run at once
// to a few dozen hosts.
constexpr std::size_t kMaxPooledHandles = 64;
// Ended transfers' state kept for reuse (a transfer's state without its handle is small).
constexpr std::size_t kMaxSpareTransfers = 64;
// How long the I/O thread sleeps at most when nothing happens.
constexpr long kMaxPollMilliseconds = 1000;
// The longest an event waits before its delivery queue is handed to a delivery thread. The
// queues the I/O thread sets going within this time are handed over together, so that a burst
// of short transfers (beacons at a quartile) wakes a delivery thread about once per
// millisecond instead of once per transfer: on the machines measured, waking a sleeping thread
// cost more than a beacon's own work on the I/O thread. Once no transfer runs, the queues held
// are handed over at once.
constexpr auto kDeliveryDelay = std::chrono::milliseconds(1);
constexpr double kMaxTimeoutSeconds = 365.0 * 24 * 3600;
// Idle kept-alive connections kept open for later requests (curl closes the oldest beyond
// this, and any idle for two minutes). Left to curl, the bound is four per transfer in
// progress: a player that talks to five hosts one request at a time would close a connection
// at every request and connect anew at the next, and a burst of beacons that thins out would
// close most of its connections just before the next burst needs them.
constexpr long kKeptConnections = 32;

// curl handles live in unique_ptr, each kind with its own clean-up.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isRedirectStatus(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

long milliseconds(double seconds) {
  // saturatedSeconds first: std::clamp hands NaN through, and NaN cannot become a long.
  return static_cast<long>(
      std::ceil(std::clamp(saturatedSeconds(seconds), 0.001, kMaxTimeoutSeconds) * 1000.0));
}

// Read by the I/O thread while it starts transfers, which may still happen while the process
// exits: never destroyed.
const std::string& defaultUserAgent() {
  static const NoDestructor<std::string> agent(std::string("QuorinPlatform/1.0 libcurl/") +
                                               curl().version_info(CURLVERSION_NOW)->version);
  return *agent;
}

// Sent with every request that has no field of the same name: the encodings the decoder undoes
// (undone also when the caller named its own "Accept-Encoding"), and the client's name.
const HttpHeaders& defaultFields() {
  static const NoDestructor<HttpHeaders> fields(HttpHeaders{
      {"User-Agent", defaultUserAgent()},
      {"Accept-Encoding", HttpContentDecoder::kAcceptedEncodings},
  });
  return *fields;
}

// defaultFields as curl's header list, made on first use (libcurl is loaded by then) and kept
// for the process: transfers without fields of their own all send it.
// `list` with the fields appended, except those `except` names; a field curl cannot take (out
// of memory) is left out.
curl_slist* appendFields(curl_slist* list, const HttpHeaders& fields,
                         const HttpHeaders* except = nullptr) {
  for (const auto& [name, value] : fields.fields()) {
    if (except != nullptr && except->contains(name)) continue;
    // "Name:" would tell curl to leave the field out; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (curl_slist* longer = curl().slist_append(list, line.c_str())) list = longer;
  }
  return list;
}

const CurlSlist& defaultHeaderList() {
  static const NoDestructor<CurlSlist> list(appendFields(nullptr, defaultFields()));
  return *list;
}

HttpErrorCode codeForCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorCode::TimedOut;
    case CURLE_COULDNT_CONNECT:
      return HttpErrorCode::CannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorCode::CannotFindHost;
    case CURLE_URL_MALFORMAT:
      return HttpErrorCode::BadURL;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return HttpErrorCode::NetworkConnectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked before: an HTTP/0.9 answer
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpErrorCode::BadServerResponse;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpErrorCode::DataLengthExceedsMaximum;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return HttpErrorCode::SecureConnectionFailed;
    default:
      return HttpErrorCode::Unknown;
  }
}

Error curlError(CURLcode code, const char* detail) {
  std::string description = curl().easy_strerror(code);
  if (detail != nullptr && *detail != '\0') description.append(": ").append(detail);
  return makeHttpError(codeForCurl(code), std::move(description));
}

}  // namespace

using Clock = std::chrono::steady_clock;

struct HttpEngine::Transfer {
  enum class Stop { None, BodyTooLarge, HeadTooLarge, Undecodable };

  std::uint64_t id = 0;
  // Its index in Io::transfers while curl drives it.
  std::size_t slot = 0;
  std::shared_ptr<HttpTransferClient> client;
  TransferPlan plan;
  CurlSlist headerList;
  CurlEasy easy;  // declared after the list it uses, so it is cleaned up first
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpHeaders headers;  // of the response head being read
  std::size_t headBytes = 0;
  std::optional<HttpResponse> response;  // once the final head is complete
  // Undoes the content encoding of the body being read (made with its head).
  std::unique_ptr<HttpContentDecoder> decoder;
  std::string body;
  std::size_t bodyBytes = 0;
  Stop stop = Stop::None;
  // Whether a connection carries the request; before that, curl's connect time-out applies
  // (and a transfer waiting for a free connection to its host is not idle).
  bool connected = false;
  // The last time a byte of the answer arrived (or the request went out): the idle time-out
  // counts from here.
  Clock::time_point lastActivity;
  // A redirect status with a Location: held back until curl has resolved the target.
  bool redirectCandidate = false;
  // When the whole-transfer time-out runs out; absent without one.
  std::optional<Clock::time_point> deadline;
  // The I/O thread's clock of its current turn (Io::turnStart), which curl's callbacks stamp
  // activity with instead of reading the clock on every header line.
  const Clock::time_point* turnStart = nullptr;

  const std::string& host() const { return plan.checkedUrl.connectionKey(); }
};

// The I/O thread's own state: curl's multi handle and the transfers it drives.
struct HttpEngine::Io {
  CurlMulti multi;
  // The transfers curl drives, in no order; each knows its place (Transfer::slot).
  std::vector<std::unique_ptr<Transfer>> transfers;
  // Takes the transfer at `slot` out of `transfers`, the last one taking its place.
  std::unique_ptr<Transfer> takeRunning(std::size_t slot);
  // Per host: how many of its transfers curl drives, and the start commands of those waiting
  // for their turn (a transfer's own state is made only when curl takes it, so a burst of
  // thousands holds no more of it than curl drives at once).
  struct Host {
    std::size_t running = 0;
    std::deque<Command> waiting;
  };
  std::unordered_map<std::string, Host> hosts;
  // No waiting transfer's deadline is earlier than this (absent: none has one), so the waiting
  // transfers are only walked once it has passed.
  std::optional<Clock::time_point> waitingDeadline;
  ThreadChecker ioThread;
  // Read just before each curl_multi_perform: what a transfer's callbacks count as now during
  // that turn (a turn lasts microseconds; the idle time-outs count in milliseconds).
  Clock::time_point turnStart;

  // Easy handles of ended transfers, kept for the next ones with the options every transfer
  // shares (takeEasy) and their buffers, so a transfer neither pays for a fresh handle nor
  // resets one; it sets only its own options (configure). Taken when curl takes a transfer.
  std::vector<CurlEasy> pool;
  CurlEasy takeEasy();
  // Whether curl tells when a transfer's request is on its way (CURLOPT_PREREQFUNCTION, libcurl
  // 7.80). An older libcurl refuses the option: its transfers count as connected once curl
  // takes them, so their idle time-out still runs (from the hand-over, connecting included).
  bool reportsConnections = true;
  // Ended transfers' state, kept for the next ones (recycle), so a burst does not allocate
  // and free a transfer per request.
  std::vector<std::unique_ptr<Transfer>> spareTransfers;
  // The transfer a start command asks for, its client and plan moved out of the command.
  std::unique_ptr<Transfer> makeTransfer(Command& command);
  // Sets the handle's options that belong to this transfer.
  static void configure(Transfer& transfer);
  // Forgets a transfer that curl no longer drives, keeping its handle.
  void recycle(std::unique_ptr<Transfer> transfer);

  // Queues the start command behind the others of its host and admits what has room.
  void add(Command command);
  // Hands waiting transfers of the host to curl while it has room.
  void admit(const std::string& host);
  // Hands the transfer to curl with what is left of its time-out; false when it has ended
  // instead (its client told so).
  bool drive(std::unique_ptr<Transfer> transfer);
  // A transfer of `host` that curl drove is over: the next waiting one takes its place.
  void release(const std::string& host);
  // Tells the client of a transfer to `host` that ran out of time before curl took it.
  static void timeOutWaiting(HttpTransferClient& client, const std::string& host);
  // Ends every waiting transfer whose whole-transfer time-out has run out; answers the
  // milliseconds until the next one would.
  long expireWaitingTransfers(Clock::time_point now);
  void abort(std::uint64_t id);
  // Takes every finished transfer out of curl and hands its host's place to the next waiting
  // transfer; true when one was handed to curl. The finished ones wait in `finished` for
  // handOnFinished, so that the requests that take their places go out first.
  bool takeFinished();
  // Hands every finished transfer to its client and forgets it.
  void handOnFinished();
  // Transfers curl has finished, with curl's result, until handOnFinished (each keeps its
  // handle, which its outcome is read from).
  std::vector<std::pair<std::unique_ptr<Transfer>, CURLcode>> finished;
  // A curl_multi_* call failed with `code`: written to the system log, and every transfer
  // under way ends with that error (the multi handle can no longer be trusted to finish them).
  void failRunning(const char* call, CURLMcode code);
  // Ends every transfer that has received nothing for its idle time-out; answers the
  // milliseconds until the next one would run out.
  long expireIdleTransfers();
  void completeTransfer(Transfer& transfer, CURLcode result);

  // curl's callbacks, on the I/O thread.
  static void headComplete(Transfer& transfer);
  static size_t onHeader(char* buffer, size_t size, size_t count, void* userdata);
  static bool acceptDecoded(Transfer& transfer, std::string_view decoded);
  static size_t onBody(char* buffer, size_t size, size_t count, void* userdata);
  static int onConnected(void* userdata, char*, char*, int, int);
  static Error transferError(const Transfer& transfer, CURLcode result);
};

void HttpEngine::Io::headComplete(Transfer& t) {
  long code = 0;
  curl().easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) {
    t.headers = {};  // an interim answer; the real one follows
    return;
  }
  char* effective = nullptr;
  curl().easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  // Without a redirect followed by curl the effective URL is the request's own text, which is
  // handed on instead of a copy (curl has its own since CURLOPT_URL).
  std::string url = effective == nullptr || t.plan.url == effective ? std::move(t.plan.url)
                                                                    : std::string(effective);
  HttpResponse response{static_cast<int>(code), std::move(url), std::move(t.headers)};
  t.headers = {};
  // Without a "Content-Encoding" the body passes through as it comes (onBody).
  if (const auto encoding = response.valueForHeaderField("Content-Encoding")) {
    t.decoder = std::make_unique<HttpContentDecoder>(encoding);
  } else {
    t.decoder.reset();
  }
  // curl resolves a redirect's target only once the transfer is done, so a redirect is read to
  // its end (its body is small, and bounded like any other) and offered then.
  if (isRedirectStatus(code) && !response.valueForHeaderField("Location").value_or("").empty()) {
    t.redirectCandidate = true;
    t.response = std::move(response);
    return;
  }
  if (t.plan.streaming) t.client->transferDidReceiveResponse(response);
  t.response = std::move(response);
}

size_t HttpEngine::Io::onHeader(char* buffer, size_t size, size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const size_t length = size * count;
  t.lastActivity = *t.turnStart;
  if (t.response) return length;  // trailers after a chunked body
  t.headBytes += length;
  if (t.headBytes > kMaxHeadBytes) {
    t.stop = Transfer::Stop::HeadTooLarge;
    return 0;
  }
  std::string_view line(buffer, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.headers = {};
    return length;
  }
  if (line.empty()) {
    headComplete(t);
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
      line.front() == '\t') {
    return length;  // not a field (or an obsolete folded line): skipped
  }
  t.headers.add(std::string(trimmed(line.substr(0, colon))),
                std::string(trimmed(line.substr(colon + 1))));
  return length;
}

int HttpEngine::Io::onConnected(void* userdata, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(userdata);
  t.connected = true;
  t.lastActivity = *t.turnStart;
  return CURL_PREREQFUNC_OK;
}

bool HttpEngine::Io::acceptDecoded(Transfer& t, std::string_view decoded) {
  t.bodyBytes += decoded.size();
  if (t.plan.discardBody) {
    if (t.body.size() < kKeptDiscardedBodyBytes) {
      t.body.append(decoded.substr(0, kKeptDiscardedBodyBytes - t.body.size()));
    }
    return true;
  }
  if (t.bodyBytes > t.plan.maximumBodyBytes) {
    t.stop = Transfer::Stop::BodyTooLarge;
    return false;
  }
  if (t.plan.streaming && !t.redirectCandidate) {
    t.client->transferDidReceiveData(std::string(decoded));
  } else {
    t.body.append(decoded);
  }
  return true;
}

size_t HttpEngine::Io::onBody(char* buffer, size_t size, size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const size_t length = size * count;
  t.lastActivity = *t.turnStart;
  if (!t.decoder) return acceptDecoded(t, std::string_view(buffer, length)) ? length : 0;
  const bool accepted =
      t.decoder->decode(std::string_view(buffer, length),
                        [&t](std::string_view decoded) { return acceptDecoded(t, decoded); });
  if (accepted) return length;
  if (t.stop == Transfer::Stop::None) t.stop = Transfer::Stop::Undecodable;
  return 0;
}

HttpEngine& HttpEngine::shared() {
  static NoDestructor<HttpEngine> engine;  // never destroyed, see the header
  return *engine;
}

HttpEngine::HttpEngine() : io_(std::make_unique<Io>()) {
  if (initialiseCurlLibrary()) io_->multi.reset(curl().multi_init());
  if (io_->multi) {
    // Transfers still work without either; only the limit is curl's default.
    for (const auto& [option, value] :
         {std::pair{CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost},
          std::pair{CURLMOPT_MAXCONNECTS, kKeptConnections}}) {
      if (const CURLMcode set = curl().multi_setopt(io_->multi.get(), option, value);
          set != CURLM_OK) {
        LineLog::systemLog().writeLine(std::string("http engine: curl_multi_setopt failed: ") +
                                       curl().multi_strerror(set));
      }
    }
    ioThread_ = std::thread([this] { run(); });
    // Registered after curl's own initialisation, so it runs before the TLS library's clean-up.
    std::atexit([] { HttpEngine::shared().shutdown(); });
  }
}

void HttpEngine::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  curl().multi_wakeup(io_->multi.get());
  if (ioThread_.joinable()) ioThread_.join();
}

std::optional<HttpEngine::Command> HttpEngine::startCommand(
    std::uint64_t id, TransferPlan plan, std::shared_ptr<HttpTransferClient> client) {
  Command command;
  command.transfer = id;
  if (!io_->multi) {
    client->transferDidComplete(std::nullopt, std::nullopt,
                                makeHttpError(HttpErrorCode::Unknown, "libcurl is not available"));
    return std::nullopt;
  }
  // Counted from here; handed to curl as what is left of it once curl takes the transfer
  // (Io::drive).
  if (plan.timeoutSeconds) {
    command.deadline = Clock::now() + std::chrono::milliseconds(milliseconds(*plan.timeoutSeconds));
  }
  command.plan = std::move(plan);
  command.client = std::move(client);
  return command;
}

std::uint64_t HttpEngine::startTransfer(TransferPlan plan,
                                        std::shared_ptr<HttpTransferClient> client) {
  const std::uint64_t id = nextTransfer_.fetch_add(1, std::memory_order_relaxed);
  if (auto command = startCommand(id, std::move(plan), std::move(client))) {
    post(std::move(*command));
  }
  return id;
}

std::vector<std::uint64_t> HttpEngine::startTransfers(std::vector<TransferStart> starts) {
  std::vector<std::uint64_t> ids;
  ids.reserve(starts.size());
  std::vector<Command> commands;
  commands.reserve(starts.size());
  for (auto& start : starts) {
    const std::uint64_t id = nextTransfer_.fetch_add(1, std::memory_order_relaxed);
    ids.push_back(id);
    if (auto command = startCommand(id, std::move(start.plan), std::move(start.client))) {
      commands.push_back(std::move(*command));
    }
  }
  postAll(commands);
  return ids;
}

void HttpEngine::abortTransfer(std::uint64_t transfer) {
  if (!io_->multi) return;
  Command command;
  command.transfer = transfer;
  command.abort = true;
  post(std::move(command));
}

std::unique_ptr<HttpEngine::Transfer> HttpEngine::Io::makeTransfer(Command& command) {
  QUORIN_CHECK_THREAD(ioThread);
  std::unique_ptr<Transfer> t;
  if (!spareTransfers.empty()) {
    t = std::move(spareTransfers.back());
    spareTransfers.pop_back();
  } else {
    t = std::make_unique<Transfer>();
  }
  t->id = command.transfer;
  t->client = std::move(command.client);
  t->plan = std::move(command.plan);
  t->deadline = command.deadline;
  // A request without fields of its own sends the defaults' list, made once.
  const HttpHeaders& fields = t->plan.headers;
  if (fields.empty()) return t;
  t->headerList.reset(appendFields(appendFields(nullptr, fields), defaultFields(), &fields));
  return t;
}

void HttpEngine::post(Command command) { postAll(std::span<Command>(&command, 1)); }

void HttpEngine::postAll(std::span<Command> commands) {
  if (commands.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the process is ending
    for (auto& command : commands) commands_.push_back(std::move(command));
    // Only a sleeping I/O thread is woken, and only once: awake, it takes every command
    // waiting before it sleeps again (run), so a burst of commands costs one wake-up at most.
    if (ioSleeping_ && !ioWoken_) {
      ioWoken_ = true;
      wake = true;
    }
  }
  if (wake) curl().multi_wakeup(io_->multi.get());
}

CurlEasy HttpEngine::Io::takeEasy() {
  QUORIN_CHECK_THREAD(ioThread);
  if (!pool.empty()) {
    CurlEasy easy = std::move(pool.back());
    pool.pop_back();
    return easy;
  }
  CurlEasy easy(curl().easy_init());
  if (!easy) return easy;
  // What every transfer of the engine shares, set once per handle: the handle is kept for the
  // next transfer, which sets only its own options (configure).
  CURL* handle = easy.get();
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // the requester follows, so it can ask
  // curl's own decoding stays off: it takes a compressed stream cut short for a complete one.
  // The default "User-Agent" and "Accept-Encoding" are fields of the header list
  // (makeTransfer), which curl sends as they are instead of printing them for every request.
  curl().easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl().easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, Io::onHeader);
  curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, Io::onBody);
  if (curl().easy_setopt(handle, CURLOPT_PREREQFUNCTION, Io::onConnected) != CURLE_OK &&
      reportsConnections) {
    reportsConnections = false;
    LineLog::systemLog().writeLine(
        std::string("http engine: libcurl ") + curl().version_info(CURLVERSION_NOW)->version +
        " does not report connections (CURLOPT_PREREQFUNCTION needs 7.80.0): idle time-outs "
        "count from the hand-over to curl");
  }
  return easy;
}

void HttpEngine::Io::recycle(std::unique_ptr<Transfer> transfer) {
  CurlEasy easy = std::move(transfer->easy);
  if (spareTransfers.size() < kMaxSpareTransfers) {
    *transfer = Transfer{};  // nothing of this transfer carries over to the next
    spareTransfers.push_back(std::move(transfer));
  } else {
    transfer.reset();
  }
  if (!easy) return;
  if (pool.size() < kMaxPooledHandles) pool.push_back(std::move(easy));
}

void HttpEngine::Io::add(Command command) {
  QUORIN_CHECK_THREAD(ioThread);
  const std::string key = command.plan.checkedUrl.connectionKey();
  if (command.deadline && (!waitingDeadline || *command.deadline < *waitingDeadline))
    waitingDeadline = command.deadline;
  hosts[key].waiting.push_back(std::move(command));
  admit(key);
}

void HttpEngine::Io::configure(Transfer& t) {
  // A pooled handle keeps what every transfer shares (takeEasy); everything that differs
  // between transfers is set here, each time, so nothing of an earlier transfer carries over.
  CURL* easy = t.easy.get();
  curl().easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&t));
  curl().easy_setopt(easy, CURLOPT_URL, t.plan.url.c_str());
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER,
                     t.headerList ? t.headerList.get() : defaultHeaderList().get());
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl().easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  // 0: no limit.
  curl().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(t.plan.discardBody ? 0 : t.plan.maximumBodyBytes));
  // The idle time-out after the connection is made is the engine's own (expireIdleTransfers):
  // curl's low-speed check averages over several seconds and fires far too late.
  curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(t.plan.idleTimeoutSeconds));
}

bool HttpEngine::Io::drive(std::unique_ptr<Transfer> transfer) {
  QUORIN_CHECK_THREAD(ioThread);
  long timeout = 0;  // none
  if (transfer->deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*transfer->deadline - Clock::now());
    if (left.count() <= 0) {
      timeOutWaiting(*transfer->client, transfer->host());
      recycle(std::move(transfer));
      return false;
    }
    timeout = static_cast<long>(left.count());
  }
  // The handle is taken only now: a transfer waiting for its host's turn holds none, so a
  // burst of thousands needs no more handles than curl drives at once.
  transfer->easy = takeEasy();
  if (!transfer->easy) {
    transfer->client->transferDidComplete(
        std::nullopt, std::nullopt,
        makeHttpError(HttpErrorCode::Unknown, "libcurl could not make a transfer handle"));
    return false;
  }
  transfer->turnStart = &turnStart;
  if (!reportsConnections) {
    transfer->connected = true;
    transfer->lastActivity = Clock::now();  // turnStart may be a sleep old here
  }
  configure(*transfer);
  curl().easy_setopt(transfer->easy.get(), CURLOPT_TIMEOUT_MS, timeout);
  const CURLMcode added = curl().multi_add_handle(multi.get(), transfer->easy.get());
  if (added != CURLM_OK) {
    transfer->client->transferDidComplete(
        std::nullopt, std::nullopt,
        makeHttpError(HttpErrorCode::Unknown, curl().multi_strerror(added)));
    recycle(std::move(transfer));
    return false;
  }
  transfer->slot = transfers.size();
  transfers.push_back(std::move(transfer));
  return true;
}

void HttpEngine::Io::admit(const std::string& key) {
  QUORIN_CHECK_THREAD(ioThread);
  const auto found = hosts.find(key);
  if (found == hosts.end()) return;
  Host& host = found->second;
  while (host.running < static_cast<std::size_t>(kMaxConnectionsPerHost) && !host.waiting.empty()) {
    Command next = std::move(host.waiting.front());
    host.waiting.pop_front();
    if (drive(makeTransfer(next))) ++host.running;
  }
  if (host.running == 0 && host.waiting.empty()) hosts.erase(found);
}

void HttpEngine::Io::release(const std::string& key) {
  QUORIN_CHECK_THREAD(ioThread);
  const auto found = hosts.find(key);
  if (found == hosts.end()) return;
  if (found->second.running > 0) --found->second.running;
  admit(key);
}

void HttpEngine::Io::timeOutWaiting(HttpTransferClient& client, const std::string& host) {
  client.transferDidComplete(
      std::nullopt, std::nullopt,
      makeHttpError(HttpErrorCode::TimedOut,
                    "the request timed out waiting for a connection to " + host));
}

long HttpEngine::Io::expireWaitingTransfers(Clock::time_point now) {
  QUORIN_CHECK_THREAD(ioThread);
  const auto untilNextDeadline = [&] {
    if (!waitingDeadline) return kMaxPollMilliseconds;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*waitingDeadline - now);
    return std::min(kMaxPollMilliseconds, static_cast<long>(left.count()));
  };
  if (!waitingDeadline || *waitingDeadline > now) return untilNextDeadline();
  waitingDeadline.reset();
  std::vector<Command> expired;
  for (auto& [key, host] : hosts) {
    auto& waiting = host.waiting;
    for (auto it = waiting.begin(); it != waiting.end();) {
      const auto& deadline = it->deadline;
      if (!deadline || *deadline > now) {
        if (deadline && (!waitingDeadline || *deadline < *waitingDeadline))
          waitingDeadline = deadline;
        ++it;
        continue;
      }
      expired.push_back(std::move(*it));
      it = waiting.erase(it);
    }
  }
  // A waiting transfer holds no place of its host, so its end admits nobody.
  for (auto& command : expired) {
    timeOutWaiting(*command.client, command.plan.checkedUrl.connectionKey());
  }
  return untilNextDeadline();
}

std::unique_ptr<HttpEngine::Transfer> HttpEngine::Io::takeRunning(std::size_t slot) {
  auto transfer = std::move(transfers[slot]);
  if (slot + 1 != transfers.size()) {
    transfers[slot] = std::move(transfers.back());
    transfers[slot]->slot = slot;
  }
  transfers.pop_back();
  return transfer;
}

void HttpEngine::Io::abort(std::uint64_t id) {
  QUORIN_CHECK_THREAD(ioThread);
  if (const auto it = std::find_if(transfers.begin(), transfers.end(),
                                   [id](const auto& transfer) { return transfer->id == id; });
      it != transfers.end()) {
    auto transfer = takeRunning(static_cast<std::size_t>(it - transfers.begin()));
    const std::string host = transfer->host();
    curl().multi_remove_handle(multi.get(), transfer->easy.get());
    recycle(std::move(transfer));
    release(host);
    return;
  }
  for (auto& [key, host] : hosts) {
    auto& waiting = host.waiting;
    const auto found = std::find_if(waiting.begin(), waiting.end(), [id](const Command& command) {
      return command.transfer == id;
    });
    if (found == waiting.end()) continue;
    waiting.erase(found);
    return;
  }
}

bool HttpEngine::Io::takeFinished() {
  QUORIN_CHECK_THREAD(ioThread);
  const std::size_t before = transfers.size();
  std::size_t ended = 0;
  int pending = 0;
  while (CURLMsg* message = curl().multi_info_read(multi.get(), &pending)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;  // read before the handle is removed
    char* privateData = nullptr;
    curl().easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
    auto* transfer = reinterpret_cast<Transfer*>(privateData);
    curl().multi_remove_handle(multi.get(), easy);
    if (transfer == nullptr) continue;
    const std::string& host = transfer->host();  // the transfer lives on in `finished`
    finished.emplace_back(takeRunning(transfer->slot), result);
    ++ended;
    release(host);
  }
  const std::size_t admitted = transfers.size() + ended - before;
  return admitted > 0;
}

void HttpEngine::Io::handOnFinished() {
  QUORIN_CHECK_THREAD(ioThread);
  for (auto& [transfer, result] : finished) {
    completeTransfer(*transfer, result);
    recycle(std::move(transfer));
  }
  finished.clear();
}

Error HttpEngine::Io::transferError(const Transfer& t, CURLcode result) {
  Error error = curlError(result, t.errorBuffer);
  if (result == CURLE_FILESIZE_EXCEEDED) {
    error.description = "the response body is longer than the limit of " +
                        std::to_string(t.plan.maximumBodyBytes) + " bytes";
  } else if (result == CURLE_OUT_OF_MEMORY && !t.response) {
    // curl refuses a header line beyond its bound with this code.
    error = makeHttpError(HttpErrorCode::BadServerResponse,
                          "a line of the response head is longer than " +
                              std::to_string(kMaxHeaderLineBytes) + " bytes");
  } else if (result == CURLE_RECV_ERROR &&
             std::string_view(t.errorBuffer).find("chunked-encoding") != std::string_view::npos) {
    error.code = static_cast<std::int64_t>(HttpErrorCode::BadServerResponse);
  } else if (isHttpError(error, HttpErrorCode::NetworkConnectionLost) && !t.response) {
    // Whether the request left tells a server that never saw it from one that may have acted.
    long requestBytes = 0;
    curl().easy_getinfo(t.easy.get(), CURLINFO_REQUEST_SIZE, &requestBytes);
    if (result == CURLE_SEND_ERROR || requestBytes <= 0) {
      error.code = static_cast<std::int64_t>(HttpErrorCode::RequestNotSent);
    }
  }
  return error;
}

void HttpEngine::Io::completeTransfer(Transfer& t, CURLcode result) {
  QUORIN_CHECK_THREAD(ioThread);
  HttpTransferClient& client = *t.client;
  switch (t.stop) {
    case Transfer::Stop::BodyTooLarge:
      client.transferDidComplete(
          std::nullopt, t.response,
          makeHttpError(HttpErrorCode::DataLengthExceedsMaximum,
                        "the response body is longer than the limit of " +
                            std::to_string(t.plan.maximumBodyBytes) + " bytes"));
      return;
    case Transfer::Stop::HeadTooLarge:
      client.transferDidComplete(std::nullopt, std::nullopt,
                                 makeHttpError(HttpErrorCode::BadServerResponse,
                                               "the response head is longer than " +
                                                   std::to_string(kMaxHeadBytes) + " bytes"));
      return;
    case Transfer::Stop::Undecodable:
      client.transferDidComplete(
          std::nullopt, t.response,
          makeHttpError(HttpErrorCode::BadServerResponse, t.decoder->error()));
      return;
    case Transfer::Stop::None:
      break;
  }
  if (result != CURLE_OK) {
    Error error = transferError(t, result);
    client.transferDidComplete(std::nullopt, std::move(t.response), std::move(error));
  } else if (t.decoder && !t.decoder->finish()) {
    client.transferDidComplete(std::nullopt, std::move(t.response),
                               makeHttpError(HttpErrorCode::BadServerResponse, t.decoder->error()));
  } else if (!t.response) {
    client.transferDidComplete(std::nullopt, std::nullopt,
                               makeHttpError(HttpErrorCode::BadServerResponse,
                                             "the server answered without a response head"));
  } else if (t.redirectCandidate) {
    char* target = nullptr;
    curl().easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &target);
    if (target != nullptr && *target != '\0') {
      client.transferDidRedirect(std::move(*t.response), target, std::move(t.body));
      return;
    }
    // No usable target after all: the redirect is the answer, delivered as any other.
    if (t.plan.streaming) {
      client.transferDidReceiveResponse(*t.response);
      if (!t.body.empty()) client.transferDidReceiveData(std::move(t.body));
      client.transferDidComplete(std::nullopt, std::move(t.response), std::nullopt);
    } else {
      client.transferDidComplete(std::move(t.body), std::move(t.response), std::nullopt);
    }
  } else {
    std::optional<std::string> body;
    if (!t.plan.streaming) body = std::move(t.body);
    client.transferDidComplete(std::move(body), std::move(t.response), std::nullopt);
  }
}

void HttpEngine::run() {
  Io& io = *io_;
  DeliveryQueue::Batch deliveries;
  // Swapped with commands_, so both keep their room from one burst to the next.
  std::vector<Command> commands;
  for (;;) {
    commands.clear();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      commands.swap(commands_);
    }
    for (auto& command : commands) {
      if (command.abort) {
        io.abort(command.transfer);
      } else {
        io.add(std::move(command));
      }
    }
    int running = 0;
    io.turnStart = Clock::now();
    if (const CURLMcode performed = curl().multi_perform(io.multi.get(), &running);
        performed != CURLM_OK) {
      io.failRunning("curl_multi_perform", performed);
    }
    // The transfers that take the finished ones' places are sent before the finished ones are
    // handed on: a server that answers at once finds its next request waiting, instead of
    // going to sleep until the outcomes have been passed on.
    if (io.takeFinished()) {
      if (const CURLMcode performed = curl().multi_perform(io.multi.get(), &running);
          performed != CURLM_OK) {
        io.failRunning("curl_multi_perform", performed);
      }
    }
    io.handOnFinished();
    long wait = io.expireIdleTransfers();
    if (const auto heldSince = deliveries.heldSince()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*heldSince + kDeliveryDelay - Clock::now());
      // With no transfer left running nothing more can join the batch: waiting would only
      // delay the last answers (a player's next segment load waits for this one).
      if (left.count() <= 0 || io.transfers.empty()) {
        deliveries.flush();
      } else {
        wait = std::min(wait, static_cast<long>(left.count()));
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Commands that came meanwhile are taken at once instead of after a wake-up.
      if (!commands_.empty()) continue;
      ioSleeping_ = true;
    }
    const CURLMcode polled =
        curl().multi_poll(io.multi.get(), nullptr, 0, static_cast<int>(wait), nullptr);
    {
      std::lock_guard lock(mutex_);
      ioSleeping_ = false;
      ioWoken_ = false;
    }
    if (polled != CURLM_OK) {
      io.failRunning("curl_multi_poll", polled);
      // The poll did not wait: a short pause keeps a lasting failure from spinning the thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 50L)));
    }
  }
}

void HttpEngine::Io::failRunning(const char* call, CURLMcode code) {
  QUORIN_CHECK_THREAD(ioThread);
  const std::string text = std::string(call) + " failed: " + curl().multi_strerror(code);
  LineLog::systemLog().writeLine("http engine: " + text);
  std::vector<std::string> released;
  for (auto& transfer : transfers) {
    curl().multi_remove_handle(multi.get(), transfer->easy.get());
    transfer->client->transferDidComplete(std::nullopt, transfer->response,
                                          makeHttpError(HttpErrorCode::Unknown, text));
    released.push_back(transfer->host());
    recycle(std::move(transfer));
  }
  transfers.clear();
  for (const auto& host : released) release(host);
}

long HttpEngine::Io::expireIdleTransfers() {
  QUORIN_CHECK_THREAD(ioThread);
  const auto now = Clock::now();
  long wait = expireWaitingTransfers(now);
  // Their hosts' places are handed on once the walk over `transfers` is done.
  std::vector<std::string> released;
  for (std::size_t slot = 0; slot < transfers.size();) {
    Transfer& t = *transfers[slot];
    if (!t.connected) {
      ++slot;
      continue;
    }
    const auto limit = std::chrono::milliseconds(milliseconds(t.plan.idleTimeoutSeconds));
    const auto idle = now - t.lastActivity;
    if (idle < limit) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - idle).count();
      wait = std::min<long>(wait, static_cast<long>(left));
      ++slot;
      continue;
    }
    curl().multi_remove_handle(multi.get(), t.easy.get());
    t.client->transferDidComplete(
        std::nullopt, t.response,
        makeHttpError(HttpErrorCode::TimedOut,
                      "no byte arrived for " + std::to_string(limit.count()) + " ms"));
    released.push_back(t.host());
    recycle(takeRunning(slot));  // the last transfer takes this slot, and is looked at next
  }
  for (const auto& host : released) release(host);
  return std::max<long>(wait, 1);
}

}  // namespace quorin::platform
