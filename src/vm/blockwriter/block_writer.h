// Writes a whole bytecode block: version, constant pools, method
// descriptions, metadata, classes, scripts and method bodies, in the order the
// reader expects. The writer writes what it is told and checks no index: the
// reader is the one that validates, and its tests need blocks that are wrong
// on purpose. Besides the typed entries it has escape hatches for that: raw
// entries, raw bytes at the end of any section, overridden counts, any
// version, any kind byte (cast into the enumerations), and the layout of the
// finished block so single bytes can be patched or the block truncated.
//
// Typical use:
//   BlockWriter w;
//   auto& p = w.pool();
//   uint32_t init = w.addMethod(MethodDesc());
//   w.addBody(BodyDesc(init, {0xD0, 0x30, 0x47}));
//   w.addScript(ScriptDesc(init).trait(Trait::slot(p.publicName("x"), 1)));
//   Bytes block = w.finish();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "vm/blockwriter/block_format.h"
#include "vm/blockwriter/encoding.h"
#include "vm/blockwriter/pool_builder.h"

namespace tq::blockwriter {

// A default value: an index into the pool its kind names. Kinds true, false
// and null have no pool; they need a non-zero index all the same, since a
// slot's index 0 means "no default".
struct DefaultValue {
  uint32_t index = kNone;
  ValueKind kind = ValueKind::Int;

  // true, false or null, with the kind's own number as index.
  static DefaultValue of(ValueKind k) { return {static_cast<uint32_t>(k), k}; }

  bool operator==(const DefaultValue&) const = default;
};

// The descriptions below are plain structs with public fields; their
// chainable setters let a test build one in a single expression, and they
// compare equal field by field, so a test can decode a block and compare.

struct MethodDesc {
  std::vector<uint32_t> paramTypes;  // multiname indexes, kNone = any
  uint32_t returnType = kNone;       // multiname index, kNone = any
  uint32_t name = kNone;             // string index
  // Flags as written, except that HAS_OPTIONAL and HAS_PARAM_NAMES are added
  // when the lists below are not empty. Setting them by hand with empty
  // lists writes an optional count of 0 or no names.
  uint8_t flags = 0;
  std::vector<DefaultValue> optionalValues;  // for the last parameters
  std::vector<uint32_t> paramNames;          // string indexes, one per parameter

  bool operator==(const MethodDesc&) const = default;

  MethodDesc& params(std::vector<uint32_t> types) {
    paramTypes = std::move(types);
    return *this;
  }
  MethodDesc& returns(uint32_t type) {
    returnType = type;
    return *this;
  }
  MethodDesc& named(uint32_t n) {
    name = n;
    return *this;
  }
  MethodDesc& withFlags(uint8_t f) {
    flags = f;
    return *this;
  }
  MethodDesc& defaults(std::vector<DefaultValue> v) {
    optionalValues = std::move(v);
    return *this;
  }
  MethodDesc& names(std::vector<uint32_t> n) {
    paramNames = std::move(n);
    return *this;
  }
};

struct MetadataDesc {
  uint32_t name = kNone;                             // string index
  std::vector<std::pair<uint32_t, uint32_t>> items;  // (key, value) string indexes

  bool operator==(const MetadataDesc&) const = default;

  MetadataDesc() = default;
  explicit MetadataDesc(uint32_t n, std::vector<std::pair<uint32_t, uint32_t>> i = {})
      : name(n), items(std::move(i)) {}
};

// One trait. `id` is the slot id (slot, const, class, function) or the
// dispatch id (method, getter, setter); `index` the method or class index.
struct Trait {
  uint32_t name = kNone;  // multiname index (a qualified name)
  TraitKind kind = TraitKind::Slot;
  // Attribute bits ORed into the kind byte as written; kMetadata is added
  // when `metadata` is not empty. The kind is written unmasked, so a cast
  // byte with high bits set carries its own attributes.
  uint8_t attrs = 0;
  uint32_t id = 0;
  uint32_t type = kNone;           // slot and const: type multiname
  DefaultValue value{};            // slot and const: kNone index = no default
  uint32_t index = 0;              // method, getter, setter, function: method; class: class
  std::vector<uint32_t> metadata;  // metadata indexes

