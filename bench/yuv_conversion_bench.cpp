// A stream picture onto the GL stage, per picture, on llvmpipe:
// - BM_TablesThenRgba: the path pictures took before planes went to the
//   stage: converted through the tables into 32-bit pixels, copied into
//   the plane's image, swizzled into R G B A rows and uploaded as a frame
//   texture;
// - BM_PlanesOnGpu: the path now: the planes copied into the shared
//   picture (the stream's SharedYuvPicture), then YuvConversion (three plane uploads, the terms' lookup
//   texture, one quad into the target, whose storage is kept from the
//   picture before, as the renderer keeps its video texture).
// Argument: the picture's height (16:9). Each iteration ends with glFinish
// (real time is the whole work, llvmpipe's threads included); CPU time is
// the calling thread's, which is what the player's thread pays, and in the
// "_process" rows the whole process's.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/codecs/yuv_converter.h"
#include "media/stream/stream_display.h"
#include "render/gles/gl_api.h"
#include "render/gles/yuv_conversion.h"
#include "standin/eagl/eagl.h"

namespace tq::gles::bench_yuv_conversion {
namespace {

struct Context {
  standin::Ref<standin::eagl::EAGLContext> context;
  bool ok = false;
  Context() {
    context = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    ok = context && standin::eagl::EAGLContext::setCurrentContext(context.get());
  }
};

Context& context() {
  static Context c;
  return c;
}

// A picture's planes as a decoder leaves them (rows padded to 64 bytes).
struct DecodedPlanes {
  int32_t w, h, yStride, uvStride;
  std::vector<uint8_t> y, u, v;
  explicit DecodedPlanes(int32_t height) : w(height * 16 / 9 & ~1), h(height) {
    yStride = (w + 63) & ~63, uvStride = ((w + 1) / 2 + 63) & ~63;
    y.resize(size_t(yStride) * size_t(h));
    u.resize(size_t(uvStride) * size_t((h + 1) / 2));
    v.resize(u.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7 + i / 997);
    for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(i * 3), v[i] = uint8_t(255 - i * 5);
  }
};

void BM_TablesThenRgba(benchmark::State& state) {
  if (!context().ok) return state.SkipWithError("no GL");
  const DecodedPlanes d(int32_t(state.range(0)));
  YuvConverter* c = yuvConverterCreate(0, false);
  std::vector<uint32_t> shown(size_t(d.w) * size_t(d.h)), image(shown.size());
  std::vector<uint8_t> rgba(shown.size() * 4);
  const GlApi& gl = GlApi::real();
  for (auto _ : state) {
    RgbImageDesc out;
    out.width = d.w, out.rows = d.h, out.stride = d.w * 4;
    out.pixels = reinterpret_cast<uint8_t*>(shown.data());
    yuv420ToArgbRows(c, d.w, d.h, d.yStride, d.uvStride, d.y.data(), d.u.data(), d.v.data(), out);
    std::memcpy(image.data(), shown.data(), shown.size() * 4);
    for (size_t i = 0; i < image.size(); ++i) {
      const uint32_t p = image[i];
      uint8_t* o = rgba.data() + 4 * i;
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
    }
    GLuint t = 0;
    gl.genTextures(1, &t);
    gl.bindTexture(kGlTexture2D, t);
    gl.pixelStorei(kGlUnpackAlignment, 1);
    gl.texImage2D(kGlTexture2D, 0, GLint(kGlRgba), d.w, d.h, 0, kGlRgba, kGlUnsignedByte, rgba.data());
    glFinish();
    gl.deleteTextures(1, &t);
  }
  yuvConverterDestroy(c);
}

void BM_PlanesOnGpu(benchmark::State& state) {
  if (!context().ok) return state.SkipWithError("no GL");
  const DecodedPlanes d(int32_t(state.range(0)));
  stream::SharedYuvPicture picture;
  YuvFrame f;
  f.width = d.w, f.height = d.h;
  f.y = d.y.data(), f.u = d.u.data(), f.v = d.v.data();
  f.yStride = d.yStride, f.uvStride = d.uvStride;
  const GlApi& gl = GlApi::real();
  YuvConversion conversion(gl, true);
  // One target kept, as the renderer and the video textures keep theirs.
  GLuint t = 0;
  gl.genTextures(1, &t);
  bool sized = false;
  for (auto _ : state) {
    picture.copyFrom(f);
    if (conversion.convert(picture, t, 16384, sized) != YuvConversion::kDone) state.SkipWithError("refused");
    sized = true;
    glFinish();
  }
  gl.deleteTextures(1, &t);
}

BENCHMARK(BM_TablesThenRgba)->Arg(360)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanesOnGpu)->Arg(360)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same with the whole process's CPU time (llvmpipe's threads too).
BENCHMARK(BM_TablesThenRgba)->Name("BM_TablesThenRgba_process")->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PlanesOnGpu)->Name("BM_PlanesOnGpu_process")->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
}  // namespace tq::gles::bench_yuv_conversion
