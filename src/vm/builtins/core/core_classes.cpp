/*
 * Builds the class objects behind Namespace, String, Boolean, Number, int, uint, float and Math,
 * and supplies the native bodies of their conversions and numeric functions. A createClass
 * function hands its class table to a shared helper, which allocates the object and gives it a
 * prototype; the records at the end tie such creators to class numbers and sizes. In call and
 * construct, argc leaves out argv[0], so the first argument is argv[1] and must not be read when
 * argc is 0. Number and float keep no random generator here and draw from the Math class object's
 * instead.
 */
#include "vm/builtins/core/core_classes.h"

#include <cmath>

#include "vm/builtins/core/number_natives.h"
#include "vm/core/values/number_math.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/traits/traits.h"
#include "vm/core/names/namespace.h"

namespace tq {

namespace {

// Sizes come from the C++ type, so a field added to C moves the start of the class slots with it.
// The casts cut silently: C has to stay below 65536 bytes. Instances get the plain ScriptObject
// layout, with slots right after it, whatever C is.
template <class C>
constexpr NativeClassRecord recordOf(ClassClosure* (*creator)(DispatchTable*, ScriptObject*)) {
  return NativeClassRecord{
      .classNumber = int32_t(C::kClassNumber),
      .creator = creator,
      .classSize = uint16_t(sizeof(C)),
      .instanceSize = uint16_t(sizeof(ScriptObject)),
      .instanceSlotsOffset = uint16_t(sizeof(ScriptObject)),
      .classSlotsOffset = uint16_t(sizeof(C)),
  };
}

// Instances of the value classes are their primitive values: `new` answers
// the value, never an object of the instance table, so the generic path
// (a subclass's creator, constructWithCreator) is refused with 1107.
ScriptObject* refuseCreator(ClassClosure* cls) {
  cls->toplevel()->throwTypeError(1107);
}

// Order matters: the creator goes on the instance table before the class object exists, and the
// prototype is made only once the constructor of C has finished. A class table without an instance
// table just skips the first step.
template <class C>
ClassClosure* makeClass(DispatchTable* classTable, ScriptObject* delegate) {
  if (DispatchTable* itable = classTable->instanceTable()) itable->setCreator(&refuseCreator);
  // The size has to be that of the concrete C, not of ClassClosure, because the placement new
  // below builds a whole C in this memory, for instance MathClass with its generator state.
  void* mem = ScriptObject::allocate(classTable, sizeof(C));
  C* cls = ::new (mem) C(classTable, delegate);
  cls->createPrototypeObject();
  return cls;
}

// Calling a value class converts, which is what its construct does: the
// class type's flag routes a call to construct (ClassClosure::call).
template <class C>
ClassClosure* makeValueClass(DispatchTable* classTable, ScriptObject* delegate) {
  // The flag goes on the class's own traits, not on those of its instances, and is in place before
  // the class object is built. Namespace, String and Math use makeClass directly and do not get it
  // here.
  classTable->traits()->setFlags(tflags::kCallConstructs);
  return makeClass<C>(classTable, delegate);
}

Collector* collectorOf(ScriptObject* o) {
  return Collector::collectorOf(o);
}

}  // namespace

// --- Namespace --------------------------------------------------------------------

ClassClosure* NamespaceClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeClass<NamespaceClass>(t, d);
}
NamespaceClass::NamespaceClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}
Atom NamespaceClass::call(int32_t argc, Atom* argv) {
  // A single argument that is already a namespace comes back as the same object, not a copy. The
  // pointer test matters because an atom can carry the namespace tag with a null pointer; that one
  // goes on to construct like any other value.
  if (argc == 1 && atomIsNamespace(argv[1]) && atomPointer(argv[1])) return argv[1];
  return construct(argc, argv);
}
Atom NamespaceClass::construct(int32_t argc, Atom* argv) {
  ScriptCore* c = core();
  Toplevel* top = toplevel();
  // The values follow the order name, allowed count, given count: three arguments report
  // "Namespace", 2 and 3.
  if (argc > 2)
    top->throwArgumentError(1063, {c->newStringFromCString("Namespace"), c->intToString(2), c->intToString(argc)});
  Namespace* ns;
  if (argc == 0) {
    // No argument takes the same path as one argument that is the empty string.
    ns = c->newNamespaceFromAtom(c->emptyString()->toAtom(), Namespace::kNamespace);
  } else if (argc == 1) {
    ns = c->newNamespaceFromAtom(argv[1], Namespace::kNamespace);
  } else {
    // With two arguments the prefix comes first and the URI second. A null result means the pair
    // was refused, and the error names the prefix; without this check toAtom would be called on
    // null.
    ns = c->newNamespaceFromPrefixUri(argv[1], argv[2], Namespace::kNamespace);
    if (!ns) top->throwTypeError(1098, {c->atomToString(argv[1])});
  }
  return ns->toAtom();
}

