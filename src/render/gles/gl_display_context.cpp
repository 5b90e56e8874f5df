/*
 * Takes a window's OpenGL ES context from format choice to a shown frame. selectFormats picks a
 * pixel format per anti-aliasing level, applyFormat hands one to the surface and decides whether
 * drawing goes straight to the window framebuffer or through fbo_, and configure runs both and
 * sets live_, which gates the GL work. The bind, viewport and scissor setters share dirty_, so
 * code that changes GL state behind them must mark it dirty. The context's lock remembers its last
 * user, and present and acquire compare that with the current caller to learn whether GL state has
 * to be set again. initialise must succeed before drawing, and releaseContext returns the object
 * to the state before it.
 */
#include "render/gles/gl_display_context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/gles/blit_programs.h"
#include "render/gles/gl_errors.h"
#include "render/gles/gl_render_pixel_buffer.h"
#include "render/gles/offscreen_framebuffer.h"
#include "render/gles/screen_display_context.h"
#include "render/pixels/software_pixel_buffer.h"

namespace tq::gles {
namespace {

// Distance of one format from the wanted one. Shortfall and excess are kept apart because
// strictlyBetter ranks a missing bit ahead of a surplus one within the same channel group.
struct Metrics {
  int32_t colourShort = 9999, colourExcess = 9999, alphaShort = 9999, alphaExcess = 9999;
  int32_t stencilShort = 9999, stencilExcess = 9999, depthShort = 9999, depthExcess = 9999;
  int32_t samples = 0, supersample = 0;
  bool retained = false;
};

// Adds to the running sums and never resets them, so the three colour channels share one pair.
// Wanting 8/8/8 from a 5/6/5 format gives a shortfall of 3 + 2 + 3 = 8 and an excess of 0.
void gap(int32_t want, int32_t have, int32_t& shortfall, int32_t& excess) {
  if (have < want) shortfall += want - have;
  if (have > want) excess += have - want;
}

// Level 0 takes only plain formats. The higher levels take a format by its sample count, or by its
// supersample value when the samples are too few: at level 1, 4 samples with supersample 0 pass,
// and so do 1 sample with supersample 2, but 1 with 0 does not.
bool levelAccepts(int32_t level, int32_t samples, int32_t supersample) {
  switch (level) {
    case 0: return samples <= 0 && supersample <= 0;
    case 1:
      return (samples >= 2 && samples <= 4 && supersample <= 5) ||
             (samples <= 1 && supersample >= 2 && supersample <= 5);
    default:
      return (samples >= 4 && samples <= 16 && supersample <= 16) ||
             (samples <= 3 && supersample >= 6 && supersample <= 16);
  }
}

// True when the record's metrics beat the best's in the first that differs.
bool strictlyBetter(const Metrics& r, const Metrics& b) {
  const int32_t a[8] = {r.colourShort, r.colourExcess, r.alphaShort, r.alphaExcess,
                        r.stencilShort, r.stencilExcess, r.depthShort, r.depthExcess};
  const int32_t c[8] = {b.colourShort, b.colourExcess, b.alphaShort, b.alphaExcess,
                        b.stencilShort, b.stencilExcess, b.depthShort, b.depthExcess};
  for (int i = 0; i < 8; ++i) {
    if (a[i] != c[i]) return a[i] < c[i];
  }
  // Equal metrics are not better, which is what lets the earlier record keep its place in
  // choosePixelFormat.
  return false;
}

}  // namespace

// A single pass that first drops records breaking a hard rule, then compares each survivor with
// the best so far. The order of the comparisons is the priority: retained backing, then sample
// counts (above level 0 only), then the bit distances.
int32_t choosePixelFormat(const PixelFormatRecord* records, int32_t count, int32_t level,
                          const FormatWants& wants) {
  if (!records || count <= 0) return -1;
  int32_t bestIndex = -1;
  Metrics best;
  for (int32_t i = 0; i < count; ++i) {
    const PixelFormatRecord& f = records[i];
    Metrics m{0, 0, 0, 0, 0, 0, 0, 0};
    gap(wants.red, f.red, m.colourShort, m.colourExcess);
    gap(wants.green, f.green, m.colourShort, m.colourExcess);
    gap(wants.blue, f.blue, m.colourShort, m.colourExcess);
    gap(wants.alpha, f.alpha, m.alphaShort, m.alphaExcess);
    gap(wants.stencil, f.stencil, m.stencilShort, m.stencilExcess);
    gap(wants.depth, f.depth, m.depthShort, m.depthExcess);
    m.samples = f.samples;
    m.supersample = f.supersample;
    m.retained = (f.retained & 0xff) != 0;
    if ((wants.rules & kExactColour) && (m.colourShort || m.colourExcess)) continue;
    if ((wants.rules & kExactAlpha) && (m.alphaShort || m.alphaExcess)) continue;
    // Wanted depth or stencil must exist, but its size is only a preference: asking for 24 depth
    // bits still admits a 16-bit format, with a shortfall of 8.
    if (wants.stencil > 0 && f.stencil <= 0) continue;
    if (wants.depth > 0 && f.depth <= 0) continue;
    if ((wants.rules & kNoSupersample) && f.supersample != 0) continue;
    if (!levelAccepts(level, f.samples, f.supersample)) continue;
    if ((wants.rules & kNoRetainedBacking) && m.retained) continue;
    if (bestIndex < 0) {
      bestIndex = i;
      best = m;
      continue;
    }
    // A retained format displaces a non-retained one whatever their bits, and the reverse never
    // happens. Under kNoRetainedBacking no retained record gets this far.
    if (m.retained != best.retained) {
      if (m.retained) {
        bestIndex = i;
        best = m;
      }
      continue;
    }
    if (level > 0) {
      // Up to 3 samples, more is better and settles the choice at once. Two differing counts that
      // are both 4 or more fall through, so that supersample is weighed before them.
      if (m.samples != best.samples) {
        if (best.samples <= 3 && m.samples > best.samples) {
          bestIndex = i;
          best = m;
          continue;
        }
        if (m.samples <= 3 && m.samples < best.samples) continue;
      }
      if (m.supersample != best.supersample) {
        if (m.supersample > best.supersample) {
          bestIndex = i;
          best = m;
        }
        continue;
      }
      if (m.samples != best.samples) {
        // Both counts are at least 4 here and supersample is equal. With supersample 0 at level 2,
        // a best of 4 samples loses to 8, since 0 >= 8 is false and more wins; with supersample 16
        // the 4 samples would stay.
        bool fewer = level == 1 || best.supersample >= m.samples;
        if (fewer ? m.samples < best.samples : m.samples > best.samples) {
          bestIndex = i;
          best = m;
        }
        continue;
      }
    }
    if (strictlyBetter(m, best)) {
      bestIndex = i;
      best = m;
    }
  }
  return bestIndex;
}

// Factors below 2 give level 0, 2 gives 1 and anything larger gives 2, before the cap: factor 4
// with maxLevel 1 gives 1. A negative maxLevel counts as 0, which keeps the clamp's bounds in
// order.
int32_t antiAliasLevelFor(int32_t factor, int32_t maxLevel) {
  int32_t level = factor < 2 ? 0 : (factor == 2 ? 1 : 2);
  return std::clamp(level, 0, std::max(maxLevel, 0));
}

int64_t framebufferFitScore(bool offscreen, int32_t width, int32_t height, int32_t entryWidth,
                            int32_t entryHeight) {
  if (offscreen) return 0;
  // Content-made sizes: none beyond any GL texture limit fits (and the
  // products below stay far inside 64 bits).
  constexpr int32_t kLimit = 1 << 20;
  if (width <= 0 || height <= 0 || entryWidth <= 0 || entryHeight <= 0 || width > kLimit ||
      height > kLimit || entryWidth > kLimit || entryHeight > kLimit) {
    return INT64_MAX;
  }
  int64_t w = width, h = height, ew = entryWidth, eh = entryHeight;
  // A spare pixel costs 1 and a missing one costs 2, and an exact fit scores 0. For a 100x100
  // request, a 200x100 entry scores 60000 - 10000 - 40000 = 10000, and a 50x100 entry scores 30000
  // - 10000 - 10000 = 10000 although it is only 5000 pixels short.
  return 3 * std::max(w, ew) * std::max(h, eh) - w * h - 2 * ew * eh;
}

GLDisplayContext::GLDisplayContext(std::unique_ptr<GLSurface> surface, int32_t width,
                                   int32_t height, GLDisplayHost* host, const GlApi* gl)
    : surface_(std::move(surface)),
      host_(host ? host : &fallbackHost_),
      gl_(gl ? gl : &GlApi::real()) {
  // A surface that refuses the first request is dropped, and the object lives on without one;
  // later calls test surface_ for this.
  if (surface_ && (surface_->takeRequest(request_, width, height) & kSurfaceFailed)) {
    surface_.reset();
  }
  if (surface_) needsFbo_ = surface_->needsFramebufferObject();
  blit_ = std::make_unique<BlitPrograms>(this);
  if (width > 0 && height > 0) {
    drawableWidth_ = width;
    drawableHeight_ = height;
    // Only the scales are set here; the offsets -1 and 1 come from the member's initial value.
    view_[0] = 2.0f / static_cast<float>(width);
    view_[1] = -2.0f / static_cast<float>(height);
  }
}

// Resources go first, while the surface can still make its GL context current for the deletions.
// Pixels are not read back, since nothing will restore them.
GLDisplayContext::~GLDisplayContext() {
  releaseContext(false);
  pool_.clear();
  fbo_.reset();
  blit_.reset();
  surface_.reset();
}

bool GLDisplayContext::makeCurrent() { return live_ && surface_ && surface_->makeCurrent(); }

// Tries the texture as a framebuffer attachment first, then draws it into a temporary RGBA texture
// and reads that. It takes no lock itself, and it leaves the framebuffer binding, viewport and
// scissor changed, hence the dirty marks on both paths.
bool GLDisplayContext::readTexture(GLuint texture, int32_t width, int32_t height, uint8_t* rgba) {
  if (!live_ || !makeCurrent()) return false;
  const bool attached = TextureContext::readTexture(texture, width, height, rgba);
  markAllDirty();
  if (attached) return true;
  // Not a colour attachment (alpha only): drawn into one that is; the copy
  // program writes the sampled R, G, B, A unchanged.
  const GlApi& gl = *gl_;
  GLuint copy = 0, fbo = 0;
  gl.genTextures(1, &copy);
  gl.genFramebuffers(1, &fbo);
  bool ok = copy && fbo;
  if (ok) {
    gl.bindTexture(kGlTexture2D, copy);
    gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(kGlRgba), width, height, 0, kGlRgba, kGlUnsignedByte,
                  nullptr);
    gl.bindTexture(kGlTexture2D, 0);
    gl.bindFramebuffer(kGlFramebuffer, fbo);
    gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, copy, 0);
    ok = gl.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
  }
  if (ok) {
    gl.viewport(0, 0, width, height);
    // A leftover scissor, blend or colour mask would alter the copied texels, so all three are
    // neutralised before the draw.
    gl.disable(kGlScissorTest);
    gl.disable(kGlBlend);
    gl.colorMask(1, 1, 1, 1);
    ok = blit_->drawTexture(texture);
  }
  if (ok) {
    gl.pixelStorei(kGlPackAlignment, 4);
    gl.readPixels(0, 0, width, height, kGlRgba, kGlUnsignedByte, rgba);
  }
  // The temporaries are unbound and deleted on failure too; a name that was never generated is
  // still 0 and is skipped.
  gl.bindFramebuffer(kGlFramebuffer, 0);
  if (fbo) gl.deleteFramebuffers(1, &fbo);
  if (copy) gl.deleteTextures(1, &copy);
  scissorOn_ = false;
  markAllDirty();
  return ok && gl.getError() == kGlNoError;
}

