// Native class objects of the builtin value classes: Boolean, Number, int,
// uint and float convert when called and construct their primitive values
// (calling is constructing); Math can be neither called (TypeError 1075)
// nor constructed (1076) and holds the random generator that Math.random,
// Number.random and float.random draw from. Each comes with its native
// class record; the builtin library's class creators are these.
//
// The generator lives in the class object, so each toplevel (and each
// worker core) has its own; nothing here is process-wide.
#pragma once

#include <cstdint>

#include "vm/builtins/core/number_natives.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/values/random_state.h"
#include "vm/exec/pc/record.h"

namespace tq {

// Namespace (class 3): calling with one argument that is a namespace answers
// it, else constructs. No argument gives the namespace of the empty URI, one
// the namespace made from that value, two (prefix, uri) the namespace with
// that prefix and URI (TypeError 1098 for a non-empty prefix with an empty
// URI); more raise ArgumentError 1063.
class NamespaceClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 3;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  NamespaceClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom call(int32_t argc, Atom* argv) override;
  Atom construct(int32_t argc, Atom* argv) override;
};

// String (class 9): calling converts exactly as construction does: the
// first argument as a String, the empty string without one. Instances are
// the string values (the generic path is refused with 1107).
class StringClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 9;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  StringClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }
  Atom construct(int32_t argc, Atom* argv) override;
};

// Boolean (class 4): no argument gives false, else ToBoolean of the first.
class BooleanClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 4;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  BooleanClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom construct(int32_t argc, Atom* argv) override;
};

// Number (class 5): no argument gives the integer 0, else the first
// argument as a Number value.
class NumberClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 5;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  NumberClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom construct(int32_t argc, Atom* argv) override;

  // --- static natives (the declared library's thunks call these) -----------
  String* _numberToString(double value, int32_t radix);
  String* _convert(double value, int32_t digits, int32_t mode);
  double _minValue();
  double abs(double x);
  double acos(double x);
  double asin(double x);
  double atan(double x);
  double ceil(double x);
  double cos(double x);
  double exp(double x);
  double floor(double x);
  double log(double x);
  double round(double x);
  double sin(double x);
  double sqrt(double x);
  double tan(double x);
  double atan2(double y, double x);
  double pow(double x, double y);
  double max(double x, double y, int32_t restCount, const uint64_t* rest);
  double min(double x, double y, int32_t restCount, const uint64_t* rest);
  // From the toplevel's Math generator.
  double random();
};

// int (class 6): ToInt32 of the first argument, 0 without one.
class IntClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 6;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  IntClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom construct(int32_t argc, Atom* argv) override;
};

// uint (class 7): ToUint32 of the first argument, 0 without one.
class UIntClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 7;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  UIntClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom construct(int32_t argc, Atom* argv) override;
};

// float (class 8): no argument gives the float 0, one the argument narrowed
// to single precision (a float stays, undefined is NaN); more raise
// ArgumentError 1063.
class FloatClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 8;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  FloatClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom construct(int32_t argc, Atom* argv) override;

  // --- static natives --------------------------------------------------------
  String* _floatToString(float value, int32_t radix);
  String* _convert(float value, int32_t digits, int32_t mode);
  float _minValue();
  float abs(float x);
  float acos(float x);
  float asin(float x);
  float atan(float x);
  float ceil(float x);
  float cos(float x);
  float exp(float x);
  float floor(float x);
  float log(float x);
  float round(float x);
  float sin(float x);
  float sqrt(float x);
  float tan(float x);
  float reciprocal(float x);
  float rsqrt(float x);
  float atan2(float y, float x);
  float pow(float x, float y);
  // From the toplevel's Math generator (may give 1).
  float random();
};

class MathClass;
// Math (class 18).
class MathClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 18;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  MathClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom call(int32_t argc, Atom* argv) override;       // TypeError 1075
  Atom construct(int32_t argc, Atom* argv) override;  // TypeError 1076

  // Seeded from the clock when the class object is made; tests seed it.
  RandomState& randomState() { return random_; }
  void seedWith(uint32_t value) { random_.seedWith(value); }

  // --- static natives (the declared library's thunks call these) -----------
  double random() { return mathRandom(random_); }
  float floatRandom() { return tq::floatRandom(random_); }
  double abs(double x);
  double acos(double x);
  double asin(double x);
  double atan(double x);
  double ceil(double x);
  double cos(double x);
  double exp(double x);
  double floor(double x);
  double log(double x);
  double round(double x);
  double sin(double x);
  double sqrt(double x);
  double tan(double x);
  double atan2(double y, double x);
  double pow(double x, double y);
  double _min(double x, double y);
  double _max(double x, double y);
  // x, y, then the rest values as value words.
  double min(double x, double y, int32_t restCount, const uint64_t* rest);
  double max(double x, double y, int32_t restCount, const uint64_t* rest);

 private:
  RandomState random_;
};

// The Math class object of a toplevel (class 18), or null when its class
// object is not a MathClass. Number.random and float.random draw from it.
MathClass* mathClassOf(Toplevel* toplevel);

extern const NativeClassRecord kBooleanNativeClassRecord;
extern const NativeClassRecord kNumberNativeClassRecord;
extern const NativeClassRecord kIntNativeClassRecord;
extern const NativeClassRecord kUIntNativeClassRecord;
extern const NativeClassRecord kFloatNativeClassRecord;
extern const NativeClassRecord kMathNativeClassRecord;

}  // namespace tq
