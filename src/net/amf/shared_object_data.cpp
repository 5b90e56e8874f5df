// Shared-object data bodies and change events.
#include "net/amf/shared_object_data.h"

#include <typeinfo>

#include "script2/objects/object.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/tables/atom_hashtable.h"

namespace tq::amf {

using script2::Script2Member;
using script2::Script2MemberIterator;
using script2::Script2Object;
using script2::Script2Value;

namespace {

bool isFunctionWord(uintptr_t w) {
  Script2Value v = Script2Value::fromWord(w);
  Script2Object* o = v.isObject() ? v.object() : nullptr;
  return o && o->isFunction();
}

// Chooses the members that go into a body or an event. Functions never do. A hidden member does
// only while its value is undefined, which is how a pending deletion still reaches
// writeChangedMembers and leaves as a remove.
bool selected(Script2Member* m) {
  if (isFunctionWord(m->value.word())) return false;
  if (m->attributes() & script2::kAttrDontEnum) return Script2Value::fromWord(m->value.word()).isUndefined();
  return true;
}

bool nullish(const Script2Value& v) { return v.isUndefined() || v.unwrapped() == script2::kWordNull; }
// The null string has an atom of its own, so it is tested beside null and undefined.
bool nullishAtom(Atom v) { return atomIsUndefined(v) || atomIsNull(v) || v == kNullStringAtom; }
bool isFunctionAtom(Atom v) {
  return atomIsObject(v) && !atomIsNull(v) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(v)));
}

// Writes the event header and returns where its length goes.
int32_t beginEvent(AmfStream& out, uint8_t type) {
  out.writeU8(type);
  int32_t at = out.position();
  // The length is not known yet; four bytes are held for endEvent to fill in.
  out.writeU32(0);
  return at;
}
void endEvent(AmfStream& out, int32_t at) {
  int32_t end = out.position();
  out.setPosition(at);
  // The length counts the payload only. For a change of "a" to a number, begun at position 0, at
  // is 1 and end is 17, giving 17 - 1 - 4 = 12: three bytes of name and nine of value.
  out.writeU32(uint32_t(end - at - 4));
  // Back to the end, or the next event would overwrite this payload.
  out.setPosition(end);
}

// Names are compared by pointer, so the caller must pass an interned string. The answer is -1
// without a tracker or for a name it does not hold.
int32_t trackerIndex(PropertyTracker* t, String* name) {
  if (!t) return -1;
  for (uint32_t i = 0; i < t->size(); ++i)
    if (t->nameAt(i) == name) return int32_t(i);
  return -1;
}

}  // namespace

bool writeSharedObjectData(AmfSerializer& s, const Script2Value& data, uint32_t objectEncoding, bool local,
                           bool reset) {
  Script2Object* d = data.isObject() ? data.object() : nullptr;
  if (!d) return false;
  AmfStream& out = s.stream();
  out.writeU32(objectEncoding);
  // The data object is entered before its first member, here and in readSharedObjectData, so that
  // references are numbered alike on both sides.
  s.enterObject(d);
  bool any = false;
  Script2MemberIterator it(d);
  while (Script2Member* m = it.next()) {
    if (out.error()) break;
    if (!selected(m)) continue;
    Script2Value name = m->nameValue();
    Script2Value v = Script2Value::fromWord(m->value.word());
    s.transferValue(&name, v);
    out.writeU8(local ? 0 : m->syncState());
    any = true;
  }
  if (reset) s.resetReferences();
  // False also for data with no member to write, although the encoding word is already in the
  // stream; it does not by itself mean a failure.
  return any && !out.error();
}

SharedObjectDataRead readSharedObjectData(AmfSerializer& s, const Script2Value& data, int32_t limit, bool local,
                                          bool reset) {
  SharedObjectDataRead r;
  Script2Object* d = data.isObject() ? data.object() : nullptr;
  if (!d) return r;
  AmfStream& in = s.stream();
  r.objectEncoding = in.readU32();
  s.enterObject(d);
  bool damaged = in.error() || in.position() > limit;
  while (!damaged && in.position() < limit) {
    Script2Value name;
    Script2Value v;
    int marker = s.transferValue(&name, v);
    // The body has no end marker: it ends at limit, so meeting one inside is damage.
    if (in.error() || marker == kAmfObjectEnd) {
      damaged = true;
      break;
    }
    uint32_t state = in.readU8();
    // A value may run past limit into bytes that follow the body. This is checked before
    // setMember, so the damaged member is not stored, while those read earlier stay in data.
    if (in.error() || in.position() > limit) {
      damaged = true;
      break;
    }
    if (!local && (state & kFlagChanged)) r.needsSync = true;
    Script2Member* m = d->setMember(name, v);
    // A member sent and not confirmed is sent again.
    if (m) d->setSyncState(m, (state & (kFlagChanged | kFlagSent)) ? kFlagChanged : 0);
  }
  if (reset) s.resetReferences();
  // The last flag byte must end exactly at limit. An encoding word with no members is a good body.
  r.ok = !damaged && in.position() == limit;
  return r;
}

