// Construction, look-up, attributes, extras, handles and teardown of
// script-2 objects.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gc/heap/page_heap.h"
#include "script2/objects/names.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "vm/core/values/atom.h"

namespace tq::script2 {

namespace {
// Out of the zero-count table without a count: the object keeps its count
// (zero) and is left to the sweep until a reference is taken and given
// back, which enters it again. The word keeps its count, pin and sticky
// bits; the table bit and slot index go with the slot.
void leaveZeroCountTable(Collector* c, RcObjectBase* o) {
  uint32_t& word = rcWord(o);
  const uint32_t w = word;
  // The zero-count table is left alone unless the word says the object has a slot in it.
  if (!(w & kRcInZct)) return;
  c->zct().remove(w);
  // The mask keeps the low eight bits and bits 28 to 30; bits 8 to 27 and bit 31 become zero. The
  // slot is given up first, since the table is passed the word as it was before the mask.
  word = w & 0x700000FF;
}
}  // namespace

Script2Object* Script2Object::create(Script2Runtime& rt, uint32_t capacity, uint8_t kind) {
  auto* o = new (rt.collector()) Script2Object();
  o->init(rt, capacity);
  o->kind_ = kind;
  return o;
}

// A clip starts with room for four members and so without an index. Setting isClip_ changes how
// the object ends: teardown skips objectGone for it, and the destructor detaches it from its
// timeline instead.
Script2Object* Script2Object::createClip(Script2Runtime& rt, Script2Timeline* timeline) {
  Script2Object* o = create(rt, 4);
  o->isClip_ = true;
  o->timeline_ = timeline;
  o->clipFlag_ = 0;
  return o;
}

void Script2Object::init(Script2Runtime& rt, uint32_t capacity) {
  Collector* c = rt.collector();
  scope_.initUndefined();
  debugValue_.initUndefined();
  lazyValue_.initUndefined();
  anchor_ = rt.anchor();
  // Objects start on the runtime's shared extras and must not write to them. ensureExtras swaps in
  // an object's own record at the first real change.
  extras_ = rt.sharedExtras();
  // Four is the smallest size: a request for 0 gives 4, a request for 7 stays 7. The limit below
  // is tested before either array is allocated.
  capacity_ = capacity > 4 ? capacity : 4;
  if (capacity_ > 178956970u) heapOutOfMemory();
  members_ = MemberArray::create(c, capacity_);
  lastFound_ = 0;
  // The index is made only from capacity 8 up, with the same size as the member array. At capacity
  // 7 there is none, and none is made while the runtime suspends index creation.
  if (capacity_ >= 8 && !rt.suspendIndexCreation) index_ = MemberIndex::create(c, capacity_);
  debugIdentity_ = this;
  // Objects made for the code of a movie of version 8 or below are not
  // reaped by count from the start: the sweep reclaims them unless a
  // reference is taken and given back (that enters them in the table).
  const int version = rt.host().currentContextMovieVersion();
  // A negative version leaves the object in the table, as does version 9 or above.
  if (version >= 0 && version <= 8) leaveZeroCountTable(c, this);
}

// The contexts are stored before the debugger is told, because that call may run script which then
// meets the finished object. A context the host leaves null does not overwrite the object's field.
void recordNewObject(Script2Runtime& rt, Script2Object* o) {
  GCTraceableObject* creator = nullptr;
  GCTraceableObject* effective = nullptr;
  rt.host().currentSecurityContexts(&creator, &effective);
  if (creator) o->setSecurityContext(creator);
  if (effective) o->setEffectiveContext(effective);
  notifyObjectCreated(rt, o);
}

void notifyObjectCreated(Script2Runtime& rt, Script2Object* o) {
  if ((!rt.debuggerAttached && !rt.debuggerListing) || !o) return;
  // The session may run script (a getter it reads): the object is held for
  // the call, which would otherwise find it with no reference at all.
  Script2Value hold = Script2Value::fromObject(rt, o);
  rt.host().objectCreated(o);
}

// Only an attached debugger hears of changes, whereas creation is also reported while
// debuggerListing is set.
void notifyObjectChanged(Script2Runtime& rt, Script2Object* o) {
  if (!rt.debuggerAttached || !o) return;
  // The session runs the accessors' getters: held for the calls.
  Script2Value hold = Script2Value::fromObject(rt, o);
  rt.host().objectMembersChanged(o);
}

// teardown does the releasing and returns at once if it already ran. It leaves anchor_, isClip_
// and timeline_ untouched, which is why the clip can still be detached from its timeline
// afterwards.
Script2Object::~Script2Object() {
  teardown();
  if (isClip_) {
    if (Script2Runtime* rt = runtime()) rt->host().detachFromTimeline(this);
    clipFlag_ = 0;
    timeline_ = nullptr;
  }
  tornDown_ = false;
  lazyValue_.setIfChanged(kWordUndefined);
  debugValue_.setIfChanged(kWordUndefined);
  targetHandle_ = nullptr;
  index_ = nullptr;
  members_ = nullptr;
  dense_ = nullptr;
  protoCache_ = nullptr;
  scope_.setIfChanged(kWordUndefined);
}

bool Script2Object::gcTrace(Collector* c, size_t) {
  extras_.trace(c);
  debugValue_.trace(c);
  targetHandle_.trace(c);
  index_.trace(c);
  lazyValue_.trace(c);
  protoCache_.trace(c);
  scope_.trace(c);
  members_.trace(c);
  dense_.trace(c);
  anchor_.trace(c);
  securityContext_.trace(c);
  effectiveContext_.trace(c);
  cachedName_.trace(c);
  // timeline_ is a plain pointer and not a traced field, so it is marked by address. A new
  // collected field needs its own trace call in this method, or what it refers to may be reclaimed
  // while in use.
  if (isClip_ && timeline_) c->conservativeMark(reinterpret_cast<uintptr_t>(timeline_), false);
  return false;
}

// An object counts as a function when its extras carry a dispatcher, the same test
// callNativeFunction makes before a call.
bool Script2Object::isFunction() const {
  Script2ObjectExtras* e = extras_.get();
  return e && e->dispatcher != nullptr;
}

// --- look-up ------------------------------------------------------------------------

Script2Member* Script2Object::scanMembers(Script2String* n, bool caseSensitive) {
  MemberArray* a = members_.get();
  // Slots are tried in order and the first match wins; slots without a name are skipped. Names
  // match by pointer, not by text. When case is ignored, two names also match if they share one
  // lowerTwin, so "Foo" and "FOO" meet when both point to the same twin. A name without a twin
  // matches only itself.
  for (uint32_t i = 0; i < used_; ++i) {
    Script2String* q = a->at(i).name();
    if (!q) continue;
    if (q == n || (!caseSensitive && q->lowerTwin() && q->lowerTwin() == n->lowerTwin())) {
      lastFound_ = i;
      return &a->at(i);
    }
  }
  return nullptr;
}

Script2Member* Script2Object::findMemberCaseSensitive(Script2String* name) {
  return lookup(name, true);
}

// Without a runtime to ask, the look-up is case-sensitive.
Script2Member* Script2Object::findMemberCurrent(const Script2Value& name) {
  Script2Runtime* rt = runtime();
  return findMember(name, rt ? rt->caseSensitive() : true);
}

Script2Member* Script2Object::findMemberByCString(const char* name) {
  Script2Runtime* rt = runtime();
  if (!rt) return nullptr;
  return findMemberCurrent(Script2Value::fromName(rt->names().newMovieString(name)));
}

// Case is ignored here whatever the runtime's own setting, unlike findMemberByCString, which
// follows it.
Script2Member* Script2Object::findMemberIgnoringCase(const char* name) {
  Script2Runtime* rt = runtime();
  if (!rt) return nullptr;
  return findMember(Script2Value::fromName(rt->names().newMovieString(name)), false);
}

Script2Member* Script2Object::findResolveMember() {
  Script2Runtime* rt = runtime();
  if (!rt) return nullptr;
  return findMemberCurrent(Script2Value::fromName(rt->nameResolve()));
}

bool Script2Object::findNameOfValue(const Script2Value& v, Script2Value* name) {
  settle();
  uintptr_t want = v.unwrapped();
  // Values are compared as unwrapped words, so this finds the same object, not an equal one. If
  // two members hold the value, the lower slot gives the name. On failure the caller's name is not
  // written.
  for (uint32_t i = 0; i < used_; ++i) {
    Script2Member& m = members_->at(i);
    if (m.isEmpty()) continue;
    if (unwrapWord(m.value.word()) == want) {
      *name = m.nameValue();
      return true;
    }
  }
  return false;
}

// --- attributes ------------------------------------------------------------------------

void Script2Object::chainChanged() {
  plainChainEpoch_ = 0;
  elementNameCame();
}

void Script2Object::elementNameCame() {
  cachedStamp_ = 0;
  // Advancing the lookup epoch touches the whole runtime, so only an object marked by
  // markOnCachedChain pays for it. For others, resetting their own stamp is enough.
  if (flags_ & kFlagOnCachedChain)
    if (Script2Runtime* rt = anchor_.get() ? anchor_->rt : nullptr) rt->advanceLookupEpoch();
}

void Script2Object::flagAccessors() {
  flags_ |= kFlagHasAccessors;
  chainChanged();
}

void Script2Object::setCachedHolder(Script2String* name, Script2Object* holder, uint64_t stamp) {
  if (cachedName_.get() != name) cachedName_.set(Collector::collectorOf(this), this, name);
  cachedHolder_ = holder;
  cachedStamp_ = stamp;
}

void Script2Object::markOnCachedChain() { flags_ |= kFlagOnCachedChain; }

bool Script2Object::protoMemberBound(Script2String* protoName) {
  // Names are matched with case from movie version 7 on; version 6 ignores it. Without a runtime
  // the answer is false.
  Script2Runtime* rt = runtime();
  Script2Member* m = rt ? lookup(protoName, rt->movieVersion() >= 7) : nullptr;
  return m && (m->value.word() & 7) == kTagBound;
}

// m must be a record of members_, because the write barrier is taken on that array. A word of 8 or
// more holds a pointer above its three tag bits, and while the collector is marking, the barrier
// has to run before that pointer is stored.
void Script2Object::storeName(Script2Member* m, uintptr_t nameWord) {
  if (m->nameWord != nameWord) chainChanged();
  MemberArray* a = members_.get();
  Collector* c = Collector::collectorOf(a);
  if (nameWord >= 8 && c->marking()) c->barrierSlow(a);
  m->nameWord = nameWord;
}

void Script2Object::addAttributes(Script2Member* m, uint32_t set) {
  set &= 0xFFFF;
  if (!set || m->isEmpty()) return;
  // Announced here because storeName notices only a changed word. An attribute added to an
  // ExtendedMemberName that already exists leaves the word as it was.
  if ((m->attributes() & set) != set) chainChanged();
  // Attributes 1 and 2 live in the name word itself, higher ones in an ExtendedMemberName. With
  // set 5 on a plain name, the word takes bit 1, high becomes 4, and a record is made that takes
  // over the name pointer and the 4. The word then points to the record, with bit 1 and
  // kNameExtended set. With set 2 no record is needed.
  uintptr_t w = m->nameWord | (set & 3);
  uint32_t high = set & ~3u;
  ExtendedMemberName* e = extendedOf(w);
  if (high && !e) {
    Collector* c = Collector::collectorOf(members_.get());
    e = new (c) ExtendedMemberName();
    e->name = reinterpret_cast<Script2String*>(w & ~uintptr_t(7));
    w = reinterpret_cast<uintptr_t>(e) | (w & 3) | kNameExtended;
  }
  if (e) e->attributes = uint16_t(e->attributes | high);
  storeName(m, w);
}

void Script2Object::clearAttributes(Script2Member* m, uint32_t set) {
  if (m->isEmpty()) return;
  if (m->attributes() & set) chainChanged();
  // Only flag bits change and the pointer stays, so no barrier is needed. An ExtendedMemberName is
  // kept even when its last attribute goes.
  m->nameWord &= ~uintptr_t(set & 3);
  if (ExtendedMemberName* e = extendedOf(m->nameWord)) e->attributes &= uint16_t(~set);
}

void Script2Object::setSyncState(Script2Member* m, uint8_t state) {
  if (m->isEmpty()) return;
  ExtendedMemberName* e = extendedOf(m->nameWord);
  if (!e) {
    // State 0 on a plain name returns without allocating a record.
    if (state == 0) return;
    Collector* c = Collector::collectorOf(members_.get());
    e = new (c) ExtendedMemberName();
    e->name = reinterpret_cast<Script2String*>(m->nameWord & ~uintptr_t(7));
    storeName(m, reinterpret_cast<uintptr_t>(e) | (m->nameWord & 3) | kNameExtended);
  }
  // Two bits are kept, so a state of 5 would be stored as 1.
  e->syncState = state & 3;
}

// --- extras ------------------------------------------------------------------------------

Script2ObjectExtras* Script2Object::ensureExtras() {
  // The new record does not copy the one it replaces. Setters therefore compare with the current
  // value first, so that storing what is already there does not cost an object its own record.
  if (!ownExtras_) {
    Collector* c = Collector::collectorOf(this);
    auto* e = Script2ObjectExtras::create(c);
    extras_ = e;
    ownExtras_ = true;
  }
  return extras_.get();
}

void Script2Object::setNativePeer(uintptr_t peer) {
  if (extras_.get() && extras_->nativePeer == peer) return;
  ensureExtras()->nativePeer = peer;
}

// This shares the nativePeer field with setNativePeer but stores through the write barrier, as a
// peer in collected memory requires.
void Script2Object::setCollectedPeer(void* peer) {
  uintptr_t p = reinterpret_cast<uintptr_t>(peer);
  if (extras_.get() && extras_->nativePeer == p) return;
  Script2ObjectExtras* e = ensureExtras();
  gcWriteBarrier(Collector::collectorOf(e), e, &e->nativePeer, peer);
}

void Script2Object::setNativeDestroyCallback(Script2DestroyCallback cb) {
  if (extras_.get() && extras_->destroyCallback == cb) return;
  ensureExtras()->destroyCallback = cb;
}

void Script2Object::setNativeDispatcher(Script2NativeDispatcher d) {
  if (extras_.get() && extras_->dispatcher == d) return;
  ensureExtras()->dispatcher = d;
}

void Script2Object::setAs3Peer(uintptr_t atom) {
  // The kind is set even when the atom is unchanged. teardown goes by it when deciding whether to
  // give back the as3Peer reference.
  kind_ = kObjectScript3Wrapper;
  if (extras_.get() && extras_->as3Peer == atom) return;
  Script2ObjectExtras* e = ensureExtras();
  // The new word's reference first, then the old one's release.
  Atom old = e->as3Peer;
  gcInitAtomSlot(Collector::collectorOf(e), e, &e->as3Peer, atom);
  rcDecrement(atomCountedTarget(old));
}

void Script2Object::setSerializationIndex(int32_t i) {
  if (extras_.get() && extras_->serializationIndex == i) return;
  ensureExtras()->serializationIndex = i;
}

void Script2Object::setFunctionName(Script2String* name) {
  if (functionName() == name) return;
  ensureExtras()->functionName = name;
}

void Script2Object::setMarker(uint64_t marker) {
  if (this->marker() == marker) return;
  ensureExtras()->marker = marker;
}

void Script2Object::setRegisteredName(const char* name) {
  Script2ObjectExtras* cur = extras_.get();
  // Nothing is done when both names are null or both have the same text.
  if (cur && ((!name && !cur->registeredName) ||
              (name && cur->registeredName && std::strcmp(name, cur->registeredName) == 0)))
    return;
  Script2ObjectExtras* e = ensureExtras();
  char* copy = nullptr;
  if (name) {
    size_t n = std::strlen(name);
    copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) heapOutOfMemory();
    std::memcpy(copy, name, n + 1);
  }
  // The old string is freed only after the copy is made, so name may point into the current
  // registeredName. The extras own the copy, which comes from malloc and must go back through
  // free.
  std::free(e->registeredName);
  e->registeredName = copy;
}

