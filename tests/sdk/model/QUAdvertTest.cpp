/*
 * Checks how an advert answers questions from the parts it holds: its linear creative, its
 * overlays, its markers and its plain text fields. Event lookups combine reports from the linear
 * creative with those of matching active overlays, icon lookups are passed on to the linear
 * creative, and impressions are paired by position with the reports of the first marker. The tests
 * build these parts as shared objects and mostly compare pointers, so they prove which object was
 * returned and in what order.
 */
#include "sdk/model/QUAdvert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {
namespace {

// Without a URL the report's source stays absent, which the impression tests rely on to get an
// entry with no value.
std::shared_ptr<QUReport> report(QNETrackingEvent type,
                                 std::optional<std::string> url = std::nullopt) {
  auto r = std::make_shared<QUReport>();
  r->setType(type);
  r->setSource(std::move(url));
  return r;
}

// The identifier may be absent, because an overlay without one must be kept apart from an overlay
// whose identifier is merely different.
std::shared_ptr<QUCreative> overlay(std::optional<std::string> id, bool inactive = false) {
  auto c = std::make_shared<QUCreative>();
  c->setCreativeId(std::move(id));
  c->setInactive(inactive);
  return c;
}

TEST(QUAdvert, NewAdvertIsActiveAndEmpty) {
  QUAdvert advert;
  EXPECT_TRUE(advert.isActive());
  EXPECT_TRUE(advert.nonlinearCreatives().empty());
  EXPECT_TRUE(advert.impressionIds().empty());
  EXPECT_TRUE(advert.mediaFiles().empty());
  EXPECT_TRUE(advert.trackingMarkers().empty());
  EXPECT_FALSE(advert.firstTrackingMarker());
  EXPECT_FALSE(advert.linearCreative());
  EXPECT_FALSE(advert.pricing());
  EXPECT_EQ(advert.errorCode(), 0);
  EXPECT_FALSE(advert.isFiller());
  EXPECT_EQ(advert.start(), 0.0);
  EXPECT_EQ(advert.end(), 0.0);
}

// One advert whose linear creative has two pause reports, a mute report and start reports on
// a time marker, and four overlays: "c1" active with a pause report, "c2" inactive with one,
// a second "c1" with one, and one without an identifier.
class EventsForEventType : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test and calls this after the fields below are
  // initialised, so the reports already exist here and changes to the advert do not reach the next
  // test.
  void SetUp() override {
    auto linear = std::make_shared<QUCreative>();
    linear->trackingEvents() = {linearPause1, linearMute, linearPause2};
    auto marker = std::make_shared<QUTimelineMarker>(0.0);
    // This start report hangs on a marker and not in trackingEvents(), so looking up QNEStartEvent
    // must come back empty even though the creative has one.
    marker->addTrackingEvent(report(QNEStartEvent));
    linear->timeBasedTrackingEvents().push_back(marker);
    advert.setLinearCreative(linear);

    auto c1 = overlay("c1");
    c1->trackingEvents() = {c1Pause, report(QNECloseEvent)};
    auto startMarker = std::make_shared<QUTimelineMarker>(0.0);
    startMarker->addTrackingEvent(report(QNEStartEvent));
    c1->timeBasedTrackingEvents().push_back(startMarker);
    auto c2 = overlay("c2", true);
    c2->trackingEvents() = {c2Pause};
    auto c1Again = overlay("c1");
    c1Again->trackingEvents() = {c1AgainPause};
    auto unnamed = overlay(std::nullopt);
    // This report is not kept in a field because no expected list contains it. If an empty or
    // absent identifier ever matched the unnamed overlay, it would turn up as an extra element.
    unnamed->trackingEvents() = {report(QNEPauseEvent)};
    advert.nonlinearCreatives() = {c1, c2, c1Again, unnamed};
  }

