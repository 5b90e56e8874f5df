// Storing, deleting and enumerating members, and the array operations built
// on them.
#include <algorithm>
#include <vector>

#include "gc/heap/page_heap.h"
#include "platform/numeric/double_to_int.h"
#include "script2/numbers/number_text.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"

namespace tq::script2 {

namespace {

constexpr uint8_t kMaxSetterDepth = 64;

bool startsWith(Script2String* s, char a, char b) {
  if (s->length() < 2) return false;
  const char16_t* c = s->chars();
  return c[0] == char16_t(a) && c[1] == char16_t(b);
}

bool isTracked(Script2Object* o) {
  return o->kind() == kObjectSharedData || (o->extras() && o->extras()->trackingList);
}

// A store into a tracked object: the host hears of it before (the old
// member's change, its value no longer held) and after it landed (the new
// member flagged, an object value held by o in turn). The second report
// is made only where it adds something: the tracked deletion already
// walked the holders, so a primitive stored below the data needs no
// second walk; the data's own new record has no flag until it is made.
// Untracked objects take the plain store.
bool storeTracked(Script2Object* o, Script2Runtime& rt, const Script2Value& name, const Script2Value& v,
                  uint32_t flags) {
  if (!isTracked(o)) return o->setMember(name, v, flags) != nullptr;
  rt.host().deleteMemberTracked(o, name);
  const bool stored = o->setMember(name, v, flags) != nullptr;
  if (stored && !o->tornDown() && (v.isObject() || o->kind() == kObjectSharedData))
    rt.host().memberStoredTracked(o, name);
  return stored;
}

}  // namespace

bool Script2Object::stillHolds(Script2Member* m, uint32_t generation, uintptr_t nameWord) const {
  return !tornDown_ && generation_ == generation && m->nameWord == nameWord;
}

void Script2Object::storeIntoBoundCell(uintptr_t cell, uintptr_t w) {
  // A bound member keeps its cell; the cell takes the value.
  static_cast<BoundVariableCell*>(wordPointer(cell))->setValue(w);
}

void Script2Object::rebindMember(Script2Member* m, const Script2Value& path) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_ || m->isEmpty()) return;
  uintptr_t cur = m->value.word();
  if (path.kind() != kKindName && (cur & 7) != kTagBound) return;
  uintptr_t w = boundWordFor(*rt, cur, path);
  chainChanged();
  m->value.set(Collector::collectorOf(members_.get()), members_.get(), w);
}

void Script2Object::rebuildIndex() {
  MemberIndex* index = index_.get();
  if (!index) return;
  index->clear();
  for (uint32_t i = 0; i < used_; ++i)
    if (!members_->at(i).isEmpty()) index->insert(members_.get(), i, true);
}

void Script2Object::growRecords(uint32_t minCapacity) {
  Collector* c = Collector::collectorOf(this);
  {
    MemberArray* a = members_.get();
    uint32_t live = 0;
    for (uint32_t i = 0; i < used_; ++i)
      if (!a->at(i).isEmpty()) ++live;
    bool holes = live < used_;
    uint32_t cap = capacity_;
    MemberArray* target = a;
    if (minCapacity > capacity_) {
      cap = minCapacity;
      target = MemberArray::create(c, cap);
    } else if (uint64_t(live) * 4 >= uint64_t(capacity_) * 3) {
      if (capacity_ > 178956970u / 2) heapOutOfMemory();
      cap = capacity_ * 2;
      target = MemberArray::create(c, cap);
    }
    // Records keep their order; moved values carry their references along
    // and leave undefined behind.
    uint32_t to = 0;
    for (uint32_t i = 0; i < used_; ++i) {
      Script2Member& r = a->at(i);
      if (r.isEmpty()) continue;
      Script2Member& d = target->at(to);
      if (&d != &r) {
        d.value.putMoved(r.value.take());
        d.debugPosition = r.debugPosition;
        d.nameWord = r.nameWord;
        r.nameWord = 0;
        r.debugPosition = 0;
      }
      ++to;
    }
    if (target != a) {
      members_ = target;
    } else if (holes && c->marking()) {
      c->barrierSlow(a);  // records moved within an array already being traced
    }
    for (uint32_t i = to; i < cap; ++i)
      if (target->at(i).value.word() == 0) target->at(i).value.initUndefined();
    capacity_ = cap;
    used_ = live;
    lastFound_ = 0;
    ++generation_;
    if (holes) rebuildIndex();
  }
}

void Script2Object::reserveMembers(uint32_t count) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return;
  // An array whose coming pushes can stay pending gets room for them
  // there; its records then grow once, if ever they are made.
  // The choice counts pending elements as records, so that it is the same
  // whether or not they have been made.
  if (kind_ == kObjectArray && uint64_t(used_) + denseCount_ <= kPendingScanLimit &&
      !(flags_ & kFlagHasAccessors)) {
    const uint64_t want = uint64_t(denseCount_) + count;
    ElementArray* d = dense_.get();
    if (count > 8 && want <= 178956970u / 2 && (!d || d->capacity() < want)) growDense(uint32_t(want));
    return;
  }
  settle();
  uint64_t want = uint64_t(used_) + count;
  // Beyond the doubling rule's own ceiling growth is left to the stores.
  if (want <= capacity_ || want > 178956970u / 2) return;
  growRecords(uint32_t(want));
  if (MemberIndex* index = index_.get()) {
    index->reserve(uint32_t(want));
  } else if (!rt->suspendIndexCreation) {
    Collector* c = Collector::collectorOf(this);
    index_ = MemberIndex::create(c, 16);
    index_->reserve(uint32_t(want));
    for (uint32_t i = 0; i < used_; ++i)
      if (!members_->at(i).isEmpty()) index_->insert(members_.get(), i, true);
  }
}

