/*
 * Checks what a new QNSessionProperties holds, that its copies are independent, and how QUError
 * turns numbers, string-table texts and exceptions into errors. The properties tests work on local
 * objects, except for the debug flag word, which is static. The error tests depend on the shared
 * string table, so a test that alters either piece of shared state resets it before it returns.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/LocalizedStrings.h"
#include "platform/NamedException.h"
#include "sdk/session/QNSessionProperties.h"
#include "sdk/session/QUError.h"

namespace quorin {
namespace {

TEST(QNSessionPropertiesTest, DefaultsAndCopiesThatShareNothing) {
  QNSessionProperties properties;
  EXPECT_EQ(properties.timeout(), 15.0);
  EXPECT_EQ(properties.targetDuration(), 11);
  EXPECT_FALSE(properties.isRedirectURL());
  EXPECT_FALSE(properties.useProxy());
  EXPECT_FALSE(properties.failoverURL());
  EXPECT_FALSE(properties.csmPatterns());
  EXPECT_FALSE(properties.vastUrlIgnorePatterns());
  EXPECT_FALSE(properties.analyticsUserAgent());
  EXPECT_FALSE(properties.redirectUserAgent());

  // The copy is checked for a URL, a list, a string, a flag and a number, so a copy that forgets
  // one kind of field is noticed.
  properties.setFailoverURL(platform::Url::parse("http://a.example/f.m3u8"));
  properties.setCsmPatterns(std::vector<std::string>{"^cdn[0-9]+"});
  properties.setAnalyticsUserAgent("agent");
  properties.setUseProxy(true);
  properties.setTargetDuration(8);
  auto copy = properties.copyWithZone();
  EXPECT_EQ(copy->failoverURL()->absoluteString(), "http://a.example/f.m3u8");
  EXPECT_EQ(copy->csmPatterns()->at(0), "^cdn[0-9]+");
  EXPECT_EQ(copy->analyticsUserAgent(), "agent");
  EXPECT_TRUE(copy->useProxy());
  EXPECT_EQ(copy->targetDuration(), 8);

  // Changes go to the copy while the checks read the original: a URL or list shared between the
  // two would show up here.
  copy->setFailoverURL(platform::Url::parse("http://b.example/g.m3u8"));
  copy->setCsmPatterns(std::nullopt);
  EXPECT_EQ(properties.failoverURL()->absoluteString(), "http://a.example/f.m3u8");
  ASSERT_TRUE(properties.csmPatterns());
}

TEST(QNSessionPropertiesTest, DebugFlagWord) {
  EXPECT_EQ(QNSessionProperties::debugFlags(), 0x20238);
  // Bit 0 is clear in 0x20238, so adding 1 sets it and keeps the other bits: 0x20239.
  QNSessionProperties::addDebugFlags(1);
  EXPECT_EQ(QNSessionProperties::debugFlags(), 0x20239);
  QNSessionProperties::setDebugFlags(0);
  EXPECT_EQ(QNSessionProperties::debugFlags(), 0);
  // The word outlives this test, so leaving it at 0 would change what later tests in the same
  // process see.
  QNSessionProperties::setDebugFlags(QNSessionProperties::kInitialDebugFlags);
}

TEST(QUErrorTest, DescriptionsFromTheStringTable) {
  // With no translations the lookup answers the key itself, which is why the expected texts below
  // are bare keys.
  platform::LocalizedStrings::removeAllTranslations();
  struct Case {
    std::int64_t code;
    std::optional<std::string> extra;
    std::string description;
  };
  // An absent extra and an empty one give the same text; a non-empty extra follows a colon and is
  // not escaped, as the space in the last case shows.
  const Case cases[] = {
      {7013, std::nullopt, "ERR_CODE_7013"},
      {7013, std::string(), "ERR_CODE_7013"},
      {7013, std::string("x"), "ERR_CODE_7013:x"},
      {7016, std::string("http://h/a b"), "ERR_CODE_7016:http://h/a b"},
  };
  for (const auto& c : cases) {
    const auto error = QUError::errorFromCode(c.code, c.extra);
    EXPECT_EQ(error.domain, QUError::kErrorDomain);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.description, c.description);
  }

  platform::LocalizedStrings::setTranslation("ERR_CODE_7012", "Bad status %d%s");
  EXPECT_EQ(QUError::errorFromCode(7012, "500").description, "Bad status %d%s:500")
      << "the looked-up text is never used as a format";
  // The sum is 4294974308, whose low 32 bits are 7012. The error keeps the full number as its code
  // but finds the text stored for ERR_CODE_7012.
  const std::int64_t wide = (std::int64_t{1} << 32) + 7012;
  EXPECT_EQ(QUError::errorFromCode(wide, std::nullopt).code, wide);
  EXPECT_EQ(QUError::errorFromCode(wide, std::nullopt).description, "Bad status %d%s")
      << "the key is made from the code's 32-bit value";
  platform::LocalizedStrings::removeAllTranslations();
}

TEST(QUErrorTest, ExceptionsBecomeCode5000) {
  const auto named = QUError::exceptionToError(platform::NamedException("Name", "reason"));
  EXPECT_EQ(named.code, 5000);
  EXPECT_EQ(named.description, "reason");
  // Without a reason the description stays absent; the exception's name is not used in its place.
  const auto reasonless = QUError::exceptionToError(platform::NamedException("Name", std::nullopt));
  EXPECT_EQ(reasonless.code, 5000);
  EXPECT_FALSE(reasonless.description);
  const auto runtime = QUError::exceptionToError(std::runtime_error("boom"));
  EXPECT_EQ(runtime.code, 5000);
  EXPECT_EQ(runtime.description, "boom");
}

}  // namespace
}  // namespace quorin
