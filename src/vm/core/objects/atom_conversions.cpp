/*
 * Converts, compares and type-tests atoms, the tagged words that hold script values. Null words,
 * the values below 4, are usually dealt with first, because 1, 2 and 3 carry the object, string
 * and namespace tags without a pointer behind them; the tag then selects the case. Objects are
 * reduced through atomToPrimitive and the result is examined again. Questions about classes, XML
 * and QNames go through the table of objectModelHooks, whose entries are tested for null before
 * they are called. The ScriptCore methods build on the free functions and add the core's
 * constants, interning and collector.
 */
#include "vm/core/objects/atom_conversions.h"

#include <cmath>
#include <limits>

#include "vm/core/names/namespace.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/string_numbers.h"

namespace tq {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// These three casts check nothing: the caller must already have seen the matching tag and ruled
// out the null words.
inline String* asString(Atom a) {
  return static_cast<String*>(atomPointer(a));
}
inline Namespace* asNamespace(Atom a) {
  return static_cast<Namespace*>(atomPointer(a));
}
inline ScriptObjectBase* asObject(Atom a) {
  return static_cast<ScriptObjectBase*>(atomPointer(a));
}

// n must be below 32, which is why type numbers that come from a hook are range-checked before
// they are used as a shift.
constexpr uint32_t bit(uint32_t n) {
  return 1u << n;
}
// Indexed by tag: the builtin types a value has by its tag alone. Row 0 serves all the null words.
// Row 4 is empty because undefined matches no type here and floats are tested apart. Int and uint
// are absent from the number rows because they depend on the value; atomIsType checks the range.
constexpr uint32_t kKindMasks[8] = {
    bit(kBuiltinNull),
    bit(kBuiltinObject),
    bit(kBuiltinObject) | bit(kBuiltinString),
    bit(kBuiltinNamespace) | bit(kBuiltinObject),
    0,
    bit(kBuiltinBoolean) | bit(kBuiltinObject),
    bit(kBuiltinNumber) | bit(kBuiltinObject),
    bit(kBuiltinNumber) | bit(kBuiltinObject),
};

// Null traits or a missing hook give kBuiltinOtherClass, so the XML and QName tests then fail
// instead of calling through null.
uint8_t traitsBuiltinType(const Traits* t) {
  if (!t) return kBuiltinOtherClass;
  auto f = objectModelHooks().builtinType;
  return f ? f(t) : uint8_t(kBuiltinOtherClass);
}

// The pointer test comes first, so a type is its own subtype even without a hook. It also makes
// two null traits match, which callers have to rule out themselves.
bool traitsIsSubtype(const Traits* sub, const Traits* t) {
  if (sub == t) return true;
  auto f = objectModelHooks().isSubtype;
  return sub && f && f(sub, t);
}

// Floats share the special tag with undefined, so comparing tags alone would not find every
// number.
bool isNumberTag(Atom a) {
  return atomIsInteger(a) || atomIsDouble(a) || atomIsFloat(a);
}

bool xmlWithSimpleContent(Atom a) {
  if (!atomAsXML(a)) return false;
  auto f = objectModelHooks().xmlHasSimpleContent;
  return f && f(a);
}

}  // namespace

ObjectModelHooks& objectModelHooks() {
  // Constructed on the first call, so the table can be filled in during static initialization
  // whatever the order of the source files.
  static ObjectModelHooks hooks;
  return hooks;
}

// The atom must be a non-null object; its traits are read without a check.
uint8_t atomObjectBuiltinType(Atom a) {
  return traitsBuiltinType(asObject(a)->traits());
}

// --- ToPrimitive, ToNumber, ToBoolean, ToInt32 -------------------------------------

Atom atomToPrimitive(Atom a) {
  return atomIsObject(a) ? asObject(a)->defaultValue() : a;
}

double atomToNumber(Atom a) {
  // Loops because an object's default value and a namespace's URI are atoms that need converting
  // in turn. Null gives 0, undefined NaN and true 1.
  for (;;) {
    if (atomIsNull(a)) return 0.0;
    switch (atomTag(a)) {
      case kAtomInteger:
        return double(atomGetInt(a));
      case kAtomDouble:
        return atomDoubleValue(a);
      case kAtomObject:
        a = atomToPrimitive(a);
        continue;
      case kAtomString:
        return asString(a)->toNumber();
      case kAtomNamespace:
        a = asNamespace(a)->uri()->toAtom();
        continue;
      case kAtomSpecial:
        return atomIsFloat(a) ? double(atomFloatValue(a)) : kNaN;
      default:  // boolean
        return double(atomGetInt(a));
    }
  }
}

