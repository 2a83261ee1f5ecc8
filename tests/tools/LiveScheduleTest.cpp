/*
 * Checks how a live scenario's ad breaks map onto numbered segments. One small scenario feeds
 * every test; only its cycle length and its program metadata flag vary. From it a LiveSchedule
 * answers two questions: which timed tags a segment carries, and where the nth occurrence of a
 * break falls. The expected values are worked out by hand from the segment numbers in the
 * scenario.
 */
#include "tools/service/LiveSchedule.h"

#include <gtest/gtest.h>

namespace quorin::service {
namespace {

using Frames = std::vector<std::pair<std::string, std::string>>;

Scenario liveScenario(std::int64_t cycle, bool programMetadata = false) {
  Scenario s;
  s.kind = Scenario::Kind::Live;
  s.name = "demo";
  s.segmentDuration = 2.0;
  s.cycleSegments = cycle;
  s.programMetadata = programMetadata;
  // Each advert gives its id, first segment and segment count: A1 covers 4 to 6, B2 covers 7 and
  // C3 covers 20 to 21. The first break therefore spans 4 to 7.
  s.breaks = {Scenario::LiveBreak{"vast-1", {{"A1", 4, 3}, {"B2", 7, 1}}},
              Scenario::LiveBreak{"vast-2", {{"C3", 20, 2}}}};
  return s;
}

TEST(LiveScheduleTest, MarksEveryAdvertSegment) {
  const LiveSchedule schedule(liveScenario(0));
  struct Case {
    std::int64_t segment;
    std::vector<LiveSchedule::Tag> tags;
  };
  // YTYP is S on an advert's first segment, M in between and E on its last. YSEQ is
  // position:count, and YDUR is the whole advert in seconds, so A1 has 3 segments of 2 seconds and
  // reads 6 on each.
  const std::vector<Case> cases = {
      {3, {}},
      {4, {{0.0, Frames{{"YMID", "A1"}, {"YTYP", "S"}, {"YSEQ", "1:3"}, {"YDUR", "6"}}}}},
      {5, {{0.0, Frames{{"YMID", "A1"}, {"YTYP", "M"}, {"YSEQ", "2:3"}, {"YDUR", "6"}}}}},
      {6, {{0.0, Frames{{"YMID", "A1"}, {"YTYP", "E"}, {"YSEQ", "3:3"}, {"YDUR", "6"}}}}},
      // A one-segment advert starts and ends within its segment.
      {7,
       {{0.0, Frames{{"YMID", "B2"}, {"YTYP", "S"}, {"YSEQ", "1:1"}, {"YDUR", "2"}}},
        {1.0, Frames{{"YMID", "B2"}, {"YTYP", "E"}, {"YSEQ", "1:1"}, {"YDUR", "2"}}}}},
      {8, {}},
      {21, {{0.0, Frames{{"YMID", "C3"}, {"YTYP", "E"}, {"YSEQ", "2:2"}, {"YDUR", "4"}}}}},
      // Without a cycle the schedule happens once.
      {34, {}},
  };
  for (const auto& c : cases) {
    const auto tags = schedule.tagsForSegment(c.segment);
    // Stops the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(tags.size(), c.tags.size()) << c.segment;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      EXPECT_EQ(tags[i].offset, c.tags[i].offset) << c.segment;
      EXPECT_EQ(tags[i].frames, c.tags[i].frames) << c.segment;
    }
  }
}

TEST(LiveScheduleTest, RepeatsEveryCycle) {
  const LiveSchedule schedule(liveScenario(30));
  // 35 is 5 segments into the second cycle, the middle of A1, hence 2:3.
  const auto tags = schedule.tagsForSegment(30 + 5);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].frames[2], (std::pair<std::string, std::string>{"YSEQ", "2:3"}));

  struct Expected {
    std::size_t breakIndex;
    std::int64_t cycle, first, last;
  };
  // Occurrences run through the breaks of one cycle before the next, each cycle adding 30
  // segments. Index 3 is break 1 of cycle 1, so 20 to 21 becomes 50 to 51.
  const std::vector<Expected> expected = {
      {0, 0, 4, 7}, {1, 0, 20, 21}, {0, 1, 34, 37}, {1, 1, 50, 51}, {0, 2, 64, 67}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto o = schedule.occurrence(i);
    ASSERT_TRUE(o) << i;
    EXPECT_EQ(o->index, i);
    EXPECT_EQ(o->breakIndex, expected[i].breakIndex) << i;
    EXPECT_EQ(o->cycle, expected[i].cycle) << i;
    EXPECT_EQ(o->firstSegment, expected[i].first) << i;
    EXPECT_EQ(o->lastSegment, expected[i].last) << i;
  }
  // Without a cycle the two breaks are occurrences 0 and 1, and index 2 has nothing to return.
  EXPECT_FALSE(LiveSchedule(liveScenario(0)).occurrence(2));
}

TEST(LiveScheduleTest, ProgramSegmentsCarryProgramMetadataWhenAsked) {
  const LiveSchedule schedule(liveScenario(0, true));
  const auto content = schedule.tagsForSegment(0);
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].frames, (Frames{{"YPRG", "demo"}}));
  // The flag does not displace advert tags: segment 4 still leads with YMID.
  EXPECT_EQ(schedule.tagsForSegment(4)[0].frames[0].first, "YMID");
}

}  // namespace
}  // namespace quorin::service