bool GLDisplayContext::canSetRowLength() const {
  return glGeneration() >= 3 || hasExtension("GL_EXT_unpack_subimage");
}

// With reconfigure false the level is only stored, and applyFormat copies it into level_ when a
// format is next applied. antiAliasLevel() therefore keeps answering the old level until then.
bool GLDisplayContext::setAntiAliasLevel(int32_t factor, bool reconfigure) {
  int32_t level = antiAliasLevelFor(factor, surface_ ? surface_->maxLevel() : 0);
  if (level == requestedLevel_) return true;
  requestedLevel_ = level;
  return reconfigure ? configure(false, true) : true;
}

// Fills chosen_ and records_ for each level in one go, with -1 for levels above the surface's
// maximum. The matching records are copied, so applyFormat does not need the surface's list again.
bool GLDisplayContext::selectFormats() {
  chosenKind_ = request_.offscreen ? 1 : (request_.window ? 0 : 2);
  int32_t count = 0;
  const PixelFormatRecord* list = surface_->formats(chosenKind_, &count);
  if (!list || count <= 0) {
    if (surface_->takeChanged()) host_->reportGpuFailure();
    chosenKind_ = -1;
    return false;
  }
  FormatWants wants;
  wants.red = request_.red;
  wants.green = request_.green;
  wants.blue = request_.blue;
  wants.alpha = request_.alpha;
  wants.rules = surface_->selectionRules();
  if (host_->wantsDepthStencil()) {
    wants.depth = 24;
    wants.stencil = 8;
  }
  int32_t maxLevel = std::clamp(surface_->maxLevel(), 0, 2);
  for (int32_t level = 0; level < 3; ++level) {
    chosen_[level] = level <= maxLevel ? choosePixelFormat(list, count, level, wants) : -1;
    if (chosen_[level] >= 0) records_[level] = list[chosen_[level]];
  }
  // The offscreen choice is made at level 0 whatever the requested level, because applyFormat
  // passes the anti-aliasing to the framebuffer object instead. It is essential only when the
  // surface cannot be drawn into directly.
  int32_t offCount = 0;
  const PixelFormatRecord* offList = surface_->formats(1, &offCount);
  chosenOffscreen_ = choosePixelFormat(offList, offCount, 0, wants);
  if (chosenOffscreen_ >= 0) offscreenRecord_ = offList[chosenOffscreen_];
  if (chosenOffscreen_ < 0 && needsFbo_) {
    chosenKind_ = -1;
    return false;
  }
  return true;
}

