// 100,000 tasks of the three-fractions generator: ThreeFractionsManager in
// the precompiled game library under tq-play (ThreeFractionsBenchDoc)
// beside its JavaScript transcription under Node
// (bench/three_fractions_peer.js), both from the same random sequence
// (--random-seed 7 and the peer's copy of the generator), so both make the
// same tasks: the run checks their checksums are equal. Timed as
// bench/fraction_tasks_bench.cpp is (CPU time of each process less its
// set-up's, alternated rounds, medians and spread). Goal: ours <= 0.5 x
// the peer's.
#include "game_doc_bench.h"

namespace three_fractions_bench {

void BM_ThreeFractionsTasksBesideNode(benchmark::State& state) {
  tq::game_doc_bench::Spec spec;
  spec.label = "three fractions";
  spec.unit = "tasks";
  spec.dirName = "three-fractions";
  spec.assets = TQ_THREE_FRACTIONS_ASSETS;
  spec.play = TQ_THREE_FRACTIONS_PLAY;
  spec.benchDoc = "tq.gamedocs.ThreeFractionsBenchDoc";
  spec.setupDoc = "tq.gamedocs.ThreeFractionsBenchSetupDoc";
  spec.peer = std::string("node '") + TQ_THREE_FRACTIONS_PEER + "' 7 1";
  spec.peerName = "node";
  spec.peerWall = true;
  tq::game_doc_bench::runBesidePeer(state, spec);
}
BENCHMARK(BM_ThreeFractionsTasksBesideNode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace three_fractions_bench
