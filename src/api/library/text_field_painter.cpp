// The painter the stage asks for text fields: the field's box and text are
// drawn by the text layer into the node's field image (premultiplied, one
// pixel per device pixel, at a whole-pixel origin) and handed back as a
// rectangle filled with that image. Device-font text draws unrotated only:
// a rotated or skewed field draws nothing.
#include <algorithm>
#include <cmath>
#include <memory>

#include "bitmap/image/bitmap_image.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/list/display_node.h"
#include "render/drawing/drawing_list.h"
#include "render/raster/coverage_mask.h"
#include "render/shapes/shape_bounds.h"
#include "render/stage/edit_text_painter.h"
#include "text/fields/field_drawing.h"
#include "text/fields/rich_edit.h"
#include "api/library/text_field_natives.h"

namespace api::natives {

namespace {

// Field images above this many pixels are not drawn (a hostile width).
constexpr int64_t kMaxFieldPixels = int64_t{1} << 24;

double matrixScale(const tq::MATRIX& m, bool x) {
  if (m.isFloat()) return x ? m.fa() : m.fd();
  return (x ? m.a : m.d) / 65536.0;
}
bool unrotated(const tq::MATRIX& m) {
  if (m.isFloat()) return m.fb() == 0 && m.fc() == 0 && m.fa() > 0 && m.fd() > 0;
  return std::abs(m.b) <= 16 && std::abs(m.c) <= 16 && m.a > 0 && m.d > 0;
}

// The node's script object: the node's peer is the events layer's
// dispatcher, whose own peer is the script object.
TextFieldObject* fieldOfNode(const tq::CoreDisplayObject* n) {
  if (!n->peerIsDispatcher() || !n->scriptPeer()) return nullptr;
  auto* d = static_cast<tq::EventDispatcher*>(n->scriptPeer());
  return dynamic_cast<TextFieldObject*>(static_cast<tq::ScriptObject*>(d->scriptPeer()));
}

// The box in the node's twips.
tq::SRECT boxTwips(tq::text::RichEdit& e) {
  const tq::text::FieldBox b = tq::text::fieldBox(e);
  if (b.empty() || !(e.toPixelsX > 0) || !(e.toPixelsY > 0)) return tq::SRECT{};
  auto tw = [](double v) { return int32_t(std::clamp(std::lround(v), long(-0x3FFFFFFF), long(0x3FFFFFFF))); };
  return tq::SRECT{tw(b.left / e.toPixelsX), tw((b.right + 1) / e.toPixelsX), tw(b.top / e.toPixelsY),
                   tw((b.bottom + 1) / e.toPixelsY)};
}

class FieldPainter final : public tq::EditTextPainter {
 public:
  bool fieldPicture(tq::CoreDisplayObject* n, const tq::MATRIX& m, int factor, tq::DrawingList& out) override {
    TextFieldObject* field = fieldOfNode(n);
    if (!field || factor < 1 || !unrotated(m)) return false;
    tq::text::RichEdit& e = field->edit();
    const tq::SRECT local = boxTwips(e);
    if (local.isEmpty()) return false;
    const tq::SRECT dev = tq::transformRectSaturated(local, m);
    const int64_t px0 = int64_t(std::floor(double(dev.xmin) / factor));
    const int64_t py0 = int64_t(std::floor(double(dev.ymin) / factor));
    const int64_t px1 = int64_t(std::ceil(double(dev.xmax) / factor));
    const int64_t py1 = int64_t(std::ceil(double(dev.ymax) / factor));
    const int64_t w = px1 - px0, h = py1 - py0;
    if (w <= 0 || h <= 0 || w * h > kMaxFieldPixels) return false;
    std::unique_ptr<tq::BitmapImage>& image = n->fieldImage();
    if (!image || image->width() != w || image->height() != h) {
      image = std::make_unique<tq::BitmapImage>();
      if (!image->create(tq::BitmapImage::kArgb32, int32_t(w), int32_t(h), nullptr, false, true)) {
        image.reset();
        return false;
      }
      image->setHasAlpha(true);
    }
    uint8_t* bits = image->getCheckedPixelData();
    if (!bits) return false;
    std::fill(bits, bits + image->byteSize(), uint8_t(0));
    tq::CoverageCanvas canvas{reinterpret_cast<uint32_t*>(bits), int32_t(w), int32_t(h), image->rowBytes() / 4};
    canvas.clipToAll();
    // The layout origin (the node's 0, 0) at a whole device pixel.
    const double tx = (m.isFloat() ? double(m.tx) : double(m.tx)) / factor;
    const double ty = double(m.ty) / factor;
    const int64_t dx = int64_t(std::lround(tx)) - px0;
    const int64_t dy = int64_t(std::lround(ty)) - py0;
    tq::text::drawField(e, *threadRenderer(), canvas, dx, dy);
    image->bitsChanged(nullptr, nullptr);
    // Device pixels back to the node's twips.
    const double ax = matrixScale(m, true) / factor, ay = matrixScale(m, false) / factor;
    auto localX = [&](int64_t p) { return (double(p) - double(m.tx) / factor) / ax; };
    auto localY = [&](int64_t p) { return (double(p) - double(m.ty) / factor) / ay; };
    auto clampTw = [](double v) { return int32_t(std::clamp(std::lround(v), long(-0x7FFFFFF0), long(0x7FFFFFF0))); };
    tq::DrawingBitmap fill;
    fill.image = image.get();
    fill.matrix = tq::MATRIX{tq::MATRIX::bits(float(1 / ax)), 0, 0, tq::MATRIX::bits(float(1 / ay)),
                             clampTw(localX(px0)), clampTw(localY(py0)), 1};
    fill.repeat = false;
    fill.smooth = false;
    out.beginBitmapFill(fill);
    const int32_t x0 = clampTw(localX(px0)), x1 = clampTw(localX(px1));
    const int32_t y0 = clampTw(localY(py0)), y1 = clampTw(localY(py1));
    out.moveTo(x0, y0);
    out.lineTo(x1, y0);
    out.lineTo(x1, y1);
    out.lineTo(x0, y1);
    out.lineTo(x0, y0);
    out.endFill();
    return true;
  }

  tq::SRECT fieldBounds(const tq::CoreDisplayObject* n) override {
    TextFieldObject* field = fieldOfNode(n);
    return field ? boxTwips(field->edit()) : tq::SRECT{};
  }
};

FieldPainter gFieldPainter;

}  // namespace

void installTextFieldPainter() { tq::setEditTextPainter(&gFieldPainter); }

}  // namespace api::natives
