// GLSurface: the GL drawing surface a platform window makes over its view
// (PlayerWindow::createGraphicsSurface). Declared here, below the
// renderers, so the window can hand one out without knowing them; the GL
// display context (render/gles) drives it and the platform (ios/eagl_surface)
// implements it.
#pragma once

#include <cstdint>

namespace tq {

// One entry of a surface's format list.
struct PixelFormatRecord {
  int32_t red = 0, green = 0, blue = 0, alpha = 0;
  int32_t bitsPerPixel = 0, depth = 0, stencil = 0;
  int32_t samples = 0, supersample = 0;
  int32_t retained = 0;  // only the low byte counts
  int32_t id = 0;
};

// What the player asks of the surface: the window host's two values, shown
// in a window or offscreen, the colour and alpha bits it wants, the drawable
// size, and option bytes (the first and third of the last three become
// surface capabilities when the surface starts). force counts the request
// as changed even when it equals the stored one.
struct SurfaceRequest {
  int64_t hostValue1 = 0, hostValue2 = 0;
  bool window = true;
  bool offscreen = false;
  int32_t red = 8, green = 8, blue = 8, alpha = 8;
  int32_t width = 0, height = 0;
  uint8_t option = 0;
  bool force = false;
  uint8_t options[3] = {0, 0, 0};
};

// Change bits a surface answers when asked for its request: 0x01 and 0x02
// the host values (0x02 also the force flag and the first request), 0x04
// the window flag, 0x08 colour bits and option bytes, 0x10 offscreen,
// 0x20 the size, 0x80 failure.
inline constexpr uint32_t kSurfaceHostValue1Changed = 0x01;
inline constexpr uint32_t kSurfaceHostValue2Changed = 0x02;
inline constexpr uint32_t kSurfaceWindowChanged = 0x04;
inline constexpr uint32_t kSurfaceSizeChanged = 0x08;  // colour bits and options
inline constexpr uint32_t kSurfaceOffscreenChanged = 0x10;
inline constexpr uint32_t kSurfaceScaleChanged = 0x20;  // the drawable size
inline constexpr uint32_t kSurfaceFailed = 0x80;

// The change bits of next against stored (force included).
inline uint32_t surfaceRequestChanges(const SurfaceRequest& stored, const SurfaceRequest& next) {
  uint32_t bits = 0;
  if (next.hostValue1 != stored.hostValue1) bits |= kSurfaceHostValue1Changed;
  if (next.hostValue2 != stored.hostValue2 || next.force) bits |= kSurfaceHostValue2Changed;
  if (next.width != stored.width || next.height != stored.height) bits |= kSurfaceScaleChanged;
  if (next.window != stored.window) bits |= kSurfaceWindowChanged;
  if (next.offscreen != stored.offscreen) bits |= kSurfaceOffscreenChanged;
  if (next.red != stored.red || next.green != stored.green || next.blue != stored.blue ||
      next.alpha != stored.alpha || next.option != stored.option ||
      next.options[0] != stored.options[0] || next.options[1] != stored.options[1] ||
      next.options[2] != stored.options[2]) {
    bits |= kSurfaceSizeChanged;
  }
  return bits;
}

// Selection rules a surface imposes on format choice.
inline constexpr uint32_t kExactColour = 1;
inline constexpr uint32_t kExactAlpha = 2;
inline constexpr uint32_t kNoSupersample = 4;
inline constexpr uint32_t kNoRetainedBacking = 8;

// What the surface's driver offers that an offscreen framebuffer's chain
// depends on (the defaults: an ES 3 driver).
struct FramebufferCapabilities {
  bool blit = true;                  // glBlitFramebuffer (ES 3 or an extension)
  bool appleMultisample = false;     // multisampling came as the APPLE extension
  bool textureTargets = true;        // textures attach as colour targets
  bool limitedNpot = false;          // non-power-of-two textures are limited
  bool packedDepthStencil = true;
  bool coverageSamples = false;      // coverage-sample renderbuffers exist
  bool nonOesFramebufferObject = true;  // framebuffer objects other than the OES form
};

class GLSurface {
 public:
  virtual ~GLSurface() = default;

  // Fills the request; answers the change bits since the last call
  // (kSurfaceFailed when the surface cannot serve it).
  virtual uint32_t takeRequest(SurfaceRequest& request, int32_t width, int32_t height) = 0;
  // The change bits takeRequest would answer for the request at the size,
  // without taking it (nothing stored, no storage touched): the display
  // context asks this before deciding on a resize, which then takes it.
  // A surface that cannot tell answers 0 (no change).
  virtual uint32_t requestChanges(const SurfaceRequest& request, int32_t width,
                                  int32_t height) const {
    return 0;
  }
  // Reads and clears the surface's changed flag (set when the GL context
  // underneath was lost or replaced).
  virtual bool takeChanged() = 0;
  // The format list of a kind (0 window, 1 offscreen, 2 not on a window);
  // null or count 0 when there is none.
  virtual const PixelFormatRecord* formats(int32_t kind, int32_t* count) = 0;
  // Highest anti-aliasing level (0 to 2) and the selection rules.
  virtual int32_t maxLevel() const = 0;
  virtual uint32_t selectionRules() const = 0;
  // Every frame goes through an offscreen framebuffer first.
  virtual bool needsFramebufferObject() const = 0;

  // Configures the chosen format, then makes the storage. False on failure.
  virtual bool configure(int32_t kind, int32_t formatId) = 0;
  virtual bool prepareFramebuffer() = 0;
  // Makes the surface's GL context current on the calling thread.
  virtual bool makeCurrent() = 0;
  // The window's framebuffer name (the multisampled one while the window
  // has samples: frames are drawn there and resolved at present) and
  // drawable size (pixels).
  virtual uint32_t windowFramebuffer() const = 0;
  virtual bool windowMultisampled() const { return false; }
  // The single-sampled framebuffer holding the last presented frame (the
  // window's samples resolved into it): what copies of the window read,
  // as GL copies from no multisampled framebuffer.
  virtual uint32_t presentedFramebuffer() const { return windowFramebuffer(); }
  virtual void drawableSize(int32_t* width, int32_t* height) const = 0;
  // Shows the window renderbuffer. False on failure.
  virtual bool presentRenderbuffer() = 0;
  // Deletes the surface's renderbuffers and framebuffers.
  virtual void deleteStorage() = 0;

  // Colour samples of the anti-aliasing level (0 to 3) for the window's
  // framebuffer object (window true) or any other one, from the surface's
  // sample choice tables; -1 when the surface keeps none (the framebuffer
  // object then takes GL's maximum, at most 4, from level 1).
  virtual int32_t sampleCount(int32_t level, bool window) const { return -1; }

  virtual FramebufferCapabilities framebufferCapabilities() const { return {}; }

  // The GL generation (2 or 3) and the extension probe.
  virtual int32_t glGeneration() const = 0;
  virtual bool hasExtension(const char* name) const = 0;
};

}  // namespace tq
