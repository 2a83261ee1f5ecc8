/*
 * Covers a creative both as a container for tracking data and as the object behind two public
 * interfaces, QNNonLinearCreative and QNLinearCreative. Reports live in two places: progress types
 * sit on time markers, while player-driven types sit in a plain list, and the add and query
 * methods treat the two differently. The remaining tests check how a MIME type picks text or
 * bytes, how byte buffers are shared between threads, and how icons are found. Lists handed out by
 * the public interfaces are snapshots, whereas the internal accessors return the live lists.
 */
#include "sdk/model/QUCreative.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace quorin {
namespace {

// The URL lets a test tell two reports of the same type apart by content.
std::shared_ptr<QUReport> report(QNETrackingEvent type, std::string url = "http://127.0.0.1/r") {
  auto r = std::make_shared<QUReport>();
  r->setType(type);
  r->setSource(std::move(url));
  return r;
}

// An inactive marker stands for one that has already fired, so that tests can check which methods
// still take notice of it.
std::shared_ptr<QUTimelineMarker> marker(double start, bool active = true) {
  auto m = std::make_shared<QUTimelineMarker>(start);
  m->setIsActive(active);
  return m;
}

TEST(QUCreative, ContentTypes) {
  // The text must match exactly: different case, a trailing space or an unlisted image type gives
  // QNEUnknownMIMEType, as does an absent text.
  const std::pair<std::optional<std::string_view>, QNECreativeMIMEType> cases[] = {
      {"text/plain", QNETextPlain},
      {"text/html", QNETextHTML},
      {"image/gif", QNEImageGIF},
      {"image/jpeg", QNEImageJPEG},
      {"image/png", QNEImagePNG},
      {"application/x-javascript", QNEApplicationJavaScript},
      {"application/x-shockwave-flash", QNEApplicationFlash},
      {"doc/iframe", QNEDocIFrame},
      {"IMAGE/PNG", QNEUnknownMIMEType},
      {"image/png ", QNEUnknownMIMEType},
      {"image/svg+xml", QNEUnknownMIMEType},
      {"", QNEUnknownMIMEType},
      {std::nullopt, QNEUnknownMIMEType},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(QUCreative::stringToContentType(text), expected) << text.value_or("(absent)");
    QUCreative creative;
    // For the absent case the setter is not called, so the creative's initial state is what gets
    // checked.
    if (text) creative.setMimeType(std::string(*text));
    EXPECT_EQ(creative.contentType(), expected);
    EXPECT_EQ(creative.creativeMIMEType(), expected);
  }
}

TEST(QUCreative, NewCreativeIsEmpty) {
  QUCreative creative;
  EXPECT_TRUE(creative.timeBasedTrackingEvents().empty());
  EXPECT_TRUE(creative.trackingEvents().empty());
  EXPECT_TRUE(creative.industryIcons().empty());
  EXPECT_TRUE(creative.customClicks().empty());
  EXPECT_FALSE(creative.creativeId());
  EXPECT_FALSE(creative.source());
  EXPECT_FALSE(creative.uiProperties());
  EXPECT_EQ(creative.minimumDuration(), 0.0);
  EXPECT_FALSE(creative.inactive());
  EXPECT_FALSE(creative.byteData());
  EXPECT_FALSE(creative.resourceIsLoaded());
}

// What creativeElement() hands over, by MIME type: text for the two text types, the bytes
// for everything else.
TEST(QUCreative, CreativeElementByContentType) {
  const QNBytes bytes = {0x89, 'P', 'N', 'G'};
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"text/html", true},   {"text/plain", true},       {"image/jpeg", false},
      {"doc/iframe", false}, {"video/x-unknown", false}, {std::nullopt, false},
  };
  for (const auto& [mime, text] : cases) {
    SCOPED_TRACE(mime.value_or("(absent)"));
    QUCreative creative;
    creative.setMimeType(mime);
    creative.setStringData(std::string("<b>ad</b>"));
    // Text and bytes are both present in each case, so the MIME type alone can explain which one
    // is returned.
    creative.setByteData(bytes);
    const QNCreativeElement element = creative.creativeElement();
    if (text) {
      ASSERT_TRUE(std::holds_alternative<std::string>(element));
      EXPECT_EQ(std::get<std::string>(element), "<b>ad</b>");
    } else {
      ASSERT_TRUE(std::holds_alternative<QNSharedBytes>(element));
      // The variant holds a shared buffer, so it is dereferenced to compare contents and not
      // addresses.
      EXPECT_EQ(*std::get<QNSharedBytes>(element), bytes);
    }
  }
}

