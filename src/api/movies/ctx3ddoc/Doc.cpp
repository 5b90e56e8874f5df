// Doc: instanced draws, several colour outputs and read-backs through the
// stage's 3D layer. Each step traces one line; the errors it provokes are
// caught and traced by their number.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Stage.h"
#include "api/glint/display/StageLayer3D.h"
#include "api/glint/display3D/Context3D.h"
#include "api/glint/display3D/IndexBuffer3D.h"
#include "api/glint/display3D/Program3D.h"
#include "api/glint/display3D/VertexBuffer3D.h"
#include "api/glint/display3D/textures/Texture.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/movies/script_vectors.h"
#include "bodies/Doc.bodies.h"
#include "ctx3ddoc/tq/ctx3ddoc/Doc.h"
#include "shader3d/kgal/kgal_builder.h"
#include "vm/core/model/toplevel.h"

namespace ctx3ddoc::impl {

using api::glint_display::BitmapData;
using api::glint_display::Stage;
using api::glint_display::StageLayer3D;
using api::glint_display3D::Context3D;
using api::glint_display3D::IndexBuffer3D;
using api::glint_display3D::Program3D;
using api::glint_display3D::VertexBuffer3D;
using api::glint_display3D_textures::Texture;
using api::glint_events::Event;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using tq_ctx3ddoc::Doc;
using namespace tq::kgal;

namespace {

constexpr int32_t kSize = 64;

template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n));
             }));
}

tq::String* hex(pc::Frame& f, uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return f.core()->newStringLatin1(text);
}

pc::ObjectHandle numbers(pc::Frame& f, const std::vector<double>& values) {
  return tq::moviedocs::numberVector(f, values);
}

pc::ObjectHandle bytes(pc::Frame& f, const std::vector<uint8_t>& data) {
  pc::Value b = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(b, "endian"_n, "littleEndian"_s);
  for (uint8_t v : data) f.call(b, "writeByte"_n, int32_t(v));
  return pc::handleOf<pc::ObjectHandle>(b.object());
}

// One register (0, 1, 0, 1) as four little-endian floats.
pc::ObjectHandle green(pc::Frame& f) {
  pc::Value b = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(b, "endian"_n, "littleEndian"_s);
  for (double v : {0.0, 1.0, 0.0, 1.0}) f.call(b, "writeFloat"_n, v);
  return pc::handleOf<pc::ObjectHandle>(b.object());
}

// Position va0 straight out.
std::vector<uint8_t> flatVertex(uint32_t version = 1) {
  ProgramBuilder v(kVertex, version);
  v.op(kMov, kOutput, 0, 15, va(0));
  return v.bytes();
}

// The colour fc0.
std::vector<uint8_t> flatFragment() {
  ProgramBuilder f(kFragment);
  f.op(kMov, kOutput, 0, 15, src(kConstant, 0));
  return f.bytes();
}

// An instance: the quad va0 moved by the instance's offset va1 (x and y),
// coloured by the instance's va2.
std::vector<uint8_t> instanceVertex() {
  ProgramBuilder v(kVertex);
  v.op(kMov, kTemporary, 0, 15, va(0))
      .op(kAdd, kTemporary, 0, 3, va(0), va(1))
      .op(kMov, kOutput, 0, 15, tmp(0))
      .op(kMov, kVarying, 0, 15, va(2));
  return v.bytes();
}

std::vector<uint8_t> varyingFragment() {
  ProgramBuilder f(kFragment);
  f.op(kMov, kOutput, 0, 15, vary(0));
  return f.bytes();
}

// Two colour outputs: fc0 to output 0, fc1 to output 1.
std::vector<uint8_t> twoOutputs() {
  ProgramBuilder f(kFragment, 2);
  f.op(kMov, kOutput, 0, 15, src(kConstant, 0)).op(kMov, kOutput, 1, 15, src(kConstant, 1));
  return f.bytes();
}

