/*
 * Keeps the part of a 3D device that does not depend on how drawing is done: render state,
 * resource lifetimes, memory limits, upload tracking and draw checks. Setters fill state_,
 * drawTriangles validates it as a whole, and the virtual calls drawState and present do the work;
 * textures, buffers and programs likewise pass data on through virtual store and link calls.
 * Resources register with their device, which detaches the survivors on shutdown. Clears set bits
 * that later draws test and presentFrame resets. The null device at the end accepts its uploads
 * without storing them.
 */
#include "gpu3d/device/device3d.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tq::gpu3d {

namespace {

// The row number is the format code; row 0 only fills its slot, as textureFormatInfo refuses 0.
// The byte count is per block: 4 x 4 pixels in the compressed rows, a single pixel in the others.
constexpr TextureFormatInfo kFormats[16] = {
    {"", 0, 0, false, 0, 1, 0},
    {"bgra", 4, 0, true, 0, 1, 1},
    {"rgbaHalfFloat", 8, 3, true, 0, 1, 2},
    {"rgFloat", 8, 2, true, 5, 1, 3},
    {"rgbaFloat", 16, 2, true, 0, 1, 4},
    {"rFloat", 4, 2, true, 4, 1, 5},
    {"compressed", 8, 0, false, 1, 4, 6},
    {"rgHalfFloat", 4, 2, true, 5, 1, 7},
    {"compressedAlpha", 16, 0, false, 2, 4, 8},
    {"bgrPacked565", 2, 0, true, 0, 1, 9},
    {"bgraPacked4444", 2, 0, true, 0, 1, 10},
    {"bgraSRGB", 4, 2, false, 0, 1, 1},
    {"compressedSRGB", 8, 2, false, 1, 4, 6},
    {"compressedAlphaSRGB", 16, 2, false, 2, 4, 8},
    {"compressedYCoCgAlpha", 16, 2, false, 6, 4, 14},
    {"compressedYCoCgAlphaSRGB", 16, 2, false, 6, 4, 14},
};

// Records a validator error without raising it (the natives raise it).
class RecordingSink final : public kgal::KgalErrorSink {
 public:
  void raise(const kgal::KgalErrorReport&) override {}
};

// The position of the highest set bit plus one: 0 gives 0, 3 gives 2, 256 gives 9. It serves both
// for counting mip levels and for finding the coarsest missing one.
int32_t bitLength(uint32_t v) {
  int32_t n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

}  // namespace

const TextureFormatInfo* textureFormatInfo(uint32_t format) {
  return format >= 1 && format <= 15 ? &kFormats[format] : nullptr;
}

int32_t vertexFormatBytes(int32_t format) {
  switch (format) {
    case kFloat1: case kBytes4: return 4;
    case kFloat2: return 8;
    case kFloat3: return 12;
    case kFloat4: return 16;
    default: return 0;
  }
}

// Returns false in every case so that callers can write return fail(...). A null error is
// accepted, an earlier error is overwritten whole, and arguments after the third are dropped.
bool fail(Error3D* error, int32_t id, Error3D::Class errorClass, std::initializer_list<int64_t> args) {
  if (error) {
    *error = Error3D{};
    error->id = id;
    error->errorClass = errorClass;
    for (int64_t a : args)
      if (error->argc < 3) error->args[error->argc++] = a;
  }
  return false;
}

// ---- UploadRangeList ----

void UploadRangeList::reset(uint32_t total) {
  total_ = total;
  ranges_.clear();
  if (total) ranges_.push_back({0, total});
}

// Cuts the uploaded stretch out of the pending ranges. With 0 to 100 pending, an upload of 30 from
// 20 leaves 0 to 20 and 50 to 100. A count of 0 may split a range in two, but the same elements
// stay pending.
bool UploadRangeList::recordUpload(uint32_t first, uint32_t count) {
  // Summed in 64 bits so that a large first plus count cannot wrap round and pass the check below.
  const uint64_t end = uint64_t(first) + count;
  if (first > total_ || end > total_) return false;
  std::vector<Range> out;
  // The ranges do not overlap, so at most one of them can be split in two: one extra slot is
  // enough.
  out.reserve(ranges_.size() + 1);
  for (const Range& r : ranges_) {
    if (end <= r.first || first >= r.end) {
      out.push_back(r);
      continue;
    }
    if (r.first < first) out.push_back({r.first, first});
    if (end < r.end) out.push_back({uint32_t(end), r.end});
  }
  ranges_.swap(out);
  return true;
}

// ---- Resource3D ----

Resource3D::Resource3D(Device3D* device) : device_(device) {
  if (device_) {
    device_->registerResource(this);
    touch();
  }
}

// Both steps need the device. After detachDevice has cleared device_ neither does anything, so a
// resource may outlive its device.
Resource3D::~Resource3D() {
  releaseMemory();
  if (device_) device_->unregisterResource(this);
}

// Drops one reference. A resource still attached as an output is handed to the device at zero and
// deleted by a later purgeDeferred; any other is deleted here, so the caller must not use it
// afterwards.
void Resource3D::release() {
  if (--references_ != 0) return;
  if (device_ && inUse_) {
    device_->deferRelease(this);
    return;
  }
  delete this;
}

// The accounting goes back first, because releaseMemory does nothing without device_.
void Resource3D::detachDevice() {
  releaseMemory();
  device_ = nullptr;
}

// Takes a fresh id. 0 marks a resource without a device, as nextId never returns 0.
void Resource3D::touch() { id_ = device_ ? device_->nextId() : 0; }

// Clears the three fields after giving the amounts back, so a second call, such as the
// destructor's after detachDevice, returns nothing twice. Type 0 and kind -1 mean nothing was
// charged.
void Resource3D::releaseMemory() {
  if (device_ && accountedType_) device_->releaseResourceMemory(accountedType_, accounted_);
  if (device_ && compressedKind_ >= 0) device_->releaseCompressedTexture(compressedKind_, accounted_);
  accountedType_ = 0;
  compressedKind_ = -1;
  accounted_ = 0;
}

// ---- TextureResource3D ----

TextureResource3D::TextureResource3D(Device3D* device, int32_t type, uint32_t width, uint32_t height,
                                     uint32_t format, bool optimize, uint32_t streaming)
    : Resource3D(device), type_(type), width_(width), height_(height), format_(format), optimize_(optimize),
      streaming_(streaming) {
  const int32_t levels = levelCount();
  // One bit per level, set while the level is missing: a 256 x 256 texture has 9 levels and starts
  // at 0x1FF. A shift by 32 would be undefined, hence the separate case.
  const uint32_t all = levels >= 32 ? 0xFFFFFFFFu : (1u << levels) - 1;
  for (uint32_t& m : missing_) m = all;
  if (type == kTypeVideoTexture) video_ = std::make_unique<VideoFrame>();
}

// Only stores the frame; updateFrame sends it on before a draw. stride counts pixels, not bytes,
// and the copy is packed to width, the layout updateFrame hands to storeLevel.
void TextureResource3D::deliverFrame(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride) {
  if (!video_ || width <= 0 || height <= 0 || stride < width || !pixels) return;
  std::lock_guard<std::mutex> hold(video_->lock);
  video_->pixels.resize(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(video_->pixels.data() + size_t(y) * size_t(width), pixels + int64_t(y) * stride,
                size_t(width) * 4);
  // updateFrame prefers a plane picture to the pixels, so an older one has to go or it would hide
  // this frame.
  video_->picture.reset();
  video_->width = width;
  video_->height = height;
  video_->dirty = true;
}

void TextureResource3D::deliverPlanes(std::shared_ptr<const YuvPlanePicture> picture) {
  if (!video_ || !picture || !picture->planes().valid()) return;
  // Read before the move below, which leaves picture empty. The planes themselves are shared, not
  // copied.
  const YuvPlaneView p = picture->planes();
  std::lock_guard<std::mutex> hold(video_->lock);
  video_->picture = std::move(picture);
  video_->width = p.width;
  video_->height = p.height;
  video_->dirty = true;
}

// Sends the newest frame, if there is one that has not been sent. The texture takes the size of
// that frame, so its width and height can change from one draw to the next.
bool TextureResource3D::updateFrame() {
  if (!video_) return true;
  std::lock_guard<std::mutex> hold(video_->lock);
  if (!video_->dirty) return true;
  video_->dirty = false;
  width_ = uint32_t(video_->width);
  height_ = uint32_t(video_->height);
  // When storePlanes takes the picture, it stays set and the pixel upload below is skipped. When
  // it declines, the picture is converted to packed pixels, which then go through storeLevel like
  // a frame from deliverFrame.
  if (const YuvPlanePicture* picture = video_->picture.get(); picture && !storePlanes(*picture)) {
    video_->pixels.resize(size_t(width_) * size_t(height_));
    if (!picture->toArgb(reinterpret_cast<uint8_t*>(video_->pixels.data()), int32_t(width_) * 4)) return false;
    video_->picture.reset();  // the pixels stand for it now
  }
  if (!video_->picture && !storeLevel(0, 0, width_, height_, video_->pixels.data())) return false;
  missing_[0] = 0;
  return true;
}

// Null coefficients store zeros. The frame is not marked dirty, so this alone does not send it
// again.
void TextureResource3D::setColorInfo(const float* coefficients, int32_t colorSpace, float blackLevel) {
  if (!video_) return;
  std::lock_guard<std::mutex> hold(video_->lock);
  if (coefficients)
    std::memcpy(video_->coefficients, coefficients, sizeof video_->coefficients);
  else
    std::memset(video_->coefficients, 0, sizeof video_->coefficients);
  video_->colorSpace = colorSpace;
  video_->blackLevel = blackLevel;
}

int32_t TextureResource3D::colorSpace() const {
  if (!video_) return 5;
  std::lock_guard<std::mutex> hold(video_->lock);
  return video_->colorSpace;
}

float TextureResource3D::blackLevel() const {
  if (!video_) return 0.0f;
  std::lock_guard<std::mutex> hold(video_->lock);
  return video_->blackLevel;
}

void TextureResource3D::colorCoefficients(float out[9]) const {
  // Cleared first, so a texture that is not a video yields nine zeros.
  std::memset(out, 0, 9 * sizeof(float));
  if (!video_) return;
  std::lock_guard<std::mutex> hold(video_->lock);
  std::memcpy(out, video_->coefficients, sizeof video_->coefficients);
}

// Makes the next updateFrame send the last frame again from the kept picture or pixels. Before the
// first frame the width is 0 and there is nothing to send.
void TextureResource3D::markFrameDirty() {
  if (!video_) return;
  std::lock_guard<std::mutex> hold(video_->lock);
  if (video_->width > 0) video_->dirty = true;
}

int32_t TextureResource3D::videoWidth() const {
  if (!video_) return 0;
  std::lock_guard<std::mutex> hold(video_->lock);
  return video_->width;
}

int32_t TextureResource3D::videoHeight() const {
  if (!video_) return 0;
  std::lock_guard<std::mutex> hold(video_->lock);
  return video_->height;
}

// A video becomes ready with its first delivered frame; other textures are ready at once.
bool TextureResource3D::isReady() const {
  if (!video_) return true;
  std::lock_guard<std::mutex> hold(video_->lock);
  return video_->width > 0 && format_ >= 1 && format_ <= 15;
}

int32_t TextureResource3D::levelCount() const {
  if (type() == kTypeRectangleTexture || type() == kTypeVideoTexture) return 1;
  // The OR of both sides has as many bits as the larger one: 256 x 64 gives 320, which is 9 bits,
  // for levels from 256 x 64 down to 1 x 1. A 0 x 0 texture still counts one level.
  return std::max(1, bitLength(width_ | height_));
}

bool TextureResource3D::uploadLevel(int32_t side, int32_t level, const uint32_t* bgra) {
  if (side < 0 || side >= sides() || level < 0 || level >= levelCount()) return false;
  // Each level halves the one before, rounding down but never below 1: level 7 of 256 x 64 is 2 x
  // 1.
  const uint32_t w = std::max<uint32_t>(1, width_ >> level), h = std::max<uint32_t>(1, height_ >> level);
  // The level is marked present only after the store succeeded, so a failed upload leaves it
  // missing and draws that need it stay refused. The two upload methods below keep the same order.
  if (!storeLevel(side, level, w, h, bgra)) return false;
  levelStored(side, level);
  return true;
}

bool TextureResource3D::uploadRawLevel(int32_t side, int32_t level, const uint8_t* data) {
  if (side < 0 || side >= sides() || level < 0 || level >= levelCount()) return false;
  const int32_t bytes = uploadPixelBytes(format_);
  // A pixel size of 0 marks a format that cannot be uploaded this way.
  if (!bytes) return false;
  const uint32_t w = std::max<uint32_t>(1, width_ >> level), h = std::max<uint32_t>(1, height_ >> level);
  bool stored;
  if (format_ == kBgra || format_ == kBgraSrgb) {
    // B, G, R, A bytes are the little-endian pixel words storeLevel takes:
    // read in place when they sit on a word boundary (a byte array's
    // storage at an offset of a multiple of 4), else through an aligned copy.
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) == 0) {
      stored = storeLevel(side, level, w, h, reinterpret_cast<const uint32_t*>(data));
    } else {
      std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[size_t(w) * h]);
      if (!words) return false;
      std::memcpy(words.get(), data, size_t(w) * h * 4);
      stored = storeLevel(side, level, w, h, words.get());
    }
  } else {
    stored = storeRawLevel(side, level, w, h, data);
  }
  if (!stored) return false;
  levelStored(side, level);
  return true;
}