Script2Member* Script2Object::appendRecord(Script2String* name, uint32_t attributes) {
  settle();
  Collector* c = Collector::collectorOf(this);
  if (used_ >= capacity_) growRecords(0);
  Script2Member* m = &members_->at(used_);
  releaseWord(m->value.take());
  storeName(m, reinterpret_cast<uintptr_t>(name));
  addAttributes(m, attributes);
  if (MemberIndex* index = index_.get()) {
    index->insert(members_.get(), used_, true);
  } else if (used_ >= 8) {
    index_ = MemberIndex::create(c, 16);
    for (uint32_t i = 0; i <= used_; ++i)
      if (!members_->at(i).isEmpty()) index_->insert(members_.get(), i, true);
  }
  ++used_;
  if (flags_ & kFlagHasAccessors) {
    if (accessorRecordFor(name, true)) addAttributes(m, kAttrHasAccessor);
  }
  return m;
}

Script2Member* Script2Object::storedNotices(Script2String* n, Script2Member* m) {
  Script2Runtime* rt = runtime();
  Script2String* twin = n->lowerTwin();
  if (!twin || twin->isSpecialTwin()) specialNameStored(n, m);
  if (!rt->buildingGlobal) {
    if (markingByte) addAttributes(m, kAttrMarked);
    if (rt->debuggerAttached) rt->host().memberChanged(this, n);
  }
  return m;
}

Script2Member* Script2Object::storeFound(Script2Runtime& rt, Script2String* n,
                                                Script2Member* m, uintptr_t w) {
  uintptr_t cur = m->value.word();
  if ((cur & 7) == kTagBound && (w & 7) != kTagBound && wordPointer(cur))
    storeIntoBoundCell(cur, w);
  else
    m->value.set(rt.collector(), members_.get(), w);
  Script2String* twin = n->lowerTwin();
  if (!twin || twin->isSpecialTwin() || markingByte || rt.debuggerAttached)
    return storedNotices(n, m);
  return m;
}

Script2Member* Script2Object::scanRecordsFrom(Script2String* n, uint32_t from) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(n);
  Script2Member* records = members_->records();
  for (uint32_t i = from; i < used_; ++i) {
    const uintptr_t w = records[i].nameWord;
    if ((w ^ key) < 4 || ((w & kNameExtended) && records[i].name() == n)) {
      lastFound_ = i;
      return &records[i];
    }
  }
  return nullptr;
}

Script2Member* Script2Object::setMemberCommon(const Script2Value& name, const Script2Value& v,
                                              uint32_t flags) {
  Script2Runtime* rt = anchor_->rt;
  auto* n = static_cast<Script2String*>(wordPointer(name.word()));
  if (anchor_->accessChecked && !rt->host().canAccessObject(this)) return nullptr;
  if (Script2Member* m = storeExisting(*rt, n, v.word(), rt->knownMovieVersion() >= 7))
    return rt->textFieldsBound && isClip_ ? noteBoundStore(*rt, n, m, true) : m;
  return setMemberSlow(name, v, flags, true);
}

Script2Member* Script2Object::noteBoundStore(Script2Runtime& rt, Script2String* n, Script2Member* m,
                                             bool own) {
  if (tornDown_) return nullptr;
  Script2Value self = Script2Value::fromWord(toAtom());
  const uint32_t generation = generation_;
  const uintptr_t nameWord = m->nameWord;
  Script2Value path = rt.host().textFieldVariableChanged(this, n, false);
  if (!own) return tornDown_ ? nullptr : m;
  if (tornDown_) return nullptr;
  if (!stillHolds(m, generation, nameWord) && !(m = lookup(n, rt.caseSensitive()))) return nullptr;
  // The bound value: a box of it answers the field's scroll and maxscroll.
  if (path.kind() == kKindName && (m->value.word() & 7) != kTagBound) rebindMember(m, path);
  if ((m->value.word() & 7) == kTagBound) rt.fileBoundCell(m->value.word());
  return m;
}

void Script2Object::dropFieldBindings() {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_ || !members_.get()) return;
  Script2Member* records = members_->records();
  for (uint32_t i = 0; i < used_; ++i) {
    Script2Member* m = &records[i];
    if (m->isEmpty() || (m->value.word() & 7) != kTagBound) continue;
    rt->dropBoundCell(m->value.word());
    rebindMember(m, Script2Value());
  }
}

void Script2Object::specialNameStored(Script2String* n, Script2Member* m) {
  Script2Runtime* rt = runtime();
  if (!rt || n->length() < 2) return;
  const char16_t first = n->chars()[0];
  bool cs = rt->caseSensitive();
  if (first == u'_') {
    auto same = [&](Script2String* k) {
      return n == k || (!cs && n->lowerTwin() == k->lowerTwin());
    };
    uintptr_t w = unwrapWord(m->value.word());
    Script2Object* obj =
        (w & 7) == kTagObject ? static_cast<Script2Object*>(wordPointer(w)) : nullptr;
    if (same(rt->nameProto())) {
      chainChanged();
      protoCache_ = obj;
      if (obj && !rt->handlerFlag) {
        int depth = 0;
        for (Script2Object* p = obj; p && depth < kMaxChain; p = p->protoCache(), ++depth)
          if (p->handlerMask_) {
            rt->handlerFlag = true;
            break;
          }
      }
    } else if (same(rt->nameResolve())) {
      if (obj)
        flags_ |= kFlagHasResolve;
      else
        flags_ &= uint8_t(~kFlagHasResolve);
    }
  } else if (startsWith(n, 'o', 'n')) {
    int index = rt->clipEventIndex(n);
    if (index >= 0) {
      rt->handlerFlag = true;
      handlerMask_ |= 1u << (index & 31);
    }
  }
}

