// The media element's constructor; the rest of the elements is native
// (Media.native.h, media_natives.cpp).
#include "bodies/Media.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/zoa/media/FileSource.h"
#include "api/zoa/media/MediaElement.h"

namespace api::impl {

using api::zoa_media::FileSource;
using api::zoa_media::MediaElement;

void MediaElement_ctor(pc::FrameOf<MediaElement>& f, NN<MediaElement> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  self.ctor();
}

void FileSource_ctor(pc::FrameOf<FileSource>& f, NN<FileSource> self, String* format) {
  f.superConstruct<MediaElement>(self);
  self._addOutputType(f.str("raw/url"_s));
  self._addOutputType(format);
}

}  // namespace api::impl
