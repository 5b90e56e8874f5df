/*
 * Describes a value's type to script: as nested plain objects and arrays, as a qualified name, or
 * natively through a callback per member. A value is first mapped to its type, then the
 * inheritance chain is merged into one member table, and each surviving row is resolved back to
 * its binding and written out. The script form and the callback share that table, so they agree on
 * member order and overriding. Flags choose which sections the script form gets. A Describer lives
 * for one request and caches the property names it interns.
 */
#include "vm/builtins/describe/describe_type.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/traced_list.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

namespace {

using namespace describe_flags;

// Values whose integer word fits 29 bits are described as int; larger ones
// are Number, as the conversions see them.
constexpr int64_t kSmallIntLimit = int64_t(1) << 28;

// The member table: the chain's own bindings from the root down, a derived
// class's binding replacing its base's in place, so members keep the order
// of their first declaration. Keys are identity words of the (interned)
// name and the namespace's URI and kind; the strings stay reachable through
// the types' bindings for the whole walk.
class MemberTable {
 public:
  // A row records where its binding is found, not the binding itself. Readers go back to the type
  // at that level and ask for the entry again.
  struct Row {
    uintptr_t name;  // String*, for identity only
    uintptr_t nsWord;
    uint32_t level;  // index in the chain of the type whose entry set the row
    uint32_t entry;  // that type's own entry index; kNone: blanked by an interface
  };
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Suppose the root declares x and y, and a derived class declares x again and adds z. The rows
  // stay in the order x, y, z, but x now points at level 1. Rows are never removed or moved, so
  // the positions kept in the index stay valid.
  void enter(uintptr_t name, uintptr_t nsWord, uint32_t level, uint32_t entry) {
    Key k{name, nsWord};
    auto it = index_.find(k);
    if (it != index_.end()) {
      rows_[it->second].level = level;
      rows_[it->second].entry = entry;
      return;
    }
    index_.emplace(k, rows_.size());
    rows_.push_back(Row{name, nsWord, level, entry});
  }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  struct Key {
    uintptr_t a, b;
    bool operator==(const Key& o) const { return a == o.a && b == o.b; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uintptr_t>()(k.a * 31 + k.b); }
  };
  std::vector<Row> rows_;
  std::unordered_map<Key, size_t, KeyHash> index_;
};

// The chain root..t (t last), in traced storage.
void chainOf(Traits* t, TracedList<Traits>& out) {
  uint32_t depth = 0;
  for (Traits* p = t; p; p = p->base()) ++depth;
  out.resize(depth);
  // The walk goes from the derived type to its root, so the list is filled from the back. Level 0
  // is then the root and the last level is t.
  uint32_t k = depth;
  for (Traits* p = t; p; p = p->base()) out.set(--k, p);
}

void fillTable(Toplevel* top, Traits* t, bool hideObject, TracedList<Traits>& chain, MemberTable& table) {
  chainOf(t, chain);
  for (uint32_t level = 0; level < chain.size(); ++level) {
    Traits* lt = chain[level];
    // Skips the root class when asked to. An interface at level 0 is a root in its own right, and
    // skipping it would lose its members.
    if (hideObject && level == 0 && !lt->isInterface()) continue;
    TraitsBindings* b = lt->fetchBindings(top->raiser());
    if (!b) continue;
    for (size_t i = 0; i < b->entryCount(); ++i) {
      TraitsBindings::Entry e = b->entry(i);
      if (!e.name || !e.ns) continue;
      table.enter(reinterpret_cast<uintptr_t>(e.name), e.ns->uriWord(), level, uint32_t(i));
    }
  }
  // Names bound under an interface's namespaces describe nothing.
  for (Traits* s : t->secondary()) {
    // This pass must come after the chain pass, since it blanks rows that pass entered. An
    // interface name that has no row yet gets a blank one, which readers skip. The level 0 given
    // here is never read, because kNone is tested first. The same name under another namespace has
    // a different key and is kept.
    if (!s || !s->isInterface()) continue;
    TraitsBindings* b = s->fetchBindings(top->raiser());
    if (!b) continue;
    for (size_t i = 0; i < b->entryCount(); ++i) {
      TraitsBindings::Entry e = b->entry(i);
      if (e.name && e.ns) table.enter(reinterpret_cast<uintptr_t>(e.name), e.ns->uriWord(), 0, MemberTable::kNone);
    }
  }
}

// Members of private, protected and internal namespaces are never listed.
bool describable(const Namespace* ns) {
  Namespace::Kind k = ns->kind();
  return k == Namespace::kNamespace || k == Namespace::kExplicit;
}

// Offset 0 means that there is no list, so it counts as not having the name.
bool listHasName(ConstantPool* pool, size_t offset, std::string_view name) {
  return pool && offset && pool->metadataListHasName(offset, name);
}

class Describer {
 public:
  // The order must match the text table in key() entry by entry, because the enum value is the
  // index into it. kKeyCount stays last and sizes both that table and the cache.
  enum Key {
    kAccess, kAccessors, kAPI, kStar, kBases, kConstructor, kDeclaredBy, kEmpty, kInterfaces,
    kIsDynamic, kIsFinal, kIsStatic, kKey, kMetadata, kMethod, kMethods, kName, kNative,
    kOptional, kParameters, kReadonly, kReadwrite, kReturnType, kTraits, kType, kUri, kValue,
    kVariables, kWriteonly, kKeyCount
  };

