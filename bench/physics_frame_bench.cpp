// A mid-game frame of the Vora Ziza world through the world's own script
// frame (step, contact replay into the slingshot's rules, picture sync
// into display objects, the attack logic's checks) under tq-play
// (PhysxFrameBenchDoc), beside bare Box2D stepping a world of the same
// make-up with an inline C++ listener and the same bookkeeping into arrays
// (bench/physics_frame_peer.cpp). Both make 150 rounds of 120 frames and
// print the frame and body counts, which must agree. Timed as the game's
// document benches are (game_doc_bench.h): process CPU less the set-up's,
// rounds alternated. Goal: ours <= 1.15 x the peer's.
#include "game_doc_bench.h"

namespace physics_frame_bench {

// One world's frames: the document pair <doc>FrameBenchDoc and its set-up
// twin under tq-play, beside the peer in the given mode.
void runFrames(benchmark::State& state, const char* label, const char* dirName, const char* doc,
               const char* peerMode) {
  tq::game_doc_bench::Spec spec;
  spec.label = label;
  spec.unit = "frames";
  spec.dirName = dirName;
  spec.assets = TQ_PHYSICS_FRAME_ASSETS;
  spec.play = TQ_PHYSICS_FRAME_PLAY;
  spec.benchDoc = std::string("tq.gamedocs.") + doc + "FrameBenchDoc";
  spec.setupDoc = std::string("tq.gamedocs.") + doc + "FrameBenchSetupDoc";
  spec.peer = std::string("'") + TQ_PHYSICS_FRAME_PEER + "' " + peerMode;
  spec.peerName = "box2d";
  tq::game_doc_bench::runBesidePeer(state, spec);
}

void BM_PhysxFrameBesideBareBox2D(benchmark::State& state) {
  runFrames(state, "Vora Ziza frames", "physics-frame", "Physx", "1");
}
BENCHMARK(BM_PhysxFrameBesideBareBox2D)->Iterations(1)->Unit(benchmark::kMillisecond);

// A Vivavor frame with five pulling planets through PhysxVivavor's own
// frame (VivavorFrameBenchDoc) beside bare Box2D with the same borders,
// planets, bird, contact walk and pull loop in C++ (the peer's "vivavor"
// mode). Goal: ours <= 1.15 x the peer's.
void BM_VivavorFrameBesideBareBox2D(benchmark::State& state) {
  runFrames(state, "Vivavor frames", "vivavor-frame", "Vivavor", "vivavor");
}
BENCHMARK(BM_VivavorFrameBesideBareBox2D)->Iterations(1)->Unit(benchmark::kMillisecond);

// A Vozo Zovova frame with three welded targets and nine birds through
// PhysxMathAttack's own frame (AttackFrameBenchDoc) beside bare Box2D with
// the same bodies, welds, removal list, contact walk, picture sync and
// bounds in C++ (the peer's "attack" mode). Goal: ours <= 1.15 x the peer's.
void BM_AttackFrameBesideBareBox2D(benchmark::State& state) {
  runFrames(state, "Vozo Zovova frames", "attack-frame", "Attack", "attack");
}
BENCHMARK(BM_AttackFrameBesideBareBox2D)->Iterations(1)->Unit(benchmark::kMillisecond);

// A Vir Azid frame with its target flying and nine birds through
// PhysxVirAzid's own frame (VirAzidFrameBenchDoc) beside bare Box2D with
// the same bodies, weld, park and launch, removal list, contact walk,
// picture sync and bounds in C++ (the peer's "virazid" mode).
void BM_VirAzidFrameBesideBareBox2D(benchmark::State& state) {
  runFrames(state, "Vir Azid frames", "virazid-frame", "VirAzid", "virazid");
}
BENCHMARK(BM_VirAzidFrameBesideBareBox2D)->Iterations(1)->Unit(benchmark::kMillisecond);
// A Varer Arad frame with twelve bars and a bird bouncing among them
// through PhysxTrickShot's own frame (TrickShotFrameBenchDoc) beside bare
// Box2D with the same borders, bars, bird, contact walk and picture sync in
// C++ (the peer's "trickshot" mode). Goal: ours <= 1.1 x the peer's.
void BM_TrickShotFrameBesideBareBox2D(benchmark::State& state) {
  runFrames(state, "Varer Arad frames", "trickshot-frame", "TrickShot", "trickshot");
}
BENCHMARK(BM_TrickShotFrameBesideBareBox2D)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace physics_frame_bench
