/*
 * Decodes the packed definition of a shape or morph into fill sources, line style entries and
 * curves in device coordinates. The caller names the tag first, because it fixes the colour and
 * line style layout, then loads a style table, then pulls records one at a time until the end
 * value comes back. The pen position, the current style indices and the tables are shared state,
 * and a record may replace the tables midway. Errors are sticky: they are kept in the stream, and
 * later steps test it and stop. New fill sources go on the caller's list, while the parser's
 * tables only point at them.
 */
#include "render/shapes/shape_parser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/raster/rasterizer.h"
#include "render/shapes/scale9_mapping.h"

namespace tq {

namespace {

int32_t saturate32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

uint16_t saturate16(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }

// The matrix as doubles (a, b, c, d, tx, ty).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static Affine of(const MATRIX& m) {
    return {m.getA(), m.getB(), m.getC(), m.getD(), double(m.tx), double(m.ty)};
  }
  // this, then next.
  Affine then(const Affine& n) const {
    // Points are row vectors, so x' = a*x + c*y + tx and the matrix on the left is applied first.
    // Swapping the operands would change the order of the transforms.
    return {a * n.a + b * n.c, a * n.b + b * n.d, c * n.a + d * n.c, c * n.b + d * n.d,
            tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
  }
  bool invert(Affine& out) const {
    double det = a * d - b * c;
    // A singular or non-finite matrix leaves out untouched, so the caller must supply its own
    // fallback.
    if (det == 0 || !std::isfinite(det)) return false;
    // out must be a different object from this one, because the elements of this are still read
    // after out.a has been written.
    out.a = d / det;
    out.b = -b / det;
    out.c = -c / det;
    out.d = a / det;
    out.tx = -(tx * out.a + ty * out.c);
    out.ty = -(tx * out.b + ty * out.d);
    return std::isfinite(out.tx) && std::isfinite(out.ty);
  }
  // 16.16 elements as a fixed matrix keeps them (the pre-version-8 precision).
  Affine roundedToFixed() const {
    // The linear elements snap to the nearest 1/65536, so 0.3 becomes 19661/65536. The translation
    // is in whole units and is rounded to an integer instead.
    auto r = [](double v) { return double(saturate32(std::llround(v * 65536.0))) / 65536.0; };
    return {r(a), r(b), r(c), r(d), std::round(tx), std::round(ty)};
  }
};

int32_t fixedOf(double v) {
  // NaN and infinity become 0. The clamp has to come before llround, whose result is unspecified
  // for values it cannot represent.
  if (!std::isfinite(v)) return 0;
  return saturate32(std::llround(std::clamp(v, -2147483648.0, 2147483647.0)));
}

}  // namespace

// Interpolates with a 16.16 ratio, where 0 gives a and 0x10000 gives b. The added 0x8000 rounds to
// nearest with halves going up: 0 to 5 at 0x8000 is (163840 + 32768) >> 16 = 3. The difference is
// taken in 64 bits, so distant ends do not overflow.
int32_t lerpInt(int32_t a, int32_t b, int32_t ratio) {
  return saturate32(int64_t(a) + (((int64_t(b) - a) * ratio + 0x8000) >> 16));
}

void lerpRect(const SRECT& a, const SRECT& b, int32_t ratio, SRECT& out) {
  out.xmin = lerpInt(a.xmin, b.xmin, ratio);
  out.xmax = lerpInt(a.xmax, b.xmax, ratio);
  out.ymin = lerpInt(a.ymin, b.ymin, ratio);
  out.ymax = lerpInt(a.ymax, b.ymax, ratio);
}

// Both inputs are copied and brought to one form before their elements are mixed, as float bits
// and 16.16 numbers share the same integer fields. The last member of the result records the form:
// 1 for float, 0 for fixed. The result is built in r, so out may be one of the inputs.
void lerpMatrix(const MATRIX& a, const MATRIX& b, int32_t ratio, MATRIX& out, bool version8Rules) {
  MATRIX x = a, y = b, r;
  if (version8Rules) {
    x.toFloatForm();
    y.toFloatForm();
    float t = float(ratio) / 65536.0f;
    auto f = [t](int32_t p, int32_t q) {
      return MATRIX::bits(MATRIX::f(p) + (MATRIX::f(q) - MATRIX::f(p)) * t);
    };
    r = {f(x.a, y.a), f(x.b, y.b), f(x.c, y.c), f(x.d, y.d), 0, 0, 1};
  } else {
    x.toFixedForm();
    y.toFixedForm();
    r = {lerpInt(x.a, y.a, ratio), lerpInt(x.b, y.b, ratio), lerpInt(x.c, y.c, ratio),
         lerpInt(x.d, y.d, ratio), 0, 0, 0};
  }
  // The translation is a plain integer in both forms, so it is interpolated the same way in either
  // case.
  r.tx = lerpInt(a.tx, b.tx, ratio);
  r.ty = lerpInt(a.ty, b.ty, ratio);
  out = r;
}

