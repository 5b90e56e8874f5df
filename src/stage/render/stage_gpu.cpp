// The render tree's GPU branch: when the display context answers a
// GLRenderer, the stage is drawn through it. The walk is the update walk's
// (the same edge and fill lists, built by the same shape code with the
// same matrices and colour transforms); shape characters draw through
// their meshes where they can, everything else through the stencil shape
// drawer; clip layers and script masks become the
// renderer's mask levels, opened where the software walk opens its clip
// brackets and closed where they end. A blend group (an object whose blend
// mode is not normal) draws its subtree into a layer of the renderer,
// which lands on what lies below in the object's mode and colour
// transform when the subtree ends, as the rasterizer composites its groups.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "render/drawing/drawing_mesh.h"
#include "gc/collector/rooted_vector.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/glyph_atlas.h"
#include "render/gles/glyph_run_draw.h"
#include "render/gles/gpu_shape_reader.h"
#include "render/gles/shape_mesh_worker.h"
#include "render/gles/shape_mesh_draw.h"
#include "render/gles/stencil_shape_drawer.h"
#include "render/raster/blend.h"
#include "render/raster/fill_source.h"
#include "render/raster/glyph_run.h"
#include "render/raster/rect_ops.h"
#include "stage/render/stage_blit.h"
#include "stage/render/stage_cache.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_parser.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_root.h"
#include "stage/render/stage_walk.h"
#include "stage/render/static_text_painter.h"

namespace tq {

using namespace stagewalk;

namespace {

// The GPU renderer's side of bitmap blits: a bitmap landing 1:1 on whole
// pixels is one rectangle of its kept texture read by nearest texels (the
// software copy's pixels exactly); other matrices are declined and the
// bitmap is drawn as a fill. A copy into a hardware-backed target is not
// this path's (software frames only): none.
class GpuBitmapBlit final : public BitmapBlitHardware {
 public:
  GpuBitmapBlit(gles::GLRenderer& gpu, int factor) : gpu_(gpu), f_(factor) {}
  Answer drawBitmap(BitmapDataCore& data, const MATRIX& m) override {
    if (!data.isValid() || !drawsOneToOne(m, f_) || m.tx % f_ || m.ty % f_) return Answer::kDeclined;
    const int32_t w = data.width(), h = data.height();
    // A core still sharing its library image has no pixels of its own: the
    // shared image's texture is read (the core's own would stay empty).
    BitmapImage* shared = data.sharesSource() ? data.sourceImage() : nullptr;
    gles::NamedTexture texture;
    texture.name = gpu_.keptTexture(shared ? *shared : data);
    texture.width = w;
    texture.height = h;
    if (!texture.name) return Answer::kDeclined;
    gles::CoverPaint paint;
    paint.kind = gles::CoverPaint::kBitmap;
    paint.texture = &texture;
    paint.a = paint.d = 1.0 / double(f_);
    paint.tx = -double(m.tx) / double(f_), paint.ty = -double(m.ty) / double(f_);
    const float x0 = float(m.tx), y0 = float(m.ty), x1 = float(double(m.tx) + double(w) * f_),
                y1 = float(double(m.ty) + double(h) * f_);
    const float quad[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    gpu_.drawPolygon(quad, 4, paint);
    return Answer::kDone;
  }
  Answer copyBitmap(PixelBuffer&, BitmapDataCore&, const SRECT&, uint8_t) override { return Answer::kNone; }

 private:
  gles::GLRenderer& gpu_;
  int f_;
};

// A script drawing's textured triangle sets, each drawn as one mesh of its
// own arrays (indices and texture values as drawn) through the matrix its
// edges were built with. A set whose fills are not one a kept triangle (a
// triangle the painter leaves out, lines between them) is declined.
class DrawingSetMeshes final : public gles::TriangleSetMeshes {
 public:
  DrawingSetMeshes(const DrawingList& list, const MATRIX& matrix) : list_(list), matrix_(matrix) {}
  std::unique_ptr<gles::TriangleMesh> meshOf(uint32_t set, size_t fills, const gles::MeshFillRecord& fill,
                                             const gles::MeshTexelMap* maps) override {
    if (keptTriangleCount(list_, set) != fills) return nullptr;
    return createTriangleMesh(list_, set, matrix_, &fill, maps);
  }

 private:
  const DrawingList& list_;
  MATRIX matrix_;
};

// A shape character's meshes, kept on the character. A shape that could
// not be read as meshes keeps an empty object, so it is not read again
// each frame: its edge lists are drawn instead. A shape too slow to build
// in the frame keeps its job on the renderer's worker, and its edge lists
// draw it until the job is done.
class ShapeMeshObject final : public CharacterRenderObject {
 public:
  explicit ShapeMeshObject(std::unique_ptr<gles::ShapeMeshList> list) : list_(std::move(list)) {}
  explicit ShapeMeshObject(std::shared_ptr<gles::ShapeMeshJob> job) : job_(std::move(job)) {}
  gles::ShapeMeshList* list() const { return list_.get(); }
  gles::ShapeMeshJob* job() const { return job_.get(); }
  uint32_t byteSize() const override { return list_ ? std::max<uint32_t>(list_->size(), 1) : 1; }

 private:
  std::unique_ptr<gles::ShapeMeshList> list_;
  std::shared_ptr<gles::ShapeMeshJob> job_;
};

// A morph shape character's recorded path, with the builder its meshes are
// built by (one a ratio, under the inline sweep bound: a morph moves every
// frame, so one too slow to build draws from its edge lists). Null list:
// the reader rejected it.
class MorphMeshObject final : public CharacterRenderObject {
 public:
  MorphMeshObject() : builder_(std::make_unique<gles::ShapeMeshBuilder>()) {
    builder_->setSweepWorkBound(gles::kInlineSweepWorkBound);
  }
  gles::ShapeMeshBuilder& builder() { return *builder_; }
  void setList(std::unique_ptr<gles::MorphShapeList> list) { list_ = std::move(list); }
  gles::MorphShapeList* list() const { return list_.get(); }
  uint32_t byteSize() const override { return list_ ? std::max<uint32_t>(list_->size(), 1) : 1; }

