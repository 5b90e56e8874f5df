// Queued action blocks and clip events. Script-2 code never runs while tags
// are dispatched: action blocks (frame, initialisation, clip and button
// actions) and handler calls are appended as QueuedAction records to one of
// the player's four action lists, which the player runs after the frame's
// tags (the deferred list moves in front of the actions list first).
//
// Records and lists are collected objects of the player's heap; a record
// keeps its owner timeline alive. When a timeline is removed its records
// are neutralised, except its load and unload actions, which still run.
//
// ClipActionList reads the clip-action data of a placed sprite: a reserved
// word, the mask of all records (16 bits up to version 5, else 32), then
// records until a zero mask: mask, 32-bit size, a key code for the
// key-press event (counted in the size), the action bytes.
//
// The player empties the lists once per processed frame: the
// initialisation list, then construction, then actions (the deferred list
// moved in front first); records appended meanwhile are delivered in the
// same pass, neutralised ones as nothing. Delivering a record hands it to
// the player's ActionExecutor (player/core/player/action_executor.h), which
// records it: script-2 bytecode is never interpreted here.
#pragma once

#include <cstdint>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"

namespace tq {

class TimelineHost;
class TimelineThread;

enum class ActionListKind : int { kInit = 0, kConstruct = 1, kActions = 2, kDeferred = 3 };

// Clip event bits.
enum ClipEvent : uint32_t {
  kClipLoad = 0x1,
  kClipEnterFrame = 0x2,
  kClipUnload = 0x4,
  kClipEventKeyDown = 0x40,
  kClipEventKeyUp = 0x80,
  kClipData = 0x100,
  kClipInitialize = 0x200,
  kClipKeyPress = 0x20000,
  kClipConstruct = 0x40000,
};
// Events delivered at most once between two enter-frame events.
constexpr uint32_t kClipOncePerFrame = 0x1 | 0x2 | 0x4 | 0x100 | 0x200 | 0x40000;
// Events delivered every time.
constexpr uint32_t kClipRepeatable = 0xf8 | 0x3fc00 | 0x380000;

// The handler name of an event index (0-25), or null (17, the key press).
const char* clipEventName(int index);
// The index of a handler name for indices 0-16 and 18, else -1.
int eventIndexOfName(const char* name);

class QueuedAction : public GCFinalizedObject {
 public:
  GCMember<TimelineThread> owner;
  const void* scope = nullptr;  // the security context the actions run under
  GCMember<QueuedAction> next;
  const void* other = nullptr;
  int32_t offset = 0;
  int32_t offsetCopy = 0;
  const uint8_t* data = nullptr;  // null for a handler call
  const uint8_t* base = nullptr;
  int32_t event = -1;  // -1 an action block, else the handler's event index
  int32_t length = 0;
  uint8_t scopeFlag = 0;
  bool neutralised = false;  // its timeline was removed: it does not run
};

class ActionList : public GCFinalizedObject {
 public:
  QueuedAction* head() const { return head_; }
  bool empty() const { return head_ == nullptr; }
  uint32_t size() const;
  void append(QueuedAction* record);
  QueuedAction* popFront();
  // Moves every record of `other` in front of this list's; `other` ends
  // empty.
  void prependList(ActionList& other);
  // The owner's records stop running, except those `keep` answers true for.
  template <typename Keep>
  void neutraliseOwner(TimelineThread* owner, Keep&& keep) {
    for (QueuedAction* r = head_; r; r = r->next) {
      if (r->owner.get() == owner && !keep(*r)) r->neutralised = true;
    }
  }
  // Moves every record owned by `owner` to the end of `destination`, in
  // order; with keepFirst the head record stays whatever its owner.
  void moveTarget(TimelineThread* owner, ActionList& destination, bool keepFirst);
  // Forgets the records without touching them (the collector frees them).
  void reset();
  // Every record of `owner` is neutralised in place (it stays linked and
  // is delivered as nothing), except, with keepRunnable, those `runnable`
  // answers true for.
  template <typename Runnable>
  void dropTarget(TimelineThread* owner, bool keepRunnable, Runnable&& runnable) {
    for (QueuedAction* r = head_; r; r = r->next) {
      if (r->owner.get() != owner || (keepRunnable && runnable(*r))) continue;
      r->neutralised = true;
      r->data = nullptr;
      r->event = -1;
      r->owner = nullptr;
    }
  }

  bool suspended = false;  // while set nothing is appended

 private:
  GCMember<QueuedAction> head_;
  GCMember<QueuedAction> tail_;
};

// The queue and entry names the frame step and the clip code use.
using ActionQueue = ActionList;
using ActionEntry = QueuedAction;

// Appends a record to `list` (see the rules in action_list.cpp); true when
// one was queued.
bool queueActionBlock(ActionList* list, TimelineHost* host, const uint8_t* data, int32_t offset,
                      TimelineThread* owner, int32_t event, const void* scope, const void* other,
                      int32_t length, const uint8_t* base);

// The clip actions of a placed sprite (one inline node).
class ClipActionList {
 public:
  // False (and nothing attached) when the data is malformed.
  bool attach(const uint8_t* data, int32_t length, int32_t offset, int version,
              const void* target);
  bool attached() const { return node_.data != nullptr; }
  // Queues the records whose mask holds `event`; true when one matched. A
  // record whose size runs past the data aborts the player.
  bool runClipActions(TimelineThread& owner, uint32_t event, uint8_t keyCode, bool deferred,
                      ActionList* targetList);
  bool isLoadOrUnloadAction(const uint8_t* data, int32_t event) const;
  uint32_t eventMask() const { return node_.mask; }
  const void* target() const { return target_; }
  // The data as attached (from its reserved word), for copies of the clip.
  const uint8_t* rawData() const { return attached() ? rawData_ : nullptr; }
  int32_t rawLength() const { return rawLength_; }
  int32_t rawOffset() const { return rawOffset_; }
  int version() const { return version_; }

 private:
  struct Node {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    uint32_t mask = 0;
    int32_t offset = 0;
  };
  // Walks the records: fn(mask, keyCode, actions, actionLength, position);
  // false when a record is malformed.
  template <typename Fn>
  bool forEachRecord(Fn&& fn) const;

  Node node_;
  const void* target_ = nullptr;
  const uint8_t* rawData_ = nullptr;
  int32_t rawLength_ = 0;
  int32_t rawOffset_ = 0;
  int version_ = 0;
};

}  // namespace tq
