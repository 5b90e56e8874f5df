/*
 * Turns script values into what native code works with: comparisons, strings, wrapper objects,
 * rectangles, points, matrices and number lists. Reading a member can run script, so the readers
 * first take a counted value on the source object, then look up each member by name and convert
 * it. The record readers report a missing member with false, while the copying functions build a
 * fresh object and put it in the caller's value at the end. That copy lets a native settle its
 * arguments first and work on plain numbers afterwards. New objects are mostly made through
 * createObject, which also registers them.
 */
#include "script2/core/coerce.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/numeric/double_to_int.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

namespace {

// Classes of equality: numbers (integer and double), strings (string and
// name), and the other kinds by themselves.
int equalityClass(int kind) {
  // Folding the kinds lets an integer 3 and a double 3.0 meet in the same branch of sameType,
  // where both are read as doubles.
  if (kind == kKindInt) return kKindDouble;
  if (kind == kKindName) return kKindString;
  return kind;
}

// The handle is resolved anew on each call and the result can be null, so callers must test it
// before use.
Script2Object* clipObject(uintptr_t w) {
  auto* h = static_cast<ClipHandle*>(wordPointer(w));
  return h ? h->resolve() : nullptr;
}

bool sameClip(Script2Runtime& rt, uintptr_t a, uintptr_t b) {
  Script2Object* x = clipObject(a);
  Script2Object* y = clipObject(b);
  Script2Timeline* tx = x ? x->getTimeline() : nullptr;
  Script2Timeline* ty = y ? y->getTimeline() : nullptr;
  if (tx == ty) return true;  // the same clip, or both gone
  // One side is gone and the other still has a timeline, so there is no path to compare.
  if (!x || !y) return false;
  // Two different timelines still count as the same clip when their target paths match. Both paths
  // are heap text owned here, and a null one makes the answer false; free accepts null, so no
  // separate test is needed.
  char* px = rt.host().targetPath(x);
  char* py = rt.host().targetPath(y);
  bool same = px && py && std::strcmp(px, py) == 0;
  std::free(px);
  std::free(py);
  return same;
}

bool sameType(Script2Runtime& rt, const Script2Value& l, const Script2Value& r) {
  uintptr_t a = l.unwrapped(), b = r.unwrapped();
  switch (equalityClass(kindOfWord(a))) {
    case kKindDouble: {
      double x = l.doubleValue(), y = r.doubleValue();
      return x == y;  // NaN equals nothing; the infinities equal themselves
    }
    case kKindUndefined:
    case kKindNull:
      return true;
    case kKindClip:
      return sameClip(rt, a, b);
    case kKindString:
      return l.string()->equals(r.string());
    case kKindObject:
      return l.object() == r.object();
    case kKindBoolean:
      // Booleans compare by their words, since each truth value has a single word of its own.
      return a == b;
    default:
      return false;
  }
}

bool isNumberKind(int k) { return k == kKindInt || k == kKindDouble; }
bool isStringKind(int k) { return k == kKindString || k == kKindName; }

Script2Member* member(Script2Object* o, const char* name) { return o->findMemberByCString(name); }

double memberNumber(Script2Runtime& rt, Script2Member* m) {
  // The member's word is taken into a local value first, so m is not read again once the
  // conversion has begun to run script.
  Script2Value v = Script2Value::fromWord(m->value.word());
  return script2ToNumber(rt, v);
}

int32_t truncate(double x) { return numeric::saturatingDoubleToInt32(x); }

// Liveness across script calls: the counted value keeps the memory, the
// teardown flag says whether the object still exists.
bool sourceAlive(Script2Object* o) { return o && !o->tornDown(); }

}  // namespace

