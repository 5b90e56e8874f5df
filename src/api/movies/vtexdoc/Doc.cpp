// Doc: a NetStream's pictures through a video texture on the stage's 3D
// layer. Each step traces one line; the errors it provokes are caught and
// traced.
#include <cstdint>
#include <vector>

#include "api/glint/display/Stage.h"
#include "api/glint/display/StageLayer3D.h"
#include "api/glint/display3D/Context3D.h"
#include "api/glint/display3D/IndexBuffer3D.h"
#include "api/glint/display3D/Program3D.h"
#include "api/glint/display3D/VertexBuffer3D.h"
#include "api/glint/display3D/textures/VideoTexture.h"
#include "api/glint/events/Event.h"
#include "api/glint/media/Video.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "api/movies/script_vectors.h"
#include "bodies/Doc.bodies.h"
#include "shader3d/kgal/kgal_builder.h"
#include "vm/core/model/toplevel.h"
#include "vtexdoc/tq/vtexdoc/Doc.h"
#include "vtexdoc/tq/vtexdoc/Mp4Doc.h"

namespace vtexdoc::impl {

using api::glint_display::Stage;
using api::glint_display::StageLayer3D;
using api::glint_display3D::Context3D;
using api::glint_display3D::IndexBuffer3D;
using api::glint_display3D::Program3D;
using api::glint_display3D::VertexBuffer3D;
using api::glint_display3D_textures::VideoTexture;
using api::glint_events::Event;
using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_vtexdoc::Doc;
using tq_vtexdoc::Mp4Doc;
using namespace tq::kgal;

namespace {

// Plays a clip into a video texture, draws it as a quad over the whole back buffer, and finally
// hands the stream to a Video. The constructor requests the 3D context and prepares the stream;
// Doc_onCreate builds the scene and starts playback; Doc_onReady then draws once per picture until
// the count here is reached. Context, index buffer, texture and stream live in the clip's fields,
// since they pass from one event to the next. On the way, calls expected to fail run inside
// traced, so that their errors become output.
constexpr int32_t kPictures = 20;

// Traces the error's number rather than its message and then returns normally, so the steps after
// a provoked failure still run.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n));
             }));
}

pc::ObjectHandle bytes(pc::Frame& f, const std::vector<uint8_t>& data) {
  pc::Value b = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(b, "endian"_n, "littleEndian"_s);
  for (uint8_t v : data) f.call(b, "writeByte"_n, int32_t(v));
  return pc::handleOf<pc::ObjectHandle>(b.object());
}

// Clip-space position va0 straight out, texture coordinates va1 into v0.
std::vector<uint8_t> vertexProgram() {
  ProgramBuilder v(kVertex);
  v.op(kMov, kOutput, 0, 15, va(0)).op(kMov, kVarying, 0, 15, va(1));
  return v.bytes();
}

// The video's texel, nearest, clamped, no mip levels.
std::vector<uint8_t> fragmentProgram(uint8_t mip = 0) {
  // The default of 0 gives the program used for drawing; onCreate passes 1 to build the one whose
  // draw should be refused.
  SamplerFields s;
  s.mipmap = mip;
  ProgramBuilder f(kFragment);
  f.op(kTex, kTemporary, 0, 15, vary(0), sampler(s)).op(kMov, kOutput, 0, 15, tmp(0));
  return f.bytes();
}

// Needs the clip to be on the stage, and takes the first of the stage's 3D layers.
NN<StageLayer3D> layerOf(pc::Frame& f, NN<Doc> self) {
  NN<Stage> stage = f.deref(self.stage());
  return f.deref<StageLayer3D>(f.get(pc::Value::ofObject(stage.stageLayers3D().p), "0"_n));
}

// A Video drawn into a bitmap of the clip's size.
pc::Value drawnVideo(pc::Frame& f, pc::Value video) {
  // The bitmap is opaque and starts out magenta, so any area the video does not cover stays
  // recognisable.
  pc::Value bitmap = f.construct(f.getDefinition("glint.display::BitmapData"_n), int32_t(320), int32_t(240), false,
                                 int32_t(0xff00ff));
  f.call(bitmap, "draw"_n, video);
  return bitmap;
}

