/*
 * Draws vector content through a GL ES function table, tracking the GL state it sets so that
 * unchanged state costs no call. A frame goes from beginFrame or beginFrameRects through the draw
 * calls to endFrame, and clears wait until flushClear, which also binds the current target and
 * restores known state once valid_ is false. Paths are filled by marking the low stencil bits and
 * then covering the marked pixels, while the high bits hold the nesting level of masks. Layers and
 * filter passes push targets of their own and land on the one below when popped. Programs sit in a
 * table shared between renderers under a lock, keyed by renderer id, while uniforms and bindings
 * are remembered per renderer.
 */
#include "render/gles/gl_renderer.h"

#include "render/gles/render_target.h"
#include "render/gles/shape_mesh_worker.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>

#include "render/gles/gl_errors.h"
#include "render/gles/gl_pixel_buffer.h"
#include "render/gles/device_text_cache.h"
#include "render/gles/glyph_atlas.h"
#include "render/gles/gpu_filters.h"
#include "render/gles/image_textures.h"
#include "render/gles/yuv_conversion.h"

namespace tq::gles {

namespace {

// A stencil byte is split in two: the low four bits hold the winding count of the path being
// filled, the high four the mask level. Between fills the low bits are zero, so a pixel at level 2
// rests at 0x20 and reads 0x21 while a shape marks it.
constexpr GLuint kLowBits = 0x0f, kHighBits = 0xf0;
// Ids start at 1 and count up. They go into the shader keys as owner, which keeps one renderer's
// programs apart from another's in the shared table.
std::atomic<uint64_t> gNextRendererId{1};

// Puts a mask level into the high half of the stencil byte: level 3 becomes 48, or 0x30. The low
// half is zero, so the same value serves as "no winding" in tests that look at the low bits.
inline GLint levelRef(int32_t level) { return GLint(level) << 4; }

// The table of every renderer's programs for one use, its lock held: the
// process-wide one the player globals hold (made here on first need), or,
// for a renderer outside any player (tests, benches), this layer's own,
// never freed. Nothing links or deletes GL objects while holding it.
class ProgramTable {
 public:
  // Both ways out of this constructor leave a lock held, for the destructor to release. If the
  // host refuses to hold a new table, the host's lock is let go first and the standalone pair is
  // used instead.
  ProgramTable() {
    if (RendererCacheHost* host = rendererCacheHost()) {
      PlatformCriticalSection& lock = host->rendererCacheLock();
      lock.enter();
      RendererCacheTable* held = host->rendererCacheTable();
      if (!held) {
        auto made = std::make_unique<ProgramCache>();
        RendererCacheTable* raw = made.get();
        if (host->holdRendererCacheTable(std::move(made))) held = raw;
      }
      if (held) {
        lock_ = &lock;
        // Only this renderer makes the tables the holder keeps.
        table_ = static_cast<ProgramCache*>(held);
        return;
      }
      lock.leave();
    }
    // Function statics, so the lock and table are made once, at the first use without a host
    // table, and are shared by the renderers that end up here.
    static PlainCriticalSection* const standaloneLock = new PlainCriticalSection;
    static ProgramCache* const standalone = new ProgramCache;
    lock_ = standaloneLock;
    lock_->enter();
    table_ = standalone;
  }
  ~ProgramTable() { lock_->leave(); }
  ProgramTable(const ProgramTable&) = delete;
  ProgramTable& operator=(const ProgramTable&) = delete;
  ProgramCache* operator->() const { return table_; }

