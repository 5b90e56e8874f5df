/*
 * Ties a label to a clip through a weak reference, and reports through frameLabelDue when that
 * clip arrives on the label's frame. The answer depends on the previous call, since onFrame is
 * rewritten each time.
 */
#include "frame_label_natives.h"

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "api/library/display/display_natives.h"
#include "player/display/events/event_dispatcher.h"

namespace api::natives {

bool FrameLabelObject::gcTrace(tq::Collector* c, size_t cursor) {
  name_.trace(c);
  clip_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void FrameLabelObject::bindClip(tq::ScriptObject* clip, int32_t sceneOffset) {
  clip_ = clip ? tq::gcGetWeakRef(clip) : nullptr;
  sceneOffset_ = sceneOffset;
}

tq::ScriptObject* FrameLabelObject::clip() const {
  tq::GCWeakRef* w = clip_.get();
  return w ? static_cast<tq::ScriptObject*>(w->get()) : nullptr;
}

bool frameLabelDue(tq::EventDispatcher* label) {
  auto* peer = label ? static_cast<tq::ScriptObject*>(label->scriptPeer()) : nullptr;
  auto* l = dynamic_cast<FrameLabelObject*>(peer);
  if (!l) return false;
  auto* clip = dynamic_cast<DisplayObjectObject*>(l->clip());
  const int32_t current = clip ? clip->timelineFrame() : -1;
  // A label at frame 5 in a scene with offset 10 matches when timelineFrame() is 14, as 5 + 10 ==
  // 14 + 1. The sum is 64-bit, so extreme frame numbers can't overflow it.
  const bool on = current >= 0 && int64_t(l->get_frame()) + l->sceneOffset() == int64_t(current) + 1;
  const bool entered = on && !l->onFrame;
  l->onFrame = on;
  return entered;
}

void FrameLabelObject::_init(tq::String* name, int32_t frame) {
  name_ = name;
  frame_ = frame;
}

}  // namespace api::natives
