// The dual-mode serializers and their handle.
#include "net/amf/amf_dual.h"

#include "net/amf/script_frame.h"

#include <string>

#include "player/script/player_script_core.h"
#include "script2/objects/object.h"
#include "script2/objects/value.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq::amf {

using script2::Script2Object;
using script2::Script2Value;

namespace {

constexpr uint32_t kMovieClipClass = 539;

// Subclass instances count too, since the test is subtypeOf. Null must be ruled out before
// atomPointer, as its result is dereferenced for traits().
bool isMovieClip(Toplevel* top, Atom v) {
  if (!atomIsObject(v) || atomIsNull(v)) return false;
  auto* core = dynamic_cast<PlayerScriptCore*>(top->core());
  if (!core) return false;
  ClassClosure* clip = core->apiClassIfMade(top, kMovieClipClass);
  if (!clip) return false;  // no clip class made: no clip exists either
  return static_cast<ScriptObject*>(atomPointer(v))->traits()->subtypeOf(clip->instanceTraits());
}

// Reads back what wrap stored. Any value that is not a wrapper, or has no extras, gives undefined
// rather than an error, so the writer encodes it as undefined.
Atom wrappedAtom(const Script2Value& value) {
  Script2Object* o = value.object();
  if (!o || o->kind() != script2::kObjectScript3Wrapper || !o->extras()) return kUndefinedAtom;
  return Atom(o->extras()->as3Peer);
}

// Makes a wrapper per call, so a script-3 object read twice arrives in two wrappers. Its identity
// lies in the peer atom, not in the wrapper.
Script2Value wrap(script2::Script2Runtime& rt, Atom v) {
  Script2Value wrapper = Script2Value::fromObject(rt, Script2Object::create(rt, 4, script2::kObjectScript3Wrapper));
  wrapper.object()->setAs3Peer(v);
  return wrapper;
}

}  // namespace

// True means the value is already written and the base encoder must add nothing; false leaves it
// to the base encoder.
bool AmfDualAmf3Output::writeSpecial(Atom value) {
  if (!atomIsObject(value) || atomIsNull(value)) return false;
  if (isMovieClip(top_, value)) {
    // 0x00 is undefined in AMF3 only. In AMF0 that byte opens a number, so writeScript3Value uses
    // 0x06 for a clip there.
    uint8_t undefinedMarker = 0x00;
    write(&undefinedMarker, 1);
    return true;
  }
  auto* o = static_cast<ScriptObject*>(atomPointer(value));
  if (!top_->core()->rootMovieAboveVersion9() && dynamic_cast<DictionaryObject*>(o)) {
    writeAsObject(o);
    return true;
  }
  return false;
}

// Returns false whenever it does not throw, so the Atom is never filled. The error is raised
// inside the reader's containScriptErrors calls, which turn it into a stream error.
bool AmfDualAmf3Input::readSpecial(uint32_t marker, Atom*) {
  // 0x0D-0x10 the vectors, 0x11 the dictionary.
  if (marker >= 0x0D && marker <= 0x11 && !top_->core()->rootMovieAboveVersion9()) top_->throwRangeError(2006);
  return false;
}

// Encodings 0, 1 and 2 all become 0, anything from 3 up becomes 3. amf3_ starts empty and is later
// built over sink_, so sink_ must stay declared before it.
AmfDualWriter::AmfDualWriter(script2::Script2Runtime& rt, AmfHost& host, Toplevel* toplevel, ScriptObject* owner,
                             int32_t objectEncoding, bool allowStrictArrays)
    : AmfSerializer(rt, host, allowStrictArrays),
      top_(toplevel),
      owner_(owner),
      encoding_(objectEncoding < 3 ? 0 : 3),
      sink_(toplevel, stream()),
      amf0_(toplevel, stream(), allowStrictArrays),
      amf3_() {}

AmfDualWriter::~AmfDualWriter() = default;

// The integer 1 goes out as 11 04 01 with encoding 3, and as 00 3F F0 and six zero bytes with
// encoding 0.
void AmfDualWriter::writeScript3Value(Atom v) {
  if (stream().error()) return;
  auto write = [&] {
    if (encoding_ < 3) {
      if (isMovieClip(top_, v)) return stream().writeU8(0x06);
      return amf0_.writeValueAmf0(v);
    }
    if (!amf3_) amf3_.emplace(top_, sink_);
    stream().writeU8(0x11);
    amf3_->amfWriteValue(v);
    // Names and the 0x11 marker go straight to the stream, the encoder's bytes through sink_.
    // Anything the encoder still held would land behind the next direct write.
    amf3_->flush();
  };
  // Numbers, booleans, null and undefined run no script and cannot fail:
  // no exception frame for them once the AMF3 encoder exists (a frame per
  // member was a fifth of writing a large object of numbers).
  if ((encoding_ < 3 || amf3_) && (atomIsUndefined(v) || atomIsNull(v) || atomIsBoolean(v) ||
                                   atomIsInteger(v) || atomIsDouble(v))) {
    write();
    return;
  }
  bool ok = containScriptErrors(top_, write);
  if (!ok) {
    if (amf3_) amf3_->flush();
    stream().setError();
  }
}

