/*
 * Gives a renderer a GLES surface whose colour buffer takes its storage from a Core Animation
 * layer. create() makes the context current, turns the driver's strings into capability codes and
 * fills the format lists. Later size, format and sample changes only record state and mark the
 * storage stale; prepareFramebuffer rebuilds it. Presenting resolves the multisampled buffer, if
 * there is one, into the layer's buffer, shows that, and then applies a waiting sample count. The
 * capability and format choices are functions without GL calls, and a window class selects the
 * display context by renderer name.
 */
#include "ios/eagl_surface/eagl_surface.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "render/gles/gl_api.h"
#include "render/gles/gpu_display_context.h"
#include "render/gles/screen_display_context.h"

namespace tq::ios {
namespace {

namespace eagl = standin::eagl;
namespace qc = standin::quartzcore;
using namespace tq::gles;

constexpr GLenum kGlExtensions = 0x1F03;
constexpr GLenum kGlMaxRenderbufferSize = 0x84E8;
constexpr GLenum kGlRenderbufferWidth = 0x8D42;
constexpr GLenum kGlRenderbufferHeight = 0x8D43;
constexpr GLenum kGlRenderbufferBinding = 0x8CA7;

// Finds a whole name in a space-separated list. A plain substring search would accept a longer
// name: looking for `GL_EXT_bgra` in `GL_EXT_bgra8 GL_EXT_bgra`, the hit at 0 is followed by `8`
// and rejected, and the search goes on to the hit at 13.
bool listed(const std::string& extensions, const std::string& full) {
  size_t at = 0;
  while ((at = extensions.find(full, at)) != std::string::npos) {
    size_t end = at + full.size();
    bool startOk = at == 0 || extensions[at - 1] == ' ';
    bool endOk = end == extensions.size() || extensions[end] == ' ';
    if (startOk && endOk) return true;
    at = end;
  }
  return false;
}

}  // namespace

// The result tells which suffix the driver lists: 2 for ARB, 3 OES, 4 EXT, 5 NV, 6 APPLE, and 0
// for none. When several are listed, the first in table order wins. The value 1 is never returned
// here, which leaves it free for probeCapabilities to mark a feature as part of the core version.
int32_t extensionCode(const std::string& extensions, const char* name) {
  static const char* const kSuffixes[] = {"ARB", "OES", "EXT", "NV", "APPLE"};
  for (int i = 0; i < 5; ++i) {
    if (listed(extensions, std::string("GL_") + kSuffixes[i] + "_" + name)) return i + 2;
  }
  return 0;
}

// Answers false when there is no extension string or no framebuffer object support. `out` is reset
// first, and on a false answer it holds only what had been read up to that point.
bool probeCapabilities(const char* version, const char* vendor, const char* extensions,
                       EaglCapabilities& out, bool fetchAllowed, const char* renderer) {
  out = EaglCapabilities{};
  if (version) {
    for (const char* p = version; *p; ++p) {
      // The version is taken at the first dot with a digit on both sides, so leading words do not
      // matter: `OpenGL ES 3.2` gives major 3 and minor 2. At the end of the string p[1] is the
      // terminator, which is no digit, so nothing beyond it is read.
      if (*p == '.' && p > version && std::isdigit(static_cast<unsigned char>(p[-1])) &&
          std::isdigit(static_cast<unsigned char>(p[1]))) {
        const char* s = p;
        while (s > version && std::isdigit(static_cast<unsigned char>(s[-1]))) --s;
        out.major = std::atoi(s);
        out.minor = std::atoi(p + 1);
        break;
      }
    }
  }
  std::string v = vendor ? vendor : "";
  if (v == "NVIDIA") out.vendor = 2;
  else if (v == "Qualcomm") out.vendor = 3;
  else if (v == "Imagination Technologies" || v == "Apple Computer, Inc." ||
           v == "QNX Software Systems") out.vendor = 4;
  else if (v == "ARM") out.vendor = 5;
  if (!extensions) return false;
  const std::string ext = extensions;
  out.unpackSubimage = extensionCode(ext, "unpack_subimage");
  out.framebufferObject = extensionCode(ext, "framebuffer_object");
  // Without the extension, version 2 and later still have framebuffer objects in the core, marked
  // 1. Below that there is nothing to draw into, and the probe fails.
  if (!out.framebufferObject) {
    if (out.major < 2) return false;
    out.framebufferObject = 1;
  }
  out.framebufferFetchFound = extensionCode(ext, "shader_framebuffer_fetch");
  // Only the NV form is put to use, and only with the caller's permission; framebufferFetchFound
  // keeps whichever form was listed.
  out.framebufferFetch = fetchAllowed && out.framebufferFetchFound == 5;
  out.bgra = extensionCode(ext, "bgra");
  if (!out.bgra) out.bgraTextureFormat = extensionCode(ext, "texture_format_BGRA8888");
  out.multisample = out.major >= 3 ? 1 : extensionCode(ext, "framebuffer_multisample");
  out.blit = out.major >= 3 ? 1 : extensionCode(ext, "framebuffer_blit");
  if (out.major >= 3) {
    out.packedDepthStencil = 1;
    out.discard = 1;
  } else {
    out.packedDepthStencil = extensionCode(ext, "packed_depth_stencil");
    out.discard = extensionCode(ext, "discard_framebuffer");
  }
  out.multisampleCoverage = extensionCode(ext, "framebuffer_multisample_coverage");
  out.coverageSample = extensionCode(ext, "coverage_sample");
  out.s3tcUpdate = extensionCode(ext, "texture_compression_s3tc_update");
  // The update extension withdraws the BGRA code even when the driver lists a BGRA extension, so
  // this must follow the lookup above.
  if (out.s3tcUpdate) out.bgra = 0;
  const std::string r = renderer ? renderer : "";
  // Three conditions must hold together: a version 1 driver, no APPLE form of the extension (code
  // 6), and one of the two renderer names. From version 2 on this is false whatever the renderer.
  out.limitedNpot = out.major <= 1 && extensionCode(ext, "texture_2D_limited_npot") != 6 &&
                    (r.find("PowerVR") != std::string::npos ||
                     r.find("Apple Software") != std::string::npos);
  out.bgraTextureFormat = 0;  // the BGRA texture-format path is not used here
  // Holds for the core form (1) and the EXT form (4); other suffixes do not count.
  out.discardOnPresent = out.discard == 1 || out.discard == 4;
  // create() passes this on to the sample choice, where entries graded 3 are then left out.
  out.maxLevel = 2;
  return true;
}

// Selects how multisampled colour reaches the layer's buffer: 1 for the Apple resolve call, 0 for
// a framebuffer blit, -1 for neither. Below version 3 an available blit is not considered.
int32_t presentResolveKind(const EaglCapabilities& caps, bool appleResolveAvailable,
                           bool blitAvailable) {
  if (caps.major < 3) return appleResolveAvailable ? 1 : -1;
  return blitAvailable ? 0 : -1;
}

// Grades a format from 0 (plain) to 3 by colour samples `s` and coverage samples `c`. More of
// either never lowers the grade. With no coverage, 2 colour samples give 1, 4 give 2 and 8 give 3;
// 2 colour samples with 8 coverage samples give 2, and more than 8 coverage samples give 3
// whatever the colour.
int32_t sampleFormatLevel(int32_t s, int32_t c) {
  if (c <= 1) {
    if (s < 2) return 0;
    if (s == 2) return 1;
    return s <= 4 ? 2 : 3;
  }
  if (c <= 4) {
    if (s < 3) return 1;
    return s <= 4 ? 2 : 3;
  }
  if (c <= 8) return s <= 4 ? 2 : 3;
  return 3;
}

namespace {

// Whether entry e takes an occupied slot o of the level.
bool replacesSlot(const SampleFormat& e, const SampleFormat& o, int32_t level) {
  const int32_t s = e.colourSamples, c = e.coverageSamples;
  const int32_t so = o.colourSamples, co = o.coverageSamples;
  // The tests go from strongest to weakest, so their order matters. Equal colour is settled by
  // coverage, gaining multisampled colour beats lacking it, and after that more coverage wins.
  if (s == so) return c > co;
  if (so <= 1 && s > so) return true;
  if (s < 2 && s < so) return false;
  if (c != co) return c > co;
  // Only colour differs from here on. Above level 1, when colour outnumbers coverage, more colour
  // wins: 4 samples replace 3. Otherwise fewer colour samples win, so with 8 coverage samples
  // each, 2 colour samples replace 4.
  if (c < s && level != 1) return s > so;
  return s <= so;
}

}  // namespace

// Builds two tables of one format per level; sampleCount reads table 1 for the window and table 0
// otherwise. Entries compete in list order. If no entry is accepted, levels 1 to 3 stay unfilled
// and only the plain format remains.
SampleChoiceTables chooseSampleFormats(const std::vector<SampleFormat>& list,
                                       const SampleChoiceRules& rules) {
  SampleChoiceTables t;
  for (int k = 0; k < 2; ++k) t.filled[k][0] = true;  // the plain format
  for (const SampleFormat& in : list) {
    SampleFormat e = in;
    e.level = sampleFormatLevel(e.colourSamples, e.coverageSamples);
    if (e.level == 0 || e.level > rules.maxLevel) continue;
    for (int k = 0; k < 2; ++k) {
      // A table that forbids a kind of sampling still takes entries with fewer than 2 samples of
      // that kind.
      if (!(rules.allowColour[k] || e.colourSamples < 2)) continue;
      if (!(rules.allowCoverage[k] || e.coverageSamples < 2)) continue;
      SampleFormat& slot = t.slot[k][e.level];
      bool settled = false;
      if (!t.filled[k][e.level]) {
        slot = e;
        t.filled[k][e.level] = true;
        settled = true;
      } else if (e.colourSamples == slot.colourSamples &&
                 e.coverageSamples == slot.coverageSamples) {
        settled = true;  // an equal entry leaves the slot as it is
      } else if (replacesSlot(e, slot, e.level)) {
        slot = e;
        settled = true;
      }
      // An entry that lost its slot changed nothing, so there are no new gaps to fill.
      if (!settled) continue;
      // Empty levels are filled from the one below, going upwards so that a copy can itself be
      // copied. If the first accepted entry is of level 2, level 1 gets the plain format and level
      // 3 a copy of level 2. A filled level is not copied again; only a later entry of that same
      // level can replace it.
      for (int32_t level = 1; level <= 3; ++level) {
        if (t.filled[k][level] || !t.filled[k][level - 1]) continue;
        SampleFormat copy = t.slot[k][level - 1];
        // A copy is supersampled at most once: one that already carries a factor is passed up
        // unchanged.
        if (rules.allowSupersampling && level <= rules.maxLevel && copy.supersample == 0) {
          copy.supersample = 4;
          copy.level += 1;
        }
        t.slot[k][level] = copy;
        t.filled[k][level] = true;
      }
    }
  }
  return t;
}

// Lists each combination of colour depth, depth-stencil, sample count and retained backing: 16
// records with multisampling, 8 without. Ids follow list order and skipped combinations use none,
// so an id's meaning depends on `maxSamples`: the first 16-bit colour record has id 8 with
// multisampling and id 4 without.
std::vector<PixelFormatRecord> eaglFormatList(int32_t maxSamples) {
  std::vector<PixelFormatRecord> list;
  int32_t id = 0;
  // A maximum of 1 is no multisampling, so it is treated like 0.
  const int32_t sampleCounts[2] = {maxSamples >= 2 ? maxSamples : 0, 0};
  for (int colour = 0; colour < 2; ++colour) {
    for (int ds = 0; ds < 2; ++ds) {
      for (int s = 0; s < 2; ++s) {
        if (s == 0 && sampleCounts[0] == 0) continue;
        for (int retained = 0; retained < 2; ++retained) {
          PixelFormatRecord r;
          r.red = colour == 0 ? 8 : 5;
          r.green = colour == 0 ? 8 : 6;
          r.blue = colour == 0 ? 8 : 5;
          r.alpha = colour == 0 ? 8 : 0;
          r.bitsPerPixel = colour == 0 ? 32 : 16;
          r.depth = ds == 0 ? 24 : 0;
          r.stencil = ds == 0 ? 8 : 0;
          r.samples = sampleCounts[s];
          r.retained = retained;
          r.id = id++;
          list.push_back(r);
        }
      }
    }
  }
  return list;
}

// Answers null on failure and puts the reason in `why` when one is given. The half-built surface
// is then destroyed, and its destructor also releases the current context.
std::unique_ptr<EAGLSurface> EAGLSurface::create(int32_t width, int32_t height, std::string* why) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<EAGLSurface> {
    if (why) *why = text;
    return nullptr;
  };
  if (width <= 0 || height <= 0) return fail("the surface size is not positive");
  std::unique_ptr<EAGLSurface> s(new EAGLSurface());
  s->eagl_ = eagl::EAGLContext::initWithAPI(eagl::kEAGLRenderingAPIOpenGLES3);
  if (!s->eagl_) return fail("no GL context: " + eagl::eaglLastError());
  // The GL queries below read the current context, so this has to come before them.
  if (!s->makeCurrent()) return fail("the GL context cannot be made current");
  const GlApi& gl = GlApi::real();
  auto text = [&](GLenum name) {
    const uint8_t* p = gl.getString(name);
    return p ? reinterpret_cast<const char*>(p) : nullptr;
  };
  const char* ext = text(kGlExtensions);
  s->extensions_ = ext ? ext : "";
  if (!probeCapabilities(text(kGlVersion), text(kGlVendor), ext, s->caps_, true,
                         text(kGlRenderer))) {
    return fail("the GL driver has no framebuffer objects");
  }
  GLint maxRb = 0, maxTex = 0, maxSamples = 0;
  gl.getIntegerv(kGlMaxRenderbufferSize, &maxRb);
  gl.getIntegerv(kGlMaxTextureSize, &maxTex);
  gl.getIntegerv(kGlMaxSamples, &maxSamples);
  // The size must fit both limits, so the smaller one counts.
  int32_t limit = std::min(maxRb, maxTex);
  if (width > limit || height > limit) return fail("the surface is larger than GL allows");
  s->maxSamples_ = std::min<GLint>(maxSamples, 16);
  s->formats_ = eaglFormatList(s->maxSamples_);
  // Depends on caps_ and maxSamples_, which are set above.
  s->probeSampleFormats();
  s->layer_ = qc::CAEAGLLayer::layer();
  s->layer_->setOpaque(true);
  s->layer_->setBounds(standin::coregraphics::CGRectMake(0, 0, width, height));
  s->width_ = width;
  s->height_ = height;
  // Errors left by the queries are drained here; otherwise prepareFramebuffer would find an old
  // one after generating its names and report failure.
  while (gl.getError() != kGlNoError) {
  }
  return s;
}

