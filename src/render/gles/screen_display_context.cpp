/*
 * Puts a stage painted in process memory on the window through one GL ES 1.1 texture. A commit of
 * the target buffer only notes which rows changed, and presentRect only widens a bounding box.
 * present joins the two, sends the rows, draws one quad and hands the renderbuffer to EAGL. Both
 * ranges are kept as top and bottom members that mean empty when top is the height and bottom is
 * 0, so min and max can grow them. GL work is preceded by makeCurrent, and resize replaces the
 * buffer and the GL objects together.
 */
#include "render/gles/screen_display_context.h"

#include <EGL/egl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/host/capture.h"

namespace tq::gles {
namespace {

namespace cg = standin::coregraphics;
namespace eagl = standin::eagl;
namespace qc = standin::quartzcore;

using GLenum = uint32_t;
using GLuint = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;

// The ES 1.1 calls this path makes (looked up through EGL: the process
// links both ES libraries, whose plain symbols would be ambiguous).
struct Es1 {
  void (*genFramebuffers)(GLsizei, GLuint*);
  void (*bindFramebuffer)(GLenum, GLuint);
  void (*deleteFramebuffers)(GLsizei, const GLuint*);
  void (*genRenderbuffers)(GLsizei, GLuint*);
  void (*bindRenderbuffer)(GLenum, GLuint);
  void (*deleteRenderbuffers)(GLsizei, const GLuint*);
  void (*framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
  void (*getRenderbufferParameteriv)(GLenum, GLenum, GLint*);
  void (*discardFramebuffer)(GLenum, GLsizei, const GLenum*);
  void (*disable)(GLenum);
  void (*enable)(GLenum);
  void (*genTextures)(GLsizei, GLuint*);
  void (*bindTexture)(GLenum, GLuint);
  void (*deleteTextures)(GLsizei, const GLuint*);
  void (*texParameteri)(GLenum, GLenum, GLint);
  void (*texImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  void (*texSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
  void (*pixelStorei)(GLenum, GLint);
  void (*viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*enableClientState)(GLenum);
  void (*disableClientState)(GLenum);
  void (*vertexPointer)(GLint, GLenum, GLsizei, const void*);
  void (*texCoordPointer)(GLint, GLenum, GLsizei, const void*);
  void (*matrixMode)(GLenum);
  void (*loadIdentity)();
  void (*drawArrays)(GLenum, GLint, GLsizei);
  GLenum (*getError)();
  void (*texEnvi)(GLenum, GLenum, GLint);
  void (*scissor)(GLint, GLint, GLsizei, GLsizei);
};

// The cast takes its type from the slot, so the member's signature must match the GL function
// named: nothing checks it.
template <class F>
void find(F& slot, const char* name) {
  slot = reinterpret_cast<F>(eglGetProcAddress(name));
}

// The table is filled once, at the first call, and shared by every context of the process. Callers
// make their context current before they use it.
const Es1& es1() {
  static const Es1 table = [] {
    Es1 t{};
    // Framebuffer objects are an extension in ES 1.1, hence the OES suffix on these names.
    find(t.genFramebuffers, "glGenFramebuffersOES");
    find(t.bindFramebuffer, "glBindFramebufferOES");
    find(t.deleteFramebuffers, "glDeleteFramebuffersOES");
    find(t.genRenderbuffers, "glGenRenderbuffersOES");
    find(t.bindRenderbuffer, "glBindRenderbufferOES");
    find(t.deleteRenderbuffers, "glDeleteRenderbuffersOES");
    find(t.framebufferRenderbuffer, "glFramebufferRenderbufferOES");
    find(t.getRenderbufferParameteriv, "glGetRenderbufferParameterivOES");
    // An optional extension: present tests this pointer before the call.
    find(t.discardFramebuffer, "glDiscardFramebufferEXT");
    find(t.disable, "glDisable");
    find(t.enable, "glEnable");
    find(t.genTextures, "glGenTextures");
    find(t.bindTexture, "glBindTexture");
    find(t.deleteTextures, "glDeleteTextures");
    find(t.texParameteri, "glTexParameteri");
    find(t.texImage2D, "glTexImage2D");
    find(t.texSubImage2D, "glTexSubImage2D");
    find(t.pixelStorei, "glPixelStorei");
    find(t.viewport, "glViewport");
    find(t.enableClientState, "glEnableClientState");
    find(t.disableClientState, "glDisableClientState");
    find(t.vertexPointer, "glVertexPointer");
    find(t.texCoordPointer, "glTexCoordPointer");
    find(t.matrixMode, "glMatrixMode");
    find(t.loadIdentity, "glLoadIdentity");
    find(t.drawArrays, "glDrawArrays");
    find(t.getError, "glGetError");
    find(t.texEnvi, "glTexEnvi");
    find(t.scissor, "glScissor");
    return t;
  }();
  return table;
}

constexpr GLenum kFramebufferOes = 0x8D40;
constexpr GLenum kRenderbufferOes = 0x8D41;
constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kDepthAttachment = 0x8D00;
constexpr GLenum kRenderbufferWidth = 0x8D42;
constexpr GLenum kRenderbufferHeight = 0x8D43;
constexpr GLenum kTexture2D = 0x0DE1;
constexpr GLenum kBlend = 0x0BE2;
constexpr GLenum kTextureEnv = 0x2300, kTextureEnvMode = 0x2200;
constexpr GLint kReplace = 0x1E01;
constexpr GLenum kBgra = 0x80E1;
constexpr GLenum kUnsignedByte = 0x1401;
constexpr GLenum kMinFilter = 0x2801, kMagFilter = 0x2800;
constexpr GLint kNearest = 0x2600;
constexpr GLenum kUnpackAlignment = 0x0CF5;
constexpr GLenum kVertexArray = 0x8074, kTexCoordArray = 0x8078;
constexpr GLenum kFloat = 0x1406;
constexpr GLenum kModelView = 0x1700;
constexpr GLenum kTriangleStrip = 0x0005;
constexpr GLenum kScissorTest = 0x0C11;
// Held in 64 bits so that the size checks in create() compare without wrapping.
constexpr int64_t kMaxBytes = 0x7fffffff;

}  // namespace

// 600 gives 1024 and 1024 gives itself. The limit of 2^30 keeps the doubling inside int32_t; 0
// tells resize to refuse the size.
int32_t nextPowerOfTwo(int32_t n) {
  if (n <= 0 || n > (1 << 30)) return 0;
  int32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

TexturePixelBuffer::TexturePixelBuffer(PixelLockOwner* lockOwner, int32_t width, int32_t height,
                                       int32_t format, uint32_t flags, ScreenDisplayContext* screen)
    : PixelBuffer(nullptr, lockOwner, width, height, format, flags), screen_(screen) {}

// The bitmap context draws into the memory, so it goes before the memory is freed. raw_ is what
// malloc returned; storage() may lie up to 15 bytes further and must not be freed.
TexturePixelBuffer::~TexturePixelBuffer() {
  if (context_) cg::CGContextRelease(context_);
  if (space_) cg::CGColorSpaceRelease(space_);
  std::free(raw_);
}

bool TexturePixelBuffer::create() {
  // With external memory nothing is allocated here: the answer is true, yet isValid() stays false
  // until storage is set.
  if (flags() & kExternalMemoryFlag) return true;
  const int64_t w = width(), h = height();
  if (w <= 0 || h <= 0) return false;
  const int64_t bytesPerPixel = format() == k16Bit ? 2 : 4;
  const int64_t stride = w * bytesPerPixel;
  // The stride is tested first, so stride * h multiplies two values below 2^31 and cannot overflow
  // 64 bits. The 15 bytes taken off leave room for the alignment padding.
  if (stride > kMaxBytes || stride * h > kMaxBytes - 15) return false;
  raw_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stride * h + 15)));
  if (!raw_) return false;
  // Rounds up to a multiple of 16: an address ending in 0x08 becomes 0x17 after the addition and
  // 0x10 after the mask. At most 15 bytes are skipped, which is what the allocation added.
  uint8_t* bits = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_) + 15) & ~uintptr_t(15));
  setStorage(bits, static_cast<int32_t>(stride), bits + stride * h);
  // A 16-bit buffer has its storage by now but still answers false, so callers that test the
  // result drop it.
  return format() != k16Bit;  // no bitmap context for 5-5-5
}