// Texture coordinates va1 into v0; the fragment the texel of fs0.
std::vector<uint8_t> texturedVertex() {
  ProgramBuilder v(kVertex);
  v.op(kMov, kOutput, 0, 15, va(0)).op(kMov, kVarying, 0, 15, va(1));
  return v.bytes();
}
std::vector<uint8_t> texturedFragment() {
  ProgramBuilder f(kFragment);
  f.op(kTex, kTemporary, 0, 15, vary(0), sampler(0)).op(kMov, kOutput, 0, 15, tmp(0));
  return f.bytes();
}

bool extended(pc::Frame& f, NN<Context3D> c) {
  return f.strictEquals(pc::Value::of(c.profile()), pc::Value::of(f.str("standardExtended"_s)));
}

NN<StageLayer3D> layerOf(pc::Frame& f, NN<Doc> self) {
  NN<Stage> stage = f.deref(self.stage());
  return f.deref<StageLayer3D>(f.get(pc::Value::ofObject(stage.stageLayers3D().p), "0"_n));
}

// The programs stay referenced from the document: a program script lets
// go of may be collected, and its resource with it, before the present
// that counts the live ones.
NN<Program3D> program(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, const std::vector<uint8_t>& vertex,
                      const std::vector<uint8_t>& fragment) {
  NN<Program3D> p = f.deref(c.createProgram());
  f.call(kept, "push"_n, p);
  p.upload(bytes(f, vertex), bytes(f, fragment));
  return p;
}

// A quad as two triangles over the corners (x0, y0) .. (x1, y1) in clip
// space, texture coordinates (0, 0) at the top left.
NN<VertexBuffer3D> quad(pc::Frame& f, NN<Context3D> c, double x0, double y0, double x1, double y1) {
  NN<VertexBuffer3D> vb = f.deref(c.createVertexBuffer(4, 4, f.str("staticDraw"_s)));
  vb.uploadFromVector(numbers(f, {x0, y1, 0, 0, x1, y1, 1, 0, x0, y0, 0, 1, x1, y0, 1, 1}), 0, 4);
  return vb;
}

// The back buffer read into a transparent bitmap; the pixel at (x, y).
uint32_t pixelAt(pc::Frame& f, NN<Context3D> c, int32_t x, int32_t y) {
  NN<BitmapData> b = f.construct<BitmapData>(kSize, kSize, true, 0u);
  c.drawToBitmapData(b, Rectangle{}, Point{});
  return b.getPixel32(x, y);
}

// Cleared pixels read back: an alpha below a colour channel is raised to
// it; one above stays.
void readBacks(pc::Frame& f, NN<Context3D> c) {
  c.clear(1.0, 0.2, 0.0, 0.4, 1.0, 0u, 0xffffffffu);
  const uint32_t raised = pixelAt(f, c, 0, 0);
  c.clear(0.2, 0.0, 0.0, 0.4, 1.0, 0u, 0xffffffffu);
  const uint32_t kept = pixelAt(f, c, 0, 0);
  imports::trace(f, "read back alpha"_s, hex(f, raised), int32_t(kept >> 24));
  // A small texture's level from bytes (its upload is a telemetry record).
  NN<Texture> small = f.deref(c.createTexture(2, 2, f.str("bgra"_s), false, 0));
  small.uploadFromByteArray(bytes(f, std::vector<uint8_t>(16, 0x80)), 0u, 0u);
  // Again on a later frame, and a container that is none.
  small.uploadFromByteArrayAsync(bytes(f, std::vector<uint8_t>(16, 0x40)), 0u, 0u);
  traced(f, "compressed garbage"_s, [&] {
    small.uploadCompressedTextureFromByteArray(bytes(f, std::vector<uint8_t>(16, 0)), 0u, false);
  });
}

// What the resources take, the back buffer's limits (never below the
// configured size) and the index buffer limit that ignoreResourceLimits
// lifts.
void limits(pc::Frame& f, NN<Context3D> c) {
  imports::trace(f, "total GPU memory"_s, c.totalGPUMemory());
  c.set_maxBackBufferWidth(10);
  const int32_t kept = c.maxBackBufferWidth();
  c.set_maxBackBufferWidth(100000);
  imports::trace(f, "max back buffer"_s, kept, c.maxBackBufferWidth());
  traced(f, "index buffer 983040"_s, [&] { c.createIndexBuffer(983040, f.str("staticDraw"_s)); });
  c.set_ignoreResourceLimits(true);
  NN<IndexBuffer3D> big = f.deref(c.createIndexBuffer(983040, f.str("staticDraw"_s)));
  imports::trace(f, "ignoring limits"_s, c.ignoreResourceLimits());
  big.dispose();
  c.set_ignoreResourceLimits(false);
}

