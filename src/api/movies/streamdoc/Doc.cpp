// Doc: NetStreams on the local connection, each status code traced.
#include <cmath>
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "api/glint/media/Video.h"
#include "streamdoc/tq/streamdoc/CatchUpDoc.h"
#include "streamdoc/tq/streamdoc/Clip.h"
#include "streamdoc/tq/streamdoc/Doc.h"
#include "streamdoc/tq/streamdoc/Names.h"
#include "streamdoc/tq/streamdoc/SteadyDoc.h"
#include "vm/core/pool/abc_names.h"

namespace streamdoc::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_streamdoc::Doc;

namespace {

template <class F>
void guardedStreamCall(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n));
             }));
}

// A Video drawn into a bitmap of its size.
pc::Value drawnVideo(pc::Frame& f, pc::Value video) {
  pc::Value bitmap = f.construct(f.getDefinition("glint.display::BitmapData"_n), int32_t(320), int32_t(240), false,
                                 int32_t(0xff00ff));
  f.call(bitmap, "draw"_n, video);
  return bitmap;
}

// The stream's time in whole milliseconds (its seconds are binary
// fractions).
pc::Value timeMs(pc::Frame& f, pc::Value ns) {
  return pc::Value::of(int32_t(std::lround(f.toNumber(f.get(ns, "time"_n)) * 1000.0)));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_streamdoc::Names> names = f.construct<tq_streamdoc::Names>();
  pc::Value text = f.call(names, "readUTFBytes"_n, f.get(names, "length"_n));
  set__names(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  set__frames(self, -1);
  // Sizes the bitmap rule refuses.
  guardedStreamCall(f, "negative video"_s, [&] { f.construct<api::glint_media::Video>(int32_t(-1), int32_t(5)); });
  guardedStreamCall(f, "huge video"_s,
                    [&] { f.construct<api::glint_media::Video>(int32_t(200000000), int32_t(1)); });
  // What needs a connection, and a connection that is not connected.
  guardedStreamCall(f, "null connection"_s, [&] { f.construct<NetStream>(pc::Value::null()); });
  guardedStreamCall(f, "idle connection"_s, [&] { f.construct<NetStream>(f.construct<NetConnection>()); });
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "connect"_n, pc::Value::null());
  set__nc(self, nc);
  guardedStreamCall(f, "peer id"_s, [&] { f.construct<NetStream>(nc, "G:0101"_s); });
  NN<NetStream> ns = f.construct<NetStream>(nc);
  set__ns(self, ns);
  guardedStreamCall(f, "no name"_s, [&] { f.call(ns, "play"_n); });
  guardedStreamCall(f, "asfunction"_s, [&] { f.call(ns, "play"_n, "asfunction:x"_s); });
  guardedStreamCall(f, "append without bytes mode"_s,
                    [&] { f.call(ns, "appendBytesAction"_n, "resetBegin"_s); });
  f.set(ns, "bufferTime"_n, f.number(1.0));
  imports::trace(f, "stream"_s, f.get(ns, "bufferTime"_n), f.get(ns, "time"_n), f.get(ns, "bytesLoaded"_n));
  f.set(ns, "bufferTime"_n, f.number(2.5));
  imports::trace(f, "buffer time"_s, f.get(ns, "bufferTime"_n));
  // The buffer's other times, in seconds (a negative one stores 0); the
  // catch-up bound is taken before a file plays.
  auto times = [&] {
    imports::trace(f, "times"_s, f.get(ns, "maxPauseBufferTime"_n), f.get(ns, "bufferTimeMax"_n),
                   f.get(ns, "backBufferTime"_n), f.get(ns, "backBufferLength"_n), f.get(ns, "inBufferSeek"_n),
                   f.get(ns, "liveDelay"_n), f.get(ns, "audioCodec"_n));
  };
  times();
  f.set(ns, "maxPauseBufferTime"_n, f.number(-3.0));
  f.set(ns, "bufferTimeMax"_n, f.number(30.0));
  f.set(ns, "backBufferTime"_n, f.number(1.5));
  f.set(ns, "inBufferSeek"_n, true);
  times();
  f.set(ns, "bufferTime"_n, f.number(2.0));
  self.checkOptions();
  self.checkVideo();
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  f.set(ns, "client"_n, self);
  f.call(ns, "addEventListener"_n, "mediaTypeData"_s, f.get(self, "onMediaData"_n));
  f.call(ns, "addEventListener"_n, "render"_s, f.get(self, "onRender"_n));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  // The first file's data ahead of its pictures; its onPlayStatus plays it.
  pc::Value first = f.getIndex(pc::Value::ofObject(_names(self).p), 0u);
  imports::trace(f, "preload"_s, first);
  pc::Value options = f.construct(f.getDefinition("Object"_n));
  f.set(options, "streamName"_n, first);
  f.call(ns, "preloadEmbeddedData"_n, options);
}

