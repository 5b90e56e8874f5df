// Pointer dispatch: turns one pointer action of a window into the script
// events of the display list - which object is pressed, rolled over and
// clicked, with which related object and click count, in which order.
//
// The display list is reached through PointerScene (hit test, event chains,
// event dispatch); nodes and script objects are opaque collected objects.
// The remembered targets are weak references, so none keeps its object
// alive and any may read null between two events.
//
// Not built yet: touch and gesture dispatch and the multitouch settings.
#pragma once

#include <cstdint>
#include <memory>

#include "gc/collector/gc_object.h"

namespace tq {

class Collector;

enum class PointerKind : int {
  kMove = 1,
  kRetest = 2,
  kPress = 3,
  kRelease = 4,
  kLeave = 5,
  kRightPress = 6,
  kRightRelease = 7,
  kMiddlePress = 8,
  kMiddleRelease = 9,
  kDoubleClick = 10,
  kRelativeMove = 11,
};

// What dispatch needs of the display list (a stage is the window's stage
// root).
class PointerScene {
 public:
  virtual ~PointerScene() = default;
  // The topmost interactive object at the window point, or null.
  virtual void* hitTest(void* stage, int32_t x, int32_t y) = 0;
  // The stage object of the window.
  virtual void* stageNode(void* stage) = 0;
  // A node's script object (null when it has none).
  virtual void* scriptObjectOf(void* node) = 0;
  virtual bool isStaticTextField(void* node) { return false; }
  virtual bool tracksAsMenu(void* node) { return false; }
  virtual bool doubleClickEnabled(void* scriptObject) { return false; }
  virtual bool onStage(void* scriptObject) = 0;
  // The event chain of a script object's node outward (the node first), as
  // a collected array of nodes the caller keeps on its stack; null when
  // empty.
  virtual void* const* eventChain(void* scriptObject, uint32_t* length) = 0;
  // Dispatches a mouse event; true when an event object was made.
  virtual bool dispatchMouse(const char* type, void* target, bool bubbles, void* related,
                             int32_t clickCount, int32_t x, int32_t y,
                             const int32_t* movement) = 0;
};

class PointerDispatcher {
 public:
  PointerDispatcher(Collector* collector, PointerScene* scene);
  ~PointerDispatcher();
  PointerDispatcher(const PointerDispatcher&) = delete;
  PointerDispatcher& operator=(const PointerDispatcher&) = delete;

  // One pointer action; `now` is the player clock, `version` the root
  // movie's. Answers whether any event object was made; `pressResult`
  // gets the press dispatch's result for the three press kinds.
  bool mouseEvent(void* stage, PointerKind kind, int32_t x, int32_t y, int32_t clickCount,
                  int32_t now, int version, bool* pressResult = nullptr);
  // The frame step's check: a pending double click expires after 501 ms.
  void expireClick(int32_t now);

  void* rollOverTarget() const { return read(rollOver_); }
  void* pressTarget() const { return read(press_); }
  void* lastClickTarget() const { return read(lastClick_); }
  int32_t lastClickTime() const { return lastClickTime_; }
  // Every remembered target is forgotten (the player's stop).
  void clear();
  // Teardown after an out-of-memory abort: the roots stay with the heap.
  void abandon();

 private:
  using Ref = std::unique_ptr<GCRoot<GCWeakRef>>;
  static void* read(const Ref& r) { return r && r->get() ? r->get()->get() : nullptr; }
  void write(Ref& r, void* object);
  void updateRollOver(void* target, bool hit, int32_t x, int32_t y, int version);
  bool dispatch(const char* type, void* target, bool bubbles, void* related, int32_t count,
                int32_t x, int32_t y, const int32_t* movement = nullptr);
  int32_t releaseCount(void* p, void* d, void* lastClick, int32_t k) const;

  Collector* collector_;
  PointerScene* scene_;
  Ref rollOver_, press_, lastClick_;
  Ref rightPress_, rightLastClick_, middlePress_, middleLastClick_;
  int32_t lastClickTime_ = 0;
  bool dispatched_ = false;
};

}  // namespace tq