  bool operator==(const Trait&) const = default;

  static Trait slot(uint32_t name, uint32_t slotId, uint32_t type = kNone, DefaultValue value = {});
  static Trait constant(uint32_t name, uint32_t slotId, uint32_t type = kNone,
                        DefaultValue value = {});
  static Trait method(uint32_t name, uint32_t method, uint32_t dispId = 0);
  static Trait getter(uint32_t name, uint32_t method, uint32_t dispId = 0);
  static Trait setter(uint32_t name, uint32_t method, uint32_t dispId = 0);
  static Trait classSlot(uint32_t name, uint32_t slotId, uint32_t classIndex);
  static Trait function(uint32_t name, uint32_t slotId, uint32_t method);

  Trait withAttrs(uint8_t a) const;
  Trait withMetadata(std::vector<uint32_t> m) const;
};

// A class: its instance entry (name to instanceTraits) and its class entry
// (classInit and classTraits).
struct ClassDesc {
  uint32_t name = kNone;  // multiname index
  uint32_t base = kNone;  // multiname index, kNone = no base class
  // instance_flags; kProtectedNs is added when protectedNs is set. Setting it
  // by hand with kNone writes a protected namespace index of 0.
  uint8_t flags = 0;
  uint32_t protectedNs = kNone;
  std::vector<uint32_t> interfaces;  // multiname indexes
  uint32_t instanceInit = 0;         // method index
  std::vector<Trait> instanceTraits;
  uint32_t classInit = 0;  // method index
  std::vector<Trait> classTraits;

  bool operator==(const ClassDesc&) const = default;

  ClassDesc() = default;
  ClassDesc(uint32_t n, uint32_t iinit, uint32_t cinit)
      : name(n), instanceInit(iinit), classInit(cinit) {}

  ClassDesc& extends(uint32_t b) {
    base = b;
    return *this;
  }
  ClassDesc& withFlags(uint8_t f) {
    flags = f;
    return *this;
  }
  ClassDesc& protectedNamespace(uint32_t ns) {
    protectedNs = ns;
    return *this;
  }
  ClassDesc& implements(std::vector<uint32_t> i) {
    interfaces = std::move(i);
    return *this;
  }
  ClassDesc& instanceTrait(Trait t) {
    instanceTraits.push_back(std::move(t));
    return *this;
  }
  ClassDesc& classTrait(Trait t) {
    classTraits.push_back(std::move(t));
    return *this;
  }
};

struct ScriptDesc {
  uint32_t init = 0;  // method index
  std::vector<Trait> traits;

  bool operator==(const ScriptDesc&) const = default;
  ScriptDesc() = default;
  explicit ScriptDesc(uint32_t i, std::vector<Trait> t = {}) : init(i), traits(std::move(t)) {}
  ScriptDesc& trait(Trait t) {
    traits.push_back(std::move(t));
    return *this;
  }
};

struct ExceptionDesc {
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t target = 0;
  uint32_t type = kNone;  // multiname index, kNone = any
  uint32_t name = kNone;  // multiname index; not written in 46.15 blocks

  bool operator==(const ExceptionDesc&) const = default;

  ExceptionDesc() = default;
  ExceptionDesc(uint32_t f, uint32_t t, uint32_t tgt, uint32_t ty = kNone, uint32_t n = kNone)
      : from(f), to(t), target(tgt), type(ty), name(n) {}
};

struct BodyDesc {
  uint32_t method = 0;
  uint32_t maxStack = 1;
  uint32_t localCount = 1;
  uint32_t initScopeDepth = 0;
  uint32_t maxScopeDepth = 1;
  Bytes code;
  std::vector<ExceptionDesc> exceptions;
  std::vector<Trait> traits;  // activation traits

