/*
 * Encodes constants and names into per-pool lists and hands out their indexes, counting from 1.
 * The typed methods build an entry's bytes and pass them to intern, which returns the index of an
 * equal entry or appends a new one. Private namespaces and raw entries go straight to append and
 * stay out of the lookup map. Indexes passed in as operands are written as given, so a caller can
 * refer to entries that do not exist.
 */
#include "vm/blockwriter/pool_builder.h"

#include <stdexcept>

namespace tq::blockwriter {

size_t ConstantPoolBuilder::slot(Section pool) const {
  if (!isPoolSection(pool)) throw std::invalid_argument("section is not a constant pool");
  // Relies on the pool sections being consecutive enumerators that start at Ints, so Ints maps to
  // slot 0.
  return static_cast<size_t>(pool) - static_cast<size_t>(Section::Ints);
}

uint32_t ConstantPoolBuilder::append(Section pool, Bytes entry) {
  auto& list = entries_[slot(pool)];
  list.push_back(std::move(entry));
  return static_cast<uint32_t>(list.size());  // entry 0 is implicit
}

uint32_t ConstantPoolBuilder::intern(Section pool, Bytes entry) {
  auto& index = index_[slot(pool)];
  // The key is copied out before the entry is moved into the list. It is the full encoding, so in
  // the multiname pool the leading kind byte keeps a QName and a Multiname with equal operands
  // apart.
  std::string key(entry.begin(), entry.end());
  if (auto it = index.find(key); it != index.end()) return it->second;
  const uint32_t i = append(pool, std::move(entry));
  index.emplace(std::move(key), i);
  return i;
}

uint32_t ConstantPoolBuilder::addRawEntry(Section pool, Bytes entry) {
  // With no record in the map, a later intern of the same bytes still makes a second entry.
  return append(pool, std::move(entry));
}

const std::vector<Bytes>& ConstantPoolBuilder::entries(Section pool) const {
  return entries_[slot(pool)];
}

uint32_t ConstantPoolBuilder::intConstant(int32_t value) {
  Bytes e;
  writeS32(e, value);
  return intern(Section::Ints, std::move(e));
}

uint32_t ConstantPoolBuilder::uintConstant(uint32_t value) {
  Bytes e;
  writeU32(e, value);
  return intern(Section::Uints, std::move(e));
}

uint32_t ConstantPoolBuilder::doubleConstant(double value) {
  Bytes e;
  writeD64(e, value);
  return intern(Section::Doubles, std::move(e));
}

uint32_t ConstantPoolBuilder::floatConstant(float value) {
  Bytes e;
  writeF32(e, value);
  return intern(Section::Floats, std::move(e));
}

uint32_t ConstantPoolBuilder::string(std::string_view utf8) {
  Bytes e;
  e.reserve(utf8.size() + 5);  // length prefix and text, without regrowing
  writeString(e, utf8);
  return intern(Section::Strings, std::move(e));
}

uint32_t ConstantPoolBuilder::ns(NamespaceKind kind, std::string_view uri) {
  return ns(kind, string(uri));
}

uint32_t ConstantPoolBuilder::ns(NamespaceKind kind, uint32_t uriString) {
  Bytes e;
  e.reserve(6);
  writeU8(e, static_cast<uint8_t>(kind));
  writeU32(e, uriString);
  // Appending past the map gives two private namespaces with the same URI different indexes.
  if (kind == NamespaceKind::Private) return append(Section::Namespaces, std::move(e));
  return intern(Section::Namespaces, std::move(e));
}

uint32_t ConstantPoolBuilder::namespaceSet(const std::vector<uint32_t>& namespaces) {
  Bytes e;
  e.reserve(5 * (namespaces.size() + 1));
  // Members are written in the given order and duplicates are kept, so {1, 2} and {2, 1} become
  // two entries.
  writeU32(e, static_cast<uint32_t>(namespaces.size()));
  for (uint32_t n : namespaces) writeU32(e, n);
  return intern(Section::NamespaceSets, std::move(e));
}

namespace {

// Room for the head and two encoded indexes: an entry is built byte by byte.
Bytes multinameHead(MultinameKind plain, MultinameKind attr, bool attribute) {
  Bytes e;
  e.reserve(11);
  e.push_back(static_cast<uint8_t>(attribute ? attr : plain));
  return e;
}

}  // namespace

uint32_t ConstantPoolBuilder::qname(uint32_t ns, uint32_t name, bool attribute) {
  Bytes e = multinameHead(MultinameKind::QName, MultinameKind::QNameA, attribute);
  // The namespace goes before the name here, while multiname writes the name before its set.
  writeU32(e, ns);
  writeU32(e, name);
  return intern(Section::Multinames, std::move(e));
}

uint32_t ConstantPoolBuilder::rtqname(uint32_t name, bool attribute) {
  Bytes e = multinameHead(MultinameKind::RTQName, MultinameKind::RTQNameA, attribute);
  writeU32(e, name);
  return intern(Section::Multinames, std::move(e));
}

uint32_t ConstantPoolBuilder::rtqnameLate(bool attribute) {
  return intern(Section::Multinames,
                multinameHead(MultinameKind::RTQNameL, MultinameKind::RTQNameLA, attribute));
}

uint32_t ConstantPoolBuilder::multiname(uint32_t name, uint32_t namespaceSet, bool attribute) {
  Bytes e = multinameHead(MultinameKind::Multiname, MultinameKind::MultinameA, attribute);
  writeU32(e, name);
  writeU32(e, namespaceSet);
  return intern(Section::Multinames, std::move(e));
}

uint32_t ConstantPoolBuilder::multinameLate(uint32_t namespaceSet, bool attribute) {
  Bytes e = multinameHead(MultinameKind::MultinameL, MultinameKind::MultinameLA, attribute);
  writeU32(e, namespaceSet);
  return intern(Section::Multinames, std::move(e));
}

uint32_t ConstantPoolBuilder::typeName(uint32_t base, const std::vector<uint32_t>& parameters) {
  Bytes e{static_cast<uint8_t>(MultinameKind::TypeName)};
  writeU32(e, base);
  writeU32(e, static_cast<uint32_t>(parameters.size()));
  for (uint32_t p : parameters) writeU32(e, p);
  return intern(Section::Multinames, std::move(e));
}

}  // namespace tq::blockwriter
