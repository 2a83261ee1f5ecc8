// Every exchange of the stand-in service, over real HTTP on 127.0.0.1.
// The requests are made with cpp-httplib's client; the platform HTTP client was not yet
// available when these tests were written.
#include "tools/service/AdInsertionService.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "hostplayer/MpegTsId3Reader.h"

namespace quorin::service {
namespace {

// A service on the shipped scenario `name`, on a clock that the test moves by hand.
class Service {
 public:
  explicit Service(const std::string& name) {
    std::string error;
    auto scenario = Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + name, error);
    EXPECT_TRUE(scenario) << error;
    AdInsertionService::Options options;
    options.clock = [this] { return now.load(); };
    service = std::make_unique<AdInsertionService>(scenario.value_or(Scenario{}), options);
    EXPECT_TRUE(service->start(error)) << error;
    client = std::make_unique<httplib::Client>("127.0.0.1", service->port());
    client->set_read_timeout(10, 0);
  }

  AdInsertionService* operator->() { return service.get(); }

  // The path and query of one of the service's URLs.
  std::string path(const std::string& url) const { return url.substr(service->baseUrl().size()); }

  httplib::Result get(const std::string& url, const httplib::Headers& headers = {}) {
    return client->Get(path(url), headers);
  }

  std::string newSession() {
    auto res = get(service->sessionInitUrl());
    EXPECT_TRUE(res);
    return res ? res->get_header_value("X-QUORIN-CSM-SESSION-ID") : std::string();
  }

  std::atomic<double> now{0.0};
  std::unique_ptr<AdInsertionService> service;
  std::unique_ptr<httplib::Client> client;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::uint8_t> bytes(const std::string& body) { return std::vector<std::uint8_t>(body.begin(), body.end()); }

TEST(AdInsertionServiceTest, SessionRequestAnswersTheNodeAndAFreshSession) {
  Service s("live-two-breaks");
  auto first = s.get(s->sessionInitUrl());
  auto second = s.get(s->sessionInitUrl());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("X-QUORIN-CSM-NODE"), "127.0.0.1:" + std::to_string(s->port()));
  EXPECT_EQ(first->get_header_value("X-QUORIN-CSM-NODE"), s->hostPort());
  const std::string a = first->get_header_value("X-QUORIN-CSM-SESSION-ID");
  const std::string b = second->get_header_value("X-QUORIN-CSM-SESSION-ID");
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(first->body, "");
  EXPECT_EQ(s->sessions(), (std::vector<std::string>{a, b}));
  const auto records = s->requests(ServiceRoute::SessionInit);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sessionId, a);
  EXPECT_EQ(records[0].status, 200);
  EXPECT_EQ(records[0].path, "/csm/session");
}

