#include "diagnostics/debugger/player_debug_session.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "ios/debugger_dialogs/debugger_dialogs.h"
#include "standin/host/alert_log.h"

#include "netbase/loader/load_checks.h"
#include "netbase/loader/special_consumers.h"
#include "netbase/loader/url_loader.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_loading.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/core/player/script2_globals.h"
#include "stage/list/character_def.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "diagnostics/debugger/debug_wire.h"
#include "diagnostics/debugger/movie_debug_info.h"
#include "diagnostics/debugger/player_debugger.h"
#include "script2/core/lookup.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

namespace {

// Marks the session as writing for a scope, the flag cleared however the
// scope is left: what the session's own messages make happen is not
// announced again while it writes.
class WritingScope {
 public:
  explicit WritingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~WritingScope() { flag_ = false; }
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  bool& flag_;
};

// The debugger's side of one debug file load: made for the load, it ends
// with it (the consumer's last call). The file goes to the session while
// the session and the movie that asked are still there.
class DebugFileSink final : public DebugInfoSink {
 public:
  DebugFileSink(std::shared_ptr<PlayerDebugSession*> link, const void* key) : link_(std::move(link)), key_(key) {}
  bool hasClip() const override { return true; }
  void withdrawPending() override {}
  bool clipAlive() const override { return *link_ != nullptr; }
  void readDebugInfo(const uint8_t* data, size_t length) override {
    if (PlayerDebugSession* session = *link_) session->debugFileArrived(key_, data, length);
  }
  // The movie plays on while its file loads: nothing waits for the file.
  bool clipMovieComplete() const override { return false; }
  void runClipPostLoad() override {}
  void releaseClip() override {}
  void forgetConsumer(LoadConsumer*) override {}
  void closeTarget() override { delete this; }

 private:
  std::shared_ptr<PlayerDebugSession*> link_;
  const void* key_;
};

}  // namespace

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
  } else if (host == "prompt") {
    // The user is asked for the debugger's machine (the port is the one
    // the debugger listens on).
    s.connectPort = port;
  } else if (host.empty()) {
    if (colon != std::string::npos) return false;
    s.localhost = true;
  } else {
    s.machine = host;
    s.connectPort = port;
  }
  // A command line that names the debugger (or this machine) asks for no
  // prompt.
  s.dontShow = host != "prompt";
  *out = s;
  return true;
}

namespace {

// A host name or a numeric address (IPv6 with its colons, a scope after
// '%'): what a connection may be asked to reach.
bool isMachineText(const std::string& text) {
  if (text.size() > 253) return false;
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(".-_:%", c)) return false;
  return true;
}

bool flagText(const std::string& text, bool* out) {
  if (text != "true" && text != "false") return false;
  *out = text == "true";
  return true;
}

}  // namespace

std::string debuggerSettingsText(const DebuggerConnectionSettings& s) {
  auto flag = [](bool on) { return on ? "true" : "false"; };
  // A machine typed into the dialog that is no host name (a line break
  // among its characters) is not kept: it could never be reached, and it
  // would become lines of its own.
  return std::string("debuggerLocalhost=") + flag(s.localhost) +
         "\ndebuggerMachine=" + (isMachineText(s.machine) ? s.machine : std::string()) +
         "\ndebuggerDontShow=" + flag(s.dontShow) + "\ndebuggerListenForConnection=" + flag(s.listenForConnection) +
         "\ndebuggerPort=" + std::to_string(s.port) + "\n";
}

bool readDebuggerSettingsLine(const std::string& line, DebuggerConnectionSettings* s) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
  if (key == "debuggerLocalhost") return flagText(value, &s->localhost);
  if (key == "debuggerDontShow") return flagText(value, &s->dontShow);
  if (key == "debuggerListenForConnection") return flagText(value, &s->listenForConnection);
  if (key == "debuggerMachine") {
    if (!isMachineText(value)) return false;
    s->machine = value;
    return true;
  }
  if (key == "debuggerPort") {
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    const int port = std::atoi(value.c_str());
    if (port > 65535) return false;
    s->port = port;
    return true;
  }
  return false;
}

