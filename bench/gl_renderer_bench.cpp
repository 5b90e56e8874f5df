// The GL renderer's CPU cost per draw beside a minimal raw-GLES loop that
// issues the same draws (the same program, vertices and stencil passes),
// on llvmpipe into a 1280x800 framebuffer with depth-stencil:
// - BM_RendererFills: 200 stencil-then-cover fills through GLRenderer
//   (state cache, program look-up and uniforms per cover);
// - BM_RawFills: the same 200 fills as bare GL calls, state set once;
// - BM_RendererPolygons / BM_RawPolygons: 200 direct convex draws;
// - BM_SceneSoftware / BM_SceneGl (argument: 0 solids, 1 radial
//   gradients): a 1280x800 frame of 300 overlapping parallelograms at the
//   stage's factor 4, painted by the rasterizer into memory beside the same
//   edge and fill lists drawn by the stencil shape drawer into a
//   framebuffer of 4 samples (the GPU context's default) or none (second
//   argument), glFinish included;
// - BM_TrianglesAsMesh / BM_TrianglesStencilled: 2,000 textured triangles
//   (one bitmap fill each, as the drawing code makes them) through the
//   stencil shape drawer, which draws the run as one mesh, beside the same
//   fills stencilled and covered one by one (each path gathered from the
//   whole edge list, as the drawer did before).
// - BM_GlyphsThroughAtlas / BM_GlyphsStencilled: 5,000 ring-shaped
//   glyphs (16 distinct sizes, 10 to 25 pixels) in one frame: their
//   coverage images drawn as quads of the glyph atlas cache (uploaded in
//   the first frame, then drawn from the atlas), beside the same rings'
//   outlines (two 24-sided contours, even-odd) stencilled and covered one
//   by one, as static text outlines are drawn without the atlas.
// - BM_DeviceTextWarm_Gpu / BM_DeviceTextWarm_Cairo: 50 lines of
//   DejaVu Sans at 16 pixels (40 characters each, every line its own text)
//   drawn warm: through each run's device text cache (rendered and
//   uploaded in the first frame, then one tinted quad a line), beside
//   cairo_show_glyphs of the same glyphs at the same pen positions into a
//   1280 x 800 image surface (cairo's glyph cache warm too). The GPU row
//   with argument 0 is the frame alone.
// - BM_MeshShapes (argument: 0 GL buffers kept on the meshes, 1 client
//   memory): 500 cached shape meshes (a disc of four curves with a thick
//   solid line round it) drawn in one frame at their own translations, the
//   meshes built and flattened once, before the timed frames.
// Each iteration ends with glFinish, so the rows are real time of the
// whole work; compare CPU time (the calling thread) for the renderer's
// overhead. llvmpipe does the GPU's work on CPU threads of its own.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "render/gles/device_text_cache.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/glyph_atlas.h"
#include "surface/image/bitmap_image.h"
#include "render/raster/raster_test_host.h"
#include "render/gles/shader_programs.h"
#include "render/gles/shape_mesh_draw.h"
#include "render/gles/stencil_shape_drawer.h"
#include "standin/eagl/eagl.h"