// The storage goes first because deleting it needs this context current. The context is then
// released, so that no destroyed context stays current.
EAGLSurface::~EAGLSurface() {
  deleteStorage();
  if (eagl_ && eagl::EAGLContext::currentContext() == eagl_.get()) {
    eagl::EAGLContext::setCurrentContext(nullptr);
  }
}

bool EAGLSurface::makeCurrent() {
  return eagl_ && (eagl::EAGLContext::currentContext() == eagl_.get() ||
                   eagl::EAGLContext::setCurrentContext(eagl_.get()));
}

// Predicts the change bits takeRequest would answer, without storing anything. A width and height
// count only when both are positive; otherwise the surface's present size is used.
uint32_t EAGLSurface::requestChanges(const SurfaceRequest& request, int32_t width,
                                     int32_t height) const {
  SurfaceRequest next = request;
  next.width = width > 0 && height > 0 ? width : width_;
  next.height = width > 0 && height > 0 ? height : height_;
  if (next.width <= 0 || next.height <= 0) return kSurfaceFailed;
  uint32_t change = surfaceRequestChanges(stored_, next);
  if (!haveRequest_) change |= kSurfaceHostValue2Changed;
  return change;
}

// Adopts a request, writes the adopted form back to the caller and answers what changed. The
// comparison must come before stored_ is overwritten. Without a usable size the storage is dropped
// and the stored request stays as it was.
uint32_t EAGLSurface::takeRequest(SurfaceRequest& request, int32_t width, int32_t height) {
  SurfaceRequest next = request;
  if (width > 0 && height > 0) {
    next.width = width;
    next.height = height;
  } else {
    next.width = width_;
    next.height = height_;
  }
  if (next.width <= 0 || next.height <= 0) {
    deleteStorage();
    return kSurfaceFailed;
  }
  uint32_t change = surfaceRequestChanges(stored_, next);
  if (!haveRequest_) {
    change |= kSurfaceHostValue2Changed;
    // The first and third option bytes are capabilities from the start.
    caps_.optionFirst = next.options[0];
    caps_.optionThird = next.options[2];
  }
  // Only the layer's bounds change here. The renderbuffer keeps its old size until
  // prepareFramebuffer sees the stale mark.
  if (next.width != width_ || next.height != height_) {
    width_ = next.width;
    height_ = next.height;
    layer_->setBounds(standin::coregraphics::CGRectMake(0, 0, width_, height_));
    storageStale_ = true;
  }
  next.force = false;  // one request counts as changed, not every later one
  stored_ = next;
  haveRequest_ = true;
  request = next;
  return change;
}