PlayerDebugSession::PlayerDebugSession(CorePlayer& player, const DebuggerSettings& settings)
    : player_(player), settings_(settings), group_(std::make_shared<DebugSessionGroup>()), session_(this) {
  DebuggerConnectionSettings record;
  player_.settings().loadDebuggerSettings(record);
  record.localhost = settings.localhost;
  record.dontShow = settings.dontShow;
  record.listenForConnection = settings.listen;
  if (!settings.machine.empty()) record.machine = settings.machine;
  if (settings.listen) record.port = settings.port;
  player_.settings().saveDebuggerSettings(record);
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
  if (fileLink_) *fileLink_ = nullptr;
  for (TimelineHandle* h : movieHandles_) h->release();
  movieHandles_.clear();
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

namespace {

// The run loop of the platform's modal dialogs (its own sleeps when the
// player has no platform).
ios::DialogRunLoop dialogRunLoop(PlatformPlayer* platform) {
  return [platform](double seconds, bool outsideMayAnswer) {
    if (platform) return platform->runModalStep(seconds, outsideMayAnswer);
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    return true;
  };
}

}  // namespace

DebuggerSettings PlayerDebugSession::debuggerSettings() const {
  DebuggerConnectionSettings record;
  player_.settings().loadDebuggerSettings(record);
  DebuggerSettings s;
  s.localhost = record.localhost;
  s.machine = record.machine;
  s.dontShow = record.dontShow;
  s.listen = record.listenForConnection;
  s.port = record.port;
  s.connectPort = settings_.connectPort;
  return s;
}

void PlayerDebugSession::writeSettings(const DebuggerConnectionSettings& record) {
  player_.settings().saveDebuggerSettings(record);
  if (settingsWritten_) settingsWritten_(record);
}

std::optional<std::string> PlayerDebugSession::askForDebuggerHost() {
  ios::DebuggerAddressAlert dialog(standin::host::alertLog());
  std::optional<std::string> typed = dialog.getIPAddress(dialogRunLoop(player_.platform()));
  DebuggerConnectionSettings record;
  player_.settings().loadDebuggerSettings(record);
  const bool given = typed && !typed->empty();
  // The address entered is the debugger's machine from now on; the
  // settings are written back either way.
  if (given) {
    record.localhost = false;
    record.machine = *typed;
  }
  writeSettings(record);
  if (!given) return std::nullopt;
  return typed;
}

int PlayerDebugSession::acceptDebuggerConnection(int port) {
  ios::RemoteDebuggingAlert dialog(standin::host::alertLog());
  dialog.setHost("127.0.0.1", port);
  std::fprintf(stderr, "waiting for a debugger on 127.0.0.1:%d\n", dialog.port());
  // The platform knows the prompt is up while it waits.
  PlatformPlayer* platform = player_.platform();
  if (platform) platform->setDebuggerPromptOpen(true);
  const int connection = dialog.acceptConnectionOrTimeOut(dialogRunLoop(platform));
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
  // Shown unscaled (at 100 %), else whole (not zoomed), else zoomed.
  uint32_t s = view && view->viewScaleMode() == 3 ? 4 : view && view->viewZoomed() ? 0 : 8;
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

// --- script-2 objects and values -----------------------------------------------

namespace {

// A malloc'd text as a string (empty for null).
std::string takeText(char* text) {
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

std::string nameText(script2::Script2String* name) {
  return name ? takeText(script2::Script2Value::fromName(name).copyStringUtf8()) : std::string();
}

// The clip object a clip reference names, null once it went.
script2::Script2Object* clipObjectOf(const script2::Script2Value& v) {
  if (v.kind() != script2::kKindClip) return nullptr;
  return static_cast<const script2::ClipHandle*>(v.untaggedPointer())->resolve();
}

}  // namespace

uint16_t PlayerDebugSession::script2TypeCode(const script2::Script2Value& v) {
  switch (v.kind()) {
    case script2::kKindInt:
    case script2::kKindDouble:
      return 0;
    case script2::kKindBoolean:
      return 1;
    case script2::kKindString:
    case script2::kKindName:
      return 2;
    case script2::kKindObject:
      return 3;
    case script2::kKindClip:
      return 4;
    case script2::kKindNull:
      return 5;
    default:
      return 6;
  }
}

std::string PlayerDebugSession::script2Text(const script2::Script2Value& v) const {
  if (v.kind() == script2::kKindObject) return std::to_string(script2Id(v.object()));
  if (v.kind() == script2::kKindClip) return std::to_string(script2Id(clipObjectOf(v)));
  if (!player_.hasScript2()) return {};
  // Only primitives are converted: no script runs for the debugger's text.
  return takeText(script2::toCString(player_.script2(), v));
}

script2::Script2Value PlayerDebugSession::script2FromTypedText(const std::string& value,
                                                                const std::string& type) const {
  script2::Script2Runtime& rt = player_.script2();
  const auto is = [&](const char* name) { return strcasecmp(type.c_str(), name) == 0; };
  if (is("string")) return script2::Script2Value::fromCString(rt, value.c_str(), int(rootMovieVersion()));
  if (is("number")) {
    double x = std::numeric_limits<double>::quiet_NaN();
    if (value == "Infinity") {
      x = std::numeric_limits<double>::infinity();
    } else if (value == "-Infinity") {
      x = -std::numeric_limits<double>::infinity();
    } else if (!value.empty()) {
      char* end = nullptr;
      const double parsed = std::strtod(value.c_str(), &end);
      if (end && *end == '\0') x = parsed;
    }
    return script2::Script2Value::fromNumber(rt, x);
  }
  if (is("boolean")) return script2::Script2Value::fromBoolean(value == "true");
  if (is("null")) return script2::Script2Value::null();
  return script2::Script2Value::undefined();
}

script2::Script2Object* PlayerDebugSession::script2Object(uint64_t id) const {
  const auto& bucket = objects_[size_t(id % kObjectBuckets)];
  if (!id || !bucket) return nullptr;
  for (uint32_t i = 0; i < bucket->length(); ++i) {
    auto* o = static_cast<script2::Script2Object*>(bucket->get(i));
    if (o && script2Id(o) == id) return o->tornDown() ? nullptr : o;
  }
  return nullptr;
}

void PlayerDebugSession::enterObject(script2::Script2Object* o) {
  if (script2Object(script2Id(o))) return;
  auto& bucket = objects_[size_t(script2Id(o) % kObjectBuckets)];
  if (!bucket) bucket = std::make_unique<RootedList<WeakPointerList<>>>(Collector::collectorOf(o));
  // Cells of objects collected meanwhile go first.
  bucket->removeCollected();
  bucket->add(o);
}

bool PlayerDebugSession::leaveObject(const script2::Script2Object* o) {
  auto& bucket = objects_[size_t(script2Id(o) % kObjectBuckets)];
  if (!bucket) return false;
  const uint32_t at = bucket->indexOf(o);
  if (at == 0xFFFFFFFFu) return false;
  bucket->removeAt(at);
  return true;
}

bool PlayerDebugSession::rootRunsOnVm() const {
  LoadedMovie* root = player_.rootTimeline();
  return root && root->script3();
}

void PlayerDebugSession::syncScript2Attached() {
  if (ended_ || !player_.hasScript2()) return;
  player_.script2().debuggerAttached = session_.isConnected();
}

void PlayerDebugSession::script2ObjectCreated(script2::Script2Object* o) {
  if (ended_ || !o) return;
  if (!session_.isConnected() || session_.squelched()) {
    noteUnheard(o);
    return;
  }
  if (writing_) return;
  const WritingScope writing(writing_);
  announce(o);
}

void PlayerDebugSession::noteUnheard(script2::Script2Object* o) {
  // A root movie on the virtual machine gets no script-2 announcement.
  if (rootRunsOnVm()) return;
  if (!unheard_) unheard_ = std::make_unique<RootedList<WeakPointerList<>>>(player_.collector());
  if (unheard_->length() >= unheardCompactAt_) {
    unheard_->removeCollected();
    unheardCompactAt_ = std::max(kUnheardCompactFloor, unheard_->length() * 2);
  }
  unheard_->add(o);
}

void PlayerDebugSession::announceIfUnknown(script2::Script2Object* o) {
  if (o && !o->tornDown() && !session_.squelched() && !script2Object(script2Id(o))) announce(o);
}

void PlayerDebugSession::announce(script2::Script2Object* o) {
  enterObject(o);
  const uint64_t id = script2Id(o);
  if (o->isClip()) {
    // A clip shows with its slash target path ("_level0.a.b" as "/a/b",
    // "_level1.a" as "_level1/a").
    std::string path = takeText(player_.targetPath(o));
    const bool levelZero = path.empty() || path.rfind("_level0", 0) == 0;
    if (levelZero && !path.empty()) path = path.substr(7);
    for (char& c : path)
      if (c == '.') c = '/';
    if (levelZero && (path.empty() || path[0] != '/')) path = "/" + path;
    DebugMessageWriter& w = session_.beginMessage(13);
    w.u64(id);
    w.text(path);
    session_.sendMessageNow();
    return;
  }
  session_.beginMessage(3).u64(id);
  session_.sendMessageNow();
}

void PlayerDebugSession::announceScript2Objects() {
  if (ended_ || writing_ || !player_.hasScript2() || rootRunsOnVm()) return;
  writing_ = true;
  struct Done {
    PlayerDebugSession& self;
    ~Done() {
      self.pendingMembers_.reset();
      self.writing_ = false;
    }
  } done{*this};
  pendingMembers_ = std::make_unique<RootedList<WeakPointerList<>>>(player_.collector());
  // The debugger that connects knows no id yet: the table starts again,
  // and what it held (objects an earlier connection heard of) goes first.
  std::array<std::unique_ptr<RootedList<WeakPointerList<>>>, kObjectBuckets> earlier;
  earlier.swap(objects_);
  for (const auto& bucket : earlier) {
    if (!bucket) continue;
    for (uint32_t i = 0; i < bucket->length(); ++i) {
      announceOnce(static_cast<script2::Script2Object*>(bucket->get(i)));
      sendPendingMembers();
    }
  }
  // Then what else was made since debugging began that no debugger heard
  // of and is still there (held by a native's record, a listener, a
  // closure): a squelched debugger hears of none, and they wait for the
  // next one. Clips are the tree's: one not on the stage any more is not
  // announced.
  if (unheard_ && !session_.squelched()) {
    std::unique_ptr<RootedList<WeakPointerList<>>> made;
    made.swap(unheard_);
    unheardCompactAt_ = kUnheardCompactFloor;
    for (uint32_t i = 0; i < made->length() && session_.isConnected(); ++i) {
      auto* o = static_cast<script2::Script2Object*>(made->get(i));
      if (!o || o->isClip()) continue;
      announceOnce(o);
      sendPendingMembers();
    }
  }
  // Every level's clips (movie roots and sprites, and the clips below
  // them), each by its script object, made now when nothing needed it yet.
  if (Script2ClipTree* tree = player_.clipTree()) {
    for (script2::Script2Node* level = tree->firstChildNode(nullptr); level; level = tree->nextSiblingNode(level)) {
      // Walked without recursion: a chain of nested clips may be deep.
      script2::Script2Node* n = level;
      while (n) {
        const int32_t kind = tree->nodeKind(n);
        const bool clip = kind == DisplayCharacterDef::kPlayerObject || kind == DisplayCharacterDef::kSprite;
        if (clip) {
          if (script2::Script2Timeline* t = player_.timelineOfNode(n)) announceOnce(player_.scriptObjectOf(t));
          sendPendingMembers();
        }
        script2::Script2Node* next = clip ? tree->firstChildNode(n) : nullptr;
        while (!next && n && n != level) {
          next = tree->nextSiblingNode(n);
          if (!next) n = player_.parentNode(n);
        }
        n = next;
      }
    }
  }
  if (Script2GlobalList* globals = player_.script2Globals()) {
    for (Script2GlobalEntry* e = globals->first(); e; e = e->next.get()) {
      announceOnce(e->global());
      sendPendingMembers();
    }
  }
  DebugMessageWriter& w = session_.beginMessage(13);
  w.u64(uint64_t(-2));
  w.text("_global");
  session_.sendMessageNow();
}

void PlayerDebugSession::announceOnce(script2::Script2Object* o) {
  if (!o || o->tornDown() || script2Object(script2Id(o))) return;
  // A squelched debugger hears of no object (3), but of clips (13); an
  // object left out is announced once a notice names it unsquelched.
  if (!o->isClip() && session_.squelched()) return;
  announce(o);
  if (pendingMembers_) pendingMembers_->add(o);
}

void PlayerDebugSession::sendPendingMembers() {
  // Members may name objects not yet announced: they join the end.
  for (uint32_t i = 0; pendingMembers_ && i < pendingMembers_->length(); ++i) {
    auto* o = static_cast<script2::Script2Object*>(pendingMembers_->get(i));
    if (o && !o->tornDown()) {
      sendMembers(o);
      sendAccessorValues(o);
    }
  }
  if (pendingMembers_) pendingMembers_->clear();
}

void PlayerDebugSession::sendMembers(script2::Script2Object* o) {
  // Held while its members are written.
  script2::Script2Value hold = script2::Script2Value::fromObject(player_.script2(), o);
  for (uint32_t i = 0; i < o->used(); ++i) {
    script2::Script2Member* m = o->memberAt(i);
    if (m->isEmpty()) continue;
    const uint32_t flags = m->attributes();
    if ((flags & script2::kAttrDontEnum) && !session_.enumerateOverride()) continue;
    const std::string text = nameText(m->name());
    if (session_.squelched() && text != "$version") continue;
    script2::Script2Value v;
    v.assignWord(m->value.word());
    const uint16_t code = script2TypeCode(v);
    if (code == 3) announceOnce(v.object());
    if (code == 4) announceOnce(clipObjectOf(v));
    sendVariableSet(script2Id(o), text, v, flags);
  }
}

void PlayerDebugSession::sendVariableSet(uint64_t parent, const std::string& name, const script2::Script2Value& v,
                                         uint32_t flags) {
  const uint16_t code = script2TypeCode(v);
  // Texts go as 10; every other value in its typed form (28).
  DebugMessageWriter& w = session_.beginMessage(code == 2 ? 10 : 28);
  w.u64(parent);
  w.text(name);
  w.u16(code);
  w.u32(flags);
  switch (code) {
    case 0:
      w.f64(player_.hasScript2() ? script2::script2ToNumber(player_.script2(), v) : 0);
      break;
    case 1:
      w.u8(v.unwrapped() == script2::kWordTrue ? 1 : 0);
      break;
    case 2:
      w.text(script2Text(v));
      break;
    case 3:
      w.u64(script2Id(v.object()));
      break;
    case 4:
      w.u64(script2Id(clipObjectOf(v)));
      break;
    default:
      break;
  }
  session_.sendMessageNow();
}

void PlayerDebugSession::writeScript2Record(DebugMessageWriter& out, uint64_t parent, const std::string& name,
                                            const script2::Script2Value& v, uint32_t flags) {
  const uint16_t code = script2TypeCode(v);
  out.u64(parent);
  out.text(name);
  out.u16(code);
  out.u32(flags);
  switch (code) {
    case 0:
    case 2:
      out.text(script2Text(v));
      break;
    case 1:
      out.u8(v.unwrapped() == script2::kWordTrue ? 1 : 0);
      break;
    case 3:
    case 4: {
      script2::Script2Object* o = code == 3 ? v.object() : clipObjectOf(v);
      if (!o || o->tornDown()) {
        out.u32(0xFFFFFFFFu);
        break;
      }
      // The debugger asks about it by this id next.
      announceOnce(o);
      out.u64(script2Id(o));
      out.u32(o->kind());
      if (code == 3) {
        out.u16(o->isFunction() ? 1 : 0);
        out.u16(0);
      } else {
        out.u32(0);
      }
      const char* type = script2::script2KindClassName(o->kind());
      out.text(type ? type : "Object");
      break;
    }
    default:
      break;
  }
}

bool PlayerDebugSession::writeScript2Variable(DebugMessageWriter& out, uint64_t id, const std::string& name,
                                              uint32_t flags) {
  if (ended_ || !player_.hasScript2() || rootRunsOnVm()) return false;
  // An id the table does not hold names nothing.
  script2::Script2Object* o = script2Object(id);
  if (!o) return true;
  script2::Script2Runtime& rt = player_.script2();
  const WritingScope writing(writing_);
  // Held while getters run (they may drop every other reference).
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, o);
  const script2::Script2Value key = script2::Script2Value::fromName(rt.names().newMovieString(name.c_str()));
  script2::Script2Value value;
  uint32_t memberFlags = 0;
  bool found = false;
  if (flags & 1) {
    // The inherited lookup, getters run.
    script2::Script2Object* owner = nullptr;
    found = script2::lookupMember(rt, o, key, &value, 0, &owner);
    if (found && owner && !owner->tornDown())
      if (script2::Script2Member* m = owner->findMemberCurrent(key)) memberFlags = m->attributes();
  } else {
    // The stored value, along the prototype chain.
    int depth = 0;
    for (script2::Script2Object* p = o; p && !found && depth < script2::kLookupChainLimit; p = p->getProto(), ++depth) {
      if (script2::Script2Member* m = p->findMemberCurrent(key)) {
        value.assignWord(m->value.word());
        memberFlags = m->attributes();
        found = true;
      }
    }
  }
  // A name that finds nothing gives an empty answer.
  if (!found || o->tornDown()) return true;
  writeScript2Record(out, id, name, value, memberFlags);
  script2::Script2Object* children = value.kind() == script2::kKindObject ? value.object() : clipObjectOf(value);
  if (!(flags & 2) || !children || children->tornDown()) return true;
  script2::Script2Value holdChildren = script2::Script2Value::fromObject(rt, children);
  for (uint32_t i = 0; i < children->used() && !children->tornDown(); ++i) {
    script2::Script2Member* m = children->memberAt(i);
    if (m->isEmpty()) continue;
    const script2::Script2Value memberName = m->nameValue();
    const std::string text = nameText(m->name());
    uint32_t memberAttributes = m->attributes();
    script2::Script2Value v;
    v.assignWord(m->value.word());
    if (memberAttributes & script2::kAttrHasAccessor) {
      script2::PropertyRecord* r = children->findAccessorRecord(memberName);
      script2::Script2Object* getter =
          r ? script2::toObject(rt, script2::Script2Value::fromWord(r->getter.word())) : nullptr;
      script2::Script2Object* setter =
          r ? script2::toObject(rt, script2::Script2Value::fromWord(r->setter.word())) : nullptr;
      bool read = false;
      if ((flags & 1) && getter && !r->reentry && r->depth < script2::kGetterDepthLimit) {
        // Read through its getter, as a notice's walk reads it.
        GCRoot<script2::PropertyRecord> pin(rt.collector(), r);
        script2::Script2Value holdGetter = script2::Script2Value::fromObject(rt, getter);
        script2::ValueStack& stack = rt.argumentStack();
        const uint32_t base = stack.length();
        r->reentry = 1;
        // True when the call asks for the lookup caches to be dropped.
        if (rt.host().callFunction(getter, children, 0)) rt.host().invalidateLookupCaches(true);
        r->reentry = 0;
        v = script2::Script2Value::undefined();
        if (stack.length() > base) v = stack.pop();
        if (stack.length() > base) stack.drop(stack.length() - base);
        read = true;
        if (children->tornDown()) break;
      }
      if (!read) {
        // Unread: the accessor's function, marked by what it has.
        script2::Script2Object* shown = getter ? getter : setter;
        v = shown ? script2::Script2Value::fromObject(rt, shown) : script2::Script2Value::undefined();
        memberAttributes |= (getter ? 0x80000 : 0) | (setter ? 0x100000 : 0);
      }
    }
    writeScript2Record(out, id, text, v, memberAttributes);
  }
  if (value.kind() == script2::kKindClip && !children->tornDown()) writeClipExtras(out, id, children);
  return true;
}

void PlayerDebugSession::writeClipExtras(DebugMessageWriter& out, uint64_t parent, script2::Script2Object* clip) {
  script2::Script2Runtime& rt = player_.script2();
  Script2ClipTree* tree = player_.clipTree();
  script2::Script2Timeline* t = clip->getTimeline();
  script2::Script2Node* node = t ? player_.nodeOfTimeline(t) : nullptr;
  // A clip whose display object went has nothing to show beyond its members
  // (and a null node would name the stage's own children).
  if (!tree || !node) return;
  for (script2::Script2Node* n = tree->firstChildNode(node); n; n = tree->nextSiblingNode(n)) {
    const std::string name = tree->nodeInstanceName(n);
    if (name.empty()) continue;
    script2::Script2Object* o = player_.scriptObjectOfNode(n);
    if (!o || o->tornDown()) continue;
    writeScript2Record(out, parent, name, script2::Script2Value::fromObject(rt, o), 0);
  }
  for (int i = 0; i < 22 && !clip->tornDown(); ++i) {
    script2::Script2Value v;
    if (!player_.getClipProperty(t, i, &v)) continue;
    // The wire's limit on a property's name.
    writeScript2Record(out, parent, std::string(script2::propertyNameOfIndex(i)).substr(0, 79), v, 0);
  }
  if (clip->tornDown()) return;
  script2::Script2Node* up = player_.parentNode(node);
  script2::Script2Timeline* upTimeline = up ? player_.timelineOfNode(up) : nullptr;
  script2::Script2Object* upClip = upTimeline ? player_.scriptObjectOf(upTimeline) : nullptr;
  if (upClip && !upClip->tornDown())
    writeScript2Record(out, parent, "_parent", script2::Script2Value::fromObject(rt, upClip), 0);
}

bool PlayerDebugSession::assignScript2Variable(uint64_t id, const std::string& name, const std::string& type,
                                               const std::string& value) {
  if (ended_ || !player_.hasScript2() || rootRunsOnVm()) return false;
  script2::Script2Object* o = script2Object(id);
  if (!o) return true;
  script2::Script2Runtime& rt = player_.script2();
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, o);
  const script2::Script2Value key = script2::Script2Value::fromName(rt.names().newMovieString(name.c_str()));
  // The store's own notice reports it (as every store is reported); the
  // runtime is told it has a listener first, which a connection made in
  // this frame's service has not yet told it.
  syncScript2Attached();
  o->setMember(key, script2FromTypedText(value, type));
  return true;
}

void PlayerDebugSession::sendAccessorValues(script2::Script2Object* o) {
  if (!o || o->tornDown() || !player_.hasScript2() || !session_.isConnected() || session_.squelched()) return;
  script2::Script2Runtime& rt = player_.script2();
  // Held while its getters run (they may drop every other reference).
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, o);
  const uint64_t id = script2Id(o);
  int depth = 0;
  for (script2::Script2Object* p = o; p && depth < script2::kLookupChainLimit; p = p->getProto(), ++depth) {
    script2::Script2Value holdLevel = script2::Script2Value::fromObject(rt, p);
    for (uint32_t i = 0; i < p->used() && !o->tornDown(); ++i) {
      script2::Script2Member* m = p->memberAt(i);
      if (m->isEmpty() || !(m->attributes() & script2::kAttrHasAccessor)) continue;
      const script2::Script2Value name = m->nameValue();
      const uint32_t flags = m->attributes();
      script2::PropertyRecord* r = p->findAccessorRecord(name);
      // A watched member without a getter reads as it is stored.
      if (!r || r->reentry || r->depth >= script2::kGetterDepthLimit) continue;
      script2::Script2Object* getter = script2::toObject(rt, script2::Script2Value::fromWord(r->getter.word()));
      if (!getter) continue;
      if ((flags & script2::kAttrDontEnum) && !session_.enumerateOverride()) continue;
      const std::string text = nameText(name.string());
      GCRoot<script2::PropertyRecord> pin(rt.collector(), r);
      script2::Script2Value holdGetter = script2::Script2Value::fromObject(rt, getter);
      script2::ValueStack& stack = rt.argumentStack();
      const uint32_t base = stack.length();
      // The getter does not run itself again through a notice it causes.
      r->reentry = 1;
      if (rt.host().callFunction(getter, o, 0)) rt.host().invalidateLookupCaches(true);
      r->reentry = 0;
      script2::Script2Value v;
      if (stack.length() > base) v = stack.pop();
      if (stack.length() > base) stack.drop(stack.length() - base);
      if (o->tornDown() || !session_.isConnected()) return;
      const uint16_t code = script2TypeCode(v);
      if (code == 3) announceOnce(v.object());
      if (code == 4) announceOnce(clipObjectOf(v));
      sendVariableSet(id, text, v, flags);
    }
  }
}

