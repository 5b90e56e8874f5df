// A cached image's filters on the GPU: the painted image goes up as a
// texture, the renderer runs the whole chain through its filter programs
// into a layer of the filtered image's size, and the result comes back as
// the cache's filtered image, composited each frame as the software
// result is. An object with any filter the GPU does not draw (a shader, a
// displacement map whose map passes the texture limit) is filtered in
// software, all of its chain.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/numeric/double_to_int.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/gpu_filters.h"
#include "render/pixels/software_pixel_buffer.h"
#include "stage/render/stage_root.h"

namespace tq {

bool StageRoot::gpuFilterChain(const NodeFilterList& list, PixelBuffer& content, int64_t ox, int64_t oy, int64_t fw,
                               int64_t fh, double scaleX, double scaleY, std::unique_ptr<PixelBuffer>& out) {
  auto& gpu = *static_cast<gles::GLRenderer*>(gpuFilters_);
  const int32_t w = content.width(), h = content.height();
  const int64_t limit = std::min<int64_t>(gpu.maxTextureSize() > 0 ? gpu.maxTextureSize() : 16384, 16384);
  // The renderer's pass textures grow to the largest pass and stay: past
  // 16 million pixels the chain runs in software (whose buffers go with
  // the image).
  constexpr int64_t kMaxArea = int64_t(1) << 24;
  if (list.filters.empty() || w <= 0 || h <= 0 || fw <= 0 || fh <= 0 || fw > limit || fh > limit || w > limit ||
      h > limit || fw * fh > kMaxArea)
    return false;
  std::vector<std::unique_ptr<gles::GpuFilterProgram>> programs;
  std::vector<gles::GpuFilterProgram*> chain;
  for (const auto& f : list.filters) {
    GpuFilterParams params;
    if (!f || !f->gpuParams(params)) return false;
    // The map goes up at the object's scale (the software filter's scaled
    // copy): past the texture limit or the pass area it stays in software.
    const int64_t mw = numeric::saturatingDoubleToInt32(scaleX * params.mapWidth + 0.99);
    const int64_t mh = numeric::saturatingDoubleToInt32(scaleY * params.mapHeight + 0.99);
    if (params.mapWidth > limit || params.mapHeight > limit || mw > limit || mh > limit ||
        mw * mh > kMaxArea)
      return false;
    std::unique_ptr<gles::GpuFilterProgram> program = gles::createFilterProgram(params);
    if (!program) return false;
    chain.push_back(program.get());
    programs.push_back(std::move(program));
  }
  // Premultiplied words (A R G B) to R G B A bytes, rows top first.
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  if (!content.lock(nullptr, 0)) return false;
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(content.bits() + int64_t(y) * content.rowBytes());
    uint8_t* o = rgba.data() + size_t(y) * size_t(w) * 4;
    for (int32_t x = 0; x < w; ++x, o += 4) {
      const uint32_t p = row[x];
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
    }
  }
  content.unlock(0);
  const gles::GLuint texture = gpu.frameTexture(w, h, rgba.data());
  if (!texture || !gpu.pushLayer(int32_t(fw), int32_t(fh))) return false;
  // The painted image lies at (-ox, -oy) of the filtered one.
  gles::FloatRect dest{float(-ox), float(-oy), float(-ox + w), float(-oy + h)};
  const bool ok = gpu.applyFilters({texture, w, h}, SRECT{0, w, 0, h}, dest, chain, gles::LayerComposite{},
                                   float(scaleX), float(scaleY));
  std::vector<uint8_t> pixels;
  if (ok) {
    pixels.resize(size_t(fw) * size_t(fh) * 4);
    gpu.readTargetRows(SRECT{0, int32_t(fw), 0, int32_t(fh)}, pixels.data());
  }
  gpu.popLayer(false);
  if (!ok) return false;
  auto result = std::make_unique<SoftwarePixelBuffer>(surface_->rasterizer().host()->pixelLockOwner(), int32_t(fw),
                                                      int32_t(fh), PixelBuffer::k32BitAlpha, 0);
  if (!result->isValid() || !result->lock(nullptr, 0)) return false;
  for (int64_t y = 0; y < fh; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(result->bits() + y * result->rowBytes());
    const uint8_t* p = pixels.data() + size_t(y) * size_t(fw) * 4;
    for (int64_t x = 0; x < fw; ++x, p += 4)
      row[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  result->unlock(0);
  out = std::move(result);
  ++gpuFilterChains_;
  return true;
}

}  // namespace tq