// Reading clears the flag, so one change is reported once.
bool EAGLSurface::takeChanged() { return std::exchange(changed_, false); }

// Each kind gets the same list. The pointer leads into the surface's own vector, so it must not
// outlive the surface.
const PixelFormatRecord* EAGLSurface::formats(int32_t kind, int32_t* count) {
  *count = static_cast<int32_t>(formats_.size());
  return formats_.empty() ? nullptr : formats_.data();
}

// An unknown id leaves the layer untouched. Only the retained flag and the colour format reach the
// layer here, and they take effect when the storage is next rebuilt; the sample count is set
// through requestSamples.
bool EAGLSurface::configure(int32_t kind, int32_t formatId) {
  const PixelFormatRecord* r = nullptr;
  for (const auto& f : formats_) {
    if (f.id == formatId) r = &f;
  }
  if (!r) return false;
  qc::EAGLDrawableProperties props;
  props.retainedBacking = (r->retained & 0xff) != 0;
  props.colorFormat = r->bitsPerPixel == 16 ? qc::kEAGLColorFormatRGB565 : qc::kEAGLColorFormatRGBA8;
  layer_->setDrawableProperties(props);
  storageStale_ = true;
  return true;
}

bool EAGLSurface::prepareFramebuffer() {
  if (!makeCurrent()) return false;
  const GlApi& gl = GlApi::real();
  if (!renderbuffer_) {
    gl.genFramebuffers(1, &framebuffer_);
    gl.genRenderbuffers(1, &renderbuffer_);
    if (gl.getError() != kGlNoError) return false;
  }
  if (storageStale_) {
    storageStale_ = false;
    gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
    gl.bindRenderbuffer(kGlRenderbuffer, renderbuffer_);
    // The layer's storage goes to the renderbuffer that is bound, so the binding above has to come
    // first.
    if (!eagl_->renderbufferStorage(eagl::kGLRenderbuffer, layer_.get())) return false;
    gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, renderbuffer_);
    if (gl.checkFramebufferStatus(kGlFramebuffer) != kGlFramebufferComplete) return false;
    // The multisampled buffers must match the new size and count, so the old ones are dropped
    // whenever the layer's storage is renewed.
    deleteSampleStorage();
    if (samples_ > 0 && !makeSampleStorage()) return false;
  }
  return true;
}

