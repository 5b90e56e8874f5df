// 100,000 first-grade tasks: FirstGradeManager in the precompiled game
// library under tq-play (FirstGradeBenchDoc) beside its JavaScript
// transcription under Node (bench/first_grade_peer.js), both from the same
// random sequence (--random-seed 7 and the peer's copy of the generator), so
// both make the same tasks: the run checks their checksums are equal.
//
// tq-play's clock is virtual (getTimer does not move inside a frame), so
// both sides are timed the same way from outside: the CPU time (user and
// system) of the whole process, less that of the same process making only
// the set-up (FirstGradeBenchSetupDoc, the peer with no blocks). Rounds
// alternate ours, the peer, our set-up, the peer's; the report gives each
// side's median and spread (lowest to highest) and the ratio of the medians,
// and the peer's own in-process wall time beside. Goal: ours <= 0.5 x the
// peer's.
#include "game_doc_bench.h"

namespace first_grade_bench {

void BM_FirstGradeTasksBesideNode(benchmark::State& state) {
  tq::game_doc_bench::Spec spec;
  spec.label = "first grade";
  spec.unit = "tasks";
  spec.dirName = "first-grade";
  spec.assets = TQ_FIRST_GRADE_ASSETS;
  spec.play = TQ_FIRST_GRADE_PLAY;
  spec.benchDoc = "tq.gamedocs.FirstGradeBenchDoc";
  spec.setupDoc = "tq.gamedocs.FirstGradeBenchSetupDoc";
  spec.peer = std::string("node '") + TQ_FIRST_GRADE_PEER + "' 7 1";
  spec.peerName = "node";
  spec.peerWall = true;
  tq::game_doc_bench::runBesidePeer(state, spec);
}
BENCHMARK(BM_FirstGradeTasksBesideNode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace first_grade_bench