// Names take this form in both encodings: "a" is 00 01 61 even when its value follows in AMF3.
void AmfDualWriter::writeScript3Name(String* name) {
  if (stream().error()) return;
  // A name runs no script: a name too long to write is the only failure,
  // answered without an exception frame per member.
  if (!amf0_.tryWriteNameUtf8(name)) stream().setError();
}

void AmfDualWriter::transferWrappedValue(Script2Value& value) { writeScript3Value(wrappedAtom(value)); }

// Member order matters: amf3_ reads from source_, and amf0_ takes both. Handing amf3_ to amf0_
// gives values after 0x11 one set of tables whichever path meets them, and keeps the readSpecial
// checks on both.
AmfDualReader::AmfDualReader(const uint8_t* bytes, uint32_t length, script2::Script2Runtime& rt, AmfHost& host,
                             Toplevel* toplevel, ScriptObject* owner, bool allowStrictArrays)
    : AmfSerializer(bytes, length, rt, host, allowStrictArrays),
      top_(toplevel),
      owner_(owner),
      source_(toplevel, stream()),
      amf3_(toplevel, source_),
      amf0_(toplevel, source_, &amf3_) {}

AmfDualReader::~AmfDualReader() = default;

// A failed read and a stored undefined return the same atom; only stream().error() tells them
// apart.
Atom AmfDualReader::readScript3Value() {
  Atom v = kUndefinedAtom;
  if (stream().error()) return v;
  if (!containScriptErrors(top_, [&] { v = amf0_.readValueAmf0(); })) {
    stream().setError();
    v = kUndefinedAtom;
  }
  return v;
}

// The 0x11 is already consumed here: of 11 04 05, amfReadValue sees 04 05 and the integer 5 is
// wrapped. On failure the value is a plain undefined, not a wrapper.
void AmfDualReader::transferWrappedValue(Script2Value& value) {
  Atom v = kUndefinedAtom;
  if (!containScriptErrors(top_, [&] { v = amf3_.amfReadValue(); })) {
    stream().setError();
    value = Script2Value::undefined();
    return;
  }
  value = wrap(runtime(), v);
}

// The marker is consumed before this call, so 0x10 is passed by hand to choose the typed form,
// whose body starts with the alias.
void AmfDualReader::readTypedObject(Script2Value& value) {
  Atom v = kUndefinedAtom;
  if (!containScriptErrors(top_, [&] { v = amf0_.readObjectAmf0(0x10); })) {
    stream().setError();
    value = Script2Value::undefined();
    return;
  }
  value = wrap(runtime(), v);
}

void AmfDualReader::transferXml(Script2Value& value) {
  Atom v = kUndefinedAtom;
  if (!containScriptErrors(top_, [&] { v = amf0_.readXmlDocumentAmf0(); })) {
    stream().setError();
    value = Script2Value::undefined();
    return;
  }
  value = wrap(runtime(), v);
}

// Walks up from the owner's own class, so a subclass of the three is recognised. The first match
// decides.
int32_t ownerObjectEncoding(Toplevel* toplevel, ScriptObject* owner) {
  if (!owner) return 3;
  for (Traits* t = owner->traits(); t; t = t->base()) {
    String* n = t->name();
    if (!n) continue;
    std::string name = utf8Text(n);
    if (name != "NetConnection" && name != "NetStream" && name != "SharedObject") continue;
    Atom e = kUndefinedAtom;
    // The property may be a getter that runs script, so a throw is contained and counts as 3.
    if (!containScriptErrors(toplevel, [&] { e = toplevel->getPublicProperty(owner->toAtom(), "objectEncoding"); })) return 3;
    // A value that is not a number counts as 3. NaN also ends as 3, because it does not compare
    // below 3.
    double d = atomIsInteger(e) ? double(atomGetInt(e)) : atomIsDouble(e) ? atomDoubleValue(e) : 3;
    return d < 3 ? 0 : 3;
  }
  return 3;
}

// The encoding is read once, here; a later change of the owner's property does not reach this
// writer. An owner without a toplevel still gets the plain serializer.
AmfSerializerHandle::AmfSerializerHandle(script2::Script2Runtime& rt, AmfHost& host, Toplevel* toplevel,
                                         ScriptObject* owner, bool allowStrictArrays) {
  if (owner && toplevel)
    writer_.emplace(rt, host, toplevel, owner, ownerObjectEncoding(toplevel, owner), allowStrictArrays);
  else
    plain_.emplace(rt, host, allowStrictArrays);
}

// No encoding is asked of the owner: the markers in the data decide the form.
AmfSerializerHandle::AmfSerializerHandle(const uint8_t* bytes, uint32_t length, script2::Script2Runtime& rt,
                                         AmfHost& host, Toplevel* toplevel, ScriptObject* owner,
                                         bool allowStrictArrays) {
  if (owner && toplevel)
    reader_.emplace(bytes, length, rt, host, toplevel, owner, allowStrictArrays);
  else
    plain_.emplace(bytes, length, rt, host, allowStrictArrays);
}

// Each constructor fills exactly one of the three, so plain_ is set when the other two are empty.
// The pointer leads into the handle and is valid only while it lives.
AmfSerializer* AmfSerializerHandle::serializer() {
  if (writer_) return &*writer_;
  if (reader_) return &*reader_;
  return &*plain_;
}

}  // namespace tq::amf