void EAGLSurface::probeSampleFormats() {
  // Entry 0 is the plain format; each sample count the driver stores
  // without an error on a scratch 16 x 16 renderbuffer is listed.
  const GlApi& gl = GlApi::real();
  sampleFormats_.assign(1, SampleFormat{});
  if (caps_.multisample && gl.renderbufferStorageMultisample) {
    GLuint scratch = 0;
    gl.genRenderbuffers(1, &scratch);
    gl.bindRenderbuffer(kGlRenderbuffer, scratch);
    for (int32_t n = 2; n <= maxSamples_; ++n) {
      // Old errors are drained before each attempt, so that the error read afterwards belongs to
      // this sample count alone.
      while (gl.getError() != kGlNoError) {
      }
      gl.renderbufferStorageMultisample(kGlRenderbuffer, n, kGlRgba8, 16, 16);
      if (gl.getError() == kGlNoError) {
        SampleFormat f;
        f.colourSamples = n;
        sampleFormats_.push_back(f);
      }
    }
    gl.bindRenderbuffer(kGlRenderbuffer, 0);
    gl.deleteRenderbuffers(1, &scratch);
  }
  if (caps_.multisampleCoverage) {
    // The driver's coverage modes: pairs of (coverage, colour) samples.
    constexpr GLenum kMaxCoverageModes = 0x8E11, kCoverageModes = 0x8E12;
    GLint modes = 0;
    gl.getIntegerv(kMaxCoverageModes, &modes);
    // A mode count outside 1 to 64 is ignored, which bounds the allocation by what is plausible
    // rather than by the driver's answer.
    if (modes > 0 && modes <= 64) {
      std::vector<GLint> pairs(size_t(modes) * 2, 0);
      gl.getIntegerv(kCoverageModes, pairs.data());
      for (GLint i = 0; i < modes; ++i) {
        SampleFormat f;
        f.coverageSamples = pairs[size_t(i) * 2];
        f.colourSamples = pairs[size_t(i) * 2 + 1];
        sampleFormats_.push_back(f);
      }
    }
    while (gl.getError() != kGlNoError) {
    }
  }
  if (caps_.coverageSample) {
    SampleFormat f;
    f.coverageSamples = 4;
    f.coverage = true;
    sampleFormats_.push_back(f);
  }
  // This surface's rules: multisampled colour for the window's table only,
  // no coverage sampling, no supersampling.
  SampleChoiceRules rules;
  rules.maxLevel = caps_.maxLevel;
  choices_ = chooseSampleFormats(sampleFormats_, rules);
}

