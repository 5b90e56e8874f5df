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
#include "game_doc_bench.h"

namespace fraction_tasks_bench {

void BM_FractionWholeNumberTasksBesideNode(benchmark::State& state) {
  tq::game_doc_bench::Spec spec;
  spec.label = "fraction and whole number";
  spec.unit = "tasks";
  spec.dirName = "fraction-tasks";
  spec.assets = TQ_FRACTION_TASKS_ASSETS;
  spec.play = TQ_FRACTION_TASKS_PLAY;
  spec.benchDoc = "tq.gamedocs.FractionTasksBenchDoc";
  spec.setupDoc = "tq.gamedocs.FractionTasksBenchSetupDoc";
  spec.peer = std::string("node '") + TQ_FRACTION_TASKS_PEER + "' 7 1";
  spec.peerName = "node";
  spec.peerWall = true;
  tq::game_doc_bench::runBesidePeer(state, spec);
}
BENCHMARK(BM_FractionWholeNumberTasksBesideNode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace fraction_tasks_bench
