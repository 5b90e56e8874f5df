// The script halves of the media pipeline: the element base's format
// queries and buffer accessors, the concrete elements' set-up and the
// null sink's draining; the rest is native (Media.native.h,
// media_natives.cpp).
#include "bodies/Media.bodies.h"
#include "Media.native.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/zoa/media/AudioOutput.h"
#include "api/zoa/media/FileSource.h"
#include "api/zoa/media/MediaBuffer.h"
#include "api/zoa/media/MediaElement.h"
#include "api/zoa/media/NullSink.h"
#include "api/zoa/media/Pipeline.h"
#include "player/script/package_natives.h"

namespace api::impl {

using api::glint_events::Event;
using api::glint_events::EventDispatcher;
using api::zoa_media::AudioOutput;
using api::zoa_media::FileSource;
using api::zoa_media::MediaBuffer;
using api::zoa_media::MediaElement;
using api::zoa_media::NullSink;
using api::zoa_media::Pipeline;

namespace {

// Whether `types` holds the format, its length read again each step (a
// listener may add types while the list is read).
bool listsFormat(pc::Frame& f, pc::Value types, String* format) {
  // The index is compared as a double because the length is an untyped value put through toNumber:
  // an undefined length becomes NaN, the test fails and the loop ends at once.
  for (uint32_t i = 0; double(i) < f.toNumber(f.get(types, "length"_n)); ++i)
    if (f.strictEquals(f.getIndex(types, i), pc::Value::of(format))) return true;
  return false;
}

// Shared by both format queries; since it never returns, the callers use the format after their
// check without a further branch.
[[noreturn]] void throwNullFormat(pc::Frame& f, pc::StrLit message) {
  f.throwValue(pc::Value::ofObject(f.construct<builtin::ArgumentError>(f.str(message), int32_t(0)).p));
}

// traceNative takes its arguments as one script array, so the line is wrapped in an array of one
// element first.
void traceLine(pc::Frame& f, String* line) {
  NN<builtin::Array> args = f.construct<builtin::Array>();
  f.call(args, "push"_n, line);
  tq::traceNative(f.toplevel(), args.object());
}

}  // namespace

void MediaElement_ctor(pc::FrameOf<MediaElement>& f, NN<MediaElement> self) {
  // The dispatcher base is built before the native half makes the empty type, connection and queue
  // vectors. Subclasses run this constructor before adding types, because those calls append to
  // the vectors.
  f.superConstruct<EventDispatcher>(self, pc::Value::null());
  self.ctor();
}

bool MediaElement_canAcceptInput(pc::FrameOf<MediaElement>& f, NN<MediaElement> self, String* format) {
  // Empty text is refused like null, so "" raises the ArgumentError instead of answering false.
  if (!format || format->length() == 0) throwNullFormat(f, "canAcceptInput: format argument must not be null"_s);
  return listsFormat(f, f.get(self, "inputTypes"_n), format);
}

bool MediaElement_canProduceOutput(pc::FrameOf<MediaElement>& f, NN<MediaElement> self, String* format) {
  if (!format || format->length() == 0) throwNullFormat(f, "canProduceOutput: format argument must not be null"_s);
  return listsFormat(f, f.get(self, "outputTypes"_n), format);
}

uint32_t MediaElement_get_bufferCount(pc::FrameOf<MediaElement>& f, NN<MediaElement> self) {
  return static_cast<natives::MediaElementObject*>(self.p)->getBufferCount();
}

uint32_t MediaElement_get_bufferSize(pc::FrameOf<MediaElement>& f, NN<MediaElement> self) {
  return static_cast<natives::MediaElementObject*>(self.p)->getBufferSize();
}

void MediaElement_addInputType(pc::FrameOf<MediaElement>& f, NN<MediaElement> self, String* format) {
  self._addInputType(format);
}

void MediaElement_addOutputType(pc::FrameOf<MediaElement>& f, NN<MediaElement> self, String* format) {
  self._addOutputType(format);
}

// Takes the buffer out of the input queue, so repeated calls walk through it until null marks it
// empty.
MediaBuffer MediaElement_getInputBuffer(pc::FrameOf<MediaElement>& f, NN<MediaElement> self) {
  return self._getInputBuffer();
}

bool MediaElement_setOutputBuffer(pc::FrameOf<MediaElement>& f, NN<MediaElement> self, MediaBuffer buffer) {
  return self._setOutputBuffer(buffer);
}

void Pipeline_ctor(pc::FrameOf<Pipeline>& f, NN<Pipeline> self) {
  f.superConstruct<EventDispatcher>(self, pc::Value::null());
  static_cast<natives::ZoaMediaPipelineObject*>(self.p)->ctor();
}

void NullSink_ctor(pc::FrameOf<NullSink>& f, NN<NullSink> self) {
  f.superConstruct<MediaElement>(self);
  self.setCategory(2u);  // SINK
  // listsFormat compares whole strings, so "any/any" is no wildcard there; the sink takes other
  // formats only through its own canAcceptInput.
  self.addInputType(f.str("any/any"_s));
  // The handler is read from the instance as a function object, then registered for the
  // non-capture phase at priority 0 with a strong reference.
  self.addEventListener(f.str("inputAvailable"_s), pc::ObjectHandle{f.get(self, "onDataAvailable"_n).object()},
                        false, 0, false);
}

bool NullSink_canAcceptInput(pc::FrameOf<NullSink>& f, NN<NullSink> self, String* format) {
  traceLine(f, f.concat(f.str("NullSink accepting input type "_s), f.toString(pc::Value::of(format))));
  // A connection needs the format listed on both sides, so it is added before the answer is given.
  // Asked about "audio/x", the sink lists "any/any" and "audio/x" afterwards. A null format is
  // traced, then refused here with an ArgumentError, so true is not reached.
  self.addInputType(format);
  return true;
}

void NullSink_onDataAvailable(pc::FrameOf<NullSink>& f, NN<NullSink> self, Event event) {
  traceLine(f, f.str("NullSink received data"_s));
  // One event can stand for several queued buffers, so the loop drains the queue until it gets
  // null.
  for (MediaBuffer b = self.getInputBuffer(); b.p; b = self.getInputBuffer()) f.call(pc::Value::ofObject(b.p), "dispose"_n);
}

void FileSource_ctor(pc::FrameOf<FileSource>& f, NN<FileSource> self, String* format) {
  f.superConstruct<MediaElement>(self);
  self.setCategory(1u);  // SOURCE
  self.addOutputType(f.str("raw/url"_s));
  // With "video/x" as format, canProduceOutput is then true for "raw/url" and "video/x".
  self.addOutputType(format);
}

void AudioOutput_ctor(pc::FrameOf<AudioOutput>& f, NN<AudioOutput> self, String* name) {
  f.superConstruct<MediaElement>(self);
  self.setCategory(2u);  // SINK
  self.addInputType(f.str("raw/url"_s));
  // Runs last because it can throw Error 5000 when the platform output cannot be made; the
  // element's category and input type are set by then.
  self.audioOutputCtor(name);
}

void MediaBuffer_ctor(pc::FrameOf<MediaBuffer>& f, NN<MediaBuffer> self, String* format, String* stringData) {
  self.set_format(format);
  self.set_stringData(stringData);
}

}  // namespace api::impl