  bool operator==(const BodyDesc&) const = default;

  BodyDesc() = default;
  BodyDesc(uint32_t m, Bytes c) : method(m), code(std::move(c)) {}

  BodyDesc& limits(uint32_t stack, uint32_t locals, uint32_t initScope, uint32_t maxScope) {
    maxStack = stack;
    localCount = locals;
    initScopeDepth = initScope;
    maxScopeDepth = maxScope;
    return *this;
  }
  BodyDesc& exception(ExceptionDesc x) {
    exceptions.push_back(x);
    return *this;
  }
  BodyDesc& trait(Trait t) {
    traits.push_back(std::move(t));
    return *this;
  }
};

// Where things landed in a finished block, as byte offsets.
struct BlockLayout {
  // First byte of each section: its count (the version word for Version,
  // the first class entry for Classes). An absent float pool starts and ends
  // where the string pool starts.
  std::array<size_t, kSectionCount> sectionStart{};
  // First byte of each entry. For pools, entry i of the vector is pool
  // index i + 1; raw bytes appended to a section are not entries.
  std::array<std::vector<size_t>, kSectionCount> entryStart{};
  size_t size = 0;

  size_t start(Section s) const { return sectionStart[static_cast<size_t>(s)]; }
  // Offset of a pool index (from 1) or a table entry (from 0).
  size_t entry(Section s, uint32_t index) const;
};

class BlockWriter {
 public:
  explicit BlockWriter(Version version = kVersion46_16) : version_(version) {}

  ConstantPoolBuilder& pool() { return pool_; }
  const ConstantPoolBuilder& pool() const { return pool_; }

  // Any numbers may be written, including ones the reader refuses.
  void setVersion(Version version) { version_ = version; }
  Version version() const { return version_; }

  // Each returns the index of the new entry (method, metadata, class, script
  // or body number). Nothing is checked: a second body for the same method,
  // a body for a native method or a class trait naming a later class are all
  // written as given.
  uint32_t addMethod(const MethodDesc& method);
  uint32_t addMetadata(const MetadataDesc& metadata);
  uint32_t addClass(const ClassDesc& cls);
  uint32_t addScript(const ScriptDesc& script);
  uint32_t addBody(const BodyDesc& body);

  // Escape hatches.
  //
  // Appends an entry of arbitrary bytes to a section and returns its index.
  // For pools it is ConstantPoolBuilder::addRawEntry. A raw Instances entry
  // adds to the class count without a class entry, a raw Classes entry adds a
  // class entry without changing the count.
  uint32_t addRawEntry(Section section, Bytes entry);
  // Bytes written after the last entry of a section, before the next one;
  // for Version, right after the version word. On a version without a float
  // pool, bytes given for Floats still land where that pool would be.
  void appendRaw(Section section, const Bytes& bytes);
  // Writes this count instead of the real one; entries are written as they
  // are. Forcing the Floats count writes the float pool whatever the version.
  // Throws std::invalid_argument for Version and Classes, which have none.
  void overrideCount(Section section, uint32_t count);

  // The finished block (the writer stays usable). Throws std::logic_error
  // when floats were added to a block whose version has no float pool and
  // its count was not forced.
  Bytes finish(BlockLayout* layout = nullptr) const;

 private:
  void writeSection(Bytes& out, BlockLayout& layout, Section s) const;
  std::vector<Bytes> encodedBodies() const;

  Version version_;
  ConstantPoolBuilder pool_;
  std::vector<Bytes> methods_;
  std::vector<Bytes> metadata_;
  std::vector<Bytes> instances_;
  std::vector<Bytes> classes_;
  std::vector<Bytes> scripts_;
  // Exception entries depend on the version, which may still change, so
  // bodies are encoded in finish().
  std::vector<std::variant<BodyDesc, Bytes>> bodies_;
  std::array<Bytes, kSectionCount> tails_;
  std::array<std::optional<uint32_t>, kSectionCount> counts_;
};

}  // namespace tq::blockwriter