float atomToFloat(Atom a) {
  // A float is returned as it is, without a trip through double. Only the other tags are converted
  // to double and then rounded.
  if (atomTag(a) == kAtomSpecial)
    return atomIsFloat(a) ? atomFloatValue(a) : std::numeric_limits<float>::quiet_NaN();
  return float(atomToNumber(a));
}

bool atomToBoolean(Atom a) {
  // One compare covers the null words and undefined, which are the lowest atoms.
  if (a <= kUndefinedAtom) return false;
  switch (atomTag(a)) {
    case kAtomString:
      return asString(a)->length() > 0;
    case kAtomSpecial: {
      if (!atomIsFloat(a)) return false;
      float f = atomFloatValue(a);
      return !(f == 0.0f || std::isnan(f));
    }
    case kAtomBoolean:
    case kAtomInteger:
      // The value sits above the three tag bits, so the word exceeds 7 exactly when the value is
      // not zero. This makes false and 0 false, and negative integers true.
      return a > 7;
    case kAtomDouble: {
      double d = atomDoubleValue(a);
      return !(d == 0.0 || std::isnan(d));
    }
    // Objects are true without being asked for their default value.
    default:  // object, namespace
      return true;
  }
}

int32_t atomToInt32(Atom a) {
  // Keeps the low 32 bits, so the integer 4294967301 (2^32 + 5) gives 5. Going through unsigned
  // types makes the cut modular.
  if (atomIsInteger(a) || atomIsBoolean(a)) return int32_t(uint32_t(uint64_t(atomGetInt(a))));
  return doubleToInt32Fast(atomToNumber(a));
}

// --- equality and order ---------------------------------------------------------------

Atom atomEquals(ScriptCore* core, Atom a, Atom b) {
  const ObjectModelHooks& hooks = objectModelHooks();
  // Each pass either returns or rewrites one operand and starts over, since its new tag may fit
  // another case. For true == "1", a becomes the integer 1, and the next pass compares it with the
  // number read from the string.
  for (;;) {
    // Folds the null words into one, so a null string equals a null object and both have tag 0
    // below.
    if (a < 4) a = 0;
    if (b < 4) b = 0;
    // Lists come before the tag switch because they may be compared with a value of any tag. The
    // hook gets the list as its first operand, hence the swap in the second test.
    if (atomAsXMLList(a))
      return atomFromBool(hooks.xmlListEquals && hooks.xmlListEquals(core, a, b));
    if (atomAsXMLList(b))
      return atomFromBool(hooks.xmlListEquals && hooks.xmlListEquals(core, b, a));
    uint32_t ta = atomTag(a), tb = atomTag(b);
    if (ta == tb) {
      switch (ta) {
        case kAtomNone:
          return kTrueAtom;
        case kAtomObject: {
          if (a == b) return kTrueAtom;
          // A node of kind 2, 4 or 8 facing XML with simple content is compared by text, and other
          // pairs by the node hook. Without the kind hook the kind is 0, so the node hook decides.
          if (atomAsXML(a) && atomAsXML(b)) {
            auto kind = [&](Atom x) { return hooks.xmlNodeKind ? hooks.xmlNodeKind(x) : 0u; };
            auto textual = [](uint32_t k) { return k == 2 || k == 4 || k == 8; };
            if ((textual(kind(a)) && xmlWithSimpleContent(b)) ||
                (textual(kind(b)) && xmlWithSimpleContent(a)))
              return atomFromBool(core->atomToString(a)->equals(core->atomToString(b)));
            return atomFromBool(hooks.xmlNodesEqual && hooks.xmlNodesEqual(core, a, b));
          }
          // Distinct QName objects are equal when URI and local name both match. If either hook is
          // missing, only the same object is equal, through the test above.
          if (atomAsQName(a) && atomAsQName(b) && hooks.qnameUri && hooks.qnameLocalName)
            return atomFromBool(hooks.qnameUri(a) == hooks.qnameUri(b) &&
                                hooks.qnameLocalName(a) == hooks.qnameLocalName(b));
          return kFalseAtom;
        }
        case kAtomString:
          return atomFromBool(asString(a)->equals(asString(b)));
        case kAtomNamespace:
          return atomFromBool(asNamespace(a)->equals(asNamespace(b)));
        // Two undefined values are equal, two floats compare by value, and a float never equals
        // undefined.
        case kAtomSpecial: {
          bool fa = atomIsFloat(a), fb = atomIsFloat(b);
          if (fa != fb) return kFalseAtom;
          return atomFromBool(!fa || atomFloatValue(a) == atomFloatValue(b));
        }
        case kAtomBoolean:
        case kAtomInteger:
          return atomFromBool(a == b);
        // Compared as doubles, not as words: equal values may sit in different boxes, and NaN
        // differs even from itself.
        default:  // double
          return atomFromBool(atomDoubleValue(a) == atomDoubleValue(b));
      }
    }
    if ((a == 0 && atomIsUndefined(b)) || (atomIsUndefined(a) && b == 0)) return kTrueAtom;
    bool na = isNumberTag(a), nb = isNumberTag(b);
    // Reached with different tags, such as the integer 1 against the double 1.0 or a float.
    if (na && nb) return atomFromBool(atomToNumber(a) == atomToNumber(b));
    if (na && atomIsString(b)) return atomFromBool(atomToNumber(a) == asString(b)->toNumber());
    if (atomIsString(a) && nb) return atomFromBool(asString(a)->toNumber() == atomToNumber(b));
    // Must stay ahead of the steps below: they would turn a boolean into 0 or 1, or replace the
    // XML by its default value, before the texts were compared.
    if (xmlWithSimpleContent(a) || xmlWithSimpleContent(b))
      return atomFromBool(core->atomToString(a)->equals(core->atomToString(b)));
    if (atomIsBoolean(a)) {
      a = atomFromInt32(a == kTrueAtom ? 1 : 0);
      continue;
    }
    if (atomIsBoolean(b)) {
      b = atomFromInt32(b == kTrueAtom ? 1 : 0);
      continue;
    }
    // Only a string or number facing an object asks for the object's default value. Null,
    // undefined or a namespace facing an object falls through to false.
    if ((atomIsString(a) || na) && atomIsObject(b)) {
      b = atomToPrimitive(b);
      continue;
    }
    if (atomIsObject(a) && (atomIsString(b) || nb)) {
      a = atomToPrimitive(a);
      continue;
    }
    // Pairs such as null and 0 end here: null equals undefined but is not converted to a number.
    return kFalseAtom;
  }
}