 private:
  PlatformCriticalSection* lock_ = nullptr;
  ProgramCache* table_ = nullptr;
};

// The temporary table lives to the end of the statement, so the lock covers the search and no
// more. The pointer is used after the lock is gone; that works because a renderer's own programs
// leave the table through calls it makes itself, such as dropPrograms and takeRetired in
// beginFrame.
glsl::GLProgram* findProgram(const ShaderKey& key) { return ProgramTable()->find(key); }

}  // namespace

// Appends three corners and widens the bounds. The first corner seeds the bounds, because starting
// them from zero would stretch the box to the origin. The bounds matter for more than speed: the
// cover pass reaches just this box, and it must take in the pixels the triangles mark.
void StencilPath::addTriangle(float x0, float y0, float x1, float y1, float x2, float y2) {
  if (triangles.empty()) {
    xmin = xmax = x0;
    ymin = ymax = y0;
  }
  const float xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  for (int i = 0; i < 3; ++i) {
    triangles.push_back(xs[i]);
    triangles.push_back(ys[i]);
    xmin = std::min(xmin, xs[i]);
    xmax = std::max(xmax, xs[i]);
    ymin = std::min(ymin, ys[i]);
    ymax = std::max(ymax, ys[i]);
  }
}

// At least one mask level is needed, as beginFrameRects relies on it. Masks nested past the last
// level use maskLevels_ + 1 for a moment, and that too must fit in four bits: with 14 levels the
// extra count is 15, stencil value 0xf0.
GLRenderer::GLRenderer(const GlApi& gl, int32_t maskLevels)
    : gl_(gl), maskLevels_(std::clamp<int32_t>(maskLevels, 1, kStencilMaskLevels)), id_(gNextRendererId++) {
  renderCache_.setBudget(20u << 20);
  ImageTextureRegistry::instance().rendererMade(id_);
}

GLRenderer::~GLRenderer() {
  releaseGL();
  ImageTextureRegistry::instance().rendererGone(id_);
}

// Made at first use. releaseGL destroys the pool, so a reference returned here must not be kept
// across that call; the next call makes a new pool.
BufferPool& GLRenderer::bufferPool() {
  if (!bufferPool_) bufferPool_ = std::make_unique<BufferPool>(*this);
  return *bufferPool_;
}

ShapeMeshWorker& GLRenderer::meshWorker() {
  if (!meshWorker_) meshWorker_ = std::make_unique<ShapeMeshWorker>();
  return *meshWorker_;
}

int64_t GLRenderer::keptTextureUploads() { return ImageTextureRegistry::instance().uploads(); }

GLuint GLRenderer::keptTexture(BitmapImage& image) { return ImageTextureRegistry::instance().textureFor(*this, image); }

// Deletes the GL objects while the context is still current. Lists are emptied and names zeroed as
// they are deleted, so a second call does not delete those names again. The renderer can be used
// afterwards: caches refill on demand, and valid_ left false makes the next flushClear set the
// state anew.
void GLRenderer::releaseGL() {
  loaded_.clear();
  // Every buffer made from the pool forgets its name.
  bufferPool_.reset();
  if (glyphAtlas_) glyphAtlas_->releaseGL();
  while (deviceTextCaches_) delete deviceTextCaches_;  // each unlinks itself
  if (!frameTextures_.empty() && gl_.deleteTextures) gl_.deleteTextures(GLsizei(frameTextures_.size()), frameTextures_.data());
  frameTextures_.clear();
  for (KeptMap& m : keptMaps_)
    if (gl_.deleteTextures) gl_.deleteTextures(1, &m.texture);
  keptMaps_.clear();
  dropPrograms();
  if (yuv_) yuv_->releaseGL();
  if (videoTexture_ && gl_.deleteTextures) gl_.deleteTextures(1, &videoTexture_);
  videoTexture_ = 0, videoWidth_ = videoHeight_ = 0, videoSerial_ = 0;
  ramps_.clear();
  for (std::vector<Layer>* list : {&pool_, &liveLayers_}) {
    for (Layer& l : *list) deleteLayer(l);
    list->clear();
  }
  // The filter layers are a fixed array, so an entry is reset in place by deleteLayer instead of
  // being removed, and fixedLayer builds it again when a chain needs it.
  for (Layer& l : fixed_)
    if (l.framebuffer || l.texture) deleteLayer(l);
  valid_ = false;
}

// Takes this renderer's programs out of the shared table. It leaves loaded_ and program_ alone, so
// callers must forget them: GL may give a new program an old name, and a stale entry would then
// make useKeyedProgram skip uploading the view.
void GLRenderer::dropPrograms() {
  ProgramCache::Programs gone;
  ProgramTable()->removeOwner(id_, &gone);
  // Deleted after the table's lock is let go.
}

int32_t GLRenderer::programCount() const { return ProgramTable()->countOf(id_); }

// GL ignores the name 0 in its delete calls, so a half-built layer can be passed in. The reset at
// the end clears sizes along with names, which makes the next use allocate storage again.
void GLRenderer::deleteLayer(Layer& l) {
  if (gl_.deleteFramebuffers) {
    gl_.deleteFramebuffers(1, &l.framebuffer);
    if (l.resolve) gl_.deleteFramebuffers(1, &l.resolve);
  }
  if (gl_.deleteRenderbuffers) {
    if (l.depthStencil) gl_.deleteRenderbuffers(1, &l.depthStencil);
    if (l.colour) gl_.deleteRenderbuffers(1, &l.colour);
  }
  if (gl_.deleteTextures) gl_.deleteTextures(1, &l.texture);
  l = Layer{};
}

// Asked once and cached. 0 means the limit is unknown, and callers differ on it: uploadTexture
// then applies no limit, while yuvFrameTexture refuses to convert.
int32_t GLRenderer::maxTextureSize() {
  if (!maxTexture_ && gl_.getIntegerv) gl_.getIntegerv(kGlMaxTextureSize, &maxTexture_);
  return maxTexture_;
}

// ---- frames and targets ----

void GLRenderer::beginFrame(const Target& target, int32_t unitsPerPixel) {
  // The scale is a divisor later on, so it is kept at 1 or more. Drawing coordinates are in units:
  // at 20 units per pixel a target 100 pixels wide spans 0 to 2000.
  units_ = std::max(1, unitsPerPixel);
  targets_.clear();
  masks_.clear();
  maskOpen_ = false;
  clearPending_ = false;
  clearDepth_ = false;
  // Code outside the renderer may have changed the context since the last frame, so the tracked
  // state is not relied on until flushClear has set it again.
  valid_ = false;
  // Kept textures whose images went since the last frame.
  ImageTextureRegistry::instance().deleteQueued(id_, gl_);
  // Programs the table's holder emptied out since the last frame: deleted
  // here, on this thread with the context current; what their names had
  // loaded is forgotten with them.
  ProgramCache::Programs retired;
  if (ProgramTable()->takeRetired(id_, &retired)) {
    retired.clear();
    loaded_.clear();
    program_ = 0;
  }
  // targets_ is still empty when this starts, so the flushClear inside does nothing. The GL state
  // is set at the first flush after this.
  pushTarget(target);
  if (glyphAtlas_) glyphAtlas_->beginFrame();
}

// Starts a frame limited to pixel rectangles, max sides exclusive. True means the host frame is
// locked and hostLocked_ makes endFrame unlock it. False means no frame began and no lock is held:
// the rectangles were empty, or the host was absent or had no usable target.
bool GLRenderer::beginFrameRects(const SRECT* rects, int32_t count, uint32_t argb, int32_t unitsPerPixel) {
  std::vector<SRECT> live;
  for (int32_t i = 0; rects && i < count; ++i)
    if (rects[i].xmin < rects[i].xmax && rects[i].ymin < rects[i].ymax) live.push_back(rects[i]);
  if (live.empty() || !host_) return false;
  host_->lockFrame();
  Target target;
  if (!host_->frameTarget(target) || target.width <= 0 || target.height <= 0) {
    host_->unlockFrame();
    return false;
  }
  hostLocked_ = true;
  beginFrame(target, unitsPerPixel);
  // Splits the packed colour into 0..1 parts: 0x80FF0000 gives alpha 128/255, about 0.5, and red
  // 1. The colour parts are not multiplied by alpha here.
  const float r = float((argb >> 16) & 255) / 255.0f, g = float((argb >> 8) & 255) / 255.0f,
              b = float(argb & 255) / 255.0f, a = float(argb >> 24) / 255.0f;
  // The members run xmin, xmax, ymin, ymax, not corner by corner, as the other SRECT initialisers
  // in this code do too.
  const SRECT whole{0, target.width, 0, target.height};
  // A rectangle wholly off the target turns empty here and is skipped by both loops below. If that
  // happens to the whole list, the mask level has no path and what the frame draws on this target
  // stays hidden.
  for (SRECT& rect : live) {
    rect.xmin = std::max(rect.xmin, 0), rect.ymin = std::max(rect.ymin, 0);
    rect.xmax = std::min(rect.xmax, target.width), rect.ymax = std::min(rect.ymax, target.height);
  }
  if (live.size() == 1 && live[0] == whole) {
    // The whole target: one clear of colour, depth and stencil before the
    // first draw.
    clear(r, g, b, a);
    clearDepth_ = true;
    return true;
  }
  // Depth and stencil everywhere (outside the rectangles they hold nothing
  // the frame keeps), then each rectangle's colour under its scissor.
  flushClear();
  // glClear obeys the stencil write mask, the depth mask, the colour mask and the scissor box.
  // Each is opened before its clear, or old values would survive in part of the target.
  if (stencil_.writeMask != 0xff) {
    gl_.stencilMask(0xff);
    stencil_.writeMask = 0xff;
  }
  setScissor(nullptr);
  if (gl_.depthMask) gl_.depthMask(1);
  gl_.clearDepthf(1.0f);
  gl_.clearStencil(0);
  gl_.clear(kGlDepthBufferBit | kGlStencilBufferBit);
  setColorWrites(true);
  gl_.clearColor(r, g, b, a);
  for (const SRECT& rect : live) {
    if (rect.xmin >= rect.xmax || rect.ymin >= rect.ymax) continue;
    setScissor(&rect);
    gl_.clear(kGlColorBufferBit);
  }
  setScissor(nullptr);
  // What the frame draws stays inside the rectangles: a mask level of
  // their union under every level the frame opens.
  const float u = float(units_);
  // Mask paths are in drawing units, hence the factor u: pixels 10 to 30 at 20 units per pixel
  // become 200 to 600. The level stays open until endFrame drops the masks, so content is compared
  // with level 1 or deeper.
  beginMask();
  for (const SRECT& rect : live) {
    if (rect.xmin >= rect.xmax || rect.ymin >= rect.ymax) continue;
    StencilPath p;
    const float x0 = float(rect.xmin) * u, y0 = float(rect.ymin) * u, x1 = float(rect.xmax) * u,
                y1 = float(rect.ymax) * u;
    p.addTriangle(x0, y0, x1, y0, x1, y1);
    p.addTriangle(x0, y0, x1, y1, x0, y1);
    addMaskPath(p);
  }
  endMask();
  return true;
}

// Makes a texture from tightly packed RGBA rows and leaves it bound on unit 0. Returns 0 for an
// empty or oversized picture or when GL gives no name. It sets no filter, and GL's default one
// expects mipmaps, so whoever draws with the texture must set the filters first, as useProgram
// does.
GLuint GLRenderer::uploadTexture(int32_t width, int32_t height, const uint8_t* rgba) {
  const int32_t limit = maxTextureSize();
  if (width <= 0 || height <= 0 || (limit > 0 && (width > limit || height > limit))) return 0;
  GLuint name = 0;
  gl_.genTextures(1, &name);
  if (!name) return 0;
  gl_.activeTexture(kGlTexture0);
  gl_.bindTexture(kGlTexture2D, name);
  gl_.pixelStorei(kGlUnpackAlignment, 1);
  gl_.texImage2D(kGlTexture2D, 0, GLint(kGlRgba), width, height, 0, kGlRgba, kGlUnsignedByte, rgba);
  return name;
}

// The name belongs to the frame: endFrame or releaseGL deletes it, so it must not be stored for a
// later frame.
GLuint GLRenderer::frameTexture(int32_t width, int32_t height, const uint8_t* rgba) {
  const GLuint name = uploadTexture(width, height, rgba);
  if (name) frameTextures_.push_back(name);
  return name;
}

// Converts a picture into the one video texture, which a later picture reuses, and leaves it bound
// on unit 0. Draws already issued keep the earlier contents, because GL carries commands out in
// order. Returns 0 for bad planes, an unknown or exceeded size limit, or a failed conversion.
GLuint GLRenderer::yuvFrameTexture(const YuvPlanePicture& picture) {
  if (!picture.planes().valid()) return 0;
  const int32_t limit = maxTextureSize();
  const YuvPlaneView p = picture.planes();
  if (limit <= 0 || p.width > limit || p.height > limit) return 0;
  // A clear still pending belongs to the current target: done first.
  flushClear();
  if (!yuv_) {
    // The ES 3 forms where the version text says "OpenGL ES 3." or later.
    const auto* version = gl_.getString ? reinterpret_cast<const char*>(gl_.getString(kGlVersion)) : nullptr;
    // The prefix is ten characters long, so index 10 is the major version digit: "OpenGL ES 3.2"
    // passes, "OpenGL ES 2.0" does not. Text without the prefix, or no text, chooses the ES 2
    // forms.
    const bool es3 = version && std::strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
    yuv_ = std::make_unique<YuvConversion>(gl_, es3);
  }
  // Serial 0 stands for a picture without an identity: it does not match here, so such a picture
  // is converted at each call.
  if (videoTexture_ && picture.serial && picture.serial == videoSerial_ && p.width == videoWidth_ &&
      p.height == videoHeight_) {
    // Drawn again without a new picture: converted already.
    gl_.activeTexture(kGlTexture0);
    gl_.bindTexture(kGlTexture2D, videoTexture_);
    return videoTexture_;
  }
  if (!videoTexture_) gl_.genTextures(1, &videoTexture_);
  const GLuint name = videoTexture_;
  if (!name) return 0;
  const bool sized = p.width == videoWidth_ && p.height == videoHeight_;
  const YuvConversion::Result done = yuv_->convert(picture, name, limit, sized);
  // On failure serial and size go back to 0. The same picture is then tried again at the next
  // call, and convert is told that the storage is not yet sized.
  videoSerial_ = done == YuvConversion::kDone ? picture.serial : 0;
  // A refused or failed conversion leaves the storage unknown.
  videoWidth_ = done == YuvConversion::kDone ? p.width : 0;
  videoHeight_ = done == YuvConversion::kDone ? p.height : 0;
  // The conversion moved the bindings: every state is set again next.
  valid_ = false;
  program_ = 0;
  gl_.activeTexture(kGlTexture0);
  gl_.bindTexture(kGlTexture2D, name);
  // Framebuffer and viewport are put back at once and tracked; the remaining states wait for the
  // next flushClear, which finds valid_ false.
  if (!targets_.empty()) {
    gl_.bindFramebuffer(kGlFramebuffer, boundFramebuffer_ = targets_.back().framebuffer);
    gl_.viewport(0, 0, targets_.back().width, targets_.back().height);
    viewportW_ = targets_.back().width, viewportH_ = targets_.back().height;
  }
  return done == YuvConversion::kDone ? name : 0;
}

int64_t GLRenderer::yuvConversions() const { return yuv_ ? yuv_->conversions() : 0; }

// Looks for a texture made from the same rows at the same source and result sizes. A hit is bound
// on unit 0 and marked as the latest used; a miss returns 0 and adds nothing, which is
// keepFilterMap's part. The address is compared first, since comparing whole vectors costs far
// more.
GLuint GLRenderer::keptFilterMap(const std::shared_ptr<const std::vector<uint8_t>>& source, int32_t sourceWidth, int32_t sourceHeight,
                                 int32_t width, int32_t height) {
  if (!source) return 0;
  // The rows kept are held, so an address seen again is the same rows;
  // other rows with the same bytes (a map copied) are found by them.
  for (KeptMap& m : keptMaps_)
    if (m.sourceWidth == sourceWidth && m.sourceHeight == sourceHeight && m.width == width && m.height == height &&
        (m.source == source || *m.source == *source)) {
      m.lastUse = ++mapUses_;
      gl_.activeTexture(kGlTexture0);
      gl_.bindTexture(kGlTexture2D, m.texture);
      return m.texture;
    }
  return 0;
}

// Uploads a map and keeps it together with a share in its source rows, which holds their address
// stable for later lookups. It does not check for an entry already there, so keptFilterMap has to
// be asked first to avoid duplicates.
GLuint GLRenderer::keepFilterMap(const std::shared_ptr<const std::vector<uint8_t>>& source, int32_t sourceWidth, int32_t sourceHeight,
                                 int32_t width, int32_t height, const uint8_t* rgba) {
  if (!source) return 0;
  const GLuint name = uploadTexture(width, height, rgba);
  if (!name) return 0;
  ++filterMapUploads_;
  keptMaps_.push_back(KeptMap{source, sourceWidth, sourceHeight, width, height, name, ++mapUses_});
  // A few maps, a few megabytes: an animated map (a new one each paint)
  // pushes the old ones out rather than growing without end.
  constexpr size_t kMaxMaps = 8, kBudget = size_t(32) << 20;
  auto bytes = [&] {
    size_t total = 0;
    for (const KeptMap& m : keptMaps_) total += m.source->size() + size_t(m.width) * size_t(m.height) * 4;
    return total;
  };
  // The search stops one short of the end, so the entry just added is not evicted and the name
  // returned stays good, even if that map alone exceeds the budget. A 1024 by 1024 map with a
  // source of the same size counts 8 MiB: four fit in 32 MiB, and a fifth pushes out the least
  // recently used.
  while (keptMaps_.size() > 1 && (keptMaps_.size() > kMaxMaps || bytes() > kBudget)) {
    auto oldest = std::min_element(keptMaps_.begin(), keptMaps_.end() - 1,
                                   [](const KeptMap& a, const KeptMap& b) { return a.lastUse < b.lastUse; });
    gl_.deleteTextures(1, &oldest->texture);
    keptMaps_.erase(oldest);
  }
  return name;
}

// The flush comes first so that a frame with no draws still gets its clear. Layers left open are
// dropped without being drawn. The host is unlocked last, once the GL work is done, and just when
// beginFrameRects took the lock; a frame begun with beginFrame leaves its target in place.
void GLRenderer::endFrame() {
  flushClear();
  if (!frameTextures_.empty()) {
    gl_.deleteTextures(GLsizei(frameTextures_.size()), frameTextures_.data());
    frameTextures_.clear();
  }
  while (!liveLayers_.empty()) popLayer(false);
  masks_.clear();
  assert(glNoErrorPending(gl_));
  if (hostLocked_) {
    hostLocked_ = false;
    targets_.clear();
    host_->unlockFrame();
  }
}

// There is one slot for a pending clear, and it belongs to the current target, so it must be
// carried out before the target changes. maskBase notes how many levels are open outside: with two
// of them, the new target starts at 2 and maskDepth reads 0.
void GLRenderer::pushTarget(const Target& target) {
  flushClear();
  targets_.push_back(target);
  targets_.back().maskBase = masks_.size();
  // A new target starts without mask levels of its own; its stencil is
  // cleared with its colour.
}

// The flush makes sure a target that was cleared but not drawn on really is cleared. The target
// below is not bound here; the next flushClear sees the different framebuffer and does that.
void GLRenderer::popTarget() {
  flushClear();
  if (!targets_.empty()) targets_.pop_back();
}

// Notes the clear without running it. A second clear before the next flush replaces the first, so
// just the last colour reaches GL.
void GLRenderer::clear(float r, float g, float b, float a) {
  clearPending_ = true;
  clearColor_[0] = r, clearColor_[1] = g, clearColor_[2] = b, clearColor_[3] = a;
}

// Takes pixels with y running down, or null for no scissor. With a target 100 high, rows 10 to 30
// become a GL box at y 70, height 20. The box should be set after flushClear has made the state
// known, because a flush that finds valid_ false turns the scissor test off.
void GLRenderer::setScissor(const SRECT* pixels) {
  if (!pixels) {
    if (!valid_ || scissorOn_) {
      gl_.disable(kGlScissorTest);
      ++stateCalls_;
      scissorOn_ = false;
    }
    return;
  }
  if (!valid_ || !scissorOn_) {
    gl_.enable(kGlScissorTest);
    ++stateCalls_;
    scissorOn_ = true;
  }
  if (!valid_ || !(scissor_ == *pixels)) {
    const int32_t h = targets_.empty() ? 0 : targets_.back().height;
    // GL counts rows from the bottom of the target.
    gl_.scissor(pixels->xmin, h - pixels->ymax, std::max(0, pixels->xmax - pixels->xmin),
                std::max(0, pixels->ymax - pixels->ymin));
    ++stateCalls_;
    scissor_ = *pixels;
  }
}

// The gate before drawing: binds the current target and its viewport, restores a known state if
// that was lost, then runs a waiting clear. The draw calls come through here first, since the
// state setters below compare with tracked values that mean nothing while valid_ is false.
void GLRenderer::flushClear() {
  if (targets_.empty()) return;
  const Target& t = targets_.back();
  if (!valid_ || boundFramebuffer_ != t.framebuffer) {
    gl_.bindFramebuffer(kGlFramebuffer, t.framebuffer);
    boundFramebuffer_ = t.framebuffer;
    ++stateCalls_;
  }
  if (!valid_ || viewportW_ != t.width || viewportH_ != t.height) {
    gl_.viewport(0, 0, t.width, t.height);
    viewportW_ = t.width;
    viewportH_ = t.height;
    ++stateCalls_;
  }
  if (!valid_) {
    // Unknown state: set everything the draws rely on once.
    gl_.disable(kGlDepthTest);
    gl_.disable(kGlCullFace);
    gl_.enable(kGlStencilTest);
    gl_.disable(kGlScissorTest);
    gl_.colorMask(1, 1, 1, 1);
    gl_.disable(kGlBlend);
    gl_.blendFunc(kGlOne, kGlOneMinusSrcAlpha);
    if (gl_.blendEquation) gl_.blendEquation(kGlFuncAdd);
    blendFunc_[0] = blendFunc_[2] = kGlOne;
    blendFunc_[1] = blendFunc_[3] = kGlOneMinusSrcAlpha;
    blendFunc_[4] = kGlFuncAdd;
    gl_.stencilMask(0xff);
    gl_.stencilFunc(kGlAlways, 0, 0xff);
    gl_.stencilOp(kGlKeep, kGlKeep, kGlKeep);
    // With no array buffer bound, attribute pointers are addresses in client memory, which is what
    // most draws here pass. Attribute 0, the position, stays enabled; draws that need further
    // arrays enable them and disable them again.
    if (gl_.bindBuffer) gl_.bindBuffer(kGlArrayBuffer, 0);
    if (gl_.enableVertexAttribArray) gl_.enableVertexAttribArray(0);
    // The solid colour is the attribute's constant value: no array there.
    if (gl_.disableVertexAttribArray) gl_.disableVertexAttribArray(kSolidColorAttribute);
    solidColorValid_ = false;
    stateCalls_ += 11;
    // A default StencilState has to describe the same values as the stencil calls above. If the
    // two drifted apart, applyStencil would find no difference and skip a call that is needed.
    stencil_ = StencilState{};
    colorWrites_ = true;
    blend_ = false;
    stencilOn_ = true;
    scissorOn_ = false;
    program_ = 0;
    valid_ = true;
  }
  if (!clearPending_) return;
  clearPending_ = false;
  // A clear is for the whole target, so the scissor test is lifted around it and put back.
  // scissorOn_ is left as it was because the state ends unchanged.
  const bool scissor = scissorOn_;
  if (scissor) gl_.disable(kGlScissorTest);
  gl_.clearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
  gl_.clearStencil(0);
  if (stencil_.writeMask != 0xff) {
    gl_.stencilMask(0xff);
    stencil_.writeMask = 0xff;
  }
  if (!colorWrites_) setColorWrites(true);
  // Stencil goes with colour, so a cleared target starts at mask level 0 with no winding bits.
  // Depth joins in just once, after beginFrameRects asked for it.
  GLbitfield bits = kGlColorBufferBit | kGlStencilBufferBit;
  if (clearDepth_) {
    clearDepth_ = false;
    if (gl_.depthMask) gl_.depthMask(1);
    gl_.clearDepthf(1.0f);
    bits |= kGlDepthBufferBit;
  }
  gl_.clear(bits);
  if (scissor) gl_.enable(kGlScissorTest);
}

// Sends just the groups that differ: the test, the write mask, the operations. The faces can
// differ in the pass operation alone. glStencilOp sets both faces, so going from a two-sided state
// back to a plain one needs no extra call.
void GLRenderer::applyStencil(const StencilState& s) {
  if (s.func != stencil_.func || s.ref != stencil_.ref || s.mask != stencil_.mask) {
    gl_.stencilFunc(s.func, s.ref, s.mask);
    ++stateCalls_;
  }
  if (s.writeMask != stencil_.writeMask) {
    gl_.stencilMask(s.writeMask);
    ++stateCalls_;
  }
  if (s.fail != stencil_.fail || s.zfail != stencil_.zfail || s.pass != stencil_.pass ||
      s.backPass != stencil_.backPass) {
    if (s.pass == s.backPass) {
      gl_.stencilOp(s.fail, s.zfail, s.pass);
    } else {
      gl_.stencilOpSeparate(kGlFront, s.fail, s.zfail, s.pass);
      gl_.stencilOpSeparate(kGlBack, s.fail, s.zfail, s.backPass);
    }
    ++stateCalls_;
  }
  stencil_ = s;
}

// Like the other small setters, this compares with the tracked value. A direct GL call elsewhere
// must update the tracked value too, or a later change would be skipped.
void GLRenderer::setColorWrites(bool on) {
  if (colorWrites_ == on) return;
  gl_.colorMask(on, on, on, on);
  colorWrites_ = on;
  ++stateCalls_;
}

void GLRenderer::setBlend(bool on) {
  if (blend_ == on) return;
  on ? gl_.enable(kGlBlend) : gl_.disable(kGlBlend);
  blend_ = on;
  ++stateCalls_;
}

// Compares factors and equation as one group of five. Where GL has no separate function, the
// colour factors serve for alpha as well.
void GLRenderer::setBlendFunc(GLenum srcRgb, GLenum dstRgb, GLenum srcA, GLenum dstA, GLenum equation) {
  const GLenum want[5] = {srcRgb, dstRgb, srcA, dstA, equation};
  if (std::equal(want, want + 5, blendFunc_)) return;
  if (gl_.blendFuncSeparate) gl_.blendFuncSeparate(srcRgb, dstRgb, srcA, dstA);
  else gl_.blendFunc(srcRgb, dstRgb);
  // The alpha equation of every group is add.
  if (equation != blendFunc_[4]) {
    if (gl_.blendEquationSeparate) gl_.blendEquationSeparate(equation, kGlFuncAdd);
    else if (gl_.blendEquation) gl_.blendEquation(equation);
  }
  std::copy(want, want + 5, blendFunc_);
  ++stateCalls_;
}

// fetch_ is negative until the extension text has been read, then 0 or 1. The permission is kept
// apart from it, so switching it off and on again needs no new query.
bool GLRenderer::framebufferFetch() {
  if (fetch_ < 0) {
    const uint8_t* e = gl_.getString ? gl_.getString(kGlExtensionsString) : nullptr;
    fetch_ = e && glHasExtension(reinterpret_cast<const char*>(e), "GL_EXT_shader_framebuffer_fetch") ? 1 : 0;
  }
  return fetch_ == 1 && fetchAllowed_;
}

// The shader key holds the blend mode but not how the destination is read. Programs linked under
// the old setting would be found under the same key, so they are dropped and what is remembered
// about them goes too.
void GLRenderer::setFramebufferFetchAllowed(bool allowed) {
  if (allowed == fetchAllowed_) return;
  fetchAllowed_ = allowed;
  dropPrograms();
  loaded_.clear();
  program_ = 0;
  valid_ = false;
}

// Sets blending for a paint. Modes above 2 count for bitmaps alone; other kinds are treated as 0.
// An opaque solid colour turns blending off, since source plus destination times (1 - 1) is the
// source. The order of tests matters: replace wins over a blend mode.
void GLRenderer::blendFor(const CoverPaint& paint) {
  if (paint.replace) {
    setBlend(false);
    return;
  }
  const int32_t mode = paint.kind == CoverPaint::kBitmap ? std::clamp(paint.blendMode, 0, kBlendModes) : 0;
  // "normal" and "layer" are premultiplied over: no destination read.
  if (mode <= 2) {
    setBlend(!(paint.kind == CoverPaint::kSolid && paint.color[3] >= 1.0f));
    setBlendFunc(kGlOne, kGlOneMinusSrcAlpha, kGlOne, kGlOneMinusSrcAlpha, kGlFuncAdd);
    return;
  }
  if (framebufferFetch()) {
    // The fragment stage read the destination and wrote the blend.
    setBlend(false);
    return;
  }
  const FixedBlend f = fixedFunctionBlend(mode);
  setBlend(true);
  setBlendFunc(f.sourceRgb, f.destinationRgb, f.sourceAlpha, f.destinationAlpha, f.equationRgb);
}

// Finds or links the program for a key, selects it, and loads the view if needed. Linking happens
// between two short holds of the table's lock. After add, p is the pointer the table returns,
// since ownership has moved. known points into loaded_, so a later call that inserts an entry
// makes it invalid.
bool GLRenderer::useKeyedProgram(const ShaderKey& key, glsl::GLProgram*& p, std::vector<Loaded>::iterator& known) {
  p = findProgram(key);
  if (!p) {
    ProgramOptions options;
    if (keyBlendMode(key.flags) && framebufferFetch()) options.fetch = ProgramOptions::kFetchEXT;
    std::unique_ptr<glsl::GLProgram> made = linkProgram(programSource(key, options));
    if (!made) return false;
    p = ProgramTable()->add(key, std::move(made));
  }
  if (program_ != p->programName()) {
    if (!p->use()) return false;
    program_ = p->programName();
    ++stateCalls_;
  }
  // A program keeps its uniforms: load the view only when the target or
  // the units changed since this program last drew.
  const Target& t = targets_.back();
  known = std::find_if(loaded_.begin(), loaded_.end(), [&](const Loaded& l) { return l.program == program_; });
  if (known == loaded_.end()) known = loaded_.insert(loaded_.end(), Loaded{program_});
  // The view takes units to GL's -1..1 with y turned over. For 800 by 600 pixels at 20 units, x
  // runs 0 to 16000 and 2/16000 maps it to 0..2, less 1; y 0 gives 1, the top, and y 12000 gives
  // -1. The model values set here are the identity that fills without a model matrix rely on.
  if (known->width != t.width || known->height != t.height || known->units != units_) {
    const float wu = float(t.width) * float(units_), hu = float(t.height) * float(units_);
    const float view[4] = {2.0f / wu, -2.0f / hu, -1.0f, 1.0f};
    const float model[4] = {1, 0, 0, 1}, offset[4] = {0, 0, 0, 1};
    p->setUniform4fv("u_viewTransform", view, 1);
    p->setUniform4fv("u_modelTransform", model, 1);
    p->setUniform4fv("u_modelOffset", offset, 1);
    p->setUniform1f("u_screenDepth", 0);
    known->width = t.width, known->height = t.height, known->units = units_;
  }
  return true;
}

// Puts a cache at the head of the renderer's list. The links live in the cache itself, so it must
// unlink before it is freed. releaseGL deletes the caches still on the list, and its loop ends
// because the head moves on at each unlink.
void GLRenderer::linkDeviceTextCache(DeviceTextCache* cache) {
  cache->prev = nullptr;
  cache->next = deviceTextCaches_;
  if (deviceTextCaches_) deviceTextCaches_->prev = cache;
  deviceTextCaches_ = cache;
}

// A cache without a predecessor changes the head just when it is the head. One that is not on the
// list has null links, so unlinking it a second time does nothing.
void GLRenderer::unlinkDeviceTextCache(DeviceTextCache* cache) {
  if (cache->prev) cache->prev->next = cache->next;
  else if (deviceTextCaches_ == cache) deviceTextCaches_ = cache->next;
  if (cache->next) cache->next->prev = cache->prev;
  cache->prev = cache->next = nullptr;
}

int32_t GLRenderer::deviceTextCacheCount() const {
  int32_t n = 0;
  for (DeviceTextCache* c = deviceTextCaches_; c; c = c->next) ++n;
  return n;
}

// The atlas object outlives releaseGL, which asks it to give up its GL objects without destroying
// it, unlike the buffer pool.
GlyphAtlasCache& GLRenderer::glyphAtlas() {
  if (!glyphAtlas_) glyphAtlas_ = std::make_unique<GlyphAtlasCache>(*this);
  return *glyphAtlas_;
}

// Draws indexed glyph quads in one call from client memory. Positions are in drawing units, texels
// in texture pixels, and colours are four bytes a vertex. Missing arrays, no target or no
// drawElements means nothing is drawn.
void GLRenderer::drawGlyphQuads(TextureSource& texture, const float* positions, const float* texels,
                                const uint32_t* colours, int32_t vertices, const uint16_t* indices, int32_t indexCount) {
  if (targets_.empty() || vertices <= 0 || indexCount <= 0 || !positions || !texels || !colours || !indices ||
      !gl_.drawElements)
    return;
  flushClear();
  applyStencil(contentStencil());
  setColorWrites(true);
  setBlend(true);
  setBlendFunc(kGlOne, kGlOneMinusSrcAlpha, kGlOne, kGlOneMinusSrcAlpha, kGlFuncAdd);
  ShaderKey key;
  key.family = kFamilyGlyphs;
  key.owner = id_;
  glsl::GLProgram* p = nullptr;
  std::vector<Loaded>::iterator known;
  if (!useKeyedProgram(key, p, known)) return;
  // Texel coordinates onto the texture's 0..1.
  float m[16] = {};
  // With a texture 256 wide, texel 64 becomes 0.25. The size is kept at 1 or more so that an empty
  // source does not divide by zero.
  m[0] = 1.0f / float(std::max(1, texture.sourceWidth()));
  m[5] = 1.0f / float(std::max(1, texture.sourceHeight()));
  m[10] = 1, m[15] = 1;
  p->setUniformMatrix4("u_textureMatrix", m, 1);
  // Nearest texels: a glyph lands on whole pixels as the rasterizer's
  // coverage does.
  if (!texture.bind(*this, 0, 0, 1)) return;
  // Parameters belong to the bound texture, so they are set after the bind. Setting them here also
  // undoes what an earlier draw with the same texture may have chosen.
  gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
  gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
  gl_.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
  gl_.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  p->setUniform1i("u_texture", 0);
  gl_.vertexAttribPointer(0, 2, kGlFloat, 0, 0, positions);
  gl_.enableVertexAttribArray(2);
  gl_.vertexAttribPointer(2, 2, kGlFloat, 0, 0, texels);
  gl_.enableVertexAttribArray(3);
  // The bytes are normalised: 255 reaches the shader as 1.0. Attributes 2 and 3 are switched off
  // again after the draw, because a following draw would otherwise read through pointers to arrays
  // that may be gone.
  gl_.vertexAttribPointer(3, 4, kGlUnsignedByte, 1, 0, colours);
  gl_.drawElements(kGlTriangles, indexCount, kGlUnsignedShort, indices);
  ++drawCalls_;
  gl_.disableVertexAttribArray(3);
  gl_.disableVertexAttribArray(2);
}

// Turns a paint into a shader key, selects that program and loads uniforms and texture. Whatever
// changes the shader's text must be in the key, while values that vary per draw go into uniforms
// or, for solid colours, a constant attribute. False means the caller must not draw, for instance
// when a texture fails to bind.
bool GLRenderer::useProgram(const CoverPaint& paint) {
  ShaderKey key;
  key.owner = id_;
  switch (paint.kind) {
    case CoverPaint::kGradient:
      key.family = kFamilyGradient;
      key.flags = uint32_t(std::clamp(paint.gradient.type, 0, 2)) << kKeyGradientShift;
      if (paint.strokeKind >= 3 && paint.strokeKind <= 6) key.flags |= uint32_t(paint.strokeKind) << kKeyStrokeShift;
      break;
    case CoverPaint::kBitmap:
      key.family = kFamilyBitmap;
      if (paint.repeat) key.flags |= kKeyRepeat;
      // Smoothing across the seam of a repeated bitmap is done in the shader, and this flag marks
      // that case. Projective and mesh lookups do not take this route and use GL's linear filter
      // when smoothed.
      if (paint.repeat && paint.smooth && !paint.projective && !paint.meshCoordinates) key.flags |= kKeySmoothWrap;
      if (paint.opaque) key.flags |= kKeyOpaqueTexels;
      if (paint.transformed) key.flags |= kKeyColorTransform;
      if (paint.meshCoordinates) key.flags |= kKeyProjective | kKeyVertexUvt;
      else if (paint.projective) key.flags |= kKeyProjective;
      if (paint.blendMode > 2) key.flags |= uint32_t(std::min(paint.blendMode, kBlendModes)) << kKeyBlendShift;
      if (paint.strokeKind >= 3 && paint.strokeKind <= 6 && !paint.meshCoordinates && !paint.projective)
        key.flags |= uint32_t(paint.strokeKind) << kKeyStrokeShift;
      break;
    default:
      key.family = kFamilySolid;
      if (paint.kind == CoverPaint::kSolid && paint.strokeKind >= 2 && paint.strokeKind <= 6) {
        key.flags |= uint32_t(paint.strokeKind) << kKeyStrokeShift;
        if (paint.scale9) key.flags |= kKeyScale9;
      }
      break;
  }
  // A model matrix counts for plain fills. If the key has a stroke kind or a nine-slice flag, the
  // matrix is left out here, because drawStroke loads the same uniforms with the line's own
  // matrix.
  if (paint.model && !(key.flags & (kKeyScale9 | (0xfu << kKeyStrokeShift)))) key.flags |= kKeyWholeUnits;
  glsl::GLProgram* p = nullptr;
  std::vector<Loaded>::iterator known;
  // drawStroke reads this after a successful call to reach the selected program, so it is cleared
  // first and an old pointer cannot be taken for the new one.
  usedProgram_ = nullptr;
  if (!useKeyedProgram(key, p, known)) return false;
  usedProgram_ = p;
  if (key.flags & kKeyWholeUnits) {
    // Only these programs take a model matrix for fills, loaded for every
    // draw (the others keep the identity useKeyedProgram gave them).
    const float* m = paint.model;
    const float model[4] = {m[0], m[1], m[2], m[3]}, offset[4] = {m[4], m[5], 0, 1};
    p->setUniform4fv("u_modelTransform", model, 1);
    p->setUniform4fv("u_modelOffset", offset, 1);
  }
  if (paint.kind == CoverPaint::kSolid || paint.kind == CoverPaint::kNone) {
    // The colour is context state, not the program's: set when it differs.
    if (!solidColorValid_ || !std::equal(paint.color, paint.color + 4, solidColor_)) {
      if (gl_.vertexAttrib4fv) gl_.vertexAttrib4fv(kSolidColorAttribute, paint.color);
      std::copy(paint.color, paint.color + 4, solidColor_);
      solidColorValid_ = true;
    }
    return true;
  }
  float m[16] = {};
  m[10] = 1, m[15] = 1;
  if (paint.kind == CoverPaint::kGradient) {
    if (paint.gradient.type == 0) {
      // The square's x from -16384..16384 onto the ramp's 0..1.
      const double k = 1.0 / 32768.0;
      // The 0.5 moves the centre of the square to the middle of the ramp: x -16384 gives 0, 0
      // gives 0.5 and 16384 gives 1. The ramp is looked up along one axis, so the other coordinate
      // is a constant 0.5.
      m[0] = float(paint.a * k), m[4] = float(paint.c * k), m[12] = float(paint.tx * k + 0.5);
      m[13] = 0.5f;
    } else {
      // Other gradients need the distance from the centre, so the radius 16384 is scaled to 1 and
      // the centre stays at 0, with no half added. At the focal limit, 250/256, the denominator 1
      // - f * f is still about 0.046 and not zero.
      const double k = 1.0 / 16384.0;
      m[0] = float(paint.a * k), m[4] = float(paint.c * k), m[12] = float(paint.tx * k);
      m[1] = float(paint.b * k), m[5] = float(paint.d * k), m[13] = float(paint.ty * k);
      if (paint.gradient.type == 2) {
        // The rasterizer's own limit: a focal point on the circle has no
        // finite parameter.
        const float f = std::clamp(paint.gradient.focal, -250.0f / 256, 250.0f / 256);
        p->setUniform1f("u_focal", f);
        p->setUniform1f("u_focalDenom", 1.0f - f * f);
      }
    }
    p->setUniformMatrix4("u_textureMatrix", m, 1);
    GradientRamp* ramp = ramps_.findOrMake(paint.gradient, nullptr);
    // Nearest texels: the rasterizer reads its ramp by whole entries.
    if (!ramp->bind(*this, 0, 0, 1)) return false;
    gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    // The spread continues the ramp past its ends: the shaders look up
    // whole entries, so GL's wrap of the entry index is the rasterizer's.
    const GLenum wrap = paint.gradient.spread == 1   ? kGlRepeat
                        : paint.gradient.spread == 2 ? kGlMirroredRepeat
                                                     : kGlClampToEdge;
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapS, wrap);
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
    p->setUniform1i("u_texture", 0);
    return true;
  }
  if (!paint.texture) return false;
  if (paint.transformed &&
      (!known->transformValid || !std::equal(paint.scale, paint.scale + 4, known->scale) ||
       !std::equal(paint.bias, paint.bias + 4, known->bias))) {
    p->setUniform4fv("u_ct_scale", paint.scale, 1);
    p->setUniform4fv("u_ct_bias", paint.bias, 1);
    std::copy(paint.scale, paint.scale + 4, known->scale);
    std::copy(paint.bias, paint.bias + 4, known->bias);
    known->transformValid = true;
  }
  const double w = std::max(1, paint.texture->sourceWidth()), h = std::max(1, paint.texture->sourceHeight());
  // Goes from units to texels and on to 0..1. With 20 units a texel, a is 0.05: position 2000 is
  // texel 100, and in a texture 200 wide that is 0.5. The matrix is column-major, so the offsets
  // sit at 12 and 13.
  m[0] = float(paint.a / w), m[4] = float(paint.c / w), m[12] = float(paint.tx / w);
  m[1] = float(paint.b / h), m[5] = float(paint.d / h), m[13] = float(paint.ty / h);
  if (paint.projective && !paint.meshCoordinates) {
    // The third row is the divisor the lookup divides by (a position's
    // z is 0, so its own column is unused).
    m[2] = float(paint.px), m[6] = float(paint.py), m[14] = float(paint.pw);
  }
  p->setUniformMatrix4("u_textureMatrix", m, 1);
  // A smoothed repeat blends its texels in the program, read nearest.
  const bool blended = paint.smooth && !(key.flags & kKeySmoothWrap);
  if (key.flags & kKeySmoothWrap) {
    const float size[2] = {float(w), float(h)};
    p->setUniform2fv("u_textureSize", size, 1);
  }
  if (!paint.texture->bind(*this, 0, 0, blended ? 0 : 1)) return false;
  const GLint filter = blended ? kGlLinear : kGlNearest;
  gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, filter);
  gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, filter);
  gl_.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
  gl_.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  p->setUniform1i("u_texture", 0);
  return true;
}

