/*
 * Checks a 3D device's validation and bookkeeping: which draws it accepts, which error id and
 * class a refusal carries, and how clears, presents, uploads, counts and memory change its state.
 * Most draw tests start from a Scene, which binds everything a textured draw of two triangles
 * needs and has already cleared the back buffer, so a test breaks one thing and reads the id that
 * draw() returns. Order matters there: the back buffer is configured before the clear, and the
 * clear comes before the first draw. The remaining tests build a bare NullDevice3D, or a device
 * whose resource factories throw, and drive one part of it directly. The last test covers the
 * conversion of one pixel into each upload format.
 */
#include "gpu3d/device/device3d.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>

#include "shader3d/kgal/kgal_builder.h"

namespace tq::gpu3d {
namespace {

using namespace tq::kgal;

// Position from va0, texture coordinates va1 into v0; the fragment samples
// fs0 at v0.
struct TexturedPair {
  std::vector<uint8_t> vertex, fragment;
};
TexturedPair texturedPair() {
  ProgramBuilder v(kVertex);
  // The mask 15 writes all four components. The vertex program reads va0 and va1, so a Scene has
  // to bind exactly those two streams.
  v.op(kM44, kOutput, 0, 15, va(0), vc(0)).op(kMov, kVarying, 0, 15, va(1));
  ProgramBuilder f(kFragment);
  f.op(kTex, kTemporary, 0, 15, vary(0), sampler(0)).op(kMov, kOutput, 0, 15, tmp(0));
  return {v.bytes(), f.bytes()};
}

// A device ready to draw: back buffer, program, buffers, texture, streams.
struct Scene {
  // Declared first, so it is built before the constructor body uses it and destroyed after the
  // references below.
  NullDevice3D device{false, 1};
  Ref<Program3DResource> program;
  Ref<IndexBuffer3DResource> indices;
  Ref<VertexBuffer3DResource> vertices;
  Ref<TextureResource3D> texture;

