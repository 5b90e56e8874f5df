// Namespaces and namespace sets.
//
// A script property name is a String qualified by a Namespace. Namespaces
// other than private ones are interned by the script core, so two equal
// namespaces are normally one object and every comparison here is a pointer
// or word comparison. The URI and its kind share one word (kind in the low
// three bits) so "same URI and same kind" is a single compare.
#pragma once

#include <cstdint>
#include <utility>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "vm/core/values/atom.h"

namespace tq {

class String;

class Namespace final : public RcObjectBase {
 public:
  // The kinds; the bytecode's namespace kinds map onto them (see
  // kindFromBytecode).
  enum Kind : uint32_t {
    kNamespace = 0,  // public and package namespaces
    kProtected = 1,
    kInternal = 2,
    kPrivate = 3,  // never interned: one object per bytecode entry, version 0
    kExplicit = 4,
    kStaticProtected = 5,
  };
  static constexpr uintptr_t kKindMask = 7;

  // Only the core's namespace makers and the bytecode reader construct
  // namespaces. The prefix is a String value, undefined (no prefix) or a
  // null word; private namespaces take the null string word so that each is
  // equal only to itself.
  static Namespace* create(Collector* c, Atom prefix, String* uri, Kind kind, int32_t apiVersion);
  // The same through placement on the collector: new (c) Namespace(...).
  Namespace(Atom prefix, String* uri, Kind kind, int32_t apiVersion);

  ~Namespace() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uintptr_t toAtom() const override { return reinterpret_cast<uintptr_t>(this) | kAtomNamespace; }
  size_t bytesUsed() const override;

  Atom prefix() const { return prefix_; }
  String* uri() const { return reinterpret_cast<String*>(uri_ & ~kKindMask); }
  Kind kind() const { return Kind(uri_ & kKindMask); }
  // URI pointer and kind in one word: equal words mean the same URI object
  // and the same kind.
  uintptr_t uriWord() const { return uri_; }
  int32_t apiVersion() const { return apiVersion_; }

  // Kind 0 with the empty URI.
  bool isPublic() const;
  // The prefix is a non-empty interned String.
  bool hasPrefix() const;
  // The same object; or, when neither prefix is a null word, the same URI
  // word and the same API version.
  bool equals(const Namespace* other) const;

  // Own size plus the prefix String (when it is one) and the URI String.
  size_t bytesUsedWithStrings() const;

  // The verbose names of the kinds ("namespace", "protected", ...).
  static const char* kindName(Kind k);
  // Maps a bytecode namespace kind byte to a kind; false for other bytes.
  static bool kindFromBytecode(uint8_t byte, Kind* kind);

  // Enumeration of the two script-visible properties (1 "uri", 2 "prefix");
  // the names themselves are the core's constant strings.
  static int32_t nextNameIndex(int32_t index) { return index < 2 ? index + 1 : 0; }
  // 1: the URI as a string value, 2: the prefix, otherwise undefined.
  Atom valueAt(int32_t index) const;

 private:
  Atom prefix_ = 0;
  uintptr_t uri_ = 0;  // URI String (counted) | kind
  int32_t apiVersion_ = 0;
};

// The kinds under the script core's names.
using NamespaceKind = Namespace::Kind;
constexpr NamespaceKind kNamespacePublic = Namespace::kNamespace;
constexpr NamespaceKind kNamespaceProtected = Namespace::kProtected;
constexpr NamespaceKind kNamespaceInternal = Namespace::kInternal;
constexpr NamespaceKind kNamespacePrivate = Namespace::kPrivate;
constexpr NamespaceKind kNamespaceExplicit = Namespace::kExplicit;
constexpr NamespaceKind kNamespaceStaticProtected = Namespace::kStaticProtected;

class NamespaceSet;

// Where the namespaces of a large set sit, so that a lookup through the set
// can go from the few namespaces a name is bound in to their positions
// instead of trying every namespace of the set. Pointer-free collected
// memory: the keys are addresses only compared, and the set that owns the
// index keeps those namespaces alive.
class NamespaceSetIndex final : public GCObject {
 public:
  struct Entry {
    uintptr_t key;
    int32_t position;
    int32_t pad;
  };
  // Built from the set as it stands; the set drops it when an entry changes.
  static NamespaceSetIndex* build(Collector* c, const NamespaceSet* set);
  // The key an entry stored under `ns` is found by: the URI word for kind
  // kNamespace (any API version of that URI may match), the namespace's
  // address for the other kinds (only the namespace itself matches).
  static uintptr_t keyOf(const Namespace* ns) {
    return ns->kind() == Namespace::kNamespace ? ns->uriWord() : reinterpret_cast<uintptr_t>(ns);
  }
  // The entries for the key of `ns`: the position of the first occurrence
  // of each distinct namespace of the set under that key, in no order.
  std::pair<const Entry*, const Entry*> positionsFor(const Namespace* ns) const;

 private:
  explicit NamespaceSetIndex(int32_t count) : count_(count) {}
  Entry* entries() const { return reinterpret_cast<Entry*>(const_cast<NamespaceSetIndex*>(this) + 1); }
  int32_t count_;
  [[maybe_unused]] int32_t pad_ = 0;
};

// A fixed list of namespaces a name may be looked up in. Entries are counted
// references, so a namespace that only a set still names cannot be reclaimed
// by the zero-count table.
class NamespaceSet final : public GCTraceableObject {
 public:
  // Room for count entries (at least one), all null; containsPublic clear.
  static NamespaceSet* create(Collector* c, int32_t count);
  // One entry; containsPublic computed from it.
  static NamespaceSet* createSingle(Collector* c, Namespace* ns);

  ~NamespaceSet() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  int32_t count() const { return int32_t(countWord_ >> 1); }
  bool containsPublic() const { return countWord_ & 1; }
  Namespace* at(int32_t i) const { return entries()[i]; }
  // Stores entry i (counted, with the write barrier). The bytecode reader
  // marks the set when it stores a public namespace.
  void set(int32_t i, Namespace* ns);
  void setContainsPublic(bool on) { countWord_ = (countWord_ & ~uint64_t(1)) | (on ? 1 : 0); }

  // The positions (see NamespaceSetIndex) whose namespace may match an
  // entry stored under `ns`; a superset of the matches, the caller checks
  // each. Builds the index on first use.
  std::pair<const NamespaceSetIndex::Entry*, const NamespaceSetIndex::Entry*> positionsFor(
      const Namespace* ns) const;

 private:
  explicit NamespaceSet(int32_t n) : countWord_(uint64_t(n) << 1) {}
  Namespace** entries() const {
    return reinterpret_cast<Namespace**>(const_cast<NamespaceSet*>(this) + 1);
  }
  uint64_t countWord_;
  mutable GCMember<NamespaceSetIndex> index_;
};

}  // namespace tq
