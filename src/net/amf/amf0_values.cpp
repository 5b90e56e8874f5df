// The AMF0 encoding of script-3 values over the VM's data streams.
#include "net/amf/amf0_values.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gc/lists/managed_lists.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/amf/object_streams.h"
#include "vm/builtins/date/date_core.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq::amf {

namespace {

constexpr uint32_t kNumber = 0x00, kBoolean = 0x01, kString = 0x02, kObject = 0x03,
                   kNull = 0x05, kUndefined = 0x06, kReference = 0x07, kEcmaArray = 0x08, kObjectEnd = 0x09,
                   kStrictArray = 0x0A, kDate = 0x0B, kLongString = 0x0C, kUnsupported = 0x0D,
                   kXmlDocument = 0x0F, kTypedObject = 0x10, kAvmPlus = 0x11;
constexpr int kMaxDepth = 1024;

bool digitsOnly(String* s) {
  std::string t = utf8Text(s);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// The length of s when its units can go out as its UTF-8 bytes (8-bit, all
// below 0x80: names and most texts), else -1. Such text is copied straight
// into the stream; converting it first cost an allocation and a copy per
// name, the larger part of encoding a big object.
int64_t asciiLength(const String* s) {
  if (!s || !s->is8Bit()) return s ? -1 : 0;
  const uint8_t* p = s->chars8();
  const int32_t n = s->length();
  uint64_t high = 0;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {  // eight units a step
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    high |= w;
  }
  for (; i < n; ++i) high |= p[i];
  stringKeepAlive(s);
  return high & 0x8080808080808080ull ? -1 : n;
}

}  // namespace

void AmfStreamInput::read(void* buffer, uint32_t count) {
  if (count > stream_.remaining()) toplevel_->throwEOFError(2030);
  std::memcpy(buffer, stream_.buffer() + stream_.position(), count);
  stream_.setPosition(stream_.position() + int32_t(count));
}

// ---- writing ----

Amf0ValueWriter::Amf0ValueWriter(Toplevel* toplevel, AmfStream& out, bool allowStrictArrays)
    : top_(toplevel), core_(toplevel->core()), out_(out), written_(0), held_(toplevel->core()->collector()), allowStrictArrays_(allowStrictArrays) {}

void Amf0ValueWriter::writeValueAmf0(Atom v) { value(v, 0); }

void Amf0ValueWriter::writeNameUtf8(String* s) {
  if (!tryWriteNameUtf8(s)) top_->throwRangeError(2006);
}

bool Amf0ValueWriter::tryWriteNameUtf8(String* s) {
  const int64_t ascii = asciiLength(s);
  if (ascii >= 0) {
    if (ascii >= 65536) return false;
    putAscii(s, uint32_t(ascii), kAmfU16Length);
    return true;
  }
  std::string utf8 = utf8Text(s);
  // The u16 length cannot say more: refused rather than written cut short.
  if (utf8.size() >= 65536) return false;
  out_.writeString(utf8.data(), uint32_t(utf8.size()), kAmfU16Length);
  return true;
}

void Amf0ValueWriter::writeLongStringUtf8(String* s) {
  const int64_t ascii = asciiLength(s);
  if (ascii >= 0) return putAscii(s, uint32_t(ascii), kAmfU32Length);
  std::string utf8 = utf8Text(s);
  out_.writeString(utf8.data(), uint32_t(utf8.size()), kAmfU32Length);
}

void Amf0ValueWriter::putAscii(String* s, uint32_t n, int kind) {
  if (kind == kAmfU16Length)
    out_.writeU16(n);
  else
    out_.writeU32(n);
  if (n == 0) return;
  // Room first: growing the stream may ask the heap to free memory, so the
  // units are looked up only once nothing can move them.
  out_.ensureCapacity(n);
  out_.writeBytes(s->chars8(), n);
  stringKeepAlive(s);
}

void Amf0ValueWriter::writeObjectBody(ScriptObject* o) { body(o, 0); }

void Amf0ValueWriter::writeDynamicProperty(String* name, Atom v) {
  if (!name) top_->throwArgumentError(2007, {core_->newStringLatin1("name")});
  writeNameUtf8(name);
  value(v, dynamicDepth_);
}

void Amf0ValueWriter::value(Atom v, int depth) {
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
  if (atomIsString(v)) return string(static_cast<String*>(atomPointer(v)));
  if (!atomIsObject(v)) return out_.writeU8(kUnsupported);  // namespaces
  object(static_cast<ScriptObject*>(atomPointer(v)), depth);
}

void Amf0ValueWriter::string(String* s) {
  const int64_t ascii = asciiLength(s);
  if (ascii >= 0) {
    const bool longForm = ascii >= 65536;
    out_.writeU8(longForm ? kLongString : kString);
    return putAscii(s, uint32_t(ascii), longForm ? kAmfU32Length : kAmfU16Length);
  }
  std::string utf8 = utf8Text(s);
  bool longForm = utf8.size() >= 65536;
  out_.writeU8(longForm ? kLongString : kString);
  out_.writeString(utf8.data(), uint32_t(utf8.size()), longForm ? kAmfU32Length : kAmfU16Length);
}

bool Amf0ValueWriter::reference(ScriptObject* o) {
  // Indexes are stored plus one (0 is the map's "none").
  if (uintptr_t seen = written_.lookup(uintptr_t(o))) {
    if (seen - 1 > 0xFFFF) top_->throwRangeError(2006);
    out_.writeU8(kReference);
    out_.writeU16(uint32_t(seen - 1));
    return true;
  }
  written_.insert(uintptr_t(o), ++count_);
  held_.add(o);
  return false;
}

void Amf0ValueWriter::object(ScriptObject* o, int depth) {
  if (ScriptObject::isFunction(o)) return out_.writeU8(kUndefined);
  if (reference(o)) return;
  if (auto* date = dynamic_cast<DateObject*>(o)) {
    out_.writeU8(kDate);
    const double t = date->time();
    out_.writeDouble(t);
    // Minutes west of UTC at that instant (readers skip it).
    return out_.writeU16(std::isfinite(t) ? uint32_t(int32_t(date::timezoneOffset(t))) & 0xFFFF : 0);
  }
  if (XMLObject* x = XMLObject::asXML(o->toAtom())) {
    out_.writeU8(kXmlDocument);
    return writeLongStringUtf8(x->toXMLString());
  }
  if (depth >= kMaxDepth) top_->throwRangeError(2006);
  if (ArrayObject* a = o->toArrayObject()) {
    if (allowStrictArrays_ && strictArray(o)) {
      uint32_t n = a->getLengthProperty();
      out_.writeU8(kStrictArray);
      out_.writeU32(n);
      for (uint32_t i = 0; i < n; ++i) value(o->getUintProperty(i), depth + 1);
      return;
    }
    out_.writeU8(kEcmaArray);
    out_.writeU32(a->getLengthProperty());
  } else {
    String* alias = top_->getAliasForTraits(o->traits());
    if (alias && alias->length() > 0) {
      // A class registered under an alias: the reader makes that class.
      out_.writeU8(kTypedObject);
      writeNameUtf8(alias);
    } else {
      out_.writeU8(kObject);
    }
  }
  body(o, depth);
}

bool Amf0ValueWriter::strictArray(ScriptObject* a) {
  for (int32_t i = a->nextNameIndex(0); i > 0; i = a->nextNameIndex(i)) {
    Atom v = a->nextValue(i);
    if (atomIsObject(v) && !atomIsNull(v) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(v))))
      continue;
    if (!digitsOnly(core_->atomToString(a->nextName(i)))) return false;
  }
  return true;
}