// The right half green over red; a rectangle of the right half read to a
// bitmap's origin (the whole frame there for older content).
void readRectangle(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, NN<IndexBuffer3D> ib) {
  NN<Program3D> flat = program(f, c, kept, flatVertex(), flatFragment());
  c.setProgram(flat);
  c.setVertexBufferAt(0, quad(f, c, 0, -1, 1, 1), 0, f.str("float2"_s));
  c.setProgramConstantsFromByteArray(f.str("fragment"_s), 0, 1, green(f), 0u);
  c.clear(1.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(ib, 0, -1);
  NN<BitmapData> b = f.construct<BitmapData>(8, 8, true, 0u);
  c.drawToBitmapData(b, f.construct<Rectangle>(40.0, 8.0, 8.0, 8.0), f.construct<Point>(0.0, 0.0));
  imports::trace(f, "read rectangle"_s, hex(f, b.getPixel32(0, 0)), hex(f, b.getPixel32(7, 7)));
  c.setVertexBufferAt(0, VertexBuffer3D{}, 0, f.str("float2"_s));
}

// The middle quad in wireframe: its two triangles' edges in green, their
// insides the clear colour (black); then filled again.
void wireframe(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, NN<IndexBuffer3D> ib) {
  c.setProgram(program(f, c, kept, flatVertex(), flatFragment()));
  c.setVertexBufferAt(0, quad(f, c, -0.5, -0.5, 0.5, 0.5), 0, f.str("float2"_s));
  c.setProgramConstantsFromByteArray(f.str("fragment"_s), 0, 1, green(f), 0u);
  c.setFillMode(f.str("wireframe"_s));
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(ib, 0, -1);
  NN<BitmapData> b = f.construct<BitmapData>(kSize, kSize, true, 0u);
  c.drawToBitmapData(b, Rectangle{}, Point{});
  int32_t edges = 0;
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) edges += b.getPixel32(x, y) == 0xFF00FF00u;
  c.setFillMode(f.str("solid"_s));
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(ib, 0, -1);
  imports::trace(f, "wireframe"_s, hex(f, b.getPixel32(24, 24)), edges > 100 && edges < 400,
                 hex(f, pixelAt(f, c, 24, 24)));
  c.setVertexBufferAt(0, VertexBuffer3D{}, 0, f.str("float2"_s));
}