// Makes multisampled colour and depth-stencil buffers with the same sample count, as a complete
// framebuffer requires. It leaves sampleFramebuffer_ bound, so drawing that follows goes to the
// samples, and binds the layer's renderbuffer again.
bool EAGLSurface::makeSampleStorage() {
  const GlApi& gl = GlApi::real();
  gl.genFramebuffers(1, &sampleFramebuffer_);
  gl.genRenderbuffers(1, &sampleColour_);
  gl.genRenderbuffers(1, &sampleDepth_);
  gl.bindFramebuffer(kGlFramebuffer, sampleFramebuffer_);
  gl.bindRenderbuffer(kGlRenderbuffer, sampleColour_);
  gl.renderbufferStorageMultisample(kGlRenderbuffer, samples_, kGlRgba8, width_, height_);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, sampleColour_);
  gl.bindRenderbuffer(kGlRenderbuffer, sampleDepth_);
  gl.renderbufferStorageMultisample(kGlRenderbuffer, samples_, kGlDepth24Stencil8, width_, height_);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlDepthStencilAttachment, kGlRenderbuffer, sampleDepth_);
  bool ok = gl.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
  gl.bindRenderbuffer(kGlRenderbuffer, renderbuffer_);
  return ok;
}

// Needs the context current. Zeroing the names makes a second call do nothing.
void EAGLSurface::deleteSampleStorage() {
  if (!sampleFramebuffer_) return;
  const GlApi& gl = GlApi::real();
  gl.deleteFramebuffers(1, &sampleFramebuffer_);
  GLuint rbs[2] = {sampleColour_, sampleDepth_};
  gl.deleteRenderbuffers(2, rbs);
  sampleFramebuffer_ = sampleColour_ = sampleDepth_ = 0;
}

