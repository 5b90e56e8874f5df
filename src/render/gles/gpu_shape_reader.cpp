#include "render/gles/gpu_shape_reader.h"

#include "movie/file/tag_stream.h"

namespace tq::gles {

namespace {

FixedMatrix fixedOf(const MATRIX& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

int32_t readCount(TagStream& s) {
  int32_t n = s.readU8();
  if (n == 0xff) n = s.readU16();
  return n;
}

// Whether the bytes ran out under the reads so far.
bool ranOut(TagStream& s, int32_t length) {
  s.returnUnusedBytes();
  return s.hasError() || s.position() > length;
}

}  // namespace

void ShapeMeshList::add(std::unique_ptr<ShapeMesh> mesh) {
  setSize(uint32_t(std::min<uint64_t>(uint64_t(size()) + mesh->memorySize(), UINT32_MAX)));
  meshes_.push_back(std::move(mesh));
}

std::unique_ptr<FillStyle> GpuShapeReader::readFillStyle(TagStream& s, const GpuShapeData& shape) {
  const uint8_t type = s.readU8();
  if (type == 0x00) return std::make_unique<ArgbColor>(s.readColor(shape.alphaColors));
  if (type == 0x10 || type == 0x12 || type == 0x13) {
    auto g = std::make_unique<GradientFillStyle>();
    g->setType(type == 0x10 ? 0 : type == 0x12 ? 1 : 2);
    MATRIX m;
    s.readMatrix(m);
    g->setMatrix(fixedOf(m));
    const uint8_t flags = s.readU8();
    const int32_t count = flags & 0xf;
    uint32_t colors[16];
    uint8_t ratios[16];
    for (int32_t i = 0; i < count; ++i) {
      ratios[i] = s.readU8();
      colors[i] = s.readColor(shape.alphaColors);
    }
    g->setStops(count, colors, ratios);
    // The record's reflect (1) and repeat (2) are the style's 2 and 1.
    g->setSpread(flags >> 6 == 1 ? 2 : flags >> 6 == 2 ? 1 : 0);
    g->setInterpolation((flags & 0x30) == 0x10 ? 1 : 0);
    if (type == 0x13) g->setFocal(float(int16_t(s.readU16())) * 256.0f / 65535.0f);
    return g;
  }
  if (type >= 0x40 && type <= 0x43) {
    const uint16_t id = s.readU16();
    MATRIX m;
    s.readMatrix(m);
    const GpuShapeHost::Bitmap bitmap = host_ ? host_->bitmapCharacter(id) : GpuShapeHost::Bitmap{};
    if (!bitmap.texture) return std::make_unique<ArgbColor>(0xffff0000);
    auto b = std::make_unique<BitmapFillStyle>();
    b->bitmap = bitmap.texture;
    b->setTranslucent(bitmap.alpha);
    b->setMatrix(FloatMatrix{float(m.a) / 65536.0f, float(m.b) / 65536.0f, float(m.c) / 65536.0f,
                             float(m.d) / 65536.0f, float(m.tx), float(m.ty)});
    b->repeat = type == 0x40 || type == 0x42 ? 1 : 0;
    b->smoothed = type == 0x40 || type == 0x41 || shape.forcedSmoothing;
    return b;
  }
  return nullptr;
}

std::unique_ptr<StrokeStyle> GpuShapeReader::readLineStyle(TagStream& s, const GpuShapeData& shape, bool lineStyle2) {
  auto line = std::make_unique<StrokeStyle>();
  line->setWidth(s.readU16());
  if (!lineStyle2) {
    line->setPaint(std::make_unique<ArgbColor>(s.readColor(shape.alphaColors)));
    return line;
  }
  const uint8_t f = s.readU8(), f2 = s.readU8();
  line->startCap = f >> 6;
  line->join = (f >> 4) & 3;
  line->endCap = f2 & 3;
  line->scaleFlags = f & 6;
  line->setMiterLimit(line->join == 2 ? s.readU16() : 0);
  if (f & 0x08) {
    auto paint = readFillStyle(s, shape);
    if (!paint) return nullptr;
    line->setPaint(std::move(paint));
  } else {
    line->setPaint(std::make_unique<ArgbColor>(s.readColor(shape.alphaColors)));
  }
  return line;
}

bool GpuShapeReader::readStyleArrays(TagStream& s, const GpuShapeData& shape, bool lineStyle2) {
  fills_.clear();
  lines_.clear();
  const int32_t fillCount = readCount(s);
  for (int32_t i = 0; i < fillCount; ++i) {
    auto f = readFillStyle(s, shape);
    if (!f || s.hasError()) return false;
    fills_.push_back(std::move(f));
  }
  const int32_t lineCount = readCount(s);
  for (int32_t i = 0; i < lineCount; ++i) {
    auto l = readLineStyle(s, shape, lineStyle2);
    if (!l || s.hasError()) return false;
    lines_.push_back(std::move(l));
  }
  return true;
}

GpuShapeReader::End GpuShapeReader::readRecords(TagStream& s, ShapeMeshBuilder& builder, int32_t fillCount,
                                                int32_t lineCount, bool evenOdd, uint8_t wide, int32_t length) {
  builder.setEdgeByte(wide);
  s.clearBits();
  const uint8_t bitCounts = s.readU8();
  int fillBits = bitCounts >> 4, lineBits = bitCounts & 0xf;
  builder.begin(fillCount, lineCount);
  builder.moveTo(0, 0);
  int32_t x = 0, y = 0;
  // A new-styles record's own style changes and move apply to the group
  // it starts (its indices name the new arrays).
  if (carried_.any) {
    if (carried_.fill0 >= 0) builder.setFill0(carried_.fill0, evenOdd);
    if (carried_.fill1 >= 0) builder.setFill1(carried_.fill1, evenOdd);
    if (carried_.line >= 0) builder.setLineStyle(carried_.line);
    if (carried_.move) {
      x = carried_.x;
      y = carried_.y;
      builder.moveTo(x, y);
    }
    carried_ = {};
  }
  for (;;) {
    const uint32_t v = s.readBits(6);
    if (ranOut(s, length) && v == 0) return End::kRanOut;
    if (v > 31) {
      const int n = int(v & 0xf) + 2;
      if (!(v & 0x10)) {
        const int32_t cx = x + s.readSignedBits(n), cy = y + s.readSignedBits(n);
        const int32_t ax = cx + s.readSignedBits(n), ay = cy + s.readSignedBits(n);
        if (bitCounts != 0) builder.curveTo(cx, cy, ax, ay);
        x = ax;
        y = ay;
      } else {
        if (s.readBit()) {
          x += s.readSignedBits(n);
          y += s.readSignedBits(n);
        } else if (s.readBit()) {
          y += s.readSignedBits(n);
        } else {
          x += s.readSignedBits(n);
        }
        if (bitCounts != 0) builder.lineTo(x, y);
      }
      continue;
    }
    if (v == 0) return ranOut(s, length) ? End::kRanOut : End::kShape;
    Carried c;
    if (v & 1) {
      const int size = int(s.readBits(5));
      c.move = true;
      c.x = s.readSignedBits(size);
      c.y = s.readSignedBits(size);
    }
    if (v & 2) c.fill0 = int32_t(s.readBits(fillBits));
    if (v & 4) c.fill1 = int32_t(s.readBits(fillBits));
    if (v & 8) c.line = int32_t(s.readBits(lineBits));
    if (v & 0x10) {
      c.any = true;
      carried_ = c;
      return ranOut(s, length) ? End::kRanOut : End::kNewStyles;
    }
    if (c.fill0 >= 0) builder.setFill0(c.fill0, evenOdd);
    if (c.fill1 >= 0) builder.setFill1(c.fill1, evenOdd);
    if (c.line >= 0) builder.setLineStyle(c.line);
    if (c.move) {
      x = c.x;
      y = c.y;
      builder.moveTo(x, y);
    }
  }
}

std::unique_ptr<ShapeMeshList> GpuShapeReader::readShape(ShapeMeshBuilder& builder, const GpuShapeData& shape,
                                                         bool lineStyle2, uint8_t wide) {
  TagStream s;
  s.init(shape.bytes, 0, shape.length);
  const bool evenOdd = !shape.nonZeroWinding;
  auto list = std::make_unique<ShapeMeshList>();
  carried_ = {};
  for (;;) {
    if (!readStyleArrays(s, shape, lineStyle2)) return nullptr;
    const End end = readRecords(s, builder, int32_t(fills_.size()), int32_t(lines_.size()), evenOdd, wide, shape.length);
    auto mesh = builder.end();
    if (end == End::kRanOut || !mesh) return nullptr;
    for (size_t i = 0; i < fills_.size(); ++i) mesh->setFillStyle(int32_t(i + 1), std::move(fills_[i]));
    for (size_t i = 0; i < lines_.size(); ++i) mesh->setLineStyle(int32_t(i + 1), std::move(lines_[i]));
    list->add(std::move(mesh));
    if (end == End::kShape) return list;
  }
}

std::unique_ptr<ShapeMesh> GpuShapeReader::readOutline(ShapeMeshBuilder& builder, const GpuShapeData& shape,
                                                       uint8_t wide) {
  TagStream s;
  s.init(shape.bytes, 0, shape.length);
  carried_ = {};
  readRecords(s, builder, 1, 0, false, wide, shape.length);
  carried_ = {};
  return builder.end();
}

}  // namespace tq::gles
