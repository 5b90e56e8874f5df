/*
 * Decodes a movie's serialized shapes into GPU meshes: style arrays become fill and stroke
 * objects, edge records become calls on a builder or sink, and the finished mesh or recorder is
 * then handed the styles. Plain shapes come in groups, each with its own style arrays and mesh; a
 * record that opens a new group passes its style choices and move on through carried_. Morph
 * shapes are one group read with two cursors, pairing start and end edges one to one. Outlines
 * have edges and no style arrays. Nothing in the data marks a field's place, so fields must be
 * consumed in order even when their values are dropped.
 */
#include "render/gles/gpu_shape_reader.h"

#include "movie/file/tag_stream.h"

namespace tq::gles {

namespace {

FixedMatrix fixedOf(const MATRIX& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

// A count is one byte up to 254; 0xff is an escape that says a 16-bit count follows, so 300 is
// stored as 0xff and then 300.
int32_t readCount(TagStream& s) {
  int32_t n = s.readU8();
  if (n == 0xff) n = s.readU16();
  return n;
}

// Whether the bytes ran out under the reads so far.
bool ranOut(TagStream& s, int32_t length) {
  // Bytes fetched ahead for bit reads are given back first, so that position() reflects what the
  // records used and not the read-ahead.
  s.returnUnusedBytes();
  return s.hasError() || s.position() > length;
}

// Each bitmap style (a fill, or a line's paint) gets its number in the
// definition: the group's base plus its index, lines after the fills.
void numberBitmapStyles(const std::vector<std::unique_ptr<FillStyle>>& fills,
                        const std::vector<std::unique_ptr<StrokeStyle>>& lines, int32_t base) {
  const auto number = [](FillStyle* f, int32_t ordinal) {
    if (f && f->kind() == FillStyleKind::Bitmap) static_cast<BitmapFillStyle*>(f)->styleOrdinal = ordinal;
  };
  // Ordinals count all styles, though just the bitmap ones store theirs. With base 0, two fills
  // and one line get 1, 2 and 3, and the next group, based at 3, starts at 4.
  for (size_t i = 0; i < fills.size(); ++i) number(fills[i].get(), base + int32_t(i) + 1);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i]) number(lines[i]->paint(), base + int32_t(fills.size() + i) + 1);
}

}  // namespace

void ShapeMeshList::add(std::unique_ptr<ShapeMesh> mesh) {
  // The size is summed in 64 bits and capped at UINT32_MAX instead of wrapping. It has to be read
  // from the mesh before the next line moves the mesh away.
  setSize(uint32_t(std::min<uint64_t>(uint64_t(size()) + mesh->memorySize(), UINT32_MAX)));
  meshes_.push_back(std::move(mesh));
}