// Draws from client memory; xy need not live past the call, but the array buffer must be unbound
// when it runs. Fewer than three vertices are ignored.
void GLRenderer::drawTriangles(const float* xy, int32_t vertices, GLenum mode) {
  if (vertices < 3) return;
  gl_.vertexAttribPointer(0, 2, kGlFloat, 0, 0, xy);
  gl_.drawArrays(mode, 0, vertices);
  ++drawCalls_;
}

// Counts the mask levels opened on the current target, leaving out those of targets below. The min
// keeps the unsigned subtraction from wrapping if masks_ is shorter than the base.
int32_t GLRenderer::maskDepth() const {
  const size_t base = targets_.empty() ? 0 : targets_.back().maskBase;
  return int32_t(masks_.size() - std::min(base, masks_.size()));
}

// Masks nested deeper than the stencil can count share the deepest level, which endMask has
// already narrowed to their intersection. With three levels open and room for two, content is
// tested against level 2.
int32_t GLRenderer::contentLevel() const { return std::min<int32_t>(maskDepth(), maskLevels_); }

GLRenderer::StencilState GLRenderer::contentStencil() const {
  // Drawn content shows only at the current mask level: the high bits
  // equal, the winding bits untouched.
  StencilState s;
  s.func = kGlEqual;
  s.ref = levelRef(contentLevel());
  s.mask = kHighBits;
  return s;
}