void Doc_checkOptions(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value ns = pc::Value::ofObject(_ns(self).p);
  // The play family without arguments, and options that are no object or
  // name nothing to play (no event follows).
  guardedStreamCall(f, "play2 without options"_s, [&] { f.call(ns, "play2"_n); });
  guardedStreamCall(f, "preload without options"_s, [&] { f.call(ns, "preloadEmbeddedData"_n); });
  f.call(ns, "play2"_n, int32_t(5));
  pc::Value unnamed = f.construct(f.getDefinition("glint.net::NetStreamPlayOptions"_n));
  imports::trace(f, "options"_s, f.get(unnamed, "streamName"_n), f.get(unnamed, "oldStreamName"_n),
                 f.get(unnamed, "start"_n), f.get(unnamed, "len"_n), f.get(unnamed, "offset"_n),
                 f.get(unnamed, "transition"_n));
  f.set(unnamed, "transition"_n, "switch"_s);
  f.call(ns, "play2"_n, unnamed);
  f.call(ns, "preloadEmbeddedData"_n, unnamed);
  // Hardware decoding is a choice made before the first play.
  imports::trace(f, "hardware"_s, f.get(ns, "useHardwareDecoder"_n));
  f.set(ns, "useHardwareDecoder"_n, false);
  imports::trace(f, "hardware"_s, f.get(ns, "useHardwareDecoder"_n));
  // Back on unless the first name starts "software-": only the platform's
  // decoder decodes H.264.
  pc::Value first = f.getIndex(pc::Value::ofObject(_names(self).p), 0u);
  f.set(ns, "useHardwareDecoder"_n, !tq::utf8Text(f.toString(first)).starts_with("software-"));
  // The sound transform: kept in hundredths, a new object on each read,
  // null ignored.
  pc::Value st = f.construct(f.getDefinition("glint.media::SoundTransform"_n), f.number(0.255), f.number(0));
  f.set(st, "leftToRight"_n, f.number(0.5));
  f.set(ns, "soundTransform"_n, st);
  f.set(ns, "soundTransform"_n, pc::Value::null());
  pc::Value a = f.get(ns, "soundTransform"_n), b = f.get(ns, "soundTransform"_n);
  imports::trace(f, "sound"_s, f.get(a, "volume"_n), f.get(a, "leftToRight"_n), f.get(a, "rightToRight"_n),
                 f.strictEquals(a, b), f.strictEquals(a, st));
  f.set(a, "volume"_n, f.number(0.9));
  imports::trace(f, "sound copy"_s, f.get(f.get(ns, "soundTransform"_n), "volume"_n));
  // A stream's figures before it plays, then a record made by hand: its
  // twenty-third value is the uri, the twenty-fourth the resource name.
  pc::Value info = f.get(ns, "info"_n);
  imports::trace(f, "info"_s, f.get(info, "byteCount"_n), f.get(info, "resourceName"_n), f.get(info, "isLive"_n),
                 f.strictEquals(info, f.get(ns, "info"_n)));
  pc::Value cls = f.getDefinition("glint.net::NetStreamInfo"_n);
  pc::Value made = f.construct(cls, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                               pc::Value::null(), pc::Value::null(), "u"_s, "r"_s);
  imports::trace(f, "made"_s, f.get(made, "uri"_n), f.get(made, "resourceName"_n), f.get(made, "SRTT"_n),
                 f.get(made, "audioBufferLength"_n));
  imports::trace(f, f.toString(made));
}

