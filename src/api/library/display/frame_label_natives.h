// FrameLabel's native half: the label's name and the frame it marks, stored
// by the constructor as given (a null name or a negative frame included).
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

 private:
  int32_t frame_ = 0;
  tq::GCMemberRC<tq::String> name_;
};

class FrameLabelClass : public tq::ClassClosure {
 public:
  FrameLabelClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