void lerpShort4(const uint16_t a[4], const uint16_t b[4], int32_t ratio, uint16_t out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = uint16_t(std::clamp(lerpInt(a[i], b[i], ratio), 0, 65535));
}

// Interpolates each byte by itself, so no carry passes between channels: 0 to 255 at ratio 0x8000
// gives 128. Ratios at or beyond the ends return the end colour exactly.
uint32_t lerpColor(uint32_t a, uint32_t b, int32_t ratio) {
  if (ratio <= 0) return a;
  if (ratio >= 0x10000) return b;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= uint32_t(lerpInt(int32_t((a >> shift) & 255), int32_t((b >> shift) & 255), ratio) & 255)
           << shift;
  return out;
}

// Changes the stops in place. A multiplier of 256 means 1.0, and the offset is added after the
// shift: channel 255 with multiplier 128 and offset 10 gives 127 + 10 = 137, then the sum is
// clamped to 0..255.
void applyColorTransformToGradient(const ColorTransformRecord& ct, GradientRecord& g) {
  if (g.count > 16) g.count = 16;
  auto channel = [](int c, int16_t mul, int16_t off) {
    return uint32_t(std::clamp(off + ((mul * c) >> 8), 0, 255));
  };
  for (int i = 0; i < g.count; ++i) {
    uint32_t c = g.colors[i];
    g.colors[i] = channel(int(c >> 24), ct.alphaMultiplier, ct.alphaOffset) << 24 |
                  channel(int((c >> 16) & 255), ct.redMultiplier, ct.redOffset) << 16 |
                  channel(int((c >> 8) & 255), ct.greenMultiplier, ct.greenOffset) << 8 |
                  channel(int(c & 255), ct.blueMultiplier, ct.blueOffset);
  }
}

// Bad input does not throw. The stream is marked as failed and the current object is aborted, so
// the read methods that follow give up early. currentDevice is set here because an edge may arrive
// before any move record.
ShapeParser::ShapeParser(ShapeHost& h, CharacterLookup* chars, int version, const uint8_t* data,
                         int32_t length, int32_t start, const MATRIX& m)
    : host(h), characters(chars), definingVersion(version), matrix(m), length_(std::max(length, 0)) {
  stream.init(data, start, length_);
  currentDevice = matrix.transformPoint(current);
  if (start < 0 || start > length_ || !data) {
    stream.setError();
    host.setAbortState(1);
  }
}

ShapeParser::~ShapeParser() = default;

// Must run before any style is read. Line style version 0 is a width and a colour; version 2 adds
// 16 bits of flags, an optional miter limit and an optional fill. Tags 46 and 84 are the morph
// tags.
void ShapeParser::setTagCode(int tagCode) {
  hasAlpha = tagCode == 32 || tagCode == 83 || tagCode == 46 || tagCode == 84;
  lineStyleVersion = (tagCode == 83 || tagCode == 84) ? 2 : 0;
  morph = tagCode == 46 || tagCode == 84;
}

SPOINT ShapeParser::toDevice(SPOINT p) const { return matrix.transformPoint(p); }

SPOINT ShapeParser::toMapped(SPOINT p) const {
  return scale9 ? scale9->mapPoint(p) : matrix.transformPoint(p);
}

void ShapeParser::markLine(ShapeFillSource* f, const LineStyleEntry& e) {
  f->line = true;
  f->lineWidth = e.width;
  f->lineFlags = e.flags;
  f->lineMiter = e.miterLimit;
}