bool script2Equals(Script2Runtime& rt, const Script2Value& left, const Script2Value& right) {
  // Working copies: the rounds below replace a side with its converted form and leave the caller's
  // values alone.
  Script2Value l = left, r = right;
  // Booleans become numbers at most twice and objects primitives once, so
  // the loop ends after four rounds.
  for (int round = 0; round < 4; ++round) {
    uintptr_t a = l.unwrapped(), b = r.unwrapped();
    // One word on both sides is equal, except one boxed NaN: x == x must
    // stay false for NaN as it is for two NaN boxes.
    if (a == b) return (a & 7) != kTagDouble || !std::isnan(l.doubleValue());
    int ka = kindOfWord(a), kb = kindOfWord(b);
    // This test comes before the conversions, so two objects compare by identity and two strings
    // by content, without a valueOf call or a trip through numbers.
    if (equalityClass(ka) == equalityClass(kb)) return sameType(rt, l, r);
    if ((ka == kKindNull && kb == kKindUndefined) || (ka == kKindUndefined && kb == kKindNull))
      return true;
    if ((isNumberKind(ka) && isStringKind(kb)) || (isStringKind(ka) && isNumberKind(kb))) {
      double x = script2ToNumber(rt, l), y = script2ToNumber(rt, r);
      return x == y;
    }
    // Only one side is converted per round, then the kinds are looked at again. For true == "1",
    // the first round makes the left side 1, and the second compares 1 with the number of "1" and
    // gives true. For null == false, the right side becomes 0, and null against a number then ends
    // in false below.
    if (ka == kKindBoolean) {
      l = Script2Value::fromInt(rt, a == kWordTrue ? 1 : 0);
      continue;
    }
    if (kb == kKindBoolean) {
      r = Script2Value::fromInt(rt, b == kWordTrue ? 1 : 0);
      continue;
    }
    // What is left without an object on either side, such as undefined against a number, has no
    // further conversion and is unequal.
    if (ka != kKindObject && kb != kKindObject) return false;
    Script2Value pl, pr;
    // An object that yields no primitive makes the comparison false. The results go to pl and pr
    // first, so both sides change together before the next round.
    if (!toPrimitive(rt, l, &pl, kHintNumber) || !toPrimitive(rt, r, &pr, kHintNumber))
      return false;
    l = pl;
    r = pr;
  }
  return false;
}

Script2String* toStringObject(Script2Runtime& rt, const Script2Value& v) {
  Script2String* candidate = nullptr;
  uintptr_t w = v.unwrapped();
  switch (kindOfWord(w)) {
    case kKindString:
    case kKindName:
      candidate = v.string();
      break;
    case kKindInt:
      // Only 0 to 1023 are looked up among the index names; a negative or larger integer goes
      // through its text below.
      if (v.intValue() >= 0 && v.intValue() < 1024) candidate = rt.names().indexName(v.intValue());
      break;
    case kKindObject: {
      Script2Object* o = v.object();
      // A String wrapper offers the string in its native peer directly, so its toString is not
      // needed when the version test below accepts that string.
      if (o && o->kind() == kObjectString && o->extras() && o->extras()->nativePeer)
        candidate = reinterpret_cast<Script2String*>(o->extras()->nativePeer);
      break;
    }
    default:
      break;
  }
  int governing = rt.host().governingVersion();
  // The string's legacy flag must match a governing version below 6. Under version 5, a string
  // without the flag is rebuilt from its text, and under version 6 it is returned as it stands.
  // Empty candidates also take the long way and end as the runtime's shared empty string.
  if (candidate && !candidate->isEmpty() && candidate->legacy() == (governing < 6))
    return candidate;
  char* text = toCString(rt, v);
  Script2String* s =
      text && *text ? Script2String::fromUtf8(rt, text, governing) : rt.emptyString();
  std::free(text);
  return s;
}

Script2Value toStringValueParameter(Script2Runtime& rt, const Script2Value& v) {
  // Only object kinds are stopped here; numbers, booleans, undefined and clip references go on to
  // toStringObject and get their usual text.
  if (v.kind() == kKindObject) {
    Script2Object* o = v.object();
    if (!o || o->kind() != kObjectString) {
      rt.host().reportWarning(
          "Parameters of type Object are no longer coerced into the required primitive type - "
          "string.\n");
      return Script2Value::fromStringObject(rt.emptyString());
    }
  }
  return Script2Value::fromStringObject(toStringObject(rt, v));
}

