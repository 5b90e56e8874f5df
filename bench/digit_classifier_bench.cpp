// The digit classifiers over the areas of their tests (a plain 8, 6, 7 and
// 4, their variations, a 1-like bar, an area without traps and hostile
// ones), with and without the screening: all eight on one area (goal: under
// 2 us), and the digit 1 and digit 7 classifiers per call beside their
// JavaScript transcription, bench/digit_classifier_peer.js.
//
// With TQ_DIGIT_AREAS_OUT=<file> the program first writes the areas and the
// answers of ri and rc on them as JSON for the peer, which checks that it
// gives the same answers before it times them:
//   TQ_DIGIT_AREAS_OUT=/tmp/areas.json build/bench/tq_bench_digit_classifier
//   node bench/digit_classifier_peer.js /tmp/areas.json
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/recognizer/recognizer_test_support.h"
#include "game/recognizer/classifiers.h"

namespace bench_digit_classifier {

namespace {

using namespace tq::recognizer;
using testing::at;
using testing::boxArea;
using testing::paint;
using testing::spanning;

std::vector<AreaFeatures> makeAreas() {
  std::vector<AreaFeatures> areas;
  // A plain 8, and one whose lower loop is a small one.
  AreaFeatures eight = boxArea(0, 31, 0, 47);
  eight.mV68 = {at(15, 12), at(15, 36)};
  eight.mGrL = {at(5, 24)};
  eight.mGrR = {at(26, 24)};
  areas.push_back(eight);
  AreaFeatures smallLoop = eight;
  smallLoop.mV68 = {at(15, 12)};
  smallLoop.mV67 = {at(15, 36, 30)};
  smallLoop.mGrT = {at(15, 2)};
  areas.push_back(smallLoop);
  // The 6 of the worked example.
  AreaFeatures six = boxArea(5, 25, 2, 45);
  six.mGrRT = {spanning(17, 20, 10, 15, 19, 17, 23)};
  six.mV68 = {spanning(15, 33, 50, 10, 20, 25, 40)};
  areas.push_back(six);
  // A painted 7: a bar on top and a stroke down to the lower left.
  AreaFeatures seven = boxArea(0, 31, 0, 47);
  seven.mGrLB = {at(8, 20)};
  seven.mGrR = {at(24, 35)};
  paint(seven.grid, 0, 31, 0, 2);
  for (int row = 3; row <= 47; ++row) {
    const int column = 31 - (row * 24) / 47;
    paint(seven.grid, column - 1, column, row, row);
  }
  areas.push_back(seven);
  // The sparse 7 signature, with a bend.
  AreaFeatures sparse = seven;
  sparse.mGrR.clear();
  sparse.mGrL = {at(4, 36)};
  sparse.mGrB = {at(12, 36)};
  sparse.bend = 2.4;
  areas.push_back(sparse);
  // Right traps left of left traps.
  AreaFeatures crossed = seven;
  crossed.mGrL = {at(10, 30), at(12, 32)};
  crossed.mGrR = {at(10, 36)};
  areas.push_back(crossed);
  // A plain 4, one whose left-bottom trap needs the second search, and one
  // with a falling top edge.
  AreaFeatures four = boxArea(0, 31, 0, 47);
  four.mGrT = {at(12, 20)};
  four.mGrLB = {at(20, 35)};
  areas.push_back(four);
  AreaFeatures rescanned = four;
  rescanned.mGrLB = {at(20, 35), at(22, 36)};
  rescanned.bend = 3;
  areas.push_back(rescanned);
  AreaFeatures falling = four;
  for (int c = 0; c <= 31; ++c) paint(falling.grid, c, c, std::min(c, 11), std::min(c, 11));
  areas.push_back(falling);
  // A narrow upright bar, as a 1 is drawn.
  AreaFeatures one = boxArea(14, 17, 0, 47);
  paint(one.grid, 14, 17, 0, 47);
  areas.push_back(one);
  // No trap at all, and hostile values: the reset box, a record without
  // cells, negative sums and marks in the grid.
  areas.push_back(boxArea(0, 31, 0, 47));
  AreaFeatures hostile = eight;
  hostile.x0 = 100, hostile.x1 = 0, hostile.y0 = 100, hostile.y1 = 0;
  areas.push_back(hostile);
  AreaFeatures zero = six;
  zero.mV68[0][0] = 0;
  zero.mGrL = {Record{5, -500, -9, 0, 0, 0, 0}};
  paint(zero.grid, 0, 31, 0, 47);
  zero.grid[3][3] = 2;
  zero.grid[4][4] = 3;
  areas.push_back(zero);
  return areas;
}

std::vector<AreaFeatures>& areas() {
  static std::vector<AreaFeatures> all = makeAreas();
  return all;
}

const TrapRescan& noTraps() {
  static const TrapRescan rescan = [](TrapFinder, Grid&, RecordList&) { return int32_t{0}; };
  return rescan;
}
const DigitNineCheck& notNine() {
  static const DigitNineCheck nine = [](const AreaFeatures&, int, int, bool, bool) {
    return ClassifierResult{false, 0};
  };
  return nine;
}

void appendList(std::string& out, const char* name, const RecordList& list) {
  out += "\"";
  out += name;
  out += "\":[";
  for (size_t i = 0; i < list.size(); ++i) {
    out += i ? ",[" : "[";
    for (size_t k = 0; k < 7; ++k) out += (k ? "," : "") + std::to_string(list[i][k]);
    out += "]";
  }
  out += "],";
}

std::string numberText(double v) {
  if (std::isnan(v)) return "null";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// Writes the areas and the expected answers for the peer.
void writeAreas(const char* path) {
  std::string out = "[\n";
  for (size_t a = 0; a < areas().size(); ++a) {
    const AreaFeatures& f = areas()[a];
    out += a ? ",\n{" : "{";
    appendList(out, "mGrL", f.mGrL);
    appendList(out, "mGrR", f.mGrR);
    appendList(out, "mGrT", f.mGrT);
    appendList(out, "mGrB", f.mGrB);
    appendList(out, "mGrLT", f.mGrLT);
    appendList(out, "mGrRB", f.mGrRB);
    appendList(out, "mGrRT", f.mGrRT);
    appendList(out, "mGrLB", f.mGrLB);
    appendList(out, "mV68", f.mV68);
    appendList(out, "mV67", f.mV67);
    appendList(out, "mV66", f.mV66);
    appendList(out, "mV65", f.mV65);
    appendList(out, "mV64", f.mV64);
    out += "\"box\":[" + std::to_string(f.x0) + "," + std::to_string(f.x1) + "," + std::to_string(f.y0) +
           "," + std::to_string(f.y1) + "],";
    out += "\"lower\":[" + std::to_string(f.lowerLeft) + "," + std::to_string(f.lowerRight) + "],";
    out += "\"bend\":" + numberText(f.bend) + ",\"mV1\":" + numberText(f.mV1) + ",\"mV2\":" + numberText(f.mV2) +
           ",";
    out += "\"grid\":[";
    for (size_t c = 0; c < f.grid.size(); ++c)
      for (size_t r = 0; r < f.grid[c].size(); ++r) out += (c || r ? "," : "") + std::to_string(f.grid[c][r]);
    out += "],\"expect\":[";
    // ri(n, 1, skip, skipTop) for the four flag pairs, then rc(n, 1, skip).
    bool first = true;
    for (bool skip : {false, true})
      for (bool skipTop : {false, true}) {
        const ClassifierResult r = ri(f, 1, 1, skip, skipTop);
        out += (first ? "" : ",") + std::to_string(r.answer) + "," + std::to_string(r.error);
        first = false;
      }
    for (bool skip : {false, true}) {
      const ClassifierResult r = rc(f, 1, 1, skip);
      out += "," + std::to_string(r.answer) + "," + std::to_string(r.error);
    }
    out += "]}";
  }
  out += "\n]\n";
  FILE* file = std::fopen(path, "w");
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
    std::fprintf(stderr, "cannot write %s\n", path);
    std::exit(1);
  }
  std::fclose(file);
}

unsigned runAllEight(AreaFeatures& f, bool skip) {
  unsigned answers = 0;
  answers += ri(f, 1, 1, skip).answer;
  answers += rh(f, 1, 1, skip).answer;
  answers += rg(f, 1, 1, skip).answer;
  answers += re(f, 1, 1, skip, noTraps()).answer;
  answers += rd(f, 1, 1, skip).answer;
  answers += rb(f, 1, 1, skip).answer;
  answers += rf(f, 1, 1, skip, noTraps(), notNine()).answer;
  answers += rc(f, 1, 1, skip).answer;
  return answers;
}

// Fixed numbers of calls for instruction counts, one function per row:
//   TQ_DIGIT_COUNTED=1000 valgrind --tool=callgrind --toggle-collect='*counted*'
//     build/bench/tq_bench_digit_classifier
// then callgrind_annotate --inclusive=yes; each function makes 1000 passes
// over the areas.
[[gnu::noinline]] unsigned countedAllEightScreened(unsigned passes) {
  unsigned n = 0;
  for (unsigned p = 0; p < passes; ++p)
    for (AreaFeatures& f : areas()) n += runAllEight(f, false);
  return n;
}
[[gnu::noinline]] unsigned countedAllEightShapeOnly(unsigned passes) {
  unsigned n = 0;
  for (unsigned p = 0; p < passes; ++p)
    for (AreaFeatures& f : areas()) n += runAllEight(f, true);
  return n;
}
[[gnu::noinline]] unsigned countedDigitOne(unsigned passes, bool skip) {
  unsigned n = 0;
  for (unsigned p = 0; p < passes; ++p)
    for (const AreaFeatures& f : areas()) n += ri(f, 1, 1, skip, false).answer;
  return n;
}
[[gnu::noinline]] unsigned countedDigitSeven(unsigned passes, bool skip) {
  unsigned n = 0;
  for (unsigned p = 0; p < passes; ++p)
    for (const AreaFeatures& f : areas()) n += rc(f, 1, 1, skip).answer;
  return n;
}

const bool kAreasWritten = [] {
  if (const char* path = std::getenv("TQ_DIGIT_AREAS_OUT")) writeAreas(path);
  if (const char* passes = std::getenv("TQ_DIGIT_COUNTED")) {
    const auto n = static_cast<unsigned>(std::strtoul(passes, nullptr, 10));
    // Once before counting, so that the working copies are already clean.
    countedAllEightShapeOnly(1);
    unsigned sink = countedAllEightScreened(n) + countedAllEightShapeOnly(n);
    sink += countedDigitOne(n, false) + countedDigitOne(n, true);
    sink += countedDigitSeven(n, false) + countedDigitSeven(n, true);
    std::printf("%zu areas, %u passes (%u)\n", areas().size(), n, sink);
    std::exit(0);
  }
  return true;
}();

void BM_AllEightOnOneArea(benchmark::State& state) {
  const bool skip = state.range(0) != 0;
  std::vector<AreaFeatures>& all = areas();
  size_t i = 0;
  for (auto _ : state) {
    AreaFeatures& f = all[i];
    i = i + 1 == all.size() ? 0 : i + 1;
    benchmark::DoNotOptimize(runAllEight(f, skip));
  }
  state.SetLabel(skip ? "shape decision only" : "screened");
}
BENCHMARK(BM_AllEightOnOneArea)->Arg(0)->Arg(1);

template <class Classify>
void perCall(benchmark::State& state, Classify classify) {
  const std::vector<AreaFeatures>& all = areas();
  size_t i = 0;
  for (auto _ : state) {
    const ClassifierResult r = classify(all[i]);
    i = i + 1 == all.size() ? 0 : i + 1;
    benchmark::DoNotOptimize(r);
  }
}

void BM_DigitOne(benchmark::State& state) {
  const bool skip = state.range(0) != 0;
  perCall(state, [skip](const AreaFeatures& f) { return ri(f, 1, 1, skip, false); });
}
BENCHMARK(BM_DigitOne)->Arg(0)->Arg(1);

void BM_DigitSeven(benchmark::State& state) {
  const bool skip = state.range(0) != 0;
  perCall(state, [skip](const AreaFeatures& f) { return rc(f, 1, 1, skip); });
}
BENCHMARK(BM_DigitSeven)->Arg(0)->Arg(1);

#define TQ_DIGIT_BENCH(name, call)                                                     \
  void BM_##name(benchmark::State& state) {                                            \
    const bool skip = state.range(0) != 0;                                             \
    perCall(state, [skip](const AreaFeatures& f) { return call; });                    \
  }                                                                                    \
  BENCHMARK(BM_##name)->Arg(0)->Arg(1);

TQ_DIGIT_BENCH(DigitSix, rd(f, 1, 1, skip))
TQ_DIGIT_BENCH(DigitEight, rb(f, 1, 1, skip))
TQ_DIGIT_BENCH(DigitTwo, rh(f, 1, 1, skip))
TQ_DIGIT_BENCH(DigitThree, rg(f, 1, 1, skip))

}  // namespace

namespace {

// The two classifiers that may clean the working copy and search again;
// their areas are copies, cleaned on the first call only.
void BM_DigitFive(benchmark::State& state) {
  const bool skip = state.range(0) != 0;
  std::vector<AreaFeatures> all = areas();
  size_t i = 0;
  for (auto _ : state) {
    const ClassifierResult r = re(all[i], 1, 1, skip, noTraps());
    i = i + 1 == all.size() ? 0 : i + 1;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DigitFive)->Arg(0)->Arg(1);

void BM_DigitFour(benchmark::State& state) {
  const bool skip = state.range(0) != 0;
  std::vector<AreaFeatures> all = areas();
  size_t i = 0;
  for (auto _ : state) {
    const ClassifierResult r = rf(all[i], 1, 1, skip, noTraps(), notNine());
    i = i + 1 == all.size() ? 0 : i + 1;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DigitFour)->Arg(0)->Arg(1);

}  // namespace

}  // namespace bench_digit_classifier
