// Switching apps of the multi-app set: SelectionView.switchToApp in the
// precompiled game library under tq-play (MultiAppSwitchBenchDoc, 2,000
// switches alternating two apps: the current store flushed and left, the
// next opened, the twenty game buttons rebuilt and their stars counted)
// beside Python's standard library reading the same progress back
// (bench/app_switch_peer.py: the same store files our run wrote, read and
// decoded whole on every switch). Both sum the star total each opened store
// holds under button 1, and the run checks the sums agree. Ours keeps the
// stores it opened live, so after the first round of each it reads no file
// again; what every switch does write is the set's own store, which keeps
// the selected app (written whole, flushed to disk, renamed over the old
// file): the second row has the peer write that store the same way too.
//
// Both sides are timed the same way, from outside: the process CPU time
// less that of the same process making only the set-up
// (MultiAppSwitchBenchSetupDoc; the peer with a last argument 0). Rounds
// alternate ours, the peer, our set-up, the peer's; the report gives each
// side's median and spread and the ratio of the medians. Goal: ours within
// 2x the peer's.
#include "game_doc_bench.h"

namespace app_switch_bench {

// `peerMode` "read": the peer reads and decodes the next app's store (the
// goal's comparison). "store": it also writes the set's own store on every
// switch, as ours does when it keeps the selected app.
void runBesidePython(benchmark::State& state, const char* peerMode) {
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
  spec.peer = "python3 '";
  spec.peer.append(TQ_APP_SWITCH_PEER).append("' '").append(data.string()).append("' 2000 ").append(peerMode);
  spec.peerName = "python3";
  spec.peerWall = true;
  tq::game_doc_bench::runBesidePeer(state, spec);
}

void BM_AppSwitchBesidePythonReading(benchmark::State& state) { runBesidePython(state, "read"); }
void BM_AppSwitchBesidePythonReadingAndStoring(benchmark::State& state) { runBesidePython(state, "store"); }
BENCHMARK(BM_AppSwitchBesidePythonReading)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppSwitchBesidePythonReadingAndStoring)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace app_switch_bench
