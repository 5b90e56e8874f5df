// FrameLabel's native half: the label's name and the frame it marks, stored
// by the constructor as given (a null name or a negative frame included).
// A label the player made for a clip's scene also holds the clip (weakly)
// and the scene's first frame: it hears "frameLabel" as the clip enters
// its frame (frameLabelDue).
#pragma once

#include <cstdint>

#include "api/library/events/Events.native.h"

namespace api::natives {

class FrameLabelObject final : public EventDispatcherObject {
 public:
  FrameLabelObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void _init(tq::String* name, int32_t frame);
  tq::String* get_name() { return name_.get(); }
  int32_t get_frame() { return frame_; }
  // The clip whose scene the label belongs to, and the scene's first frame
  // (0-based) in the clip.
  void bindClip(tq::ScriptObject* clip, int32_t sceneOffset);
  tq::ScriptObject* clip() const;
  int32_t sceneOffset() const { return sceneOffset_; }
  // Whether the clip was on the label's frame when last asked: a clip that
  // stays there (stopped) entered it once.
  bool onFrame = false;

 private:
  int32_t frame_ = 0;
  int32_t sceneOffset_ = 0;
  tq::GCMemberRC<tq::String> name_;
  tq::GCMember<tq::GCWeakRef> clip_;
};

// Whether a frame label's dispatcher hears "frameLabel" now: its frame plus
// its scene's offset is the frame its clip is on, counted from 1, and the
// clip was not on it when last asked (a label without a clip, or whose
// clip has gone, never does). Asked once a frame for every label that
// listens.
bool frameLabelDue(tq::EventDispatcher* label);

class FrameLabelClass : public tq::ClassClosure {
 public:
  FrameLabelClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
