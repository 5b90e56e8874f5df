#include "movie_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/lzma/lzma_sdk.h"
#include "shape_encoder.h"

namespace tq::moviewriter {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
  return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 |
         uint32_t(in[at + 3]) << 24;
}

char formLetter(BodyForm form) {
  switch (form) {
    case BodyForm::kPlain: return 'V';
    case BodyForm::kZlib: return 'C';
    case BodyForm::kLzma: return 'Z';
  }
  return 'V';
}

}  // namespace

// ---------------------------------------------------------------- BitWriter

void BitWriter::bits(uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    pending_ = (pending_ << 1) | ((value >> i) & 1);
    if (++count_ == 8) {
      bytes_.push_back(uint8_t(pending_));
      pending_ = 0;
      count_ = 0;
    }
  }
}

void BitWriter::signedBits(int32_t value, int width) { bits(uint32_t(value), width); }

std::vector<uint8_t> BitWriter::finish() {
  if (count_ > 0) bits(0, 8 - count_);
  return std::move(bytes_);
}

int BitWriter::signedWidth(std::initializer_list<int32_t> values) {
  int width = 1;
  for (int32_t v : values) {
    int w = 1;
    while (w < 32 && (v < -(int64_t(1) << (w - 1)) || v >= (int64_t(1) << (w - 1)))) ++w;
    width = std::max(width, w);
  }
  return width;
}

// ---------------------------------------------------------------- TagBody

TagBody& TagBody::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
TagBody& TagBody::u16(uint16_t v) {
  put16(data_, v);
  return *this;
}
TagBody& TagBody::u32(uint32_t v) {
  put32(data_, v);
  return *this;
}
TagBody& TagBody::bytes(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + length);
  return *this;
}
TagBody& TagBody::string(const std::string& s) {
  bytes(s.data(), s.size());
  return u8(0);
}
TagBody& TagBody::rgb(uint8_t r, uint8_t g, uint8_t b) { return u8(r).u8(g).u8(b); }
TagBody& TagBody::rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return u8(r).u8(g).u8(b).u8(a); }

namespace {

// A record's 5-bit width field holds at most 31: a value that needs all 32
// bits cannot be written (a width of 32 would read back as 0 and lose the
// field).
int recordWidth(std::initializer_list<int32_t> values, const char* what) {
  const int n = BitWriter::signedWidth(values);
  if (n > 31) throw std::invalid_argument(std::string(what) + " needs 32 bits; a record holds at most 31");
  return n;
}

}  // namespace

TagBody& TagBody::rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int width) {
  if (width == 0) width = recordWidth({xmin, xmax, ymin, ymax}, "a rectangle coordinate");
  BitWriter w;
  w.bits(uint32_t(width), 5);
  for (int32_t v : {xmin, xmax, ymin, ymax}) w.signedBits(v, width);
  return bytes(w.finish());
}

TagBody& TagBody::matrix(const Matrix& m) {
  BitWriter w;
  w.bits(m.scale ? 1 : 0, 1);
  if (m.scale) {
    int n = recordWidth({m.scale->first, m.scale->second}, "a matrix scale");
    w.bits(uint32_t(n), 5);
    w.signedBits(m.scale->first, n);
    w.signedBits(m.scale->second, n);
  }
  w.bits(m.rotate ? 1 : 0, 1);
  if (m.rotate) {
    int n = recordWidth({m.rotate->first, m.rotate->second}, "a matrix rotation");
    w.bits(uint32_t(n), 5);
    w.signedBits(m.rotate->first, n);
    w.signedBits(m.rotate->second, n);
  }
  int n = (m.tx == 0 && m.ty == 0) ? 0 : recordWidth({m.tx, m.ty}, "a matrix translation");
  w.bits(uint32_t(n), 5);
  w.signedBits(m.tx, n);
  w.signedBits(m.ty, n);
  return bytes(w.finish());
}

