/*
 * Turns script-2 values into AMF0 bytes and AMF0 bytes back into values. A call enters through
 * serialize or serializeMember, and transferValue sends it to writeValue or readValue by the
 * stream's direction; both recurse through writeObject and readObject for members. Writer and
 * reader share a numbering rule: objects, arrays and XML documents take the next reference index
 * before their contents are handled, so a later reference marker names the same object on both
 * sides. While writing, that index is also stored on the object itself, and resetReferences has to
 * take it off again. Failures are kept as the stream's error state, which the member loops test,
 * not reported by return value.
 */
#include "net/amf/amf_serializer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gc/lists/managed_lists.h"
#include "net/amf/amf_host.h"
#include "net/amf/identity_map.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::amf {

using namespace tq::script2;

// The reference table: counted entries in collected storage, traced through
// the holder, which a root of the serializer keeps.
class AmfReferenceTable : public GCTraceableObject {
 public:
  explicit AmfReferenceTable(Collector* c) : list(c, 16) {}
  // The list and both names are reachable for the collector through this holder, so a field added
  // here that refers to collected storage has to be traced here too.
  bool gcTrace(Collector* c, size_t) override {
    list.trace(c);
    constructorName.trace(c);
    hiddenConstructorName.trace(c);
    return false;
  }
  // A slot's position is the index used on the wire; null marks a slot that was padded and not
  // filled.
  CountedPointerList<Script2Object> list;
  // The two names a typed object's class is found under, interned once per
  // serializer (every object asks) and kept alive here.
  GCMember<Script2String> constructorName;
  GCMember<Script2String> hiddenConstructorName;
};

namespace {

// A std::malloc'd text freed at scope end.
struct OwnedText {
  // Takes over the pointer. Null is allowed: it reads as an empty text of length 0, and freeing it
  // does nothing.
  explicit OwnedText(char* t) : text(t) {}
  ~OwnedText() { std::free(text); }
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  const char* c_str() const { return text ? text : ""; }
  uint32_t length() const { return text ? uint32_t(std::strlen(text)) : 0; }
  char* text;
};

// The low three bits of a word are its type tag. Words of another type give null, so callers can
// test the result instead of the tag.
Script2Object* objectOf(uintptr_t w) {
  return (w & 7) == kTagObject ? static_cast<Script2Object*>(wordPointer(w)) : nullptr;
}

// The word is unwrapped first, because a member's stored word may be a wrapper whose own tag says
// nothing about the value inside.
bool isNativeFunctionWord(uintptr_t w) {
  Script2Object* o = objectOf(unwrapWord(w));
  return o && o->isFunction();
}

// Text of ASCII characters other than NUL is itself in every encoding the
// text conversion may choose (the code page or UTF-8), and no NUL cuts it
// short: such a string (up to the buffer's size) is copied from its units
// into out. False, nothing promised, otherwise.
constexpr uint32_t kAsciiTextBuffer = 256;
// Out receives no terminating NUL, so it must be used together with length. A string of 256 units
// still fits; one of 257 is refused before anything is copied. On false, out may already hold the
// first part of the string.
bool asciiText(Script2String* s, char* out, uint32_t* length) {
  const uint32_t n = s->length();
  if (n > kAsciiTextBuffer) return false;
  const char16_t* c = n ? s->chars() : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    if (c[i] == 0 || c[i] >= 0x80) return false;
    out[i] = char(c[i]);
  }
  *length = n;
  return true;
}

// The interned name of a member name read from the data. ASCII text reads
// to the same units whichever decoding the movie's version picks (UTF-8, or
// the system code page, whose lead bytes are never ASCII), so it is looked
// up from those units without making a string first; the text ends at its
// first NUL either way.
Script2String* internReadName(Script2Runtime& rt, const char* text) {
  const size_t n = std::strlen(text);
  char16_t units[kAsciiTextBuffer];
  if (n > kAsciiTextBuffer) return rt.names().newMovieString(text);
  for (size_t i = 0; i < n; ++i) {
    // The cast to uint8_t matters where char is signed: a byte such as 0xC3 would otherwise
    // compare as negative and pass for ASCII.
    if (uint8_t(text[i]) >= 0x80) return rt.names().newMovieString(text);
    units[i] = char16_t(text[i]);
  }
  return rt.names().internChars(units, uint32_t(n));
}