TEST(QUCreative, CreativeElementIsNothingWhenItsKindIsMissing) {
  QUCreative html;
  html.setMimeType(std::string("text/html"));
  html.setByteData(QNBytes{1, 2, 3});
  // The bytes are there, but text/html asks for text, so the answer is nothing; there is no
  // fallback to the other kind. The GIF case below is the mirror image.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(html.creativeElement()));

  QUCreative image;
  image.setMimeType(std::string("image/gif"));
  image.setStringData(std::string("not the image"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(image.creativeElement()));
}

TEST(QUCreative, ByteDataIsACopyAndHandedOutBuffersStayIntact) {
  QUCreative creative;
  QNBytes original = {1, 2, 3};
  creative.setByteData(original);
  // Changing the caller's vector after the call must not reach the creative, which keeps its own
  // copy.
  original[0] = 9;
  const QNSharedBytes first = creative.byteData();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (QNBytes{1, 2, 3}));

  creative.setByteData(QNBytes{4, 5});
  // Storing new bytes swaps in another buffer and leaves the old one alone. A reader that took the
  // first buffer can go on using it.
  EXPECT_EQ(*first, (QNBytes{1, 2, 3}));
  EXPECT_EQ(*creative.byteData(), (QNBytes{4, 5}));
}

// A download stores bytes on a delivery thread while the main thread reads them: every read
// sees one whole buffer, never a mixture.
TEST(QUCreative, ByteDataReadWhileAnotherThreadStores) {
  QUCreative creative;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Each buffer is filled with one repeated value, so a mixture of two writes would show as
      // bytes that differ. The remainder by 200 keeps the value within a byte.
      creative.setByteData(QNBytes(256, static_cast<std::uint8_t>(i % 200)));
    }
    done = true;
  });
  int reads = 0;
  // The second condition guarantees at least one read when the writer finishes before this loop
  // starts. It cannot spin for ever, because by then the last buffer is in place.
  while (!done || reads == 0) {
    // The result may be null until the first store, and such a pass is not counted as a read.
    if (QNSharedBytes bytes = creative.byteData()) {
      ASSERT_EQ(bytes->size(), 256u);
      // The local pointer keeps this buffer alive through the whole scan, even if the writer has
      // replaced it several times meanwhile.
      for (std::uint8_t b : *bytes) ASSERT_EQ(b, bytes->front());
      ++reads;
    }
  }
  writer.join();
  // The last round has i = 1999, and 1999 % 200 is 199. Joining first makes sure that this store
  // has happened.
  EXPECT_EQ(creative.byteData()->front(), 1999 % 200);
}

TEST(QUCreative, HasEventTypeLooksAtMarkersForProgressTypesOnly) {
  QUCreative creative;
  auto onMarker = marker(0.0);
  onMarker->addTrackingEvent(report(QNEStartEvent));
  onMarker->addTrackingEvent(report(QNEMuteEvent));  // a player-driven type on a marker
  creative.timeBasedTrackingEvents().push_back(onMarker);
  creative.trackingEvents().push_back(report(QNEPauseEvent));
  creative.trackingEvents().push_back(report(QNECompleteEvent));  // a progress type in the list

  EXPECT_TRUE(creative.hasEventType(QNEStartEvent));
  EXPECT_TRUE(creative.hasEventType(QNEPauseEvent));
  // Complete is a progress type, so only markers are searched and the report in the plain list
  // goes unnoticed. Mute is the reverse: it is looked for in the list, where there is none, and
  // the one on the marker does not count.
  EXPECT_FALSE(creative.hasEventType(QNECompleteEvent));
  EXPECT_FALSE(creative.hasEventType(QNEMuteEvent));
  EXPECT_FALSE(creative.hasEventType(QNEMidpointEvent));
}