 private:
  // Declared first: the recorder in the list builds through it.
  std::unique_ptr<gles::ShapeMeshBuilder> builder_;
  std::unique_ptr<gles::MorphShapeList> list_;
};

constexpr uint32_t kShapeMeshKey = 0;

gles::ShapeMeshList* keep(gles::GLRenderer& gpu, const DisplayCharacterDef& d, std::unique_ptr<ShapeMeshObject> o) {
  gles::ShapeMeshList* meshes = o->list();
  return d.renderObjects.cache(gpu.renderCache(), kShapeMeshKey, std::move(o)) ? meshes : nullptr;
}

gles::ShapeMeshList* shapeMeshes(gles::GLRenderer& gpu, const DisplayCharacterDef& d) {
  if (d.kind != DisplayCharacterDef::kShape || d.data.empty()) return nullptr;
  if (auto* kept = static_cast<ShapeMeshObject*>(d.renderObjects.find(kShapeMeshKey))) {
    gles::ShapeMeshJob* job = kept->job();
    if (!job) return kept->list();
    if (!job->done()) return nullptr;
    return keep(gpu, d, std::make_unique<ShapeMeshObject>(job->takeResult()));
  }
  DefinitionLayout layout;
  std::unique_ptr<gles::ShapeMeshList> list;
  if (locateDefinition(d.data.data(), int32_t(d.data.size()), d.tagCode, layout) && layout.recordsStart >= 0 &&
      size_t(layout.recordsStart) < d.data.size()) {
    gles::GpuShapeData data;
    data.bytes = d.data.data() + layout.recordsStart;
    data.length = int32_t(d.data.size()) - layout.recordsStart;
    data.alphaColors = d.tagCode == 32 || d.tagCode == 83;
    data.nonZeroWinding = d.version >= 10 && (layout.flags & 4);
    data.movieVersion = d.version;
    const SRECT& b = layout.bounds;
    const uint8_t wide = b.xmin < -0x7fff || b.ymin < -0x7fff || b.xmax > 0x7fff || b.ymax > 0x7fff;
    const bool lineStyle2 = d.tagCode == 83;
    if (gles::buildShapeMeshes(data, lineStyle2, wide, gles::kInlineSweepWorkBound, list) ==
        gles::MeshBuild::kOverBudget) {
      auto job = std::make_shared<gles::ShapeMeshJob>(data.bytes, data.length, data, lineStyle2, wide);
      gpu.meshWorker().submit(job);
      keep(gpu, d, std::make_unique<ShapeMeshObject>(std::move(job)));
      return nullptr;
    }
  }
  return keep(gpu, d, std::make_unique<ShapeMeshObject>(std::move(list)));
}

gles::MorphShapeList* morphMeshes(gles::GLRenderer& gpu, const DisplayCharacterDef& d) {
  if (d.kind != DisplayCharacterDef::kMorphShape || d.data.empty()) return nullptr;
  if (auto* kept = static_cast<MorphMeshObject*>(d.renderObjects.find(kShapeMeshKey))) return kept->list();
  auto object = std::make_unique<MorphMeshObject>();
  DefinitionLayout layout;
  if (locateDefinition(d.data.data(), int32_t(d.data.size()), d.tagCode, layout) && layout.recordsStart >= 0 &&
      size_t(layout.recordsStart) < d.data.size()) {
    gles::GpuShapeData data;
    data.bytes = d.data.data() + layout.recordsStart;
    data.length = int32_t(d.data.size()) - layout.recordsStart;
    data.alphaColors = true;
    data.movieVersion = d.version;
    const SRECT& b = layout.bounds;
    const SRECT& e = layout.endBounds;
    const uint8_t wide = b.xmin < -0x7fff || b.ymin < -0x7fff || b.xmax > 0x7fff || b.ymax > 0x7fff ||
                         e.xmin < -0x7fff || e.ymin < -0x7fff || e.xmax > 0x7fff || e.ymax > 0x7fff;
    gles::MorphEdgeSink sink(object->builder());
    gles::GpuShapeReader reader(&gles::standInBitmapHost());
    try {
      object->setList(reader.readMorphShape(sink, data, d.tagCode == 84, wide));
    } catch (const std::bad_alloc&) {
      object->setList(nullptr);
    }
  }
  gles::MorphShapeList* list = object->list();
  return d.renderObjects.cache(gpu.renderCache(), kShapeMeshKey, std::move(object)) ? list : nullptr;
}

// Whether the node draws its shape or morph character alone: a node that
// also holds a script drawing, a bitmap or text draws them in one edge
// list with it.
bool drawsShapeAlone(const CoreDisplayObject* n) {
  return drawsShape(n) && !drawsDrawing(n) && !n->bitmapSource() && !drawsEditText(n) && !drawsStaticText(n);
}

// The node's glyph-run fills (kept with its edges and fills from frame to
// frame) through the renderer's glyph atlas, over what its fills drew.
void drawGlyphFills(gles::GLRenderer& gpu, CoreDisplayObject* n, int f) {
  for (FillSource* fill = n->fillList(); fill; fill = fill->nextFill) {
    if (fill->kind != FillKind::GlyphRun && fill->kind != FillKind::GlyphRunPerChannel) continue;
    if (GlyphRunRecord* run = fill->glyphRunData())
      gles::drawGlyphRun(gpu.glyphAtlas(), *run, fill->kind == FillKind::GlyphRunPerChannel, f);
  }
}

// A shape's bitmap fills painted from the fills the shape code made for
// the node this frame (the same definition's styles, numbered alike): the
// bitmap the id names now, its mapping, smoothing and colour transform as
// the edge lists would paint it. A style whose fill is no bitmap now (the
// id names nothing, an empty image: the software path paints it red) or
// whose image cannot be a texture answers false, and the edge lists draw
// the whole shape.
class NodeBitmapPaints final : public gles::MeshBitmapPaints {
 public:
  NodeBitmapPaints(gles::StencilShapeDrawer& drawer, FillSource* fills) : drawer_(drawer), fills_(fills) {}
  bool paintOf(const gles::BitmapFillStyle& style, gles::CoverPaint& out) override {
    if (style.styleOrdinal <= 0) return false;
    for (FillSource* fill = fills_; fill; fill = fill->nextFill) {
      const auto* shaped = dynamic_cast<const ShapeFillSource*>(fill);
      if (!shaped || shaped->styleIndex != style.styleOrdinal) continue;
      return drawer_.bitmapPaint(fill, out, textures_.emplace_back());
    }
    return false;
  }