// -1 stands both for an object without extras and for one not entered in the table, so callers
// test for an index of 0 or more.
int32_t serializationIndexOf(Script2Object* o) {
  Script2ObjectExtras* e = o->extras();
  return e ? e->serializationIndex : -1;
}

}  // namespace

// --- host defaults -------------------------------------------------------------

int32_t AmfHost::timeZoneOffsetMinutes(double time) {
  // Rejects NaN, the infinities and huge values before the cast below, since converting a double
  // that time_t cannot hold is undefined.
  if (!std::isfinite(time) || std::fabs(time) > 8.64e15) return 0;
  // Rounds down, not toward zero, so an instant before 1970 falls in the right second: -1 ms
  // becomes second -1, not 0.
  std::time_t t = std::time_t(std::floor(time / 1000.0));
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  // tm_gmtoff is seconds east of UTC, hence the sign change: 7200 (two hours ahead) gives -120,
  // and 19800 gives -330.
  return int32_t(-local.tm_gmtoff / 60);
}

void AmfHost::construct(Script2Object* constructor, Script2Object* self) {
  Script2Runtime* rt = self->runtime();
  if (!rt) return;
  Script2Value ctor = Script2Value::fromWord(constructor->toAtom());
  if (Script2Member* p = constructor->findMemberByCString("prototype"))
    self->setProto(Script2Value::fromWord(p->value.word()), kAttrDontEnum);
  // The hidden attribute keeps this record out of the written members, while typedClassName can
  // still find it by name.
  self->setMemberByName("__constructor__", ctor, kAttrDontEnum | kAttrDontDelete);
  ValueStack& stack = rt->argumentStack();
  uint32_t before = stack.length();
  if (rt->host().callFunction(constructor, self, 0)) rt->host().invalidateLookupCaches(false);
  // Brings the argument stack back to its height before the call, so that what the call left there
  // does not shift the entries of an outer call.
  if (stack.length() > before) stack.drop(stack.length() - before);
}

// --- construction --------------------------------------------------------------

AmfSerializer::AmfSerializer(Script2Runtime& rt, AmfHost& host, bool allowStrictArrays)
    : rt_(rt),
      host_(host),
      table_(rt.collector(), new (rt.collector()) AmfReferenceTable(rt.collector())),
      allowStrictArrays_(allowStrictArrays) {}

AmfSerializer::AmfSerializer(const uint8_t* bytes, uint32_t length, Script2Runtime& rt,
                             AmfHost& host, bool allowStrictArrays)
    : stream_(bytes, length),
      rt_(rt),
      host_(host),
      table_(rt.collector(), new (rt.collector()) AmfReferenceTable(rt.collector())),
      allowStrictArrays_(allowStrictArrays) {}

// Objects outlive the serializer, so their indexes are cleared here even when the last call was
// made without a reset.
AmfSerializer::~AmfSerializer() {
  resetReferences();
  table_->list.release();
}

// Ends one numbering run. An index left on an object would make writeValue emit a reference to
// something the next data does not contain. Reading stores no index on objects, so there only the
// list and the count are cleared.
void AmfSerializer::resetReferences() {
  CountedPointerList<Script2Object>& list = table_->list;
  uint32_t n = std::min<uint32_t>(uint32_t(referenceCount_), list.length());
  if (writing()) {
    for (uint32_t i = 0; i < n; ++i)
      if (Script2Object* o = list.get(i)) o->setSerializationIndex(-1);
  }
  if (!list.isEmpty()) list.clear();
  referenceCount_ = 0;
}

