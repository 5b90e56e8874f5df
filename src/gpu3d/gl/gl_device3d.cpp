/*
 * Draws 3D content through OpenGL ES: textures, buffers and programs become GL objects, and a draw
 * sends just the state that differs from a cached copy. drawState validates, takes the context
 * lock, lets bindTarget choose and complete a framebuffer, then clears or passes on to sendDraw.
 * The lock empties the cache when the context was changed elsewhere, and code that binds objects
 * on its own must mark the matching cache fields unknown. Samples of a multisampled texture target
 * stay pending until another target is bound or settleTexture is called for that texture.
 */
#include "gpu3d/gl/gl_device3d.h"

#include <GLES2/gl2.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "gpu3d/device/block_encode.h"
#include "shader3d/glsl/gl_program.h"
#include "shader3d/kgal/baseline_limits.h"
#include "shader3d/glsl/glsl_writer.h"
#include "render/gles/gl_api.h"
#include "render/gles/yuv_conversion.h"

namespace tq::gpu3d {

namespace {

constexpr GLenum kDepth24Stencil8 = 0x88F0;
constexpr GLenum kRgba8 = 0x8058;

// Maps by position, so the order of the table is the numbering of the factors: 4 gives
// GL_ONE_MINUS_SRC_ALPHA. A value outside 0 to 9 falls back to GL_ONE instead of reading past the
// table.
GLenum blendFactor(int32_t f) {
  static constexpr GLenum kMap[10] = {GL_ZERO,
                                      GL_ONE,
                                      GL_SRC_COLOR,
                                      GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_COLOR,
                                      GL_DST_COLOR,
                                      GL_DST_ALPHA,
                                      GL_ONE_MINUS_DST_ALPHA,
                                      GL_ONE_MINUS_DST_COLOR};
  return f >= 0 && f < 10 ? kMap[f] : GL_ONE;
}

// Same scheme as blendFactor, for both the depth and the stencil comparison. An index outside 0 to
// 7 gives GL_ALWAYS, which lets the fragment pass.
GLenum compareFunc(int32_t c) {
  static constexpr GLenum kMap[8] = {GL_ALWAYS, GL_NEVER,  GL_LESS,    GL_LEQUAL,
                                     GL_EQUAL,  GL_GEQUAL, GL_GREATER, GL_NOTEQUAL};
  return c >= 0 && c < 8 ? kMap[c] : GL_ALWAYS;
}

GLenum stencilAction(int32_t a) {
  static constexpr GLenum kMap[8] = {GL_KEEP, GL_ZERO,      GL_INCR,      GL_DECR,
                                     GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP, GL_REPLACE};
  return a >= 0 && a < 8 ? kMap[a] : GL_KEEP;
}

// An action of 0 is GL_KEEP in stencilAction's table, so a face that compares with kAlways and has
// three zero actions neither rejects a fragment nor changes the buffer. sendDraw leaves the
// stencil test off for such a face.
bool anyStencil(const StencilFace3D& f) {
  return f.compare != kAlways || f.depthFail || f.depthPassStencilFail || f.bothPass;
}

// The cast is unchecked. It holds because the resources here are made by GLDevice3D's own make
// methods, which pass themselves as the device. A null device stays null, so callers test the
// result before using it.
GLDevice3D* glDevice(Device3D* d) { return static_cast<GLDevice3D*>(d); }

// The GL form of a texture format (false: none on this device).
struct GlFormat {
  // The first three are the arguments glTexImage2D takes for the format. In GL ES 2 the internal
  // format has to equal the unsized format, which is why half float differs by generation.
  GLenum internal, format, type;
  // The row alignment given to GL_UNPACK_ALIGNMENT. With 16-bit pixels a row three wide is 6
  // bytes; an alignment of 4 would make GL step 8 bytes per row and skew the image, so those
  // formats use 2.
  GLint alignment;
};
bool glFormatFor(uint32_t format, int generation, GlFormat& out) {
  switch (format) {
    case kBgra:
    // The data is declared as RGBA although the content's words are BGRA. The red and blue bytes
    // are exchanged before the upload, by storeLevel's own loop or by toGlOrder.
    case kBgraSrgb: out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
    case kRgbaHalfFloat:
      out = generation >= 3 ? GlFormat{0x881A /* RGBA16F */, GL_RGBA, 0x140B /* HALF_FLOAT */, 4}
                            : GlFormat{GL_RGBA, GL_RGBA, 0x8D61 /* HALF_FLOAT_OES */, 4};
      return true;
    case kBgrPacked565: out = {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2}; return true;
    case kBgraPacked4444: out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2}; return true;
    default: return false;
  }
}

// The YCoCg formats are alpha block formats to the GPU: their blocks hold
// luma and chroma in the channels, and the content's own shader turns the
// sampled values back into colours.
bool ycocg(uint32_t format) { return format == kCompressedYCoCgAlpha || format == kCompressedYCoCgAlphaSrgb; }
bool hasAlpha(uint32_t format) {
  return format == kCompressedAlpha || format == kCompressedAlphaSrgb || ycocg(format);
}
bool blockFormat(uint32_t format) {
  return format == kCompressed || format == kCompressedSrgb || hasAlpha(format);
}
// The encoding of a block format on a GPU (0: none it takes).
uint32_t encodingFor(uint32_t format, uint32_t mask) {
  if (!blockFormat(format)) return 0;
  // Formats with alpha need bit 0x10 and the plain one bit 0x01, so a mask of 0x11 serves both,
  // while a mask of 0x01 gives 0 for an alpha format. makeTexture takes that 0 as having no
  // compressed form.
  const uint32_t want = hasAlpha(format) ? 0x10 : 0x01;
  return mask & want;
}

// The converted layout of convertTextureUpload as GL reads it: bgra swapped
// to RGBA, 4444 rotated from ARGB to RGBA.
void toGlOrder(uint32_t format, uint8_t* data, size_t count) {
  if (format == kBgra || format == kBgraSrgb) {
    for (size_t i = 0; i < count; ++i) std::swap(data[4 * i], data[4 * i + 2]);
  } else if (format == kBgraPacked4444) {
    for (size_t i = 0; i < count; ++i) {
      uint16_t v;
      std::memcpy(&v, data + 2 * i, 2);
      // Moves alpha from the top four bits to the bottom four. For example 0x8123 (A 8, R 1, G 2,
      // B 3) becomes 0x1230 | 0x8 = 0x1238; the cast drops the bits shifted out above 16.
      v = uint16_t(v << 4 | v >> 12);
      std::memcpy(data + 2 * i, &v, 2);
    }
  }
}

// ---- resources ----

class GLTexture3D final : public TextureResource3D {
 public:
  GLTexture3D(Device3D* d, int32_t type, uint32_t w, uint32_t h, uint32_t f, bool o, uint32_t s)
      : TextureResource3D(d, type, w, h, f, o, s) {}
  ~GLTexture3D() override { freeGL(); }
  // The GL objects go first, because freeGL reaches the context through device(). The destructor
  // calls freeGL again, which then finds the names zero and returns at once.
  void detachDevice() override {
    freeGL();
    TextureResource3D::detachDevice();
  }
  GLenum target() const { return type() == kTypeCubeTexture ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D; }
  GLuint name() const { return name_; }
  // The GL texture draws sample (a level texture while a streaming
  // texture's finer levels are missing).
  GLuint sampledName() const { return active_ ? levels_[active_] : name_; }
  // Makes the GL texture (inside the caller's lock); level 0 of every side
  // gets storage when it has none yet (a render target needs it: a cube
  // face drawn into whose level 0 was never uploaded would leave the
  // framebuffer incomplete, while another face was).
  bool ensure(bool storage) {
    if (!name_) glGenTextures(1, &name_);
    if (!name_) return false;
    // One bit per side: a cube texture gives (1 << 6) - 1 = 0x3F and a flat one gives 1. Only
    // sides whose bit is missing get storage below, so an image that was already uploaded is not
    // replaced by an empty one.
    const uint32_t all = (1u << sides()) - 1;
    if (storage && (storedSides_ & all) != all) {
      GlFormat f;
      if (!glFormatFor(format(), glDevice(device())->host().glGeneration(), f)) return false;
      glBindTexture(target(), name_);
      for (int32_t s = 0; s < sides(); ++s)
        if (!(storedSides_ & (1u << s)))
          glTexImage2D(sideTarget(s), 0, GLint(f.internal), GLsizei(width()), GLsizei(height()), 0, f.format,
                       f.type, nullptr);
      storedSides_ = all;
      // The bind above went to whichever texture unit was active, so the cached unit bindings
      // can't be relied on any more.
      glDevice(device())->forgetUploadBindings();
    }
    return true;
  }
  void chooseEncoding(uint32_t mask) { setCompressedEncoding(encodingFor(format(), mask)); }
  GLenum sideTarget(int32_t side) const {
    return type() == kTypeCubeTexture ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + side) : GL_TEXTURE_2D;
  }
  // The sampler parameters last given to this texture (-1: none yet).
  int32_t lastFilter = -1, lastMip = -1, lastWrap = -1;