// Draws directly when the surface allows it and a format was found for the level; otherwise the
// surface gets the offscreen record and fbo_ carries the level, depth and stencil. level_ indexes
// the three-entry arrays, which holds because antiAliasLevelFor answers 0 to 2.
bool GLDisplayContext::applyFormat() {
  if (chosenKind_ < 0) return true;
  level_ = requestedLevel_;
  if (!needsFbo_ && chosen_[level_] >= 0) {
    fbo_.reset();
    retained_ = (records_[level_].retained & 0xff) != 0;
    throughFbo_ = false;
    return surface_->configure(chosenKind_, records_[level_].id);
  }
  if (!fbo_) fbo_ = std::make_unique<OffscreenFramebuffer>(this);
  fbo_->configure(drawableWidth_, drawableHeight_, false, level_, host_->wantsDepthStencil());
  retained_ = (offscreenRecord_.retained & 0xff) != 0;
  throughFbo_ = true;
  return surface_->configure(chosenKind_, offscreenRecord_.id);
}

// live_ becomes true only once the storage exists and the GL context is current, so a failure at
// an earlier step after a release leaves the context unusable instead of half set up.
// releaseContext takes the lock by itself before this call does.
bool GLDisplayContext::configure(bool select, bool releaseFirst) {
  if (releaseFirst) releaseContext();
  std::lock_guard<DisplayContextLock> hold(lock());
  lock().recordUser(kKindConfigure, this);
  if (!surface_) return false;
  if (select && !selectFormats()) return false;
  if (!applyFormat()) return false;
  if (surface_->prepareFramebuffer() && surface_->makeCurrent()) {
    live_ = true;
    return true;
  }
  if (surface_->takeChanged()) host_->reportGpuFailure();
  return false;
}