TEST(AdInsertionServiceTest, LiveMasterPlaylistOnTheNodeUrlAndItsCheck) {
  Service s("live-two-breaks");
  const std::string id = s.newSession();
  auto master = s.get(s->nodeUrl(id) + "?token=x");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  EXPECT_EQ(master->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(master->body, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-QUORIN-ANALYTICS-URL:\"" + s->analyticsUrl(id) +
                              "\"\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nmedia.m3u8\n");
  EXPECT_EQ(s->requests(ServiceRoute::Master).at(0).sessionId, id);
  EXPECT_EQ(s->requests(ServiceRoute::Master).at(0).query, "token=x");

  auto ping = s.get(s->sourceUrl() + "?ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(s->requests(ServiceRoute::MasterPing).size(), 1u);

  auto unknown = s.get(s->nodeUrl("no-such-session"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // Without a session (a player on its own, or the SDK's proxy), the playlist opens one.
  auto plain = s.get(s->sourceUrl());
  ASSERT_TRUE(plain);
  ASSERT_EQ(s->sessions().size(), 2u);
  EXPECT_TRUE(contains(plain->body, "#EXT-X-QUORIN-ANALYTICS-URL:\"" + s->analyticsUrl(s->sessions()[1]) + "\""));
}

TEST(AdInsertionServiceTest, LivePollsAnnounceEachBreakOnceWithRetryAfter) {
  Service s("live-two-breaks");
  const std::string id = s.newSession();
  auto poll = [&] {
    auto res = s.get(s->analyticsUrl(id));
    EXPECT_TRUE(res);
    if (res) {
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->get_header_value("Retry-After"), "10");
    }
    return res ? res->body : std::string("(no answer)");
  };
  const std::string first = poll();  // break 1 starts at segment 10, 20 s in: within reach
  EXPECT_TRUE(contains(first, "id=\"live-201_QU_L201\""));
  EXPECT_TRUE(contains(first, "id=\"live-202_QU_L202\""));
  EXPECT_TRUE(contains(first, s->baseUrl() + "/beacon/impression?ad=L201&amp;session=" + id + "&amp;cb="));
  EXPECT_FALSE(contains(first, "{{"));
  EXPECT_EQ(poll(), "<VAST/>");  // break 2 (80 s in) is further than the 60 s look-ahead
  s.now = 20.0;
  EXPECT_TRUE(contains(poll(), "_QU_L203"));
  EXPECT_EQ(poll(), "<VAST/>");
  s.now = 70.0;  // the schedule repeats every 60 segments: break 1 again from 140 s
  EXPECT_TRUE(contains(poll(), "_QU_L201"));

  // A session that joins late is told of nothing that has already gone by.
  s.now = 100.0;
  const std::string late = s.newSession();
  auto res = s.get(s->analyticsUrl(late));
  ASSERT_TRUE(res);
  EXPECT_TRUE(contains(res->body, "_QU_L201"));
  EXPECT_EQ(s.get(s->analyticsUrl(late))->body, "<VAST/>");  // its break 2 is 200 s in

  EXPECT_EQ(s.get(s->analyticsUrl("nobody"))->status, 404);
  EXPECT_EQ(s.get(s->vmapAnalyticsUrl(id))->status, 404);  // not a start-over stream
}

TEST(AdInsertionServiceTest, LivePlaylistSlidesWithTheClockAndAdvertSegmentsCarryTheirFrames) {
  Service s("live-two-breaks");
  EXPECT_EQ(s.get(s->mediaPlaylistUrl())->body,
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXTINF:2.000,\nseg-0.ts\n#EXTINF:2.000,\nseg-1.ts\n#EXTINF:2.000,\nseg-2.ts\n"
            "#EXTINF:2.000,\nseg-3.ts\n#EXTINF:2.000,\nseg-4.ts\n");
  s.now = 21.0;
  EXPECT_EQ(s->publishedSegments(), 15);
  const std::string playlist = s.get(s->mediaPlaylistUrl())->body;
  EXPECT_TRUE(contains(playlist, "#EXT-X-MEDIA-SEQUENCE:10\n#EXTINF:2.000,\nseg-10.ts\n"));
  EXPECT_TRUE(contains(playlist, "seg-14.ts\n"));
  EXPECT_FALSE(contains(playlist, "seg-15.ts"));

  auto segment = s.get(s->segmentUrl(12));
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->status, 200);
  EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");
  const auto read = kivo::MpegTsId3Reader::read(bytes(segment->body));
  ASSERT_TRUE(read.ok()) << read.fault->message;
  ASSERT_EQ(read.tags.size(), 1u);
  EXPECT_EQ(read.tags[0].pts, std::uint64_t((10 + 24) * 90000));
  std::vector<std::pair<std::string, std::string>> frames;
  for (const auto& f : read.tags[0].frames) frames.emplace_back(f.id, f.text().value_or("?"));
  EXPECT_EQ(frames, (std::vector<std::pair<std::string, std::string>>{
                        {"YMID", "L201"}, {"YTYP", "M"}, {"YSEQ", "3:5"}, {"YDUR", "10"}}));

  const auto content = kivo::MpegTsId3Reader::read(bytes(s.get(s->segmentUrl(9))->body));
  EXPECT_TRUE(content.ok());
  EXPECT_TRUE(content.tags.empty());
  EXPECT_EQ(s.get(s->segmentUrl(15))->status, 404);  // not published yet
}

TEST(AdInsertionServiceTest, OnDemandSourceAnswersTheTimelineAndTheStreamItNames) {
  Service s("vod-pre-mid-post");
  auto vmap = s.get(s->sourceUrl());
  ASSERT_TRUE(vmap);
  EXPECT_EQ(vmap->status, 200);
  EXPECT_EQ(vmap->get_header_value("Content-Type"), "application/xml");
  EXPECT_TRUE(contains(vmap->body, "<quorin:Stream urlDomain=\"" + s->hostPort() + "\" urlSuffix=\"" +
                                       s.path(s->masterPlaylistUrl()) + "\" duration=\"00:10:00.000\"/>"));
  EXPECT_TRUE(contains(vmap->body, s->baseUrl() + "/beacon/impression?ad=V101&amp;cb=%5BCACHEBUSTING%5D"));
  EXPECT_FALSE(contains(vmap->body, "{{"));

  // Asked for gzip, as the SDK asks, the document travels compressed and reads the same.
  auto zipped = s.get(s->sourceUrl(), {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped->body, vmap->body);

  auto master = s.get(s->masterPlaylistUrl());
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  EXPECT_FALSE(contains(master->body, "ANALYTICS"));
  const std::string media = s.get(s->mediaPlaylistUrl())->body;
  EXPECT_TRUE(contains(media, "#EXT-X-PLAYLIST-TYPE:VOD\n"));
  EXPECT_TRUE(contains(media, "#EXTINF:6.000,\nseg-99.ts\n#EXT-X-ENDLIST\n"));
  EXPECT_FALSE(contains(media, "seg-100.ts"));
  const auto segment = kivo::MpegTsId3Reader::read(bytes(s.get(s->segmentUrl(99))->body));
  EXPECT_TRUE(segment.ok());
  EXPECT_TRUE(segment.tags.empty());
  EXPECT_EQ(s.get(s->segmentUrl(100))->status, 404);
  EXPECT_TRUE(s->sessions().empty());
}

TEST(AdInsertionServiceTest, StartOverTimelineGrowsOneBreakPerPoll) {
  Service s("startover-growing");
  auto vmap = s.get(s->sourceUrl());
  ASSERT_TRUE(vmap);
  EXPECT_TRUE(contains(vmap->body, "urlSuffix=\"" + s.path(s->masterPlaylistUrl()) + "?profile=main\""));
  const std::string id = s.newSession();
  const std::vector<std::string> expectedBreaks = {"00:03:00.000", "00:06:00.000", "00:09:00.000"};
  for (const auto& offset : expectedBreaks) {
    auto update = s.get(s->vmapAnalyticsUrl(id));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, 200);
    EXPECT_EQ(update->get_header_value("Retry-After"), "10");
    EXPECT_TRUE(contains(update->body, "<vmap:AdBreak timeOffset=\"" + offset + "\""));
    EXPECT_FALSE(contains(update->body, "urlDomain"));
    EXPECT_TRUE(contains(update->body, "&amp;session=" + id + "&amp;"));
  }
  // Once the scenario's updates are spent, polls answer an update that adds nothing.
  auto idle = s.get(s->vmapAnalyticsUrl(id));
  ASSERT_TRUE(idle);
  EXPECT_TRUE(contains(idle->body, "<quorin:Stream/>"));
  EXPECT_FALSE(contains(idle->body, "AdBreak"));
  EXPECT_EQ(idle->get_header_value("Retry-After"), "10");
  // Each session has its own sequence of updates.
  EXPECT_TRUE(contains(s.get(s->vmapAnalyticsUrl(s.newSession()))->body, "00:03:00.000"));

  // The stream the SDK builds: the VMAP's suffix with the session before its query.
  auto master = s.get(s->nodeUrl(id) + "?profile=main");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  auto countSegments = [&] {
    const std::string media = s.get(s->mediaPlaylistUrl())->body;
    EXPECT_TRUE(contains(media, "#EXT-X-PLAYLIST-TYPE:EVENT\n"));
    EXPECT_FALSE(contains(media, "ENDLIST"));
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = media.find("#EXTINF", pos)) != std::string::npos; ++pos) ++n;
    return n;
  };
  EXPECT_EQ(countSegments(), 20u);  // the two minutes already there
  s.now = 12.5;
  EXPECT_EQ(countSegments(), 22u);
  EXPECT_EQ(s.get(s->analyticsUrl(id))->status, 404);  // not a live stream
}

