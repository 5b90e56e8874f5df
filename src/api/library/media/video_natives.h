// Video's native half: the video's own character (its box), the pictures of
// the attached NetStream copied into a frame bitmap that the video's node
// draws scaled onto that box, the picture's size, the smoothing and
// deblocking settings.
#pragma once

#include <cstdint>

#include "api_handles.h"
#include "vm/exec/pc/value.h"
#include "api/library/display/display_natives.h"

namespace api::natives {

class VideoObject : public DisplayObjectObject {
 public:
  VideoObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : DisplayObjectObject(table, delegate) {}

  void ctor(int32_t width, int32_t height);
  int32_t get_deblocking();
  void set_deblocking(int32_t value);
  // The node's bitmap smoothing, as a Bitmap's.
  bool get_smoothing() { return DisplayObjectObject::get_smoothing(); }
  void set_smoothing(bool value) { DisplayObjectObject::set_smoothing(value); }
  int32_t get_videoWidth();
  int32_t get_videoHeight();
  void clear();
  void attachNetStream(api::glint_net::NetStream stream);
  // A Camera's pictures from its next one on; null (or anything else)
  // detaches.
  void attachCamera(tq::pc::Value theCamera);

  // A picture of the attached stream onto the node.
  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride);

  struct VideoState;

 private:
  VideoState* state();
};

}  // namespace api::natives