// The level is stored before configure so that the format is chosen and applied with it. Resources
// are restored last, when the context is live and the target bound; if that fails the answer is
// false although live_ is already true.
bool GLDisplayContext::initialise(int32_t antiAliasFactor) {
  if (!surface_) return false;
  setAntiAliasLevel(antiAliasFactor, false);
  if (surface_->takeRequest(request_, drawableWidth_, drawableHeight_) & kSurfaceFailed) {
    return false;
  }
  if (!configure(true, true)) return false;
  FormatOptions options;
  // Extensions are asked for only after configure has made the GL context current, and the table
  // must be ready before restoreAll at the end.
  options.bgra = hasExtension("GL_APPLE_texture_format_BGRA8888");
  formats_ = FormatTable(options);
  std::lock_guard<DisplayContextLock> hold(lock());
  if (!bindRenderTarget(true, nullptr, true)) return false;
  markAllDirty();
  setScissor(nullptr);
  clearBackground();
  updateDrawableSize();
  if (gl_->getString) {
    auto text = [&](GLenum name) {
      // glGetString may answer null, which must not reach the std::string constructor.
      const uint8_t* s = gl_->getString(name);
      return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("unknown");
    };
    host_->stringMetric(".platform.gpu.kind", "opengles2");
    host_->stringMetric(".platform.gpu.vendor", text(kGlVendor));
    host_->stringMetric(".platform.gpu.renderer", text(kGlRenderer));
    host_->stringMetric(".platform.gpu.version", text(kGlVersion));
    host_->stringMetric(".platform.gpu.shadinglanguageversion", text(0x8B8C));
  }
  return restoreAll();
}

void GLDisplayContext::releaseContext(bool keepPixels) {
  std::lock_guard<DisplayContextLock> hold(lock());
  lock().recordUser(kKindConfigure, this);
  // GL deletes names in whichever context is current, so this one has to be current before the
  // resources go.
  if (live_) makeCurrent();
  releaseAll(keepPixels && live_);  // a context already released has nothing to read
  // Pool entries lose their GL objects but stay in the pool, and acquireFramebuffer can hand them
  // out again after configuring them.
  for (auto& f : pool_) f->releaseGL();
  // The selection does not outlast the storage: applyFormat configures nothing while this is -1.
  chosenKind_ = -1;
  if (live_ && surface_) surface_->deleteStorage();
  live_ = false;
  throughFbo_ = false;
  boundFramebuffer_ = 0;
  markAllDirty();
}