// Pads with null up to index and then sets the slot, so an index past the end is accepted.
void AmfSerializer::enterReference(Script2Object* o, int32_t index) {
  CountedPointerList<Script2Object>& list = table_->list;
  while (list.length() <= uint32_t(index)) list.add(nullptr);
  list.set(uint32_t(index), o);
}

// Assigns the next index in the table but leaves the object unmarked. Writers must store the
// returned index on the object themselves; readers need no mark.
int32_t AmfSerializer::enterNew(Script2Object* o) {
  int32_t index = referenceCount_;
  enterReference(o, index);
  ++referenceCount_;
  return index;
}

int32_t AmfSerializer::enterObject(Script2Object* o) {
  int32_t index = enterNew(o);
  if (writing()) o->setSerializationIndex(index);
  return index;
}

// --- entry points --------------------------------------------------------------

int AmfSerializer::serialize(Script2Value& value, bool reset) {
  // With reset false the table stays filled, so a following value can refer back to objects of
  // this one. The other side must then keep its table over the same values.
  int marker = transferValue(nullptr, value);
  if (reset) resetReferences();
  return marker;
}

int AmfSerializer::serializeMember(Script2Value& name, Script2Value& value, bool reset) {
  int marker = transferValue(&name, value);
  if (reset) resetReferences();
  return marker;
}

int AmfSerializer::transferValue(Script2Value* name, Script2Value& value) {
  return writing() ? writeValue(name, value) : readValue(name, value);
}

// --- writing --------------------------------------------------------------------

void AmfSerializer::writeName(const Script2Value& name) {
  // A name of ASCII characters is its own text in every encoding the
  // conversion below may choose: written from its units without the copy.
  char ascii[kAsciiTextBuffer];
  uint32_t n = 0;
  if (Script2String* s = name.string(); s && asciiText(s, ascii, &n)) {
    stream_.writeString(ascii, n, kAmfU16Length);
    return;
  }
  OwnedText text(toCString(rt_, name));
  stream_.writeString(text.c_str(), text.length(), kAmfU16Length);
}

// Looks for "constructor" along the whole prototype chain, and for "__constructor__" only when the
// first is found nowhere. The first hit decides: if "constructor" holds a number, the object is
// untyped whatever "__constructor__" holds. The returned text belongs to the constructor's extras
// and must not be freed.
const char* AmfSerializer::typedClassName(Script2Object* o) {
  AmfReferenceTable* table = table_.get();
  // Both names are set together, so testing one is enough.
  if (!table->constructorName.get()) {
    table->constructorName.set(rt_.collector(), table, rt_.intern("constructor"));
    table->hiddenConstructorName.set(rt_.collector(), table, rt_.intern("__constructor__"));
  }
  Script2Value names[2] = {Script2Value::fromName(table->constructorName.get()),
                           Script2Value::fromName(table->hiddenConstructorName.get())};
  for (const Script2Value& n : names) {
    Script2Member* m = nullptr;
    int depth = 0;
    // The depth limit ends the walk on a prototype chain that loops back on itself.
    for (Script2Object* p = o; p && !m && depth < kMaxChain; p = p->getProto(), ++depth)
      m = p->findMemberCurrent(n);
    if (!m) continue;
    Script2Object* ctor = objectOf(unwrapWord(m->value.word()));
    if (!ctor) return nullptr;  // a constructor that is no object: untyped
    Script2ObjectExtras* e = ctor->extras();
    const char* registered = e ? e->registeredName : nullptr;
    if (registered && host_.registeredClass(registered)) return registered;
    return nullptr;
  }
  return nullptr;
}

// A strict array spells out every index up to its length, so a sparse
// array (a length of millions over a few members, which one ECMA array
// header can claim) would be written as millions of undefined markers. Such
// arrays go in the ECMA form, which reads back to the same array.
bool AmfSerializer::isDense(Script2Object* a) {
  // An array with 10 members counts as dense up to length 84 (10 * 2 + 64); at 85 it goes out in
  // the ECMA form. The 64-bit arithmetic keeps the doubling from overflowing.
  return int64_t(a->getLength()) <= int64_t(a->used()) * 2 + 64;
}

