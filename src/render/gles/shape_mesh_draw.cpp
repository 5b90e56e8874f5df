#include "render/gles/shape_mesh_draw.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "render/gles/render_target.h"

namespace tq::gles {

void meshSolidColor(uint32_t argb, const ColorTransformRecord* ct, float out[4]) {
  if (ct && ct->kind != ColorTransformRecord::kIdentity) argb = applyColorTransform(*ct, argb);
  uint32_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
  if (a <= 254) {
    r = (r * (a + 1)) >> 8;
    g = (g * (a + 1)) >> 8;
    b = (b * (a + 1)) >> 8;
  }
  out[0] = float(r) / 255.0f, out[1] = float(g) / 255.0f, out[2] = float(b) / 255.0f, out[3] = float(a) / 255.0f;
}

namespace {

// A stroke set readied for its draw.
struct PreparedStroke {
  const StrokeSet* set = nullptr;
  const StrokeStyle* style = nullptr;
  StrokePaint paint;
  bool hairline = false;
  // A gradient or bitmap paint (paint.cover points at it for the draw).
  bool covered = false;
  CoverPaint cover;
};

struct PreparedMesh {
  ShapeMesh* mesh = nullptr;
  std::vector<PreparedStroke> strokes;
  // The bitmap fills' paints, by style index (resolved before anything
  // is drawn, so a paint that cannot be had leaves the whole shape).
  std::vector<std::pair<int32_t, CoverPaint>> bitmaps;
};

const ArgbColor* solidOf(const FillStyle* style) {
  return style && style->kind() == FillStyleKind::Solid ? static_cast<const ArgbColor*>(style) : nullptr;
}

const GradientFillStyle* gradientOf(const FillStyle* style) {
  return style && style->kind() == FillStyleKind::Gradient ? static_cast<const GradientFillStyle*>(style) : nullptr;
}

const BitmapFillStyle* bitmapOf(const FillStyle* style) {
  return style && style->kind() == FillStyleKind::Bitmap ? static_cast<const BitmapFillStyle*>(style) : nullptr;
}

}  // namespace

bool meshGradientPaint(const GradientFillStyle& style, const MeshDrawContext& ctx, CoverPaint& out) {
  out.kind = CoverPaint::kGradient;
  out.gradient = style.record();
  GradientRecord& r = out.gradient;
  r.count = std::clamp(r.count, 0, kMaxGradientStops);
  // A radial gradient that repeats or reflects takes the focal program
  // (focal point 0), as the rasterizer's fill does: the plain radial one
  // pads.
  if (r.type == 1 && r.spread != 0) r.type = 2, r.focal = 0;
  // The record's 8.8 focal point, as the rasterizer reads it (the style
  // keeps it in 1/65535 of 256).
  else if (r.type == 2) r.focal = float(std::lround(double(r.focal) * 65535.0 / 256.0)) / 256.0f;
  if (const ColorTransformRecord* ct = ctx.colorTransform; ct && ct->kind != ColorTransformRecord::kIdentity)
    for (int32_t i = 0; i < r.count; ++i) r.colors[i] = applyColorTransform(*ct, r.colors[i]);
  r.rampKey = gradientRampKey(r);
  // The square to raster units: the record's matrix, then the draw's.
  const FixedMatrix& m = style.recordMatrix();
  const double ma = m.a / 65536.0, mb = m.b / 65536.0, mc = m.c / 65536.0, md = m.d / 65536.0;
  const double a = ctx.a * ma + ctx.c * mb, b = ctx.b * ma + ctx.d * mb;
  const double c = ctx.a * mc + ctx.c * md, d = ctx.b * mc + ctx.d * md;
  const double tx = ctx.a * double(m.tx) + ctx.c * double(m.ty) + ctx.tx;
  const double ty = ctx.b * double(m.tx) + ctx.d * double(m.ty) + ctx.ty;
  const double det = a * d - b * c;
  if (!std::isfinite(det) || det == 0) return false;
  out.a = d / det, out.b = -b / det, out.c = -c / det, out.d = a / det;
  out.tx = -(out.a * tx + out.c * ty), out.ty = -(out.b * tx + out.d * ty);
  // The rasterizer reads a gradient at each pixel's top-left corner, GL
  // at its centre: the lookup half a pixel back.
  const double half = 0.5 * double(std::max(ctx.unitsPerPixel, 1));
  out.tx -= (out.a + out.c) * half;
  out.ty -= (out.b + out.d) * half;
  return std::isfinite(out.tx) && std::isfinite(out.ty);
}

namespace {

bool hasName(const std::unique_ptr<GLBuffer>& b) { return b && b->isValid(); }

// The mesh's vertex array (with its normals where it has lines), its
// regions' and thick lines' indices into GL buffers when they changed
// since the last upload (a rebuild, a line's round fans adding vertices)
// or lost their names with the context. False only when GL ran out of
// memory for them (the shape then draws another way this frame, and the
// upload is tried again on the next); buffers GL gave no name leave the
// mesh drawing from client memory.
bool uploadBuffers(GLRenderer& gpu, ShapeMesh& mesh, const std::vector<PreparedStroke>& strokes) {
  if (mesh.clientArrays() || !gpu.canDrawBuffers() || mesh.positions().empty()) return true;
  const std::vector<float>& xy = mesh.positions();
  const int32_t vertices = int32_t(xy.size() / 2);
  const bool lines = !strokes.empty() && mesh.normals().size() == xy.size();
  const auto fresh = [](const std::unique_ptr<GLBuffer>& b, size_t count) {
    return b && b->isValid() && size_t(b->elementCount()) == count;
  };
  bool stale = !mesh.buffersCurrent() || !fresh(mesh.positionBufferSlot(), size_t(vertices)) ||
               (lines && !fresh(mesh.normalBufferSlot(), size_t(vertices)));
  for (const auto& r : mesh.regions())
    if (r->triangleIndices().size() >= 3 && !hasName(r->indexBufferSlot())) stale = true;
  for (const PreparedStroke& p : strokes)
    if (!p.hairline && !fresh(const_cast<StrokeSet&>(*p.set).thickBufferSlot(), p.set->thickIndices().size()))
      stale = true;
  if (!stale) return true;
  mesh.setBuffersCurrent(false);
  BufferPool& pool = gpu.bufferPool();
  gpu.drainErrors();  // none of ours
  // Half the GPU memory in 16 bits where the vertex array allows them; a
  // larger mesh was flattened only under a renderer that takes 32.
  const bool narrow = vertices <= ShapeMesh::kMaxVertices;
  if (!narrow && !gpu.uint32Indices()) return true;
  std::vector<uint16_t> shortIndices;
  const auto setIndices = [&](GLBuffer& b, const std::vector<MeshIndex>& ix) {
    if (!narrow) return b.setIndexData(int32_t(ix.size()), ix.data());
    shortIndices.assign(ix.begin(), ix.end());
    return b.setIndexData(int32_t(ix.size()), shortIndices.data());
  };
  const auto fill = [&](std::unique_ptr<GLBuffer>& b, auto&& upload) {
    if (!hasName(b)) b = pool.createBuffer();
    return b->isValid() && upload(*b);
  };
  if (!fill(mesh.positionBufferSlot(), [&](GLBuffer& b) { return b.setVertexData(vertices, 2, 4, xy.data()); }))
    return true;
  if (lines && !fill(mesh.normalBufferSlot(),
                     [&](GLBuffer& b) { return b.setVertexData(vertices, 2, 4, mesh.normals().data()); }))
    return true;
  for (const auto& r : mesh.regions()) {
    const std::vector<MeshIndex>& ix = r->triangleIndices();
    if (ix.size() < 3) {
      r->indexBufferSlot().reset();
      continue;
    }
    if (!fill(r->indexBufferSlot(), [&](GLBuffer& b) { return setIndices(b, ix); })) return true;
  }
  for (const PreparedStroke& p : strokes) {
    if (p.hairline) continue;
    const std::vector<MeshIndex>& ix = p.set->thickIndices();
    std::unique_ptr<GLBuffer>& slot = const_cast<StrokeSet&>(*p.set).thickBufferSlot();
    if (ix.empty()) {
      slot.reset();
      continue;
    }
    if (!fill(slot, [&](GLBuffer& b) { return setIndices(b, ix); })) return true;
  }
  if (gpu.drainErrors() == kGlOutOfMemory) {
    mesh.positionBufferSlot().reset();
    mesh.normalBufferSlot().reset();
    for (const auto& r : mesh.regions()) r->indexBufferSlot().reset();
    for (const PreparedStroke& p : strokes) const_cast<StrokeSet&>(*p.set).thickBufferSlot().reset();
    return false;
  }
  mesh.setBuffersCurrent(true);
  return true;
}

// Readies one mesh (its vertex array for the scale and in its buffers,
// its stroke indices); false when it cannot be drawn whole.
bool prepare(GLRenderer& gpu, ShapeMesh& mesh, const MeshDrawContext& ctx, bool mask, PreparedMesh& out) {
  out.mesh = &mesh;
  if (mesh.disabled()) return false;
  if (mesh.isEmpty()) return true;
  if (!mask) {
    for (const auto& r : mesh.regions()) {
      const FillStyle* style = mesh.fillStyle(r->styleIndex());
      if (!style || solidOf(style) || gradientOf(style)) continue;
      const BitmapFillStyle* bitmap = bitmapOf(style);
      if (!bitmap || !ctx.bitmaps) return false;
      const int32_t index = r->styleIndex();
      const auto known = std::find_if(out.bitmaps.begin(), out.bitmaps.end(),
                                      [&](const auto& p) { return p.first == index; });
      if (known != out.bitmaps.end()) continue;
      CoverPaint paint;
      if (!ctx.bitmaps->paintOf(*bitmap, paint) || paint.kind != CoverPaint::kBitmap || !paint.texture) return false;
      out.bitmaps.emplace_back(index, paint);
    }
  }
  const int32_t key = mesh.toleranceKey(ctx.a, ctx.b, ctx.c, ctx.d, ctx.unitsPerPixel);
  mesh.setVertexLimit(gpu.uint32Indices() ? ShapeMesh::kMaxVertices32 : ShapeMesh::kMaxVertices);
  bool rebuilt = false;
  if (!mesh.prepareDraw(key, rebuilt)) return false;
  if (mask) return true;
  for (const auto& set : mesh.strokeSets()) {
    if (!set || set->edgeIndices().empty()) continue;
    const StrokeStyle* style = mesh.lineStyle(set->lineIndex());
    if (!style || !style->paint()) continue;
    PreparedStroke p;
    p.set = set.get();
    p.style = style;
    if (const ArgbColor* colour = solidOf(style->paint())) {
      meshSolidColor(colour->color(), ctx.colorTransform, p.paint.color);
    } else if (const GradientFillStyle* g = gradientOf(style->paint())) {
      // A singular map paints nothing, as a fill's does.
      if (!meshGradientPaint(*g, ctx, p.cover)) continue;
      p.covered = true;
    } else if (const BitmapFillStyle* b = bitmapOf(style->paint())) {
      if (!ctx.bitmaps || !ctx.bitmaps->paintOf(*b, p.cover) || p.cover.kind != CoverPaint::kBitmap ||
          !p.cover.texture)
        return false;
      p.covered = true;
    } else {
      return false;
    }
    p.paint.width = style->width();
    p.paint.scaleFlags = style->scaleFlags;
    p.paint.miterLimit = style->miterLimit();
    p.paint.a = ctx.a, p.paint.b = ctx.b, p.paint.c = ctx.c, p.paint.d = ctx.d, p.paint.tx = ctx.tx,
    p.paint.ty = ctx.ty;
    p.hairline = ShapeMesh::isHairline(p.paint, ctx.unitsPerPixel);
    // GL lines take colours only.
    if (p.hairline && (!ctx.hairlines || p.covered)) return false;
    try {
      if (!mesh.buildStrokeIndices(const_cast<StrokeSet&>(*set), *style, rebuilt, p.hairline,
                                  ShapeMesh::toleranceOfKey(key)))
        return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    out.strokes.push_back(p);
  }
  return uploadBuffers(gpu, mesh, out.strokes);
}

void drawFills(GLRenderer& gpu, const PreparedMesh& prepared, const MeshDrawContext& ctx, bool mask) {
  const ShapeMesh& mesh = *prepared.mesh;
  const std::vector<float>& pos = mesh.positions();
  GLBuffer* positions = mesh.positionBuffer();
  const bool buffered = !mask && mesh.buffersCurrent() && positions && positions->isValid();
  const float model[6] = {ctx.a, ctx.b, ctx.c, ctx.d, ctx.tx, ctx.ty};
  std::vector<float> xy;
  for (const auto& r : mesh.regions()) {
    const FillStyle* style = mesh.fillStyle(r->styleIndex());
    if (!style && !mask) continue;
    const std::vector<MeshIndex>& ix = r->triangleIndices();
    if (ix.size() < 3) continue;
    CoverPaint paint;
    if (const ArgbColor* solid = solidOf(style)) {
      meshSolidColor(solid->color(), ctx.colorTransform, paint.color);
    } else if (mask) {
      // Coverage only.
    } else if (const GradientFillStyle* g = gradientOf(style)) {
      if (!meshGradientPaint(*g, ctx, paint)) continue;  // a singular map paints nothing
    } else {
      const auto known = std::find_if(prepared.bitmaps.begin(), prepared.bitmaps.end(),
                                      [&](const auto& p) { return p.first == r->styleIndex(); });
      if (known == prepared.bitmaps.end()) continue;
      paint = known->second;
    }
    if (GLBuffer* indices = r->indexBuffer(); buffered && indices && indices->isValid()) {
      paint.model = model;
      if (gpu.drawBufferedTriangles(*positions, *indices, paint)) continue;
    }
    xy.resize(ix.size() * 2);
    for (size_t i = 0; i < ix.size(); ++i) {
      const float x = pos[2 * size_t(ix[i])], y = pos[2 * size_t(ix[i]) + 1];
      // On whole raster units, where the rasterizer takes its edges.
      xy[2 * i] = std::floor(ctx.a * x + ctx.c * y + ctx.tx + 0.5f);
      xy[2 * i + 1] = std::floor(ctx.b * x + ctx.d * y + ctx.ty + 0.5f);
    }
    paint.model = nullptr;
    gpu.drawTriangleList(xy.data(), int32_t(ix.size()), paint);
  }
}

void drawStroke(GLRenderer& gpu, const ShapeMesh& mesh, const PreparedStroke& prepared, int32_t units) {
  const std::vector<float>&pos = mesh.positions(), &nor = mesh.normals();
  PreparedStroke p = prepared;
  if (p.covered) p.paint.cover = &p.cover;
  // A gradient or bitmap line is painted once where its pieces overlap
  // too, whatever its alpha: its texels may be translucent anywhere.
  const bool once = p.covered || p.paint.color[3] < 1.0f;
  std::vector<float> v;
  const auto put = [&](const float* xy, const float* n) { v.insert(v.end(), {xy[0], xy[1], n[0], n[1]}); };
  const std::vector<MeshIndex>& ix = p.hairline ? p.set->hairlineIndices() : p.set->thickIndices();
  v.reserve(ix.size() * 4);
  if (p.hairline) {
    // A hairline lies in the pixels its points fall in (a line along a
    // pixel boundary fills the pixel after it, as the rasterizer's does,
    // not two half grey rows): the points mapped to those pixels'
    // centres, the line drawn through an identity matrix at its device
    // width.
    const float f = float(std::max(units, 1));
    const StrokePaint& m = p.paint;
    for (MeshIndex i : ix) {
      const float x = pos[2 * size_t(i)], y = pos[2 * size_t(i) + 1];
      const float at[2] = {(std::floor((m.a * x + m.c * y + m.tx) / f) + 0.5f) * f,
                           (std::floor((m.b * x + m.d * y + m.ty) / f) + 0.5f) * f};
      const float none[2] = {0, 0};
      put(at, none);
    }
    StrokePaint device = p.paint;
    device.width = GLRenderer::strokeWidthScale(p.paint, units) * p.paint.width;
    device.scaleFlags = 0;
    device.a = device.d = 1, device.b = device.c = device.tx = device.ty = 0;
    if (!v.empty()) gpu.drawStrokeMesh(v.data(), int32_t(v.size() / 4), true, device, once);
    return;
  }
  GLRenderer::StrokeBuffers kept{mesh.positionBuffer(), mesh.normalBuffer(), p.set->thickBuffer()};
  const bool buffered = mesh.buffersCurrent() && kept.positions && kept.normals && kept.indices &&
                        kept.positions->isValid() && kept.normals->isValid() && kept.indices->isValid();
  if (!buffered)
    for (MeshIndex i : ix) put(&pos[2 * size_t(i)], &nor[2 * size_t(i)]);
  const StrokeDeviceParts parts = mesh.buildDeviceStrokeParts(*p.set, *p.style, p.paint, units);
  for (MeshIndex i : parts.indices) put(&parts.positions[2 * size_t(i)], &parts.normals[2 * size_t(i)]);
  if (v.empty() && !buffered) return;
  gpu.drawStrokeMesh(buffered ? &kept : nullptr, v.empty() ? nullptr : v.data(), int32_t(v.size() / 4), false,
                     p.paint, once);
}

}  // namespace

MeshDraw drawShapeMeshes(GLRenderer& gpu, ShapeMeshList& list, const MeshDrawContext& ctx) {
  std::vector<ShapeMesh*> meshes;
  for (const auto& m : list.meshes()) meshes.push_back(m.get());
  const MeshDraw drawn = drawShapeMeshes(gpu, meshes.data(), meshes.size(), ctx);
  if (drawn == MeshDraw::kDrawn)
    if (RenderCache* cache = list.cache()) cache->touch(&list);
  return drawn;
}

MeshDraw drawMorphAtRatio(GLRenderer& gpu, MorphShapeList& list, float ratio, const MeshDrawContext& ctx) {
  if (!(ratio >= 0)) ratio = 0;  // NaN too
  ratio = std::min(ratio, 1.0f);
  ShapeMesh* mesh = const_cast<ShapeMesh*>(list.recorder().meshAtRatio(ratio));
  if (!mesh) return MeshDraw::kFallback;
  return drawShapeMeshes(gpu, &mesh, 1, ctx);
}

MeshDraw drawShapeMeshes(GLRenderer& gpu, ShapeMesh* const* meshes, size_t count, const MeshDrawContext& ctx) {
  const bool mask = gpu.maskForming();
  const float det = ctx.a * ctx.d - ctx.b * ctx.c;
  std::vector<PreparedMesh> ready(count);
  for (size_t i = 0; i < ready.size(); ++i)
    if (!meshes[i] || !prepare(gpu, *meshes[i], ctx, mask, ready[i])) return MeshDraw::kFallback;
  for (const PreparedMesh& m : ready) {
    if (m.mesh->isEmpty()) continue;
    drawFills(gpu, m, ctx, mask);
    // A singular matrix leaves the lines no width to be pushed out by.
    if (mask || det == 0) continue;
    for (const PreparedStroke& s : m.strokes) drawStroke(gpu, *m.mesh, s, ctx.unitsPerPixel);
  }
  return MeshDraw::kDrawn;
}

}  // namespace tq::gles