Script2Member* Script2Object::setMemberSlow(const Script2Value& nameValue,
                                            const Script2Value& value, uint32_t flags,
                                            bool checked) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return nullptr;
  uintptr_t nw = nameValue.word();
  if ((nw & 7) == kTagBound) nw = unwrapWord(nw);
  if ((nw & 7) != kTagName || nw < 8) return nullptr;
  auto* n = static_cast<Script2String*>(wordPointer(nw));
  if (n->length() == 0) return nullptr;
  Script2Host& host = rt->host();
  if (!checked && rt->accessChecked() && !host.canAccessObject(this)) return nullptr;
  const int V = rt->movieVersion();
  const bool cs = V >= 7;
  if (!checked && kind_ != kObjectArray) {
    if (Script2Member* m = storeExisting(*rt, n, value.word(), cs))
      return rt->textFieldsBound && isClip_ ? noteBoundStore(*rt, n, m, true) : m;
  }
  // Counted for the rest of the store: a watch or setter may drop every
  // other reference; teardown is what "gone" means from here on.
  Script2Value self = Script2Value::fromWord(toAtom());
  Script2Value v = value;

  if (kind_ == kObjectArray) {
    int32_t index = -1;
    bool isIndex = false;
    if (n->hasIndexValue()) {
      index = n->indexValue();
      isIndex = true;
    } else if (n == rt->nameLength() || (!cs && n->lowerTwin() == rt->nameLength())) {
      setLength(script2ToInt32(*rt, v), false);
    } else if (V <= 6) {
      char* text = n->toCodePageOrUtf8();
      int32_t parsed;
      if (text && parseIntWithRadix(text, &parsed, 10, false)) {
        index = parsed;
        isIndex = true;
      }
      std::free(text);
    }
    if (isIndex && index >= 0 && index >= getLength())
      setLength(index == INT32_MAX ? INT32_MAX : index + 1, true);
    if (tornDown_) return nullptr;
  }

  Script2Member* m = lookup(n, cs);
  Script2Object* owner = this;
  PropertyRecord* inheritedRecord = nullptr;
  bool isNew = false;
  if (m) {
    if ((m->attributes() & kAttrReadOnly) && !(flags & kAttrForceStore)) return nullptr;
  } else {
    if (!(flags & kAttrSkipInheritedSetter)) {
      int depth = 0;
      for (Script2Object* p = getProto(); p; p = p->getProto()) {
        if (++depth > kMaxChain) {
          host.reportFault(3);
          rt->abortFlag = true;
          break;
        }
        if (!(p->flags_ & kFlagHasAccessors)) continue;
        Script2Member* pm = p->lookup(n, cs);
        PropertyRecord* r = p->accessorRecordFor(n, cs);
        if (pm && r && r->getter.word() != kWordUndefined &&
            (!(pm->attributes() & kAttrHidden7) || V > 7)) {
          m = pm;
          owner = p;
          inheritedRecord = r;
          break;
        }
      }
    }
    if (!m) {
      m = appendRecord(n, flags & 0xFFFF & ~uint32_t(kAttrForceStore | kAttrSkipInheritedSetter));
      isNew = true;
    }
  }
  // The prototype whose setter takes the store stays counted too.
  Script2Value ownerHold = Script2Value::fromWord(owner->toAtom());
  bool inherited = inheritedRecord != nullptr;

  // Re-finds the target after a callback, or answers false when it is gone.
  auto revalidate = [&](uint32_t gen, uintptr_t nameWord) {
    if (tornDown_ || owner->tornDown_) return false;
    if (owner->stillHolds(m, gen, nameWord)) return true;
    m = owner->lookup(n, cs);
    return m != nullptr;
  };

  if (m->attributes() & kAttrHasAccessor) {
    PropertyRecord* r = inherited ? inheritedRecord : accessorRecordFor(n, cs);
    if (!r) {
      rt->abortFlag = true;
      return nullptr;
    }
    GCRoot<PropertyRecord> rootR(rt->collector(), r);
    bool callSetter = true;
    if (const Script2Context* ctx = host.scriptContext()) {
      uint32_t a = m->attributes();
      int cv = ctx->version;
      if (((a & kAttrHidden7) && cv < 8) || ((a & kAttrHidden8) && cv < 9) ||
          ((a & kAttrHidden9) && cv < 10)) {
        r->clearAccessors();
        owner->clearAttributes(m, kAttrHasAccessor);
        callSetter = false;
        if (inherited) {
          // The store belongs to this object, never to the prototype.
          inherited = false;
          owner = this;
          ownerHold = self;
          m = lookup(n, cs);
          if (!m) {
            m = appendRecord(
                n, flags & 0xFFFF & ~uint32_t(kAttrForceStore | kAttrSkipInheritedSetter));
            isNew = true;
          }
        }
      }
    }
    PropertyRecord* w = inherited ? accessorRecordFor(n, cs) : r;
    if (w && w->watch.word() != kWordUndefined) {
      uint32_t gen = owner->generation_;
      uintptr_t nameWord = m->nameWord;
      callWatch(w, m, &v, isNew);
      if (!revalidate(gen, nameWord)) return nullptr;
    }
    if (callSetter && !r->reentry && r->depth <= kMaxSetterDepth &&
        r->setter.word() != kWordUndefined) {
      Script2Value setter = Script2Value::fromWord(r->setter.word());
      if (Script2Object* fn = toObject(*rt, setter)) {
        ValueStack& stack = rt->argumentStack();
        uint32_t base = stack.length();
        stack.push(v);
        bool old = V < 7;
        if (old)
          r->reentry = 1;
        else
          ++r->depth;
        uint32_t gen = owner->generation_;
        uintptr_t nameWord = m->nameWord;
        if (host.callFunction(fn, this, 1)) host.invalidateLookupCaches(true);
        if (old)
          r->reentry = 0;
        else
          --r->depth;
        if (stack.length() > base) stack.drop(stack.length() - base);
        if (!revalidate(gen, nameWord)) return nullptr;
      }
    }
  }

  if (!inherited) {
    uint32_t clear = 0;
    if (V < 6) clear |= kAttrHiddenBelow6 | kAttrHiddenUpTo6;
    if (V < 8) clear |= kAttrHidden7;
    if (V < 9) clear |= kAttrHidden8;
    if (V < 10) clear |= kAttrHidden9;
    clear &= ~flags;
    if (clear & m->attributes()) clearAttributes(m, clear);
    storeMemberValue(m, v.word());
    clearAttributes(m, kAttrDropOnStore);
    Script2String* twin = n->lowerTwin();
    if (!twin || twin->isSpecialTwin()) specialNameStored(n, m);
    if (!rt->buildingGlobal) {
      if (markingByte) addAttributes(m, kAttrMarked);
      if (rt->debuggerAttached) host.memberChanged(this, n);
    }
  }
  if (rt->textFieldsBound && isClip_) return noteBoundStore(*rt, n, m, !inherited);
  return m;
}