// Pushes the new source on the head of the list at once, so a style that fails halfway is still
// reachable from the list and is freed with it. The order key keeps only the low 16 bits of the
// index.
ShapeFillSource* ShapeParser::newFill(int index) {
  auto* f = new ShapeFillSource();
  f->styleIndex = index;
  f->orderKey = uint32_t(index) & 0xffff;
  f->nextFill = *fillList;
  *fillList = f;
  return f;
}

// Index 0 means no fill, so n styles need n + 1 slots, with slot 0 left null. Replacing a table
// drops only the pointers; the fill sources stay in the list.
bool ShapeParser::allocateTables(int fills, int lines) {
  // A style is at least one byte: a count beyond the bytes left is a lie.
  int64_t left = int64_t(length_) - stream.position();
  if (fills < 0 || lines < 0 || fills > left || lines > left) {
    stream.setError();
    return false;
  }
  if (fills >= 0) {
    heapFills_.reset();
    fills_ = inlineFills_;
    if (fills + 1 > kInlineFills) {
      heapFills_.reset(new FillSource*[size_t(fills) + 1]());
      fills_ = heapFills_.get();
    }
    std::fill(fills_, fills_ + fills + 1, nullptr);
    fillCount = fills;
  }
  return true;
}

// Leaves tables in which index 0 is the sole valid index. Fill sources already made and
// styleIndexBase are kept.
void ShapeParser::resetStyles() {
  heapFills_.reset();
  heapLines_.reset();
  fills_ = inlineFills_;
  lines_ = inlineLines_;
  fills_[0] = nullptr;
  lines_[0] = {};
  fillCount = lineCount = 0;
}

// Each width is four bits, so an index takes at most 15 bits. These widths belong to the table
// just read and must be in place before readShapeRecord reads an index.
void ShapeParser::readIndexWidths() {
  stream.clearBits();
  fillBits = int(stream.readBits(4));
  lineBits = int(stream.readBits(4));
}

void ShapeParser::setSolidColor(ShapeFillSource* fill, uint32_t argb) {
  fill->setKind(FillKind::Solid);
  if (colorTransform.kind != ColorTransformRecord::kIdentity)
    argb = applyColorTransform(colorTransform, argb);
  uint32_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
  // Premultiplies by alpha + 1 so that a shift can replace a division: red 255 at alpha 128
  // becomes (255 * 129) >> 8 = 128. At alpha 255 the result would not change. styleColor keeps the
  // colour without premultiplication.
  if (a <= 254) {
    r = (r * (a + 1)) >> 8;
    g = (g * (a + 1)) >> 8;
    b = (b * (a + 1)) >> 8;
  }
  fill->styleColor = argb;
  fill->color = ExpandedPixel::fromArgb(a << 24 | r << 16 | g << 8 | b);
  fill->blendMode = a < 255 ? 1 : 0;
}

void ShapeParser::readSolid(ShapeFillSource* fill) {
  uint32_t argb = stream.readColor(hasAlpha);
  // Alpha is forced to opaque before the colour transform runs, so a transform can still make this
  // colour translucent.
  if (!hasAlpha) argb |= 0xff000000u;
  setSolidColor(fill, argb);
}

void ShapeParser::finishBitmap(ShapeFillSource* fill, uint16_t id, uint8_t type, const MATRIX& m) {
  fill->styleMatrix = m;
  BitmapImage* image = characters ? characters->findBitmap(id) : nullptr;
  if (image) {
    // Types 0x40 and 0x41 are smoothed in any case, types 0x42 and 0x43 only when smoothBitmaps is
    // set. Bit 0 is passed on separately.
    bool smoothed = !(type & 2) || smoothBitmaps;
    fill->setBitmap(&colorTransform, image, m, type & 1, smoothed);
    if (fill->kind == FillKind::Bitmap) return;
  }
  // Unknown ids, other kinds of character and empty images paint opaque red.
  setSolidColor(fill, 0xffff0000u);
}

