/*
 * Pins down how a ROUTE:ACTION[,ACTION...] string turns into a fault tied to one service route,
 * and which message comes back when it cannot. Single strings go through Fault::parse and lists
 * through Fault::parseEach; both give a result that tests false on failure and explain it in a
 * string the caller owns. The malformed cases match only a fragment of the message, while the list
 * tests compare it whole. The closing tests hold the help text and the route names in step with
 * the ServiceRoute values.
 */
#include "tools/service/Fault.h"

#include <gtest/gtest.h>

namespace quorin::service {
namespace {

TEST(FaultTest, ParsesCommandLineFaults) {
  std::string error;
  auto f =
      Fault::parse("analytics:status=503,remove-header=Retry-After,header=X-A:b:c,times=2", error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->route, ServiceRoute::LiveAnalytics);
  EXPECT_EQ(f->fault.status, 503);
  EXPECT_EQ(f->fault.removedHeaders, std::vector<std::string>{"Retry-After"});
  ASSERT_EQ(f->fault.headers.size(), 1u);
  // The header splits at its first colon only, so "X-A:b:c" gives the name X-A and the value b:c.
  EXPECT_EQ(f->fault.headers[0], (std::pair<std::string, std::string>{"X-A", "b:c"}));
  EXPECT_EQ(f->fault.times, 2);

  auto g = Fault::parse("vmap-analytics:delay=1.5,drop", error);
  ASSERT_TRUE(g) << error;
  EXPECT_EQ(g->route, ServiceRoute::VmapAnalytics);
  EXPECT_DOUBLE_EQ(g->fault.delaySeconds, 1.5);
  EXPECT_TRUE(g->fault.dropConnection);
  // With no times= in the text the count stays at -1. An explicit count must be positive, so the
  // two cannot be confused.
  EXPECT_EQ(g->fault.times, -1);

  auto h = Fault::parse("vmap:empty-body", error);
  ASSERT_TRUE(h) << error;
  EXPECT_EQ(h->fault.body, "");
  auto t = Fault::parse("session:truncate-body,body=<VAST>", error);
  ASSERT_TRUE(t) << error;
  EXPECT_TRUE(t->fault.truncateBody);
  EXPECT_EQ(t->fault.body, "<VAST>");
}

TEST(FaultTest, RejectsMalformedFaults) {
  // Each pair holds an input and a fragment its message must contain. "50x" shows that trailing
  // characters fail the number instead of being dropped. A header without a colon and a drop with
  // a value are reported as unknown actions. The last two parse well but would leave the answer
  // unchanged, so they are refused too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"session", "a fault is written ROUTE:ACTION"},
      {"sessions:status=500", "unknown route \"sessions\""},
      {"session:", "at least one action"},
      {"session:status=5000", "status must be a number from 100 to 599"},
      {"session:status=50x", "status must be a number"},
      {"session:delay=-1", "delay must be a number of seconds"},
      {"session:delay=soon", "delay must be a number of seconds"},
      {"session:times=0", "times must be a positive number"},
      {"session:header=NoColon", "unknown fault action \"header=NoColon\""},
      {"session:drop=yes", "unknown fault action \"drop=yes\""},
      {"session:explode", "unknown fault action \"explode\""},
      {"session:times=2", "a fault needs an action that changes the answer"},
      {"session:delay=0", "a fault needs an action that changes the answer"},
  };
  for (const auto& [text, expected] : cases) {
    // A fresh string for each case keeps an earlier message from satisfying a later check.
    std::string error;
    EXPECT_FALSE(Fault::parse(text, error)) << text;
    EXPECT_NE(error.find(expected), std::string::npos) << text << ": " << error;
  }
}

// A route takes one fault: a second one for it is refused rather than silently replacing
// the first.
TEST(FaultTest, EachRouteTakesOneFault) {
  std::string error;
  // times=1 is accepted here because drop stands beside it; alone it would be refused. Results
  // keep the order of the input.
  const auto faults = Fault::parseEach({"session:status=503", "vmap:drop,times=1"}, error);
  ASSERT_TRUE(faults) << error;
  ASSERT_EQ(faults->size(), 2u);
  EXPECT_EQ((*faults)[0].route, ServiceRoute::SessionInit);
  EXPECT_EQ((*faults)[1].route, ServiceRoute::Vmap);
  EXPECT_TRUE((*faults)[1].fault.dropConnection);

  // The clash is between the first and third entries, so the check must span the whole list and
  // not just neighbours.
  EXPECT_FALSE(Fault::parseEach({"session:status=503", "vmap:drop", "session:delay=1"}, error));
  EXPECT_EQ(error,
            "session:delay=1: route \"session\" already has a fault; give all its actions in one, "
            "separated by commas");
  // One bad entry fails the whole list, even after a good one, and the message starts with the
  // entry at fault.
  EXPECT_FALSE(Fault::parseEach({"vmap:status=200", "nowhere:drop"}, error));
  EXPECT_EQ(error, "nowhere:drop: unknown route \"nowhere\"");
}

TEST(FaultTest, TheSyntaxHelpNamesEveryRouteAndAction) {
  const std::string help = Fault::syntaxHelp();
  for (const auto route : allRoutes()) {
    EXPECT_NE(help.find(std::string(routeName(route))), std::string::npos) << routeName(route);
  }
  // Routes come from allRoutes(), but actions are listed by hand, so a new action needs an entry
  // here to be covered.
  for (const char* action : {"status=", "delay=", "drop", "empty-body", "body=", "truncate-body",
                             "remove-header=", "header=", "times="}) {
    EXPECT_NE(help.find(action), std::string::npos) << action;
  }
}

TEST(FaultTest, RouteNamesGoBothWays) {
  // Unknown is in the list as well, so its name has to map back to it like the rest.
  for (auto route : {ServiceRoute::SessionInit, ServiceRoute::Master, ServiceRoute::MasterPing,
                     ServiceRoute::LiveAnalytics, ServiceRoute::Vmap, ServiceRoute::VmapAnalytics,
                     ServiceRoute::MediaPlaylist, ServiceRoute::Segment, ServiceRoute::Redirect,
                     ServiceRoute::Beacon, ServiceRoute::Unknown}) {
    EXPECT_EQ(routeFromName(routeName(route)), route) << routeName(route);
  }
}

}  // namespace
}  // namespace quorin::service