// Sets the stencil, colour and blend state and then the program for a direct draw. It does not
// flush, so the caller must have called flushClear, or the state set here could be wiped by a
// later flush.
bool GLRenderer::beginContentDraw(const CoverPaint& paint) {
  applyStencil(contentStencil());
  setColorWrites(true);
  blendFor(paint);
  return useProgram(paint);
}

// The marking half of a fill: winds the triangles into the low bits of pixels at the level in ref,
// with colour off. Nonzero paths count by facing, so a front and a back triangle over one pixel
// cancel to 0; even-odd paths flip bit 0. A decrement from 0x20 gives 0x1f, of which the write
// mask stores the low half, leaving 0x2f at the same level.
void GLRenderer::stencilPass(const StencilPath& path, GLint ref) {
  StencilState s;
  s.func = kGlEqual;
  s.ref = ref;
  s.mask = kHighBits;
  if (path.nonZero) {
    // Front faces count up, back faces down; the write mask keeps the count
    // to the low bits (a wrap past them lands back in them).
    s.writeMask = kLowBits;
    s.pass = kGlIncrWrap;
    s.backPass = kGlDecrWrap;
  } else {
    s.writeMask = 0x01;
    s.pass = s.backPass = kGlInvert;
  }
  applyStencil(s);
  setColorWrites(false);
  CoverPaint none;
  none.kind = CoverPaint::kNone;
  if (!useProgram(none)) return;
  drawTriangles(path.triangles.data(), int32_t(path.triangles.size() / 2), kGlTriangles);
}

// Draws a rectangle in units under a given stencil state. With a null paint the colour writes are
// off and the draw serves just its stencil operations.
void GLRenderer::coverRect(float x0, float y0, float x1, float y1, const CoverPaint* paint, const StencilState& s) {
  applyStencil(s);
  CoverPaint none;
  none.kind = CoverPaint::kNone;
  setColorWrites(paint != nullptr);
  if (paint) blendFor(*paint);
  if (!useProgram(paint ? *paint : none)) return;
  const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
  drawTriangles(quad, 6, kGlTriangles);
}

void GLRenderer::wholeTargetPass(const StencilState& s) {
  const Target& t = targets_.back();
  coverRect(0, 0, float(t.width) * float(units_), float(t.height) * float(units_), nullptr, s);
}

// Marks, then covers. At level 1 a pixel inside the shape goes from 0x10 to 0x11, passes the "not
// equal" test on its low bits, gets the paint and returns to 0x10. The cover uses the path's
// bounds, so bounds that are too small would leave winding bits behind for the next fill to trip
// over.
void GLRenderer::fillPath(const StencilPath& path, const CoverPaint& paint) {
  if (targets_.empty() || path.empty()) return;
  flushClear();
  const GLint ref = levelRef(contentLevel());
  stencilPass(path, ref);
  // Cover where the winding bits are set (only pixels at this level got
  // any), clearing them for the next fill.
  StencilState s;
  s.func = kGlNotEqual;
  s.ref = ref;
  s.mask = kLowBits;
  s.writeMask = kLowBits;
  s.pass = s.backPass = kGlZero;
  coverRect(path.xmin, path.ymin, path.xmax, path.ymax, &paint, s);
}

// Splits the outline into a fan from its first point, without a winding pass: five points give
// three triangles. That matches the outline for convex shapes; a fan over a concave one would
// paint outside it. Too few or too many points draw nothing.
void GLRenderer::drawPolygon(const float* xy, int32_t points, const CoverPaint& paint) {
  if (targets_.empty() || points < 3 || points > kMaxPolygonPoints) return;
  flushClear();
  std::vector<float> fan;
  fan.reserve(size_t(points - 2) * 6);
  for (int32_t i = 1; i + 1 < points; ++i) {
    const float v[6] = {xy[0], xy[1], xy[2 * i], xy[2 * i + 1], xy[2 * i + 2], xy[2 * i + 3]};
    fan.insert(fan.end(), v, v + 6);
  }
  if (!beginContentDraw(paint)) return;
  drawTriangles(fan.data(), int32_t(fan.size() / 2), kGlTriangles);
}

// ---- strokes ----