TagBody& TagBody::colorTransform(const ColorTransform& t, bool withAlpha, int width) {
  int channels = withAlpha ? 4 : 3;
  if (width == 0) {
    width = 1;
    for (const auto* values : {t.multipliers ? &*t.multipliers : nullptr,
                               t.offsets ? &*t.offsets : nullptr}) {
      if (!values) continue;
      for (int i = 0; i < channels; ++i) width = std::max(width, BitWriter::signedWidth({(*values)[i]}));
    }
    // The width field has 4 bits: a value needing 16 would read back as 0.
    if (width > 15)
      throw std::invalid_argument(
          "a colour transform value needs 16 bits; a record holds at most 15");
  }
  BitWriter w;
  w.bits((t.multipliers ? 1u : 0u) | (t.offsets ? 2u : 0u), 2);
  w.bits(uint32_t(width), 4);
  for (const auto* values : {t.multipliers ? &*t.multipliers : nullptr,
                             t.offsets ? &*t.offsets : nullptr}) {
    if (!values) continue;
    for (int i = 0; i < channels; ++i) w.signedBits((*values)[i], width);
  }
  return bytes(w.finish());
}

// ---------------------------------------------------------------- MovieWriter

MovieWriter::MovieWriter(uint8_t version) : version_(version) {}

MovieWriter& MovieWriter::frameHeader(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                                      uint16_t rate, uint16_t frames) {
  layout_.frameHeaderOffset = 8 + body_.size();
  TagBody b;
  b.rect(xmin, xmax, ymin, ymax).u16(rate).u16(frames);
  body_.insert(body_.end(), b.data().begin(), b.data().end());
  return *this;
}

void MovieWriter::header(uint16_t code, uint32_t length, bool longHeader) {
  if (longHeader) {
    put16(body_, uint16_t(code << 6 | 0x3F));
    put32(body_, length);
  } else {
    put16(body_, uint16_t(code << 6 | (length & 0x3F)));
  }
}

MovieWriter& MovieWriter::tagWithLength(uint16_t code, uint32_t declaredLength, bool longHeader,
                                        const std::vector<uint8_t>& body) {
  TagLayout t;
  t.code = code;
  t.headerOffset = 8 + body_.size();
  t.longHeader = longHeader;
  header(code, declaredLength, longHeader);
  t.bodyOffset = 8 + body_.size();
  t.bodyLength = body.size();
  body_.insert(body_.end(), body.begin(), body.end());
  layout_.tags.push_back(t);
  return *this;
}

MovieWriter& MovieWriter::tag(uint16_t code, const std::vector<uint8_t>& body) {
  return tagWithLength(code, uint32_t(body.size()), body.size() >= 0x3F, body);
}

MovieWriter& MovieWriter::longTag(uint16_t code, const std::vector<uint8_t>& body) {
  return tagWithLength(code, uint32_t(body.size()), true, body);
}

namespace {

void appendSoundInfo(TagBody& b, const MovieWriter::SoundInfo& info) {
  uint8_t bits = uint8_t(info.flags << 4);
  if (info.inPoint) bits |= 0x01;
  if (info.outPoint) bits |= 0x02;
  if (info.loops) bits |= 0x04;
  if (info.envelope) bits |= 0x08;
  b.u8(bits);
  if (info.inPoint) b.u32(*info.inPoint);
  if (info.outPoint) b.u32(*info.outPoint);
  if (info.loops) b.u16(*info.loops);
  if (info.envelope) {
    b.u8(uint8_t(info.envelope->size()));
    for (const auto& p : *info.envelope) b.u32(p.position).u16(p.left).u16(p.right);
  }
}

}  // namespace

MovieWriter& MovieWriter::defineSound(uint16_t id, uint8_t format, uint32_t sampleCount,
                                      const std::vector<uint8_t>& data, uint16_t seekSamples, bool secondForm) {
  TagBody b;
  b.u16(id).u8(format).u32(sampleCount);
  if ((format >> 4) == 2) b.u16(seekSamples);
  b.bytes(data);
  return tag(secondForm ? 1022 : 14, b);
}

MovieWriter& MovieWriter::startSound(uint16_t id, const SoundInfo& info) {
  TagBody b;
  b.u16(id);
  appendSoundInfo(b, info);
  return tag(15, b);
}

MovieWriter& MovieWriter::startSoundByClass(const std::string& name, const SoundInfo& info) {
  TagBody b;
  b.string(name);
  appendSoundInfo(b, info);
  return tag(89, b);
}

