// The minus-sign and decimal-separator tests: each exit with its trace
// line, and what they take out of the list.
#include <gtest/gtest.h>

#include <memory>

#include "game/recognizer/pipeline_test_support.h"

namespace tq::recognizer {
namespace {

using namespace testing;

// Turns a request into the list that ab and aa edit. A read error is reported with EXPECT because
// the ASSERT macros need a function returning void. Each area's record is its index in the
// request.
std::vector<Area> areasOf(const RawRequest& q) {
  std::string error;
  std::vector<Area> a = readAreas(q, &error);
  EXPECT_EQ(error, "");
  return a;
}

// The digits' ink spans rows 100 to 200, so a stroke at 150 is level with their middle, while
// those at 110 and 190 lie 40 above and below it.
TEST(MinusSign, EachExitTracesItsLine) {
  struct Case {
    const char* name;
    std::vector<RawRecord> areas;
    int32_t result;
    // Null marks the accepting cases: result 1, no trace line and one area fewer. With a line the
    // result is -1 and the list keeps its size.
    const char* line;
  } cases[] = {
      {"one area", {minusAt(40, 150)}, -1, "Exit M: 001"},
      {"zero width", {paddedRecord({{40, 140, 40, 160}}), digitAt(3, 1, 100, 100)}, -1, "Exit M: 002"},
      {"too tall", {digitAt(1, 1, 20, 100), digitAt(3, 1, 100, 100)}, -1, "Exit M: 003"},
      {"above the middle band", {minusAt(40, 110), digitAt(3, 1, 100, 100)}, -1, "Exit M: 004"},
      {"below the middle band", {minusAt(40, 190), digitAt(3, 1, 100, 100)}, -1, "Exit M: 004"},
      {"a minus before a 3", {minusAt(40, 150), digitAt(3, 1, 100, 100)}, 1, nullptr},
      // With three or more areas a lower neighbour's top moves the
      // reference to area 2: the minus is judged against the 5.
      {"a minus, a comma, a 5",
       {minusAt(40, 150), commaAt(95, 100), digitAt(5, 1, 120, 100)},
       1,
       nullptr},
  };
  for (const Case& c : cases) {
    TraceLines lines;
    RawRequest q = requestOf(c.areas);
    std::vector<Area> areas = areasOf(q);
    // ab edits areas in place, so c.areas still holds the size from before the call.
    EXPECT_EQ(ab(areas, lines.sink()), c.result) << c.name;
    if (c.line) {
      EXPECT_EQ(lines.lines, std::vector<std::string>{c.line}) << c.name;
      EXPECT_EQ(areas.size(), c.areas.size()) << c.name;
    } else {
      EXPECT_TRUE(lines.lines.empty()) << c.name;
      EXPECT_EQ(areas.size(), c.areas.size() - 1) << c.name;
      // Record numbers are not renumbered on removal: 1 in front means that record 0, the minus,
      // was the one taken out.
      EXPECT_EQ(areas[0].record, 1) << c.name;
    }
  }
}

// The comma's ink spans rows 188 to 200 beside digits at 100 to 200. The small 2 spans 165 to 200,
// so it is low as well, yet it is refused because it reads as a digit.
TEST(DecimalSeparator, EachExitTracesItsLine) {
  struct Case {
    const char* name;
    std::vector<RawRecord> areas;
    int32_t result;
    const char* line;
  } cases[] = {
      {"one area", {digitAt(3, 1, 100, 100)}, -1, "Exit C: 001"},
      {"not low enough", {digitAt(3, 1, 100, 100), digitAt(5, 1, 200, 110)}, -1, "Exit C: 002"},
      {"too tall", {digitAt(3, 1, 100, 100), digitAt(5, 1, 200, 100), digitAt(1, 1, 300, 160, 60)}, -1,
       "Exit C: 003"},
      {"read as a 2", {digitAt(3, 1, 100, 100), digitAt(2, 3, 200, 165, 35), digitAt(5, 1, 260, 100)}, -1,
       "Exit C: 005"},
      {"a comma between a 3 and a 5", {digitAt(3, 5, 100, 100), commaAt(195, 100), digitAt(5, 5, 220, 100)}, 1,
       nullptr},
  };
  for (const Case& c : cases) {
    // A new state for each case keeps anything aa stores in it from reaching the next one.
    auto s = std::make_unique<WorkerState>();
    TraceLines lines;
    RawRequest q = requestOf(c.areas);
    std::vector<Area> areas = areasOf(q);
    std::string error;
    EXPECT_EQ(aa(*s, areas, lines.sink(), &error), c.result) << c.name;
    // A refusal is not an error: the cases that return -1 must leave this string empty too.
    EXPECT_EQ(error, "") << c.name;
    if (c.line) {
      EXPECT_EQ(lines.lines, std::vector<std::string>{c.line}) << c.name;
      EXPECT_EQ(areas.size(), c.areas.size()) << c.name;
    } else {
      EXPECT_TRUE(lines.lines.empty()) << c.name;
      // ASSERT stops the test here, since the two lines below index the list. Records 0 and 2
      // remaining means the middle one was removed.
      ASSERT_EQ(areas.size(), 2u) << c.name;
      EXPECT_EQ(areas[0].record, 0);
      EXPECT_EQ(areas[1].record, 2);
    }
  }
}

// Both commas are made with top 100, so their ink spans the same rows and both centres are at 194.
TEST(DecimalSeparator, OfTwoEqualCentresTheFirstIsTheCandidate) {
  auto s = std::make_unique<WorkerState>();
  TraceLines lines;
  RawRequest q = requestOf({digitAt(3, 1, 100, 100), commaAt(195, 100), digitAt(5, 1, 220, 100), commaAt(315, 100)});
  std::vector<Area> areas = areasOf(q);
  std::string error;
  EXPECT_EQ(aa(*s, areas, lines.sink(), &error), 1);
  ASSERT_EQ(areas.size(), 3u);
  // With record 1 removed the list is 0, 2, 3. Had the later comma been chosen it would be 0, 1,
  // 2, and this would read 2.
  EXPECT_EQ(areas[2].record, 3);
}

}  // namespace
}  // namespace tq::recognizer
