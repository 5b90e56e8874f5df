/*
 * Keeps a vector as a 16-way trie plus a tail leaf, copying a node before a write unless this
 * table's own build made it. push fills the tail and moves it whole into the trie once the next
 * entry finds it full, so trie leaves are always full. Ownership rests on the edit number: each
 * table takes a new one, shareFrom leaves it as it is, and seal sets it to 0. A table must be
 * sealed before another shares from it, or its later writes in place would show in both.
 */
#include "vm/core/traits/shared_table.h"

#include <atomic>

namespace tq {

namespace {

// Each table build gets a number of its own: the nodes it makes carry it and
// only that build changes them in place. 0 is never handed out.
uint64_t nextTableEdit() {
  // Relaxed order is enough, as the numbers only have to differ.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// A copy carries the new build's number and points to the same children; those are copied only
// when a write reaches them.
TableNode::TableNode(uint64_t editNumber, const TableNode* copyOf) : edit(editNumber) {
  if (!copyOf) return;
  Collector* c = Collector::collectorOf(this);
  for (uint32_t i = 0; i < kWidth; ++i) {
    ref[i].set(c, this, copyOf->ref[i].get());
    word[i] = copyOf->word[i];
  }
}

bool TableNode::gcTrace(Collector* c, size_t) {
  for (const auto& r : ref) r.trace(c);
  return false;
}

SharedTable::SharedTable(Collector* c) : c_(c), edit_(nextTableEdit()) {}

void SharedTable::trace(Collector* c) const {
  root_.trace(c);
  tail_.trace(c);
}

TableNode* SharedTable::editable(const TableNode* node) {
  // Nodes made after sealing carry 0 as well, so without the test for 0 they would match and be
  // changed in place. A null node yields an empty new one.
  if (node && edit_ != 0 && node->edit == edit_) return const_cast<TableNode*>(node);
  return new (c_) TableNode(edit_, node);
}

TableNode* SharedTable::setIn(uint32_t level, const TableNode* node, size_t i,
                              GCTraceableObject* r, uint32_t w) {
  TableNode* out = editable(node);
  // For i = 37 the slot is 2 at level 4 and 5 at level 0.
  const uint32_t sub = uint32_t(i >> level) & TableNode::kMask;
  if (level == 0) {
    out->ref[sub].set(c_, out, r);
    out->word[sub] = w;
  } else {
    auto* child = static_cast<const TableNode*>(node->ref[sub].get());
    out->ref[sub].set(c_, out, setIn(level - TableNode::kBits, child, i, r, w));
  }
  return out;
}

// Makes a chain of nodes with one child each, so the leaf ends up at the depth of the others:
// level 8 takes two nodes above it.
TableNode* SharedTable::pathTo(uint32_t level, TableNode* leaf) {
  if (level == 0) return leaf;
  TableNode* node = new (c_) TableNode(edit_, nullptr);
  node->ref[0].set(c_, node, pathTo(level - TableNode::kBits, leaf));
  return node;
}

// The trie with the full tail leaf added as its next leaf (size_ counts the
// tail's entries still).
TableNode* SharedTable::pushLeaf(uint32_t level, const TableNode* node, TableNode* leaf) {
  // The last entry of the full tail tells where the leaf goes: at size 48, 47 >> 4 = 2, the third
  // leaf.
  const uint32_t sub = uint32_t((size_ - 1) >> level) & TableNode::kMask;
  TableNode* out = editable(node);
  TableNode* put;
  if (level == TableNode::kBits) {
    put = leaf;
  } else {
    auto* child = node ? static_cast<const TableNode*>(node->ref[sub].get()) : nullptr;
    put = child ? pushLeaf(level - TableNode::kBits, child, leaf)
                : pathTo(level - TableNode::kBits, leaf);
  }
  out->ref[sub].set(c_, out, put);
  return out;
}

void SharedTable::set(size_t i, GCTraceableObject* r, uint32_t w) {
  const TableNode* leaf = leafFor(i);
  const uint32_t at = uint32_t(i) & TableNode::kMask;
  // Writing an equal entry copies nothing, so the nodes stay shared and changed can still skip
  // them. The index must be below size().
  if (leaf->ref[at].get() == r && leaf->word[at] == w) return;
  if (i >= tailOffset()) {
    TableNode* t = editable(tail_.get());
    t->ref[at].set(c_, t, r);
    t->word[at] = w;
    tail_ = t;
  } else {
    root_ = setIn(shift_, root_.get(), i, r, w);
  }
}

void SharedTable::push(GCTraceableObject* r, uint32_t w) {
  const uint32_t at = size_ & TableNode::kMask;
  if (size_ - tailOffset() < TableNode::kWidth) {
    TableNode* t = editable(tail_.get());
    t->ref[at].set(c_, t, r);
    t->word[at] = w;
    tail_ = t;
    ++size_;
    return;
  }
  // The tail is full: it becomes the trie's next leaf, growing the trie by a
  // level when the root has no room.
  auto* full = const_cast<TableNode*>(tail_.get());
  // Counts the leaves including the full tail. With shift 4 the root holds 16: size 256 still
  // fits, while size 272 gives 17 and adds a level.
  if ((size_ >> TableNode::kBits) > (1u << shift_)) {
    TableNode* top = new (c_) TableNode(edit_, nullptr);
    top->ref[0].set(c_, top, root_.get());
    // Uses the old shift, so this branch is as deep as the old root beside it; the shift is raised
    // afterwards.
    top->ref[1].set(c_, top, pathTo(shift_, full));
    root_ = top;
    shift_ += TableNode::kBits;
  } else {
    root_ = pushLeaf(shift_, root_.get(), full);
  }
  // The old tail is now a trie leaf, so the new entry needs a leaf of its own.
  TableNode* t = new (c_) TableNode(edit_, nullptr);
  t->ref[0].set(c_, t, r);
  t->word[0] = w;
  tail_ = t;
  ++size_;
}

void SharedTable::resize(size_t n) {
  while (size_ < n) push(nullptr, 0);
}

void SharedTable::shareFrom(const SharedTable& other) {
  root_ = other.root_.get();
  tail_ = other.tail_.get();
  size_ = other.size_;
  shift_ = other.shift_;
}

const TableNode* SharedTable::nodeAt(uint32_t level, size_t offset) const {
  // The tail answers only as a leaf at its own start; no inner node covers its range.
  if (offset >= tailOffset()) return level == 0 && offset == tailOffset() ? tail_.get() : nullptr;
  if (level > shift_) return nullptr;
  const TableNode* node = root_.get();
  for (uint32_t l = shift_; node && l > level; l -= TableNode::kBits)
    node = static_cast<const TableNode*>(node->ref[(offset >> l) & TableNode::kMask].get());
  return node;
}

void SharedTable::changedIn(const SharedTable& base, const TableNode* node, uint32_t level,
                            size_t offset, Visit visit, void* ctx) const {
  // Equal nodes hold equal entries (a node is never changed once another
  // table may share it).
  const TableNode* theirs = base.nodeAt(level, offset);
  // Also works across heights. When this trie grew a level above base's, base has no node at the
  // top, but its old root is met again as child 0 and skipped.
  if (node == theirs) return;
  if (level == 0) {
    // A leaf of the trie is full: every entry lies below the tail.
    for (uint32_t j = 0; j < TableNode::kWidth; ++j) {
      const size_t i = offset + j;
      if (i >= base.size() || base.ref(i) != node->ref[j].get() || base.word(i) != node->word[j])
        visit(ctx, i);
    }
    return;
  }
  for (uint32_t j = 0; j < TableNode::kWidth; ++j) {
    auto* child = static_cast<const TableNode*>(node->ref[j].get());
    // Leaves are added from left to right, so the first empty child ends the node.
    if (!child) break;
    changedIn(base, child, level - TableNode::kBits, offset + (size_t(j) << level), visit, ctx);
  }
}

void SharedTable::changed(const SharedTable& base, Visit visit, void* ctx) const {
  // The trie goes first and the tail after it, which keeps the visited indexes ascending.
  if (root_) changedIn(base, root_.get(), shift_, 0, visit, ctx);
  for (size_t i = tailOffset(); i < size_; ++i)
    if (i >= base.size() || base.ref(i) != ref(i) || base.word(i) != word(i)) visit(ctx, i);
}


}  // namespace tq
