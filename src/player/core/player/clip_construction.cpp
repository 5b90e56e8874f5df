#include "player/core/player/clip_construction.h"

#include <optional>

#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/sprite_timeline.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

bool constructClipObject(CorePlayer& player, TimelineThread& timeline) {
  if (timeline.destroyed() || !player.hasScript2() || !player.clipTree()) return false;
  auto* sprite = dynamic_cast<SpriteTimeline*>(&timeline);
  const CharacterDef* def = sprite ? sprite->character() : nullptr;
  if (!def || !timeline.displayObject()) return false;
  if (def->kind != kCharSprite && def->kind != kCharSpriteAlt) return false;
  script2::Script2Runtime& rt = player.script2();
  // The clip's linkage name is its movie's: it is looked up in the
  // registry of the context that movie's code registers classes in.
  std::optional<SecurityContextScope> scope;
  if (SecurityContext* context = player.movieSecurityContext(&timeline); context && player.securityContexts())
    scope.emplace(player.securityContexts(), context);
  // No global yet means nothing was registered there: looking would make
  // one (and announce it) for every clip placed.
  const bool haveGlobal = player.globalObject(false) != nullptr;
  Script2Object* cls = haveGlobal && !def->exportName.empty() ? player.registeredClass(def->exportName.c_str()) : nullptr;
  if (!cls || !cls->isFunction()) {
    auto* existing = static_cast<Script2Object*>(timeline.script2Peer());
    if (haveGlobal && existing && !existing->tornDown()) rt.host().setObjectClass(existing, "MovieClip");
    return false;
  }
  Script2Value holdClass = Script2Value::fromObject(rt, cls);
  Script2Object* o = player.clipTree()->scriptObjectOf(CorePlayer::script2TimelineOf(&timeline));
  if (!o) return false;
  Script2Value holdObject = Script2Value::fromObject(rt, o);
  // The clip becomes an instance of its class before the constructor
  // sees it, as a constructed object would be.
  o->setMemberByName("constructor", holdClass, script2::kAttrDontEnum | script2::kAttrDontDelete);
  if (script2::Script2Member* p = cls->findMemberByCString("prototype")) {
    Script2Value proto = Script2Value::fromWord(script2::unwrapWord(p->value.word()));
    if (proto.isObject())
      o->setMember(Script2Value::fromName(rt.nameProto()), proto, script2::kAttrDontEnum | script2::kAttrDontDelete);
  }
  script2::ValueStack& stack = rt.argumentStack();
  const uint32_t base = stack.length();
  if (player.callScript2Function(o, CorePlayer::script2TimelineOf(&timeline), Script2Value(), 0, true, cls, 0, 1))
    player.invalidateLookupCaches(false);
  // The construction's result (the object), or what an aborted player left.
  if (stack.length() > base) stack.drop(stack.length() - base);
  return true;
}

}  // namespace tq