void EAGLSurface::deleteStorage() {
  if (!framebuffer_ && !renderbuffer_) return;
  if (makeCurrent()) {
    const GlApi& gl = GlApi::real();
    deleteSampleStorage();
    gl.deleteFramebuffers(1, &framebuffer_);
    gl.deleteRenderbuffers(1, &renderbuffer_);
  }
  // The names are forgotten even if the context could not be made current, and the stale mark
  // makes the next prepareFramebuffer allocate again.
  framebuffer_ = renderbuffer_ = 0;
  storageStale_ = true;
}

// Asks GL for the size of the storage that exists, which can differ from width_ and height_ while
// a new size waits. It does not switch contexts: without storage, or with another context current,
// the answer is 0 x 0. The caller's renderbuffer binding is put back.
void EAGLSurface::drawableSize(int32_t* width, int32_t* height) const {
  *width = *height = 0;
  if (!renderbuffer_ || !eagl_ || eagl::EAGLContext::currentContext() != eagl_.get()) return;
  const GlApi& gl = GlApi::real();
  auto getParam = gl.getRenderbufferParameteriv;
  GLint previous = 0;
  gl.getIntegerv(kGlRenderbufferBinding, &previous);
  gl.bindRenderbuffer(kGlRenderbuffer, renderbuffer_);
  getParam(kGlRenderbuffer, kGlRenderbufferWidth, width);
  getParam(kGlRenderbuffer, kGlRenderbufferHeight, height);
  gl.bindRenderbuffer(kGlRenderbuffer, static_cast<GLuint>(previous));
}

// The count waits for the next successful present, so a frame being drawn keeps its buffers. With
// a maximum of 8, a request for 20 becomes 8 and one for -3 becomes 0, which turns multisampling
// off; -1 is kept to mean that nothing is waiting.
void EAGLSurface::requestSamples(int32_t count) {
  pendingSamples_ = std::clamp(count, 0, maxSamples_);
}