void Script2Object::setBoundPath(const Script2Value& path) {
  if (extras_.get() && extras_->boundPath.word() == path.word()) return;
  ensureExtras()->boundPath.setIfChanged(path.word());
}

// The address lies inside the object's own extras, which teardown lets go, so it must not be used
// after that. Asking for it creates the extras if needed.
void** Script2Object::getTrackingListField() {
  return &ensureExtras()->trackingList;
}

ObjectHandle* Script2Object::getObjectHandle() {
  // A torn-down object gets no new handle, since teardown has already cleared the old ones and
  // would not run again for this one.
  if (tornDown_) return nullptr;
  if (extras_.get() && extras_->objectHandle.get()) return extras_->objectHandle.get();
  Collector* c = Collector::collectorOf(this);
  auto* h = new (c) ObjectHandle();
  h->weak = gcGetWeakRef(this);
  ensureExtras()->objectHandle = h;
  return h;
}

// An existing handle is returned as it is. The target path is filled in once, when the handle is
// made, and only for clips.
ClipHandle* Script2Object::newClipHandle() {
  if (tornDown_) return nullptr;
  if (extras_.get() && extras_->clipHandle.get()) return extras_->clipHandle.get();
  Collector* c = Collector::collectorOf(this);
  auto* h = new (c) ClipHandle();
  h->weak = gcGetWeakRef(this);
  if (isClip_) {
    if (Script2Runtime* rt = runtime()) h->targetPath = rt->host().targetPath(this);
  }
  ensureExtras()->clipHandle = h;
  return h;
}

