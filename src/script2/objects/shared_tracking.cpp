#include "script2/objects/shared_tracking.h"

#include "gc/collector/gc_object.h"
#include "script2/objects/runtime.h"

namespace tq::script2 {

namespace {

// One holder of an object. The walk fields are raw and untraced: they are
// set and cleared within one walk, which allocates nothing, and every
// record they name is reachable from a live object's tracking list.
class HolderRecord : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t) override {
    holder.trace(c);
    next.trace(c);
    return false;
  }
  GCMember<ObjectHandle> holder;  // weak
  GCMember<HolderRecord> next;
  uint32_t count = 0;             // members of the holder that refer to the object
  bool busy = false;              // visited in the current walk
  HolderRecord* walkNext = nullptr;
  HolderRecord* visitedNext = nullptr;
  Script2Object* walkChild = nullptr;
};

HolderRecord* firstRecord(Script2Object* o) {
  Script2ObjectExtras* e = o->extras();
  return e ? static_cast<HolderRecord*>(e->trackingList) : nullptr;
}

void setFirstRecord(Script2Object* o, HolderRecord* r) {
  void** slot = o->getTrackingListField();
  *slot = r;
  gcWriteBarrierFindContainer(slot, r);
}

Script2Object* holderOf(const HolderRecord* r) {
  ObjectHandle* h = r->holder.get();
  Script2Object* o = h ? h->resolve() : nullptr;
  return o && !o->tornDown() ? o : nullptr;
}

bool isTrackable(Script2Object* o) {
  return o && !o->tornDown() && (o->kind() == kObjectPlain || o->kind() == kObjectArray) &&
         !o->isFunction();
}

// The walk: the recorded change of member m of o reaches, through the
// holders, the shared object. Each holder record is visited once per walk.
class ChangeWalk {
 public:
  explicit ChangeWalk(Script2Runtime& rt) : rt_(rt) {}
  ~ChangeWalk() {
    for (HolderRecord* r = visited_; r;) {
      HolderRecord* n = r->visitedNext;
      r->busy = false;
      r->walkNext = r->visitedNext = nullptr;
      r->walkChild = nullptr;
      r = n;
    }
  }

  // The change of member m of o; false when the walk stops at o.
  bool record(Script2Object* o, Script2Member* m) {
    if (o->kind() == kObjectSharedData && m) o->markSyncPending(m);
    if (o->kind() == kObjectSharedObject) {
      rt_.host().sharedObjectCoreChanged(o);
      return false;
    }
    return true;
  }

  void queueHolders(Script2Object* o) {
    for (HolderRecord* r = firstRecord(o); r; r = r->next.get()) {
      if (r->busy) continue;
      r->busy = true;
      r->walkChild = o;
      r->walkNext = pending_;
      pending_ = r;
      r->visitedNext = visited_;
      visited_ = r;
    }
  }

  void run() {
    while (HolderRecord* r = pending_) {
      pending_ = r->walkNext;
      Script2Object* h = holderOf(r);
      if (!h) continue;
      // The shared object holds its data through a hidden member: being a
      // holder is enough.
      if (h->kind() == kObjectSharedObject) {
        record(h, nullptr);
        continue;
      }
      const uintptr_t childWord = r->walkChild->toAtom();
      bool goOn = false;
      Script2MemberIterator it(h);
      while (Script2Member* m = it.next()) {
        if (m->value.word() != childWord || (m->attributes() & kAttrDontEnum)) continue;
        goOn = record(h, m) || goOn;
      }
      if (goOn) queueHolders(h);
    }
  }

 private:
  Script2Runtime& rt_;
  HolderRecord* pending_ = nullptr;
  HolderRecord* visited_ = nullptr;
};

void recordChange(Script2Runtime& rt, Script2Object* o, Script2Member* m) {
  ChangeWalk walk(rt);
  if (!walk.record(o, m)) return;
  walk.queueHolders(o);
  walk.run();
}

void forgetHolder(Script2Object* child, Script2Object* holder) {
  HolderRecord* prev = nullptr;
  for (HolderRecord* r = firstRecord(child); r; prev = r, r = r->next.get()) {
    if (holderOf(r) != holder) continue;
    if (--r->count > 0) return;
    HolderRecord* next = r->next.get();
    if (prev)
      prev->next = next;
    else
      setFirstRecord(child, next);
    return;
  }
}