cg::CGContextRef TexturePixelBuffer::cgContext() {
  // Returns the context made earlier, or null in the cases that cannot have one. A failed creation
  // is tried again at the next call.
  if (context_ || !storage() || format() == k16Bit || (flags() & kExternalMemoryFlag)) return context_;
  if (!space_) space_ = cg::CGColorSpaceCreateDeviceRGB();
  // Little-endian 32-bit with the alpha byte skipped puts blue first in memory, the same byte
  // order as the BGRA upload in sendRows.
  context_ = cg::CGBitmapContextCreate(storage(), static_cast<size_t>(width()), static_cast<size_t>(height()), 8,
                                       static_cast<size_t>(rowBytes()), space_,
                                       cg::kCGBitmapByteOrder32Little | cg::kCGImageAlphaNoneSkipFirst);
  return context_;
}

// Passes on the rows of the locked rectangle without copying pixels. Buffers from createSurface
// have no screen and stop at the first test.
void TexturePixelBuffer::commit(int32_t mode) {
  if (!screen_ || !(flags() & kUploadOnCommitFlag) || !storage()) return;
  const SRECT& r = lockedRect();
  if (r.ymin >= r.ymax) return;
  screen_->uploadRows(storage(), rowBytes(), r.ymin, r.ymax);
  rowsUploaded_ += static_cast<uint64_t>(r.ymax - r.ymin);
}

