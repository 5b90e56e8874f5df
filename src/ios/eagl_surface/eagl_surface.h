// EAGLSurface: the GLSurface of a stage view over an EAGL context and the
// view's CAEAGLLayer. It probes the driver (version, vendor, extensions),
// offers the format list, owns the window renderbuffer (storage from the
// layer) and, when a sample count is in use, a multisample framebuffer it
// resolves into the window renderbuffer by blit before presenting.
//
// EaglStageWindow is the platform window of a stage on this host: it makes
// the display context the renderer asks for (the software screen output
// for "cpu") and answers createGraphicsSurface with an EAGLSurface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "surface/image/pixel_buffer.h"
#include "platform/port/port.h"
#include "surface/window/gl_surface.h"
#include "surface/window/player_window.h"
#include "standin/eagl/eagl.h"
#include "standin/quartzcore/layer.h"

namespace tq::ios {

// Where an extension was found: 0 absent, 1 core, 2 ARB, 3 OES, 4 EXT,
// 5 NV, 6 APPLE (the first suffix, in that order, that the string lists).
int32_t extensionCode(const std::string& extensions, const char* name);

struct EaglCapabilities {
  int32_t major = 0, minor = 0;
  int32_t vendor = 1;  // 2 NVIDIA, 3 Qualcomm, 4 the tile GPUs, 5 ARM, 1 others
  int32_t framebufferObject = 0, multisample = 0, blit = 0, packedDepthStencil = 0,
          discard = 0, unpackSubimage = 0, bgra = 0, bgraTextureFormat = 0;
  // Coverage multisampling (colour and coverage sample counts apart), the
  // coverage-sample renderbuffers, the S3TC update extension (which clears
  // both BGRA flags), and the limited non-power-of-two texture rule of the
  // old tile GPUs.
  int32_t multisampleCoverage = 0, coverageSample = 0, s3tcUpdate = 0;
  bool limitedNpot = false;
  // The framebuffer fetch lookup as found; fetch is used only when NV.
  int32_t framebufferFetchFound = 0;
  bool framebufferFetch = false;
  bool discardOnPresent = false;
  int32_t maxLevel = 2;
  // The first and third option bytes of the first request.
  uint8_t optionFirst = 0, optionThird = 0;
};

// How the window's samples reach its renderbuffer at present: 0 by blit,
// 1 by the APPLE resolve (drivers below ES 3, or that cannot tell their
// version), -1 not at all (neither is available).
int32_t presentResolveKind(const EaglCapabilities& caps, bool appleResolveAvailable,
                           bool blitAvailable);

// One sample format the driver takes: colour samples S, coverage samples C,
// supersample factor F, the coverage flag, and the anti-aliasing level it
// serves.
struct SampleFormat {
  int32_t level = 0;
  int32_t colourSamples = 0, coverageSamples = 0, supersample = 0;
  bool coverage = false;
  bool operator==(const SampleFormat&) const = default;
};

// The level (0 to 3) a sample format serves.
int32_t sampleFormatLevel(int32_t colourSamples, int32_t coverageSamples);

// The two choice tables (index 0: the first, for targets other than the
// window; 1: the second, the window's), one slot per level 0 to 3. Slot 0
// of both is the plain format; empty slots above a filled one are copies of
// the slot below (with factor 4 and the level raised when supersampling is
// allowed and the level is within the maximum).
struct SampleChoiceRules {
  bool allowColour[2] = {false, true};    // multisampled colour, per table
  bool allowCoverage[2] = {false, false}; // coverage sampling, per table
  bool allowSupersampling = false;
  int32_t maxLevel = 2;
};
struct SampleChoiceTables {
  SampleFormat slot[2][4];
  bool filled[2][4] = {};
};
SampleChoiceTables chooseSampleFormats(const std::vector<SampleFormat>& list,
                                       const SampleChoiceRules& rules);

// What the offscreen framebuffer's chain reads of the probe; blitEntry
// says GL gave the blit entry point. Texture render targets are always
// allowed by the probe (only the test override refuses them).
FramebufferCapabilities framebufferCapabilitiesOf(const EaglCapabilities& caps, bool blitEntry);

// The probe over the driver's strings; false when the surface is unusable
// (no extension string, no framebuffer objects below ES 2). fetchAllowed
// false switches framebuffer fetch off (fixed-function tests).
// renderer is the GL renderer string (the non-power-of-two rule reads it).
bool probeCapabilities(const char* version, const char* vendor, const char* extensions,
                       EaglCapabilities& out, bool fetchAllowed = true,
                       const char* renderer = nullptr);

// The format list of a surface whose multisample maximum is maxSamples:
// RGBA8 and RGB565, each with 24/8 depth-stencil or none, at maxSamples
// (when at least 2) or 0 samples, without and with retained backing.
std::vector<PixelFormatRecord> eaglFormatList(int32_t maxSamples);

class EAGLSurface final : public GLSurface {
 public:
  // An ES 3 context (sharing nothing) and a layer of the size; null when
  // GL cannot be had or the size is not 1 to the renderbuffer maximum.
  static std::unique_ptr<EAGLSurface> create(int32_t width, int32_t height,
                                             std::string* why = nullptr);
  ~EAGLSurface() override;

