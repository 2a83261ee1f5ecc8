// libcurl loaded on first use, seen from whole processes: each test runs in a process of its
// own (CTest starts one per test), so what one test loads another never sees.
//
// QUORIN_TEST_CURL, "LIBRARY|REASON", names the library this process opens in place of
// libcurl.so.4 and a text its failure must hold (dlerror's words for it); by default a library
// that does not exist. CTest runs the tests once with an absent library and once with a library
// that lacks curl's functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/CurlLibrary.h"
#include "platform/HttpError.h"
#include "platform/HttpSession.h"
#include "sdk/model/QUAdBreak.h"
#include "sdk/network/QUReportsManager.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/tracking/QUNonLinearSession.h"
#include "tests/platform/HttpTestSupport.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin::platform {
namespace {

using quorin::tools::LoopbackResponse;
using quorin::tools::LoopbackServer;
using testing::fetch;
using testing::Outcome;

std::string setting() {
  const char* value = std::getenv("QUORIN_TEST_CURL");
  return value != nullptr && *value != '\0'
             ? value
             : "/nonexistent/quorin-test/libcurl.so.4|cannot open shared object file";
}

const std::string kLibrary = setting().substr(0, setting().find('|'));
const std::string kReason = setting().substr(setting().find('|') + 1);
// Before main, so that nothing in this process can have loaded libcurl first.
const bool kLibraryNamed = setCurlLibraryNameForTesting(kLibrary);

// The libraries this process has mapped whose file name holds "libcurl".
std::vector<std::string> mappedCurl() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libcurl") != std::string::npos) found.push_back(line);
  }
  return found;
}

#ifdef QUORIN_LINK_CURL
#define SKIP_WHEN_LINKED() GTEST_SKIP() << "libcurl is linked into this build (QUORIN_LINK_CURL)"
#else
#define SKIP_WHEN_LINKED() ASSERT_TRUE(kLibraryNamed)
#endif

std::string vastWithEverything() {
  return R"(<VAST version="3.0"><Ad id="a1" sequence="1"><InLine><AdSystem>s</AdSystem>)"
         R"(<AdTitle>t</AdTitle><Error>http://127.0.0.1:9/error?code=[ERRORCODE]</Error>)"
         R"(<Impression>http://127.0.0.1:9/impression?cb=[CACHEBUSTING]</Impression>)"
         R"(<Creatives><Creative id="c1"><Linear><Duration>00:00:15</Duration>)"
         R"(<TrackingEvents><Tracking event="start">http://127.0.0.1:9/start</Tracking>)"
         R"(<Tracking event="firstQuartile">http://127.0.0.1:9/q1</Tracking>)"
         R"(<Tracking event="complete">http://127.0.0.1:9/complete</Tracking></TrackingEvents>)"
         R"(<VideoClicks><ClickThrough>https://example.com/click</ClickThrough></VideoClicks>)"
         R"(<MediaFiles><MediaFile delivery="progressive" type="video/mp4" width="640")"
         R"( height="360">http://127.0.0.1:9/media.mp4</MediaFile></MediaFiles>)"
         R"(</Linear></Creative></Creatives></InLine></Ad>)"
         R"(<Ad id="bad"><InLine><AdSystem>s</AdSystem><Impression>not a url</Impression>)"
         R"(</InLine></Ad></VAST>)";
}

// What a process that reads VAST and never sends does (the reader of `./run bench`'s
// process benchmark): a session with its reports manager, a parse with its URL checks.
TEST(CurlLoadingTest, ReadingVastWithASessionNeitherLoadsNorMapsLibcurl) {
  SKIP_WHEN_LINKED();
  auto session = std::make_shared<QUNonLinearSession>();
  QUReportsManager& reports = QUReportsManager::sharedReportsManager();
  (void)reports.transport();
  QUVASTParser parser(session);
  std::vector<std::string> errorBeacons;
  parser.setErrorBeaconSender([&](const std::shared_ptr<QUReport>& report, const QUBeaconContext&) {
    errorBeacons.push_back(report->source().value_or("-"));
  });
  QUAdBreak adBreak;
  adBreak.setRawVAST(vastWithEverything());
  ASSERT_TRUE(parser.parseDataInBreak(adBreak));
  ASSERT_FALSE(adBreak.advertArray().empty());

  EXPECT_EQ(mappedCurl(), std::vector<std::string>{});
  // No load was even tried: the library could still be chosen.
  EXPECT_TRUE(setCurlLibraryNameForTesting(kLibrary));
}

// Without a usable libcurl every request fails on the normal road, with dlerror's reason, and
// nothing reaches the server.
TEST(CurlLoadingTest, WithoutLibcurlEveryRequestFailsNamingTheReason) {
  SKIP_WHEN_LINKED();
  LoopbackServer server;
  server.route("/beacon", LoopbackResponse::text("", 204));
  HttpSession session;
  for (const std::string& url :
       {server.url("/beacon"), server.url("/beacon?again=1"), std::string("http://[::1]:9/")}) {
    SCOPED_TRACE(url);
    const Outcome outcome = fetch(session, url);
    ASSERT_TRUE(outcome.error) << outcome;
    EXPECT_TRUE(outcome.failedWith(HttpErrorCode::Unknown)) << outcome;
    const std::string description = outcome.error->description.value_or("");
    EXPECT_NE(description.find("libcurl cannot be"), std::string::npos) << outcome;
    EXPECT_NE(description.find(kReason), std::string::npos) << outcome;
    EXPECT_FALSE(outcome.response);
  }
  EXPECT_EQ(server.requestCount(), 0u);
  ASSERT_TRUE(curlLibraryFailure());
  EXPECT_EQ(mappedCurl(), std::vector<std::string>{});
  // The table still answers, with stand-ins that fail rather than crash.
  EXPECT_EQ(curl().easy_init(), nullptr);
  EXPECT_EQ(curl().multi_init(), nullptr);
  EXPECT_NE(curl().easy_setopt(nullptr, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
  EXPECT_NE(curl().multi_wakeup(nullptr), CURLM_OK);
}

}  // namespace
}  // namespace quorin::platform
