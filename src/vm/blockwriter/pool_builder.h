// Builds the constant pools of a bytecode block. Each entry is kept in its
// encoded form; asking twice for an equal entry returns the first index, so
// callers can name things freely without tracking indexes themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/blockwriter/block_format.h"
#include "vm/blockwriter/encoding.h"

namespace tq::blockwriter {

class ConstantPoolBuilder {
 public:
  // Numbers. Doubles and floats are interned by their bits, so 0.0 and -0.0
  // are different entries and a NaN matches only the same NaN.
  uint32_t intConstant(int32_t value);
  uint32_t uintConstant(uint32_t value);
  uint32_t doubleConstant(double value);
  uint32_t floatConstant(float value);

  // A string entry; the empty string gets an entry of its own (index 0 is
  // "no string" and is refused where a string is required).
  uint32_t string(std::string_view utf8);

  // A namespace entry. Private namespaces are distinct per entry by the
  // format's rules, so every call with NamespaceKind::Private makes a new one;
  // the other kinds are interned by (kind, uri).
  uint32_t ns(NamespaceKind kind, std::string_view uri);
  // The same with an explicit string index (kNone for "no URI").
  uint32_t ns(NamespaceKind kind, uint32_t uriString);
  // The package namespace of a URI; "" is the public namespace.
  uint32_t packageNamespace(std::string_view uri = "") { return ns(NamespaceKind::Package, uri); }

  uint32_t namespaceSet(const std::vector<uint32_t>& namespaces);

  // Multinames. `attribute` selects the attribute ("A") form of each kind.
  uint32_t qname(uint32_t ns, uint32_t name, bool attribute = false);
  uint32_t qname(uint32_t ns, std::string_view name, bool attribute = false) {
    return qname(ns, string(name), attribute);
  }
  // A name in the public namespace.
  uint32_t publicName(std::string_view name) { return qname(packageNamespace(), name); }
  uint32_t rtqname(uint32_t name, bool attribute = false);
  uint32_t rtqnameLate(bool attribute = false);
  uint32_t multiname(uint32_t name, uint32_t namespaceSet, bool attribute = false);
  uint32_t multinameLate(uint32_t namespaceSet, bool attribute = false);
  uint32_t typeName(uint32_t base, uint32_t parameter) {
    return typeName(base, std::vector{parameter});
  }
  // Any parameter count can be written; the reader accepts exactly one.
  uint32_t typeName(uint32_t base, const std::vector<uint32_t>& parameters);

  // Appends an entry of arbitrary bytes to a pool, never interned, and returns
  // its index: for kinds the reader must refuse or fields it must reject.
  // Throws std::invalid_argument for a section that is not a pool.
  uint32_t addRawEntry(Section pool, Bytes entry);

  // The encoded entries of a pool, entry 1 first.
  const std::vector<Bytes>& entries(Section pool) const;

 private:
  uint32_t intern(Section pool, Bytes entry);
  uint32_t append(Section pool, Bytes entry);
  size_t slot(Section pool) const;

  static constexpr size_t kPools = 8;
  std::array<std::vector<Bytes>, kPools> entries_;
  std::array<std::unordered_map<std::string, uint32_t>, kPools> index_;
};

}  // namespace tq::blockwriter
