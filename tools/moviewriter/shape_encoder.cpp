/*
 * Serialises fill and line styles and bit-packed edge records into the byte bodies of shape and
 * morph definitions. Styles go straight into a byte-oriented TagBody, while ShapeRecords gathers
 * records as bits in w_ and moves them to out_ whenever byte-aligned data has to follow. The index
 * widths are shared state: the constructor sets them, newStyles replaces them, and style changes
 * in between are written with the current pair. shapeDefinition and morphDefinition finally join
 * bounds, styles and finished records, with the tag code choosing the style layout.
 */
#include "shape_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tq::moviewriter {

namespace {

// The value is 0xRRGGBBAA, so without alpha the low byte is dropped: 0x11223344 gives 11 22 33.
void color(TagBody& out, uint32_t rgba, bool alpha) {
  if (alpha)
    out.rgba(uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba));
  else
    out.rgb(uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8));
}

// 0xff marks the escape, so 255 itself can't go in the short form: 254 is one byte, 255 is 0xff
// followed by a 16-bit 255. The long form keeps the low 16 bits of n.
void count(TagBody& out, size_t n, bool escape) {
  if (escape || n >= 0xff) {
    out.u8(0xff).u16(uint16_t(n));
  } else {
    out.u8(uint8_t(n));
  }
}

// A move's 5-bit width field holds at most 31 bits: a point that needs all
// 32 cannot be written (the width would read back as 0).
int moveWidth(std::pair<int32_t, int32_t> to) {
  const int n = BitWriter::signedWidth({to.first, to.second});
  if (n > 31) throw std::invalid_argument("a move needs 32 bits; a record holds at most 31");
  return n;
}

}  // namespace

// Gives line form 0 or 2; a caller who wants form 1 has to build the ShapeForm directly.
ShapeForm ShapeForm::forTag(int tagCode) {
  switch (tagCode) {
    case 32: return {true, 0};
    case 83: return {true, 2};
    case 46: return {true, 0};
    case 84: return {true, 2};
    default: return {false, 0};
  }
}

// The type's bits pick the layout, with 0x10 tested before 0x40. A nonzero type with neither bit,
// such as 0x01, writes its type byte alone.
void writeShapeFill(TagBody& out, const ShapeFill& f, bool alpha) {
  out.u8(f.type);
  if (f.type == 0) {
    color(out, f.rgba, alpha);
  } else if (f.type & 0x10) {
    out.matrix(f.matrix);
    // The low nibble counts the stops, but the loop writes the whole list, so the two agree up to
    // 15 stops. A spread value of 1 with 3 stops gives 0x13.
    out.u8(uint8_t(f.spreadAndInterpolation << 4 | (f.stops.size() & 15)));
    for (auto& [ratio, c] : f.stops) {
      out.u8(ratio);
      color(out, c, alpha);
    }
    if (f.type == 0x13) out.u16(uint16_t(f.focal));
  } else if (f.type & 0x40) {
    out.u16(f.bitmapId);
    out.matrix(f.matrix);
  }
}

void writeShapeStyles(TagBody& out, const ShapeStyles& s, ShapeForm form) {
  count(out, s.fills.size(), s.escapeFillCount);
  for (const ShapeFill& f : s.fills) writeShapeFill(out, f, form.alpha);
  count(out, s.lines.size(), s.escapeLineCount);
  for (const ShapeLine& l : s.lines) {
    out.u16(l.width);
    // Form 0 has no room for flags, so the line's miter limit and fill are ignored here.
    if (form.lineForm == 0) {
      color(out, l.rgba, form.alpha);
      continue;
    }
    if (form.lineForm == 1)
      out.u8(uint8_t(l.flags));
    else
      out.u16(l.flags);
    // The join bits (4 and 5) and the fill bit (3) lie in the low byte, so these tests agree with
    // what form 1 wrote. Flags 0x28 have join 2 and bit 3 set: the miter limit comes first, then
    // the fill.
    if (((l.flags >> 4) & 3) == 2) out.u16(l.miterLimit);
    if ((l.flags & 8) && l.fill)
      writeShapeFill(out, *l.fill, form.alpha);
    else
      color(out, l.rgba, form.alpha);
  }
}

