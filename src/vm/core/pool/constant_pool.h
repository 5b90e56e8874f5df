// The run-time form of one bytecode block: its number constants, the
// positions of its strings and names, its namespaces, method descriptions,
// metadata positions, classes and scripts, with the block's bytes kept beside
// them. The reader fills it while it checks the block; strings and names are
// decoded from the bytes when they are asked for.
//
// The pool is a collected object, kept reachable by its type environment;
// its method descriptions and types are collected objects reachable from
// its lists. A string is interned in the script core the first time it is
// asked for; the raw UTF-8 bytes stay available for the reader's own checks
// and traces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "vm/core/domains/domain.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/default_value.h"
#include "vm/core/pool/traced_list.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"

namespace tq {

class MethodInfo;
class Traits;

class ConstantPool final : public GCTraceableObject {
 public:
  // A new pool on the environment's collector, listed by the environment
  // and registered with the core's live pools.
  static ConstantPool* create(TypeEnv* env, std::vector<uint8_t> bytes, int32_t apiVersion);
  ~ConstantPool() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  ConstantPool(const ConstantPool&) = delete;
  ConstantPool& operator=(const ConstantPool&) = delete;

  TypeEnv* env() const { return env_; }
  // The pool's domain, the definitions it keeps to itself and its caches.
  PoolDefinitions* definitions() const { return definitions_; }
  Domain* domain() const { return definitions_->domain(); }
  Collector* collector() const { return Collector::collectorOf(this); }
  // Distinguishes the pools of one environment (see TypeEnv::defineType).
  uint32_t serial() const { return serial_; }
  const uint8_t* abcStart() const { return bytes_.data(); }
  const uint8_t* abcEnd() const { return bytes_.data() + bytes_.size(); }
  size_t offsetOf(const uint8_t* p) const { return size_t(p - abcStart()); }
  const uint8_t* at(size_t offset) const { return abcStart() + offset; }
  uint32_t versionWord() const { return version_; }
  int32_t apiVersion() const { return apiVersion_; }

  // Counts include entry 0.
  uint32_t stringCount() const { return uint32_t(stringOffsets.size()); }
  uint32_t namespaceCount() const { return uint32_t(namespaces.size()); }
  uint32_t namespaceSetCount() const { return uint32_t(namespaceSets.size()); }
  uint32_t multinameCount() const { return uint32_t(multinameOffsets.size()); }
  uint32_t methodCount() const { return uint32_t(methods.size()); }
  uint32_t classCount() const { return uint32_t(classTraits.size()); }

  // The UTF-8 bytes of a string index, as the block holds them; callers
  // check the index first.
  std::string_view stringAt(uint32_t index) const;
  // The interned String of a string index, made on first use (null for
  // index 0 and past the table).
  String* internedString(uint32_t index) const;
  Namespace* namespaceAt(uint32_t index) const { return namespaces[index]; }

  // Decodes the multiname record at `pos` (a position in the block).
  void decodeMultiname(const uint8_t* pos, AbcName* out) const;
  void multinameAt(uint32_t index, AbcName* out) const {
    decodeMultiname(at(multinameOffsets[index]), out);
  }
  // The name of a declaration: a qualified name (or, in a block with native
  // bindings, a namespace-set name) with a name and no run-time part.
  // Raises 1032 for a bad index, 1033 for a name of the wrong form.
  void declarationName(uint32_t index, AbcName* out, ErrorRaiser* raiser) const;
  // declarationName's checks alone, read from the block's bytes: the same
  // errors, but no string of the name is decoded (and so interned). The
  // reader checks the names of members this way; a member's name is decoded
  // when its type is resolved, which most library classes never are.
  void checkDeclarationName(uint32_t index, ErrorRaiser* raiser) const;
  // The type a type name names; index 0 gives null (no type). Raises 1032,
  // 1008 (ambiguous), 1014 (not found) and, unless allowed, 1022 for void.
  Traits* typeForName(uint32_t index, ErrorRaiser* raiser, bool allowVoid) const;

  // Forgets the types parameterized names were found to name (a pool whose
  // read failed took back types they may name).
  void forgetTypeNames() const;

  // The default for a value index and kind, checked against the declared
  // type: 1032 for an index past its table, 1102 for a value the type does
  // not take (1107 without a declared type).
  Atom slotDefault(ErrorRaiser* raiser, uint32_t index, uint8_t kind,
                   const DeclaredType& type) const;

  // The type a plain (or type name's base) name denotes in the domain, or
  // null; raises 1008 when its namespaces find different types.
  Traits* lookupPlainType(const AbcName& name, ErrorRaiser* raiser) const;

  // Whether one of the metadata records listed at `offset` (a count, then
  // metadata indexes) is named `name`.
  bool metadataListHasName(size_t offset, std::string_view name) const;

  // The method's readable own name from its declaration or trait.
  std::string methodName(uint32_t methodIndex) const;

  // Tables filled by the reader. Entry 0 of each pool is implicit: 0, 0,
  // NaN, NaN, no string, no namespace, no set, no name.
  std::vector<int32_t> ints{0};
  std::vector<uint32_t> uints{0};
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<uint32_t> stringOffsets{0};  // offset of the string's length
  // Interned Strings by string index, null until first asked for.
  mutable CountedList<String> strings;
  CountedList<Namespace> namespaces;
  TracedList<NamespaceSet> namespaceSets;
  std::vector<uint32_t> multinameOffsets{0};
  std::vector<uint32_t> metadataOffsets;
  std::vector<uint32_t> metadataNames;  // string index of each metadata entry
  TracedList<MethodInfo> methods;
  // Per method: a string index (0 or more), or minus the multiname index of
  // the trait that declares the method.
  std::vector<int32_t> methodNames;
  TracedList<Traits> instanceTraits;
  TracedList<Traits> classTraits;
  TracedList<Traits> scriptTraits;
  // Precompiled code's index of its record's link tables for this pool's
  // types, made by the link filler when the pool resolves its first type
  // (plain memory naming static tables; the pool's own core alone uses it).
  std::shared_ptr<const void> linkTableIndex;
  bool hasNatives = false;
  // Calls of each method by id, counted at frame entry (sized on first use).
  std::vector<uint32_t> invocationCounts;
  // The context the resolved-type hook gets for this pool's types (the
  // loader's per-block record); not traced.
  void* hookContext = nullptr;

 private:
  ConstantPool(Collector* c, TypeEnv* env, std::vector<uint8_t> bytes, int32_t apiVersion);

  // By multiname index, the type a parameterized name was found to name:
  // a nest of Vector names is then instantiated once per level, not once
  // per level for every name that uses it.
  mutable TracedList<Traits> typeNames_;
  GCMember<PoolDefinitions> definitions_;
  TypeEnv* env_;
  uint32_t serial_;
  std::vector<uint8_t> bytes_;
  uint32_t version_ = 0;
  int32_t apiVersion_;
};

}  // namespace tq