// Takes blocks that are already compressed, which needs a non-zero encoding_; its high four bits
// select 16-byte blocks instead of 8-byte ones. The size must match exactly: a 10 x 6 level of
// 8-byte blocks is 3 x 2 blocks, 48 bytes.
bool TextureResource3D::uploadBlocks(int32_t side, int32_t level, const uint8_t* blocks, size_t size) {
  if (!encoding_ || side < 0 || side >= sides() || level < 0 || level >= levelCount()) return false;
  const uint32_t w = std::max<uint32_t>(1, width_ >> level), h = std::max<uint32_t>(1, height_ >> level);
  const uint64_t blockBytes = (encoding_ & 0xF0) ? 16 : 8;
  if (uint64_t(size) != uint64_t((w + 3) / 4) * ((h + 3) / 4) * blockBytes) return false;
  if (!storeBlocks(side, level, w, h, blocks, size)) return false;
  levelStored(side, level);
  return true;
}

void TextureResource3D::levelStored(int32_t side, int32_t level) {
  missing_[side] &= ~(1u << level);
  // A cube level counts as present only when all its sides have it, so the sides' masks are
  // joined.
  uint32_t any = 0;
  for (int32_t s = 0; s < sides(); ++s) any |= missing_[s];
  // Every level above the highest missing one is there. (Counting the
  // missing levels instead would name a level that is itself missing when
  // the gaps are not all at the fine end.)
  lowest_ = streaming_ < 32 && (any >> streaming_) != 0 ? -1 : bitLength(any);
  levelsLoaded();
}

// Asks either for the first level alone or for every level from streaming_ on, on all sides. The
// finer levels of a streaming texture may be missing without making it incomplete.
bool TextureResource3D::isLevelComplete(bool levelZeroOnly) const {
  // A video's one level is the newest picture, sent just before the draw.
  if (video_) return true;
  for (int32_t s = 0; s < sides(); ++s) {
    if (levelZeroOnly ? (missing_[s] & 1) : streaming_ >= 32 ? false : (missing_[s] >> streaming_) != 0)
      return false;
  }
  return true;
}

// Counts every level of a side as present once it has been drawn to. The lowest level becomes 0
// only when no side misses anything.
void TextureResource3D::markRendered(int32_t side) {
  if (side < 0 || side >= sides()) return;
  missing_[side] = 0;
  uint32_t any = 0;
  for (int32_t s = 0; s < sides(); ++s) any |= missing_[s];
  if (!any) lowest_ = 0;
}