// The request is taken first, since its change bits decide how much is redone: 0 skips configure
// altogether, while 8 and 40 configure in place without releasing the GL objects. A zero or
// negative size leaves the previous drawable size standing.
bool GLDisplayContext::resizeCommon(int32_t width, int32_t height) {
  if (!surface_) return false;
  uint32_t change = surface_->takeRequest(request_, width, height);
  if (change & kSurfaceFailed) return false;
  if (width > 0 && height > 0) {
    drawableWidth_ = width;
    drawableHeight_ = height;
  }
  if (change != 0) {
    bool select = (change & ~kSurfaceScaleChanged) != 0;
    bool releaseFirst = change != 8 && change != 40;
    if (!configure(select, releaseFirst)) return false;
    if (change != 8 && change != 32 && change != 40) restoreAll();
  }
  std::lock_guard<DisplayContextLock> hold(lock());
  if (!live_) return false;
  if (width > 0 && height > 0) {
    bindRenderTarget(true, nullptr, true);
    markAllDirty();
    setScissor(nullptr);
  }
  // glClear obeys the scissor, which is why it was switched off above. The surface's own drawable
  // size is read only afterwards and may replace the requested one.
  clearBackground();
  updateDrawableSize();
  return true;
}

// Scales and offsets map window pixels to clip space with y flipped. At width 800 the scale is
// 0.0025, so x = 0 gives -1, 400 gives 0 and 800 gives 1, while y = 0 gives 1 at the top. A
// non-positive size from the surface changes nothing.
void GLDisplayContext::updateDrawableSize() {
  if (!surface_) return;
  int32_t w = 0, h = 0;
  surface_->drawableSize(&w, &h);
  if (w > 0 && h > 0) {
    drawableWidth_ = w;
    drawableHeight_ = h;
    view_[0] = 2.0f / static_cast<float>(w);
    view_[1] = -2.0f / static_cast<float>(h);
    view_[2] = -1.0f;
    view_[3] = 1.0f;
  }
}

// The viewport arguments matter only when drawing directly; on the framebuffer object's path they
// are ignored. A pending copy request is also used up only on that path, once, and before the bind
// it belongs to.
bool GLDisplayContext::bindRenderTarget(bool resize, const SRECT* viewport, bool setVp) {
  if (!live_) return false;
  if (throughFbo_ && fbo_) {
    if (resize) {
      fbo_->configure(drawableWidth_, drawableHeight_, false, level_, host_->wantsDepthStencil());
    }
    if (copyRequested_) {
      fbo_->requestCopy(copyRequest_);
      copyRequested_ = false;
    }
    return fbo_->bind();
  }
  bindFramebuffer(surface_->windowFramebuffer());
  if (setVp) {
    if (viewport) setViewport(*viewport, 1.0f);
    else setViewportSize(drawableWidth_, drawableHeight_, 1.0f);
  }
  return true;
}

void GLDisplayContext::bindFramebuffer(GLuint name) {
  if (!live_) return;
  // Skipping the call is right only while boundFramebuffer_ matches GL, so code binding a
  // framebuffer directly has to set kDirtyFramebuffer.
  if (name == boundFramebuffer_ && !(dirty_ & kDirtyFramebuffer)) return;
  gl_->bindFramebuffer(kGlFramebuffer, name);
  boundFramebuffer_ = name;
  dirty_ &= ~kDirtyFramebuffer;
}

// GL may give a deleted framebuffer's name to a new one. Without the dirty bit, bindFramebuffer
// would take the new object for the one already bound and skip the bind.
void GLDisplayContext::forgetFramebuffer(GLuint name) {
  if (name == boundFramebuffer_) dirty_ |= kDirtyFramebuffer;
}

void GLDisplayContext::setViewport(const SRECT& rect, float scale) {
  if (!live_) return;
  // The scale does not touch the rectangle sent to GL here. It is kept for setScissor, which
  // multiplies by it, and the dirty bit makes the next setScissor recompute even for an unchanged
  // rectangle.
  if (scale != viewportScale_) {
    viewportScale_ = scale;
    dirty_ |= kDirtyScale;
  }
  if (!(rect == viewport_)) {
    viewport_ = rect;
    dirty_ |= kDirtyViewport;
  }
  gl_->viewport(rect.xmin, rect.ymin, rect.xmax - rect.xmin, rect.ymax - rect.ymin);
  dirty_ &= ~kDirtyViewport;
}

void GLDisplayContext::setViewportSize(int32_t width, int32_t height, float scale) {
  SRECT r;
  r.xmin = 0;
  r.xmax = width;
  r.ymin = 0;
  r.ymax = height;
  setViewport(r, scale);
}

void GLDisplayContext::setLogicalSize(int32_t width, int32_t height, bool on) {
  logicalWidth_ = width;
  logicalHeight_ = height;
  logicalScaling_ = on;
}

