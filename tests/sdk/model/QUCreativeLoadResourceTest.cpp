/*
 * Runs resource downloads of a creative against a local HTTP server and checks what ends up in its
 * byte buffer. loadResource() only starts the download, so a test has to drive the main loop
 * through waitForDownloads() before it looks at the bytes or counts requests. The server's request
 * count shows whether a call really went out.
 */
#include <gtest/gtest.h>

#include "platform/MainLoop.h"
#include "sdk/model/QUCreative.h"
#include "tests/support/ManualClockTest.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin {
namespace {

using tools::LoopbackResponse;
using tools::LoopbackServer;

class QUCreativeLoadResourceTest : public quorin::testing::ManualClockTest {
 protected:
  // Downloads count as outside work of the main loop until their completion has run.
  void waitForDownloads() {
    // The loop must be run here, not just waited on, because a download stays counted until its
    // completion has run. The limit stops a lost completion from hanging the test.
    ASSERT_TRUE(loop().runUntil(
        [] { return platform::MainLoop::shared().outsideWorkInFlight() == 0; }, 10));
  }
  static std::string bytesOf(const QUCreative& creative) {
    // Holding the returned buffer in a local keeps it alive while both iterators are read.
    const auto data = creative.byteData();
    return data ? std::string(data->begin(), data->end()) : "<none>";
  }
  LoopbackServer server_;
};

TEST_F(QUCreativeLoadResourceTest, TwoCallsMakeOneDownloadAndA2xxBodyIsStored) {
  server_.route("/overlay.png",
                LoopbackResponse::text("PNGDATA").header("Content-Type", "image/png"));
  QUCreative creative;
  creative.setSource(server_.url("/overlay.png"));
  EXPECT_FALSE(creative.resourceIsLoaded());
  creative.loadResource();
  EXPECT_TRUE(creative.resourceIsLoaded()) << "true as soon as the download has started";
  // This call comes before the first download has finished, so it is the started state, not the
  // arrival of bytes, that holds back a second request.
  creative.loadResource();
  waitForDownloads();
  EXPECT_EQ(server_.requestsTo("/overlay.png").size(), 1u);
  EXPECT_EQ(bytesOf(creative), "PNGDATA");
}

TEST_F(QUCreativeLoadResourceTest, ErrorStatusOrFailedRequestKeepsWhatWasThere) {
  server_.route("/missing", LoopbackResponse::text("<html>not found</html>", 404));
  server_.route("/broken", LoopbackResponse::text("<html>error</html>", 500));
  const std::string sources[] = {
      server_.url("/missing"), server_.url("/broken"),
      "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/x"};
  for (const auto& source : sources) {
    QUCreative creative;
    creative.setByteData(QNBytes{'o', 'l', 'd'});
    creative.setSource(source);
    creative.loadResource();
    waitForDownloads();
    // An error page has a body too, but its status keeps it from replacing the old bytes.
    EXPECT_EQ(bytesOf(creative), "old") << source;
  }
  // The third source points at a closed port, so it fails without reaching the server: three
  // loads, two requests.
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(QUCreativeLoadResourceTest, ADownloadOutlivingItsCreativeWritesNowhere) {
  server_.route("/slow", LoopbackResponse::text("late").delayed(0.2));
  {
    QUCreative creative;
    creative.setSource(server_.url("/slow"));
    // The creative is destroyed at the end of this block while the delayed answer is still on its
    // way, so the completion must cope with its target being gone.
    creative.loadResource();
  }
  waitForDownloads();
  EXPECT_EQ(server_.requestsTo("/slow").size(), 1u);
}

}  // namespace
}  // namespace quorin
