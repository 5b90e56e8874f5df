// The recognizer worker's pipeline on strokegen areas: one area through
// rasterising, the eight trap scans and the shape tracing (BM_AreaSteps,
// the part bench/recognizer_peer.js transcribes), the same with the digit
// decision (BM_AreaDigit), and a whole three-area request from reading to
// reply (BM_ThreeAreaRequest).
//
// With TQ_RECOGNIZER_AREAS_OUT=<file> the program first writes the areas
// and what the steps found on each (ink, extents, the trap and loop lists)
// as JSON for the peer, which checks that it finds the same before it
// times itself:
//   node bench/recognizer_peer.js --against build/bench/tq_bench_recognizer [rounds]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/recognizer/request.h"
#include "stroke_generator.h"

namespace bench_recognizer {

namespace {

using namespace tq::recognizer;

struct Areas {
  std::vector<RawRecord> records;
};

const Areas& areas() {
  static const Areas a = [] {
    Areas out;
    std::string error;
    const auto glyphs = tq::strokegen::loadDigitGlyphs(tq::strokegen::kDefaultFontPath,
                                                       tq::strokegen::kDefaultOutlineFontPath, nullptr, &error);
    if (!glyphs) return out;
    for (int d = 0; d < 10; ++d)
      for (uint64_t seed = 500; seed < 505; ++seed) {
        const tq::strokegen::Area g = tq::strokegen::generateArea(*glyphs, d, seed);
        RawRecord r;
        r.isArray = true;
        r.length = 6;
        r.strokesAreArray = true;
        for (const auto& s : g.strokes) r.strokes.push_back({true, s});
        r.boxIsNumber = {true, true, true, true};
        r.box = {g.left, g.top, g.right, g.bottom};
        out.records.push_back(std::move(r));
      }
    return out;
  }();
  return a;
}

// Rasterising, scans and tracing of one area in slot 1.
void steps(WorkerState& s, const RawRecord& r) {
  RawRequest q;
  q.isArray = true;
  q.records = {r};
  std::string error;
  const std::vector<Area> a = readAreas(q, &error);
  mf(s);
  loadArea(s, 0, a[0]);
  mc(s);
  cd(s, 1, s.mGrL, true);
  cc(s, 1, s.mGrR, true);
  cb(s, 1, s.mGrT, true);
  ca(s, 1, s.mGrB, true);
  ch(s, 1, s.mGrLT, true);
  ce(s, 1, s.mGrRB, true);
  cf(s, 1, s.mGrRT, true);
  cg(s, 1, s.mGrLB, true);
  cm(s, 1);
}

void appendList(std::string& out, const RecordList& l) {
  out += '[';
  for (size_t i = 0; i < l.size(); ++i) {
    out += i ? ",[" : "[";
    for (int k = 0; k < 7; ++k) out += (k ? "," : "") + std::to_string(l[i][k]);
    out += ']';
  }
  out += ']';
}

void writeAreas(const char* path) {
  auto s = std::make_unique<WorkerState>();
  std::string out = "[";
  bool first = true;
  for (const RawRecord& r : areas().records) {
    steps(*s, r);
    const AreaSlot& slot = s->slots[0];
    out += first ? "\n{" : ",\n{";
    first = false;
    char box[160];
    std::snprintf(box, sizeof box, "\"box\":[%.17g,%.17g,%.17g,%.17g]", r.box[0], r.box[1], r.box[2], r.box[3]);
    out += box;
    out += ",\"strokes\":[";
    for (size_t k = 0; k < r.strokes.size(); ++k) {
      out += k ? ",[" : "[";
      for (size_t j = 0; j < r.strokes[k].values.size(); ++j) {
        char v[32];
        std::snprintf(v, sizeof v, "%.17g", r.strokes[k].values[j]);
        out += (j ? "," : "") + std::string(v);
      }
      out += ']';
    }
    out += "],\"ink\":" + std::to_string(slot.ink) + ",\"extents\":[";
    for (int k = 0; k < 7; ++k) out += (k ? "," : "") + std::to_string(slot.extents[k]);
    out += "],\"lists\":[";
    const RecordList* lists[] = {&s->mGrL, &s->mGrR, &s->mGrT, &s->mGrB, &s->mGrLT, &s->mGrRB, &s->mGrRT,
                                 &s->mGrLB, &s->mV68, &s->mV67, &s->mV66, &s->mV65, &s->mV64};
    for (size_t k = 0; k < 13; ++k) {
      if (k) out += ',';
      appendList(out, *lists[k]);
    }
    out += "]}";
    md(*s);
  }
  out += "\n]\n";
  if (FILE* f = std::fopen(path, "w")) {
    std::fputs(out.c_str(), f);
    std::fclose(f);
  }
}

void BM_AreaSteps(benchmark::State& state) {
  auto s = std::make_unique<WorkerState>();
  const auto& all = areas().records;
  size_t i = 0;
  for (auto _ : state) {
    steps(*s, all[i]);
    benchmark::DoNotOptimize(s->mV68.size());
    md(*s);
    i = i + 1 == all.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_AreaSteps);

void BM_AreaDigit(benchmark::State& state) {
  auto s = std::make_unique<WorkerState>();
  const auto& all = areas().records;
  size_t i = 0;
  TraceSink quiet;
  for (auto _ : state) {
    RawRequest q;
    q.isArray = true;
    q.records = {all[i]};
    benchmark::DoNotOptimize(answerRequest(*s, q, quiet).reply[1]);
    i = i + 1 == all.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_AreaDigit);

void BM_ThreeAreaRequest(benchmark::State& state) {
  auto s = std::make_unique<WorkerState>();
  const auto& all = areas().records;
  // Three digits side by side, shifted into one row.
  RawRequest q;
  q.isArray = true;
  for (int k = 0; k < 3; ++k) {
    RawRecord r = all[size_t(k * 17 % int(all.size()))];
    const double dx = 300.0 * k - r.box[0];
    for (auto& st : r.strokes)
      for (size_t j = 0; j < st.values.size(); j += 2) st.values[j] += dx;
    r.box[0] += dx;
    r.box[2] += dx;
    q.records.push_back(std::move(r));
  }
  TraceSink quiet;
  for (auto _ : state) benchmark::DoNotOptimize(answerRequest(*s, q, quiet).reply[3]);
}
BENCHMARK(BM_ThreeAreaRequest);

struct AreasOut {
  AreasOut() {
    if (const char* path = std::getenv("TQ_RECOGNIZER_AREAS_OUT")) writeAreas(path);
  }
} areasOut;

}  // namespace

}  // namespace bench_recognizer
