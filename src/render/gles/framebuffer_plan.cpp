#include "render/gles/framebuffer_plan.h"

#include <algorithm>

namespace tq::gles {

namespace {

bool powerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

int32_t roundUpPowerOfTwo(int32_t v) {
  int64_t n = 1;
  while (n < v) n <<= 1;
  return n > 0x40000000 ? 0x40000000 : int32_t(n);
}

int32_t roundUp32(int32_t v) {
  const int64_t n = (int64_t(v) + 31) / 32 * 32;
  return n > 0x7fffffe0 ? 0x7fffffe0 : int32_t(n);
}

}  // namespace

ChainPlan planFramebufferChain(const ChainCapabilities& caps, const ChainRequest& r) {
  ChainPlan p;
  if (r.width <= 0 || r.height <= 0) return p;
  p.valid = true;
  const ChainSampleFormat& f = r.format;
  const int32_t factor = f.supersample;
  p.multisampled = f.colourSamples > 1 || f.coverageSamples > 1;
  p.multisampledColour = f.colourSamples > 1 || (f.coverageSamples > 1 && !f.coverage);
  const bool windowKnown = r.windowTarget && r.windowRenderbufferKnown;
  p.textureTargetsAllowed = r.attachAsTexture || r.textureTargetFlag || caps.textureTargets;
  // Old OES-only drivers size their storage exactly; the others only when
  // the window's renderbuffer dictates the size.
  p.exactSizing = (!r.offscreen && !caps.nonOesFramebufferObject) || windowKnown;
  if (factor > 1 || p.multisampled) {
    p.copyNeeded = p.multisampled;
  } else {
    p.copyNeeded = r.external && p.exactSizing && p.textureTargetsAllowed && caps.limitedNpot &&
                   (!powerOfTwo(r.width) || !powerOfTwo(r.height));
  }

  // The first framebuffer's colour.
  if (p.multisampledColour || (!r.external && !r.textureTargetFlag && !caps.textureTargets)) {
    p.colourKind[0] = kColourRenderbuffer;
  } else if (windowKnown) {
    p.colourKind[0] = kColourWindow;
  } else {
    p.colourKind[0] = kColourTexture;
    p.colourTexture[0] = p.textures++;
  }
  p.framebuffers = 1;
  auto newFramebuffer = [&](bool withTexture, bool window) {
    const int32_t i = p.framebuffers++;
    if (window) {
      p.colourKind[i] = kColourWindow;
    } else if (withTexture) {
      p.colourKind[i] = kColourTexture;
      p.colourTexture[i] = p.textures++;
    }
    return i;
  };
  auto add = [&](int32_t kind, int32_t source, int32_t destination, int32_t texture) {
    p.step[p.steps++] = ChainStep{kind, source, destination, texture};
  };
  // A window target that does not draw into the window's renderbuffer
  // itself must reach it by a step (the surfaces of this host attach none).
  const bool windowApart = r.windowTarget && p.colourKind[0] != kColourWindow;

  if (caps.blit) {
    if (factor > 1 || p.copyNeeded || windowApart) {
      const int32_t source = p.framebuffers - 1;
      add(kStepBlit, source, newFramebuffer(true, false), -1);
    }
  } else if (caps.appleMultisample) {
    if (p.copyNeeded) {
      const int32_t source = p.framebuffers - 1;
      add(kStepResolve, source, newFramebuffer(!windowKnown, windowKnown), -1);
    }
    if (factor >= 2 && p.textures > 0) {
      const int32_t texture = p.textures - 1;
      add(kStepDraw, -1, newFramebuffer(true, false), texture);
    }
  } else {
    const bool draw = factor > 1 || windowApart;
    // A draw reads a texture: a frame held in a renderbuffer is copied
    // into one first.
    const bool lastIsTexture = p.colourKind[p.framebuffers - 1] == kColourTexture;
    if (p.copyNeeded || (draw && !lastIsTexture)) {
      add(kStepCopy, p.framebuffers - 1, -1, p.textures++);
    }
    if (draw) {
      const int32_t texture = p.textures - 1;
      add(kStepDraw, -1, newFramebuffer(true, false), texture);
    }
  }

  // The last step ends in the window's framebuffer itself.
  if (p.framebuffers >= 2 && ((r.windowTarget && !caps.appleMultisample) ||
                              (r.surfaceMultisample && caps.appleMultisample))) {
    const int32_t last = p.framebuffers - 1;
    if (p.colourKind[last] == kColourTexture && p.colourTexture[last] == p.textures - 1) --p.textures;
    p.colourKind[last] = -1;
    p.colourTexture[last] = -1;
    --p.framebuffers;
  }

  if (r.external && p.textures > 0) {
    // The last texture is the external one (its index is now the count).
    --p.textures;
    p.secondColour = !p.textureTargetsAllowed;
    for (int32_t i = 0; i < p.framebuffers; ++i) {
      if (p.colourKind[i] == kColourTexture && p.colourTexture[i] == p.textures && p.secondColour) {
        p.colourKind[i] = kColourSecond;
      }
    }
    p.finalTexture = p.textures;
  } else if (!r.windowTarget) {
    p.finalTexture = p.textures - 1;
  }

  if (!r.offscreen || r.depthStencilWanted) {
    p.packedDepthStencil = caps.packedDepthStencil;
    p.depth = p.stencil = !caps.packedDepthStencil;
  }
  p.coverage = f.coverage;

  if (factor >= 2) {
    const int32_t larger = std::max(r.width, r.height);
    p.scale = 2.0f;
    if (int64_t(larger) * 2 > caps.maxTextureSize) p.scale = float(caps.maxTextureSize / larger);
  }
  p.bufferWidth = int32_t(float(r.width) * p.scale);
  p.bufferHeight = int32_t(float(r.height) * p.scale);

  // Renderbuffers: the buffer size, or the window renderbuffer's; other
  // targets at powers of two where the driver limits other sizes; storage
  // rounded up to multiples of 32 unless the window's size dictates it.
  int32_t rw = p.bufferWidth, rh = p.bufferHeight;
  if (windowKnown && r.drawableWidth > 0 && r.drawableHeight > 0) {
    rw = r.drawableWidth;
    rh = r.drawableHeight;
  }
  if (!r.windowTarget && caps.limitedNpot) {
    rw = roundUpPowerOfTwo(rw);
    rh = roundUpPowerOfTwo(rh);
  }
  if (!windowKnown) {
    rw = roundUp32(rw);
    rh = roundUp32(rh);
  }
  p.renderbufferWidth = rw;
  p.renderbufferHeight = rh;
  for (int32_t i = 0; i < p.textures && i < 3; ++i) {
    p.textureWidth[i] = i == 0 ? rw : p.bufferWidth;
    p.textureHeight[i] = i == 0 ? rh : p.bufferHeight;
  }
  if (p.textures > 0 && !r.external && !r.windowTarget) {
    p.textureWidth[p.textures - 1] = r.width;
    p.textureHeight[p.textures - 1] = r.height;
  }
  // The finished frame: the last texture, else the renderbuffers; back at
  // the object's size when supersampled and not drawn down by the last step.
  if (p.textures > 0) {
    p.outputWidth = p.textureWidth[p.textures - 1];
    p.outputHeight = p.textureHeight[p.textures - 1];
  } else {
    p.outputWidth = rw;
    p.outputHeight = rh;
  }
  const bool drawnDown = p.steps > 0 && p.step[p.steps - 1].kind == kStepDraw;
  if (factor > 1 && !drawnDown) {
    p.outputWidth = int32_t(float(p.outputWidth) / p.scale);
    p.outputHeight = int32_t(float(p.outputHeight) / p.scale);
  }
  return p;
}

}  // namespace tq::gles
