// The answer to whole requests: strokegen digits, the minus and separator
// tests, the groups of three, and requests that cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "game/recognizer/pipeline_test_support.h"

namespace tq::recognizer {
namespace {

using namespace testing;

Answer answer(const std::vector<RawRecord>& records, TraceLines* lines = nullptr) {
  auto s = std::make_unique<WorkerState>();
  TraceLines own;
  return answerRequest(*s, requestOf(records), (lines ? lines : &own)->sink());
}

Reply replyOf(std::initializer_list<int32_t> v) {
  Reply r;
  std::copy(v.begin(), v.end(), r.begin());
  return r;
}

TEST(RequestAnswers, TheWorkersEdgeCasesWithStrokegenAreas) {
  struct Case {
    const char* name;
    std::vector<RawRecord> areas;
    Reply reply;
  };
  std::vector<RawRecord> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(digitAt(1, 3 + i, 100 + 90 * i, 100));
  const Case cases[] = {
      {"one seven", {digitAt(7, 2, 100, 100)}, replyOf({-1, 7, -1, -1, -1, -1, -1, -1, -1})},
      {"minus, 1, 2",
       {minusAt(40, 150), digitAt(1, 4, 120, 100), digitAt(2, 4, 210, 100)},
       replyOf({-1, 1, 2, -1, -1, -1, -1, 1, -1})},
      {"four digits",
       {digitAt(4, 1, 100, 100), digitAt(3, 1, 200, 100), digitAt(6, 1, 300, 100), digitAt(8, 1, 400, 100)},
       replyOf({-1, 4, 3, 6, 8, -1, -1, -1, -1})},
      {"3, separator, 5",
       {digitAt(3, 5, 100, 100), commaAt(195, 100), digitAt(5, 5, 220, 100)},
       replyOf({-1, 3, 5, -1, -1, -1, -1, -1, 1})},
      {"seven areas", seven, replyOf({10, 10, -1, -1, -1, -1, -1, -1, -1})},
      {"a scribble second",
       {digitAt(2, 6, 100, 100), scribbleAt(220, 100)},
       replyOf({10, 2, 10, -1, -1, -1, -1, -1, -1})},
      {"six digits in two groups",
       {digitAt(0, 7, 100, 100), digitAt(1, 7, 200, 100), digitAt(2, 7, 300, 100), digitAt(3, 7, 400, 100),
        digitAt(4, 7, 500, 100), digitAt(5, 7, 600, 100)},
       replyOf({-1, 0, 1, 2, 3, 4, 5, -1, -1})},
  };
  for (const Case& c : cases) {
    const Answer a = answer(c.areas);
    EXPECT_EQ(a.reply, c.reply) << c.name;
    EXPECT_EQ(a.error, "") << c.name;
  }
}

TEST(RequestAnswers, TheListTestsTraceTheirExits) {
  TraceLines lines;
  answer({digitAt(7, 2, 100, 100)}, &lines);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"Exit M: 001", "Exit C: 001"}));
  lines.lines.clear();
  // A 3 and a 5 of equal height: not a minus (too tall), and the lower one
  // is no separator (its top is not low enough).
  answer({digitAt(3, 1, 100, 100), digitAt(5, 1, 200, 104)}, &lines);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"Exit M: 003", "Exit C: 002"}));
}

TEST(RequestAnswers, AnEmptyListIsAnsweredWithNoDigits) {
  TraceLines lines;
  const Answer a = answer({}, &lines);
  EXPECT_EQ(a.reply, replyOf({-1, -1, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"Exit M: 001", "Exit C: 001"}));
}

TEST(RequestAnswers, AnAreaWithoutStrokesKeepsItsElementAtMinusOne) {
  RawRecord empty = recordOf({}, 0, 0, 30, 30);
  EXPECT_EQ(answer({empty}).reply, replyOf({-1, -1, -1, -1, -1, -1, -1, -1, -1}));
}

