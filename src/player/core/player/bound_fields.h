// The player's table of text fields bound to script-2 variables, keyed by
// the variable's full path ("_level0/menu:label"): a variable's fields are
// found through it, and the frame's pass syncs only the fields it holds
// instead of walking the stage. A field's display object enters when its
// binding is made (a placed field whose record names a variable, a binding
// changed by script) and leaves when the binding changes or is dropped and
// when the object leaves its list.
//
// A store into a variable marks the entries under its path; the frame's
// pass takes the marked entries (a field just filed comes marked: its
// binding is new) and refreshes only those.
//
// The table holds the display objects (the player core knows no field
// type); a path's objects come newest first. A movie binds few fields, so
// a lookup scans the list. The objects live in a rooted managed list (the
// collector sees them, they stay alive while bound); the paths and marks
// beside them in plain memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gc/collector/rooted_vector.h"
#include "gc/lists/managed_lists.h"

namespace tq {

class Collector;
class CoreDisplayObject;
class CorePlayer;

// What the player asks of the fields it files; the text field layer
// answers (CorePlayer::setBoundFieldHooks).
class BoundFieldHooks {
 public:
  virtual ~BoundFieldHooks() = default;
  // The frame's pass: the marked fields take their variables' values.
  virtual void refresh(CorePlayer& player) = 0;
  // One field takes its variable's value now.
  virtual void sync(CorePlayer& player, CoreDisplayObject* field) = 0;
  // The text the field shows as its variable takes it (its HTML in HTML
  // mode; std::malloc'd), null for none.
  virtual char* text(CoreDisplayObject* field) = 0;
  // The field's 0-based scroll, or its largest one.
  virtual int32_t scroll(CoreDisplayObject* field, bool maximum) = 0;
  // A new 0-based scroll (clamped by the field).
  virtual void setScroll(CoreDisplayObject* field, int32_t line) = 0;
  // The field's variable was deleted: it shows the empty text.
  virtual void empty(CoreDisplayObject* field) = 0;
  // A clip above the field was renamed: the field files its variable
  // under the path resolved from where it stands now and, when it was
  // filed before, takes that variable's value at once.
  virtual void rebind(CorePlayer& player, CoreDisplayObject* field) = 0;
};

class BoundFieldTable {
 public:
  explicit BoundFieldTable(Collector* c) : nodes_(c) {}
  ~BoundFieldTable() {
    if (live_) *live_ = false;
  }
  BoundFieldTable(const BoundFieldTable&) = delete;
  BoundFieldTable& operator=(const BoundFieldTable&) = delete;

  // Puts the object at the head of the path's fields, marked (an empty
  // path binds nothing). An object already bound under the path moves to
  // the head.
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
  // Marks the entries under the path (compared as find does); the number
  // marked.
  size_t mark(const std::string& path, bool caseSensitive);
  // Marks the entries under paths of _global: stores into a global object
  // reach no clip, so the pass looks at those fields every time.
  void markGlobals();
  // Whether an entry under the path is marked.
  bool anyMarked(const std::string& path, bool caseSensitive) const;
  bool isMarked(const CoreDisplayObject* node) const;
  // Clears the object's marks; true when it had one.
  bool takeMark(const CoreDisplayObject* node);
  // The marked objects, oldest entry first, appended to `out` (the marks
  // stay until takeMark).
  void marked(RootedVector<CoreDisplayObject*>& out) const;
  size_t size() const { return paths_.size(); }
  bool empty() const { return paths_.empty(); }
  void clear();
  // A flag kept equal to "the table is not empty" (the script runtime's:
  // its stores and reads look for bound fields only while it is set).
  void setLiveFlag(bool* flag) {
    live_ = flag;
    updateLive();
  }

 private:
  void updateLive() {
    if (live_) *live_ = !paths_.empty();
  }
  RootedList<PointerList<CoreDisplayObject>> nodes_;
  std::vector<std::string> paths_;  // beside nodes_, index for index
  std::vector<bool> marked_;        // the same
  bool* live_ = nullptr;
};

}  // namespace tq