ScreenDisplayContext::ScreenDisplayContext(PixelLockOwner* owner, std::string folder)
    : owner_(owner), folder_(std::move(folder)) {}

// Any failure returns null, and the destructor of the half-made object deletes the GL names it
// already had.
std::unique_ptr<ScreenDisplayContext> ScreenDisplayContext::create(PixelLockOwner* owner,
                                                                   int32_t width, int32_t height,
                                                                   std::string captureFolder,
                                                                   standin::Ref<eagl::EAGLContext> context) {
  if (width <= 0 || height <= 0) return nullptr;
  std::unique_ptr<ScreenDisplayContext> c(new ScreenDisplayContext(owner, std::move(captureFolder)));
  // A context of another API is not used, since the calls in the table are ES 1.1 ones.
  if (context && context->API() == eagl::kEAGLRenderingAPIOpenGLES1) {
    c->eagl_ = std::move(context);
  } else {
    c->eagl_ = eagl::EAGLContext::initWithAPI(eagl::kEAGLRenderingAPIOpenGLES1);
  }
  if (!c->eagl_) return nullptr;
  c->layer_ = qc::CAEAGLLayer::layer();
  if (!c->resize(width, height)) return nullptr;
  return c;
}

// GL names can only be deleted while the context is current, so it is let go of last.
ScreenDisplayContext::~ScreenDisplayContext() {
  target_.reset();
  tearDownGL();
  if (eagl_ && eagl::EAGLContext::currentContext() == eagl_.get()) {
    eagl::EAGLContext::setCurrentContext(nullptr);
  }
}

// Skips the switch when the context is already current, so it is cheap to call before each piece
// of GL work.
bool ScreenDisplayContext::makeCurrent() {
  if (!eagl_) return false;
  return eagl::EAGLContext::currentContext() == eagl_.get() ||
         eagl::EAGLContext::setCurrentContext(eagl_.get());
}

// The old buffer and GL objects go first, so a failure leaves no target: pixelBuffer() is then
// null and beginFrame answers false until a later resize succeeds.
bool ScreenDisplayContext::resize(int32_t width, int32_t height) {
  // Read before the reset below, so the new buffer keeps the old one's format.
  int32_t format = target_ ? target_->format() : PixelBuffer::k32BitAlpha;
  target_.reset();
  tearDownGL();
  // The new drawable holds no frame yet, so the next present must draw all of it.
  wholeFrameShown_ = false;
  pendingTop_ = presentedTop_ = height;
  pendingBottom_ = presentedBottom_ = 0;
  presentedLeft_ = width;
  presentedRight_ = 0;
  // It pointed into the buffer just freed.
  pendingBits_ = nullptr;
  if (width <= 0 || height <= 0) return false;
  // The texture is a power of two at or above the size: refuse what GL
  // cannot hold before anything is allocated.
  if (nextPowerOfTwo(width) == 0 || nextPowerOfTwo(height) == 0) return false;
  auto buffer = std::make_unique<TexturePixelBuffer>(owner_, width, height, format,
                                                     kScreenBufferFlags, this);
  if (!buffer->create()) return false;
  if (!setUpGL(width, height)) return false;
  // Becomes the target only when both its memory and the GL objects exist.
  target_ = std::move(buffer);
  return true;
}