// --- String -----------------------------------------------------------------------

ClassClosure* StringClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeClass<StringClass>(t, d);
}
StringClass::StringClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}
Atom StringClass::construct(int32_t argc, Atom* argv) {
  ScriptCore* c = core();
  // The choice rests on argc, not on the value: an explicit undefined is converted to a string
  // like any argument, and only a missing one gives the empty string. Further arguments are
  // ignored.
  return (argc > 0 ? c->atomToString(argv[1]) : c->emptyString())->toAtom();
}

// --- Boolean, Number, int, uint, float -----------------------------------------

ClassClosure* BooleanClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeValueClass<BooleanClass>(t, d);
}
BooleanClass::BooleanClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}
Atom BooleanClass::construct(int32_t argc, Atom* argv) {
  return argc > 0 ? atomBooleanOf(argv[1]) : kFalseAtom;
}

ClassClosure* NumberClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeValueClass<NumberClass>(t, d);
}
NumberClass::NumberClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}
// Integer and double atoms are already numbers and are returned untouched, which saves a
// conversion and a new box. Everything else is converted and boxed through the collector that
// holds this class object.
Atom NumberClass::construct(int32_t argc, Atom* argv) {
  if (argc == 0) return atomFromInt32(0);
  if (atomIsInteger(argv[1]) || atomIsDouble(argv[1])) return argv[1];
  return atomFromDouble(collectorOf(this), atomToNumber(argv[1]));
}

ClassClosure* IntClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeValueClass<IntClass>(t, d);
}
IntClass::IntClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}
// A missing argument gives 0. ToInt32 wraps modulo 2^32, so 4294967295 becomes -1 and 4294967296
// becomes 0.
Atom IntClass::construct(int32_t argc, Atom* argv) {
  return atomFromInt32(argc > 0 ? atomToInt32(argv[1]) : 0);
}

ClassClosure* UIntClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeValueClass<UIntClass>(t, d);
}
UIntClass::UIntClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}
// For -1 the conversion gives -1 and the cast 4294967295; an argument of 4294967295 passes through
// -1 and comes out unchanged. The result needs atomFromUint32, since values above 2147483647 would
// turn negative as int32.
Atom UIntClass::construct(int32_t argc, Atom* argv) {
  // ToUint32 has the bits of ToInt32.
  return atomFromUint32(argc > 0 ? static_cast<uint32_t>(atomToInt32(argv[1])) : 0);
}

ClassClosure* FloatClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeValueClass<FloatClass>(t, d);
}
FloatClass::FloatClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}
// Unlike the other value classes here, which ignore arguments after the first, float refuses them.
Atom FloatClass::construct(int32_t argc, Atom* argv) {
  if (argc > 1) {
    ScriptCore* core = toplevel()->core();
    toplevel()->throwArgumentError(
        1063, {core->newStringFromCString("float"), core->intToString(1), core->intToString(argc)});
  }
  return atomBoxFloat(collectorOf(this), argc == 0 ? 0.0f : atomToFloat(argv[1]));
}

// --- Math ----------------------------------------------------------------------

