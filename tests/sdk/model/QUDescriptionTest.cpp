// The multi-line descriptions of adverts and creatives, compared with golden texts written
// by hand from the layout rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sdk/model/QUAdvert.h"
#include "sdk/model/QUCreative.h"

namespace quorin {
namespace {

// Binary mode keeps the line ends as they are in the file, since the texts are compared byte for
// byte. EXPECT is used because GoogleTest's ASSERT macros cannot leave a function that returns a
// value. A missing file therefore gives an empty text, and the comparison fails as well.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(QUORIN_FIXTURES_DIR) + "/model/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::shared_ptr<QUReport> report(QNETrackingEvent type, std::string url) {
  auto r = std::make_shared<QUReport>();
  r->setType(type);
  r->setSource(std::move(url));
  return r;
}

// An overlay with nearly every part that its description can show. Its source matters most:
// toString() picks the "Nonlinear creative" heading by it.
std::shared_ptr<QUCreative> richOverlay() {
  auto overlay = std::make_shared<QUCreative>();
  overlay->setSource(std::string("http://127.0.0.1/banner.png"));
  overlay->setMimeType(std::string("image/png"));
  auto properties = std::make_shared<QUUIProperties>();
  properties->setRect({0, 0, 320, 50});
  // The expanded size differs from the 320 by 50 rectangle, so swapping the two pairs would change
  // the text.
  properties->setExpWidth(640);
  properties->setExpHeight(100);
  properties->setIsScalable(true);
  overlay->setUiProperties(properties);
  overlay->setCreativeId(std::string("c-ov"));
  overlay->setSequence(std::string("2"));
  overlay->setMinimumDuration(10.0);
  overlay->setClickthroughURL(std::string("http://127.0.0.1/ov-go"));
  overlay->setApiFramework(std::string("VPAID"));
  overlay->trackingEvents().push_back(
      report(QNENonLinearClickTrackingEvent, "http://127.0.0.1/ov-click"));
  overlay->trackingEvents().push_back(report(QNECloseEvent, "http://127.0.0.1/ov-close"));
  // The view report sits on a marker, which gives the overlay a time-based section besides its
  // plain list of events.
  auto marker = std::make_shared<QUTimelineMarker>(0.0);
  marker->addTrackingEvent(report(QNECreativeViewEvent, "http://127.0.0.1/ov-view"));
  overlay->timeBasedTrackingEvents().push_back(marker);
  overlay->setExtensions(std::string("<CreativeExtensions/>"));
  return overlay;
}

// The linear counterpart. It has no source, and that is what makes toString() describe it as
// linear.
std::shared_ptr<QUCreative> richLinear() {
  auto linear = std::make_shared<QUCreative>();
  linear->setMinimumDuration(30.0);
  linear->setCreativeId(std::string("c-lin"));
  linear->setAdId(std::string("ad-lin"));
  linear->setAdParameters(std::string("{\"k\":1}"));
  linear->setClickthroughURL(std::string("http://127.0.0.1/click"));
  linear->trackingEvents().push_back(report(QNEPauseEvent, "http://127.0.0.1/pause"));
  linear->trackingEvents().push_back(report(QNEExpandEvent, "http://127.0.0.1/expand"));
  // Two reports share this marker, while the next marker holds one, so the golden text covers both
  // the grouping within a time and the order of times.
  auto atStart = std::make_shared<QUTimelineMarker>(0.0);
  atStart->addTrackingEvent(report(QNEStartEvent, "http://127.0.0.1/start"));
  atStart->addTrackingEvent(report(QNECreativeViewEvent, "http://127.0.0.1/view"));
  // 7.5 is a quarter of the 30-second duration set above.
  auto quarter = std::make_shared<QUTimelineMarker>(7.5);
  quarter->addTrackingEvent(report(QNEFirstQuartileEvent, "http://127.0.0.1/q1"));
  linear->timeBasedTrackingEvents() = {atStart, quarter};
  auto click = std::make_shared<QUCustomClick>();
  click->setIdentifier(std::string("cc1"));
  click->setClickURL(std::string("http://127.0.0.1/cc1"));
  linear->customClicks().push_back(click);
  auto icon = std::make_shared<QUIcon>();
  icon->setWidth(60);
  icon->setHeight(20);
  icon->setXPosition(std::string("left"));
  icon->setYPosition(std::string("top"));
  icon->setProgram(std::string("AdChoices"));
  // The icon gets an offset but no duration or framework; those two are covered by the icon test
  // at the end.
  icon->setOffset(std::string("00:00:05"));
  icon->setClickThroughUrl(std::string("http://127.0.0.1/icon-go"));
  icon->setSource(std::string("http://127.0.0.1/icon.png"));
  icon->clickTrackingUrls().push_back(
      report(QNEIconClickTrackingEvent, "http://127.0.0.1/icon-click"));
  linear->industryIcons().push_back(icon);
  return linear;
}

// Joins both creatives to an advert with its own fields filled in. Calls build new objects, so a
// test may alter the result, as the filler test does.
std::shared_ptr<QUAdvert> richAdvert() {
  auto advert = std::make_shared<QUAdvert>();
  advert->setIdentifier(std::string("123"));
  advert->setQuAdId(std::string("456"));
  advert->setSequence(std::string("1"));
  advert->setAdTitle(std::string("Summer Sale"));
  advert->setDesc(std::string("Big savings"));
  advert->setAdSystem(std::string("QuorinAds"));
  advert->setAdvertiser(std::string("Acme"));
  auto pricing = std::make_shared<QUPricing>();
  // 12.5 has an exact float value, so its printed digits carry no rounding noise.
  pricing->setValue(12.5f);
  pricing->setCurrency(std::string("USD"));
  pricing->setModel(QNECostPerMile);
  advert->setPricing(pricing);
  advert->setExtensionData(
      std::string("<Extensions><Extension type=\"x\">1</Extension></Extensions>"));
  auto impressions = std::make_shared<QUTimelineMarker>(0.0);
  impressions->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/imp1"));
  impressions->addTrackingEvent(report(QNEImpressionEvent, "http://127.0.0.1/imp2"));
  advert->trackingMarkers().push_back(impressions);
  // 1200 goes in before 300, so the golden text also settles the order in which the entries are
  // printed.
  advert->mediaFiles()[1200] = "http://127.0.0.1/high.mp4";
  advert->mediaFiles()[300] = "http://127.0.0.1/low.mp4";
  advert->setLinearCreative(richLinear());
  advert->nonlinearCreatives().push_back(richOverlay());
  return advert;
}

TEST(QUDescription, RichOverlayCreative) {
  // The overlay is described alone here and again inside the advert below, so a change to its
  // layout affects both golden files.
  EXPECT_EQ(richOverlay()->toString(), readFixture("rich-overlay-creative.txt"));
}

TEST(QUDescription, RichAdvertWithItsCreatives) {
  EXPECT_EQ(richAdvert()->toString(), readFixture("rich-advert.txt"));
}

TEST(QUDescription, BareAdvert) {
  // No marker: no impressions part at all; no media files: the header alone; no linear
  // creative: the null text.
  EXPECT_EQ(QUAdvert().toString(),
            "\n-----\nAdvert\n-----\n - id:(null)((null))        \n\n*MediaFiles - \n\n(null)\n");
}

// The impression header depends on there being a marker, not on its having reports. Compared with
// the bare advert, the text gains just that header.
TEST(QUDescription, MarkerWithoutReportsPrintsTheImpressionHeaderAlone) {
  QUAdvert advert;
  advert.trackingMarkers().push_back(std::make_shared<QUTimelineMarker>(0.0));
  EXPECT_EQ(
      advert.toString(),
      "\n-----\nAdvert\n-----\n - id:(null)((null))        \n*Impression(s) - \n\n*MediaFiles - \n\n(null)\n");
}

TEST(QUDescription, FillerPrintsOnlyItsDuration) {
  auto advert = richAdvert();
  advert->setIsFiller(true);
  // The advert has no start or end set, so the 30 comes from its linear creative's duration. Once
  // the filler flag is set, the title, impressions and creatives are left out.
  EXPECT_EQ(advert->toString(), "\n-----\nAdvert\n-----\n - Filler duration:30.000000\n");
  QUAdvert bare;
  bare.setIsFiller(true);
  // Without a linear creative the duration falls back to zero, still printed with six decimals.
  EXPECT_EQ(bare.toString(), "\n-----\nAdvert\n-----\n - Filler duration:0.000000\n");
}

TEST(QUDescription, PricingModelNames) {
  // The value 42 matches no enumerator and prints the same name as the unknown model.
  const std::pair<QNEPricingModel, const char*> cases[] = {
      {QNECostPerClick, "QNECostPerClick"},
      {QNECostPerMile, "QNECostPerMile"},
      {QNECostPerEngagement, "QNECostPerEngagement"},
      {QNE_CostPerView, "QNE_CostPerView"},
      {QNEUnknown_model, "QNEUnknown_model"},
      {static_cast<QNEPricingModel>(42), "QNEUnknown_model"},
  };
  for (const auto& [model, name] : cases) {
    QUAdvert advert;
    auto pricing = std::make_shared<QUPricing>();
    // No currency is set, so "(null)" stands in its place. The price replaces nothing: seven
    // spaces come before it and one after, which adds up to the eight that a bare advert prints.
    pricing->setValue(0.5f);
    pricing->setModel(model);
    advert.setPricing(pricing);
    EXPECT_EQ(
        advert.toString(),
        std::string("\n-----\nAdvert\n-----\n - id:(null)((null))       Pricing:0.500000((null),") +
            name + ") \n\n*MediaFiles - \n\n(null)\n");
  }
}

TEST(QUDescription, EmptyTextsPrintASpaceLikeAbsentOnes) {
  QUAdvert advert;
  advert.setIdentifier(std::string(""));
  advert.setSequence(std::string(""));
  advert.setAdTitle(std::string(""));
  advert.setExtensionData(std::string(""));
  // Sequence, title and extensions leave the same eight spaces as when they are absent. The
  // identifier differs: an empty one prints nothing before the bracket, where an absent one prints
  // "(null)".
  EXPECT_EQ(advert.toString(),
            "\n-----\nAdvert\n-----\n - id:((null))        \n\n*MediaFiles - \n\n(null)\n");
}

TEST(QUDescription, OverlayWithoutDisplayPropertiesPrintsZeroSizes) {
  QUCreative creative;
  // The source selects the overlay form; without it this creative would print as linear.
  creative.setSource(std::string("http://127.0.0.1/o.png"));
  // Missing display properties are printed as zeros, not left out. Width and height show six
  // decimals, the expanded sizes are whole numbers.
  EXPECT_EQ(
      creative.toString(),
      "\n*Nonlinear creative - (w:0.000000,h:0.000000,xw:0,xh:0) mime:(null)        \n - source:http://127.0.0.1/o.png  ");
}

TEST(QUDescription, OverlayKeepingAspectOnlyAndHtmlData) {
  QUCreative creative;
  creative.setSource(std::string("http://127.0.0.1/o"));
  creative.setMimeType(std::string("text/html"));
  creative.setStringData(std::string("<p>hi</p>"));
  creative.setAdParameters(std::string("a=1"));
  creative.setAdId(std::string("A9"));
  // Default properties print the same zero sizes as missing ones but add "maintainAspect", so the
  // flag shows whether properties exist at all.
  creative.setUiProperties(std::make_shared<QUUIProperties>());
  // Time markers without reports still print their header.
  creative.timeBasedTrackingEvents().push_back(std::make_shared<QUTimelineMarker>(3.0));
  // AdId comes before AdParameters although it was set later: the layout fixes the order, not the
  // calls. The text data follows the source directly.
  EXPECT_EQ(
      creative.toString(),
      "\n*Nonlinear creative - (w:0.000000,h:0.000000,xw:0,xh:0,maintainAspect) mime:text/html  AdId:A9    "
      "\n - AdParameters:a=1 \n - source:http://127.0.0.1/o\ndata:<p>hi</p>"
      "\n  **NonLinear time-based tracking events -  ");
}

TEST(QUDescription, BareLinearCreative) {
  // The seven trailing spaces are the separators of parts that are not there, and they belong to
  // the expected text.
  EXPECT_EQ(QUCreative().toString(), "*Linear Creative - duration:0.000000       ");
}

TEST(QUDescription, NonLinearCreativeWithoutSourceIsDescribedAsLinear) {
  QUAdvert advert;
  auto creative = std::make_shared<QUCreative>();
  creative->setCreativeId(std::string("n1"));
  advert.nonlinearCreatives().push_back(creative);
  // Being in the overlay list does not matter here: without a source the creative gets the linear
  // heading. Its identifier takes one place among the separators, leaving six spaces behind it.
  // The "(null)" before it is the advert's missing linear creative.
  EXPECT_EQ(advert.toString(),
            "\n-----\nAdvert\n-----\n - id:(null)((null))        \n\n*MediaFiles - \n\n(null)"
            "\n*Linear Creative - duration:0.000000 creativeId:n1      \n");
}

TEST(QUDescription, IconWithEveryPartAndReportsWithoutUrl) {
  QUCreative creative;
  auto icon = std::make_shared<QUIcon>();
  icon->setDuration(std::string("00:00:10"));
  icon->setApiFramework(std::string("js"));
  icon->setStringData(std::string("<svg/>"));
  // This report has no source, so its line must still appear, with "(null)" for the URL.
  auto noUrl = std::make_shared<QUReport>();
  noUrl->setType(QNEIconViewTrackingEvent);
  icon->viewTrackingUrls().push_back(noUrl);
  creative.industryIcons().push_back(icon);
  auto pause = std::make_shared<QUReport>();
  pause->setType(QNEPauseEvent);
  creative.trackingEvents().push_back(pause);
  // The tracking events come before the icons, although the icon was added first. Size and
  // position were not set and print as two zeros and two "(null)"; the icon's missing parts leave
  // spaces behind, as in the other descriptions.
  EXPECT_EQ(
      creative.toString(),
      "*Linear Creative - duration:0.000000      "
      "\n  **Linear tracking events - \n    (QNEPauseEvent) Url:(null) "
      "\n  **Industry Icon(s) - "
      "\n    (0,0,(null),(null))Program:(null)  duration:00:00:10 apiFramework:js   data:<svg/>"
      "\n    *Icon view tracking - \n     Url:(null)");
}

}  // namespace
}  // namespace quorin