bool writeChangedMembers(AmfSerializer& s, const Script2Value& data, bool reset) {
  Script2Object* d = data.isObject() ? data.object() : nullptr;
  if (!d) return false;
  AmfStream& out = s.stream();
  bool any = false;
  Script2MemberIterator it(d);
  while (Script2Member* m = it.next()) {
    if (out.error()) break;
    if (!selected(m)) continue;
    uint8_t state = m->syncState();
    // Only state 1 goes out. In states 2 and 3 a request is still unanswered, and a second one for
    // the same member has to wait.
    if (!(state & kFlagChanged) || (state & kFlagSent)) continue;
    // The state is replaced, not added to: 1 becomes 2, and a later local change then makes it 3.
    d->setSyncState(m, kFlagSent);
    Script2Value name = m->nameValue();
    Script2Value v = Script2Value::fromWord(m->value.word());
    // Null is sent as a remove just as undefined is, with the name and no value.
    bool remove = nullish(v);
    int32_t at = beginEvent(out, remove ? kRemoveEvent : kChangeEvent);
    if (remove)
      s.writeMemberName(name);
    else
      s.transferValue(&name, v);
    // With reset, no event refers to an object written in an earlier one, so each can be decoded
    // alone.
    if (reset) s.resetReferences();
    endEvent(out, at);
    any = true;
  }
  return any && !out.error();
}

bool writeSharedObjectDataScript3(AmfDualWriter& w, ScriptObject* data, bool local, PropertyTracker* tracker) {
  if (!data) return false;
  AmfStream& out = w.stream();
  ScriptCore* core = data->core();
  out.writeU32(uint32_t(w.objectEncoding()));
  // A plain dynamic object (the usual data) enumerates its own table: one
  // step of it finds both the name and the value. The table is fetched
  // again at each step, as writing a value may run script that changes the
  // object. Anything else enumerates through its own operations.
  const bool plain = typeid(*data) == typeid(ScriptObject) && data->isDynamic();
  for (int32_t i = 0; !out.error();) {
    Atom key = kNullStringAtom, v = kUndefinedAtom;
    if (plain) {
      AtomHashtable* h = data->dynamicTable(false);
      // i moves on before any continue below, so a skipped function cannot stall the loop.
      i = h ? h->nextEntry(i, key, v) : 0;
      if (i <= 0) break;
      if (key < 5) key = v = kNullStringAtom;  // as nextName and nextValue answer
      if (isFunctionAtom(v)) continue;
    } else {
      i = data->nextNameIndex(i);
      if (i <= 0) break;
      v = data->nextValue(i);
      if (isFunctionAtom(v)) continue;
      key = data->nextName(i);
    }
    // Keys that are not strings are turned into one, and interning lets trackerIndex find the name
    // by pointer.
    String* name = core->internString(core->atomToString(key));
    w.writeScript3Name(name);
    w.writeScript3Value(v);
    // A local body always gets flag 0. Otherwise t is 0 or more only when a tracker was given,
    // which the next line relies on.
    int32_t t = local ? -1 : trackerIndex(tracker, name);
    out.writeU8(t < 0 ? 0 : tracker->flagsAt(uint32_t(t)));
  }
  // Unlike the script-2 writer, this answers true for empty data; AmfSharedObjectBodyCodec::encode
  // tells that case apart by the length.
  return !out.error();
}

SharedObjectDataRead readSharedObjectDataScript3(AmfDualReader& r, ScriptObject* data, int32_t limit, bool local,
                                                 PropertyTracker* tracker) {
  SharedObjectDataRead result;
  if (!data) return result;
  AmfStream& in = r.stream();
  ScriptCore* core = data->core();
  result.objectEncoding = in.readU32();
  bool damaged = in.error() || in.position() > limit;
  while (!damaged && in.position() < limit) {
    // The name has a u16 length in either encoding; only the value's form depends on it.
    AmfText name = in.readString(kAmfU16Length);
    if (in.error()) {
      damaged = true;
      break;
    }
    String* key = core->internString(core->newStringUTF8(name.c_str(), int32_t(name.length())));
    Atom v = r.readScript3Value();
    uint32_t state = in.readU8();
    if (in.error() || in.position() > limit) {
      damaged = true;
      break;
    }
    if (!local && (state & kFlagChanged)) result.needsSync = true;
    // Sent but unconfirmed counts as changed, so states 1, 2 and 3 are all marked to go out again.
    if (!local && tracker && (state & (kFlagChanged | kFlagSent))) tracker->markChanged(key);
    data->setAtomProperty(key->toAtom(), v);
  }
  result.ok = !damaged && in.position() == limit;
  return result;
}

bool writeChangedMembersScript3(AmfDualWriter& w, ScriptObject* data, PropertyTracker& tracker) {
  if (!data) return false;
  AmfStream& out = w.stream();
  bool any = false;
  for (uint32_t i = 0; i < tracker.size() && !out.error(); ++i) {
    if (!(tracker.flagsAt(i) & kFlagChanged)) continue;
    String* name = tracker.nameAt(i);
    // The tracker gives names and flags only. The value is read at sending time, so several
    // changes to one member since the last send leave as one event with the latest value.
    Atom v = data->getAtomProperty(name->toAtom());
    // Skipped before the flags are touched, so the entry stays marked as changed.
    if (isFunctionAtom(v)) continue;
    tracker.setFlagsAt(i, kFlagSent);
    bool remove = nullishAtom(v);
    int32_t at = beginEvent(out, remove ? kRemoveEvent : kChangeEvent);
    w.writeScript3Name(name);
    // A remove carries the name alone: for "a" the payload is 3 bytes, two of length and one of
    // text.
    if (!remove) w.writeScript3Value(v);
    endEvent(out, at);
    any = true;
  }
  return any && !out.error();
}

}  // namespace tq::amf
