// Doc: the default camera on a Video, and its picture copied three ways.
// Each step traces one line; the errors it provokes are caught and traced.
#include <cstdint>

#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "bodies/Doc.bodies.h"
#include "camdoc/tq/camdoc/Doc.h"
#include "camdoc/tq/camdoc/StageDoc.h"
#include "camdoc/tq/camdoc/TextureDoc.h"
#include "api/movies/script_vectors.h"
#include "vm/core/model/toplevel.h"

namespace camdoc::impl {

using api::glint_events::Event;
using tq_camdoc::Doc;
using tq_camdoc::StageDoc;
using tq_camdoc::TextureDoc;

namespace {

// An Error raised by body is traced as what, "caught" and its errorID, and the steps after this
// one still run. A body that raises nothing traces nothing here, so the absence of a "caught" line
// is itself a result.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n));
             }));
}

pc::Value rectangle(pc::Frame& f, double x, double y, double w, double h) {
  return f.construct(f.getDefinition("glint.geom::Rectangle"_n), x, y, w, h);
}

pc::Value byteArray(pc::Frame& f) { return f.construct(f.getDefinition("glint.utils::ByteArray"_n)); }

// The four bytes at `at`, one by one.
void traceBytes(pc::Frame& f, pc::StrLit what, pc::Value bytes, int32_t at) {
  // Reading a byte moves the position on, so the start is set here first. The array is left four
  // bytes past `at`.
  f.set(bytes, "position"_n, at);
  imports::trace(f, what, f.call(bytes, "readUnsignedByte"_n), f.call(bytes, "readUnsignedByte"_n),
                 f.call(bytes, "readUnsignedByte"_n), f.call(bytes, "readUnsignedByte"_n));
}

}  // namespace

// Runs for Doc, TextureDoc and StageDoc alike. It does what is possible before permission is
// given, then asks for it; the rest of the run hangs on the permissionStatus event.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  const pc::Value cls = f.getDefinition("glint.media::Camera"_n);
  const pc::Value names = f.get(cls, "names"_n);
  imports::trace(f, "names"_s, f.get(names, "length"_n), f.get(names, "0"_n), f.get(cls, "isSupported"_n),
                 f.get(cls, "permissionStatus"_n));
  // A rescan finds the same devices (they come from the command line).
  f.callValue(f.getDefinition("glint.media::scanHardware"_n), pc::Value::null());
  imports::trace(f, "rescanned"_s, f.get(f.get(cls, "names"_n), "length"_n));
  const pc::Value manager = f.get(cls, "permissionManager"_n);
  // The manager is fetched a second time to show whether the class hands out one object or a new
  // one per read.
  imports::trace(f, "manager"_s, f.get(manager, "resourceType"_n), f.get(manager, "permissionStatus"_n),
                 f.strictEquals(manager, f.get(cls, "permissionManager"_n)));
  imports::trace(f, "named 7"_s, f.call(cls, "getCamera"_n, "7"_s));
  const pc::Value camera = f.call(cls, "getCamera"_n);
  // Without a camera the run ends here: no listener is added and no permission is asked, so none
  // of the handlers below is reached.
  if (camera.isNullOrUndefined()) {
    imports::trace(f, "no camera"_s);
    return;
  }
  imports::trace(f, "camera"_s, f.get(camera, "index"_n), f.get(camera, "muted"_n),
                 f.strictEquals(camera, f.call(cls, "getCamera"_n, "0"_s)));
  // These four steps stand before requestPermission on purpose, so that they meet a camera without
  // permission. Each has its own traced call; in a shared one, the first error would skip the
  // others.
  traced(f, "width unpermitted"_s, [&] { f.get(camera, "width"_n); });
  traced(f, "setMode unpermitted"_s, [&] { f.call(camera, "setMode"_n, 320, 240, 15.0); });
  traced(f, "copy unpermitted"_s, [&] { f.call(camera, "copyToByteArray"_n, rectangle(f, 0, 0, 1, 1), byteArray(f)); });
  traced(f, "video unpermitted"_s,
         [&] { f.call(f.construct(f.getDefinition("glint.media::Video"_n)), "attachCamera"_n, camera); });
  // Stored before the request, because onPermission and onFrame take the camera from this field.
  set__camera(self, camera);
  // The listener goes on before the request, so an answer cannot come before there is something to
  // receive it.
  f.call(camera, "addEventListener"_n, "permissionStatus"_s, f.get(self, "onPermission"_n));
  f.call(camera, "requestPermission"_n);
}

