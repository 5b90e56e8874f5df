// The answer board's stamping beside pixman: 400 times the same 200-point
// stroke stamped by `Board` in the precompiled game library under tq-play
// (BoardBenchDoc: the mouse events through the board's own listeners, each
// stamp a getVector of the 15 x 15 block, the greater pixel kept, a
// setVector back, the recorder fed and the list sent at each lift), beside
// the same 15 x 15 brush stamps at the same centres composited with pixman
// (pixman_image_composite32, OVER, a8r8g8b8 brush onto a 1480 x 1000
// a8r8g8b8 bitmap) in this process. Both report the number of stamps and a
// checksum of their centres, which must agree.
//
// Both sides are timed as CPU time (user and system): ours the tq-play
// process less the same process building only the board (the set-up
// document), pixman's the loop in this process. Rounds alternate ours, the
// set-up and pixman (TQ_BENCH_ROUNDS, 9 by default); the report gives each
// side's median and spread and the ratio of the medians. Goal: ours <= 1.2 x
// pixman's.
#include <pixman.h>

#include <vector>

#include "game_doc_bench.h"

namespace board_stroke_bench {

namespace gdb = tq::game_doc_bench;

constexpr int kStrokes = 400;

// The bench stroke, as BoardBenchDoc makes it: 200 points from (100, 400),
// moves alternating 3 to the right and 20 down or up.
void strokePoint(int i, int& x, int& y) {
  x = 100 + 3 * ((i + 1) / 2);
  y = 400 + ((i / 2) % 2 == 0 ? (i % 2) * 20 : 20 - (i % 2) * 20);
}

// The stamp centres the board's interpolation gives (a move of 3: its end
// point; a move of 20 down or up: +5, +10, +15 and the end).
std::vector<std::pair<int, int>> centres(uint32_t* checksum) {
  std::vector<std::pair<int, int>> out;
  *checksum = 0;
  for (int i = 1; i < 200; ++i) {
    int x0, y0, x1, y1;
    strokePoint(i - 1, x0, y0);
    strokePoint(i, x1, y1);
    const int n = y1 == y0 ? 1 : 4;
    for (int k = 1; k <= n; ++k) {
      const int cy = k == n ? y1 : y0 + (y1 > y0 ? 5 : -5) * k;
      *checksum = *checksum * 31 + uint32_t(x1) * 7 + uint32_t(cy);
      out.emplace_back(x1, cy);
    }
  }
  return out;
}

double selfCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A soft round brush like the board's (alpha falling with the squared
// distance, premultiplied ink 0x205568), and the strokes composited.
double pixmanRound(const std::vector<std::pair<int, int>>& at, uint32_t* sink) {
  std::vector<uint32_t> canvas(1480 * 1000, 0), brush(15 * 15, 0);
  for (int b = 0; b < 15; ++b)
    for (int a = 0; a < 15; ++a) {
      const int d = (a - 7) * (a - 7) + (b - 7) * (b - 7);
      if (d > 49) continue;
      const uint32_t alpha = uint32_t(std::max(0, 215 - d * 255 / 49));
      const uint32_t r = 0x20 * alpha / 255, g = 0x55 * alpha / 255, bl = 0x68 * alpha / 255;
      brush[size_t(b * 15 + a)] = alpha << 24 | r << 16 | g << 8 | bl;
    }
  pixman_image_t* dest = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1480, 1000, canvas.data(), 1480 * 4);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, 15, 15, brush.data(), 15 * 4);
  const double before = selfCpuMs();
  for (int s = 0; s < kStrokes; ++s)
    for (const auto& [x, y] : at)
      pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dest, 0, 0, 0, 0, x - 7, y - 7, 15, 15);
  const double ms = selfCpuMs() - before;
  *sink += canvas[400 * 1480 + 200];
  pixman_image_unref(src);
  pixman_image_unref(dest);
  return ms;
}

void BM_BoardStrokeBesidePixman(benchmark::State& state) {
  const gdb::fs::path dir = gdb::fs::temp_directory_path() / ("tq-bench-board-stroke-" + std::to_string(::getpid()));
  gdb::fs::remove_all(dir);
  if (!gdb::writeMovie(TQ_BOARD_STROKE_ASSETS, dir, "tq.gamedocs.BoardBenchDoc") ||
      !gdb::writeMovie(TQ_BOARD_STROKE_ASSETS, dir, "tq.gamedocs.BoardBenchSetupDoc")) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" +
           std::string(TQ_BOARD_STROKE_PLAY) + "' --headless --frames 3 --random-seed 7 app 'app:/" + documentClass +
           ".qpv'";
  };
  uint32_t checksum = 0, sink = 0;
  const std::vector<std::pair<int, int>> at = centres(&checksum);
  const std::string count = std::to_string(at.size() * kStrokes);
  const int rounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 9;
  auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto high = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  for (auto _ : state) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
      const gdb::Round x = gdb::run(ours("tq.gamedocs.BoardBenchDoc"), dir / "ours.txt");
      const gdb::Round x0 = gdb::run(ours("tq.gamedocs.BoardBenchSetupDoc"), dir / "ours0.txt");
      if (!x.ok || !x0.ok) {
        state.SkipWithError("tq-play gave no bench line");
        break;
      }
      if (x.count != count || x.checksum != std::to_string(checksum)) {
        state.SkipWithError(("other stamps: " + x.count + " " + x.checksum + " beside " + count + " " +
                             std::to_string(checksum)).c_str());
        break;
      }
      a.push_back(x.cpuMs - x0.cpuMs);
      b.push_back(pixmanRound(at, &sink));
    }
    if (a.size() != size_t(rounds)) break;
    const double ma = gdb::median(a), mb = gdb::median(b);
    std::printf("board strokes, %s stamps, checksum %u, CPU ms: ours less the set-up %.1f (%.1f..%.1f), pixman %.1f "
                "(%.1f..%.1f), ratio %.2f\n",
                count.c_str(), checksum, ma, low(a), high(a), mb, low(b), high(b), ma / mb);
    state.counters["ours_ms"] = ma;
    state.counters["pixman_ms"] = mb;
    state.counters["ratio"] = ma / mb;
  }
  benchmark::DoNotOptimize(sink);
  if (!std::getenv("TQ_BENCH_KEEP")) gdb::fs::remove_all(dir);
}
BENCHMARK(BM_BoardStrokeBesidePixman)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace board_stroke_bench