float GLRenderer::strokeWidthScale(const StrokePaint& p, int32_t unitsPerPixel) {
  // How much the matrix widens a line, by scaling flags: 2 takes the x factor, 4 the y factor, 6
  // ignores the matrix. Otherwise it is a root mean square of both, so x and y of 1 give 0.5 *
  // sqrt(4) = 1 and x and y of 2 give 2. With 6 and 20 units a pixel the result is 1.
  switch (p.scaleFlags) {
    case 2: return p.a + p.c;
    case 4: return p.d + p.b;
    case 6: return float(unitsPerPixel) * 0.05f;
    default: {
      const float x = p.a + p.c, y = p.d + p.b;
      return 0.5f * std::sqrt(2.0f * (x * x + y * y));
    }
  }
}

// In drawing units, with a floor of half a pixel. At 20 units a pixel, a width of 40 at scale 1
// gives 20; a width of 0 gives 10, so the thinnest line still covers one pixel.
float GLRenderer::halfStrokeWidth(const StrokePaint& p, int32_t unitsPerPixel) {
  const float half = 0.5f * strokeWidthScale(p, unitsPerPixel) * p.width;
  // fmax: a NaN width or matrix gives the half pixel, not NaN.
  return std::fmax(half, 0.5f * float(unitsPerPixel));
}

// The full width in pixels, at least 1, since glLineWidth takes pixels where the extruded kinds
// take units.
float GLRenderer::hairlineWidth(const StrokePaint& p, int32_t unitsPerPixel) {
  return std::fmax(strokeWidthScale(p, unitsPerPixel) * p.width / float(std::max(1, unitsPerPixel)), 1.0f);
}

// The one place strokes are drawn. Kind 2 is GL lines, 3 the plain extrusion, 4 to 6 carry join
// data. With kept buffers v is ignored and count is a number of indices. A null stencil means
// ordinary content; otherwise the given state applies and colour says whether paint is written. A
// singular or NaN matrix draws nothing, as its inverse is needed below.
void GLRenderer::drawStroke(const float* v, int32_t count, GLenum mode, const StrokePaint& sp, int32_t kind,
                            const StencilState* stencil, bool colour, const StrokeBuffers* kept) {
  const bool hairline = kind == 2, joins = kind >= 4;
  const float det = sp.a * sp.d - sp.b * sp.c;
  // A mask being formed takes no strokes (only its paths).
  if (targets_.empty() || maskOpen_ || count < 2 || !(std::isfinite(det) && det != 0)) return;
  // A line's gradient or bitmap paint goes through the same extrusion (not
  // as GL lines, nor under a grid, whose programs are the solid family's).
  const bool covered = sp.cover && (sp.cover->kind == CoverPaint::kGradient || sp.cover->kind == CoverPaint::kBitmap);
  if (covered && (hairline || sp.scale9)) return;
  flushClear();
  CoverPaint paint;
  if (covered) {
    paint = *sp.cover;
    paint.model = nullptr;
  }
  std::copy(sp.color, sp.color + 4, paint.color);
  paint.strokeKind = uint8_t(kind);
  paint.scale9 = sp.scale9 != nullptr;
  if (stencil) {
    applyStencil(*stencil);
    setColorWrites(colour);
    if (colour) blendFor(paint);
    if (!useProgram(paint)) return;
  } else if (!beginContentDraw(paint)) {
    return;
  }
  // Only strokes use the stroke programs: their matrix is loaded for every
  // stroke (positions are in the line's space).
  glsl::GLProgram* p = usedProgram_;
  if (!p) return;
  if (const Scale9Transform* g = sp.scale9) {
    // Spreads a six-number affine matrix into a column-major 4 by 4 one: the linear part goes to
    // 0, 1, 4 and 5, the translation to 12 and 13.
    auto toMat4 = [](const float* m, float* out) {
      std::fill(out, out + 16, 0.0f);
      out[0] = m[0], out[1] = m[1], out[4] = m[2], out[5] = m[3], out[10] = 1, out[12] = m[4], out[13] = m[5];
      out[15] = 1;
    };
    float cells[9 * 16], root[16], composite[16];
    for (int i = 0; i < 9; ++i) toMat4(g->cells[i], cells + 16 * i);
    toMat4(g->toRoot, root);
    toMat4(g->composite, composite);
    p->setUniform4fv("s9_inner", g->inner, 1);
    p->setUniformMatrix4("s9_slice", cells, 9);
    p->setUniformMatrix4("s9_toRoot", root, 1);
    p->setUniformMatrix4("s9_composite", composite, 1);
    // The join geometry turns the line's direction by the model matrix.
    const float model[4] = {sp.a, sp.b, sp.c, sp.d};
    if (joins) p->setUniform4fv("u_modelTransform", model, 1);
  } else {
    const float model[4] = {sp.a, sp.b, sp.c, sp.d}, offset[4] = {sp.tx, sp.ty, 0, 1};
    p->setUniform4fv("u_modelTransform", model, 1);
    p->setUniform4fv("u_modelOffset", offset, 1);
  }
  if (kept) {
    // Extruded triangles (kind 3) from the mesh's buffers.
    const float normal[4] = {sp.d / det, -sp.b / det, -sp.c / det, sp.a / det};
    p->setUniform4fv("u_normalMatrix", normal, 1);
    p->setUniform1f("u_halfStrokeWidth", halfStrokeWidth(sp, units_));
    // An attribute remembers the buffer bound when its pointer is set, so the array buffer can be
    // unbound before the draw. The index buffer is different: it must stay bound until
    // drawElements has run. The null pointers are offset 0 in the bound buffer.
    kept->positions->bind();
    gl_.vertexAttribPointer(0, 2, kGlFloat, 0, 0, nullptr);
    kept->normals->bind();
    gl_.enableVertexAttribArray(1);
    gl_.vertexAttribPointer(1, 2, kGlFloat, 0, 0, nullptr);
    gl_.bindBuffer(kGlArrayBuffer, 0);
    kept->indices->bind();
    gl_.drawElements(kGlTriangles, count, kept->indices->componentBytes() == 4 ? kGlUnsignedInt : kGlUnsignedShort,
                     nullptr);
    kept->indices->unbind();
    gl_.disableVertexAttribArray(1);
    ++drawCalls_;
    return;
  }
  // Vertices are position and normal, four floats or 16 bytes. Join kinds add a pair at float 4
  // and a single value at float 6, making seven floats or 28 bytes.
  const GLsizei kStride = GLsizei((joins ? 7 : 4) * sizeof(float));
  gl_.vertexAttribPointer(0, 2, kGlFloat, 0, kStride, v);
  if (hairline) {
    if (gl_.lineWidth) gl_.lineWidth(hairlineWidth(sp, units_));
    gl_.drawArrays(mode, 0, count);
  } else {
    // The inverse transpose of the line's matrix keeps normals at right angles to the line when x
    // and y scale unevenly: a = 2, d = 1 gives {0.5, 0, 0, 1}. The division is why a zero
    // determinant was turned away at the start.
    const float normal[4] = {sp.d / det, -sp.b / det, -sp.c / det, sp.a / det};
    p->setUniform4fv("u_normalMatrix", normal, 1);
    p->setUniform1f("u_halfStrokeWidth", halfStrokeWidth(sp, units_));
    gl_.enableVertexAttribArray(1);
    gl_.vertexAttribPointer(1, 2, kGlFloat, 0, kStride, v + 2);
    if (joins) {
      // A limit below 1 is raised to 1, and fmax also turns a NaN limit into 1.
      if (kind == 4) p->setUniform1f("u_miterLimit", std::fmax(sp.miterLimit, 1.0f));
      gl_.enableVertexAttribArray(4);
      gl_.vertexAttribPointer(4, 2, kGlFloat, 0, kStride, v + 4);
      gl_.enableVertexAttribArray(5);
      gl_.vertexAttribPointer(5, 1, kGlFloat, 0, kStride, v + 6);
    }
    gl_.drawArrays(mode, 0, count);
    gl_.disableVertexAttribArray(1);
    if (joins) {
      gl_.disableVertexAttribArray(4);
      gl_.disableVertexAttribArray(5);
    }
  }
  ++drawCalls_;
}

// Takes seven floats a vertex for kinds 3 to 6 and drops a trailing partial triangle: 8 vertices
// draw 6. For kind 3 the last three floats are cut away, since drawStroke would otherwise read
// them as the next vertex.
void GLRenderer::drawStrokeVertices(const float* v, int32_t count, int32_t kind, const StrokePaint& paint) {
  if (kind < 3 || kind > 6 || count < 3 || !v) return;
  if (kind == 3) {
    // The plain extrusion reads four floats a vertex.
    std::vector<float> plain(size_t(count) * 4);
    for (int32_t i = 0; i < count; ++i) std::copy(v + 7 * i, v + 7 * i + 4, plain.data() + 4 * i);
    drawStroke(plain.data(), count - count % 3, kGlTriangles, paint, 3);
    return;
  }
  drawStroke(v, count - count % 3, kGlTriangles, paint, kind);
}

// Draws a list of separate triangles or, while a mask is being formed, adds them to the mask as a
// nonzero path; the paint then plays no part. Overlapping triangles are painted in turn when
// drawn, but count once in a mask.
void GLRenderer::drawTriangleList(const float* xy, int32_t vertices, const CoverPaint& paint) {
  if (targets_.empty() || vertices < 3 || !xy) return;
  vertices -= vertices % 3;
  if (maskOpen_) {
    StencilPath path;
    path.nonZero = true;
    path.triangles.assign(xy, xy + size_t(vertices) * 2);
    path.xmin = path.xmax = xy[0];
    path.ymin = path.ymax = xy[1];
    for (int32_t i = 1; i < vertices; ++i) {
      path.xmin = std::min(path.xmin, xy[2 * i]), path.xmax = std::max(path.xmax, xy[2 * i]);
      path.ymin = std::min(path.ymin, xy[2 * i + 1]), path.ymax = std::max(path.ymax, xy[2 * i + 1]);
    }
    addMaskPath(path);
    return;
  }
  flushClear();
  if (!beginContentDraw(paint)) return;
  drawTriangles(xy, vertices, kGlTriangles);
}

// False means nothing was drawn and the caller can fall back to client memory. True with fewer
// than three indices means there was nothing to draw. A model matrix is required, since the
// buffers stay as they are and the matrix places them.
bool GLRenderer::drawBufferedTriangles(GLBuffer& positions, GLBuffer& indices, const CoverPaint& paint) {
  if (targets_.empty() || maskOpen_ || !paint.model || !canDrawBuffers() || !positions.isValid() ||
      !indices.isValid() || indices.kind() != 1 || positions.kind() != 0 ||
      (indices.componentBytes() == 4 && !uint32Indices_))
    return false;
  const int32_t count = indices.elementCount() - indices.elementCount() % 3;
  if (count < 3) return true;
  flushClear();
  if (!beginContentDraw(paint)) return false;
  positions.bind();
  gl_.vertexAttribPointer(0, 2, kGlFloat, 0, 0, nullptr);
  // Client-memory draws that follow read their own pointers.
  gl_.bindBuffer(kGlArrayBuffer, 0);
  // Bound as late as the draw and released right after it, because a bound index buffer would turn
  // the client-memory index pointer in drawGlyphQuads into an offset.
  indices.bind();
  gl_.drawElements(kGlTriangles, count, indices.componentBytes() == 4 ? kGlUnsignedInt : kGlUnsignedShort, nullptr);
  indices.unbind();
  ++drawCalls_;
  return true;
}

void GLRenderer::drawStrokeMesh(const float* v, int32_t count, bool hairline, const StrokePaint& paint, bool once) {
  drawStrokeMesh(nullptr, v, count, hairline, paint, once);
}

void GLRenderer::drawStrokeMesh(const StrokeBuffers* kept, const float* v, int32_t count, bool hairline,
                                const StrokePaint& paint, bool once) {
  // If the kept buffers cannot be used, they are left out and the client-memory vertices still
  // draw. Nothing is converted from one to the other, so the caller should not count on v
  // replacing them.
  if (kept && (hairline || !canDrawBuffers() || !kept->positions || !kept->normals || !kept->indices ||
               !kept->positions->isValid() || !kept->normals->isValid() || !kept->indices->isValid() ||
               (kept->indices->componentBytes() == 4 && !uint32Indices_)))
    kept = nullptr;
  const int32_t keptCount = kept ? kept->indices->elementCount() - kept->indices->elementCount() % 3 : 0;
  if (keptCount < 3) kept = nullptr;
  if (!v) count = 0;
  const GLenum mode = hairline ? kGlLines : kGlTriangles;
  count -= hairline ? count % 2 : count % 3;
  if (count < 2 && !kept) return;
  const int32_t kind = hairline ? 2 : 3;
  // The kept triangles, then those from client memory, in each pass.
  const auto both = [&](const StencilState* s, bool colour) {
    if (kept) drawStroke(nullptr, keptCount, mode, paint, kind, s, colour, kept);
    if (count >= 2) drawStroke(v, count, mode, paint, kind, s, colour);
  };
  if (!once) {
    both(nullptr, true);
    return;
  }
  // First the covered pixels' lowest bit (at the current mask level),
  // then the paint where it is set, clearing it: each pixel once.
  const GLint ref = levelRef(contentLevel());
  StencilState mark;
  mark.func = kGlEqual;
  // The test looks at the high bits, so the added 1 does not affect it; it is there for REPLACE to
  // write. At level 1 the reference is 0x11, the test sees 0x10, and the write mask lets through
  // bit 0 alone.
  mark.ref = ref | 1;
  mark.mask = kHighBits;
  mark.writeMask = 0x01;
  mark.pass = mark.backPass = kGlReplace;
  both(&mark, false);
  StencilState cover;
  cover.func = kGlNotEqual;
  cover.ref = ref;
  cover.mask = kLowBits;
  cover.writeMask = kLowBits;
  // The first triangle to paint a pixel zeroes its mark, so a second one over the same pixel fails
  // the test. Without that, a translucent line would look darker where its pieces overlap. The
  // same geometry runs in both passes, which leaves no mark behind.
  cover.pass = cover.backPass = kGlZero;
  both(&cover, true);
}

