#include "player/core/player/script2_globals.h"

#include <cstring>

#include "gc/collector/collector.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/telemetry_span.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

Script2GlobalEntry::Script2GlobalEntry(SecurityContext* context, Script2Object* global) {
  context_ = context;
  global_ = global;
}

bool Script2GlobalEntry::gcTrace(Collector* c, size_t) {
  next.trace(c);
  context_.trace(c);
  global_.trace(c);
  return false;
}

bool Script2GlobalList::gcTrace(Collector* c, size_t) {
  head_.trace(c);
  tail_.trace(c);
  return false;
}

void Script2GlobalList::releaseAll() {
  for (Script2GlobalEntry* e = head_.get(); e; e = e->next.get()) e->releaseGlobal();
}

Script2GlobalEntry* Script2GlobalList::find(SecurityContext* context) const {
  for (Script2GlobalEntry* e = head_.get(); e; e = e->next.get())
    if (e->context() == context) return e;
  return nullptr;
}

void Script2GlobalList::append(Script2GlobalEntry* entry) {
  if (Script2GlobalEntry* last = tail_.get())
    last->next = entry;
  else
    head_ = entry;
  tail_ = entry;
  ++count_;
}

Script2Object* CorePlayer::globalObject(bool create) {
  SecurityContext* context = securityContexts_ ? securityContexts_->currentContext() : nullptr;
  if (!context) return nullptr;
  if (!globals2_) globals2_ = std::make_unique<GCRoot<Script2GlobalList>>(collector_, new (collector_) Script2GlobalList);
  Script2GlobalList* list = globals2_->get();
  if (Script2GlobalEntry* e = list->find(context)) return e->global();
  if (!create) return nullptr;
  const char* url = context->rootUrl().url.text();
  PlayerTelemetryValueSpan span(telemetry(), ".qpv.globalobject", url && *url ? url : "(null context!)");
  Script2Object* global = Script2Object::create(*script2_);
  Script2Value hold = Script2Value::fromObject(*script2_, global);
  list->append(new (collector_) Script2GlobalEntry(context, global));
  installScript2System(global);
  return global;
}

bool CorePlayer::broadcastToGlobalObject(const char* objectName, const char* method, const Script2Value* args,
                                         uint32_t count, bool checkSandbox, bool restrictToStage) {
  if (!objectName || !method || !globals2_) return false;
  if (!broadcastTimeFrozen_) lastBroadcastTime_ = currentTime();
  // One stage here: a broadcast restricted to it reaches every context.
  (void)restrictToStage;
  Script2GlobalList* list = globals2_->get();
  const uint32_t n = list->count();
  bool handled = false;
  Script2GlobalEntry* e = list->first();
  for (uint32_t i = 0; i < n && e; ++i, e = e->next.get()) {
    SecurityContextScope scope(securityContexts_, e->context());
    // A dotted name is followed member by member, each an object.
    Script2Object* listener = e->global();
    const char* part = objectName;
    while (listener && *part) {
      const char* dot = std::strchr(part, '.');
      std::string name = dot ? std::string(part, size_t(dot - part)) : std::string(part);
      script2::Script2Member* m = listener->findMemberByCString(name.c_str());
      listener = m ? Script2Value::fromWord(m->value.word()).object() : nullptr;
      part = dot ? dot + 1 : part + name.size();
    }
    if (!listener) continue;
    Script2Value holdListener = Script2Value::fromObject(*script2_, listener);
    handled |= broadcastToObject(listener, Script2Value::fromName(script2_->intern(method)), args, count,
                                 checkSandbox);
  }
  return handled;
}

}  // namespace tq