// Chooses the layout by bits, testing 0x10 before 0x40. An unknown type marks the stream as
// failed, because the length of its data cannot be known and whatever follows could not be
// located.
bool ShapeParser::readFillStyle(ShapeFillSource* fill) {
  uint8_t type = stream.readU8();
  if (stream.hasError()) return false;
  if (type == 0) {
    readSolid(fill);
  } else if (type & 0x10) {
    MATRIX m;
    stream.readMatrix(m);
    uint8_t head = stream.readU8();
    GradientRecord g;
    g.count = head & 15;
    for (int i = 0; i < g.count; ++i) {
      g.ratios[i] = stream.readU8();
      uint32_t c = stream.readColor(hasAlpha);
      g.colors[i] = hasAlpha ? c : (c | 0xff000000u);
    }
    int focal = type == 0x13 ? int16_t(stream.readU16()) : 0;
    if (stream.hasError()) return false;
    bool transform = colorTransform.kind != ColorTransformRecord::kIdentity;
    if (transform) applyColorTransformToGradient(colorTransform, g);
    fill->styleMatrix = m;
    // The focal point is clamped and packed as nine bits in two's complement: -256 becomes 0x100
    // and 255 stays 0xff.
    fill->setGradient(nullptr, type == 0x10, uint8_t(head >> 4), std::clamp(focal, -256, 255) & 0x1ff, m,
                      g);
    fill->gradientType = fill->gradientData()->type;
    // A multiplier below 256 or a negative offset can pull alpha under 255, so blending is
    // switched on from the transform without looking at the single stops.
    if (transform && (uint16_t(colorTransform.alphaMultiplier) < 256 || colorTransform.alphaOffset < 0))
      fill->blendMode = 1;
  } else if (type & 0x40) {
    uint16_t id = stream.readU16();
    MATRIX m;
    stream.readMatrix(m);
    if (stream.hasError()) return false;
    finishBitmap(fill, id, type, m);
  } else {
    stream.setError();
  }
  return !stream.hasError();
}

// Transforms the vector (width, width) and scales its length by 46341/65536, about 1 over the
// square root of 2. With an identity matrix, width 20 has a length near 28, and 28 gives back 20.
// A positive width that shrinks to almost nothing becomes 1, so the line stays visible; width 0
// stays 0.
uint16_t ShapeParser::transformWidth(int32_t width) const {
  if (scale9) return scale9->scaleWidth(width);
  if (width == 0) return 0;
  double w = width;
  double x = (matrix.getA() + matrix.getC()) * w, y = (matrix.getB() + matrix.getD()) * w;
  SPOINT v{fixedOf(x), fixedOf(y)};
  int64_t length = fixedPointLength(v);
  if (width > 0 && length < 3) return 1;
  // In 64 bits: a length above 46340 would wrap a 32-bit product thin.
  return saturate16((length * 46341 + 32768) >> 16);
}

// Called when at least one of the two no-scale flags is set. With both, the matrix is ignored and
// twips go straight to stage units: width 20 at factor 4 gives 4. With one, the width follows the
// other axis. The result is at least 1.
uint16_t ShapeParser::noScaleWidth(int32_t width, uint16_t flags) const {
  double w = width;
  double x = (matrix.getA() + matrix.getC()) * w, y = (matrix.getB() + matrix.getD()) * w;
  int64_t out;
  if ((flags & 6) == 6)
    out = int64_t(stageFactor) * width / 20;
  else if (flags & kLineNoHorizontalScale)
    out = std::llabs(int64_t(fixedOf(y)));
  else
    out = std::llabs(int64_t(fixedOf(x)));
  return saturate16(std::max<int64_t>(out, 1));
}