SampleCountCell* Script2Object::soundCell(bool create) {
  SampleCountCell* cell = extras_.get() ? extras_->soundCell : nullptr;
  // Only sound objects get a cell. For any other kind the result stays null even with create set,
  // and setSoundCellValue then does nothing.
  if (!cell && create && kind_ == kObjectSound) {
    cell = SampleCountCell::create();
    ensureExtras()->soundCell = cell;
  }
  return cell;
}

int32_t Script2Object::getSoundCellValue() const {
  SampleCountCell* cell = extras_.get() ? extras_->soundCell : nullptr;
  return cell ? cell->get() : 0;
}

void Script2Object::setSoundCellValue(int32_t v) {
  SampleCountCell* cell = soundCell(true);
  if (cell && cell->get() != v) cell->set(v);
}

// --- scope ------------------------------------------------------------------------------

void Script2Object::setScopeValue(const Script2Value& v) {
  scope_.set(Collector::collectorOf(this), this, v.word());
}

Script2Object* Script2Object::getScopeParent() {
  uintptr_t w = scope_.word();
  switch (kindOfWord(w)) {
    case kKindObject:
      return static_cast<Script2Object*>(wordPointer(unwrapWord(w)));
    case kKindClip: {
      auto* h = static_cast<ClipHandle*>(wordPointer(unwrapWord(w)));
      Script2Object* o = h ? h->resolve() : nullptr;
      if (!o) return nullptr;
      Script2Runtime* rt = runtime();
      // The host's present script object for the timeline is preferred to the one the handle
      // resolved to, which serves as the fallback.
      if (rt && o->getTimeline()) {
        if (Script2Object* s = rt->host().scriptObjectOf(o->getTimeline())) return s;
      }
      return o;
    }
    default:
      return nullptr;
  }
}

