// Link tables: what a library's typed accessors and calls need from the
// VM's own layout of its classes. Each class of a linked library has one
// table of {side, kind, trait name} entries and a parallel array of
// process-wide cells. When the VM finishes resolving a type of a linked
// record's pool, the record's hook fills the cells from the type's bindings:
// a slot's byte offset, a method's or getter's dispatch id, a setter's id.
//
// Every core computes the same numbers, so one cell serves all of them;
// relaxed atomics make the duplicate stores defined, and each store is
// compared with what an earlier fill put there.
#pragma once

#include <cstdint>

#include "vm/exec/pc/handles.h"

namespace tq {
class Traits;
}

namespace tq::pc {

struct AotAbcInfo;

enum class LinkSide : uint8_t { Instance, Class, Script };
enum class LinkKind : uint8_t { SlotOffset, DispId, SetterDispId };

struct LinkEntry {
  LinkSide side;
  LinkKind kind;
  int32_t nsKind;    // the block's namespace kind
  const char* uri;   // without version marker
  const char* name;
};

// A field of an @layout struct: the cell of its slot and the struct's offset.
struct LayoutField {
  uint32_t cell;
  uint32_t offset;
};

// A slot of a class whose layout declgen computed: its cell and the slot
// info word ((offset << 4) | storage kind) the VM must agree with.
struct FixedSlot {
  uint32_t cell;
  uint32_t info;
};

struct LinkTable {
  // Class number in the library; for a script's table, its script index.
  uint32_t number;
  const LinkEntry* entries;
  LinkCell* cells;
  uint32_t count;
  const LayoutField* layout = nullptr;
  uint32_t layoutCount = 0;
  const char* className = nullptr;
  bool script = false;
  // A sealed class's fixed layout (null when the tool could not know it):
  // every own instance slot's expected info word, the stamp of the chain's
  // layout, and the state the accessors read.
  const FixedSlot* fixed = nullptr;
  uint32_t fixedCount = 0;
  uint64_t stamp = 0;
  LayoutState* state = nullptr;
};

// The resolved-type hook of a linked record (its `linkHook`): fills the
// cells of `t` when it is one of the record's classes or scripts. Aborts,
// naming class and member, for a name the type does not bind, a binding of
// another kind, a fill that differs from an earlier one or an @layout field
// the VM placed elsewhere than the struct.
void fillLinks(const AotAbcInfo* record, Traits* t);

// The stamp of an instance type's slot layout, as declgen computes it for
// the class it declared: for each class from the one below Object down to
// `t`, its own slot count, each own slot's info word in slot order and the
// slot area of the chain up to it. 0 when the chain does not start at
// Object.
uint64_t layoutStamp(Traits* t);

// Every cell of every table of the record: how many are still unfilled
// (the load-all check).
uint32_t unfilledCells(const AotAbcInfo* record);

}  // namespace tq::pc