ClassClosure* MathClass::createClass(DispatchTable* t, ScriptObject* d) {
  return makeClass<MathClass>(t, d);
}

MathClass::MathClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {
  // Seeding happens once per class object, so each Math class object has its own sequence, which
  // Number.random and float.random also advance.
  random_.seed();
}

// Math can be neither called nor constructed; each attempt has its own error number. Both bodies
// rely on the throw not returning, as no value follows it.
Atom MathClass::call(int32_t, Atom*) {
  toplevel()->throwTypeError(1075);
}

Atom MathClass::construct(int32_t, Atom*) {
  toplevel()->throwTypeError(1076);
}

double MathClass::round(double x) {
  return exactRound(x);
}

// The compatibility bits are read on every call, not kept from creation, so the result follows the
// setting current at that moment. The variadic min and max below pass no such bit.
double MathClass::_min(double x, double y) {
  return minOfTwo(x, y, toplevel()->core()->currentCompatibilityBits() & kCompatMinMaxKeepsFirstZero);
}

double MathClass::_max(double x, double y) {
  return maxOfTwo(x, y, toplevel()->core()->currentCompatibilityBits() & kCompatMinMaxKeepsFirstZero);
}

// The arguments after the first two arrive as raw 64-bit words holding atoms and are viewed in
// place, so Atom must keep that size and layout. For the values 4, 7 and 2, x is 4, y is 7,
// restCount is 1 and rest[0] is the atom of 2.
double MathClass::min(double x, double y, int32_t restCount, const uint64_t* rest) {
  return foldMin(x, y, reinterpret_cast<const Atom*>(rest), restCount);
}

double MathClass::max(double x, double y, int32_t restCount, const uint64_t* rest) {
  return foldMax(x, y, reinterpret_cast<const Atom*>(rest), restCount);
}

double MathClass::abs(double x) { return std::fabs(x); }
// Arguments outside a function's domain raise no script error: acos(2) and sqrt(-1) give NaN, and
// log(0) gives negative infinity.
double MathClass::acos(double x) { return std::acos(x); }
double MathClass::asin(double x) { return std::asin(x); }
double MathClass::atan(double x) { return std::atan(x); }
double MathClass::ceil(double x) { return std::ceil(x); }
double MathClass::cos(double x) { return std::cos(x); }
double MathClass::exp(double x) { return std::exp(x); }
double MathClass::floor(double x) { return std::floor(x); }
double MathClass::log(double x) { return std::log(x); }
double MathClass::sin(double x) { return std::sin(x); }
double MathClass::sqrt(double x) { return std::sqrt(x); }
double MathClass::tan(double x) { return std::tan(x); }
double MathClass::atan2(double y, double x) { return std::atan2(y, x); }
// std::pow is no drop-in replacement for a script pow: C answers 1 for pow(1, NaN), while
// ECMAScript asks for NaN.
double MathClass::pow(double x, double y) { return power(x, y); }

// --- Number's and float's statics ------------------------------------------------

String* NumberClass::_numberToString(double value, int32_t radix) { return numberToStringRadix(toplevel(), value, radix); }
String* NumberClass::_convert(double value, int32_t digits, int32_t mode) {
  return numberConvert(toplevel(), value, digits, mode);
}
double NumberClass::_minValue() { return numberMinValue(); }
double NumberClass::abs(double x) { return std::fabs(x); }
double NumberClass::acos(double x) { return std::acos(x); }
double NumberClass::asin(double x) { return std::asin(x); }
double NumberClass::atan(double x) { return std::atan(x); }
double NumberClass::ceil(double x) { return std::ceil(x); }
double NumberClass::cos(double x) { return std::cos(x); }
double NumberClass::exp(double x) { return std::exp(x); }
double NumberClass::floor(double x) { return std::floor(x); }
double NumberClass::log(double x) { return std::log(x); }
double NumberClass::round(double x) { return exactRound(x); }
double NumberClass::sin(double x) { return std::sin(x); }
double NumberClass::sqrt(double x) { return std::sqrt(x); }
double NumberClass::tan(double x) { return std::tan(x); }
double NumberClass::atan2(double y, double x) { return std::atan2(y, x); }
double NumberClass::pow(double x, double y) { return power(x, y); }
double NumberClass::max(double x, double y, int32_t restCount, const uint64_t* rest) {
  return foldMax(x, y, reinterpret_cast<const Atom*>(rest), restCount);
}
double NumberClass::min(double x, double y, int32_t restCount, const uint64_t* rest) {
  return foldMin(x, y, reinterpret_cast<const Atom*>(rest), restCount);
}
// The Math object is looked up on each call and may be absent, so the null test has to come before
// the generator is used.
double NumberClass::random() {
  MathClass* math = mathClassOf(toplevel());
  if (!math) toplevel()->throwTypeError(1009);
  return math->random();
}