  Scene() {
    device.configureBackBuffer(64, 64, 0, false);
    program = device.createProgram(nullptr);
    TexturedPair p = texturedPair();
    EXPECT_TRUE(program->upload(p.vertex.data(), p.vertex.size(), p.fragment.data(), p.fragment.size(), nullptr));
    indices = device.createIndexBuffer(6, 0, nullptr);
    // Two triangles over vertices 0 to 3. Index 3 is the highest that four vertices allow.
    const uint32_t idx[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_TRUE(indices->uploadFromInts(idx, 0, 6));
    // Four vertices of six floats each, which is the 24 floats uploaded below.
    vertices = device.createVertexBuffer(4, 6, 0, 0, nullptr);
    const float data[24] = {};
    EXPECT_TRUE(vertices->uploadFromFloats(data, 0, 4));
    texture = device.createTexture(4, 4, kBgra, false, 0, nullptr);
    const uint32_t pixels[16] = {};
    EXPECT_TRUE(texture->uploadLevel(0, 0, pixels));
    device.setProgram(program.get());
    // Offsets count floats within a vertex: the position takes 0 to 3 and the texture coordinates
    // 4 and 5. The second stream ends at 4 + 2 = 6, exactly the vertex size, so moving it by one
    // already fails.
    device.setVertexBufferAt(0, vertices.get(), 0, kFloat4, nullptr);
    device.setVertexBufferAt(1, vertices.get(), 4, kFloat2, nullptr);
    device.setTextureAt(0, texture.get(), nullptr);
    // The mask 7 clears colour (1) and the other two buffers (6). Without a clear, the first draw
    // would be refused with 3692.
    device.clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  }
  Error3D draw(int32_t first = 0, int32_t triangles = 2) {
    Error3D e;
    // The result is dropped because the id tells the outcome: it stays 0 when the draw is
    // accepted.
    device.drawTriangles(indices.get(), first, triangles, &e);
    return e;
  }
};

TEST(Device3D, ADrawOfACompleteSceneIsAccepted) {
  Scene s;
  EXPECT_EQ(s.draw().id, 0);
  EXPECT_EQ(s.draw(0, -1).id, 0);  // numIndices / 3 triangles
  EXPECT_EQ(s.device.state().numTriangles, 2);
}

// A texture with streaming levels is drawable once its levels from the
// streaming count up are there, and is sampled from the finest level with
// every coarser one present (8 x 8: levels 0 to 3, two of them streamed).
TEST(Device3D, StreamingTexturesSampleTheirFinestCompleteChain) {
  struct Case {
    const char* name;
    bool cube;
    std::vector<int32_t> levels;  // uploaded in this order (cube: every side)
    // The expected finest usable level, or -1 while the levels from the streaming count up are not
    // all there.
    int32_t lowest;
    bool complete;
  };
  const Case cases[] = {
      {"nothing yet", false, {}, -1, false},
      {"the coarsest level alone", false, {3}, -1, false},
      {"a streamed level before a coarse one", false, {3, 1}, -1, false},
      {"levels from the streaming count up", false, {3, 2}, 2, true},
      {"one more", false, {3, 2, 1}, 1, true},
      {"every level", false, {3, 2, 1, 0}, 0, true},
      {"the finest level across a gap", false, {3, 2, 0}, 2, true},
      {"a cube's sides together", true, {3, 2, 1}, 1, true},
  };
  for (const Case& c : cases) {
    NullDevice3D device{false, 1};
    Ref<TextureResource3D> t = c.cube ? device.createCubeTexture(8, kBgra, false, 2, nullptr)
                                      : device.createTexture(8, 8, kBgra, false, 2, nullptr);
    ASSERT_TRUE(t) << c.name;
    // 64 pixels fill level 0 of an 8 x 8 texture. The coarser levels need fewer, so the one array
    // serves every upload.
    const std::vector<uint32_t> pixels(64, 0xFF102030u);
    for (int32_t level : c.levels) {
      // Every side gets a level before the next level starts, so a cube here moves through its
      // levels as a flat texture does.
      for (int32_t side = 0; side < t->sides(); ++side) {
        ASSERT_TRUE(t->uploadLevel(side, level, pixels.data()));
      }
    }
    EXPECT_EQ(t->lowestLoadedLevel(), c.lowest) << c.name;
    EXPECT_EQ(t->isLevelComplete(false), c.complete) << c.name;
  }
  // A cube is sampled from what every side has: one side behind holds the
  // others back.
  NullDevice3D device{false, 1};
  Ref<TextureResource3D> cube = device.createCubeTexture(8, kBgra, false, 2, nullptr);
  const std::vector<uint32_t> pixels(64, 0);
  for (int32_t level : {3, 2, 1})
    for (int32_t side = 0; side < 6; ++side) {
      // Side 4 stops at level 2 while the other five reach level 1, so the cube as a whole stays
      // at 2.
      if (side != 4 || level != 1) {
        ASSERT_TRUE(cube->uploadLevel(side, level, pixels.data()));
      }
    }
  EXPECT_EQ(cube->lowestLoadedLevel(), 2);
}

TEST(Device3D, DrawChecksRaiseTheirErrors) {
  struct Case {
    const char* name;
    // Runs on a Scene that could already be drawn, so the expected error comes from this change or
    // from the draw arguments beside it.
    std::function<void(Scene&)> change;
    int32_t first, triangles, id;
    Error3D::Class errorClass;
  };
  const Case cases[] = {
      {"no program", [](Scene& s) { s.device.setProgram(nullptr); }, 0, 2, 3600, Error3D::kError},
      {"too many triangles", [](Scene&) {}, 0, 3, 3603, Error3D::kRangeError},
      {"first index past the end", [](Scene&) {}, 4, 1, 3603, Error3D::kRangeError},
      {"count above 2^24", [](Scene&) {}, 0, 0x1000000, 3602, Error3D::kError},
      {"negative first index", [](Scene&) {}, -1, 1, 3602, Error3D::kError},
      {"stream not read", [](Scene& s) { s.device.setVertexBufferAt(2, s.vertices.get(), 0, kFloat1, nullptr); }, 0,
       2, 3607, Error3D::kError},
      {"stream read but unset", [](Scene& s) { s.device.setVertexBufferAt(1, nullptr, 0, kFloat2, nullptr); }, 0,
       2, 3611, Error3D::kError},
      {"stream past the vertex", [](Scene& s) { s.device.setVertexBufferAt(1, s.vertices.get(), 5, kFloat2, nullptr); },
       0, 2, 3610, Error3D::kRangeError},
      {"negative stream offset",
       [](Scene& s) { s.device.setVertexBufferAt(1, s.vertices.get(), -1, kFloat2, nullptr); }, 0, 2, 3610,
       Error3D::kRangeError},
      {"index equal to the vertex count",
       [](Scene& s) {
         // Four vertices allow indices 0 to 3. The 4 goes into the last of the six slots, which
         // the second triangle reads.
         const uint32_t idx[1] = {4};
         s.indices->uploadFromInts(idx, 5, 1);
       },
       0, 2, 3609, Error3D::kRangeError},
      {"texture not declared", [](Scene& s) { s.device.setTextureAt(3, s.texture.get(), nullptr); }, 0, 2, 3697,
       Error3D::kError},
      {"sampler without texture", [](Scene& s) { s.device.setTextureAt(0, nullptr, nullptr); }, 0, 2, 3663,
       Error3D::kError},
      {"mipmapped sampling of one level",
       [](Scene& s) { s.device.setSamplerStateAt(0, kClamp, kLinear, kMipLinear, nullptr); }, 0, 2, 3700,
       Error3D::kError},
      {"streaming texture without its first level",
       [](Scene& s) {
         // A 4 x 4 texture has levels of 4, 2 and 1 pixels a side. Only the 2 x 2 level is
         // uploaded, so levels 0 and 2 are absent. The local reference ends with the lambda; the
         // device's own reference keeps the bound texture alive for the draw.
         Ref<TextureResource3D> t = s.device.createTexture(4, 4, kBgra, false, 1, nullptr);
         const uint32_t level1[4] = {};
         EXPECT_TRUE(t->uploadLevel(0, 1, level1));
         s.device.setTextureAt(0, t.get(), nullptr);
       },
       0, 2, 3713, Error3D::kError},
      {"cube texture on a 2D sampler",
       [](Scene& s) {
         // No side of the cube is uploaded, yet the draw reports the mismatch of kinds, 3754.
         Ref<TextureResource3D> cube = s.device.createCubeTexture(4, kBgra, false, 0, nullptr);
         s.device.setTextureAt(0, cube.get(), nullptr);
       },
       0, 2, 3754, Error3D::kError},
      {"scissor outside the target", [](Scene& s) { s.device.setScissorRectangle(64, 0, 10, 10); }, 0, 2, 3706,
       Error3D::kError},
      {"index buffer not complete",
       [](Scene& s) {
         // Replaces the Scene's buffer because draw() passes that member. Three of six indices are
         // uploaded, and the one triangle drawn needs only those three, but the buffer must be
         // complete as a whole.
         s.indices = s.device.createIndexBuffer(6, 0, nullptr);
         const uint32_t idx[3] = {0, 1, 2};
         s.indices->uploadFromInts(idx, 0, 3);
       },
       0, 1, 3601, Error3D::kError},
      {"one texture on two samplers that differ",
       [](Scene& s) {
         SamplerFields second;
         // Register 1 with another wrap value than the first sampler's default. Both registers get
         // the same texture below, which makes the two settings conflict.
         second.reg = 1, second.wrap = 1;
         ProgramBuilder v(kVertex);
         v.op(kM44, kOutput, 0, 15, va(0), vc(0)).op(kMov, kVarying, 0, 15, va(1));
         ProgramBuilder f(kFragment);
         f.op(kTex, kTemporary, 0, 15, vary(0), sampler(0))
             .op(kTex, kTemporary, 1, 15, vary(0), sampler(second))
             .op(kAdd, kOutput, 0, 15, tmp(0), tmp(1));
         s.program = s.device.createProgram(nullptr);
         const std::vector<uint8_t> vb = v.bytes(), fb = f.bytes();
         // A failed ASSERT returns from this lambda only. The loop below would still draw and
         // compare the id.
         ASSERT_TRUE(s.program->upload(vb.data(), vb.size(), fb.data(), fb.size(), nullptr));
         s.device.setProgram(s.program.get());
         s.device.setTextureAt(1, s.texture.get(), nullptr);
       },
       0, 2, 3695, Error3D::kError},
      {"depth written without a depth buffer",
       [](Scene& s) {
         // Version 2 programs, used here because the fragment also writes depth. The Scene's back
         // buffer was configured without a depth buffer, which is what the draw trips over.
         ProgramBuilder v(kVertex, 2);
         v.op(kM44, kOutput, 0, 15, va(0), vc(0)).op(kMov, kVarying, 0, 15, va(1));
         ProgramBuilder f(kFragment, 2);
         f.op(kTex, kTemporary, 0, 15, vary(0), sampler(0))
             .op(kMov, kOutput, 0, 15, tmp(0))
             .op(kAdd, kDepthOutput, 0, 1, vary(0, 0xAA), vc(0));
         s.program = s.device.createProgram(nullptr);
         const std::vector<uint8_t> vb = v.bytes(), fb = f.bytes();
         // Set before the upload, since the upload is the step that validates the programs.
         s.device.setProfile(4);
         Error3D e;
         ASSERT_TRUE(s.program->upload(vb.data(), vb.size(), fb.data(), fb.size(), &e)) << e.id;
         s.device.setProgram(s.program.get());
       },
       0, 2, 3776, Error3D::kError},
      {"first stream instanced",
       [](Scene& s) {
         // The same size and layout as the Scene's vertices, so the last argument, one instance an
         // element, is the only difference that matters.
         Ref<VertexBuffer3DResource> inst = s.device.createVertexBuffer(4, 6, 0, 1, nullptr);
         const float data[24] = {};
         inst->uploadFromFloats(data, 0, 4);
         s.device.setVertexBufferAt(0, inst.get(), 0, kFloat4, nullptr);
       },
       0, 2, 3792, Error3D::kError},
      {"target texture also sampled",
       [](Scene& s) { s.device.setRenderToTexture(s.texture.get(), false, 0, 0, 0); }, 0, 2, 3604,
       Error3D::kError},
  };
  for (const Case& c : cases) {
    // A new Scene for each case, so bindings and errors do not carry over to the next one.
    Scene s;
    c.change(s);
    const Error3D e = s.draw(c.first, c.triangles);
    EXPECT_EQ(e.id, c.id) << c.name;
    EXPECT_EQ(e.errorClass, c.errorClass) << c.name;
  }
}

// An instance stream serves instancesPerElement instances an element: two
// elements of two cover four instances, not five; a draw without instances
// asks nothing of it. The draw's count and flag are the state's.
TEST(Device3D, InstanceStreamsMustCoverTheInstancesDrawn) {
  Scene s;
  // Two elements of two floats, each serving two instances: 2 * 2 = 4 instances covered.
  Ref<VertexBuffer3DResource> inst = s.device.createVertexBuffer(2, 2, 0, 2, nullptr);
  const float data[4] = {};
  ASSERT_TRUE(inst->uploadFromFloats(data, 0, 2));
  s.device.setVertexBufferAt(1, inst.get(), 0, kFloat2, nullptr);
  Error3D e;
  EXPECT_TRUE(s.device.drawTriangles(s.indices.get(), 0, 2, &e, 4, true)) << e.id;
  EXPECT_EQ(s.device.state().numInstances, 4);
  EXPECT_EQ(s.device.state().instanced, 1);
  // A fifth instance would need element 2 of a buffer that has elements 0 and 1.
  EXPECT_FALSE(s.device.drawTriangles(s.indices.get(), 0, 2, &e, 5, true));
  EXPECT_EQ(e.id, 3785);
  EXPECT_EQ(e.args[0], 1);
  // The instance stream is still bound, but this draw leaves the instance arguments at their
  // defaults, so it passes and sets the flag back to 0.
  EXPECT_EQ(s.draw().id, 0);
  EXPECT_EQ(s.device.state().instanced, 0);
}

TEST(Device3D, DrawsNeedAClearAndPresentChecksItOnlyWhenAsked) {
  Scene s;
  Error3D e;
  // The Scene's clear satisfies the check, and the accepted present then uses it up.
  EXPECT_TRUE(s.device.presentFrame(true, &e));
  EXPECT_EQ(s.draw().id, 3692);  // the present forgot the clear
  EXPECT_FALSE(s.device.presentFrame(true, &e));
  EXPECT_EQ(e.id, 3692);
  // With false the missing clear is not looked at. The refused present above is not counted, so
  // the total is two and not three.
  EXPECT_TRUE(s.device.presentFrame(false, &e));
  EXPECT_EQ(s.device.presentCount(), 2u);
  // With depth, colour alone is not enough.
  s.device.configureBackBuffer(64, 64, 0, true);
  s.device.clear(0, 0, 0, 1, 1, 0, 1, nullptr);
  EXPECT_EQ(s.draw().id, 3692);
  // This clear covers what the mask 1 left out. Colour is not cleared again, and the draw is
  // accepted.
  s.device.clear(0, 0, 0, 1, 1, 0, 6, nullptr);
  EXPECT_EQ(s.draw().id, 0);
}

// Each behaviour older content keeps, with its compatibility bit and
// without.
TEST(Device3D, CompatibilityBitsSwitchTheirBehaviours) {
  constexpr uint64_t kAll = ~uint64_t(0);
  const uint32_t pixels[16] = {};
  // The first pass has every bit set and the second none, so each block below checks both sides of
  // its behaviour.
  for (const uint64_t word : {kAll, uint64_t(0)}) {
    const bool on = word != 0;
    // Configuring a new size forgets the clears (bit 39).
    {
      Scene s;
      s.device.setCompatibilityFlags(word);
      // The width goes from 64 to 128. Without the bit, the clear made at the old size still
      // counts for the draw.
      s.device.configureBackBuffer(128, 64, 0, false);
      EXPECT_EQ(s.draw().id, on ? 3692 : 0) << on;
    }
    // The stencil reference masked by the read mask only for older
    // content (bit 41).
    {
      NullDevice3D d(false, 1);
      d.setCompatibilityFlags(word);
      d.setStencilReferenceValue(0x1F, 0x0F, 255);
      // With the bit the reference is stored whole; without it, 0x1F & 0x0F = 0x0F is stored.
      EXPECT_EQ(d.state().stencilReference, on ? 0x1F : 0x0F);
    }
    // A texture drawn into needs one clear or an uploaded first level
    // (bit 44, 3777), and none again on later frames; without the bit a
    // baseline context checks nothing.
    {
      Scene s;
      s.device.setCompatibilityFlags(word);
      // Neither uploaded nor cleared yet, so the first draw into it is the one that bit 44
      // refuses.
      Ref<TextureResource3D> target = s.device.createTexture(64, 64, kBgra, true, 0, nullptr);
      s.device.setRenderToTexture(target.get(), false, 0, 0, 0);
      EXPECT_EQ(s.draw().id, on ? 3777 : 0) << on;
      Ref<TextureResource3D> uploaded = s.device.createTexture(64, 64, kBgra, true, 0, nullptr);
      std::vector<uint32_t> level(64 * 64);
      ASSERT_TRUE(uploaded->uploadLevel(0, 0, level.data()));
      s.device.setRenderToTexture(uploaded.get(), false, 0, 0, 0);
      EXPECT_EQ(s.draw().id, 0) << on;
      // Back to the target refused above: a single clear while it is bound makes it drawable.
      s.device.setRenderToTexture(target.get(), false, 0, 0, 0);
      s.device.clear(0, 0, 0, 1, 1, 0, 7, nullptr);
      EXPECT_EQ(s.draw().id, 0) << on;
      // Presenting forgets the back buffer's clear but not the texture's. The target is bound
      // again and drawn into without another clear.
      s.device.presentFrame(false, nullptr);
      s.device.setRenderToTexture(target.get(), false, 0, 0, 0);
      EXPECT_EQ(s.draw().id, 0) << on;
    }
    // A block texture read by a sampler of plain pixels (bits 37 and 40):
    // 3763, refused silently without bit 40, drawn without bit 37.
    for (const uint64_t quiet : {uint64_t(0), uint64_t(1) << 40}) {
      Scene s;
      // Takes bit 40 out of the full word on the second round. With the empty word there is
      // nothing to take out, so both rounds expect an accepted draw.
      s.device.setCompatibilityFlags(word & ~quiet);
      Ref<TextureResource3D> blocks = s.device.createTexture(4, 4, kCompressed, false, 0, nullptr);
      ASSERT_TRUE(blocks->uploadLevel(0, 0, pixels));
      s.device.setTextureAt(0, blocks.get(), nullptr);
      Error3D e;
      // There are three outcomes: refused with 3763, refused with id 0, and accepted with id 0.
      // The result and the id are both checked because id 0 alone does not tell the last two
      // apart.
      EXPECT_EQ(s.device.drawTriangles(s.indices.get(), 0, 2, &e), !on) << on << quiet;
      EXPECT_EQ(e.id, on && !quiet ? 3763 : 0) << on << quiet;
    }
  }
  EXPECT_EQ(NullDevice3D(false, 1).compatibility(), DeviceCompatibility3D{});
}

TEST(Device3D, OutputsBeyondTheFirstNeedTheStandardProfile) {
  // The same request reports 3724 under root version 29 and 3779 under 30.
  for (auto [root, id] : {std::pair{29, 3724}, std::pair{30, 3779}}) {
    Scene s;
    s.device.setRootVersion(root);
    Ref<TextureResource3D> t = s.device.createTexture(64, 64, kBgra, false, 0, nullptr);
    // The last argument selects output 1. Binding it raises nothing that is checked here; the
    // refusal shows at the draw.
    s.device.setRenderToTexture(t.get(), false, 0, 0, 1);
    EXPECT_EQ(s.draw().id, id) << root;
  }
  Scene s;
  Ref<TextureResource3D> t = s.device.createTexture(64, 64, kCompressed, false, 0, nullptr);
  s.device.setRenderToTexture(t.get(), false, 0, 0, 0);
  Error3D e;
  // A block-compressed texture cannot be rendered into, and the clear already reports it, before
  // any draw.
  EXPECT_FALSE(s.device.clear(0, 0, 0, 0, 1, 0, 7, &e));
  EXPECT_EQ(e.id, 3746);
}

// The best-resolution scale: the window's factor for the resolution, its
// second factor for the zoom, cut to the maximum and raised to 32 pixels.
TEST(Device3D, BestResolutionScalesStayWithinTheLimits) {
  struct Case {
    const char* what;
    int32_t width, height;
    bool best, zoom;
    float window0, window1;
    int64_t deviceWidth, deviceHeight;
  } cases[] = {
      {"no flags", 100, 50, false, false, 2, 3, 100, 50},
      {"resolution", 100, 50, true, false, 2, 3, 200, 100},
      {"resolution and zoom", 100, 50, true, true, 2, 1.5f, 300, 150},
      {"zoom alone", 100, 50, false, true, 2, 1.5f, 150, 75},
      {"resolution past the maximum", 600, 300, true, true, 2, 1, 1000, 500},
      {"zoom past the maximum", 400, 200, true, true, 2, 2, 1000, 500},
      {"zoom below 32 pixels", 64, 40, false, true, 1, 0.25f, 51, 32},
      {"request above the maximum", 2000, 50, true, true, 2, 2, 2000, 50},
  };
  for (const Case& c : cases) {
    BackBufferScale window;
    window.set(0, c.window0);
    window.set(1, c.window1);
    // One factor scales both sides, so the shape is kept. For 400 x 200 with 2 and 2 the product 4
    // would give 1600, so it is cut to 1000 / 400 = 2.5, giving 1000 x 500. For 64 x 40 with a
    // zoom of 0.25 the height would be 10, so the factor is raised to 32 / 40 = 0.8, giving 51 x
    // 32. A request already above the maximum keeps its size.
    const BackBufferScale s = bestResolutionScale(c.width, c.height, 1000, 1000, c.best, c.zoom, window);
    EXPECT_EQ(s.scaled(c.width), c.deviceWidth) << c.what;
    EXPECT_EQ(s.scaled(c.height), c.deviceHeight) << c.what;
  }
  BackBufferScale s;
  // Negative and zero factors do not enter the product, which is 1 here.
  s.set(0, -1);
  s.set(1, 0);
  EXPECT_EQ(s.product, 1.0f);
}

TEST(Device3D, BackBufferLimits) {
  NullDevice3D d(false, 1);
  EXPECT_FALSE(d.configureBackBuffer(31, 64, 0, false));
  EXPECT_FALSE(d.configureBackBuffer(64, 31, 0, false));
  EXPECT_FALSE(d.configureBackBuffer(64, 64, 9, false));
  EXPECT_EQ(d.backBufferWidth(), 0u);  // a failure forgets the old one
  EXPECT_TRUE(d.configureBackBuffer(32, 32, 0, false));
  EXPECT_FALSE(d.configureBackBuffer(2049, 64, 0, false));
  EXPECT_TRUE(d.configureBackBuffer(32, 32, 0, false));
  d.clear(0, 0, 0, 0, 1, 0, 1, nullptr);
  // The size is unchanged, so the colour clear recorded just above, mask 1, survives the call.
  EXPECT_TRUE(d.configureBackBuffer(32, 32, 0, false, 2, 2));  // scale alone: no change
  EXPECT_EQ(d.backBufferCleared(), 1u);
  // The maximum is itself held between 32 and 2048: 10 becomes 32 and 100000 becomes 2048.
  d.setMaxBackBufferWidth(10);
  EXPECT_EQ(d.maxBackBufferWidth(), 32u);
  d.setMaxBackBufferWidth(100000);
  EXPECT_EQ(d.maxBackBufferWidth(), 2048u);
}

TEST(Device3D, IndexesAndConstantRangesAreChecked) {
  NullDevice3D d(false, 1);
  Error3D e;
  // The slots run from 0 to 15, so 16 is the first index refused.
  EXPECT_FALSE(d.setTextureAt(16, nullptr, &e));
  EXPECT_EQ(e.id, 2006);
  // As an unsigned value -1 is 0xFFFFFFFF, far above the last slot.
  EXPECT_FALSE(d.setSamplerStateAt(uint32_t(-1), 0, 0, 0, &e));
  EXPECT_FALSE(d.setVertexBufferAt(16, nullptr, 0, 0, &e));
  EXPECT_EQ(e.errorClass, Error3D::kRangeError);
  std::vector<float> values(251 * 4, 1.0f);
  // Vertex constants are registers 0 to 249: 240 + 10 = 250 just fits and 240 + 11 does not.
  // Fragment constants end at 200, so the same count fails once it starts at 1.
  EXPECT_TRUE(d.setProgramConstants(0, values.data(), 240, 10, nullptr));
  EXPECT_FALSE(d.setProgramConstants(0, values.data(), 240, 11, &e));
  EXPECT_TRUE(d.setProgramConstants(1, values.data(), 0, 200, nullptr));
  EXPECT_FALSE(d.setProgramConstants(1, values.data(), 1, 200, &e));
  EXPECT_FALSE(d.setProgramConstants(1, values.data(), -1, 1, &e));
  EXPECT_FALSE(d.setProgramConstants(2, values.data(), 0, 1, &e));
  // Register 249 is the last one that the accepted vertex call wrote.
  EXPECT_EQ(d.state().vertexConstants[249][3], 1.0f);
}

TEST(Device3D, CountsAndMemoryAreLimited) {
  NullDevice3D d(false, 1);
  std::vector<Ref<Program3DResource>> programs;
  // The vector keeps each program alive; a dropped reference would free its slot and the limit
  // would not be reached.
  for (int i = 0; i < 4096; ++i) programs.push_back(d.createProgram(nullptr));
  Error3D e;
  EXPECT_FALSE(d.createProgram(&e));
  EXPECT_EQ(e.id, 3691);
  d.setIgnoreResourceLimits(true);
  // This program is a temporary and is gone by the end of the statement, so the count is back at
  // 4096. The pop_back below is what makes room under the limit.
  EXPECT_TRUE(d.createProgram(nullptr));
  programs.pop_back();
  d.setIgnoreResourceLimits(false);
  EXPECT_TRUE(d.createProgram(nullptr));  // a released one freed its slot
  // Memory: 2048x2048 bgra with mips is 25 MiB; the 2D limit is 512 MiB.
  EXPECT_EQ(Device3D::textureMemorySize(2048, 2048, kBgra, false), 2048ull * 2048 * 4 * 3 / 2);
  // A 5 x 5 image rounds up to 2 x 2 blocks of 8 bytes, which is 32. The true flag leaves out the
  // extra half that the call above adds for mips.
  EXPECT_EQ(Device3D::textureMemorySize(5, 5, kCompressed, true), 4ull * 8);
  // 0x10000000 vertices of 64 floats are 2^28 * 2^6 * 2^2 = 2^36 bytes. The low 32 bits of that
  // are zero, so a size kept in 32 bits would pass the limit.
  Ref<VertexBuffer3DResource> big = d.createVertexBuffer(0x10000000u, 64, 0, 0, &e);  // 64 GiB, no wrap
  EXPECT_FALSE(big);
  EXPECT_EQ(e.id, 3691);
  Ref<TextureResource3D> t = d.createTexture(64, 64, kBgra, false, 0, nullptr);
  // Four bytes a pixel and half as much again for mips make six.
  EXPECT_EQ(d.memoryUsed(kTypeTexture), 64u * 64 * 6);
  t.reset();
  EXPECT_EQ(d.memoryUsed(kTypeTexture), 0u);
  EXPECT_EQ(d.count(kTypeTexture), 0u);
}

// Block-compressed textures are counted apart by kind; the sRGB forms too,
// and each leaves its figures when it goes.
TEST(Device3D, CompressedTexturesAreCountedByKindUntilReleased) {
  NullDevice3D d(false, 2);
  Ref<TextureResource3D> plain = d.createTexture(8, 8, kBgra, false, 0, nullptr);
  Ref<TextureResource3D> flat = d.createTexture(8, 8, kCompressed, false, 0, nullptr);
  Ref<TextureResource3D> srgb = d.createTexture(8, 8, kCompressedAlphaSrgb, false, 0, nullptr);
  Ref<TextureResource3D> cube = d.createCubeTexture(4, kCompressedAlpha, false, 0, nullptr);
  ASSERT_TRUE(plain && flat && srgb && cube);
  EXPECT_EQ(d.compressedCount(0), 2u);
  // Both are 2 x 2 blocks. At 8 bytes a block that is 32, and 48 with mips; at 16 bytes it is 64,
  // and 96 with mips. The plain texture is in neither figure.
  EXPECT_EQ(d.compressedMemory(0), 48u + 96u);
  EXPECT_EQ(d.compressedCount(1), 1u);
  // Each cube side is one 16-byte block, 24 with mips, and there are six sides.
  EXPECT_EQ(d.compressedMemory(1), 24u * 6);
  EXPECT_EQ(d.compressedCount(2), 0u);
  srgb.reset();
  cube.reset();
  EXPECT_EQ(d.compressedCount(0), 1u);
  EXPECT_EQ(d.compressedMemory(0), 48u);
  EXPECT_EQ(d.compressedCount(1), 0u);
  EXPECT_EQ(d.compressedMemory(1), 0u);
  // A refused creation counts nothing.
  d.setIgnoreResourceLimits(false);
  Error3D e;
  EXPECT_FALSE(d.createTexture(0, 8, kCompressed, false, 0, &e));
  EXPECT_EQ(d.compressedCount(0), 1u);
}

TEST(Device3D, ClearValuesOutsideTheirRangeTakeTheNearestOne) {
  struct Case {
    float depth;
    uint32_t stencil;
    float clearDepth;
    uint8_t clearStencil;
  } cases[] = {{0.25f, 7, 0.25f, 7}, {2.0f, 300, 1.0f, 255}, {-1.0f, 0xFFFFFFFFu, 0.0f, 255},
               {0.5f, 255, 0.5f, 255}};
  // Values are clamped, not wrapped: a stencil of 300 becomes 255, where keeping its low 8 bits
  // would give 44.
  for (const Case& c : cases) {
    NullDevice3D d(false, 1);
    d.configureBackBuffer(64, 64, 0, true);
    ASSERT_TRUE(d.clear(0, 0, 0, 1, c.depth, c.stencil, 7, nullptr));
    EXPECT_EQ(d.state().clearDepth, c.clearDepth) << c.stencil;
    EXPECT_EQ(d.state().clearStencil, c.clearStencil) << c.stencil;
  }
}

TEST(Device3D, DrawCallsAreCountedUpToTheLimitBetweenPresents) {
  NullDevice3D d(false, 1);
  for (uint32_t i = 0; i < Device3D::kMaxDrawCalls; ++i) ASSERT_TRUE(d.countDrawCall());
  EXPECT_FALSE(d.countDrawCall());
  // Passes false because this device has not been cleared. The accepted present starts the draw
  // count again.
  d.presentFrame(false, nullptr);
  EXPECT_TRUE(d.countDrawCall());
}

TEST(Device3D, UploadRangesSplitAndRefuseWhatLiesOutside) {
  UploadRangeList r;
  // All ten elements are missing at first. Uploading 3 to 6 splits the gap into 0 to 2 and 7 to 9,
  // and the list is complete only when both are filled.
  r.reset(10);
  EXPECT_TRUE(r.recordUpload(3, 4));
  EXPECT_FALSE(r.complete());
  EXPECT_FALSE(r.recordUpload(8, 3));
  EXPECT_FALSE(r.recordUpload(0xFFFFFFFFu, 2));  // the end wraps in 32 bits
  EXPECT_TRUE(r.recordUpload(0, 3));
  // An empty range at the very end is accepted and changes nothing.
  EXPECT_TRUE(r.recordUpload(10, 0));
  EXPECT_FALSE(r.complete());
  EXPECT_TRUE(r.recordUpload(7, 3));
  EXPECT_TRUE(r.complete());
}

TEST(Device3D, IndexRangeTrackingResetsOnAFullUpload) {
  NullDevice3D d(false, 1);
  Ref<IndexBuffer3DResource> b = d.createIndexBuffer(3, 0, nullptr);
  const uint32_t high[3] = {0x10005, 9, 7};  // the low 16 bits count
  ASSERT_TRUE(b->uploadFromInts(high, 0, 3));
  // 0x10005 counts as 5, so the range is 5 to 9.
  EXPECT_EQ(b->maxIndex(), 9);
  EXPECT_EQ(b->minIndex(), 5);
  const uint32_t low[3] = {1, 2, 3};
  ASSERT_TRUE(b->uploadFromInts(low, 0, 3));
  // A full upload replaces every index, so the old maximum of 9 must not linger; otherwise later
  // draws would be checked against indices no longer there.
  EXPECT_EQ(b->maxIndex(), 3);
  EXPECT_FALSE(b->uploadFromInts(low, 1, 3));
  // The end of this range wraps to 1 in 32 bits, so a check on the wrapped sum would let it
  // through.
  EXPECT_FALSE(b->uploadFromInts(low, 0xFFFFFFFFu, 2));
}

TEST(Device3D, BadProgramsAreRefusedWithTheValidatorsError) {
  NullDevice3D d(false, 1);
  Ref<Program3DResource> p = d.createProgram(nullptr);
  TexturedPair pair = texturedPair();
  Error3D e;
  const uint8_t junk[4] = {1, 2, 3, 4};
  // The vertex half is valid, so the error has to name the fragment program.
  EXPECT_FALSE(p->upload(pair.vertex.data(), pair.vertex.size(), junk, sizeof junk, &e));
  EXPECT_TRUE(e.fromProgram);
  EXPECT_NE(e.id, 0);
  EXPECT_STREQ(e.program.programName, "fragment");
  EXPECT_FALSE(p->isReady());
  // Swapped: a fragment program where the vertex one belongs.
  EXPECT_FALSE(p->upload(pair.fragment.data(), pair.fragment.size(), pair.fragment.data(), pair.fragment.size(), &e));
  EXPECT_NE(e.id, 0);
  // Earlier refusals do not spoil the resource: the same object takes a valid pair and becomes
  // ready.
  EXPECT_TRUE(p->upload(pair.vertex.data(), pair.vertex.size(), pair.fragment.data(), pair.fragment.size(), &e));
  EXPECT_TRUE(p->isReady());
}

TEST(Device3D, AnInvalidNullDeviceFillsTheSameGreenRowsEveryTime) {
  NullDevice3D d(true, -1);
  d.configureBackBuffer(32, 32, 0, false);
  // The two buffers start with different values, so they can be equal afterwards only if both
  // calls wrote every pixel.
  std::vector<uint32_t> a(32 * 32, 1), b(32 * 32, 2);
  ASSERT_TRUE(d.drawToPixels(a.data()));
  ASSERT_TRUE(d.drawToPixels(b.data()));
  EXPECT_EQ(a, b);
  bool varies = false;
  for (int y = 0; y < 32; ++y) {
    // Only the green byte may be set; red, blue and alpha are zero.
    EXPECT_EQ(a[y * 32] & ~0xFF00u, 0u);
    EXPECT_EQ(a[y * 32], a[y * 32 + 31]);
    // Each row has one colour, but at least one row must differ from the first.
    varies |= a[y * 32] != a[0];
  }
  EXPECT_TRUE(varies);
  EXPECT_EQ(d.driverInfo(), "Invalid");
}

// A device whose allocations fail: creation reports 3684 and play goes on.
class StarvedDevice final : public Device3D {
 public:
  StarvedDevice() : Device3D(1, 30) {}
  // Shutdown runs while this class's overrides can still be reached; inside the base destructor
  // virtual calls no longer dispatch to them.
  ~StarvedDevice() override { shutdown(); }
  bool drawToPixels(uint32_t*) override { return false; }
  int32_t driverKind() const override { return 23; }
  std::string driverInfo() const override { return "Starved"; }

