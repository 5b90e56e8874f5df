// Device3D: the GPU device behind one script Context3D. It owns the pending
// render state (targets, samplers, vertex streams, program, blend, depth,
// stencil, scissor, constants), checks it before every clear and draw with
// the 3D API's error numbers, keeps the resource accounting and limits and
// counts draw calls between presents. Concrete devices (GLDevice3D, the null
// device) implement drawing and the resources.
//
// Errors are not raised here: a check fills an Error3D when the caller asks
// for one (the script natives raise it), and answers false either way.
//
// Sizes and counts compare as unsigned 32-bit values, but every product and
// sum is formed in 64 bits first, so no check relies on a wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shader3d/kgal/kgal_reader.h"
#include "render/pixels/yuv_picture.h"

namespace tq::gpu3d {

class Device3D;

// Resource type codes (3 is never used).
enum ResourceType : int32_t {
  kTypeTexture = 1,
  kTypeCubeTexture = 2,
  kTypeProgram = 4,
  kTypeIndexBuffer = 5,
  kTypeVertexBuffer = 6,
  kTypeRectangleTexture = 7,
  kTypeVideoTexture = 8,
};

// Enumeration codes shared with the script natives.
enum BlendFactor : int32_t {
  kZero = 0, kOne, kSourceColor, kSourceAlpha, kOneMinusSourceAlpha, kOneMinusSourceColor,
  kDestinationColor, kDestinationAlpha, kOneMinusDestinationAlpha, kOneMinusDestinationColor,
};
enum CompareMode : int32_t {
  kAlways = 0, kNever, kLess, kLessEqual, kEqual, kGreaterEqual, kGreater, kNotEqual,
};
enum TriangleFace : int32_t { kFaceNone = 0, kFaceFront, kFaceBack, kFaceFrontAndBack };
enum VertexFormat : int32_t {
  kFormatUnset = 0, kFloat1 = 16, kFloat2 = 32, kFloat3 = 48, kFloat4 = 64, kBytes4 = 65,
};
enum WrapMode : int32_t { kClamp = 0, kRepeat, kClampURepeatV, kRepeatUClampV };
enum MipFilter : int32_t { kMipNone = 0, kMipNearest, kMipLinear };
enum TextureFilter : int32_t { kNearest = 0, kLinear, kAniso2x, kAniso4x, kAniso8x, kAniso16x };
enum TextureFormat : uint32_t {
  kBgra = 1, kRgbaHalfFloat = 2, kRgFloat = 3, kRgbaFloat = 4, kRFloat = 5, kCompressed = 6,
  kRgHalfFloat = 7, kCompressedAlpha = 8, kBgrPacked565 = 9, kBgraPacked4444 = 10,
  kBgraSrgb = 11, kCompressedSrgb = 12, kCompressedAlphaSrgb = 13, kCompressedYCoCgAlpha = 14,
  kCompressedYCoCgAlphaSrgb = 15,
};

struct TextureFormatInfo {
  const char* name;
  int32_t bytesPerBlock;
  int32_t minProfile;
  bool renderable;
  int32_t readMode;
  int32_t blockSize;
  uint32_t base;
};
// Null outside 1..15.
const TextureFormatInfo* textureFormatInfo(uint32_t format);
// Bytes a vertex format reads (0 for unset or unknown codes).
int32_t vertexFormatBytes(int32_t format);

// A failed check: the error number, its class and integer arguments. A
// program error carries the validator's report instead.
struct Error3D {
  enum Class : int32_t { kError = 0, kRangeError, kArgumentError };
  int32_t id = 0;
  Class errorClass = kError;
  int32_t argc = 0;
  int64_t args[3] = {};
  bool fromProgram = false;
  kgal::KgalErrorReport program;
};
// Fills *error (when given) and answers false.
bool fail(Error3D* error, int32_t id, Error3D::Class errorClass = Error3D::kError,
          std::initializer_list<int64_t> args = {});

// Element ranges of a buffer not uploaded yet.
class UploadRangeList {
 public:
  void reset(uint32_t total);
  // True when first and first + count are within the total (counted in 64
  // bits); the span is then removed from the pending ranges.
  bool recordUpload(uint32_t first, uint32_t count);
  bool complete() const { return ranges_.empty(); }
  uint32_t total() const { return total_; }