 private:
  gles::StencilShapeDrawer& drawer_;
  FillSource* fills_;
  // Each paint's texture, alive until the draw ends (addresses kept).
  std::deque<gles::NamedTexture> textures_;
};

// Draws a plain shape (no grid) through its meshes; false when it has to
// be drawn from its edge lists (nothing drawn then). A mask forming on the
// renderer takes the fills' coverage.
bool drawShapeMeshes(gles::GLRenderer& gpu, gles::StencilShapeDrawer& drawer, CoreDisplayObject* n,
                     const RenderContext& ctx, int f) {
  const DisplayCharacterDef* d = n->character();
  if (!d) return false;
  const bool morph = d->kind == DisplayCharacterDef::kMorphShape;
  gles::ShapeMeshList* list = morph ? nullptr : shapeMeshes(gpu, *d);
  gles::MorphShapeList* morphs = morph ? morphMeshes(gpu, *d) : nullptr;
  if (!list && !morphs) return false;
  gles::MeshDrawContext m;
  m.a = float(ctx.matrix.getA()), m.b = float(ctx.matrix.getB()), m.c = float(ctx.matrix.getC()),
  m.d = float(ctx.matrix.getD());
  m.tx = float(ctx.matrix.tx), m.ty = float(ctx.matrix.ty);
  m.colorTransform = &ctx.colorTransform;
  m.unitsPerPixel = f;
  // Thin lines stay the rasterizer's outlines, drawn from the edge lists:
  // the GPU's own lines are not smoothed as the rasterizer's are.
  m.hairlines = false;
  NodeBitmapPaints bitmaps(drawer, n->fillList());
  m.bitmaps = &bitmaps;
  // The ratio as the rasterizer morphs (65,535 is the end shape).
  if (morphs)
    return gles::drawMorphAtRatio(gpu, *morphs, float(n->morphPosition()) / 65536.0f, m) == gles::MeshDraw::kDrawn;
  return gles::drawShapeMeshes(gpu, *list, m) == gles::MeshDraw::kDrawn;
}

}  // namespace

bool StageRoot::gpuBeginFrame(void* rendererWord) {
  gles::GLRenderer& gpu = *static_cast<gles::GLRenderer*>(rendererWord);
  PixelBuffer* target = surface_->target();
  const SRECT whole{0, target->width(), 0, target->height()};
  const uint32_t clear = transparentBackground ? 0u : (0xFF000000u | (background_ & 0xFFFFFFu));
  return gpu.beginFrameRects(&whole, 1, clear, surface_->rasterizer().factor());
}

void StageRoot::gpuFrame(void* rendererWord) {
  gles::GLRenderer& gpu = *static_cast<gles::GLRenderer*>(rendererWord);
  const int f = surface_->rasterizer().factor();
  gles::StencilShapeDrawer drawer(gpu, f, (surface_->rasterizer().qualityFlags() & 1) != 0,
                                  surface_->rasterizer().host()->movieVersion() >= 8);
  GpuBitmapBlit blit(gpu, f);
  // The video plane and then the 3D layer's picture lie under the display
  // list.
  for (const StageUnderlay* under : {videoUnderlay.get(), underlay.get()}) {
    if (!under) continue;
    const SRECT d = underlayDestination(*under);
    if (!under->drawableAt(d)) continue;
    const int32_t w = under->pictureWidth(), h = under->pictureHeight();
    gles::NamedTexture texture;
    if (under->picture) {
      // A video picture's planes are converted on the GPU.
      texture.name = gpu.yuvFrameTexture(*under->picture);
    } else {
      const BitmapImage& image = under->image;
      std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
      for (int32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()));
        uint8_t* o = rgba.data() + size_t(y) * size_t(w) * 4;
        for (int32_t x = 0; x < w; ++x, o += 4) {
          const uint32_t p = row[x];
          o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
        }
      }
      texture.name = gpu.frameTexture(w, h, rgba.data());
    }
    texture.width = w;
    texture.height = h;
    if (texture.name) {
      gles::CoverPaint paint;
      paint.kind = gles::CoverPaint::kBitmap;
      paint.texture = &texture;
      // Raster units to texels: the destination's pixels onto the source
      // part of the picture.
      const SRECT& s = under->source;
      const double sx = double(s.xmax - s.xmin) / double(d.xmax - d.xmin),
                   sy = double(s.ymax - s.ymin) / double(d.ymax - d.ymin);
      paint.a = sx / double(f), paint.d = sy / double(f);
      paint.tx = double(s.xmin) - double(d.xmin) * sx, paint.ty = double(s.ymin) - double(d.ymin) * sy;
      const float x0 = float(int64_t(d.xmin) * f), y0 = float(int64_t(d.ymin) * f), x1 = float(int64_t(d.xmax) * f),
                  y1 = float(int64_t(d.ymax) * f);
      const float quad[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
      gpu.drawPolygon(quad, 4, paint);
    }
  }
  struct GpuLevel {
    RenderContext ctx;
    // The open clip layers of this list: their clip depths and the rows
    // visible before each.
    struct Bracket {
      uint16_t clipDepth;
      MaskRows outerRows;
      // The profiler's span over the clip layer and what it masks.
      uint64_t regionAt = 0;
      int32_t maskDepth = 0;
      SRECT regionBounds;
    };
    std::vector<Bracket> brackets;
    MaskRows rows;                   // the rows the masks over the list leave visible
    bool ownMask = false;            // the parent's script mask, closed with the list
    bool windowMask = false;         // the parent's scroll window drawn uncached, closed with the list
    int scale9 = -1;
    bool layer = false;              // the parent's blend group, composited with the list
    bool coverage = false;           // the group's coverage as a mask level (alpha groups)
    gles::LayerComposite composite;
    // A shader group's blend (run on the CPU over the layer and what lies
    // below) and the table of the group's colour transform.
    BlendShader* shader = nullptr;
    std::shared_ptr<ColorLookupTable> shaderTable;
    bool apartOnly = false;  // below a 3D object's image: its 3D children drawn in 3D with it
    // The profiler's span over the object whose children this level draws
    // (its start, 0: none), ended once they are drawn.
    uint64_t regionAt = 0;
    bool regionScale9 = false;
    bool regionDrawn = false;
    SRECT regionBounds;
  };
  // The regions of the objects drawn, as the update walk reports them: a
  // span for each drawn object, one over each container's children, over
  // each clip layer's bracket and for each cached image composited.
  const int regionFactor = f;
  auto region = [&](const char* span, CoreDisplayObject* n, const SRECT& bounds, uint64_t at) {
    regionSink_->reportRegion(span, n, bounds, at, regionFactor);
    regionsReported_ = true;
  };
  auto closeBracketRegion = [&](CoreDisplayObject* parent, const GpuLevel::Bracket& b) {
    if (!b.regionAt) return;
    for (CoreDisplayObject* c = parent ? parent->firstChild() : nullptr; c; c = c->nextSibling())
      if (c->depth() == b.maskDepth && c->clipDepth() == b.clipDepth) {
        region(".rend.update.object.clipbracket", c, b.regionBounds, b.regionAt);
        return;
      }
  };
  auto leaveRegion = [&](CoreDisplayObject* node, GpuLevel& l) {
    for (size_t i = l.brackets.size(); i-- > 0;) closeBracketRegion(node, l.brackets[i]);
    if (!l.regionAt) return;
    if (!l.regionDrawn && (drawsShape(node) || drawsDrawing(node) || node->bitmapSource() || drawsEditText(node) ||
                           drawsStaticText(node)))
      return;
    region(l.regionScale9 ? ".rend.update.object.scale9" : ".rend.update.object", node,
           l.regionDrawn ? l.regionBounds : SRECT{}, l.regionAt);
  };
  const int32_t targetWidth = surface_->target()->width(), targetHeight = surface_->target()->height();
  std::vector<Scale9Mapping> maps;
  const MatrixForm form = list_.shapeHost().usesVersion8Rules() ? MatrixForm::kFloat : MatrixForm::kFixed;
  // Builds a node's edge and fill lists as the update walk does. A text
  // field's picture is limited to `rows` (its masks') within the target's
  // and made again when they changed; without rows (a group's coverage)
  // whatever picture the field has serves, or one of all its lines.
  auto build = [&](CoreDisplayObject* n, const RenderContext& ctx, bool mask, Scale9Mapping* scale9,
                   const MaskRows* rows = nullptr) -> bool {
    const bool shape = drawsShape(n);
    // Script drawings mask by their fills, bitmaps by their rectangles and
    // text by its picture (embedded glyphs by their outlines), as in the
    // update walk.
    const bool drawing = drawsDrawing(n);
    const bool bitmap = n->bitmapSource();
    const bool text = drawsEditText(n);
    const bool staticText = drawsStaticText(n);
    if (!shape && !drawing && !bitmap && !text && !staticText) return false;
    if (!mask && fullyTransparent(ctx.colorTransform)) return false;
    if (n->maskMode_ != mask) n->freeRenderCache();
    n->maskMode_ = mask;
    int64_t textTop = 0, textBottom = 0;
    if (text && rows) fieldRows(n, *rows, int64_t(std::max(targetHeight, 0)) * f, textTop, textBottom);
    // Under a grid, wide strokes (a shape's and a script drawing's) come
    // as centre lines for stroke meshes.
    StrokeCentreLines* wide = scale9 && !mask ? &n->strokeCentreLines() : nullptr;
    if (drawing && !shape) matchDrawingStrokeLines(n, wide != nullptr);
    bool built = !n->edgeList() && !n->fillList();
    if (shape) {
      const DisplayCharacterDef* d = n->character();
      built = drawShapeCharacter(n->shapeTarget(), d->data.data(), int32_t(d->data.size()), d->tagCode, ctx.matrix,
                                 ctx.colorTransform, scale9, false, false, wide);
    } else if (built && wide) {
      wide->clear();
    }
    if (bitmap && built) {
      DrawingList picture;
      RenderContext placed = ctx;
      if (!mask) snapBitmapTranslation(placed.matrix, f, n->bitmapPixelSnapping);
      if (bitmapSourceDrawing(n, picture)) drawNodeDrawing(n, picture, placed);
      // Rounded to whole pixels as the update walk rounds it, so both
      // renderers cover the same pixels.
      if (!mask && !shape && !drawing && !text)
        snapBitmapRectangle(n->edgeList(), f, bitmapSourceGoesOut(n, placed.matrix, f));
    }
    if (drawing && built) drawNodeDrawing(n, *n->drawing(), ctx, scale9, wide);
    if (text && built) {
      StageSpan span(regionSink_, ".rend.text");
      DrawingList picture;
      // Device-font glyphs come from the renderer's device text textures
      // over the picture (drawFieldDeviceText); masks and grids keep them
      // in it.
      const bool picked = mask || scale9
                              ? editTextPainter()->fieldPicture(n, ctx.matrix, f, textTop, textBottom, picture)
                              : editTextPainter()->fieldPictureForGpu(n, ctx.matrix, f, textTop, textBottom, picture);
      if (picked) drawNodeDrawing(n, picture, ctx);
    }
    if (staticText && built) {
      DrawingList picture;
      if (mask || scale9) {
        if (staticTextPainter()->staticTextPicture(n, picture)) drawNodeDrawing(n, picture, ctx);
      } else {
        // Glyphs the painter makes images of are drawn from the glyph
        // atlas after the node's fills (drawGlyphFills); the rest are
        // outlines in the picture.
        FieldGlyphRun glyphs;
        if (staticTextPainter()->staticTextPictureAndGlyphs(n, ctx.matrix, f, picture, glyphs) && !picture.empty())
          drawNodeDrawing(n, picture, ctx);
        addFieldGlyphFill(n, glyphs, f);
      }
    }
    // A shape of strokes alone under a grid may keep no edges at all.
    const StrokeCentreLines* lines = scale9 && !mask ? n->strokeCentreLinesIfAny() : nullptr;
    return (n->edgeList() || (lines && !lines->empty())) && n->fillList();
  };
  // Blend groups open as layers, at most as deep as the rasterizer nests
  // them (deeper ones blend within the innermost group). Without an
  // enclosing group and with an opaque stage, alpha and erase groups have
  // no alpha to work on and are dropped, as the rasterizer drops them.
  int32_t openGroups = 0;
  enum class Group { kNone, kOpened, kDropped };
  // The union of a subtree's fills as a mask level: an "alpha" group
  // changes only the pixels its shapes cover (elsewhere its transparent
  // layer would clear what lies below). Masks inside are not applied to
  // it and scale-9 grids are ignored: the union is the shapes' own.
  auto openCoverage = [&](CoreDisplayObject* top, const RenderContext& topContext) {
    gpu.beginMask();
    struct Item {
      CoreDisplayObject* node;
      RenderContext ctx;
    };
    std::vector<Item> stack{{top, topContext}};
    while (!stack.empty()) {
      Item it = std::move(stack.back());
      stack.pop_back();
      const uint32_t fl = it.node->flags();
      if (!(fl & CoreDisplayObject::kVisible) || (fl & CoreDisplayObject::kIsMask) ||
          (it.node->clipDepth() && it.node != top))
        continue;
      if (build(it.node, it.ctx, false, nullptr)) drawer.addMask(it.node->edgeList(), it.node->fillList());
      for (CoreDisplayObject* c = it.node->firstChild(); c; c = c->nextSibling())
        stack.push_back({c, childContext(it.ctx, c)});
    }
    gpu.endMask();
  };
  auto enterGroup = [&](CoreDisplayObject* n, GpuLevel& child) -> Group {
    const uint8_t mode = n->blendMode();
    if (n == root_.get() || mode < LayerBlend::kLayer || mode > LayerBlend::kShader) return Group::kNone;
    // A shader group without a shader blends as normal, as in software.
    BlendShader* shader = nullptr;
    if (mode == LayerBlend::kShader) {
      NodeBlendShader* s = n->blendShader();
      BlendShaderSet* set = s ? s->contexts() : nullptr;
      shader = set ? set->blendInstance(0) : nullptr;
      if (!shader) return Group::kNone;
    }
    if ((mode == LayerBlend::kAlpha || mode == LayerBlend::kErase) && openGroups == 0 && !transparentBackground)
      return Group::kDropped;
    if (openGroups >= LayerStack::kMaxDepth) return Group::kNone;
    if (mode == LayerBlend::kAlpha) {
      openCoverage(n, child.ctx);
      child.coverage = true;
    }
    if (!gpu.pushLayer(targetWidth, targetHeight)) {
      if (child.coverage) gpu.popMask();
      child.coverage = false;
      return Group::kNone;
    }
    ++openGroups;
    child.layer = true;
    child.composite.blendMode = mode;
    child.shader = shader;
    // Only the subtree's bounds are blended; a cached descendant's filters
    // may reach beyond them, so then the whole layer is.
    bool filtered = false;
    LocalRootedVector<CoreDisplayObject*> look({n}, Collector::collectorOf(n));
    while (!look.empty() && !filtered) {
      CoreDisplayObject* d = look.back();
      look.pop_back();
      filtered = d != n && d->cachesAsSurface();
      for (CoreDisplayObject* c = d->firstChild(); c; c = c->nextSibling()) look.push_back(c);
    }
    if (!filtered && !n->cachesAsSurface()) {
      // With the ink of fields whose glyphs reach past their boxes.
      const SRECT b = measureSubtree(n, child.ctx.matrix, false, true);
      if (!b.isEmpty()) {
        auto pixel = [&](int32_t v, bool up) {
          return int32_t(std::clamp<int64_t>((int64_t(v) + (up ? f : 0)) / f + (up ? 1 : -1), 0, INT32_MAX));
        };
        child.composite.region = SRECT{pixel(std::max(b.xmin, 0), false), pixel(b.xmax, true),
                                       pixel(std::max(b.ymin, 0), false), pixel(b.ymax, true)};
      }
    }
    // The object's colour transform applies to the group's picture; its
    // contents draw without it.
    const ColorTransformRecord& ct = child.ctx.colorTransform;
    if (shader && ct.kind != ColorTransformRecord::kIdentity)
      child.shaderTable = ColorLookupTable::build(surface_->rasterizer().host()->movieVersion(), ct, true);
    if (ct.kind != ColorTransformRecord::kIdentity) {
      child.composite.transformed = true;
      const int16_t mult[4] = {ct.redMultiplier, ct.greenMultiplier, ct.blueMultiplier, ct.alphaMultiplier};
      const int16_t add[4] = {ct.redOffset, ct.greenOffset, ct.blueOffset, ct.alphaOffset};
      for (int i = 0; i < 4; ++i) {
        child.composite.scale[i] = float(mult[i]) / 256.0f;
        child.composite.bias[i] = float(add[i]) / 255.0f;
      }
    }
    child.ctx.colorTransform = ColorTransformRecord{};
    return Group::kOpened;
  };
  auto openMask = [&](CoreDisplayObject* m, const RenderContext& ctx) -> bool {
    if (!build(m, ctx, true, nullptr)) return false;
    FillSource* first = m->fillList();
    if (!first || first->kind != FillKind::ClipMask) return false;
    gpu.beginMask();
    if (!(drawsShapeAlone(m) && drawShapeMeshes(gpu, drawer, m, ctx, f))) drawer.addMask(m->edgeList(), m->fillList());
    gpu.endMask();
    return true;
  };
  auto closeLevel = [&](GpuLevel& l) {
    for (size_t i = 0; i < l.brackets.size(); ++i) gpu.popMask();
    l.brackets.clear();
    // Opened inside the group's layer: closed before it.
    if (l.windowMask) gpu.popMask();
    l.windowMask = false;
    // The group's picture lands under the object's own mask.
    if (l.layer && l.shader) {
      // The shader blends each pixel the group covers (its picture's alpha
      // not 0) onto what lies below, through the group's colour
      // transform; elsewhere the pixels below stay.
      BlendShader* shader = l.shader;
      const ColorLookupTable* table = l.shaderTable.get();
      gpu.popLayerThrough(
          [shader, table](const uint8_t* above, uint8_t* below, int32_t w, int32_t h) {
            std::vector<ExpandedPixel> src(static_cast<size_t>(w)), dst(static_cast<size_t>(w));
            for (int32_t y = 0; y < h; ++y) {
              const uint8_t* a = above + size_t(y) * size_t(w) * 4;
              uint8_t* b = below + size_t(y) * size_t(w) * 4;
              for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = a + size_t(x) * 4;
                const uint8_t* q = b + size_t(x) * 4;
                src[size_t(x)] = ExpandedPixel{p[2], p[1], p[0], p[3]};
                dst[size_t(x)] = ExpandedPixel{q[2], q[1], q[0], q[3]};
              }
              if (table) ColorLookupTable::apply(*table, src.data(), src.size());
              std::vector<ExpandedPixel> blended = dst;
              shader->blend(src.data(), false, blended.data(), w);
              for (int32_t x = 0; x < w; ++x) {
                if (a[size_t(x) * 4 + 3] == 0) continue;
                const ExpandedPixel& c = blended[size_t(x)];
                uint8_t* o = b + size_t(x) * 4;
                o[0] = uint8_t(std::min<int>(c.red, 255)), o[1] = uint8_t(std::min<int>(c.green, 255));
                o[2] = uint8_t(std::min<int>(c.blue, 255)), o[3] = uint8_t(std::min<int>(c.alpha, 255));
              }
            }
          },
          l.composite.region);
      --openGroups;
    } else if (l.layer) {
      gpu.popLayer(true, l.composite);
      --openGroups;
    }
    l.layer = false;
    l.shader = nullptr;
    l.shaderTable.reset();
    if (l.coverage) gpu.popMask();
    l.coverage = false;
    if (l.ownMask) gpu.popMask();
    l.ownMask = false;
  };
  // A cached object's image (painted, filtered, by the cache update as in
  // software) lands as a whole-pixel bitmap fill carrying the colour
  // transform, as the update walk composites it; an image painted through
  // its cache matrix as the smoothed parallelogram the rasterizer fills.
  // A cache image whose fill the rasterizer prepared (projected or
  // through its cache matrix), drawn without keeping its texture.
  auto drawPrepared = [&](SurfaceCacheImage* c) {
    drawer.setKeepTextures(false);
    drawer.drawShape(c->edges, &c->fill);
    drawer.setKeepTextures(true);
    ++cacheComposites_;
    ++drawn_;
  };
  auto compositeCache = [&](CoreDisplayObject* n, const ColorTransformRecord& ct) -> bool {
    auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
    // A 3D object never draws flat: its image lands through its projection
    // (the outline cut at the near plane, each pixel read through the
    // inverse placement), or nothing when none of it is in view.
    if (c && c->geometry.fits && c->geometry.projected) {
      if (!c->painted || c->geometry.outlineCount < 3) {
        n->setDrawnBounds(SRECT{});
        return true;
      }
      if (prepareProjectedCache(surface_->rasterizer(), n, ct, 0, 0, true, false)) drawPrepared(c);
      return true;
    }
    // Wholly off the window, or a scroll window covering no pixel: nothing
    // shows (drawn uncached, a window's content would show whole).
    if (c && c->geometry.fits && c->offWindow) {
      n->setDrawnBounds(c->geometry.device);
      return true;
    }
    if (c && c->geometry.empty && n->hasScrollRect()) {
      n->setDrawnBounds(SRECT{});
      return true;
    }
    if (!c || !c->painted || !c->geometry.fits) return false;
    if (c->geometry.transformed) {
      // The renderer clips by its own scissor and masks, not the
      // rasterizer's clip (which no GPU frame sets).
      if (prepareTransformedCache(surface_->rasterizer(), n, ct, 0, 0, true, false)) drawPrepared(c);
      return true;
    }
    const SRECT s = c->placed();
    const int64_t x0 = s.xmin, x1 = s.xmax, y0 = s.ymin, y1 = s.ymax;
    auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const SRECT sub{clamp32(x0 * f), clamp32(x1 * f), clamp32(y0 * f), clamp32(y1 * f)};
    n->setDrawnBounds(sub);
    if (fullyTransparent(ct)) return true;
    if (x0 <= -32768 || x1 >= 32768 || y0 <= -32768 || y1 >= 32768) return true;
    c->fill.release();
    MATRIX identity;
    c->fill.setBitmap(&ct, &c->view, identity, true, false);
    BitmapFillData* d = c->fill.bitmapData();
    if (!d) return true;
    d->inverse = MATRIX{};
    d->inverse.tx = int32_t(-x0 * 65536);
    d->inverse.ty = int32_t(-y0 * 65536);
    d->translateX = d->translateY = 0;
    c->fill.prepare(&surface_->rasterizer());
    c->edges[0] = RasterEdge{};
    c->edges[1] = RasterEdge{};
    c->edges[0].setLine(sub.xmin, sub.ymin, sub.xmin, sub.ymax);
    c->edges[1].setLine(sub.xmax, sub.ymax, sub.xmax, sub.ymin);
    c->edges[0].next = &c->edges[1];
    for (RasterEdge& e : c->edges) {
      e.rule = kRuleNonZero;
      e.fill0 = &c->fill;
    }
    // The view is repainted in place, unknown to its image.
    drawer.setKeepTextures(false);
    drawer.drawShape(c->edges, &c->fill);
    drawer.setKeepTextures(true);
    ++cacheComposites_;
    ++drawn_;
    return true;
  };
  CoreDisplayObject* root = root_.get();
  std::vector<GpuLevel> levels;
  levels.emplace_back();
  levels.back().ctx = root_context_;
  for (CoreDisplayObject* n = root; n && !abortRequested;) {
    GpuLevel& up = levels.back();
    while (!up.brackets.empty() && n->depth() > up.brackets.back().clipDepth) {
      closeBracketRegion(n->parent(), up.brackets.back());
      gpu.popMask();
      up.rows = up.brackets.back().outerRows;
      up.brackets.pop_back();
    }
    const uint32_t flags = n->flags();
    bool descend = false;
    GpuLevel child;
    const uint64_t regionAt = regionSink_ ? regionSink_->regionStart() : 0;
    if (n != root && (up.apartOnly ? !drawnInThreeDApart(n) : n->isThreeD() && drawnInThreeDApart(n))) {
      // Drawn after its 3D parent's image, never in it.
    } else if (!(flags & CoreDisplayObject::kVisible) || (flags & CoreDisplayObject::kIsMask)) {
      // Invisible objects and script masks are not drawn as objects.
    } else if (n->clipDepth() && n != root) {
      if (openMask(n, childContext(up.ctx, n))) {
        up.brackets.push_back({n->clipDepth(), up.rows, regionAt, n->depth(), n->stageBounds});
        limitToMask(n, up.rows);
      }
    } else {
      child.ctx = childContext(up.ctx, n);
      child.rows = up.rows;
      if (CoreDisplayObject* m = effectiveMask(n)) {
        child.ownMask = openMask(m, contextOf(m, root_context_));
        if (child.ownMask) limitToMask(m, child.rows);
      }
      const Group group = enterGroup(n, child);
      if (group == Group::kDropped) {
        if (child.ownMask) gpu.popMask();
        child.ownMask = false;
      } else if (n->cachesAsSurface() && compositeCache(n, child.ctx.colorTransform)) {
        // Drawn through its image: the subtree is not walked, but for the
        // 3D children drawn in 3D with it.
        if (regionAt) region(".rend.update.cached.surface", n, n->stageBounds, regionAt);
        child.apartOnly = n->isThreeD() && drawsThreeDChildrenApart(n);
        if (child.apartOnly) descend = true;
        else closeLevel(child);
      } else if (n->hasScrollRect() && !scrollWindowClip(surface_->rasterizer(), n, child.ctx.matrix)) {
        n->setDrawnBounds(SRECT{});
        closeLevel(child);  // a window that shows nothing
      } else {
        // A scroll window whose image would not fit: its content shifted
        // by the window's origin, cut at the window (whose bounds are
        // where it was drawn: its descendants' lie elsewhere).
        if (n->hasScrollRect()) {
          n->setDrawnBounds(scrollWindowBounds(n, child.ctx.matrix));
          auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
          gpu.beginMask();
          drawer.addMask(c->windowEdges, &c->windowClip);
          gpu.endMask();
          child.windowMask = true;
          child.ctx.matrix = scrolledMatrix(n, child.ctx.matrix);
        }
        Scale9Mapping scratch;
        Scale9Mapping* map = scale9MappingFor(n, up.ctx, up.scale9, form, maps, scratch, &child.scale9);
        // A script bitmap alone, untransformed in colour, offered to the
        // renderer's blit first (masks and groups clip and blend it there).
        const bool bitmapOnly = n->bitmapSource() && !drawsShape(n) && !drawsDrawing(n) && !drawsEditText(n) &&
                                !map && !isVideoNode(n) &&
                                child.ctx.colorTransform.kind == ColorTransformRecord::kIdentity;
        MATRIX snapped = child.ctx.matrix;
        if (bitmapOnly) snapBitmapTranslation(snapped, f, n->bitmapPixelSnapping);
        bool drew = false;
        if (bitmapOnly && blit.drawBitmap(*n->bitmapSource(), snapped) == BitmapBlitHardware::Answer::kDone) {
          n->setDrawnBounds(n->stageBounds);
          ++drawn_;
          drew = true;
        } else if (build(n, child.ctx, false, map, &child.rows)) {
          // Under a grid the corners go through its mapping: fills only.
          std::optional<DrawingSetMeshes> sets;
          if (drawsDrawing(n) && !map) sets.emplace(*n->drawing(), child.ctx.matrix);
          // A plain shape draws through its meshes, the edge lists being
          // the path of a grid's mapping and of meshes that cannot draw it.
          const bool shape = drawsShape(n);
          if (drawsShapeAlone(n) && !map && drawShapeMeshes(gpu, drawer, n, child.ctx, f)) {
            gpu.countShape(gles::GLRenderer::ShapePath::kMesh);
          } else {
            drawer.drawShape(n->edgeList(), n->fillList(), sets ? &*sets : nullptr,
                             map ? n->strokeCentreLinesIfAny() : nullptr);
            if (shape) gpu.countShape(gles::GLRenderer::ShapePath::kStencil);
          }
          if (drawsStaticText(n)) drawGlyphFills(gpu, n, f);
          if (drawsEditText(n) && !map) editTextPainter()->drawFieldDeviceText(n, gpu, f, child.ctx.colorTransform);
          n->setDrawnBounds(n->stageBounds);
          ++drawn_;
          drew = true;
        }
        if (regionAt && n->firstChild()) {
          child.regionAt = regionAt;
          child.regionScale9 = map != nullptr;
          child.regionDrawn = drew;
          child.regionBounds = n->stageBounds;
        } else if (regionAt && drew) {
          region(map ? ".rend.update.object.scale9" : ".rend.update.object", n, n->stageBounds, regionAt);
        }
        descend = true;
      }
    }
    if (descend && n->firstChild()) {
      levels.push_back(std::move(child));
      n = n->firstChild();
      continue;
    }
    if (descend) closeLevel(child);  // a mask over a node without children
    // Climb: each list left closes its brackets and its parent's mask.
    CoreDisplayObject* next = nullptr;
    while (n != root) {
      if (CoreDisplayObject* s = n->nextSibling()) {
        next = s;
        break;
      }
      n = n->parent();
      if (!n) break;
      leaveRegion(n, levels.back());
      closeLevel(levels.back());
      levels.pop_back();
    }
    n = next;
  }
  while (!levels.empty()) {
    closeLevel(levels.back());
    levels.pop_back();
  }
  if (context_) context_->presentRect(SRECT{0, surface_->target()->width(), 0, surface_->target()->height()});
}

}  // namespace tq

