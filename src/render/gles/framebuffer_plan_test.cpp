// Framebuffer chains over synthetic driver probes: what each driver's
// offscreen framebuffer is made of and how its frame is finished.
#include "render/gles/framebuffer_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq::gles {
namespace {

// The plain defaults of the capability struct. The expectations below rest on those defaults
// granting blits, texture targets, packed depth-stencil and framebuffer objects beyond the OES
// extension, so changing a default there moves many cases here.
ChainCapabilities es3() { return ChainCapabilities{}; }
// With blit set, the planner takes its blit branch before it looks at the APPLE flag. The flag
// still matters afterwards: it keeps the last framebuffer from being folded into the window unless
// the surface resolves its own samples.
ChainCapabilities appleEs2(bool blit) {
  ChainCapabilities c;
  c.blit = blit;
  c.appleMultisample = true;
  return c;
}
// Without blit or APPLE resolve the planner falls to its copy and draw branch.
ChainCapabilities bareEs2() {
  ChainCapabilities c;
  c.blit = false;
  return c;
}
// 320 is already a multiple of 32 and 200 is not, so rounding shows in the height alone. The
// drawable size stays zero, so a known renderbuffer changes the chain but the planned size still
// comes from the request.
ChainRequest window(int32_t samples, bool known) {
  ChainRequest r;
  r.width = 320;
  r.height = 200;
  r.windowTarget = true;
  r.windowRenderbufferKnown = known;
  r.format.colourSamples = samples;
  return r;
}
// Neither side is a power of two or a multiple of 32, so any rounding becomes visible. Being
// offscreen without asking for depth and stencil, it gets neither.
ChainRequest pooled() {
  ChainRequest r;
  r.width = 100;
  r.height = 60;
  r.offscreen = true;
  return r;
}

// Equals a step slot the planner left untouched, so comparing with it also proves that no stray
// step was written.
const ChainStep kNone{};

// Each row pairs a driver and a request with the whole expected chain. An index equal to a count
// has a meaning of its own: framebuffer 1 of 1 is the window's, and texture 0 of 0 is the external
// one.
TEST(FramebufferPlan, ChainsOverDriverProbes) {
  struct Case {
    const char* what;
    ChainCapabilities caps;
    ChainRequest request;
    int32_t framebuffers, textures;
    std::vector<int32_t> colour;  // per framebuffer
    ChainStep first, second;
    int32_t finalTexture;
  };
  // The resolve still names destination 1, but the surface's own resolve drops that framebuffer
  // from the plan. The count falls from 2 to 1, and index 1 then means the window's framebuffer.
  ChainRequest flagged = window(4, true);
  flagged.surfaceMultisample = true;
  ChainRequest external = pooled();
  external.external = true;
  ChainRequest externalNoTargets = external;
  ChainRequest layer = external;
  // The flag allows texture targets by itself, so the colour stays a texture where the same
  // request without it gets the second colour.
  layer.textureTargetFlag = true;
  ChainRequest npot = external;
  // Exact sizing needs a target that is not offscreen, or a known window renderbuffer. Left
  // offscreen, this request would plan no copy.
  npot.offscreen = false;
  ChainCapabilities npotCaps = bareEs2();
  npotCaps.limitedNpot = true;
  npotCaps.nonOesFramebufferObject = false;
  ChainCapabilities noTargets = bareEs2();
  noTargets.textureTargets = false;
  ChainRequest externalSampled = external;
  externalSampled.format.colourSamples = 4;
  // Supersampling without samples needs no copy. Texture 0 is drawn down, and the texture made for
  // the draw's destination is taken back when that framebuffer becomes the window's.
  ChainRequest windowSuper = window(0, false);
  windowSuper.format.supersample = 4;
  const Case cases[] = {
      {"pooled, level 0: one framebuffer into one texture, nothing to finish", es3(), pooled(), 1, 1,
       {kColourTexture}, kNone, kNone, 0},
      {"APPLE, no blit, 4 samples, window renderbuffer attached: resolve into it", appleEs2(false),
       window(4, true), 2, 0, {kColourRenderbuffer, kColourWindow}, {kStepResolve, 0, 1, -1}, kNone, -1},
      {"... once the surface resolves its samples: the resolve goes to framebuffer 0", appleEs2(false),
       flagged, 1, 0, {kColourRenderbuffer}, {kStepResolve, 0, 1, -1}, kNone, -1},
      {"APPLE with blit: a blit into a framebuffer with a texture", appleEs2(true), window(4, true), 2, 1,
       {kColourRenderbuffer, kColourTexture}, {kStepBlit, 0, 1, -1}, kNone, -1},
      {"no blit, no APPLE, no window renderbuffer: texture 0 drawn into the window", bareEs2(),
       window(0, false), 1, 1, {kColourTexture}, {kStepDraw, -1, 1, 0}, kNone, -1},
      {"ES 3, 4 samples: blit straight into the window", es3(), window(4, false), 1, 0,
       {kColourRenderbuffer}, {kStepBlit, 0, 1, -1}, kNone, -1},
      {"ES 3, no samples, window apart: blit of texture 0 into the window", es3(), window(0, false), 1, 1,
       {kColourTexture}, {kStepBlit, 0, 1, -1}, kNone, -1},
      {"window renderbuffer attached, no samples: drawn into directly", bareEs2(), window(0, true), 1, 0,
       {kColourWindow}, kNone, kNone, -1},
      {"no blit, 4 samples: copied into a texture, drawn into the window", bareEs2(), window(4, false), 1, 1,
       {kColourRenderbuffer}, {kStepCopy, 0, -1, 0}, {kStepDraw, -1, 1, 0}, -1},
      {"factor 4 without blit: drawn down into the window", bareEs2(), windowSuper, 1, 1, {kColourTexture},
       {kStepDraw, -1, 1, 0}, kNone, -1},
      {"external target: drawn into directly", es3(), external, 1, 0, {kColourTexture}, kNone, kNone, 0},
      {"external, no texture targets: the second colour renderbuffer", noTargets, externalNoTargets, 1, 0,
       {kColourSecond}, kNone, kNone, 0},
      {"a layer's external texture attaches whatever the surface allows", noTargets, layer, 1, 0,
       {kColourTexture}, kNone, kNone, 0},
      {"external, 4 samples, no blit: copied into the external texture", bareEs2(), externalSampled, 1, 0,
       {kColourRenderbuffer}, {kStepCopy, 0, -1, 0}, kNone, 0},
      {"external, 4 samples, ES 3: blit into the external texture", es3(), externalSampled, 2, 0,
       {kColourRenderbuffer, kColourTexture}, {kStepBlit, 0, 1, -1}, kNone, 0},
      {"limited non-power-of-two, exact sizing, 100x60 external: copied", npotCaps, npot, 1, 1,
       {kColourTexture}, {kStepCopy, 0, -1, 1}, kNone, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChainPlan p = planFramebufferChain(c.caps, c.request);
    // Leaves the whole test on failure, so later rows are not run; the expectations below let the
    // loop go on.
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.framebuffers, c.framebuffers);
    EXPECT_EQ(p.textures, c.textures);
    // Walks all three slots, not just the planned count, so a framebuffer folded into the window
    // must have had its colour kind reset to -1.
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(p.colourKind[i], i < int32_t(c.colour.size()) ? c.colour[i] : -1) << "framebuffer " << i;
    }
    // Each comparison adds 0 or 1, giving the number of real steps the row expects.
    EXPECT_EQ(p.steps, (c.first.kind >= 0) + (c.second.kind >= 0));
    EXPECT_EQ(p.step[0], c.first);
    EXPECT_EQ(p.step[1], c.second);
    EXPECT_EQ(p.finalTexture, c.finalTexture);
  }
}