 protected:
  bool drawState(const RenderState3D&) override { return true; }
  TextureResource3D* makeTexture(int32_t, uint32_t, uint32_t, uint32_t, bool, uint32_t) override {
    // Stands for an allocation that fails. The exception must end inside the public create call,
    // which returns null and reports 3684.
    throw std::bad_alloc();
  }
  Program3DResource* makeProgram() override { throw std::bad_alloc(); }
  IndexBuffer3DResource* makeIndexBuffer(uint32_t, int32_t) override { throw std::bad_alloc(); }
  VertexBuffer3DResource* makeVertexBuffer(uint32_t, uint32_t, int32_t, uint32_t) override {
    throw std::bad_alloc();
  }
};

TEST(Device3D, FailedAllocationsFailTheCreationOnly) {
  StarvedDevice d;
  // With the limits ignored, a refusal can come only from the failed allocation and not from 3691.
  d.setIgnoreResourceLimits(true);
  Error3D e;
  EXPECT_FALSE(d.createTexture(64, 64, kBgra, false, 0, &e));
  EXPECT_EQ(e.id, 3684);
  EXPECT_FALSE(d.createVertexBuffer(4, 4, 0, 0, &e));
  EXPECT_EQ(e.id, 3684);
  // A failed creation must leave no memory or resource counted, or repeated failures would use up
  // the limits.
  EXPECT_EQ(d.totalGPUMemory(), 0u);
  EXPECT_EQ(d.liveResources(), 0u);
}

TEST(Device3D, ResourcesOutliveTheirDevice) {
  Ref<TextureResource3D> t;
  {
    NullDevice3D d(false, 1);
    t = d.createTexture(8, 8, kBgra, false, 0, nullptr);
    d.setTextureAt(0, t.get(), nullptr);
    // One reference is held by t and one by the device's texture slot.
    EXPECT_EQ(t->references(), 2u);
  }
  // The destroyed device has dropped its slot's reference and cleared the texture's pointer back
  // to it, so a surviving texture cannot reach a dead device.
  EXPECT_EQ(t->device(), nullptr);
  EXPECT_EQ(t->references(), 1u);
}

}  // namespace
}  // namespace tq::gpu3d

namespace tq::gpu3d {
namespace {

TEST(TextureUpload, ConvertsEachFormatsLayout) {
  const uint32_t px = 0x80FF8040u;  // a 0x80, r 0xFF, g 0x80, b 0x40
  // Sixteen bytes hold the widest result, four 32-bit floats.
  uint8_t out[16] = {};
  struct Case {
    uint32_t format;
    int32_t bytes;
    std::vector<uint8_t> expected;
  };
  // The 16-bit formats are expected with their low byte first.
  auto h = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  auto f = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const float r = 1.0f, g = 128 / 255.0f, b = 64 / 255.0f, a = 128 / 255.0f;
  // For 565 the channels are 31 << 11 | 32 << 5 | 8 = 0xFC08. For 4444 the high four bits of each
  // channel are kept: 8, F, 8, 4. The block formats give 0 bytes because a single pixel is not
  // converted for them.
  const Case cases[] = {
      {kBgra, 4, {0x40, 0x80, 0xFF, 0x80}},
      {kBgraSrgb, 4, {0x40, 0x80, 0xFF, 0x80}},
      {kBgrPacked565, 2, h(0xFC08)},     // 31, 32, 8
      {kBgraPacked4444, 2, h(0x8F84)},   // alpha high, then r, g, b
      {kRgbaHalfFloat, 8, cat({h(halfFromFloat(r)), h(halfFromFloat(g)), h(halfFromFloat(b)), h(halfFromFloat(a))})},
      {kRgHalfFloat, 4, cat({h(halfFromFloat(r)), h(halfFromFloat(g))})},
      {kRgbaFloat, 16, cat({f(r), f(g), f(b), f(a)})},
      {kRgFloat, 8, cat({f(r), f(g)})},
      {kRFloat, 4, f(r)},
      {kCompressed, 0, {}},
      {kCompressedAlpha, 0, {}},
  };
  for (const Case& c : cases) {
    // A filler other than zero, so bytes left over from the previous case cannot pass for this
    // one's output.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(convertTextureUpload(&px, 1, c.format, out), c.bytes) << c.format;
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes), c.expected) << c.format;
  }
  // Half floats: the rebias of the float's bits, zero kept.
  EXPECT_EQ(halfFromFloat(1.0f), 0x3C00);
  // The exponent bias goes from 127 to 15: 0.5 has exponent -1, stored as 14, and 14 << 10 =
  // 0x3800. Zero has no such exponent and needs its own case.
  EXPECT_EQ(halfFromFloat(0.5f), 0x3800);
  EXPECT_EQ(halfFromFloat(0.0f), 0);
}

}  // namespace
}  // namespace tq::gpu3d