// The start fill decides everything that is written once: type, spread, stop count and bitmap id.
// The end fill supplies only its own colours, matrix, stops and focal point. Colours carry alpha
// whatever the form says.
void writeMorphFill(TagBody& out, const ShapeFill& start, const ShapeFill& end) {
  out.u8(start.type);
  if (start.type == 0) {
    color(out, start.rgba, true);
    color(out, end.rgba, true);
  } else if (start.type & 0x10) {
    out.matrix(start.matrix);
    out.matrix(end.matrix);
    out.u8(uint8_t(start.spreadAndInterpolation << 4 | (start.stops.size() & 15)));
    for (size_t i = 0; i < start.stops.size(); ++i) {
      // Pairs follow the start's count. If the end has fewer stops, the start's stop is repeated
      // and doesn't change during the morph; surplus end stops are left out.
      auto e = i < end.stops.size() ? end.stops[i] : start.stops[i];
      out.u8(start.stops[i].first);
      color(out, start.stops[i].second, true);
      out.u8(e.first);
      color(out, e.second, true);
    }
    if (start.type == 0x13) out.u16(uint16_t(start.focal)).u16(uint16_t(end.focal));
  } else if (start.type & 0x40) {
    out.u16(start.bitmapId);
    out.matrix(start.matrix);
    out.matrix(end.matrix);
  }
}

void writeMorphStyles(TagBody& out, const MorphStyles& s, ShapeForm form) {
  count(out, s.fills.size(), false);
  for (auto& [a, b] : s.fills) writeMorphFill(out, a, b);
  count(out, s.lines.size(), false);
  for (auto& [a, b] : s.lines) {
    out.u16(a.width).u16(b.width);
    if (form.lineForm == 0) {
      color(out, a.rgba, true);
      color(out, b.rgba, true);
      continue;
    }
    if (form.lineForm == 1)
      out.u8(uint8_t(a.flags));
    else
      out.u16(a.flags);
    if (((a.flags >> 4) & 3) == 2) out.u16(a.miterLimit);
    if ((a.flags & 8) && a.fill) {
      // An end line without a fill reuses the start's, which keeps the pair complete.
      writeMorphFill(out, *a.fill, b.fill ? *b.fill : *a.fill);
    } else {
      color(out, a.rgba, true);
      color(out, b.rgba, true);
    }
  }
}

ShapeRecords::ShapeRecords(int fillBits, int lineBits) : fillBits_(fillBits), lineBits_(lineBits) {
  out_.push_back(uint8_t(fillBits << 4 | lineBits));
}

// An index of 0 is written like any other; only negative values omit the field. The fields must
// follow in flag order. With no move and no index all six bits are 0, which is the same record as
// end().
ShapeRecords& ShapeRecords::change(std::optional<std::pair<int32_t, int32_t>> moveTo, int fill0,
                                   int fill1, int line) {
  w_.bits(0, 1);
  uint32_t flags = (moveTo ? 1 : 0) | (fill0 >= 0 ? 2 : 0) | (fill1 >= 0 ? 4 : 0) | (line >= 0 ? 8 : 0);
  w_.bits(flags, 5);
  if (moveTo) {
    int n = moveWidth(*moveTo);
    w_.bits(uint32_t(n), 5);
    w_.signedBits(moveTo->first, n);
    w_.signedBits(moveTo->second, n);
  }
  if (fill0 >= 0) w_.bits(uint32_t(fill0), fillBits_);
  if (fill1 >= 0) w_.bits(uint32_t(fill1), fillBits_);
  if (line >= 0) w_.bits(uint32_t(line), lineBits_);
  return *this;
}