// fc0 blue from single-precision values; more registers than the vector
// holds are refused.
void floatConstants(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, NN<IndexBuffer3D> ib) {
  c.setProgram(program(f, c, kept, flatVertex(), flatFragment()));
  c.setVertexBufferAt(0, quad(f, c, -1, -1, 1, 1), 0, f.str("float2"_s));
  c.setProgramConstantsFromFloatVector(f.str("fragment"_s), 0,
                                       tq::moviedocs::floatVector(f, {0, 0, 1, 1}), -1);
  c.clear(1.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(ib, 0, -1);
  imports::trace(f, "float constants"_s, hex(f, pixelAt(f, c, 32, 32)));
  traced(f, "float constants past the vector"_s, [&] {
    c.setProgramConstantsFromFloatVector(f.str("fragment"_s), 0,
                                         tq::moviedocs::floatVector(f, {0, 0, 1, 1}), 2);
  });
  c.setVertexBufferAt(0, VertexBuffer3D{}, 0, f.str("float2"_s));
}

// What a texture's format and levels must agree with: a side below the
// block of a block format, more streaming levels than the size has, a
// rectangle texture nothing can render into; byte arrays hold pixels in
// the format's own layout (8 bytes for half floats, which a baseline
// context lacks).
void textureFormats(pc::Frame& f, NN<Context3D> c) {
  traced(f, "compressed 2 x 2"_s, [&] { c.createTexture(2, 2, f.str("compressed"_s), false, 0); });
  traced(f, "streaming levels 3 of 4 x 4"_s,
         [&] { c.createTexture(4, 4, f.str("bgra"_s), false, 3); });
  traced(f, "compressed rectangle"_s,
         [&] { c.createRectangleTexture(8, 8, f.str("compressed"_s), false); });
  traced(f, "half floats"_s, [&] {
    NN<Texture> half = f.deref(c.createTexture(4, 4, f.str("rgbaHalfFloat"_s), false, 0));
    half.uploadFromByteArray(bytes(f, std::vector<uint8_t>(4 * 4 * 8, 0)), 0u, 0u);
    traced(f, "half floats of bgra size"_s,
           [&] { half.uploadFromByteArray(bytes(f, std::vector<uint8_t>(4 * 4 * 4, 0)), 0u, 0u); });
    half.dispose();
  });
}

// The sampler's mip field: none, or the nearest level.
constexpr uint8_t kNoMip = 0, kNearestMip = 1;

// Sampled with the given mip filter.
std::vector<uint8_t> mippedFragment(uint8_t mipmap) {
  SamplerFields s;
  s.mipmap = mipmap;
  ProgramBuilder f(kFragment);
  f.op(kTex, kTemporary, 0, 15, vary(0), sampler(s)).op(kMov, kOutput, 0, 15, tmp(0));
  return f.bytes();
}

// An 8 x 8 texture with two streaming levels, one colour a level (white,
// red, green, blue from level 0), drawn magnified over the back buffer
// after each upload from the coarsest: not before levels 2 and 3 are
// there, then the finest level with every coarser one (green across the
// gap at level 1), the whole chain at the end. A sampler without mip
// levels needs level 0.
void streamedLevels(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, NN<IndexBuffer3D> ib) {
  NN<Texture> streamed = f.deref(c.createTexture(8, 8, f.str("bgra"_s), false, 2));
  NN<Program3D> mipped = program(f, c, kept, texturedVertex(), mippedFragment(kNearestMip));
  NN<Program3D> plain = program(f, c, kept, texturedVertex(), mippedFragment(kNoMip));
  NN<VertexBuffer3D> full = quad(f, c, -1, -1, 1, 1);
  c.setVertexBufferAt(0, full, 0, f.str("float2"_s));
  c.setVertexBufferAt(1, full, 2, f.str("float2"_s));
  c.setTextureAt(0, streamed);
  c.setProgram(mipped);
  const uint32_t colours[4] = {0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  auto upload = [&](uint32_t level) {
    const uint32_t side = 8u >> level;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < side * side; ++i)
      for (int b = 0; b < 4; ++b) data.push_back(uint8_t(colours[level] >> (8 * b)));
    streamed.uploadFromByteArray(bytes(f, data), 0u, level);
  };
  auto drawn = [&] {
    c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
    c.drawTriangles(ib, 0, -1);
    return hex(f, pixelAt(f, c, 32, 32));
  };
  upload(3);
  traced(f, "streamed coarsest level alone"_s, [&] { drawn(); });
  upload(2);
  tq::String* two = drawn();
  c.setProgram(plain);
  traced(f, "streamed without mip levels"_s, [&] { drawn(); });
  c.setProgram(mipped);
  upload(0);
  tq::String* gap = drawn();
  upload(1);
  imports::trace(f, "streamed levels"_s, two, gap, drawn());
  c.setTextureAt(0, Texture{});
  c.setVertexBufferAt(0, VertexBuffer3D{}, 0, f.str("float2"_s));
  c.setVertexBufferAt(1, VertexBuffer3D{}, 0, f.str("float2"_s));
  streamed.dispose();
}

// Four quads from one: offsets one per instance, colours one per two.
void instances(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, NN<IndexBuffer3D> ib) {
  if (!extended(f, c)) {
    traced(f, "instance buffer"_s,
           [&] { c.createVertexBufferForInstances(4, 2, 1, f.str("staticDraw"_s)); });
    traced(f, "instanced draw"_s, [&] { c.drawTrianglesInstanced(ib, 4, 0, -1); });
    return;
  }
  traced(f, "instances per element 0"_s,
         [&] { c.createVertexBufferForInstances(4, 2, 0, f.str("staticDraw"_s)); });
  NN<VertexBuffer3D> offsets =
      f.deref(c.createVertexBufferForInstances(4, 2, 1, f.str("staticDraw"_s)));
  offsets.uploadFromVector(numbers(f, {0, 0, 1, 0, 0, -1, 1, -1}), 0, 4);
  NN<VertexBuffer3D> colours =
      f.deref(c.createVertexBufferForInstances(2, 3, 2, f.str("staticDraw"_s)));
  colours.uploadFromVector(numbers(f, {1, 0, 0, 0, 0, 1}), 0, 2);
  c.setProgram(program(f, c, kept, instanceVertex(), varyingFragment()));
  c.setVertexBufferAt(0, quad(f, c, -1, 0, 0, 1), 0, f.str("float2"_s));
  c.setVertexBufferAt(1, offsets, 0, f.str("float2"_s));
  c.setVertexBufferAt(2, colours, 0, f.str("float3"_s));
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  traced(f, "negative instances"_s, [&] { c.drawTrianglesInstanced(ib, -1, 0, -1); });
  traced(f, "instances past the buffer"_s, [&] { c.drawTrianglesInstanced(ib, 5, 0, -1); });
  c.drawTrianglesInstanced(ib, 4, 0, -1);
  imports::trace(f, "instances"_s, hex(f, pixelAt(f, c, 16, 16)), hex(f, pixelAt(f, c, 48, 16)),
                 hex(f, pixelAt(f, c, 16, 48)), hex(f, pixelAt(f, c, 48, 48)));
  // One instance: the top left quad alone.
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTrianglesInstanced(ib, 1, 0, -1);
  imports::trace(f, "one instance"_s, hex(f, pixelAt(f, c, 16, 16)), hex(f, pixelAt(f, c, 48, 48)));
  // The lowest stream may not step per instance.
  c.setVertexBufferAt(0, offsets, 0, f.str("float2"_s));
  c.setVertexBufferAt(1, VertexBuffer3D{}, 0, f.str("float2"_s));
  traced(f, "instance stream first"_s, [&] { c.drawTrianglesInstanced(ib, 4, 0, -1); });
  for (int32_t k = 0; k < 3; ++k) c.setVertexBufferAt(k, VertexBuffer3D{}, 0, f.str("float2"_s));
}

// Output 0 yellow and output 1 cyan in one draw, each then sampled on the
// back buffer.
void outputs(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, NN<IndexBuffer3D> ib) {
  NN<Texture> first = f.deref(c.createTexture(kSize, kSize, f.str("bgra"_s), true, 0));
  NN<Texture> second = f.deref(c.createTexture(kSize, kSize, f.str("bgra"_s), true, 0));
  NN<VertexBuffer3D> full = quad(f, c, -1, -1, 1, 1);
  if (!extended(f, c)) {
    traced(f, "second output"_s, [&] { c.setRenderToTexture(second, false, 0, 0, 1); });
    return;
  }
  traced(f, "output 4"_s, [&] { c.setRenderToTexture(second, false, 0, 0, 4); });
  traced(f, "cube side of a texture"_s, [&] { c.setRenderToTexture(second, false, 0, 1, 0); });
  c.setProgram(program(f, c, kept, flatVertex(2), twoOutputs()));
  c.setVertexBufferAt(0, full, 0, f.str("float2"_s));
  c.setProgramConstantsFromVector(f.str("fragment"_s), 0, numbers(f, {1, 1, 0, 1, 0, 1, 1, 1}), -1);
  c.setRenderToTexture(first, false, 0, 0, 0);
  // Current content needs each target cleared once; older content a clear
  // of the texture target in this frame.
  traced(f, "draw before the target's clear"_s, [&] { c.drawTriangles(ib, 0, -1); });
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  traced(f, "output 1 unbound"_s, [&] { c.drawTriangles(ib, 0, -1); });
  c.setRenderToTexture(second, false, 0, 0, 1);
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(ib, 0, -1);
  c.setRenderToBackBuffer();
  c.setProgram(program(f, c, kept, texturedVertex(), texturedFragment()));
  c.setVertexBufferAt(1, full, 2, f.str("float2"_s));
  uint32_t seen[2];
  for (int i = 0; i < 2; ++i) {
    c.setTextureAt(0, i ? second : first);
    c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
    c.drawTriangles(ib, 0, -1);
    seen[i] = pixelAt(f, c, 32, 32);
  }
  imports::trace(f, "outputs"_s, hex(f, seen[0]), hex(f, seen[1]));
  c.setTextureAt(0, Texture{});
  c.setVertexBufferAt(1, VertexBuffer3D{}, 0, f.str("float2"_s));
  first.dispose();
}

// Pixels of the back buffer neither red nor blue.
int32_t betweenRedAndBlue(pc::Frame& f, NN<Context3D> c) {
  NN<BitmapData> b = f.construct<BitmapData>(kSize, kSize, false, 0u);
  c.drawToBitmapData(b, Rectangle{}, Point{});
  int32_t between = 0;
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      const uint32_t p = b.getPixel32(x, y);
      between += p != 0xffff0000u && p != 0xff0000ffu;
    }
  return between;
}