// Relies on the program, vertex buffers and texture already set on the context, and on onCreate
// having stored the context and indices. A count of -1 draws all triangles of the index buffer. If
// the draw throws, present is not reached.
void draw(pc::Frame& f, NN<Doc> self) {
  NN<Context3D> c = f.deref<Context3D>(_context(self));
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(f.deref<IndexBuffer3D>(_indices(self)), 0, -1);
  c.present();
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Mp4Doc assigns its clip after this constructor has run, so there the default is written first
  // and then replaced. That works because play waits for the context3DCreate event.
  if (_clip(self).isNullOrUndefined()) set__clip(self, pc::Value::of(f.str("clip.kdv"_s)));
  NN<StageLayer3D> layer = layerOf(f, self);
  // Registered before the request, so the creation event cannot pass unheard.
  layer.addEventListener(f.str("context3DCreate"_s), pc::ObjectHandle{f.get(self, "onCreate"_n).object()});
  layer.requestContext3D(f.str("auto"_s), f.str("baseline"_s));
  NN<NetConnection> nc = f.construct<NetConnection>();
  // Connecting to null opens the connection without a server, and it must be done before a
  // NetStream is built on it.
  f.call(nc, "connect"_n, pc::Value::null());
  set__nc(self, nc);
  NN<NetStream> ns = f.construct<NetStream>(nc);
  set__ns(self, ns);
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  // No client: the stream's data messages go nowhere.
  f.set(ns, "client"_n, f.construct(f.getDefinition("Object"_n)));
}

void Doc_onCreate(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  NN<Context3D> c = f.deref(layerOf(f, self).context3D());
  set__context(self, pc::Value::ofObject(c.p));
  NN<Stage> stage = f.deref(self.stage());
  const int32_t w = f.toInt32(f.get(pc::Value::ofObject(stage.p), "stageWidth"_n));
  const int32_t h = f.toInt32(f.get(pc::Value::ofObject(stage.p), "stageHeight"_n));
  // The back buffer takes the stage's size and must be configured before the first clear or draw.
  c.configureBackBuffer(w, h, 0, false);
  // Draw refusals are raised, not only skipped.
  c.set_enableErrorChecking(true);
  imports::trace(f, "context"_s, c.backBufferWidth(), c.backBufferHeight());
  // The quad over the whole buffer: texture coordinates (0, 0) at the top
  // left, so the picture stands upright.
  NN<VertexBuffer3D> vb = f.deref(c.createVertexBuffer(4, 4, f.str("staticDraw"_s)));
  // Four numbers per vertex: x, y, u, v. The first, (-1, 1, 0, 0), is the top left corner and the
  // last, (1, -1, 1, 1), the bottom right.
  vb.uploadFromVector(tq::moviedocs::numberVector(f, {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1}), 0, 4);
  NN<IndexBuffer3D> ib = f.deref(c.createIndexBuffer(6, f.str("staticDraw"_s)));
  // Two triangles, 0-1-2 and 2-1-3, share the diagonal between vertices 1 and 2 and so fill the
  // quad.
  ib.uploadFromVector(tq::moviedocs::unsignedVector(f, {0, 1, 2, 2, 1, 3}), 0, 6);
  set__indices(self, pc::Value::ofObject(ib.p));
  NN<Program3D> program = f.deref(c.createProgram());
  program.upload(bytes(f, vertexProgram()), bytes(f, fragmentProgram()));
  c.setProgram(program);
  // Offsets count 32-bit values within a vertex: 0 feeds x and y to va0, and 2 feeds u and v to
  // va1.
  c.setVertexBufferAt(0, vb, 0, f.str("float2"_s));
  c.setVertexBufferAt(1, vb, 2, f.str("float2"_s));
  c.setDepthTest(false, f.str("always"_s));

  NN<VideoTexture> v = f.deref(c.createVideoTexture());
  set__texture(self, pc::Value::ofObject(v.p));
  imports::trace(f, "video texture"_s, v.videoWidth(), v.videoHeight());
  // The clip itself is passed where a camera belongs, to provoke the error. The null that follows
  // is outside traced, so an error from it would leave this handler.
  traced(f, "attachCamera of no camera"_s, [&] { v.attachCamera(pc::Value::ofObject(self.p)); });
  v.attachCamera(pc::Value::null());
  c.setTextureAt(0, v);
  // The texture is bound but has no stream yet, so there is no picture to sample. Error checking
  // was enabled above so that this refusal can be traced.
  traced(f, "draw before a picture"_s, [&] {
    c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
    c.drawTriangles(ib, 0, -1);
  });
  // A video sampler must have no mip levels.
  NN<Program3D> mipped = f.deref(c.createProgram());
  mipped.upload(bytes(f, vertexProgram()), bytes(f, fragmentProgram(1)));
  // Kept for the first picture: only then can a refused draw be put down to the mip setting and
  // not to an empty texture.
  set__mipped(self, pc::Value::ofObject(mipped.p));
  v.addEventListener(f.str("textureReady"_s), pc::ObjectHandle{f.get(self, "onReady"_n).object()});
  v.addEventListener(f.str("renderState"_s), pc::ObjectHandle{f.get(self, "onRenderState"_n).object()});
  NN<NetStream> ns = f.deref<NetStream>(pc::Value::ofObject(_ns(self).p));
  v.attachNetStream(ns);
  // The same stream again changes nothing.
  v.attachNetStream(ns);
  // Playback starts last, once the listeners are on and the stream is attached, so the first
  // picture already has somewhere to go.
  f.call(ns, "play"_n, _clip(self));
}