namespace tq {

void StageRoot::gpuOutlines(void* rendererWord, const SRECT& region, const SRECT* clips, int clipCount) {
  gles::GLRenderer& gpu = *static_cast<gles::GLRenderer*>(rendererWord);
  const int f = surface_->rasterizer().factor();
  // Each bar is a line along its middle as wide as the bar (raster units,
  // an identity matrix): butt ends, so it covers the bar's rectangle
  // exactly, the pixels the rasterizer paints for it.
  auto drawBar = [&](const SRECT& b, uint32_t argb) {
    if (b.isEmpty() || b.xmin >= b.xmax || b.ymin >= b.ymax) return;
    gles::StrokePaint paint;
    paint.color[0] = float((argb >> 16) & 255) / 255.0f;
    paint.color[1] = float((argb >> 8) & 255) / 255.0f;
    paint.color[2] = float(argb & 255) / 255.0f;
    paint.color[3] = 1.0f;
    const double w = double(b.xmax) - b.xmin, h = double(b.ymax) - b.ymin;
    if (h >= w) {
      paint.width = float(w);
      const float mid = float((double(b.xmin) + b.xmax) / 2);
      gpu.drawLine(mid, float(b.ymin), mid, float(b.ymax), paint, false);
    } else {
      paint.width = float(h);
      const float mid = float((double(b.ymin) + b.ymax) / 2);
      gpu.drawLine(float(b.xmin), mid, float(b.xmax), mid, paint, false);
    }
  };
  SRECT bars[4];
  // A focus rectangle inside a cached image came with the image.
  const int focusBars = focusImageHolder(nullptr) ? 0 : stageBars(focusRasterRect(), 3 * f, bars);
  for (int i = 0; i < focusBars; ++i) drawBar(bars[i], 0xFFFFFF00u);
  // The region's bars cut to the rectangles the rasterizer repaints (they
  // do not overlap), as its clip cuts them.
  const int regionBars = stageBars(region, f, bars);
  auto up = [f](int32_t v) { return int32_t(std::clamp<int64_t>(int64_t(v) * f, INT32_MIN, INT32_MAX)); };
  for (int c = 0; c < clipCount; ++c) {
    const SRECT clip{up(clips[c].xmin), up(clips[c].xmax), up(clips[c].ymin), up(clips[c].ymax)};
    for (int i = 0; i < regionBars; ++i) {
      SRECT piece;
      rectIntersect(piece, bars[i], clip);
      drawBar(piece, redrawRegionColor_);
    }
  }
}

}  // namespace tq