 protected:
  // Takes BGRA words of one level and brings them to what GL accepts: block textures are encoded
  // and go on to storeBlocks, others are converted into a temporary buffer and go on to send.
  // Returns false when the device is gone, an allocation fails or the format has no GL form.
  bool storeLevel(int32_t side, int32_t level, uint32_t w, uint32_t h, const uint32_t* bgra) override {
    GLDevice3D* d = glDevice(device());
    if (!d) return false;
    if (compressedEncoding()) {
      // Bitmap data for a block texture: encoded here (DXT1 or DXT5).
      std::unique_ptr<uint8_t[]> blocks;
      size_t size = 0;
      if (!encodeCompressedBlocks(reinterpret_cast<const uint8_t*>(bgra), int32_t(w), int32_t(h),
                                  ptrdiff_t(w) * 4, compressedEncoding() == 0x10 ? 5 : 1, blocks, size))
        return false;
      return storeBlocks(side, level, w, h, blocks.get(), size);
    }
    GlFormat f;
    if (!glFormatFor(format(), d->host().glGeneration(), f)) return false;
    const size_t count = size_t(w) * h;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[count * size_t(uploadPixelBytes(format()))]);
    if (!data) return false;
    if (format() == kBgra || format() == kBgraSrgb) {
      // The common case in one pass: BGRA words to RGBA bytes.
      uint32_t* out = reinterpret_cast<uint32_t*>(data.get());
      for (size_t i = 0; i < count; ++i) {
        const uint32_t p = bgra[i];
        // Alpha and green stay in place while red and blue trade places: 0x80112233 keeps
        // 0x80002200, gains 0x11 and 0x00330000, and ends as 0x80332211. On a little-endian
        // machine its bytes in memory are 11 22 33 80, which is R, G, B, A.
        out[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
      }
    } else {
      if (!convertTextureUpload(bgra, count, format(), data.get())) return false;
      toGlOrder(format(), data.get(), count);
    }
    return send(side, level, w, h, f, data.get());
  }

  // Fills level 0 from the planes of a video picture by a conversion on the GPU. It serves only
  // uncompressed kBgra video textures; a false result means the texture was not brought up to date
  // this way.
  bool storePlanes(const YuvPlanePicture& picture) override {
    GLDevice3D* d = glDevice(device());
    if (!d || type() != kTypeVideoTexture || format() != kBgra || compressedEncoding()) return false;
    GLDevice3D::Lock lock(*d);
    if (lock.failed() || !ensure(false)) return false;
    // Has to run before the texture changes: samples still waiting to be resolved would otherwise
    // be blitted later, over the new picture.
    d->settleTexture(name_);
    const YuvPlaneView p = picture.planes();
    // True when the last successful conversion already made level 0 at this size, which
    // convertPlanes passes on to the converter. Any pixel upload through send resets the recorded
    // size to 0, as it redefines the image.
    const bool sized = p.width == convertedWidth_ && p.height == convertedHeight_;
    convertedWidth_ = convertedHeight_ = 0;  // unknown until it succeeds
    if (!d->convertPlanes(picture, name_, sized)) return false;
    convertedWidth_ = p.width, convertedHeight_ = p.height;
    storedSides_ |= 1u;
    // A new size or image: the sampler parameters go again.
    lastFilter = lastMip = lastWrap = -1;
    return true;
  }

  bool storeRawLevel(int32_t side, int32_t level, uint32_t w, uint32_t h, const uint8_t* raw) override {
    GLDevice3D* d = glDevice(device());
    GlFormat f;
    if (!d || compressedEncoding() || !glFormatFor(format(), d->host().glGeneration(), f)) return false;
    const size_t count = size_t(w) * h, size = count * size_t(uploadPixelBytes(format()));
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    if (!data) return false;
    // Copied because toGlOrder reorders in place and the caller's data is const. The source must
    // hold w * h pixels of the format's own size.
    std::memcpy(data.get(), raw, size);
    toGlOrder(format(), data.get(), count);
    return send(side, level, w, h, f, data.get());
  }

  // Sends a level in GL's layout of the format. Rows arrive top first; GL's
  // first row is the one t = 0 samples, which is where content expects
  // v = 0, so they go up in that order.
  bool send(int32_t side, int32_t level, uint32_t w, uint32_t h, const GlFormat& f, const uint8_t* data) {
    GLDevice3D* d = glDevice(device());
    GLDevice3D::Lock lock(*d);
    if (lock.failed() || !ensure(false)) return false;
    d->settleTexture(name_);
    convertedWidth_ = convertedHeight_ = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, f.alignment);
    // Texture i of a streaming chain holds level i of the main texture as its level 0, so the same
    // image is sent as level - i. With level 5 and two copies, it goes to the main texture as
    // level 5, to texture 1 as level 4 and to texture 2 as level 3.
    const int32_t copies = levelCopies(level);
    for (int32_t i = 0; i <= copies; ++i) {
      if (i && !ensureLevelTexture(i)) return false;
      glBindTexture(target(), i ? levels_[i] : name_);
      glTexImage2D(sideTarget(side), level - i, GLint(f.internal), GLsizei(w), GLsizei(h), 0, f.format, f.type,
                   data);
    }
    // Set for level 0 only: ensure(true) uses these bits to decide whether a render target has an
    // image to draw into, and other levels don't provide that.
    if (level == 0) storedSides_ |= 1u << side;
    d->forgetUploadBindings();
    return glGetError() == GL_NO_ERROR;
  }

  // Uploads blocks that are already encoded, either delivered as such or produced by storeLevel.
  // size is the byte count of the whole level, and as in send the level is repeated into the
  // streaming level textures.
  bool storeBlocks(int32_t side, int32_t level, uint32_t w, uint32_t h, const uint8_t* blocks,
                   size_t size) override {
    GLDevice3D* d = glDevice(device());
    if (!d || !compressedEncoding()) return false;
    GLDevice3D::Lock lock(*d);
    if (lock.failed() || !ensure(false)) return false;
    GlTextureFormat f;
    if (!selectCompressedFormat(format(), compressedEncoding(), d->host().glGeneration(), f)) return false;
    const int32_t copies = levelCopies(level);
    for (int32_t i = 0; i <= copies; ++i) {
      if (i && !ensureLevelTexture(i)) return false;
      glBindTexture(target(), i ? levels_[i] : name_);
      glCompressedTexImage2D(sideTarget(side), level - i, f.internalFormat, GLsizei(w), GLsizei(h), 0,
                             GLsizei(size), blocks);
    }
    if (level == 0) storedSides_ |= 1u << side;
    d->forgetUploadBindings();
    return glGetError() == GL_NO_ERROR;
  }

  // A texture with streaming levels is sampled from the finest level that
  // has every coarser one below it: level texture h holds mip levels h and
  // coarser as its own 0 and up (no base-level control in GL ES 2), and
  // once every level is there the main texture takes over.
  void levelsLoaded() override {
    if (!streamingLevels()) return;
    const int32_t h = lowestLoadedLevel();
    if (h < 0) return;
    GLDevice3D* d = glDevice(device());
    if (!d) return;
    GLDevice3D::Lock lock(*d);
    if (lock.failed()) return;
    // Compared with the name after the change. Bindings and sampler parameters are dropped only if
    // draws really move to a different GL texture.
    const GLuint before = sampledName();
    if (h == 0) {
      // With level 0 present the main texture is complete, so the partial copies are no longer
      // needed. deleteLevelTextures also tells the device to forget each name before it is
      // deleted.
      deleteLevelTextures(true);
      active_ = 0;
    } else if (levels_[h]) {
      active_ = h;
    }
    if (sampledName() != before) {
      // The new GL texture has its own sampler parameters, and the units
      // that held the old one must bind again.
      lastFilter = lastMip = lastWrap = -1;
      d->forgetUploadBindings();
    }
  }

 private:
  // How many level textures also take `level`: those of index 1 up to the
  // level, but none finer than the one sampled now (or than the streaming
  // levels while a coarse level is still missing).
  int32_t levelCopies(int32_t level) const {
    const int32_t h = lowestLoadedLevel();
    const int32_t limit = h < 0 ? int32_t(streamingLevels()) : h;
    // Say level 5 arrives while the finest usable level is 3: min(5, 3) = 3, so textures 1, 2 and
    // 3 take it. Textures 1 and 2 are not sampled yet, but they must collect the coarse levels now
    // to be complete when levels 2 and 1 arrive.
    return std::clamp(std::min(level, limit), 0, kMaxLevelTextures);
  }
  bool ensureLevelTexture(int32_t i) {
    if (!levels_[i]) glGenTextures(1, &levels_[i]);
    return levels_[i] != 0;
  }
  void deleteLevelTextures(bool haveContext) {
    GLDevice3D* d = glDevice(device());
    for (GLuint& n : levels_) {
      if (!n) continue;
      if (d) d->forgetTexture(n);
      if (haveContext) glDeleteTextures(1, &n);
      n = 0;
    }
  }
  // Releases the main and level textures together. The cached state is told before the names are
  // deleted, since GL may hand out the same number for the next texture. Without a usable context
  // nothing is deleted in GL and just the recorded names are cleared.
  void freeGL() {
    bool any = name_ != 0;
    for (GLuint n : levels_) any |= n != 0;
    if (!any) return;
    if (GLDevice3D* d = glDevice(device())) {
      GLDevice3D::Lock lock(*d);
      d->forgetTexture(name_);
      if (!lock.failed() && name_) glDeleteTextures(1, &name_);
      deleteLevelTextures(!lock.failed());
      d->forgetUploadBindings();
    }
    name_ = 0;
    for (GLuint& n : levels_) n = 0;
    active_ = 0;
    convertedWidth_ = convertedHeight_ = 0;
  }
  // Streaming levels are fewer than the levels of a chain (at most 31).
  static constexpr int32_t kMaxLevelTextures = 31;
  GLuint name_ = 0;
  // Index 0 stays unused, so that the index is also the main-texture level the copy starts at.
  GLuint levels_[kMaxLevelTextures + 1] = {};  // level textures 1 and up
  int32_t active_ = 0;                         // 0: the main texture
  uint32_t storedSides_ = 0;  // the sides whose level 0 has storage
  // The size the last plane conversion made level 0 at (0: none since).
  int32_t convertedWidth_ = 0, convertedHeight_ = 0;
};