void track(Script2Object* holder, Script2Object* child, int depth) {
  if (!isTrackable(child) && child->kind() != kObjectSharedData) return;
  for (HolderRecord* r = firstRecord(child); r; r = r->next.get()) {
    if (holderOf(r) == holder) {
      ++r->count;
      return;
    }
  }
  ObjectHandle* handle = holder->getObjectHandle();
  if (!handle) return;
  Collector* c = Collector::collectorOf(child);
  auto* r = new (c) HolderRecord();
  r->holder = handle;
  r->count = 1;
  r->next = firstRecord(child);
  setFirstRecord(child, r);
  if (depth >= kMaxTrackedDepth) return;
  Script2MemberIterator it(child);
  while (Script2Member* m = it.next()) {
    if (m->attributes() & kAttrDontEnum) continue;
    Script2Value v = Script2Value::fromWord(m->value.word());
    Script2Object* grand = v.isObject() ? v.object() : nullptr;
    if (isTrackable(grand)) track(child, grand, depth + 1);
  }
}

bool isRemoteData(Script2Runtime& rt, Script2Object* o) {
  if (o->kind() != kObjectSharedData) return false;
  for (HolderRecord* r = firstRecord(o); r; r = r->next.get()) {
    Script2Object* h = holderOf(r);
    if (h && h->kind() == kObjectSharedObject && rt.host().sharedObjectIsRemote(h)) return true;
  }
  return false;
}

}  // namespace

bool deleteScript2MemberTracked(Script2Object* o, const Script2Value& name) {
  Script2Runtime* rt = o ? o->runtime() : nullptr;
  if (!rt || o->tornDown()) return false;
  Script2Member* m = o->findMemberCurrent(name);
  if (!m) {
    // A store of a new name: no member to flag, but the holders hear of
    // it, so that a member added anywhere below the data makes the object
    // dirty.
    markScript2ObjectChanged(o);
    return false;
  }
  if ((m->attributes() & kAttrDontEnum) && m->value.word() == Script2Value::undefined().word()) return false;
  // Kept counted across the walk and the host's notice.
  Script2Value value = Script2Value::fromWord(m->value.word());
  recordChange(*rt, o, m);
  if (Script2Object* child = value.isObject() ? value.object() : nullptr) forgetHolder(child, o);
  if (o->tornDown()) return true;
  if (isRemoteData(*rt, o)) {
    o->setMember(name, Script2Value::undefined(), 0);
    return true;
  }
  o->deleteMember(name);
  return true;
}

void markScript2MemberChanged(Script2Object* o, const Script2Value& name) {
  Script2Runtime* rt = o ? o->runtime() : nullptr;
  if (!rt || o->tornDown()) return;
  Script2Member* m = o->findMemberCurrent(name);
  if (!m) return;
  Script2Value value = Script2Value::fromWord(m->value.word());
  recordChange(*rt, o, m);
  Script2Object* child = value.isObject() ? value.object() : nullptr;
  if (isTrackable(child) && !o->tornDown()) track(o, child, 0);
}

void markScript2ObjectChanged(Script2Object* o) {
  Script2Runtime* rt = o ? o->runtime() : nullptr;
  if (!rt || o->tornDown()) return;
  Script2Value keep = Script2Value::fromObject(*rt, o);
  ChangeWalk walk(*rt);
  walk.queueHolders(o);
  walk.run();
}

void trackScript2Child(Script2Object* holder, Script2Object* child) {
  if (!holder || !child || holder->tornDown() || child->tornDown()) return;
  track(holder, child, 0);
}

void releaseScript2HolderList(Script2Object* o) {
  if (o && o->extras() && o->extras()->trackingList) setFirstRecord(o, nullptr);
}

int script2HolderCount(Script2Object* o) {
  int n = 0;
  for (HolderRecord* r = o ? firstRecord(o) : nullptr; r; r = r->next.get())
    if (holderOf(r)) ++n;
  return n;
}

}  // namespace tq::script2
