// The live objects a shared-object host keeps for the close.
#include "player/script/shared_object_host.h"

#include <mutex>

#include "gc/collector/gc_object.h"
#include "vm/core/model/script_object.h"

namespace tq {

struct SharedObjectHost::Live {
  Live(Collector* c, int32_t h, ScriptObject* o) : handle(h), object(c, o) {}
  int32_t handle;
  GCRootRC<ScriptObject> object;
};

SharedObjectHost::SharedObjectHost() = default;
SharedObjectHost::~SharedObjectHost() = default;

void SharedObjectHost::keepLive(Collector* collector, int32_t handle, ScriptObject* object) {
  for (auto& l : live_)
    if (l->handle == handle) return;
  live_.push_back(std::make_unique<Live>(collector, handle, object));
}

int32_t SharedObjectHost::liveCount() const { return int32_t(live_.size()); }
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
    maker = workerMaker();
  }
  return maker ? maker(worker) : nullptr;
}

}  // namespace tq
