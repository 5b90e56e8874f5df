// 10^6 mixed Fraction operations with reductions: Fraction in the
// precompiled game library under tq-play (FractionBenchDoc) beside Python
// 3's fractions.Fraction (bench/fraction_peer.py), the same operations on
// the same operands (the 45 fractions of the smallest limits), checked by
// checksum of the results' values.
//
// Both sides are timed the same way from outside: the CPU time (user and
// system) of the whole process, less that of the same process making only
// the set-up (FractionBenchSetupDoc, the peer with 0 operations). Rounds
// alternate ours, the peer, our set-up, the peer's; the report gives each
// side's median and spread (lowest to highest) and the ratio of the medians.
// Goal: ours <= 0.5 x the peer's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "game/testdocs/game_doc_movie.h"

namespace fraction_bench {

namespace fs = std::filesystem;

using tq::gamedocs_movie::textOf;

// The bench document's movie in dir/app/<class>.qpv, as the task documents'
// tests write theirs.
bool writeMovie(const fs::path& dir, const std::string& documentClass) {
  std::string error;
  const std::vector<uint8_t> movie = tq::gamedocs_movie::gameDocMovie(TQ_FRACTION_ASSETS, documentClass, &error);
  if (movie.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app" / (documentClass + ".qpv"), std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  return true;
}

// The "bench <operations> <checksum>" line a command printed, and the CPU
// milliseconds (user and system) its process took.
struct Round {
  bool ok = false;
  std::string tasks, checksum;
  double ms = 0, cpuMs = 0;
};
double childCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
Round run(const std::string& command, const fs::path& out) {
  Round r;
  const double before = childCpuMs();
  const int status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
  r.cpuMs = childCpuMs() - before;
  if (status != 0) return r;
  const std::string text = textOf(out);
  const size_t at = text.find("bench ");
  if (at == std::string::npos) return r;
  std::istringstream line(text.substr(at + 6, text.find('\n', at) - at - 6));
  r.ok = bool(line >> r.tasks >> r.checksum);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) * 0.5;
}

void BM_FractionOperationsBesidePython(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-fraction-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  if (!writeMovie(dir, "tq.gamedocs.FractionBenchDoc") || !writeMovie(dir, "tq.gamedocs.FractionBenchSetupDoc")) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" + TQ_FRACTION_PLAY +
           "' --headless --frames 1 --random-seed 7 app 'app:/" + documentClass + ".qpv'";
  };
  const std::string peer = std::string("python3 '") + TQ_FRACTION_PEER + "'";
  const int kRounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 9;
  for (auto _ : state) {
    std::vector<double> a, b;
    std::string checksum;
    for (int i = 0; i < kRounds; ++i) {
      const Round x = run(ours("tq.gamedocs.FractionBenchDoc"), dir / "ours.txt"),
                  y = run(peer, dir / "peer.txt"),
                  x0 = run(ours("tq.gamedocs.FractionBenchSetupDoc"), dir / "ours0.txt"),
                  y0 = run(peer + " 0", dir / "peer0.txt");
      if (!x.ok || !y.ok || !x0.ok || !y0.ok) {
        state.SkipWithError(!x.ok || !x0.ok ? "tq-play gave no bench line" : "python3 gave no bench line");
        break;
      }
      if (x.tasks != y.tasks || x.checksum != y.checksum) {
        state.SkipWithError(("other results: " + x.tasks + " " + x.checksum + " beside " + y.tasks + " " + y.checksum).c_str());
        break;
      }
      checksum = x.checksum;
      a.push_back(x.cpuMs - x0.cpuMs);
      b.push_back(y.cpuMs - y0.cpuMs);
    }
    if (a.size() != size_t(kRounds)) break;
    const double ma = median(a), mb = median(b);
    std::printf("fraction, 1000000 operations, checksum %s, CPU ms less the set-up: ours %.1f (%.1f..%.1f), "
                "python3 %.1f (%.1f..%.1f), ratio %.2f\n",
                checksum.c_str(), ma, *std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()), mb,
                *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()), ma / mb);
    state.counters["ours_ms"] = ma;
    state.counters["python_ms"] = mb;
    state.counters["ratio"] = ma / mb;
  }
  // TQ_BENCH_KEEP=1 keeps the movies (for a profiler run).
  if (!std::getenv("TQ_BENCH_KEEP")) fs::remove_all(dir);
}
BENCHMARK(BM_FractionOperationsBesidePython)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace fraction_bench