ShapeRecords& ShapeRecords::newStyles(const ShapeStyles& s, ShapeForm form, int fillBits,
                                      int lineBits, std::optional<std::pair<int32_t, int32_t>> moveTo,
                                      int fill0, int fill1, int line) {
  w_.bits(0, 1);
  uint32_t flags =
      16 | (moveTo ? 1 : 0) | (fill0 >= 0 ? 2 : 0) | (fill1 >= 0 ? 4 : 0) | (line >= 0 ? 8 : 0);
  w_.bits(flags, 5);
  if (moveTo) {
    int n = moveWidth(*moveTo);
    w_.bits(uint32_t(n), 5);
    w_.signedBits(moveTo->first, n);
    w_.signedBits(moveTo->second, n);
  }
  // Indices are read with the old widths, before the new arrays.
  if (fill0 >= 0) w_.bits(uint32_t(fill0), fillBits_);
  if (fill1 >= 0) w_.bits(uint32_t(fill1), fillBits_);
  if (line >= 0) w_.bits(uint32_t(line), lineBits_);
  // The style arrays are whole bytes, so the pending bits are closed into bytes and moved to out_
  // before them.
  std::vector<uint8_t> head = w_.finish();
  out_.insert(out_.end(), head.begin(), head.end());
  TagBody styles;
  writeShapeStyles(styles, s, form);
  out_.insert(out_.end(), styles.data().begin(), styles.data().end());
  out_.push_back(uint8_t(fillBits << 4 | lineBits));
  // Switched only now, because the indices above needed the old widths; later changes use the new
  // ones.
  fillBits_ = fillBits;
  lineBits_ = lineBits;
  return *this;
}

ShapeRecords& ShapeRecords::line(int32_t dx, int32_t dy, int minBits) {
  if (minBits > kEdgeBits)
    throw std::invalid_argument("an edge field holds at most " + std::to_string(kEdgeBits) +
                                " bits");
  // An edge's width field holds at most 17 bits (|delta| up to 65,535
  // twips): a longer edge goes as equal parts, each within the field, whose
  // twips add up to the whole so the path closes where it would have.
  auto partsFor = [](int64_t d) {
    // Both branches round up, and the negative side reaches one further: 65,536 needs two parts,
    // -65,536 only one. Zero yields 0 parts, which the max below raises to 1.
    return d >= 0 ? (d + kEdgeMax - 1) / kEdgeMax : (-d + kEdgeMax) / (kEdgeMax + 1);
  };
  const int64_t parts = std::max({int64_t(1), partsFor(dx), partsFor(dy)});
  if (parts > 1) {
    for (int64_t i = 0; i < parts; ++i) {
      // floor((i + 1) d / k) - floor(i d / k): parts differ by a twip at most.
      auto at = [&](int64_t d, int64_t j) {
        const int64_t p = d * j;
        // Division truncates towards zero, so negatives are rounded by hand: -3 over 2 parts gives
        // -2. Neighbouring parts share an endpoint, so the sum is exact: 65,537 splits into 32,768
        // and 32,769.
        return p >= 0 ? p / parts : -((-p + parts - 1) / parts);
      };
      writeLine(int32_t(at(dx, i + 1) - at(dx, i)), int32_t(at(dy, i + 1) - at(dy, i)), minBits);
    }
    return *this;
  }
  writeLine(dx, dy, minBits);
  return *this;
}

void ShapeRecords::writeLine(int32_t dx, int32_t dy, int minBits) {
  int n = std::max({minBits, 2, BitWriter::signedWidth({dx, dy})});
  w_.bits(1, 1);
  w_.bits(1, 1);
  // The field stores the width less 2, hence the floor of 2 above. A delta of 100 needs 8 bits
  // with its sign and stores 6.
  w_.bits(uint32_t(n - 2), 4);
  if (dx != 0 && dy != 0) {
    w_.bits(1, 1);
    w_.signedBits(dx, n);
    w_.signedBits(dy, n);
  } else {
    w_.bits(0, 1);
    // An edge with both deltas 0 also lands here and is written as vertical with length 0.
    bool vertical = dx == 0;
    w_.bits(vertical ? 1 : 0, 1);
    w_.signedBits(vertical ? dy : dx, n);
  }
}

ShapeRecords& ShapeRecords::curve(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady) {
  // The anchor arrives relative to the control point and is made relative to the pen. The sum is
  // taken in 64 bits because two 32-bit deltas can overflow.
  writeCurve(cdx, cdy, int64_t(cdx) + adx, int64_t(cdy) + ady);
  return *this;
}

