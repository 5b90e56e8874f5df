// Benchmark support: a player with its stage and the script-2 clip tree
// installed, playing a writer-made movie, its collector entered for the
// benchmark's thread; `a` is level 0's child named "a" (null without one).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/stage_clip_tree.h"
#include "stage/list/display_node.h"

namespace tq::bench_support {

// Puts a player on a virtual clock, gives it a stage and a clip tree, then loads and starts the
// movie, leaving a benchmark a running tree to work on. The player owns the stage; the fixture
// owns the tree. The collector stays entered from the end of the constructor until the destructor.
struct StageClipFixture {
  explicit StageClipFixture(std::vector<uint8_t> movie) : bytes(std::move(movie)) {
    if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
    player = tq::createPlayer(&globals, nullptr, nullptr, &platform, tq::makePlainScriptCore);
    {
      tq::CollectorEnterScope enter(player->collector());
      auto s = std::make_unique<tq::PlayerStage>(*player, "");
      stage = s.get();
      player->setScreen(std::move(s));
    }
    tree = std::make_unique<tq::StageClipTree>(*player, *stage);
    player->setClipTree(tree.get());
    player->loadRootMovie(bytes.data(), bytes.size());
    player->DoPlay(true);
    scope = std::make_unique<tq::CollectorEnterScope>(player->collector());
    tq::CoreDisplayObject* level0 = stage->stage().rootObject()->firstChild();
    a = level0 ? level0->firstChild() : nullptr;
    while (a && a->name() != "a") a = a->nextSibling();
  }
  // The scope is on the player's collector, so it closes before the player is deleted. The tree is
  // a member and outlives this body, so the player lets go of it first.
  ~StageClipFixture() {
    scope.reset();
    player->setClipTree(nullptr);
    delete player;
    globals.destroy();
  }
  // A copy would delete the same player twice.
  StageClipFixture(const StageClipFixture&) = delete;
  StageClipFixture& operator=(const StageClipFixture&) = delete;

  tq::VirtualClock clock;
  tq::HeadlessPlatformPlayer platform{&clock};
  tq::CoreGlobals globals;
  tq::CorePlayer* player = nullptr;
  tq::PlayerStage* stage = nullptr;
  std::unique_ptr<tq::StageClipTree> tree;
  // Kept as a member because the player is given a pointer into it.
  std::vector<uint8_t> bytes;
  std::unique_ptr<tq::CollectorEnterScope> scope;
  tq::CoreDisplayObject* a = nullptr;
};

}  // namespace tq::bench_support