bool TextureResource3D::fitsDevice() const {
  const Device3D* d = device();
  if (!d || format_ < 1 || format_ > 15) return false;
  const uint32_t maxSize = uint32_t(d->maxTextureSize());
  switch (type()) {
    // Only the width is tested because createCubeTexture passes one size for both sides.
    case kTypeCubeTexture: return width_ >= 1 && width_ <= 1024;
    case kTypeRectangleTexture:
      if (format_ == kCompressed || format_ == kCompressedAlpha) return false;
      // A rectangle texture may be as large as a render target where that limit is higher than the
      // one for textures.
      return width_ && height_ && width_ <= std::max(maxSize, uint32_t(d->maxRenderTargetSize())) &&
             height_ <= std::max(maxSize, uint32_t(d->maxRenderTargetSize()));
    default: return width_ && height_ && width_ <= maxSize && height_ <= maxSize;
  }
}

// ---- buffers ----

IndexBuffer3DResource::IndexBuffer3DResource(Device3D* device, uint32_t numIndices, int32_t usage)
    : Resource3D(device), numIndices_(numIndices), usage_(usage) {
  pending_.reset(numIndices);
}

// Narrows the indices to their low 16 bits, keeps a copy in shadow_ and tracks the smallest and
// largest for the vertex count check in validateDraw. Running out of memory returns false rather
// than throwing.
bool IndexBuffer3DResource::uploadFromInts(const uint32_t* source, uint32_t startOffset, uint32_t count) {
  if (uint64_t(startOffset) + count > numIndices_) return false;
  std::vector<uint16_t> indices;
  try {
    if (shadow_.size() != numIndices_) shadow_.assign(numIndices_, 0);
    indices.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Only an upload of the whole buffer restarts the bounds; a partial one can only widen them.
  // Overwriting the one index of 500 by a small one in a partial upload leaves maxIndex_ at 500,
  // so the check can be stricter than needed but never too lax.
  if (count == numIndices_) minIndex_ = 0xFFFF, maxIndex_ = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = uint16_t(source[i]);
    indices[i] = v;
    shadow_[startOffset + i] = v;
    minIndex_ = std::min(minIndex_, v);
    maxIndex_ = std::max(maxIndex_, v);
  }
  // Storing comes before recording, so a failed store leaves the range pending and validateDraw
  // goes on refusing the buffer. An empty upload skips the store.
  if (count && !storeIndices(startOffset, indices.data(), count)) return false;
  return pending_.recordUpload(startOffset, count);
}

VertexBuffer3DResource::VertexBuffer3DResource(Device3D* device, uint32_t numVertices,
                                               uint32_t data32PerVertex, int32_t usage,
                                               uint32_t instancesPerElement)
    : Resource3D(device), numVertices_(numVertices), data32PerVertex_(data32PerVertex), usage_(usage),
      instances_(instancesPerElement) {
  pending_.reset(numVertices);
}

bool VertexBuffer3DResource::uploadFromFloats(const float* source, uint32_t startVertex, uint32_t count) {
  if (uint64_t(startVertex) + count > numVertices_) return false;
  if (count && !storeVertices(startVertex, source, count)) return false;
  return pending_.recordUpload(startVertex, count);
}

// ---- Program3DResource ----

bool Program3DResource::upload(const uint8_t* vertex, size_t vertexLength, const uint8_t* fragment,
                               size_t fragmentLength, Error3D* error) {
  // Cleared before anything can fail, so a failed upload also takes away the program that was
  // there before.
  uploaded_ = false;
  Device3D* d = device();
  if (!d) return fail(error, 3694);
  RecordingSink sink;
  Error3D local;
  // With no error wanted by the caller a local one takes its place, so the steps below can write
  // to e without testing.
  Error3D& e = error ? *error : local;
  e = Error3D{};
  e.fromProgram = true;
  kgal::KgalErrorReport::init(e.program, &sink, true);
  const int level = kgal::levelForProfile(d->profile());
  // The fragment code is checked first, so when both are bad its error is the one reported.
  if (!kgal::KgalProgramReader::validate(fragment, fragmentLength, false, level, e.program, "fragment") ||
      !kgal::KgalProgramReader::validate(vertex, vertexLength, false, level, e.program, "vertex")) {
    e.id = e.program.errorId;
    // The report outlives this call but sink does not, so the context is cleared on each path that
    // hands the report back.
    e.program.context = nullptr;
    return false;
  }
  kgal::KgalUsage v{}, f{};
  kgal::KgalProgramReader::summarize(vertex, vertexLength, v);
  kgal::KgalProgramReader::summarize(fragment, fragmentLength, f);
  if (!kgal::KgalProgramReader::checkLinkage(f, v, e.program)) {
    e.id = e.program.errorId;
    e.program.context = nullptr;
    return false;
  }
  // Reset so that after link the kind tells whether it filled in a report; if it did not, the
  // general error 3710 is used.
  e.program.kind = kgal::ErrorKind::kNone;
  if (!link(vertex, vertexLength, fragment, fragmentLength, e.program)) {
    if (e.program.kind == kgal::ErrorKind::kNone) {
      fail(error, 3710);
    } else {
      e.id = e.program.errorId;
      e.program.context = nullptr;
    }
    return false;
  }
  vertex_ = v;
  fragment_ = f;
  uploaded_ = true;
  touch();
  // The sampler descriptors in the state came from the old code. Setting the current program again
  // rebuilds them from the new one.
  if (d->state().program.get() == this) d->setProgram(this);
  e = Error3D{};
  return true;
}

// ---- Device3D ----

Device3D::Device3D(int32_t profile, int32_t apiVersion)
    : profile_(profile), apiVersion_(apiVersion), ignoreLimits_(apiVersion == 77) {
  // Limits in bytes and in number, indexed by resource type. A type with a count of 0 cannot be
  // created at all unless limits are ignored.
  static constexpr uint64_t kMemory[9] = {0, 536870912, 268435456, 0, 16777216, 134217728,
                                          268435456, 536870912, 4};
  static constexpr uint32_t kCounts[9] = {0, 4096, 4096, 0, 4096, 4096, 4096, 4096, 4};
  std::memcpy(memoryLimit_, kMemory, sizeof kMemory);
  std::memcpy(countLimit_, kCounts, sizeof kCounts);
  resources_.reserve(16);
}

Device3D::~Device3D() { shutdown(); }

void Device3D::setCompatibilityFlags(uint64_t word) {
  auto bit = [&](int n) { return ((word >> n) & 1) != 0; };
  compat_.strictTextureChecks = bit(37);
  compat_.strictMipLevelCheck = bit(38);
  compat_.resetClearOnConfigure = bit(39);
  compat_.throwOnSamplerFormat = bit(40);
  compat_.unmaskedStencilReference = bit(41);
  compat_.perTargetClearCheck = bit(44);
}

// Copies type and id under the lock, so an entry does not depend on the resource still existing
// when takeCollected runs.
void Device3D::noteCollected(const Resource3D& resource) {
  std::lock_guard<std::mutex> hold(collectedLock_);
  collected_.push_back({resource.type(), resource.id()});
}

std::vector<Device3D::CollectedResource> Device3D::takeCollected() {
  std::lock_guard<std::mutex> hold(collectedLock_);
  std::vector<CollectedResource> out;
  // Swapping empties the shared list in the same locked step, so each entry is handed out once.
  out.swap(collected_);
  return out;
}

// The order matters. Resetting the state drops its references, which may defer textures still
// attached; detaching the outputs ends their use; the purge then deletes them. What is left is
// held elsewhere and only loses its device. A second call does nothing, so a derived destructor
// can run this before the base one does.
void Device3D::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  state_ = RenderState3D{};
  TextureResource3D* none[4] = {};
  attachOutputs(none);
  purgeDeferred(true);
  std::vector<Resource3D*> live;
  // Walks a private copy, with resources_ already empty, so nothing done during the loop can
  // disturb the list being walked.
  live.swap(resources_);
  for (Resource3D* r : live) r->detachDevice();
}