// The curve from the pen through control (cx, cy) to anchor (ax, ay), both
// relative to the pen. A curve whose deltas overflow the 17-bit field is cut
// in half at its middle (the halves' controls at the midpoints of the
// control polygon's legs) until every part fits; the parts' deltas add up
// to the anchor exactly, so only the inner points round, by a twip at most.
void ShapeRecords::writeCurve(int64_t cx, int64_t cy, int64_t ax, int64_t ay) {
  auto fits = [](int64_t v) { return v >= -kEdgeMax - 1 && v <= kEdgeMax; };
  if (!fits(cx) || !fits(cy) || !fits(ax - cx) || !fits(ay - cy)) {
    auto half = [](int64_t v) { return (v + 1) >> 1; };  // round half up
    auto quarter = [](int64_t v) { return (v + 2) >> 2; };
    const int64_t lx = half(cx), ly = half(cy);                          // pen..control
    // The middle of the curve is (pen + 2 control + anchor) / 4 with the pen at 0. For cx = ax =
    // 100,000 this gives lx 50,000, mx 75,000 and rx 100,000.
    const int64_t mx = quarter(2 * cx + ax), my = quarter(2 * cy + ay);  // the curve at its middle
    const int64_t rx = half(cx + ax), ry = half(cy + ay);                // control..anchor
    writeCurve(lx, ly, mx, my);
    // The second half starts at the middle point, so its control and anchor are rebased to it.
    writeCurve(rx - mx, ry - my, ax - mx, ay - my);
    return;
  }
  const int32_t v[4] = {int32_t(cx), int32_t(cy), int32_t(ax - cx), int32_t(ay - cy)};
  int n = std::max(2, BitWriter::signedWidth({v[0], v[1], v[2], v[3]}));
  w_.bits(1, 1);
  w_.bits(0, 1);
  w_.bits(uint32_t(n - 2), 4);
  for (int32_t d : v) w_.signedBits(d, n);
}

ShapeRecords& ShapeRecords::end() {
  w_.bits(0, 6);
  return *this;
}

ShapeRecords& ShapeRecords::bits(uint32_t value, int width) {
  w_.bits(value, width);
  return *this;
}

std::vector<uint8_t> ShapeRecords::finish() {
  std::vector<uint8_t> tail = w_.finish();
  std::vector<uint8_t> all = out_;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

std::vector<uint8_t> shapeDefinition(uint16_t id, int tagCode, ShapeBounds bounds,
                                     const ShapeStyles& styles, ShapeRecords& records, uint8_t flags) {
  TagBody b;
  b.u16(id).rect(bounds.xmin, bounds.xmax, bounds.ymin, bounds.ymax);
  // The edge bounds repeat the shape bounds, and flags has an effect for this tag only.
  if (tagCode == 83) b.rect(bounds.xmin, bounds.xmax, bounds.ymin, bounds.ymax).u8(flags);
  writeShapeStyles(b, styles, ShapeForm::forTag(tagCode));
  b.bytes(records.finish());
  return b.data();
}

std::vector<uint8_t> morphDefinition(uint16_t id, int tagCode, ShapeBounds start, ShapeBounds end,
                                     const MorphStyles& styles, ShapeRecords& startRecords,
                                     ShapeRecords& endRecords, std::optional<uint32_t> offsetOverride) {
  TagBody b;
  b.u16(id).rect(start.xmin, start.xmax, start.ymin, start.ymax).rect(end.xmin, end.xmax, end.ymin,
                                                                       end.ymax);
  if (tagCode == 84) {
    b.rect(start.xmin, start.xmax, start.ymin, start.ymax).rect(end.xmin, end.xmax, end.ymin, end.ymax);
    b.u8(0);
  }
  // Built apart because its size has to be written in front of it. The offset counts from just
  // after its own field to the end records: 20 bytes of styles and 10 of start records give 30.
  TagBody rest;
  writeMorphStyles(rest, styles, ShapeForm::forTag(tagCode));
  rest.bytes(startRecords.finish());
  uint32_t offset = uint32_t(rest.data().size());
  b.u32(offsetOverride ? *offsetOverride : offset);
  b.bytes(rest.data());
  b.bytes(endRecords.finish());
  return b.data();
}

}  // namespace tq::moviewriter
