#include "diagnostics/debugger/player_debug_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ios/debugger_dialogs/debugger_dialogs.h"
#include "standin/host/alert_log.h"

#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "diagnostics/debugger/player_debugger.h"

namespace tq {

bool parseDebuggerTarget(const std::string& text, DebuggerSettings* out) {
  DebuggerSettings s;
  std::string host = text;
  int port = 0;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    port = std::atoi(digits.c_str());
    if (port < 1 || port > 65535) return false;
  }
  if (host == "listen") {
    s.listen = true;
    s.port = port;
  } else if (host.empty()) {
    if (colon != std::string::npos) return false;
    s.localhost = true;
  } else {
    s.machine = host;
    s.connectPort = port;
  }
  // A command line that names the debugger asks for no prompt.
  s.dontShow = true;
  *out = s;
  return true;
}

PlayerDebugSession::PlayerDebugSession(CorePlayer& player, const DebuggerSettings& settings)
    : player_(player), settings_(settings), group_(std::make_shared<DebugSessionGroup>()), session_(this) {
  session_.attach(group_);
  // The player's script core exists by now; its debugger feeds this session.
  core_ = dynamic_cast<PlayerScriptCore*>(player_.scriptCore());
  if (core_) {
    ScriptDebugger* made = core_->attachDebugger(
        [this](PlayerScriptCore* core) { return std::make_unique<PlayerDebugger>(core, &session_); });
    debugger_ = dynamic_cast<PlayerDebugger*>(made);
    if (!debugger_) core_ = nullptr;  // another's debugger: not ours to take away
  }
}

PlayerDebugSession::~PlayerDebugSession() {
  shutdown();
}

void PlayerDebugSession::detachScriptDebugger() {
  if (!core_) return;
  // Only while the core is the player's own and still has this debugger (a
  // core that went first took it away itself).
  if (player_.scriptCore() == core_ && core_->scriptDebugger() == debugger_) core_->detachDebugger();
  core_ = nullptr;
  debugger_ = nullptr;
}

void PlayerDebugSession::shutdown() {
  if (ended_) return;
  ended_ = true;
  // The debugger goes before the session it talks to.
  detachScriptDebugger();
  session_.endSession(true);
}

bool PlayerDebugSession::isPrimordialPlayer() const {
  return player_.rootPlayer() == nullptr || player_.rootPlayer() == &player_;
}

uint32_t PlayerDebugSession::rootMovieVersion() const {
  LoadedMovie* root = player_.rootTimeline();
  return root ? uint32_t(root->movieVersion()) : 0;
}

std::string PlayerDebugSession::rootMovieUrl() const {
  return player_.rootUrl();
}

bool PlayerDebugSession::isHalted() const {
  return debugger_ && debugger_->halted();
}

void PlayerDebugSession::releaseHalt() {
  if (debugger_) debugger_->releaseHalt();
}

int PlayerDebugSession::acceptDebuggerConnection(int port) {
  // The waiting dialog counts its minute down in real seconds: the
  // debugger is a person's program, started by hand.
  ios::RemoteDebuggingAlert dialog(standin::host::alertLog());
  dialog.setHost("127.0.0.1", port);
  std::fprintf(stderr, "waiting for a debugger on 127.0.0.1:%d\n", dialog.port());
  // The platform knows the prompt is up while it waits.
  PlatformPlayer* platform = player_.platform();
  if (platform) platform->setDebuggerPromptOpen(true);
  const int connection = dialog.acceptConnectionOrTimeOut([](double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    return true;
  });
  if (platform) platform->setDebuggerPromptOpen(false);
  return connection;
}

void PlayerDebugSession::playerCommand(uint32_t type, const std::string& text) {
  LoadedMovie* root = player_.rootTimeline();
  if (!root) return;
  Script2ClipTree* view = player_.clipTree();
  switch (type) {
    case 0:
    case 1:
      // Zoom in halves the shown size, zoom out doubles it.
      if (view) view->zoomView(type == 0 ? 0x8000 : 0x20000);
      break;
    case 2:
      if (view) view->viewActualSize();
      break;
    case 3:
      if (view) view->resetZoom();
      break;
    case 4:
      if (player_.setQualityByName(text.c_str()) && view) view->resizeView();
      break;
    case 5:
      if (root->isPlaying()) {
        root->stop();
      } else {
        root->play(true);
      }
      break;
    case 6:
      root->setFlags(uint16_t(root->flags() ^ kTimelineLoop));
      break;
    case 7:
      player_.debuggerGotoFrame(0);
      break;
    case 8:
      player_.debuggerGotoFrame(root->currentFrame() + 1);
      break;
    case 9:
      if (root->currentFrame() > 0) player_.debuggerGotoFrame(root->currentFrame() - 1);
      break;
    default:
      break;
  }
}

void PlayerDebugSession::toggleHighQuality() {
  // The best flag goes with the switch: high is plain high.
  player_.setQuality(player_.qualityLevel() == 2 ? 0 : 2, false, player_.qualityAuto(), player_.qualityLinear());
  if (Script2ClipTree* view = player_.clipTree()) view->resizeView();
}

bool PlayerDebugSession::playerStateWords(uint32_t* menu, uint32_t* state) const {
  LoadedMovie* root = player_.rootTimeline();
  if (!root || root->frameCount() <= 0) return false;
  Script2ClipTree* view = player_.clipTree();
  uint32_t m = view && view->viewZoomed() ? 0x107F : 0x107D;
  if (root->frameCount() > 1) m |= 0x180;
  if (!(root->flags() & kTimelineEnded)) m |= 0x400;
  if (root->currentFrame() > 0) m |= 0xA00;
  uint32_t s = view && view->viewZoomed() ? 0 : 8;
  // The rendering quality: high, medium or low.
  const int32_t quality = player_.qualityLevel();
  if (quality == 2) s |= 0x40;
  if (quality == 1) s |= 0x20;
  if (quality == 0) s |= 0x10;
  if (!root->isPlaying()) s |= 0x80;
  if (root->flags() & kTimelineLoop) s |= 0x100;
  *menu = m;
  *state = s;
  return true;
}

int32_t PlayerDebugSession::scriptTimeoutSeconds() const {
  return player_.scriptTimeoutMs() / 1000;
}

void PlayerDebugSession::setScriptTimeoutSeconds(int32_t seconds) {
  if (seconds > 0) player_.setScriptTimeout(seconds * 1000);
}

}  // namespace tq