// A slanted red triangle over blue on a back buffer of four samples a
// pixel: its edge has pixels between the two colours. Then one sample
// again, and the same triangle drawn into a texture asked for four
// samples, shown texel for texel (content older than anti-aliased texture
// targets gets one sample there).
void antiAliased(pc::Frame& f, NN<Context3D> c, NN<builtin::Array> kept, bool depth, NN<IndexBuffer3D> ib) {
  c.configureBackBuffer(kSize, kSize, 2, depth);
  c.setProgram(program(f, c, kept, flatVertex(), flatFragment()));
  NN<VertexBuffer3D> tri = f.deref(c.createVertexBuffer(3, 2, f.str("staticDraw"_s)));
  tri.uploadFromVector(numbers(f, {-1, 1, 0.9, 0.7, -0.6, -1}), 0, 3);
  NN<IndexBuffer3D> one = f.deref(c.createIndexBuffer(3, f.str("staticDraw"_s)));
  one.uploadFromVector(tq::moviedocs::unsignedVector(f, {0, 1, 2}), 0, 3);
  c.setVertexBufferAt(0, tri, 0, f.str("float2"_s));
  c.setProgramConstantsFromVector(f.str("fragment"_s), 0, numbers(f, {1, 0, 0, 1}), -1);
  c.clear(0.0, 0.0, 1.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(one, 0, -1);
  imports::trace(f, "anti-aliased edge"_s, betweenRedAndBlue(f, c) > 20);
  c.configureBackBuffer(kSize, kSize, 0, depth);
  NN<Texture> target = f.deref(c.createTexture(kSize, kSize, f.str("bgra"_s), true, 0));
  c.setRenderToTexture(target, false, 2, 0, 0);
  c.clear(0.0, 0.0, 1.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(one, 0, -1);
  c.setRenderToBackBuffer();
  c.setProgram(program(f, c, kept, texturedVertex(), texturedFragment()));
  NN<VertexBuffer3D> full = quad(f, c, -1, -1, 1, 1);
  c.setVertexBufferAt(0, full, 0, f.str("float2"_s));
  c.setVertexBufferAt(1, full, 2, f.str("float2"_s));
  c.setTextureAt(0, target);
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.drawTriangles(ib, 0, -1);
  imports::trace(f, "anti-aliased texture edge"_s, betweenRedAndBlue(f, c) > 20);
  c.setTextureAt(0, Texture{});
  c.setVertexBufferAt(0, VertexBuffer3D{}, 0, f.str("float2"_s));
  c.setVertexBufferAt(1, VertexBuffer3D{}, 0, f.str("float2"_s));
  target.dispose();
}

// A texture let go while it is still the target drawn into: its memory
// stays counted (the device keeps it) until the present after the target
// changed. Answers the memory it takes.
double releasedTarget(pc::Frame& f, NN<Context3D> c) {
  const double before = c.totalGPUMemory();
  NN<Texture> target = f.deref(c.createTexture(kSize, kSize, f.str("bgra"_s), true, 0));
  const double size = c.totalGPUMemory() - before;
  c.setRenderToTexture(target, false, 0, 0, 0);
  c.clear(0.0, 0.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  target.dispose();
  c.setRenderToBackBuffer();
  imports::trace(f, "released target still counted"_s, c.totalGPUMemory() - before, size);
  return size;
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StageLayer3D> layer = layerOf(f, self);
  layer.addEventListener(f.str("context3DCreate"_s),
                         pc::ObjectHandle{f.get(self, "onCreate"_n).object()});
  bool refused = false;
  f.tryCatch([&] { layer.requestContext3D(f.str("auto"_s), f.str("standardExtended"_s)); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, "request standardExtended caught"_s, f.get(e, "errorID"_n));
               refused = true;
             }));
  if (refused) layer.requestContext3D(f.str("auto"_s), f.str("baseline"_s));
}

void Doc_onCreate(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  NN<Context3D> c = f.deref(layerOf(f, self).context3D());
  set__context(self, pc::Value::ofObject(c.p));
  NN<builtin::Array> kept = f.construct<builtin::Array>();
  set__programs(self, kept);
  imports::trace(f, "context"_s, c.profile());
  // The application descriptor decides whether back buffers have depth
  // and stencil; a request that differs is refused.
  bool depth = false;
  traced(f, "configure with depth"_s, [&] {
    c.configureBackBuffer(kSize, kSize, 0, true);
    depth = true;
  });
  traced(f, "configure without depth"_s, [&] {
    c.configureBackBuffer(kSize, kSize, 0, false);
    depth = false;
  });
  imports::trace(f, "back buffer"_s, c.backBufferWidth(), c.backBufferHeight());
  // The window's best resolution: its content scale (1 on this stage).
  c.configureBackBuffer(kSize, kSize, 0, depth, true, true);
  imports::trace(f, "best resolution"_s, c.backBufferWidth(), c.backBufferHeight());
  c.set_enableErrorChecking(true);
  NN<IndexBuffer3D> ib = f.deref(c.createIndexBuffer(6, f.str("staticDraw"_s)));
  ib.uploadFromVector(tq::moviedocs::unsignedVector(f, {0, 1, 2, 2, 1, 3}), 0, 6);
  c.setDepthTest(false, f.str("always"_s));
  readBacks(f, c);
  limits(f, c);
  traced(f, "constants past the bytes"_s,
         [&] { c.setProgramConstantsFromByteArray(f.str("fragment"_s), 0, 1, green(f), 16u); });
  readRectangle(f, c, kept, ib);
  wireframe(f, c, kept, ib);
  floatConstants(f, c, kept, ib);
  textureFormats(f, c);
  streamedLevels(f, c, kept, ib);
  instances(f, c, kept, ib);
  outputs(f, c, kept, ib);
  antiAliased(f, c, kept, depth, ib);
  const double released = releasedTarget(f, c);
  // The last frame shows on the layer: the green right half.
  readRectangle(f, c, kept, ib);
  // Block-compressed textures alive at the present: a 2D one and a cube.
  c.createTexture(8, 8, f.str("compressed"_s), false, 0);
  c.createCubeTexture(4, f.str("compressedAlpha"_s), false, 0);
  const double counted = c.totalGPUMemory();
  c.present();
  imports::trace(f, "released at the present"_s, counted - c.totalGPUMemory(), released);
  ib.dispose();
  // Moved partly off the window (left) and down, the layer's picture is
  // clipped to the window: what lies right of its x 16 shows from the
  // window's left edge. (A baseline layer must stay inside the stage.)
  if (extended(f, c)) {
    NN<StageLayer3D> layer = layerOf(f, self);
    layer.set_x(-16.0);
    layer.set_y(8.0);
  } else {
    // Asked for the window's zoom, a back buffer under 32 pixels a side is
    // made 32 at twice the window's scale; the layer shows it at the 16 x
    // 16 window pixels asked for. Without the zoom the size is refused.
    traced(f, "16 x 16 without zoom"_s, [&] { c.configureBackBuffer(16, 16, 0, depth); });
    c.configureBackBuffer(16, 16, 0, depth, false, true);
    imports::trace(f, "zoomed back buffer"_s, c.backBufferWidth(), c.backBufferHeight());
    c.clear(0.0, 0.0, 1.0, 1.0, 1.0, 0u, 0xffffffffu);
    c.present();
  }
}

}  // namespace ctx3ddoc::impl
