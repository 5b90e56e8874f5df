/*
 * Builds players and keeps the one process-wide host that owns the main player. The host's
 * constructor prepares the globals and the platform before it calls createPlayer, because the
 * player is built from both. Teardown runs the other way: the player goes first, then the globals.
 */
#include "player/core/player/player_host.h"

#include <cstring>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/host_services.h"
#include "player/core/player/platform_player.h"

namespace tq {
namespace {
PlayerHost* processHost = nullptr;
}

CorePlayer* createPlayer(CoreGlobals* globals, Collector* collector, CorePlayer* parent,
                         PlatformPlayer* platform, ScriptCoreFactory factory) {
  entryLock().lock();
  if (!processHeap()) {
    entryLock().unlock();
    heapInit(HeapConfig());
    globals->setOwnsHeapManager(true);
  } else {
    entryLock().unlock();
  }
  // Tested before anything is built: a player is never made only to be shut
  // down by its own constructor.
  CorePlayer* made = nullptr;
  // Set as the body's last step, so a creation cut short returns null even when made was already
  // assigned.
  bool finished = false;
  EntryResult r = playerEntry(nullptr, kNoPlayerEntry, [&] {
    globals->acquire();
    const bool own = collector == nullptr;
    Collector* c = own ? new Collector(CollectorConfig()) : collector;
    {
      CollectorEnterScope scope(c);
      made = new CorePlayer(globals, c, own, parent, platform);
      if (platform) made->setHostServices(platform->makeHostServices());
      if (factory) made->setScriptCore(factory(c, made), true);
    }
    globals->release();  // the player's own acquisition keeps them
    finished = true;
  });
  if (r != EntryResult::kCompleted || !finished) return nullptr;
  return made;
}

PlayerHost::PlayerHost(bool debugger, Collector* collector, PlatformPlayer* platform, const std::string& configFolder) {
  globals_.setDebugger(debugger);
  if (!configFolder.empty()) globals_.setBundleFolder(configFolder);
  if (!platform) {
    ownPlatform_ = std::make_unique<HeadlessPlatformPlayer>();
    platform = ownPlatform_.get();
  }
  platform_ = platform;
  platform_->prepareGlobals(&globals_);
  // May stay null when creation fails, so closePlayer and deletePlayer test it first.
  player_ = createPlayer(&globals_, collector, nullptr, platform_);
}

PlayerHost::~PlayerHost() {
  // Members are destroyed after this body, so a headless platform made by the constructor outlives
  // the player that uses it.
  deletePlayer();
  globals_.destroy();
}

void PlayerHost::closePlayer() {
  if (player_) player_->close();
}

void PlayerHost::deletePlayer() {
  if (!player_) return;
  CorePlayer* p = player_;
  // Cleared before the delete, so getPlayer gives null while the destructor runs and a second call
  // does nothing.
  player_ = nullptr;
  delete p;
}

PlayerHost* getPlayerHost(bool debugger, Collector* collector, PlatformPlayer* platform,
                          const std::string& configFolder) {
  if (!processHost) processHost = new PlayerHost(debugger, collector, platform, configFolder);
  return processHost;
}

PlayerHost* currentPlayerHost() { return processHost; }

void destroyPlayerHost() {
  PlayerHost* h = processHost;
  // Cleared first for the same reason: during teardown currentPlayerHost gives null, not a
  // half-destroyed host.
  processHost = nullptr;
  delete h;
}

bool isValidApplicationId(const char* id) {
  if (!id) return false;
  size_t n = std::strlen(id);
  if (n == 0 || n > 212) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = id[i];
    // Explicit ASCII ranges keep the answer independent of the locale: "my.app-2" passes, "my_app"
    // fails at the underscore.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tq
