#include "frame_label_natives.h"

#include "gc/collector/collector.h"

namespace api::natives {

bool FrameLabelObject::gcTrace(tq::Collector* c, size_t cursor) {
  name_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void FrameLabelObject::_init(tq::String* name, int32_t frame) {
  name_ = name;
  frame_ = frame;
}

}  // namespace api::natives