// When this fails midway the names made so far stay in the members, where tearDownGL finds them at
// the next resize or in the destructor.
bool ScreenDisplayContext::setUpGL(int32_t width, int32_t height) {
  if (!makeCurrent()) return false;
  const Es1& gl = es1();
  if (!gl.genFramebuffers || !gl.texImage2D || !gl.drawArrays) return false;
  // The layer's properties, bounds and scale must be set before renderbufferStorage, which takes
  // the renderbuffer's size and format from them. A scale of 1 makes one unit of the bounds one
  // pixel.
  layer_->setOpaque(true);
  qc::EAGLDrawableProperties props;
  props.retainedBacking = false;
  props.colorFormat = qc::kEAGLColorFormatRGBA8;
  layer_->setDrawableProperties(props);
  layer_->setBounds(cg::CGRectMake(0, 0, width, height));
  layer_->setContentsScale(1);
  gl.genFramebuffers(1, &framebuffer_);
  gl.genRenderbuffers(1, &renderbuffer_);
  gl.bindFramebuffer(kFramebufferOes, framebuffer_);
  gl.bindRenderbuffer(kRenderbufferOes, renderbuffer_);
  gl.framebufferRenderbuffer(kFramebufferOes, kColorAttachment0, kRenderbufferOes, renderbuffer_);
  if (!eagl_->renderbufferStorage(eagl::kGLRenderbuffer, layer_.get())) return false;
  width_ = width;
  height_ = height;
  // The viewport below uses the size the renderbuffer really got, not the one asked for.
  GLint rw = 0, rh = 0;
  gl.getRenderbufferParameteriv(kRenderbufferOes, kRenderbufferWidth, &rw);
  gl.getRenderbufferParameteriv(kRenderbufferOes, kRenderbufferHeight, &rh);
  gl.disable(kBlend);
  // The texel goes to the screen as it is: modulating it by the default
  // white colour gives the same pixels, at a cost per fragment in software
  // GL.
  if (gl.texEnvi) gl.texEnvi(kTextureEnv, kTextureEnvMode, kReplace);
  textureWidth_ = nextPowerOfTwo(width);
  textureHeight_ = nextPowerOfTwo(height);
  gl.genTextures(1, &texture_);
  gl.bindTexture(kTexture2D, texture_);
  // The default minifying filter needs mipmaps; this texture has only level 0 and would count as
  // incomplete, so it would not be drawn.
  gl.texParameteri(kTexture2D, kMinFilter, kNearest);
  gl.texParameteri(kTexture2D, kMagFilter, kNearest);
  // Allocates without pixels; sendRows fills it. BGRA is both the internal and the outer format,
  // because ES does not convert between formats on upload.
  gl.texImage2D(kTexture2D, 0, kBgra, textureWidth_, textureHeight_, 0, kBgra, kUnsignedByte,
                nullptr);
  gl.viewport(0, 0, rw, rh);
  // GL records errors instead of returning them, for example for a texture above the driver's
  // limit. The first one found undoes the whole set-up.
  while (gl.getError() != 0) {
    tearDownGL();
    return false;
  }
  return true;
}

void ScreenDisplayContext::tearDownGL() {
  if (!framebuffer_ && !renderbuffer_ && !texture_) return;
  // If the context cannot be made current the names are only forgotten: deleting them would act on
  // whatever context is current.
  if (makeCurrent()) {
    const Es1& gl = es1();
    if (texture_) {
      gl.bindTexture(kTexture2D, 0);
      gl.deleteTextures(1, &texture_);
    }
    if (framebuffer_) {
      gl.bindFramebuffer(kFramebufferOes, 0);
      gl.deleteFramebuffers(1, &framebuffer_);
    }
    if (renderbuffer_) {
      gl.bindRenderbuffer(kRenderbufferOes, 0);
      gl.deleteRenderbuffers(1, &renderbuffer_);
    }
  }
  // Zeroed names make a second call return at once, and a zero texture_ makes uploadRows and
  // present do nothing.
  framebuffer_ = renderbuffer_ = texture_ = 0;
}