// Tells whether a strict array would lose a member, since that form carries no names. Hidden
// members and native functions are passed over because writeObject does not write them under their
// names either.
bool AmfSerializer::hasNonIndexMember(Script2Object* a) {
  Script2MemberIterator it(a);
  while (Script2Member* m = it.next()) {
    if ((m->attributes() & kAttrDontEnum) || isNativeFunctionWord(m->value.word())) continue;
    Script2String* n = m->name();
    const char16_t* c = n->chars();
    for (uint32_t i = 0; i < n->length(); ++i)
      if (c[i] < u'0' || c[i] > u'9') return true;
  }
  return false;
}

// Works in two steps: the first switch picks the marker and prepares any text, the second writes
// the payload. Name, marker and payload must go out in that order, because readValue takes them in
// that order.
int AmfSerializer::writeValue(const Script2Value* name, const Script2Value& value) {
  uintptr_t w = value.unwrapped();
  int marker = kAmfUnsupported;
  Script2Object* object = nullptr;
  char* text = nullptr;  // owned, or null when the text is in ascii
  char ascii[kAsciiTextBuffer];
  const char* textView = nullptr;
  uint32_t textLength = 0;
  switch (w & 7) {
    case kTagInt:
    case kTagDouble:
      marker = kAmfNumber;
      break;
    case kTagClip:
      marker = kAmfUndefined;
      break;
    case kTagConst:
      marker = w == kWordUndefined ? kAmfUndefined
               : w == kWordNull    ? kAmfNull
               : (w == kWordTrue || w == kWordFalse) ? kAmfBoolean
                                                     : kAmfUnsupported;
      break;
    case kTagString:
    case kTagName:
      if (Script2String* s = value.string(); s && asciiText(s, ascii, &textLength)) {
        textView = ascii;
      } else {
        text = toCString(rt_, value);
        textView = text;
        textLength = uint32_t(std::strlen(text));
      }
      // A 16-bit length holds at most 65535, so a text of 65536 bytes is the first to need the
      // long form. The count is of encoded bytes, not of string units.
      marker = textLength < 65536 ? kAmfString : kAmfLongString;
      break;
    case kTagObject:
      object = objectOf(w);
      if (!object) {
        marker = kAmfUndefined;
      } else if (serializationIndexOf(object) >= 0) {
        // The object already has an index from this run. This test comes before the choice by
        // kind, so shared objects are written once and cycles end.
        marker = kAmfReference;
      } else {
        switch (object->kind()) {
          case kObjectPlain:
            marker = typedClassName(object) ? kAmfTypedObject : kAmfObject;
            break;
          case kObjectArray:
            marker = allowStrictArrays_ && !hasNonIndexMember(object) && isDense(object)
                         ? kAmfStrictArray
                         : kAmfEcmaArray;
            break;
          case 8:  // date
            marker = kAmfDate;
            break;
          case 10:  // XML document
            marker = kAmfXmlDocument;
            break;
          case kObjectScript3Wrapper: {
            // This path returns before the common code below, so the member name has to be written
            // here.
            if (name) writeName(*name);
            Script2Value copy = value;
            transferWrappedValue(copy);
            return kAmfSwitchToAmf3;
          }
          default:
            marker = kAmfUnsupported;
        }
      }
      break;
    default:
      break;
  }
  // From here the converted text is freed on every way out; the ASCII case leaves text null.
  OwnedText owned(text);
  if (name) writeName(*name);
  stream_.writeU8(uint32_t(marker));
  switch (marker) {
    case kAmfNumber:
      // The wire has one number form, an 8-byte double, so tagged integers are widened.
      stream_.writeDouble((w & 7) == kTagInt ? double(value.intValue()) : value.doubleValue());
      break;
    case kAmfBoolean:
      stream_.writeU8(w == kWordTrue ? 1 : 0);
      break;
    case kAmfString:
      stream_.writeString(textView, textLength, kAmfU16Length);
      break;
    case kAmfLongString:
      stream_.writeString(textView, textLength, kAmfU32Length);
      break;
    case kAmfReference: {
      int32_t index = serializationIndexOf(object);
      // A 16-bit index cannot name the 65,537th object: refuse rather than
      // let a reader resolve it to an earlier one.
      if (index > 0xFFFF) stream_.setError();
      stream_.writeU16(uint32_t(index) & 0xFFFF);
      break;
    }
    case kAmfDate:
      writeDate(object);
      break;
    case kAmfXmlDocument: {
      // transferXml serves both directions and takes a value it may assign to, so it gets a copy
      // of the const argument.
      Script2Value copy = value;
      transferXml(copy);
      break;
    }
    case kAmfObject:
    case kAmfEcmaArray:
    case kAmfStrictArray:
    case kAmfTypedObject:
      writeObject(marker, object);
      break;
    default:
      break;
  }
  return marker;
}

