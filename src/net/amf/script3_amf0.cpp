// The AMF0 encoding of script-3 values over the VM's data streams.
#include "net/amf/script3_amf0.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gc/lists/managed_lists.h"
#include "net/amf/amf_stream.h"
#include "net/amf/identity_map.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/amf/amf3.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/names/multiname.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

using amf::AmfStream;
using amf::ObjectIdentityMap;
using amf::kAmfU16Length;
using amf::kAmfU32Length;

constexpr uint32_t kNumber = 0x00, kBoolean = 0x01, kString = 0x02, kObject = 0x03, kNull = 0x05,
                   kUndefined = 0x06, kReference = 0x07, kEcmaArray = 0x08, kObjectEnd = 0x09,
                   kStrictArray = 0x0A, kDate = 0x0B, kLongString = 0x0C, kUnsupported = 0x0D,
                   kXmlDocument = 0x0F, kTypedObject = 0x10, kAvmPlus = 0x11;
constexpr int kMaxDepth = 1024;

class Amf0Writer {
 public:
  explicit Amf0Writer(Toplevel* toplevel) : top_(toplevel), core_(toplevel->core()), written_(0) {}

  void value(Atom v, int depth) {
    if (atomIsUndefined(v)) return out_.writeU8(kUndefined);
    if (atomIsNull(v) || v == kNullStringAtom) return out_.writeU8(kNull);
    if (atomIsBoolean(v)) {
      out_.writeU8(kBoolean);
      return out_.writeU8(v == kTrueAtom ? 1 : 0);
    }
    if (atomIsInteger(v) || atomIsDouble(v)) {
      out_.writeU8(kNumber);
      return out_.writeDouble(atomIsInteger(v) ? double(atomGetInt(v)) : atomDoubleValue(v));
    }
    if (atomIsString(v)) return string(static_cast<String*>(atomPointer(v)), true);
    if (!atomIsObject(v)) return out_.writeU8(kUndefined);  // namespaces and the like
    object(static_cast<ScriptObject*>(atomPointer(v)), depth);
  }

  void flushTo(DataOutput* out) {
    if (out_.position() > 0) out->write(out_.buffer(), uint32_t(out_.position()));
  }

 private:
  void string(String* s, bool marker) {
    std::string utf8 = utf8Text(s);
    bool longForm = utf8.size() >= 65536;
    if (marker) out_.writeU8(longForm ? kLongString : kString);
    out_.writeString(utf8.data(), uint32_t(utf8.size()), longForm ? kAmfU32Length : kAmfU16Length);
  }

  void name(String* s) {
    std::string utf8 = utf8Text(s);
    // A member name has the short form only.
    if (utf8.size() >= 65536) top_->throwRangeError(2006);
    out_.writeString(utf8.data(), uint32_t(utf8.size()), kAmfU16Length);
  }

  void object(ScriptObject* o, int depth) {
    if (ScriptObject::isFunction(o)) return out_.writeU8(kUndefined);
    if (auto* date = dynamic_cast<DateObject*>(o)) {
      out_.writeU8(kDate);
      out_.writeDouble(date->time());
      return out_.writeU16(0);
    }
    if (XMLObject* x = XMLObject::asXML(o->toAtom())) {
      // An XML document: its text in the long form; not a counted object.
      out_.writeU8(kXmlDocument);
      std::string utf8 = utf8Text(x->toXMLString());
      return out_.writeString(utf8.data(), uint32_t(utf8.size()), kAmfU32Length);
    }
    // Indexes are stored plus one (0 is the map's "none").
    if (uintptr_t seen = written_.lookup(uintptr_t(o))) {
      if (seen - 1 > 0xFFFF) top_->throwRangeError(2006);
      out_.writeU8(kReference);
      return out_.writeU16(uint32_t(seen - 1));
    }
    if (depth >= kMaxDepth) top_->throwRangeError(2006);
    written_.insert(uintptr_t(o), ++count_);
    if (ArrayObject* a = o->toArrayObject()) {
      out_.writeU8(kEcmaArray);
      out_.writeU32(a->getLengthProperty());
    } else {
      Traits* t = o->traits();
      String* alias = top_->getAliasForTraits(t);
      if (alias && alias->length() > 0) {
        // A class registered under an alias: the reader makes that class.
        out_.writeU8(kTypedObject);
        name(alias);
      } else {
        out_.writeU8(kObject);
      }
      if (t != top_->objectClass()->instanceTraits()) sealedMembers(o, t, depth);
    }
    for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
      name(core_->atomToString(o->nextName(i)));
      value(o->nextValue(i), depth + 1);
    }
    out_.writeU16(0);
    out_.writeU8(kObjectEnd);
  }

  // The public variables and read-write accessors a class declares (none
  // marked Transient), read through the object as script would.
  void sealedMembers(ScriptObject* o, Traits* t, int depth) {
    std::vector<String*> names;
    forEachDescribedMember(top_, t, true, [&](const DescribedMember& d) {
      if (d.ns->uri() && d.ns->uri()->length() != 0) return true;
      if (d.transient) return true;
      if (d.kind == DescribedMember::kVariable || (d.kind == DescribedMember::kAccessor && d.readable && d.writable))
        names.push_back(core_->internString(d.name));
      return true;
    });
    // The names are interned, so the interning table keeps them alive.
    Namespace* pub = top_->publicNamespace();
    for (String* n : names) {
      Atom v = top_->getProperty(o->toAtom(), Multiname(pub, n), o->vtable());
      name(n);
      value(v, depth + 1);
    }
  }

  Toplevel* top_;
  ScriptCore* core_;
  AmfStream out_;
  // Objects written and their indexes: the identity map holds pointers only
  // during one call, to objects reachable from the value written.
  ObjectIdentityMap written_;
  uintptr_t count_ = 0;
};