void Doc_checkVideo(pc::FrameOf<Doc>& f, NN<Doc> self) {
  // The stage's size; nothing shown yet; deblocking clamped to 0..7.
  NN<api::glint_media::Video> v = f.construct<api::glint_media::Video>();
  set__video(self, v);
  f.call(self, "addChild"_n, v);
  f.set(v, "deblocking"_n, int32_t(9));
  pc::Value high = f.get(v, "deblocking"_n);
  f.set(v, "deblocking"_n, int32_t(-1));
  f.set(v, "smoothing"_n, true);
  imports::trace(f, "video"_s, f.get(v, "width"_n), f.get(v, "height"_n), f.get(v, "videoWidth"_n),
                 f.get(v, "videoHeight"_n), high, f.get(v, "deblocking"_n), f.get(v, "smoothing"_n));
  f.set(v, "smoothing"_n, false);
  f.call(v, "addEventListener"_n, "renderState"_s, f.get(self, "onRenderState"_n));
  // Twice the same stream, and a detach in between, end attached.
  f.call(v, "attachNetStream"_n, _ns(self));
  f.call(v, "attachNetStream"_n, pc::Value::null());
  f.call(v, "attachNetStream"_n, _ns(self));
  f.call(v, "attachNetStream"_n, _ns(self));
}

void Doc_playNext(pc::FrameOf<Doc>& f, NN<Doc> self) {
  const int32_t next = _next(self);
  pc::Value list = pc::Value::ofObject(_names(self).p);
  if (next >= f.toInt32(f.get(list, "length"_n))) {
    self.appendClip();
    return;
  }
  set__next(self, next + 1);
  set__renders(self, 0);
  pc::Value name = f.getIndex(list, uint32_t(next));
  imports::trace(f, "play"_s, name);
  if (tq::utf8Text(f.toString(name)) == "bytes:clip") {
    // The movie's own clip as a byte array: the whole file from memory.
    NN<tq_streamdoc::Clip> clip = f.construct<tq_streamdoc::Clip>();
    f.call(_ns(self), "play"_n, pc::Value::ofObject(clip.p));
    return;
  }
  if (next == 0) {
    f.call(_ns(self), "play"_n, name);
    return;
  }
  // The rest through play2's options, which a local stream plays as play.
  pc::Value options = f.construct(f.getDefinition("glint.net::NetStreamPlayOptions"_n));
  f.set(options, "streamName"_n, name);
  f.call(_ns(self), "play2"_n, options);
}