// Dates take no reference index here or in readDate, so the numbering agrees. A date met twice is
// written out twice.
void AmfSerializer::writeDate(Script2Object* o) {
  double t = 0;
  if (!host_.dateTime(o, &t)) t = 0;
  stream_.writeDouble(t);
  // The mask keeps the low 16 bits of a signed offset: -120 goes out as 0xFF88.
  stream_.writeU16(uint32_t(host_.timeZoneOffsetMinutes(t)) & 0xFFFF);
}

void AmfSerializer::writeObject(int marker, Script2Object* o) {
  // Members recurse through writeValue, so this bounds the native stack used by deeply nested
  // data.
  if (depth_ >= kAmfMaxDepth) {
    stream_.setError();
    return;
  }
  ++depth_;
  Script2Value keep = Script2Value::fromWord(o->toAtom());
  // Must come before any member is written: an object that holds itself then finds its index set,
  // and the inner occurrence becomes a reference.
  o->setSerializationIndex(enterNew(o));
  if (marker == kAmfEcmaArray || marker == kAmfStrictArray)
    stream_.writeU32(uint32_t(o->getLength()));
  if (marker == kAmfTypedObject) {
    const char* className = typedClassName(o);
    stream_.writeString(className ? className : "", kAmfU16Length);
  }
  if (marker == kAmfStrictArray) {
    int32_t length = o->getLength();
    for (int32_t i = 0; i < length && !stream_.error(); ++i) {
      Script2Member* m = o->findMemberCurrent(Script2Value::fromName(rt_.names().indexName(i)));
      if (!m || (m->attributes() & kAttrDontEnum) || isNativeFunctionWord(m->value.word())) {
        // Holes, hidden members and native functions still take their place, since elements are
        // found by position alone: a gap between 1 and 3 is written as number, undefined, number.
        stream_.writeU8(kAmfUndefined);
        continue;
      }
      Script2Value v = Script2Value::fromWord(m->value.word());
      writeValue(nullptr, v);
    }
    // A strict array ends by its count, so it has no empty name or end marker.
    --depth_;
    return;
  }
  // Own members in member order, then each prototype's; a name already
  // written (by the player's case rule) hides the later ones.
  ObjectIdentityMap written(16);
  bool caseSensitive = rt_.caseSensitive();
  int chain = 0;
  // Inherited members are written as if they were the object's own, so the reader gets one flat
  // object. The chain limit also ends a looping prototype chain.
  for (Script2Object* p = o; p && chain < kMaxChain && !stream_.error();
       p = p->getProto(), ++chain) {
    Script2MemberIterator it(p);
    while (Script2Member* m = it.next()) {
      if (m->attributes() & kAttrDontEnum) continue;
      if (isNativeFunctionWord(m->value.word())) continue;
      Script2String* n = m->name();
      // Without case sensitivity, names that differ only in case share one lower-case twin, so
      // "Name" on the object hides "name" on its prototype. Names without a twin stand for
      // themselves.
      Script2String* key = caseSensitive || !n->lowerTwin() ? n : n->lowerTwin();
      if (written.lookup(reinterpret_cast<uintptr_t>(key))) continue;
      written.insert(reinterpret_cast<uintptr_t>(key), 1);
      Script2Value name = m->nameValue();
      Script2Value v = Script2Value::fromWord(m->value.word());
      writeValue(&name, v);
      if (stream_.error()) break;
    }
  }
  // A name of length zero followed by the end marker closes the member list; readObject reads this
  // pair like any other member and stops on the marker.
  stream_.writeU16(0);
  stream_.writeU8(kAmfObjectEnd);
  --depth_;
}