String* FloatClass::_floatToString(float value, int32_t radix) { return numberToStringRadix(toplevel(), value, radix); }
String* FloatClass::_convert(float value, int32_t digits, int32_t mode) {
  return numberConvert(toplevel(), value, digits, mode);
}
float FloatClass::_minValue() { return float(floatMinValue()); }
// The float parameter selects the float overloads of the std functions, so these results are
// computed in single precision without a detour through double.
float FloatClass::abs(float x) { return std::fabs(x); }
float FloatClass::acos(float x) { return std::acos(x); }
float FloatClass::asin(float x) { return std::asin(x); }
float FloatClass::atan(float x) { return std::atan(x); }
float FloatClass::ceil(float x) { return std::ceil(x); }
float FloatClass::cos(float x) { return std::cos(x); }
float FloatClass::exp(float x) { return std::exp(x); }
float FloatClass::floor(float x) { return std::floor(x); }
float FloatClass::log(float x) { return std::log(x); }
float FloatClass::round(float x) { return exactRoundFloat(x); }
float FloatClass::sin(float x) { return std::sin(x); }
float FloatClass::sqrt(float x) { return std::sqrt(x); }
float FloatClass::tan(float x) { return std::tan(x); }
float FloatClass::reciprocal(float x) { return 1.0f / x; }
// Rounds twice, once in the root and once in the division. An argument of 4 gives 0.5, 0 gives
// infinity and a negative number gives NaN.
float FloatClass::rsqrt(float x) { return 1.0f / std::sqrt(x); }
float FloatClass::atan2(float y, float x) { return std::atan2(y, x); }
// The power is narrowed to float only at the end: 10 to the 39th fits a double but not a float, so
// the cast yields infinity.
float FloatClass::pow(float x, float y) { return float(power(x, y)); }
float FloatClass::random() {
  MathClass* math = mathClassOf(toplevel());
  if (!math) toplevel()->throwTypeError(1009);
  return math->floatRandom();
}

// Answers null when the table's entry is null or of another kind, so callers must test the result.
MathClass* mathClassOf(Toplevel* toplevel) {
  // The class table's entry is this kind only when the library's record
  // made it; a library without the record has a generic class there.
  return dynamic_cast<MathClass*>(toplevel->builtinClass(MathClass::kClassNumber));
}

// The template argument and the creator must name the same class. All creators share one function
// type, so a mixed pair would still compile and pair one class's sizes with another's object.
const NativeClassRecord kBooleanNativeClassRecord = recordOf<BooleanClass>(&BooleanClass::createClass);
const NativeClassRecord kNumberNativeClassRecord = recordOf<NumberClass>(&NumberClass::createClass);
const NativeClassRecord kIntNativeClassRecord = recordOf<IntClass>(&IntClass::createClass);
const NativeClassRecord kUIntNativeClassRecord = recordOf<UIntClass>(&UIntClass::createClass);
const NativeClassRecord kFloatNativeClassRecord = recordOf<FloatClass>(&FloatClass::createClass);
const NativeClassRecord kMathNativeClassRecord = recordOf<MathClass>(&MathClass::createClass);

}  // namespace tq