TEST(QUCreative, AddTrackingEventKeepsOneReportPerTypeAndNoProgressReports) {
  QUCreative creative;
  auto pause = report(QNEPauseEvent, "http://127.0.0.1/pause1");
  EXPECT_TRUE(creative.addTrackingEvent(pause));
  // A second report of a type already held is refused even though its URL differs, and the first
  // one stays in place.
  EXPECT_FALSE(creative.addTrackingEvent(report(QNEPauseEvent, "http://127.0.0.1/pause2")));
  // A progress type has no place in this list. It is turned away, not moved to a marker, as the
  // empty marker list at the end confirms.
  EXPECT_FALSE(creative.addTrackingEvent(report(QNEStartEvent)));
  EXPECT_FALSE(creative.addTrackingEvent(nullptr));
  EXPECT_TRUE(creative.addTrackingEvent(report(QNEClickTrackingEvent)));
  // Five calls were made and two accepted: the first pause and the click report, in that order.
  ASSERT_EQ(creative.trackingEvents().size(), 2u);
  EXPECT_EQ(creative.trackingEvents()[0], pause);
  EXPECT_EQ(creative.trackingEvents()[1]->type(), QNEClickTrackingEvent);
  EXPECT_TRUE(creative.timeBasedTrackingEvents().empty());
}

TEST(QUCreative, AddTimeBasedTrackingEventJoinsAMarkerAtTheSameTimeEvenWhenInactive) {
  QUCreative creative;
  auto fired = marker(25.0, false);
  creative.timeBasedTrackingEvents().push_back(fired);
  auto midpoint = report(QNEMidpointEvent);

  // Markers are matched by time alone, whether active or not, so the report joins the existing
  // marker and no second one is made at 25.0.
  EXPECT_TRUE(creative.addTimeBasedTrackingEvent(midpoint, 25.0));
  ASSERT_EQ(creative.timeBasedTrackingEvents().size(), 1u);
  ASSERT_EQ(fired->countOfTrackingEvents(), 1u);
  EXPECT_EQ(fired->trackingEventAtIndex(0), midpoint);
  // Joining does not wake the marker up, so the search for an active one at this time still finds
  // nothing.
  EXPECT_FALSE(creative.activeCuePointAt(25.0));
}

TEST(QUCreative, AddTimeBasedTrackingEventMakesAnActiveMarkerForANewTime) {
  QUCreative creative;
  creative.timeBasedTrackingEvents().push_back(marker(0.0));
  EXPECT_TRUE(creative.addTimeBasedTrackingEvent(report(QNEFirstQuartileEvent), 7.5));
  // No marker exists at 9.0, but the type is already held at 7.5. One report per type applies
  // across the markers, so the call is refused and no empty marker is left behind.
  EXPECT_FALSE(
      creative.addTimeBasedTrackingEvent(report(QNEFirstQuartileEvent), 9.0));  // type already held
  EXPECT_FALSE(creative.addTimeBasedTrackingEvent(report(QNEPauseEvent), 7.5));  // not progress
  EXPECT_FALSE(creative.addTimeBasedTrackingEvent(nullptr, 7.5));

  // Of the four calls only the first added anything: the marker at 0.0 was there already, and the
  // one at 7.5 is new.
  ASSERT_EQ(creative.timeBasedTrackingEvents().size(), 2u);
  const auto& added = creative.timeBasedTrackingEvents()[1];
  EXPECT_EQ(added->start(), 7.5);
  EXPECT_TRUE(added->isActive());
  ASSERT_EQ(added->countOfTrackingEvents(), 1u);
  EXPECT_EQ(added->trackingEventAtIndex(0)->type(), QNEFirstQuartileEvent);
  EXPECT_EQ(creative.activeCuePointAt(7.5), added);
}

TEST(QUCreative, ActiveCuePointIsTheFirstActiveMarkerAtExactlyThatTime) {
  QUCreative creative;
  auto inactive = marker(10.0, false);
  auto active = marker(10.0);
  auto later = marker(10.000001);
  creative.timeBasedTrackingEvents() = {inactive, active, later};
  // The inactive marker comes first at the same time and is stepped over.
  EXPECT_EQ(creative.activeCuePointAt(10.0), active);
  // Times are compared exactly, with no tolerance: 10.000001 is a time of its own, and 9.9999 is
  // not close enough to reach the markers at 10.
  EXPECT_EQ(creative.activeCuePointAt(10.000001), later);
  EXPECT_FALSE(creative.activeCuePointAt(9.9999));
}

