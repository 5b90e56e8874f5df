// QueueDoc: sound loads and stream loads made by one frame script.
#include <string>

#include "bodies/QueueDoc.bodies.h"
#include "api/glint/media/Sound.h"
#include "api/glint/media/SoundLoaderContext.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLStream.h"
#include "netdoc/tq/netdoc/QueueDoc.h"
#include "netdoc/tq/netdoc/UrlList.h"
#include "vm/core/pool/abc_names.h"

namespace netdoc::impl {

using tq_netdoc::QueueDoc;
using api::glint_media::Sound;
using api::glint_media::SoundLoaderContext;
using api::glint_net::URLRequest;
using api::glint_net::URLStream;

// Starts a sound load and a stream load for each base address in UrlList, all from the first
// enterFrame, and traces how they end. _pending counts the loads still open: onFrame adds two per
// base, and onSound and onStream each take one off at a closing event. Later frames are traced
// only while that count is above zero. _held is created here because onFrame pushes every pair
// into it.
void QueueDoc_ctor(pc::FrameOf<QueueDoc>& f, NN<QueueDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set__held(self, f.construct<builtin::Array>());
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

void QueueDoc_onFrame(pc::FrameOf<QueueDoc>& f, NN<QueueDoc> self, api::glint_events::Event event) {
  set__frame(self, _frame(self) + 1);
  if (_frame(self) > 1) {
    if (_pending(self) > 0) imports::trace(f, "frame"_s, _frame(self));
    return;
  }
  // Closed before the frame ends: the server never hears of it.
  NN<Sound> dropped = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  dropped.load(f.construct<URLRequest>(f.str("counted.txt"_s)), SoundLoaderContext{});
  f.call(dropped, "close"_n);
  NN<tq_netdoc::UrlList> list = f.construct<tq_netdoc::UrlList>();
  pc::Value text = f.call(list, "readUTFBytes"_n, f.get(list, "length"_n));
  // The text "a/\nb/" gives two bases. A newline at the end would add an empty third one, whose
  // requests would be plain "s.txt" and "t.txt".
  pc::Value bases = f.call(text, "split"_n, "\n"_s);
  const int32_t count = f.toInt32(f.get(bases, "length"_n));
  for (int32_t i = 0; i < count; i++) {
    pc::Value base = f.getIndex(bases, uint32_t(i));
    // Built with a null request, so the load starts only at the explicit call below, after the
    // listeners are on.
    NN<Sound> sound = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
    for (pc::StrLit type : {"open"_s, "complete"_s, "ioError"_s, "securityError"_s})
      f.call(sound, "addEventListener"_n, type, f.get(self, "onSound"_n));
    // Base and file name are simply joined, so a base must bring its own slash: "a/" gives
    // "a/s.txt".
    sound.load(f.construct<URLRequest>(f.add(base, pc::Value::of(f.str("s.txt"_s)))), f.construct<SoundLoaderContext>(1000.0, true));
    NN<URLStream> stream = f.construct<URLStream>();
    for (pc::StrLit type : {"open"_s, "complete"_s, "ioError"_s, "securityError"_s})
      f.call(stream, "addEventListener"_n, type, f.get(self, "onStream"_n));
    f.call(stream, "load"_n, f.construct<URLRequest>(f.add(base, pc::Value::of(f.str("t.txt"_s)))));
    // Both locals end with this pass of the loop; the array keeps the pair referenced while the
    // loads run.
    f.call(_held(self), "push"_n, sound, stream);
    // The sum comes out the same even if an event were handled before this line, since the
    // handlers only subtract. Two bases make 4, and four closing events bring it back to 0.
    set__pending(self, _pending(self) + 2);
    imports::trace(f, "loaded"_s, f.get(sound, "bytesLoaded"_n), f.get(stream, "connected"_n));
  }
}

void QueueDoc_onSound(pc::FrameOf<QueueDoc>& f, NN<QueueDoc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value type = f.get(e, "type"_n);
  pc::Value sound = f.get(e, "target"_n);
  const std::string name = tq::utf8Text(f.toString(type));
  // "open" only announces a load; the other three types listened for each end it, so they alone
  // lower the count.
  if (name != "open") set__pending(self, _pending(self) - 1);
  if (name == "securityError") {
    imports::trace(f, "sound"_s, type, f.get(e, "errorID"_n));
    return;
  }
  imports::trace(f, "sound"_s, type, f.get(sound, "bytesLoaded"_n));
}

void QueueDoc_onStream(pc::FrameOf<QueueDoc>& f, NN<QueueDoc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value type = f.get(e, "type"_n);
  pc::Value stream = f.get(e, "target"_n);
  const std::string name = tq::utf8Text(f.toString(type));
  if (name == "open") {
    imports::trace(f, "stream"_s, type);
    return;
  }
  // "open" has already returned above, so whatever arrives here closes the load, whether it
  // succeeded or failed.
  set__pending(self, _pending(self) - 1);
  if (name != "complete") {
    imports::trace(f, "stream"_s, type, f.get(e, "errorID"_n));
    return;
  }
  // The count is read before the call that consumes the bytes, so the whole body is traced.
  imports::trace(f, "stream"_s, type, f.call(stream, "readUTFBytes"_n, f.get(stream, "bytesAvailable"_n)));
}

}  // namespace netdoc::impl