ScopeLink* Script2Object::makeScopeLink(ScopeLink* outer, uintptr_t word0, uintptr_t word1) {
  // Depth starts at 0 and stops at 15, so a chain built here has at most 16 links. An outer link
  // of depth 14 gets a new one of depth 15; the next call returns that link unchanged, and this
  // object is not added.
  if (outer && outer->depth_ >= 15) return outer;
  Collector* c = Collector::collectorOf(this);
  ClipHandle* h = getClipHandle();
  auto* link = new (c) ScopeLink();
  link->handle_ = h;
  link->object_ = this;
  link->next_ = outer;
  link->depth_ = outer ? outer->depth_ + 1 : 0;
  link->callerWords_[0] = word0;
  link->callerWords_[1] = word1;
  return link;
}

Script2Object* Script2Object::getTargetObject() const {
  ObjectHandle* h = targetHandle_.get();
  return h ? h->resolve() : nullptr;
}

Script2Value Script2Object::getLazyValue() {
  return Script2Value::fromWord(lazyValue_.word());
}

// --- teardown ---------------------------------------------------------------------------

namespace {
// During a sweep's finalize pass, objects that were not marked are dying
// with this one; some may already be finalized and must not be touched.
bool dyingInSweep(Collector* c, const void* p) {
  return c->isFinalizing() && !Collector::isMarked(p);
}
}  // namespace