TEST(QUCreative, IconLookups) {
  QUCreative creative;
  auto first = std::make_shared<QUIcon>();
  first->setIdentifier(1001);
  first->clickTrackingUrls().push_back(report(QNEIconClickTrackingEvent, "http://127.0.0.1/click"));
  first->viewTrackingUrls().push_back(report(QNEIconViewTrackingEvent, "http://127.0.0.1/view"));
  auto sameId = std::make_shared<QUIcon>();
  sameId->setIdentifier(1001);
  auto other = std::make_shared<QUIcon>();
  other->setIdentifier(2002);
  // Two icons share the identifier 1001, and just the first has reports. The list sizes of one
  // below therefore also show that the lookup stops at the first match and does not merge.
  creative.industryIcons() = {first, sameId, other};

  EXPECT_EQ(creative.iconWithIdentifier(1001), first);
  EXPECT_EQ(creative.iconWithIdentifier(2002), other);
  EXPECT_FALSE(creative.iconWithIdentifier(3003));

  auto clicks = creative.clickReportsForIcon(1001);
  ASSERT_TRUE(clicks);
  ASSERT_EQ(clicks->size(), 1u);
  EXPECT_EQ((*clicks)[0]->source(), "http://127.0.0.1/click");
  auto views = creative.viewReportsForIcon(1001);
  ASSERT_TRUE(views);
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ((*views)[0]->source(), "http://127.0.0.1/view");

  auto none = creative.clickReportsForIcon(2002);
  ASSERT_TRUE(none);  // the icon exists: an empty list, not absent
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(creative.clickReportsForIcon(3003));
  EXPECT_FALSE(creative.viewReportsForIcon(3003));
}

TEST(QUCreative, PublicViewsAnswerTheFieldsAndSnapshotTheLists) {
  auto creative = std::make_shared<QUCreative>();
  creative->setCreativeId(std::string("c-1"));
  creative->setSequence(std::string("2"));
  creative->setAdId(std::string("ad-9"));
  creative->setClickthroughURL(std::string("http://127.0.0.1/go"));
  // The spaces at both ends must survive, because the parameters are handed over as they were
  // given, untrimmed.
  creative->setAdParameters(std::string(" raw <params> "));
  creative->setMinimumDuration(12.5);
  creative->setSource(std::string("http://127.0.0.1/overlay.png"));
  auto properties = std::make_shared<QUUIProperties>();
  creative->setUiProperties(properties);
  auto click = std::make_shared<QUCustomClick>();
  click->setIdentifier(std::string("cc"));
  click->setClickURL(std::string("http://127.0.0.1/cc"));
  creative->customClicks().push_back(click);
  auto icon = std::make_shared<QUIcon>();
  icon->setIdentifier(4242);
  creative->industryIcons().push_back(icon);

  // The same object is viewed first as an overlay and then as a linear creative, so both sets of
  // getters must answer from the same fields.
  std::shared_ptr<QNNonLinearCreative> overlay = creative;
  EXPECT_EQ(overlay->nonlinearIdentifier(), "c-1");
  EXPECT_EQ(overlay->nonlinearSequenceIdentifier(), "2");
  EXPECT_EQ(overlay->nonlinearAdIdentifier(), "ad-9");
  EXPECT_EQ(overlay->nonlinearClickthroughURL(), "http://127.0.0.1/go");
  EXPECT_EQ(overlay->creativeSource(), "http://127.0.0.1/overlay.png");
  EXPECT_EQ(overlay->userInterfaceProperties(), properties);
  EXPECT_EQ(overlay->minimumSuggestedDuration(), 12.5);
  EXPECT_EQ(overlay->nonlinearAdParameters(), " raw <params> ");

  std::shared_ptr<QNLinearCreative> linear = creative;
  EXPECT_EQ(linear->linearIdentifier(), "c-1");
  EXPECT_EQ(linear->linearSequenceIdentifier(), "2");
  EXPECT_EQ(linear->linearAdIdentifier(), "ad-9");
  EXPECT_EQ(linear->linearClickthroughURL(), "http://127.0.0.1/go");
  EXPECT_EQ(linear->linearAdParameters(), " raw <params> ");
  // These two lists are taken before the creative grows, and they must keep one element each
  // afterwards. A list returned by reference would not.
  auto clicks = linear->customClickURLs();
  auto icons = linear->linearIndustryIcons();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]->customClickIdentifier(), "cc");
  EXPECT_EQ(clicks[0]->customClickURL(), "http://127.0.0.1/cc");
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0]->iconIdentifier(), 4242);

  creative->customClicks().push_back(std::make_shared<QUCustomClick>());
  creative->industryIcons().push_back(std::make_shared<QUIcon>());
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_EQ(icons.size(), 1u);
  // A new call takes a new snapshot and sees both clicks.
  EXPECT_EQ(linear->customClickURLs().size(), 2u);
}

}  // namespace
}  // namespace quorin
