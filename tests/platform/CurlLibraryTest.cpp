#include "platform/CurlLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace quorin::platform {
namespace {

// Every entry of a table, null or not.
std::vector<bool> filled(const CurlFunctions& functions) {
  return {
#define QUORIN_CURL_FILLED(name) functions.name != nullptr,
      QUORIN_CURL_FUNCTIONS(QUORIN_CURL_FILLED)
#undef QUORIN_CURL_FILLED
  };
}

TEST(CurlLibraryTest, TheSystemLibcurlGivesEveryFunction) {
  const auto resolved = resolveCurlFunctions("libcurl.so.4");
  ASSERT_TRUE(std::holds_alternative<CurlFunctions>(resolved)) << std::get<std::string>(resolved);
  const auto& functions = std::get<CurlFunctions>(resolved);
  EXPECT_EQ(filled(functions), std::vector<bool>(filled(functions).size(), true));
  EXPECT_NE(std::string(functions.version_info(CURLVERSION_NOW)->version), "");
  // The process-wide table is the same library's once a request has loaded it.
  ASSERT_TRUE(initialiseCurlLibrary()) << curlLibraryFailure().value_or("");
  EXPECT_FALSE(setCurlLibraryNameForTesting("libz.so.1"));  // too late: already loaded
  EXPECT_EQ(std::string(curl().version_info(CURLVERSION_NOW)->version),
            functions.version_info(CURLVERSION_NOW)->version);
}

#ifndef QUORIN_LINK_CURL
TEST(CurlLibraryTest, ALibraryThatCannotServeSaysWhyInDlerrorsWords) {
  struct Case {
    const char* library;
    std::vector<std::string> reasonHolds;
  };
  const std::vector<Case> cases{
      {"/nonexistent/libcurl.so.4",
       {"libcurl cannot be loaded: ", "/nonexistent/libcurl.so.4", "cannot open shared object"}},
      // A real library, but not curl: the first function it lacks is named.
      {"libz.so.1", {"libcurl cannot be used: ", "undefined symbol: curl_global_init"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const auto resolved = resolveCurlFunctions(c.library);
    ASSERT_TRUE(std::holds_alternative<std::string>(resolved));
    const std::string& reason = std::get<std::string>(resolved);
    for (const auto& part : c.reasonHolds) {
      EXPECT_NE(reason.find(part), std::string::npos) << reason << " lacks " << part;
    }
  }
}
#endif

}  // namespace
}  // namespace quorin::platform
