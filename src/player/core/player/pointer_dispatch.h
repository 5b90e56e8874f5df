// Pointer dispatch: turns one pointer action of a window into the script
// events of the display list - which object is pressed, rolled over and
// clicked, with which related object and click count, in which order.
//
// The display list is reached through PointerScene (hit test, event chains,
// event dispatch); nodes and script objects are opaque collected objects.
// The remembered targets are weak references, so none keeps its object
// alive and any may read null between two events.
//
// Touches are dispatched per touch id (begin, move, end, and the single
// record of a pen in proximity), with their own over targets and roll
// events; a gesture keeps its first target while the platform reports it
// continuing.
//
// Not built yet: the multitouch settings (input mode, touch-to-mouse
// mapping, supported gestures) and touch drags.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The platform's record of one touch. `stage` holds phase bits.
struct TouchEventData {
  enum Phase : uint8_t {
    kMove = 0x01,
    kBegin = 0x02,
    kEnd = 0x04,
    kProximityMove = 0x08,
    kProximityBegin = 0x10,
    kProximityEnd = 0x20,
  };
  double timestamp = 0;
  int32_t id = 0;
  bool primaryPoint = false;
  std::vector<float> samples;
  double x = 0, y = 0;
  double contactX = 0, contactY = 0;
  double pressure = 0;
  uint8_t stage = 0;
  uint32_t buttonsDown = 0;
  uint32_t auxFlags = 0;
};

// The platform's record of one gesture step; the player reads the type,
// the point and `continuing`, the event the rest.
// The touch and gesture listeners registered with a player's dispatchers
// (the events layer keeps them): touches and gestures nobody listens to
// are not dispatched. The count may stay above the truth (a weakly held
// listener that was collected), never below it.
struct PointerListenerCounts {
  int64_t touch = 0;
  int64_t gesture = 0;
};

struct GestureEventRecord {
  std::string type;  // "gestureZoom", "gesturePan", ...
  int32_t phase = 0;
  int32_t x = 0, y = 0;
  uint8_t transformFlag = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  float offsetX = 0.0f, offsetY = 0.0f;
  float rotation = 0.0f;
  double velocity = 0;
  bool continuing = false;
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
  // Dispatches a touch or proximity event carrying the touch record.
  virtual bool dispatchTouch(const char* type, void* target, bool bubbles, void* related,
                             const TouchEventData& touch) {
    return false;
  }
  // Dispatches the gesture event the record names (bubbling).
  virtual bool dispatchGesture(const GestureEventRecord& gesture, void* target) { return false; }
  // The pointer is a cursor (false: a finger, present only while down).
  virtual bool supportsCursor() { return true; }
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
  // One touch record: the phases of its bits in the order begin, proximity
  // begin, proximity move, proximity end, move, end. Answers whether any
  // event was made, and true at once for a move or end of a touch not in
  // progress; `result` gets the dispatch result of the last phase handled.
  bool touchEvent(void* stage, const TouchEventData& touch, bool* result = nullptr);
  // One gesture step; answers the dispatch's result.
  bool gestureEvent(void* stage, const GestureEventRecord& gesture);

  // The frame step's check: a pending double click expires after 501 ms.
  void expireClick(int32_t now);

  void* rollOverTarget() const { return read(rollOver_); }
  void* pressTarget() const { return read(press_); }
  void* lastClickTarget() const { return read(lastClick_); }
  int32_t lastClickTime() const { return lastClickTime_; }
  bool touchInProgress(int32_t id) const { return touches_.count(id) != 0; }
  size_t touchesInProgress() const { return touches_.size(); }
  void* touchOverTarget(int32_t id) const;
  void* touchBeginTarget(int32_t id) const;
  void* proximityOverTarget() const { return proximity_ ? read(proximity_->over) : nullptr; }
  bool hasProximity() const { return proximity_ != nullptr; }
  void* gestureTarget() const { return read(gesture_); }
  PointerScene* scene() const { return scene_; }
  // Every remembered target is forgotten (the player's stop).
  void clear();
  // Teardown after an out-of-memory abort: the roots stay with the heap.
  void abandon();

 private:
  using Ref = std::unique_ptr<GCRoot<GCWeakRef>>;
  static void* read(const Ref& r) { return r && r->get() ? r->get()->get() : nullptr; }
  void write(Ref& r, void* object);
  // The script objects under the new and the old target and their event
  // chains, each cut to the part below the ancestors both share.
  struct RollChains {
    void* targetObject = nullptr;
    void* oldObject = nullptr;
    void* const* newChain = nullptr;
    void* const* oldChain = nullptr;
    uint32_t newLen = 0, oldLen = 0;
  };
  RollChains rollChains(void* target, void* old) const;
  void updateRollOver(void* target, bool hit, int32_t x, int32_t y, int version);
  bool dispatch(const char* type, void* target, bool bubbles, void* related, int32_t count,
                int32_t x, int32_t y, const int32_t* movement = nullptr);
  int32_t releaseCount(void* p, void* d, void* lastClick, int32_t k) const;

  // A touch in progress (or the pen in proximity).
  struct TouchRecord {
    Ref over, begin;
    TouchEventData touch;
  };
  struct TouchNames {
    const char* rollOver;
    const char* over;
    const char* out;
    const char* rollOut;
  };
  bool touchDispatch(const char* type, void* target, bool bubbles, void* related,
                     const TouchEventData& touch);
  void touchRollOver(TouchRecord& record, void* hit, void* target, const TouchEventData& touch,
                     const TouchNames& names, bool touchForm);
  void touchRollOut(TouchRecord& record, void* hit, const TouchEventData& touch,
                    const TouchNames& names);
  std::unique_ptr<TouchRecord> newTouchRecord(const TouchEventData& touch);

  Collector* collector_;
  PointerScene* scene_;
  Ref rollOver_, press_, lastClick_;
  Ref rightPress_, rightLastClick_, middlePress_, middleLastClick_;
  int32_t lastClickTime_ = 0;
  bool dispatched_ = false;
  std::map<int32_t, std::unique_ptr<TouchRecord>> touches_;
  std::unique_ptr<TouchRecord> proximity_;
  Ref gesture_;
};

}  // namespace tq
