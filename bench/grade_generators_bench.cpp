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
// peer's.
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

}  // namespace grade_generators_bench
