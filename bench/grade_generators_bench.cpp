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
#include <sys/wait.h>

#include "game_doc_bench.h"

namespace grade_generators_bench {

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
  tq::game_doc_bench::Spec spec;
  spec.label = gen.name;
  spec.unit = "tasks";
  spec.dirName = "grade";
  spec.assets = TQ_GRADE_ASSETS;
  spec.play = TQ_GRADE_PLAY;
  spec.benchDoc = gen.documentClass;
  spec.setupDoc = "tq.gamedocs.GradeBenchSetupDoc";
  spec.peer = std::string("node '") + TQ_GRADE_PEER + "' bench " + gen.name + " 7";
  spec.peerName = "node";
  spec.peerWall = true;
  // With TQ_BENCH_KEEP, the million-task movie for measuring the memory a
  // long run keeps.
  spec.keptMovies = {"tq.gamedocs.ThreeNumbersMillionDoc"};
  tq::game_doc_bench::runBesidePeer(state, spec);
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
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tq-bench-grade-memory-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const char* docs[] = {"tq.gamedocs.GradeBenchSetupDoc", "tq.gamedocs.ThreeNumbersBenchDoc",
                        "tq.gamedocs.ThreeNumbersHalfMillionDoc", "tq.gamedocs.ThreeNumbersMillionDoc"};
  constexpr int kDocs = 4;
  for (const char* d : docs)
    if (!tq::game_doc_bench::writeMovie(TQ_GRADE_ASSETS, dir, d)) {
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
          std::filesystem::remove_all(dir);
          return;
        }
        kb[d].push_back(double(m) / 1024);
      }
    auto spread = [](const std::vector<double>& v) {
      char b[64];
      std::snprintf(b, sizeof b, "%.1f (%.1f..%.1f)", tq::game_doc_bench::median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
      return std::string(b);
    };
    std::printf("three numbers, max RSS MB, median (min..max) of %d rounds: set-up %s, 10^5 tasks %s, "
                "5 x 10^5 tasks %s, 10^6 tasks %s\n",
                kRounds, spread(kb[0]).c_str(), spread(kb[1]).c_str(), spread(kb[2]).c_str(), spread(kb[3]).c_str());
    state.counters["setup_mb"] = tq::game_doc_bench::median(kb[0]);
    state.counters["tasks_1e5_mb"] = tq::game_doc_bench::median(kb[1]);
    state.counters["tasks_5e5_mb"] = tq::game_doc_bench::median(kb[2]);
    state.counters["tasks_1e6_mb"] = tq::game_doc_bench::median(kb[3]);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GradeGeneratorMemoryOverALongRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace grade_generators_bench
