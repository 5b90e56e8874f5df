// The type environment of block loading: what pools, traits and the reader
// need of their script core and domain.
//
// A thin layer over the script core and a domain: names are the core's
// interned Strings and Namespaces, and definitions go into the domain (and
// the defining pool's own tables for names private to the block). The
// builtin types by number are the core's once its builtin library is read;
// the environment that reads that library holds its own until then. Pools, method descriptions and types are collected
// objects; the environment keeps the loaded pools, the builtin types and the
// defined types reachable through one registered root, as the core keeps
// its list of pools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gc/collector/gc_object.h"
#include "vm/core/domains/domain.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/traced_list.h"
#include "vm/core/pool/verify_error.h"

namespace tq {

class ConstantPool;
class MethodInfo;
class Traits;

// Builtin type numbers stamped on the builtin library's types.
namespace builtin_types {
inline constexpr uint8_t kAny = 0;
inline constexpr uint8_t kArray = 1;
inline constexpr uint8_t kBoolean = 2;
inline constexpr uint8_t kClass = 3;
inline constexpr uint8_t kFloat = 6;
inline constexpr uint8_t kFunction = 7;
inline constexpr uint8_t kInt = 8;
inline constexpr uint8_t kNamespace = 11;
inline constexpr uint8_t kNull = 12;
inline constexpr uint8_t kNumber = 13;
inline constexpr uint8_t kObject = 14;
inline constexpr uint8_t kString = 17;
inline constexpr uint8_t kUint = 18;
inline constexpr uint8_t kVector = 19;
inline constexpr uint8_t kVectorDouble = 20;
inline constexpr uint8_t kVectorFloat = 21;
inline constexpr uint8_t kVectorInt = 22;
inline constexpr uint8_t kVectorObject = 23;
inline constexpr uint8_t kVectorUint = 24;
inline constexpr uint8_t kVoid = 25;
inline constexpr uint8_t kXMLList = 26;
inline constexpr uint8_t kXML = 27;
inline constexpr uint8_t kOther = 28;
}  // namespace builtin_types

// Makes the type of a parameterized name (Vector.<T>); null when the
// generic type cannot be instantiated. Filled by the traits layer.
using GenericInstantiator = Traits* (*)(ErrorRaiser* raiser, Traits* generic, Traits* parameter);

class TypeEnv {
 public:
  // Blocks read through this environment define into `domain` (a new root
  // domain when null).
  explicit TypeEnv(ScriptCore* core, Domain* domain = nullptr);
  // For tools and self-checks without a runtime: the environment makes a
  // script core of its own on `c` (host hooks that do nothing) and deletes
  // it with itself. `c` must be entered by the calling thread.
  explicit TypeEnv(Collector* c);
  ~TypeEnv();
  TypeEnv(const TypeEnv&) = delete;
  TypeEnv& operator=(const TypeEnv&) = delete;

  ScriptCore* core() const { return core_; }
  Collector* collector() const { return core_->collector(); }

  // Interned by kind and URI through the core; every private namespace is
  // new (equal only to itself).
  Namespace* internNamespace(Namespace::Kind kind, String* uri);
  Namespace* internNamespace(Namespace::Kind kind, std::string_view uri) {
    return internNamespace(kind, intern(uri));
  }
  Namespace* publicNamespace() { return internNamespace(Namespace::kNamespace, emptyString()); }
  // The interned String of UTF-8 text.
  String* intern(std::string_view text);
  String* emptyString() const { return core_->emptyString(); }

  Domain* domain() const;

  // Definitions of the domain by qualified name (interned name).
  Traits* findType(const Namespace* ns, const String* name) const;
  Traits* findType(const Namespace* ns, std::string_view name) {
    return findType(ns, intern(name));
  }
  // Through a namespace set: the first namespace in set order that finds a
  // type; ambiguousTraits() when another finds a different one.
  Traits* findType(const NamespaceSet* set, const String* name) const;
  // `from` is the pool the definition depends on: it goes when that pool's
  // read fails.
  void defineType(Namespace* ns, String* name, Traits* t, const ConstantPool* from = nullptr);
  // A script initializer defines each name of its script: into the domain,
  // or into the pool when the namespace is private to the block. A name the
  // domain already defines keeps its first script.
  void defineScript(Namespace* ns, String* name, MethodInfo* init, ConstantPool* from);

  // Builtin types by type number: the ones set here, else the core's (null
  // until the builtin library set them). Every later block builds on them.
  Traits* builtin(uint8_t number) const;
  void setBuiltin(uint8_t number, Traits* t);
  Traits* objectTraits() const { return builtin(builtin_types::kObject); }
  Traits* classTraits() const { return builtin(builtin_types::kClass); }

  GenericInstantiator instantiator() const { return instantiator_; }
  void setInstantiator(GenericInstantiator f) { instantiator_ = f; }

  // Execution-policy metadata may set a method's on-stack replacement
  // threshold (the core's option, on by default).
  bool osrEnabled = true;
  // Forwards to the core's console, whose verbose flags decide what is traced.
  void print(std::string_view text) { core_->console().write(text); }

  // Lists a new pool; it stays reachable while the environment lives.
  void addPool(ConstantPool* pool);
  size_t poolCount() const;
  // Takes back the definitions of a pool whose read failed. The pool itself
  // is kept (not listed) until the environment goes: objects of surviving
  // pools may still refer to its types.
  void dropPool(ConstantPool* pool);
  // A number for each pool made here, for definitions to name their pool
  // without holding it.
  uint32_t nextPoolSerial() { return ++poolSerial_; }

 private:
  class Roots;

  std::unique_ptr<ScriptCore> ownedCore_;
  ScriptCore* core_;
  GCRoot<Roots> roots_;
  GenericInstantiator instantiator_ = nullptr;
  uint32_t poolSerial_ = 0;
};

}  // namespace tq