MovieWriter& MovieWriter::soundStreamHead(uint8_t playbackFormat, uint8_t streamFormat, uint16_t samplesPerBlock,
                                          std::optional<int16_t> latencySeek, bool firstForm) {
  TagBody b;
  b.u8(playbackFormat).u8(streamFormat).u16(samplesPerBlock);
  if ((streamFormat >> 4) == 2 && latencySeek) b.u16(uint16_t(*latencySeek));
  return tag(firstForm ? 18 : 45, b);
}

MovieWriter& MovieWriter::soundStreamBlock(const std::vector<uint8_t>& data) { return longTag(19, data); }

MovieWriter& MovieWriter::mp3StreamBlock(uint16_t samples, int16_t seekSamples, const std::vector<uint8_t>& frames) {
  TagBody b;
  b.u16(samples).u16(uint16_t(seekSamples)).bytes(frames);
  return longTag(19, b.data());
}

MovieWriter& MovieWriter::raw(const std::vector<uint8_t>& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

MovieWriter& MovieWriter::fileAttributes(uint32_t flags) { return tag(69, TagBody().u32(flags)); }

MovieWriter& MovieWriter::symbolClass(const std::vector<std::pair<uint16_t, std::string>>& symbols) {
  TagBody b;
  b.u16(uint16_t(symbols.size()));
  for (const auto& [id, name] : symbols) b.u16(id).string(name);
  return tag(76, b);
}

MovieWriter& MovieWriter::exportAssets(const std::vector<std::pair<uint16_t, std::string>>& symbols) {
  TagBody b;
  b.u16(uint16_t(symbols.size()));
  for (const auto& [id, name] : symbols) b.u16(id).string(name);
  return tag(56, b);
}

MovieWriter& MovieWriter::importAssets(const std::string& url,
                                       const std::vector<std::pair<uint16_t, std::string>>& symbols, bool second) {
  TagBody b;
  b.string(url);
  if (second) b.u8(1).u8(0);
  b.u16(uint16_t(symbols.size()));
  for (const auto& [id, name] : symbols) b.u16(id).string(name);
  return tag(second ? 71 : 57, b);
}

MovieWriter& MovieWriter::doScriptBlock(uint32_t flags, const std::string& name,
                                        const std::vector<uint8_t>& block) {
  return tag(82, TagBody().u32(flags).string(name).bytes(block));
}

MovieWriter& MovieWriter::backgroundColor(uint32_t rgb) {
  return tag(9, TagBody().rgb(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
}

MovieWriter& MovieWriter::rectangleShape(uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin,
                                         int32_t ymax, uint32_t rgba) {
  bool alpha = (rgba & 0xFF) != 0xFF;
  TagBody b;
  b.u16(id).rect(xmin, xmax, ymin, ymax);
  b.u8(1).u8(0x00);  // one solid fill style
  if (alpha)
    b.rgba(uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba));
  else
    b.rgb(uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8));
  b.u8(0);  // no line styles
  // Move to the top-left corner with fill style 1, then four straight edges
  // around the rectangle, each horizontal or vertical (a side longer than an
  // edge holds goes as several).
  ShapeRecords r(1, 0);
  r.change(std::make_pair(xmin, ymin), -1, 1);
  r.line(xmax - xmin, 0).line(0, ymax - ymin).line(xmin - xmax, 0).line(0, ymin - ymax).end();
  b.bytes(r.finish());
  return tag(alpha ? 32 : 2, b);
}

MovieWriter& MovieWriter::placeObject2(const Placement& p) {
  uint8_t flags = uint8_t((p.move ? 0x01 : 0) | (p.character ? 0x02 : 0) | (p.matrix ? 0x04 : 0) |
                          (p.colorTransform ? 0x08 : 0) | (p.ratio ? 0x10 : 0) |
                          (p.name ? 0x20 : 0) | (p.clipDepth ? 0x40 : 0) |
                          (p.clipActions.empty() ? 0 : 0x80));
  TagBody b;
  b.u8(flags).u16(p.depth);
  if (p.character) b.u16(*p.character);
  if (p.matrix) b.matrix(*p.matrix);
  if (p.colorTransform) b.colorTransform(*p.colorTransform, true);
  if (p.ratio) b.u16(*p.ratio);
  if (p.name) b.string(*p.name);
  if (p.clipDepth) b.u16(*p.clipDepth);
  if (!p.clipActions.empty()) {
    const bool wide = version_ >= 6;
    auto mask = [&](uint32_t m) {
      if (wide) b.u32(m);
      else b.u16(uint16_t(m));
    };
    uint32_t all = 0;
    for (const auto& a : p.clipActions) all |= a.mask;
    b.u16(0);
    mask(all);
    for (const auto& a : p.clipActions) {
      const bool key = (a.mask & 0x20000) != 0;
      mask(a.mask);
      b.u32(uint32_t(a.actions.size() + (key ? 1 : 0)));
      if (key) b.u8(a.keyCode);
      b.bytes(a.actions);
    }
    mask(0);
  }
  return tag(26, b);
}

MovieWriter& MovieWriter::placeObject3(const Placement& p) { return placeObject4(p, {}, 70); }

MovieWriter& MovieWriter::placeObject4(const Placement& p, const std::vector<uint8_t>& objectData, uint16_t code) {
  uint8_t flags = uint8_t((p.move ? 0x01 : 0) | (p.character ? 0x02 : 0) | (p.matrix ? 0x04 : 0) |
                          (p.colorTransform ? 0x08 : 0) | (p.ratio ? 0x10 : 0) |
                          (p.name ? 0x20 : 0) | (p.clipDepth ? 0x40 : 0) |
                          (p.clipActions.empty() ? 0 : 0x80));
  uint8_t more = uint8_t((p.filters ? 0x01 : 0) | (p.blendMode ? 0x02 : 0) | (p.cacheAsBitmap ? 0x04 : 0) |
                         (p.visible ? 0x20 : 0) | (p.background ? 0x40 : 0));
  TagBody b;
  b.u8(flags).u8(more).u16(p.depth);
  if (p.character) b.u16(*p.character);
  if (p.matrix) b.matrix(*p.matrix);
  if (p.colorTransform) b.colorTransform(*p.colorTransform, true);
  if (p.ratio) b.u16(*p.ratio);
  if (p.name) b.string(*p.name);
  if (p.clipDepth) b.u16(*p.clipDepth);
  if (p.filters) {
    b.u8(uint8_t(p.filters->size()));
    for (const auto& f : *p.filters) b.u8(f.id).bytes(f.fields);
  }
  if (p.blendMode) b.u8(*p.blendMode);
  if (p.cacheAsBitmap) b.u8(*p.cacheAsBitmap);
  if (p.visible) b.u8(*p.visible);
  if (p.background) b.u32(((*p.background >> 24) & 0xFF) | ((*p.background >> 8) & 0xFF00) |
                          ((*p.background << 8) & 0xFF0000) | (*p.background << 24));
  // Clip actions are the older engine's: a place object 3 of script-3
  // content carries none, and this writer keeps them to place object 2.
  b.bytes(objectData);
  return tag(code, b);
}

namespace {
// 16.16 and 8.8 words of a record, saturated.
uint32_t fixed16(double v) {
  double scaled = v * 65536.0;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483647.0) return 0x7FFFFFFFu;
  if (scaled <= -2147483648.0) return 0x80000000u;
  return uint32_t(int32_t(scaled));
}
uint16_t fixed8(double v) {
  double scaled = v * 256.0;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 32767.0) return 0x7FFF;
  if (scaled <= -32768.0) return 0x8000;
  return uint16_t(int16_t(scaled));
}
void recordColor(TagBody& b, uint32_t rgba) {
  b.u8(uint8_t(rgba >> 24)).u8(uint8_t(rgba >> 16)).u8(uint8_t(rgba >> 8)).u8(uint8_t(rgba));
}
}  // namespace

