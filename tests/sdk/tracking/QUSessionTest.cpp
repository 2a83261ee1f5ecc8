#include <gtest/gtest.h>

#include "sdk/tracking/QUSession.h"

namespace quorin {
namespace {

platform::Url url(const char* text) {
  auto parsed = platform::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

std::string text(const std::optional<platform::Url>& u) {
  return u ? u->absoluteString() : "<absent>";
}

TEST(QUSessionTest, StreamIdentifierFromServiceHosts) {
  QNSessionProperties withPatterns;
  withPatterns.setCsmPatterns(std::vector<std::string>{"^cdn[0-9]+"});
  struct Case {
    const char* url;
    const QNSessionProperties* properties;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"http://eu.csm-e.example/csm/12345.m3u8", nullptr, "12345"},
      {"https://vod-e.example/v/a.b.c", nullptr, "a"},
      {"https://x.csm.quorin.net/live/abc", nullptr, "abc"},
      {"http://cdn7.example/csm/9.m3u8", &withPatterns, "9"},
      {"http://cdn7.example/csm/9.m3u8", nullptr, std::nullopt},
      {"http://xcdn7.example/csm/9.m3u8", &withPatterns, std::nullopt},
      {"http://plain.example/csm/12345.m3u8", nullptr, std::nullopt},
      {"file:///csm-e/12345.m3u8", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QUSession::streamIdForCSMURL(url(c.url), c.properties), c.id) << c.url;
  }
}

TEST(QUSessionTest, ServiceDomainIsASetting) {
  const auto saved = QUSession::serviceDomainPattern();
  QUSession::setServiceDomainPattern("^127\\.0\\.0\\.1$");
  EXPECT_EQ(QUSession::streamIdForCSMURL(url("http://127.0.0.1:8080/s/77.m3u8"), nullptr), "77");
  QUSession::setServiceDomainPattern(saved);
  EXPECT_EQ(QUSession::streamIdForCSMURL(url("http://127.0.0.1:8080/s/77.m3u8"), nullptr),
            std::nullopt);
}

TEST(QUSessionTest, InitialisationUrlKeepsAnExplicitPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://csm-e.example/live/1.m3u8?x=1", "https://csm-e.example/csm/session"},
      {"http://127.0.0.1:8443/live/1.m3u8", "http://127.0.0.1:8443/csm/session"},
      {"http://[::1]:9000/live/1.m3u8", "http://[::1]:9000/csm/session"},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(text(QUSession::buildInitURL(url(source))), expected) << source;
  }
  EXPECT_FALSE(QUSession::buildInitURL(url("/relative/path")));
}

TEST(QUSessionTest, NodeAndMasterPlaylistUrls) {
  struct Case {
    const char* source;
    const char* node;
    const char* master;
  };
  const Case cases[] = {
      {"http://csm-e.example:81/live/a%20b/1.m3u8",
       "http://node.example:8443/live/a%20b/1.m3u8;jsessionid=S1",
       "http://node.example:8443/live/a%20b/1.m3u8?ping"},
      {"http://csm-e.example/live/1.m3u8?", "http://node.example:8443/live/1.m3u8;jsessionid=S1",
       "http://node.example:8443/live/1.m3u8?ping"},
      {"http://csm-e.example/live/1.m3u8?x=1&y=%2F",
       "http://node.example:8443/live/1.m3u8;jsessionid=S1?x=1&y=%2F",
       "http://node.example:8443/live/1.m3u8?ping"},
      {"http://csm-e.example/live/1.m3u8;old=1?x=1",
       "http://node.example:8443/live/1.m3u8;jsessionid=S1?x=1",
       "http://node.example:8443/live/1.m3u8?ping"},
  };
  for (const auto& c : cases) {
    QUSession session;
    session.setSource(url(c.source));
    session.setHostnode("node.example:8443");
    session.setSessionId("S1");
    EXPECT_EQ(text(session.nodeUrl()), c.node) << c.source;
    EXPECT_EQ(text(session.masterPlaylistUrl()), c.master) << c.source;
  }
}

// The failover URL is played as it is: nothing sends the player back to the node that failed.
TEST(QUSessionTest, FailoverForgetsTheServiceSessionAndNode) {
  QUSession session;
  session.setSource(url("http://csm-e.example/live/1.m3u8"));
  session.setIdentifier("1");
  session.setSessionId("S1");
  session.setHostnode("node.example");
  session.setSourceAsFailover(url("http://backup.example/live/f.m3u8"));
  EXPECT_TRUE(session.isFailoverUrl());
  EXPECT_TRUE(session.isFailover());
  EXPECT_FALSE(session.identifier());
  EXPECT_FALSE(session.sessionId());
  EXPECT_FALSE(session.hostnode());
  EXPECT_EQ(text(session.source()), "http://backup.example/live/f.m3u8");
  EXPECT_EQ(text(session.streamSource()), "http://backup.example/live/f.m3u8");
}

TEST(QUSessionTest, CurrentAdvertIsHeldWeakly) {
  QUSession session;
  auto advert = std::make_shared<QUAdvert>();
  session.setCurrentAdvert(advert);
  EXPECT_TRUE(session.isInAnAdvert());
  advert.reset();
  EXPECT_FALSE(session.isInAnAdvert());
  EXPECT_EQ(session.currentAdvert(), nullptr);
}

TEST(QUSessionTest, SplitQuery) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(QUSession::splitQuery("a=1&b&a=2"), (Map{{"a", "2"}, {"b", ""}}));
  EXPECT_EQ(QUSession::splitQuery(""), std::nullopt);
  EXPECT_EQ(QUSession::splitQuery("k%20x=v%3D1&e=x=y"), (Map{{"k x", "v=1"}, {"e", "x=y"}}));
  EXPECT_EQ(QUSession::splitQuery("a=1&a=%FF&%FF=3&c=4"), (Map{{"c", "4"}}))
      << "an undecodable value removes its key; an undecodable key is skipped";
}

TEST(QUSessionTest, BroadcastStreamAccessType) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/csm/extevent.123/x", "extevent.123"},
      {"http://h/csm/foo/bar", "live"},
      {"http://h/event.9/extlive/x", "extlive"},
      {"http://h/a/event.latest/live", "live"},
      {"http://h/a/extevent.latest/event.latest", "event.latest"},
      {"http://h/a/myevent.7/event.8", "myevent.7"},
  };
  for (const auto& [u, expected] : cases) {
    EXPECT_EQ(QUSession::broadcastStreamAccessTypeFromUrl(url(u)), expected) << u;
  }
}

}  // namespace
}  // namespace quorin