Script2Member* Script2Object::setMemberByName(const char* name, const Script2Value& v,
                                              uint32_t flags) {
  Script2Runtime* rt = runtime();
  if (!rt) return nullptr;
  return setMember(Script2Value::fromName(rt->names().newMovieString(name)), v, flags);
}

bool Script2Object::setStringMemberByName(const char* name, const char* text) {
  Script2Runtime* rt = runtime();
  if (!rt) return false;
  Script2Value v = Script2Value::fromCString(*rt, text, rt->movieVersion());
  Script2Value n = Script2Value::fromName(rt->names().newMovieString(name));
  return storeTracked(this, *rt, n, v, 0);
}

bool Script2Object::setNumberMember(const char* name, double x) {
  Script2Runtime* rt = runtime();
  if (!rt) return false;
  Script2Value n = Script2Value::fromName(rt->names().newMovieString(name));
  return storeTracked(this, *rt, n, Script2Value::fromNumber(*rt, x), 0);
}

bool Script2Object::setBooleanMember(const char* name, bool b) {
  Script2Runtime* rt = runtime();
  if (!rt) return false;
  Script2Value n = Script2Value::fromName(rt->names().newMovieString(name));
  return storeTracked(this, *rt, n, Script2Value::fromBoolean(b), 0);
}

bool Script2Object::setProto(const Script2Value& v, uint32_t flags) {
  Script2Runtime* rt = runtime();
  if (!rt) return false;
  bool ok = setMember(Script2Value::fromName(rt->nameProto()), v, flags | 3) != nullptr;
  // What its accessors read may differ with the new chain.
  if (ok && !tornDown_) notifyObjectChanged(*rt, this);
  return ok;
}

void Script2Object::clearMember(Script2Member* m) {
  chainChanged();
  releaseWord(m->value.take());
  m->nameWord = 0;
  m->debugPosition = 0;
}

bool Script2Object::deleteMember(const Script2Value& nameValue) {
  Script2Runtime* rt = runtime();
  if (tornDown_ || (nameValue.unwrapped() & 7) != kTagName) return false;
  auto* n = static_cast<Script2String*>(nameValue.untaggedPointer());
  bool cs = rt ? rt->caseSensitive() : true;
  Script2Member* m = lookup(n, cs);
  if (!m || (m->attributes() & kAttrDontDelete)) return false;
  Script2String* actual = m->name();
  if (MemberIndex* index = index_.get()) index->remove(members_.get(), actual, true);
  bool wasObject = kindOfWord(m->value.word()) == kKindObject;
  if (rt && isClip_ && (m->value.word() & 7) == kTagBound) rt->dropBoundCell(m->value.word());
  clearMember(m);
  if (rt && actual->length() >= 2) {
    if (startsWith(actual, 'o', 'n')) {
      int i = rt->clipEventIndex(actual);
      if (i >= 0) handlerMask_ &= ~(1u << (i & 31));
    } else if (wasObject &&
               (actual == rt->nameResolve() || (!cs && actual->lowerTwin() == rt->nameResolve()))) {
      flags_ &= uint8_t(~kFlagHasResolve);
    }
  }
  if (rt && rt->debuggerAttached) rt->host().memberDeleted(this, actual);
  // The fields bound to the variable show it gone (empty).
  if (rt && rt->textFieldsBound && isClip_) {
    Script2Value self = Script2Value::fromWord(toAtom());
    rt->host().textFieldVariableChanged(this, actual, true);
    if (tornDown_) return true;
  }
  dropAccessorEntry(actual);
  return true;
}

int32_t Script2Object::getLength() {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return 0;
  Script2Member* m = lookupRecords(rt->nameLength(), rt->caseSensitive());
  if (!m) return 0;
  return script2ToInt32(*rt, Script2Value::fromWord(m->value.word()));
}

int32_t Script2Object::getLengthStrict() {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return 0;
  Script2Member* m = lookupRecords(rt->nameLength(), rt->caseSensitive());
  if (!m) return 0;
  return script2ToInt32Strict(*rt, Script2Value::fromWord(m->value.word()));
}

namespace {
// The existing element indexes of o in [lo, hi), ascending. Only members are
// visited, never the whole range: a length may be 2^31 - 1.
std::vector<int32_t> elementIndexes(Script2Object* o, int64_t lo, int64_t hi) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < o->used(); ++i) {
    Script2Member* m = o->memberAt(i);
    Script2String* n = m->name();
    if (!n || !n->hasIndexValue()) continue;
    int64_t x = n->indexValue();
    if (x >= lo && x < hi) out.push_back(int32_t(x));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}
}  // namespace