TEST(AdInsertionServiceTest, RedirectsPointAtTheSourceWithoutFollowingThemselves) {
  Service s("vod-pre-mid-post");
  struct Case {
    std::string url;
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {s->redirectUrl(), 302, s->sourceUrl()},
      {s->redirectUrl() + "/relative", 302, s.path(s->sourceUrl())},
      {s->redirectUrl() + "/chain", 302, s->redirectUrl()},
  };
  for (const auto& c : cases) {
    auto res = s.get(c.url);
    ASSERT_TRUE(res) << c.url;
    EXPECT_EQ(res->status, c.status) << c.url;
    EXPECT_EQ(res->get_header_value("Location"), c.location) << c.url;
  }
  s.client->set_follow_location(true);
  auto followed = s.get(s->redirectUrl() + "/chain");
  ASSERT_TRUE(followed);
  EXPECT_TRUE(contains(followed->body, "<vmap:VMAP"));
  EXPECT_EQ(s->requests(ServiceRoute::Redirect).size(), 5u);
}

TEST(AdInsertionServiceTest, BeaconsAreAnsweredAndRecordedWithTheirArrival) {
  Service s("vod-pre-mid-post");
  std::atomic<int> observed{0};
  s->setRequestObserver([&](const RequestRecord& r) {
    if (r.route == ServiceRoute::Beacon) ++observed;
  });
  s.now = 12.5;
  auto res = s.get(s->baseUrl() + "/beacon/impression?ad=V101&cb=48213377&asset=http://h/a.mp4",
                   {{"User-Agent", "QUVideoPlayer/2.0"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  s.now = 20.0;
  ASSERT_TRUE(s.get(s->baseUrl() + "/beacon/tracking/pause?ad=V101&ph=00:00:03.250", {{"User-Agent", ""}}));
  ASSERT_TRUE(s->waitForRequests(ServiceRoute::Beacon, 2, 5.0));
  const auto beacons = s->beacons();
  ASSERT_EQ(beacons.size(), 2u);
  EXPECT_EQ(beacons[0].path, "/beacon/impression");
  EXPECT_EQ(beacons[0].query, "ad=V101&cb=48213377&asset=http://h/a.mp4");
  EXPECT_EQ(beacons[0].queryValue("cb"), "48213377");
  EXPECT_EQ(beacons[0].queryValue("asset"), "http://h/a.mp4");
  EXPECT_EQ(beacons[0].queryValue("none"), "");
  EXPECT_EQ(beacons[0].userAgent, "QUVideoPlayer/2.0");
  EXPECT_EQ(beacons[0].header("user-agent"), "QUVideoPlayer/2.0");
  EXPECT_EQ(beacons[0].time, 12.5);
  EXPECT_EQ(beacons[0].status, 204);
  EXPECT_EQ(beacons[1].path, "/beacon/tracking/pause");
  EXPECT_EQ(beacons[1].queryValue("ph"), "00:00:03.250");
  EXPECT_EQ(beacons[1].time, 20.0);
  EXPECT_EQ(observed.load(), 2);
  s->clearRecords();
  EXPECT_TRUE(s->beacons().empty());
}

TEST(AdInsertionServiceTest, UnknownPathsAreAnswered404AndRecorded) {
  Service s("vod-pre-mid-post");
  for (const std::string path : {"/nothing", "/vod/vod-pre-mid-post/seg-x.ts", "/live/vod-pre-mid-post/1001.m3u8",
                                 "/vod/vod-pre-mid-post/seg-99999999999999999999.ts"}) {
    auto res = s.client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
  EXPECT_EQ(s->requests(ServiceRoute::Unknown).size(), 4u);
}

TEST(AdInsertionServiceTest, FaultsChangeTheAnswersOfOneRoute) {
  Service s("live-two-breaks");
  const std::string id = s.newSession();
  struct Case {
    const char* name;
    ServiceRoute route;
    std::string url;
    Fault fault;
    std::function<void(const httplib::Response&)> check;
  };
  const std::vector<Case> cases = {
      {"status", ServiceRoute::SessionInit, s->sessionInitUrl(), Fault::withStatus(503),
       [](const httplib::Response& r) {
         EXPECT_EQ(r.status, 503);
         EXPECT_TRUE(r.has_header("X-QUORIN-CSM-SESSION-ID"));
       }},
      {"missing header", ServiceRoute::SessionInit, s->sessionInitUrl(), Fault::withoutHeader("x-quorin-csm-session-id"),
       [](const httplib::Response& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_FALSE(r.has_header("X-QUORIN-CSM-SESSION-ID"));
         EXPECT_TRUE(r.has_header("X-QUORIN-CSM-NODE"));
       }},
      {"garbled header", ServiceRoute::LiveAnalytics, s->analyticsUrl(id), Fault::withHeader("Retry-After", "soon"),
       [](const httplib::Response& r) {
         EXPECT_EQ(r.get_header_value("Retry-After"), "soon");
         EXPECT_EQ(r.get_header_value_count("Retry-After"), 1u);
       }},
      {"malformed body", ServiceRoute::LiveAnalytics, s->analyticsUrl(id), Fault::withBody("<VAST><Ad"),
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body, "<VAST><Ad");
         EXPECT_EQ(r.get_header_value("Retry-After"), "10");
       }},
      {"empty body", ServiceRoute::Master, s->nodeUrl(id), Fault::withEmptyBody(),
       [](const httplib::Response& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body, "");
         EXPECT_EQ(r.get_header_value("Content-Length"), "0");
       }},
      {"truncated body", ServiceRoute::Master, s->nodeUrl(id), Fault::withTruncatedBody(),
       [&](const httplib::Response& r) {
         const std::string whole = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-QUORIN-ANALYTICS-URL:\"" + s->analyticsUrl(id) +
                                   "\"\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nmedia.m3u8\n";
         EXPECT_EQ(r.body, whole.substr(0, whole.size() / 2));
       }},
      {"beacon failure", ServiceRoute::Beacon, s->baseUrl() + "/beacon/impression", Fault::withStatus(500),
       [](const httplib::Response& r) { EXPECT_EQ(r.status, 500); }},
      {"redirect without target", ServiceRoute::Redirect, s->redirectUrl(), Fault::withoutHeader("Location"),
       [](const httplib::Response& r) {
         EXPECT_EQ(r.status, 302);
         EXPECT_FALSE(r.has_header("Location"));
       }},
  };
  for (const auto& c : cases) {
    s->setFault(c.route, c.fault.forRequests(1));
    auto faulty = s.get(c.url);
    ASSERT_TRUE(faulty) << c.name;
    c.check(*faulty);
    // A fault for one request clears itself.
    auto normal = s.get(c.url);
    ASSERT_TRUE(normal) << c.name;
    EXPECT_NE(normal->status, 503) << c.name;
    EXPECT_NE(normal->status, 500) << c.name;
  }
  // Until cleared, a fault lasts.
  s->setFault(ServiceRoute::SessionInit, Fault::withStatus(500).andWithoutHeader("X-QUORIN-CSM-NODE"));
  EXPECT_EQ(s.get(s->sessionInitUrl())->status, 500);
  EXPECT_EQ(s.get(s->sessionInitUrl())->status, 500);
  EXPECT_FALSE(s.get(s->sessionInitUrl())->has_header("X-QUORIN-CSM-NODE"));
  s->clearFaults();
  EXPECT_EQ(s.get(s->sessionInitUrl())->status, 200);
}

TEST(AdInsertionServiceTest, ADroppedConnectionGivesTheClientNoAnswer) {
  Service s("vod-pre-mid-post");
  s->setFault(ServiceRoute::Vmap, Fault::withDroppedConnection().forRequests(1));
  auto dropped = s.get(s->sourceUrl());
  EXPECT_FALSE(dropped);
  EXPECT_NE(dropped.error(), httplib::Error::Success);
  auto next = s.get(s->sourceUrl());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  const auto records = s->requests(ServiceRoute::Vmap);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].status, 0);
  EXPECT_EQ(records[1].status, 200);
}