// Hairlines carry zero normals, as their width comes from GL. Otherwise the line becomes a strip
// of four vertices: from (0,0) to (100,0) the normal is (0,1), and the shader receives both ends
// with it and with its opposite. A line of no length draws nothing in this form.
void GLRenderer::drawLine(float x0, float y0, float x1, float y1, const StrokePaint& paint, bool hairline) {
  if (hairline) {
    const float v[8] = {x0, y0, 0, 0, x1, y1, 0, 0};
    drawStroke(v, 2, kGlLines, paint, 2);
    return;
  }
  // Both ends pushed either way along the line's unit normal.
  const float dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0) || !std::isfinite(len)) return;
  const float nx = -dy / len, ny = dx / len;
  const float v[16] = {x0, y0, nx, ny, x0, y0, -nx, -ny, x1, y1, nx, ny, x1, y1, -nx, -ny};
  drawStroke(v, 4, kGlTriangleStrip, paint, 3);
}

void GLRenderer::drawRectOutline(float x0, float y0, float x1, float y1, const StrokePaint& paint, bool hairline) {
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  if (hairline) {
    float v[16];
    for (int i = 0; i < 4; ++i) v[4 * i] = corners[i][0], v[4 * i + 1] = corners[i][1], v[4 * i + 2] = v[4 * i + 3] = 0;
    drawStroke(v, 4, kGlLineLoop, paint, 2);
    return;
  }
  // Each side's two ends with its outward and inward normal, side after
  // side, and the first side's start again to close: 18 vertices. The
  // normals of a side point away from the rectangle whichever corner
  // comes first (x0 > x1 or y0 > y1 turns the order round).
  const float sx = x1 >= x0 ? 1.0f : -1.0f, sy = y1 >= y0 ? 1.0f : -1.0f;
  const float normals[4][2] = {{0, -sy}, {sx, 0}, {0, sy}, {-sx, 0}};
  float v[18 * 4];
  int n = 0;
  auto put = [&](const float* at, const float* normal, float side) {
    v[n++] = at[0], v[n++] = at[1], v[n++] = side * normal[0], v[n++] = side * normal[1];
  };
  // The strip runs on from the end pair of one side to the start pair of the next at the same
  // corner, and the triangles between them fill the corner as a bevel. Four sides give 16 vertices
  // and the closing pair makes 18, which the array size and the draw count must match.
  for (int side = 0; side < 4; ++side) {
    const float* from = corners[side];
    const float* to = corners[(side + 1) % 4];
    put(from, normals[side], 1), put(from, normals[side], -1);
    put(to, normals[side], 1), put(to, normals[side], -1);
  }
  put(corners[0], normals[0], 1), put(corners[0], normals[0], -1);
  drawStroke(v, 18, kGlTriangleStrip, paint, 3);
}

// ---- triangle meshes ----

bool GLRenderer::prepareMeshFill(const BitmapFillStyle& fill) {
  if (!fill.bitmap) return false;
  // meshPaint_, meshOwnCoordinates_ and meshInverse_ carry the fill over to drawUVTTriangles, so
  // this has to run first. The texture is held as a plain pointer and must stay alive until the
  // mesh is drawn.
  meshPaint_ = CoverPaint{};
  meshPaint_.kind = CoverPaint::kBitmap;
  meshPaint_.texture = fill.bitmap;
  meshPaint_.smooth = fill.smoothed;
  meshPaint_.repeat = fill.repeat == 1;
  meshPaint_.meshCoordinates = true;
  meshPaint_.opaque = meshPaint_.replace = fill.opaqueTexels;
  meshOwnCoordinates_ = fill.uvFill;
  if (!fill.uvFill) {
    // The fill matrix goes from texels to positions, and its inverse is stored to find a texel for
    // a vertex. With a = d = 20 and tx = 100 the inverse scale is 0.05 and the offset -5, so x =
    // 100 lands on texel 0. Doubles keep the precision that the subtractions would lose in floats.
    const FloatMatrix& m = fill.matrix();
    const double det = double(m.a) * m.d - double(m.b) * m.c;
    if (!(std::abs(det) > 1e-12) || !std::isfinite(det)) return false;  // singular: nothing to draw
    meshInverse_[0] = m.d / det, meshInverse_[1] = -m.b / det;
    meshInverse_[2] = -m.c / det, meshInverse_[3] = m.a / det;
    meshInverse_[4] = (double(m.c) * m.ty - double(m.d) * m.tx) / det;
    meshInverse_[5] = (double(m.b) * m.tx - double(m.a) * m.ty) / det;
  }
  return true;
}

// Draws the mesh with the fill set by prepareMeshFill, building a fresh vertex list. With fills
// that bring no coordinates of their own, the u and v that came in are overwritten from the
// positions.
void GLRenderer::drawUVTTriangles(const MeshVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                                  int32_t indexCount, int32_t culling) {
  if (targets_.empty() || !vertices || vertexCount <= 0 || !meshPaint_.texture) return;
  flushClear();
  // Indices are expanded here (whole triangles of good indices only), and
  // culled triangles left out: with culling, a triangle stays when its
  // turn on the target (y down) times the culling is negative, as the
  // drawing code culls (degenerate ones go too).
  std::vector<MeshVertex> list;
  const int32_t triangles = indices ? std::max(indexCount, 0) / 3 : vertexCount / 3;
  list.reserve(size_t(triangles) * 3);
  for (int32_t n = 0; n < triangles; ++n) {
    const MeshVertex* v[3];
    bool good = true;
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t k = indices ? int32_t(indices[3 * n + j]) : 3 * n + j;
      good = good && k < vertexCount;
      v[j] = good ? &vertices[k] : nullptr;
    }
    // A bad index ends the list: triangles before it are still drawn, those after it are not.
    if (!good) break;
    if (culling != 0) {
      const double cross = (double(v[1]->x) - v[0]->x) * (double(v[2]->y) - v[1]->y) -
                           (double(v[1]->y) - v[0]->y) * (double(v[2]->x) - v[1]->x);
      // For (0,0), (10,0), (10,10) the cross product is 100: a culling of 1 drops the triangle and
      // -1 keeps it. Written as a negated "less than", the test also drops triangles with NaN
      // positions.
      if (!(cross * culling < 0)) continue;
    }
    for (const MeshVertex* p : v) list.push_back(*p);
  }
  if (list.empty()) return;
  const double w = std::max(1, meshPaint_.texture->sourceWidth()), h = std::max(1, meshPaint_.texture->sourceHeight());
  if (!meshOwnCoordinates_) {
    for (MeshVertex& v : list) {
      v.u = float((meshInverse_[0] * v.x + meshInverse_[2] * v.y + meshInverse_[4]) / w);
      v.v = float((meshInverse_[1] * v.x + meshInverse_[3] * v.y + meshInverse_[5]) / h);
      v.t = 1;
    }
  }
  // The coordinates are the texture's own: an identity texture matrix.
  CoverPaint paint = meshPaint_;
  // useProgram divides a by the texture's width and d by its height, so giving it those sizes
  // yields factors of 1.
  paint.a = w, paint.d = h, paint.b = paint.c = paint.tx = paint.ty = 0;
  if (!beginContentDraw(paint)) return;
  constexpr GLsizei kStride = sizeof(MeshVertex);
  gl_.vertexAttribPointer(0, 2, kGlFloat, 0, kStride, &list[0].x);
  gl_.enableVertexAttribArray(2);
  gl_.vertexAttribPointer(2, 3, kGlFloat, 0, kStride, &list[0].u);
  gl_.drawArrays(kGlTriangles, 0, GLsizei(list.size()));
  ++drawCalls_;
  gl_.disableVertexAttribArray(2);
}

// ---- masks ----

void GLRenderer::raiseInside(const StencilPath& path, int32_t from, int32_t to) {
  // Lifts pixels inside a path from one level to another. From 1 to 2, a pixel goes 0x10 to 0x11
  // in the marking pass, then REPLACE writes 0x20, which raises the level and clears the winding
  // at once. A second path over that pixel no longer finds level 1 and leaves it alone, so several
  // paths add up to their union.
  stencilPass(path, levelRef(from));
  StencilState s;
  s.func = kGlNotEqual;  // the winding bits are set (only at `from`)
  s.ref = levelRef(to);  // low bits zero: the comparison's side, and what REPLACE writes
  s.mask = kLowBits;
  s.writeMask = 0xff;
  s.pass = s.backPass = kGlReplace;
  coverRect(path.xmin, path.ymin, path.xmax, path.ymax, nullptr, s);
}

void GLRenderer::lowerLevel(int32_t from) {
  // Brings pixels at one level down by one in two passes. From 2, a pixel at 0x20 is decremented
  // to 0x1f, which reads as level 1 with its low bits set; the second pass selects level 1 and
  // zeroes those bits, giving 0x10. Skipping the second pass would make the next fill see winding
  // that no shape made.
  StencilState s;
  s.func = kGlEqual;
  s.ref = levelRef(from);
  s.mask = kHighBits;
  s.writeMask = 0xff;
  s.pass = s.backPass = kGlDecr;  // count-1 with the low bits all set
  wholeTargetPass(s);
  s.ref = levelRef(from - 1);
  s.writeMask = kLowBits;
  s.pass = s.backPass = kGlZero;
  wholeTargetPass(s);
}

// The new level counts as soon as it is opened, so maskDepth includes it while its paths come in.
// While maskOpen_ is true strokes are ignored and triangle lists join the mask.
void GLRenderer::beginMask() {
  if (targets_.empty()) return;
  flushClear();
  masks_.emplace_back();
  maskOpen_ = true;
}

// Stores a copy of the path as well as drawing it into the stencil, because popMask may have to
// form the level again from its paths. Paths offered when no mask is open are ignored.
void GLRenderer::addMaskPath(const StencilPath& path) {
  if (!maskOpen_ || masks_.empty() || path.empty()) return;
  const int32_t depth = maskDepth();
  masks_.back().paths.push_back(path);
  if (depth <= maskLevels_) raiseInside(path, depth - 1, depth);
  else raiseInside(path, maskLevels_, maskLevels_ + 1);  // marked while the level forms
}

void GLRenderer::endMask() {
  if (!maskOpen_) return;
  maskOpen_ = false;
  // With room for two levels and a third mask closing, pixels at 2 lie outside it and drop to 1,
  // then those marked 3 come down to 2. The order matters: lowering 3 first would put the marked
  // pixels at 2 and the second pass would drop them as well.
  if (maskDepth() <= maskLevels_) return;
  // Past the last count: the deepest pixels outside the new mask drop a
  // level, the marked ones (inside it) come back to the deepest count.
  lowerLevel(maskLevels_);
  lowerLevel(maskLevels_ + 1);
}

// Draws a stored level into the stencil again, with the same marking and lowering that addMaskPath
// and endMask did when it was first made. Unlike those, it adds nothing to masks_.
void GLRenderer::openLevel(const MaskLevel& level, int32_t depth) {
  for (const StencilPath& p : level.paths) {
    if (depth <= maskLevels_) raiseInside(p, depth - 1, depth);
    else raiseInside(p, maskLevels_, maskLevels_ + 1);
  }
  if (depth > maskLevels_) {
    lowerLevel(maskLevels_);
    lowerLevel(maskLevels_ + 1);
  }
}

void GLRenderer::popMask() {
  if (targets_.empty() || maskDepth() == 0) return;
  flushClear();
  maskOpen_ = false;
  const int32_t depth = maskDepth();
  const size_t base = targets_.back().maskBase;
  masks_.pop_back();
  // A level with a count of its own is undone by lowering its pixels, without touching its paths.
  if (depth <= maskLevels_) {
    lowerLevel(depth);
    return;
  }
  // The deepest count held the intersection of every level from the last
  // count down: form it again from the enclosing levels' paths.
  lowerLevel(maskLevels_);
  // Room for two levels and a depth of 4 shows the steps: pixels at 2 drop to 1, the second mask
  // lifts its inside to 2, and the third marks 3 and is lowered, leaving 2 where both overlap. The
  // fourth is already gone from masks_. Levels are counted from 1, hence k - 1.
  for (int32_t k = maskLevels_; k < depth; ++k) openLevel(masks_[base + size_t(k - 1)], k);
}

// ---- layers ----