  // The pause reports have the same type and no URL, so only their addresses tell them apart.
  // Keeping them as fields lets the expected lists name the exact object and its position.
  std::shared_ptr<QUReport> linearPause1 = report(QNEPauseEvent);
  std::shared_ptr<QUReport> linearPause2 = report(QNEPauseEvent);
  std::shared_ptr<QUReport> linearMute = report(QNEMuteEvent);
  std::shared_ptr<QUReport> c1Pause = report(QNEPauseEvent);
  std::shared_ptr<QUReport> c2Pause = report(QNEPauseEvent);
  std::shared_ptr<QUReport> c1AgainPause = report(QNEPauseEvent);
  QUAdvert advert;
};

TEST_F(EventsForEventType, Selects) {
  using Reports = std::vector<std::shared_ptr<QUReport>>;
  // The linear creative's matches come first and do not depend on the identifier; overlays with
  // that identifier follow in list order. For "c1" this gives two linear reports, then one from
  // each of the two overlays named "c1". An identifier that matches no active overlay leaves just
  // the linear reports.
  const struct {
    QNETrackingEvent type;
    std::optional<std::string_view> id;
    Reports expected;
  } cases[] = {
      {QNEPauseEvent, std::nullopt, {linearPause1, linearPause2}},
      {QNEPauseEvent, "c1", {linearPause1, linearPause2, c1Pause, c1AgainPause}},
      {QNEPauseEvent, "c2", {linearPause1, linearPause2}},  // inactive overlay
      {QNEPauseEvent, "C1", {linearPause1, linearPause2}},  // exact match only
      {QNEPauseEvent, "", {linearPause1, linearPause2}},
      {QNEMuteEvent, "c1", {linearMute}},
      {QNEStartEvent, "c1", {}},  // progress reports live on markers and are never returned
      {QNEResumeEvent, "c1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(advert.eventsForEventType(c.type, c.id), c.expected)
        << trackingEventName(c.type) << " / " << c.id.value_or("(absent)");
  }
}

TEST_F(EventsForEventType, WithoutLinearCreativeOnlyOverlaysContribute) {
  // Removing the linear creative must not stop the search: the overlays are still visited, and the
  // missing part simply adds nothing.
  advert.setLinearCreative(nullptr);
  EXPECT_EQ(advert.eventsForEventType(QNEPauseEvent, "c1"),
            (std::vector<std::shared_ptr<QUReport>>{c1Pause, c1AgainPause}));
  // Without an identifier no overlay is chosen, so with the linear creative gone the list is
  // empty.
  EXPECT_TRUE(advert.eventsForEventType(QNEPauseEvent, std::nullopt).empty());
}

TEST(QUAdvert, IconLookupsGoToTheLinearCreative) {
  QUAdvert advert;
  // With no linear creative to ask, the three lookups answer absent instead of failing.
  EXPECT_FALSE(advert.iconWithIdentifier(1001));
  EXPECT_FALSE(advert.clickReportsForIcon(1001));
  EXPECT_FALSE(advert.viewReportsForIcon(1001));

  auto linear = std::make_shared<QUCreative>();
  auto icon = std::make_shared<QUIcon>();
  icon->setIdentifier(1001);
  auto click = report(QNEIconClickTrackingEvent, "http://127.0.0.1/ic");
  auto view = report(QNEIconViewTrackingEvent, "http://127.0.0.1/iv");
  icon->clickTrackingUrls().push_back(click);
  icon->viewTrackingUrls().push_back(view);
  linear->industryIcons().push_back(icon);
  advert.setLinearCreative(linear);

  EXPECT_EQ(advert.iconWithIdentifier(1001), icon);
  EXPECT_EQ(advert.clickReportsForIcon(1001), (std::vector<std::shared_ptr<QUReport>>{click}));
  EXPECT_EQ(advert.viewReportsForIcon(1001), (std::vector<std::shared_ptr<QUReport>>{view}));
  // An icon that does not exist gives an absent result. The linear creative is there, so this case
  // is separate from the one at the top of the test.
  EXPECT_FALSE(advert.clickReportsForIcon(7));
}

TEST(QUAdvert, NonlinearCreativeWithIdentifier) {
  QUAdvert advert;
  auto unnamed = overlay(std::nullopt);
  auto first = overlay("x");
  auto second = overlay("x");
  advert.nonlinearCreatives() = {unnamed, first, second};
  // The unnamed overlay is passed over and the first of the two equal identifiers wins. Comparison
  // is exact, so "X" finds nothing.
  EXPECT_EQ(advert.nonlinearCreativeWithIdentifier("x"), first);
  EXPECT_FALSE(advert.nonlinearCreativeWithIdentifier("X"));
  // An empty identifier is a value of its own and does not match an overlay whose identifier is
  // absent.
  EXPECT_FALSE(advert.nonlinearCreativeWithIdentifier(""));
}

TEST(QUAdvert, ResourcesLoadedWhenThereAreNoOverlays) {
  QUAdvert advert;
  // "Loaded" means that no overlay is still waiting, so an advert without overlays counts as
  // loaded. A single overlay whose load has not begun turns the answer to false.
  EXPECT_TRUE(advert.nonLinearResourcesHaveBeenLoaded());
  advert.nonlinearCreatives().push_back(overlay("a"));
  EXPECT_FALSE(advert.nonLinearResourcesHaveBeenLoaded());
}

TEST(QUAdvert, ImpressionsAbsentWithoutIds) {
  QUAdvert advert;
  auto marker = std::make_shared<QUTimelineMarker>(0.0);
  marker->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/i"));
  advert.trackingMarkers().push_back(marker);
  // The ids decide whether there is a result at all: without them it is absent, although the
  // marker does hold an impression report with a URL.
  EXPECT_FALSE(advert.impressions());
}

TEST(QUAdvert, ImpressionsPairIdsWithTheFirstMarkersReports) {
  QUAdvert advert;
  // Ids and reports are matched by index: "imp-a" takes report 0, "imp-b" report 1 and "imp-c"
  // report 2.
  advert.impressionIds() = {"imp-a", "imp-b", "imp-c"};
  auto marker = std::make_shared<QUTimelineMarker>(0.0);
  marker->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/a"));
  // A report without a URL still uses up its index. Were it skipped, "imp-b" would wrongly receive
  // the URL ending in "/c".
  marker->addTrackingEvent(report(QNEImpressionEvent));  // no URL
  marker->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/c"));
  // Reports on a later marker take no part in the pairing, even when they are impressions.
  auto later = std::make_shared<QUTimelineMarker>(5.0);
  later->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/not-this"));
  advert.trackingMarkers() = {marker, later};

  const QNImpressionMap expected = {
      {"imp-a", "http://127.0.0.1/a"}, {"imp-b", std::nullopt}, {"imp-c", "http://127.0.0.1/c"}};
  EXPECT_EQ(advert.impressions(), expected);
}

TEST(QUAdvert, ImpressionsWithMoreIdsThanReportsOrRepeatedIds) {
  QUAdvert advert;
  // Index 0 stores "0" with the first URL. Index 1 repeats "0", so the second URL is dropped, and
  // index 2 lies past the two reports, so "tail" has no URL.
  advert.impressionIds() = {"0", "0", "tail"};
  auto marker = std::make_shared<QUTimelineMarker>(0.0);
  marker->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/first"));
  marker->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/second"));
  advert.trackingMarkers().push_back(marker);
  // The first report of a repeated id decides; an id past the last report has no URL.
  const QNImpressionMap expected = {{"0", "http://127.0.0.1/first"}, {"tail", std::nullopt}};
  EXPECT_EQ(advert.impressions(), expected);

  QUAdvert withoutMarker;
  withoutMarker.impressionIds() = {"x"};
  // Having ids but no marker still gives a map. The id is listed without a URL, unlike the absent
  // result of an advert that has no ids.
  EXPECT_EQ(withoutMarker.impressions(), (QNImpressionMap{{"x", std::nullopt}}));
}

TEST(QUAdvert, AdvertProperty) {
  QUAdvert advert;
  advert.setSequence(std::string("2"));
  advert.setDesc(std::string("A description"));
  advert.setAdSystem(std::string("System"));
  advert.setAdvertiser(std::string("Acme"));
  advert.setAdTitle(std::string("Title"));
  advert.setSurvey(std::string("http://127.0.0.1/survey"));
  advert.setExtensionData(std::string("<Extensions/>"));
  // Keys are matched exactly, including case, and do not follow the setter names: "Description"
  // reads what setDesc() stored and "Extensions" what setExtensionData() stored. Only "sequence"
  // is written in lower case. Near misses such as "Sequence" count as unknown and give an empty
  // string.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"sequence", "2"},
      {"Description", "A description"},
      {"AdSystem", "System"},
      {"Advertiser", "Acme"},
      {"AdTitle", "Title"},
      {"Survey", "http://127.0.0.1/survey"},
      {"Extensions", "<Extensions/>"},
      {"description", ""},
      {"Sequence", ""},
      {"ExtensionData", ""},
      {"", ""},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(advert.advertProperty(key), expected) << key;
  }
}

