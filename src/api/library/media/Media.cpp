// The media element's constructor; the rest of the elements is native
// (Media.native.h, media_natives.cpp).
#include "bodies/Media.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/zoa/media/MediaElement.h"

namespace api::impl {

using api::zoa_media::MediaElement;

void MediaElement_ctor(pc::FrameOf<MediaElement>& f, NN<MediaElement> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  self.ctor();
}

}  // namespace api::impl