// A GL buffer object: storage made at the first upload, then sub-data.
class GLBufferObject {
 public:
  // total is the byte size of the whole buffer and sizes the storage on the first call only;
  // offset and size describe the part being written. The caller must keep offset + size within
  // total, or GL rejects the sub-data and the error makes this return false.
  bool store(GLDevice3D& d, GLenum target, size_t total, size_t offset, const void* data, size_t size,
             bool dynamic) {
    GLDevice3D::Lock lock(d);
    if (lock.failed()) return false;
    if (!name_) glGenBuffers(1, &name_);
    if (!name_) return false;
    glBindBuffer(target, name_);
    if (!sized_) {
      glBufferData(target, GLsizeiptr(total), nullptr, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
      sized_ = true;
    }
    glBufferSubData(target, GLintptr(offset), GLsizeiptr(size), data);
    // The bind above changed the array or element buffer binding that sendDraw compares against.
    d.forgetUploadBindings();
    return glGetError() == GL_NO_ERROR;
  }
  void free(GLDevice3D* d) {
    if (!name_) return;
    if (d) {
      GLDevice3D::Lock lock(*d);
      if (!lock.failed()) glDeleteBuffers(1, &name_);
      d->forgetUploadBindings();
    }
    name_ = 0;
  }
  GLuint name() const { return name_; }

 private:
  GLuint name_ = 0;
  bool sized_ = false;
};

class GLIndexBuffer3D final : public IndexBuffer3DResource {
 public:
  // A usage of 1 only selects the GL_DYNAMIC_DRAW hint for the storage. Either kind of buffer can
  // be written again through storeIndices.
  GLIndexBuffer3D(Device3D* d, uint32_t n, int32_t usage) : IndexBuffer3DResource(d, n, usage), dynamic_(usage == 1) {}
  ~GLIndexBuffer3D() override { buffer.free(glDevice(device())); }
  void detachDevice() override {
    buffer.free(glDevice(device()));
    IndexBuffer3DResource::detachDevice();
  }
  GLBufferObject buffer;

 protected:
  bool storeIndices(uint32_t start, const uint16_t* indices, uint32_t count) override {
    GLDevice3D* d = glDevice(device());
    // Indices are 16 bits wide, so counts and starts are doubled to bytes: 6 indices from index 30
    // write 12 bytes at offset 60.
    return d && buffer.store(*d, GL_ELEMENT_ARRAY_BUFFER, size_t(numIndices()) * 2, size_t(start) * 2, indices,
                             size_t(count) * 2, dynamic_);
  }

 private:
  bool dynamic_;
};

class GLVertexBuffer3D final : public VertexBuffer3DResource {
 public:
  GLVertexBuffer3D(Device3D* d, uint32_t n, uint32_t data32, int32_t usage, uint32_t instances)
      : VertexBuffer3DResource(d, n, data32, usage, instances), dynamic_(usage == 1) {}
  ~GLVertexBuffer3D() override { buffer.free(glDevice(device())); }
  void detachDevice() override {
    buffer.free(glDevice(device()));
    VertexBuffer3DResource::detachDevice();
  }
  GLBufferObject buffer;

 protected:
  bool storeVertices(uint32_t start, const float* data, uint32_t count) override {
    GLDevice3D* d = glDevice(device());
    // A vertex is data32PerVertex 32-bit words. With 5 words the stride is 20 bytes, and vertex 3
    // starts at byte 60. sendDraw computes the same stride for the attribute pointers, so the two
    // have to stay in step.
    const size_t stride = size_t(data32PerVertex()) * 4;
    return d && buffer.store(*d, GL_ARRAY_BUFFER, size_t(numVertices()) * stride, size_t(start) * stride, data,
                             size_t(count) * stride, dynamic_);
  }

 private:
  bool dynamic_;
};

// Measures both programs against the native limits; the first exceeded
// limit is recorded in `report`. A program the native token stream cannot
// express is not measured.
bool withinNativeLimits(bool constrained, const uint8_t* vertex, size_t vertexLength,
                        const kgal::KgalUsage& vertexUsage, const uint8_t* fragment, size_t fragmentLength,
                        const kgal::KgalUsage& fragmentUsage, kgal::KgalErrorReport& report) {
  const struct {
    int kind;
    const uint8_t* bytes;
    size_t length;
    const kgal::KgalUsage& usage;
  } programs[] = {{0, vertex, vertexLength, vertexUsage}, {1, fragment, fragmentLength, fragmentUsage}};
  for (const auto& p : programs) {
    kgal::BaselineShaderLimitChecker checker(constrained);
    // The translation works on its own copy, which leaves the summaries as they were for the
    // shader writer that link runs afterwards.
    kgal::KgalUsage usage = p.usage;
    if (checker.translate(p.kind, p.bytes, p.length, usage) && !checker.checkLimits(report, p.kind == 0))
      return false;
  }
  return true;
}

class GLProgram3D final : public Program3DResource {
 public:
  explicit GLProgram3D(Device3D* d) : Program3DResource(d) {}
  ~GLProgram3D() override { freeGL(); }
  void detachDevice() override {
    freeGL();
    Program3DResource::detachDevice();
  }
  glsl::GLProgram* program() const { return program_.get(); }

 protected:
  // Replaces any earlier program: the old one is freed first, so a failed link leaves this object
  // with no program, and sendDraw refuses to draw with it. Both stages are summarised, checked
  // against the native limits on low profiles, written as GLSL and linked. In the calls below, 0
  // means the vertex stage and 1 the fragment stage.
  bool link(const uint8_t* vertex, size_t vertexLength, const uint8_t* fragment, size_t fragmentLength,
            kgal::KgalErrorReport& report) override {
    freeGL();
    GLDevice3D* d = glDevice(device());
    if (!d) return false;
    GLDevice3D::Lock lock(*d);
    if (lock.failed()) return false;
    kgal::KgalUsage vu{}, fu{};
    kgal::KgalProgramReader::summarize(vertex, vertexLength, vu);
    kgal::KgalProgramReader::summarize(fragment, fragmentLength, fu);
    // Profiles 0 and 1 (baselineConstrained, baseline) stand for shader
    // model 2/3 hardware: a program must also fit its native limits there.
    if (d->profile() >= 0 && d->profile() <= 1 &&
        !withinNativeLimits(d->profile() == 0, vertex, vertexLength, vu, fragment, fragmentLength, fu, report))
      return false;
    glsl::GlslWriter writer;
    const int generation = d->host().glGeneration();
    // The fragment stage is written only if the vertex stage succeeded, and the program is built
    // only from both. A failure at any of the three steps leaves program_ null and ends in the one
    // error report below.
    if (writer.emitShader(0, vertex, vertexLength, vu, {}, false, generation) &&
        writer.emitShader(1, fragment, fragmentLength, fu, {}, false, generation))
      program_ = writer.buildProgram();
    // Linking changes the current program.
    d->forgetUploadBindings();
    if (!program_) {
      // The writer keeps no compiler log: the detail stays empty.
      kgal::KgalErrorReport::setMessageError(report, 3614, "");
      return false;
    }
    return true;
  }

 private:
  void freeGL() {
    if (!program_) return;
    if (GLDevice3D* d = glDevice(device())) {
      GLDevice3D::Lock lock(*d);
      if (lock.failed()) {
        // The context is gone with its objects; only our record is freed.
        program_->abandonGL();
        program_.reset();
        return;
      }
      program_.reset();
      d->forgetUploadBindings();
    } else {
      // There is no device to lock a context with, so the GL names are given up before the object
      // is destroyed.
      program_->abandonGL();
      program_.reset();
    }
  }
  std::unique_ptr<glsl::GLProgram> program_;
};

}  // namespace

// ---- the GL state cache ----