Atom atomStrictEquals(Atom a, Atom b) {
  // All null words are strictly equal to one another, and none of them equals undefined.
  if (a < 4 || b < 4) return atomFromBool(a < 4 && b < 4);
  uint32_t ta = atomTag(a), tb = atomTag(b);
  if (ta == tb) {
    switch (ta) {
      case kAtomObject:
        if (a == b) return kTrueAtom;
        // Separate XML objects may stand for one node, so the nodes are compared. A null node
        // matches nothing.
        if (atomAsXML(a) && atomAsXML(b)) {
          void* na = atomXMLNode(a);
          return atomFromBool(na && na == atomXMLNode(b));
        }
        return kFalseAtom;
      case kAtomString:
        return atomFromBool(asString(a)->equals(asString(b)));
      case kAtomSpecial: {
        bool fa = atomIsFloat(a), fb = atomIsFloat(b);
        if (fa != fb) return kFalseAtom;
        return atomFromBool(!fa || atomFloatValue(a) == atomFloatValue(b));
      }
      case kAtomDouble:
        return atomFromBool(atomDoubleValue(a) == atomDoubleValue(b));
      // Namespaces compare by identity here, whereas atomEquals uses Namespace::equals.
      default:  // namespace, boolean, integer
        return atomFromBool(a == b);
    }
  }
  // Integers and doubles are one number type, so 1 strictly equals 1.0. Floats are left out, so a
  // float equals neither of them.
  bool numA = atomIsInteger(a) || atomIsDouble(a), numB = atomIsInteger(b) || atomIsDouble(b);
  return atomFromBool(numA && numB && atomToNumber(a) == atomToNumber(b));
}

Atom atomLessThan(Atom a, Atom b) {
  // Both words have the same low tag bits, so comparing them as signed words orders the values
  // without unpacking.
  if (atomIsInteger(a) && atomIsInteger(b)) return atomFromBool(int64_t(a) < int64_t(b));
  a = atomToPrimitive(a);
  b = atomToPrimitive(b);
  if (atomIsString(a) && atomIsString(b))
    return atomFromBool(asString(b)->compare(asString(a)) < 0);
  double x = atomToNumber(a), y = atomToNumber(b);
  // Undefined marks an unordered pair, so a caller can tell it from a plain false.
  if (std::isnan(x) || std::isnan(y)) return kUndefinedAtom;
  return atomFromBool(x < y);
}

// --- type tests -------------------------------------------------------------------