// Null turns clipping off, whereas an empty rectangle turns it on with a zero area, so that
// nothing is drawn. The early return needs both the scissor and the scale bit clear.
void GLDisplayContext::setScissor(const SRECT* rect) {
  if (!live_) return;
  bool on = rect != nullptr;
  bool clean = !(dirty_ & (kDirtyScale | kDirtyScissor));
  if (clean && on == scissorOn_ && (!on || *rect == scissor_)) return;
  if (!on) {
    gl_->disable(kGlScissorTest);
    scissorOn_ = false;
    dirty_ &= ~(kDirtyScale | kDirtyScissor);
    return;
  }
  scissor_ = *rect;
  scissorOn_ = true;
  scissorEmpty_ = rect->isEmpty();
  double x0 = rect->xmin, x1 = rect->xmax, y0 = rect->ymin, y1 = rect->ymax;
  if (scissorEmpty_) x0 = x1 = y0 = y1 = 0;
  if (logicalScaling_ && logicalWidth_ != 0 && logicalHeight_ != 0 && !scissorEmpty_) {
    double sx = static_cast<double>(drawableWidth_) / logicalWidth_;
    double sy = static_cast<double>(drawableHeight_) / logicalHeight_;
    // The edges are rounded, not the width, so rectangles that share an edge still share it after
    // scaling. With a logical width of 300 on a drawable of 400, 10 to 50 becomes 13 to 67.
    x0 = std::nearbyint(x0 * sx);
    x1 = std::nearbyint(x1 * sx);
    y0 = std::nearbyint(y0 * sy);
    y1 = std::nearbyint(y1 * sy);
  }
  double s = viewportScale_;
  gl_->enable(kGlScissorTest);
  gl_->scissor(static_cast<GLint>(x0 * s), static_cast<GLint>(y0 * s),
               static_cast<GLsizei>((x1 - x0) * s), static_cast<GLsizei>((y1 - y0) * s));
  dirty_ &= ~(kDirtyScale | kDirtyScissor);
}

void GLDisplayContext::clearBackground() {
  if (!live_) return;
  uint32_t rgb = surface_ ? 0 : 0;
  rgb = host_->stageColour();
  float r = static_cast<float>((rgb >> 16) & 0xff) / 255.0f;
  float g = static_cast<float>((rgb >> 8) & 0xff) / 255.0f;
  float b = static_cast<float>(rgb & 0xff) / 255.0f;
  float a = 1.0f;
  if (host_->displayMode() == 5) r = g = b = a = 0.0f;
  // glClear obeys the colour mask, so a mask left by earlier drawing would keep channels from
  // being cleared.
  gl_->colorMask(1, 1, 1, 1);
  gl_->clearColor(r, g, b, a);
  gl_->clear(kGlColorBufferBit);
}

// Colour is cleared in any case, depth and stencil on request. The write masks are opened first
// because glClear honours them, and the depth test stays enabled with an always-passing function
// afterwards.
void GLDisplayContext::clearTarget(bool depth, bool stencil, int32_t stencilValue, float r,
                                   float g, float b, float a, float depthValue) {
  if (!live_) return;
  gl_->colorMask(1, 1, 1, 1);
  gl_->clearColor(r, g, b, a);
  GLbitfield bits = kGlColorBufferBit;
  if (depth) {
    gl_->enable(kGlDepthTest);
    gl_->depthFunc(kGlAlways);
    gl_->depthMask(1);
    gl_->clearDepthf(depthValue);
    bits |= kGlDepthBufferBit;
  }
  if (stencil) {
    gl_->stencilMask(0xff);
    gl_->clearStencil(stencilValue);
    bits |= kGlStencilBufferBit;
  }
  gl_->clear(bits);
}

// Sets the state that another user of the context may have changed back to fixed values.
// Framebuffer binding and viewport are not touched in GL; they are only marked dirty, so the next
// bind issues them again.
void GLDisplayContext::resetGLState() {
  if (!live_) return;
  int units = directKind() ? 3 : 16;
  for (int i = 0; i < units; ++i) {
    gl_->activeTexture(kGlTexture0 + static_cast<GLenum>(i));
    gl_->bindTexture(kGlTexture2D, 0);
    gl_->texParameteri(kGlTexture2D, kGlTextureMagFilter, directKind() ? kGlNearest : kGlLinear);
    gl_->texParameteri(kGlTexture2D, kGlTextureMinFilter,
                       directKind() ? kGlNearest : kGlNearestMipmapLinear);
  }
  gl_->useProgram(0);
  gl_->disable(kGlBlend);
  gl_->cullFace(kGlBack);
  gl_->disable(kGlCullFace);
  gl_->depthFunc(kGlLess);
  // Depth writes stay off after a reset, so a later depth clear depends on clearTarget turning
  // them on.
  gl_->depthMask(0);
  gl_->disable(kGlDepthTest);
  gl_->stencilMask(0xffffffffu);
  gl_->disable(kGlStencilTest);
  gl_->disable(kGlScissorTest);
  scissorOn_ = false;
  // The loop leaves the last unit active; later texture binds expect unit 0.
  gl_->activeTexture(kGlTexture0);
  gl_->colorMask(1, 1, 1, 1);
  gl_->bindBuffer(kGlElementArrayBuffer, 0);
  gl_->bindBuffer(kGlArrayBuffer, 0);
  GLint attribs = 0;
  gl_->getIntegerv(kGlMaxVertexAttribs, &attribs);
  for (GLint i = 0; i < attribs && i < 64; ++i) gl_->disableVertexAttribArray(static_cast<GLuint>(i));
  markAllDirty();
}