void Amf0ValueWriter::body(ScriptObject* o, int depth) {
  Traits* t = o->traits();
  if (!o->toArrayObject() && t != top_->objectClass()->instanceTraits()) sealedMembers(o, t, depth);
  ScriptObject* writer = t->isDynamic() ? dynamicPropertyWriterOf(top_) : nullptr;
  if (writer) {
    // The process's dynamic property writer decides the dynamic members:
    // what it writes through its output comes here, nested one level in.
    struct Depth {
      int& at;
      int outer;
      ~Depth() { at = outer; }
    } restore{dynamicDepth_, dynamicDepth_};
    dynamicDepth_ = depth + 1;
    callDynamicPropertyWriter(top_, writer, o, this);
  }
  for (int32_t i = writer ? 0 : o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
    Atom v = o->nextValue(i);
    if (atomIsObject(v) && !atomIsNull(v) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(v))))
      continue;
    writeNameUtf8(core_->atomToString(o->nextName(i)));
    value(v, depth + 1);
  }
  out_.writeU16(0);
  out_.writeU8(kObjectEnd);
}

// The public variables and read-write accessors a class declares (none
// marked Transient), read through the object as script would.
void Amf0ValueWriter::sealedMembers(ScriptObject* o, Traits* t, int depth) {
  // A counted list: the getters run below may collect.
  CountedPointerList<String> names(core_->collector());
  forEachDescribedMember(top_, t, true, [&](const DescribedMember& d) {
    if (d.ns->uri() && d.ns->uri()->length() != 0) return true;
    if (d.transient) return true;
    if (d.kind == DescribedMember::kVariable || (d.kind == DescribedMember::kAccessor && d.readable && d.writable))
      names.add(core_->internString(d.name));
    return true;
  });
  Namespace* pub = top_->publicNamespace();
  for (uint32_t i = 0; i < names.length(); ++i) {
    String* n = names.get(i);
    Atom v = top_->getProperty(o->toAtom(), Multiname(pub, n), o->vtable());
    writeNameUtf8(n);
    value(v, depth + 1);
  }
}

// ---- reading ----

Amf0ValueReader::Amf0ValueReader(Toplevel* toplevel, DataInput& in, Amf3ObjectInput* amf3)
    : top_(toplevel), core_(toplevel->core()), in_(in), amf3_(amf3), read_(toplevel->core()->collector()) {}

Atom Amf0ValueReader::readValueAmf0(uint32_t* marker) { return value(0, marker); }

