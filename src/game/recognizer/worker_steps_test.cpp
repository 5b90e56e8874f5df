// The worker's steps one at a time: rasterising a slot, the directional
// scans and their pocket fill, the shape tracing, and the digit decision.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "game/recognizer/pipeline_test_support.h"
#include "game/recognizer/recognizer_test_support.h"

namespace tq::recognizer {
namespace {

using testing::paint;

std::unique_ptr<WorkerState> freshState() {
  auto s = std::make_unique<WorkerState>();
  mf(*s);
  md(*s);
  return s;
}

// Slot 1 holding `strokes` with their tight box, rasterised.
struct Drawn {
  std::unique_ptr<WorkerState> s = freshState();
  std::vector<Stroke> strokes;
  AreaSlot& slot() { return s->slots[0]; }
};
std::unique_ptr<Drawn> draw(const std::vector<std::vector<double>>& lines) {
  auto d = std::make_unique<Drawn>();
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  for (const auto& v : lines) {
    d->strokes.push_back({true, v});
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      l = std::min(l, v[i]), r = std::max(r, v[i]);
      t = std::min(t, v[i + 1]), b = std::max(b, v[i + 1]);
    }
  }
  AreaSlot& slot = d->slot();
  slot.strokes = d->strokes;
  slot.count = int32_t(d->strokes.size());
  slot.left = l, slot.top = t, slot.right = r, slot.bottom = b;
  mc(*d->s);
  return d;
}

int inkCells(const Grid& g) {
  int n = 0;
  for (const auto& c : g)
    for (int32_t v : c) n += v == kCellInk;
  return n;
}

// --- rasterising ---------------------------------------------------------------------

TEST(Rasterising, BoxesFitTheGridAlongTheirLimitingAxis) {
  // Twice as wide as tall: all 32 columns, centred between rows 15 and 30.
  auto wide = draw({{0, 0, 100, 0}, {0, 50, 100, 50}});
  EXPECT_EQ(wide->slot().extents[kLeftmost], 0u);
  EXPECT_EQ(wide->slot().extents[kRightmost], 31u);
  EXPECT_EQ(wide->slot().extents[kTopmost], 15u);
  EXPECT_EQ(wide->slot().extents[kBottommost], 30u);
  // A single vertical stroke (zero width): column 15, rows 0 to 47.
  auto bar = draw({{100, 100, 100, 200}});
  for (int r = 0; r < kGridRows; ++r) EXPECT_EQ(bar->slot().grid[15][r], kCellInk) << r;
  EXPECT_EQ(bar->slot().ink, kGridRows);
  // A horizontal one (zero height): row 23.
  auto flat = draw({{10, 40, 90, 40}});
  for (int c = 0; c < kGridColumns; ++c) EXPECT_EQ(flat->slot().grid[c][23], kCellInk) << c;
  EXPECT_EQ(flat->slot().ink, kGridColumns);
  // All points in one place: only cell (0, 0).
  auto dot = draw({{50, 50, 50, 50, 50, 50}});
  EXPECT_EQ(dot->slot().ink, 1);
  EXPECT_EQ(dot->slot().grid[0][0], kCellInk);
}

TEST(Rasterising, TheBendMeasureSeparatesStraightFromCurvedStrokes) {
  std::vector<double> straight, round, pairs;
  for (int i = 0; i <= 40; ++i) straight.insert(straight.end(), {10.0 + i * 2, 10.0 + i * 3});
  for (int i = 0; i <= 40; ++i) {
    const double t = i * 6.283185307179586 / 40;
    round.insert(round.end(), {50 + 40 * std::cos(t), 50 + 40 * std::sin(t)});
  }
  EXPECT_LT(draw({straight})->slot().bend, 0.01);
  EXPECT_GT(draw({round})->slot().bend, 5);
  // Two-point strokes never reach the sixth point: no bend at all.
  std::vector<std::vector<double>> twos;
  for (int i = 0; i < 10; ++i) twos.push_back({double(i * 10), 0, double(i * 10 + 7), 30.0 + i});
  EXPECT_EQ(draw(twos)->slot().bend, 0);
}

TEST(Rasterising, ADenseScribbleIsNotADigitAndAnEmptySlotKeepsItsCode) {
  std::vector<double> z;
  for (int i = 0; i <= 60; ++i) z.insert(z.end(), {(i % 2) * 100.0, i * 2.0});
  auto d = draw({z});
  EXPECT_GT(d->slot().ink, 200);
  EXPECT_EQ(mb(*d->s), 0);
  EXPECT_EQ(d->slot().digit, kNotADigit);
  EXPECT_EQ(d->s->slots[1].digit, kNoStrokes);
  EXPECT_EQ(d->s->slots[2].digit, kNoStrokes);
}

// --- directional scans -----------------------------------------------------------------

using ScanFn = void (*)(WorkerState&, int, RecordList&, bool);
struct NamedScan {
  const char* name;
  ScanFn scan;
  int32_t colour;
};
constexpr NamedScan kScans[] = {{"cd", cd, 2}, {"cc", cc, 3}, {"cb", cb, 2}, {"ca", ca, 3},
                                {"ch", ch, 2}, {"ce", ce, 3}, {"cf", cf, 2}, {"cg", cg, 3}};

TEST(DirectionalScans, AnEmptyGridAndAFullRowGiveNoTraps) {
  for (const NamedScan& n : kScans) {
    auto s = freshState();
    RecordList out;
    n.scan(*s, 1, out, false);
    EXPECT_TRUE(out.empty()) << n.name;
    EXPECT_EQ(inkCells(s->slots[0].grid), 0) << n.name;
  }
  for (ScanFn scan : {ca, cb}) {
    auto s = freshState();
    paint(s->slots[0].grid, 0, 31, 20, 20);
    RecordList out;
    scan(*s, 1, out, true);
    EXPECT_TRUE(out.empty());
  }
}

// A U open toward row 0: sides in columns a and b from row f - 5 down, the
// floor in rows f and f + 1.
void paintCup(GridView g, int a, int b, int f) {
  paint(g, a, a, f - 5, f + 1);
  paint(g, b, b, f - 5, f + 1);
  paint(g, a, b, f, f + 1);
}

TEST(DirectionalScans, ACupOpenToTheTopIsOneTrapAlongItsFloor) {
  struct Case {
    int a, b;
    size_t traps;
  } cases[] = {{10, 20, 1}, {10, 15, 0}, {10, 16, 1}};
  for (const Case& c : cases) {
    auto s = freshState();
    paintCup(s->slots[0].grid, c.a, c.b, 30);
    const Grid before = s->slots[0].grid;
    RecordList out{{7, 7, 7, 7, 7, 7, 7}};
    cb(*s, 1, out, true);
    ASSERT_EQ(out.size(), 1 + c.traps) << c.b - c.a - 1 << " empty columns";
    EXPECT_EQ(out[0], (Record{7, 7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(s->slots[0].grid, before);
    if (c.traps == 0) continue;
    const Record& r = out[1];
    EXPECT_EQ(r[0], c.b - c.a - 1);
    EXPECT_EQ(r[3], c.a + 1);
    EXPECT_EQ(r[4], c.b - 1);
    EXPECT_EQ(r[5], 29);
    EXPECT_EQ(r[6], 29);
  }
}

TEST(DirectionalScans, WithoutCleanUpThePocketKeepsTheScansColour) {
  // Also a pocket too small to list: its markers stay coloured.
  for (int width : {10, 4}) {
    auto top = freshState();
    paintCup(top->slots[0].grid, 10, 10 + width + 1, 30);
    RecordList out;
    cb(*top, 1, out, false);
    EXPECT_EQ(top->slots[0].grid[11][29], 2) << width;
    auto bottom = freshState();
    // The cup upside down, open toward row 47.
    GridView g = bottom->slots[0].grid;
    paint(g, 10, 10, 16, 22);
    paint(g, 11 + width, 11 + width, 16, 22);
    paint(g, 10, 11 + width, 15, 16);
    ca(*bottom, 1, out, false);
    EXPECT_EQ(g[11][17], 3) << width;
  }
}

TEST(DirectionalScans, EachScanFindsThePocketOpenTowardItsSide) {
  // A square ring with one side or corner open: the scan of that side or
  // corner lists a trap.
  struct Case {
    const char* name;
    ScanFn scan;
    void (*shape)(GridView);
  } cases[] = {
      {"left", cd, [](GridView g) { paint(g, 8, 24, 10, 10), paint(g, 8, 24, 36, 36), paint(g, 24, 24, 10, 36); }},
      {"right", cc, [](GridView g) { paint(g, 6, 22, 10, 10), paint(g, 6, 22, 36, 36), paint(g, 6, 6, 10, 36); }},
      {"top", cb, [](GridView g) { paint(g, 6, 6, 10, 36), paint(g, 24, 24, 10, 36), paint(g, 6, 24, 36, 36); }},
      {"bottom", ca, [](GridView g) { paint(g, 6, 6, 10, 36), paint(g, 24, 24, 10, 36), paint(g, 6, 24, 10, 10); }},
      {"left-top", ch, [](GridView g) { paint(g, 24, 24, 10, 36), paint(g, 6, 24, 36, 36); }},
      {"right-bottom", ce, [](GridView g) { paint(g, 6, 6, 10, 36), paint(g, 6, 24, 10, 10); }},
      {"right-top", cf, [](GridView g) { paint(g, 6, 6, 10, 36), paint(g, 6, 24, 36, 36); }},
      {"left-bottom", cg, [](GridView g) { paint(g, 24, 24, 10, 36), paint(g, 6, 24, 10, 10); }},
  };
  for (const Case& c : cases) {
    auto s = freshState();
    c.shape(s->slots[0].grid);
    RecordList out;
    c.scan(*s, 1, out, true);
    EXPECT_GE(out.size(), 1u) << c.name;
  }
}

TEST(DirectionalScans, ADiagonalStrokeKeepsACornerScanOut) {
  // A closed triangle whose long side is a diagonal of cells touching only
  // at their corners: no walk steps between two of them, so the corner scan
  // finds no pocket inside it.
  auto closed = freshState();
  GridView g = closed->slots[0].grid;
  for (int i = 0; i <= 20; ++i) g[5 + i][5 + i] = kCellInk;
  paint(g, 5, 5, 5, 25);
  paint(g, 5, 25, 25, 25);
  RecordList out;
  cf(*closed, 1, out, true);
  EXPECT_TRUE(out.empty());
}

TEST(DirectionalScans, AnAreaNumberOutsideOneToSixChangesNothing) {
  auto s = freshState();
  RecordList out;
  for (const NamedScan& n : kScans) n.scan(*s, 7, out, false);
  EXPECT_TRUE(out.empty());
}

// --- fills ------------------------------------------------------------------------------

// The recursive form of the hole fill, as a reference.
void recursiveFill(Grid& g, int x, int y, Record& r) {
  g[x][y] = kCellFilled;
  r[0] += 1, r[1] += x, r[2] += y;
  r[3] = std::min(r[3], x), r[4] = std::max(r[4], x), r[5] = std::min(r[5], y), r[6] = std::max(r[6], y);
  const int dx[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  for (int i = 0; i < 8; ++i)
    if (g[x + dx[i]][y + dy[i]] == kCellEmpty) recursiveFill(g, x + dx[i], y + dy[i], r);
}

TEST(Fills, TheHoleFillMatchesTheRecursiveFormOnRandomGrids) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 50; ++trial) {
    Grid g{};
    for (int c = 0; c < kGridColumns; ++c)
      for (int r = 0; r < kGridRows; ++r)
        g[c][r] = (c == 0 || r == 0 || c == kGridColumns - 1 || r == kGridRows - 1 || random() % 4 == 0) ? 1 : 0;
    g[10][10] = 0;
    Grid mine = g, reference = g;
    Record a{0, 0, 0, 100, 0, 100, 0}, b = a;
    ck(mine, 10, 10, a);
    recursiveFill(reference, 10, 10, b);
    EXPECT_EQ(a, b) << trial;
    EXPECT_EQ(mine, reference) << trial;
  }
}

// A fill over nearly every cell of a grid on a thread with a small stack:
// the fills keep their own bounded stack instead of recursing 1,380 deep.
TEST(Fills, AWholeGridFillRunsOnASmallStack) {
  struct Job {
    Record hole{0, 0, 0, 100, 0, 100, 0}, pocket{0, 0, 0, 100, 0, 100, 0};
  } job;
  auto body = [](void* p) -> void* {
    Job& j = *static_cast<Job*>(p);
    Grid g{};
    for (int c = 0; c < kGridColumns; ++c) g[c][0] = g[c][kGridRows - 1] = 1;
    for (int r = 0; r < kGridRows; ++r) g[0][r] = g[kGridColumns - 1][r] = 1;
    ck(g, 1, 1, j.hole);
    Grid pockets;
    for (auto& column : pockets) column.fill(kCellPocket);
    bg(pockets, 0, 0, 0, j.pocket);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.hole[0], 30 * 46);
  EXPECT_EQ(job.pocket[0], kGridColumns * kGridRows);
  EXPECT_EQ(job.pocket[4], 31);
  EXPECT_EQ(job.pocket[6], 47);
}

TEST(Fills, APocketFillWithTheMarkersOwnColourChangesNothing) {
  Grid pockets;
  for (auto& column : pockets) column.fill(kCellPocket);
  const Grid before = pockets;
  Record r{0, 0, 0, 100, 0, 100, 0};
  bg(pockets, 3, 3, kCellPocket, r);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(pockets, before);
}

// --- shape tracing ----------------------------------------------------------------------

// A rectangle ring of ink around an interior of w x h cells with its top
// left interior cell at (x, y); a gap of `gap` cells in the middle of its
// right side.
void paintRing(GridView g, int x, int y, int w, int h, int gap = 0) {
  paint(g, x - 1, x + w, y - 1, y - 1);
  paint(g, x - 1, x + w, y + h, y + h);
  paint(g, x - 1, x - 1, y - 1, y + h);
  paint(g, x + w, x + w, y - 1, y + h);
  const int from = y + (h - gap) / 2;
  for (int r = from; r < from + gap; ++r) g[x + w][r] = 0;
}

struct LoopCounts {
  size_t n68, n67, n66, n65, n64;
  bool operator==(const LoopCounts&) const = default;
};
LoopCounts traced(void (*shape)(GridView), int32_t mV61 = 1) {
  auto s = freshState();
  shape(s->slots[0].grid);
  s->mV61 = mV61;
  cm(*s, 1);
  return {s->mV68.size(), s->mV67.size(), s->mV66.size(), s->mV65.size(), s->mV64.size()};
}

TEST(ShapeTracing, LoopsAreListedByTheirSizeAndTheThickeningThatClosesThem) {
  struct Case {
    const char* name;
    void (*shape)(GridView);
    LoopCounts counts;
  } cases[] = {
      {"a big closed loop", [](GridView g) { paintRing(g, 6, 8, 18, 28); }, {1, 0, 0, 0, 0}},
      {"a small loop", [](GridView g) { paintRing(g, 10, 10, 7, 9); }, {0, 1, 1, 0, 0}},
      {"a gap of two closed by the first pass", [](GridView g) { paintRing(g, 6, 8, 18, 28, 2); }, {1, 0, 0, 0, 0}},
      {"a gap of four closed at three", [](GridView g) { paintRing(g, 6, 8, 18, 28, 4); }, {0, 0, 1, 1, 0}},
      {"a gap of eight closed only at four", [](GridView g) { paintRing(g, 6, 8, 18, 28, 8); }, {0, 0, 0, 1, 1}},
      {"a one", [](GridView g) { paint(g, 15, 16, 0, 47); }, {0, 0, 0, 0, 0}},
      {"two loops, an eight", [](GridView g) { paintRing(g, 8, 3, 15, 18), paintRing(g, 8, 23, 15, 20); },
       {2, 0, 0, 0, 0}},
      // Ink along the border does not shut the outside in while other
      // border cells reach the cells behind it.
      {"ink on the border", [](GridView g) { paint(g, 0, 31, 0, 0), paint(g, 0, 0, 0, 30); }, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(traced(c.shape), c.counts) << c.name;
}

TEST(ShapeTracing, AHoleOfTheThickerCopiesMustHoldMoreThanTheLimit) {
  // An interior of 7 x 7 cells keeps one cell when the ink is grown by
  // three: listed in mV66 only when the limit is below one.
  auto oneCell = [](GridView g) { paintRing(g, 10, 10, 7, 7); };
  EXPECT_EQ(traced(oneCell, 1).n66, 0u);
  EXPECT_EQ(traced(oneCell, 0).n66, 1u);
}

// --- the digit decision -----------------------------------------------------------------

TEST(DigitDecision, TooManyTrapsOrLoopsIsNotADigitAndEmptiesTheLists) {
  struct Case {
    RecordList WorkerState::*list;
    size_t count;
  } cases[] = {{&WorkerState::mGrL, 5},  {&WorkerState::mGrR, 5},  {&WorkerState::mGrT, 4},
               {&WorkerState::mGrB, 4},  {&WorkerState::mGrLT, 4}, {&WorkerState::mGrRB, 5},
               {&WorkerState::mGrRT, 4}, {&WorkerState::mGrLB, 4}, {&WorkerState::mV68, 3},
               {&WorkerState::mV66, 4},  {&WorkerState::mV65, 4}};
  for (const Case& c : cases) {
    auto d = draw({{100, 100, 100, 200}});
    (*d->s).*c.list = RecordList(c.count, Record{5, 50, 100, 9, 11, 19, 21});
    int32_t error = 0;
    EXPECT_EQ(ma(*d->s, 1, 1, &error), kNotADigit) << c.count;
    EXPECT_TRUE(((*d->s).*c.list).empty());
  }
  // Thirteen traps in all, none over its own limit.
  auto d = draw({{100, 100, 100, 200}});
  const RecordList three(3, Record{5, 50, 100, 9, 11, 19, 21});
  d->s->mGrL = d->s->mGrR = d->s->mGrT = d->s->mGrB = three;
  d->s->mGrLT = RecordList(1, Record{5, 50, 100, 9, 11, 19, 21});
  int32_t error = 0;
  EXPECT_EQ(ma(*d->s, 1, 1, &error), kNotADigit);
  // A plain bar reads as 1.
  auto bar = draw({{100, 100, 100, 200}});
  EXPECT_EQ(mb(*bar->s), 0);
  EXPECT_EQ(bar->slot().digit, 1);
}

}  // namespace
}  // namespace tq::recognizer
