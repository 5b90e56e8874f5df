// The display node binder's registration and a sprite's native
// construction over it (display_node_binder.h).
#include "display_node_binder.h"

#include <atomic>
#include <string>

#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/pc/frame.h"

namespace tq {

namespace {

// Holds the process's installed binder and decides whether a new sprite may keep the core that
// binder gives it. constructSpriteNode asks the binder for facts, spriteCoreAccepted judges them,
// and throwInvalidQpv turns a refusal into a script error. The pointer is atomic but not owned, so
// whoever installs a binder must keep it alive until it is replaced or uninstalled.
std::atomic<DisplayNodeBinder*> installedBinder{nullptr};

constexpr int32_t kSpriteKind = 6;
constexpr int32_t kSpriteKindAlt = 97;
constexpr int32_t kSpriteKindExtended = 98;
constexpr uint32_t kKindZeroRefused = 0x40;
constexpr uint32_t kInvalidQpvErrorClass = 3;
constexpr int32_t kInvalidQpv = 2136;

}  // namespace

bool spriteCoreAccepted(const SpriteNodeFacts& facts, bool kindZeroRefused) {
  if (!facts.hasNode || !facts.hasTimeline) return false;
  const int32_t kind = facts.characterKind;
  if (kind == kSpriteKind || kind == kSpriteKindAlt || kind == kSpriteKindExtended) return true;
  // With kindZeroRefused true, kind 0 fails while 6, 97 and 98 still pass; kind 5 fails either
  // way.
  return kind == 0 && !kindZeroRefused;
}

void setDisplayNodeBinder(DisplayNodeBinder* binder) {
  installedBinder.store(binder);
}
DisplayNodeBinder* displayNodeBinder() {
  return installedBinder.load();
}

void constructSpriteNode(pc::Frame& f, ScriptObject* object) {
  DisplayNodeBinder* binder = displayNodeBinder();
  if (!binder || !object) return;
  Toplevel* toplevel = f.toplevel();
  const SpriteNodeFacts facts = binder->bindSprite(toplevel, object);
  ScriptCore* core = f.core();
  if (spriteCoreAccepted(facts, (core->currentCompatibilityBits() & kKindZeroRefused) != 0)) return;
  // Facts without a node leave nothing to mark, so they go straight to the throw.
  if (facts.hasNode) binder->markRefused(object);
  throwInvalidQpv(f, true);
}

void throwInvalidQpv(pc::Frame& f, bool abortPlayer) {
  Toplevel* toplevel = f.toplevel();
  ScriptCore* core = f.core();
  auto* player = static_cast<PlayerScriptCore*>(core);
  // Must come before the throw, since nothing after throwException runs here.
  if (abortPlayer) player->player()->setAbortState(1);
  const char* url = nullptr;
  if (SecurityContext* context = player->securityContextOfCode(player->currentCodeContext()))
    url = context->loadedUrl.url.text();
  // The line and the host's template are joined first, then formatErrorMessage gets the whole text
  // with the URL. Without a template the line stands alone.
  std::string line = errorMessageLine(kInvalidQpv, true);
  if (const char* text = hostErrorTemplate(kInvalidQpv)) line.append(": ").append(text);
  String* message = formatErrorMessage(core, core->newStringUTF8(line.c_str()),
                                       core->newStringUTF8(url ? url : ""), nullptr, nullptr);
  ClassClosure* cls = player->apiClass(toplevel, kInvalidQpvErrorClass);
  // Slot 0 is the receiver, which the count of 2 leaves out: the arguments are the message and
  // 2136.
  Atom argv[3] = {kNullObjectAtom, message->toAtom(), atomFromInt32(kInvalidQpv)};
  core->throwException(Exception::create(core, cls->construct(2, argv)));
}

}  // namespace tq