bool EAGLSurface::presentRenderbuffer() {
  if (!renderbuffer_ || !makeCurrent()) return false;
  const GlApi& gl = GlApi::real();
  // The layer can show only the single-sampled buffer, so the samples must be resolved into it
  // before presenting.
  if (samples_ > 0 && sampleFramebuffer_) {
    const int32_t resolve = presentResolveKind(caps_, gl.resolveMultisampleFramebufferAPPLE != nullptr,
                                               gl.blitFramebuffer != nullptr);
    gl.bindFramebuffer(kGlReadFramebuffer, sampleFramebuffer_);
    gl.bindFramebuffer(kGlDrawFramebuffer, framebuffer_);
    if (resolve == 1) {
      gl.resolveMultisampleFramebufferAPPLE();
    } else if (resolve == 0) {
      // Source and destination are the same rectangle because a multisampled blit cannot scale.
      gl.blitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, kGlColorBufferBit, kGlNearest);
    }
    gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
  }
  GLint previous = 0;
  gl.getIntegerv(kGlRenderbufferBinding, &previous);
  gl.bindRenderbuffer(kGlRenderbuffer, renderbuffer_);
  bool shown = eagl_->presentRenderbuffer(eagl::kGLRenderbuffer);
  // The new count is applied only once the finished frame has been shown, since the rebuild
  // discards the old buffers.
  if (shown && pendingSamples_ >= 0) {
    samples_ = pendingSamples_;
    pendingSamples_ = -1;
    storageStale_ = true;
    prepareFramebuffer();
  }
  gl.bindRenderbuffer(kGlRenderbuffer, static_cast<GLuint>(previous));
  return shown;
}

// Turns suffix codes into yes-or-no answers. Blitting needs the entry point as well as the
// capability, Apple multisampling is code 6 alone, and a framebuffer object in any form but OES
// (3), the core one included, counts as non-OES.
FramebufferCapabilities framebufferCapabilitiesOf(const EaglCapabilities& caps, bool blitEntry) {
  FramebufferCapabilities c;
  c.blit = caps.blit != 0 && blitEntry;
  c.appleMultisample = caps.multisample == 6;
  c.limitedNpot = caps.limitedNpot;
  c.packedDepthStencil = caps.packedDepthStencil != 0;
  c.coverageSamples = caps.coverageSample != 0;
  c.nonOesFramebufferObject = caps.framebufferObject != 0 && caps.framebufferObject != 3;
  return c;
}

FramebufferCapabilities EAGLSurface::framebufferCapabilities() const {
  FramebufferCapabilities c =
      framebufferCapabilitiesOf(caps_, GlApi::real().blitFramebuffer != nullptr && !noBlit_);
  c.textureTargets = !noTextureTargets_;
  return c;
}

bool EAGLSurface::hasExtension(const char* name) const { return listed(extensions_, name); }

// Answers 0 for a level outside 0 to 3, for an unfilled one and for a single sample, so a nonzero
// result is at least 2.
int32_t EAGLSurface::sampleCount(int32_t level, bool window) const {
  if (level < 0 || level > 3) return 0;
  const int k = window ? 1 : 0;
  if (!choices_.filled[k][level]) return 0;
  const int32_t n = choices_.slot[k][level].colourSamples;
  return n > 1 ? n : 0;
}

EaglStageWindow::EaglStageWindow(std::string renderer, std::string captureFolder, int32_t samples,
                                 PlayerWindowHost* host)
    : DefaultPlayerWindow(host), renderer_(std::move(renderer)), folder_(std::move(captureFolder)),
      samples_(samples) {}

// The caller owns the context returned; an unknown renderer name gives null. Only `gl` receives
// the sample count.
DisplayContext* EaglStageWindow::createDisplayContext(int32_t type, int32_t mode, int32_t width,
                                                      int32_t height, int32_t viewWidth,
                                                      int32_t viewHeight) {
  if (renderer_ == "gl") return gles::GpuDisplayContext::create(this, width, height, folder_, samples_).release();
  if (renderer_ == "direct") return gles::DirectDisplayContext::create(this, width, height, folder_).release();
  if (renderer_ != "cpu") return nullptr;
  // Moving lent_ hands it over for good, so a later context made here does not receive it again.
  return gles::ScreenDisplayContext::create(this, width, height, folder_, std::move(lent_)).release();
}

// Ownership passes to the caller, and a failed creation arrives as null without its reason.
GLSurface* EaglStageWindow::createGraphicsSurface(int32_t width, int32_t height) {
  return EAGLSurface::create(width, height).release();
}

}  // namespace tq::ios