void Script2Object::teardown() {
  if (tornDown_) return;
  // This must come before flags_ is cleared below, as elementNameCame reads kFlagOnCachedChain to
  // decide whether to advance the epoch.
  chainChanged();
  // Set before any outside code runs, so a callback that leads back here returns at once and
  // cannot obtain a fresh handle.
  tornDown_ = true;
  Collector* c = Collector::collectorOf(this);
  Script2Runtime* rt = runtime();
  // Shared extras serve other objects too, so only the object's own are emptied.
  Script2ObjectExtras* e = ownExtras_ ? extras_.get() : nullptr;
  if (e && e->destroyCallback) {
    Script2DestroyCallback cb = e->destroyCallback;
    // Taken out before the call so that it runs once. Members and the native peer are still in
    // place when the callback sees the object.
    e->destroyCallback = nullptr;
    // In the context the object was made in; not while the collector
    // sweeps, where that context may be dying with the object.
    GCTraceableObject* context = securityContext_.get();
    if (rt && context && !(c && c->isFinalizing())) {
      struct Call {
        Script2DestroyCallback cb;
        Script2Object* o;
        uintptr_t peer;
      } call{cb, this, e->nativePeer};
      rt->host().runInContextOf(this, [](void* arg) {
        auto* k = static_cast<Call*>(arg);
        k->cb(k->o, k->peer);
      }, &call);
    } else {
      cb(this, e->nativePeer);
    }
  }
  if (e) {
    if (ClipHandle* h = e->clipHandle.get()) {
      if (!dyingInSweep(c, h)) h->clear();
      e->clipHandle = nullptr;
    }
    if (ObjectHandle* h = e->objectHandle.get()) {
      if (!dyingInSweep(c, h)) h->clear();
      e->objectHandle = nullptr;
    }
    std::free(e->registeredName);
    e->registeredName = nullptr;
    e->functionName = nullptr;
    e->trackingList = nullptr;
    if (e->soundCell) e->soundCell->release();  // the mixer may hold it longer
    e->soundCell = nullptr;
    if (kind_ == kObjectScript3Wrapper) {
      Atom old = e->as3Peer;
      // The field is emptied before the count drops, so nothing set off by the release finds the
      // old atom here.
      e->as3Peer = kUndefinedAtom;
      rcDecrement(atomCountedTarget(old));
    }
  }
  if (rt && !isClip_) rt->host().objectGone(this);
  debugIdentity_ = nullptr;
  markingByte = 0;
  // Values are given back one by one; the array itself is left to the
  // collector (a caller may still hold one of its records). A dying array
  // gives back what it holds itself.
  MemberArray* a = members_.get();
  if (a && !dyingInSweep(c, a)) {
    uint32_t n = used_;
    // The count is zeroed before any value is released, so code reached from a release sees an
    // object without members. The elements below follow the same order.
    used_ = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // A gone clip's bound members leave the bound-variable table.
      if (rt && isClip_ && (a->at(i).value.word() & 7) == kTagBound) rt->dropBoundCell(a->at(i).value.word());
      releaseWord(a->at(i).value.take());
    }
  }
  used_ = 0;
  ElementArray* d = dense_.get();
  if (d && !dyingInSweep(c, d)) {
    uint32_t n = denseCount_;
    denseCount_ = 0;
    for (uint32_t i = 0; i < n; ++i) releaseWord(d->at(i).take());
  }
  denseCount_ = 0;
  denseBase_ = 0;
  dense_ = nullptr;
  ++generation_;
  members_ = nullptr;
  index_ = nullptr;
  lastFound_ = 0;
  capacity_ = 0;
  flags_ = 0;
  kind_ = 0;
  handlerMask_ = 0;
  extras_ = nullptr;
  ownExtras_ = false;
  // The object's memory can outlast an explicit teardown, so its weak reference is cut here, if
  // its header bit says it has one.
  if (!c->isFinalizing() && (*Collector::bitsOf(this) & kBitWeakRef)) c->clearWeakRef(this, false);
}

}  // namespace tq::script2

namespace tq::script2 {

Script2Value callNativeFunction(Script2Runtime& rt, Script2Object* fn, const Script2Value& self,
                                Script2Value* args, int32_t argc, bool construct,
                                Script2Timeline* timeline) {
  // Anything without a dispatcher yields a default value, and no call is made.
  if (!fn || !fn->extras() || !fn->extras()->dispatcher) return Script2Value();
  // Holds a reference for the length of the call, which might otherwise drop the last one to the
  // running function.
  Script2Value holdFn = Script2Value::fromWord(fn->toAtom());
  NativeCallRecord record;
  record.rt = &rt;
  record.timeline = timeline;
  record.argc = argc;
  // The record points at the caller's arguments without copying them, so they must stay valid
  // until the dispatcher returns.
  record.args = args;
  record.construct = construct;
  record.self = self;
  record.method = fn->extras()->nativePeer;
  record.function = fn;
  fn->extras()->dispatcher(&record);
  // A construct call returns self as the dispatcher left it and ignores result; a plain call
  // returns result.
  return construct ? std::move(record.self) : std::move(record.result);
}

}  // namespace tq::script2