void Script2Object::setLength(int32_t length, bool create) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return;
  settle();
  Script2Value self = Script2Value::fromWord(toAtom());
  Script2Value lengthName = Script2Value::fromName(rt->nameLength());
  bool cs = rt->caseSensitive();
  Script2Member* m = lookup(rt->nameLength(), cs);
  if (!m && create) {
    setMember(lengthName, Script2Value::fromInt(*rt, length), kAttrDontEnum | kAttrDontDelete);
    m = lookup(rt->nameLength(), cs);
  }
  if (!m) return;
  uintptr_t w = unwrapWord(m->value.word());
  int32_t old = 0;
  if ((w & 7) == kTagInt)
    old = int32_t(intptr_t(w) >> 3);
  else if ((w & 7) == kTagDouble && wordPointer(w))
    old = numeric::modularDoubleToInt32(*static_cast<double*>(wordPointer(w)));
  Script2Value nv = Script2Value::fromInt(*rt, length);
  callWatchForMember(m, &nv, false);
  if (tornDown_) return;
  m = lookup(rt->nameLength(), cs);
  if (!m) return;
  if (length == old) return;
  bool tracked = isTracked(this);
  if (kind_ == kObjectArray && length < old) {
    for (int32_t i : elementIndexes(this, length < 0 ? 0 : length, old)) {
      Script2Value name = Script2Value::fromName(rt->names().indexName(i));
      if (tracked)
        rt->host().deleteMemberTracked(this, name);
      else
        deleteMember(name);
      if (tornDown_) return;
    }
  }
  if (tracked) rt->host().deleteMemberTracked(this, lengthName);
  m = lookup(rt->nameLength(), cs);
  if (!m) {
    setMember(lengthName, Script2Value::fromInt(*rt, length), kAttrDontEnum | kAttrDontDelete);
    return;
  }
  storeMemberValue(m, Script2Value::fromInt(*rt, length).word());
}

void Script2Object::materializeElements() {
  const uint32_t k = denseCount_;
  const uint32_t base = denseBase_;
  // Cleared first: the appends below look at the records themselves.
  denseCount_ = 0;
  denseBase_ = 0;
  ElementArray* d = dense_.get();
  Script2Runtime* rt = runtime();
  if (!d || !k || !rt || tornDown_) return;
  // The array stays in dense_ (traced) until every value has moved. The
  // records and the index grow exactly as the pushes' own appends would
  // have grown them: an iteration stops at the same growth, and a rehash
  // (which re-inserts in slot order) decides which of two names differing
  // only in case a case-blind look-up finds first.
  if (d->reservedRecords() > capacity_) takeReservedRecords(d->reservedRecords());
  Collector* c = rt->collector();
  for (uint32_t i = 0; i < k; ++i) {
    Script2String* n = rt->names().indexName(int32_t(base + i));
    Script2Member* m = appendRecord(n, 0);
    m->value.set(c, members_.get(), d->at(i).word());
    releaseWord(d->at(i).take());
  }
  dense_ = nullptr;
}

void Script2Object::takeReservedRecords(uint32_t capacity) {
  // Every record appends through appendRecord, which settles first, so the
  // records here are the ones the array was made with: moved in place, no
  // compaction and no new generation, and the index the array would have
  // been made with, given the same records in the same order.
  Collector* c = Collector::collectorOf(this);
  MemberArray* a = members_.get();
  MemberArray* target = MemberArray::create(c, capacity);
  for (uint32_t i = 0; i < used_; ++i) {
    Script2Member& r = a->at(i);
    Script2Member& t = target->at(i);
    t.value.putMoved(r.value.take());
    t.debugPosition = r.debugPosition;
    t.nameWord = r.nameWord;
    r.nameWord = 0;
    r.debugPosition = 0;
  }
  members_ = target;
  capacity_ = capacity;
  if (capacity_ >= 8) {
    index_ = MemberIndex::create(c, capacity_);
    for (uint32_t i = 0; i < used_; ++i)
      if (!target->at(i).isEmpty()) index_->insert(target, i, true);
  }
}

ElementArray* Script2Object::growDense(uint32_t capacity) {
  ElementArray* d = dense_.get();
  ElementArray* grown = ElementArray::create(Collector::collectorOf(this), capacity);
  if (d) grown->setReservedRecords(d->reservedRecords());
  // Values move with their references; the new array is stored through
  // the member's barrier, so a marker sees them there.
  for (uint32_t i = 0; i < denseCount_; ++i) grown->at(i).putMoved(d->at(i).take());
  dense_ = grown;
  return grown;
}

[[gnu::always_inline]] inline bool Script2Object::pendingMayStartAt(int32_t len) const {
  if (denseCount_) return uint32_t(len) == denseBase_ + denseCount_;
  // The first pending element: no record may be an index at or above len,
  // so that none of the pending names is taken. A large object is not
  // scanned (a script alternating pushes and element reads would scan it at
  // every push).
  if (used_ > kPendingScanLimit) return false;
  MemberArray* a = members_.get();
  for (uint32_t i = 0; i < used_; ++i) {
    Script2String* n = a->at(i).name();
    if (n && n->hasIndexValue() && n->indexValue() >= len) return false;
  }
  return true;
}

[[gnu::always_inline]] inline bool Script2Object::pushPending(Script2Runtime& rt, int32_t len, const Script2Value& v) {
  // A marked object marks its new members; the general path does that.
  if (markingByte && !rt.buildingGlobal) return false;
  if (!pendingMayStartAt(len)) return false;
  Collector* c = Collector::collectorOf(this);
  ElementArray* d = dense_.get();
  if (!d || denseCount_ == d->capacity()) {
    if (denseCount_ > 178956970u / 2) return false;
    d = growDense(denseCount_ ? denseCount_ * 2 : 8);
  }
  if (!denseCount_) denseBase_ = uint32_t(len);
  d->at(denseCount_).set(c, d, v.word());
  ++denseCount_;
  elementNameCame();  // an inherited look-up's memo may know the name
  return true;
}