uint32_t atomKindMask(Atom a) {
  // Without the test, the null words 1 to 3 would take the object, string and namespace rows.
  return a < 4 ? kKindMasks[0] : kKindMasks[atomTag(a)];
}

bool atomIsType(Atom a, const Traits* t) {
  // A null type accepts every value, null and undefined included.
  if (!t) return true;
  uint8_t type = traitsBuiltinType(t);
  if (type < 32 && (atomKindMask(a) >> type) & 1) return true;
  // Keeps a null object word, which has the object tag, from being dereferenced below.
  if (a < 4) return false;
  switch (atomTag(a)) {
    case kAtomObject:
      return traitsIsSubtype(asObject(a)->traits(), t);
    case kAtomSpecial:
      return atomIsFloat(a) && (type == kBuiltinFloat || type == kBuiltinObject);
    case kAtomInteger: {
      int64_t v = atomGetInt(a);
      if (type == kBuiltinInt) return v >= INT32_MIN && v <= INT32_MAX;
      if (type == kBuiltinUint) return v >= 0 && v <= int64_t(UINT32_MAX);
      return false;
    }
    // A double is an int or uint if converting it and back changes nothing. 2.5 becomes 2 and
    // fails, and NaN fails because it equals nothing.
    case kAtomDouble: {
      double d = atomDoubleValue(a);
      if (type == kBuiltinInt) return d == double(numeric::saturatingDoubleToInt32(d));
      if (type == kBuiltinUint) return d == double(numeric::saturatingDoubleToUint32(d));
      return false;
    }
    default:
      return false;
  }
}

bool atomHasBuiltinType(Atom a, uint8_t type) {
  return atomIsObject(a) && atomObjectBuiltinType(a) == type;
}

// Bit n of the mask stands for builtin type n; types from 32 up never match.
bool atomHasBuiltinTypeIn(Atom a, uint32_t mask) {
  if (!atomIsObject(a)) return false;
  uint8_t type = atomObjectBuiltinType(a);
  return type < 32 && ((mask >> type) & 1);
}

bool atomIsDictionaryKeyed(Atom a) {
  if (!atomIsObject(a)) return false;
  auto f = objectModelHooks().isDictionaryKeyed;
  const Traits* t = asObject(a)->traits();
  return f && t && f(t);
}

ScriptObjectBase* atomAsXMLList(Atom a) {
  return atomHasBuiltinType(a, kBuiltinXMLList) ? asObject(a) : nullptr;
}
ScriptObjectBase* atomAsXML(Atom a) {
  return atomHasBuiltinType(a, kBuiltinXML) ? asObject(a) : nullptr;
}
ScriptObjectBase* atomAsQName(Atom a) {
  return atomHasBuiltinType(a, kBuiltinQName) ? asObject(a) : nullptr;
}
// Null when the atom is not XML or no hook is installed, so callers must test the result.
void* atomXMLNode(Atom a) {
  if (!atomAsXML(a)) return nullptr;
  auto f = objectModelHooks().xmlNode;
  return f ? f(a) : nullptr;
}

// --- core conversions -------------------------------------------------------------

String* ScriptCore::atomToString(Atom a) {
  if (a < 4) return constant(kStrNull);
  switch (atomTag(a)) {
    case kAtomObject:
      return asObject(a)->toStringValue();
    case kAtomString:
      return asString(a);
    case kAtomNamespace:
      return asNamespace(a)->uri();
    case kAtomSpecial:
      return atomIsFloat(a) ? doubleToString(double(atomFloatValue(a))) : constant(kStrUndefined);
    case kAtomBoolean:
      return booleanString(a == kTrueAtom);
    case kAtomInteger: {
      int64_t v = atomGetInt(a);
      // intToString takes 32 bits, and an integer atom can hold more, so larger values use the
      // 64-bit conversion.
      if (v >= INT32_MIN && v <= INT32_MAX) return intToString(int32_t(v));
      return integerToString(this, v, 10, false);
    }
    default:
      return doubleToString(atomDoubleValue(a));
  }
}

// Takes the same cases as atomToString, but object and string results pass through internString. A
// namespace's URI is handed back as it is.
String* ScriptCore::atomToInternedString(Atom a) {
  if (a < 4) return constant(kStrNull);
  switch (atomTag(a)) {
    case kAtomObject:
      return internString(asObject(a)->toStringValue());
    case kAtomString:
      return internString(asString(a));
    case kAtomNamespace:
      return asNamespace(a)->uri();
    case kAtomSpecial:
      return atomIsFloat(a) ? internDouble(double(atomFloatValue(a))) : constant(kStrUndefined);
    case kAtomBoolean:
      return booleanString(a == kTrueAtom);
    case kAtomInteger: {
      int64_t v = atomGetInt(a);
      if (v >= INT32_MIN && v <= INT32_MAX) return intToInternedString(int32_t(v));
      return internDouble(double(v));
    }
    default:
      return internDouble(atomDoubleValue(a));
  }
}