void PlayerDebugSession::script2ObjectChanged(script2::Script2Object* o) {
  if (ended_ || writing_ || !o || o->tornDown() || !session_.isConnected() || session_.squelched() ||
      rootRunsOnVm())
    return;
  const WritingScope writing(writing_);
  announceIfUnknown(o);
  sendAccessorValues(o);
}

void PlayerDebugSession::script2ClipPlaced(script2::Script2Timeline* t) {
  if (ended_ || writing_ || !t || !session_.isConnected() || rootRunsOnVm()) return;
  const WritingScope writing(writing_);
  // Its script object is made now (the notice of that is this one): the
  // debugger names the clip by it, and its removal ends that id.
  script2::Script2Object* o = player_.scriptObjectOf(t);
  if (!o || o->tornDown() || script2Object(script2Id(o))) return;
  announce(o);
  sendMembers(o);
}

void PlayerDebugSession::contentStopping() {
  if (ended_) return;
  // The movies go with the content: their scripts leave the debugger.
  forgetGoneMovies(true);
  // The ids of the content that goes name nothing any more.
  for (auto& bucket : objects_) bucket.reset();
  unheard_.reset();
  unheardCompactAt_ = kUnheardCompactFloor;
}

void PlayerDebugSession::script2MemberChanged(script2::Script2Object* o, script2::Script2String* name) {
  if (ended_ || writing_ || !o || !name || !session_.isConnected()) return;
  const WritingScope writing(writing_);
  const std::string text = nameText(name);
  if (session_.squelched() && text != "$version") return;
  script2::Script2Member* m = o->findMemberCaseSensitive(name);
  if (!m) return;
  const uint32_t flags = m->attributes();
  if ((flags & script2::kAttrDontEnum) && !session_.enumerateOverride()) return;
  // The stored value, held while the message is built.
  script2::Script2Value v;
  v.assignWord(m->value.word());
  // An id reaches the debugger only after its announcement: objects made
  // before the connection, while squelched, or by the runtime's own paths
  // are announced when first named.
  announceIfUnknown(o);
  const uint16_t code = script2TypeCode(v);
  if (code == 3) announceIfUnknown(v.object());
  if (code == 4) announceIfUnknown(clipObjectOf(v));
  sendVariableSet(script2Id(o), text, v, flags);
}

