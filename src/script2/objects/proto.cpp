// Prototypes, accessor properties, watches and native accessors.
#include <cstring>
#include "gc/heap/page_heap.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"

namespace tq::script2 {

namespace {
// Compared with >, so a call arriving at depth 64 still runs and one at 65 is refused.
constexpr uint8_t kMaxWatchDepth = 64;

// Values that yield no object, such as numbers, count as not callable.
bool isFunctionValue(Script2Runtime& rt, const Script2Value& v) {
  Script2Object* o = toObject(rt, v);
  return o && o->isFunction();
}
}  // namespace

// The prototype is found by its name on each call, so the answer can change with the movie version
// or with a store to that member. Code that walks the chain has to expect null at any step.
Script2Object* Script2Object::getProto() {
  Script2Runtime* rt = runtime();
  if (!rt) return nullptr;
  return protoNamed(rt->nameProto());
}

// Merges the object's own handler bits with those of its whole prototype chain, then drops the
// bits that don't apply to the character type.
uint32_t Script2Object::collectHandlerMask(int characterType) {
  Script2Runtime* rt = runtime();
  // A clip's handlers count only for a bound script object of a movie
  // that has handler events at all (version 6 on); a clip whose timeline
  // went has no root timeline.
  if (isClip_) {
    if (!rt || !securityContext()) return 0;
    if (rt->host().rootMovieVersionOf(timeline_) <= 5) return 0;
  }
  uint32_t mask = handlerMask_;
  int depth = 0;
  for (Script2Object* p = getProto(); p; p = p->getProto()) {
    // Scripts can link prototypes into a cycle, so the walk is capped. Hitting the cap reports a
    // fault and sets the abort flag, but the bits gathered so far are still filtered and returned.
    if (++depth > kMaxChain) {
      if (rt) {
        rt->host().reportFault(3);
        rt->abortFlag = true;
      }
      break;
    }
    mask |= p->handlerMask_;
  }
  // Types 6, 97 and 98 keep every bit. The others lose bit 18 and the low ten bits, except that
  // type 2 keeps bits 6 and 7: a mask of 0x1C0 becomes 0xC0 for type 2 and 0 for the rest.
  if (characterType != 6 && characterType != 97 && characterType != 98)
    mask &= characterType == 2 ? 0xFFFBFCC0u : 0xFFFBFC00u;
  return mask;
}

// The table stores the record's address as its data word. Each missing layer (extras, table, name,
// entry) gives null, and a look-up never creates any of them.
PropertyRecord* Script2Object::accessorRecordFor(Script2String* name, bool caseSensitive) {
  Script2ObjectExtras* e = extras_.get();
  if (!e || !e->accessors.get() || !name) return nullptr;
  uintptr_t data;
  if (!e->accessors->table.lookup(name, &data, caseSensitive)) return nullptr;
  return reinterpret_cast<PropertyRecord*>(data);
}

PropertyRecord* Script2Object::findAccessorRecord(const Script2Value& name) {
  Script2Runtime* rt = runtime();
  Script2String* n = name.string();
  if (!n) return nullptr;
  // Without a runtime there is no movie version to ask, so names are compared exactly.
  return accessorRecordFor(n, rt ? rt->caseSensitive() : true);
}

// Defines or replaces an accessor. The arguments are checked before anything is changed, so a bad
// getter or setter leaves no member behind. A null setter is accepted, a null getter is not.
bool Script2Object::addProperty(const Script2Value& name, const Script2Value& getter,
                                const Script2Value& setter, uint32_t attributes) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_ || !name.isNonEmptyName()) return false;
  // The store below can run other code, so the object holds a reference to itself until the method
  // returns.
  Script2Value self = Script2Value::fromWord(toAtom());
  if (!isFunctionValue(*rt, getter)) return false;
  if (setter.unwrapped() != kWordNull && !isFunctionValue(*rt, setter)) return false;
  bool cs = rt->caseSensitive();
  Script2String* n = name.string();
  Script2Member* m = lookup(n, cs);
  if (!m) {
    // A member must exist to carry the accessor flag. The skip attribute keeps an inherited setter
    // from taking this store, which would leave no own member.
    m = setMember(name, Script2Value::undefined(), kAttrSkipInheritedSetter);
    // The object may have been torn down during the store, so the check made at the top is
    // repeated.
    if (tornDown_ || !m) return false;
  }
  addAttributes(m, attributes | kAttrHasAccessor);
  Script2ObjectExtras* e = ensureExtras();
  Collector* c = rt->collector();
  if (!e->accessors.get()) {
    auto* table = new (c) AccessorTable();
    table->table.init(c, 16, false);
    e->accessors = table;
  }
  PropertyRecord* r = accessorRecordFor(n, cs);
  // An existing record is reused, so a watch already set on the name stays in force.
  if (!r) {
    r = new (c) PropertyRecord();
    e->accessors->table.insert(n, reinterpret_cast<uintptr_t>(r), cs);
  }
  r->getter.setIfChanged(getter.word());
  r->setter.setIfChanged(setter.word());
  flagAccessors();
  return true;
}

