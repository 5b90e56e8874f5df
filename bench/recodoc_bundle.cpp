// Writes a copy of the game bundle whose document class is the recorder
// document (RecoDoc: the game's start-up with its recognizer worker, a
// board at (100, 200) fed by the stage's touches, each stroke and each
// reply traced), for the board chain of bench/recognizer_accuracy.sh.
//
//   tq_bench_recodoc_bundle OUT
#include <cstdio>

#include "app/game_bundle_copy.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tq_bench_recodoc_bundle OUT\n");
    return 2;
  }
  const std::string error = tq::game_bundle_copy::write(TQ_GAME_BUNDLE, TQ_GAME_ASSETS_DIR, argv[1], "tq.gamedocs.RecoDoc");
  if (!error.empty()) {
    std::fprintf(stderr, "tq_bench_recodoc_bundle: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