uint32_t Device3D::nextId() {
  // Wraps to 1 after 0xFFFFFFFE, so neither 0 nor 0xFFFFFFFF is handed out.
  nextId_ = nextId_ >= 0xFFFFFFFEu ? 1 : nextId_ + 1;
  return nextId_;
}

void Device3D::registerResource(Resource3D* r) {
  try {
    resources_.push_back(r);
  } catch (const std::bad_alloc&) {
    // The resource still works; only the shutdown cannot reach it, and its
    // destructor finds nothing to remove.
  }
}

void Device3D::deferRelease(Resource3D* r) {
  try {
    deferred_.push_back(r);
  } catch (const std::bad_alloc&) {
    // Deleted now: the framebuffer it is attached to keeps what it needs of
    // the storage, and the device sends the attachment again.
    delete r;
  }
}

// Deletes the deferred resources no longer in use, or all of them when all is set. The last entry
// moves into the freed slot, which is why i stays put after a deletion.
void Device3D::purgeDeferred(bool all) {
  for (size_t i = 0; i < deferred_.size();) {
    Resource3D* r = deferred_[i];
    if (!all && r->inUse()) {
      ++i;
      continue;
    }
    deferred_[i] = deferred_.back();
    deferred_.pop_back();
    delete r;
  }
}

void Device3D::attachOutputs(TextureResource3D* const (&outputs)[4]) {
  // The new ones first: a texture staying attached never reaches zero.
  for (TextureResource3D* t : outputs)
    if (t) t->beginUse();
  // attached_ holds plain pointers without references. It is the in-use mark that makes release()
  // defer a texture instead of deleting it under the device.
  for (TextureResource3D*& t : attached_) {
    if (t) t->endUse();
    t = nullptr;
  }
  for (int i = 0; i < 4; ++i) attached_[i] = outputs[i];
}

void Device3D::unregisterResource(Resource3D* r) {
  // Not finding the resource is normal, as registerResource can run out of memory. The order of
  // the list is not kept.
  auto it = std::find(resources_.begin(), resources_.end(), r);
  if (it != resources_.end()) {
    *it = resources_.back();
    resources_.pop_back();
  }
}

// Charges one resource and its bytes to its type, or changes nothing when it returns false. The
// last comparison catches a 64-bit sum that wrapped round to a small number and would otherwise
// pass the limit.
bool Device3D::reserveResource(int32_t type, uint64_t bytes) {
  if (type < 0 || type > 8) return false;
  if (!ignoreLimits_ && (count_[type] >= countLimit_[type] || memoryUsed_[type] + bytes > memoryLimit_[type] ||
                         memoryUsed_[type] + bytes < bytes))
    return false;
  memoryUsed_[type] += bytes;
  ++count_[type];
  return true;
}

void Device3D::releaseResourceMemory(int32_t type, uint64_t bytes) {
  if (type < 0 || type > 8) return;
  // Stops at 0: an unsigned total that went below would wrap to a huge value and block every later
  // creation of the type.
  memoryUsed_[type] -= std::min(memoryUsed_[type], bytes);
  if (count_[type]) --count_[type];
}

uint64_t Device3D::textureMemorySize(uint32_t width, uint32_t height, uint32_t format, bool noMipmaps) {
  const TextureFormatInfo* info = textureFormatInfo(format);
  if (!info) return 0;
  const uint64_t b = uint64_t(info->blockSize);
  // Sides are rounded up to whole blocks, and half as much again is added for the mip levels. 256
  // x 256 at 4 bytes is 262144, or 393216 with levels; 10 x 6 in 8-byte blocks is 48, or 72.
  const uint64_t size = ((uint64_t(width) + b - 1) / b) * ((uint64_t(height) + b - 1) / b) *
                        uint64_t(info->bytesPerBlock);
  return noMipmaps ? size : size + size / 2;
}

uint64_t Device3D::totalGPUMemory() const {
  uint64_t sum = 0;
  // Stops at 7, so the memory charged to type 8 is not part of the sum.
  for (int t = 0; t <= 7; ++t) sum += memoryUsed_[t];
  return sum;
}

template <class T>
Ref<T> Device3D::finish(T* resource, int32_t type, uint64_t bytes, Error3D* error) {
  if (!resource) {
    fail(error, 3684);
    return {};
  }
  // Takes over the reference the new object starts with, so when the limits refuse it, leaving the
  // function deletes it. It has no charge recorded by then, so its destructor gives nothing back.
  Ref<T> r = Ref<T>::adopt(resource);
  if (!reserveResource(type, bytes)) {
    fail(error, 3691);
    return {};
  }
  r->setAccounted(type, bytes);
  return r;
}

Ref<TextureResource3D> Device3D::finishTexture(TextureResource3D* t, int32_t type, Error3D* error) {
  if (!t) {
    fail(error, 3684);
    return {};
  }
  if (!t->fitsDevice()) {
    // Still a bare pointer here, without a Ref to clean up, hence the release by hand.
    t->release();
    fail(error, 3684);
    return {};
  }
  uint64_t bytes = textureMemorySize(t->width(), t->height(), t->format(), type == kTypeRectangleTexture);
  // One such amount for each face of the cube.
  if (type == kTypeCubeTexture) bytes *= 6;
  // Read now because finish deletes the texture when the memory limit refuses it.
  const uint32_t format = t->format();
  Ref<TextureResource3D> r = finish(t, type, bytes, error);
  if (r && (format == kCompressed || format == kCompressedAlpha || format == kCompressedSrgb ||
            format == kCompressedAlphaSrgb)) {
    // Left by the same kind and bytes whatever the storage later becomes.
    const int32_t kind = type == kTypeTexture ? 0 : type == kTypeCubeTexture ? 1 : 2;
    addCompressedTexture(kind, bytes);
    r->setCompressedAccounted(kind);
  }
  return r;
}

void Device3D::addCompressedTexture(int32_t kind, uint64_t bytes) {
  compressedMemory_[kind] += bytes;
  ++compressedCount_[kind];
}

void Device3D::releaseCompressedTexture(int32_t kind, uint64_t bytes) {
  compressedMemory_[kind] -= std::min(bytes, compressedMemory_[kind]);
  if (compressedCount_[kind]) --compressedCount_[kind];
}

// A failed allocation fails the creation (3684); it never ends the process.
#define TQ_GPU3D_TRY_MAKE(expr) \
  [&]() -> decltype(expr) {     \
    try {                       \
      return expr;              \
    } catch (const std::bad_alloc&) { \
      return nullptr;           \
    }                           \
  }()

Ref<TextureResource3D> Device3D::createTexture(uint32_t width, uint32_t height, uint32_t format, bool optimize,
                                               uint32_t streaming, Error3D* error) {
  return finishTexture(TQ_GPU3D_TRY_MAKE(makeTexture(kTypeTexture, width, height, format, optimize, streaming)),
                       kTypeTexture, error);
}

Ref<TextureResource3D> Device3D::createCubeTexture(uint32_t size, uint32_t format, bool optimize,
                                                   uint32_t streaming, Error3D* error) {
  return finishTexture(TQ_GPU3D_TRY_MAKE(makeTexture(kTypeCubeTexture, size, size, format, optimize, streaming)),
                       kTypeCubeTexture, error);
}

Ref<TextureResource3D> Device3D::createRectangleTexture(uint32_t width, uint32_t height, uint32_t format,
                                                        bool optimize, Error3D* error) {
  // A rectangle texture has one level, so it takes no streaming argument and is charged without
  // the extra half for mip levels.
  return finishTexture(TQ_GPU3D_TRY_MAKE(makeTexture(kTypeRectangleTexture, width, height, format, optimize, 0)),
                       kTypeRectangleTexture, error);
}