// Getter and setter share one dispatcher and are told apart by the index kept in each function
// object's native peer.
bool Script2Object::addNativeAccessor(const Script2Value& name, Script2NativeDispatcher dispatcher,
                                      int32_t getterIndex, int32_t setterIndex,
                                      uint32_t attributes) {
  Script2Runtime* rt = runtime();
  if (!rt) return false;
  Script2Value g = Script2Value::newObject(*rt);
  g.object()->setNativeDispatcher(dispatcher);
  // The step through uint32_t prevents sign extension: -1 is stored as 0xFFFFFFFF, not as a full
  // 64-bit word of ones.
  g.object()->setNativePeer(uintptr_t(uint32_t(getterIndex)));
  Script2Value s = Script2Value::newObject(*rt);
  s.object()->setNativeDispatcher(dispatcher);
  s.object()->setNativePeer(uintptr_t(uint32_t(setterIndex)));
  return addProperty(name, g, s, attributes);
}

// names holds strings placed end to end, closed by an empty one. Each takes two indexes, getter
// then setter: "width" and "height" from 10 get 10/11 and 12/13. They go on the prototype, whose
// flag lets the install happen once for all objects sharing it.
bool Script2Object::installNativeProperties(const char* names, Script2NativeDispatcher dispatcher,
                                            int32_t firstIndex) {
  Script2Runtime* rt = runtime();
  if (!rt) return false;
  Script2Object* proto = getProto();
  if (!proto || (proto->flags_ & kFlagNativePropertiesInstalled)) return false;
  // Holds the prototype while the host switches context and the accessors are made.
  Script2Value hold = Script2Value::fromWord(proto->toAtom());
  // The accessors' function objects belong to the prototype's context, not
  // to whichever content first made an object of the class.
  struct Install {
    Script2Runtime* rt;
    Script2Object* proto;
    const char* names;
    Script2NativeDispatcher dispatcher;
    int32_t index;
  } install{rt, proto, names, dispatcher, firstIndex};
  // The callback captures nothing and gets its arguments through the pointer. They live in this
  // frame, so the host must run it before returning.
  rt->host().runInContextOf(proto, [](void* arg) {
    auto* in = static_cast<Install*>(arg);
    for (const char* p = in->names; *p; p += std::strlen(p) + 1, in->index += 2)
      in->proto->addNativeProperty(p, in->dispatcher, in->index, in->index + 1, 0);
  }, &install);
  proto->flags_ |= kFlagNativePropertiesInstalled;
  return true;
}

bool Script2Object::addNativeProperty(const char* name, Script2NativeDispatcher dispatcher,
                                      int32_t getterIndex, int32_t setterIndex, uint32_t attributes) {
  Script2Runtime* rt = runtime();
  // Null is stopped here, before a string is made from it; an empty name is refused later by
  // addProperty.
  if (!rt || !name) return false;
  return addNativeAccessor(Script2Value::fromName(rt->names().newMovieString(name)), dispatcher,
                           getterIndex, setterIndex, attributes);
}

void Script2Object::refreshHandlerMask(int characterType) {
  handlerMask_ = collectHandlerMask(characterType);
}

// The host supplies the two functions. If it has none, or the object already has a read-only
// "arguments", nothing is defined.
bool Script2Object::defineArgumentsAccessor() {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_) return false;
  Script2Value getter, setter;
  if (!rt->host().argumentsAccessors(&getter, &setter)) return false;
  Script2Value name = Script2Value::fromName(rt->intern("arguments"));
  if (Script2Member* m = lookup(name.string(), rt->caseSensitive()))
    if (m->attributes() & kAttrReadOnly) return false;
  return addProperty(name, getter, setter, 0);
}

// A record can serve an accessor and a watch together. Only the accessor half is cleared at first;
// the flag and the table entry go only when no watch needs them.
void Script2Object::dropAccessorEntry(Script2String* name) {
  Script2Runtime* rt = runtime();
  bool cs = rt ? rt->caseSensitive() : true;
  PropertyRecord* r = accessorRecordFor(name, cs);
  if (!r) return;
  r->clearAccessors();
  if (r->watch.word() != kWordUndefined) return;
  if (Script2Member* m = lookup(name, cs)) clearAttributes(m, kAttrHasAccessor);
  extras_->accessors->table.remove(name, cs);
}

