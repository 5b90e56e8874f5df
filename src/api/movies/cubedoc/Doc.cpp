// Doc: the rotating cube of cube_scene.h through the stage's 3D layer.
// Each step traces one line; the errors it provokes are caught and traced.
#include <cmath>
#include <cstdint>
#include <vector>

#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Stage.h"
#include "api/glint/display/StageLayer3D.h"
#include "api/glint/display3D/Context3D.h"
#include "api/glint/display3D/IndexBuffer3D.h"
#include "api/glint/display3D/Program3D.h"
#include "api/glint/display3D/VertexBuffer3D.h"
#include "api/glint/display3D/textures/CubeTexture.h"
#include "api/glint/display3D/textures/RectangleTexture.h"
#include "api/glint/display3D/textures/Texture.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/movies/cubedoc/cube_scene.h"
#include "api/movies/script_vectors.h"
#include "bodies/Doc.bodies.h"
#include "cubedoc/tq/cubedoc/Doc.h"
#include "shader3d/kgal/kgal_builder.h"
#include "vm/core/model/toplevel.h"

namespace cubedoc::impl {

using api::glint_display::BitmapData;
using api::glint_display::Stage;
using api::glint_display::StageLayer3D;
using api::glint_display3D::Context3D;
using api::glint_display3D::IndexBuffer3D;
using api::glint_display3D::Program3D;
using api::glint_display3D::VertexBuffer3D;
using api::glint_display3D_textures::CubeTexture;
using api::glint_display3D_textures::RectangleTexture;
using api::glint_display3D_textures::Texture;
using api::glint_events::Event;
using tq_cubedoc::Doc;
using namespace tq::kgal;

namespace {


// Runs body and traces an Error it throws under the label what. A body that succeeds traces
// nothing, so a missing line means the call was accepted. Values thrown that are not a builtin
// Error are not handled here.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

// Wraps plain C++ numbers as a script Vector of Number, the form in which vertex data and program
// constants are handed over.
pc::ObjectHandle numbers(pc::Frame& f, const std::vector<double>& values) {
  return tq::moviedocs::numberVector(f, values);
}

// The same for uint vectors, which carry the index data.
pc::ObjectHandle unsigneds(pc::Frame& f, const std::vector<uint32_t>& values) {
  return tq::moviedocs::unsignedVector(f, values);
}

// Builds a script ByteArray one byte at a time. The endian flag does not change the bytes stored,
// only the property a reader of the array sees: provoke passes false to hand over a correct
// program marked with the other byte order. Empty data gives an empty array, not null, so the two
// can be tested apart.
pc::ObjectHandle bytes(pc::Frame& f, const std::vector<uint8_t>& data, bool littleEndian = true) {
  pc::Value b = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  if (littleEndian) f.set(b, "endian"_n, "littleEndian"_s);
  for (uint8_t v : data) f.call(b, "writeByte"_n, int32_t(v));
  return pc::handleOf<pc::ObjectHandle>(b.object());
}

// Position through vc0..vc3; texture coordinates into v0; the diffuse
// term max(0, (R n) . light) into v1 (R in vc4..vc6, the light vc7, zeros
// vc8).
std::vector<uint8_t> vertexProgram() {
  // The write masks are bit sets: 1 is x, 7 is xyz, 15 is xyzw. The m33 writes only xyz of
  // temporary 0, so the dp3 must not read its w. Swizzle 0xA4 is binary 10 10 01 00, two bits per
  // component from the low end: x, y, z, z. The dp3 writes x alone, and max spreads it with an
  // x-only swizzle so that v1 is written in full.
  ProgramBuilder v(kVertex);
  v.op(kM44, kOutput, 0, 15, va(0), vc(0))
      .op(kMov, kVarying, 0, 15, va(1))
      .op(kM33, kTemporary, 0, 7, va(2), vc(4))
      .op(kDp3, kTemporary, 1, 1, tmp(0, 0xA4), vc(7))  // xyzz: w was never written
      .op(kMax, kTemporary, 1, 15, tmp(1, replicateSwizzle(0)), vc(8))
      .op(kMov, kVarying, 1, 15, tmp(1));
  return v.bytes();
}

// texel x diffuse + ambient (fc0), alpha the texel's.
std::vector<uint8_t> fragmentProgram() {
  // Mask 7 on the mul and the add leaves w of temporary 0 as the texture sample wrote it, which is
  // how the texel's alpha reaches the output unlit. The fragment program reads v0 and v1, so a
  // vertex program paired with it has to write both.
  ProgramBuilder f(kFragment);
  f.op(kTex, kTemporary, 0, 15, vary(0), sampler(0))
      .op(kMul, kTemporary, 0, 7, tmp(0), vary(1))
      .op(kAdd, kTemporary, 0, 7, tmp(0), src(kConstant, 0))
      .op(kMov, kOutput, 0, 15, tmp(0));
  return f.bytes();
}

// Looks the layer up anew on each call, through the stage's list under the name "0", so no handle
// to it is kept in the document. It needs self to be on the stage already.
NN<StageLayer3D> layerOf(pc::Frame& f, NN<Doc> self) {
  NN<Stage> stage = f.deref(self.stage());
  return f.deref<StageLayer3D>(f.get(pc::Value::ofObject(stage.stageLayers3D().p), "0"_n));
}

// Creates what one context needs and binds it: buffers, texture, program, sampler, depth test and
// the constants that stay the same from frame to frame. Doc_onCreate runs it for each new context,
// since resources of a disposed context cannot be used with the next. draw relies on these
// bindings and sets only the matrices.
void build(pc::Frame& f, NN<Doc> self, NN<Context3D> c) {
  c.configureBackBuffer(kSize, kSize, 0, true);
  std::vector<double> mesh;
  std::vector<uint32_t> order;
  cubeMesh(mesh, order);
  // 24 vertices of 8 numbers each, 192 in all: position at offset 0, texture coordinates at 3,
  // normal at 5. The three setVertexBufferAt calls below use these offsets, so a change of layout
  // has to be made in both places and in cubeMesh.
  NN<VertexBuffer3D> vb = f.deref(c.createVertexBuffer(24, 8, f.str("staticDraw"_s)));
  vb.uploadFromVector(numbers(f, mesh), 0, 24);
  // 36 indices are 12 triangles, the count draw passes to drawTriangles.
  NN<IndexBuffer3D> ib = f.deref(c.createIndexBuffer(36, f.str("staticDraw"_s)));
  ib.uploadFromVector(unsigneds(f, order), 0, 36);
  std::vector<uint8_t> pixels;
  for (int y = 0; y < kTexture; ++y)
    for (int x = 0; x < kTexture; ++x) {
      // A texel is 0xAARRGGBB. Taking the low byte first gives B, G, R, A, the order of the "bgra"
      // format: 0xFF112233 becomes 33 22 11 FF. The bitmap below takes the same value whole
      // through setPixel32.
      const uint32_t t = texel(x, y);
      pixels.insert(pixels.end(),
                    {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)});
    }
  NN<Texture> tex = f.deref(c.createTexture(kTexture, kTexture, f.str("bgra"_s), false, 0));
  tex.uploadFromByteArray(bytes(f, pixels), 0u, 0u);
  NN<Program3D> program = f.deref(c.createProgram());
  program.upload(bytes(f, vertexProgram()), bytes(f, fragmentProgram()));
  c.setProgram(program);
  c.setVertexBufferAt(0, vb, 0, f.str("float3"_s));
  c.setVertexBufferAt(1, vb, 3, f.str("float2"_s));
  c.setVertexBufferAt(2, vb, 5, f.str("float3"_s));
  c.setTextureAt(0, tex);
  c.setSamplerStateAt(0, f.str("clamp"_s), f.str("nearest"_s), f.str("mipnone"_s));
  c.setDepthTest(true, f.str("less"_s));
  const std::array<double, 3> l = light();
  // Eight numbers fill two registers from 7 on: the light in vc7 and the zeros in vc8 that the
  // vertex program's max compares with. Each register takes four numbers, hence the fourth zero
  // after the light.
  c.setProgramConstantsFromVector(f.str("vertex"_s), 7,
                                  numbers(f, {l[0], l[1], l[2], 0, 0, 0, 0, 0}), -1);
  c.setProgramConstantsFromVector(f.str("fragment"_s), 0,
                                  numbers(f, {kAmbient, kAmbient, kAmbient, 0}), -1);
  // Doc_onCreate raises the count before calling build, so 2 means the context that replaces the
  // one dropped by dispose(true) in Doc_onEnterFrame.
  if (_created(self) == 2) {
    // The same checkerboard from a bitmap, asynchronously: the cube
    // samples it from its "textureReady" on.
    NN<BitmapData> board = f.construct<BitmapData>(kTexture, kTexture, true, 0u);
    for (int y = 0; y < kTexture; ++y)
      for (int x = 0; x < kTexture; ++x) board.setPixel32(x, y, texel(x, y));
    NN<Texture> ready = f.deref(c.createTexture(kTexture, kTexture, f.str("bgra"_s), false, 0));
    // The listener is added before the upload starts, and the texture is kept in _ready so that
    // Doc_onTextureReady can tell it from others. Until then sampler 0 stays on tex, bound above.
    ready.addEventListener(f.str("textureReady"_s),
                           pc::ObjectHandle{f.get(self, "onTextureReady"_n).object()});
    ready.uploadFromBitmapDataAsync(board, 0u);
    // Drawn over after the call: the upload has its own copy.
    board.fillRect(f.construct<api::glint_geom::Rectangle>(0.0, 0.0, 64.0, 64.0), 0xff000000u);
    set__ready(self, pc::Value::ofObject(ready.p));
  }
  // Doc_onEnterFrame draws as soon as _context is not null, so it is set only once the bindings
  // are complete. _indices is read by draw and provoke, _vertices after the context is lost.
  set__context(self, pc::Value::ofObject(c.p));
  set__vertices(self, pc::Value::ofObject(vb.p));
  set__indices(self, pc::Value::ofObject(ib.p));
  imports::trace(f, "built"_s, c.backBufferWidth(), c.backBufferHeight(), c.profile());
}

// Asynchronous uploads: what the call refuses is thrown; what the upload
// finds (an invalid bitmap, a texture disposed before its upload was
// sent) and its success are events of the next frame, one per texture
// however many uploads it was given.
void asynchronous(pc::Frame& f, NN<Doc> self, NN<Context3D> c, const std::vector<uint8_t>& side) {
  // Generic because it serves both Texture and RectangleTexture. It has to run before the uploads
  // whose events are wanted.
  auto listened = [&](auto texture) {
    texture.addEventListener(f.str("textureReady"_s),
                             pc::ObjectHandle{f.get(self, "onTextureReady"_n).object()});
    texture.addEventListener(f.str("error"_s), pc::ObjectHandle{f.get(self, "onError"_n).object()});
  };
  NN<Texture> t = f.deref(c.createTexture(16, 16, f.str("bgra"_s), false, 0));
  listened(t);
  traced(f, "async level 1"_s, [&] { t.uploadFromBitmapDataAsync(BitmapData{}, 1u); });
  traced(f, "async null"_s, [&] { t.uploadFromByteArrayAsync(pc::ObjectHandle{}, 0u, 0u); });
  // side is 16 * 16 * 4 = 1024 bytes, exactly one level 0 image; this array holds 1020.
  traced(f, "async short"_s, [&] {
    t.uploadFromByteArrayAsync(bytes(f, std::vector<uint8_t>(side.begin(), side.end() - 4)), 0u,
                               0u);
  });
  // Two accepted uploads to one texture, outside traced: an error here would leave the handler.
  // They are to yield a single event between them.
  t.uploadFromByteArrayAsync(bytes(f, side), 0u, 0u);
  t.uploadFromByteArrayAsync(bytes(f, side), 0u, 0u);
  NN<Texture> dxt = f.deref(c.createTexture(16, 16, f.str("compressed"_s), false, 0));
  traced(f, "async into a compressed texture"_s, [&] {
    dxt.uploadFromBitmapDataAsync(f.construct<BitmapData>(16, 16, true, 0u), 0u);
  });
  NN<RectangleTexture> rect = f.deref(c.createRectangleTexture(30, 20, f.str("bgra"_s), false));
  listened(rect);
  // A 30 x 20 rectangle needs 2400 bytes and side has 1024.
  traced(f, "async rectangle short"_s, [&] { rect.uploadFromByteArrayAsync(bytes(f, side), 0u); });
  // In 32 bits, 0xFFFFFFFF + 1024 wraps to 1023, which looks as if it lay inside the 1024-byte
  // array. The range check must therefore not add offset and size in 32 bits.
  traced(f, "async offset 2^32-1"_s,
         [&] { t.uploadFromByteArrayAsync(bytes(f, side), 0xFFFFFFFFu, 0u); });
  // Kept for Doc_onEnterFrame, which uploads to it after its context has been disposed.
  set__rect(self, pc::Value::ofObject(rect.p));
  NN<BitmapData> gone = f.construct<BitmapData>(30, 20, true, 0u);
  gone.dispose();
  // Not wrapped in traced, because a disposed bitmap is reported by an event rather than thrown by
  // the call. Doc_onError traces it.
  rect.uploadFromBitmapDataAsync(gone);
  NN<Texture> dropped = f.deref(c.createTexture(16, 16, f.str("bgra"_s), false, 0));
  listened(dropped);
  dropped.uploadFromByteArrayAsync(bytes(f, side), 0u, 0u);
  dropped.dispose();
  // Many textures in one frame, every other one disposed with an upload
  // pending: each disposal gives its count and memory back.
  pc::ObjectHandle pixels = bytes(f, side);
  // Declared outside the lambda so that the count survives an error: if creation fails, the last
  // trace tells how many textures had gone through. The odd ones carry a pending upload, so a full
  // run has 5000 of them, sharing one byte array.
  int32_t made = 0;
  traced(f, "10000 textures"_s, [&] {
    for (; made < 10000; ++made) {
      NN<Texture> m = f.deref(c.createTexture(16, 16, f.str("bgra"_s), false, 0));
      if (made % 2) m.uploadFromByteArrayAsync(pixels, 0u, 0u);
      m.dispose();
    }
  });
  imports::trace(f, "made and disposed"_s, made);
}

// The damaged calls of the first context, each refused.
void provoke(pc::Frame& f, NN<Doc> self, NN<Context3D> c) {
  traced(f, "createTexture 0x1"_s, [&] { c.createTexture(0, 1, f.str("bgra"_s), false, 0); });
  traced(f, "createTexture nope"_s, [&] { c.createTexture(64, 64, f.str("nope"_s), false, 0); });
  traced(f, "createIndexBuffer 983040"_s,
         [&] { c.createIndexBuffer(983040, f.str("staticDraw"_s)); });
  // Four vertices of 8 numbers need 32. The first upload brings 10; the second has enough data but
  // starts at vertex 3 and asks for 2, ending at 5 of 4.
  NN<VertexBuffer3D> vb = f.deref(c.createVertexBuffer(4, 8, f.str("staticDraw"_s)));
  traced(f, "uploadFromVector short"_s,
         [&] { vb.uploadFromVector(numbers(f, std::vector<double>(10, 0.0)), 0, 4); });
  traced(f, "uploadFromVector past the end"_s,
         [&] { vb.uploadFromVector(numbers(f, std::vector<double>(32, 0.0)), 3, 2); });
  NN<IndexBuffer3D> ib = f.deref(c.createIndexBuffer(6, f.str("staticDraw"_s)));
  // Six indices from position 4 would end at 10 in a buffer of 6.
  traced(f, "index range"_s, [&] { ib.uploadFromVector(unsigneds(f, {0, 1, 2, 0, 2, 3}), 4, 6); });
  traced(f, "uploadFromByteArray offset"_s, [&] {
    // The four bytes are two 16-bit indices, so byte offset 4 is already the end and nothing is
    // left for the one index asked for.
    ib.uploadFromByteArray(bytes(f, {1, 0, 2, 0}), 4, 0, 1);
  });
  traced(f, "setVertexBufferAt float5"_s,
         [&] { c.setVertexBufferAt(0, vb, 0, f.str("float5"_s)); });
  traced(f, "drawTriangles null"_s, [&] { c.drawTriangles(IndexBuffer3D{}, 0, -1); });
  NN<Program3D> p = f.deref(c.createProgram());
  traced(f, "upload big endian"_s,
         [&] { p.upload(bytes(f, vertexProgram(), false), bytes(f, fragmentProgram())); });
  traced(f, "upload empty"_s, [&] { p.upload(bytes(f, {}), bytes(f, fragmentProgram())); });
  traced(f, "upload null"_s, [&] { p.upload(pc::ObjectHandle{}, bytes(f, fragmentProgram())); });
  // Validation and linkage errors name the program, the operand and the token.
  ProgramBuilder badOpcode(kFragment);
  badOpcode.op(99, kOutput, 0, 15, src(kConstant, 0));
  traced(f, "upload opcode 99"_s,
         [&] { p.upload(bytes(f, vertexProgram()), bytes(f, badOpcode.bytes())); });
  ProgramBuilder intoConstant(kVertex);
  // The first instruction is valid, so the refusal concerns the second, whose destination is a
  // constant register. Constants can only be read by a program.
  intoConstant.op(kMov, kOutput, 0, 15, va(0)).op(kMov, kConstant, 3, 15, va(0));
  traced(f, "upload into a constant"_s,
         [&] { p.upload(bytes(f, intoConstant.bytes()), bytes(f, fragmentProgram())); });
  ProgramBuilder noVaryings(kVertex);
  // Writes the position alone, while the fragment program reads v0 and v1. Each program is well
  // formed by itself; the mismatch shows only when the two are linked.
  noVaryings.op(kMov, kOutput, 0, 15, va(0));
  traced(f, "upload unwritten varying"_s,
         [&] { p.upload(bytes(f, noVaryings.bytes()), bytes(f, fragmentProgram())); });
  traced(f, "constants past the registers"_s, [&] {
    // Eight numbers are two registers, 249 and 250; it is the second that runs past the end.
    c.setProgramConstantsFromVector(f.str("vertex"_s), 249, numbers(f, std::vector<double>(8, 0.0)),
                                    -1);
  });
  traced(f, "blend nope"_s, [&] { c.setBlendFactors(f.str("one"_s), f.str("nope"_s)); });
  traced(f, "fill mode nope"_s, [&] { c.setFillMode(f.str("points"_s)); });
  c.setFillMode(f.str("solid"_s));
  traced(f, "createCubeTexture 2048"_s,
         [&] { c.createCubeTexture(2048, f.str("bgra"_s), false, 0); });
  traced(f, "createTexture 48"_s, [&] { c.createTexture(48, 64, f.str("bgra"_s), false, 0); });
  // Sides are numbered 0 to 5, and a 16-texel edge has levels 0 to 4 (16, 8, 4, 2, 1). Side 6 and
  // level 5 are each one too far, while side 5 below is the last valid one and is uploaded without
  // traced.
  NN<CubeTexture> cube = f.deref(c.createCubeTexture(16, f.str("bgra"_s), false, 0));
  const std::vector<uint8_t> side(16 * 16 * 4, 0x80);
  traced(f, "cube side 6"_s, [&] { cube.uploadFromByteArray(bytes(f, side), 0u, 6u, 0u); });
  traced(f, "cube level 5"_s, [&] { cube.uploadFromByteArray(bytes(f, side), 0u, 0u, 5u); });
  cube.uploadFromByteArray(bytes(f, side), 0u, 5u, 0u);
  traced(f, "cube compressed garbage"_s, [&] {
    cube.uploadCompressedTextureFromByteArray(bytes(f, {'K', 'T', 'F', 0, 0, 9, 0x82, 4, 4}), 0u,
                                              false);
  });
  NN<RectangleTexture> rect = f.deref(c.createRectangleTexture(30, 20, f.str("bgra"_s), false));
  traced(f, "rectangle short"_s, [&] { rect.uploadFromByteArray(bytes(f, side), 0u); });
  NN<Texture> t = f.deref(c.createTexture(16, 16, f.str("bgra"_s), false, 0));
  // An offset of 1024 equals the length, leaving no bytes to read.
  traced(f, "offset at the end"_s,
         [&] { t.uploadFromByteArray(bytes(f, side), uint32_t(side.size()), 0u); });
  traced(f, "compressed garbage"_s, [&] {
    t.uploadCompressedTextureFromByteArray(bytes(f, {'K', 'T', 'F', 0, 0, 9, 2, 1, 2}), 0u, false);
  });
  NN<Texture> dxt = f.deref(c.createTexture(16, 16, f.str("compressed"_s), false, 0));
  traced(f, "bytes into a compressed texture"_s,
         [&] { dxt.uploadFromByteArray(bytes(f, side), 0u, 0u); });
  // Byte arrays hold pixels in the texture's own format: 2 bytes for 565.
  NN<Texture> packed = f.deref(c.createTexture(16, 16, f.str("bgrPacked565"_s), false, 0));
  // 16 * 16 * 2 = 512 bytes is a full image and is accepted; 511 is refused. A check that assumed
  // four bytes per pixel would turn down the first as well.
  const std::vector<uint8_t> packedSide(16 * 16 * 2, 0x1F);
  packed.uploadFromByteArray(bytes(f, packedSide), 0u, 0u);
  traced(f, "565 one byte short"_s, [&] {
    packed.uploadFromByteArray(bytes(f, std::vector<uint8_t>(packedSide.begin(), packedSide.end() - 1)), 0u,
                               0u);
  });
  // Half floats need a standardConstrained context or better.
  traced(f, "half floats on baseline"_s,
         [&] { c.createTexture(4, 4, f.str("rgbaHalfFloat"_s), false, 0); });
  asynchronous(f, self, c, side);
  // With error checking the draw and present protocol is checked: a draw
  // before the frame's clear, an index past the vertex buffer.
  c.set_enableErrorChecking(true);
  // Must come before the clear below, as this context has not been cleared yet. It uses the index
  // buffer that build stored, so the missing clear is the only thing wrong.
  traced(f, "draw before clear"_s,
         [&] { c.drawTriangles(f.deref<IndexBuffer3D>(_indices(self)), 0, 12); });
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  NN<IndexBuffer3D> far = f.deref(c.createIndexBuffer(3, f.str("staticDraw"_s)));
  // The vertex buffers bound by build hold 24 vertices, 0 to 23, so index 100 lies outside them.
  // The upload itself is valid; the fault can only show at the draw.
  far.uploadFromVector(unsigneds(f, {0, 1, 100}), 0, 3);
  traced(f, "index past the vertices"_s, [&] { c.drawTriangles(far, 0, 1); });
  // Three triangles from index 30 would end at 39 of 36.
  traced(f, "draw past the indices"_s,
         [&] { c.drawTriangles(f.deref<IndexBuffer3D>(_indices(self)), 30, 3); });
  c.set_enableErrorChecking(false);
  traced(f, "configureBackBuffer 31"_s, [&] { c.configureBackBuffer(31, 31, 0, true); });
  imports::trace(f, "after a refused size"_s, c.backBufferWidth());
  // Sets the size the frames are drawn at again, whatever the refused call left behind.
  c.configureBackBuffer(kSize, kSize, 0, true);
  vb.dispose();
  // 32 numbers for 4 vertices is the right amount, so the disposal is the only reason to refuse.
  traced(f, "upload after dispose"_s,
         [&] { vb.uploadFromVector(numbers(f, std::vector<double>(32, 0.0)), 0, 4); });
  // The buffers, programs and textures made here and never disposed are
  // the collector's: each one's dispose record (disposedByGC) comes with
  // a later present.
  f.call(f.getDefinition("glint.system::System"_n), "gc"_n);
}

// Draws frame n of the cube with what build bound. The matrices come from n alone, so a frame
// looks the same whichever context draws it.
void draw(pc::Frame& f, NN<Doc> self, NN<Context3D> c, int n) {
  const std::array<double, 16> m = clipMatrix(n);
  const std::array<double, 9> r = rotation(n);
  c.setProgramConstantsFromVector(f.str("vertex"_s), 0,
                                  numbers(f, std::vector<double>(m.begin(), m.end())), -1);
  // The 3 x 3 rotation is padded with a zero after each row because a register holds four numbers:
  // the rows land in vc4, vc5 and vc6, where the m33 reads them.
  c.setProgramConstantsFromVector(
      f.str("vertex"_s), 4,
      numbers(f, {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0}), -1);
  // Takes 0xRRGGBB apart into fractions of 1; a byte of 0x80 becomes 128 / 255, about 0.502.
  c.clear(((kClearColour >> 16) & 255) / 255.0, ((kClearColour >> 8) & 255) / 255.0,
          (kClearColour & 255) / 255.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(f.deref<IndexBuffer3D>(_indices(self)), 0, 12);
  if (n == 0) {
    // The back buffer read back before it is shown: the middle pixel and
    // a corner of the clear colour.
    NN<BitmapData> copy = f.construct<BitmapData>(kSize, kSize, false, 0u);
    c.drawToBitmapData(copy, api::glint_geom::Rectangle{}, api::glint_geom::Point{});
    imports::trace(f, "drawToBitmapData"_s, copy.getPixel(kSize / 2, kSize / 2),
                   copy.getPixel(0, 0));
    // A rectangle far past both sides copies only what lies inside both.
    NN<BitmapData> small = f.construct<BitmapData>(8, 8, false, 0xffffffu);
    c.drawToBitmapData(small, f.construct<api::glint_geom::Rectangle>(0.0, 0.0, 1e12, 1e12),
                       f.construct<api::glint_geom::Point>(4.0, 4.0));
    imports::trace(f, "drawToBitmapData far"_s, small.getPixel(0, 0), small.getPixel(7, 7));
    // Corners outside the back buffer or the bitmap are refused; one on
    // the far edge copies nothing.
    traced(f, "drawToBitmapData negative offset"_s, [&] {
      c.drawToBitmapData(small, api::glint_geom::Rectangle{}, f.construct<api::glint_geom::Point>(-4.0, 0.0));
    });
    // NaN compares false with any number, so a test such as width > limit would let it through; it
    // has to be turned down before it is made into an integer size.
    traced(f, "drawToBitmapData NaN width"_s, [&] {
      c.drawToBitmapData(small, f.construct<api::glint_geom::Rectangle>(0.0, 0.0, std::nan(""), 4.0),
                         api::glint_geom::Point{});
    });
    traced(f, "drawToBitmapData past the back buffer"_s, [&] {
      c.drawToBitmapData(small, f.construct<api::glint_geom::Rectangle>(double(kSize) + 1, 0.0, 4.0, 4.0),
                         api::glint_geom::Point{});
    });
    // x 8 is the bitmap's far edge: a valid corner with no room behind it. The call is bare
    // because it must succeed.
    c.drawToBitmapData(small, api::glint_geom::Rectangle{}, f.construct<api::glint_geom::Point>(8.0, 0.0));
    imports::trace(f, "drawToBitmapData on the edge"_s, small.getPixel(0, 0));
  }
  c.present();
}

}  // namespace

// The order of the requests is the test. The first comes before there is a listener, the refused
// profile before the good request, and the repeated ones while the good one is still pending. The
// context itself arrives later through Doc_onCreate.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StageLayer3D> layer = layerOf(f, self);
  traced(f, "request without listener"_s,
         [&] { layer.requestContext3D(f.str("auto"_s), f.str("baseline"_s)); });
  layer.addEventListener(f.str("context3DCreate"_s),
                         pc::ObjectHandle{f.get(self, "onCreate"_n).object()});
  layer.addEventListener(f.str("error"_s), pc::ObjectHandle{f.get(self, "onError"_n).object()});
  traced(f, "request nope"_s,
         [&] { layer.requestContext3D(f.str("nope"_s), f.str("baseline"_s)); });
  layer.requestContext3D(f.str("auto"_s), f.str("baseline"_s));
  traced(f, "request again"_s,
         [&] { layer.requestContext3D(f.str("auto"_s), f.str("baseline"_s)); });
  traced(f, "request standard"_s,
         [&] { layer.requestContext3D(f.str("auto"_s), f.str("standard"_s)); });
  traced(f, "x 8192"_s, [&] { layer.set_x(8192.0); });
  // Traces the layer before its context has arrived, and the x left by the set_x(8192) above.
  imports::trace(f, "requested"_s, layer.context3D(), layer.x(), layer.visible());
  self.addEventListener(f.str("enterFrame"_s),
                        pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

// Runs once for each context the layer delivers. The count is raised first because build and the
// branches below choose their work by it: 1 provokes the errors, 2 adds the asynchronous bitmap, 4
// tests the constrained bounds.
void Doc_onCreate(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  set__created(self, _created(self) + 1);
  NN<Context3D> c = f.deref(layerOf(f, self).context3D());
  imports::trace(f, "context3DCreate"_s, _created(self), c.backBufferWidth());
  build(f, self, c);
  if (_created(self) == 1) provoke(f, self, c);
  if (_created(self) == 4) {
    // A constrained layer must lie inside the stage: moved one pixel right
    // it is refused (the move stands), moved back it is not.
    NN<StageLayer3D> layer = layerOf(f, self);
    traced(f, "constrained x 1"_s, [&] { layer.set_x(1.0); });
    layer.set_x(0.0);
    imports::trace(f, "constrained x"_s, layer.x());
    // A 16 x 16 back buffer at the window's zoom is made 32 x 32 but
    // covers 16 x 16 of the window: the bounds measure those.
    c.configureBackBuffer(16, 16, 0, true, false, true);
    // 240 + 16 = 256 still fits, 241 + 16 = 257 does not. Measured by the 32 pixels of the
    // enlarged buffer, 240 would already end at 272 and this bare call would fail.
    layer.set_x(240.0);
    traced(f, "zoomed constrained x 241"_s, [&] { layer.set_x(241.0); });
    // The refused move to 241 stands, so x goes back to 0 before the buffer grows to kSize again;
    // in the other order the larger layer would reach past the stage.
    layer.set_x(0.0);
    c.configureBackBuffer(kSize, kSize, 0, true);
  }
}

// Shared by the layer and the textures of asynchronous. The properties are read by name because
// the parameter is typed as plain Event, which does not declare them.
void Doc_onError(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  imports::trace(f, "error event"_s, f.get(pc::Value::ofObject(event.p), "errorID"_n),
                 f.get(pc::Value::ofObject(event.p), "text"_n));
}

namespace {

// The third context: asked for by the profiles it may have, the best of
// them the device carries.
void rerequest(pc::Frame& f, NN<Doc> self, NN<Context3D> c) {
  NN<StageLayer3D> layer = layerOf(f, self);
  // Makes a script Vector of String. It starts with length 0 and grows by one as each name is
  // stored at the index equal to its length, so the indices must be consecutive.
  auto names = [&](std::initializer_list<const char*> list) {
    tq::Toplevel* top = f.toplevel();
    tq::VectorInstanceBase* v =
        tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kString), 0);
    uint32_t n = 0;
    for (const char* name : list)
      v->setUintProperty(n++, top->core()->internStringUTF8(name)->toAtom());
    return pc::handleOf<pc::ObjectHandle>(v);
  };
  traced(f, "matching null"_s, [&] { layer.requestContext3DMatchingProfiles(pc::ObjectHandle{}); });
  traced(f, "matching none"_s, [&] { layer.requestContext3DMatchingProfiles(names({})); });
  traced(f, "matching nope"_s,
         [&] { layer.requestContext3DMatchingProfiles(names({"baseline", "nope"})); });
  // With false the layer does not ask for a new context by itself, so the request below has to.
  // The refused requests above were made while the old context was still alive.
  c.dispose(false);
  imports::trace(f, "disposed without recreating"_s, layer.context3D());
  // Makes Doc_onEnterFrame skip its frames until build has stored the next context.
  set__context(self, pc::Value::null());
  layer.requestContext3DMatchingProfiles(names({"baselineConstrained", "baselineExtended"}));
  traced(f, "matching again"_s,
         [&] { layer.requestContext3DMatchingProfiles(names({"baseline"})); });
}

}  // namespace

