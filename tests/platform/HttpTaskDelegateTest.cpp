/*
 * Checks the callbacks an HttpSession makes to its task delegate: which ones come, in what order
 * and on which threads. RecordingDelegate turns each callback into a short string and answers with
 * the values a test has set beforehand. Tests run a request, wait for the completion callback and
 * then compare the recorded list with the expected one. The completion is recorded before the
 * waiting test is woken, so the list it reads already has its last entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeliveryQueue.h"
#include "platform/HttpError.h"
#include "platform/HttpSession.h"
#include "platform/MainLoop.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/support/Awaited.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin::platform {
namespace {

using quorin::testing::Awaited;
using quorin::tools::LoopbackResponse;
using quorin::tools::LoopbackServer;

// Records every callback in order; answers redirects and responses as told.
class RecordingDelegate : public HttpTaskDelegate {
 public:
  // This and onResponse are read by the callbacks without the mutex, so a test sets them before it
  // starts a task.
  bool followRedirects = true;
  ResponseDisposition onResponse = ResponseDisposition::Allow;

  std::optional<HttpRequest> willPerformHTTPRedirection(HttpTask& task,
                                                        const HttpResponse& response,
                                                        HttpRequest proposed) override {
    record("redirect " + std::to_string(response.statusCode) + " " + proposed.url);
    // nullopt refuses the redirect, and the redirect's own answer then becomes the task's result.
    if (!followRedirects) return std::nullopt;
    return proposed;
  }
  ResponseDisposition didReceiveResponse(HttpTask& task, const HttpResponse& response) override {
    record("response " + std::to_string(response.statusCode));
    return onResponse;
  }
  void didReceiveData(HttpTask& task, std::string_view data) override {
    // Locks and appends here and does not go through record(), which would lock the same mutex a
    // second time.
    std::lock_guard lock(mutex_);
    body_.append(data);
    ++chunks_;
    noteThread();
    // Consecutive pieces become one "data" entry, because their number depends on how the body is
    // split up. Three pieces after the response give "response 200", "data" and a chunk count of
    // 3.
    if (events_.empty() || events_.back() != "data") events_.push_back("data");
  }
  void didCompleteWithError(HttpTask& task, const std::optional<Error>& error) override {
    record(error ? "complete error " + std::to_string(error->code) : "complete");
    // Comes last and outside the mutex: it wakes the test, which then reads the events and must
    // find this one among them.
    completed.set(error);
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  int chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  bool everyCallbackOnADeliveryThread() const {
    std::lock_guard lock(mutex_);
    return allOnDeliveryThreads_;
  }

  // Two levels of optional come out of wait(): the outer one is empty when no completion came in
  // time, the inner one when the task completed without an error.
  Awaited<std::optional<Error>> completed;

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    noteThread();
    events_.push_back(std::move(event));
  }
  // Called with mutex_ held. The flag only ever goes from true to false, so a single callback on a
  // wrong thread is remembered to the end.
  void noteThread() {
    if (!DeliveryQueue::isDeliveryThread() || MainLoop::isMainThread())
      allOnDeliveryThreads_ = false;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::string body_;
  int chunks_ = 0;
  bool allOnDeliveryThreads_ = true;
};

class HttpTaskDelegateTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  LoopbackServer server;
  // Last of the members because its initializer needs the delegate, and so also the first to be
  // destroyed, before the server and the delegate.
  std::unique_ptr<HttpSession> session =
      std::make_unique<HttpSession>(HttpSessionConfiguration::defaultConfiguration(), delegate);

  // Runs one task without a completion handler, so that the delegate hears its whole course, and
  // returns the error it completed with. kept receives the task for checks after the end.
  std::optional<Error> run(const std::string& path, std::shared_ptr<HttpTask>* kept = nullptr) {
    auto task = session->dataTaskWithURL(server.url(path));
    task->resume();
    if (kept) *kept = task;
    auto error = delegate->completed.wait();
    EXPECT_TRUE(error) << "no completion";
    // A missing completion is turned into an error, so that nullopt can only mean that the task
    // completed without one.
    return error.value_or(Error{"test", 0, "no completion"});
  }
};

// A refused redirect is not a failure: the 302 is delivered like a final answer, with its body,
// its original URL and its Location as the server sent it.
TEST_F(HttpTaskDelegateTest, RefusedRedirectCompletesWithTheRedirectResponse) {
  server.route("/r", LoopbackResponse::text("moved", 302).header("Location", "/elsewhere?q=1"));
  delegate->followRedirects = false;
  std::shared_ptr<HttpTask> task;
  EXPECT_EQ(run("/r", &task), std::nullopt);

  // The target arrives already resolved against the request URL.
  const std::vector<std::string> expected{"redirect 302 " + server.url("/elsewhere?q=1"),
                                          "response 302", "data", "complete"};
  EXPECT_EQ(delegate->events(), expected);
  EXPECT_EQ(delegate->body(), "moved");
  ASSERT_TRUE(task->response());
  EXPECT_EQ(task->response()->statusCode, 302);
  EXPECT_EQ(task->response()->url, server.url("/r"));
  EXPECT_EQ(task->response()->valueForHeaderField("location"), "/elsewhere?q=1");
  EXPECT_EQ(server.requestCount(), 1u);  // the target was never asked for
  EXPECT_TRUE(delegate->everyCallbackOnADeliveryThread());
}

// Refusing the first hop ends the chain. /two would redirect as well, so a client that went on
// regardless would record a second redirect and a second request.
TEST_F(HttpTaskDelegateTest, OnlyTheFirstHopOfAChainIsOfferedWhenItIsRefused) {
  server.route("/one", LoopbackResponse::redirect(301, "/two"));
  server.route("/two", LoopbackResponse::redirect(302, "/three"));
  delegate->followRedirects = false;
  EXPECT_EQ(run("/one"), std::nullopt);
  const auto events = delegate->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "redirect 301 " + server.url("/two"));
  // rfind with position 0 can only match at the start, so this counts the events that begin with
  // "redirect".
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("redirect", 0) == 0; }),
            1);
  EXPECT_EQ(server.requestCount(), 1u);
}

// The 308 shows up only as a redirect event; didReceiveResponse is called for the final 200 alone.
// Afterwards the current request names the target, and the original one stays as it was made.
TEST_F(HttpTaskDelegateTest, FollowedRedirectGoesOnToTheTarget) {
  server.route("/r", LoopbackResponse::redirect(308, "/final"));
  server.route("/final", LoopbackResponse::text("landed"));
  std::shared_ptr<HttpTask> task;
  EXPECT_EQ(run("/r", &task), std::nullopt);
  const std::vector<std::string> expected{"redirect 308 " + server.url("/final"), "response 200",
                                          "data", "complete"};
  EXPECT_EQ(delegate->events(), expected);
  EXPECT_EQ(delegate->body(), "landed");
  EXPECT_EQ(task->currentRequest().url, server.url("/final"));
  EXPECT_EQ(task->originalRequest().url, server.url("/r"));
}

// The completion handler takes over response, data and completion, but the decision about
// redirects stays with the delegate. Since its completion callback is not called, the test waits
// through fetch and not through run().
TEST_F(HttpTaskDelegateTest, ATaskWithACompletionHandlerHearsOnlyRedirectsFromTheDelegate) {
  server.route("/r", LoopbackResponse::text("moved", 302).header("Location", "/final"));
  delegate->followRedirects = false;
  const auto outcome = testing::fetch(*session, server.url("/r"));
  EXPECT_FALSE(outcome.error) << outcome;
  EXPECT_EQ(outcome.status(), 302);
  EXPECT_EQ(outcome.body, "moved");
  const std::vector<std::string> expected{"redirect 302 " + server.url("/final")};
  EXPECT_EQ(delegate->events(), expected);
}

// Cancelling on the response ends the task before the body is handed over: the error follows the
// response directly, with no "data" between them.
TEST_F(HttpTaskDelegateTest, ResponseCallbackMayCancelTheTask) {
  server.route("/big", LoopbackResponse::text(std::string(100000, 'b')));
  delegate->onResponse = HttpTaskDelegate::ResponseDisposition::Cancel;
  std::shared_ptr<HttpTask> task;
  const auto error = run("/big", &task);
  ASSERT_TRUE(error);
  EXPECT_TRUE(isHttpError(*error, HttpErrorCode::Cancelled));
  const std::vector<std::string> expected{"response 200",
                                          "complete error " + std::to_string(error->code)};
  EXPECT_EQ(delegate->events(), expected);
  EXPECT_EQ(delegate->body(), "");
  EXPECT_EQ(task->state(), HttpTask::State::Completed);
}

// The letters repeat from a to z (i = 25 gives z, i = 26 gives a again), so a lost or doubled
// piece makes the bodies differ. More than one chunk is required, as a body delivered whole would
// not test the joining.
TEST_F(HttpTaskDelegateTest, BodyArrivesInOrderedPiecesBetweenResponseAndCompletion) {
  std::string body;
  for (int i = 0; i < 200000; ++i) body += static_cast<char>('a' + i % 26);
  server.route("/stream", LoopbackResponse::text(body).gzipped());
  EXPECT_EQ(run("/stream"), std::nullopt);
  EXPECT_EQ(delegate->body(), body);
  EXPECT_GT(delegate->chunks(), 1);
  const std::vector<std::string> expected{"response 200", "data", "complete"};
  EXPECT_EQ(delegate->events(), expected);
  EXPECT_TRUE(delegate->everyCallbackOnADeliveryThread());
}

// With no answer there is no response event either, so the completion is the only callback. The
// task is made by hand because run() takes a path on the fixture's server.
TEST_F(HttpTaskDelegateTest, TransportErrorReachesTheCompletionCallback) {
  auto task = session->dataTaskWithURL(
      "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/");
  task->resume();
  const auto error = delegate->completed.wait();
  ASSERT_TRUE(error && *error);
  EXPECT_TRUE(isHttpError(**error, HttpErrorCode::CannotConnectToHost));
  EXPECT_EQ(delegate->events().size(), 1u);
}

// With neither delegate nor completion handler there is nothing to signal the end, so the test
// runs the main loop until the task's state says Completed. run() cannot be used, as it waits on
// the delegate.
TEST_F(HttpTaskDelegateTest, TasksGoOnWhenTheDelegateHasGone) {
  server.route("/x", LoopbackResponse::text("still served"));
  delegate.reset();  // the session held it weakly
  auto task = session->dataTaskWithURL(server.url("/x"));
  task->resume();
  ASSERT_TRUE(MainLoop::shared().runUntil(
      [&] { return task->state() == HttpTask::State::Completed; }, quorin::testing::kWaitSeconds));
  EXPECT_FALSE(task->error());
  ASSERT_TRUE(task->response());
  EXPECT_EQ(task->response()->statusCode, 200);
}

}  // namespace
}  // namespace quorin::platform