bool boxPrimitive(Script2Runtime& rt, const Script2Value& v, Script2Value* out) {
  switch (v.kind()) {
    case kKindInt:
    case kKindDouble:
    case kKindString:
    case kKindName:
    case kKindBoolean: {
      *out = rt.host().boxPrimitive(v);
      // A bound value (a variable a text field shows) keeps its path: the
      // wrapper is bound to it too, and records it.
      Script2Value path = v.getBoundPath();
      Script2Object* o = out->object();
      if (o && path.kind() == kKindName) {
        bindVariablePath(rt, *out, path);
        o->setBoundPath(path);
      }
      return true;
    }
    case kKindClip:
    case kKindObject:
      *out = v;
      return true;
    case kKindUndefined:
    case kKindNull:
      *out = v;
      return false;
    default:
      return false;
  }
}

void ensureObjectValue(Script2Runtime& rt, Script2Value& v) {
  switch (v.kind()) {
    case kKindObject:
    case kKindUndefined:
    case kKindNull:
    // A clip reference also stays as it is, so after the call the value may still be of a kind
    // other than object, undefined or null.
    case kKindClip:
      return;
    default: {
      Script2Object* o = toObject(rt, v);
      v = o ? Script2Value::fromObject(rt, o) : Script2Value();
    }
  }
}

Script2Object* createObject(Script2Runtime& rt, uint32_t capacity) {
  Script2Object* o = Script2Object::create(rt, capacity < 4 ? 4 : capacity);
  recordNewObject(rt, o);
  return o;
}

uint32_t arrayRecordCapacity(uint32_t lengthHint) {
  // The limit is tested before 3 is added, so a huge hint cannot wrap around. A hint of 0 gives 3
  // and is raised to 4, and a hint of 10 gives 13.
  const uint32_t capacity = lengthHint > (1u << 24) ? (1u << 24) : lengthHint + 3;
  return capacity < 4 ? 4 : capacity;
}

Script2Object* newArrayObject(Script2Runtime& rt, uint32_t lengthHint) {
  Script2Object* a = createObject(rt, arrayRecordCapacity(lengthHint));
  a->setKind(kObjectArray);
  // The counted value keeps the array's memory while its length and class are set.
  Script2Value hold = Script2Value::fromObject(rt, a);
  a->setLength(0, true);
  rt.host().setObjectClass(a, "Array");
  return a;
}

bool isPlainObject(Script2Object* o) {
  if (!o || o->kind() != kObjectPlain || o->isFunction()) return false;
  Script2ObjectExtras* e = o->extras();
  // Extras alone do no harm, but a native peer or a destroy callback means some native state
  // already belongs to the object, and a second constructor would overwrite it.
  return !e || (!e->nativePeer && !e->destroyCallback);
}

bool toColorTransformRecord(Script2Runtime&, const Script2Value& v, Script2ColorTransform* out) {
  Script2Object* o = v.object();
  // The kind is checked before the peer is touched, because the peer is an untyped word and only
  // this kind makes it a Script2ColorTransform block. The copy then no longer depends on the
  // object's life.
  if (!o || !out || o->kind() != kObjectColorTransform) return false;
  Script2ObjectExtras* e = o->extras();
  if (!e || !e->nativePeer) return false;
  std::memcpy(out, reinterpret_cast<const void*>(e->nativePeer), sizeof *out);
  return true;
}

bool toRectangle(Script2Runtime& rt, const Script2Value& v, SRECT* out) {
  Script2Object* o = v.object();
  if (!o || !out) return false;
  Script2Value hold = v;
  Script2Member* m = member(o, "x");
  if (!m) return false;
  out->xmin = truncate(memberNumber(rt, m));
  if (!(m = member(o, "y"))) return false;
  out->ymin = truncate(memberNumber(rt, m));
  if (!(m = member(o, "width"))) return false;
  // The width is added to the already truncated xmin and the sum is truncated once. With x = -3
  // and width = 2.5 the converted value is -0.5, whereas safeToRect converts 2.5 on its own and
  // then adds -3, so the two can differ.
  out->xmax = truncate(memberNumber(rt, m) + double(out->xmin));
  if (!(m = member(o, "height"))) return false;
  out->ymax = truncate(memberNumber(rt, m) + double(out->ymin));
  return true;
}