// Skips finishTexture because a video starts as 0 x 0 and fitsDevice would refuse it. With no size
// known yet it is charged a token 1 byte.
Ref<TextureResource3D> Device3D::createVideoTexture(Error3D* error) {
  TextureResource3D* t = TQ_GPU3D_TRY_MAKE(makeTexture(kTypeVideoTexture, 0, 0, kBgra, false, 0));
  if (!t) {
    fail(error, 3684);
    return {};
  }
  return finish(t, kTypeVideoTexture, 1, error);
}

Ref<Program3DResource> Device3D::createProgram(Error3D* error) {
  return finish(TQ_GPU3D_TRY_MAKE(makeProgram()), kTypeProgram, 0, error);
}

Ref<IndexBuffer3DResource> Device3D::createIndexBuffer(uint32_t numIndices, int32_t usage, Error3D* error) {
  // Two bytes an index, as uploadFromInts narrows them to 16 bits.
  return finish(TQ_GPU3D_TRY_MAKE(makeIndexBuffer(numIndices, usage)), kTypeIndexBuffer,
                uint64_t(numIndices) * 2, error);
}

Ref<VertexBuffer3DResource> Device3D::createVertexBuffer(uint32_t numVertices, uint32_t data32PerVertex,
                                                         int32_t usage, uint32_t instancesPerElement,
                                                         Error3D* error) {
  return finish(TQ_GPU3D_TRY_MAKE(makeVertexBuffer(numVertices, data32PerVertex, usage, instancesPerElement)),
                kTypeVertexBuffer, uint64_t(numVertices) * data32PerVertex * 4, error);
}

#undef TQ_GPU3D_TRY_MAKE

// ---- back buffer ----

uint32_t Device3D::maxBackBufferWidth() const {
  return maxWidthOverride_ ? maxWidthOverride_ : uint32_t(std::min(maxRenderTargetSize(), 16384));
}
uint32_t Device3D::maxBackBufferHeight() const {
  return maxHeightOverride_ ? maxHeightOverride_ : uint32_t(std::min(maxRenderTargetSize(), 16384));
}
void Device3D::setMaxBackBufferWidth(uint32_t value) {
  // Limits the setting to between 32, the smallest side configureBackBuffer accepts, and the
  // device's own maximum. The result is never 0, which in the getters means that no limit was set.
  maxWidthOverride_ = value < 32 ? 32 : std::min(value, uint32_t(std::min(maxRenderTargetSize(), 16384)));
}
void Device3D::setMaxBackBufferHeight(uint32_t value) {
  maxHeightOverride_ = value < 32 ? 32 : std::min(value, uint32_t(std::min(maxRenderTargetSize(), 16384)));
}

bool Device3D::configureBackBuffer(uint32_t width, uint32_t height, int32_t antiAlias, bool depthAndStencil,
                                   float scaleX, float scaleY) {
  const uint32_t maxW = maxBackBufferWidth(), maxH = maxBackBufferHeight();
  // Repeating the current setup changes nothing. The scale factors take no part in the comparison.
  if (width <= maxW && height <= maxH && width == backBuffer_.width && height == backBuffer_.height &&
      antiAlias == backBuffer_.antiAlias && depthAndStencil == backBuffer_.depthAndStencil)
    return true;
  // Cleared before the checks, so a refused size leaves a 0 x 0 back buffer, and validateTargets
  // then answers 3698 until a valid one is configured.
  backBuffer_ = BackBuffer3D{};
  if (width < 32 || height < 32 || width > maxW || height > maxH || antiAlias < 0 || antiAlias > 8)
    return false;
  if (compat_.resetClearOnConfigure) backBufferCleared_ = 0;
  backBuffer_ = {width, height, depthAndStencil, antiAlias, scaleX, scaleY};
  return true;
}

void BackBufferScale::set(int i, float value) {
  // Written as a negated test so that NaN is turned away along with zero and negative values.
  if (!(value > 0)) return;
  factor[i] = value;
  product = factor[0] * factor[1];
}

// Rounds to the nearest integer and holds the result within 32 bits: a product of 1.5 turns 333
// into 500.
int64_t BackBufferScale::scaled(int64_t side) const {
  const double v = std::rint(double(product) * double(side));
  return v >= double(INT32_MAX) ? INT32_MAX : v <= double(INT32_MIN) ? INT32_MIN : int64_t(v);
}

// Finds how much larger than its nominal size the back buffer can be within the limits. The
// window's first factor is applied, then its second, each cut back when the result is too large.
// For 800 x 600 with factors 2 and 1.5 and a limit of 2048 each way, the first gives 1600 x 1200;
// the second would give 2400 x 1800, so it is cut to 2048 / 1600 = 1.28, giving 2048 x 1536.
BackBufferScale bestResolutionScale(int32_t width, int32_t height, uint32_t maxWidth, uint32_t maxHeight,
                                    bool bestResolution, bool onZoom, const BackBufferScale& window) {
  BackBufferScale s;
  const int64_t maxW = maxWidth, maxH = maxHeight;
  if (width > maxW || height > maxH || !(bestResolution || onZoom)) return s;
  if (bestResolution) s.set(0, window.factor[0]);
  if (!onZoom) return s;
  const int64_t g = s.scaled(width), h = s.scaled(height);
  if (g > maxW || h > maxH) {
    // The window's resolution does not fit: as much of it as does.
    s.set(0, g < h ? float(double(maxH) / height) : float(double(maxW) / width));
    return s;
  }
  s.set(1, window.factor[1]);
  int64_t sw = s.scaled(width), sh = s.scaled(height);
  if (sw > maxW || sh > maxH) s.set(1, sw < sh ? float(double(maxH) / h) : float(double(maxW) / g));
  sw = s.scaled(width), sh = s.scaled(height);
  // Raises the second factor until the shorter side reaches 32. If the first factor leaves 100 x
  // 40 and the second is 0.5, the sides would be 50 x 20; 32 / 40 = 0.8 makes them 80 x 32.
  if ((sw < 32 || sh < 32) && g > 0 && h > 0) s.set(1, float(32.0 / double(sh < sw ? h : g)));
  return s;
}

// ---- state setters ----

bool Device3D::setRenderToTexture(TextureResource3D* texture, bool depthAndStencil, int32_t surface,
                                  int32_t antiAlias, uint32_t index) {
  if (index > 3) return false;
  if (texture) {
    const TextureFormatInfo* info = textureFormatInfo(texture->format());
    // A format that cannot be rendered to passes here and is reported by validateTargets as 3746
    // when something is drawn or cleared.
    if (info && info->renderable && (texture->device() != this || !texture->isReady())) return false;
  }
  ColorOutput3D& out = state_.outputs[index];
  if (out.texture.get() == texture && out.depthAndStencil == depthAndStencil && out.surface == surface &&
      out.antiAlias == antiAlias)
    return true;
  // The old targets were cleared and so hold a picture: their levels count as present from now on
  // and they can be sampled. The clear bits then start again for the new target. Below profile 3
  // only the first output is in play.
  if (out.texture && textureTargetsCleared_) {
    for (int i = 0; i < (profile_ >= 3 ? 4 : 1); ++i)
      if (state_.outputs[i].texture) state_.outputs[i].texture->markRendered(state_.outputs[i].surface);
    textureTargetsCleared_ = 0;
  }
  // The slot is emptied before the remaining checks, so a texture refused below leaves no output
  // here, while one refused above leaves the old output in place.
  out = ColorOutput3D{};
  if (!texture) return true;
  if (texture->width() == 0 || texture->height() == 0) return false;
  if (texture->type() != kTypeTexture && texture->type() != kTypeRectangleTexture &&
      texture->type() != kTypeCubeTexture)
    return false;
  out.texture = Ref<TextureResource3D>(texture);
  out.surface = surface;
  out.depthAndStencil = depthAndStencil;
  out.antiAlias = antiAlias;
  return true;
}

bool Device3D::setTextureAt(uint32_t sampler, TextureResource3D* texture, Error3D* error) {
  if (sampler >= 16) return fail(error, 2006, Error3D::kRangeError);
  // Only the index is checked here. Whether the texture belongs to this device and suits the
  // program is decided in validateDraw, so the order of the setter calls does not matter.
  state_.samplers[sampler] = Ref<TextureResource3D>(texture);
  return true;
}