bool Script2Object::walkChainForPush(Script2Runtime& rt) {
  const uint64_t epoch = rt.lookupEpoch();
  Script2String* protoName = rt.nameProto();
  // A bound prototype member can change with no store on its object.
  bool bound = protoMemberBound(protoName);
  int depth = 0;
  // One walk, flagging as it goes (a flag on a walk that declines only
  // costs an epoch step at that object's next change).
  for (Script2Object* p = protoNamed(protoName); p; p = p->protoNamed(protoName)) {
    if (++depth > kMaxChain || (p->flags_ & kFlagHasAccessors)) return false;
    bound = bound || p->protoMemberBound(protoName);
    p->markOnCachedChain();
  }
  // An epoch past the 32 bits kept is never remembered.
  if (!bound && !(epoch >> 32)) plainChainEpoch_ = uint32_t(epoch);
  return true;
}

[[gnu::always_inline]] inline bool Script2Object::pushPlainElement(Script2Runtime& rt, const Script2Value& v) {
  // Everything that could make the general store do more than append a
  // record and count it sends the push there: accessors or watches here or
  // up the chain (a watch sets the flag too), a tracked object, a debugger,
  // a length that is not a plain inline number, an element already there.
  if ((flags_ & kFlagHasAccessors) || rt.debuggerAttached || isTracked(this)) return false;
  const bool cs = rt.caseSensitive();
  Script2Member* lengthRecord = lookupRecords(rt.nameLength(), cs);
  if (!lengthRecord || (lengthRecord->attributes() & kAttrHasAccessor)) return false;
  const uintptr_t w = lengthRecord->value.word();
  if ((w & 7) != kTagInt) return false;
  const int32_t len = int32_t(intptr_t(w) >> 3);
  if (len < 0 || len >= kInlineIntMax) return false;
  if (!chainIsPlainForPush(rt)) return false;
  // No element of that name may exist: pending elements and the records
  // they are kept beside have none; otherwise the name is made and looked
  // for.
  Script2String* n = nullptr;
  const uint32_t pendingBefore = denseCount_;
  const bool pend = pendingBefore ? uint32_t(len) == denseBase_ + pendingBefore
                                  : used_ <= kPendingScanLimit;
  if (!pend) {
    n = rt.names().indexName(len);
    if (!n->hasIndexValue() || lookup(n, cs)) return false;
  }
  // The one host question the general store asks; a refusal stores nothing.
  const bool asked = rt.accessChecked();
  if (asked && !rt.host().canAccessObject(this)) return true;
  // Found again after the name's allocation or the host's answer, so no
  // record is held across either.
  if (asked || !pend) {
    lengthRecord = lookupRecords(rt.nameLength(), cs);
    if (!lengthRecord || lengthRecord->value.word() != w) return false;
  }
  // The order of the general store: the length first, then the element.
  if (pend && denseCount_ == pendingBefore) {
    const ElementArray* block = dense_.get();
    if (pushPending(rt, len, v)) {
      // Found again when the block grew (an allocation).
      if (dense_.get() != block) lengthRecord = lookupRecords(rt.nameLength(), cs);
      // An inline number over an inline number: nothing to count, trace
      // or unbind (what storeMemberValue would find).
      if (lengthRecord->value.word() == w)
        lengthRecord->value.putMoved(uintptr_t(intptr_t(len + 1)) << 3);
      else
        storeMemberValue(lengthRecord, uintptr_t(intptr_t(len + 1)) << 3);
      return true;
    }
  }
  if (!n) {
    n = rt.names().indexName(len);
    if (!n->hasIndexValue() || lookup(n, cs)) return false;
    lengthRecord = lookupRecords(rt.nameLength(), cs);
    if (!lengthRecord || lengthRecord->value.word() != w) return false;
  }
  storeMemberValue(lengthRecord, uintptr_t(intptr_t(len + 1)) << 3);
  // An index record changes nothing the remembered chain answer covers.
  const uint32_t plainChain = plainChainEpoch_;
  Script2Member* m = appendRecord(n, 0);
  storeMemberValue(m, v.word());
  Script2String* twin = n->lowerTwin();
  if (!twin || twin->isSpecialTwin()) specialNameStored(n, m);
  if (!rt.buildingGlobal && markingByte) addAttributes(m, kAttrMarked);
  plainChainEpoch_ = plainChain;
  return true;
}

void Script2Object::push(const Script2Value& v, uint32_t flags) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return;
  if (kind_ == kObjectArray && flags == 0 && rt->knownMovieVersion() >= 0 &&
      pushPlainElement(*rt, v))
    return;
  int32_t len = getLength();
  Script2Value name = Script2Value::fromName(rt->names().indexName(len));
  storeTracked(this, *rt, name, v, flags);
  if (kind_ != kObjectArray && len < INT32_MAX) setLength(len + 1, true);
}

bool Script2Object::getElement(int32_t index, Script2Value* out) {
  Script2Runtime* rt = runtime();
  if (!rt || index < 0 || index >= getLength()) return false;
  if (uint32_t(index) - denseBase_ < denseCount_) {
    out->assignWord(dense_->at(uint32_t(index) - denseBase_).word());
    return true;
  }
  // Not pending, so only a record can hold it.
  Script2Member* m = lookupRecords(rt->names().indexName(index), rt->caseSensitive());
  if (!m) return false;
  out->assignWord(m->value.word());
  return true;
}