struct GLDevice3D::Cache {
  // -1 (or another impossible value) forces the next draw to send it.
  GLint framebuffer = -1;
  int32_t viewportW = -1, viewportH = -1;
  GLint program = -1;
  // The factors as the content numbers them, not GL values. sendDraw compares the state in that
  // form and translates it only when something has to be sent.
  int32_t blendSource = -1, blendDestination = -1;
  int32_t cull = 255;
  // Whether the last target was drawn upside down, as textures are. Culling, two-sided stencil and
  // the scissor box all depend on it, so bindTarget invalidates those when it changes.
  int32_t flipped = -1;
  int32_t depthOn = -1, depthFunc = 255, depthMask = -1;
  // sendDraw works out modes 0 to 3 (off, back face's settings, front face's settings, both
  // faces), so 4 differs from each of them and forces a send.
  int32_t stencilMode = 4;
  StencilFace3D stencilBack{-1, -1, -1, -1}, stencilFront{-1, -1, -1, -1};
  int32_t stencilRef = -1, stencilRead = -1, stencilWrite = -1;
  int32_t colorMask = -1;
  int32_t scissor[4] = {16385, 16385, 16385, 16385};
  int32_t scissorOn = -1;
  // The GL name bound on each texture unit. The name sampled can change without the content
  // choosing another texture, when a streaming texture moves to a finer level.
  GLint units[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  GLint arrayBuffer = -1, elementBuffer = -1;
  struct Attribute {
    // Kept per attribute location, not per content stream, because sendDraw packs the streams that
    // are set into consecutive locations.
    int32_t enabled = -1;
    GLint buffer = -1;
    int32_t offset = -1, format = -1, stride = -1;
    int32_t divisor = -1;
  } attributes[16];
  int32_t usedAttributes = -1;
};

// The back buffer's framebuffer and the render-to-texture framebuffer.
struct GLDevice3D::Targets {
  GLuint backFbo = 0, backColor = 0, backDepth = 0;
  uint32_t backW = 0, backH = 0;
  bool backHasDepth = false;
  // An anti-aliased back buffer: its sample count (0: single-sampled) and
  // the single-sampled framebuffer it is resolved into for read-backs.
  int32_t backAntiAlias = 0, backSamples = 0;
  GLuint resolveFbo = 0, resolveColor = 0;
  uint32_t resolveW = 0, resolveH = 0;
  // Render-to-texture targets, one per kind of output 0 (size, depth and
  // stencil, anti-aliasing, storage format, optimisation flag): each keeps
  // its own depth and stencil buffer, so switching between targets of
  // different sizes loses none. At most 16; entries left unused from one
  // present to the next are destroyed at the first target choice after it.
  struct Texture {
    GLuint fbo = 0, depthBuffer = 0;
    uint32_t w = 0, h = 0, format = 0;
    int32_t antiAlias = 0;
    bool depth = false, optimize = false, used = false;
    // The colour attachments (outputs 0 to 3) and the draw buffers last
    // given to this framebuffer (bit per output).
    GLuint attachedAt[4] = {};
    GLenum attachedAtTarget[4] = {};
    // Starts at 1, the setting a new framebuffer object has in GL: output 0 alone. A target with a
    // single output therefore needs no glDrawBuffers call, which GL ES 2 lacks.
    uint32_t drawBuffers = 1;
    GLuint attachedDepth = 0;
    // Anti-aliased: the multisampled colour and depth renderbuffers and
    // their sample count (-1: GL refused them, the target draws
    // single-sampled), and the texture side whose image the samples hold
    // (0: none; GL ES 3 blits only out of a multisampled framebuffer, so
    // a texture's own image cannot be copied into them: a draw that needs
    // it goes single-sampled into the texture).
    GLuint msColor = 0, msDepth = 0;
    GLsizei samples = 0;
    GLuint msName = 0;
    GLenum msSide = 0;
    void free() {
      if (fbo) glDeleteFramebuffers(1, &fbo);
      if (depthBuffer) glDeleteRenderbuffers(1, &depthBuffer);
      if (msColor) glDeleteRenderbuffers(1, &msColor);
      if (msDepth) glDeleteRenderbuffers(1, &msDepth);
      *this = Texture{};
    }
  };
  static constexpr int kMaxTextureTargets = 16;
  Texture textures[kMaxTextureTargets];
  int textureCount = 0;
  bool trim = false;
  // The multisampled target drawn into whose samples its texture has not
  // yet (-1: none), and the framebuffer the resolve draws into.
  int pending = -1;
  GLuint resolveInto = 0;

  // The target for output 0 (made when none matches; the last one is
  // reused when all 16 exist), marked used.
  Texture* textureTarget(const ColorOutput3D& o, const TextureResource3D& t) {
    if (trim) trimUnused();
    Texture* chosen = nullptr;
    for (int i = 0; i < textureCount && !chosen; ++i) {
      Texture& e = textures[i];
      if (e.w == t.width() && e.h == t.height() && e.depth == o.depthAndStencil &&
          e.antiAlias == o.antiAlias && e.format == t.format() &&
          e.optimize == t.optimizeForRenderToTexture())
        chosen = &e;
    }
    if (!chosen) {
      // When all 16 slots are taken the last one is emptied and made over, losing its depth and
      // stencil contents. bindTarget has resolved pending samples of any other target by this
      // point, so no undelivered image is lost with the slot.
      chosen = &textures[textureCount < kMaxTextureTargets ? textureCount++ : kMaxTextureTargets - 1];
      chosen->free();
      chosen->w = t.width(), chosen->h = t.height(), chosen->format = t.format();
      chosen->depth = o.depthAndStencil, chosen->antiAlias = o.antiAlias;
      chosen->optimize = t.optimizeForRenderToTexture();
    }
    chosen->used = true;
    return chosen;
  }
  // Runs under the context lock, since it deletes GL objects. Entries used since the last trim
  // survive with their mark cleared, so they must be drawn into again to survive the next one.
  void trimUnused() {
    for (int i = 0; i < textureCount;) {
      if (textures[i].used) {
        textures[i++].used = false;
        continue;
      }
      textures[i].free();
      // The last entry moves into the gap and is examined next, as i does not advance. This
      // changes indices, so pending has to be settled before trimming; bindTarget resolves it
      // whenever a trim is due.
      textures[i] = textures[--textureCount];
      // Clears the slot that was moved from, without deleting anything in GL: its names now belong
      // to the entry at i.
      textures[textureCount] = Texture{};
    }
    trim = false;
  }

  void free() {
    if (backFbo) glDeleteFramebuffers(1, &backFbo);
    if (backColor) glDeleteRenderbuffers(1, &backColor);
    if (backDepth) glDeleteRenderbuffers(1, &backDepth);
    for (int i = 0; i < textureCount; ++i) textures[i].free();
    if (resolveInto) glDeleteFramebuffers(1, &resolveInto);
    if (resolveFbo) glDeleteFramebuffers(1, &resolveFbo);
    if (resolveColor) glDeleteRenderbuffers(1, &resolveColor);
    *this = Targets{};
  }
};

// Every GL section of the device goes through this lock. If the context was changed by others in
// the meantime, the whole cache is discarded before any comparison is made with it.
GLDevice3D::Lock::Lock(GLDevice3D& device) : lock_(device.host_, kLockKind, &device) {
  if (!lock_.failed() && lock_.stateDirty()) device.forgetState();
}

void GLDevice3D::forgetState() { *cache_ = Cache{}; }

// For code that has bound textures, buffers or a program outside sendDraw. It drops only those
// bindings, so that blend, depth and other state need not be sent again after an ordinary upload.
void GLDevice3D::forgetUploadBindings() {
  cache_->units[0] = -1;
  cache_->arrayBuffer = -1;
  cache_->elementBuffer = -1;
  cache_->program = -1;
  for (int i = 1; i < 16; ++i) cache_->units[i] = -1;
}

// Called when a texture is about to be deleted. GL may give its number to a new texture, and an
// attachment still recorded under that number would then look current and be skipped. Pending
// samples of the texture are dropped rather than resolved, as their destination is going away.
void GLDevice3D::forgetTexture(uint32_t name) {
  Targets& t = *targets_;
  for (int i = 0; i < t.textureCount; ++i) {
    Targets::Texture& e = t.textures[i];
    for (GLuint& at : e.attachedAt)
      if (at == name) at = ~0u;
    if (e.msName == name) {
      e.msName = 0;
      if (t.pending == i) t.pending = -1;
    }
  }
}

// Makes the texture itself current before something else writes to it. The samples are resolved
// first, then each target holding samples of this texture is marked as out of date, so later
// multisampled drawing must begin with a colour clear. The caller holds the context lock.
void GLDevice3D::settleTexture(uint32_t name) {
  Targets& t = *targets_;
  if (t.pending >= 0 && t.textures[t.pending].msName == name) resolvePending();
  for (int i = 0; i < t.textureCount; ++i)
    if (t.textures[i].msName == name) t.textures[i].msName = 0;
}

// Copies the pending samples into their texture side by a blit from the multisampled framebuffer.
// msName is left set, because samples and texture now agree and further drawing into the same side
// can go on multisampled.
void GLDevice3D::resolvePending() {
  Targets& t = *targets_;
  if (t.pending < 0) return;
  Targets::Texture& p = t.textures[t.pending];
  t.pending = -1;
  if (!p.msName) return;
  if (!t.resolveInto) glGenFramebuffers(1, &t.resolveInto);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.resolveInto);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, p.msSide, p.msName, 0);
  // The blit is clipped by the scissor test, so a box left from the last draw would let only part
  // of the image through.
  glDisable(GL_SCISSOR_TEST);
  // Both rectangles are the same size on purpose: GL ES 3 accepts a blit out of multisampled
  // buffers only without scaling or offset.
  glBlitFramebuffer(0, 0, GLint(p.w), GLint(p.h), 0, 0, GLint(p.w), GLint(p.h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Detaches the texture so that the resolve framebuffer doesn't hold on to it after it is
  // deleted.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  Cache& c = *cache_;
  c.framebuffer = -1;
  c.scissorOn = -1;
}

size_t GLDevice3D::textureTargets() const { return size_t(targets_->textureCount); }

GLDevice3D::GLDevice3D(glsl::GlContextHost& host, int32_t profile, int32_t apiVersion)
    : Device3D(profile, apiVersion), host_(host), cache_(std::make_unique<Cache>()),
      targets_(std::make_unique<Targets>()) {}

// GL objects are deleted only if the context can still be locked. Otherwise the converter is told
// to drop its names without GL calls.
GLDevice3D::~GLDevice3D() {
  shutdown();
  Lock lock(*this);
  if (!lock.failed()) {
    targets_->free();
    if (lineIndices_) glDeleteBuffers(1, &lineIndices_);
    if (yuv_) yuv_->releaseGL();
  } else if (yuv_) {
    yuv_->forgetGL();
  }
}

bool GLDevice3D::convertPlanes(const YuvPlanePicture& picture, uint32_t texture, bool sized) {
  // maxTexture_ is filled in by initialize, so no conversion is attempted before that has read the
  // limit.
  if (!picture.planes().valid() || !texture || maxTexture_ <= 0) return false;
  if (!yuv_) yuv_ = std::make_unique<gles::YuvConversion>(gles::GlApi::real(), host_.glGeneration() >= 3);
  const gles::YuvConversion::Result done = yuv_->convert(picture, texture, maxTexture_, sized);
  // Framebuffer, viewport, program, blending, units and buffers moved.
  forgetState();
  return done == gles::YuvConversion::kDone && glGetError() == GL_NO_ERROR;
}

int64_t GLDevice3D::planeConversions() const { return yuv_ ? yuv_->conversions() : 0; }

// Reads the limits of the context and settles on a profile. A negative profile asks for the best
// one the context can carry; any other is a demand, and the call fails if the context falls short
// of it.
bool GLDevice3D::initialize() {
  Lock lock(*this);
  if (lock.failed()) {
    contextFailed_ = true;
    return false;
  }
  auto text = [](GLenum name) {
    const char* s = reinterpret_cast<const char*>(glGetString(name));
    return std::string(s ? s : "");
  };
  renderer_ = text(GL_RENDERER);
  version_ = text(GL_VERSION);
  GLint maxTexture = 0, maxRenderbuffer = 0, viewport[2] = {0, 0}, attributes = 0, fragmentVectors = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  maxTexture_ = maxTexture;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
  glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_VECTORS, &fragmentVectors);
  // Capped at 16 because the cache keeps 16 attribute records and the content has 16 streams.
  maxAttributes_ = std::min<GLint>(attributes, 16);
  const int generation = host_.glGeneration();
  const bool derivatives = generation >= 3 || host_.hasExtension("GL_OES_standard_derivatives");
  const bool halfFloat = generation >= 3 || (host_.hasExtension("GL_OES_texture_half_float") &&
                                             host_.hasExtension("GL_OES_texture_half_float_linear"));
  GLint vertexVectors = 0;
  glGetIntegerv(GL_MAX_VERTEX_UNIFORM_VECTORS, &vertexVectors);
  const bool constants = generation >= 3 || (vertexVectors > 250 && fragmentVectors > 64);
  const bool all = derivatives && halfFloat && constants;
  const bool big = attributes >= 16 && fragmentVectors >= 200;
  int32_t level = profile();
  if (level < 0) {
    if (maxTexture < 2048) return false;
    if (maxTexture < 4096) level = 1;
    else if (generation < 3) level = all ? 3 : 2;
    else level = big ? 6 : 4;
    setProfile(level);
  } else {
    // An explicit profile brings its own texture size, which the context has to reach. Levels
    // above 3 also need generation 3, and 5 and up need the attribute and fragment constant counts
    // tested as big.
    if (maxTexture < maxTextureSize()) return false;
    if (generation < 3 && level > 3) return false;
    if (level == 3 && !all) return false;
    if (level >= 5 && !big) return false;
  }
  compressedFormats_ = 0;
  // Sets the two bits encodingFor looks for: 0x01 for blocks without alpha and 0x10 for blocks
  // with it.
  if (host_.hasExtension("GL_EXT_texture_compression_s3tc")) compressedFormats_ |= 0x11;
  // The smallest of the limits counts, as a target needs a texture or renderbuffer of that size
  // and a viewport over it. With textures of 16384 but renderbuffers of 8192 the result is 8192.
  maxRenderSize_ = std::min({std::min<GLint>(maxTexture, 16384), maxRenderbuffer, viewport[0], viewport[1]});
  if (maxRenderSize_ < 2048) return false;
  forgetState();
  return true;
}