MovieWriter::Placement::Filter MovieWriter::dropShadowFilter(uint32_t rgba, double blurX, double blurY,
                                                             double angle, double distance, double strength,
                                                             int quality, bool inner, bool knockout) {
  TagBody b;
  recordColor(b, rgba);
  b.u32(fixed16(blurX)).u32(fixed16(blurY)).u32(fixed16(angle)).u32(fixed16(distance)).u16(fixed8(strength));
  // inner, knockout, draw the object (composite source: on unless knockout), quality in 5 bits
  b.u8(uint8_t((inner ? 0x80 : 0) | (knockout ? 0x40 : 0) | 0x20 | (quality & 0x1F)));
  return {0, b.data()};
}

MovieWriter::Placement::Filter MovieWriter::blurFilter(double blurX, double blurY, int quality) {
  TagBody b;
  b.u32(fixed16(blurX)).u32(fixed16(blurY)).u8(uint8_t((quality & 0x1F) << 3));
  return {1, b.data()};
}

MovieWriter::Placement::Filter MovieWriter::colorMatrixFilter(const float (&matrix)[20]) {
  TagBody b;
  for (float v : matrix) b.u32(std::bit_cast<uint32_t>(v));
  return {6, b.data()};
}

MovieWriter::Placement::Filter MovieWriter::glowFilter(uint32_t rgba, double blurX, double blurY, double strength,
                                                       int quality, bool inner, bool knockout) {
  TagBody b;
  recordColor(b, rgba);
  b.u32(fixed16(blurX)).u32(fixed16(blurY)).u16(fixed8(strength));
  b.u8(uint8_t((inner ? 0x80 : 0) | (knockout ? 0x40 : 0) | 0x20 | (quality & 0x1F)));
  return {2, b.data()};
}