  uint32_t takeRequest(SurfaceRequest& request, int32_t width, int32_t height) override;
  uint32_t requestChanges(const SurfaceRequest& request, int32_t width,
                          int32_t height) const override;
  bool takeChanged() override;
  const PixelFormatRecord* formats(int32_t kind, int32_t* count) override;
  int32_t maxLevel() const override { return caps_.maxLevel; }
  uint32_t selectionRules() const override { return 0; }
  bool needsFramebufferObject() const override { return true; }
  bool configure(int32_t kind, int32_t formatId) override;
  bool prepareFramebuffer() override;
  bool makeCurrent() override;
  uint32_t windowFramebuffer() const override {
    return windowMultisampled() ? sampleFramebuffer_ : framebuffer_;
  }
  bool windowMultisampled() const override { return samples_ > 0 && sampleFramebuffer_ != 0; }
  uint32_t presentedFramebuffer() const override { return framebuffer_; }
  void drawableSize(int32_t* width, int32_t* height) const override;
  bool presentRenderbuffer() override;
  void deleteStorage() override;
  int32_t glGeneration() const override { return caps_.major >= 3 ? 3 : 2; }
  bool hasExtension(const char* name) const override;
  int32_t sampleCount(int32_t level, bool window) const override;
  FramebufferCapabilities framebufferCapabilities() const override;
  // Tests: run the chains of drivers without blits or without texture
  // render targets on this driver.
  void overrideFramebufferCapabilities(bool noBlit, bool noTextureTargets) {
    noBlit_ = noBlit;
    noTextureTargets_ = noTextureTargets;
  }

  // Samples for the window storage, applied after the next present.
  void requestSamples(int32_t count);
  int32_t samples() const { return samples_; }
  const EaglCapabilities& capabilities() const { return caps_; }
  int32_t maxSamples() const { return maxSamples_; }
  // The sample formats the driver took (entry 0 the plain one) and the
  // choice tables over them under this surface's rules.
  const std::vector<SampleFormat>& sampleFormats() const { return sampleFormats_; }
  const SampleChoiceTables& sampleChoices() const { return choices_; }
  standin::eagl::EAGLContext* context() const { return eagl_.get(); }
  standin::quartzcore::CAEAGLLayer* layer() const { return layer_.get(); }

 private:
  EAGLSurface() = default;
  bool makeSampleStorage();
  void probeSampleFormats();
  void deleteSampleStorage();

  standin::Ref<standin::eagl::EAGLContext> eagl_;
  standin::Ref<standin::quartzcore::CAEAGLLayer> layer_;
  EaglCapabilities caps_;
  std::string extensions_;
  std::vector<PixelFormatRecord> formats_;
  std::vector<SampleFormat> sampleFormats_;
  SampleChoiceTables choices_;
  SurfaceRequest stored_;
  bool noBlit_ = false, noTextureTargets_ = false;
  bool haveRequest_ = false;
  bool changed_ = false;
  bool storageStale_ = true;
  int32_t width_ = 0, height_ = 0;
  int32_t maxSamples_ = 0;
  int32_t samples_ = 0, pendingSamples_ = -1;
  uint32_t framebuffer_ = 0, renderbuffer_ = 0;
  uint32_t sampleFramebuffer_ = 0, sampleColour_ = 0, sampleDepth_ = 0;
};

// The stage window of this host. renderer "cpu": createDisplayContext
// answers the software screen output (frames captured from the host's
// screen image into captureFolder when given); anything else answers null
// (the stage keeps its own capture context).
class EaglStageWindow : public DefaultPlayerWindow, private PixelLockOwner {
 public:
  // renderer "gl" answers the GPU context (drawn by the GL renderer with
  // `samples` per pixel), "direct" the direct one; without a capture folder
  // both hand each frame to the host's screen image (tq-app: the
  // descriptor's "gpu" and "direct" render modes).
  // A window made for a window host (host given) starts enabled.
  EaglStageWindow(std::string renderer, std::string captureFolder, int32_t samples = 4,
                  PlayerWindowHost* host = nullptr);
  DisplayContext* createDisplayContext(int32_t type, int32_t mode, int32_t width, int32_t height,
                                       int32_t viewWidth, int32_t viewHeight) override;
  GLSurface* createGraphicsSurface(int32_t width, int32_t height) override;
  // The window shown in full screen on a screen whose drawable is
  // `drawable` (pixels; one without area is reported as it is).
  void setFullScreenDrawable(const SRECT& drawable) {
    fullScreen_ = true;
    drawable_ = drawable;
  }
  bool isFullScreen() override { return fullScreen_; }
  SRECT drawableRect() override { return fullScreen_ ? drawable_ : SRECT(); }
  // The player's EAGL context, taken by the next software display context
  // this window makes when it is of ES 1.1 (else that context makes its
  // own); taken once.
  void lendContext(standin::Ref<standin::eagl::EAGLContext> context) { lent_ = std::move(context); }

 private:
  SpinLock& pixelLock() override { return lock_; }
  standin::Ref<standin::eagl::EAGLContext> lent_;
  bool fullScreen_ = false;
  SRECT drawable_;
  std::string renderer_;
  std::string folder_;
  int32_t samples_ = 4;
  SpinLock lock_;
};

}  // namespace tq::ios