// Null and undefined become a null pointer here, not the texts "null" and "undefined".
String* ScriptCore::atomToStringOrNull(Atom a) {
  if (a < 4 || atomIsUndefined(a)) return nullptr;
  return atomToString(a);
}

// Integers and doubles come back unchanged, without a new box. Floats become doubles;
// atomToNumericAtom is the variant that keeps them.
Atom ScriptCore::atomToNumberAtom(Atom a) {
  for (;;) {
    if (a < 4) return atomFromInt32(0);
    switch (atomTag(a)) {
      case kAtomInteger:
      case kAtomDouble:
        return a;
      case kAtomString:
        return atomFromDouble(StringCore::collector_, asString(a)->toNumber());
      case kAtomSpecial:
        return atomIsFloat(a) ? atomFromDouble(StringCore::collector_, double(atomFloatValue(a)))
                              : nanAtom_;
      case kAtomBoolean:
        return atomFromInt32(a == kTrueAtom ? 1 : 0);
      case kAtomObject:
        a = atomToPrimitive(a);
        continue;
      default:  // namespace
        return atomFromDouble(StringCore::collector_, asNamespace(a)->uri()->toNumber());
    }
  }
}

Atom ScriptCore::atomToNumericAtom(Atom a) {
  for (;;) {
    // Tested on every pass, so a float that comes out of an object's default value is kept as
    // well.
    if (atomIsFloat(a)) return a;
    if (atomIsObject(a)) {
      a = atomToPrimitive(a);
      continue;
    }
    if (atomIsNamespace(a)) return atomToNumberAtom(asNamespace(a)->uri()->toAtom());
    return atomToNumberAtom(a);
  }
}

String* ScriptCore::atomTypeOf(Atom a) {
  if (a < 4) return constant(kStrObject);
  switch (atomTag(a)) {
    case kAtomObject: {
      if (atomAsXML(a) || atomAsXMLList(a)) return constant(kStrXml);
      const Traits* fn = builtinTraits_[kFunctionTypeNumber];
      // Without the test on fn, an object with null traits would match a null fn and be reported
      // as a function.
      if (fn && traitsIsSubtype(asObject(a)->traits(), fn)) return constant(kStrFunction);
      return constant(kStrObject);
    }
    case kAtomString:
      return constant(kStrString);
    case kAtomNamespace:
      return constant(kStrObject);
    case kAtomSpecial:
      return atomIsFloat(a) ? constant(kStrFloat) : constant(kStrUndefined);
    case kAtomBoolean:
      return constant(kStrBoolean);
    default:
      return constant(kStrNumber);
  }
}

Atom ScriptCore::atomIncrement(Atom a, int32_t delta) {
  if (atomIsInteger(a)) {
    int64_t sum = atomGetInt(a) + delta;
    // True for sums from -2^53 up to 2^53 - 1, which stay integer atoms. A sum of 2^53 makes the
    // shifted value 1, and -2^53 - 1 makes it -1, so both are boxed as doubles.
    if (((sum + (int64_t(1) << 53)) >> 54) == 0) return atomFromInt64(sum);
    return atomBoxDouble(StringCore::collector_, double(sum));
  }
  return atomFromDouble(StringCore::collector_, atomToNumber(a) + double(delta));
}

Atom ScriptCore::atomIncrementInt(Atom a, int32_t delta) {
  int32_t v;
  // Integers and booleans keep their low 32 bits. Doubles and floats use the saturating conversion
  // instead of the one in atomToInt32, which serves only the remaining tags.
  if (atomIsInteger(a) || atomIsBoolean(a))
    v = int32_t(uint32_t(uint64_t(atomGetInt(a))));
  else if (atomIsDouble(a))
    v = numeric::saturatingDoubleToInt32(atomDoubleValue(a));
  else if (atomIsFloat(a))
    v = numeric::saturatingDoubleToInt32(double(atomFloatValue(a)));
  else
    v = atomToInt32(a);
  // Added as unsigned because signed overflow is undefined in C++. The sum wraps: 2147483647 plus
  // 1 gives -2147483648.
  return atomFromInt32(int32_t(uint32_t(v) + uint32_t(delta)));
}

}  // namespace tq