std::vector<uint8_t> buttonDefinition(uint16_t id, const std::vector<MovieWriter::ButtonPart>& parts,
                                      bool extended, bool trackAsMenu, const std::vector<uint8_t>& actions) {
  TagBody records;
  for (const auto& part : parts) {
    records.u8(part.states).u16(part.character).u16(part.depth).matrix(part.matrix);
    if (extended) records.colorTransform(part.colorTransform.value_or(TagBody::ColorTransform{}), true);
  }
  records.u8(0);
  TagBody b;
  b.u16(id);
  if (extended) {
    // The offset counts from its own field to the first condition record.
    const size_t offset = actions.empty() ? 0 : 2 + records.data().size();
    b.u8(trackAsMenu ? 1 : 0).u16(uint16_t(offset));
  }
  b.bytes(records.data()).bytes(actions);
  return b.data();
}

MovieWriter& MovieWriter::defineButton(uint16_t id, const std::vector<ButtonPart>& parts, bool extended,
                                       bool trackAsMenu, const std::vector<uint8_t>& actions) {
  return tag(extended ? 34 : 7, buttonDefinition(id, parts, extended, trackAsMenu, actions));
}

MovieWriter& MovieWriter::doAction(const std::vector<uint8_t>& actions) {
  return tag(12, TagBody().bytes(actions));
}

MovieWriter& MovieWriter::initActions(uint16_t spriteId, const std::vector<uint8_t>& actions) {
  return tag(59, TagBody().u16(spriteId).bytes(actions));
}

MovieWriter& MovieWriter::removeObject2(uint16_t depth) { return tag(28, TagBody().u16(depth)); }

MovieWriter& MovieWriter::losslessBitmap(uint16_t id, uint16_t width, uint16_t height,
                                         const std::vector<uint32_t>& argb, bool withAlpha) {
  // Rows of big-endian A, R, G, B words; premultiplied when alpha counts.
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(width) * height * 4);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    uint32_t p = i < argb.size() ? argb[i] : 0;
    uint32_t a = withAlpha ? p >> 24 : 0xFF;
    auto channel = [&](int shift) { return uint8_t(((p >> shift) & 0xFF) * a / 255); };
    pixels.push_back(uint8_t(a));
    pixels.push_back(channel(16));
    pixels.push_back(channel(8));
    pixels.push_back(channel(0));
  }
  uLongf packedLength = compressBound(uLong(pixels.size()));
  std::vector<uint8_t> packed(packedLength);
  compress2(packed.data(), &packedLength, pixels.data(), uLong(pixels.size()), Z_BEST_COMPRESSION);
  packed.resize(packedLength);
  TagBody b;
  b.u16(id).u8(5).u16(width).u16(height).bytes(packed);
  return tag(withAlpha ? 36 : 20, b);
}

