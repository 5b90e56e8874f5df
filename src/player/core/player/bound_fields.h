// The player's table of text fields bound to script-2 variables, keyed by
// the variable's full path ("_level0/menu:label"): a variable's fields are
// found through it, and the frame's pass syncs only the fields it holds
// instead of walking the stage. A field's display object enters when its
// binding is made (a placed field whose record names a variable, a binding
// changed by script) and leaves when the binding changes or is dropped and
// when the object leaves its list.
//
// The table holds the display objects (the player core knows no field
// type); a path's objects come newest first. A movie binds few fields, so
// a lookup scans the list. The objects live in a rooted managed list (the
// collector sees them, they stay alive while bound); the paths beside them
// in plain memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gc/collector/rooted_vector.h"
#include "gc/lists/managed_lists.h"

namespace tq {

class Collector;
class CoreDisplayObject;

class BoundFieldTable {
 public:
  explicit BoundFieldTable(Collector* c) : nodes_(c) {}
  BoundFieldTable(const BoundFieldTable&) = delete;
  BoundFieldTable& operator=(const BoundFieldTable&) = delete;

  // Puts the object at the head of the path's fields (an empty path binds
  // nothing). An object already bound under the path moves to the head.
  void add(const std::string& path, CoreDisplayObject* node);
  // Takes the object out from under the path; false when it was not there.
  bool remove(const std::string& path, CoreDisplayObject* node);
  // Takes the object out from under every path; the number of entries gone.
  size_t removeAll(CoreDisplayObject* node);
  // The objects bound to the path, newest first, appended to `out`. Paths
  // compare exactly when the movie is case-sensitive, else ASCII case
  // folded.
  void find(const std::string& path, bool caseSensitive, RootedVector<CoreDisplayObject*>& out) const;
  // Every bound object, each once per path it is bound under.
  void all(RootedVector<CoreDisplayObject*>& out) const;
  // The path an object is bound under (its newest), or null.
  const std::string* pathOf(const CoreDisplayObject* node) const;
  size_t size() const { return paths_.size(); }
  bool empty() const { return paths_.empty(); }
  void clear();

 private:
  RootedList<PointerList<CoreDisplayObject>> nodes_;
  std::vector<std::string> paths_;  // beside nodes_, index for index
};

}  // namespace tq