 private:
  struct Range {
    uint32_t first, end;
  };
  std::vector<Range> ranges_;
  uint32_t total_ = 0;
};

// Base of every device resource: reference counted (the script object holds
// one reference, each binding of the render state another). A resource
// whose last reference goes while the device still draws into it (an
// output of the current render target) is kept until the present after
// that use ends.
class Resource3D {
 public:
  Resource3D(const Resource3D&) = delete;
  Resource3D& operator=(const Resource3D&) = delete;
  virtual int32_t type() const = 0;
  virtual bool isReady() const { return true; }

  void retain() { ++references_; }
  void release();
  uint32_t references() const { return references_; }
  // Attached to the current render target (counted per attachment).
  void beginUse() { ++inUse_; }
  void endUse() {
    if (inUse_) --inUse_;
  }
  bool inUse() const { return inUse_ != 0; }
  Device3D* device() const { return device_; }
  // The device went away: later calls find none.
  virtual void detachDevice();
  uint32_t id() const { return id_; }
  void touch();
  // Gives the accounted bytes back to the device.
  void releaseMemory();
  uint64_t accountedBytes() const { return accounted_; }
  // What the device counted for this resource (given back by releaseMemory).
  void setAccounted(int32_t type, uint64_t bytes) { accountedType_ = type, accounted_ = bytes; }
  // The compressed-texture figures the resource joined (kind 0 2D, 1 cube,
  // 2 rectangle; -1 none), left again with the accounted bytes.
  void setCompressedAccounted(int32_t kind) { compressedKind_ = kind; }

 protected:
  explicit Resource3D(Device3D* device);
  virtual ~Resource3D();