// Refuses the value by putting the stream in error, which also stops the member loops around it.
void AmfSerializer::transferWrappedValue(Script2Value&) { stream_.setError(); }

void AmfSerializer::readTypedObject(Script2Value& value) { transferObject(kAmfTypedObject, value); }

void AmfSerializer::transferXml(Script2Value& value) {
  Script2XmlCodec* codec = host_.xmlCodec();
  if (writing()) {
    Script2Object* o = value.object();
    // The document takes its index before its text is made, matching the reading branch below,
    // which enters the object before it reads the text.
    o->setSerializationIndex(enterNew(o));
    OwnedText text(codec ? codec->documentText(o) : toCString(rt_, value));
    stream_.writeString(text.c_str(), text.length(), kAmfU32Length);
    return;
  }
  Script2Value v = Script2Value::newObject(rt_);
  Script2Object* o = v.object();
  host_.giveClass(o, "XML");
  // The object is entered even if reading or parsing the text fails, so the indexes of later
  // objects do not shift.
  enterNew(o);
  AmfText text = stream_.readString(kAmfU32Length);
  // The text has been read by now even without a codec, so the stream stands at the next value;
  // the object then stays unparsed.
  if (codec && !stream_.error()) codec->parseInto(o, text.c_str(), text.length());
  value = std::move(v);
}

void AmfSerializer::transferObject(int marker, Script2Value& value) {
  if (writing()) {
    // A value that is no object writes nothing here, not even a marker.
    if (Script2Object* o = value.object()) writeObject(marker, o);
    return;
  }
  readObject(marker, value);
}

// --- reading --------------------------------------------------------------------

int AmfSerializer::readValue(Script2Value* name, Script2Value& value) {
  int version = rt_.movieVersion();
  if (name) {
    AmfText text = stream_.readString(kAmfU16Length);
    *name = Script2Value::fromName(internReadName(rt_, text.c_str()));
  }
  // The marker is returned as read, also when no case handles it. The end marker relies on this:
  // it falls to the default, leaves value alone and is recognised by readObject.
  int marker = int(stream_.readU8());
  switch (marker) {
    case kAmfNumber:
      value = Script2Value::fromSignedNumber(rt_, stream_.readDouble());
      break;
    case kAmfBoolean:
      value = Script2Value::fromBoolean(stream_.readU8() != 0);
      break;
    case kAmfString:
    case kAmfMovieClip: {
      AmfText text = stream_.readString(kAmfU16Length);
      value = Script2Value::fromCString(rt_, text.c_str(), version);
      break;
    }
    case kAmfLongString: {
      AmfText text = stream_.readString(kAmfU32Length);
      value = Script2Value::fromCString(rt_, text.c_str(), version);
      break;
    }
    case kAmfNull:
      value.setNull();
      break;
    case kAmfUndefined:
    case kAmfUnsupported:
      value.release();
      break;
    case kAmfReference: {
      uint32_t index = stream_.readU16();
      CountedPointerList<Script2Object>& list = table_->list;
      // An index past the table, or one whose slot is null, leaves value as the caller passed it.
      // References can reach back only to objects already entered, including those still being
      // filled.
      if (!stream_.error() && index < list.length())
        if (Script2Object* o = list.get(index)) value = Script2Value::fromObject(rt_, o);
      break;
    }
    case kAmfDate:
      readDate(value);
      break;
    case kAmfObject:
    case kAmfEcmaArray:
    case kAmfStrictArray:
      transferObject(marker, value);
      break;
    case kAmfTypedObject:
      readTypedObject(value);
      break;
    case kAmfXmlDocument:
      transferXml(value);
      break;
    case kAmfSwitchToAmf3:
      transferWrappedValue(value);
      break;
    default:
      break;
  }
  return marker;
}