namespace {

std::vector<uint8_t> deflateAll(const std::vector<uint8_t>& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(n);
  compress2(packed.data(), &n, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(n);
  return packed;
}

}  // namespace

MovieWriter& MovieWriter::losslessIndexedBitmap(uint16_t id, uint16_t width, uint16_t height,
                                                const std::vector<uint32_t>& colors,
                                                const std::vector<uint8_t>& indices, bool withAlpha) {
  const size_t n = std::min<size_t>(std::max<size_t>(colors.size(), 1), 256);
  std::vector<uint8_t> raw;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = i < colors.size() ? colors[i] : 0;
    const uint32_t a = withAlpha ? p >> 24 : 0xFF;
    auto channel = [&](int shift) { return uint8_t(((p >> shift) & 0xFF) * a / 255); };
    raw.push_back(channel(16));
    raw.push_back(channel(8));
    raw.push_back(channel(0));
    if (withAlpha) raw.push_back(uint8_t(a));
  }
  const size_t rowBytes = (size_t(width) + 3) & ~size_t(3);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < rowBytes; ++x) {
      const size_t i = y * width + x;
      raw.push_back(x < width && i < indices.size() ? indices[i] : 0);
    }
  TagBody b;
  b.u16(id).u8(3).u16(width).u16(height).u8(uint8_t(n - 1)).bytes(deflateAll(raw));
  return tag(withAlpha ? 36 : 20, b);
}

MovieWriter& MovieWriter::lossless15Bitmap(uint16_t id, uint16_t width, uint16_t height,
                                           const std::vector<uint32_t>& rgb) {
  const size_t rowBytes = (size_t(width) * 2 + 3) & ~size_t(3);
  std::vector<uint8_t> raw;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const size_t i = y * width + x;
      const uint32_t p = i < rgb.size() ? rgb[i] : 0;
      const uint16_t v = uint16_t(((p >> 19) & 31) << 10 | ((p >> 11) & 31) << 5 | ((p >> 3) & 31));
      raw.push_back(uint8_t(v >> 8));  // big-endian words
      raw.push_back(uint8_t(v));
    }
    for (size_t k = size_t(width) * 2; k < rowBytes; ++k) raw.push_back(0);
  }
  TagBody b;
  b.u16(id).u8(4).u16(width).u16(height).bytes(deflateAll(raw));
  return tag(20, b);
}

MovieWriter& MovieWriter::jpegTables(const std::vector<uint8_t>& tables) {
  TagBody b;
  b.bytes(tables);
  return tag(8, b);
}

MovieWriter& MovieWriter::jpegWithTables(uint16_t id, const std::vector<uint8_t>& jpeg) {
  TagBody b;
  b.u16(id).bytes(jpeg);
  return tag(6, b);
}

MovieWriter& MovieWriter::imageFile(uint16_t id, const std::vector<uint8_t>& file) {
  TagBody b;
  b.u16(id).bytes(file);
  return tag(21, b);
}

MovieWriter& MovieWriter::imageFileWithAlpha(uint16_t id, const std::vector<uint8_t>& file,
                                             const std::vector<uint8_t>& alpha) {
  TagBody b;
  b.u16(id).u32(uint32_t(file.size())).bytes(file).bytes(deflateAll(alpha));
  return tag(35, b);
}

MovieWriter& MovieWriter::imageFileDeblocked(uint16_t id, const std::vector<uint8_t>& file, uint16_t deblocking,
                                             const std::vector<uint8_t>& alpha) {
  TagBody b;
  // The offset counts the deblocking word before the file.
  b.u16(id).u32(uint32_t(file.size()) + 2).u16(deblocking).bytes(file);
  if (!alpha.empty()) b.bytes(deflateAll(alpha));
  return tag(90, b);
}

MovieWriter& MovieWriter::defineEditText(uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                                         const EditText& f) {
  TagBody b;
  b.u16(id).rect(xmin, xmax, ymin, ymax).u16(f.flags);
  if (f.flags & 0x1) {
    b.u16(f.fontId).u16(f.height);
  } else if (f.flags & 0x8000) {
    b.string(f.fontClass).u16(f.height);
  }
  if (f.flags & 0x4) b.rgba(f.rgba[0], f.rgba[1], f.rgba[2], f.rgba[3]);
  if (f.flags & 0x2) b.u16(f.maxLength);
  if (f.flags & 0x2000)
    b.u8(f.align).u16(f.leftMargin).u16(f.rightMargin).u16(uint16_t(f.indent)).u16(uint16_t(f.leading));
  b.string(f.variableName);
  if (f.flags & 0x80) b.string(f.initialText);
  return tag(37, b);
}