namespace tq::gles::bench_gl_renderer {
namespace {

constexpr int kW = 1280, kH = 800, kDraws = 200;

struct Frame {
  standin::Ref<standin::eagl::EAGLContext> context;
  GLuint fbo = 0, rb[2] = {};
  bool ok = false;
  Frame() {
    context = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (!context || !standin::eagl::EAGLContext::setCurrentContext(context.get())) return;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(2, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, kGlRgba8, kW, kH);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, kGlDepth24Stencil8, kW, kH);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, kGlDepthStencilAttachment, GL_RENDERBUFFER, rb[1]);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  ~Frame() {
    if (!context) return;
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(2, rb);
    standin::eagl::EAGLContext::setCurrentContext(nullptr);
  }
};

// Small squares over the frame (raster units = pixels here).
StencilPath square(int i) {
  const float x = float((i * 97) % (kW - 40)), y = float((i * 57) % (kH - 40));
  StencilPath p;
  p.addTriangle(x, y, x + 32, y, x + 32, y + 32);
  p.addTriangle(x, y, x + 32, y + 32, x, y + 32);
  return p;
}

void BM_RendererFills(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  GLRenderer r(GlApi::real());
  std::vector<StencilPath> paths;
  for (int i = 0; i < kDraws; ++i) paths.push_back(square(i));
  CoverPaint paint;
  paint.color[0] = 0.5f, paint.color[3] = 1;
  for (auto _ : state) {
    r.beginFrame({f.fbo, kW, kH}, 1);
    r.clear(1, 1, 1, 1);
    for (const StencilPath& p : paths) r.fillPath(p, paint);
    r.endFrame();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RendererFills)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The raw loop: one program, the uniforms loaded once, the stencil state
// switched per pass as any stencil-then-cover needs.
struct RawProgram {
  std::unique_ptr<glsl::GLProgram> program;
  explicit RawProgram() : program(linkProgram(programSource({kFamilySolid, 0, 99, {}}, {}))) {
    if (!program || !program->use()) return;
    const float view[4] = {2.0f / kW, -2.0f / kH, -1, 1}, model[4] = {1, 0, 0, 1}, offset[4] = {0, 0, 0, 1};
    const float colour[4] = {0.5f, 0, 0, 1};
    program->setUniform4fv("u_viewTransform", view, 1);
    program->setUniform4fv("u_modelTransform", model, 1);
    program->setUniform4fv("u_modelOffset", offset, 1);
    program->setUniform1f("u_screenDepth", 0);
    program->setUniform4fv("u_solidColor", colour, 1);
  }
};

void BM_RawFills(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  RawProgram raw;
  if (!raw.program) return state.SkipWithError("no program");
  std::vector<StencilPath> paths;
  for (int i = 0; i < kDraws; ++i) paths.push_back(square(i));
  glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
  glViewport(0, 0, kW, kH);
  glEnable(GL_STENCIL_TEST);
  glEnableVertexAttribArray(0);
  for (auto _ : state) {
    glClearColor(1, 1, 1, 1);
    glClearStencil(0);
    glStencilMask(0xff);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (const StencilPath& p : paths) {
      glStencilFunc(GL_EQUAL, 0, 0xf0);
      glStencilMask(0x01);
      glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
      glColorMask(0, 0, 0, 0);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, p.triangles.data());
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(p.triangles.size() / 2));
      glStencilFunc(GL_NOTEQUAL, 0, 0x0f);
      glStencilMask(0x0f);
      glStencilOp(GL_KEEP, GL_KEEP, GL_ZERO);
      glColorMask(1, 1, 1, 1);
      const float quad[12] = {p.xmin, p.ymin, p.xmax, p.ymin, p.xmin, p.ymax,
                              p.xmax, p.ymin, p.xmax, p.ymax, p.xmin, p.ymax};
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
      glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RawFills)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RendererPolygons(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  GLRenderer r(GlApi::real());
  CoverPaint paint;
  paint.color[0] = 0.5f, paint.color[3] = 1;
  for (auto _ : state) {
    r.beginFrame({f.fbo, kW, kH}, 1);
    r.clear(1, 1, 1, 1);
    for (int i = 0; i < kDraws; ++i) {
      const StencilPath p = square(i);
      const float quad[8] = {p.xmin, p.ymin, p.xmax, p.ymin, p.xmax, p.ymax, p.xmin, p.ymax};
      r.drawPolygon(quad, 4, paint);
    }
    r.endFrame();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RendererPolygons)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RawPolygons(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  RawProgram raw;
  if (!raw.program) return state.SkipWithError("no program");
  glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
  glViewport(0, 0, kW, kH);
  glEnableVertexAttribArray(0);
  for (auto _ : state) {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (int i = 0; i < kDraws; ++i) {
      const StencilPath p = square(i);
      // The fan the renderer draws: two triangles.
      const float fan[12] = {p.xmin, p.ymin, p.xmax, p.ymin, p.xmax, p.ymax,
                             p.xmin, p.ymin, p.xmax, p.ymax, p.xmin, p.ymax};
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, fan);
      glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RawPolygons)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- a frame per scene, the GPU beside the rasterizer ----

constexpr int kFactor = 4, kShapes = 300;

// Overlapping parallelograms (two sloped edges each), solid or radial.
struct ShapeScene {
  std::vector<FillSource> fills = std::vector<FillSource>(kShapes);
  std::vector<RasterEdge> edges = std::vector<RasterEdge>(2 * kShapes);
  explicit ShapeScene(bool gradients) {
    for (int i = 0; i < kShapes; ++i) {
      FillSource& f = fills[size_t(i)];
      const int32_t x = (i * 97) % (kW - 200), y = (i * 57) % (kH - 140), w = 160, h = 120;
      if (gradients) {
        tq::GradientRecord g;
        g.count = 2;
        g.ratios[1] = 255;
        g.colors[0] = 0xff000000u | uint32_t(i * 2654435761u >> 8);
        g.colors[1] = 0xff202020u;
        f.setGradient(nullptr, false, 0, 0, MATRIX{}, g);
        // Raster units (1/256) onto the gradient square, radius 80 pixels.
        const double k = 4194304.0 / (80.0 * kFactor * 256.0);
        MATRIX& inv = f.gradientData()->inverse;
        inv.a = inv.d = int32_t(k * 65536);
        inv.tx = int32_t(-k * (x + 90) * kFactor * 256);
        inv.ty = int32_t(-k * (y + 60) * kFactor * 256);
      } else {
        const uint32_t c = i * 2654435761u;
        f.setSolid(nullptr, int(c >> 24), int((c >> 16) & 255), int((c >> 8) & 255), 255);
      }
      RasterEdge& left = edges[size_t(2 * i)];
      RasterEdge& right = edges[size_t(2 * i + 1)];
      left.setLine(x * kFactor, y * kFactor, (x + 30) * kFactor, (y + h) * kFactor);
      right.setLine((x + w + 30) * kFactor, (y + h) * kFactor, (x + w) * kFactor, y * kFactor);
      left.next = &right;
      for (RasterEdge* e : {&left, &right}) e->rule = kRuleNonZero, e->fill0 = &f;
    }
  }
};

void BM_SceneSoftware(benchmark::State& state) {
  TestRasterHost host(1);
  MemoryPixelBuffer buffer(&host, kW, kH, 2);
  Rasterizer r(&host);
  r.attach(&buffer, nullptr, kFactor);
  r.setQualityFlags(1);
  ShapeScene scene(state.range(0) != 0);
  for (auto _ : state) {
    r.reset();
    r.addBackground(255, 255, 255, false, nullptr, 0);
    for (int i = 0; i < kShapes; ++i) {
      FillSource& f = scene.fills[size_t(i)];
      scene.edges[size_t(2 * i)].next = &scene.edges[size_t(2 * i + 1)];
      f.release();
      f.prepare(&r);
      r.addShape(&scene.edges[size_t(2 * i)], &f, nullptr, nullptr);
    }
    r.flush();
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
}
BENCHMARK(BM_SceneSoftware)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SceneGl(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  const GlApi& gl = GlApi::real();
  // A framebuffer of 4 samples (as the GPU display context draws into) or 0.
  GLuint fbo = 0, rb[2] = {};
  gl.genFramebuffers(1, &fbo);
  gl.bindFramebuffer(kGlFramebuffer, fbo);
  gl.genRenderbuffers(2, rb);
  gl.bindRenderbuffer(kGlRenderbuffer, rb[0]);
  const int32_t samples = int32_t(state.range(1));
  gl.renderbufferStorageMultisample(kGlRenderbuffer, samples, kGlRgba8, kW, kH);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, rb[0]);
  gl.bindRenderbuffer(kGlRenderbuffer, rb[1]);
  gl.renderbufferStorageMultisample(kGlRenderbuffer, samples, kGlDepth24Stencil8, kW, kH);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlDepthStencilAttachment, kGlRenderbuffer, rb[1]);
  GLRenderer r(gl);
  ShapeScene scene(state.range(0) != 0);
  for (auto _ : state) {
    r.beginFrame({fbo, kW, kH, samples}, kFactor);
    r.clear(1, 1, 1, 1);
    StencilShapeDrawer drawer(r, kFactor, true, true);
    for (int i = 0; i < kShapes; ++i) {
      scene.fills[size_t(i)].nextFill = nullptr;
      drawer.drawShape(&scene.edges[size_t(2 * i)], &scene.fills[size_t(i)]);
    }
    r.endFrame();
    glFinish();
  }
  gl.deleteFramebuffers(1, &fbo);
  gl.deleteRenderbuffers(2, rb);
  state.SetItemsProcessed(state.iterations() * kShapes);
}
BENCHMARK(BM_SceneGl)->Args({0, 4})->Args({1, 4})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Textured triangles as the drawing code leaves them: a fill and three
// edges per triangle, over one image.
struct TriangleScene {
  static constexpr int kTriangles = 2000;
  BitmapImage image;
  std::vector<FillSource> fills = std::vector<FillSource>(kTriangles);
  std::vector<RasterEdge> edges = std::vector<RasterEdge>(3 * kTriangles);
  TriangleScene() {
    image.create(BitmapImage::kArgb32, 64, 64, nullptr, false, true);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        reinterpret_cast<uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()))[x] =
            0xff000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8;
    for (int i = 0; i < kTriangles; ++i) {
      FillSource& f = fills[size_t(i)];
      f.setBitmap(nullptr, &image, MATRIX{}, false, false);
      BitmapFillData* d = f.bitmapData();
      d->inverse = MATRIX{};
      d->inverse.tx = -(i % 7) * 65536;
      d->translateX = d->translateY = 0;
      f.orderKey = uint32_t(i + 1);
      f.nextFill = i + 1 < kTriangles ? &fills[size_t(i + 1)] : nullptr;
      const int32_t x = (i * 37) % (kW - 40), y = (i * 23) % (kH - 40);
      const int32_t px[3] = {x, x + 32, x + 8}, py[3] = {y, y + 6, y + 30};
      for (int j = 0; j < 3; ++j) {
        RasterEdge& e = edges[size_t(3 * i + j)];
        e.setLine(px[j], py[j], px[(j + 1) % 3], py[(j + 1) % 3]);
        e.rule = kRuleEvenOdd;
        e.fill0 = &f;
        e.next = 3 * i + j + 1 < 3 * kTriangles ? &edges[size_t(3 * i + j + 1)] : nullptr;
      }
    }
  }
};

// Frames of the scene, each drawn by draw(renderer, scene).
template <typename Draw>
void triangleFrames(benchmark::State& state, Draw draw) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  GLRenderer r(GlApi::real());
  TriangleScene scene;
  for (auto _ : state) {
    r.beginFrame({f.fbo, kW, kH}, 1);
    r.clear(1, 1, 1, 1);
    draw(r, scene);
    r.endFrame();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * TriangleScene::kTriangles);
}