// Returns null for a type it does not know: the length of such a record is unknown too, so the
// caller cannot skip it and gives up the shape.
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
    // Four bits hold at most 15, so the count cannot overrun the 16-entry arrays below.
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
    // The focal point is a signed 16-bit value in 1/256 steps, scaled by almost exactly that: 128
    // gives about 0.5 and -256 about -1.
    if (type == 0x13) g->setFocal(float(int16_t(s.readU16())) * 256.0f / 65535.0f);
    return g;
  }
  if (type >= 0x40 && type <= 0x43) {
    const uint16_t id = s.readU16();
    MATRIX m;
    s.readMatrix(m);
    const GpuShapeHost::Bitmap bitmap = host_ ? host_->bitmapCharacter(id) : GpuShapeHost::Bitmap{};
    // With no host or no texture the fill becomes opaque red instead of failing the shape. The id
    // and matrix have been consumed by now, so the next style is still read from the right place.
    if (!bitmap.texture) return std::make_unique<ArgbColor>(0xffff0000);
    auto b = std::make_unique<BitmapFillStyle>();
    b->bitmap = bitmap.texture;
    b->setTranslucent(bitmap.alpha);
    // The four matrix terms are 16.16 fixed point and are divided down to floats (65536 becomes
    // 1.0); the translation keeps its own units.
    b->setMatrix(FloatMatrix{float(m.a) / 65536.0f, float(m.b) / 65536.0f, float(m.c) / 65536.0f,
                             float(m.d) / 65536.0f, float(m.tx), float(m.ty)});
    // The low bits of the type choose two things: 0x40 and 0x42 repeat, 0x40 and 0x41 smooth. Type
    // 0x43 does neither, unless the shape forces smoothing.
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
  // The first byte packs start cap (2 bits), join (2 bits), a has-fill bit and the scale flags.
  // For example 0x68 is start cap 1, join 2 and a fill, so a miter limit and then a fill style
  // follow.
  const uint8_t f = s.readU8(), f2 = s.readU8();
  line->startCap = f >> 6;
  line->join = (f >> 4) & 3;
  line->endCap = f2 & 3;
  line->scaleFlags = f & 6;
  // The miter limit is in the data just for join 2; reading it for another join would shift
  // everything after it by two bytes.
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

// Refills fills_ and lines_ for one group. Clearing comes first because readShape has moved the
// previous group's styles out and left null pointers behind. On false the arrays may be partly
// filled and must not be used.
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

// Feeds one group's edges to the builder and tells why it stopped: the end of the shape, a
// new-styles record (whose changes are left in carried_), or data that ran out. The caller ends
// the builder's group whichever it is.
GpuShapeReader::End GpuShapeReader::readRecords(TagStream& s, ShapeMeshBuilder& builder, int32_t fillCount,
                                                int32_t lineCount, bool evenOdd, uint8_t wide, int32_t length) {
  builder.setEdgeByte(wide);
  s.clearBits();
  const uint8_t bitCounts = s.readU8();
  // The widths in bits of the style indices in this group's records: 0x21 means two bits for a
  // fill index and one for a line index.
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
    // Cleared once applied, so that a later group does not replay these changes.
    carried_ = {};
  }
  for (;;) {
    const uint32_t v = s.readBits(6);
    // Running out counts as failure here just when the six bits are also zero; a nonzero record is
    // still decoded, and the check comes round again at the next one.
    if (ranOut(s, length) && v == 0) return End::kRanOut;
    if (v > 31) {
      // The low four bits store the delta width less two, so widths run from 2 to 17 bits: 0x35 is
      // a straight edge with 7-bit deltas.
      const int n = int(v & 0xf) + 2;
      if (!(v & 0x10)) {
        // The control point is relative to the pen and the anchor relative to the control point.
        // From (10, 10), deltas (5, 0) and (5, 5) give control (15, 10) and anchor (20, 15).
        const int32_t cx = x + s.readSignedBits(n), cy = y + s.readSignedBits(n);
        const int32_t ax = cx + s.readSignedBits(n), ay = cy + s.readSignedBits(n);
        // With both index widths zero no record can select a style, so the edge is not built; its
        // bits are still consumed and the pen still moves.
        if (bitCounts != 0) builder.curveTo(cx, cy, ax, ay);
        x = ax;
        y = ay;
      } else {
        // A set first bit means both deltas follow; otherwise a second bit tells a vertical edge
        // from a horizontal one, and a single delta follows.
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
    // Collects the record's changes before any is applied, since the new-styles bit decides
    // whether they belong to this group or the next. The tests for >= 0 let index 0 through as a
    // real change, unlike an absent one.
    Carried c;
    if (v & 1) {
      const int size = int(s.readBits(5));
      c.move = true;
      // A move gives an absolute position in the shape, not a delta from the pen.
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

// Builds one mesh per group until the end-of-shape record. Any failure returns null and drops the
// meshes made so far, so a caller never gets a partial list.
std::unique_ptr<ShapeMeshList> GpuShapeReader::readShape(ShapeMeshBuilder& builder, const GpuShapeData& shape,
                                                         bool lineStyle2, uint8_t wide) {
  TagStream s;
  s.init(shape.bytes, 0, shape.length);
  const bool evenOdd = !shape.nonZeroWinding;
  auto list = std::make_unique<ShapeMeshList>();
  carried_ = {};
  int32_t styleBase = 0;
  for (;;) {
    if (!readStyleArrays(s, shape, lineStyle2)) return nullptr;
    numberBitmapStyles(fills_, lines_, styleBase);
    styleBase += int32_t(fills_.size() + lines_.size());
    const End end = readRecords(s, builder, int32_t(fills_.size()), int32_t(lines_.size()), evenOdd, wide, shape.length);
    // The group is ended before the outcome is checked, so the builder is not left with an open
    // group when the data ran out.
    auto mesh = builder.end();
    if (end == End::kRanOut || !mesh) return nullptr;
    // Styles are numbered from 1 in the mesh, as in the edge records, where index 0 selects no
    // style. Ownership moves to the mesh here, so bitmap numbering must come earlier.
    for (size_t i = 0; i < fills_.size(); ++i) mesh->setFillStyle(int32_t(i + 1), std::move(fills_[i]));
    for (size_t i = 0; i < lines_.size(); ++i) mesh->setLineStyle(int32_t(i + 1), std::move(lines_[i]));
    list->add(std::move(mesh));
    if (end == End::kShape) return list;
  }
}

// Reads a style as start and end values, stored in pairs, and leaves it at ratio 0, the start
// shape. A null return, for an unknown type, fails the whole morph.
std::unique_ptr<FillStyle> GpuShapeReader::readMorphFillStyle(TagStream& s, const GpuShapeData& shape) {
  const uint8_t type = s.readU8();
  if (type == 0x00) {
    auto c = std::make_unique<MorphArgbColor>();
    const uint32_t start = s.readColor(true), end = s.readColor(true);
    c->setColors(start, end);
    // Either end being see-through is enough, because the colours between the two ends are then
    // see-through as well.
    c->setTranslucent((start >> 24) < 255 || (end >> 24) < 255);
    c->setMorphRatio(0);
    return c;
  }
  if (type == 0x10 || type == 0x12) {
    auto g = std::make_unique<MorphGradientFillStyle>();
    g->setType(type == 0x10 ? 0 : 1);
    MATRIX start, end;
    s.readMatrix(start);
    s.readMatrix(end);
    g->setMatrices(fixedOf(start), fixedOf(end));
    const uint8_t flags = s.readU8();
    const int32_t count = flags & 0xf;
    uint32_t startColors[16], endColors[16];
    uint8_t startRatios[16], endRatios[16];
    for (int32_t i = 0; i < count; ++i) {
      startRatios[i] = s.readU8();
      startColors[i] = s.readColor(true);
      endRatios[i] = s.readU8();
      endColors[i] = s.readColor(true);
    }
    g->setMorphStops(count, startColors, startRatios, endColors, endRatios);
    g->setSpread(flags & 0x40 ? 2 : flags & 0x80 ? 1 : 0);
    g->setMorphRatio(0);
    return g;
  }
  if (type >= 0x40 && type <= 0x43) {
    const uint16_t id = s.readU16();
    MATRIX start, end;
    s.readMatrix(start);
    s.readMatrix(end);
    const GpuShapeHost::Bitmap bitmap = host_ ? host_->bitmapCharacter(id) : GpuShapeHost::Bitmap{};
    if (!bitmap.texture) {
      auto c = std::make_unique<MorphArgbColor>();
      c->setColors(0xff0000ff, 0xff0000ff);
      c->setMorphRatio(0);
      return c;
    }
    auto b = std::make_unique<MorphBitmapFillStyle>();
    b->bitmap = bitmap.texture;
    b->setTranslucent(bitmap.alpha);
    b->repeat = type == 0x40 || type == 0x42 ? 1 : 0;
    b->smoothed = type == 0x40 || type == 0x41;
    // Movies up to version 7 morph a bitmap fill's place with its start
    // matrix at both ends.
    b->setMatrices(fixedOf(start), fixedOf(shape.movieVersion > 7 ? end : start));
    b->setMorphRatio(0);
    return b;
  }
  return nullptr;
}

std::unique_ptr<StrokeStyle> GpuShapeReader::readMorphLineStyle(TagStream& s, const GpuShapeData& shape,
                                                                bool lineStyle2) {
  auto line = std::make_unique<MorphStrokeStyle>();
  const uint16_t startWidth = s.readU16(), endWidth = s.readU16();
  line->setWidths(startWidth, endWidth);
  if (lineStyle2) {
    const uint8_t f = s.readU8(), f2 = s.readU8();
    line->startCap = f >> 6;
    line->join = (f >> 4) & 3;
    line->endCap = f2 & 3;
    line->setMiterLimit(line->join == 2 ? s.readU16() : 0);
    if (f & 0x08) {
      auto paint = readMorphFillStyle(s, shape);
      if (!paint) return nullptr;
      line->setPaint(std::move(paint));
    } else {
      auto c = std::make_unique<MorphArgbColor>();
      const uint32_t start = s.readColor(true), end = s.readColor(true);
      c->setColors(start, end);
      line->setPaint(std::move(c));
    }
  } else {
    auto c = std::make_unique<MorphArgbColor>();
    const uint32_t start = s.readColor(true), end = s.readColor(true);
    c->setColors(start, end);
    line->setPaint(std::move(c));
  }
  // Set last, once the widths and the paint are in place.
  line->setMorphRatio(0);
  return line;
}

// The start and end edges lie in two separate runs of the same bytes, so each run gets its own
// stream. Styles and index widths come from the start run.
std::unique_ptr<MorphShapeList> GpuShapeReader::readMorphShape(MorphEdgeSink& sink, const GpuShapeData& shape,
                                                               bool lineStyle2, uint8_t wide) {
  TagStream s, e;
  s.init(shape.bytes, 0, shape.length);
  const uint32_t offset = s.readU32();
  // The offset counts from just after its own four bytes: an offset of 50 puts the end edges at
  // byte 54. The sum is made in 64 bits so a huge offset cannot wrap, and one past the data is
  // clamped to its end.
  const int64_t endStart = int64_t(s.position()) + offset;
  e.init(shape.bytes, 0, shape.length);
  e.setPosition(endStart <= shape.length ? int32_t(endStart) : shape.length);

  std::vector<std::unique_ptr<FillStyle>> fills;
  std::vector<std::unique_ptr<StrokeStyle>> lines;
  const int32_t fillCount = readCount(s);
  for (int32_t i = 0; i < fillCount; ++i) {
    auto f = readMorphFillStyle(s, shape);
    if (!f || s.hasError()) return nullptr;
    fills.push_back(std::move(f));
  }
  const int32_t lineCount = readCount(s);
  for (int32_t i = 0; i < lineCount; ++i) {
    auto l = readMorphLineStyle(s, shape, lineStyle2);
    if (!l || s.hasError()) return nullptr;
    lines.push_back(std::move(l));
  }

  sink.setEdgeByte(wide);
  sink.begin(fillCount, lineCount);
  sink.moveTo({0, 0}, {0, 0});
  s.clearBits();
  e.clearBits();
  const uint8_t bitCounts = s.readU8();
  e.readU8();  // the end shape's own counts are not used
  const int fillBits = bitCounts >> 4, lineBits = bitCounts & 0xf;
  MeshPoint at0, at1;
  // Shared by both streams: a move in either one causes a single moveTo with both pens, the other
  // pen staying where its last edge ended.
  bool moved = false;
  // Reads the next edge record's 6 bits of a stream, handling the style
  // changes before it; false at the end of the shape.
  const auto toEdge = [&](TagStream& t, MeshPoint& at, bool styles, uint32_t& v) {
    for (;;) {
      v = t.readBits(6);
      if (v > 31) return true;
      // An end record, a new-styles record and a read error all finish the morph, which has just
      // one set of styles.
      if (v == 0 || (v & 0x10) || t.hasError()) return false;
      if (v & 1) {
        const int size = int(t.readBits(5));
        at.x = t.readSignedBits(size);
        at.y = t.readSignedBits(size);
        moved = true;
      }
      const int32_t f0 = v & 2 ? int32_t(t.readBits(fillBits)) : -1;
      const int32_t f1 = v & 4 ? int32_t(t.readBits(fillBits)) : -1;
      const int32_t ln = v & 8 ? int32_t(t.readBits(lineBits)) : -1;
      // The end run's style indices are read and then dropped: skipping the reads would misplace
      // its next record.
      if (!styles) continue;
      if (f0 >= 0) sink.fillStyle0(f0);
      if (f1 >= 0) sink.fillStyle1(f1);
      if (ln >= 0) sink.lineStyle(ln);
    }
  };
  // One edge: its control point (a straight edge's middle) and anchor.
  const auto edge = [](TagStream& t, uint32_t v, MeshPoint& at, MeshPoint& control, bool& curved) {
    const int n = int(v & 0xf) + 2;
    if (!(v & 0x10)) {
      control = {at.x + t.readSignedBits(n), at.y + t.readSignedBits(n)};
      at = {control.x + t.readSignedBits(n), control.y + t.readSignedBits(n)};
      curved = true;
      return;
    }
    const MeshPoint from = at;
    if (t.readBit()) {
      at.x += t.readSignedBits(n);
      at.y += t.readSignedBits(n);
    } else if (t.readBit()) {
      at.y += t.readSignedBits(n);
    } else {
      at.x += t.readSignedBits(n);
    }
    // The midpoint lets a straight edge pair with a curve: from (0, 0) to (100, 40) the control is
    // (50, 20), which still draws a straight line. The sum is made in 64 bits so that it cannot
    // overflow.
    control = {int32_t((int64_t(from.x) + at.x) >> 1), int32_t((int64_t(from.y) + at.y) >> 1)};
    curved = false;
  };
  for (;;) {
    uint32_t v0, v1;
    // Edges pair by position, so the morph ends with the shorter run; edges left over in the other
    // are ignored.
    if (!toEdge(s, at0, true, v0) || !toEdge(e, at1, false, v1)) break;
    if (moved) {
      sink.moveTo(at0, at1);
      moved = false;
    }
    MeshPoint c0, c1;
    bool curved0, curved1;
    edge(s, v0, at0, c0, curved0);
    edge(e, v1, at1, c1, curved1);
    // Tested after both edges are read, so the two streams stay in step even when nothing is
    // drawn.
    if (bitCounts == 0) continue;
    if (curved0 || curved1)
      sink.curveTo(c0, at0, c1, at1);
    else
      sink.lineTo(at0, at1);
  }
  auto recorder = sink.take();
  if (!recorder) return nullptr;
  // Has to run before the loops below, which move the styles out and leave null pointers that the
  // numbering skips.
  numberBitmapStyles(fills, lines, 0);
  for (size_t i = 0; i < fills.size(); ++i) recorder->setFillStyle(int32_t(i + 1), std::move(fills[i]));
  for (size_t i = 0; i < lines.size(); ++i) recorder->setLineStyle(int32_t(i + 1), std::move(lines[i]));
  return std::make_unique<MorphShapeList>(std::move(recorder));
}

// Reads bare edge records as one fill and no lines, with the even-odd flag off. The reason
// readRecords stopped is ignored, so data that ends early gives whatever the builder makes of the
// edges read so far.
std::unique_ptr<ShapeMesh> GpuShapeReader::readOutline(ShapeMeshBuilder& builder, const GpuShapeData& shape,
                                                       uint8_t wide) {
  TagStream s;
  s.init(shape.bytes, 0, shape.length);
  carried_ = {};
  readRecords(s, builder, 1, 0, false, wide, shape.length);
  // A new-styles record may have stopped the reading and left its changes here; they have no
  // following group to go to.
  carried_ = {};
  return builder.end();
}

}  // namespace tq::gles