Script2Member* Script2Object::getElementStrict(int32_t index, Script2Value* out) {
  Script2Runtime* rt = runtime();
  if (!rt || index < 0 || index >= getLengthStrict()) return nullptr;
  Script2Member* m = lookup(rt->names().indexName(index), rt->caseSensitive());
  if (!m) return nullptr;
  out->assignWord(m->value.word());
  return m;
}

bool Script2Object::copyElementsPending(Script2Object* from, int32_t begin, uint32_t count,
                                       uint32_t recordCapacity) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_ || !from || from->tornDown_ || from == this || begin < 0 || count == 0 ||
      count > 178956970u / 2 || uint64_t(begin) + count > uint64_t(INT32_MAX))
    return false;
  // Only the length record, no index yet, no more records than promised.
  if (used_ != 1 || index_.get() || dense_.get() || recordCapacity < capacity_ ||
      recordCapacity > 178956970u || rt->suspendIndexCreation)
    return false;
  // What setElement's store would do beyond appending a record: the
  // host's access question, accessors or watches (here or up the chain),
  // the debugger's notices, tracking, marking.
  if (kind_ != kObjectArray || denseCount_ || rt->knownMovieVersion() < 0 || rt->debuggerAttached || (flags_ & kFlagHasAccessors) || isTracked(this) ||
      (markingByte && !rt->buildingGlobal) || used_ > kPendingScanLimit)
    return false;
  const bool cs = rt->caseSensitive();
  MemberArray* a = members_.get();
  for (uint32_t i = 0; i < used_; ++i) {
    Script2String* n = a->at(i).name();
    if (n && n->hasIndexValue()) return false;
  }
  Script2Member* lengthRecord = lookupRecords(rt->nameLength(), cs);
  if (!lengthRecord || (lengthRecord->attributes() & kAttrHasAccessor) ||
      lengthRecord->value.word() != uintptr_t(intptr_t(count)) << 3)
    return false;
  if (!chainIsPlainForPush(*rt)) return false;
  // Every element must be there: a missing one is a hole setElement skips.
  const int32_t fromLength = from->getLength();
  if (int64_t(begin) + count > fromLength) return false;
  const bool allPending = from->denseCount_ && uint32_t(begin) >= from->denseBase_ &&
                          uint64_t(begin) + count <= uint64_t(from->denseBase_) + from->denseCount_;
  if (!allPending) {
    Script2Value e;
    for (uint32_t i = 0; i < count; ++i)
      if (!from->getElement(int32_t(begin + int32_t(i)), &e)) return false;
  }
  // The host's one question, as a push asks it once for its store; on a
  // refusal the stores themselves ask and store nothing.
  if (rt->accessChecked() && !rt->host().canAccessObject(this)) return false;
  ElementArray* d = growDense(count);
  d->setReservedRecords(recordCapacity);
  Collector* c = Collector::collectorOf(this);
  if (allPending) {
    // The block is new and holds only undefined: each word takes its
    // reference and goes in with no release, and while marking the block
    // is re-greyed once after the run (nothing between the stores can
    // allocate, reap or step the marker).
    ElementArray* source = from->dense_.get();
    const uint32_t first = uint32_t(begin) - from->denseBase_;
    for (uint32_t i = 0; i < count; ++i) {
      const uintptr_t w = source->at(first + i).word();
      retainWord(w);
      d->at(i).putMoved(w);
    }
    if (c->marking()) c->barrierSlow(d);
  } else {
    // No script runs between the check and the copy, so no element goes.
    Script2Value e;
    for (uint32_t i = 0; i < count; ++i) {
      from->getElement(int32_t(begin + int32_t(i)), &e);
      d->at(i).set(c, d, e.word());
    }
  }
  denseBase_ = 0;
  denseCount_ = count;
  elementNameCame();  // an inherited look-up's memo may know an index name
  return true;
}

bool Script2Object::pushPendingRun(const uintptr_t* words, uint32_t n) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_ || n == 0 || kind_ != kObjectArray || rt->knownMovieVersion() < 0) return false;
  // What pushPlainElement and pushPending check before each push; nothing
  // between the pushes of a run could change any of it.
  if ((flags_ & kFlagHasAccessors) || rt->debuggerAttached || isTracked(this) ||
      (markingByte && !rt->buildingGlobal))
    return false;
  const bool cs = rt->caseSensitive();
  Script2Member* lengthRecord = lookupRecords(rt->nameLength(), cs);
  if (!lengthRecord || (lengthRecord->attributes() & kAttrHasAccessor)) return false;
  const uintptr_t w = lengthRecord->value.word();
  if ((w & 7) != kTagInt) return false;
  const int32_t len = int32_t(intptr_t(w) >> 3);
  if (len < 0 || int64_t(len) + n > kInlineIntMax) return false;
  if (!chainIsPlainForPush(*rt)) return false;
  if (!pendingMayStartAt(len)) return false;
  if (uint64_t(denseCount_) + n > 178956970u / 2) return false;
  if (rt->accessChecked() && !rt->host().canAccessObject(this)) return false;
  // The room the pushes' doublings would reach.
  ElementArray* d = dense_.get();
  uint64_t room = d ? d->capacity() : 0;
  while (room < uint64_t(denseCount_) + n) room = denseCount_ == 0 && room == 0 ? 8 : room * 2;
  if (!d || room != d->capacity()) d = growDense(uint32_t(room));
  Collector* c = Collector::collectorOf(this);
  if (!denseCount_) denseBase_ = uint32_t(len);
  for (uint32_t i = 0; i < n; ++i) d->at(denseCount_ + i).set(c, d, words[i]);
  denseCount_ += n;
  elementNameCame();  // an inherited look-up's memo may know the names
  // Found again: the block's allocation came after the first look-up.
  lengthRecord = lookupRecords(rt->nameLength(), cs);
  if (lengthRecord->value.word() == w)
    lengthRecord->value.putMoved(uintptr_t(intptr_t(len) + n) << 3);
  else
    storeMemberValue(lengthRecord, uintptr_t(intptr_t(len) + n) << 3);
  return true;
}

