// Switching apps of the multi-app set: SelectionView.switchToApp in the
// precompiled game library under tq-play (MultiAppSwitchBenchDoc, 2,000
// switches alternating two apps: the current store flushed and left, the
// next opened, the twenty game buttons rebuilt and their stars counted)
// beside Python's standard library reading the same progress back
// (bench/app_switch_peer.py: the same store files our run wrote, read and
// decoded whole on every switch). Both sum the star total each opened store
// holds under button 1, and the run checks the sums agree.
//
// Both sides are timed the same way, from outside: the process CPU time
// less that of the same process making only the set-up
// (MultiAppSwitchBenchSetupDoc; the peer with a last argument 0). Rounds
// alternate ours, the peer, our set-up, the peer's; the report gives each
// side's median and spread and the ratio of the medians. Goal: ours within
// 2x the peer's.
#include "game_doc_bench.h"

namespace app_switch_bench {

void BM_AppSwitchBesidePython(benchmark::State& state) {
  namespace fs = std::filesystem;
  tq::game_doc_bench::Spec spec;
  spec.label = "app switches";
  spec.unit = "switches";
  spec.dirName = "app-switch";
  spec.assets = TQ_APP_SWITCH_ASSETS;
  spec.play = TQ_APP_SWITCH_PLAY;
  spec.benchDoc = "tq.gamedocs.MultiAppSwitchBenchDoc";
  spec.setupDoc = "tq.gamedocs.MultiAppSwitchBenchSetupDoc";
  // The stores our run writes, below the folder the runs share.
  const fs::path data = fs::temp_directory_path() / ("tq-bench-app-switch-" + std::to_string(::getpid())) / "data";
  spec.peer = std::string("python3 '") + TQ_APP_SWITCH_PEER + "' '" + data.string() + "' 2000";
  spec.peerName = "python3";
  spec.peerWall = true;
  tq::game_doc_bench::runBesidePeer(state, spec);
}
BENCHMARK(BM_AppSwitchBesidePython)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace app_switch_bench
