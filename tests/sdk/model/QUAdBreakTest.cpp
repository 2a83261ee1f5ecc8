/*
 * Builds ad breaks from shared adverts and checks which advert covers a playback time, how the
 * active state follows from the adverts, and what the QNAdBreak interface reports. The tests fill
 * the list through the reference that advertArray() returns, so a break and its test hold the same
 * advert objects, and a change made through one shows through the other.
 */
#include "sdk/model/QUAdBreak.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

std::shared_ptr<QUAdvert> advert(double start, double end, bool active = true) {
  auto a = std::make_shared<QUAdvert>();
  a->setStart(start);
  a->setEnd(end);
  a->setIsActive(active);
  return a;
}

TEST(QUAdBreak, CurrentAdvertIsHalfOpen) {
  QUAdBreak adBreak;
  auto first = advert(10, 20);
  auto second = advert(20, 30);
  adBreak.advertArray() = {first, second};
  // At 20.0 the two adverts touch: the first covers 10 up to but not including 20, so the second
  // answers. At 30.0 nothing follows, so the result is null.
  const std::pair<double, std::shared_ptr<QUAdvert>> cases[] = {
      {10.0, first},    {19.9, first},   {20.0, second},
      {29.999, second}, {30.0, nullptr}, {9.99, nullptr},
  };
  for (const auto& [time, expected] : cases) {
    EXPECT_EQ(adBreak.currentAdvert(time), expected) << time;
  }
}

TEST(QUAdBreak, CurrentAdvertTakesTheFirstInPlayOrderWhenAdvertsOverlap) {
  QUAdBreak adBreak;
  auto wide = advert(0, 30);
  auto inner = advert(10, 20);
  adBreak.advertArray() = {wide, inner};
  // 15 lies in both 0-30 and 10-20, so list order decides, not the tighter fit.
  EXPECT_EQ(adBreak.currentAdvert(15), wide);
  EXPECT_FALSE(QUAdBreak().currentAdvert(0));
}

TEST(QUAdBreak, ActiveWhileAnyAdvertIsActive) {
  QUAdBreak adBreak;
  auto a = advert(0, 10, false);
  auto b = advert(10, 20, false);
  adBreak.advertArray() = {a, b};
  adBreak.setIsActive(true);  // the break's own flag is stored but does not decide
  EXPECT_FALSE(adBreak.isActive());
  EXPECT_FALSE(adBreak.isAdBreakActive());

  // The break is not told of this change, so its answer has to be worked out from the adverts at
  // the time of the call.
  b->setIsActive(true);
  EXPECT_TRUE(adBreak.isActive());

  QUAdBreak empty;
  // With no adverts there is nothing to be active, whatever the break's own flag says.
  empty.setIsActive(true);
  EXPECT_FALSE(empty.isActive());
}

TEST(QUAdBreak, ActivateAndDeactivateEveryAdvert) {
  QUAdBreak adBreak;
  auto a = advert(0, 10, false);
  auto b = advert(10, 20, true);
  adBreak.advertArray() = {a, b};

  adBreak.activateMedia();
  EXPECT_TRUE(a->isActive());
  EXPECT_TRUE(b->isActive());
  adBreak.deactivateMedia();
  EXPECT_FALSE(a->isActive());
  EXPECT_FALSE(b->isActive());

  adBreak.setAdBreakActive(true);
  EXPECT_TRUE(a->isAdvertActive());
  EXPECT_TRUE(b->isAdvertActive());
  EXPECT_TRUE(adBreak.isAdBreakActive());
  adBreak.setAdBreakActive(false);
  EXPECT_FALSE(a->isAdvertActive());
  EXPECT_FALSE(adBreak.isAdBreakActive());
}

TEST(QUAdBreak, PublicView) {
  auto adBreak = std::make_shared<QUAdBreak>();
  adBreak->setIdentifier(std::string("break-1"));
  adBreak->setTitle(std::string("Mid-roll"));
  adBreak->setStart(300);
  adBreak->setEnd(330.5);
  auto a = advert(300, 315);
  adBreak->advertArray().push_back(a);

  std::shared_ptr<QNAdBreak> view = adBreak;
  EXPECT_EQ(view->adBreakIdentifier(), "break-1");
  EXPECT_EQ(view->adBreakDescription(), "Mid-roll");
  EXPECT_EQ(view->adBreakStart(), 300);
  EXPECT_EQ(view->adBreakEnd(), 330.5);
  // 330.5 - 300 is exactly 30.5 in binary, so comparing doubles for equality holds here.
  EXPECT_EQ(view->adBreakDuration(), 30.5);
  EXPECT_EQ(view->adBreakPosition(), 0);

  auto adverts = view->adverts();
  ASSERT_EQ(adverts.size(), 1u);
  // The list holds interface pointers, so the advert is converted before the two are compared as
  // the same object.
  EXPECT_EQ(adverts[0], std::static_pointer_cast<QNAdvert>(a));
  // A copy: appending to it leaves the break as it was.
  adverts.push_back(advert(315, 330));
  EXPECT_EQ(adBreak->advertArray().size(), 1u);
  EXPECT_EQ(view->adverts().size(), 1u);
}

TEST(QUAdBreak, NewBreakIsEmpty) {
  QUAdBreak adBreak;
  EXPECT_TRUE(adBreak.advertArray().empty());
  EXPECT_FALSE(adBreak.rawVAST());
  EXPECT_EQ(adBreak.start(), 0.0);
  EXPECT_EQ(adBreak.end(), 0.0);
  // An identifier that was not set is absent, which differs from an empty text.
  EXPECT_FALSE(adBreak.adBreakIdentifier());
}

}  // namespace
}  // namespace quorin