bool ShapeParser::readStyles() {
  stream.returnUnusedBytes();
  int fills = stream.readU8();
  // A count byte of 0xff is an escape: the real count follows in two bytes.
  if (fills == 0xff) fills = stream.readU16();
  if (stream.hasError() || !allocateTables(fills, 0)) return false;
  for (int i = 1; i <= fillCount; ++i) {
    ShapeFillSource* f = newFill(styleIndexBase + i);
    fills_[i] = f;
    if (!readFillStyle(f)) return false;
    // The inverse matrix is worked out here in either case; the fill is also prepared now only
    // when there is no scale-9 mapping and prepareFills is set.
    prepareFillMatrix(f, !scale9 && prepareFills, nullptr, false);
  }
  int lines = stream.readU8();
  if (lines == 0xff) lines = stream.readU16();
  // The count is checked against the bytes left before it sizes an allocation, as allocateTables
  // does for fills.
  int64_t left = int64_t(length_) - stream.position();
  if (stream.hasError() || lines > left) {
    stream.setError();
    return false;
  }
  heapLines_.reset();
  lines_ = inlineLines_;
  if (lines + 1 > kInlineLines) {
    heapLines_.reset(new LineStyleEntry[size_t(lines) + 1]);
    lines_ = heapLines_.get();
  }
  lines_[0] = {};
  lineCount = lines;
  for (int i = 1; i <= lineCount; ++i) {
    ShapeFillSource* f = newFill(styleIndexBase + fillCount + i);
    LineStyleEntry& e = lines_[i];
    e = {};
    e.fill = f;
    int32_t width = stream.readU16();
    if (lineStyleVersion == 0) {
      e.width = transformWidth(width);
      readSolid(f);
    } else {
      if (lineStyleVersion == 1) {
        uint16_t b = stream.readU8();
        // The one-byte form has a single cap field in bits 6 and 7. It is copied to bits 8 and 9
        // so both ends get the same cap: 0x80 becomes 0x280.
        e.flags = uint16_t((b & 0xff) | ((b >> 6) & 3) << 8);
      } else {
        e.flags = stream.readU16();
      }
      // The limit is present in the data only for join 2, so reading it for other joins would
      // shift everything after it. It is in 8.8, and 256 makes 1.0 the minimum.
      if (lineJoin(e.flags) == 2) e.miterLimit = std::max<uint16_t>(256, stream.readU16());
      e.width = (e.flags & 6) ? noScaleWidth(width, e.flags) : transformWidth(width);
      if (e.flags & kLineHasFill) {
        if (!readFillStyle(f)) return false;
      } else {
        readSolid(f);
      }
    }
    if (stream.hasError()) return false;
    markLine(f, e);
    prepareFillMatrix(f, !scale9 && prepareFills, nullptr, false);
  }
  readIndexWidths();
  return !stream.hasError();
}

// Start and end values lie side by side in the data and are blended as they are read, so the fill
// ends up as an ordinary one for this ratio. Colours here carry alpha in every case.
bool ShapeParser::readMorphFill(ShapeFillSource* fill, int32_t ratio) {
  uint8_t type = stream.readU8();
  if (stream.hasError()) return false;
  bool v8 = host.usesVersion8Rules();
  if (type & 0x10) {
    MATRIX m0, m1, m;
    stream.readMatrix(m0);
    stream.readMatrix(m1);
    lerpMatrix(m0, m1, ratio, m, false);
    uint8_t head = stream.readU8();
    GradientRecord g;
    g.count = head & 15;
    for (int i = 0; i < g.count; ++i) {
      int r0 = stream.readU8();
      uint32_t c0 = stream.readColor(true);
      int r1 = stream.readU8();
      uint32_t c1 = stream.readColor(true);
      g.ratios[i] = uint8_t(std::clamp(lerpInt(r0, r1, ratio), 0, 255));
      g.colors[i] = lerpColor(c0, c1, ratio);
    }
    int focal = 0;
    if (type == 0x13) {
      int f0 = int16_t(stream.readU16()), f1 = int16_t(stream.readU16());
      focal = lerpInt(f0, f1, ratio);
    }
    if (stream.hasError()) return false;
    bool transform = colorTransform.kind != ColorTransformRecord::kIdentity;
    if (transform) applyColorTransformToGradient(colorTransform, g);
    fill->styleMatrix = m;
    fill->setGradient(nullptr, type == 0x10, uint8_t(head >> 4), std::clamp(focal, -256, 255) & 0x1ff, m,
                      g);
    fill->gradientType = fill->gradientData()->type;
    if (transform && (uint16_t(colorTransform.alphaMultiplier) < 256 || colorTransform.alphaOffset < 0))
      fill->blendMode = 1;
  } else if (type & 0x40) {
    uint16_t id = stream.readU16();
    MATRIX m0, m1, m;
    stream.readMatrix(m0);
    stream.readMatrix(m1);
    if (stream.hasError()) return false;
    // Below version 8 bitmap matrices stay at the start shape's.
    lerpMatrix(m0, m1, v8 ? ratio : 0, m, false);
    finishBitmap(fill, id, type, m);
  } else if (type == 0) {
    // Declarators are evaluated left to right, so the start colour is read first. As two arguments
    // of one call the order would be unspecified.
    uint32_t c0 = stream.readColor(true), c1 = stream.readColor(true);
    setSolidColor(fill, lerpColor(c0, c1, ratio));
  } else {
    stream.setError();
  }
  if (stream.position() > length_) stream.setError();
  return !stream.hasError();
}