void Doc_onPermission(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  const pc::Value camera = _camera(self);
  const pc::Value cls = f.getDefinition("glint.media::Camera"_n);
  imports::trace(f, "permission"_s, f.get(pc::Value::ofObject(event.p), "status"_n), f.get(cls, "permissionStatus"_n));
  // The class's status decides, not the event's. With an answer other than "granted" the run stops
  // here, before the camera is configured.
  if (!f.strictEquals(f.get(cls, "permissionStatus"_n), pc::Value::of(f.str("granted"_s)))) return;
  // The mode is set before the size is read below: the viewport, the Video and later the bitmap
  // take their size from the camera's own width and height, which need not be the 320 x 240 asked
  // for.
  f.call(camera, "setMode"_n, 320, 240, 15.0);
  f.call(camera, "setQuality"_n, 0, 80);
  imports::trace(f, "mode"_s, f.get(camera, "width"_n), f.get(camera, "height"_n), f.get(camera, "fps"_n),
                 f.get(camera, "bandwidth"_n), f.get(camera, "quality"_n), f.get(camera, "keyFrameInterval"_n),
                 f.get(camera, "motionLevel"_n), f.get(camera, "motionTimeout"_n), f.get(camera, "loopback"_n));
  imports::trace(f, "device"_s, f.get(camera, "name"_n), f.get(camera, "position"_n), f.get(camera, "activityLevel"_n));
  // One argument is null per call while the other is usable, so an error can be put down to that
  // argument.
  traced(f, "copy null rect"_s, [&] { f.call(camera, "copyToByteArray"_n, pc::Value::null(), byteArray(f)); });
  traced(f, "copy null bytes"_s, [&] { f.call(camera, "copyToByteArray"_n, rectangle(f, 0, 0, 1, 1), pc::Value::null()); });
  traced(f, "draw null"_s, [&] { f.call(camera, "drawToBitmapData"_n, pc::Value::null()); });
  // The class of self picks one of three ways to show the camera: a video texture for TextureDoc,
  // a stage video plane for StageDoc, a Video on the display list for a plain Doc. The first two
  // return early, so the ways do not mix.
  if (f.is<TextureDoc>(pc::Value::ofObject(self.p))) {
    const pc::Value layer = f.get(f.get(pc::Value::ofObject(f.deref(self.stage()).p), "stageLayers3D"_n), "0"_n);
    f.call(layer, "addEventListener"_n, "context3DCreate"_s, f.get(self, "onContext"_n));
    f.call(layer, "requestContext3D"_n, "auto"_s, "baseline"_s);
    return;
  }
  const bool onStage = f.is<StageDoc>(pc::Value::ofObject(self.p));
  if (onStage) {
    // The plane at the origin, as large as the picture: shown pixel for
    // pixel under the display list.
    const pc::Value plane = f.get(f.get(pc::Value::ofObject(f.deref(self.stage()).p), "stageVideos"_n), "0"_n);
    f.set(plane, "viewPort"_n, rectangle(f, 0, 0, f.toNumber(f.get(camera, "width"_n)), f.toNumber(f.get(camera, "height"_n))));
    // A wrong kind of object is tried first; the real camera is attached after it, so the failed
    // try must leave the plane usable.
    traced(f, "plane takes a sprite"_s, [&] { f.call(plane, "attachCamera"_n, pc::Value::ofObject(self.p)); });
    f.call(plane, "attachCamera"_n, camera);
    f.call(camera, "addEventListener"_n, "videoFrame"_s, f.get(self, "onFrame"_n));
    return;
  }
  // The video as large as the camera's picture: shown pixel for pixel.
  const pc::Value video =
      f.construct(f.getDefinition("glint.media::Video"_n), f.get(camera, "width"_n), f.get(camera, "height"_n));
  f.call(pc::Value::ofObject(self.p), "addChild"_n, video);
  f.call(video, "attachCamera"_n, camera);
  // Kept so that onFrame can detach the camera and take the video off the display list. The
  // StageDoc and TextureDoc ways leave this field unset.
  set__video(self, video);
  f.call(camera, "addEventListener"_n, "videoFrame"_s, f.get(self, "onFrame"_n));
}