void BM_TrianglesAsMesh(benchmark::State& state) {
  triangleFrames(state, [](GLRenderer& r, TriangleScene& scene) {
    StencilShapeDrawer drawer(r, 1, false, true);
    drawer.drawShape(scene.edges.data(), scene.fills.data());
  });
}
BENCHMARK(BM_TrianglesAsMesh)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_TrianglesStencilled(benchmark::State& state) {
  triangleFrames(state, [](GLRenderer& r, TriangleScene& scene) {
    NamedTexture texture;
    texture.name = r.keptTexture(scene.image);
    texture.width = texture.height = 64;
    for (const FillSource& fill : scene.fills) {
      CoverPaint paint;
      paint.kind = CoverPaint::kBitmap;
      paint.texture = &texture;
      paint.tx = double(fill.bitmapData()->inverse.tx) / 65536.0;
      r.fillPath(StencilShapeDrawer::pathOf(scene.edges.data(), &fill, 1.0f / 256.0f), paint);
    }
  });
}
BENCHMARK(BM_TrianglesStencilled)->Unit(benchmark::kMillisecond)->MinTime(1.0);

constexpr int kGlyphs = 5000, kSizes = 16;

// The ring of glyph i: its size, place and outline (a fan from the centre
// to each contour; even-odd leaves the hole clear).
int ringSize(int i) { return 10 + i % kSizes; }
void ringPlace(int i, float& x, float& y) {
  x = float((i * 29) % (kW - 30)), y = float(((i / 44) * 17) % (kH - 30));
}
StencilPath ringPath(int i) {
  float x, y;
  ringPlace(i, x, y);
  const float r = float(ringSize(i)) / 2, cx = x + r, cy = y + r;
  StencilPath p;
  for (float radius : {r, r * 0.55f})
    for (int k = 0; k < 24; ++k) {
      const float a0 = float(k) * 6.2831853f / 24, a1 = float(k + 1) * 6.2831853f / 24;
      p.addTriangle(cx, cy, cx + radius * std::cos(a0), cy + radius * std::sin(a0), cx + radius * std::cos(a1),
                    cy + radius * std::sin(a1));
    }
  return p;
}
// Its coverage: 1 between the two radii (by pixel centre).
GlyphImage* ringImage(int size) {
  std::vector<uint8_t> px(size_t(size) * size_t(size));
  const float r = float(size) / 2;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float d = std::hypot(float(x) + 0.5f - r, float(y) + 0.5f - r);
      px[size_t(y) * size_t(size) + size_t(x)] = d <= r && d >= r * 0.55f ? 255 : 0;
    }
  return new OwnedGlyphImage(GlyphImage::kGrey, size, size, std::move(px));
}