// endLimit is the stream position that no style may start at or beyond; it is tested before each
// style, apart from the check against the whole length.
bool ShapeParser::readMorphStyles(int32_t endLimit, int32_t ratio) {
  stream.returnUnusedBytes();
  int fills = stream.readU8();
  if (fills == 0xff) fills = std::max<int>(stream.readU16(), 255);
  if (stream.hasError() || !allocateTables(fills, 0)) return false;
  for (int i = 1; i <= fillCount; ++i) {
    if (stream.position() >= endLimit) {
      stream.setError();
      return false;
    }
    ShapeFillSource* f = newFill(styleIndexBase + i);
    fills_[i] = f;
    if (!readMorphFill(f, ratio)) return false;
    prepareFillMatrix(f, !scale9 && prepareFills, nullptr, false);
  }
  int lines = stream.readU8();
  if (lines == 0xff) lines = std::max<int>(stream.readU16(), 128);
  int64_t left = int64_t(length_) - stream.position();
  if (stream.hasError() || lines > left) {
    stream.setError();
    return false;
  }
  heapLines_.reset();
  lines_ = inlineLines_;
  if (lines + 1 > kInlineLines) {
    heapLines_.reset(new LineStyleEntry[size_t(lines) + 1]);
    lines_ = heapLines_.get();
  }
  lines_[0] = {};
  lineCount = lines;
  for (int i = 1; i <= lineCount; ++i) {
    if (stream.position() >= endLimit) {
      stream.setError();
      return false;
    }
    ShapeFillSource* f = newFill(styleIndexBase + fillCount + i);
    LineStyleEntry& e = lines_[i];
    e = {};
    e.fill = f;
    int32_t w0 = stream.readU16(), w1 = stream.readU16();
    // Equivalent to rounding to nearest with halves up: 10 to 15 at ratio 0x8000 gives 10 -
    // (-131073 >> 16) = 10 + 3 = 13, and 15 to 10 also gives 13.
    int32_t width = w0 - int32_t((int64_t(ratio) * (w0 - w1) + 0x7fff) >> 16);
    bool hasFill = false;
    if (lineStyleVersion != 0) {
      if (lineStyleVersion == 1) {
        uint16_t b = stream.readU8();
        e.flags = uint16_t((b & 0xff) | ((b >> 6) & 3) << 8);
      } else {
        e.flags = stream.readU16();
      }
      if (lineJoin(e.flags) == 2) e.miterLimit = std::max<uint16_t>(256, stream.readU16());
      hasFill = e.flags & kLineHasFill;
    }
    if (e.flags & 6) {
      // noScaleWidth never returns less than 1, so the collapsed case has to be caught before it
      // is called.
      SPOINT probe = matrix.deltaTransformPoint({100, 100});
      // A matrix that collapses the stroke's axis draws it at width 0.
      e.width = (probe.x == 0 || probe.y == 0) ? 0 : noScaleWidth(width, e.flags);
    } else {
      e.width = transformWidth(width);
    }
    if (hasFill) {
      if (!readMorphFill(f, ratio)) return false;
    } else {
      uint32_t c0 = stream.readColor(true), c1 = stream.readColor(true);
      setSolidColor(f, lerpColor(c0, c1, ratio));
    }
    if (stream.hasError() || stream.position() > length_) {
      stream.setError();
      return false;
    }
    markLine(f, e);
    prepareFillMatrix(f, !scale9 && prepareFills, nullptr, false);
  }
  // Unlike readStyles, this does not read the index widths; readIndexWidths has to be called once
  // the stream stands at the edge records.
  return !stream.hasError();
}