bool safeToRect(Script2Runtime& rt, const Script2Value& v, SRECT* out) {
  Script2Object* o = v.object();
  if (!o || !out) return false;
  Script2Value hold = v;
  static const char* const kNames[4] = {"x", "y", "width", "height"};
  int64_t f[4];
  for (int i = 0; i < 4; ++i) {
    Script2Member* m = member(o, kNames[i]);
    if (!m) return false;
    Script2Value mv = Script2Value::fromWord(m->value.word());
    // Refusing objects before the conversion keeps their valueOf from running. All four numbers
    // are gathered in f first, so a refusal at "height" leaves out as it was.
    if (mv.kind() == kKindObject) {
      char text[96];
      std::snprintf(text, sizeof text,
                    "SafeToRect(): '%s' must be numeric. Object.valueOf() is not supported.\n",
                    kNames[i]);
      rt.host().reportWarning(text);
      return false;
    }
    f[i] = truncate(script2ToNumber(rt, mv));
  }
  // The sums in 64 bits, saturated: x + width at INT_MAX must not wrap.
  auto sat = [](int64_t x) {
    return int32_t(x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : x);
  };
  out->xmin = int32_t(f[0]);
  out->xmax = sat(f[0] + f[2]);
  out->ymin = int32_t(f[1]);
  out->ymax = sat(f[1] + f[3]);
  return true;
}

bool toPoint(Script2Runtime& rt, const Script2Value& v, SPOINT* out) {
  Script2Object* o = v.object();
  if (!o || !out) return false;
  Script2Value hold = v;
  Script2Member* m = member(o, "x");
  if (!m) return false;
  // x is stored before y is looked up, so a false answer can leave out half written.
  out->x = truncate(memberNumber(rt, m));
  if (!(m = member(o, "y"))) return false;
  out->y = truncate(memberNumber(rt, m));
  return true;
}

bool toMatrix(Script2Runtime& rt, const Script2Value& v, MATRIX* out) {
  if (!out) return false;
  Script2Object* o = v.object();
  if (!o) return false;
  Script2Value hold = v;
  // The identity goes in first, so after a failure out holds it with the elements read so far;
  // callers that need the old matrix kept use toMatrixInto.
  out->setIdentity(out->form());
  static const char* const kElements[4] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    Script2Member* m = member(o, kElements[i]);
    if (!m) return false;
    double x = memberNumber(rt, m);
    switch (i) {
      case 0: out->setA(x); break;
      case 1: out->setB(x); break;
      case 2: out->setC(x); break;
      default: out->setD(x); break;
    }
  }
  Script2Member* m = member(o, "tx");
  if (!m) return false;
  // One pixel is 20 twips, and scaling before truncation keeps the fraction: 1.5 pixels become 30
  // twips.
  out->tx = truncate(memberNumber(rt, m) * 20);
  if (!(m = member(o, "ty"))) return false;
  out->ty = truncate(memberNumber(rt, m) * 20);
  return true;
}

bool toMatrixInto(Script2Runtime& rt, const Script2Value& v, MATRIX* out) {
  if (!out) return false;
  MATRIX local;
  // toMatrix builds in the form of the matrix it is given, so the local one must take over the
  // mode of out first. Its tx and ty are already twips and are passed on without another scaling.
  local.mode = out->mode;
  if (!toMatrix(rt, v, &local)) return false;
  out->setFromDoubles(local.getA(), local.getB(), local.getC(), local.getD(), double(local.tx),
                      double(local.ty));
  return true;
}

void copyNamedNumbers(Script2Runtime& rt, Script2Value& v, const char* const* names, int count) {
  Script2Object* source = toObject(rt, v);
  if (!source) return;
  Script2Value holdSource = Script2Value::fromObject(rt, source);
  Script2Object* copy = newArrayObject(rt, 0);
  Script2Value holdCopy = Script2Value::fromObject(rt, copy);
  for (int i = 0; i < count; ++i) {
    // Tested on each pass, because converting the previous member may have run script that tore
    // the source down. The counted value keeps the memory readable but not the object's content
    // valid.
    if (!sourceAlive(source)) {
      v = Script2Value();
      return;
    }
    // The numbers are stored under their names, not as indexed elements, so the readers above can
    // take the copy in place of the original.
    if (Script2Member* m = member(source, names[i])) copy->setNumberMember(names[i], memberNumber(rt, m));
  }
  v = holdCopy;
}