TEST(FramebufferPlan, StorageScaleAndSizes) {
  // Depth and stencil: packed where the driver has it, else apart; only
  // for offscreen targets that want them. Coverage with the coverage flag.
  ChainCapabilities apart = es3();
  apart.packedDepthStencil = false;
  // Four coverage samples with the flag set make the frame multisampled, which forces a copy,
  // while the colour itself stays single. Without the flag the same count would make the colour
  // multisampled too.
  ChainRequest coverage = window(0, false);
  coverage.format.coverageSamples = 4;
  coverage.format.coverage = true;
  ChainPlan p = planFramebufferChain(apart, coverage);
  EXPECT_TRUE(p.depth && p.stencil && !p.packedDepthStencil && p.coverage);
  EXPECT_TRUE(p.multisampled);
  EXPECT_FALSE(p.multisampledColour) << "coverage samples alone leave the colour single";
  EXPECT_TRUE(p.copyNeeded);
  p = planFramebufferChain(es3(), pooled());
  EXPECT_FALSE(p.depth || p.stencil || p.packedDepthStencil);
  ChainRequest wanting = pooled();
  wanting.depthStencilWanted = true;
  EXPECT_TRUE(planFramebufferChain(es3(), wanting).packedDepthStencil);

  // Supersampling doubles the buffer unless that passes the texture limit.
  ChainRequest big = window(0, false);
  // A factor of 4 still scales each side by 2: the factor switches supersampling on and does not
  // set its size. Doubling 3000 gives 6000, past 4096, so the whole-number quotient is used
  // instead.
  big.format.supersample = 4;
  p = planFramebufferChain(es3(), big);
  EXPECT_EQ(p.scale, 2.0f);
  EXPECT_EQ(p.bufferWidth, 640);
  EXPECT_EQ(p.bufferHeight, 400);
  big.width = 3000;
  big.height = 1000;
  p = planFramebufferChain(es3(), big);
  EXPECT_EQ(p.scale, 1.0f);  // 4096 / 3000
  EXPECT_EQ(p.bufferWidth, 3000);

  // Exact sizing: OES-only framebuffer objects when not offscreen, or a
  // known window renderbuffer.
  ChainCapabilities oes = es3();
  oes.nonOesFramebufferObject = false;
  EXPECT_TRUE(planFramebufferChain(oes, window(0, false)).exactSizing);
  EXPECT_FALSE(planFramebufferChain(oes, pooled()).exactSizing);
  EXPECT_FALSE(planFramebufferChain(es3(), window(0, false)).exactSizing);
  EXPECT_TRUE(planFramebufferChain(es3(), window(0, true)).exactSizing);

  // Storage: multiples of 32, powers of two first for other targets on
  // drivers that limit sizes, the window renderbuffer's own size when it
  // is attached; pooled objects' last texture at the object's size.
  struct Size {
    // Expected renderbuffer size, then texture 0, then the finished frame. Texture 0 stays 0 x 0
    // when the object creates no texture.
    const char* what;
    ChainCapabilities caps;
    ChainRequest request;
    int32_t rw, rh, t0w, t0h, ow, oh;
  };
  ChainCapabilities npot = es3();
  npot.limitedNpot = true;
  ChainRequest attached = window(0, true);
  // Neither side is a multiple of 32. Rounding by mistake would give 352 x 224, so the row catches
  // it.
  attached.drawableWidth = 330;
  attached.drawableHeight = 210;
  ChainRequest odd = pooled();  // 100 x 60
  ChainRequest superWindow = window(0, false);  // 320 x 200
  superWindow.format.supersample = 4;
  // In the last row 200 doubles to 400 and rounds up to 416. The frame ends in a blit, not a draw,
  // so the output is divided by the scale again: 416 / 2 = 208, which keeps the padding.
  const Size sizes[] = {
      {"pooled, 100x60", es3(), odd, 128, 64, 100, 60, 100, 60},
      {"pooled, limited sizes", npot, odd, 128, 64, 100, 60, 100, 60},
      {"window apart, 320x200", es3(), window(0, false), 320, 224, 320, 224, 320, 224},
      {"window renderbuffer attached: its size", bareEs2(), attached, 330, 210, 0, 0, 330, 210},
      {"supersampled window by blit: output back at its size", es3(), superWindow, 640, 416, 640, 416, 320, 208},
  };
  for (const Size& c : sizes) {
    SCOPED_TRACE(c.what);
    const ChainPlan q = planFramebufferChain(c.caps, c.request);
    EXPECT_EQ(q.renderbufferWidth, c.rw);
    EXPECT_EQ(q.renderbufferHeight, c.rh);
    EXPECT_EQ(q.textureWidth[0], c.t0w);
    EXPECT_EQ(q.textureHeight[0], c.t0h);
    EXPECT_EQ(q.outputWidth, c.ow);
    EXPECT_EQ(q.outputHeight, c.oh);
  }
  // An external target is not a window, so limited sizes round it to powers of two: 100 becomes
  // 128 and 60 becomes 64, both already multiples of 32.
  ChainRequest npotExternal = pooled();
  npotExternal.width = 100;
  npotExternal.height = 60;
  npotExternal.external = true;
  npotExternal.format.colourSamples = 4;
  p = planFramebufferChain(npot, npotExternal);
  EXPECT_EQ(p.renderbufferWidth, 128);
  EXPECT_EQ(p.renderbufferHeight, 64);

  // A zero or negative side returns the default plan before anything is chosen, so valid stays
  // false.
  for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, 10}}) {
    ChainRequest r = pooled();
    r.width = w;
    r.height = h;
    EXPECT_FALSE(planFramebufferChain(es3(), r).valid) << w << "x" << h;
  }
}

}  // namespace
}  // namespace tq::gles
