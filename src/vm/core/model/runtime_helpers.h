// The small run-time operations the interpreter and precompiled code share
// behind their inline fast paths: dispatch tables of values, type
// application, coercion checks, the addition and unary minus operators, the
// raisers of their errors and the domain-memory loads and stores. (Binding
// lookup, calls and construction by binding and Toplevel::coerce are the
// toplevel's; the definition cache is the block environment's.)
//
// Operations taking a method environment raise through its toplevel.
//
// Seams: two XML or XMLList operands of the addition make an XMLList
// through the hook below, which the XML classes install; without it they
// add as primitives. Type application reaches the factory's applyTypeArgs,
// which only the Vector class will answer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "vm/core/values/atom.h"

namespace tq {

class DispatchTable;
class MethodEnv;
class ScriptCore;
class Toplevel;
class Traits;

// The dispatch table of a value's type (Toplevel::toDispatchTable).
DispatchTable* aotToDispatchTable(MethodEnv* env, Atom value);

// factory.<args>: a non-null object answers its applyTypeArgs; anything
// else is TypeError 1127.
Atom applyTypeArguments(Toplevel* toplevel, Atom factory, int32_t argc, Atom* args);
Atom applyTypeArguments(MethodEnv* env, Atom factory, int32_t argc, Atom* args);

// TypeError 1006 "value is not a function.".
[[noreturn]] void throwNotAFunction(Toplevel* toplevel);
[[noreturn]] void throwNotAFunction(MethodEnv* env);
// TypeError 1034 with the value as messages show it and the type's name.
[[noreturn]] void throwCoercionError(MethodEnv* env, Atom value, const Traits* type);
// Checks only (the caller keeps its value): null, undefined and objects of
// the class or a subclass pass; anything else, primitives included, is
// TypeError 1034.
void aotCoerceToClass(MethodEnv* env, Atom value, const Traits* type);
// Null, undefined and namespaces pass; anything else is TypeError 1034.
void aotCoerceToNamespace(MethodEnv* env, Atom value);

// Unary minus of code that knows float: a boxed float stays a float; the
// integer 0 gives -0 (a boxed double).
Atom negateNumeric(ScriptCore* core, Atom value);
// The addition operator's slow paths of interpreted code with float
// (blocks of version 47.16 and later) and without it.
Atom addWithFloat(ScriptCore* core, Atom left, Atom right);
Atom addWithoutFloat(ScriptCore* core, Atom left, Atom right);
// The whole addition operator of precompiled code: numbers add as doubles
// (an integer word only for a 32-bit integer result).
Atom atomAdd(ScriptCore* core, Atom left, Atom right);
inline Atom aotAdd(ScriptCore* core, Atom left, Atom right) {
  return atomAdd(core, left, right);
}

// Two XML or XMLList operands of the addition: a new XMLList holding both.
using XmlListConcatHook = Atom (*)(ScriptCore* core, Atom left, Atom right);
// Process-wide code, installed once by the XML classes.
void setXmlListConcatHook(XmlListConcatHook hook);

// RangeError 1506 "The specified range is invalid.".
[[noreturn]] void throwDomainMemoryRangeError(MethodEnv* env);

// Domain-memory loads and stores at a byte address (the caller checked the
// range): little-endian, unaligned allowed.
namespace domain_memory {
static_assert(std::endian::native == std::endian::little, "domain memory is little-endian");
inline uint32_t load8(const uint8_t* p) {
  return *p;
}
inline uint32_t load16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline int32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return int32_t(v);
}
inline double loadFloat32(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return double(f);
}
inline double loadFloat64(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
inline void store8(uint8_t* p, int32_t v) {
  *p = uint8_t(v);
}
inline void store16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint32_t(v) >> 8);
}
inline void store32(uint8_t* p, int32_t v) {
  std::memcpy(p, &v, 4);
}
inline void storeFloat32(uint8_t* p, double v) {
  float f = float(v);
  std::memcpy(p, &f, 4);
}
inline void storeFloat64(uint8_t* p, double v) {
  std::memcpy(p, &v, 8);
}
}  // namespace domain_memory

}  // namespace tq
