// What a counted object reports of the references it holds when the memory
// profiler walks the heap graph (RcObjectBase::visitReferences): the
// collected blocks it owns outright and the value words it holds. Objects
// only report; what a walk records, and in which order it visits the
// objects it reaches, is the walker's.
#pragma once

#include <cstdint>

namespace tq {

class RcObjectBase;

class HeapGraphVisitor {
 public:
  virtual ~HeapGraphVisitor() = default;
  // A collected block owned by `owner` alone (a list's element block, a
  // table's slot block, a table object), counted with it.
  virtual void visitBlock(const RcObjectBase* owner, const void* block) = 0;
  // A value word `owner` holds: a tagged pointer or a primitive. `weak`: the
  // reference does not keep its referent alive (a weak dictionary key).
  virtual void visitValue(const RcObjectBase* owner, uintptr_t word, bool weak) = 0;
};

}  // namespace tq