std::string GLDevice3D::driverInfo() const {
  std::string s = "OpenGL";
  if (contextFailed_) s += " (Context Failed)";
  return s;
}

void GLDevice3D::present() {
  // Only a mark: the unused targets are freed by the next bindTarget, which holds the lock and can
  // resolve pending samples first. It is set even if the lock below fails.
  targets_->trim = true;
  Lock lock(*this);
  if (!lock.failed()) glFlush();
}

TextureResource3D* GLDevice3D::makeTexture(int32_t type, uint32_t width, uint32_t height, uint32_t format,
                                           bool optimize, uint32_t streaming) {
  // Rectangle and video textures get no block encoding. glFormatFor has no entry for block formats
  // either, so asking for one of those types with a block format returns null here, before
  // chooseEncoding runs.
  const uint32_t encoding =
      type == kTypeRectangleTexture || type == kTypeVideoTexture ? 0 : encodingFor(format, compressedFormats_);
  GlFormat f;
  if (!encoding && !glFormatFor(format, host_.glGeneration(), f)) return nullptr;  // no GL form of it
  auto* t = new GLTexture3D(this, type, width, height, format, optimize, streaming);
  t->chooseEncoding(compressedFormats_);
  return t;
}
Program3DResource* GLDevice3D::makeProgram() { return new GLProgram3D(this); }
IndexBuffer3DResource* GLDevice3D::makeIndexBuffer(uint32_t numIndices, int32_t usage) {
  return new GLIndexBuffer3D(this, numIndices, usage);
}
VertexBuffer3DResource* GLDevice3D::makeVertexBuffer(uint32_t numVertices, uint32_t data32, int32_t usage,
                                                     uint32_t instances) {
  return new GLVertexBuffer3D(this, numVertices, data32, usage, instances);
}

// ---- targets ----

