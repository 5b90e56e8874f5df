// Creator contexts of display objects and the checks of what a container
// hands out (display_natives.h).
//
// An object records the security context of the movie code that made it;
// an object the player makes (a timeline-placed one, or one made while no
// movie code runs) records the context of the movie whose timeline holds
// its node. A child handed out by getChildAt, getChildByName or
// removeChildAt, and a parent, are checked against the calling code's
// context: the same context, or an allowed access verdict, passes; any
// other verdict raises its SecurityError. The stage's own removeChildAt
// and swapChildrenAt refuse a child out of reach with SecurityError 2047
// naming the stage operation instead. Work of the player's own (no
// movie code runs) and objects with no known creator are not checked, as
// the other access checks of the player treat them. A pointer event names
// its related object only when the two objects' makers reach each other
// both ways.
#include "display_natives.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/display/events/event_dispatcher.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using tq::CoreDisplayObject;

namespace {

constexpr int32_t kParentRefused = 2047;  // also the stage's child refusals
constexpr int32_t kStageOwnerRefused = 2070;

tq::PlayerScriptCore* accessCoreOf(tq::Toplevel* toplevel) {
  return static_cast<tq::PlayerScriptCore*>(toplevel->core());
}

tq::SecurityContext* runningCodeContext(tq::Toplevel* toplevel) {
  tq::PlayerScriptCore* core = accessCoreOf(toplevel);
  void* code = core->currentCodeContext();
  return code ? core->securityContextOfCode(code) : nullptr;
}

// The context of the movie whose timeline is the node's own, or null.
tq::SecurityContext* ownTimelineContext(tq::Toplevel* toplevel, CoreDisplayObject* n) {
  if (!n) return nullptr;
  tq::PlayerScriptCore* core = accessCoreOf(toplevel);
  tq::CorePlayer* player = core->player();
  tq::TimelineThread* t = nullptr;
  if (tq::GCFinalizedObject* g = n->timeline()) t = static_cast<tq::TimelineThread*>(g);
  if (!t && player) {
    tq::ObjectArray<tq::TimelineThread>::Iterator it(player->timelines());
    while (tq::TimelineThread* each = it.next())
      if (each->displayObject() == n && !each->destroyed()) t = each;
  }
  if (!t || t->destroyed() || !t->movie()) return nullptr;
  void* code = core->movieCodeContext(static_cast<tq::LoadedMovie*>(t->movie()));
  return code ? core->securityContextOfCode(code) : nullptr;
}

// The context of the movie whose timeline holds the node (the nearest
// timeline up the parents), or null.
tq::SecurityContext* holdingMovieContext(tq::Toplevel* toplevel, CoreDisplayObject* node) {
  for (CoreDisplayObject* n = node; n; n = n->parent())
    if (tq::SecurityContext* s = ownTimelineContext(toplevel, n)) return s;
  return nullptr;
}

// The maker recorded on the node's script object, or null.
tq::SecurityContext* creatorOfNode(CoreDisplayObject* node) {
  DisplayObjectObject* d = boundDisplayObject(node);
  return d ? d->creatorContext() : nullptr;
}

bool readableBetween(tq::SecurityContext* reader, tq::SecurityContext* maker) {
  if (!reader || !maker || reader == maker) return true;
  return tq::sandboxAccessCheck(reader, maker, true);
}

const char* urlOf(tq::SecurityContext* c) {
  const char* text = c ? c->rootUrl().url.text() : nullptr;
  return text ? text : "";
}

}  // namespace

void DisplayObjectObject::setCreatorContext(tq::SecurityContext* context) {
  creator_.set(core()->collector(), this, context);
}

void recordCreatorContext(tq::Toplevel* toplevel, DisplayObjectObject* object, CoreDisplayObject* node) {
  if (!object || object->creatorContext()) return;
  tq::SecurityContext* context = nullptr;
  if (!(object->displayFlags() & DisplayObjectObject::kPlacedByTimeline)) context = runningCodeContext(toplevel);
  if (!context) context = holdingMovieContext(toplevel, node);
  object->setCreatorContext(context);
}

bool mayHandOut(tq::Toplevel* toplevel, tq::ScriptObject* child, const char* operation) {
  auto* d = asDisplayObject(child);
  if (!d) return child != nullptr;  // no maker known
  tq::SecurityContext* caller = runningCodeContext(toplevel);
  tq::SecurityContext* creator = d->creatorContext();
  if (!caller || !creator || caller == creator) return true;
  const uint32_t verdict = tq::contentAccessVerdict(caller, creator);
  if (verdict == tq::kContentAllowed) return true;
  tq::throwSecurityViolation(toplevel, tq::ViolationKind(verdict), operation, urlOf(caller), urlOf(creator));
  return false;
}