bool Device3D::setSamplerStateAt(uint32_t sampler, int32_t wrap, int32_t filter, int32_t mip, Error3D* error) {
  if (sampler >= 16) return fail(error, 2006, Error3D::kRangeError);
  uint64_t& d = state_.descriptors[sampler];
  // Replaces the top twelve bits only: wrap in 52 to 55, mip in 56 to 59, filter in 60 to 63. The
  // rest of the descriptor comes from the program.
  d = (d & ~(0xFFFull << 52)) | (uint64_t(wrap & 15) << 52) | (uint64_t(mip & 15) << 56) |
      (uint64_t(filter & 15) << 60);
  return true;
}

bool Device3D::setVertexBufferAt(uint32_t index, VertexBuffer3DResource* buffer, int32_t bufferOffset,
                                 int32_t format, Error3D* error) {
  if (index >= 16) return fail(error, 2006, Error3D::kRangeError);
  VertexStream3D& s = state_.streams[index];
  // Offsets arrive in 32-bit words and are kept in bytes, held at the 32-bit limits instead of
  // wrapping: 600000000 becomes INT32_MAX. validateDraw then refuses it, as it does negative
  // offsets.
  s.byteOffset = int32_t(int64_t(bufferOffset) * 4 > INT32_MAX ? INT32_MAX
                         : int64_t(bufferOffset) * 4 < INT32_MIN ? INT32_MIN
                                                                 : bufferOffset * 4);
  s.format = buffer ? format : kFormatUnset;
  s.buffer = Ref<VertexBuffer3DResource>(buffer);
  return true;
}

// Rebuilds the 16 sampler descriptors from the fragment code. A program that is null or not ready
// leaves them as they are; its own upload calls this again once it succeeds.
void Device3D::setProgram(Program3DResource* program) {
  if (state_.program.get() != program) state_.program = Ref<Program3DResource>(program);
  if (!program || !program->isReady()) return;
  const kgal::KgalUsage& f = program->fragmentUsage();
  for (int i = 0; i < 16; ++i) {
    const uint64_t token = f.fragmentSamplers[i];
    uint64_t& d = state_.descriptors[i];
    if (descriptorType(token) != kgal::kSampler) {
      d = 0;
    } else if ((token >> 50) & 1) {  // ignore sampler: keep wrap, mip and filter set by script
      d = (token & ~(0xFFFull << 52)) | (d & (0xFFFull << 52));
    } else {
      d = token;
    }
  }
}

bool Device3D::setProgramConstants(int32_t programType, const float* values, int64_t firstRegister,
                                   int64_t numRegisters, Error3D* error) {
  if (programType != 0 && programType != 1) return false;
  const int64_t limit = programType == 0 ? kVertexRegisters : kFragmentRegisters;
  // The whole range is checked before anything is copied, so a refused call leaves all registers
  // unchanged.
  if (firstRegister < 0 || numRegisters < 0 || firstRegister + numRegisters > limit)
    return fail(error, 2006, Error3D::kRangeError);
  float(*dest)[4] = programType == 0 ? state_.vertexConstants : state_.fragmentConstants;
  // A register is four floats, 16 bytes.
  std::memcpy(dest[firstRegister], values, size_t(numRegisters) * 16);
  return true;
}

bool Device3D::setStencilActions(int32_t face, int32_t compare, int32_t depthFail, int32_t depthPassStencilFail,
                                 int32_t bothPass) {
  // Face 1 sets the front, 2 the back and 3 both; anything else is refused.
  if (face <= 0 || face > 3) return false;
  const StencilFace3D set{compare, depthFail, depthPassStencilFail, bothPass};
  if (face == 2 || face == 3) state_.backStencil = set;
  if (face == 1 || face == 3) state_.frontStencil = set;
  return true;
}

void Device3D::setStencilReferenceValue(uint32_t reference, uint32_t readMask, uint32_t writeMask) {
  state_.stencilReadMask = uint8_t(readMask);
  state_.stencilWriteMask = uint8_t(writeMask);
  // Normally the reference is masked when it is set: 0x1F with a read mask of 0x0F is kept as
  // 0x0F.
  state_.stencilReference = uint8_t(compat_.unmaskedStencilReference ? reference : reference & readMask);
}

// ---- clear, draw, present ----

bool Device3D::clear(float r, float g, float b, float a, float depth, uint32_t stencil, uint32_t mask,
                     Error3D* error) {
  if (!validateTargets(state_, error)) return false;
  state_.kind = RenderState3D::kClear;
  state_.clearColor[0] = r, state_.clearColor[1] = g, state_.clearColor[2] = b, state_.clearColor[3] = a;
  // Out-of-range values take the nearest one (a stencil of 300 is 255, not
  // its low byte).
  state_.clearDepth = std::isnan(depth) ? 0.0f : std::clamp(depth, 0.0f, 1.0f);
  state_.clearStencil = uint8_t(std::min<uint32_t>(stencil, 255));
  state_.clearMask = uint8_t(mask);
  state_.indexBuffer.reset();
  const uint32_t bits = mask & 7;
  // The bits are kept apart for textures and back buffer, so clearing one does not allow drawing
  // to the other; checkCleared reads the set that matches the target.
  if (state_.outputs[0].texture) {
    textureTargetsCleared_ |= bits;
    for (ColorOutput3D& o : state_.outputs)
      if (o.texture) o.texture->setCleared();
  } else {
    backBufferCleared_ |= bits;
  }
  if (!bits) return true;
  if (!drawState(state_)) return fail(error, 3710);
  return true;
}

bool Device3D::drawTriangles(IndexBuffer3DResource* buffer, int32_t firstIndex,
                             int32_t numTriangles, Error3D* error, int32_t numInstances,
                             bool instanced) {
  state_.kind = RenderState3D::kDraw;
  state_.instanced = instanced ? 1 : 0;
  state_.numInstances = numInstances;
  state_.indexBuffer = Ref<IndexBuffer3DResource>(buffer);
  if (!buffer) return fail(error, 3601);
  // -1 stands for the whole buffer. The division drops an incomplete last triangle: 100 indices
  // give 33.
  if (numTriangles == -1) numTriangles = int32_t(buffer->numIndices() / 3);
  state_.firstIndex = firstIndex;
  state_.numTriangles = numTriangles;
  if (!validateDraw(state_, error)) return false;
  // Tested after the validation, so a faulty setup is reported even when nothing would be visible.
  if (state_.culling == kFaceFrontAndBack || numTriangles == 0) return true;
  // Sampled videos send their newest picture first.
  for (Ref<TextureResource3D>& t : state_.samplers)
    if (t && t->type() == kTypeVideoTexture && !t->updateFrame()) return fail(error, 3710);
  if (!drawState(state_)) return fail(error, 3710);
  return true;
}

// Counts against a limit per frame; presentFrame sets the count back to 0.
bool Device3D::countDrawCall() {
  if (drawCalls_ >= kMaxDrawCalls) return false;
  ++drawCalls_;
  return true;
}

bool Device3D::presentFrame(bool errorChecking, Error3D* error) {
  // Every frame starts on the back buffer again. The references go before the purge, so the purge
  // also sees textures whose last reference was one of these.
  for (ColorOutput3D& o : state_.outputs) o = ColorOutput3D{};
  purgeDeferred(false);
  // Bit 0 is the one every target needs before it is drawn to. The refusal comes before the
  // counters change, so the frame stays open and can still be cleared and presented.
  if (!(backBufferCleared_ & 1) && errorChecking) return fail(error, 3692);
  ++presentCount_;
  present();
  drawCalls_ = 0;
  // The next frame has to clear again before it can draw.
  backBufferCleared_ = textureTargetsCleared_ = 0;
  return true;
}

// ---- validation ----