TEST(QUAdvert, KnownPropertyWithoutValueIsAbsentNotEmpty) {
  QUAdvert advert;
  // These seven keys are recognised, so a field that was not set answers absent.
  for (std::string_view key :
       {"sequence", "Description", "AdSystem", "Advertiser", "AdTitle", "Survey", "Extensions"}) {
    EXPECT_EQ(advert.advertProperty(key), std::nullopt) << key;
  }
  // An unknown key gives an empty string, so a caller can tell it from a known key that has no
  // value.
  EXPECT_EQ(advert.advertProperty("Unknown"), std::string());
}

TEST(QUAdvert, PublicView) {
  auto advert = std::make_shared<QUAdvert>();
  advert->setIdentifier(std::string("ad-1"));
  advert->setStart(100);
  advert->setEnd(115.5);
  auto properties = std::make_shared<QUUIProperties>();
  advert->setUiProperties(properties);
  auto pricing = std::make_shared<QUPricing>();
  advert->setPricing(pricing);
  auto linear = std::make_shared<QUCreative>();
  advert->setLinearCreative(linear);
  auto a = overlay("a");
  auto b = overlay("b");
  advert->nonlinearCreatives() = {a, b};
  advert->setIsFiller(true);

  // The view is the same object seen through its public interface, not a copy, so the change made
  // through it below must show on the advert.
  std::shared_ptr<QNAdvert> view = advert;
  EXPECT_EQ(view->advertIdentifier(), "ad-1");
  EXPECT_EQ(view->advertStart(), 100);
  EXPECT_EQ(view->advertEnd(), 115.5);
  // 115.5 - 100 is exactly 15.5 in binary, so no tolerance is needed.
  EXPECT_EQ(view->advertDuration(), 15.5);
  EXPECT_EQ(view->userInterfaceProperties(), properties);
  EXPECT_EQ(view->advertPricing(), pricing);
  EXPECT_EQ(view->linearCreativeElement(), linear);
  // The overlays come back in their original order, converted to the interface type. The expected
  // vector converts a and b the same way, so the comparison is by object.
  EXPECT_EQ(view->nonlinearCreativeElements(),
            (std::vector<std::shared_ptr<QNNonLinearCreative>>{a, b}));
  EXPECT_TRUE(view->isFiller());
  EXPECT_TRUE(view->isAdvertActive());
  view->setAdvertActive(false);
  EXPECT_FALSE(advert->isActive());
  EXPECT_FALSE(view->isAdvertActive());
}

}  // namespace
}  // namespace quorin