// Keeps a borrowed pointer to row 0 of the buffer, not to row y0, so the buffer must live until
// the rows are sent. Several commits merge into one range: rows 10 to 20 and 50 to 60 become 10 to
// 60.
void ScreenDisplayContext::uploadRows(const uint8_t* bits, int32_t rowBytes, int32_t y0,
                                      int32_t y1) {
  if (!texture_ || y0 < 0 || y1 > height_ || y0 >= y1) return;
  // Sent at the present: the painter locks the whole buffer but paints
  // only the rectangles it presents.
  pendingBits_ = bits;
  pendingRowBytes_ = rowBytes;
  pendingTop_ = std::min(pendingTop_, y0);
  pendingBottom_ = std::max(pendingBottom_, y1);
}

void ScreenDisplayContext::sendRows(int32_t y0, int32_t y1) {
  if (!pendingBits_ || y0 >= y1 || !makeCurrent()) return;
  const Es1& gl = es1();
  gl.bindTexture(kTexture2D, texture_);
  // ES 1.1 has no setting for the row length, so the source rows must follow each other without
  // gaps. They do: the target's stride is exactly 4 bytes times the width.
  gl.pixelStorei(kUnpackAlignment, 4);
  gl.texSubImage2D(kTexture2D, 0, 0, y0, width_, y1 - y0, kBgra, kUnsignedByte,
                   pendingBits_ + static_cast<size_t>(pendingRowBytes_) * static_cast<size_t>(y0));
}

void ScreenDisplayContext::textureCoordinates(float out[8]) const {
  float u = textureWidth_ ? static_cast<float>(width_) / static_cast<float>(textureWidth_) : 0;
  float v = textureHeight_ ? static_cast<float>(height_) / static_cast<float>(textureHeight_) : 0;
  const float t[8] = {0, 0, u, 0, 0, v, u, v};
  std::memcpy(out, t, sizeof t);
}

bool ScreenDisplayContext::beginFrame(int32_t) {
  dirty_ = false;
  return target_ != nullptr;
}

// Presents only if a rectangle arrived after beginFrame or the last present, so a frame without
// changes costs nothing.
void ScreenDisplayContext::endFrame() {
  if (dirty_) present();
}

// Clips to the stage and keeps one bounding box for all rectangles: rows 10 to 20 and 500 to 510
// give 10 to 510.
void ScreenDisplayContext::presentRect(const SRECT& pixels) {
  dirty_ = true;
  presentedTop_ = std::min(presentedTop_, std::max(pixels.ymin, 0));
  presentedBottom_ = std::max(presentedBottom_, std::min(pixels.ymax, height_));
  presentedLeft_ = std::min(presentedLeft_, std::max(pixels.xmin, 0));
  presentedRight_ = std::max(presentedRight_, std::min(pixels.xmax, width_));
}