TEST(AdInsertionServiceTest, DelaysHoldTheAnswerBackAndStopCutsThemShort) {
  Service s("vod-pre-mid-post");
  s->setFault(ServiceRoute::Vmap, Fault::withDelay(0.2).forRequests(1));
  const auto before = std::chrono::steady_clock::now();
  auto late = s.get(s->sourceUrl());
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));

  // A client that gives up first sees a time-out; stopping the service does not wait for
  // the rest of the delay.
  s->setFault(ServiceRoute::Vmap, Fault::withDelay(600));
  s.client->set_read_timeout(0, 100000);
  auto timedOut = s.get(s->sourceUrl());
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error(), httplib::Error::Read);
  ASSERT_TRUE(s->waitForRequests(ServiceRoute::Vmap, 1, 5.0));
  s->stop();
  EXPECT_EQ(s->requests(ServiceRoute::Vmap).size(), 2u);
}

TEST(AdInsertionServiceTest, AnswersManyClientsAtOnce) {
  Service s("live-two-breaks");
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", s->port());
      for (int i = 0; i < kEach; ++i) {
        auto session = client.Get("/csm/session");
        if (!session) continue;
        ids[t].push_back(session->get_header_value("X-QUORIN-CSM-SESSION-ID"));
        client.Get(("/beacon/tracking/start?t=" + std::to_string(t) + "&i=" + std::to_string(i)).c_str());
        client.Get(("/csm/analytics;jsessionid=" + ids[t].back()).c_str());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(s->beacons().size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(s->requests(ServiceRoute::LiveAnalytics).size(), std::size_t(kThreads * kEach));
}

TEST(AdInsertionServiceTest, StartFailsOnAPortInUse) {
  Service s("vod-pre-mid-post");
  std::string error;
  auto scenario = Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/vod-pre-mid-post", error);
  ASSERT_TRUE(scenario);
  AdInsertionService::Options options;
  options.port = s->port();
  AdInsertionService second(*scenario, options);
  EXPECT_FALSE(second.start(error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(s->port()));
  EXPECT_FALSE(s->start(error));  // already running
  EXPECT_EQ(error, "a service starts once");
}

TEST(AdInsertionServiceTest, KeepsTheNewestRecordsUpToItsLimit) {
  std::string error;
  auto scenario = Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/vod-pre-mid-post", error);
  ASSERT_TRUE(scenario);
  AdInsertionService::Options options;
  options.recordLimit = 3;
  AdInsertionService service(*scenario, options);
  ASSERT_TRUE(service.start(error)) << error;
  httplib::Client client("127.0.0.1", service.port());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Get(("/beacon/b?i=" + std::to_string(i)).c_str()));
  std::vector<std::string> queries;
  for (const auto& r : service.requests()) queries.push_back(r.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"i=2", "i=3", "i=4"}));
}

TEST(AdInsertionServiceTest, AdvertisesTheHostNameItIsGiven) {
  std::string error;
  auto scenario = Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/vod-pre-mid-post", error);
  ASSERT_TRUE(scenario);
  AdInsertionService::Options options;
  options.host = "csm-e.localhost";
  AdInsertionService service(*scenario, options);
  ASSERT_TRUE(service.start(error)) << error;
  httplib::Client client("127.0.0.1", service.port());
  auto vmap = client.Get("/vod/vod-pre-mid-post/1001.vmap");
  ASSERT_TRUE(vmap);
  EXPECT_TRUE(contains(vmap->body, "urlDomain=\"csm-e.localhost:" + std::to_string(service.port()) + "\""));
  EXPECT_EQ(service.sourceUrl(), "http://csm-e.localhost:" + std::to_string(service.port()) + "/vod/vod-pre-mid-post/1001.vmap");
}

}  // namespace
}  // namespace quorin::service