void Doc_onTextureReady(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value target = f.get(pc::Value::ofObject(event.p), "target"_n);
  // Compares object identity. Textures from asynchronous send the same event and trace false here,
  // as _ready is still null in the first context; only the bitmap texture is bound to sampler 0,
  // where it stays for that context's later frames.
  const bool ready = !_ready(self).isNull() && target.object() == _ready(self).object();
  imports::trace(f, "textureReady"_s, ready);
  if (ready && !_context(self).isNull())
    f.deref<Context3D>(_context(self)).setTextureAt(0, f.deref<Texture>(_ready(self)));
}

// Drives the run by counting drawn frames across contexts. Frames 0 to 2 belong to the first
// context, 3 to 5 to the second, 6 and 7 to the third, and those from 8 on to the fourth. Ticks
// without a context draw nothing and are not counted.
void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  if (_context(self).isNull()) return;
  NN<Context3D> c = f.deref<Context3D>(_context(self));
  const int n = _drawn(self);
  draw(f, self, c, n);
  // Stored before the branches that return early, so that a frame which ends a context is not
  // drawn again by the next one.
  set__drawn(self, n + 1);
  if (n + 1 == 6) return rerequest(f, self, c);
  if (n + 1 == 8) {
    // The fourth context, of the constrained profile.
    c.dispose(false);
    set__context(self, pc::Value::null());
    layerOf(f, self).requestContext3D(f.str("auto"_s), f.str("baselineConstrained"_s));
    return;
  }
  if (n + 1 != 3) return;
  // The context goes away: the old one refuses its work, the layer asks
  // for a new one.
  c.dispose(true);
  NN<StageLayer3D> layer = layerOf(f, self);
  imports::trace(f, "disposed"_s, layer.context3D(), c.driverInfo(), c.profile(),
                 c.backBufferWidth());
  c.set_enableErrorChecking(true);
  traced(f, "clear after dispose"_s, [&] { c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu); });
  NN<VertexBuffer3D> vb = f.deref<VertexBuffer3D>(_vertices(self));
  // 192 numbers are 24 vertices of 8, the full buffer, so the size gives no cause for refusal and
  // only the lost context does.
  traced(f, "upload to a lost context"_s,
         [&] { vb.uploadFromVector(numbers(f, std::vector<double>(192, 0.0)), 0, 24); });
  // A rectangle texture checks the size before the device.
  NN<RectangleTexture> rect = f.deref<RectangleTexture>(_rect(self));
  // 16 bytes fall short of the 2400 needed, so the size error is expected although the context is
  // gone too. The next call brings exactly 30 * 20 * 4 bytes and gets past that check.
  traced(f, "rectangle short on a lost context"_s,
         [&] { rect.uploadFromByteArray(bytes(f, std::vector<uint8_t>(16, 0)), 0u); });
  traced(f, "rectangle on a lost context"_s,
         [&] { rect.uploadFromByteArray(bytes(f, std::vector<uint8_t>(30 * 20 * 4, 0)), 0u); });
  set__context(self, pc::Value::null());
}

}  // namespace cubedoc::impl