void BM_GlyphsThroughAtlas(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  GLRenderer r(GlApi::real());
  std::vector<GlyphImage*> images;
  for (int s = 0; s < kSizes; ++s) images.push_back(ringImage(10 + s));
  for (auto _ : state) {
    r.beginFrame({f.fbo, kW, kH}, 1);
    r.clear(1, 1, 1, 1);
    GlyphAtlasCache& atlas = r.glyphAtlas();
    for (int i = 0; i < kGlyphs; ++i) {
      float x, y;
      ringPlace(i, x, y);
      const float size = float(ringSize(i));
      const float rect[4] = {x, x + size, y, y + size};
      atlas.drawGlyph(images[size_t(i % kSizes)], rect, 0xFF202080u);
    }
    atlas.flush();
    r.endFrame();
    glFinish();
  }
  for (GlyphImage* g : images) g->release();
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_GlyphsThroughAtlas)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_GlyphsStencilled(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  GLRenderer r(GlApi::real());
  std::vector<StencilPath> paths;
  for (int i = 0; i < kGlyphs; ++i) paths.push_back(ringPath(i));
  CoverPaint paint;
  paint.color[0] = 0.125f, paint.color[1] = 0.125f, paint.color[2] = 0.5f, paint.color[3] = 1;
  for (auto _ : state) {
    r.beginFrame({f.fbo, kW, kH}, 1);
    r.clear(1, 1, 1, 1);
    for (const StencilPath& p : paths) r.fillPath(p, paint);
    r.endFrame();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_GlyphsStencilled)->Unit(benchmark::kMillisecond)->MinTime(1.0);


constexpr const char* kDeviceTextFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kTextLines = 50, kTextChars = 40, kTextPixels = 16;

struct TextFace {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  TextFace() {
    FT_Init_FreeType(&lib);
    if (FT_New_Face(lib, kDeviceTextFont, 0, &face)) face = nullptr;
    if (face) FT_Set_Pixel_Sizes(face, 0, kTextPixels);
  }
  ~TextFace() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
};

// Line i's characters: printable ASCII, distinct for every line.
std::vector<DeviceTextChar> textLine(int i) {
  std::vector<DeviceTextChar> line;
  for (int k = 0; k < kTextChars; ++k) line.push_back({uint16_t(33 + (i * 7 + k * 13) % 94), {}});
  return line;
}

// The platform font code's side of a run: the face's advances, read once
// (the cache measures the run at every draw, as a warm platform font
// answers from its glyph cache; cairo's pens are laid out once too), and
// coverage rendered by FreeType (the device's own drawing; on warm frames
// the cache never asks for it).
struct FaceRun final : DeviceTextRun {
  FT_Face face;
  float advances[128] = {};
  explicit FaceRun(FT_Face f) : face(f) {
    for (uint16_t c = 0; c < 128; ++c) {
      FT_Load_Char(face, c, FT_LOAD_NO_HINTING);
      advances[c] = float(face->glyph->advance.x) / 64.0f;
    }
  }
  float measure(const DeviceTextChar* chars, int32_t count) override {
    float w = 0;
    for (int32_t k = 0; k < count; ++k) w += chars[k].code < 128 ? advances[chars[k].code] : 0.0f;
    return w;
  }
  void metrics(int32_t& ascent, int32_t& descent, int32_t& points) override {
    ascent = int32_t(face->size->metrics.ascender >> 6);
    descent = int32_t(-face->size->metrics.descender >> 6);
    points = kTextPixels;
  }
  void drawText(DeviceTextBitmap& b, int32_t x, int32_t y, const DeviceTextChar* chars, int32_t count,
                uint32_t argb) override {
    float pen = float(x);
    for (int32_t k = 0; k < count; ++k) {
      FT_Load_Char(face, chars[k].code, FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
      const FT_GlyphSlot g = face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const int px = int(pen) + g->bitmap_left + int(col), py = y - g->bitmap_top + int(row);
          if (px < 0 || py < 0 || px >= b.width || py >= b.height) continue;
          const uint8_t a = g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col];
          uint8_t* p = b.bits + py * b.rowBytes + px * 4;
          for (int c = 0; c < 4; ++c) p[c] = uint8_t(((argb >> (8 * c)) & 0xFF) * a / 255);
        }
      pen += float(g->advance.x) / 64.0f;
    }
  }
  DeviceTextColorTransform colorTransform() const override { return {}; }
  void setColorTransform(const DeviceTextColorTransform&) override {}
};