GLenum GLDisplayContext::drainErrors() {
  if (!live_) return kGlNoError;
  return drainGlErrors(*gl_, host_);
}

int32_t GLDisplayContext::maxTextureSize() {
  if (maxTextureSize_ > 0) return maxTextureSize_;
  if (!live_) return 0;
  GLint size = 0;
  gl_->getIntegerv(kGlMaxTextureSize, &size);
  // Only a positive answer is kept, so a query that fails is tried again next time. Once known,
  // the size is answered even when the context is not live.
  if (size > 0) maxTextureSize_ = size;
  return size > 0 ? size : 0;
}

std::string GLDisplayContext::describeDriver() {
  std::string out = "OpenGLES2,";
  std::lock_guard<DisplayContextLock> hold(lock());
  if (!live_ || !makeCurrent() || !gl_->getString) return out;
  // Recording this kind makes the next present see a foreign user and reset the GL state.
  lock().recordUser(kKindDriver, this);
  const uint8_t* r = gl_->getString(kGlRenderer);
  const uint8_t* v = gl_->getString(kGlVersion);
  out += r ? reinterpret_cast<const char*>(r) : "unknown";
  out += ",";
  out += v ? reinterpret_cast<const char*>(v) : "unknown";
  return out;
}

void GLDisplayContext::present() {
  if (!request_.window) return;
  host_->beginSpan(".rend.screen", true);
  {
    std::lock_guard<DisplayContextLock> hold(lock());
    // The previous user has to be read before recordUser overwrites it, or the comparison below
    // would always find this context.
    const void* previousUser = lock().userObject();
    int32_t previousKind = lock().userKind();
    lock().recordUser(kKindFrame, this);
    bool reset = previousKind != kKindFrame || previousUser != this;
    bool ok = live_ && makeCurrent() && bindRenderTarget(false, nullptr, true);
    if (ok && throughFbo_ && fbo_) {
      // The frame is composed over what was drawn into the framebuffer
      // object, then shown.
      if (reset) resetGLState();
      beginCompose();
      compose();
      int32_t w = 0, h = 0;
      surface_->drawableSize(&w, &h);
      // Resolves the composed frame into the window's framebuffer at the surface's current size. A
      // failure here skips both the error drain and the swap, yet the outer span is still closed.
      ok = fbo_->finish(surface_->windowFramebuffer(), w, h, surface_->windowMultisampled());
      reset = false;
    } else if (ok) {
      if (reset) resetGLState();
      beginCompose();
      compose();
    }
    if (ok) {
      drainErrors();
      host_->beginSpan(".rend.gl.swap", false);
      surface_->presentRenderbuffer();
      host_->endSpan(".rend.gl.swap");
    }
  }
  host_->endSpan(".rend.screen");
}

std::unique_ptr<OffscreenFramebuffer> GLDisplayContext::acquireFramebuffer(bool offscreen,
                                                                           int32_t width,
                                                                           int32_t height,
                                                                           int32_t level) {
  int32_t winner = -1;
  // Scores from this value up count as no fit, which rules out the INT64_MAX entries. Comparison
  // is strict, so the first of equal entries wins; for offscreen requests that is the first
  // offscreen entry, as they all score 0.
  int64_t bestScore = 0xfffffff;
  for (size_t i = 0; i < pool_.size(); ++i) {
    const OffscreenFramebuffer& e = *pool_[i];
    if (e.offscreen() != offscreen) continue;
    int64_t score = framebufferFitScore(offscreen, width, height, e.width(), e.height());
    if (score < bestScore) {
      bestScore = score;
      winner = static_cast<int32_t>(i);
    }
  }
  std::unique_ptr<OffscreenFramebuffer> fbo;
  if (winner >= 0) {
    // The last entry fills the gap, so removal moves one pointer and the pool's order is not kept.
    // The entry belongs to the caller until recycleFramebuffer gives it back.
    fbo = std::move(pool_[winner]);
    pool_[winner] = std::move(pool_.back());
    pool_.pop_back();
  } else {
    fbo = std::make_unique<OffscreenFramebuffer>(this);
  }
  fbo->configure(width, height, offscreen, level < 0 ? level_ : level, host_->wantsDepthStencil());
  return fbo;
}

void GLDisplayContext::recycleFramebuffer(std::unique_ptr<OffscreenFramebuffer> fbo) {
  if (!fbo) return;
  if (pool_.capacity() <= pool_.size()) pool_.reserve(std::max<size_t>(16, pool_.size() * 2));
  pool_.push_back(std::move(fbo));
}

