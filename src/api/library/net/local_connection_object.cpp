// LocalConnection's native half: its fields from construction to
// finalization (NetConnection.native.h).
#include <cstdlib>

#include "NetConnection.native.h"

namespace api::natives {

void SharedHandle::release(SharedHandle* handle) {
  if (!handle) return;
  handle->holder = nullptr;
  if (--handle->holders <= 0) delete handle;
}

LocalConnectionObject::LocalConnectionObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {
  // One count on itself for as long as it exists.
  selfReference_ = this;
}

LocalConnectionObject::~LocalConnectionObject() {
  if (sharedHandle_) {
    SharedHandle::release(sharedHandle_);
    sharedHandle_ = nullptr;
  }
  // Head first, each entry with its parsed URL.
  allowDomainList_.clear();
}

bool LocalConnectionObject::gcTrace(tq::Collector* c, size_t cursor) {
  const bool done = EventDispatcherObject::gcTrace(c, cursor);
  selfReference_.trace(c);
  return done;
}

void LocalConnectionObject::holdSharedHandle(SharedHandle* handle) {
  if (sharedHandle_) SharedHandle::release(sharedHandle_);
  sharedHandle_ = handle;
  if (handle) {
    handle->holder = this;
    ++handle->holders;
  }
}

}  // namespace api::natives