void BM_DeviceTextWarm_Gpu(benchmark::State& state) {
  TextFace ft;
  if (!ft.face) return state.SkipWithError("DejaVu Sans is not installed");
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  GLRenderer r(GlApi::real());
  DeviceFontRecord record{"DejaVu Sans", "DejaVu Sans", 0, kTextPixels};
  DeviceFontContext context{&record, 1};
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
  DeviceTextBitmap bitmap;
  bitmap.format = 1, bitmap.width = kW, bitmap.height = kH, bitmap.bits = pixels.data(), bitmap.rowBytes = kW * 4;
  bitmap.seal();
  std::vector<std::unique_ptr<FaceRun>> runs;
  std::vector<std::vector<DeviceTextChar>> lines;
  for (int i = 0; i < kTextLines; ++i) {
    runs.push_back(std::make_unique<FaceRun>(ft.face));
    runs.back()->cache = new DeviceTextCache(runs.back().get(), &context, &r);
    lines.push_back(textLine(i));
  }
  const DeviceTextRect whole{0, 0, kW, kH};
  for (auto _ : state) {
    r.beginFrame({f.fbo, kW, kH}, 1);
    r.clear(1, 1, 1, 1);
    for (int i = 0; i < int(state.range(0)); ++i)
      runs[size_t(i)]->cache->draw(bitmap, 8, 16 * (i + 1), lines[size_t(i)].data(), kTextChars, 0xFF202080u, 10,
                                   whole, whole);
    r.endFrame();
    glFinish();
  }
  int64_t renders = 0;
  for (auto& run : runs) renders += run->cache->renders();
  state.counters["renders"] = double(renders);
  state.SetItemsProcessed(state.iterations() * state.range(0) * kTextChars);
}
// Argument 0: the frame alone (clear and finish), what the lines add to.
BENCHMARK(BM_DeviceTextWarm_Gpu)->Arg(kTextLines)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_DeviceTextWarm_Cairo(benchmark::State& state) {
  TextFace ft;
  if (!ft.face) return state.SkipWithError("DejaVu Sans is not installed");
  // The same glyphs at the same pens as the runs place them.
  std::vector<cairo_glyph_t> glyphs;
  for (int i = 0; i < kTextLines; ++i) {
    double pen = 8;
    for (const DeviceTextChar& c : textLine(i)) {
      FT_Load_Char(ft.face, c.code, FT_LOAD_NO_HINTING);
      glyphs.push_back({FT_Get_Char_Index(ft.face, c.code), pen, 16.0 * (i + 1)});
      pen += double(ft.face->glyph->advance.x) / 64.0;
    }
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft.face, 0);
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, kTextPixels);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, options);
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x80 / 255.0);
    cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_font_face_destroy(face);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * kTextLines * kTextChars);
}
BENCHMARK(BM_DeviceTextWarm_Cairo)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
namespace {

std::unique_ptr<ShapeMeshList> benchDisc(bool clientArrays) {
  ShapeMeshBuilder b;
  b.begin(1, 1);
  b.setFill1(1, true);
  b.setLineStyle(1);
  b.moveTo(600, 100);
  b.curveTo(1100, 100, 1100, 600);
  b.curveTo(1100, 1100, 600, 1100);
  b.curveTo(100, 1100, 100, 600);
  b.curveTo(100, 100, 600, 100);
  auto mesh = b.end();
  mesh->setFillStyle(1, std::make_shared<ArgbColor>(0xffe04020));
  auto line = std::make_shared<StrokeStyle>();
  line->setWidth(80);
  line->setPaint(std::make_unique<ArgbColor>(0xff2040e0));
  mesh->setLineStyle(1, line);
  if (clientArrays) mesh->useClientArrays();
  auto list = std::make_unique<ShapeMeshList>();
  list->add(std::move(mesh));
  return list;
}

}  // namespace

void BM_MeshShapes(benchmark::State& state) {
  Frame f;
  if (!f.ok) return state.SkipWithError("no GL");
  GLRenderer r(GlApi::real());
  constexpr int kShapes = 500;
  std::vector<std::unique_ptr<ShapeMeshList>> shapes;
  for (int i = 0; i < kShapes; ++i) shapes.push_back(benchDisc(state.range(0) != 0));
  auto frame = [&] {
    r.beginFrame({f.fbo, kW, kH}, 1);
    r.clear(1, 1, 1, 1);
    for (int i = 0; i < kShapes; ++i) {
      MeshDrawContext ctx;
      ctx.a = ctx.d = 1.0f / 20.0f;
      ctx.tx = float((i * 37) % (kW - 60)), ctx.ty = float((i * 23) % (kH - 60));
      if (drawShapeMeshes(r, *shapes[size_t(i)], ctx) != MeshDraw::kDrawn) return false;
    }
    r.endFrame();
    glFinish();
    return true;
  };
  if (!frame()) return state.SkipWithError("a mesh fell back");  // builds and uploads
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations() * kShapes);
}
BENCHMARK(BM_MeshShapes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace tq::gles::bench_gl_renderer