void PlayerDebugSession::script2MemberDeleted(script2::Script2Object* o, script2::Script2String* name) {
  if (ended_ || writing_ || !o || !session_.isConnected() || session_.squelched()) return;
  const WritingScope writing(writing_);
  announceIfUnknown(o);
  DebugMessageWriter& w = session_.beginMessage(11);
  w.u64(script2Id(o));
  w.text(nameText(name));
  session_.sendMessageNow();
}

void PlayerDebugSession::script2ObjectGone(script2::Script2Object* o) {
  if (ended_ || !o) return;
  // The end of an object the debugger never heard of names nothing it knows.
  if (!leaveObject(o)) return;
  if (writing_ || !session_.isConnected() || session_.squelched() || rootRunsOnVm()) return;
  session_.beginMessage(4).u64(script2Id(o));
  session_.sendMessageNow();
}

void PlayerDebugSession::script2Fault(int code) {
  if (ended_) return;
  if (code == 3) session_.notifyError(DebugSession::kLookupLimit, {}, {});
  if (code == 7) session_.notifyError(DebugSession::kDepthLimit, {}, {});
}

bool PlayerDebugSession::focusPropertyText(uint64_t id, int index, std::string* text) {
  script2::Script2Object* o = script2Object(id);
  script2::Script2Timeline* t = o ? o->getTimeline() : nullptr;
  if (!t) return false;
  script2::Script2Value v;
  if (!player_.getClipProperty(t, index, &v)) return false;
  *text = script2Text(v);
  return true;
}

