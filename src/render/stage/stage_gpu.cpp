// The render tree's GPU branch: when the display context answers a
// GLRenderer, the stage is drawn through it. The walk is the update walk's
// (the same edge and fill lists, built by the same shape code with the
// same matrices and colour transforms), and every shape goes through the
// stencil shape drawer; clip layers and script masks become the
// renderer's mask levels, opened where the software walk opens its clip
// brackets and closed where they end.
#include <vector>

#include "render/gles/gl_renderer.h"
#include "render/gles/stencil_shape_drawer.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/scale9_mapping.h"
#include "render/stage/display_geometry.h"
#include "render/stage/stage_root.h"
#include "render/stage/stage_walk.h"

namespace tq {

using namespace stagewalk;

void StageRoot::gpuFrame(void* rendererWord) {
  gles::GLRenderer& gpu = *static_cast<gles::GLRenderer*>(rendererWord);
  const int f = surface_->rasterizer().factor();
  gles::StencilShapeDrawer drawer(gpu, f, (surface_->rasterizer().qualityFlags() & 1) != 0,
                                  surface_->rasterizer().host()->movieVersion() >= 8);
  if (transparentBackground) {
    gpu.clear(0, 0, 0, 0);
  } else {
    const uint32_t c = background_;
    gpu.clear(float((c >> 16) & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float(c & 255) / 255.0f, 1.0f);
  }
  // The 3D layer's picture lies under the display list.
  if (const StageUnderlay* under = underlay.get(); under && under->shown && under->image.bits()) {
    const BitmapImage& image = under->image;
    const int32_t w = image.width(), h = image.height();
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()));
      uint8_t* o = rgba.data() + size_t(y) * size_t(w) * 4;
      for (int32_t x = 0; x < w; ++x, o += 4) {
        const uint32_t p = row[x];
        o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
      }
    }
    gles::NamedTexture texture;
    texture.name = gpu.frameTexture(w, h, rgba.data());
    texture.width = w;
    texture.height = h;
    if (texture.name) {
      gles::CoverPaint paint;
      paint.kind = gles::CoverPaint::kBitmap;
      paint.texture = &texture;
      // Raster units to texels: 1:1 in pixels from the picture's corner.
      paint.a = paint.d = 1.0 / double(f);
      paint.tx = -double(under->x), paint.ty = -double(under->y);
      const float x0 = float(under->x * f), y0 = float(under->y * f), x1 = float((under->x + w) * f),
                  y1 = float((under->y + h) * f);
      const float quad[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
      gpu.drawPolygon(quad, 4, paint);
    }
  }
  struct GpuLevel {
    RenderContext ctx;
    std::vector<uint16_t> brackets;  // clip depths of the open clip layers of this list
    bool ownMask = false;            // the parent's script mask, closed with the list
    int scale9 = -1;
  };
  std::vector<Scale9Mapping> maps;
  const MatrixForm form = list_.shapeHost().usesVersion8Rules() ? MatrixForm::kFloat : MatrixForm::kFixed;
  // Builds a node's edge and fill lists as the update walk does.
  auto build = [&](CoreDisplayObject* n, const RenderContext& ctx, bool mask, Scale9Mapping* scale9) -> bool {
    if (!drawsShape(n)) return false;
    if (!mask && fullyTransparent(ctx.colorTransform)) return false;
    if (n->maskMode_ != mask) n->freeRenderCache();
    n->maskMode_ = mask;
    const DisplayCharacterDef* d = n->character();
    drawShapeCharacter(n->shapeTarget(), d->data.data(), int32_t(d->data.size()), d->tagCode, ctx.matrix,
                       ctx.colorTransform, scale9, false, false);
    return n->edgeList() && n->fillList();
  };
  auto openMask = [&](CoreDisplayObject* m, const RenderContext& ctx) -> bool {
    if (!build(m, ctx, true, nullptr)) return false;
    FillSource* first = m->fillList();
    if (!first || first->kind != FillKind::ClipMask) return false;
    gpu.beginMask();
    drawer.addMask(m->edgeList(), m->fillList());
    gpu.endMask();
    return true;
  };
  auto closeLevel = [&](GpuLevel& l) {
    for (size_t i = 0; i < l.brackets.size(); ++i) gpu.popMask();
    l.brackets.clear();
    if (l.ownMask) gpu.popMask();
    l.ownMask = false;
  };
  CoreDisplayObject* root = root_.get();
  std::vector<GpuLevel> levels;
  levels.push_back({root_context_, {}, false, -1});
  for (CoreDisplayObject* n = root; n && !abortRequested;) {
    GpuLevel& up = levels.back();
    while (!up.brackets.empty() && n->depth() > up.brackets.back()) {
      gpu.popMask();
      up.brackets.pop_back();
    }
    const uint32_t flags = n->flags();
    bool descend = false;
    GpuLevel child;
    if (!(flags & CoreDisplayObject::kVisible) || (flags & CoreDisplayObject::kIsMask)) {
      // Invisible objects and script masks are not drawn as objects.
    } else if (n->clipDepth() && n != root) {
      if (openMask(n, childContext(up.ctx, n))) up.brackets.push_back(n->clipDepth());
    } else {
      child.ctx = childContext(up.ctx, n);
      if (CoreDisplayObject* m = effectiveMask(n)) child.ownMask = openMask(m, contextOf(m, root_context_));
      Scale9Mapping scratch;
      Scale9Mapping* map = scale9MappingFor(n, up.ctx, up.scale9, form, maps, scratch, &child.scale9);
      if (build(n, child.ctx, false, map)) {
        drawer.drawShape(n->edgeList(), n->fillList());
        n->setDrawnBounds(n->stageBounds);
        ++drawn_;
      }
      descend = true;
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
