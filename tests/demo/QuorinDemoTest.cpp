// The quorin-demo command run as a user runs it: each shipped scenario with --json (verdict,
// per-advert summary and the order of events), the --svg picture parsed as XML, a fault run's
// exit status and missing beacons, and bad arguments.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

struct Run {
  int status = -1;
  std::string out;
  std::vector<nlohmann::json> lines;  // with --json
};

Run runDemo(const std::string& arguments) {
  Run run;
  const std::string command = std::string(QUORIN_DEMO_BINARY) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    run.out.append(buffer.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const auto end = run.out.find('\n', start);
    const std::string line = run.out.substr(start, end - start);
    if (!line.empty() && line.front() == '{')
      run.lines.push_back(nlohmann::json::parse(line, nullptr, false));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return run;
}

std::string scenarioDir(const std::string& name) {
  return std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + name;
}

std::vector<nlohmann::json> ofType(const Run& run, const std::string& type) {
  std::vector<nlohmann::json> out;
  for (const auto& j : run.lines) {
    if (j.value("type", "") == type) out.push_back(j);
  }
  return out;
}

// Index of the first line of `type` (and `name`, `advert` when given) at or after `from`; -1 when none.
long firstIndex(const Run& run, const std::string& type, std::size_t from = 0,
                const std::string& advert = "", const std::string& name = "") {
  for (std::size_t i = from; i < run.lines.size(); ++i) {
    const auto& j = run.lines[i];
    if (j.value("type", "") != type) continue;
    if (!advert.empty() && j.value("advert", "") != advert) continue;
    if (!name.empty() && j.value("name", "") != name) continue;
    return static_cast<long>(i);
  }
  return -1;
}

class QuorinDemoScenarioTest : public ::testing::TestWithParam<const char*> {};

TEST_P(QuorinDemoScenarioTest, EveryExpectedBeaconArrivesOnceAndEventsComeInOrder) {
  const auto run = runDemo("--json --scenario " + scenarioDir(GetParam()));
  ASSERT_EQ(run.status, 0) << run.out;
  const auto verdicts = ofType(run, "verdict");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0]["passed"].get<bool>());
  EXPECT_GT(verdicts[0]["expected"].get<int>(), 0);
  EXPECT_EQ(verdicts[0]["expected"], verdicts[0]["received"]);
  const auto adverts = ofType(run, "advert");
  ASSERT_FALSE(adverts.empty());
  for (const auto& a : adverts) {
    EXPECT_TRUE(a["missing"].empty() && a["extra"].empty()) << a.dump();
    EXPECT_EQ(a["expected"].size(), a["received"].size()) << a.dump();
  }
  const long session = firstIndex(run, "session");
  ASSERT_GE(session, 0);
  EXPECT_EQ(run.lines[session]["name"], "Initialised (analytics)");

  // Each break starts before its first advert; each advert ends before its break ends.
  const long firstBreak = firstIndex(run, "break-start");
  ASSERT_GT(firstBreak, session);
  EXPECT_LT(firstBreak, firstIndex(run, "advert-start"));
  for (const auto& a : adverts) {
    const std::string ad = a["advert"];
    const long start = firstIndex(run, "advert-start", 0, ad);
    const long end = firstIndex(run, "advert-end", 0, ad);
    ASSERT_GE(start, 0) << ad;
    ASSERT_GT(end, start) << ad;
    // The break the advert plays in ends after the advert.
    const long breakEnd = firstIndex(run, "break-end", static_cast<std::size_t>(start));
    ASSERT_GE(breakEnd, 0) << ad;
    EXPECT_LT(end, breakEnd) << ad;
    // The impression goes out before the first quartile, in sending and in arrival.
    for (const char* type : {"beacon-sent", "beacon-received"}) {
      const std::string impression =
          std::string(type) == "beacon-sent" ? "QNEImpressionEvent" : "impression";
      const std::string quartile =
          std::string(type) == "beacon-sent" ? "QNEFirstQuartileEvent" : "firstQuartile";
      const long i = firstIndex(run, type, 0, ad, impression);
      const long q = firstIndex(run, type, 0, ad, quartile);
      if (q < 0) continue;  // an advert without a first quartile beacon
      ASSERT_GE(i, 0) << ad << " " << type;
      EXPECT_LT(i, q) << ad << " " << type;
    }
  }
  // Stream time never runs backwards from one line to the next.
  double last = 0.0;
  for (const auto& j : run.lines) {
    if (!j.contains("time")) continue;
    EXPECT_GE(j["time"].get<double>(), last - 1e-9) << j.dump();
    last = j["time"];
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedScenarios, QuorinDemoScenarioTest,
                         ::testing::Values("vod-pre-mid-post", "live-two-breaks",
                                           "startover-growing"));

