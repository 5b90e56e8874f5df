// Type description: what a value's type declares, as a tree of plain
// Objects and Arrays (describeTypeJSON), and its qualified names.
//
// Members are listed in declaration order, base classes first (a derived
// class's redeclaration keeps its base's place), so a description, and
// every serialisation built on it, is the same in every run.
#pragma once

#include <cstdint>
#include <functional>

#include "vm/core/values/atom.h"
#include "vm/exec/pc/value.h"

namespace tq {

class String;
class Toplevel;
class Traits;
class Namespace;

namespace describe_flags {
inline constexpr uint32_t kHideNsuriMethods = 0x0001;
inline constexpr uint32_t kIncludeBases = 0x0002;
inline constexpr uint32_t kIncludeInterfaces = 0x0004;
inline constexpr uint32_t kIncludeVariables = 0x0008;
inline constexpr uint32_t kIncludeAccessors = 0x0010;
inline constexpr uint32_t kIncludeMethods = 0x0020;
inline constexpr uint32_t kIncludeMetadata = 0x0040;
inline constexpr uint32_t kIncludeConstructor = 0x0080;
inline constexpr uint32_t kIncludeTraits = 0x0100;
inline constexpr uint32_t kUseITraits = 0x0200;
inline constexpr uint32_t kHideObject = 0x0400;
}  // namespace describe_flags

// The description object of value's type, or null (as an Atom) when the
// value has no type (USE_ITRAITS on a value that is no class).
Atom describeTypeJSON(Toplevel* top, Atom value, uint32_t flags);
// "pkg::Name" of the value's type, or null.
String* getQualifiedClassName(Toplevel* top, Atom value);
// The base type's name, or null for Object, Class's instances and values
// without a base.
String* getQualifiedSuperclassName(Toplevel* top, Atom value);

// The three as the builtin library's package natives bind them (receiver:
// the script's global object).
class ScriptObject;
class String;
pc::Value describeTypeJSONNative(ScriptObject* global, pc::Value o, uint32_t flags);
String* getQualifiedClassNameNative(ScriptObject* global, pc::Value value);
String* getQualifiedSuperclassNameNative(ScriptObject* global, pc::Value value);

// The type describeTypeJSON describes (step one of every native): void and
// null have their own types, small integers are int.
Traits* describedTraits(Toplevel* top, Atom value, bool useInstanceTraits);

// One declared member of a type, as the description lists it.
struct DescribedMember {
  enum Kind : uint8_t { kVariable, kConstant, kAccessor, kMethod } kind;
  String* name;
  Namespace* ns;
  bool readable;   // a variable, a constant or an accessor with a getter
  bool writable;
  bool transient;  // the declaration (or its getter/setter) carries [Transient]
};

// Visits the public members of t in the description's order (variables and
// constants, accessors, methods each in declaration order, base classes
// first), leaving out the members only Object declares when hideObject.
// Stops when visit answers false.
void forEachDescribedMember(Toplevel* top, Traits* t, bool hideObject,
                            const std::function<bool(const DescribedMember&)>& visit);

}  // namespace tq
