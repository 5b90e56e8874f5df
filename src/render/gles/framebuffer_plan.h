// The framebuffer chain of an offscreen framebuffer object: which
// framebuffers, textures and renderbuffers it is made of and the steps
// that finish a frame into its destination (the window, the object's last
// texture or an external texture), chosen from what the surface's driver
// offers. A pure function, so every driver's chain is tested as a table;
// OffscreenFramebuffer carries out the chains an ES 2/3 driver can have
// (blit, copy into a texture, texture draw). The APPLE resolve chain is
// planned here but only ever run on drivers that list it (none on this
// host). Storage sizes are planned without the renderbuffer slots a
// rebuild finds (lending a larger existing slot's size is the rebuild's,
// and OffscreenFramebuffer keeps its storage at the object's size).
#pragma once

#include <cstdint>

#include "surface/window/gl_surface.h"

namespace tq::gles {

// What the surface's probe found that the chain depends on, with the
// largest texture side.
struct ChainCapabilities : FramebufferCapabilities {
  int32_t maxTextureSize = 4096;
};

// The sample format of the level: colour samples S, coverage samples C,
// supersample factor F, the coverage flag.
struct ChainSampleFormat {
  int32_t colourSamples = 0, coverageSamples = 0, supersample = 0;
  bool coverage = false;
};

struct ChainRequest {
  int32_t width = 0, height = 0;
  bool windowTarget = false;
  bool windowRenderbufferKnown = false;  // attached (or being attached) by the surface
  bool offscreen = false;
  bool depthStencilWanted = false;
  bool external = false;
  bool attachAsTexture = false;   // the external texture attaches whatever the surface allows
  bool textureTargetFlag = false; // set by a layer target
  bool surfaceMultisample = false;  // the surface resolves its own samples
  int32_t drawableWidth = 0, drawableHeight = 0;  // the window renderbuffer's size
  ChainSampleFormat format;
};

// Step kinds.
inline constexpr int32_t kStepBlit = 0, kStepResolve = 1, kStepCopy = 2, kStepDraw = 3;
// Colour kinds of a framebuffer.
inline constexpr int32_t kColourTexture = 0, kColourRenderbuffer = 1, kColourWindow = 2,
                         kColourSecond = 3;

// A finishing step. A framebuffer index equal to the plan's framebuffer
// count is the window's framebuffer (or the surface's own); a texture
// index equal to the texture count is the external target; -1 is none.
struct ChainStep {
  int32_t kind = -1, source = -1, destination = -1, texture = -1;
  bool operator==(const ChainStep&) const = default;
};

struct ChainPlan {
  bool valid = false;  // false: a zero or negative size
  bool multisampled = false, multisampledColour = false;
  bool exactSizing = false, copyNeeded = false, textureTargetsAllowed = false;
  int32_t framebuffers = 0;
  // Per framebuffer: its colour kind and, for a texture, its index.
  int32_t colourKind[3] = {-1, -1, -1};
  int32_t colourTexture[3] = {-1, -1, -1};
  int32_t textures = 0;  // created by the object (the external one not counted)
  int32_t steps = 0;
  ChainStep step[2];
  bool secondColour = false;  // drawn into for an external texture that cannot be attached
  bool packedDepthStencil = false, depth = false, stencil = false, coverage = false;
  float scale = 1.0f;
  int32_t bufferWidth = 0, bufferHeight = 0;
  // Storage sizes: the renderbuffers', each texture's (up to 3) and the
  // finished frame's.
  int32_t renderbufferWidth = 0, renderbufferHeight = 0;
  int32_t textureWidth[3] = {0, 0, 0}, textureHeight[3] = {0, 0, 0};
  int32_t outputWidth = 0, outputHeight = 0;
  // Where the finished frame is: the last texture index (== textures for
  // the external target), -1 when it ends in a framebuffer's renderbuffer
  // or the window.
  int32_t finalTexture = -1;
};

ChainPlan planFramebufferChain(const ChainCapabilities& caps, const ChainRequest& request);

}  // namespace tq::gles