bool PlayerDebugSession::setFocusProperty(uint64_t id, int index, const std::string& type, const std::string& value) {
  script2::Script2Object* o = script2Object(id);
  script2::Script2Timeline* t = o ? o->getTimeline() : nullptr;
  if (!t) return false;
  player_.setClipProperty(t, index, script2FromTypedText(value, type));
  return true;
}

int32_t PlayerDebugSession::scriptTimeoutSeconds() const {
  return player_.getScriptTimeLimit() / 1000;
}

// The debugger's limit is not held to the movie's 60 s ceiling; seconds
// past the 32-bit milliseconds saturate.
void PlayerDebugSession::setScriptTimeoutSeconds(int32_t seconds) {
  if (seconds > 0) player_.setScriptTimeLimitUnclamped(int32_t(std::min<int64_t>(int64_t(seconds) * 1000, INT32_MAX)));
}

// --- movie debug information ------------------------------------------------

namespace {

// The URL a movie was loaded from: the player's for its root movie, else
// the one its load asked for.
std::string movieUrlOf(CorePlayer& player, LoadedMovie& movie) {
  return &movie == player.rootTimeline() ? player.rootUrl() : movie.requestedUrl();
}

}  // namespace

const void* PlayerDebugSession::movieKey(LoadedMovie& movie) {
  TimelineHandle* h = movie.getHandle();
  if (!h) return nullptr;
  if (std::find(movieHandles_.begin(), movieHandles_.end(), h) != movieHandles_.end()) {
    h->release();  // held once already
    return h;
  }
  movieHandles_.push_back(h);
  return h;
}