void Mp4Doc_ctor(pc::FrameOf<Mp4Doc>& f, NN<Mp4Doc> self) {
  f.superConstruct<Doc>(self);
  // (Played once the context exists, after this.)
  set__clip(self, pc::Value::of(f.str("clip.mp4"_s)));
}

void Doc_onRenderState(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "renderState"_s, f.get(e, "status"_n), f.get(e, "colorSpace"_n), f.get(e, "bubbles"_n));
}

// The _video field stays null until onReady hands the stream over. After that, a stop compares the
// Video's present picture with the one stored in _taken; compare gives 0 for equal bitmaps, so
// "moved on" is true when the picture has changed since.
void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value code = f.get(f.get(pc::Value::ofObject(event.p), "info"_n), "code"_n);
  imports::trace(f, "status"_s, code);
  // The texture letting go left the stream with the Video that took it.
  if (!_video(self).isNull() && f.strictEquals(code, pc::Value::of(f.str("NetStream.Play.Stop"_s))))
    imports::trace(f, "video took the stream"_s, f.get(_video(self), "videoWidth"_n),
                   f.get(_video(self), "videoHeight"_n), "moved on"_s,
                   !f.strictEquals(f.call(drawnVideo(f, _video(self)), "compare"_n, _taken(self)),
                                   pc::Value::of(int32_t(0))));
}

void Doc_onReady(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  // The field is cleared after the texture is disposed, so a late event stops here before touching
  // it.
  if (_texture(self).isNull()) return;
  NN<VideoTexture> v = f.deref<VideoTexture>(_texture(self));
  const int32_t n = _ready(self) + 1;
  set__ready(self, n);
  if (n == 1) {
    imports::trace(f, "first picture"_s, v.videoWidth(), v.videoHeight());
    NN<Context3D> c = f.deref<Context3D>(_context(self));
    // The mipped program is set just for this one provoked failure. A fresh program without mip
    // levels has to replace it before the ordinary draw below, which also serves the first
    // picture.
    c.setProgram(f.deref<Program3D>(_mipped(self)));
    traced(f, "draw with mip levels"_s, [&] { draw(f, self); });
    NN<Program3D> program = f.deref(c.createProgram());
    program.upload(bytes(f, vertexProgram()), bytes(f, fragmentProgram()));
    c.setProgram(program);
  }
  draw(f, self);
  // Pictures 1 to 19 end here. The 20th goes on to the handover, which runs once because it ends
  // by clearing _texture.
  if (n < kPictures) return;
  // A Video takes the stream; the texture letting go of it afterwards
  // leaves it there. The texture's size stays its last picture's.
  NN<NetStream> ns = f.deref<NetStream>(pc::Value::ofObject(_ns(self).p));
  pc::Value video = pc::Value::ofObject(f.construct<api::glint_media::Video>().p);
  set__video(self, video);
  f.call(video, "attachNetStream"_n, pc::Value::ofObject(ns.p));
  // Taken right after the handover, as the baseline that onStatus compares against when the stream
  // stops.
  set__taken(self, drawnVideo(f, video));
  // An empty NetStream handle detaches the texture. It comes after the Video's attach, because the
  // point is whether letting go disturbs the new owner.
  v.attachNetStream(NetStream{});
  imports::trace(f, "detached"_s, n, v.videoWidth(), v.videoHeight());
  v.dispose();
  // The local v still refers to the disposed texture, so both attach calls reach it and their
  // errors can be traced.
  traced(f, "attachNetStream after dispose"_s,
         [&] { v.attachNetStream(ns); });
  traced(f, "attachCamera after dispose"_s, [&] { v.attachCamera(pc::Value::null()); });
  set__texture(self, pc::Value::null());
}

}  // namespace vtexdoc::impl