// Damaged requests: the unreadable reply and a reason, never a write outside
// a grid; the same state then answers a good request as before.
TEST(RequestAnswers, ARequestThatCannotBeReadGetsTheUnreadableReply) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RawRecord good = digitAt(7, 2, 100, 100);
  auto with = [&](auto change) {
    RawRecord r = good;
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    RawRequest request;
  };
  RawRequest notAList;
  const Case cases[] = {
      {"not an Array", notAList},
      {"record not an Array", requestOf({with([](RawRecord& r) { r.isArray = false; })})},
      {"record of five", requestOf({with([](RawRecord& r) { r.length = 5; })})},
      {"record of seven", requestOf({with([](RawRecord& r) { r.length = 7; })})},
      {"strokes not an Array", requestOf({with([](RawRecord& r) { r.strokesAreArray = false; })})},
      {"stroke not a vector", requestOf({with([](RawRecord& r) { r.strokes[0].isNumberVector = false; })})},
      {"odd stroke", requestOf({with([](RawRecord& r) { r.strokes[0].values.pop_back(); })})},
      {"empty stroke", requestOf({with([](RawRecord& r) { r.strokes[0].values.clear(); })})},
      {"NaN point", requestOf({with([&](RawRecord& r) { r.strokes[0].values[2] = nan; })})},
      {"infinite point", requestOf({with([&](RawRecord& r) { r.strokes[0].values[3] = -inf; })})},
      {"box not a number", requestOf({with([](RawRecord& r) { r.boxIsNumber[2] = false; })})},
      {"NaN box", requestOf({with([&](RawRecord& r) { r.box[1] = nan; })})},
      {"infinite box", requestOf({with([&](RawRecord& r) { r.box[2] = inf; })})},
      {"reversed box", requestOf({with([](RawRecord& r) { std::swap(r.box[0], r.box[2]); })})},
      {"point far outside its box", requestOf({with([](RawRecord& r) { r.strokes[0].values[0] += 400; })})},
      {"damage in a later area", requestOf({good, good, with([](RawRecord& r) { r.strokes[0].values.pop_back(); })})},
  };
  auto s = std::make_unique<WorkerState>();
  TraceLines lines;
  for (const Case& c : cases) {
    const Answer a = answerRequest(*s, c.request, lines.sink());
    EXPECT_EQ(a.reply, replyOf({10, 10, -1, -1, -1, -1, -1, -1, -1})) << c.name;
    EXPECT_NE(a.error, "") << c.name;
    const Answer after = answerRequest(*s, requestOf({good}), lines.sink());
    EXPECT_EQ(after.reply, replyOf({-1, 7, -1, -1, -1, -1, -1, -1, -1})) << c.name;
  }
}

TEST(RequestAnswers, APointJustOutsideItsBoxIsDrawnOrRefusedNeverWrittenOutside) {
  // A vertical bar: its box is 0 wide, drawn in column 15; half a cell to the
  // side still lands in the grid, two cells do not.
  for (double off : {0.5, 2.0 * 80 / 47}) {
    RawRecord r = recordOf({{100, 100, 100, 180, 100 + off, 140}}, 88, 88, 112, 192);
    const Answer a = answer({r});
    if (off < 1) EXPECT_EQ(a.error, "") << off;
    else EXPECT_NE(a.error, "") << off;
  }
}

TEST(RequestAnswers, HostileSizesAreAnsweredOnceInLinearTime) {
  // 10^5 areas: the two list tests run over them, then the count refuses.
  std::vector<RawRecord> many(100000, minusAt(10, 10, 20));
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].box[0] += double(i) * 30;
    many[i].box[2] += double(i) * 30;
    for (auto& s : many[i].strokes)
      for (size_t j = 0; j < s.values.size(); j += 2) s.values[j] += double(i) * 30;
  }
  EXPECT_EQ(answer(many).reply[0], 10);
  // 10^6 points in one stroke, a circle drawn round and round.
  std::vector<double> round;
  round.reserve(2000000);
  for (int i = 0; i < 1000000; ++i) {
    const double t = i * 0.05;
    round.insert(round.end(), {150 + 50 * std::cos(t), 150 + 50 * std::sin(t)});
  }
  const Answer a = answer({paddedRecord({round})});
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.reply[1], 0);
}

TEST(RequestAnswers, TwoRequestsOnOneStateAreAnsweredEachOnItsOwn) {
  auto s = std::make_unique<WorkerState>();
  TraceLines lines;
  const Answer first = answerRequest(
      *s, requestOf({digitAt(4, 1, 100, 100), digitAt(3, 1, 200, 100), digitAt(6, 1, 300, 100), digitAt(8, 1, 400, 100)}),
      lines.sink());
  const Answer second = answerRequest(*s, requestOf({digitAt(9, 2, 100, 100)}), lines.sink());
  EXPECT_EQ(first.reply, replyOf({-1, 4, 3, 6, 8, -1, -1, -1, -1}));
  EXPECT_EQ(second.reply, replyOf({-1, 9, -1, -1, -1, -1, -1, -1, -1}));
}

