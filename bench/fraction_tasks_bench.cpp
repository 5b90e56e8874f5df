// 100,000 tasks of the fraction and whole number generator:
// FractionsWholeNumbersManager in the precompiled game library under tq-play
// (FractionTasksBenchDoc) beside its JavaScript transcription under Node
// (bench/fraction_tasks_peer.js), both from the same random sequence
// (--random-seed 7 and the peer's copy of the generator), so both make the
// same tasks: the run checks their checksums are equal.
//
// tq-play's clock is virtual (getTimer does not move inside a frame), so
// both sides are timed the same way from outside: the CPU time (user and
// system) of the whole process, less that of the same process making only
// the set-up (FractionTasksBenchSetupDoc, the peer with no blocks). Rounds
// alternate ours, the peer, our set-up, the peer's; the report gives each
// side's median and spread (lowest to highest) and the ratio of the medians,
// and the peer's own in-process wall time beside. Goal: ours <= 0.5 x the
// peer's.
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

namespace fraction_tasks_bench {

namespace fs = std::filesystem;

using tq::gamedocs_movie::textOf;

// The bench document's movie in dir/app/<class>.qpv, as the task documents'
// tests write theirs.
bool writeMovie(const fs::path& dir, const std::string& documentClass) {
  std::string error;
  const std::vector<uint8_t> movie = tq::gamedocs_movie::gameDocMovie(TQ_FRACTION_TASKS_ASSETS, documentClass, &error);
  if (movie.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app" / (documentClass + ".qpv"), std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  return true;
}

// The "bench <tasks> <checksum> <ms>" line a command printed, and the CPU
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
  r.ok = bool(line >> r.tasks >> r.checksum >> r.ms);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) * 0.5;
}

void BM_FractionWholeNumberTasksBesideNode(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-fraction-tasks-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  if (!writeMovie(dir, "tq.gamedocs.FractionTasksBenchDoc") || !writeMovie(dir, "tq.gamedocs.FractionTasksBenchSetupDoc")) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" + TQ_FRACTION_TASKS_PLAY +
           "' --headless --frames 1 --random-seed 7 app 'app:/" + documentClass + ".qpv'";
  };
  const std::string peer = std::string("node '") + TQ_FRACTION_TASKS_PEER + "' 7 1";
  const int kRounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 9;
  for (auto _ : state) {
    std::vector<double> a, b, peerWall;
    std::string checksum;
    for (int i = 0; i < kRounds; ++i) {
      const Round x = run(ours("tq.gamedocs.FractionTasksBenchDoc"), dir / "ours.txt"),
                  y = run(peer, dir / "peer.txt"),
                  x0 = run(ours("tq.gamedocs.FractionTasksBenchSetupDoc"), dir / "ours0.txt"),
                  y0 = run(peer + " 0", dir / "peer0.txt");
      if (!x.ok || !y.ok || !x0.ok || !y0.ok) {
        state.SkipWithError(!x.ok || !x0.ok ? "tq-play gave no bench line" : "node gave no bench line");
        break;
      }
      if (x.tasks != y.tasks || x.checksum != y.checksum) {
        state.SkipWithError(("other tasks: " + x.tasks + " " + x.checksum + " beside " + y.tasks + " " + y.checksum).c_str());
        break;
      }
      checksum = x.checksum;
      a.push_back(x.cpuMs - x0.cpuMs);
      b.push_back(y.cpuMs - y0.cpuMs);
      peerWall.push_back(y.ms);
    }
    if (a.size() != size_t(kRounds)) break;
    const double ma = median(a), mb = median(b);
    std::printf("fraction and whole number, 100000 tasks, checksum %s, CPU ms less the set-up: ours %.1f (%.1f..%.1f), "
                "node %.1f (%.1f..%.1f), ratio %.2f; node's own wall time %.1f ms (%.1f..%.1f)\n",
                checksum.c_str(), ma, *std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()), mb,
                *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()), ma / mb,
                median(peerWall), *std::min_element(peerWall.begin(), peerWall.end()),
                *std::max_element(peerWall.begin(), peerWall.end()));
    state.counters["ours_ms"] = ma;
    state.counters["node_ms"] = mb;
    state.counters["ratio"] = ma / mb;
  }
  // TQ_BENCH_KEEP=1 keeps the movies (for a profiler run).
  if (!std::getenv("TQ_BENCH_KEEP")) fs::remove_all(dir);
}
BENCHMARK(BM_FractionWholeNumberTasksBesideNode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace fraction_tasks_bench
