// A persistent vector of (collected pointer, word) entries in collected
// memory, for tables a type shares with its base types: the slot and method
// tables of a type's bindings and the method environments of a dispatch
// table. A table belongs to (is a member of) a collected object, whose write
// barrier its stores carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gc/collector/gc_object.h"

namespace tq {

// A node of a SharedTable: sixteen entries, each a collected pointer (a
// child node in inner nodes) with, in leaves, a word beside it. `edit` names
// the table build that made it: only that build may change it in place.
class TableNode final : public GCTraceableObject {
 public:
  static constexpr uint32_t kBits = 4;
  static constexpr uint32_t kWidth = 1u << kBits;
  static constexpr uint32_t kMask = kWidth - 1;
  TableNode(uint64_t edit, const TableNode* copyOf);
  bool gcTrace(Collector* c, size_t cursor) override;

  uint64_t edit;
  GCMember<GCTraceableObject> ref[kWidth];
  uint32_t word[kWidth] = {};
};

// A persistent vector of (collected pointer, word) entries in collected
// memory: a trie of 16-way nodes plus a tail leaf holding the last entries.
// A table made from another shares all of it; writing an entry copies only
// the nodes on its path (the tail alone when it lies there), so a subclass
// that adds a few entries to its base's table costs what it adds, not the
// size of the table. While a table is built its own new nodes are changed in
// place; once sealed, every write copies.
class SharedTable {
 public:
  explicit SharedTable(Collector* c);
  SharedTable(const SharedTable&) = delete;
  SharedTable& operator=(const SharedTable&) = delete;

  size_t size() const { return size_; }
  GCTraceableObject* ref(size_t i) const { return leafFor(i)->ref[i & TableNode::kMask].get(); }
  uint32_t word(size_t i) const { return leafFor(i)->word[i & TableNode::kMask]; }
  void set(size_t i, GCTraceableObject* r, uint32_t w);
  void push(GCTraceableObject* r, uint32_t w);
  // Grows with empty entries up to n.
  void resize(size_t n);
  // The same entries as `other`, shared until written.
  void shareFrom(const SharedTable& other);
  // Writes after this copy whatever they touch.
  void seal() { edit_ = 0; }
  void trace(Collector* c) const;

  // Calls f(i), in ascending order, for every index below size() whose entry
  // differs from `base`'s or lies past its size. Subtrees the two tables
  // share are skipped, so for a table made from `base` by a few writes and
  // pushes this costs what those touched, not the table's size.
  template <class F>
  void forEachChanged(const SharedTable& base, F&& f) const {
    using Fn = std::remove_reference_t<F>;
    changed(base, [](void* ctx, size_t i) { (*static_cast<Fn*>(ctx))(i); }, &f);
  }

 private:
  size_t tailOffset() const {
    return size_ < TableNode::kWidth ? 0 : ((size_ - 1) >> TableNode::kBits) << TableNode::kBits;
  }
  const TableNode* leafFor(size_t i) const {
    if (i >= tailOffset()) return tail_.get();
    const TableNode* node = root_.get();
    for (uint32_t level = shift_; level > 0; level -= TableNode::kBits)
      node = static_cast<const TableNode*>(node->ref[(i >> level) & TableNode::kMask].get());
    return node;
  }
  // The node at `level` of the trie whose range starts at `offset` (the tail
  // for level 0 at the tail's offset); null when the table has none.
  const TableNode* nodeAt(uint32_t level, size_t offset) const;
  using Visit = void (*)(void* ctx, size_t i);
  void changed(const SharedTable& base, Visit visit, void* ctx) const;
  void changedIn(const SharedTable& base, const TableNode* node, uint32_t level, size_t offset,
                 Visit visit, void* ctx) const;
  TableNode* editable(const TableNode* node);
  TableNode* setIn(uint32_t level, const TableNode* node, size_t i, GCTraceableObject* r,
                   uint32_t w);
  TableNode* pushLeaf(uint32_t level, const TableNode* node, TableNode* leaf);
  TableNode* pathTo(uint32_t level, TableNode* leaf);

  Collector* c_;
  GCMember<TableNode> root_;  // null while every entry is in the tail
  GCMember<TableNode> tail_;
  uint32_t size_ = 0;
  uint32_t shift_ = TableNode::kBits;  // level of the root's children's index bits
  uint64_t edit_;
};

}  // namespace tq