void Script2Object::setElement(int32_t index, const Script2Value& v) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return;
  Script2Value name = Script2Value::fromName(rt->names().indexName(index));
  if (!isTracked(this)) deleteMember(name);
  storeTracked(this, *rt, name, v, 0);
}

bool Script2Object::pop(Script2Value* out) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return false;
  int32_t len = getLength();
  if (len == 0) return false;
  Script2Value name = Script2Value::fromName(rt->names().indexName(len - 1));
  if (Script2Member* m = lookup(name.string(), rt->caseSensitive()))
    out->assignWord(m->value.word());
  else
    out->release();
  if (isTracked(this))
    rt->host().deleteMemberTracked(this, name);
  else
    deleteMember(name);
  if (kind_ == kObjectArray) setLength(len - 1, false);
  return true;
}

void Script2Object::moveElement(int32_t from, int32_t to) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return;
  settle();
  Script2Value a = Script2Value::fromName(rt->names().indexName(to));
  Script2Value b = Script2Value::fromName(rt->names().indexName(from));
  Script2Value value;
  if (Script2Member* src = lookup(b.string(), rt->caseSensitive()))
    value.assignWord(src->value.word());
  if (index_.get() && used_ < capacity_ && !isClip_) {
    uint32_t r;
    if (index_->lookup(a.string(), &r, true)) {
      Script2Member* dest = &members_->at(r);
      uint32_t attrs = dest->attributes();
      if (attrs & kAttrDontDelete) {
        setMember(a, value, 0);
        return;
      }
      if (attrs & kAttrHasAccessor) {
        dropAccessorEntry(a.string());
        if (tornDown_ || !index_->lookup(a.string(), &r, true)) {
          setMember(a, value, 0);
          return;
        }
        dest = &members_->at(r);
      }
      // The element moves to the end of the enumeration order.
      Script2Member* fresh = &members_->at(used_);
      releaseWord(fresh->value.take());
      storeName(fresh, reinterpret_cast<uintptr_t>(a.string()));
      storeMemberValue(fresh, value.word());
      index_->insert(members_.get(), used_, true);
      ++used_;
      clearMember(dest);
      return;
    }
    setMember(a, value, 0);
    return;
  }
  deleteMember(a);
  setMember(a, value, 0);
}

void Script2Object::shiftElements(int32_t count) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_ || !rt->host().canAccessObject(this)) return;
  Script2Value self = Script2Value::fromWord(toAtom());
  int32_t n = getLength();
  if (count == 0 || n == 0) return;
  int64_t k = count;
  auto removeAt = [&](int64_t i) {
    Script2Value name = Script2Value::fromName(rt->names().indexName(int32_t(i)));
    if (isTracked(this))
      rt->host().deleteMemberTracked(this, name);
    else
      deleteMember(name);
  };
  // Only positions where a source or a destination exists are visited; a
  // missing source leaves a hole at its destination.
  auto shift = [&](int64_t srcLo, int64_t srcHi, bool descending) {
    std::vector<int32_t> src = elementIndexes(this, srcLo, srcHi);
    std::vector<int32_t> dst = elementIndexes(this, srcLo + k, srcHi + k);
    std::vector<int64_t> visit(src.begin(), src.end());
    for (int32_t d : dst) visit.push_back(int64_t(d) - k);
    std::sort(visit.begin(), visit.end());
    visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
    if (descending) std::reverse(visit.begin(), visit.end());
    for (int64_t i : visit) {
      if (tornDown_) return;
      int64_t d = i + k;
      if (d < 0 || d > INT32_MAX) continue;
      if (std::binary_search(src.begin(), src.end(), int32_t(i)))
        moveElement(int32_t(i), int32_t(d));
      else
        removeAt(d);
    }
  };
  if (k > 0) {
    shift(0, n, true);
    // The vacated positions that still hold an element read undefined;
    // positions that held nothing stay holes (k may be huge).
    for (int32_t i : elementIndexes(this, 0, k)) {
      if (tornDown_) break;
      setElement(i, Script2Value::undefined());
    }
    if (kind_ == kObjectArray && !tornDown_)
      setLength(int32_t(std::min<int64_t>(int64_t(n) + k, INT32_MAX)), true);
  } else {
    int64_t m = -k;
    if (isTracked(this))
      for (int32_t i : elementIndexes(this, 0, m)) removeAt(i);
    if (m < n) shift(m, n, false);
    if (kind_ == kObjectArray && !tornDown_) setLength(int32_t(std::max<int64_t>(n - m, 0)), true);
  }
}

// --- iteration ---------------------------------------------------------------------

Script2MemberIterator::Script2MemberIterator(Script2Object* o, bool backwards)
    : object_((o->settle(), Script2Value::fromWord(o->toAtom()))), generation_(o->generation()) {
  int64_t cap = o->capacity();
  if (backwards) {
    index_ = cap - 1;
    end_ = -1;
    step_ = -1;
  } else {
    index_ = 0;
    end_ = cap;
    step_ = 1;
  }
}

Script2Member* Script2MemberIterator::next() {
  auto* o = static_cast<Script2Object*>(object_.untaggedPointer());
  while (index_ != end_) {
    // Elements pushed while walking become records here, as a push's own
    // records would have been there to walk.
    o->settle();
    if (o->tornDown() || o->generation() != generation_) return nullptr;
    Script2Member* m = o->memberAt(uint32_t(index_));
    index_ += step_;
    if (!m->isEmpty()) return m;
  }
  return nullptr;
}

}  // namespace tq::script2
