// PlayerDebugSession: the debugger session of a CorePlayer, installed as
// the player's debugger outlet when the player runs with debugging on. It
// answers the session's questions from the player (root movie, timeline,
// script time-out) and feeds it the player's events (the movie's debugger
// tag, frames, trace lines, shutdown).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "diagnostics/debugger/debug_session.h"
#include "player/core/runtime/debugger_outlet.h"

namespace tq {

class CorePlayer;
class PlayerDebugger;
class PlayerScriptCore;

// The connection settings given on the command line: "host", "host:port",
// "listen" or "listen:port"; empty connects to this machine. False for
// text that is none of these (a port outside 1..65535 among them).
bool parseDebuggerTarget(const std::string& text, DebuggerSettings* out);

class PlayerDebugSession final : public PlayerDebuggerOutlet, private DebugPlayerHost {
 public:
  PlayerDebugSession(CorePlayer& player, const DebuggerSettings& settings);
  ~PlayerDebugSession() override;

  DebugSession& session() { return session_; }
  // The virtual machine's debugger of the player's script core, made with
  // the session and taken away before it ends (null: the core is not a
  // player script core, or it went).
  PlayerDebugger* scriptDebugger() const { return debugger_; }

  void moviePassword(const std::string& text) override { session_.setPassword(text); }
  bool frameService() override { return session_.pollFrame(); }
  void frameProcessed() override { session_.sendFrameProcessed(); }
  void trace(const std::string& line) override { session_.sendTrace(line); }
  bool connected() const override { return session_.isConnected(); }
  void hostCommand(const std::string& text) override { session_.handlePlayerCommand(text); }
  void shutdown() override;

 private:
  bool isPrimordialPlayer() const override;
  uint32_t rootMovieVersion() const override;
  std::string rootMovieUrl() const override;
  DebuggerSettings debuggerSettings() const override { return settings_; }
  int acceptDebuggerConnection(int port) override;
  void setHaltRequested(bool on) override { haltRequested_.store(on); }
  bool haltRequested() const override { return haltRequested_.load(); }
  bool isHalted() const override;
  void releaseHalt() override;
  void playerCommand(uint32_t type, const std::string& text) override;
  void toggleHighQuality() override;
  bool playerStateWords(uint32_t* menu, uint32_t* state) const override;
  int32_t scriptTimeoutSeconds() const override;
  void setScriptTimeoutSeconds(int32_t seconds) override;

  CorePlayer& player_;
  DebuggerSettings settings_;
  std::shared_ptr<DebugSessionGroup> group_;
  DebugSession session_;
  void detachScriptDebugger();

  PlayerScriptCore* core_ = nullptr;
  PlayerDebugger* debugger_ = nullptr;
  bool ended_ = false;
  // Set and read on the player's thread; atomic as the player's other
  // debugger flags are.
  std::atomic<bool> haltRequested_{false};
};

}  // namespace tq
