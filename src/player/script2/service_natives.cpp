#include "player/script2/service_natives.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/host_services.h"
#include "player/core/player/page_access.h"
#include "player/core/player/platform_clipboard.h"
#include "player/core/player/platform_player.h"
#include "player/display/input/stage_controls.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/caller_watch.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace service_natives {
namespace {

CorePlayer* playerOf(NativeCallRecord* r) { return dynamic_cast<CorePlayer*>(&r->rt->host()); }

StageClipTree* treeOf(CorePlayer* player) {
  return player ? dynamic_cast<StageClipTree*>(player->clipTree()) : nullptr;
}

SecurityContext* currentContext(CorePlayer& player) {
  SecurityContextTable* table = player.securityContexts();
  return table ? table->currentContext() : nullptr;
}

// The player's window host when it holds a platform window: the host's own
// placeholder (exactly a DefaultPlayerWindow) is none, while platform
// windows may build on that class.
PlayerWindowHost* platformWindowHost(CorePlayer* player) {
  PlayerWindowHost* host = player ? player->windowHost() : nullptr;
  PlayerWindow* window = host ? host->window() : nullptr;
  return window && typeid(*window) != typeid(DefaultPlayerWindow) ? host : nullptr;
}

bool inApplicationSandbox(CorePlayer& player) {
  SecurityContext* c = currentContext(player);
  return c && c->sandboxType() == kSandboxApplication;
}

// --- Key (800) ------------------------------------------------------------

// A named key's ASCII answer: the few with a control character, else 0.
int32_t namedKeyAscii(int32_t named) {
  switch (named) {
    case GlintKey::kDelete: return 127;
    case GlintKey::kBackspace: return 8;
    case GlintKey::kEnter: return 13;
    case GlintKey::kTab: return 9;
    case GlintKey::kEscape: return 27;
    case GlintKey::kSpace: return 32;
    default: return 0;
  }
}

void keyDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  if (m > 4) return;
  int32_t code = 0;
  if (r->argc > 0) {
    // Converted first: the conversion may run script.
    script2::script2ConvertObjectToNumber(rt, r->args[0]);
    code = script2::script2ToInt32(rt, r->args[0]);
  }
  CorePlayer* player = playerOf(r);
  StageClipTree* tree = treeOf(player);
  const bool numeric = m <= 1;
  auto refuse = [&] { r->result = numeric ? Script2Value::fromNumber(rt, 0) : Script2Value::fromBoolean(false); };
  if (!player || !tree) return refuse();
  StageControls& controls = tree->stage().controls();
  if (SecurityContext* keyContext = controls.keyContext()) {
    SecurityContext* current = currentContext(*player);
    if (!current || !sandboxAccessCheck(current, keyContext, false)) return refuse();
  }
  GlintKey key = controls.currentKey();
  switch (m) {
    case 0: {
      const int32_t ascii = key.isNamedKey ? namedKeyAscii(key.code) : key.code;
      r->result = Script2Value::fromNumber(rt, ascii);
      return;
    }
    case 1: {
      const int32_t keyCode = key.code == 0 && !key.isNamedKey ? 0 : key.computeKeyCode();
      r->result = Script2Value::fromNumber(rt, keyCode < 0 ? 0 : keyCode);
      return;
    }
    case 2:
    case 3: {
      PlatformPlayer* platform = player->platform();
      const bool on = platform && (m == 2 ? platform->isKeyDown(code) : platform->keyToggled(code));
      r->result = Script2Value::fromBoolean(on);
      return;
    }
    default: r->result = Script2Value::fromBoolean(true); return;
  }
}

// --- input method (13) -----------------------------------------------------

bool isText(const Script2Value& v) {
  return v.kind() == script2::kKindString || v.kind() == script2::kKindName;
}

std::string textOf(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

void imeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  if (m > 5) return;
  PlayerWindowHost* host = platformWindowHost(playerOf(r));
  const Script2Value arg = r->argc > 0 ? r->args[0] : Script2Value();
  bool answer = false;
  switch (m) {
    case 0: answer = host && host->imeEnabled(); break;
    case 1:
      if ((arg.unwrapped() == script2::kWordTrue || arg.unwrapped() == script2::kWordFalse) && host)
        answer = host->setImeEnabled(arg.unwrapped() == script2::kWordTrue);
      break;
    case 2: {
      const char* mode = host ? host->imeConversionMode() : nullptr;
      r->result = script2::nativeText(rt, mode && *mode ? mode : "UNKNOWN");
      return;
    }
    case 3:
      if (isText(arg) && host) answer = host->setImeConversionMode(textOf(rt, arg).c_str());
      break;
    case 4:
      // A composition is taken only while the window's input method is on.
      if (isText(arg) && host && host->imeEnabled()) answer = host->setImeComposition(textOf(rt, arg).c_str());
      break;
    default: answer = host && host->imeDoConversion(); break;
  }
  r->result = Script2Value::fromBoolean(answer);
}