// On true the lock stays held and the caller must pair this with release(); on false it is already
// unlocked and stateDirty is left untouched. State counts as dirty when either the kind or the
// owner differs from the last user.
bool GLDisplayContext::acquire(int kind, const void* owner, bool& stateDirty) {
  lock().lock();
  if (!live_ || !makeCurrent()) {
    lock().unlock();
    return false;
  }
  stateDirty = lock().userKind() != kind || lock().userObject() != owner;
  lock().recordUser(kind, owner);
  return true;
}

void GLDisplayContext::release() { lock().unlock(); }

bool GLDisplayContext::powerOfTwoTextures() const {
  return surface_ && surface_->framebufferCapabilities().limitedNpot;
}

int GLDisplayContext::glGeneration() const { return surface_ ? surface_->glGeneration() : 0; }

bool GLDisplayContext::hasExtension(const char* name) const {
  return surface_ && surface_->hasExtension(name);
}

bool GLDisplayContext::needsNewSurface(int32_t width, int32_t height) {
  if (surface_) {
    const uint32_t change = surface_->requestChanges(request_, width, height);
    if (change & kSurfaceFailed) return false;
    if (change != 0) return true;
  }
  return DisplayContext::needsNewSurface(width, height);
}

// A null owner from the host falls back to ownLockOwner_, so a buffer made that way must not
// outlive this context.
std::unique_ptr<PixelBuffer> GLDisplayContext::createSurface(int32_t width, int32_t height,
                                                             int32_t format, uint32_t flags) {
  if (!(flags & kHardwareSurfaceFlag)) return nullptr;
  PixelLockOwner* owner = host_->pixelLockOwner();
  auto b = std::make_unique<TexturePixelBuffer>(owner ? owner : &ownLockOwner_, width, height,
                                                format, flags, nullptr);
  if (!b->create()) return nullptr;
  return b;
}

// Two routes: a GPU-backed target is read through GL, and a plain one is copied row by row. The GL
// route has no fallback here, so when the context is not live or the read fails the answer is
// null.
std::unique_ptr<PixelBuffer> GLDisplayContext::snapshot(const SRECT* rect) {
  PixelBuffer* target = pixelBuffer();
  if (!target || !target->lock(rect, 0)) return nullptr;
  const SRECT r = target->lockedRect();
  const int32_t w = r.xmax - r.xmin, h = r.ymax - r.ymin;
  auto* hardware = static_cast<HardwareSurface*>(target->hardwareSide());
  std::unique_ptr<PixelBuffer> copy;
  if (hardware) {
    // The mapped bits of a GPU-backed buffer hold nothing yet: the pixels
    // are GL's, read under the context's lock.
    std::lock_guard<DisplayContextLock> hold(lock());
    if (live_) copy = createSurface(w, h, PixelBuffer::k32BitAlpha, kHardwareSurfaceFlag);
    if (copy && copy->lock(nullptr, 0)) {
      // GL's rows count from the bottom: the rectangle's top row is GL row
      // height - ymax, and the read hands rows over top first.
      const bool read = hardware->readPixels(copy->bits(), copy->rowBytes(), r.xmin,
                                             target->height() - r.ymax, w, h);
      copy->unlock(0);
      // The read bound the buffer's framebuffer behind the cache's back.
      markAllDirty();
      if (!read) copy.reset();
    } else {
      copy.reset();
    }
  }
  const int32_t bytesPerPixel = PixelBuffer::bitsPerPixel(target->format()) / 8;
  // Offsets and row length below assume 4 bytes per pixel, so other formats get no copy.
  if (!copy && target->bits() && bytesPerPixel == 4) {
    // A hardware buffer's bits were never filled: no copy of them.
    if (!hardware) {
      copy = std::make_unique<SoftwarePixelBuffer>(host_->pixelLockOwner() ? host_->pixelLockOwner()
                                                                            : &ownLockOwner_,
                                                   w, h, target->format(), 0);
      if (copy->isValid() && copy->lock(nullptr, 0)) {
        const bool reversed = target->isBottomUp();
        const size_t rowCopy = size_t(w) * 4;
        for (int32_t i = 0; i < h; ++i) {
          const uint8_t* from =
              target->bits() + int64_t(r.ymin + i) * target->rowBytes() + int64_t(r.xmin) * 4;
          // Bottom-up storage is turned over within the copied rectangle: with h = 3, source rows
          // 0, 1 and 2 land in rows 2, 1 and 0.
          uint8_t* to = copy->bits() + int64_t(reversed ? h - 1 - i : i) * copy->rowBytes();
          std::memcpy(to, from, rowCopy);
        }
        copy->unlock(0);
      } else {
        copy.reset();
      }
    }
  }
  // Nothing was written into the target: nothing of it is committed.
  target->unlock(hardware ? kCommitDiscard : 0);
  return copy;
}

}  // namespace tq::gles