Atom Amf0ValueReader::readObjectAmf0(uint32_t marker) { return object(marker, 0); }

Atom Amf0ValueReader::readXmlDocumentAmf0() {
  String* xml = text(u32());
  ClassClosure* xmlClass = top_->builtinClass(XMLObject::kClassNumber);
  Atom argv[2] = {xmlClass->toAtom(), xml->toAtom()};
  Atom made = xmlClass->construct(1, argv);
  if (atomIsObject(made) && !atomIsNull(made)) read_.add(static_cast<ScriptObject*>(atomPointer(made)));
  return made;
}

Atom Amf0ValueReader::value(int depth, uint32_t* markerOut) {
  uint32_t marker = u8();
  if (markerOut) *markerOut = marker;
  return valueOfMarker(marker, depth);
}

Atom Amf0ValueReader::valueOfMarker(uint32_t marker, int depth) {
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
      DateObject* d = DateObject::create(top_, t);
      read_.add(d);
      return d->toAtom();
    }
    case kObject:
    case kTypedObject:
    case kEcmaArray:
      return object(marker, depth);
    case kXmlDocument:
      return readXmlDocumentAmf0();
    case kStrictArray: {
      uint32_t n = u32();
      if (n > in_.available()) top_->throwRangeError(2006);  // each element takes a byte
      if (depth >= kMaxDepth) top_->throwRangeError(2006);
      ArrayObject* a = newArrayOf(top_, n);
      read_.add(a);
      for (uint32_t i = 0; i < n; ++i) {
        Atom v = value(depth + 1, nullptr);
        a->push(1, &v);
      }
      return a->toAtom();
    }
    case kAvmPlus: {
      if (!amf3_) amf3_ = &ownAmf3_.emplace(top_, in_);
      return amf3_->amfReadValue();
    }
    default:
      top_->throwRangeError(2006);
  }
}

Atom Amf0ValueReader::object(uint32_t marker, int depth) {
  if (marker == kTypedObject) {
    // The class registered under the alias (Object when none is).
    ClassClosure* cls = top_->findClassByAliasName(text(u16()));
    if (cls == top_->objectClass()) return members(top_->objectClass()->constructNoArgsChecked(), depth, false);
    Atom argv[1] = {cls->toAtom()};
    Atom made = cls->construct(0, argv);
    if (!atomIsObject(made) || atomIsNull(made)) top_->throwRangeError(2006);
    return members(static_cast<ScriptObject*>(atomPointer(made)), depth, true);
  }
  if (marker == kEcmaArray) {
    u32();  // the count the writer claimed; the members end the array
    return members(newArrayOf(top_, 0), depth, false);
  }
  return members(top_->objectClass()->constructNoArgsChecked(), depth, false);
}

// `typed`: members go through the class's declarations (a sealed class
// refuses a name it lacks with its ReferenceError).
//
// The object ends where a value's marker is the end marker. The empty name
// is a name like any other: the writer gives an object's "" member as
// 00 00 and its value, and refusing that here would make the body it was
// written in unreadable.
Atom Amf0ValueReader::members(ScriptObject* o, int depth, bool typed) {
  if (depth >= kMaxDepth) top_->throwRangeError(2006);
  read_.add(o);
  for (;;) {
    const uint32_t n = u16();
    String* key = core_->internString(text(n));
    const uint32_t marker = u8();
    if (marker == kObjectEnd) {
      // Only the empty name ends the object; a named member has a value.
      if (n != 0) top_->throwRangeError(2006);
      break;
    }
    Atom v = valueOfMarker(marker, depth + 1);
    if (typed)
      top_->setProperty(o->toAtom(), Multiname(top_->publicNamespace(), key), v, o->vtable());
    else
      o->setAtomProperty(key->toAtom(), v);
  }
  return o->toAtom();
}

uint32_t Amf0ValueReader::u8() {
  uint8_t b;
  in_.read(&b, 1);
  return b;
}
uint32_t Amf0ValueReader::u16() {
  uint8_t b[2];
  in_.read(b, 2);
  return uint32_t(b[0]) << 8 | b[1];
}
uint32_t Amf0ValueReader::u32() {
  uint8_t b[4];
  in_.read(b, 4);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
double Amf0ValueReader::number() {
  uint8_t b[8];
  in_.read(b, 8);
  uint64_t bits = 0;
  for (uint8_t x : b) bits = bits << 8 | x;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
String* Amf0ValueReader::text(uint32_t n) {
  if (n > in_.available()) top_->throwEOFError(2030);  // before anything is sized by n
  std::string bytes(n, '\0');
  if (n) in_.read(bytes.data(), n);
  const char* p = bytes.data();
  int32_t len = int32_t(n);
  // A leading byte-order mark is not part of the text.
  if (n >= 3 && uint8_t(p[0]) == 0xEF && uint8_t(p[1]) == 0xBB && uint8_t(p[2]) == 0xBF) {
    p += 3;
    len -= 3;
  }
  return core_->newStringUTF8(p, len);
}

}  // namespace tq::amf