// --- the call kind (2) and the update request (9) ---------------------------

void callKindDispatch(NativeCallRecord* r) {
  const script2::Script2Context* c = r->rt->host().scriptContext();
  r->result = Script2Value::fromBoolean(c && c->callKind == 2);
}

void updateAfterEventDispatch(NativeCallRecord* r) {
  if (CorePlayer* player = playerOf(r)) player->requestUpdateAfterEvent();
}

// --- redraw regions (1021) --------------------------------------------------

constexpr uint32_t kRedrawRegionRed = 0xFFFF0000u;

void redrawRegionsDispatch(NativeCallRecord* r) {
  if (r->method != 1 || r->argc < 1) return;
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = playerOf(r);
  if (!player || (player->globals() && player->globals()->config().redrawRegionsDisable)) return;
  const bool on = script2::toBoolean(rt, r->args[0]);
  uint32_t color = kRedrawRegionRed;
  if (r->argc > 1) color = uint32_t(script2::script2ToInt32(rt, r->args[1])) | 0xFF000000u;
  // The screen keeps both on its stage root; switching off repaints it
  // whole, so no outline stays.
  if (PlayerScreen* screen = player->screen()) screen->setRedrawRegions(on, color);
}

// --- clipboard (1066) -------------------------------------------------------

constexpr int32_t kUserActionRequiredMessage = 101;

void clipboardDispatch(NativeCallRecord* r) {
  if (r->method != 0 || r->argc != 1) return;
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = playerOf(r);
  if (!player) return;
  // The calling movie's own context decides; without a calling timeline
  // (a call through Function's call forms) no movie vouches for the call.
  // It is read before the argument converts, since the conversion's script
  // may remove the caller, and held for the call.
  const TimelineThread* caller = r->timeline ? reinterpret_cast<const TimelineThread*>(r->timeline) : nullptr;
  GCRoot<SecurityContext> context(player->collector(), caller ? player->movieSecurityContext(caller) : nullptr);
  script2::script2ConvertObjectToString(rt, r->args[0]);
  if (!context.get() || !player->isUserInitiatedOrPrivileged(context.get())) {
    player->logSecurityMessage(3, kUserActionRequiredMessage, false, {});
    return;
  }
  std::unique_ptr<HostProduct> made = player->hostServices()->createClipboard(player, false);
  if (auto* clipboard = dynamic_cast<PlatformClipboard*>(made.get())) (void)clipboard->putString(textOf(rt, r->args[0]));
}

// --- stage window (1999) and hosting page (2198) -----------------------------

void stageWindowDispatch(NativeCallRecord* r) {
  if (r->method != 0) return;
  CallerWatch caller(r);
  if (!caller.alive()) return;
  if (platformWindowHost(playerOf(r))) r->result = Script2Value::fromBoolean(false);
}

void hostPageDispatch(NativeCallRecord* r) {
  if (r->method != 101) return;
  CorePlayer* player = playerOf(r);
  if (!player || !inApplicationSandbox(*player)) return;
  SecurityContext* page = nullptr;
  r->result = Script2Value::fromBoolean(player->getPageUrlContext(&page, false) != kPageUrlGiven);
}

}  // namespace
}  // namespace service_natives

void installScript2ServiceNatives() {
  using namespace service_natives;
  script2::setFamilyDispatcher(kScript2KeyClass, &keyDispatch);
  script2::setFamilyDispatcher(kScript2ImeClass, &imeDispatch);
  script2::setFamilyDispatcher(kScript2CallKindClass, &callKindDispatch);
  script2::setFamilyDispatcher(kScript2UpdateAfterEventClass, &updateAfterEventDispatch);
  script2::setFamilyDispatcher(kScript2RedrawRegionsClass, &redrawRegionsDispatch);
  script2::setFamilyDispatcher(kScript2ClipboardClass, &clipboardDispatch);
  script2::setFamilyDispatcher(kScript2StageWindowClass, &stageWindowDispatch);
  script2::setFamilyDispatcher(kScript2HostPageClass, &hostPageDispatch);
}

}  // namespace tq