bool GLDevice3D::bindTarget(const RenderState3D& s, int32_t& width, int32_t& height, bool& depth, bool& flipped) {
  Targets& t = *targets_;
  Cache& c = *cache_;
  GLuint fbo;
  bool alone = true;
  for (int i = 1; i < 4; ++i) alone = alone && !s.outputs[i].texture;
  auto* tex = static_cast<GLTexture3D*>(s.outputs[0].texture.get());
  // The side number is brought into range, so a flat texture uses side 0 whatever surface the
  // content names, and a cube uses 0 to 5.
  const GLenum side = tex ? tex->sideTarget(std::clamp(s.outputs[0].surface, 0, tex->sides() - 1)) : 0;
  // Samples drawn into a multisampled target reach its texture before
  // anything else is drawn (and before the cache may drop the target).
  if (t.pending >= 0) {
    const Targets::Texture& p = t.textures[t.pending];
    // The same target means the same texture, side, anti-aliasing and depth choice, with no
    // further outputs and no trim due. Successive draws of one pass then share the samples, and
    // they are resolved once when the pass ends instead of after each draw.
    const bool same = tex && alone && !t.trim && tex->name() == p.msName && side == p.msSide &&
                      s.outputs[0].antiAlias == p.antiAlias && s.outputs[0].depthAndStencil == p.depth;
    if (!same) resolvePending();
  }
  if (tex) {
    if (!tex->ensure(true)) return false;
    width = int32_t(tex->width()), height = int32_t(tex->height());
    depth = s.outputs[0].depthAndStencil;
    flipped = true;
    Targets::Texture& target = *t.textureTarget(s.outputs[0], *tex);
    if (!target.fbo) glGenFramebuffers(1, &target.fbo);
    fbo = target.fbo;
    // Bound on every call for a texture target, as the attachment calls that follow act on the
    // framebuffer bound at that moment.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    c.framebuffer = GLint(fbo);
    // Anti-aliasing a bgra texture drawn alone (GL ES 3): 2^antiAlias
    // samples, as many as GL takes, in renderbuffers made with the target.
    bool multi = false;
    if (target.antiAlias > 0 && alone && tex->format() == kBgra && host_.glGeneration() >= 3 &&
        target.samples >= 0) {
      if (!target.msColor) {
        GLint most = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &most);
        // An antiAlias of 2 asks for 1 << 2 = 4 samples, and 4 asks for 16, which a limit of 8
        // reduces to 8. The inner minimum keeps the shift at 8 or less.
        const GLsizei samples = std::min<GLint>(most, 1 << std::min(target.antiAlias, 8));
        // Entered as refused until the buffers exist. If GL offers one sample or rejects the
        // storage, this value stays and later draws go single-sampled without trying again.
        target.samples = -1;
        if (samples > 1) {
          glGenRenderbuffers(1, &target.msColor);
          glBindRenderbuffer(GL_RENDERBUFFER, target.msColor);
          glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, kRgba8, width, height);
          if (target.depth) {
            glGenRenderbuffers(1, &target.msDepth);
            glBindRenderbuffer(GL_RENDERBUFFER, target.msDepth);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, kDepth24Stencil8, width, height);
          }
          if (glGetError() == GL_NO_ERROR) {
            target.samples = samples;
          } else {
            glDeleteRenderbuffers(1, &target.msColor);
            if (target.msDepth) glDeleteRenderbuffers(1, &target.msDepth);
            target.msColor = target.msDepth = 0;
          }
        }
      }
      // The samples go on from this side's image, or a colour clear
      // replaces whatever they held.
      multi = target.msColor && ((target.msName == tex->name() && target.msSide == side) ||
                                 (s.kind == RenderState3D::kClear && (s.clearMask & 1)));
    }
    const GLuint colour = multi ? target.msColor : tex->name();
    const GLenum colourTarget = multi ? GLenum(GL_RENDERBUFFER) : side;
    // Texture and renderbuffer names are numbered separately, so texture 5 and renderbuffer 5 can
    // both exist. Comparing the attachment target as well keeps one from passing for the other.
    if (target.attachedAt[0] != colour || target.attachedAtTarget[0] != colourTarget) {
      if (multi)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
      else
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, side, colour, 0);
      target.attachedAt[0] = colour, target.attachedAtTarget[0] = colourTarget;
    }
    if (multi) {
      target.msName = tex->name(), target.msSide = side;
      // Stored as an index into the array, which stays right for the next call because a trim or a
      // slot reuse is preceded by resolving.
      t.pending = int(&target - t.textures);
    } else if (target.msName == tex->name() && target.msSide == side) {
      target.msName = 0;  // drawn into single-sampled: the samples are behind
    }
    // Further colour outputs (validated to match output 0's size) on the
    // same framebuffer; an unbound one is detached and not drawn.
    uint32_t buffers = 1;
    for (int i = 1; i < 4; ++i) {
      auto* more = static_cast<GLTexture3D*>(s.outputs[i].texture.get());
      GLuint name = 0;
      GLenum moreSide = GL_TEXTURE_2D;
      // GL ES 2 has one colour attachment.
      if (more && host_.glGeneration() < 3) return false;
      if (more) {
        if (!more->ensure(true)) return false;
        name = more->name();
        moreSide = more->sideTarget(std::clamp(s.outputs[i].surface, 0, more->sides() - 1));
        buffers |= 1u << i;
      }
      if (target.attachedAt[i] != name || (name && target.attachedAtTarget[i] != moreSide)) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), moreSide, name, 0);
        target.attachedAt[i] = name, target.attachedAtTarget[i] = moreSide;
      }
    }
    TextureResource3D* drawnInto[4] = {};
    for (int i = 0; i < 4; ++i)
      if (i == 0 || buffers & (1u << i)) drawnInto[i] = s.outputs[i].texture.get();
    // The bound outputs are reported to the base class. Slots without a texture are passed as
    // null.
    attachOutputs(drawnInto);
    if (target.drawBuffers != buffers) {
      GLenum list[4];
      GLsizei n = 0;
      // The list runs up to the highest output in use, and entry i may only be attachment i or
      // GL_NONE. Outputs 0 and 2 give buffers = 5 and the list attachment 0, none, attachment 2.
      for (int i = 0; i < 4; ++i)
        if (buffers >> i)
          list[n++] = buffers & (1u << i) ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
      glDrawBuffers(n, list);
      target.drawBuffers = buffers;
    }
    // The target's own depth and stencil, made with it (the multisampled
    // one beside multisampled colour).
    if (depth && !target.depthBuffer) {
      glGenRenderbuffers(1, &target.depthBuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, target.depthBuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, kDepth24Stencil8, GLsizei(tex->width()), GLsizei(tex->height()));
    }
    // One packed renderbuffer serves both the depth and the stencil attachment. Its sample count
    // has to match the colour buffer or the framebuffer is incomplete, hence the multisampled one
    // beside multisampled colour.
    const GLuint depthBuffer = !depth ? 0 : multi ? target.msDepth : target.depthBuffer;
    if (target.attachedDepth != depthBuffer) {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
      target.attachedDepth = depthBuffer;
    }
  } else {
    // Texture targets no longer drawn into go here too (with the textures
    // their framebuffers still hold).
    if (t.trim) t.trimUnused();
    TextureResource3D* none[4] = {};
    attachOutputs(none);
    const BackBuffer3D& b = backBuffer();
    width = int32_t(b.width), height = int32_t(b.height);
    depth = b.depthAndStencil;
    flipped = false;
    // The storage is made again only when the size, the depth choice or the anti-aliasing differs
    // from what was last built. New storage starts with undefined contents, so what was in the
    // back buffer before is gone.
    if (!t.backFbo || t.backW != b.width || t.backH != b.height || t.backHasDepth != b.depthAndStencil ||
        t.backAntiAlias != b.antiAlias) {
      if (!t.backFbo) glGenFramebuffers(1, &t.backFbo);
      if (!t.backColor) glGenRenderbuffers(1, &t.backColor);
      // Anti-aliasing asks for 2^antiAlias samples, as many as GL takes
      // (GL ES 3; an ES 2 context draws single-sampled).
      GLint most = 0;
      if (b.antiAlias > 0 && host_.glGeneration() >= 3) glGetIntegerv(GL_MAX_SAMPLES, &most);
      const GLsizei samples = most > 1 ? std::min<GLint>(most, 1 << std::min(b.antiAlias, 8)) : 0;
      auto storage = [&](GLenum format) {
        if (samples > 1)
          glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, GLsizei(b.width), GLsizei(b.height));
        else
          glRenderbufferStorage(GL_RENDERBUFFER, format, GLsizei(b.width), GLsizei(b.height));
      };
      glBindFramebuffer(GL_FRAMEBUFFER, t.backFbo);
      glBindRenderbuffer(GL_RENDERBUFFER, t.backColor);
      storage(kRgba8);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.backColor);
      if (b.depthAndStencil) {
        if (!t.backDepth) glGenRenderbuffers(1, &t.backDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, t.backDepth);
        storage(kDepth24Stencil8);
      }
      t.backAntiAlias = b.antiAlias, t.backSamples = samples > 1 ? samples : 0;
      // Without depth and stencil, 0 detaches the old renderbuffer. The object itself is kept in
      // backDepth for a later configuration that wants it.
      const GLuint rb = b.depthAndStencil ? t.backDepth : 0;
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
      t.backW = b.width, t.backH = b.height, t.backHasDepth = b.depthAndStencil;
      c.framebuffer = GLint(t.backFbo);
      c.viewportW = -1;
    }
    fbo = t.backFbo;
    if (c.framebuffer != GLint(fbo)) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      ++stateCalls_;
      c.framebuffer = GLint(fbo);
    }
  }
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    // Marks the binding unknown, so the next attempt binds afresh instead of taking this
    // framebuffer as current.
    c.framebuffer = -1;
    return false;
  }
  if (c.viewportW != width || c.viewportH != height) {
    glViewport(0, 0, width, height);
    ++stateCalls_;
    c.viewportW = width, c.viewportH = height;
  }
  if (c.flipped != int32_t(flipped)) {
    // These values were computed for the other orientation. The same scissor rectangle or culled
    // face translates to different GL values, although the content's state compares equal, so each
    // is made to mismatch.
    c.cull = 255, c.stencilMode = 4, c.scissorOn = -1, c.scissor[0] = 16385;
    c.flipped = flipped;
  }
  return true;
}

// ---- drawing ----