void PlayerDebugSession::forgetGoneMovies(bool all) {
  for (size_t i = 0; i < movieHandles_.size();) {
    TimelineHandle* h = movieHandles_[i];
    if (!all && h->timeline()) {
      ++i;
      continue;
    }
    movieHandles_.erase(movieHandles_.begin() + std::ptrdiff_t(i));
    session_.onMovieRemoved(h);
    h->release();
  }
}

void PlayerDebugSession::movieIdentity(LoadedMovie& movie, const uint8_t* id16) {
  if (ended_ || movie.script3() || !id16) return;
  // A movie whose file has not arrived keeps its identity itself; the file
  // takes it when it comes.
  TimelineHandle* h = movie.getHandle();
  if (!h) return;
  const bool known = std::find(movieHandles_.begin(), movieHandles_.end(), h) != movieHandles_.end();
  h->release();
  MovieDebugInfo* info = known ? session_.movieInfo(h) : nullptr;
  if (!info) return;
  info->setMovieIdentity(id16);
  session_.checkDebugIdentities();
}

void PlayerDebugSession::debugFileWanted(LoadedMovie& movie) {
  if (ended_ || movie.script3()) return;
  LoaderUrlRequestHandler* loading = player_.urlLoading();
  if (!loading) return;
  const std::string url = debugFileUrl(movieUrlOf(player_, movie));
  if (url.empty()) return;
  const void* key = movieKey(movie);
  if (!key) return;
  if (!fileLink_) fileLink_ = std::make_shared<PlayerDebugSession*>(this);
  const ParsedUrl parsed(url.c_str(), nullptr, false);
  // A file above the wire's message limit could not be sent to the
  // debugger (35): its load fails as it grows past it, so a server cannot
  // make the player hold more.
  auto* consumer =
      new (player_.collector()) DebugInfoConsumer(new DebugFileSink(fileLink_, key), debugwire::kMaxPayloadBytes);
  GCRoot<LoadConsumer> keep(player_.collector(), consumer);
  // An ordinary load of the movie's own: its context's rules decide where
  // it may go.
  LoaderUrlRequestHandler::ConsumerLoad o;
  o.flags = kRequestDebugInfo;
  o.holderKind = 2;
  o.movieVersion = movie.fileVersion();
  o.context = movie.securityContext();
  o.playerOwn = o.context == nullptr;
  o.userAgent = CorePlayer::userAgent();
  loading->startConsumerLoad(parsed, consumer, o);
}

