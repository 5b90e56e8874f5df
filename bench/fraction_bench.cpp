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
#include "game_doc_bench.h"

namespace fraction_bench {

void BM_FractionOperationsBesidePython(benchmark::State& state) {
  tq::game_doc_bench::Spec spec;
  spec.label = "fraction";
  spec.unit = "operations";
  spec.dirName = "fraction";
  spec.assets = TQ_FRACTION_ASSETS;
  spec.play = TQ_FRACTION_PLAY;
  spec.benchDoc = "tq.gamedocs.FractionBenchDoc";
  spec.setupDoc = "tq.gamedocs.FractionBenchSetupDoc";
  spec.peer = std::string("python3 '") + TQ_FRACTION_PEER + "'";
  spec.peerName = "python3";
  tq::game_doc_bench::runBesidePeer(state, spec);
}
BENCHMARK(BM_FractionOperationsBesidePython)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace fraction_bench