// Returns kRecordEdge for an edge, the state flags for a style or move record, and kRecordEnd both
// at the end and on failure, so the caller must ask the stream which it was. edge and mapped may
// be null; the pen still moves.
int ShapeParser::readShapeRecord(ShapeCurve* edge, ShapeCurve* mapped) {
  if (stream.hasError()) return kRecordEnd;
  // Bytes the bit reader took ahead are handed back first, since only then can the position be
  // compared with length_.
  auto ended = [this] {
    stream.returnUnusedBytes();
    if (stream.position() > length_) stream.setError();
    return stream.hasError();
  };
  if (stream.readBits(1)) {
    bool straight = stream.readBits(1);
    int n = int(stream.readBits(4)) + 2;
    SPOINT start = current;
    SPOINT control, end;
    auto add = [](SPOINT p, int64_t dx, int64_t dy) {
      return SPOINT{saturate32(p.x + dx), saturate32(p.y + dy)};
    };
    if (straight) {
      int32_t dx = 0, dy = 0;
      // A first bit of 1 means both deltas follow. Otherwise one more bit picks a vertical line
      // (1) or a horizontal line (0), and the other delta stays 0.
      if (stream.readBits(1)) {
        dx = stream.readSignedBits(n);
        dy = stream.readSignedBits(n);
      } else if (stream.readBits(1)) {
        dy = stream.readSignedBits(n);
      } else {
        dx = stream.readSignedBits(n);
      }
      end = add(start, dx, dy);
    } else {
      int32_t cdx = stream.readSignedBits(n), cdy = stream.readSignedBits(n);
      int32_t adx = stream.readSignedBits(n), ady = stream.readSignedBits(n);
      // The control point is relative to the start and the end point is relative to the control
      // point: deltas (10, 0) and (0, 10) from the origin give control (10, 0) and end (10, 10).
      control = add(start, cdx, cdy);
      end = add(control, adx, ady);
    }
    if (ended()) return kRecordEnd;
    auto fillEdge = [&](ShapeCurve* out, SPOINT s, SPOINT e, SPOINT c) {
      out->x0 = s.x;
      out->y0 = s.y;
      out->x1 = e.x;
      out->y1 = e.y;
      if (straight) {
        // A straight edge gets its midpoint as control point, so it is also a valid curve. The sum
        // is taken in 64 bits because two large coordinates could overflow 32.
        out->cx = int32_t((int64_t(s.x) + e.x) >> 1);
        out->cy = int32_t((int64_t(s.y) + e.y) >> 1);
      } else {
        out->cx = c.x;
        out->cy = c.y;
      }
      out->straight = straight;
    };
    // The transformed end is kept as the start of the next edge, so neighbouring edges meet at
    // exactly the same point.
    SPOINT deviceEnd = toDevice(end);
    if (edge) fillEdge(edge, currentDevice, deviceEnd, straight ? SPOINT{} : toDevice(control));
    if (scale9) {
      // kEmpty in x marks a mapped position that has not been set yet; it is then derived from the
      // pen position.
      SPOINT mappedStart = currentMapped.x == SRECT::kEmpty ? toMapped(start) : currentMapped;
      SPOINT mappedEnd = toMapped(end);
      if (mapped) fillEdge(mapped, mappedStart, mappedEnd, straight ? SPOINT{} : toMapped(control));
      currentMapped = mappedEnd;
    }
    current = end;
    currentDevice = deviceEnd;
    return kRecordEdge;
  }
  int flags = int(stream.readBits(5));
  if (flags == 0) {
    ended();
    return kRecordEnd;
  }
  if (flags & kStateMove) {
    int n = int(stream.readBits(5));
    // Move coordinates are absolute within the shape, not relative to the pen, and replace it
    // outright.
    current.x = stream.readSignedBits(n);
    current.y = stream.readSignedBits(n);
    currentDevice = toDevice(current);
    if (scale9) currentMapped = toMapped(current);
  }
  // These fields come in a fixed order. The indices are read with the old widths even when the
  // same record brings new styles, yet they are checked below against the new tables.
  if (flags & kStateFill0) currentFill0 = int(stream.readBits(fillBits));
  if (flags & kStateFill1) currentFill1 = int(stream.readBits(fillBits));
  if (flags & kStateLine) currentLine = int(stream.readBits(lineBits));
  if (flags & kStateNewStyles) {
    if (ended()) return kRecordEnd;
    // The base must advance before readStyles overwrites the counts. After three fills and two
    // lines it grows by 5, so style numbers do not repeat across tables.
    styleIndexBase += fillCount + lineCount;
    if (!readStyles()) {
      stream.setError();
      return kRecordEnd;
    }
  }
  if (ended()) return kRecordEnd;
  bool bad = false;
  auto check = [&](int& index, int limit) {
    if (index < 0 || index > limit) {
      index = 0;
      bad = true;
    }
  };
  // Indices kept from an earlier record are checked too, because a new table may be smaller. A bad
  // index becomes 0, meaning no style.
  check(currentFill0, fillCount);
  check(currentFill1, fillCount);
  check(currentLine, lineCount);
  // In strict mode the flags of this record are still returned, and the failure shows as
  // kRecordEnd on the next call.
  if (bad && !lenientIndices) stream.setError();
  return flags;
}