bool GLDevice3D::drawState(const RenderState3D& s) {
  if (!validateDraw(s, nullptr)) return false;
  Lock lock(*this);
  if (lock.failed()) {
    contextFailed_ = true;
    return false;
  }
  int32_t width = 0, height = 0;
  bool depth = false, flipped = false;
  if (!bindTarget(s, width, height, depth, flipped)) return false;
  Cache& c = *cache_;
  if (s.kind == RenderState3D::kClear) {
    GLbitfield bits = 0;
    if (s.clearMask & 1) {
      glClearColor(s.clearColor[0], s.clearColor[1], s.clearColor[2], s.clearColor[3]);
      // glClear obeys the colour, depth and stencil write masks, so each mask is opened before its
      // buffer is cleared. The cache records the opened masks, which makes the next draw send its
      // own again where they differ.
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      c.colorMask = 15;
      bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth && (s.clearMask & 2)) {
      glClearDepthf(s.clearDepth);
      glDepthMask(GL_TRUE);
      c.depthMask = 1;
      bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (depth && (s.clearMask & 4)) {
      glClearStencil(s.clearStencil);
      glStencilMask(0xFF);
      c.stencilWrite = 255;
      bits |= GL_STENCIL_BUFFER_BIT;
    }
    // A clear covers the whole target. A scissor box left on by an earlier draw would limit it.
    glDisable(GL_SCISSOR_TEST);
    c.scissorOn = 0;
    glClear(bits);
    stateCalls_ += 4;
    return glGetError() == GL_NO_ERROR;
  }
  return sendDraw(s, width, height, depth, flipped);
}

// Sends a validated draw into the framebuffer bindTarget has bound. Each block compares the wanted
// state with the cache, calls GL only on a difference and then updates the cache; a return halfway
// leaves the cache matching what was sent so far. stateCalls_ is a running count of the calls for
// statistics.
bool GLDevice3D::sendDraw(const RenderState3D& s, int32_t width, int32_t height, bool depth, bool flipped) {
  // Instancing is GL ES 3's (the contexts that offer it need generation 3).
  if (s.instanced && host_.glGeneration() < 3) return false;
  Cache& c = *cache_;
  auto* program = static_cast<GLProgram3D*>(s.program.get());
  glsl::GLProgram* gp = program->program();
  if (!gp || !gp->kgalTable()) return false;
  const glsl::KgalUniformTable& table = *gp->kgalTable();
  uint64_t& calls = stateCalls_;

  // Textures and sampler parameters: sampler k on unit k.
  for (int k = 0; k < 16; ++k) {
    auto* tex = static_cast<GLTexture3D*>(s.samplers[k].get());
    const uint64_t d = s.descriptors[k];
    if (!tex || descriptorType(d) != kgal::kSampler) continue;
    if (!tex->ensure(false)) return false;
    if (c.units[k] != GLint(tex->sampledName())) {
      glActiveTexture(GL_TEXTURE0 + k);
      glBindTexture(tex->target(), tex->sampledName());
      c.units[k] = GLint(tex->sampledName());
      calls += 2;
    }
    int32_t filter = descriptorFilter(d) >= kLinear ? 1 : 0;
    int32_t mip = int32_t(descriptorMip(d));
    // Anisotropic filters are not passed on to GL as such: they become linear filtering and, if no
    // mip filter was chosen, nearest mip selection is put in.
    if (descriptorFilter(d) >= kAniso2x && mip == kMipNone) mip = kMipNearest;
    const int32_t wrap = int32_t(descriptorWrap(d));
    if (tex->lastFilter != filter || tex->lastMip != mip) {
      glActiveTexture(GL_TEXTURE0 + k);
      static constexpr GLenum kMin[2][3] = {{GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
                                            {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
      glTexParameteri(tex->target(), GL_TEXTURE_MAG_FILTER, filter ? GL_LINEAR : GL_NEAREST);
      glTexParameteri(tex->target(), GL_TEXTURE_MIN_FILTER, kMin[filter][std::clamp(mip, 0, 2)]);
      tex->lastFilter = filter, tex->lastMip = mip;
      calls += 3;
    }
    // Wrapping is sent for flat textures only. For cube textures it is left alone, and lastWrap
    // stays at its reset value.
    if (tex->target() == GL_TEXTURE_2D && tex->lastWrap != wrap) {
      glActiveTexture(GL_TEXTURE0 + k);
      const bool repeatS = wrap == kRepeat || wrap == kRepeatUClampV;
      const bool repeatT = wrap == kRepeat || wrap == kClampURepeatV;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeatS ? GL_REPEAT : GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeatT ? GL_REPEAT : GL_CLAMP_TO_EDGE);
      tex->lastWrap = wrap;
      calls += 3;
    }
  }

  // Blend.
  if (c.blendSource != s.blendSource || c.blendDestination != s.blendDestination) {
    // Source times one plus destination times zero is just the source, so blending is switched off
    // for the same result.
    if (s.blendSource == kOne && s.blendDestination == kZero) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
      glBlendFunc(blendFactor(s.blendSource), blendFactor(s.blendDestination));
    }
    c.blendSource = s.blendSource, c.blendDestination = s.blendDestination;
    calls += 2;
  }
  // Culling: the GL front face stays counter-clockwise; on the back buffer
  // (not flipped) front and back are exchanged.
  if (c.cull != s.culling) {
    if (s.culling == kFaceNone) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      GLenum face = s.culling == kFaceFront ? GL_FRONT : s.culling == kFaceBack ? GL_BACK : GL_FRONT_AND_BACK;
      // The exchange goes together with the yflip uniform sent below, 1 on the back buffer and -1
      // in a texture. On the back buffer kFaceFront therefore culls GL_BACK, in a texture
      // GL_FRONT.
      if (!flipped && face != GL_FRONT_AND_BACK) face = face == GL_FRONT ? GL_BACK : GL_FRONT;
      glFrontFace(GL_CCW);
      glCullFace(face);
    }
    c.cull = s.culling;
    calls += 2;
  }
  // Depth.
  const bool depthWrite = (s.writeMask & 16) != 0;
  // GL writes depth only while the depth test is enabled. A kAlways comparison that still writes
  // must therefore keep the test on, and only kAlways without writing can turn it off.
  const int32_t depthOn = depth && (s.depthCompare != kAlways || depthWrite);
  if (c.depthOn != depthOn) {
    depthOn ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    c.depthOn = depthOn;
    ++calls;
  }
  if (depthOn && c.depthFunc != s.depthCompare) {
    glDepthFunc(compareFunc(s.depthCompare));
    c.depthFunc = s.depthCompare;
    ++calls;
  }
  if (depthOn && c.depthMask != int32_t(depthWrite)) {
    glDepthMask(depthWrite ? GL_TRUE : GL_FALSE);
    c.depthMask = depthWrite;
    ++calls;
  }
  // Stencil.
  int32_t mode = 0;
  if (depth) {
    if (!(s.backStencil == s.frontStencil) && (s.culling == kFaceNone || s.culling == kFaceFrontAndBack))
      mode = 3;
    else if (!(s.backStencil == s.frontStencil) && s.culling == kFaceBack)
      mode = anyStencil(s.frontStencil) ? 2 : 0;
    else
      mode = anyStencil(s.backStencil) ? 1 : 0;
  }
  // The values matter only while the test is on, and they are recorded only then. Passing through
  // mode 0 therefore doesn't lose them, but the change of mode alone causes a full send.
  const bool stencilValues = c.stencilBack == s.backStencil && c.stencilFront == s.frontStencil &&
                             c.stencilRef == s.stencilReference && c.stencilRead == s.stencilReadMask &&
                             c.stencilWrite == s.stencilWriteMask;
  if (c.stencilMode != mode || (mode && !stencilValues)) {
    if (!mode) {
      glDisable(GL_STENCIL_TEST);
    } else {
      glEnable(GL_STENCIL_TEST);
      glStencilMask(s.stencilWriteMask);
      auto send = [&](GLenum face, const StencilFace3D& f) {
        glStencilFuncSeparate(face, compareFunc(f.compare), s.stencilReference, s.stencilReadMask);
        // GL takes the actions in the order stencil fails, depth fails, both pass, which is not
        // the order of the names in the content's state.
        glStencilOpSeparate(face, stencilAction(f.depthPassStencilFail), stencilAction(f.depthFail),
                            stencilAction(f.bothPass));
      };
      if (mode == 3) {
        // Follows the same exchange of front and back as culling, so a triangle is treated as the
        // same side by both tests.
        send(flipped ? GL_BACK : GL_FRONT, s.backStencil);
        send(flipped ? GL_FRONT : GL_BACK, s.frontStencil);
      } else {
        send(GL_FRONT_AND_BACK, mode == 2 ? s.frontStencil : s.backStencil);
      }
      c.stencilBack = s.backStencil, c.stencilFront = s.frontStencil;
      c.stencilRef = s.stencilReference, c.stencilRead = s.stencilReadMask, c.stencilWrite = s.stencilWriteMask;
    }
    c.stencilMode = mode;
    calls += 3;
  }
  // Colour mask.
  if (c.colorMask != int32_t(s.writeMask & 15)) {
    glColorMask(s.writeMask & 1, (s.writeMask >> 1) & 1, (s.writeMask >> 2) & 1, (s.writeMask >> 3) & 1);
    c.colorMask = int32_t(s.writeMask & 15);
    ++calls;
  }
  // Vertex streams: each set stream is the next attribute location.
  int32_t location = 0;
  for (int k = 0; k < 16 && location < maxAttributes_; ++k) {
    const VertexStream3D& st = s.streams[k];
    if (!st.buffer || st.format == kFormatUnset) continue;
    auto* vb = static_cast<GLVertexBuffer3D*>(st.buffer.get());
    const int32_t stride = int32_t(vb->data32PerVertex() * 4);
    Cache::Attribute& a = c.attributes[location];
    if (a.enabled != 1) {
      glEnableVertexAttribArray(GLuint(location));
      a.enabled = 1;
      ++calls;
    }
    // Instance data steps once per instancesPerElement instances.
    const int32_t divisor = int32_t(vb->instancesPerElement());
    if (a.divisor != divisor && host_.glGeneration() >= 3) {
      glVertexAttribDivisor(GLuint(location), GLuint(divisor));
      a.divisor = divisor;
      ++calls;
    }
    if (a.buffer != GLint(vb->buffer.name()) || a.offset != st.byteOffset || a.format != st.format ||
        a.stride != stride) {
      // glVertexAttribPointer takes the buffer from the array binding at the time of the call, so
      // the bind matters only when a pointer is about to be set.
      if (c.arrayBuffer != GLint(vb->buffer.name())) {
        glBindBuffer(GL_ARRAY_BUFFER, vb->buffer.name());
        c.arrayBuffer = GLint(vb->buffer.name());
        ++calls;
      }
      const bool bytes = st.format == kBytes4;
      // For float formats the bits above the lowest four are the number of components, so 0x30 >>
      // 4 gives 3 floats. kBytes4 is four unsigned bytes scaled to the range 0 to 1.
      glVertexAttribPointer(GLuint(location), bytes ? 4 : st.format >> 4, bytes ? GL_UNSIGNED_BYTE : GL_FLOAT,
                            bytes ? GL_TRUE : GL_FALSE, stride,
                            reinterpret_cast<const void*>(intptr_t(st.byteOffset)));
      a.buffer = GLint(vb->buffer.name()), a.offset = st.byteOffset, a.format = st.format, a.stride = stride;
      ++calls;
    }
    ++location;
  }
  // Turns off locations this draw doesn't use. After a forgotten state enabled is -1, so the loop
  // runs to the attribute limit and disables each remaining one once, whatever was left on in the
  // context.
  for (int32_t l = location; l < std::max(c.usedAttributes, int32_t(maxAttributes_)); ++l) {
    if (c.attributes[l].enabled != 0) {
      glDisableVertexAttribArray(GLuint(l));
      c.attributes[l].enabled = 0;
      ++calls;
    }
  }
  c.usedAttributes = location;
  // Program, constants and yflip.
  if (c.program != GLint(gp->programName())) {
    gp->use();
    c.program = GLint(gp->programName());
    ++calls;
  }
  if (table.constantArray >= 0) {
    for (int r = 0; r <= table.highestVertex && r < kVertexRegisters;) {
      // Constants are part of a GL program and survive switching away from it, so the last values
      // sent are kept with the program and not in the cache. The comparison is by bytes, so 0.0
      // and -0.0 count as different.
      if (!std::memcmp(gp->vertexConstantShadow[r], s.vertexConstants[r], 16)) {
        ++r;
        continue;
      }
      // Gathers neighbouring changed registers into one call. If registers 2, 3, 4 and 6 changed,
      // one call sends three vectors from register 2 and another sends one from register 6.
      int end = r;
      while (end <= table.highestVertex && end < kVertexRegisters &&
             std::memcmp(gp->vertexConstantShadow[end], s.vertexConstants[end], 16))
        ++end;
      std::memcpy(gp->vertexConstantShadow[r], s.vertexConstants[r], size_t(end - r) * 16);
      glUniform4fv(table.constantArray + r, end - r, s.vertexConstants[r]);
      ++calls;
      r = end;
    }
  } else {
    for (int r = 0; r <= table.highestVertex && r < kVertexRegisters; ++r) {
      // Without a constant array each register has a location of its own, and a negative one means
      // the program has no such uniform.
      if (table.vertex[r] < 0 || !std::memcmp(gp->vertexConstantShadow[r], s.vertexConstants[r], 16)) continue;
      std::memcpy(gp->vertexConstantShadow[r], s.vertexConstants[r], 16);
      glUniform4fv(table.vertex[r], 1, s.vertexConstants[r]);
      ++calls;
    }
  }
  for (int r = 0; r <= table.highestFragment && r < kFragmentRegisters; ++r) {
    if (table.fragment[r] < 0 || !std::memcmp(gp->fragmentConstantShadow[r], s.fragmentConstants[r], 16)) continue;
    std::memcpy(gp->fragmentConstantShadow[r], s.fragmentConstants[r], 16);
    glUniform4fv(table.fragment[r], 1, s.fragmentConstants[r]);
    ++calls;
  }
  const float yflip = flipped ? -1.0f : 1.0f;
  if (table.yflip >= 0 && gp->lastYFlip != yflip) {
    glUniform1f(table.yflip, yflip);
    gp->lastYFlip = yflip;
    ++calls;
  }
  // Scissor (rows from the top of the target).
  const int32_t* sc = s.scissor;
  // A width or height below 1 means no scissor, not an empty one.
  if (sc[2] < 1 || sc[3] < 1) {
    if (c.scissorOn != 0) {
      glDisable(GL_SCISSOR_TEST);
      c.scissorOn = 0;
      ++calls;
    }
  } else {
    const int64_t left = std::max<int64_t>(sc[0], 0), top = std::max<int64_t>(sc[1], 0);
    // 64-bit sums keep an origin plus a huge size from overflowing. An origin of -10 with width 50
    // gives left 0 and right 40, so the part outside is cut off and not shifted in.
    const int64_t right = std::min<int64_t>(int64_t(sc[0]) + sc[2], width);
    const int64_t bottom = std::min<int64_t>(int64_t(sc[1]) + sc[3], height);
    // GL counts rows from the bottom on the back buffer. With a height of 600, a box at y 20 and
    // 50 high has bottom 70 and goes to GL at 600 - 70 = 530; in a flipped target it stays at 20.
    // A box wholly outside ends with size 0 and hides everything.
    const int32_t box[4] = {int32_t(left), int32_t(flipped ? top : height - bottom),
                            int32_t(std::max<int64_t>(right - left, 0)),
                            int32_t(std::max<int64_t>(bottom - top, 0))};
    if (c.scissorOn != 1) {
      glEnable(GL_SCISSOR_TEST);
      c.scissorOn = 1;
      ++calls;
    }
    if (std::memcmp(c.scissor, box, sizeof box)) {
      glScissor(box[0], box[1], box[2], box[3]);
      std::memcpy(c.scissor, box, sizeof box);
      ++calls;
    }
  }
  // Index buffer and draw.
  auto* ib = static_cast<GLIndexBuffer3D*>(s.indexBuffer.get());
  if (c.elementBuffer != GLint(ib->buffer.name())) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->buffer.name());
    c.elementBuffer = GLint(ib->buffer.name());
    ++calls;
  }
  // With a buffer bound, this argument is a byte offset into it, not an address: index 30 is
  // offset 60.
  const void* offset = reinterpret_cast<const void*>(intptr_t(2 * int64_t(s.firstIndex)));
  if (s.fillMode == 2) {
    // GL ES has no polygon mode: each triangle's three edges are drawn as
    // lines (face culling applies to filled triangles only, so every
    // edge shows).
    const std::vector<uint16_t>& indices = ib->shadow();
    const size_t first = size_t(s.firstIndex), count = size_t(3 * int64_t(s.numTriangles));
    // The lines are built from the copy of the indices in memory, so the range has to be checked
    // before reading it.
    if (first + count > indices.size()) return false;
    lines_.resize(count * 2);
    for (size_t t = 0; t < count; t += 3) {
      const uint16_t a = indices[first + t], b = indices[first + t + 1], c3 = indices[first + t + 2];
      uint16_t* out = lines_.data() + t * 2;
      out[0] = a, out[1] = b, out[2] = b, out[3] = c3, out[4] = c3, out[5] = a;
    }
    if (!lineIndices_) glGenBuffers(1, &lineIndices_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, lineIndices_);
    // The bind replaced the content's index buffer, and recording the line buffer here makes the
    // next filled draw bind its own again.
    c.elementBuffer = GLint(lineIndices_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(lines_.size() * 2), lines_.data(), GL_STREAM_DRAW);
    calls += 2;
    if (s.instanced)
      glDrawElementsInstanced(GL_LINES, GLsizei(lines_.size()), GL_UNSIGNED_SHORT, nullptr,
                              GLsizei(s.numInstances));
    else
      glDrawElements(GL_LINES, GLsizei(lines_.size()), GL_UNSIGNED_SHORT, nullptr);
    return glGetError() == GL_NO_ERROR;
  }
  if (s.instanced)
    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(3 * int64_t(s.numTriangles)), GL_UNSIGNED_SHORT,
                            offset, GLsizei(s.numInstances));
  else
    glDrawElements(GL_TRIANGLES, GLsizei(3 * int64_t(s.numTriangles)), GL_UNSIGNED_SHORT, offset);
  return glGetError() == GL_NO_ERROR;
}