void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value info = f.get(e, "info"_n);
  pc::Value code = f.get(info, "code"_n);
  pc::Value ns = pc::Value::ofObject(_ns(self).p);
  imports::trace(f, "status"_s, code, f.get(info, "level"_n), timeMs(f, ns));
  const std::string text = tq::utf8Text(f.toString(code));
  if (text == "NetStream.Seek.Complete") imports::trace(f, "seek complete"_s, f.get(info, "description"_n));
  if (text == "NetStream.SeekStart.Notify") imports::trace(f, "seek start"_s, f.get(info, "description"_n));
  if (text == "NetStream.Buffer.Full" && _next(self) == 1 && _frames(self) < 0) {
    set__frames(self, 0);
    guardedStreamCall(f, "null while playing"_s, [&] { f.call(ns, "play"_n, pc::Value::null()); });
    guardedStreamCall(f, "bytes while playing a file"_s,
                      [&] { f.call(ns, "appendBytes"_n, f.construct(f.getDefinition("glint.utils::ByteArray"_n))); });
    guardedStreamCall(f, "hardware while playing"_s, [&] { f.set(ns, "useHardwareDecoder"_n, true); });
    pc::Value info = f.get(ns, "info"_n);
    imports::trace(f, "playing info"_s, f.get(info, "resourceName"_n), f.get(info, "isLive"_n),
                   f.toNumber(f.get(info, "byteCount"_n)) > 0, f.toNumber(f.get(info, "videoBufferLength"_n)) > 0);
    // The file was just read: every kind has a recent rate.
    imports::trace(f, "playing rates"_s, f.toNumber(f.get(info, "currentBytesPerSecond"_n)) > 0,
                   f.toNumber(f.get(info, "maxBytesPerSecond"_n)) > 0,
                   f.toNumber(f.get(info, "audioBytesPerSecond"_n)) > 0,
                   f.toNumber(f.get(info, "videoBytesPerSecond"_n)) > 0,
                   f.toNumber(f.get(info, "dataBytesPerSecond"_n)) > 0);
    // What is held and not played yet, by kind: the file's sound and
    // pictures mostly in the decoders' queues, its later data queued.
    imports::trace(f, "playing buffers"_s, f.toNumber(f.get(info, "audioBufferByteLength"_n)) > 0,
                   f.toNumber(f.get(info, "videoBufferByteLength"_n)) > 0,
                   f.toNumber(f.get(info, "dataBufferByteLength"_n)) > 0,
                   f.toNumber(f.get(info, "audioBufferLength"_n)) > 0,
                   f.toNumber(f.get(info, "dataBufferLength"_n)) > 0);
  }
  // An MP4 file that cannot play says why at level "status".
  if (text == "NetStream.Play.Stop" || text == "NetStream.Play.FileStructureInvalid" ||
      text == "NetStream.Play.NoSupportedTrackFound" || tq::utf8Text(f.toString(f.get(info, "level"_n))) == "error") {
    imports::trace(f, "ended"_s, f.get(ns, "decodedFrames"_n), f.get(ns, "videoCodec"_n),
                   f.strictEquals(f.get(ns, "bytesLoaded"_n), f.get(ns, "bytesTotal"_n)));
    imports::trace(f, "video shows"_s, f.get(_video(self), "videoWidth"_n), f.get(_video(self), "videoHeight"_n));
    // What the file's data left for info, and the bytes by kind.
    pc::Value streamInfo = f.get(ns, "info"_n);
    pc::Value meta = f.get(streamInfo, "metaData"_n);
    imports::trace(f, "ended info"_s, meta.isNullOrUndefined() ? pc::Value::null() : f.get(meta, "width"_n),
                   f.get(streamInfo, "xmpData"_n), f.toNumber(f.get(streamInfo, "audioByteCount"_n)) > 0,
                   f.toNumber(f.get(streamInfo, "videoByteCount"_n)) > 0,
                   f.toNumber(f.get(streamInfo, "dataByteCount"_n)) > 0,
                   f.toNumber(f.get(streamInfo, "playbackBytesPerSecond"_n)) > 0);
    // Nothing is left to play.
    imports::trace(f, "ended buffers"_s, f.get(streamInfo, "audioBufferByteLength"_n),
                   f.get(streamInfo, "videoBufferByteLength"_n), f.get(streamInfo, "videoBufferLength"_n));
    // Pictures the clock passed over, and the rate of the last shown.
    imports::trace(f, "ended frames"_s, f.get(streamInfo, "droppedFrames"_n),
                   pc::Value::of(int32_t(std::lround(f.toNumber(f.get(ns, "currentFPS"_n))))),
                   f.get(ns, "audioCodec"_n));
    imports::trace(f, "renders"_s, _renders(self));
    // The Video's last picture drawn into a bitmap of its size.
    if (text == "NetStream.Play.Stop") self.traceDrawn();
    self.playNext();
  }
}

