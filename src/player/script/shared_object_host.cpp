// The live objects a shared-object host keeps for the close.
#include "player/script/shared_object_host.h"

#include <mutex>
#include <optional>

#include "gc/collector/gc_object.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "vm/core/model/script_object.h"

namespace tq {

// Keeps a host's script objects alive through collector roots until releaseLive, and holds the
// process-wide maker that gives a worker's player its own host. The list belongs to one host and
// takes no lock; the maker is reached from several threads, so it is set and copied under a mutex.
// A failed shared object is reported by walking from the script-2 global object to a handler and
// calling it.
struct SharedObjectHost::Live {
  Live(Collector* c, int32_t h, ScriptObject* o) : handle(h), object(c, o) {}
  int32_t handle;
  GCRootRC<ScriptObject> object;
};

SharedObjectHost::SharedObjectHost() = default;
SharedObjectHost::~SharedObjectHost() = default;

void SharedObjectHost::keepLive(Collector* collector, int32_t handle, ScriptObject* object) {
  // A handle already kept stays with its first object: a second call for handle 3 adds nothing, so
  // liveCount counts distinct handles.
  for (auto& l : live_)
    if (l->handle == handle) return;
  live_.push_back(std::make_unique<Live>(collector, handle, object));
}

int32_t SharedObjectHost::liveCount() const { return int32_t(live_.size()); }
// The index is a position in the list, not a handle; the caller keeps it from 0 to liveCount() -
// 1.
int32_t SharedObjectHost::liveHandle(int32_t i) const { return live_[size_t(i)]->handle; }
ScriptObject* SharedObjectHost::liveObject(int32_t i) const { return live_[size_t(i)]->object.get(); }
void SharedObjectHost::releaseLive() { live_.clear(); }

namespace {

// The maker is the process's (every worker of every player asks it); it
// holds no player object.
std::mutex& makerLock() {
  static std::mutex lock;
  return lock;
}

// The reference is used with makerLock held, as both functions below do.
WorkerSharedObjectsMaker& workerMaker() {
  static WorkerSharedObjectsMaker maker;
  return maker;
}

}  // namespace

void setWorkerSharedObjectsMaker(WorkerSharedObjectsMaker maker) {
  std::lock_guard<std::mutex> hold(makerLock());
  workerMaker() = std::move(maker);
}

std::unique_ptr<WorkerSharedObjects> makeWorkerSharedObjects(CorePlayer& worker) {
  WorkerSharedObjectsMaker maker;
  {
    std::lock_guard<std::mutex> hold(makerLock());
    // Only the copy is made under the lock. The maker then runs unlocked, so it may take its time
    // or set another maker without a deadlock, and the copy outlives a replacement made meanwhile.
    maker = workerMaker();
  }
  return maker ? maker(worker) : nullptr;
}

void reportSharedObjectFailed(CorePlayer& player) {
  using namespace script2;
  Script2Runtime& rt = player.script2();
  // A player without a context table (a bare test player) runs it as it stands.
  std::optional<SecurityContextScope> scope;
  // The scope lives to the end of the function, so it covers the lookups as well as the handler's
  // call.
  if (SecurityContextTable* table = player.securityContexts()) scope.emplace(table, player.rootSecurityContext());
  Script2Object* global = rt.host().globalObject(false);
  // Each step passes null on when the one before found nothing, so a missing System, a value that
  // is no object or a missing onStatus all end at the one test of fn, before the info object is
  // made.
  Script2Member* system = global ? global->findMemberByCString("System") : nullptr;
  Script2Object* target = system ? Script2Value::fromWord(system->value.word()).object() : nullptr;
  Script2Member* handler = target ? target->findMemberByCString("onStatus") : nullptr;
  Script2Object* fn = handler ? Script2Value::fromWord(handler->value.word()).object() : nullptr;
  if (!fn) return;
  Script2Value info = Script2Value::newObject(rt);
  rt.host().setObjectClass(info.object(), "Object");
  info.object()->setStringMemberByName("code", "SharedObject.Failed");
  info.object()->setStringMemberByName("level", "error");
  info.object()->setStringMemberByName("description", "Could not create shared object.");
  callNativeFunction(rt, fn, Script2Value::fromObject(rt, target), &info, 1, false);
}

}  // namespace tq