// Builds the chain from style space to pixels and stores its inverse, so that a pixel can be
// mapped back to its source point. extra is applied before or after the shape matrix, as
// extraAfter says. Without a rasterizer nothing happens, even when prepareNow is set.
void ShapeParser::prepareFillMatrix(ShapeFillSource* fill, bool prepareNow, const MATRIX* extra,
                                    bool extraAfter) {
  if (!rasterizer) return;
  int factor = std::max(rasterizer->factor(), 1);
  bool v8 = host.usesVersion8Rules();
  Affine shape = Affine::of(matrix);
  // Device coordinates are finer than pixels by the supersampling factor, so the chain ends with a
  // division by it.
  Affine toPixels{1.0 / factor, 0, 0, 1.0 / factor, 0, 0};
  auto compose = [&](const Affine& style) {
    Affine m = style;
    if (extra && !extraAfter) m = m.then(Affine::of(*extra));
    m = m.then(shape);
    if (extra && extraAfter) m = m.then(Affine::of(*extra));
    m = m.then(toPixels);
    // Before version-8 rules the product is kept in 16.16.
    return v8 ? m : m.roundedToFixed();
  };
  if (fill->kind == FillKind::Bitmap) {
    BitmapFillData* d = fill->bitmapData();
    Affine inv;
    // A matrix that cannot be inverted becomes all zeros, which maps every pixel to the same
    // source point.
    if (!compose(Affine::of(fill->styleMatrix)).invert(inv)) inv = {0, 0, 0, 0, 0, 0};
    d->inverse = {fixedOf(inv.a * 65536), fixedOf(inv.b * 65536), fixedOf(inv.c * 65536),
                  fixedOf(inv.d * 65536), fixedOf(inv.tx * 65536), fixedOf(inv.ty * 65536), 0};
    d->translateX = d->translateY = 0;
  } else if (fill->kind == FillKind::Gradient) {
    GradientFillData* g = fill->gradientData();
    Affine inv;
    if (!compose(Affine::of(fill->styleMatrix)).invert(inv)) inv = {0, 0, 0, 0, 0, 0};
    // The gradient translation keeps 8 fractional bits, where the bitmap one keeps 16; the linear
    // elements are 16.16 in both.
    g->inverse = {fixedOf(inv.a * 65536), fixedOf(inv.b * 65536), fixedOf(inv.c * 65536),
                  fixedOf(inv.d * 65536), fixedOf(inv.tx * 256), fixedOf(inv.ty * 256), 0};
  }
  if (prepareNow) {
    // What an earlier prepare left is released first, and the inverse must already be stored when
    // prepare runs.
    fill->release();
    fill->prepare(rasterizer);
  }
}

// Walks the header only, to find where the styles begin. Tags without their own edge bounds get a
// copy of the shape bounds, so callers can use edgeBounds for any tag. On false, out may be partly
// filled and recordsStart is not set.
bool locateDefinition(const uint8_t* data, int32_t length, int tagCode, DefinitionLayout& out) {
  TagStream s;
  s.init(data, 0, length);
  out = {};
  s.readU16();  // id
  out.isMorph = tagCode == 46 || tagCode == 84;
  s.readRect(out.bounds);
  if (out.isMorph) {
    s.readRect(out.endBounds);
    if (tagCode == 84) {
      s.readRect(out.edgeBounds);
      s.readRect(out.endEdgeBounds);
      out.flags = s.readU8();
    } else {
      out.edgeBounds = out.bounds;
      out.endEdgeBounds = out.endBounds;
    }
  } else if (tagCode == 83) {
    s.readRect(out.edgeBounds);
    out.flags = s.readU8();
  } else {
    out.edgeBounds = out.bounds;
  }
  if (s.hasError() || s.position() > length) return false;
  out.recordsStart = s.position();
  return true;
}

}  // namespace tq