void Doc_onFrame(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event) {
  const int32_t n = _frames(self);
  if (n < 0) return;
  set__frames(self, n + 1);
  pc::Value ns = pc::Value::ofObject(_ns(self).p);
  if (n == 10) {
    // Another Video takes the stream; the first letting go of it then
    // takes it from nobody.
    NN<api::glint_media::Video> other = f.construct<api::glint_media::Video>();
    set__other(self, other);
    f.call(other, "attachNetStream"_n, ns);
    f.call(_video(self), "attachNetStream"_n, pc::Value::null());
    set__taken(self, drawnVideo(f, pc::Value::ofObject(other.p)));
  } else if (n == 20) {
    // It showed the stream's later pictures; then the first takes the
    // stream back, and the second letting go leaves it there.
    pc::Value now = drawnVideo(f, pc::Value::ofObject(_other(self).p));
    imports::trace(f, "taken video moved on"_s,
                   f.strictEquals(f.call(now, "compare"_n, _taken(self)), pc::Value::of(int32_t(0))));
    f.call(_video(self), "attachNetStream"_n, ns);
    f.call(_other(self), "attachNetStream"_n, pc::Value::null());
  } else if (n == 30) {
    f.call(ns, "pause"_n);
    // Refused: a connection made with null never allows stepping inside
    // the buffer (the paused time stays).
    f.call(ns, "step"_n, f.number(2));
    imports::trace(f, "pause"_s, timeMs(f, ns));
  } else if (n == 50) {
    imports::trace(f, "resume"_s, timeMs(f, ns));
    f.call(ns, "resume"_n);
  } else if (n == 70) {
    imports::trace(f, "seek"_s, timeMs(f, ns));
    f.call(ns, "seek"_n, f.number(1.1));
  }
}

void Doc_appendClip(pc::FrameOf<Doc>& f, NN<Doc> self) {
  NN<NetStream> ns = f.construct<NetStream>(_nc(self));
  set__appended(self, ns);
  // The video leaves the file stream for this one.
  f.call(_video(self), "attachNetStream"_n, ns);
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onAppendedStatus"_n));
  f.set(ns, "client"_n, self);
  f.call(ns, "play"_n, pc::Value::null());
  guardedStreamCall(f, "name while appending"_s, [&] { f.call(ns, "play"_n, "clip.kdv"_s); });
  guardedStreamCall(f, "unknown action"_s, [&] { f.call(ns, "appendBytesAction"_n, "rewind"_s); });
  guardedStreamCall(f, "preload while appending"_s, [&] {
    pc::Value options = f.construct(f.getDefinition("Object"_n));
    f.set(options, "streamName"_n, "clip.kdv"_s);
    f.call(ns, "preloadEmbeddedData"_n, options);
  });
  f.call(ns, "appendBytesAction"_n, "resetBegin"_s);
  NN<tq_streamdoc::Clip> clip = f.construct<tq_streamdoc::Clip>();
  const int32_t length = f.toInt32(f.get(clip, "length"_n));
  int32_t at = 0, chunks = 0;
  while (at < length) {
    // One byte at a time through the header and the first tags, then
    // chunks of 1 to 4,000 bytes.
    int32_t n = at < 3000 ? 1 : 1 + (chunks * 7919) % 4000;
    if (n > length - at) n = length - at;
    pc::Value chunk = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
    f.call(clip, "readBytes"_n, chunk, int32_t(0), n);
    f.call(ns, "appendBytes"_n, chunk);
    at += n;
    ++chunks;
  }
  f.call(ns, "appendBytesAction"_n, "endSequence"_s);
  imports::trace(f, "appended"_s, chunks, f.get(ns, "bytesLoaded"_n));
}

void Doc_onAppendedStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "appended status"_s, code, f.get(info, "level"_n));
  if (tq::utf8Text(f.toString(code)) == "NetStream.Play.Stop") {
    imports::trace(f, "appended ended"_s, f.get(_appended(self), "decodedFrames"_n));
    imports::trace(f, "appended frames"_s, f.get(f.get(_appended(self), "info"_n), "droppedFrames"_n),
                   pc::Value::of(int32_t(std::lround(f.toNumber(f.get(_appended(self), "currentFPS"_n))))));
    self.traceDrawn();
    pc::Value v = pc::Value::ofObject(_video(self).p);
    f.call(v, "clear"_n);
    imports::trace(f, "cleared"_s, f.get(v, "videoWidth"_n), f.get(v, "videoHeight"_n));
    imports::trace(f, "done"_s);
  }
}

}  // namespace streamdoc::impl