 private:
  friend class Device3D;
  Device3D* device_;
  uint32_t references_ = 1;
  uint32_t inUse_ = 0;
  uint32_t id_ = 0;
  int32_t accountedType_ = 0;
  uint64_t accounted_ = 0;
  int32_t compressedKind_ = -1;
};

// An owning reference (retain on copy, release on drop).
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adopts a reference the caller already holds (a new resource's).
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->retain();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(const Ref& o) {
    Ref(o).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).swap(*this);
    return *this;
  }
  ~Ref() {
    if (p_) p_->release();
  }
  void reset() { Ref().swap(*this); }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class TextureResource3D : public Resource3D {
 public:
  int32_t type() const final { return type_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t format() const { return format_; }
  bool optimizeForRenderToTexture() const { return optimize_; }
  uint32_t streamingLevels() const { return streaming_; }
  int32_t sides() const { return type() == kTypeCubeTexture ? 6 : 1; }
  // Levels of the full chain (bit length of width | height); 1 for
  // rectangle textures.
  int32_t levelCount() const;
  // Stores one level of one side from rows of 32-bit BGRA pixels (width
  // and height of that level, rows top first). The caller checked side,
  // level and size against the texture.
  bool uploadLevel(int32_t side, int32_t level, const uint32_t* bgra);
  // The same from rows in the format's own storage layout (what
  // convertTextureUpload writes: uploadPixelBytes per pixel, no padding).
  // False for the block formats.
  bool uploadRawLevel(int32_t side, int32_t level, const uint8_t* data);
  // Stores one level of GPU blocks of the texture's chosen encoding
  // (compressedEncoding; the size is the level's block count times the
  // block size). False when the texture keeps no blocks of that size.
  bool uploadBlocks(int32_t side, int32_t level, const uint8_t* blocks, size_t size);
  // The compressed encoding bit the storage uses (0: none, kept decoded).
  uint32_t compressedEncoding() const { return encoding_; }
  // flag true: level 0 is present on every side; false: every level from
  // streamingLevels down is.
  bool isLevelComplete(bool levelZeroOnly) const;
  // The finest level from which every coarser one is present on every
  // side: what a texture with streaming levels is sampled from. -1 while a
  // level from streamingLevels up is missing; 0 once all are present.
  int32_t lowestLoadedLevel() const { return lowest_; }
  // Rendering produced the content of the side.
  void markRendered(int32_t side);
  bool cleared() const { return cleared_; }
  void setCleared() { cleared_ = true; }
  // Width and height non-zero and within the device's limits, the format
  // known (rectangle textures refuse the block formats).
  bool fitsDevice() const;

  // Video textures (type 8): a source hands over each picture it shows
  // (0xAARRGGBB rows, stride in pixels) from any thread; the picture is
  // copied and marked dirty. Before a draw samples the texture,
  // updateFrame sends the newest picture (the texture takes its size).
  // Ready once a picture arrived.
  void deliverFrame(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride);
  // The same as a shared picture's planes (held, not copied): a device
  // that converts planes itself (the GL one, on the GPU) sends them as
  // they are, others the picture's own 32-bit conversion.
  void deliverPlanes(std::shared_ptr<const YuvPlanePicture> picture);
  bool updateFrame();
  // The size of the last picture delivered (0 before any).
  int32_t videoWidth() const;
  int32_t videoHeight() const;
  bool isReady() const override;
  // The colour information of a video texture's pictures: nine conversion
  // coefficients (null clears them), the colour space number as given and
  // the black level. Before any: zeros, 5 (unknown), 0.
  void setColorInfo(const float* coefficients, int32_t colorSpace, float blackLevel);
  int32_t colorSpace() const;
  float blackLevel() const;
  void colorCoefficients(float out[9]) const;
  // The current picture is sent again before the next draw samples it.
  void markFrameDirty();

 protected:
  TextureResource3D(Device3D* device, int32_t type, uint32_t width, uint32_t height,
                    uint32_t format, bool optimize, uint32_t streaming);
  virtual bool storeLevel(int32_t side, int32_t level, uint32_t w, uint32_t h,
                          const uint32_t* bgra) = 0;
  virtual bool storeBlocks(int32_t side, int32_t level, uint32_t w, uint32_t h, const uint8_t* blocks,
                           size_t size) {
    return false;
  }
  // A level in the storage layout of a format other than bgra (those go to
  // storeLevel).
  virtual bool storeRawLevel(int32_t side, int32_t level, uint32_t w, uint32_t h, const uint8_t* data) {
    return false;
  }
  // A video picture's planes as level 0 (the texture has its size
  // already); false when this device does not convert planes or this
  // picture's, and the caller sends its 32-bit conversion instead.
  virtual bool storePlanes(const YuvPlanePicture& picture) { return false; }
  void setCompressedEncoding(uint32_t bit) { encoding_ = bit; }
  // Called after an upload stored a level (lowestLoadedLevel is current).
  virtual void levelsLoaded() {}

 private:
  void levelStored(int32_t side, int32_t level);
  int32_t type_;
  uint32_t width_, height_, format_;
  bool optimize_;
  uint32_t streaming_;
  uint32_t missing_[6] = {};
  int32_t lowest_ = -1;
  bool cleared_ = false;
  uint32_t encoding_ = 0;
  struct VideoFrame {
    mutable std::mutex lock;
    std::vector<uint32_t> pixels;
    std::shared_ptr<const YuvPlanePicture> picture;  // set: the planes stand for pixels
    int32_t width = 0, height = 0;
    bool dirty = false;
    float coefficients[9] = {};
    int32_t colorSpace = 5;
    float blackLevel = 0.0f;
  };
  std::unique_ptr<VideoFrame> video_;
};

class IndexBuffer3DResource : public Resource3D {
 public:
  int32_t type() const override { return kTypeIndexBuffer; }
  uint32_t numIndices() const { return numIndices_; }
  uint16_t minIndex() const { return minIndex_; }
  uint16_t maxIndex() const { return maxIndex_; }
  const UploadRangeList& pending() const { return pending_; }
  // Indices (low 16 bits of each) from startOffset. False when the range
  // lies outside the buffer or the device refused the data.
  bool uploadFromInts(const uint32_t* source, uint32_t startOffset, uint32_t count);
  const std::vector<uint16_t>& shadow() const { return shadow_; }

 protected:
  IndexBuffer3DResource(Device3D* device, uint32_t numIndices, int32_t usage);
  virtual bool storeIndices(uint32_t startOffset, const uint16_t* indices, uint32_t count) = 0;

 private:
  uint32_t numIndices_;
  int32_t usage_;
  UploadRangeList pending_;
  uint16_t minIndex_ = 0xFFFF, maxIndex_ = 0;
  std::vector<uint16_t> shadow_;
};

class VertexBuffer3DResource : public Resource3D {
 public:
  int32_t type() const override { return kTypeVertexBuffer; }
  uint32_t numVertices() const { return numVertices_; }
  uint32_t data32PerVertex() const { return data32PerVertex_; }
  uint32_t instancesPerElement() const { return instances_; }
  const UploadRangeList& pending() const { return pending_; }
  // numVertices vertices of data32PerVertex floats from startVertex.
  bool uploadFromFloats(const float* source, uint32_t startVertex, uint32_t numVertices);

 protected:
  VertexBuffer3DResource(Device3D* device, uint32_t numVertices, uint32_t data32PerVertex,
                         int32_t usage, uint32_t instancesPerElement);
  virtual bool storeVertices(uint32_t startVertex, const float* data, uint32_t count) = 0;

 private:
  uint32_t numVertices_, data32PerVertex_;
  int32_t usage_;
  uint32_t instances_;
  UploadRangeList pending_;
};

class Program3DResource : public Resource3D {
 public:
  int32_t type() const override { return kTypeProgram; }
  bool isReady() const override { return uploaded_; }
  // Validates both programs for the device's profile, links them and hands
  // them to the device. On failure the program is not ready and *error
  // holds the validator's or the device's report (or 3710 when the device
  // could not be reached).
  bool upload(const uint8_t* vertex, size_t vertexLength, const uint8_t* fragment,
              size_t fragmentLength, Error3D* error);
  const kgal::KgalUsage& vertexUsage() const { return vertex_; }
  const kgal::KgalUsage& fragmentUsage() const { return fragment_; }

 protected:
  explicit Program3DResource(Device3D* device) : Resource3D(device) {}
  // False with `report` holding the device's error (its native limits,
  // or a program it cannot build), or untouched when the device failed.
  virtual bool link(const uint8_t* vertex, size_t vertexLength, const uint8_t* fragment,
                    size_t fragmentLength, kgal::KgalErrorReport& report) = 0;

 private:
  bool uploaded_ = false;
  kgal::KgalUsage vertex_{}, fragment_{};
};

// One colour output of the render state (a null texture: the back buffer).
struct ColorOutput3D {
  Ref<TextureResource3D> texture;
  int32_t surface = 0;
  bool depthAndStencil = false;
  int32_t antiAlias = 0;
};

struct VertexStream3D {
  int32_t byteOffset = 0;
  Ref<VertexBuffer3DResource> buffer;
  int32_t format = kFormatUnset;
};

struct StencilFace3D {
  int32_t compare = kAlways, depthFail = 0, depthPassStencilFail = 0, bothPass = 0;
  bool operator==(const StencilFace3D&) const = default;
};

struct BackBuffer3D {
  uint32_t width = 0, height = 0;
  bool depthAndStencil = false;
  int32_t antiAlias = 0;
  float scaleX = 0, scaleY = 0;
};

// The pending state of a context.
struct RenderState3D {
  enum Kind : int32_t { kDraw = 0, kClear = 1 };
  Kind kind = kDraw;
  Ref<IndexBuffer3DResource> indexBuffer;
  int32_t firstIndex = 0, numTriangles = 0;
  // drawTrianglesInstanced: every triangle drawn numInstances times,
  // instance buffers stepping once per instancesPerElement instances.
  int32_t instanced = 0, numInstances = 0;
  float clearColor[4] = {}, clearDepth = 1;
  uint8_t clearStencil = 0, clearMask = 0;
  ColorOutput3D outputs[4];
  int32_t scissor[4] = {};  // x, y, width, height; width or height 0: none
  Ref<TextureResource3D> samplers[16];
  uint64_t descriptors[16] = {};
  VertexStream3D streams[16];
  Ref<Program3DResource> program;
  int32_t blendSource = kOne, blendDestination = kZero;
  uint32_t writeMask = 31;  // red, green, blue, alpha, depth
  int32_t depthCompare = kLess;
  int32_t culling = kFaceNone;
  // 0 as made, 1 solid, 2 wireframe: stored only (GL ES has no polygon
  // mode; every triangle is filled).
  int32_t fillMode = 0;
  uint8_t stencilReference = 0, stencilWriteMask = 255, stencilReadMask = 255;
  StencilFace3D backStencil, frontStencil;
  float fragmentConstants[200][4] = {};
  float vertexConstants[250][4] = {};
};

// Sampler descriptor fields (the KGAL sampler token).
inline uint32_t descriptorType(uint64_t d) { return uint32_t(d >> 32) & 0xFF; }
inline uint32_t descriptorReadMode(uint64_t d) { return uint32_t(d >> 40) & 15; }
inline uint32_t descriptorDimension(uint64_t d) { return uint32_t(d >> 44) & 15; }
inline uint32_t descriptorWrap(uint64_t d) { return uint32_t(d >> 52) & 15; }
inline uint32_t descriptorMip(uint64_t d) { return uint32_t(d >> 56) & 15; }
inline uint32_t descriptorFilter(uint64_t d) { return uint32_t(d >> 60) & 15; }
inline int32_t descriptorBias(uint64_t d) { return int8_t(d >> 16); }

// Behaviours that older content relies on, each on for current content.
// Copied from the compatibility word of the code that asked for the
// context (setCompatibilityFlags); all on until then.
struct DeviceCompatibility3D {
  // A texture side below its format's block size is refused (3745); a
  // sampler must read a texture the way its format is stored.
  bool strictTextureChecks = true;
  // A mip level equal to the level count is refused.
  bool strictMipLevelCheck = true;
  // Configuring a new back buffer forgets what was cleared.
  bool resetClearOnConfigure = true;
  // A sampler reading a texture the wrong way raises 3763 (else the draw
  // is dropped silently).
  bool throwOnSamplerFormat = true;
  // Every texture drawn into must have been cleared once (3777) instead
  // of the texture target being cleared each frame (3692).
  bool perTargetClearCheck = true;
  // The stencil reference is kept whole, not masked by the read mask.
  bool unmaskedStencilReference = true;
  bool operator==(const DeviceCompatibility3D&) const = default;
};

class Device3D {
 public:
  static constexpr uint32_t kMaxDrawCalls = 32768;
  static constexpr int32_t kVertexRegisters = 250, kFragmentRegisters = 200;

  Device3D(int32_t profile, int32_t apiVersion);
  virtual ~Device3D();
  Device3D(const Device3D&) = delete;
  Device3D& operator=(const Device3D&) = delete;

  // Concrete operations.
  virtual bool initialize() { return true; }
  // The back buffer as 32-bit BGRA (0xAARRGGBB values), rows top first,
  // width x height of the configured back buffer.
  virtual bool drawToPixels(uint32_t* bgra) = 0;
  virtual int32_t driverKind() const = 0;
  virtual std::string driverInfo() const = 0;
  virtual bool isContextLost() const { return false; }
  virtual int32_t maxRenderTargetSize() const { return 2048; }
  // The compressed encodings the GPU takes (0x01 DXT1, 0x10 DXT5, 0x08
  // ETC2 RGB, 0x80 ETC2 RGBA, ...).
  virtual uint32_t compressedFormatMask() const { return 0; }
  int32_t maxTextureSize() const { return profile_ < 2 ? 2048 : 4096; }

  // Resource creation: accounted and limited; null with *error 3691 at a
  // limit, 3684 when the device cannot make it.
  Ref<TextureResource3D> createTexture(uint32_t width, uint32_t height, uint32_t format,
                                       bool optimize, uint32_t streaming, Error3D* error);
  Ref<TextureResource3D> createCubeTexture(uint32_t size, uint32_t format, bool optimize,
                                           uint32_t streaming, Error3D* error);
  Ref<TextureResource3D> createRectangleTexture(uint32_t width, uint32_t height, uint32_t format,
                                                bool optimize, Error3D* error);
  // A video texture shows a source's pictures; 3684 when the device makes
  // none (the null device), 3691 past the four allowed.
  Ref<TextureResource3D> createVideoTexture(Error3D* error);
  Ref<Program3DResource> createProgram(Error3D* error);
  Ref<IndexBuffer3DResource> createIndexBuffer(uint32_t numIndices, int32_t usage, Error3D* error);
  Ref<VertexBuffer3DResource> createVertexBuffer(uint32_t numVertices, uint32_t data32PerVertex,
                                                 int32_t usage, uint32_t instancesPerElement,
                                                 Error3D* error);

  // Back buffer.
  bool configureBackBuffer(uint32_t width, uint32_t height, int32_t antiAlias,
                           bool depthAndStencil, float scaleX = 1, float scaleY = 1);
  uint32_t backBufferWidth() const { return backBuffer_.width; }
  uint32_t backBufferHeight() const { return backBuffer_.height; }
  const BackBuffer3D& backBuffer() const { return backBuffer_; }
  uint32_t maxBackBufferWidth() const;
  uint32_t maxBackBufferHeight() const;
  void setMaxBackBufferWidth(uint32_t value);
  void setMaxBackBufferHeight(uint32_t value);

  // State setters (RangeError 2006 for an index out of range).
  bool setRenderToTexture(TextureResource3D* texture, bool depthAndStencil, int32_t surface,
                          int32_t antiAlias, uint32_t index);
  bool setTextureAt(uint32_t sampler, TextureResource3D* texture, Error3D* error);
  bool setSamplerStateAt(uint32_t sampler, int32_t wrap, int32_t filter, int32_t mip,
                         Error3D* error);
  bool setVertexBufferAt(uint32_t index, VertexBuffer3DResource* buffer, int32_t bufferOffset,
                         int32_t format, Error3D* error);
  void setProgram(Program3DResource* program);
  // programType 0 vertex, 1 fragment.
  bool setProgramConstants(int32_t programType, const float* values, int64_t firstRegister,
                           int64_t numRegisters, Error3D* error);
  void setBlendFactors(int32_t source, int32_t destination) {
    state_.blendSource = source, state_.blendDestination = destination;
  }
  void setColorMask(bool r, bool g, bool b, bool a) {
    state_.writeMask = (state_.writeMask & 16) | (r ? 1 : 0) | (g ? 2 : 0) | (b ? 4 : 0) | (a ? 8 : 0);
  }
  void setDepthTest(bool depthMask, int32_t compare) {
    state_.writeMask = (state_.writeMask & 15) | (depthMask ? 16 : 0);
    state_.depthCompare = compare;
  }
  void setCulling(int32_t face) { state_.culling = face; }
  void setFillMode(int32_t mode) { state_.fillMode = mode; }
  bool setStencilActions(int32_t face, int32_t compare, int32_t depthFail,
                         int32_t depthPassStencilFail, int32_t bothPass);
  void setStencilReferenceValue(uint32_t reference, uint32_t readMask, uint32_t writeMask);
  void setScissorRectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
    state_.scissor[0] = x, state_.scissor[1] = y, state_.scissor[2] = width, state_.scissor[3] = height;
  }

  // Clear and draw: validated (the error filled when asked for), then
  // executed. False when refused or when the device failed.
  bool clear(float r, float g, float b, float a, float depth, uint32_t stencil, uint32_t mask,
             Error3D* error);
  bool drawTriangles(IndexBuffer3DResource* buffer, int32_t firstIndex, int32_t numTriangles,
                     Error3D* error, int32_t numInstances = 0, bool instanced = false);
  bool validateDraw(const RenderState3D& state, Error3D* error) const;
  bool validateReadBack(Error3D* error) const;
  // True and counted while fewer than 32768 draws happened since the last
  // present (the natives raise 3690 otherwise).
  bool countDrawCall();
  uint32_t drawCalls() const { return drawCalls_; }
  // Presents: without a colour clear of the back buffer, error checking
  // refuses with 3692; otherwise the frame is presented and the cleared
  // masks reset.
  bool presentFrame(bool errorChecking, Error3D* error);
  uint32_t presentCount() const { return presentCount_; }
  uint32_t backBufferCleared() const { return backBufferCleared_; }

  // Accounting.
  bool reserveResource(int32_t type, uint64_t bytes);
  void releaseResourceMemory(int32_t type, uint64_t bytes);
  static uint64_t textureMemorySize(uint32_t width, uint32_t height, uint32_t format,
                                    bool noMipmaps);
  uint64_t totalGPUMemory() const;
  uint32_t count(int32_t type) const { return count_[type]; }
  uint64_t memoryUsed(int32_t type) const { return memoryUsed_[type]; }
  // Compressed textures by kind (0 2D, 1 cube, 2 rectangle): reported,
  // never limited.
  void addCompressedTexture(int32_t kind, uint64_t bytes);
  void releaseCompressedTexture(int32_t kind, uint64_t bytes);
  uint32_t compressedCount(int32_t kind) const { return compressedCount_[kind]; }
  uint64_t compressedMemory(int32_t kind) const { return compressedMemory_[kind]; }
  void setIgnoreResourceLimits(bool on) { ignoreLimits_ = on; }
  bool ignoreResourceLimits() const { return ignoreLimits_; }

  // From the bits of a compatibility word: 37 strict texture checks, 38
  // strict mip level check, 39 reset clears on configure, 40 throw on
  // sampler format, 41 unmasked stencil reference, 44 per-target clear
  // check.
  void setCompatibilityFlags(uint64_t word);
  const DeviceCompatibility3D& compatibility() const { return compat_; }

  int32_t profile() const { return profile_; }
  void setProfile(int32_t profile) { profile_ = profile; }
  int32_t apiVersion() const { return apiVersion_; }
  // Root movie version of the content (picks 3724 or 3779).
  void setRootVersion(int32_t version) { rootVersion_ = version; }
  const RenderState3D& state() const { return state_; }
  uint32_t nextId();
  // Live resources (tests and the shutdown).
  size_t liveResources() const { return resources_.size(); }
  // Released resources kept while in use (tests).
  size_t deferredReleases() const { return deferred_.size(); }

  // A resource whose script object the collector destroyed while it still
  // held it: its type and id, kept until the script side next asks
  // (`takeCollected`) so no record is written from inside a collection.
  struct CollectedResource {
    int32_t type;
    uint32_t id;
  };
  void noteCollected(const Resource3D& resource);
  std::vector<CollectedResource> takeCollected();

 protected:
  // Executes a state already validated silently (a clear or a draw).
  virtual bool drawState(const RenderState3D& state) = 0;
  virtual void present() {}
  virtual TextureResource3D* makeTexture(int32_t type, uint32_t width, uint32_t height,
                                         uint32_t format, bool optimize, uint32_t streaming) = 0;
  virtual Program3DResource* makeProgram() = 0;
  virtual IndexBuffer3DResource* makeIndexBuffer(uint32_t numIndices, int32_t usage) = 0;
  virtual VertexBuffer3DResource* makeVertexBuffer(uint32_t numVertices, uint32_t data32,
                                                   int32_t usage, uint32_t instances) = 0;
  // Releases every state binding, deletes the deferred releases and
  // detaches the live resources (the concrete device's destructor calls it
  // while its GL objects still work).
  void shutdown();
  // The concrete device draws into these colour outputs now (null entries
  // unbound; all null for the back buffer): they count as in use until the
  // next call, so a release meanwhile waits for the present after.
  void attachOutputs(TextureResource3D* const (&outputs)[4]);

 private:
  friend class Resource3D;
  void registerResource(Resource3D* r);
  void unregisterResource(Resource3D* r);
  void deferRelease(Resource3D* r);
  // Deletes the deferred releases no longer in use (all of them with all).
  void purgeDeferred(bool all);
  bool checkCleared(const RenderState3D& state, Error3D* error) const;
  bool validateTargets(const RenderState3D& state, Error3D* error) const;
  bool checkSampler(uint64_t descriptor, const TextureResource3D* texture, int32_t sampler,
                    Error3D* error) const;
  Ref<TextureResource3D> finishTexture(TextureResource3D* t, int32_t type, Error3D* error);
  template <class T>
  Ref<T> finish(T* resource, int32_t type, uint64_t bytes, Error3D* error);

  int32_t profile_;
  int32_t apiVersion_;
  int32_t rootVersion_ = 30;
  uint64_t memoryLimit_[9];
  uint32_t countLimit_[9];
  uint64_t memoryUsed_[9] = {};
  uint32_t count_[9] = {};
  uint64_t compressedMemory_[3] = {};
  uint32_t compressedCount_[3] = {};
  uint32_t drawCalls_ = 0;
  uint32_t presentCount_ = 0;
  uint32_t nextId_ = 1;
  uint32_t backBufferCleared_ = 0, textureTargetsCleared_ = 0;
  bool ignoreLimits_;
  DeviceCompatibility3D compat_;
  uint32_t maxWidthOverride_ = 0, maxHeightOverride_ = 0;
  BackBuffer3D backBuffer_;
  RenderState3D state_;
  std::vector<Resource3D*> resources_;
  std::mutex collectedLock_;
  std::vector<CollectedResource> collected_;
  // Released while in use; deleted at a present once no longer used.
  std::vector<Resource3D*> deferred_;
  TextureResource3D* attached_[4] = {};
  bool shutDown_ = false;
};

// The back buffer's scale against its requested size: two factors
// (horizontal, vertical) and their product; a side scales to
// rint(product x side).
struct BackBufferScale {
  float factor[2] = {1, 1};
  float product = 1;
  // Values <= 0 are ignored.
  void set(int i, float value);
  int64_t scaled(int64_t side) const;
};
// The scale of a back buffer asking for the window's best resolution
// (factor 0 from the window) or for its zoom as well (factor 1), kept
// within the maximum sizes and not below 32 pixels a side. Requests above
// the maximum keep scale 1.
BackBufferScale bestResolutionScale(int32_t width, int32_t height, uint32_t maxWidth,
                                    uint32_t maxHeight, bool bestResolution, bool onZoom,
                                    const BackBufferScale& window);

// Draws nothing; stands in for a disposed or failed context. An invalid one
// fills read-backs with a fixed green pattern.
class NullDevice3D final : public Device3D {
 public:
  NullDevice3D(bool invalid, int32_t profile);
  ~NullDevice3D() override;
  bool drawToPixels(uint32_t* bgra) override;
  int32_t driverKind() const override { return 23; }
  std::string driverInfo() const override { return invalid_ ? "Invalid" : "Empty"; }