class Amf0Reader {
 public:
  Amf0Reader(Toplevel* toplevel, ScriptObject* input, DataInput* in)
      : top_(toplevel), core_(toplevel->core()), input_(input), in_(in), read_(toplevel->core()->collector()) {}

  Atom value(int depth) {
    uint32_t marker = u8();
    switch (marker) {
      case kNumber:
        return atomFromDouble(core_->collector(), number());
      case kBoolean:
        return u8() ? kTrueAtom : kFalseAtom;
      case kString:
        return text(u16())->toAtom();
      case kLongString:
        return text(u32())->toAtom();
      case kNull:
        return kNullObjectAtom;
      case kUndefined:
      case kUnsupported:
        return kUndefinedAtom;
      case kReference: {
        uint32_t index = u16();
        if (index >= read_.length()) top_->throwRangeError(2006);
        return read_.get(index)->toAtom();
      }
      case kDate: {
        double t = number();
        u16();  // the time zone, which the value does not keep
        return DateObject::create(top_, t)->toAtom();
      }
      case kObject:
        return members(top_->objectClass()->constructNoArgsChecked(), depth);
      case kTypedObject: {
        // The class registered under the alias (Object when none is).
        ClassClosure* cls = top_->findClassByAliasName(text(u16()));
        if (cls == top_->objectClass()) return members(top_->objectClass()->constructNoArgsChecked(), depth);
        Atom argv[1] = {cls->toAtom()};
        Atom made = cls->construct(0, argv);
        if (!atomIsObject(made) || atomIsNull(made)) top_->throwRangeError(2006);
        return members(static_cast<ScriptObject*>(atomPointer(made)), depth, true);
      }
      case kXmlDocument: {
        String* xml = text(u32());
        ClassClosure* xmlClass = top_->builtinClass(XMLObject::kClassNumber);
        Atom argv[2] = {xmlClass->toAtom(), xml->toAtom()};
        return xmlClass->construct(1, argv);
      }
      case kEcmaArray: {
        u32();  // the count the writer claimed; the members end the array
        return members(newArrayOf(top_, 0), depth);
      }
      case kStrictArray: {
        uint32_t n = u32();
        if (n > in_->available()) top_->throwRangeError(2006);  // each element takes a byte
        if (depth >= kMaxDepth) top_->throwRangeError(2006);
        ArrayObject* a = newArrayOf(top_, n);
        read_.add(a);
        for (uint32_t i = 0; i < n; ++i) {
          Atom v = value(depth + 1);
          a->push(1, &v);
        }
        return a->toAtom();
      }
      case kAvmPlus:
        return top_->readObject(3, input_);
      default:
        top_->throwRangeError(2006);
    }
  }

 private:
  // `typed`: members go through the class's declarations (a sealed class
  // refuses a name it lacks with its ReferenceError).
  Atom members(ScriptObject* o, int depth, bool typed = false) {
    if (depth >= kMaxDepth) top_->throwRangeError(2006);
    read_.add(o);
    for (;;) {
      uint32_t n = u16();
      if (n == 0) {
        uint32_t end = u8();
        if (end == kObjectEnd) break;
        top_->throwRangeError(2006);
      }
      String* key = core_->internString(text(n));
      Atom v = value(depth + 1);
      if (typed)
        top_->setProperty(o->toAtom(), Multiname(top_->publicNamespace(), key), v, o->vtable());
      else
        o->setAtomProperty(key->toAtom(), v);
    }
    return o->toAtom();
  }

  uint32_t u8() {
    uint8_t b;
    in_->read(&b, 1);
    return b;
  }
  uint32_t u16() {
    uint8_t b[2];
    in_->read(b, 2);
    return uint32_t(b[0]) << 8 | b[1];
  }
  uint32_t u32() {
    uint8_t b[4];
    in_->read(b, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  double number() {
    uint8_t b[8];
    in_->read(b, 8);
    uint64_t bits = 0;
    for (uint8_t x : b) bits = bits << 8 | x;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  String* text(uint32_t n) {
    if (n > in_->available()) top_->throwEOFError(2030);  // before anything is sized by n
    std::string bytes(n, '\0');
    if (n) in_->read(bytes.data(), n);
    return core_->newStringUTF8(bytes.data(), int32_t(n));
  }

  Toplevel* top_;
  ScriptCore* core_;
  ScriptObject* input_;
  DataInput* in_;
  // Objects and arrays read, by index (a traced list).
  PointerList<ScriptObject> read_;
};

const Amf0ObjectCodec kCodec = {&readScript3Amf0, &writeScript3Amf0};

}  // namespace

Atom readScript3Amf0(Toplevel* toplevel, ScriptObject* input) {
  DataInput* in = dataInputOf(input);
  if (!in) toplevel->throwArgumentError(2004);
  Amf0Reader reader(toplevel, input, in);
  return reader.value(0);
}

void writeScript3Amf0(Toplevel* toplevel, ScriptObject* output, Atom value) {
  DataOutput* out = dataOutputOf(output);
  if (!out) toplevel->throwArgumentError(2004);
  Amf0Writer writer(toplevel);
  writer.value(value, 0);
  writer.flushTo(out);
}

void installScript3Amf0Codec() { registerAmf0ObjectCodec(&kCodec); }

}  // namespace tq