void AmfSerializer::readDate(Script2Value& value) {
  double t = stream_.readDouble();
  stream_.readU16();  // the writer's time-zone offset: not needed
  Script2Value d = host_.newDate();
  // The time and offset have been read before this point, so a host without a date class yields
  // undefined and the stream stays in step.
  if (Script2Object* o = d.object(); o && o->kind() == 8) host_.setDateTime(o, t);
  value = std::move(d);
}

// Creates the empty object or array first, enters it in the table, hands it to the caller, and
// then fills it. A failure halfway therefore leaves the part read so far in value, with the stream
// in error.
void AmfSerializer::readObject(int marker, Script2Value& value) {
  if (depth_ >= kAmfMaxDepth) {
    stream_.setError();
    return;
  }
  ++depth_;
  Script2Value v;
  Script2Object* constructor = nullptr;
  Script2Value constructorValue;
  if (marker == kAmfObject) {
    v = Script2Value::newObject(rt_);
    host_.giveClass(v.object(), "Object");
  } else if (marker == kAmfTypedObject) {
    v = Script2Value::newObject(rt_);
    AmfText className = stream_.readString(kAmfU16Length);
    constructor = stream_.error() ? nullptr : host_.registeredClass(className.c_str());
    if (constructor) {
      constructorValue = Script2Value::fromWord(constructor->toAtom());
      Script2Object* o = v.object();
      // Hidden from enumeration, so it is not sent as a member, yet typedClassName finds it when
      // the object is written again.
      o->setMemberByName("constructor", constructorValue, kAttrDontEnum | kAttrDontDelete);
      Script2Value proto;
      if (Script2Member* p = constructor->findMemberCurrent(Script2Value::fromName(rt_.nameProto())))
        proto = Script2Value::fromWord(p->value.word());
      o->setProto(proto, kAttrDontEnum | kAttrDontDelete);
    } else if (rt_.movieVersion() >= 8) {
      host_.giveClass(v.object(), "Object");
    }
  } else {
    v = Script2Value::newArray(rt_);
    uint32_t count = stream_.readU32();
    // Every element takes at least its marker byte: a strict array claiming
    // more than the data holds is refused before anything is sized by it.
    if (marker == kAmfStrictArray && count > stream_.remaining()) {
      stream_.setError();
      count = 0;
    }
    // Lengths are signed 32-bit, so a claimed count of 0xFFFFFFFF becomes 2147483647 instead of
    // turning negative. An ECMA array's count sets the length and nothing more: its members are
    // read by name until the end marker.
    v.object()->setLength(int32_t(std::min<uint32_t>(count, INT32_MAX)), true);
  }
  Script2Object* o = v.object();
  // Must precede the members, which may refer to this object and take the following indexes
  // themselves.
  enterNew(o);
  value = v;
  if (marker == kAmfStrictArray) {
    int32_t count = o->getLength();
    for (int32_t i = 0; i < count && !stream_.error(); ++i) {
      Script2Value element;
      readValue(nullptr, element);
      o->setMember(Script2Value::fromName(rt_.names().indexName(i)), element, 0);
    }
  } else {
    while (!stream_.error()) {
      Script2Value name, member;
      // For an object with one member a, the first pass reads "a" and its value, and the second
      // reads the empty name and the end marker, which ends the loop before anything is set.
      int m = readValue(&name, member);
      if (m == kAmfObjectEnd) break;
      if ((name.unwrapped() & 7) == kTagName) o->setMember(name, member, 0);
    }
  }
  // Runs after the members are set, so the constructor's body sees them and may overwrite them. It
  // is skipped when the stream is in error, so it does not run on a half-read object.
  if (constructor && !stream_.error()) host_.construct(constructor, o);
  --depth_;
}

}  // namespace tq::amf