void PlayerDebugSession::requestMissingDebugInfo() {
  // A root on the virtual machine debugs script 3: its movies' lines are
  // in their script blocks, and no script-2 movie asks for a file there.
  if (ended_ || rootRunsOnVm()) return;
  Script2ClipTree* tree = player_.clipTree();
  if (!tree) return;
  for (script2::Script2Node* level = tree->firstChildNode(nullptr); level; level = tree->nextSiblingNode(level)) {
    // A level's root clip is its movie's own timeline.
    auto* movie = dynamic_cast<LoadedMovie*>(reinterpret_cast<TimelineThread*>(player_.timelineOfNode(level)));
    if (!movie || movie->destroyed() || movie->script3()) continue;
    // A movie asks once: a tag read later asks no more.
    if (movie->takeDebugFileRequest()) debugFileWanted(*movie);
  }
}

void PlayerDebugSession::debugFileArrived(const void* key, const uint8_t* bytes, size_t size) {
  if (ended_) return;
  auto* h = static_cast<TimelineHandle*>(const_cast<void*>(key));
  if (std::find(movieHandles_.begin(), movieHandles_.end(), h) == movieHandles_.end()) return;
  auto* movie = static_cast<LoadedMovie*>(h->timeline());
  if (!movie) return;  // gone: the next frame's service forgets it
  if (!MovieDebugInfo::headerAccepted(bytes, size)) return;
  MovieDebugInfo& info = session_.enterMovie(key, movieUrlOf(player_, *movie), false);
  info.setMovieIdentity(movie->debugIdentity());
  session_.loadDebugData(key, bytes, size);
}

}  // namespace tq