bool Device3D::validateTargets(const RenderState3D& s, Error3D* error) const {
  // A configured back buffer is required even when all drawing goes to textures.
  if (!backBuffer_.width || !backBuffer_.height) return fail(error, 3698);
  const ColorOutput3D& first = s.outputs[0];
  for (int i = 0; i < 4; ++i) {
    const ColorOutput3D& o = s.outputs[i];
    if (!o.texture) continue;
    const TextureFormatInfo* info = textureFormatInfo(o.texture->format());
    if (!info || !info->renderable) return fail(error, 3746);
    // The first output needs no comparison; the others are measured against it.
    if (i == 0) continue;
    if (profile_ < 3) return fail(error, rootVersion_ <= 29 ? 3724 : 3779);
    if (!first.texture) return fail(error, 3728);
    // All outputs must match the first in size, depth setting, antialiasing, pixel size and the
    // optimize flag. The formats themselves may differ as long as the bytes per pixel agree.
    if (o.texture->width() != first.texture->width() || o.texture->height() != first.texture->height() ||
        o.depthAndStencil != first.depthAndStencil || o.antiAlias != first.antiAlias ||
        textureFormatInfo(o.texture->format())->bytesPerBlock !=
            textureFormatInfo(first.texture->format())->bytesPerBlock ||
        o.texture->optimizeForRenderToTexture() != first.texture->optimizeForRenderToTexture())
      return fail(error, 3729);
    // One texture may serve as two outputs only with different surfaces, such as two faces of a
    // cube.
    for (int j = 0; j < i; ++j)
      if (s.outputs[j].texture.get() == o.texture.get() && s.outputs[j].surface == o.surface)
        return fail(error, 3730);
  }
  return true;
}

// Follows one of three rules: each target texture by its own cleared mark under the compatibility
// flag, all texture targets by shared bits, or the back buffer by its bits. With a depth buffer
// all three bits of the clear mask are needed (7), otherwise bit 0 alone. Below profile 3 the
// shared rule for textures is not applied.
bool Device3D::checkCleared(const RenderState3D& s, Error3D* error) const {
  if (s.outputs[0].texture && compat_.perTargetClearCheck) {
    // Once is enough: cleared earlier, or its first level uploaded.
    for (const ColorOutput3D& o : s.outputs)
      if (o.texture && !o.texture->cleared() && !o.texture->isLevelComplete(true))
        return fail(error, 3777);
    return true;
  }
  if (s.outputs[0].texture) {
    if (profile_ < 3) return true;
    const uint32_t need = s.outputs[0].depthAndStencil ? 7 : 1;
    if ((textureTargetsCleared_ & need) != need) return fail(error, 3692);
    return true;
  }
  const uint32_t need = backBuffer_.depthAndStencil ? 7 : 1;
  if ((backBufferCleared_ & need) != need) return fail(error, 3692);
  return true;
}

bool Device3D::validateReadBack(Error3D* error) const {
  return validateTargets(state_, error) && checkCleared(state_, error);
}

bool Device3D::checkSampler(uint64_t d, const TextureResource3D* t, int32_t sampler, Error3D* error) const {
  // A descriptor that is not a sampler means the fragment code does not read this unit.
  if (descriptorType(d) != kgal::kSampler) return true;
  if (!t || t->device() != this || !t->isReady()) return fail(error, 3663, Error3D::kError, {sampler});
  const uint32_t dim = descriptorDimension(d), wrap = descriptorWrap(d);
  switch (t->type()) {
    case kTypeTexture:
      if (dim != 0) return fail(error, 3754, Error3D::kError, {sampler});
      break;
    case kTypeCubeTexture:
      if (dim != 1) return fail(error, 3754, Error3D::kError, {sampler});
      // Only ordinary 2D textures may use another wrap mode; cube, rectangle and video textures
      // must clamp.
      if (wrap != kClamp) return fail(error, 3753, Error3D::kError, {sampler});
      break;
    case kTypeRectangleTexture:
      if (dim != 0) return fail(error, 3754, Error3D::kError, {sampler});
      if (wrap != kClamp) return fail(error, 3753, Error3D::kError, {sampler});
      if (descriptorMip(d) != kMipNone || descriptorBias(d) != 0)
        return fail(error, 3755, Error3D::kError, {sampler});
      break;
    case kTypeVideoTexture:
      // A cube sampler on a video fails without a message of its own.
      if (dim != 0) return false;
      if (descriptorMip(d) != kMipNone || descriptorBias(d) != 0)
        return fail(error, 3778, Error3D::kError, {sampler});
      if (wrap != kClamp) return fail(error, 3753, Error3D::kError, {sampler});
      break;
    default: return false;
  }
  // The sampler must read the texture as its format stores it (block
  // formats, one- and two-channel floats).
  if (compat_.strictTextureChecks) {
    const TextureFormatInfo* info = textureFormatInfo(t->format());
    // Without the throw flag the call fails but reports no error, so a caller must look at the
    // return value and not only at error.
    if (info && descriptorReadMode(d) != uint32_t(info->readMode))
      return compat_.throwOnSamplerFormat ? fail(error, 3763, Error3D::kError, {sampler}) : false;
  }
  return true;
}

