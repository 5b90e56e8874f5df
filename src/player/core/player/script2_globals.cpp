/*
 * Gives each security context its own script-2 global object, made and filled on first demand, and
 * delivers player events to listeners in these globals. The current context picks the entry:
 * globalObject finds it in a rooted list or appends a new one, then has installScript2Globals fill
 * the object. The class registry hangs on the same entry, so registration and lookup go through
 * globalObject first. Broadcasts don't use the current context but walk the list, making the
 * context of each entry current in turn.
 */
#include "player/core/player/script2_globals.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "gc/collector/collector.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/player/player_net_service.h"
#include "player/core/runtime/telemetry_span.h"
#include "script2/natives/natives.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

namespace {

// The rows and methods of the native functions the global holds.
constexpr uint32_t kObjectClass = 101;
constexpr uint32_t kObjectConstructor = 9;
constexpr uint32_t kDateClass = 103;
constexpr uint32_t kDateConstructor = 256;
// SharedObject's constructor does nothing: its objects are made by the
// class's find and create operations, and no operation of its row has this
// number.
constexpr uint32_t kSharedObjectClass = 2106;
constexpr uint32_t kSharedObjectConstructor = 200;

}  // namespace

using script2::Script2Object;
using script2::Script2Value;

Script2GlobalEntry::Script2GlobalEntry(SecurityContext* context, Script2Object* global) {
  context_ = context;
  global_ = global;
}

// Tracing next is what keeps the rest of the list alive, as the list itself traces only its two
// ends.
bool Script2GlobalEntry::gcTrace(Collector* c, size_t) {
  next.trace(c);
  context_.trace(c);
  global_.trace(c);
  registry_.trace(c);
  return false;
}

bool Script2GlobalList::gcTrace(Collector* c, size_t) {
  head_.trace(c);
  tail_.trace(c);
  return false;
}

// Entries stay linked and counted. find still matches their contexts afterwards, so globalObject
// answers null for them instead of building a new global.
void Script2GlobalList::releaseAll() {
  for (Script2GlobalEntry* e = head_.get(); e; e = e->next.get()) e->releaseGlobal();
}

Script2GlobalEntry* Script2GlobalList::find(SecurityContext* context) const {
  for (Script2GlobalEntry* e = head_.get(); e; e = e->next.get())
    if (e->context() == context) return e;
  return nullptr;
}

// Doesn't look for duplicates: the caller must have tried find first, or the later entry of a
// context would never be found.
void Script2GlobalList::append(Script2GlobalEntry* entry) {
  if (Script2GlobalEntry* last = tail_.get())
    last->next = entry;
  else
    head_ = entry;
  tail_ = entry;
  ++count_;
}

// Null without a current context, and also when the context has no global yet and create is false.
Script2Object* CorePlayer::globalObject(bool create) {
  SecurityContext* context = securityContexts_ ? securityContexts_->currentContext() : nullptr;
  if (!context) return nullptr;
  if (!globals2_) globals2_ = std::make_unique<GCRoot<Script2GlobalList>>(collector_, new (collector_) Script2GlobalList);
  Script2GlobalList* list = globals2_->get();
  if (Script2GlobalEntry* e = list->find(context)) return e->global();
  if (!create) return nullptr;
  const char* url = context->rootUrl().url.text();
  // The span lives to the end of the function, so it covers the filling of the global too.
  PlayerTelemetryValueSpan span(telemetry(), ".qpv.globalobject", url && *url ? url : "(null context!)");
  Script2Object* global = Script2Object::create(*script2_);
  Script2Value hold = Script2Value::fromObject(*script2_, global);
  // The entry is in the list before the global is filled. A request for this context's global
  // during the filling thus gets this object, perhaps half filled, and doesn't start a second one.
  list->append(new (collector_) Script2GlobalEntry(context, global));
  installScript2Globals(global);
  return global;
}

void CorePlayer::installScript2Globals(Script2Object* global) {
  script2::Script2Runtime& rt = *script2_;
  Script2Value hold = Script2Value::fromObject(rt, global);
  // What runs while the contents are made may name the global itself.
  global->setMemberByName("_global", hold);
  const char* const natives[2] = {"ASnative", "ASconstructor"};
  // Both functions share one dispatcher and differ by their peer: 0 for ASnative, 1 for
  // ASconstructor.
  for (uintptr_t i = 0; i < 2; ++i) {
    Script2Value f = Script2Value::newObject(rt);
    f.object()->setNativeDispatcher(&script2::asNativeDispatch);
    f.object()->setNativePeer(i);
    global->setMemberByName(natives[i], f);
  }
  Script2Value object, function;
  script2::makeNativeFunction(rt, kObjectClass, kObjectConstructor, true, &object);
  script2::makeNativeFunction(rt, kObjectClass, kObjectConstructor, true, &function);
  if (object.object()) global->setMemberByName("Object", object);
  if (function.object()) global->setMemberByName("Function", function, script2::kAttrHiddenBelow6);
  // Only now is there a "Function" to be the class of the functions made.
  for (const char* name : {"Object", "Function"}) {
    script2::Script2Member* m = global->findMemberByCString(name);
    Script2Value v = m ? Script2Value::fromWord(m->value.word()) : Script2Value();
    if (v.object()) setObjectClass(v.object(), "Function", true);
  }
  global->setMemberByName("NaN", Script2Value::fromNumber(rt, std::numeric_limits<double>::quiet_NaN()));
  global->setMemberByName("Infinity", Script2Value::fromNumber(rt, std::numeric_limits<double>::infinity()));
  Script2Value date;
  script2::makeNativeFunction(rt, kDateClass, kDateConstructor, true, &date);
  if (date.object()) global->setMemberByName("Date", date);
  // The order matters to the network service: its classes can rely on System being there, while
  // SharedObject comes after them.
  installScript2System(global);
  if (netService_) netService_->defineScript2Classes(rt, global);
  Script2Value sharedObject;
  script2::makeNativeFunction(rt, kSharedObjectClass, kSharedObjectConstructor, true, &sharedObject);
  if (sharedObject.object()) global->setMemberByName("SharedObject", sharedObject);
  global->deleteMember(Script2Value::fromName(rt.intern("_global")));
  // Only members present now are hidden from enumeration, so whatever belongs to the built-in set
  // must be added above. Attributes are added to those already set, and "Function" stays hidden
  // below version 6.
  for (uint32_t i = 0; i < global->used(); ++i) {
    script2::Script2Member* m = global->memberAt(i);
    if (m->isEmpty()) continue;
    global->addAttributes(m, script2::kAttrDontEnum);
    // A function held here is known by the name it is held under.
    Script2Object* f = Script2Value::fromWord(script2::unwrapWord(m->value.word())).object();
    if (f && f->isFunction()) f->setFunctionName(m->name());
  }
  global->setMarker(script2::kGlobalObjectMarker);
  // An attached debugger hears of the global once it holds its contents.
  script2::notifyObjectCreated(rt, global);
}

