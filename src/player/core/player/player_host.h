// PlayerHost: the process-wide owner of the main player's CoreGlobals and of
// the main player; createPlayer is the one routine that makes a player
// (the main one and each worker's).
#pragma once

#include <string>

#include <memory>

#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"

namespace tq {

class Collector;
class PlatformPlayer;

// Makes a player: the page heap first (the globals own it when they made
// it), the globals held while the player is built, a collector of the
// player's own when none is given (the player deletes only a collector it
// made). Null when the heap is aborting (tested before anything is built)
// or when an out-of-memory abort interrupts the creation.
CorePlayer* createPlayer(CoreGlobals* globals, Collector* collector, CorePlayer* parent,
                         PlatformPlayer* platform, ScriptCoreFactory factory = nullptr);

class PlayerHost {
 public:
  // collector: the runtime's; platform: null makes a headless one;
  // configFolder: where the configuration files are read (none: empty).
  PlayerHost(bool debugger, Collector* collector, PlatformPlayer* platform, const std::string& configFolder = {});
  virtual ~PlayerHost();
  PlayerHost(const PlayerHost&) = delete;
  PlayerHost& operator=(const PlayerHost&) = delete;

  CorePlayer* getPlayer() const { return player_; }
  CoreGlobals& getGlobals() { return globals_; }
  PlatformPlayer* platform() const { return platform_; }
  void closePlayer();
  // Deletes the main player (the runtime's shutdown).
  void deletePlayer();

 private:
  CoreGlobals globals_;
  std::unique_ptr<PlatformPlayer> ownPlatform_;
  PlatformPlayer* platform_;
  CorePlayer* player_ = nullptr;
};

// The process's host, made on first use; later calls ignore the arguments.
PlayerHost* getPlayerHost(bool debugger, Collector* collector, PlatformPlayer* platform,
                          const std::string& configFolder = {});
PlayerHost* currentPlayerHost();
void destroyPlayerHost();

// A non-empty text of at most 212 letters, digits, '.' and '-'.
bool isValidApplicationId(const char* id);

}  // namespace tq