namespace streamdoc::impl {

void Doc_traceDrawn(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value bitmap = drawnVideo(f, pc::Value::ofObject(_video(self).p));
  imports::trace(f, "drawn"_s, f.call(bitmap, "getPixel"_n, int32_t(8), int32_t(8)),
                 f.call(bitmap, "getPixel"_n, int32_t(160), int32_t(120)),
                 f.call(bitmap, "getPixel"_n, int32_t(300), int32_t(220)));
}

void Doc_onMetaData(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value info) {
  imports::trace(f, "meta"_s, f.get(info, "width"_n), f.get(info, "height"_n), f.get(info, "framerate"_n),
                 timeMs(f, pc::Value::ofObject(_ns(self).p)));
}

void Doc_onCuePoint(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value info) {
  imports::trace(f, "cue"_s, f.get(info, "name"_n), f.get(info, "time"_n),
                 timeMs(f, pc::Value::ofObject(_ns(self).p)));
}

void Doc_onPlayStatus(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value info) {
  imports::trace(f, "play status"_s, f.get(info, "code"_n), f.get(info, "level"_n));
  if (_preloaded(self)) return;
  set__preloaded(self, true);
  self.playNext();
}

void Doc_onSeekPoint(pc::FrameOf<Doc>& f, NN<Doc>, double time, double position) {
  imports::trace(f, "seek point"_s, f.number(time), f.number(position));
}

void Doc_play(pc::FrameOf<Doc>& f, NN<Doc>, pc::Value) {
  imports::trace(f, "reserved play called"_s);
}

void Doc_onRender(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  // Once per picture shown; the event neither bubbles nor cancels.
  if (_renders(self) == 0)
    imports::trace(f, "render"_s, f.get(e, "bubbles"_n), f.get(e, "cancelable"_n),
                   timeMs(f, pc::Value::ofObject(_ns(self).p)));
  set__renders(self, _renders(self) + 1);
}

void Doc_onRenderState(pc::FrameOf<Doc>& f, NN<Doc>, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "render state"_s, f.get(e, "status"_n), f.get(e, "codecInfo"_n), f.get(e, "bubbles"_n));
}

void Doc_onMediaData(pc::FrameOf<Doc>& f, NN<Doc>, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value info = f.get(e, "info"_n);
  imports::trace(f, "media data"_s, f.get(info, "handler"_n), f.get(f.get(info, "args"_n), "length"_n),
                 f.get(e, "timestamp"_n));
}

using tq_streamdoc::CatchUpDoc;
using tq_streamdoc::SteadyDoc;

void CatchUpDoc_ctor(pc::FrameOf<CatchUpDoc>& f, NN<CatchUpDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "connect"_n, pc::Value::null());
  set__nc(self, nc);
  NN<NetStream> ns = f.construct<NetStream>(nc);
  set__ns(self, ns);
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  f.set(ns, "bufferTime"_n, f.number(2.0));
  f.call(ns, "play"_n, pc::Value::null());
  // Taken now that the stream plays appended bytes.
  f.set(ns, "bufferTimeMax"_n, f.number(3.0));
  imports::trace(f, "most"_s, f.get(ns, "bufferTimeMax"_n));
  f.call(ns, "appendBytesAction"_n, "resetBegin"_s);
  f.call(ns, "appendBytes"_n, f.construct<tq_streamdoc::Clip>());
  f.call(ns, "appendBytesAction"_n, "endSequence"_s);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

void CatchUpDoc_onFrame(pc::FrameOf<CatchUpDoc>& f, NN<CatchUpDoc> self, api::glint_events::Event) {
  const int32_t n = _frames(self) + 1;
  set__frames(self, n);
  if (n % 30 == 0) imports::trace(f, "time"_s, pc::Value::of(n), timeMs(f, pc::Value::ofObject(_ns(self).p)));
}

void CatchUpDoc_onStatus(pc::FrameOf<CatchUpDoc>& f, NN<CatchUpDoc> self, api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  imports::trace(f, "status"_s, f.get(info, "code"_n), pc::Value::of(_frames(self)));
}

void SteadyDoc_ctor(pc::FrameOf<SteadyDoc>& f, NN<SteadyDoc> self) {
  f.superConstruct<CatchUpDoc>(self);
  pc::Value ns = pc::Value::ofObject(_ns(self).p);
  f.set(ns, "bufferTimeMax"_n, f.number(0.0));
  imports::trace(f, "most"_s, f.get(ns, "bufferTimeMax"_n));
}

}  // namespace streamdoc::impl