TEST(QuorinDemoTest, WithoutArgumentsPlaysTheThreeScenariosAndTotalsThem) {
  const auto run = runDemo("--json");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto totals = ofType(run, "totals");
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0]["scenarios"], 3);
  EXPECT_EQ(totals[0]["passed"], 3);
  std::vector<std::string> kinds;
  for (const auto& v : ofType(run, "verdict")) kinds.push_back(v["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"vod", "live", "startover"}));
}

// Counts the elements of an XML document by name; answers false when it is not well formed.
bool countElements(const std::string& text, std::map<std::string, int>& counts) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &counts);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char**) {
    ++(*static_cast<std::map<std::string, int>*>(data))[name];
  });
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

TEST(QuorinDemoTest, SvgIsWellFormedWithOneRectanglePerAdvert) {
  const auto path =
      std::filesystem::temp_directory_path() / ("quorin-demo-" + std::to_string(getpid()) + ".svg");
  const auto run = runDemo("--json --scenario " + scenarioDir("vod-pre-mid-post") + " --scenario " +
                           scenarioDir("live-two-breaks") + " --svg " + path.string());
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  std::map<std::string, int> counts;
  ASSERT_TRUE(countElements(text, counts)) << text.substr(0, 400);
  EXPECT_EQ(counts["svg"], 1);
  EXPECT_EQ(counts["rect"], static_cast<int>(ofType(run, "advert").size()));
  EXPECT_EQ(counts["script"], 0);
  // A mark for every beacon sent and every beacon that arrived.
  std::size_t sentMarks = 0, arrivedMarks = 0;
  for (std::size_t at = 0; (at = text.find("class=\"sent\"", at)) != std::string::npos; ++at)
    ++sentMarks;
  for (std::size_t at = 0; (at = text.find("class=\"arrived\"", at)) != std::string::npos; ++at)
    ++arrivedMarks;
  EXPECT_EQ(sentMarks, ofType(run, "beacon-sent").size());
  EXPECT_EQ(arrivedMarks, ofType(run, "beacon-received").size());
}

TEST(QuorinDemoTest, FaultRunReportsTheMissingBeaconsAndFails) {
  const struct {
    const char* fault;
    const char* scenario;
  } cases[] = {
      {"vmap:status=500", "vod-pre-mid-post"},  // no ad breaks known: nothing tracked
      // Every beacon refused. (Refusing only the first is no test: beacons sent together
      // arrive in any order, and the first may be one that no advert's summary counts.)
      {"beacon:status=500", "vod-pre-mid-post"},
      {"analytics:drop", "live-two-breaks"},  // no live poll answered
  };
  for (const auto& c : cases) {
    const auto run = runDemo(std::string("--json --scenario ") + scenarioDir(c.scenario) +
                             " --fault " + c.fault);
    EXPECT_EQ(run.status, 1) << c.fault;
    const auto verdicts = ofType(run, "verdict");
    ASSERT_EQ(verdicts.size(), 1u) << c.fault;
    EXPECT_FALSE(verdicts[0]["passed"].get<bool>()) << c.fault;
    std::size_t missing = 0;
    for (const auto& a : ofType(run, "advert")) missing += a["missing"].size();
    EXPECT_EQ(verdicts[0]["received"], 0) << c.fault;
    EXPECT_EQ(missing, verdicts[0]["expected"].get<std::size_t>()) << c.fault;
    // The error shows among the events: a request answered with a failure.
    bool failureShown = false;
    for (const auto& j : run.lines) failureShown |= j.contains("ok") && !j["ok"].get<bool>();
    EXPECT_TRUE(failureShown) << c.fault;
  }
}

TEST(QuorinDemoTest, LiveThroughTheInitialisationProxyTracksEveryBeacon) {
  const auto run =
      runDemo(std::string("--json --proxy --scenario ") + scenarioDir("live-two-breaks"));
  EXPECT_EQ(run.status, 0);
  const auto verdicts = ofType(run, "verdict");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0]["passed"].get<bool>());
  EXPECT_GT(verdicts[0]["expected"].get<std::size_t>(), 0u);
}

TEST(QuorinDemoTest, BadArgumentsExitWithTwoAndPlayNothing) {
  for (const char* arguments :
       {"--no-such-flag", "--fault nowhere:status=500", "--fault beacon:frobnicate",
        "--scenario /no/such/dir", "--url http://127.0.0.1:9/x.m3u8", "--kind live",
        "--url http://127.0.0.1:9/x.m3u8 --kind sideways"}) {
    const auto run = runDemo(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_TRUE(run.out.empty()) << arguments << ": " << run.out;
  }
}

}  // namespace