// Sets or replaces the watch on a name, in the same record an accessor of that name uses. The name
// need not be a member yet.
bool Script2Object::watch(const Script2Value& name, const Script2Value& callback,
                          const Script2Value& data, bool caseSensitive) {
  Script2Runtime* rt = runtime();
  if (!rt || tornDown_ || !name.isNonEmptyName()) return false;
  if (!isFunctionValue(*rt, callback)) return false;
  Collector* c = rt->collector();
  Script2ObjectExtras* e = ensureExtras();
  if (!e->accessors.get()) {
    auto* table = new (c) AccessorTable();
    table->table.init(c, 16, false);
    e->accessors = table;
  }
  Script2String* n = name.string();
  PropertyRecord* r = accessorRecordFor(n, caseSensitive);
  if (!r) {
    r = new (c) PropertyRecord();
    e->accessors->table.insert(n, reinterpret_cast<uintptr_t>(r), caseSensitive);
  }
  r->watch.setIfChanged(callback.word());
  r->watchData.setIfChanged(data.word());
  flagAccessors();
  // With no member yet there is nothing to flag here; the record alone remembers the watch.
  if (Script2Member* m = lookup(n, caseSensitive)) addAttributes(m, kAttrHasAccessor);
  return true;
}

bool Script2Object::unwatch(const Script2Value& name) {
  Script2Runtime* rt = runtime();
  if (!rt || !name.isNonEmptyName()) return false;
  Script2ObjectExtras* e = extras_.get();
  if (!e || !e->accessors.get()) return false;
  bool cs = rt->caseSensitive();
  Script2String* n = name.string();
  PropertyRecord* r = accessorRecordFor(n, cs);
  // A record with a getter still serves the accessor, so the watch is left in place and the call
  // answers false.
  if (!r || r->getter.word() != kWordUndefined) return false;
  if (Script2Member* m = lookup(n, cs)) clearAttributes(m, kAttrHasAccessor);
  r->watch.setIfChanged(kWordUndefined);
  r->watchData.setIfChanged(kWordUndefined);
  e->accessors->table.remove(n, cs);
  return true;
}

// Runs the callback before a store takes effect: v comes in as the value about to be stored and
// goes out as what the callback returned.
void Script2Object::callWatch(PropertyRecord* w, Script2Member* m, Script2Value* v, bool isNew) {
  Script2Runtime* rt = runtime();
  // A watch that stores into what it watches re-enters itself: from version
  // 7 up to 64 deep, so one storing twice would branch into 2^64 calls. The
  // abort flag (the script timeout sets it) ends such a cascade.
  if (!rt || rt->abortFlag || !w || w->reentry || w->depth > kMaxWatchDepth) return;
  Script2Value callback = Script2Value::fromWord(w->watch.word());
  Script2Object* fn = toObject(*rt, callback);
  if (!fn) return;
  // The callback may unwatch the name and so remove the record from its table, yet its counters
  // are written after the call; the root keeps it alive until then.
  GCRoot<PropertyRecord> rootW(rt->collector(), w);
  Script2Value self = Script2Value::fromWord(toAtom());
  Script2Value name = m->nameValue();
  // Name and old value are copied before the call, since the callback may change or delete the
  // member.
  Script2Value old = Script2Value::fromWord(m->value.word());
  // A member just created has no earlier value of its own, so the old value reported is the one
  // the script would have seen through the prototype chain.
  if (isNew && old.isUndefined()) {
    int depth = 0;
    for (Script2Object* p = getProto(); p; p = p->getProto()) {
      if (++depth > kMaxChain) {
        rt->abortFlag = true;
        break;
      }
      if (Script2Member* pm = p->lookup(name.string(), rt->caseSensitive())) {
        old.assignWord(pm->value.word());
        break;
      }
    }
  }
  ValueStack& stack = rt->argumentStack();
  // The height is remembered so that whatever the call leaves above it can be removed.
  uint32_t base = stack.length();
  // The callback sees (name, old value, new value, data): the first
  // argument is on top.
  stack.push(Script2Value::fromWord(w->watchData.word()));
  stack.push(*v);
  stack.push(old);
  stack.push(name);
  // Read once, because the counter raised before the call must be the one lowered after it, even
  // if the current version differs by then. Below 7 one level is allowed; from 7 on depth counts
  // the nesting.
  bool below7 = rt->movieVersion() < 7;
  if (below7)
    w->reentry = 1;
  else
    ++w->depth;
  if (rt->host().callFunction(fn, this, 4)) rt->host().invalidateLookupCaches(true);
  if (below7)
    w->reentry = 0;
  else
    --w->depth;
  if (stack.length() > base) {
    *v = stack.pop();
    // Only the top value is the result; anything else above the base is dropped to keep the
    // caller's stack balanced.
    if (stack.length() > base) stack.drop(stack.length() - base);
  } else {
    // No result empties v, so the value first meant for the store is not kept.
    v->release();
  }
}

void Script2Object::callWatchForMember(Script2Member* m, Script2Value* v, bool isNew) {
  Script2Runtime* rt = runtime();
  // The member's flag is tested first, so ordinary members skip the table look-up.
  if (!rt || m->isEmpty() || !(m->attributes() & kAttrHasAccessor)) return;
  PropertyRecord* w = accessorRecordFor(m->name(), rt->caseSensitive());
  // A record without a watch belongs to an accessor alone and leaves v untouched.
  if (w && w->watch.word() != kWordUndefined) callWatch(w, m, v, isNew);
}

}  // namespace tq::script2
