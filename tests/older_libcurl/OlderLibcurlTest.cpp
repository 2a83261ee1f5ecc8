// The HTTP client on a libcurl older than 7.80, which does not know CURLOPT_PREREQFUNCTION (the
// call that tells when a request is on its way): this process's table of curl's functions
// refuses that option, as such a libcurl does, and hands every other to the real one. Its own
// process (CTest starts one per test), so that the client's first handle is made with the
// refusing table.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "platform/CurlLibrary.h"
#include "platform/HttpError.h"
#include "platform/HttpSession.h"
#include "tests/platform/HttpTestSupport.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin::platform {
namespace {

using quorin::tools::LoopbackResponse;
using quorin::tools::LoopbackServer;
using testing::fetch;
using testing::Outcome;

decltype(&curl_easy_setopt) gCurlSetopt = nullptr;

// curl_easy_setopt as a libcurl before 7.80 answers it. The argument's type follows from the
// option's number, as curl's own headers define them.
CURLcode setoptBefore780(CURL* handle, CURLoption option, ...) {
  if (option == CURLOPT_PREREQFUNCTION || option == CURLOPT_PREREQDATA) {
    return CURLE_UNKNOWN_OPTION;
  }
  va_list arguments;
  va_start(arguments, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = gCurlSetopt(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = gCurlSetopt(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = gCurlSetopt(handle, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = gCurlSetopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    code = gCurlSetopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return code;
}

// Installs the refusing table before the first request of this process.
void actAsLibcurlBefore780() {
  ASSERT_TRUE(initialiseCurlLibrary()) << *curlLibraryFailure();
  static CurlFunctions table = curl();
  gCurlSetopt = table.easy_setopt;
  table.easy_setopt = setoptBefore780;
  curl_detail::current.store(&table, std::memory_order_release);
}

// Without word of the connection, a transfer still has its idle time-out: a server that takes
// the request and answers nothing ends it after the session's idle time, not after the whole
// request's time-out (here 30 s; a session without one waits 7 days).
TEST(OlderLibcurlTest, AServerThatAnswersNothingEndsTheRequestAfterTheIdleTimeOut) {
  actAsLibcurlBefore780();
  LoopbackServer server;
  server.route("/stall", LoopbackResponse::text("late").delayed(60));
  server.route("/fine", LoopbackResponse::text("fine"));
  HttpSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 0.3;
  HttpSession session(configuration);

  const Outcome stalled = fetch(session, HttpRequest(server.url("/stall"), 30.0));
  ASSERT_TRUE(stalled.failedWith(HttpErrorCode::TimedOut)) << stalled;
  EXPECT_NE(stalled.error->description.value_or("").find("no byte arrived for 300 ms"),
            std::string::npos)
      << stalled;
  // Everything else works as before.
  const Outcome fine = fetch(session, HttpRequest(server.url("/fine")));
  EXPECT_EQ(fine.status(), 200) << fine;
  EXPECT_EQ(fine.body, "fine");
}

}  // namespace
}  // namespace quorin::platform