  explicit Describer(Toplevel* top) : top_(top), core_(top->core()) {}

  String* key(Key k) {
    static constexpr const char* kText[kKeyCount] = {
        "access", "accessors", "API", "*", "bases", "constructor", "declaredBy", "", "interfaces",
        "isDynamic", "isFinal", "isStatic", "key", "metadata", "method", "methods", "name",
        "native", "optional", "parameters", "readonly", "readwrite", "returnType", "traits",
        "type", "uri", "value", "variables", "writeonly"};
    // Interned on first use and then reused, so describing many members looks each property name
    // up once per Describer.
    if (!keys_[k]) keys_[k] = core_->internStringLatin1(kText[k]);
    return keys_[k];
  }

  ScriptObject* newObject() {
    ClassClosure* oc = top_->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  ArrayObject* newArray() { return arrayClassOf(top_)->newArray(); }
  void put(ScriptObject* o, Key k, Atom v) { o->setAtomProperty(key(k)->toAtom(), v); }
  static void append(ArrayObject* a, Atom v) { a->push(1, &v); }

  String* typeName(const Traits* t) {
    // A missing type is the untyped "*". This is how an undeclared parameter, return or variable
    // type is reported.
    if (!t) return key(kStar);
    if (t->givenDisplayName()) return t->givenDisplayName();
    std::string s = t->displayName();
    return core_->internStringUTF8(s.data(), int32_t(s.size()));
  }
  Atom nameAtom(const Traits* t) { return typeName(t)->toAtom(); }

  // One metadata record; null when it is one of the builtin library's own
  // markers.
  Atom metadataEntry(ConstantPool* pool, uint32_t index) {
    // An index past the table yields null, which metadataList skips just like a filtered marker.
    if (index >= pool->metadataOffsets.size()) return kNullObjectAtom;
    AbcCursor c(pool->abcStart(), pool->abcEnd(), pool->at(pool->metadataOffsets[index]), top_->raiser());
    String* name = poolString(pool, c.u30());
    if (pool == core_->builtinPool() &&
        (name->equalsLatin1("Version") || name->equalsLatin1("native") || name->equalsLatin1("API")))
      return kNullObjectAtom;
    uint32_t n = c.u30();
    const uint8_t* keysAt = c.pos();
    // The record stores all its keys and then all its values: with n = 2 it reads k1 k2 v1 v2. The
    // numbers have variable length, so the start of the values can only be found by reading past
    // the keys.
    for (uint32_t i = 0; i < n; ++i) c.u30();
    const uint8_t* valuesAt = c.pos();
    ScriptObject* entry = newObject();
    put(entry, kName, name->toAtom());
    ArrayObject* pairs = newArray();
    // Two cursors over the same record move in step, one key and one value per pair. A key index
    // without a string gives empty text, so the pair is still listed.
    AbcCursor kc(pool->abcStart(), pool->abcEnd(), keysAt, top_->raiser());
    AbcCursor vc(pool->abcStart(), pool->abcEnd(), valuesAt, top_->raiser());
    for (uint32_t i = 0; i < n; ++i) {
      ScriptObject* pair = newObject();
      put(pair, kKey, poolString(pool, kc.u30())->toAtom());
      put(pair, kValue, poolString(pool, vc.u30())->toAtom());
      append(pairs, pair->toAtom());
    }
    put(entry, kValue, pairs->toAtom());
    return entry->toAtom();
  }

  // Appends the records of the list at offset to *list (made on first use).
  void metadataList(ConstantPool* pool, size_t offset, ArrayObject** list) {
    // Leaves *list as it was when there is nothing to read. A caller that passes null can
    // therefore tell no records from some, and one that passes an array keeps it even if it stays
    // empty.
    if (!pool || !offset) return;
    AbcCursor c(pool->abcStart(), pool->abcEnd(), pool->at(offset), top_->raiser());
    for (uint32_t n = c.u30(); n > 0; --n) {
      Atom e = metadataEntry(pool, c.u30());
      if (atomIsNull(e)) continue;
      if (!*list) *list = newArray();
      append(*list, e);
    }
  }

  Atom parameters(const MethodSignature* sig) {
    ArrayObject* a = newArray();
    // Parameter types are numbered from 1. The optional ones are the last optionalCount: with 3
    // parameters and 1 optional, only i = 3 exceeds 3 - 1 and is marked.
    for (int32_t i = 1; i <= sig->paramCount; ++i) {
      ScriptObject* p = newObject();
      put(p, kType, nameAtom(sig->paramType(i)));
      put(p, kOptional, atomFromBool(i > sig->paramCount - sig->optionalCount));
      append(a, p->toAtom());
    }
    return a->toAtom();
  }

  Atom traitsNode(Traits* t, uint32_t flags);

 private:
  String* poolString(ConstantPool* pool, uint32_t index) {
    // Index 0 and indexes outside the pool give the empty string, so callers can use the result
    // without a null test.
    String* s = index && index < pool->stringCount() ? pool->internedString(index) : nullptr;
    return s ? s : key(kEmpty);
  }

  Toplevel* top_;
  ScriptCore* core_;
  String* keys_[kKeyCount] = {};
};

Atom Describer::traitsNode(Traits* t, uint32_t flags) {
  // Without this flag the other include flags have no effect.
  if (!(flags & kIncludeTraits)) return kNullObjectAtom;
  ScriptObject* result = newObject();
  ArrayObject* metadata = nullptr;
  TraitsMetadata* md = (flags & kIncludeMetadata) ? t->fetchMetadata(top_->raiser()) : nullptr;
  if (flags & kIncludeMetadata) {
    // Made up front, so a type without metadata gets an empty array when metadata was asked for,
    // and null when it was not. Bases and interfaces follow the same rule.
    metadata = newArray();
    metadataList(t->pool(), t->classMetadataOffset(), &metadata);
  }
  ArrayObject* bases = nullptr;
  if (flags & kIncludeBases) {
    bases = newArray();
    for (Traits* b = t->base(); b; b = b->base()) append(bases, nameAtom(b));
  }
  ArrayObject* interfaces = nullptr;
  if (flags & kIncludeInterfaces) {
    interfaces = newArray();
    for (Traits* s : t->secondary())
      if (s && s->isInterface()) append(interfaces, nameAtom(s));
  }
  Atom constructor = kNullObjectAtom;
  if ((flags & kIncludeConstructor) && t->init()) {
    const MethodSignature* sig = t->init()->getSignature(top_->raiser());
    // A constructor without parameters is reported as null, the same as when it was not asked for.
    if (sig && sig->paramCount > 0) constructor = parameters(sig);
  }

  ArrayObject* accessors = nullptr;
  ArrayObject* methods = nullptr;
  ArrayObject* variables = nullptr;
  if (flags & (kIncludeVariables | kIncludeAccessors | kIncludeMethods)) {
    TracedList<Traits> chain(core_->collector());
    MemberTable table;
    // The chain is declared outside the table's filling because rows name their types by level,
    // and both loops below index it.
    fillTable(top_, t, (flags & kHideObject) != 0, chain, table);
    // Namespaces the base classes use for their own members.
    std::vector<uintptr_t> baseUris;
    if (flags & kHideNsuriMethods) {
      // Stops before the last level, which is t itself: a chain of 3 reads levels 0 and 1. The
      // root is read even when its members are hidden. Members without a URI are not collected, so
      // ordinary public ones stay listed.
      for (uint32_t level = 0; level + 1 < chain.size(); ++level) {
        TraitsBindings* b = chain[level]->fetchBindings(top_->raiser());
        for (size_t i = 0; b && i < b->entryCount(); ++i) {
          Namespace* ns = b->entry(i).ns;
          if (ns && ns->uri() && !ns->uri()->isEmpty()) baseUris.push_back(ns->uriWord());
        }
      }
    }
    TraitsBindings* tb = t->fetchBindings(top_->raiser());
    for (const MemberTable::Row& row : table.rows()) {
      if (row.entry == MemberTable::kNone) continue;
      TraitsBindings::Entry e = chain[row.level]->fetchBindings(top_->raiser())->entry(row.entry);
      if (!describable(e.ns)) continue;
      bool hidden = false;
      // Despite the flag's name this hides variables and accessors too, both inherited ones and
      // those t declares in such a namespace.
      for (uintptr_t w : baseUris) hidden |= w == e.ns->uriWord();
      if (hidden) continue;
      BindingKind kind = bindingKind(e.binding);
      uint32_t index = bindingIndex(e.binding);
      ScriptObject* node = nullptr;
      ArrayObject* nodeMetadata = nullptr;
      if (isAccessor(kind)) {
        if (!(flags & kIncludeAccessors)) continue;
        // An accessor takes two neighbouring method slots, the getter at index and the setter at
        // index + 1. The slots are read from t's own method table, not from that of the level that
        // set the row. The kind decides which halves exist; a missing half is null, and with
        // neither the member is left out.
        MethodInfo* getter = kind != BindingKind::Set && index < tb->methods.size() ? tb->methods[index] : nullptr;
        MethodInfo* setter = kind != BindingKind::Get && index + 1 < tb->methods.size() ? tb->methods[index + 1] : nullptr;
        MethodInfo* declaring = getter ? getter : setter;
        if (!declaring) continue;
        node = newObject();
        // The getter decides when both halves exist, so a setter declared by another class does
        // not show here.
        put(node, kDeclaredBy, nameAtom(declaring->declarer()));
        put(node, kAccess, key(kind == BindingKind::Get ? kReadonly : kind == BindingKind::Set ? kWriteonly : kReadwrite)->toAtom());
        Traits* type = nullptr;
        if (getter) {
          type = getter->getSignature(top_->raiser())->returnType;
        } else {
          const MethodSignature* s = setter->getSignature(top_->raiser());
          // A write-only accessor takes its type from the setter's first parameter. Without one
          // the type stays null and is printed as "*".
          type = s->paramCount > 0 ? s->paramType(1) : nullptr;
        }
        put(node, kType, nameAtom(type));
        if (!accessors) accessors = newArray();
        // The node is listed before it is complete. The array holds the same object, so the name,
        // uri and metadata put at the end of the loop still reach it. A branch must not skip to
        // the next row after this point.
        append(accessors, node->toAtom());
        if (md) {
          // Records of both halves go into one list, the getter's first.
          if (getter) {
            auto [off, pool] = md->methodMetadataAt(index);
            metadataList(pool, off, &nodeMetadata);
          }
          if (setter) {
            auto [off, pool] = md->methodMetadataAt(index + 1);
            metadataList(pool, off, &nodeMetadata);
          }
        }
      } else if (kind == BindingKind::Method) {
        // Tested before the node is made, so an empty or out of range slot leaves no half-filled
        // entry behind.
        if (!(flags & kIncludeMethods) || index >= tb->methods.size() || !tb->methods[index]) continue;
        MethodInfo* m = tb->methods[index];
        const MethodSignature* sig = m->getSignature(top_->raiser());
        node = newObject();
        put(node, kDeclaredBy, nameAtom(m->declarer()));
        put(node, kReturnType, nameAtom(sig->returnType));
        put(node, kParameters, parameters(sig));
        if (!methods) methods = newArray();
        append(methods, node->toAtom());
        if (md) {
          auto [off, pool] = md->methodMetadataAt(index);
          metadataList(pool, off, &nodeMetadata);
        }
      } else if (kind == BindingKind::Var || kind == BindingKind::Const) {
        if (!(flags & kIncludeVariables)) continue;
        node = newObject();
        put(node, kAccess, key(kind == BindingKind::Var ? kReadwrite : kReadonly)->toAtom());
        put(node, kType, nameAtom(tb->bindingValueType(e.binding)));
        // The three member arrays are made with their first entry. A section that was asked for
        // but has no members is therefore null, unlike the empty arrays for bases and interfaces.
        if (!variables) variables = newArray();
        append(variables, node->toAtom());
        if (md) {
          auto [off, pool] = md->slotMetadataAt(index);
          metadataList(pool, off, &nodeMetadata);
        }
      } else {
        continue;
      }
      put(node, kName, e.name->toAtom());
      String* uri = e.ns->uri();
      put(node, kUri, uri && !uri->isEmpty() ? uri->toAtom() : kNullObjectAtom);
      // Unlike the type's own metadata, a member's is null when it has no records or when metadata
      // was not asked for.
      put(node, kMetadata, nodeMetadata ? nodeMetadata->toAtom() : kNullObjectAtom);
    }
  }
  auto orNull = [](ArrayObject* a) { return a ? a->toAtom() : kNullObjectAtom; };
  put(result, kBases, orNull(bases));
  put(result, kInterfaces, orNull(interfaces));
  put(result, kMetadata, orNull(metadata));
  put(result, kAccessors, orNull(accessors));
  put(result, kMethods, orNull(methods));
  put(result, kVariables, orNull(variables));
  put(result, kConstructor, constructor);
  return result->toAtom();
}

}  // namespace

Traits* describedTraits(Toplevel* top, Atom value, bool useInstanceTraits) {
  Traits* t;
  Traits** builtin = top->core()->builtinTraits();
  if (atomIsUndefined(value)) {
    t = builtin[builtin_types::kVoid];
  } else if (atomIsNull(value)) {
    // Null and undefined have no object to ask for a type, so each is mapped to its own builtin
    // type first.
    t = builtin[builtin_types::kNull];
  } else if (atomTag(value) == kAtomInteger && atomGetInt(value) >= -kSmallIntLimit &&
             atomGetInt(value) < kSmallIntLimit) {
    // The range is -268435456 to 268435455. The value 268435456 fails the test and takes the
    // general path below, although it may still carry the integer tag.
    t = builtin[builtin_types::kInt];
  } else {
    t = top->toTraits(value);
  }
  // Turns a class object's type into the type of its instances. A value that is not a class has no
  // instance type, and the null result makes describeTypeJSON return null.
  if (useInstanceTraits) t = t ? t->instanceTraits() : nullptr;
  return t;
}

Atom describeTypeJSON(Toplevel* top, Atom value, uint32_t flags) {
  Traits* t = describedTraits(top, value, (flags & kUseITraits) != 0);
  if (!t) return kNullObjectAtom;
  Describer d(top);
  ScriptObject* o = d.newObject();
  d.put(o, Describer::kName, d.nameAtom(t));
  d.put(o, Describer::kIsDynamic, atomFromBool(t->isDynamic()));
  d.put(o, Describer::kIsFinal, atomFromBool(t->isFinal()));
  // True when the described type is that of a class object, as only such a type has instance
  // traits. With kUseITraits the instance side is described and this is normally false.
  d.put(o, Describer::kIsStatic, atomFromBool(t->instanceTraits() != nullptr));
  d.put(o, Describer::kTraits, d.traitsNode(t, flags));
  return o->toAtom();
}

String* getQualifiedClassName(Toplevel* top, Atom value) {
  // Uses the value's own type without switching to instance traits; a class object's name is
  // whatever its type displays.
  Traits* t = describedTraits(top, value, false);
  if (!t) return nullptr;
  return Describer(top).typeName(t);
}

String* getQualifiedSuperclassName(Toplevel* top, Atom value) {
  Traits* t = describedTraits(top, value, false);
  if (!t) return nullptr;
  // A class object and an instance of that class give the same answer: for the class the base is
  // taken from its instance type, for the instance from its own type.
  Traits* b = t->instanceTraits() ? t->instanceTraits()->base() : t->base();
  ClassClosure* classClass = top->classClass();
  // A type without a base gives null, and so does one whose base is the Class type.
  if (!b || (classClass && b == classClass->instanceTraits())) return nullptr;
  return Describer(top).typeName(b);
}

// The three natives only unwrap the value word and find the toplevel through the global object
// they were called on.
pc::Value describeTypeJSONNative(ScriptObject* global, pc::Value o, uint32_t flags) {
  return pc::Value::fromWord(describeTypeJSON(global->toplevel(), o.word(), flags));
}
String* getQualifiedClassNameNative(ScriptObject* global, pc::Value value) {
  return getQualifiedClassName(global->toplevel(), value.word());
}
String* getQualifiedSuperclassNameNative(ScriptObject* global, pc::Value value) {
  return getQualifiedSuperclassName(global->toplevel(), value.word());
}

// Walks the same table as traitsNode, but does not hide namespaces the bases use. Members are
// visited in order of first declaration, and a visitor that returns false ends the walk.
void forEachDescribedMember(Toplevel* top, Traits* t, bool hideObject,
                            const std::function<bool(const DescribedMember&)>& visit) {
  if (!t) return;
  TracedList<Traits> chain(top->core()->collector());
  MemberTable table;
  fillTable(top, t, hideObject, chain, table);
  TraitsBindings* tb = t->fetchBindings(top->raiser());
  TraitsMetadata* md = t->fetchMetadata(top->raiser());
  for (const MemberTable::Row& row : table.rows()) {
    if (row.entry == MemberTable::kNone) continue;
    TraitsBindings::Entry e = chain[row.level]->fetchBindings(top->raiser())->entry(row.entry);
    if (!describable(e.ns)) continue;
    BindingKind kind = bindingKind(e.binding);
    uint32_t index = bindingIndex(e.binding);
    // Starts as a method that is neither readable nor writable. Variables, constants and accessors
    // overwrite that below, so a method needs no branch of its own.
    DescribedMember m{DescribedMember::kMethod, e.name, e.ns, false, false, false};
    if (kind == BindingKind::Var || kind == BindingKind::Const) {
      m.kind = kind == BindingKind::Var ? DescribedMember::kVariable : DescribedMember::kConstant;
      m.readable = true;
      m.writable = kind == BindingKind::Var;
      if (md) {
        auto [off, pool] = md->slotMetadataAt(index);
        // The tag is looked up by name in the raw list, without building script objects for the
        // records.
        m.transient = listHasName(pool, off, "Transient");
      }
    } else if (isAccessor(kind)) {
      m.kind = DescribedMember::kAccessor;
      m.readable = kind != BindingKind::Set;
      m.writable = kind != BindingKind::Get;
      if (md) {
        if (m.readable) {
          auto [off, pool] = md->methodMetadataAt(index);
          // A tag on either half marks the whole accessor, hence the |= here and for the setter's
          // slot at index + 1.
          m.transient |= listHasName(pool, off, "Transient");
        }
        if (m.writable) {
          auto [off, pool] = md->methodMetadataAt(index + 1);
          m.transient |= listHasName(pool, off, "Transient");
        }
      }
    } else if (kind != BindingKind::Method) {
      continue;
    }
    (void)tb;
    if (!visit(m)) return;
  }
}

}  // namespace tq