// Reached by plain Doc and StageDoc, as the TextureDoc way adds no videoFrame listener. The first
// two frames are just counted; the third does all the copying and then removes the listener.
void Doc_onFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event) {
  set__frames(self, _frames(self) + 1);
  if (_frames(self) != 3) return;
  const pc::Value camera = _camera(self);
  imports::trace(f, "in use"_s, f.get(camera, "activityLevel"_n));
  const int32_t width = f.toInt32(f.get(camera, "width"_n)), height = f.toInt32(f.get(camera, "height"_n));
  const pc::Value bitmap = f.construct(f.getDefinition("glint.display::BitmapData"_n), width, height, false, 0u);
  f.call(camera, "drawToBitmapData"_n, bitmap);
  // The loop below reads one 32-bit word per pixel, so this array must hold width * height * 4
  // bytes, for example 307200 for a picture of 320 x 240.
  const pc::Value all = byteArray(f);
  f.call(camera, "copyToByteArray"_n, rectangle(f, 0, 0, width, height), all);
  imports::trace(f, "bytes"_s, f.get(all, "length"_n), f.get(all, "position"_n));
  // The byte array (big-endian: A R G B) against the bitmap, pixel by pixel.
  f.set(all, "position"_n, 0);
  int32_t differ = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The read moves on by four bytes, so the loops must run in the order of the copy, x inside
      // y. In a picture 320 wide, pixel (5, 2) is word 2 * 320 + 5 = 645, at byte 2580.
      const pc::Value word = f.call(all, "readUnsignedInt"_n);
      if (!f.strictEquals(word, f.call(bitmap, "getPixel32"_n, x, y))) ++differ;
    }
  imports::trace(f, "bitmap and bytes differ at"_s, differ);
  traceBytes(f, "big-endian first"_s, all, 0);
  const pc::Value corner = byteArray(f);
  // Set before the copy, so that the words are written in this order; traceBytes then shows the
  // first one reversed against the big-endian array. The rectangle starts at -10, so just its last
  // 10 x 10 pixels lie on the picture: 100 pixels, or 400 bytes if the rest is cut off.
  f.set(corner, "endian"_n, "littleEndian"_s);
  f.call(camera, "copyToByteArray"_n, rectangle(f, -10, -10, 20, 20), corner);
  imports::trace(f, "corner"_s, f.get(corner, "length"_n), f.get(corner, "position"_n));
  traceBytes(f, "little-endian first"_s, corner, 0);
  const pc::Value outside = byteArray(f);
  // The last column is width - 1, so a rectangle starting at x = width shares no pixel with the
  // picture.
  f.call(camera, "copyToByteArray"_n, rectangle(f, width, 0, 20, 20), outside);
  imports::trace(f, "outside"_s, f.get(outside, "length"_n), f.get(outside, "position"_n));
  // The vector is larger than the copy needs: 160 * 120 = 19200 pixels fill indexes 0 to 19199.
  // Index 19199 is pixel (159, 119), since 119 * 160 + 159 = 19199, and index 19200 is the first
  // one past the picture. The traced length shows whether the copy resized the vector.
  const pc::Value vector = pc::Value::ofObject(
      tq::vectorFamilyOf(f.toplevel(), tq::moviedocs::kUIntVectorClass)->createVector(50000, false));
  f.call(camera, "copyToVector"_n, rectangle(f, 0, 0, 160, 120), vector);
  imports::trace(f, "vector"_s, f.get(vector, "length"_n),
                 f.strictEquals(f.get(vector, "0"_n), f.call(bitmap, "getPixel32"_n, 0, 0)),
                 f.strictEquals(f.get(vector, "19199"_n), f.call(bitmap, "getPixel32"_n, 159, 119)),
                 f.get(vector, "19200"_n));
  // The copy replaces the video on the stage.
  if (!f.is<StageDoc>(pc::Value::ofObject(self.p))) {
    // StageDoc is left out because it made no Video, and _video holds nothing to detach.
    f.call(_video(self), "attachCamera"_n, pc::Value::null());
    f.call(pc::Value::ofObject(self.p), "removeChild"_n, _video(self));
  }
  f.call(pc::Value::ofObject(self.p), "addChild"_n, f.construct(f.getDefinition("glint.display::Bitmap"_n), bitmap));
  f.call(camera, "removeEventListener"_n, "videoFrame"_s, f.get(self, "onFrame"_n));
  imports::trace(f, "shown"_s);
}

// Reached by TextureDoc alone, once the context asked for in onPermission exists.
void Doc_onContext(pc::FrameOf<Doc>& f, NN<Doc> self, Event) {
  const pc::Value layer = f.get(f.get(pc::Value::ofObject(f.deref(self.stage()).p), "stageLayers3D"_n), "0"_n);
  const pc::Value context = f.get(layer, "context3D"_n);
  const pc::Value texture = f.call(context, "createVideoTexture"_n);
  set__texture(self, texture);
  // Added before the camera is attached, so the first ready event is counted as well.
  f.call(texture, "addEventListener"_n, "textureReady"_s, f.get(self, "onTextureReady"_n));
  traced(f, "texture takes a sprite"_s, [&] { f.call(texture, "attachCamera"_n, pc::Value::ofObject(self.p)); });
  f.call(texture, "attachCamera"_n, _camera(self));
}

void Doc_onTextureReady(pc::FrameOf<Doc>& f, NN<Doc> self, Event) {
  set__ready(self, _ready(self) + 1);
  // Waits for the second ready event, then detaches the camera. Events that still arrive raise the
  // count past 2 and return here, so the trace and the detach happen once.
  if (_ready(self) != 2) return;
  const pc::Value texture = _texture(self);
  imports::trace(f, "texture ready"_s, f.get(texture, "videoWidth"_n), f.get(texture, "videoHeight"_n));
  f.call(texture, "attachCamera"_n, pc::Value::null());
}

// TextureDoc and StageDoc add no steps of their own. They exist so that the class checks in
// onPermission and onFrame take another way.
void TextureDoc_ctor(pc::FrameOf<TextureDoc>& f, NN<TextureDoc> self) { f.superConstruct<Doc>(self); }

void StageDoc_ctor(pc::FrameOf<StageDoc>& f, NN<StageDoc> self) {
  f.superConstruct<Doc>(self);
}

}  // namespace camdoc::impl
