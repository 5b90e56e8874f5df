// 100,000 tasks of each grade generator with a script reference (the
// three-numbers, second-, third- and fourth-grade generators) in the
// precompiled game library under tq-play (<Generator>BenchDoc) beside the
// reference under Node (src/game/testdocs/reference/grade_reference.js,
// "bench"), both from the same random sequence (--random-seed 7 and the
// reference's copy of the generator), so both make the same tasks: the run
// checks their checksums are equal.
//
// tq-play's clock is virtual (getTimer does not move inside a frame), so
// both sides are timed the same way from outside: the CPU time (user and
// system) of the whole process, less that of the same process making only
// the set-up (GradeBenchSetupDoc, the peer with no blocks). Rounds
// alternate ours, the peer, our set-up, the peer's; the report gives each
// side's median and spread (lowest to highest) and the ratio of the medians,
// and the peer's own in-process wall time beside. Goal: ours <= 0.5 x the
// peer's. A second row gives the memory of a long seeded run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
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

namespace grade_generators_bench {

namespace fs = std::filesystem;

using tq::gamedocs_movie::textOf;

// The bench document's movie in dir/app/<class>.qpv, as the task documents'
// tests write theirs.
bool writeMovie(const fs::path& dir, const std::string& documentClass) {
  std::string error;
  const std::vector<uint8_t> movie = tq::gamedocs_movie::gameDocMovie(TQ_GRADE_ASSETS, documentClass, &error);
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

struct Generator {
  const char* name;  // the reference's argument
  const char* documentClass;
};
constexpr Generator kGenerators[] = {
    {"three", "tq.gamedocs.ThreeNumbersBenchDoc"},
    {"second", "tq.gamedocs.SecondGradeBenchDoc"},
    {"third", "tq.gamedocs.ThirdGradeBenchDoc"},
    {"fourth", "tq.gamedocs.FourthGradeBenchDoc"},
    // 10,000 balance equations laid out with 50 strokes each.
    {"balance-display", "tq.gamedocs.BalanceDisplayBenchDoc"},
};

void BM_GradeGeneratorTasksBesideNode(benchmark::State& state) {
  const Generator& gen = kGenerators[state.range(0)];
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-grade-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  if (!writeMovie(dir, gen.documentClass) || !writeMovie(dir, "tq.gamedocs.GradeBenchSetupDoc") ||
      (std::getenv("TQ_BENCH_KEEP") && !writeMovie(dir, "tq.gamedocs.ThreeNumbersMillionDoc"))) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" + TQ_GRADE_PLAY +
           "' --headless --frames 1 --random-seed 7 app 'app:/" + documentClass + ".qpv'";
  };
  const std::string peer = std::string("node '") + TQ_GRADE_PEER + "' bench " + gen.name + " 7";
  const int kRounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 9;
  for (auto _ : state) {
    std::vector<double> a, b, peerWall;
    std::string checksum, tasks;
    for (int i = 0; i < kRounds; ++i) {
      const Round x = run(ours(gen.documentClass), dir / "ours.txt"), y = run(peer, dir / "peer.txt"),
                  x0 = run(ours("tq.gamedocs.GradeBenchSetupDoc"), dir / "ours0.txt"),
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
      tasks = x.tasks;
      a.push_back(x.cpuMs - x0.cpuMs);
      b.push_back(y.cpuMs - y0.cpuMs);
      peerWall.push_back(y.ms);
    }
    if (a.size() != size_t(kRounds)) break;
    const double ma = median(a), mb = median(b);
    std::printf("%s, %s tasks, checksum %s, CPU ms less the set-up: ours %.1f (%.1f..%.1f), "
                "node %.1f (%.1f..%.1f), ratio %.2f; node's own wall time %.1f ms (%.1f..%.1f)\n",
                gen.name, tasks.c_str(), checksum.c_str(), ma, *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()), mb, *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()), ma / mb, median(peerWall),
                *std::min_element(peerWall.begin(), peerWall.end()), *std::max_element(peerWall.begin(), peerWall.end()));
    state.counters["ours_ms"] = ma;
    state.counters["node_ms"] = mb;
    state.counters["ratio"] = ma / mb;
  }
  // TQ_BENCH_KEEP=1 keeps the movies (for a profiler run), with the
  // million-task one for measuring the memory a long run keeps.
  if (!std::getenv("TQ_BENCH_KEEP")) fs::remove_all(dir);
}
BENCHMARK(BM_GradeGeneratorTasksBesideNode)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The most memory the command's process held (max RSS, KB), or -1; the
// command ends in an exec, so the process measured is tq-play's own.
long maxRssKb(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage u{};
  if (::wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return u.ru_maxrss;
}

// A long seeded run keeps its memory: the three-numbers generator's 10^5 and
// 10^6 tasks (the same modes in turn) beside the set-up alone, max RSS of
// each process, median of the rounds. The collector's heap settles at the
// height its allocation budget reaches between cycles (the objects alive
// stay near 6 MB throughout), so the longer runs hold only that settling
// more: 10^6 tasks hold about what half as many do.
void BM_GradeGeneratorMemoryOverALongRun(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-grade-memory-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const char* docs[] = {"tq.gamedocs.GradeBenchSetupDoc", "tq.gamedocs.ThreeNumbersBenchDoc",
                        "tq.gamedocs.ThreeNumbersHalfMillionDoc", "tq.gamedocs.ThreeNumbersMillionDoc"};
  constexpr int kDocs = 4;
  for (const char* d : docs)
    if (!writeMovie(dir, d)) {
      state.SkipWithError("the bench movies could not be written");
      return;
    }
  const int kRounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 3;
  for (auto _ : state) {
    std::vector<double> kb[kDocs];
    for (int i = 0; i < kRounds; ++i)
      for (int d = 0; d < kDocs; ++d) {
        const long m = maxRssKb("cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' exec '" +
                                TQ_GRADE_PLAY + "' --headless --frames 1 --random-seed 7 app 'app:/" + docs[d] +
                                ".qpv'");
        if (m < 0) {
          state.SkipWithError("tq-play failed");
          fs::remove_all(dir);
          return;
        }
        kb[d].push_back(double(m) / 1024);
      }
    auto spread = [](const std::vector<double>& v) {
      char b[64];
      std::snprintf(b, sizeof b, "%.1f (%.1f..%.1f)", median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
      return std::string(b);
    };
    std::printf("three numbers, max RSS MB, median (min..max) of %d rounds: set-up %s, 10^5 tasks %s, "
                "5 x 10^5 tasks %s, 10^6 tasks %s\n",
                kRounds, spread(kb[0]).c_str(), spread(kb[1]).c_str(), spread(kb[2]).c_str(), spread(kb[3]).c_str());
    state.counters["setup_mb"] = median(kb[0]);
    state.counters["tasks_1e5_mb"] = median(kb[1]);
    state.counters["tasks_5e5_mb"] = median(kb[2]);
    state.counters["tasks_1e6_mb"] = median(kb[3]);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_GradeGeneratorMemoryOverALongRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace grade_generators_bench