// Asking for the registry makes the context's global if needed. Once the globals are released this
// answers null, before a new registry could be made.
Script2Object* CorePlayer::getClassRegistry() {
  SecurityContext* context = securityContexts_ ? securityContexts_->currentContext() : nullptr;
  if (!context || !globalObject(true)) return nullptr;
  Script2GlobalEntry* e = globals2_->get()->find(context);
  if (!e) return nullptr;
  if (!e->registry()) e->setRegistry(Script2Object::create(*script2_));
  return e->registry();
}

// Binds a linkage name to a class in the current context. The old binding goes first in either
// case, so a null class just clears the name, and clearing an absent name still succeeds.
bool CorePlayer::registerClass(const char* linkage, Script2Object* cls) {
  Script2Object* registry = getClassRegistry();
  if (!registry || !linkage) return false;
  Script2Value hold = Script2Value::fromObject(*script2_, registry);
  // The map's members follow the content's case rule, as its names do.
  script2::Script2String* text = script2_->names().newMovieString(linkage);
  if (!text) return false;
  Script2Value name = Script2Value::fromName(text);
  registry->deleteMember(name);
  if (!cls) return true;
  registry->setMember(name, Script2Value::fromObject(*script2_, cls));
  // The class knows the name it is registered by (typed values written
  // to the wire name their class by it).
  cls->setRegisteredName(linkage);
  return true;
}

// Even a plain lookup makes the global and the registry when the context has none.
Script2Object* CorePlayer::registeredClass(const char* linkage) {
  Script2Object* registry = linkage ? getClassRegistry() : nullptr;
  script2::Script2Member* m = registry ? registry->findMemberByCString(linkage) : nullptr;
  return m ? Script2Value::fromWord(m->value.word()).object() : nullptr;
}

// A value that is no object, such as undefined or a number, clears the symbol's class.
bool CorePlayer::registerSymbolClass(const char* symbol, const Script2Value& cls) {
  return registerClass(symbol, cls.isObject() ? cls.object() : nullptr);
}

bool CorePlayer::broadcastToGlobalObject(const char* objectName, const char* method, const Script2Value* args,
                                         uint32_t count, bool checkSandbox, bool restrictToStage) {
  if (!objectName || !method || !globals2_) return false;
  // The time is noted even if no context turns out to have the listener.
  if (!broadcastTimeFrozen_) lastBroadcastTime_ = currentTime();
  // One stage here: a broadcast restricted to it reaches every context.
  (void)restrictToStage;
  Script2GlobalList* list = globals2_->get();
  const uint32_t n = list->count();
  bool handled = false;
  Script2GlobalEntry* e = list->first();
  for (uint32_t i = 0; i < n && e; ++i, e = e->next.get()) {
    // Listener code runs with its own context current, so a global it asks for is the one it was
    // found in. The scope ends with each pass, also when the entry is skipped.
    SecurityContextScope scope(securityContexts_, e->context());
    // A dotted name is followed member by member, each an object.
    Script2Object* listener = e->global();
    const char* part = objectName;
    // For "ui.Stage" the first pass looks up "ui" in the global and moves to "Stage"; the second
    // finds no dot, looks up "Stage" and stops at the terminator. A missing member or one that is
    // no object ends the walk with null, and so does a released global.
    while (listener && *part) {
      const char* dot = std::strchr(part, '.');
      std::string name = dot ? std::string(part, size_t(dot - part)) : std::string(part);
      script2::Script2Member* m = listener->findMemberByCString(name.c_str());
      listener = m ? Script2Value::fromWord(m->value.word()).object() : nullptr;
      part = dot ? dot + 1 : part + name.size();
    }
    if (!listener) continue;
    // Keeps the listener alive if its own code removes it from the global during the call.
    Script2Value holdListener = Script2Value::fromObject(*script2_, listener);
    // The results are combined without stopping early: later contexts hear the event even when an
    // earlier one handled it, and one that handled it is enough for true.
    handled |= broadcastToObject(listener, Script2Value::fromName(script2_->intern(method)), args, count,
                                 checkSandbox);
  }
  return handled;
}

}  // namespace tq