// Reads the back buffer into bgra, which must have room for width * height words, top row first.
// Returns false if no back buffer of the current size has been drawn into yet, and on failure bgra
// is left as it was.
bool GLDevice3D::drawToPixels(uint32_t* bgra) {
  const BackBuffer3D& b = backBuffer();
  if (!b.width || !b.height) return false;
  Lock lock(*this);
  if (lock.failed()) {
    contextFailed_ = true;
    return false;
  }
  Targets& t = *targets_;
  if (!t.backFbo || t.backW != b.width || t.backH != b.height) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, t.backFbo);
  cache_->framebuffer = GLint(t.backFbo);
  // glReadPixels can't read from a multisampled framebuffer, so the samples go through the resolve
  // copy, which is rebuilt only when the size changes.
  if (t.backSamples) {
    // The samples resolved into a single-sampled copy (the blit obeys
    // the scissor test: off).
    if (!t.resolveFbo || t.resolveW != b.width || t.resolveH != b.height) {
      if (!t.resolveFbo) glGenFramebuffers(1, &t.resolveFbo);
      if (!t.resolveColor) glGenRenderbuffers(1, &t.resolveColor);
      glBindFramebuffer(GL_FRAMEBUFFER, t.resolveFbo);
      glBindRenderbuffer(GL_RENDERBUFFER, t.resolveColor);
      glRenderbufferStorage(GL_RENDERBUFFER, kRgba8, GLsizei(b.width), GLsizei(b.height));
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.resolveColor);
      t.resolveW = b.width, t.resolveH = b.height;
    }
    glDisable(GL_SCISSOR_TEST);
    cache_->scissorOn = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.backFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.resolveFbo);
    glBlitFramebuffer(0, 0, GLint(b.width), GLint(b.height), 0, 0, GLint(b.width), GLint(b.height),
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, t.resolveFbo);
    // The copy is now the bound framebuffer. Recording it makes the next draw to the back buffer
    // bind backFbo again instead of drawing into the copy.
    cache_->framebuffer = GLint(t.resolveFbo);
  }
  std::vector<uint8_t> rgba;
  try {
    rgba.resize(size_t(b.width) * b.height * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, GLsizei(b.width), GLsizei(b.height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  if (glGetError() != GL_NO_ERROR) return false;
  // GL's first row is the bottom one.
  for (uint32_t y = 0; y < b.height; ++y) {
    // With a height of 4, output row 0 comes from GL's row 3. The R, G, B, A bytes are then packed
    // into a word with alpha on top and blue at the bottom.
    const uint8_t* row = rgba.data() + size_t(b.height - 1 - y) * b.width * 4;
    uint32_t* out = bgra + size_t(y) * b.width;
    for (uint32_t x = 0; x < b.width; ++x, row += 4)
      out[x] = uint32_t(row[3]) << 24 | uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
  }
  return true;
}

// The tests run in a fixed order of preference, so bits 0x05 give the format of 0x01. The srgb
// flag makes a difference only for 0x08 and 0x80; the other bits return the same value either way.
// No known bit gives 0.
uint32_t glCompressedFormatFor(uint32_t bits, bool srgb) {
  if (bits & 0x01) return 0x83F0;
  if (bits & 0x04) return 0x8C00;
  if (bits & 0x10) return 0x83F3;
  if (bits & 0x40) return 0x8C02;
  if (bits & 0x08) return srgb ? 0x9275 : 0x9274;
  if (bits & 0x80) return srgb ? 0x9279 : 0x9278;
  return 0;
}

// Gives the GL format for a texture format and the encodings it may use. Uncompressed formats
// ignore compressedBits and come straight from glFormatFor. A false result means there is no GL
// form, and internalFormat is then 0.
bool selectCompressedFormat(uint32_t textureFormat, uint32_t compressedBits, int generation, GlTextureFormat& out) {
  out = {};
  GlFormat f;
  if (glFormatFor(textureFormat, generation, f)) out = {f.internal, f.format, f.type};
  if (!blockFormat(textureFormat)) return out.internalFormat != 0;
  out.format = GL_RGBA, out.type = GL_UNSIGNED_BYTE;
  const bool srgb = textureFormat == kCompressedSrgb || textureFormat == kCompressedAlphaSrgb ||
                    textureFormat == kCompressedYCoCgAlphaSrgb;
  out.internalFormat =
      glCompressedFormatFor(hasAlpha(textureFormat) ? compressedBits & 0xF0 : compressedBits & 0x0F, srgb);
  return out.internalFormat != 0;
}

}  // namespace tq::gpu3d