void snapshotRectangleArgument(Script2Runtime& rt, Script2Value& v) {
  static const char* const kNames[] = {"x", "y", "width", "height"};
  copyNamedNumbers(rt, v, kNames, 4);
}
void snapshotPointArgument(Script2Runtime& rt, Script2Value& v) {
  static const char* const kNames[] = {"x", "y"};
  copyNamedNumbers(rt, v, kNames, 2);
}
void snapshotMatrixArgument(Script2Runtime& rt, Script2Value& v) {
  static const char* const kNames[] = {"a", "b", "c", "d", "tx", "ty"};
  copyNamedNumbers(rt, v, kNames, 6);
}

int32_t copyNumberArray(Script2Runtime& rt, Script2Value& v, int32_t count) {
  Script2Object* source = toObject(rt, v);
  if (!source) return -1;
  Script2Value holdSource = Script2Value::fromObject(rt, source);
  // Only -1 asks for the source's length; other negative counts become 0 and give an empty array.
  // The ceiling is tested after this, so it also covers a length set by script, and exactly
  // 16777216 still passes.
  if (count == -1) count = source->getLength();
  if (count < 0) count = 0;
  if (count > kScriptLengthCeiling) {
    rt.host().reportWarning("The length of a number list is above 16777216; nothing is copied.\n");
    return -1;
  }
  Script2Object* copy = newArrayObject(rt, uint32_t(count));
  Script2Value holdCopy = Script2Value::fromObject(rt, copy);
  for (int32_t i = 0; i < count; ++i) {
    if (!sourceAlive(source)) {
      v = Script2Value();
      return -1;
    }
    Script2Value e;
    source->getElement(i, &e);
    // Converted in place before it is stored, so the copy holds the result and later reads of it
    // do not run the element's valueOf.
    script2ConvertObjectToNumber(rt, e);
    copy->setElement(i, e);
  }
  v = holdCopy;
  return count;
}

void copyNumberArrayAll(Script2Runtime& rt, Script2Value& v, int32_t count) {
  copyNumberArray(rt, v, count == 0 ? -1 : count);
}

Script2Value makeNumberArray(Script2Runtime& rt, const float* values, uint32_t count) {
  Script2Value a = Script2Value::newArray(rt);
  for (uint32_t i = 0; i < count; ++i)
    a.object()->push(Script2Value::fromNumber(rt, double(values[i])));
  return a;
}

void copyFileFilterList(Script2Runtime& rt, Script2Value& v) {
  Script2Object* source = v.object();
  if (!source) return;
  Script2Value holdSource = v;
  int32_t length = source->getLength();
  if (length < 0) length = 0;
  if (length > kScriptLengthCeiling) {
    rt.host().reportWarning("The length of a file filter list is above 16777216; nothing is copied.\n");
    return;
  }
  Script2Object* list = createObject(rt, 4);
  Script2Value holdList = Script2Value::fromObject(rt, list);
  // Unlike the number copies, a source torn down midway only ends the loop: v then receives the
  // filters gathered so far.
  for (int32_t i = 0; i < length && sourceAlive(source); ++i) {
    Script2Value e;
    source->getElement(i, &e);
    if (Script2Object* eo = e.object()) {
      Script2Value holdElement = e;
      Script2Object* filter = createObject(rt, 4);
      Script2Value holdFilter = Script2Value::fromObject(rt, filter);
      char* description = nullptr;
      if (Script2Member* m = member(eo, "description"))
        description = toCString(rt, Script2Value::fromWord(m->value.word()));
      if (Script2Member* m = member(eo, "extension")) {
        char* extension = toCString(rt, Script2Value::fromWord(m->value.word()));
        // The texts are stored as a pair. An element with only an extension gets neither, though
        // its macType is still copied below; the extension text is freed in both cases.
        if (description) {
          filter->setStringMemberByName("description", description);
          filter->setStringMemberByName("extension", extension);
        }
        std::free(extension);
      }
      std::free(description);
      if (Script2Member* m = member(eo, "macType")) {
        char* mac = toCString(rt, Script2Value::fromWord(m->value.word()));
        filter->setStringMemberByName("macType", mac);
        std::free(mac);
      }
      e = holdFilter;
    }
    // Elements that are not objects are appended unchanged, so positions in the new list match
    // those in the source.
    list->push(e);
  }
  v = holdList;
}

}  // namespace tq::script2