MovieWriter& MovieWriter::bitmapRectangleShape(uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin,
                                               int32_t ymax, uint16_t bitmapId, bool smoothed,
                                               int32_t pixelTwips) {
  TagBody b;
  b.u16(id).rect(xmin, xmax, ymin, ymax);
  b.u8(1).u8(smoothed ? 0x41 : 0x43).u16(bitmapId);  // one clipped bitmap fill
  TagBody::Matrix m;
  m.scale = std::make_pair(pixelTwips << 16, pixelTwips << 16);
  m.tx = xmin;
  m.ty = ymin;
  b.matrix(m);
  b.u8(0);  // no line styles
  ShapeRecords r(1, 0);
  r.change(std::make_pair(xmin, ymin), -1, 1);
  r.line(xmax - xmin, 0).line(0, ymax - ymin).line(xmin - xmax, 0).line(0, ymin - ymax).end();
  b.bytes(r.finish());
  return tag(2, b);
}

MovieWriter& MovieWriter::defineSprite(uint16_t id, const MovieWriter& timeline,
                                       std::optional<uint16_t> frameCount) {
  const auto& tags = timeline.layout().tags;
  uint16_t frames = 0;
  for (const TagLayout& t : tags) frames = uint16_t(frames + (t.code == 1 ? 1 : 0));
  TagBody b;
  b.u16(id).u16(frameCount.value_or(frames)).bytes(timeline.body());
  if (tags.empty() || tags.back().code != 0) b.u16(0);
  return tag(39, b);
}

MovieWriter& MovieWriter::showFrame() { return tag(1, std::vector<uint8_t>{}); }
MovieWriter& MovieWriter::end() { return tag(0, std::vector<uint8_t>{}); }