 protected:
  bool drawState(const RenderState3D&) override { return true; }
  TextureResource3D* makeTexture(int32_t type, uint32_t width, uint32_t height, uint32_t format,
                                 bool optimize, uint32_t streaming) override;
  Program3DResource* makeProgram() override;
  IndexBuffer3DResource* makeIndexBuffer(uint32_t numIndices, int32_t usage) override;
  VertexBuffer3DResource* makeVertexBuffer(uint32_t numVertices, uint32_t data32, int32_t usage,
                                           uint32_t instances) override;

 private:
  bool invalid_;
};

}  // namespace tq::gpu3d

namespace tq::gpu3d {

// Converts count 32-bit BGRA pixels (0xAARRGGBB values, channels scaled by
// 1/255) into the storage layout of a texture format: bgra and bgraSRGB as
// B, G, R, A bytes; half floats as 16-bit values (four channels for
// rgbaHalfFloat, red and green for rgHalfFloat); floats as 32-bit values
// (four, two for rgFloat, red alone for rFloat); bgrPacked565 as 16-bit
// 5-6-5 values (red high) and bgraPacked4444 as 16-bit 4-4-4-4 values
// (alpha high, then red, green, blue). Answers the bytes written per pixel,
// 0 for a format without such a layout (the block formats).
int32_t convertTextureUpload(const uint32_t* bgra, size_t count, uint32_t format, uint8_t* out);
// Bytes per pixel of that layout (0 for the block formats).
int32_t uploadPixelBytes(uint32_t format);
// The 16-bit half float of a float (bits >> 13 rebiased; 0 stays 0).
uint16_t halfFromFloat(float value);

}  // namespace tq::gpu3d