int64_t GLRenderer::layerCost(int32_t W, int32_t H, int32_t w, int32_t h) {
  // Twice the pixels the pooled layer must grow by, plus the pixels left unused in the result. An
  // exact fit costs 0. For a 100 by 100 layer, a request of 50 by 50 costs 30000 - 2500 - 20000 =
  // 7500, and one of 200 by 100 costs 20000. The 64-bit casts keep large sizes from overflowing.
  return 3 * int64_t(std::max(W, w)) * int64_t(std::max(H, h)) - int64_t(w) * h - 2 * (int64_t(W) * H);
}

// Gives the index of the cheapest size, the earlier one on a tie, or -1 if the list is empty or no
// cost is below 268435455; the caller then makes a new layer.
int32_t GLRenderer::chooseLayer(const std::vector<std::pair<int32_t, int32_t>>& sizes, int32_t w, int32_t h) {
  int32_t best = -1;
  int64_t bestCost = 0xFFFFFFF;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int64_t cost = layerCost(sizes[i].first, sizes[i].second, w, h);
    if (cost < bestCost) {
      bestCost = cost;
      best = int32_t(i);
    }
  }
  return best;
}

void GLRenderer::makeLayerStorage(Layer& layer) {
  // Gives a layer storage of its current size and sample count, making the GL names it lacks and
  // reusing the others, so it serves growth as well as creation. The old contents are lost. It
  // changes the texture, renderbuffer and framebuffer bindings, of which just the framebuffer is
  // tracked.
  const int32_t width = layer.width, height = layer.height, samples = layer.samples;
  if (!layer.texture) gl_.genTextures(1, &layer.texture);
  gl_.bindTexture(kGlTexture2D, layer.texture);
  gl_.texImage2D(kGlTexture2D, 0, GLint(kGlRgba), width, height, 0, kGlRgba, kGlUnsignedByte, nullptr);
  gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
  gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
  if (!layer.depthStencil) gl_.genRenderbuffers(1, &layer.depthStencil);
  gl_.bindRenderbuffer(kGlRenderbuffer, layer.depthStencil);
  if (samples > 0) gl_.renderbufferStorageMultisample(kGlRenderbuffer, samples, kGlDepth24Stencil8, width, height);
  else gl_.renderbufferStorage(kGlRenderbuffer, kGlDepth24Stencil8, width, height);
  // Samples live in a renderbuffer that cannot be read as a texture, so a multisampled layer has a
  // second framebuffer around the texture for popLayer to resolve into. Without samples the
  // texture is drawn to directly.
  if (samples > 0) {
    if (!layer.colour) gl_.genRenderbuffers(1, &layer.colour);
    gl_.bindRenderbuffer(kGlRenderbuffer, layer.colour);
    gl_.renderbufferStorageMultisample(kGlRenderbuffer, samples, kGlRgba8, width, height);
    if (!layer.resolve) gl_.genFramebuffers(1, &layer.resolve);
    gl_.bindFramebuffer(kGlFramebuffer, layer.resolve);
    gl_.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, layer.texture, 0);
  }
  if (!layer.framebuffer) gl_.genFramebuffers(1, &layer.framebuffer);
  gl_.bindFramebuffer(kGlFramebuffer, layer.framebuffer);
  if (samples > 0) gl_.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, layer.colour);
  else gl_.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, layer.texture, 0);
  gl_.framebufferRenderbuffer(kGlFramebuffer, kGlDepthStencilAttachment, kGlRenderbuffer, layer.depthStencil);
  boundFramebuffer_ = layer.framebuffer;
}

// Redirects drawing to a transparent layer until popLayer or popLayerThrough. False means nothing
// was pushed, so no pop may follow it, or an outer layer would be popped instead.
bool GLRenderer::pushLayer(int32_t width, int32_t height) {
  if (targets_.empty() || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  flushClear();
  Layer layer;
  // As many samples as the target it lands on, so its edges cover alike.
  const int32_t samples = gl_.renderbufferStorageMultisample && gl_.blitFramebuffer ? targets_.back().samples : 0;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  std::vector<size_t> slots;
  for (size_t i = 0; i < pool_.size(); ++i) {
    if (pool_[i].samples != samples) continue;
    sizes.emplace_back(pool_[i].width, pool_[i].height);
    slots.push_back(i);
  }
  // The sizes hold just the pooled layers with the right sample count, so the answer indexes that
  // list, and slots turns it back into a place in the pool.
  const int32_t pick = chooseLayer(sizes, width, height);
  if (pick >= 0) {
    const size_t at = slots[size_t(pick)];
    layer = pool_[at];
    pool_[at] = pool_.back();
    pool_.pop_back();
    // Each side grows on its own: a 100 by 50 layer asked for 60 by 80 becomes 100 by 80. A layer
    // that is large enough keeps its storage as it is.
    if (layer.width < width || layer.height < height) {
      layer.width = std::max(layer.width, width);
      layer.height = std::max(layer.height, height);
      makeLayerStorage(layer);
    }
  } else {
    layer.width = width;
    layer.height = height;
    layer.samples = samples;
    makeLayerStorage(layer);
    ++layersMade_;
  }
  // The used size can be smaller than the storage. Drawing goes to the lower left corner in GL
  // terms, and popLayer needs the used height to find the top row there.
  layer.usedWidth = width;
  layer.usedHeight = height;
  liveLayers_.push_back(layer);
  pushTarget({layer.framebuffer, width, height, samples});
  clear(0, 0, 0, 0);
  return true;
}

// Ends the innermost layer and, if asked, draws it onto the target below. popTarget comes before
// the layer is read, so a clear still waiting reaches the layer; otherwise an untouched layer
// would show what its last user left. The layer returns to the pool either way.
void GLRenderer::popLayer(bool composite, const LayerComposite& how) {
  if (liveLayers_.empty()) return;
  const Layer layer = liveLayers_.back();
  liveLayers_.pop_back();
  // Levels left open inside the layer end with it.
  if (!targets_.empty()) masks_.resize(std::min(masks_.size(), targets_.back().maskBase));
  popTarget();
  if (composite && layer.samples > 0) {
    // The samples resolve into the texture the composite reads.
    gl_.bindFramebuffer(kGlReadFramebuffer, layer.framebuffer);
    gl_.bindFramebuffer(kGlDrawFramebuffer, layer.resolve);
    // A blit obeys the scissor of the target below, which has nothing to do with the layer, so the
    // test is off while the samples resolve.
    const bool scissor = scissorOn_;
    if (scissor) gl_.disable(kGlScissorTest);
    gl_.blitFramebuffer(0, 0, layer.usedWidth, layer.usedHeight, 0, 0, layer.usedWidth, layer.usedHeight,
                        kGlColorBufferBit, GLenum(kGlNearest));
    if (scissor) gl_.enable(kGlScissorTest);
    // Binding the general framebuffer point sets read and draw together, which ends the split made
    // for the blit. The tracked name then differs from the target's, and flushClear binds the
    // target again.
    gl_.bindFramebuffer(kGlFramebuffer, boundFramebuffer_ = layer.resolve);
    stateCalls_ += 3;
  }
  if (composite && !targets_.empty()) {
    // Drawn 1:1 at the origin of the target below, premultiplied over.
    flushClear();
    NamedTexture source;
    source.name = layer.texture;
    source.width = layer.width;
    source.height = layer.height;
    CoverPaint paint;
    paint.kind = CoverPaint::kBitmap;
    paint.texture = &source;
    // Layer rows are GL rows: raster y runs the other way.
    const double u = 1.0 / double(units_);
    // With a used height of 100 at 20 units a pixel, position y = 0 reads texel row 100 and y =
    // 2000 reads row 0, which turns the layer the right way up. The used height is taken, not the
    // storage height, or a reused larger layer would land shifted.
    paint.a = u, paint.d = -u, paint.ty = double(layer.usedHeight);
    paint.blendMode = std::clamp(how.blendMode, 1, kBlendModes);
    paint.transformed = how.transformed;
    std::copy(how.scale, how.scale + 4, paint.scale);
    std::copy(how.bias, how.bias + 4, paint.bias);
    const StencilState s = contentStencil();
    // Only the region the group can have drawn (the whole layer without one).
    SRECT r{0, layer.usedWidth, 0, layer.usedHeight};
    if (how.region.xmin < how.region.xmax && how.region.ymin < how.region.ymax) {
      r.xmin = std::max(r.xmin, how.region.xmin), r.xmax = std::min(r.xmax, how.region.xmax);
      r.ymin = std::max(r.ymin, how.region.ymin), r.ymax = std::min(r.ymax, how.region.ymax);
    }
    if (r.xmin < r.xmax && r.ymin < r.ymax)
      coverRect(float(r.xmin * units_), float(r.ymin * units_), float(r.xmax * units_), float(r.ymax * units_), &paint,
                s);
  }
  pool_.push_back(layer);
}

void GLRenderer::readRows(GLuint fb, int32_t w, int32_t h, int32_t samples, const SRECT& r, uint8_t* out) {
  // Reads a rectangle of a framebuffer into tightly packed RGBA with the top row first. h is the
  // height the picture was drawn at, which for a layer is its used height: with h = 100, rows 10
  // to 30 start at GL row 70. The scissor must be off, and the caller binds its own framebuffer
  // again afterwards.
  const int32_t rw = r.xmax - r.xmin, rh = r.ymax - r.ymin;
  // GL rows run up from the bottom: pixel row y is GL row h - 1 - y.
  const GLint x0 = r.xmin, y0 = h - r.ymax;
  GLuint read = fb, resolveFb = 0, resolveRb = 0;
  if (samples > 0 && gl_.blitFramebuffer) {
    // Multisampled pixels cannot be read: resolved into a plain buffer
    // first, over the same rectangle (a multisampled blit cannot move).
    gl_.genFramebuffers(1, &resolveFb);
    gl_.genRenderbuffers(1, &resolveRb);
    gl_.bindRenderbuffer(kGlRenderbuffer, resolveRb);
    gl_.renderbufferStorage(kGlRenderbuffer, kGlRgba8, w, h);
    gl_.bindFramebuffer(kGlFramebuffer, resolveFb);
    gl_.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, resolveRb);
    gl_.bindFramebuffer(kGlReadFramebuffer, fb);
    gl_.bindFramebuffer(kGlDrawFramebuffer, resolveFb);
    gl_.blitFramebuffer(x0, y0, x0 + rw, y0 + rh, x0, y0, x0 + rw, y0 + rh, kGlColorBufferBit, GLenum(kGlNearest));
    read = resolveFb;
  }
  gl_.bindFramebuffer(kGlFramebuffer, read);
  gl_.pixelStorei(kGlPackAlignment, 1);
  std::vector<uint8_t> rows(size_t(rw) * size_t(rh) * 4);
  gl_.readPixels(x0, y0, rw, rh, kGlRgba, kGlUnsignedByte, rows.data());
  const size_t stride = size_t(rw) * 4;
  // GL delivers the bottom row first, so the rows are copied in reverse.
  for (int32_t y = 0; y < rh; ++y)
    std::copy_n(rows.data() + size_t(rh - 1 - y) * stride, stride, out + size_t(y) * stride);
  if (resolveFb) gl_.deleteFramebuffers(1, &resolveFb);
  if (resolveRb) gl_.deleteRenderbuffers(1, &resolveRb);
  stateCalls_ += 2;
}

// Ends a layer as popLayer does, but blends on the CPU: both pictures are read back, blend
// combines them, and the result is uploaded and drawn in place. Without a blend function or a
// target below, the layer is dropped undrawn. Reading back makes the CPU wait for the GPU, which
// makes this the costly route.
void GLRenderer::popLayerThrough(const CpuBlend& blend, const SRECT& region) {
  if (liveLayers_.empty()) return;
  const Layer layer = liveLayers_.back();
  liveLayers_.pop_back();
  if (!targets_.empty()) masks_.resize(std::min(masks_.size(), targets_.back().maskBase));
  popTarget();
  if (targets_.empty() || !blend) {
    pool_.push_back(layer);
    return;
  }
  flushClear();
  const Target t = targets_.back();
  SRECT r{0, std::min(layer.usedWidth, t.width), 0, std::min(layer.usedHeight, t.height)};
  if (region.xmin < region.xmax && region.ymin < region.ymax) {
    r.xmin = std::max(r.xmin, region.xmin), r.xmax = std::min(r.xmax, region.xmax);
    r.ymin = std::max(r.ymin, region.ymin), r.ymax = std::min(r.ymax, region.ymax);
  }
  if (r.xmin >= r.xmax || r.ymin >= r.ymax) {
    pool_.push_back(layer);
    return;
  }
  const int32_t w = r.xmax - r.xmin, h = r.ymax - r.ymin;
  std::vector<uint8_t> above(size_t(w) * size_t(h) * 4), below(above.size());
  const bool scissor = scissorOn_;
  if (scissor) gl_.disable(kGlScissorTest);
  readRows(layer.framebuffer, layer.width, layer.usedHeight, layer.samples, r, above.data());
  readRows(t.framebuffer, t.width, t.height, t.samples, r, below.data());
  if (scissor) gl_.enable(kGlScissorTest);
  gl_.bindFramebuffer(kGlFramebuffer, boundFramebuffer_ = t.framebuffer);
  pool_.push_back(layer);
  // The function leaves its result in below, since that buffer is the one uploaded next. The layer
  // may be in the pool by now because its pixels have already been copied.
  blend(above.data(), below.data(), w, h);
  NamedTexture result;
  result.name = frameTexture(w, h, below.data());
  result.width = w;
  result.height = h;
  if (!result.name) return;
  CoverPaint paint;
  paint.kind = CoverPaint::kBitmap;
  paint.texture = &result;
  // The blend has taken the destination into account, so its result replaces the pixels; blending
  // again would count the destination twice. The content stencil still limits it to the current
  // mask.
  paint.replace = true;
  const double u = 1.0 / double(units_);
  // These rows run from the top, unlike a layer's, so y is not turned over. The offsets take the
  // rectangle's corner to texel 0.
  paint.a = paint.d = u;
  paint.tx = -double(r.xmin), paint.ty = -double(r.ymin);
  coverRect(float(r.xmin * units_), float(r.ymin * units_), float(r.xmax * units_), float(r.ymax * units_), &paint,
            contentStencil());
}