void ScreenDisplayContext::present() {
  // Held until the return, so the capture below reads the screen image under the same hold.
  std::lock_guard<DisplayContextLock> hold(lock());
  lock().recordUser(4, this);
  dirty_ = false;
  // Leaving here keeps the gathered ranges for a later present.
  if (!texture_ || !makeCurrent()) return;
  const Es1& gl = es1();
  gl.bindFramebuffer(kFramebufferOes, framebuffer_);
  // The drawable keeps the last frame: once one whole frame is shown, a
  // present uploads and reads back only the rows uploaded since, and
  // redraws only the columns presented in them (a press that recolours a
  // shape costs its rows, not the screen; a bird in flight its box).
  int32_t top = std::max(pendingTop_, presentedTop_), bottom = std::min(pendingBottom_, presentedBottom_);
  const int32_t left = presentedLeft_, right = presentedRight_;
  const bool part = wholeFrameShown_ && gl.scissor && top < bottom && left < right &&
                    (top > 0 || bottom < height_ || left > 0 || right < width_);
  // False when only the columns are limited: the scissor still applies, but the whole renderbuffer
  // is presented.
  const bool rows = part && (top > 0 || bottom < height_);
  // A whole redraw sends every committed row. If none was committed, sendRows returns and the quad
  // shows what the texture already holds.
  if (!part) top = pendingTop_, bottom = pendingBottom_;
  sendRows(top, bottom);
  // Empties the ranges for the next frame; top, bottom, left and right keep this one's values for
  // the scissor and the present.
  pendingTop_ = presentedTop_ = height_;
  pendingBottom_ = presentedBottom_ = 0;
  presentedLeft_ = width_;
  presentedRight_ = 0;
  gl.bindFramebuffer(kFramebufferOes, framebuffer_);
  if (part) {
    gl.enable(kScissorTest);
    // GL counts scissor rows from the bottom: with a height of 600, rows 100 to 140 start at 600 -
    // 140 = 460 and are 40 high.
    gl.scissor(left, height_ - bottom, right - left, bottom - top);
  }
  // No clear first: the quad covers the whole viewport (or the scissored
  // rows) with blending off, so every pixel is written anyway, and under
  // software GL the clear was a tenth of a present's cost.
  // Row 0 of the texture is the top of the stage; GL's clip space has +y
  // up, so the top vertices take v = 0.
  static const float vertices[12] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
  float coords[8];
  textureCoordinates(coords);
  gl.enableClientState(kVertexArray);
  gl.enableClientState(kTexCoordArray);
  // GL reads both arrays during drawArrays, so coords can live on the stack; the arrays are
  // switched off again before it goes.
  gl.vertexPointer(3, kFloat, 0, vertices);
  gl.texCoordPointer(2, kFloat, 0, coords);
  gl.matrixMode(kModelView);
  gl.loadIdentity();
  gl.enable(kTexture2D);
  gl.bindTexture(kTexture2D, texture_);
  gl.drawArrays(kTriangleStrip, 0, 4);
  gl.disableClientState(kVertexArray);
  gl.disableClientState(kTexCoordArray);
  // Tells the driver that depth contents need not be kept. It acts on the bound framebuffer, so it
  // comes before the unbinding.
  if (gl.discardFramebuffer) {
    const GLenum depth = kDepthAttachment;
    gl.discardFramebuffer(kFramebufferOes, 1, &depth);
  }
  // Left on, the scissor would clip the next whole redraw.
  if (part) gl.disable(kScissorTest);
  // EAGL presents the renderbuffer that is bound at the call.
  gl.bindRenderbuffer(kRenderbufferOes, renderbuffer_);
  bool shown = rows ? eagl_->presentRenderbufferRows(eagl::kGLRenderbuffer, top, bottom)
                    : eagl_->presentRenderbuffer(eagl::kGLRenderbuffer);
  if (shown) wholeFrameShown_ = true;
  gl.bindRenderbuffer(kRenderbufferOes, 0);
  gl.bindFramebuffer(kFramebufferOes, 0);
  // A failed present is neither counted nor captured, and wholeFrameShown_ keeps its value.
  if (!shown) return;
  ++frames_;
  if (!folder_.empty()) {
    char name[32];
    // frames_ has already been raised, so the first file is frame_00000.png.
    std::snprintf(name, sizeof name, "frame_%05d.png", frames_ - 1);
    standin::host::ScreenImage image = standin::host::screenImage();
    // written_ counts files really written and can fall behind frames_ when there is no image or
    // the write fails.
    if (image.width > 0 && image.height > 0 &&
        writeRgbaPng(folder_ + "/" + name, image.width, image.height, image.rgba.data())) {
      ++written_;
    }
  }
}

std::unique_ptr<TexturePixelBuffer> ScreenDisplayContext::createSurface(int32_t width,
                                                                        int32_t height,
                                                                        int32_t format,
                                                                        uint32_t flags) {
  if (!(flags & kHardwareSurfaceFlag)) return nullptr;
  // The null screen is what keeps commits of this buffer from touching the stage texture. A 16-bit
  // format ends in null, as create() answers false for it.
  auto b = std::make_unique<TexturePixelBuffer>(owner_, width, height, format, flags, nullptr);
  if (!b->create()) return nullptr;
  return b;
}

}  // namespace tq::gles