// The worker's grids are vectors of separate columns, viewed in place. A
// state over such columns (each its own block, between guard cells) must
// answer as a state over plain grids and leave the same cells, writing
// nothing outside a column.
TEST(RequestAnswers, GridsViewedInPlaceAnswerAsPlainGridsAndStayInTheirColumns) {
  constexpr int32_t kGuard = 0x5A5A5A5A;
  constexpr int kPad = 8;
  std::vector<std::unique_ptr<std::array<int32_t, kGridRows + 2 * kPad>>> blocks;
  std::array<GridView::Columns, 6> columns{};
  // Allocated column-major across the six grids, so neighbouring columns of
  // one grid are never neighbours in memory.
  for (int c = 0; c < kGridColumns; ++c)
    for (int g = 0; g < 6; ++g) {
      blocks.push_back(std::make_unique<std::array<int32_t, kGridRows + 2 * kPad>>());
      blocks.back()->fill(kGuard);
      std::fill(blocks.back()->begin() + kPad, blocks.back()->end() - kPad, 0);
      columns[g][c] = blocks.back()->data() + kPad;
    }
  auto viewed = std::make_unique<WorkerState>(WorkerState::Grids{
      GridView(columns[0]), GridView(columns[1]), GridView(columns[2]), GridView(columns[3]),
      GridView(columns[4]), GridView(columns[5])});
  auto plain = std::make_unique<WorkerState>();
  const std::vector<RawRecord> requests[] = {
      {digitAt(0, 7, 100, 100), digitAt(1, 7, 200, 100), digitAt(2, 7, 300, 100), digitAt(3, 7, 400, 100),
       digitAt(4, 7, 500, 100), digitAt(5, 7, 600, 100)},
      {digitAt(4, 3, 100, 100), digitAt(9, 3, 200, 100), digitAt(7, 3, 300, 100)},
      {digitAt(3, 5, 100, 100), commaAt(195, 100), digitAt(5, 5, 220, 100)},
      {digitAt(8, 9, 100, 100), digitAt(6, 9, 200, 100)},
  };
  for (const auto& records : requests) {
    TraceLines lines;
    const Answer want = answerRequest(*plain, requestOf(records), lines.sink());
    const Answer got = answerRequest(*viewed, requestOf(records), lines.sink());
    EXPECT_EQ(got.reply, want.reply);
    const GridView* pairs[][2] = {{&viewed->slots[0].grid, &plain->slots[0].grid},
                                  {&viewed->slots[1].grid, &plain->slots[1].grid},
                                  {&viewed->slots[2].grid, &plain->slots[2].grid},
                                  {&viewed->mV31, &plain->mV31},
                                  {&viewed->mV32, &plain->mV32},
                                  {&viewed->mV33, &plain->mV33}};
    for (int g = 0; g < 6; ++g) EXPECT_TRUE(*pairs[g][0] == Grid(*pairs[g][1])) << "grid " << g;
    EXPECT_EQ(viewed->mV69, plain->mV69);
  }
  for (const auto& block : blocks) {
    EXPECT_TRUE(std::all_of(block->begin(), block->begin() + kPad, [](int32_t v) { return v == kGuard; }));
    EXPECT_TRUE(std::all_of(block->end() - kPad, block->end(), [](int32_t v) { return v == kGuard; }));
  }
}

// Fixed strokegen seeds pinned as golden replies: every digit of the first
// twenty seeds reads as itself.
TEST(RequestAnswers, StrokegenDigitsOfFixedSeedsReadAsThemselves) {
  for (int d = 0; d < 10; ++d)
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      const Answer a = answer({recordOf(digitArea(d, seed))});
      EXPECT_EQ(a.reply, replyOf({-1, d, -1, -1, -1, -1, -1, -1, -1})) << d << " seed " << seed;
    }
}

// What strokegen's scenarios write reads back as the signs they write.
TEST(RequestAnswers, StrokegenSignStringsReadAsWritten) {
  struct Case {
    const char* text;
    Reply reply;
  } cases[] = {
      {"-12", replyOf({-1, 1, 2, -1, -1, -1, -1, 1, -1})},
      {"3.5", replyOf({-1, 3, 5, -1, -1, -1, -1, -1, 1})},
      {"7", replyOf({-1, 7, -1, -1, -1, -1, -1, -1, -1})},
      {"-40.25", replyOf({-1, 4, 0, 2, 5, -1, -1, 1, 2})},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto areas = strokegen::layoutText(strokegenGlyphs(), c.text, 11, &error);
    ASSERT_TRUE(areas) << error;
    std::vector<RawRecord> records;
    for (const auto& a : *areas) records.push_back(recordOf(a));
    EXPECT_EQ(answer(records).reply, c.reply) << c.text;
  }
}

}  // namespace
}  // namespace tq::recognizer