// ---- filter chains ----

void GLRenderer::readTargetRows(const SRECT& r, uint8_t* out) {
  // An empty rectangle or no target leaves out untouched. Otherwise it must hold width times
  // height times 4 bytes.
  if (targets_.empty() || r.xmax <= r.xmin || r.ymax <= r.ymin) return;
  flushClear();
  const Target t = targets_.back();
  const bool scissor = scissorOn_;
  if (scissor) gl_.disable(kGlScissorTest);
  readRows(t.framebuffer, t.width, t.height, t.samples, r, out);
  if (scissor) gl_.enable(kGlScissorTest);
  gl_.bindFramebuffer(kGlFramebuffer, boundFramebuffer_ = t.framebuffer);
}

// Hands out one of the lasting filter layers, making its storage when either side is too small.
// Storage is replaced as a whole, so the contents do not survive growth.
GLRenderer::Layer& GLRenderer::fixedLayer(int32_t which, int32_t w, int32_t h) {
  Layer& l = fixed_[which];
  if (!l.framebuffer || l.width < w || l.height < h) {
    // Sides grow to powers of two: the passes' texel positions are then
    // exact binary fractions, so a linear lookup on a texel's centre reads
    // that texel alone whatever size earlier chains left the layer at.
    auto grown = [](int32_t have, int32_t need) {
      int32_t side = 64;
      while (side < need && side < 16384) side *= 2;
      // A need of 100 gives 128, and a side of 256 stays 256 when 100 is asked for. Layers do not
      // shrink, which spares later chains a new allocation.
      return std::max(have, side);
    };
    l.width = grown(l.width, w);
    l.height = grown(l.height, h);
    l.samples = 0;
    makeLayerStorage(l);
    valid_ = false;  // the storage calls moved the bindings
  }
  return l;
}

// Keyed by the pass and by whether a colour transform applies, so filters with like passes share a
// program within this renderer. Linking is done outside the table's lock. Null means the link
// failed, and applyFilters then gives up the chain.
glsl::GLProgram* GLRenderer::filterProgram(GpuFilterProgram& filter, int32_t index, const FilterPass& pass,
                                           bool transformed) {
  const ShaderKey key = filterPassKey(pass, transformed, id_);
  if (glsl::GLProgram* p = findProgram(key)) return p;
  std::unique_ptr<glsl::GLProgram> made = linkProgram(filterPassSource(filter, index, pass, transformed));
  if (!made) return nullptr;
  return ProgramTable()->add(key, std::move(made));
}

// Runs one pass. An intermediate pass overwrites its target with blending off and the stencil
// open; the final one blends under the current mask and may apply a colour transform. The target
// must be bound and flushed beforehand.
void GLRenderer::drawFilterPass(glsl::GLProgram& p, GpuFilterProgram& filter, int32_t index, const FilterPass& pass,
                                const FilterSource& input, const Target& target, bool final,
                                const LayerComposite& how) {
  if (program_ != p.programName()) {
    if (!p.use()) return;
    program_ = p.programName();
    ++stateCalls_;
  }
  const bool two = (pass.flags & kPassTwoTextures) != 0;
  const Layer& aux = fixed_[0];
  const float W = float(std::max(1, target.width)), H = float(std::max(1, target.height));
  const float W1 = float(std::max(1, input.width)), H1 = float(std::max(1, input.height));
  const float W0 = float(std::max(1, aux.width)), H0 = float(std::max(1, aux.height));
  // Builds the matrix that carries the unit square onto a rectangle measured in a w by h space.
  // For x from 10 to 30 in a width of 40 the scale is 0.5 and the offset 0.25. With w = h = 1 the
  // result stays in pixels, as the destination rectangle needs.
  auto placing = [](const FloatRect& r, float w, float h, float* m) {
    std::fill(m, m + 16, 0.0f);
    m[0] = (r.x1 - r.x0) / w, m[5] = (r.y1 - r.y0) / h, m[10] = 1, m[15] = 1;
    m[12] = r.x0 / w, m[13] = r.y0 / h;
  };
  float m[16];
  placing(pass.srcRect, W1, H1, m);
  p.setUniformMatrix4("u_textureMatrix1", m, 1);
  if (two) {
    placing(pass.auxRect, W0, H0, m);
    p.setUniformMatrix4("u_textureMatrix0", m, 1);
  }
  placing(pass.dstRect, 1, 1, m);
  p.setUniformMatrix4("u_modelMatrix", m, 1);
  // Intermediate textures keep image rows in texture order; the final
  // pass lands through the renderer's view (y down from the top).
  const float view[4] = {2 / W, final ? -2 / H : 2 / H, -1, final ? 1.0f : -1.0f};
  // For an intermediate pass y = 0 gives -1, which is GL's row 0, so rows keep their order in the
  // texture. In the final pass y = 0 gives 1, the top of the target.
  p.setUniform4fv("u_viewTransform", view, 1);
  if (final) {
    const int32_t mode = std::clamp(how.blendMode, 1, kBlendModes);
    if (mode <= 2) {
      setBlend(true);
      setBlendFunc(kGlOne, kGlOneMinusSrcAlpha, kGlOne, kGlOneMinusSrcAlpha, kGlFuncAdd);
    } else {
      const FixedBlend f = fixedFunctionBlend(mode);
      setBlend(true);
      setBlendFunc(f.sourceRgb, f.destinationRgb, f.sourceAlpha, f.destinationAlpha, f.equationRgb);
    }
    if (how.transformed) {
      p.setUniform4fv("u_ct_scale", how.scale, 1);
      p.setUniform4fv("u_ct_bias", how.bias, 1);
    }
    applyStencil(contentStencil());
  } else {
    setBlend(false);
    applyStencil(StencilState{});
  }
  // The size of one texel, for the second texture first and the input after it. The sizes are
  // those of the storage and not of the picture within it, matching the coordinates made above.
  const float texel[4] = {two ? 1 / W0 : 0, two ? 1 / H0 : 0, 1 / W1, 1 / H1};
  filter.setUniforms(index, pass, p, texel);
  setColorWrites(true);
  if (!final && (pass.flags & kPassClear)) {
    gl_.clearColor(pass.clearColor[0], pass.clearColor[1], pass.clearColor[2], pass.clearColor[3]);
    if (!(pass.flags & kPassScissoredClear)) {
      gl_.clear(kGlColorBufferBit);
    } else {
      // The parts of clearRect outside innerRect, as up to four strips
      // (rows here are texture rows: no flip).
      const SRECT& c = pass.clearRect;
      const SRECT& i = pass.innerRect;
      gl_.enable(kGlScissorTest);
      auto strip = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        if (x1 <= x0 || y1 <= y0) return;
        gl_.scissor(x0, y0, x1 - x0, y1 - y0);
        gl_.clear(kGlColorBufferBit);
      };
      if (c.ymax > c.ymin) {
        // Left and right strips take the full height, and the two between them take what is left
        // above and below. With an outer box of 0 to 10 and an inner one of 2 to 8 both ways, x 0
        // to 2 and 8 to 10 are cleared in full, then y 0 to 2 and 8 to 10 across x 2 to 8.
        strip(c.xmin, i.xmin, c.ymin, c.ymax);
        strip(i.xmax, c.xmax, c.ymin, c.ymax);
      }
      if (i.xmax > i.xmin) {
        strip(i.xmin, i.xmax, c.ymin, i.ymin);
        strip(i.xmin, i.xmax, i.ymax, c.ymax);
      }
      gl_.disable(kGlScissorTest);
      scissorOn_ = false;
      scissor_ = SRECT{-1, -1, -1, -1};  // the box moved: set again when next asked
    }
  }
  auto bindUnit = [&](int32_t unit, GLuint texture) {
    gl_.activeTexture(kGlTexture0 + GLenum(unit));
    gl_.bindTexture(kGlTexture2D, texture);
    const GLint filtering = pass.filtering == 1 ? kGlLinear : kGlNearest;
    gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, filtering);
    gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, filtering);
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  };
  // With two textures the auxiliary layer is on unit 0 and the input moves to unit 1; with one,
  // the input is on unit 0.
  if (two) {
    bindUnit(0, aux.texture);
    bindUnit(1, input.texture);
  } else {
    bindUnit(0, input.texture);
  }
  static const float kUnitQuad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  drawTriangles(kUnitQuad, 4, kGlTriangleStrip);
  ++filterPasses_;
  // Textures are unbound after the draw, so a layer that a later pass draws into is not still
  // bound for reading. Unit 0 is left active, as the rest of the renderer expects.
  if (two) {
    gl_.activeTexture(kGlTexture0 + 1);
    gl_.bindTexture(kGlTexture2D, 0);
  }
  gl_.activeTexture(kGlTexture0);
  gl_.bindTexture(kGlTexture2D, 0);
  filter.afterDraw(index);
}

// Runs a chain of filters on a source texture and lands the result on the current target. dest is
// read and updated: on return it holds the landing place of the last filter planned. An empty
// rectangle counts as done; false means the chain stopped before its final pass, so the target was
// not drawn on.
bool GLRenderer::applyFilters(const FilterSource& source, const SRECT& rect, FloatRect& dest,
                              const std::vector<GpuFilterProgram*>& chain, const LayerComposite& how, float scaleX,
                              float scaleY) {
  if (targets_.empty() || !source.texture || chain.empty()) return false;
  for (const GpuFilterProgram* f : chain)
    if (!f) return false;
  if (rect.xmax <= rect.xmin || rect.ymax <= rect.ymin) return true;
  flushClear();
  // A copy, because pushing the intermediate targets may move the vector and leave a reference
  // dangling.
  const Target final = targets_.back();
  const bool hadScissor = scissorOn_;
  const SRECT hadRect = scissor_;
  setScissor(nullptr);
  FilterSource input = source;
  SRECT r = rect;
  // Layers 1 and 2 take turns, starting with 2, since 3 - 2 = 1 and 3 - 1 = 2. A pass thus reads
  // what the one before wrote while writing elsewhere. Passes into the auxiliary layer, 0, do not
  // change the turn.
  int32_t other = 2;
  bool ok = true;
  for (size_t k = 0; k < chain.size() && ok; ++k) {
    GpuFilterProgram& filter = *chain[k];
    filter.renderer = this;
    const FilterPlan plan = planFilter(filter, r, dest, scaleX, scaleY);
    const bool lastFilter = k + 1 == chain.size();
    const int32_t n = int32_t(plan.passes.size());
    for (int32_t i = 0; i < n && ok; ++i) {
      const FilterPass& pass = plan.passes[size_t(i)];
      const bool finalPass = lastFilter && i + 1 == n;
      glsl::GLProgram* program = filterProgram(filter, i, pass, finalPass && how.transformed);
      if (!program) {
        ok = false;
        break;
      }
      if (finalPass) {
        FilterPass moved = pass;
        moved.dstRect = plan.landing;
        // The caller's scissor applies to the final target alone; left on during the intermediate
        // passes it would cut pieces out of the working layers.
        if (hadScissor) setScissor(&hadRect);
        flushClear();
        drawFilterPass(*program, filter, i, moved, input, final, true, how);
        break;
      }
      // The right and lower edges of the output rectangle serve as the size, so the pass places
      // its picture from the layer's origin.
      const int32_t w = std::max(1, pass.outRect.xmax), h = std::max(1, pass.outRect.ymax);
      if (w > 16384 || h > 16384) {
        ok = false;
        break;
      }
      const int32_t which = (pass.flags & kPassIntoAux) ? 0 : other;
      Layer& target = fixedLayer(which, w, h);
      pushTarget({target.framebuffer, w, h, 0});
      flushClear();
      drawFilterPass(*program, filter, i, pass, input, targets_.back(), false, how);
      popTarget();
      if (which != 0) other = 3 - other;
      // The next pass reads what was just written. Width and height are those of the layer's
      // storage, because texture coordinates are fractions of the whole texture.
      input = {target.texture, target.width, target.height};
    }
    // What one filter puts out is the next one's source rectangle, and its landing place is where
    // the next starts from. Filters that grow the picture pass that growth along here.
    dest = plan.landing;
    r = plan.output;
    program_ = 0;  // the next draw selects its own
  }
  // Puts the caller's scissor back on each way out of the loop, after a failure too, and the flush
  // binds the caller's target again.
  if (hadScissor) setScissor(&hadRect);
  else setScissor(nullptr);
  flushClear();
  return ok;
}

}  // namespace tq::gles