// Checks everything a draw depends on, in a fixed order: targets, clears, program, index range,
// outputs, samplers, vertex streams, scissor. The first failure decides the error, and later steps
// rely on earlier ones having ruled out null and foreign resources.
bool Device3D::validateDraw(const RenderState3D& s, Error3D* error) const {
  if (!validateTargets(s, error)) return false;
  if (s.kind == RenderState3D::kClear) return true;
  if (!checkCleared(s, error)) return false;
  const Program3DResource* p = s.program.get();
  if (!p || p->device() != this || !p->isReady()) return fail(error, 3600);
  const IndexBuffer3DResource* ib = s.indexBuffer.get();
  if (!ib || ib->device() != this || !ib->isReady() || !ib->pending().complete()) return fail(error, 3601);
  // The unsigned casts make negative values huge, so this one comparison also turns them away: -2
  // becomes 0xFFFFFFFE.
  if (uint32_t(s.numTriangles) > 0xFFFFFF || uint32_t(s.firstIndex) > 0xFFFFFF)
    return fail(error, 3602, Error3D::kError, {s.numTriangles, s.firstIndex});
  // In 64 bits, so that the product cannot overflow. With 36 indices, 10 triangles from index 6
  // end exactly at 36 and pass; 11 would need 39.
  if (uint64_t(ib->numIndices()) < uint64_t(uint32_t(s.firstIndex)) + 3 * uint64_t(uint32_t(s.numTriangles)))
    return fail(error, 3603, Error3D::kRangeError, {s.numTriangles, s.firstIndex, ib->numIndices()});
  const kgal::KgalUsage& fu = p->fragmentUsage();
  const kgal::KgalUsage& vu = p->vertexUsage();
  for (int i = 0; i < 4; ++i) {
    const ColorOutput3D& o = s.outputs[i];
    // For outputs 1 to 3 the fragment code and the attachments must agree both ways. Output 0 is
    // exempt, as it falls back to the back buffer.
    const bool writes = fu.outputMask[i] != 0;
    if (o.texture) {
      if (o.texture->streamingLevels()) return fail(error, 3712);
      if (!writes && i > 0) return fail(error, 3774);
      for (int k = 0; k < 16; ++k)
        if (s.samplers[k].get() == o.texture.get()) return fail(error, 3604, Error3D::kError, {k});
    } else if (i > 0 && writes) {
      return fail(error, 3774);
    }
  }
  if (fu.depthOutputMask && !(s.outputs[0].texture ? s.outputs[0].depthAndStencil : backBuffer_.depthAndStencil))
    return fail(error, 3776);
  for (int k = 0; k < 16; ++k) {
    const TextureResource3D* t = s.samplers[k].get();
    if (!t) continue;
    if (t->device() != this || !t->isReady()) return fail(error, 3605, Error3D::kError, {k});
    // A texture left on a unit that neither program reads is an error, so units have to be emptied
    // when the program changes. The vertex code can only use the first four.
    if (descriptorType(fu.fragmentSamplers[k]) != kgal::kSampler &&
        !(k < 4 && descriptorType(vu.vertexSamplers[k]) == kgal::kSampler))
      return fail(error, 3697, Error3D::kError, {k});
  }
  for (int k = 0; k < 16; ++k) {
    const uint64_t d = s.descriptors[k];
    if (!checkSampler(d, s.samplers[k].get(), k, error)) return false;
    if (descriptorType(d) != kgal::kSampler) continue;
    // A streaming texture sampled without mip levels needs its first one.
    if (s.samplers[k]->streamingLevels() && descriptorMip(d) == kMipNone &&
        !s.samplers[k]->isLevelComplete(true))
      return fail(error, 3713, Error3D::kError, {k});
    // Without mip levels or bias a sampler reads only the first level, so the others may be
    // missing. Cube textures need their full set regardless.
    const bool levelZero = descriptorMip(d) == kMipNone && descriptorBias(d) == 0 && descriptorDimension(d) != 1;
    if (!s.samplers[k]->isLevelComplete(levelZero)) return fail(error, 3700, Error3D::kError, {k});
  }
  for (int k = 0; k < 16; ++k) {
    const TextureResource3D* t = s.samplers[k].get();
    if (!t || descriptorType(s.descriptors[k]) != kgal::kSampler) continue;
    // A texture bound to several units must be sampled the same way on each: the descriptor bits
    // from 24 up, which include wrap, mip and filter, have to be equal.
    for (int j = 0; j < k; ++j)
      if (s.samplers[j].get() == t && descriptorType(s.descriptors[j]) == kgal::kSampler &&
          (s.descriptors[j] >> 24) != (s.descriptors[k] >> 24))
        return fail(error, 3695, Error3D::kError, {k, j});
  }
  for (int k = 0; k < 16; ++k) {
    if (s.streams[k].buffer) {
      // Looks only at the first bound stream, which must advance per vertex; the ones after it may
      // advance per instance.
      if (s.streams[k].buffer->instancesPerElement()) return fail(error, 3792, Error3D::kError, {k});
      break;
    }
  }
  for (int k = 0; k < 16; ++k) {
    const VertexStream3D& st = s.streams[k];
    const bool read = vu.attributeMask[k] != 0;
    if (!st.buffer) {
      if (read) return fail(error, 3611, Error3D::kError, {k});
      continue;
    }
    if (!read) return fail(error, 3607, Error3D::kError, {k});
    const VertexBuffer3DResource* vb = st.buffer.get();
    if (vb->device() != this || !vb->isReady() || !vb->pending().complete())
      return fail(error, 3608, Error3D::kError, {k});
    // The largest index must name an existing vertex: an index of 99 needs at least 100 vertices.
    if (!vb->instancesPerElement() && vb->numVertices() <= ib->maxIndex())
      return fail(error, 3609, Error3D::kRangeError, {k});
    // An instanced buffer has to last for all instances: 10 elements at 4 instances each cover 40.
    // A negative instance count is taken as 0.
    if (vb->instancesPerElement() && uint64_t(vb->numVertices()) * vb->instancesPerElement() <
                                         uint64_t(uint32_t(std::max(s.numInstances, 0))))
      return fail(error, 3785, Error3D::kError, {k});
    const int64_t size = vertexFormatBytes(st.format);
    // An attribute must end within its vertex. With 5 words, 20 bytes, three floats at byte 8 end
    // at 20 and pass; at byte 12 they would end at 24.
    if (st.byteOffset < 0 || size + st.byteOffset > int64_t(vb->data32PerVertex()) * 4)
      return fail(error, 3610, Error3D::kRangeError, {k});
  }
  const int32_t* sc = s.scissor;
  // A scissor without a positive size is not tested. Any other must overlap the target by at least
  // one pixel; the sums are in 64 bits so that large values cannot wrap.
  if (sc[2] > 0 && sc[3] > 0) {
    const int64_t tw = s.outputs[0].texture ? s.outputs[0].texture->width() : backBuffer_.width;
    const int64_t th = s.outputs[0].texture ? s.outputs[0].texture->height() : backBuffer_.height;
    if (!(int64_t(sc[0]) + sc[2] > 0 && sc[0] < tw && int64_t(sc[1]) + sc[3] > 0 && sc[1] < th))
      return fail(error, 3706);
  }
  return true;
}

// ---- null device ----

namespace {

// Reports success without keeping anything, so level tracking, memory limits and draw checks
// behave as usual with nothing behind them.
class NullTexture final : public TextureResource3D {
 public:
  NullTexture(Device3D* d, int32_t type, uint32_t w, uint32_t h, uint32_t f, bool o, uint32_t s)
      : TextureResource3D(d, type, w, h, f, o, s) {}

 protected:
  bool storeLevel(int32_t, int32_t, uint32_t, uint32_t, const uint32_t*) override { return true; }
  bool storeRawLevel(int32_t, int32_t, uint32_t, uint32_t, const uint8_t*) override { return true; }
};

class NullProgram final : public Program3DResource {
 public:
  explicit NullProgram(Device3D* d) : Program3DResource(d) {}

 protected:
  // Accepts any pair that passed the checks in Program3DResource::upload and leaves the report
  // untouched.
  bool link(const uint8_t*, size_t, const uint8_t*, size_t, kgal::KgalErrorReport&) override {
    return true;
  }
};

class NullIndexBuffer final : public IndexBuffer3DResource {
 public:
  NullIndexBuffer(Device3D* d, uint32_t n, int32_t usage) : IndexBuffer3DResource(d, n, usage) {}

 protected:
  bool storeIndices(uint32_t, const uint16_t*, uint32_t) override { return true; }
};

class NullVertexBuffer final : public VertexBuffer3DResource {
 public:
  NullVertexBuffer(Device3D* d, uint32_t n, uint32_t data32, int32_t usage, uint32_t instances)
      : VertexBuffer3DResource(d, n, data32, usage, instances) {}

 protected:
  bool storeVertices(uint32_t, const float*, uint32_t) override { return true; }
};

}  // namespace

NullDevice3D::NullDevice3D(bool invalid, int32_t profile) : Device3D(profile, 0), invalid_(invalid) {}
// Shuts down while this class is still whole; the base destructor then finds the work done.
NullDevice3D::~NullDevice3D() { shutdown(); }

bool NullDevice3D::drawToPixels(uint32_t* bgra) {
  // An ordinary null device leaves the caller's pixels untouched and still reports success.
  if (!invalid_) return true;
  // The same pattern on every call: rows of one green value each.
  uint32_t seed = 0;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (uint32_t y = 0; y < backBufferHeight(); ++y) {
    // The shift puts the value in the green byte, with the other bytes 0. The first row is always
    // 0, because the first seed is 12345 and nothing of it remains after the shift by 16.
    const uint32_t v = (next() & 0xFF) << 8;
    std::fill_n(bgra + size_t(y) * backBufferWidth(), backBufferWidth(), v);
  }
  return true;
}

TextureResource3D* NullDevice3D::makeTexture(int32_t type, uint32_t width, uint32_t height, uint32_t format,
                                             bool optimize, uint32_t streaming) {
  // createVideoTexture turns the null into error 3684.
  if (type == kTypeVideoTexture) return nullptr;  // nothing to show a video on
  // A bad_alloc thrown here, or in the three functions below, is caught by the create functions
  // and becomes a failed creation.
  return new NullTexture(this, type, width, height, format, optimize, streaming);
}
Program3DResource* NullDevice3D::makeProgram() { return new NullProgram(this); }
IndexBuffer3DResource* NullDevice3D::makeIndexBuffer(uint32_t numIndices, int32_t usage) {
  return new NullIndexBuffer(this, numIndices, usage);
}
VertexBuffer3DResource* NullDevice3D::makeVertexBuffer(uint32_t numVertices, uint32_t data32, int32_t usage,
                                                       uint32_t instances) {
  return new NullVertexBuffer(this, numVertices, data32, usage, instances);
}

}  // namespace tq::gpu3d