std::vector<uint8_t> MovieWriter::image() const {
  std::vector<uint8_t> out;
  std::string sig = signature_.value_or("VPQ");
  sig.resize(3, '\0');
  out.insert(out.end(), sig.begin(), sig.end());
  out.push_back(version_);
  put32(out, uint32_t(declaredLength_.value_or(int32_t(8 + body_.size()))));
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

std::vector<uint8_t> MovieWriter::file(BodyForm form, const LzmaFileOptions& lzma) const {
  std::vector<uint8_t> out = encodeBody(image(), form, lzma);
  if (signature_) {
    for (size_t i = 0; i < 3 && i < signature_->size(); ++i) out[i] = uint8_t((*signature_)[i]);
  }
  return out;
}

// ---------------------------------------------------------------- forms

std::vector<uint8_t> encodeBody(const std::vector<uint8_t>& image, BodyForm form,
                                const LzmaFileOptions& lzma) {
  std::vector<uint8_t> out(image.begin(), image.begin() + std::min<size_t>(8, image.size()));
  if (out.empty()) return out;
  out[0] = uint8_t(formLetter(form));
  const uint8_t* body = image.data() + out.size();
  size_t bodyLength = image.size() - out.size();
  switch (form) {
    case BodyForm::kPlain:
      out.insert(out.end(), body, body + bodyLength);
      break;
    case BodyForm::kZlib: {
      uLongf length = compressBound(uLong(bodyLength));
      std::vector<uint8_t> packed(length);
      compress2(packed.data(), &length, body, uLong(bodyLength), Z_BEST_COMPRESSION);
      out.insert(out.end(), packed.begin(), packed.begin() + length);
      break;
    }
    case BodyForm::kLzma: {
      lzma::EncodeOptions options;
      options.level = lzma.level;
      options.dictionarySize = lzma.dictionarySize;
      options.endMarker = lzma.endMarker;
      std::vector<uint8_t> packed;
      uint8_t props[lzma::kPropsSize] = {};
      lzma::encode(body, bodyLength, options, packed, props);
      if (lzma.patchedDictionarySize) lzma::setDictionarySize(props, *lzma.patchedDictionarySize);
      put32(out, uint32_t(lzma.compressedLength.value_or(int32_t(packed.size()))));
      out.insert(out.end(), props, props + lzma::kPropsSize);
      out.insert(out.end(), packed.begin(), packed.end());
      break;
    }
  }
  return out;
}

namespace {

// Room for the next chunk of output: the image grows with what the decoder
// actually produces (doubling, from 64 KB), never past the declared length,
// so a tiny file declaring a huge length costs only what it holds.
size_t growImage(std::vector<uint8_t>& image, size_t produced, size_t declared) {
  size_t have = 8 + produced;
  size_t room = std::max<size_t>(have, size_t(64) << 10);
  size_t next = std::min(declared, have + room);
  image.resize(next);
  return next - have;
}

}  // namespace

std::vector<uint8_t> decodeFile(const std::vector<uint8_t>& file) {
  if (file.size() < 8) return {};
  uint32_t declared = get32(file, 4);
  if (declared < 8 || declared > (1u << 30)) return {};
  std::vector<uint8_t> image(8);
  std::memcpy(image.data(), file.data(), 8);
  image[0] = 'V';
  size_t want = declared - 8;
  size_t produced = 0;
  switch (file[0]) {
    case 'V':
    case 'v': {
      size_t have = std::min(want, file.size() - 8);
      image.insert(image.end(), file.begin() + 8, file.begin() + 8 + std::ptrdiff_t(have));
      return image;
    }
    case 'C':
    case 'c': {
      z_stream z{};
      if (inflateInit(&z) != Z_OK) return {};
      z.next_in = const_cast<Bytef*>(file.data() + 8);
      z.avail_in = uInt(file.size() - 8);
      int r = Z_OK;
      while (produced < want) {
        size_t room = growImage(image, produced, declared);
        z.next_out = image.data() + 8 + produced;
        z.avail_out = uInt(room);
        r = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (r != Z_OK || z.avail_out != 0) break;  // the end, an error or no more input
      }
      inflateEnd(&z);
      if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) return {};
      image.resize(8 + produced);
      return image;
    }
    case 'Z':
    case 'z': {
      if (file.size() < FileOffsets::kLzmaStream) return {};
      // The dictionary never needs to exceed the output, so a patched huge
      // size costs no more than the declared length.
      uint8_t props[lzma::kPropsSize];
      std::memcpy(props, file.data() + FileOffsets::kLzmaProps, lzma::kPropsSize);
      uint32_t dictionary = lzma::dictionarySize(props);
      lzma::setDictionarySize(props, std::max<uint32_t>(4096, std::min<uint32_t>(dictionary, uint32_t(want))));
      lzma::StreamDecoder decoder;
      if (decoder.allocate(props) != lzma::kOk) return {};
      const uint8_t* in = file.data() + FileOffsets::kLzmaStream;
      size_t inLeft = file.size() - FileOffsets::kLzmaStream;
      while (produced < want) {
        size_t room = growImage(image, produced, declared);
        size_t outLength = room, inLength = inLeft;
        lzma::Status status;
        int r = decoder.decode(image.data() + 8 + produced, &outLength, in, &inLength, lzma::Finish::kAny,
                               &status);
        if (r != lzma::kOk) return {};
        produced += outLength;
        in += inLength;
        inLeft -= inLength;
        if (status == lzma::Status::kFinishedWithMark || outLength < room) break;
      }
      image.resize(8 + produced);
      return image;
    }
    default:
      return {};
  }
}

std::vector<ListedTag> listTags(const std::vector<uint8_t>& image) {
  std::vector<ListedTag> tags;
  if (image.size() < 9) return tags;
  int n = image[8] >> 3;
  size_t pos = 8 + (5 + 4 * size_t(n) + 7) / 8 + 4;
  while (pos + 2 <= image.size()) {
    uint16_t word = uint16_t(image[pos] | image[pos + 1] << 8);
    uint16_t code = word >> 6;
    uint32_t length = word & 0x3F;
    pos += 2;
    if (length == 0x3F) {
      if (pos + 4 > image.size()) break;
      length = get32(image, pos);
      pos += 4;
    }
    if (length > image.size() - pos) break;
    tags.push_back({code, length, pos});
    pos += length;
    if (code == 0) break;
  }
  return tags;
}

void truncate(std::vector<uint8_t>& file, size_t length) {
  if (length < file.size()) file.resize(length);
}

void appendTrailing(std::vector<uint8_t>& file, const std::vector<uint8_t>& bytes) {
  file.insert(file.end(), bytes.begin(), bytes.end());
}

}  // namespace tq::moviewriter