bool mayReachParent(tq::Toplevel* toplevel, tq::ScriptObject* parent) {
  auto* d = asDisplayObject(parent);
  if (!d) return parent != nullptr;  // no maker known
  tq::SecurityContext* caller = runningCodeContext(toplevel);
  tq::SecurityContext* creator = d->creatorContext();
  if (!caller || !creator || caller == creator) return true;
  if (tq::contentAccessVerdict(caller, creator) == tq::kContentAllowed) return true;
  auto* core = toplevel->core();
  toplevel->throwError(tq::kSecurityErrorClassNumber, kParentRefused,
                       {core->newStringUTF8("parent"), core->newStringUTF8(urlOf(caller)),
                        core->newStringUTF8(urlOf(creator))});
}

void requireStageChildReach(tq::Toplevel* toplevel, tq::ScriptObject* child, const char* operation) {
  if (callerMayReach(toplevel, child)) return;
  auto* d = asDisplayObject(child);
  auto* core = toplevel->core();
  toplevel->throwError(tq::kSecurityErrorClassNumber, kParentRefused,
                       {core->newStringUTF8(operation), core->newStringUTF8(urlOf(runningCodeContext(toplevel))),
                        core->newStringUTF8(urlOf(d ? d->creatorContext() : nullptr))});
}

void requireStageOwner(tq::Toplevel* toplevel) {
  tq::SecurityContext* caller = runningCodeContext(toplevel);
  tq::CorePlayer* player = accessCoreOf(toplevel)->player();
  tq::SecurityContext* owner = player ? player->rootSecurityContext() : nullptr;
  if (!caller || !owner || caller == owner || tq::contentAccessVerdict(caller, owner) == tq::kContentAllowed) return;
  auto* core = toplevel->core();
  toplevel->throwError(tq::kSecurityErrorClassNumber, kStageOwnerRefused,
                       {core->newStringUTF8(urlOf(caller)), core->newStringUTF8(urlOf(owner))});
}

bool callerMayReach(tq::Toplevel* toplevel, tq::ScriptObject* object) {
  auto* d = asDisplayObject(object);
  tq::SecurityContext* caller = runningCodeContext(toplevel);
  tq::SecurityContext* creator = d ? d->creatorContext() : nullptr;
  return !caller || !creator || caller == creator || tq::contentAccessVerdict(caller, creator) == tq::kContentAllowed;
}

CoreDisplayObject* timelineHolder(tq::Toplevel* toplevel, CoreDisplayObject* node) {
  for (CoreDisplayObject* n = node; n; n = n->parent())
    if (ownTimelineContext(toplevel, n)) return n;
  return nullptr;
}

CoreDisplayObject* timelineHolderBelow(tq::Toplevel* toplevel, CoreDisplayObject* node,
                                       CoreDisplayObject* parentsHolder) {
  return ownTimelineContext(toplevel, node) ? node : parentsHolder;
}

bool drawingReadableFrom(tq::Toplevel* toplevel, CoreDisplayObject* parent, CoreDisplayObject* parentsHolder,
                         CoreDisplayObject* child, CoreDisplayObject* childsHolder) {
  // A node's content belongs to its object's maker, else to the movie
  // whose timeline holds it.
  auto maker = [&](CoreDisplayObject* n, CoreDisplayObject* holder) {
    tq::SecurityContext* c = creatorOfNode(n);
    return c ? c : ownTimelineContext(toplevel, holder);
  };
  return readableBetween(maker(parent, parentsHolder), maker(child, childsHolder));
}

bool relatedObjectShown(tq::ScriptObject* dispatcher, tq::ScriptObject* related) {
  auto* a = asDisplayObject(dispatcher);
  auto* b = asDisplayObject(related);
  tq::SecurityContext* from = a ? a->creatorContext() : nullptr;
  tq::SecurityContext* to = b ? b->creatorContext() : nullptr;
  if (!from || !to || from == to) return true;
  return tq::contentAccessVerdict(from, to) == tq::kContentAllowed &&
         tq::contentAccessVerdict(to, from) == tq::kContentAllowed;
}

void requestStageRender(tq::Toplevel* toplevel) {
  accessCoreOf(toplevel)->playerEvents().requestRender(runningCodeContext(toplevel));
}

bool renderHeardBy(tq::EventDispatcher* listener, tq::GCTraceableObject* requester) {
  auto* peer = listener ? static_cast<tq::ScriptObject*>(listener->scriptPeer()) : nullptr;
  auto* d = asDisplayObject(peer);
  tq::SecurityContext* own = d ? d->creatorContext() : nullptr;
  auto* from = static_cast<tq::SecurityContext*>(requester);
  if (!own || !from || own == from) return true;
  return tq::contentAccessVerdict(own, from) == tq::kContentAllowed &&
         tq::contentAccessVerdict(from, own) == tq::kContentAllowed;
}

}  // namespace api::natives
