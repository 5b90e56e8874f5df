// The movie writer's text forms: a listing of a movie's tags with their
// fields, and a small description language that builds a movie.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <sstream>

#include "font_writer.h"
#include "movie_writer.h"
#include "shape_encoder.h"

namespace tq::moviewriter {

namespace {

// Reads little-endian fields and bit-packed records of one tag body; a
// read past the end gives 0 and sets `overrun`.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t length) : p_(data), end_(data + length) {}
  uint32_t u8() { return take(1); }
  uint32_t u16() { return take(2); }
  uint32_t u32() { return take(4); }
  // Reads up to a zero byte and steps over it. When the data ends first, the characters found are
  // returned and `overrun` is set.
  std::string string() {
    std::string s;
    while (p_ < end_ && *p_) s += char(*p_++);
    if (p_ < end_) {
      ++p_;
    } else {
      overrun = true;
    }
    return s;
  }
  // Takes bits from the high end of each byte, loading a byte only when one is needed. From 0xB0
  // (1011 0000), bits(3) gives 5 and a following bits(2) gives 2. Zero bits give 0 and load
  // nothing. If the data runs out midway, the bits gathered so far are dropped and 0 is returned.
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bitCount_ == 0) {
        if (p_ >= end_) {
          overrun = true;
          return 0;
        }
        bitByte_ = *p_++;
        bitCount_ = 8;
      }
      v = (v << 1) | ((bitByte_ >> --bitCount_) & 1);
    }
    return v;
  }
  // Widens an n-bit two's complement value: five bits 11110 read as 30, and setting the bits above
  // them gives -2.
  int32_t signedBits(int n) {
    // Width 0 is legal in rectangles and matrices, and would make the shift by n - 1 below
    // undefined.
    if (n == 0) return 0;
    uint32_t v = bits(n);
    // At 32 bits the value is already complete, and a shift by 32 would be undefined.
    if (n < 32 && (v & (1u << (n - 1)))) v |= ~0u << n;
    return int32_t(v);
  }
  // Drops the unread bits of the current byte. p_ already stands past that byte, so the next read
  // starts on a whole one.
  void align() { bitCount_ = 0; }
  // Packed as a 5-bit width and four values of that width, with both x values before both y
  // values; the text shows them as two corners instead.
  std::string rect() {
    align();
    int n = int(bits(5));
    // Declarators in one declaration are evaluated from left to right, which keeps the reads in
    // stream order. As arguments of a single call they would have no fixed order.
    int32_t x0 = signedBits(n), x1 = signedBits(n), y0 = signedBits(n), y1 = signedBits(n);
    align();
    return "(" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" + std::to_string(x1) + "," +
           std::to_string(y1) + ")";
  }
  // Scale and rotation are each present only if their leading bit is set, while the translation is
  // always there. Each part has its own 5-bit width.
  std::string matrix() {
    align();
    std::string out;
    if (bits(1)) {
      int n = int(bits(5));
      int32_t sx = signedBits(n), sy = signedBits(n);
      // Scale factors are 16.16 numbers cut to six characters: 65536 prints as 1.0000. The
      // rotation terms below are printed as raw integers.
      out += "scale " + std::to_string(sx / 65536.0).substr(0, 6) + " " + std::to_string(sy / 65536.0).substr(0, 6) + " ";
    }
    if (bits(1)) {
      int n = int(bits(5));
      int32_t r0 = signedBits(n), r1 = signedBits(n);
      out += "rotate " + std::to_string(r0) + " " + std::to_string(r1) + " ";
    }
    int n = int(bits(5));
    int32_t tx = signedBits(n), ty = signedBits(n);
    align();
    return out + "at " + std::to_string(tx) + " " + std::to_string(ty);
  }
  void skip(size_t n) {
    align();
    if (n > size_t(end_ - p_)) {
      overrun = true;
      n = size_t(end_ - p_);
    }
    p_ += n;
  }
  size_t left() const { return size_t(end_ - p_); }
  const uint8_t* at() const { return p_; }
  bool overrun = false;

 private:
  // Every whole-byte field goes through here and begins by aligning, so a byte field after a
  // packed one needs no align() of its own. Bytes 34 12 give 0x1234. A field cut short gives 0
  // rather than the part that was there.
  uint32_t take(int n) {
    align();
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (p_ >= end_) {
        overrun = true;
        return 0;
      }
      v |= uint32_t(*p_++) << (8 * i);
    }
    return v;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  uint8_t bitByte_ = 0;
  int bitCount_ = 0;
};

// `digits` is the least width, padded with zeros: hex(0xFF, 8) gives 000000ff, and a longer value
// is not cut.
std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

// Null for a code without a name here; describeTags then prints the number alone. The table does
// not cover every tag the description language writes (37 and 65 are absent, for instance).
const char* tagName(uint16_t code) {
  switch (code) {
    case 0: return "end";
    case 1: return "show frame";
    case 2: return "shape";
    case 7: return "button";
    case 9: return "background";
    case 12: return "actions";
    case 6: return "jpeg with tables";
    case 8: return "jpeg tables";
    case 20: return "bitmap";
    case 21: return "image";
    case 35: return "image with alpha";
    case 90: return "image deblocked";
    case 22: return "shape 2";
    case 26: return "place 2";
    case 70: return "place 3";
    case 28: return "remove 2";
    case 32: return "shape 3";
    case 34: return "button 2";
    case 36: return "bitmap with alpha";
    case 39: return "sprite";
    case 59: return "init actions";
    case 69: return "file attributes";
    case 76: return "symbol class";
    case 78: return "scaling grid";
    case 82: return "script block";
    case 14: return "sound";
    case 15: return "start sound";
    case 18: return "stream head";
    case 19: return "stream block";
    case 45: return "stream head 2";
    case 89: return "start sound by class";
    default: return nullptr;
  }
}

// The fields of one tag after its name; sprites add their nested listing.
// The clip-action data of a placement: the mask of all records, then each
// record's mask, key code and action byte count, until a zero mask.
std::string clipActionFields(FieldReader& r, int version) {
  // Event masks grew from 16 to 32 bits with version 6, so the movie's version decides how many
  // bytes each mask takes. With the wrong width every later field would be misread.
  const bool wide = version >= 6;
  auto mask = [&] { return wide ? r.u32() : r.u16(); };
  r.u16();  // the reserved word
  std::string out = " clip actions all 0x" + hex(mask(), 1) + ":";
  for (;;) {
    uint32_t m = mask();
    // Tested before the zero mask, because a read past the end also gives 0 and would pass for a
    // proper end record.
    if (r.overrun) return out + " (no end record)";
    if (m == 0) return out;
    uint32_t size = r.u32();
    if (r.overrun) return out + " (a partial record header)";
    out += " [0x" + hex(m, 1);
    // The size is compared with what is left before any byte is consumed, so a huge size ends the
    // listing instead of driving the loop below. It is printed signed, so 0xFFFFFFFF shows as -1.
    if (int32_t(size) < 0 || size > r.left()) {
      return out + " size " + std::to_string(int32_t(size)) + " overruns the tag]";
    }
    // A key-press record keeps its key code in the first byte of the counted data. A size of 5
    // therefore lists as the key and 4 action bytes.
    if (m & 0x20000) {
      if (size < 1) return out + " size 0 holds no key code]";
      out += " key " + std::to_string(r.u8());
      --size;
    }
    out += " " + std::to_string(size) + " bytes]";
    // Consumes the action bytes so that the next mask is read from the start of the next record.
    for (uint32_t i = 0; i < size; ++i) r.u8();
  }
}

// A placement's filter list: each record's kind and, for the shadow, blur
// and glow records, their fields (colours 0xRRGGBBAA, 16.16 and 8.8 values
// as numbers); other kinds are skipped by their size. An unknown id ends
// the listing (its size is not known).
std::string filterListFields(FieldReader& r) {
  static constexpr const char* kNames[] = {"shadow", "blur", "glow", "bevel", "gradient glow", "convolution",
                                           "colour matrix", "gradient bevel"};
  // 16.16 values: 0x00048000 prints as 4.5. The signed cast keeps negative ones negative.
  auto fixed = [&] {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(int32_t(r.u32())) / 65536.0);
    return std::string(buf);
  };
  // One read per statement, since the operands of a single | expression could be evaluated in any
  // order. The first byte, red, ends up highest.
  auto rgba = [&] {
    uint32_t v = r.u8() << 24;
    v |= r.u8() << 16;
    v |= r.u8() << 8;
    v |= r.u8();
    return hex(v, 8);
  };
  const uint32_t count = r.u8();
  std::string out = " filters " + std::to_string(count) + ":";
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = r.u8();
    if (r.overrun) return out + " (cut short)";
    // Also guards the kNames lookup, which has eight entries, for ids 0 to 7.
    if (id > 7) return out + " [id " + std::to_string(id) + ": unknown, the list is not listed further]";
    out += std::string(" [") + kNames[id];
    switch (id) {
      case 0:
      // Shadow and glow share this layout; only the shadow has an angle and a distance, between
      // the blur and the strength.
      case 2: {
        out += " " + rgba();
        out += " blur " + fixed();
        out += " " + fixed();
        if (id == 0) {
          out += " angle " + fixed();
          out += " distance " + fixed();
        }
        char buf[32];
        // The strength is an 8.8 number: 0x0180 prints as 1.5.
        std::snprintf(buf, sizeof buf, "%g", double(int16_t(r.u16())) / 256.0);
        out += std::string(" strength ") + buf;
        // One byte holds the quality in its low five bits and the flags above them: 0x83 lists as
        // quality 3 inner.
        const uint32_t fl = r.u8();
        out += " quality " + std::to_string(fl & 0x1F);
        if (fl & 0x80) out += " inner";
        if (fl & 0x40) out += " knockout";
        break;
      }
      case 1: {
        out += " " + fixed();
        out += " " + fixed();
        // The blur's quality sits in the upper five bits, unlike the shadow's: byte 0x18 is
        // quality 3.
        out += " quality " + std::to_string(r.u8() >> 3);
        break;
      }
      case 3:
        for (int k = 0; k < 27; ++k) r.u8();
        break;
      case 4:
      case 7: {
        const uint32_t n = r.u8();
        // Each stop takes five bytes, four of colour and one of ratio, and the rest of the record
        // is 19 bytes. Two stops make 29 bytes to pass over.
        for (uint32_t k = 0; k < n * 5 + 19; ++k) r.u8();
        out += " " + std::to_string(n) + " stops";
        break;
      }
      case 5: {
        const uint32_t x = r.u8(), y = r.u8();
        // The matrix of x by y entries takes four bytes an entry, between 8 and 5 other bytes: a
        // 3x3 one is 8 + 36 + 5 = 49 bytes.
        for (uint32_t k = 0; k < 8 + 4 * x * y + 5; ++k) r.u8();
        out += " " + std::to_string(x) + "x" + std::to_string(y);
        break;
      }
      // Only id 6, the colour matrix, arrives here: 20 values of four bytes.
      default:
        for (int k = 0; k < 80; ++k) r.u8();
        break;
    }
    out += "]";
    if (r.overrun) return out + " (cut short)";
  }
  return out;
}

// The states of a button record as letters (u up, o over, d down, h hit).
std::string buttonStates(uint32_t flags) {
  // Flags 0x5 give "ud"; a record with none of the four states shows as "-".
  std::string s;
  if (flags & 0x1) s += 'u';
  if (flags & 0x2) s += 'o';
  if (flags & 0x4) s += 'd';
  if (flags & 0x8) s += 'h';
  return s.empty() ? "-" : s;
}

// A button's records until the end byte, then what follows them.
std::string buttonFields(FieldReader& r, bool extended) {
  // `extended` is true for tag 34, whose header adds a menu flag and the offset of its conditions,
  // and whose records add a colour transform. Tag 7 has neither.
  std::string out = " id " + std::to_string(r.u16());
  if (extended) {
    if (r.u8() & 1) out += " menu";
    const uint32_t offset = r.u16();
    out += offset ? " conditions at " + std::to_string(offset) : " no conditions";
  }
  out += " records:";
  for (int n = 0;; ++n) {
    // Overrun is tested before the zero end byte, since a read past the end looks the same as one.
    const uint32_t flags = r.u8();
    if (r.overrun) return out + " (no end record)";
    if (flags == 0) break;
    const uint32_t character = r.u16();
    const uint32_t depth = r.u16();
    const std::string matrix = r.matrix();
    out += " [" + buttonStates(flags) + " character " + std::to_string(character) + " depth " +
           std::to_string(depth) + " " + matrix;
    if (extended) {
      r.align();
      // Two presence bits and a 4-bit width, then four values for each bit set: with both set,
      // eight values follow. They are read to move past them, not listed.
      uint32_t has = r.bits(2);
      int bits = int(r.bits(4));
      for (int i = 0; i < 4 * int((has & 1) + ((has >> 1) & 1)); ++i) r.signedBits(bits);
      r.align();
      if (has) out += " colour transform";
    }
    if (flags & 0x30) out += " filters or blend (not listed)";
    out += "]";
    if (r.overrun) return out;
    // The filter and blend data is not parsed, so the start of the next record is unknown and the
    // loop cannot go on.
    if (flags & 0x30) return out + " (the rest is not listed)";
  }
  return out + " then " + std::to_string(r.left()) + " action bytes";
}

// A sound-information record: flags, in and out points, loops, envelope.
std::string soundInfoFields(FieldReader& r) {
  // The flag byte comes first, and the optional fields follow in the order tested here: in point,
  // out point, loops, envelope. Reordering the tests would misread the data.
  const uint32_t b = r.u8();
  std::string out;
  if (b & 0x10) out += " no-multiple";
  if (b & 0x20) out += " stop";
  if (b & 0x01) out += " in " + std::to_string(r.u32());
  if (b & 0x02) out += " out " + std::to_string(r.u32());
  if (b & 0x04) out += " loops " + std::to_string(r.u16());
  if (b & 0x08) {
    const uint32_t n = r.u8();
    out += " envelope " + std::to_string(n);
    // `overrun` also ends the loop, so an envelope count larger than the data does not fill the
    // listing with zeros.
    for (uint32_t i = 0; i < n && !r.overrun; ++i) {
      const uint32_t at = r.u32(), left = r.u16(), right = r.u16();
      out += " [" + std::to_string(at) + " " + std::to_string(left) + "/" + std::to_string(right) + "]";
    }
  }
  return out;
}

// A sound format byte: codec, rate, size, channels.
std::string soundFormatFields(uint32_t f) {
  static const char* const kRates[] = {"5512", "11025", "22050", "44100"};
  // Byte 0x2F reads as codec 2, rate code 3 (44100 Hz), 16-bit, stereo.
  return " codec " + std::to_string(f >> 4) + " " + kRates[(f >> 2) & 3] + " Hz " + ((f & 2) ? "16" : "8") +
         "-bit " + ((f & 1) ? "stereo" : "mono");
}

// Lists what follows a tag's name. The reader is confined to this body, so a bad field cannot run
// into the next tag; overruns are noted once, at the end. A code without a case adds no text.
std::string tagFields(uint16_t code, const uint8_t* body, size_t length, int indent, int version) {
  FieldReader r(body, length);
  std::string out;
  switch (code) {
    case 14: {
      const uint32_t id = r.u16(), format = r.u8(), samples = r.u32();
      out = " id " + std::to_string(id) + soundFormatFields(format) + " samples " + std::to_string(samples);
      // Codec 2, MP3, puts a signed seek count before its data; for other codecs those two bytes
      // would belong to the sound.
      if ((format >> 4) == 2) out += " seek " + std::to_string(int16_t(r.u16()));
      out += " " + std::to_string(r.left()) + " bytes";
      break;
    }
    case 15:
      out = " id " + std::to_string(r.u16());
      out += soundInfoFields(r);
      break;
    case 89:
      out = " class " + r.string();
      out += soundInfoFields(r);
      break;
    case 18:
    case 45: {
      const uint32_t playback = r.u8(), stream = r.u8(), perBlock = r.u16();
      out = " playback" + soundFormatFields(playback) + " stream" + soundFormatFields(stream) + " block " +
            std::to_string(perBlock);
      // The latency is read only if it is there, so a stream head without one is not reported as
      // overrunning.
      if ((stream >> 4) == 2 && r.left() >= 2) out += " latency " + std::to_string(int16_t(r.u16()));
      break;
    }
    case 19:
      out = " " + std::to_string(length) + " bytes";
      break;
    case 7:
    case 34:
      out = buttonFields(r, code == 34);
      break;
    case 2:
    case 22:
    case 32: {
      uint32_t id = r.u16();
      std::string bounds = r.rect();
      uint32_t fills = r.u8();
      out = " id " + std::to_string(id) + " bounds " + bounds + " fills " + std::to_string(fills);
      // The fill type byte is read only when there is a fill. Type 0 is a solid colour; any other
      // type ends the listing of the shape here.
      if (fills > 0 && r.u8() == 0x00) {
        uint32_t red = r.u8(), green = r.u8(), blue = r.u8();
        // Only shape 3 stores an alpha byte. The earlier forms show ff, so all three print eight
        // digits.
        uint32_t alpha = code == 32 ? r.u8() : 0xFF;
        out += " first solid " + hex(red << 24 | green << 16 | blue << 8 | alpha, 8);
      }
      break;
    }
    case 9: {
      uint32_t red = r.u8(), green = r.u8(), blue = r.u8();
      out = " " + hex(red << 16 | green << 8 | blue, 6);
      break;
    }
    case 20:
    case 36: {
      uint32_t id = r.u16(), format = r.u8(), w = r.u16(), h = r.u16();
      out = " id " + std::to_string(id) + " format " + std::to_string(format) + " size " +
            std::to_string(w) + "x" + std::to_string(h);
      break;
    }
    case 26:
    case 70: {
      uint32_t flags = r.u8();
      // Place object 3 has a second flag byte straight after the first. For tag 26 it stays 0,
      // which turns off every test on `more` below.
      const uint32_t more = code == 70 ? r.u8() : 0;
      out = " depth " + std::to_string(r.u16());
      if (flags & 0x01) out += " move";
      // From here the tests follow the order of the fields in the body, not the order of the flag
      // bits; moving one would shift all the reads after it.
      if (more & 0x08) out += " class \"" + r.string() + "\"";
      if (flags & 0x02) out += " character " + std::to_string(r.u16());
      if (flags & 0x04) out += " " + r.matrix();
      if (flags & 0x08) {
        r.align();
        uint32_t has = r.bits(2);
        int n = int(r.bits(4));
        // Reads past the colour transform, four values for each of its two parts present, so that
        // the ratio and name after it are found.
        for (int i = 0; i < 4 * int((has & 1) + ((has >> 1) & 1)); ++i) r.signedBits(n);
        r.align();
        out += " colour transform";
      }
      if (flags & 0x10) out += " ratio " + std::to_string(r.u16());
      if (flags & 0x20) out += " name \"" + r.string() + "\"";
      if (flags & 0x40) out += " clip depth " + std::to_string(r.u16());
      if (more & 0x01) out += filterListFields(r);
      if (more & 0x02) out += " blend " + std::to_string(r.u8());
      if (more & 0x04) out += " cache " + std::to_string(r.u8());
      if (more & 0x20) out += " visible " + std::to_string(r.u8());
      if (more & 0x40) {
        uint32_t v = r.u8() << 24;
        v |= r.u8() << 16;
        v |= r.u8() << 8;
        v |= r.u8();
        out += " opaque " + hex(v, 8);
      }
      // The clip actions close the body, and their mask width depends on the movie's version,
      // which is passed down for this.
      if (flags & 0x80) out += clipActionFields(r, version);
      break;
    }
    case 28:
      out = " depth " + std::to_string(r.u16());
      break;
    case 12:
      out = " " + std::to_string(length) + " bytes";
      break;
    case 59: {
      uint32_t id = r.u16();
      out = " sprite " + std::to_string(id) + " " + std::to_string(r.left()) + " bytes";
      break;
    }
    case 39: {
      uint32_t id = r.u16(), frames = r.u16();
      out = " id " + std::to_string(id) + " frames " + std::to_string(frames) + "\n";
      // Nested tags go back through describeTags one level deeper, limited to the bytes left in
      // this sprite.
      out += describeTags(r.at(), r.left(), indent + 1, version);
      // The caller ends each tag's text with a newline of its own, so the last nested one is
      // removed to avoid a blank line.
      if (!out.empty() && out.back() == '\n') out.pop_back();
      return out;
    }
    case 69:
      out = " flags 0x" + hex(r.u32(), 2);
      break;
    case 76: {
      uint32_t n = r.u16();
      out = " " + std::to_string(n) + ":";
      // The count is not trusted by itself: the loop also ends once the data does.
      for (uint32_t i = 0; i < n && !r.overrun; ++i) {
        uint32_t id = r.u16();
        out += " " + std::to_string(id) + "=" + r.string();
      }
      break;
    }
    case 82: {
      uint32_t flags = r.u32();
      std::string name = r.string();
      out = " flags " + std::to_string(flags) + " name \"" + name + "\" bytecode " +
            std::to_string(r.left()) + " bytes";
      break;
    }
    default:
      break;
  }
  if (r.overrun) out += " (fields overrun the tag)";
  return out;
}

}  // namespace

// Walks a run of tags, for the whole movie and again for each sprite. It stops at the end tag, at
// a partial header or at a tag longer than the data left, and adds a line to say so in the last
// two cases.
std::string describeTags(const uint8_t* data, size_t length, int indent, int version) {
  std::string out;
  std::string pad(size_t(indent) * 2, ' ');
  size_t pos = 0;
  while (pos < length) {
    if (length - pos < 2) {
      out += pad + "(a partial tag header ends the stream)\n";
      break;
    }
    // The low six bits are the length and the ten above them the code. Bytes 43 02 make 0x0243:
    // code 9, length 3, a background colour.
    uint16_t word = uint16_t(data[pos] | data[pos + 1] << 8);
    uint16_t code = word >> 6;
    uint32_t tagLength = word & 0x3F;
    pos += 2;
    // 63 in the short length is a marker: the real length follows in four bytes. A body of exactly
    // 63 bytes therefore needs the long form too.
    if (tagLength == 0x3F) {
      if (length - pos < 4) {
        out += pad + "(a partial tag header ends the stream)\n";
        break;
      }
      // The top byte is widened to unsigned before its shift, as shifting it into the sign bit of
      // an int is not portable.
      tagLength = uint32_t(data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16 | uint32_t(data[pos + 3]) << 24);
      pos += 4;
    }
    const char* name = tagName(code);
    out += pad + "tag " + std::to_string(code) + (name ? std::string(" ") + name : std::string()) +
           " length " + std::to_string(tagLength);
    // Compared with the space left rather than by adding to `pos`, which cannot overflow. The next
    // tag cannot be located after this, so the walk ends.
    if (tagLength > length - pos) {
      out += " (overruns the stream by " + std::to_string(tagLength - (length - pos)) + " bytes)\n";
      break;
    }
    out += tagFields(code, data + pos, tagLength, indent, version) + "\n";
    pos += tagLength;
    if (code == 0) break;
  }
  return out;
}

// Expects an uncompressed image: byte 3 is the version and bytes 4 to 7 the declared length,
// little-endian. The declared and actual sizes are both printed, so a mismatch shows without being
// treated as an error.
std::string describeImage(const std::vector<uint8_t>& image) {
  if (image.size() < 8) return "(not a movie image)\n";
  size_t declared = size_t(image[4] | image[5] << 8 | image[6] << 16 | size_t(image[7]) << 24);
  std::string out = "version " + std::to_string(image[3]) + ", declared length " + std::to_string(declared) +
                    ", image " + std::to_string(image.size()) + " bytes\n";
  // A bare 8-byte header is listed without a frame header.
  if (image.size() < 9) return out;
  FieldReader r(image.data() + 8, image.size() - 8);
  std::string frame = r.rect();
  // The frame rate is an 8.8 number: 0x1880 is 24 and 128/256, printed as 24.50.
  uint32_t rate = r.u16(), frames = r.u16();
  if (r.overrun) return out + "(the frame header overruns the image)\n";
  out += "frame " + frame + " rate " + std::to_string(rate >> 8) + "." + std::to_string((rate & 0xFF) * 100 / 256) +
         " frames " + std::to_string(frames) + "\n";
  return out + describeTags(r.at(), r.left(), 0, image[3]);
}

// ---------------------------------------------------------------- description

const char* const kDescriptionHelp =
    "A movie description is a text file, one statement per line; '#' starts a\n"
    "comment, words are separated by blanks, numbers are decimal (coordinates\n"
    "in twips, 20 to a pixel) and colours hexadecimal. Statements:\n"
    "  movie [version V] [size W H] [rate R] [attributes F]\n"
    "      the header (first, optional): version 14, 550x400 pixels as twips\n"
    "      11000 8000, rate 24, file attributes 8 (script 3) by default\n"
    "  background RRGGBB\n"
    "  shape ID rect X0 Y0 X1 Y1 color RRGGBB[AA]\n"
    "      a rectangle filled with one colour (RGBA shape when AA is not ff)\n"
    "  shape ID rect X0 Y0 X1 Y1 bitmap BID\n"
    "      a rectangle filled with bitmap BID, one bitmap pixel per pixel from\n"
    "      the rectangle's top-left corner (clipped, not smoothed)\n"
    "  bitmap ID size W H [alpha] [format 3|4|5] pixels AARRGGBB...\n"
    "      a lossless bitmap, W*H pixels row by row (missing ones are\n"
    "      transparent black); with 'alpha' the bitmap keeps its alpha;\n"
    "      format 3 stores a colour table of the distinct pixels (at most\n"
    "      256), format 4 15-bit colours (no alpha), 5 (the default) 32 bits\n"
    "  jpegtables file PATH\n"
    "      the movie's shared JPEG tables: the tables-only stream in PATH\n"
    "  image ID file PATH [tables] [alpha APATH] [deblock N]\n"
    "      an image file (JPEG, PNG or GIF); 'tables': an abbreviated JPEG\n"
    "      using the shared tables; 'alpha': APATH holds one alpha byte per\n"
    "      pixel, deflated into the tag; 'deblock': the deblocking value\n"
    "  sprite ID ... end\n"
    "      a sprite; the lines up to 'end' are its timeline (place, remove,\n"
    "      frame); its frame count is the number of 'frame' lines\n"
    "  grid ID X0 Y0 X1 Y1\n"
    "      the scaling grid of character ID (tag 78): its centre cell, twips\n"
    "  button ID [plain] [menu] [part STATES CHAR DEPTH [at X Y]]...\n"
    "      a button (tag 34, or 7 with 'plain'; 'menu' tracks as a menu): each\n"
    "      part is a record showing character CHAR at DEPTH in the STATES,\n"
    "      letters of u (up), o (over), d (down) and h (hit test)\n"
    "  place ID depth D [at X Y] [scale SX SY] [name NAME] [move]\n"
    "        [event MASK HEX]... [key CODE HEX]...\n"
    "        [filter shadow RRGGBBAA BX BY ANGLE DISTANCE STRENGTH QUALITY]...\n"
    "        [filter blur BX BY QUALITY]... [filter glow RRGGBBAA BX BY STRENGTH QUALITY]...\n"
    "        [blend N] [cache] [visible N] [opaque RRGGBBAA]\n"
    "      places character ID (0 with 'move': keep the character) at depth D;\n"
    "      each 'event' adds a clip-action record for the event bits MASK\n"
    "      (decimal or 0x hex) with the action bytes HEX, each 'key' a key-press\n"
    "      record for key code CODE (version 6 and later: masks are 16 bits\n"
    "      below it); filters (in order, angles in radians), a blend mode byte,\n"
    "      the cache-as-bitmap flag, the visible byte or an opaque background\n"
    "      make it place object 3 (tag 70, no clip actions)\n"
    "  actions HEX\n"
    "      frame actions: the bytes HEX (opaque, '-' for none)\n"
    "  limits DEPTH SECONDS\n"
    "      script limits (tag 65): the recursion depth and the script time\n"
    "      limit in seconds, each 0 to 65535\n"
    "  initactions SPRITE HEX\n"
    "      initialisation actions of sprite SPRITE: the bytes HEX\n"
    "  remove D\n"
    "  script NAME file PATH [flags F]\n"
    "      a script block named NAME holding the bytecode file PATH (flags 1)\n"
    "  export ID NAME [ID NAME ...]\n"
    "      exports characters under names (tag 56)\n"
    "  import URL ID NAME [ID NAME ...]\n"
    "  import2 URL ID NAME [ID NAME ...]\n"
    "      imports the characters the movie at URL exports under the names as\n"
    "      the ids (tag 57, or 71 with its reserved bytes 1 and 0)\n"
    "  binary ID file PATH\n"
    "      binary data (tag 87): the file's bytes after a reserved word 0\n"
    "  symbol ID CLASS\n"
    "      links a character (0 for the main timeline) to a script class;\n"
    "      consecutive symbol lines make one tag\n"
    "  sound ID format F samples N [seek S] data HEX\n"
    "      a sound definition: the format byte F (codec << 4 | rate code << 2 |\n"
    "      16-bit << 1 | stereo, decimal or 0x hex), N samples, an MP3 sound's\n"
    "      seek count S, the data bytes HEX\n"
    "  startsound ID [nomultiple] [stop] [in N] [out N] [loops N]\n"
    "      starts sound ID in this frame\n"
    "  streamhead FORMAT BLOCK [latency L]\n"
    "      the streaming sound's format byte and samples per block (tag 45)\n"
    "  streamblock HEX\n"
    "      one block of the streaming sound (an MP3 block starts with its\n"
    "      sample count and seek count)\n"
    "  font ID file PATH [tag 48|75] [name NAME] [bold] [italic] [codes A-B]\n"
    "      a font definition (tag 75 by default, em square 20480; 48: 1024)\n"
    "      of the glyphs of a TrueType or OpenType file for the codes A to B\n"
    "      (32-126 by default) that the file maps, with its advances, ascent,\n"
    "      descent and kerning; NAME (default: the file's name without its\n"
    "      extension) is the face fields ask for\n"
    "  edittext ID X0 Y0 X1 Y1 [font FID] [class NAME] [height H]\n"
    "        [color RRGGBB[AA]] [maxlength N] [align left|right|center|justify]\n"
    "        [margins L R] [indent I] [leading L] [var NAME] [wordwrap]\n"
    "        [multiline] [password] [readonly] [noselect] [border] [html]\n"
    "        [outlines] [autosize] [wasstatic] [text TEXT]\n"
    "      a text field (tag 37) with its box; each word sets its flag and\n"
    "      record field (margins, indent and leading together as the layout);\n"
    "      'outlines' draws in font FID's glyphs; 'text' comes last and TEXT\n"
    "      is the rest of the line as written ('#' included), with \\r a line\n"
    "      end, markup when 'html' is given\n"
    "  frame\n"
    "      ends the current frame\n"
    "The movie's frame count is the number of top-level 'frame' lines (at\n"
    "least 1); the end tag is added.\n";

namespace {

// What the statement handlers share: the file reader, the place for an error and the current line
// number, which buildFromDescription advances. `readFile` is a reference, so the function given
// must outlive the parser.
struct Parser {
  const std::function<bool(const std::string&, std::vector<uint8_t>&)>& readFile;
  std::string* error;
  int line = 0;

  // Gives false so that a check can end with `return fail(...)`. A later call replaces the
  // message, which is how several handlers turn a number error into their usage line. `error` may
  // be null.
  bool fail(const std::string& message) {
    if (error) *error = "line " + std::to_string(line) + ": " + message;
    return false;
  }
  // The word must be a number to its last character: "12x" is refused. Base 0 also takes 0x hex,
  // and a leading 0 then means octal. `*out` is not written on failure.
  static bool number(const std::string& word, int64_t* out, int base = 10) {
    if (word.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // value would look like a failure here.
    errno = 0;
    long long v = std::strtoll(word.c_str(), &end, base);
    if (*end || errno) return false;
    *out = v;
    return true;
  }
  // `i` is at least 1 and at most w.size(), because the message quotes the word before it. A
  // missing word is thus an ordinary error, and callers may pass `++i` unchecked.
  bool int32(const std::vector<std::string>& w, size_t i, int32_t* out) {
    int64_t v = 0;
    // Half the 32-bit range either way, so that the difference of two coordinates still fits:
    // 1073741823 - (-1073741824) is exactly INT32_MAX.
    if (i >= w.size() || !number(w[i], &v) || v < INT32_MIN / 2 || v > INT32_MAX / 2)
      return fail("expected a number after '" + w[i - 1] + "'");
    *out = int32_t(v);
    return true;
  }
  // The same rules for `i` as in int32 apply.
  bool u16(const std::vector<std::string>& w, size_t i, uint16_t* out) {
    int64_t v = 0;
    if (i >= w.size() || !number(w[i], &v) || v < 0 || v > 0xFFFF)
      return fail("expected a number from 0 to 65535 after '" + w[i - 1] + "'");
    *out = uint16_t(v);
    return true;
  }
  // Action bytes as hex digit pairs; "-" is none.
  bool hexBytes(const std::vector<std::string>& w, size_t i, std::vector<uint8_t>* out) {
    if (i >= w.size()) return fail("expected action bytes (hex) after '" + w[i - 1] + "'");
    out->clear();
    const std::string& h = w[i];
    // A lone "-" succeeds with no bytes, since an empty word could not be written in a line split
    // at blanks.
    if (h == "-") return true;
    if (h.size() % 2 != 0) return fail("action bytes are hex digit pairs, not '" + h + "'");
    for (size_t k = 0; k < h.size(); k += 2) {
      int64_t v = 0;
      // strtoll accepts a sign or a blank before the digits, so a pair such as "-1" would pass as
      // a number; the first character is checked for that.
      if (!number(h.substr(k, 2), &v, 16) || h[k] == '-' || h[k] == '+' || h[k] == ' ')
        return fail("action bytes are hex digit pairs, not '" + h + "'");
      out->push_back(uint8_t(v));
    }
    return true;
  }
  // Gives 0xRRGGBBAA in either case: "FF8000" becomes 0xFF8000FF, opaque. Requiring exactly six or
  // eight characters tells the two forms apart.
  bool colour(const std::string& word, bool alphaAllowed, uint32_t* out) {
    int64_t v = 0;
    if ((word.size() != 6 && !(alphaAllowed && word.size() == 8)) || !number(word, &v, 16))
      return fail("expected a colour RRGGBB" + std::string(alphaAllowed ? "[AA]" : "") + ", not '" + word + "'");
    *out = word.size() == 6 ? uint32_t(v) << 8 | 0xFF : uint32_t(v);
    return true;
  }

  // One timeline statement (place, remove, frame) into `w`; false on error,
  // `handled` false when the statement is not a timeline one.
  bool timeline(const std::vector<std::string>& w, MovieWriter& out, bool* handled, int* frames) {
    *handled = true;
    // `frames` belongs to the caller, which keeps one count for the movie and another for the open
    // sprite.
    if (w[0] == "frame") {
      if (w.size() != 1) return fail("'frame' takes nothing");
      out.showFrame();
      ++*frames;
      return true;
    }
    if (w[0] == "startsound") {
      uint16_t id = 0;
      if (w.size() < 2 || !u16(w, 1, &id)) return fail("usage: startsound ID [nomultiple] [stop] [in N] [out N] [loops N]");
      MovieWriter::SoundInfo info;
      for (size_t i = 2; i < w.size(); ++i) {
        int64_t v = 0;
        if (w[i] == "nomultiple") {
          info.flags |= 1;
        } else if (w[i] == "stop") {
          info.flags |= 2;
        } else if ((w[i] == "in" || w[i] == "out" || w[i] == "loops") && i + 1 < w.size() &&
                   number(w[i + 1], &v, 0) && v >= 0 && v <= (w[i] == "loops" ? 0xFFFF : 0xFFFFFFFF)) {
          if (w[i] == "in") info.inPoint = uint32_t(v);
          if (w[i] == "out") info.outPoint = uint32_t(v);
          if (w[i] == "loops") info.loops = uint16_t(v);
          // Steps over the value just read; the loop's own step then reaches the next word.
          ++i;
        } else {
          return fail("unknown word '" + w[i] + "' in 'startsound'");
        }
      }
      out.startSound(id, info);
      return true;
    }
    if (w[0] == "streamhead") {
      int64_t format = 0, block = 0, latency = 0;
      // The latency is optional, but only as the pair "latency L" at the end of a line of five
      // words.
      bool hasLatency = w.size() == 5 && w[3] == "latency";
      if ((w.size() != 3 && !hasLatency) || !number(w[1], &format, 0) || format < 0 || format > 255 ||
          !number(w[2], &block, 0) || block < 0 || block > 0xFFFF ||
          (hasLatency && (!number(w[4], &latency, 0) || latency < -32768 || latency > 32767)))
        return fail("usage: streamhead FORMAT BLOCK [latency L]");
      // The one format byte serves as both the playback and the stream format. Without a latency
      // the writer is told so, instead of being given 0.
      out.soundStreamHead(uint8_t(format), uint8_t(format), uint16_t(block),
                          hasLatency ? std::optional<int16_t>(int16_t(latency)) : std::nullopt);
      return true;
    }
    if (w[0] == "streamblock") {
      std::vector<uint8_t> bytes;
      if (w.size() != 2 || !hexBytes(w, 1, &bytes)) return fail("usage: streamblock HEX");
      out.soundStreamBlock(bytes);
      return true;
    }
    if (w[0] == "remove") {
      uint16_t depth = 0;
      if (w.size() != 2 || !u16(w, 1, &depth)) return fail("usage: remove DEPTH");
      out.removeObject2(depth);
      return true;
    }
    if (w[0] == "limits") {
      int64_t depth = 0, seconds = 0;
      if (w.size() != 3 || !number(w[1], &depth) || !number(w[2], &seconds) || depth < 0 || depth > 0xFFFF ||
          seconds < 0 || seconds > 0xFFFF)
        return fail("usage: limits DEPTH SECONDS (each 0 to 65535)");
      TagBody limits;
      limits.u16(uint16_t(depth)).u16(uint16_t(seconds));
      out.tag(65, limits);
      return true;
    }
    if (w[0] == "actions") {
      std::vector<uint8_t> bytes;
      if (w.size() != 2) return fail("usage: actions HEX");
      // hexBytes has already set a message that names the bad word, so it is kept rather than
      // replaced by the usage line.
      if (!hexBytes(w, 1, &bytes)) return false;
      out.doAction(bytes);
      return true;
    }
    if (w[0] == "initactions") {
      uint16_t id = 0;
      std::vector<uint8_t> bytes;
      if (w.size() != 3) return fail("usage: initactions SPRITE HEX");
      if (!u16(w, 1, &id) || !hexBytes(w, 2, &bytes)) return false;
      out.initActions(id, bytes);
      return true;
    }
    if (w[0] == "place") {
      MovieWriter::Placement p;
      uint16_t id = 0;
      if (!u16(w, 1, &id)) return false;
      bool haveDepth = false;
      TagBody::Matrix m;
      bool haveMatrix = false;
      double rotation = 0;
      // Options come in any order and are gathered into `p` and `m`; the tag is written after the
      // loop, when its form is known. Each branch leaves `i` on the last word it used.
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "depth") {
          if (!u16(w, ++i, &p.depth)) return false;
          haveDepth = true;
        } else if (w[i] == "at") {
          if (!int32(w, i + 1, &m.tx) || !int32(w, i + 2, &m.ty)) return false;
          i += 2;
          haveMatrix = true;
        } else if (w[i] == "scale") {
          double sx = 0, sy = 0;
          if (i + 2 >= w.size()) return fail("usage: scale SX SY");
          char* e1 = nullptr;
          char* e2 = nullptr;
          sx = std::strtod(w[i + 1].c_str(), &e1);
          sy = std::strtod(w[i + 2].c_str(), &e2);
          // The matrix record holds 31 signed bits of 16.16: just under 16384.
          constexpr double kLargest = double(0x3fffffff) / 65536;
          // The comparisons are written as negations so that NaN, which strtod accepts as a word,
          // fails them as well.
          if (*e1 || *e2 || !(std::fabs(sx) <= kLargest) || !(std::fabs(sy) <= kLargest))
            return fail("usage: scale SX SY (at most 16383.99 either way)");
          // To 16.16, cut towards zero: 1.5 becomes 98304.
          m.scale = std::make_pair(int32_t(sx * 65536), int32_t(sy * 65536));
          i += 2;
          haveMatrix = true;
        } else if (w[i] == "rotate") {
          // Degrees, clockwise on screen; combined with any scale given.
          char* e = nullptr;
          const double deg = i + 1 < w.size() ? std::strtod(w[i + 1].c_str(), &e) : 0;
          // The missing word is tested first; `e` is still null in that case and must not be
          // followed.
          if (i + 1 >= w.size() || *e || deg < -3600 || deg > 3600) return fail("usage: rotate DEGREES");
          // Only noted here. The scale may come later in the line, so the two are combined after
          // the loop.
          rotation = deg;
          ++i;
          haveMatrix = true;
        } else if (w[i] == "clip") {
          uint16_t d = 0;
          if (!u16(w, ++i, &d)) return false;
          p.clipDepth = d;
        } else if (w[i] == "color") {
          // color MR MG MB MA AR AG AB AA: multipliers (256 is 1) and offsets.
          if (i + 8 >= w.size()) return fail("usage: color MR MG MB MA AR AG AB AA");
          TagBody::ColorTransform ct;
          std::array<int32_t, 4> mul{}, add{};
          for (int k = 0; k < 8; ++k) {
            int64_t v = 0;
            // The limits are those of a 15-bit signed value, the widest that the transform's 4-bit
            // width field can announce.
            if (!number(w[i + 1 + size_t(k)], &v) || v < -16384 || v > 16383)
              return fail("usage: color MR MG MB MA AR AG AB AA (each -16384 to 16383)");
            (k < 4 ? mul[size_t(k)] : add[size_t(k - 4)]) = int32_t(v);
          }
          ct.multipliers = mul;
          ct.offsets = add;
          p.colorTransform = ct;
          i += 8;
        } else if (w[i] == "name") {
          if (i + 1 >= w.size()) return fail("expected a name after 'name'");
          p.name = w[++i];
        } else if (w[i] == "move") {
          p.move = true;
        } else if (w[i] == "cache") {
          p.cacheAsBitmap = 1;
        } else if (w[i] == "blend" || w[i] == "visible") {
          int64_t v = 0;
          if (i + 1 >= w.size() || !number(w[i + 1], &v) || v < 0 || v > 255)
            return fail("usage: " + w[i] + " N (0 to 255)");
          (w[i] == "blend" ? p.blendMode : p.visible) = uint8_t(v);
          ++i;
        } else if (w[i] == "opaque") {
          int64_t v = 0;
          if (i + 1 >= w.size() || w[i + 1].size() != 8 || !number(w[i + 1], &v, 16))
            return fail("usage: opaque RRGGBBAA");
          p.background = uint32_t(v);
          ++i;
        } else if (w[i] == "filter") {
          // filter shadow RRGGBBAA BX BY ANGLE DISTANCE STRENGTH QUALITY
          // filter blur BX BY QUALITY / filter glow RRGGBBAA BX BY STRENGTH QUALITY
          auto real = [&](size_t k, double* out) {
            if (k >= w.size()) return false;
            char* e = nullptr;
            *out = std::strtod(w[k].c_str(), &e);
            return !*e && *out > -32768 && *out < 32768;
          };
          const std::string kind = i + 1 < w.size() ? w[i + 1] : "";
          // Counts the words after the kind, the colour included: a shadow has a colour and six
          // numbers. An unknown kind gives 0.
          const size_t args = kind == "shadow" ? 7 : kind == "blur" ? 3 : kind == "glow" ? 5 : 0;
          if (!args) return fail("usage: filter shadow|blur|glow ...");
          double v[7] = {};
          int64_t colour = 0;
          const bool coloured = kind != "blur";
          size_t k = i + 2;
          if (coloured && (k >= w.size() || w[k].size() != 8 || !number(w[k], &colour, 16)))
            return fail("usage: filter " + kind + " RRGGBBAA ...");
          if (coloured) ++k;
          // Blur has no colour word, so all its arguments are numbers; the others have one number
          // fewer than `args`.
          for (size_t j = 0; j < args - (coloured ? 1 : 0); ++j)
            if (!real(k + j, &v[j])) return fail("usage: filter " + kind + ": a number is missing or too large");
          if (!p.filters) p.filters.emplace();
          // A placement stores its filter count in one byte.
          if (p.filters->size() == 255) return fail("a filter list holds at most 255 filters");
          if (kind == "shadow")
            p.filters->push_back(MovieWriter::dropShadowFilter(uint32_t(colour), v[0], v[1], v[2], v[3], v[4],
                                                               int(v[5])));
          else if (kind == "blur")
            p.filters->push_back(MovieWriter::blurFilter(v[0], v[1], int(v[2])));
          else
            p.filters->push_back(MovieWriter::glowFilter(uint32_t(colour), v[0], v[1], v[2], int(v[3])));
          // Leaves `i` on the filter's last word. For "filter blur 4 4 1" with `filter` at 2, k is
          // 4 and i becomes 4 + 3 - 1 = 6, the word "1".
          i = k + args - (coloured ? 1 : 0) - 1;
        } else if (w[i] == "event" || w[i] == "key") {
          MovieWriter::Placement::ClipAction a;
          int64_t v = 0;
          if (i + 1 >= w.size() || !number(w[i + 1], &v, 0) || v < 0 ||
              v > (w[i] == "key" ? 255 : 0xFFFFFFFF))
            return fail(w[i] == "key" ? "usage: key CODE HEX (CODE 0 to 255)" : "usage: event MASK HEX");
          if (w[i] == "key") {
            // The key-press bit, the one clipActionFields tests before it reads a key code.
            a.mask = 0x20000;
            a.keyCode = uint8_t(v);
          } else {
            a.mask = uint32_t(v);
          }
          // A zero mask marks the end of the records, so the ones after it would not be read.
          if (a.mask == 0) return fail("an event mask of 0 ends the records: give some bits");
          // In 16-bit masks the bits above 0xFFFF would be lost, the key-press bit among them.
          if (out.version() < 6 && a.mask > 0xFFFF)
            return fail("below version 6 clip-action masks are 16 bits (no key-press records)");
          if (!hexBytes(w, i + 2, &a.actions)) return false;
          p.clipActions.push_back(std::move(a));
          i += 2;
        } else {
          return fail("unknown word '" + w[i] + "' in 'place'");
        }
      }
      if (!haveDepth) return fail("'place' needs a depth");
      // With 'move', ID 0 leaves the character unset, so the placement changes what already stands
      // at the depth. Without 'move', 0 is taken as a character id.
      if (id != 0 || !p.move) p.character = id;
      // Combines the rotation with the scale. At 90 degrees and scale 1 the scale pair becomes 0,
      // 0 and the rotate pair 65536, -65536. With y growing downwards, this turns clockwise on
      // screen.
      if (rotation != 0) {
        const double r = rotation * 3.14159265358979323846 / 180.0;
        // Both factors are read before m.scale is overwritten below, since the sines need the
        // scale as it was given.
        const double sx = m.scale ? m.scale->first / 65536.0 : 1.0, sy = m.scale ? m.scale->second / 65536.0 : 1.0;
        m.scale = std::make_pair(int32_t(std::lround(std::cos(r) * sx * 65536)),
                                 int32_t(std::lround(std::cos(r) * sy * 65536)));
        m.rotate = std::make_pair(int32_t(std::lround(std::sin(r) * sx * 65536)),
                                  int32_t(std::lround(-std::sin(r) * sy * 65536)));
      }
      // No matrix is set unless a word asked for one, so a 'move' that only changes a name does
      // not carry an identity matrix along.
      if (haveMatrix) p.matrix = m;
      // Any of these fields exists only in place object 3; otherwise the older tag is enough. Clip
      // actions are refused in the newer form.
      const bool third = p.filters || p.blendMode || p.cacheAsBitmap || p.visible || p.background;
      if (third && !p.clipActions.empty()) return fail("clip actions go with place object 2 only");
      if (third)
        out.placeObject3(p);
      else
        out.placeObject2(p);
      return true;
    }
    *handled = false;
    return true;
  }
};

// shape ID rect|oval|caret X0 Y0 X1 Y1 FILL [line W RRGGBB[AA] [join round|bevel|miter] [cap round|none|square]]
// FILL: color C | linear|radial STOPS | focal F STOPS | bitmap BID [smooth]
// [repeat] [scale S] | none; a stop is
// RATIO:RRGGBB[AA], and "reflect N" or "repeat N" among the stops makes the
// gradient square 1/N of the box, spread past it. Written as tag 83 (line joins and caps, alpha colours);
// an oval is eight quadratic curves; a caret is an open path of two lines,
// from the box's bottom-left corner to the middle of its top and down to
// its bottom-right corner (one join, two caps).
bool styledShape(Parser& parser, const std::vector<std::string>& w, MovieWriter& tags) {
  const char* usage =
      "usage: shape ID rect|oval|caret X0 Y0 X1 Y1 color C|linear STOPS|radial STOPS|focal F STOPS (STOPS may hold "
      "reflect N or repeat N)|bitmap BID [smooth] "
      "[repeat] [scale S]|none "
      "[line W C [join round|bevel|miter] [cap round|none|square]]";
  uint16_t id = 0;
  int32_t r[4];
  // Reads w[2], and w[7] further down, without a length check: the caller only passes lines of at
  // least eight words.
  if ((w[2] != "rect" && w[2] != "oval" && w[2] != "caret") || !parser.u16(w, 1, &id)) return parser.fail(usage);
  for (int k = 0; k < 4; ++k)
    if (!parser.int32(w, size_t(3 + k), &r[k])) return false;
  // The corners may be given in either order; everything below relies on x0 <= x1 and y0 <= y1.
  const int32_t x0 = std::min(r[0], r[2]), x1 = std::max(r[0], r[2]), y0 = std::min(r[1], r[3]),
                y1 = std::max(r[1], r[3]);
  ShapeStyles styles;
  size_t i = 7;
  const std::string kind = w[i++];
  ShapeFill fill;
  bool haveFill = true;
  if (kind == "color") {
    uint32_t c = 0;
    if (i >= w.size() || !parser.colour(w[i++], true, &c)) return false;
    fill = ShapeFill::solid(c);
  } else if (kind == "linear" || kind == "radial" || kind == "focal") {
    fill.type = kind == "linear" ? 0x10 : kind == "radial" ? 0x12 : 0x13;
    if (kind == "focal") {
      char* e = nullptr;
      // A missing word becomes 2, which is outside the range; the length test before `*e` then
      // reports it.
      const double f = i < w.size() ? std::strtod(w[i].c_str(), &e) : 2;
      if (i >= w.size() || *e || f < -1 || f > 1) return parser.fail("focal wants a ratio from -1 to 1");
      // The focal ratio is an 8.8 number: 0.5 is stored as 128.
      fill.focal = int16_t(std::lround(f * 256));
      ++i;
    }
    int64_t spreadCount = 1;
    // Takes words until 'line' or the end. Spread words may stand between the stops; the last one
    // given decides.
    for (; i < w.size() && w[i] != "line"; ++i) {
      if (w[i] == "reflect" || w[i] == "repeat") {
        // reflect|repeat N: the gradient square is 1/N of the box, the
        // spread continuing it (1 reflect, 2 repeat).
        fill.spreadAndInterpolation = uint8_t((w[i] == "reflect" ? 1 : 2) << 2);
        if (i + 1 >= w.size() || !Parser::number(w[i + 1], &spreadCount) || spreadCount < 1 || spreadCount > 64)
          return parser.fail("reflect and repeat want a count from 1 to 64");
        ++i;
        continue;
      }
      const size_t colon = w[i].find(':');
      int64_t ratio = 0;
      uint32_t c = 0;
      if (colon == std::string::npos || !Parser::number(w[i].substr(0, colon), &ratio) || ratio < 0 || ratio > 255)
        return parser.fail("a gradient stop is RATIO:RRGGBB[AA], not '" + w[i] + "'");
      if (!parser.colour(w[i].substr(colon + 1), true, &c)) return false;
      fill.stops.emplace_back(uint8_t(ratio), c);
    }
    if (fill.stops.empty() || fill.stops.size() > 15) return parser.fail("a gradient has 1 to 15 stops");
    // The gradient square (-16384..16384 twips) onto the shape's box.
    const int64_t w16 = (int64_t(x1) - x0) * 65536 / 32768 / spreadCount,
                  h16 = (int64_t(y1) - y0) * 65536 / 32768 / spreadCount;
    // At least 1, so that a box without width or height does not give a zero scale.
    fill.matrix.scale = std::make_pair(int32_t(std::max<int64_t>(w16, 1)), int32_t(std::max<int64_t>(h16, 1)));
    // A gradient's square is centred on its origin, so it is moved to the middle of the box.
    fill.matrix.tx = int32_t((int64_t(x0) + x1) / 2);
    fill.matrix.ty = int32_t((int64_t(y0) + y1) / 2);
  } else if (kind == "bitmap") {
    // bitmap BID [smooth] [repeat] [scale S]: bitmap pixels of S x 20 twips
    // from the box's top-left corner.
    uint16_t bid = 0;
    if (!parser.u16(w, i++, &bid)) return false;
    bool smooth = false, repeat = false;
    double scale = 1;
    for (; i < w.size() && w[i] != "line"; ++i) {
      if (w[i] == "smooth") {
        smooth = true;
      } else if (w[i] == "repeat") {
        repeat = true;
      } else if (w[i] == "scale" && i + 1 < w.size()) {
        char* e = nullptr;
        scale = std::strtod(w[++i].c_str(), &e);
        if (*e || !(scale > 0 && scale <= 1000)) return parser.fail("a bitmap fill's scale is above 0, at most 1000");
      } else {
        return parser.fail(usage);
      }
    }
    // Not repeating sets bit 1 and not smoothing sets bit 2: a plain bitmap fill is 0x43, one with
    // both words 0x40.
    fill.type = uint8_t(0x40 | (repeat ? 0 : 1) | (smooth ? 0 : 2));
    fill.bitmapId = bid;
    // One bitmap pixel covers 20 twips at scale 1, which is 1310720 in 16.16.
    const int32_t k = int32_t(std::lround(scale * 20 * 65536));
    fill.matrix.scale = std::make_pair(k, k);
    fill.matrix.tx = x0;
    fill.matrix.ty = y0;
  } else if (kind == "none") {
    haveFill = false;
  } else {
    return parser.fail(usage);
  }
  if (haveFill) styles.fills.push_back(fill);
  bool haveLine = false;
  if (i < w.size()) {
    if (w[i] != "line") return parser.fail(usage);
    ShapeLine line;
    int64_t width = 0;
    uint32_t c = 0;
    if (i + 2 >= w.size() || !Parser::number(w[i + 1], &width) || width < 0 || width > 65535)
      return parser.fail("line wants a width in twips (0 to 65535) and a colour");
    if (!parser.colour(w[i + 2], true, &c)) return false;
    line.width = uint16_t(width);
    line.rgba = c;
    // Round joins and round caps are both 0, so they are the default when no option follows.
    line.flags = 0;
    // Options come as pairs of a word and its value, hence the step of two.
    for (i += 3; i < w.size(); i += 2) {
      if (i + 1 >= w.size()) return parser.fail(usage);
      const std::string& v = w[i + 1];
      if (w[i] == "join" && (v == "round" || v == "bevel" || v == "miter")) {
        // Clears the two join bits before setting them, so a repeated 'join' replaces the earlier
        // one; miter gives 0x20.
        line.flags = uint16_t((line.flags & ~0x30) | ((v == "round" ? 0 : v == "bevel" ? 1 : 2) << 4));
      } else if (w[i] == "cap" && (v == "round" || v == "none" || v == "square")) {
        const int cap = v == "round" ? 0 : v == "none" ? 1 : 2;
        // Start and end caps are separate two-bit fields and both get the same value: square sets
        // 0x280.
        line.flags = uint16_t((line.flags & ~0x3C0) | (cap << 6) | (cap << 8));
      } else {
        return parser.fail(usage);
      }
    }
    styles.lines.push_back(line);
    haveLine = true;
  }
  ShapeForm form = ShapeForm::forTag(83);
  // One fill bit and one line bit are enough, as this shape has at most one style of each kind.
  ShapeRecords rec(1, 1);
  // Style numbers start at 1, and 0 means none: without a fill or a line the records still name a
  // style, the empty one.
  const int fillIndex = haveFill ? 1 : 0, lineIndex = haveLine ? 1 : 0;
  if (w[2] == "rect") {
    rec.change(std::make_pair(x0, y0), -1, fillIndex, lineIndex);
    // Four edges clockwise from the top-left corner; the steps add up to zero, so the outline
    // closes.
    rec.line(x1 - x0, 0).line(0, y1 - y0).line(x0 - x1, 0).line(0, y0 - y1);
  } else if (w[2] == "caret") {
    // The sum is taken in 64 bits before halving.
    const int32_t mid = int32_t((int64_t(x0) + x1) / 2);
    rec.change(std::make_pair(x0, y1), -1, fillIndex, lineIndex);
    rec.line(mid - x0, y0 - y1).line(x1 - mid, y1 - y0);
  } else {
    // Eight quadratic arcs of 45 degrees round the box's ellipse.
    const double cx = (double(x0) + x1) / 2, cy = (double(y0) + y1) / 2, rx = (double(x1) - x0) / 2,
                 ry = (double(y1) - y0) / 2;
    // A curve's control point lies where the tangents at its two ends meet. For an arc of 45
    // degrees that is 1 / cos(22.5 degrees), about 1.082 radii from the centre.
    const double k = 1.0 / std::cos(3.14159265358979323846 / 8);
    // Point j is at j * 22.5 degrees: even numbers lie on the ellipse, and odd ones, pushed out by
    // `k`, are the controls. Arc 1 goes from point 0 to point 2 with point 1 as its control.
    auto pt = [&](int j, double scale, int32_t* px, int32_t* py) {
      const double a = j * 3.14159265358979323846 / 8;
      *px = int32_t(std::lround(cx + std::cos(a) * rx * scale));
      *py = int32_t(std::lround(cy + std::sin(a) * ry * scale));
    };
    int32_t sx = 0, sy = 0;
    pt(0, 1.0, &sx, &sy);
    rec.change(std::make_pair(sx, sy), -1, fillIndex, lineIndex);
    int32_t lx = sx, ly = sy;
    for (int j = 1; j <= 8; ++j) {
      int32_t qx, qy, ex, ey;
      pt(2 * j - 1, k, &qx, &qy);
      pt(2 * j, 1.0, &ex, &ey);
      // The last arc ends on the very start point, so rounding cannot leave a gap in the outline.
      if (j == 8) ex = sx, ey = sy;
      // The control is relative to the pen and the end relative to the control. The steps are
      // taken between rounded points, so rounding errors don't add up around the oval.
      rec.curve(qx - lx, qy - ly, ex - qx, ey - qy);
      lx = ex, ly = ey;
    }
  }
  rec.end();
  // Half the line lies outside the path, and 20 twips (a pixel) are added: a 40-twip line widens
  // the bounds by 40 on each side.
  const int32_t pad = haveLine ? int32_t(styles.lines[0].width) / 2 + 20 : 0;
  ShapeBounds bounds{x0 - pad, x1 + pad, y0 - pad, y1 + pad};
  tags.tag(83, shapeDefinition(id, 83, bounds, styles, rec, 0));
  (void)form;
  return true;
}

// Shared by every description built in the process. It is null until setDescriptionFontReader is
// called, and fontLine tests it before use.
FontFileReader gFontReader = nullptr;

bool fontLine(Parser& parser, const std::vector<std::string>& w, MovieWriter& tags) {
  static const char* const usage = "usage: font ID file PATH [tag 48|75] [name NAME] [bold] [italic] [codes A-B]";
  uint16_t id = 0;
  if (w.size() < 4 || w[2] != "file" || !parser.u16(w, 1, &id)) return parser.fail(usage);
  const std::string& path = w[3];
  uint16_t tag = 75, first = 32, last = 126;
  // The default name drops the folder and everything from the first dot: "fonts/Sans.ttf" gives
  // "Sans". Without a slash, find_last_of returns npos, and adding 1 wraps to 0, the whole path.
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  bool bold = false, italic = false;
  for (size_t i = 4; i < w.size(); ++i) {
    if (w[i] == "tag" && i + 1 < w.size() && (w[i + 1] == "48" || w[i + 1] == "75")) {
      tag = w[++i] == "48" ? 48 : 75;
    } else if (w[i] == "name" && i + 1 < w.size()) {
      name = w[++i];
    } else if (w[i] == "bold") {
      bold = true;
    } else if (w[i] == "italic") {
      italic = true;
    } else if (w[i] == "codes" && i + 1 < w.size()) {
      const std::string& range = w[++i];
      const size_t dash = range.find('-');
      int64_t a = 0, b = 0;
      // Both ends must be plain numbers, so "32-" or "-126" is refused through the empty half.
      if (dash == std::string::npos || !Parser::number(range.substr(0, dash), &a) ||
          !Parser::number(range.substr(dash + 1), &b) || a < 0 || b > 0xFFFF || a > b)
        return parser.fail("codes are A-B, from 0 to 65535 and A at most B, not '" + range + "'");
      first = uint16_t(a);
      last = uint16_t(b);
    } else {
      return parser.fail(usage);
    }
  }
  if (!gFontReader) return parser.fail("font files need the writer's font reader (library tq_moviewriter_fonts)");
  std::vector<uint16_t> codes;
  // The counter is wider than a code: a 16-bit one would wrap from 65535 to 0 and the loop would
  // not end.
  for (uint32_t c = first; c <= last; ++c) codes.push_back(uint16_t(c));
  FontDefinition font;
  // The reader reports trouble by throwing; here that becomes an ordinary error with the line
  // number.
  try {
    // The em square belongs to the tag, so the outlines must be read at the size that suits the
    // tag they are written under.
    font = gFontReader(path, codes, tag == 75 ? 20480 : 1024, name);
  } catch (const std::exception& e) {
    return parser.fail(e.what());
  }
  // The styles come from the line's words, not from the file: a bold font file without 'bold' is
  // not marked bold.
  font.bold = bold;
  font.italic = italic;
  std::vector<uint8_t> body = fontDefinition(id, font);
  TagBody b;
  b.bytes(body.data(), body.size());
  tags.tag(tag, b);
  return true;
}

// `line` is the raw line: the text after 'text' is taken as written.
bool editTextLine(Parser& parser, const std::vector<std::string>& w, const std::string& line, MovieWriter& tags) {
  static const char* const usage = "usage: edittext ID X0 Y0 X1 Y1 [options] [text TEXT] (see --help)";
  uint16_t id = 0;
  int32_t r[4];
  if (w.size() < 6 || !parser.u16(w, 1, &id)) return parser.fail(usage);
  for (int k = 0; k < 4; ++k)
    if (!parser.int32(w, size_t(2 + k), &r[k])) return false;
  MovieWriter::EditText f;
  f.height = 240;
  // Words that only set a flag. Options that also carry a value are handled one by one further
  // down and set their flags there.
  static const struct {
    const char* word;
    uint16_t flag;
  } kFlags[] = {{"wordwrap", 0x40},  {"multiline", 0x20}, {"password", 0x10}, {"readonly", 0x08},
                {"noselect", 0x1000}, {"border", 0x800},  {"html", 0x200},    {"outlines", 0x100},
                {"autosize", 0x4000}, {"wasstatic", 0x400}};
  for (size_t i = 6; i < w.size(); ++i) {
    const std::string& k = w[i];
    bool isFlag = false;
    for (const auto& fl : kFlags)
      if (k == fl.word) {
        f.flags |= fl.flag;
        isFlag = true;
      }
    if (isFlag) continue;
    if (k == "text") {
      // The rest of the raw line after the word 'text' and one blank.
      size_t at = 0;
      // Finds the i-th word again in the raw line by counting words. A search for "text" could
      // stop at an earlier word, such as a variable name that contains it.
      for (size_t n = 0; n <= i; ++n) {
        at = line.find_first_not_of(" \t", at);
        if (n < i) at = line.find_first_of(" \t", at);
      }
      // Starts after the four letters of 'text'. Only one blank is removed below, so further
      // leading blanks belong to the text.
      std::string text = line.substr(std::min(line.size(), at + 4));
      if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.erase(0, 1);
      // Turns each backslash followed by r into one carriage return: a\rb becomes three
      // characters. The search resumes at the replacement, which holds no backslash and is not
      // matched again.
      for (size_t p = 0; (p = text.find("\\r", p)) != std::string::npos;) text.replace(p, 2, "\r");
      f.initialText = text;
      f.flags |= 0x80;
      // Words after 'text' are part of its value and must not be read as options.
      break;
    }
    uint16_t v = 0;
    int32_t s = 0;
    if (k == "font") {
      if (!parser.u16(w, ++i, &f.fontId)) return false;
      f.flags |= 0x1;
    } else if (k == "class" && i + 1 < w.size()) {
      f.fontClass = w[++i];
      f.flags |= 0x8000;
    } else if (k == "height") {
      // No flag is set here for the height, which has a default of 240 twips; the flags go with
      // the font, or with the class.
      if (!parser.u16(w, ++i, &f.height)) return false;
    } else if (k == "color" && i + 1 < w.size()) {
      uint32_t c = 0;
      if (!parser.colour(w[++i], true, &c)) return false;
      f.rgba = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
      f.flags |= 0x4;
    } else if (k == "maxlength") {
      if (!parser.u16(w, ++i, &f.maxLength)) return false;
      f.flags |= 0x2;
    } else if (k == "align" && i + 1 < w.size()) {
      const std::string& a = w[++i];
      const int v2 = a == "left" ? 0 : a == "right" ? 1 : a == "center" ? 2 : a == "justify" ? 3 : -1;
      if (v2 < 0) return parser.fail("align is left, right, center or justify, not '" + a + "'");
      f.align = uint8_t(v2);
      // Alignment, margins, indent and leading share this one flag: naming one of them writes the
      // group, with the defaults for the others.
      f.flags |= 0x2000;
    } else if (k == "margins") {
      if (!parser.u16(w, ++i, &f.leftMargin) || !parser.u16(w, ++i, &f.rightMargin)) return false;
      f.flags |= 0x2000;
    } else if (k == "indent" || k == "leading") {
      // Read as a 32-bit number so that negative values pass, then limited to the signed 16 bits
      // of the field.
      if (!parser.int32(w, ++i, &s)) return false;
      if (s < -32768 || s > 32767) return parser.fail("'" + k + "' is from -32768 to 32767");
      (k == "indent" ? f.indent : f.leading) = int16_t(s);
      f.flags |= 0x2000;
    } else if (k == "var" && i + 1 < w.size()) {
      f.variableName = w[++i];
    } else {
      (void)v;
      return parser.fail("unknown edittext word '" + k + "'");
    }
  }
  // Checked after the loop, as the two words may come in either order.
  if ((f.flags & 0x1) && (f.flags & 0x8000)) return parser.fail("edittext takes 'font' or 'class', not both");
  tags.defineEditText(id, std::min(r[0], r[2]), std::max(r[0], r[2]), std::min(r[1], r[3]), std::max(r[1], r[3]), f);
  return true;
}

// Splits a line at blanks after cutting it at the first '#'. Blank and comment lines give no
// words; a carriage return left at the line's end counts as a blank and disappears.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line.substr(0, line.find('#')));
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

void setDescriptionFontReader(FontFileReader reader) { gFontReader = reader; }

// Reads the text line by line, gathering top-level tags in `tags` and a sprite's in `sprite`.
// `out` is assigned only after the last line, so a description that fails leaves it unchanged.
bool buildFromDescription(const std::string& text,
                          const std::function<bool(const std::string&, std::vector<uint8_t>&)>& readFile,
                          MovieWriter& out, std::string* error) {
  Parser parser{readFile, error};
  uint8_t version = 14;
  int32_t width = 11000, height = 8000;
  uint16_t rate = 24 << 8;
  uint32_t attributes = 8;
  // The header comes first but the frame count is known only at the end:
  // the tags are gathered apart and appended to the movie last.
  MovieWriter tags(version);
  int frames = 0;
  bool sawStatement = false;
  std::optional<MovieWriter> sprite;
  uint16_t spriteId = 0;
  int spriteFrames = 0;
  std::vector<std::pair<uint16_t, std::string>> symbols;
  // Writes the symbol lines gathered so far as one tag. It runs before any other statement and
  // once more at the end, which keeps the tag where its lines stood.
  auto flushSymbols = [&] {
    if (symbols.empty()) return;
    tags.symbolClass(symbols);
    symbols.clear();
  };
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ++parser.line;
    std::vector<std::string> w = words(line);
    // Before the flush below, so blank and comment lines do not split a run of symbol lines.
    if (w.empty()) continue;
    if (w[0] != "symbol") flushSymbols();
    // While a sprite is open, its lines go to its own writer and only timeline statements are
    // accepted; a sprite inside a sprite is refused.
    if (sprite) {
      if (w[0] == "end") {
        if (w.size() != 1) return parser.fail("'end' takes nothing");
        // The count was gathered from the sprite's own 'frame' lines; it does not touch the
        // movie's.
        tags.defineSprite(spriteId, *sprite, uint16_t(spriteFrames));
        sprite.reset();
        continue;
      }
      bool handled = false;
      if (!parser.timeline(w, *sprite, &handled, &spriteFrames)) return false;
      if (!handled) return parser.fail("'" + w[0] + "' cannot stand in a sprite");
      continue;
    }
    if (w[0] == "movie") {
      if (sawStatement) return parser.fail("'movie' must come first");
      for (size_t i = 1; i < w.size(); ++i) {
        uint16_t v = 0;
        if (w[i] == "version") {
          if (!parser.u16(w, ++i, &v) || v > 255) return parser.fail("version is 0 to 255");
          version = uint8_t(v);
          // The gathering writer needs the version as well, since 'place' asks it how wide
          // clip-action masks may be.
          tags.setVersion(version);
        } else if (w[i] == "size") {
          if (!parser.int32(w, i + 1, &width) || !parser.int32(w, i + 2, &height)) return false;
          i += 2;
        } else if (w[i] == "rate") {
          if (!parser.u16(w, ++i, &v) || v > 255) return parser.fail("rate is 0 to 255");
          // The header stores an 8.8 rate, so a whole number goes into the upper byte: 24 becomes
          // 0x1800.
          rate = uint16_t(v << 8);
        } else if (w[i] == "attributes") {
          int64_t a = 0;
          if (i + 1 >= w.size() || !Parser::number(w[++i], &a) || a < 0 || a > 0xFFFFFFFF)
            return parser.fail("expected the attribute flags");
          attributes = uint32_t(a);
        } else {
          return parser.fail("unknown word '" + w[i] + "' in 'movie'");
        }
      }
      sawStatement = true;
      continue;
    }
    sawStatement = true;
    bool handled = false;
    // Timeline statements are tried first. A false result is an error, whereas an unknown word
    // returns true with `handled` false and goes on to the definitions below.
    if (!parser.timeline(w, tags, &handled, &frames)) return false;
    if (handled) continue;
    if (w[0] == "background") {
      uint32_t c = 0;
      if (w.size() != 2 || !parser.colour(w[1], false, &c)) return false;
      // The parsed colour ends in an alpha byte, which this tag has no place for: 0x336699FF
      // becomes 0x336699.
      tags.backgroundColor(c >> 8);
    } else if (w[0] == "sound") {
      uint16_t id = 0;
      int64_t format = 0, samples = 0, seek = 0;
      std::vector<uint8_t> bytes;
      size_t i = 2;
      // The length test comes first and covers the fixed words up to w[7], so the later ones can
      // be read without checks.
      if (w.size() < 8 || !parser.u16(w, 1, &id) || w[2] != "format" || !Parser::number(w[3], &format, 0) ||
          format < 0 || format > 255 || w[4] != "samples" || !Parser::number(w[5], &samples, 0) || samples < 0 ||
          samples > 0xFFFFFFFF)
        return parser.fail("usage: sound ID format F samples N [seek S] data HEX");
      i = 6;
      if (w[i] == "seek") {
        if (i + 3 >= w.size() || !Parser::number(w[i + 1], &seek, 0) || seek < -32768 || seek > 65535)
          return parser.fail("usage: sound ID format F samples N [seek S] data HEX");
        i += 2;
      }
      // 'data' and its bytes must be the last two words, so anything extra is refused.
      if (i + 2 != w.size() || w[i] != "data" || !parser.hexBytes(w, i + 1, &bytes))
        return parser.fail("usage: sound ID format F samples N [seek S] data HEX");
      // The seek count is stored in 16 bits: -1 is written as 65535.
      tags.defineSound(id, uint8_t(format), uint32_t(samples), bytes, uint16_t(seek));
    } else if (w[0] == "shape" && w.size() == 9 && w[7] == "bitmap") {
      // Only the bare nine-word form comes here. One more word, such as 'smooth', sends the line
      // to styledShape, which writes the newer shape tag.
      uint16_t id = 0, bitmapId = 0;
      int32_t r[4];
      if (w[2] != "rect") return parser.fail("usage: shape ID rect X0 Y0 X1 Y1 bitmap BID");
      if (!parser.u16(w, 1, &id) || !parser.u16(w, 8, &bitmapId)) return false;
      for (int k = 0; k < 4; ++k)
        if (!parser.int32(w, size_t(3 + k), &r[k])) return false;
      tags.bitmapRectangleShape(id, std::min(r[0], r[2]), std::max(r[0], r[2]), std::min(r[1], r[3]),
                                std::max(r[1], r[3]), bitmapId);
    } else if (w[0] == "jpegtables") {
      std::vector<uint8_t> tables;
      if (w.size() != 3 || w[1] != "file") return parser.fail("usage: jpegtables file PATH");
      // The reader may be an empty function, which would throw if called; it is reported like an
      // unreadable file.
      if (!readFile || !readFile(w[2], tables)) return parser.fail("cannot read " + w[2]);
      tags.jpegTables(tables);
    } else if (w[0] == "image") {
      uint16_t id = 0;
      if (w.size() < 4 || w[2] != "file" || !parser.u16(w, 1, &id))
        return parser.fail("usage: image ID file PATH [tables] [alpha APATH] [deblock N]");
      std::vector<uint8_t> file, alpha;
      if (!readFile || !readFile(w[3], file)) return parser.fail("cannot read " + w[3]);
      bool tables = false, hasAlpha = false;
      std::optional<uint16_t> deblock;
      for (size_t i = 4; i < w.size(); ++i) {
        if (w[i] == "tables") {
          tables = true;
        } else if (w[i] == "alpha" && i + 1 < w.size()) {
          if (!readFile(w[++i], alpha)) return parser.fail("cannot read " + w[i]);
          hasAlpha = true;
        } else if (w[i] == "deblock" && i + 1 < w.size()) {
          uint16_t d = 0;
          if (!parser.u16(w, ++i, &d)) return false;
          deblock = d;
        } else {
          return parser.fail("usage: image ID file PATH [tables] [alpha APATH] [deblock N]");
        }
      }
      // The tag is chosen by the first match: 'tables', then 'deblock', which takes the alpha data
      // along (empty if none was given), then 'alpha' alone.
      if (tables) tags.jpegWithTables(id, file);
      else if (deblock) tags.imageFileDeblocked(id, file, *deblock, alpha);
      else if (hasAlpha) tags.imageFileWithAlpha(id, file, alpha);
      else tags.imageFile(id, file);
    } else if (w[0] == "shape" && w.size() >= 8 && (w[2] == "oval" || w.size() != 9 || w[7] != "color")) {
      // Ovals, carets, gradients, lines and outlines without a fill. A rectangle with just one
      // colour goes to the older, simpler shape tags below.
      if (!styledShape(parser, w, tags)) return false;
    } else if (w[0] == "shape") {
      uint16_t id = 0;
      int32_t r[4];
      uint32_t c = 0;
      if (w.size() != 9 || w[2] != "rect" || w[7] != "color")
        return parser.fail("usage: shape ID rect X0 Y0 X1 Y1 color RRGGBB[AA]");
      if (!parser.u16(w, 1, &id)) return false;
      for (int k = 0; k < 4; ++k)
        if (!parser.int32(w, size_t(3 + k), &r[k])) return false;
      if (!parser.colour(w[8], true, &c)) return false;
      tags.rectangleShape(id, std::min(r[0], r[2]), std::max(r[0], r[2]), std::min(r[1], r[3]),
                          std::max(r[1], r[3]), c);
    } else if (w[0] == "binary") {
      // Binary data (tag 87): the id, a reserved word 0, the file's bytes.
      uint16_t id = 0;
      if (w.size() != 4 || w[2] != "file" || !parser.u16(w, 1, &id)) return parser.fail("usage: binary ID file PATH");
      std::vector<uint8_t> file;
      if (!readFile || !readFile(w[3], file)) return parser.fail("cannot read " + w[3]);
      // The id with its low byte first, then four zero bytes for the reserved word.
      std::vector<uint8_t> body = {uint8_t(id), uint8_t(id >> 8), 0, 0, 0, 0};
      body.insert(body.end(), file.begin(), file.end());
      tags.tag(87, body);
    } else if (w[0] == "font") {
      if (!fontLine(parser, w, tags)) return false;
    } else if (w[0] == "edittext") {
      if (!editTextLine(parser, w, line, tags)) return false;
    } else if (w[0] == "bitmap") {
      uint16_t id = 0, bw = 0, bh = 0;
      if (w.size() < 5 || w[2] != "size") return parser.fail("usage: bitmap ID size W H [alpha] pixels ...");
      if (!parser.u16(w, 1, &id) || !parser.u16(w, 3, &bw) || !parser.u16(w, 4, &bh)) return false;
      size_t i = 5;
      bool alpha = i < w.size() && w[i] == "alpha";
      if (alpha) ++i;
      int64_t format = 5;
      if (i + 1 < w.size() && w[i] == "format") {
        if (!Parser::number(w[i + 1], &format) || format < 3 || format > 5)
          return parser.fail("a bitmap's format is 3, 4 or 5");
        i += 2;
      }
      if (i >= w.size() || w[i] != "pixels") return parser.fail("expected 'pixels'");
      ++i;
      // Fewer pixels are allowed and more are not. The product is taken as size_t, because two
      // 16-bit sizes can exceed an int.
      if (w.size() - i > size_t(bw) * bh) return parser.fail("more pixels than the bitmap holds");
      std::vector<uint32_t> pixels;
      for (; i < w.size(); ++i) {
        int64_t v = 0;
        if (w[i].size() != 8 || !Parser::number(w[i], &v, 16))
          return parser.fail("a pixel is AARRGGBB, not '" + w[i] + "'");
        pixels.push_back(uint32_t(v));
      }
      if (format == 3) {
        std::vector<uint32_t> colors;
        std::vector<uint8_t> indices;
        for (uint32_t p : pixels) {
          // Colours enter the table in the order they first appear: pixels A, B, A give the table
          // A, B and the indices 0, 1, 0.
          auto at = std::find(colors.begin(), colors.end(), p);
          if (at == colors.end()) {
            // An index is one byte, so a 257th colour could not be addressed.
            if (colors.size() == 256) return parser.fail("format 3 holds at most 256 colours");
            // insert may move the table, so its result replaces the old iterator before the index
            // is taken from it.
            at = colors.insert(colors.end(), p);
          }
          indices.push_back(uint8_t(at - colors.begin()));
        }
        tags.losslessIndexedBitmap(id, bw, bh, colors, indices, alpha);
      } else if (format == 4) {
        tags.lossless15Bitmap(id, bw, bh, pixels);
      } else {
        tags.losslessBitmap(id, bw, bh, pixels, alpha);
      }
    } else if (w[0] == "button") {
      uint16_t id = 0;
      if (w.size() < 2 || !parser.u16(w, 1, &id)) return parser.fail("usage: button ID [plain] [menu] [part ...]...");
      bool extended = true, menu = false;
      std::vector<MovieWriter::ButtonPart> parts;
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "plain") {
          extended = false;
        } else if (w[i] == "menu") {
          menu = true;
        } else if (w[i] == "part") {
          MovieWriter::ButtonPart part;
          // Cleared first, as the letters below only add bits.
          part.states = 0;
          if (i + 3 >= w.size()) return parser.fail("usage: part STATES CHAR DEPTH [at X Y]");
          for (char ch : w[i + 1]) {
            const char* known = "uodh";
            const char* at = std::strchr(known, ch);
            // strchr also finds the closing zero of `known`, so a zero character has to be refused
            // separately.
            if (!at || !ch) return parser.fail("button states are letters of 'uodh', not '" + w[i + 1] + "'");
            // The position in "uodh" is the bit number: "ud" gives 1 + 4 = 5, which buttonStates
            // lists as "ud" again.
            part.states |= uint8_t(1u << (at - known));
          }
          if (!parser.u16(w, i + 2, &part.character) || !parser.u16(w, i + 3, &part.depth)) return false;
          i += 3;
          // The position is optional and looked for right after the depth, so an 'at' belongs to
          // the part before it.
          if (i + 1 < w.size() && w[i + 1] == "at") {
            if (!parser.int32(w, i + 2, &part.matrix.tx) || !parser.int32(w, i + 3, &part.matrix.ty)) return false;
            i += 3;
          }
          parts.push_back(part);
        } else {
          return parser.fail("unknown word '" + w[i] + "' in 'button'");
        }
      }
      tags.defineButton(id, parts, extended, menu);
    } else if (w[0] == "sprite") {
      if (w.size() != 2 || !parser.u16(w, 1, &spriteId)) return parser.fail("usage: sprite ID");
      // The sprite's writer gets the version in force, so its placements follow the same mask
      // rules as the movie's.
      sprite.emplace(version);
      spriteFrames = 0;
    } else if (w[0] == "script") {
      if (w.size() != 4 && w.size() != 6) return parser.fail("usage: script NAME file PATH [flags F]");
      if (w[2] != "file") return parser.fail("usage: script NAME file PATH [flags F]");
      int64_t flags = 1;
      if (w.size() == 6 && (w[4] != "flags" || !Parser::number(w[5], &flags) || flags < 0 || flags > 0xFFFFFFFF))
        return parser.fail("usage: script NAME file PATH [flags F]");
      std::vector<uint8_t> block;
      if (!readFile || !readFile(w[3], block)) return parser.fail("cannot read " + w[3]);
      tags.doScriptBlock(uint32_t(flags), w[1], block);
    } else if (w[0] == "grid") {
      uint16_t id = 0;
      int32_t r[4] = {};
      if (w.size() != 6 || !parser.u16(w, 1, &id)) return parser.fail("usage: grid ID X0 Y0 X1 Y1");
      for (int k = 0; k < 4; ++k)
        if (!parser.int32(w, size_t(2 + k), &r[k])) return false;
      TagBody grid;
      // The rectangle is written with both x values first, while the line gives corner by corner;
      // hence the order 0, 2, 1, 3.
      grid.u16(id).rect(r[0], r[2], r[1], r[3]);
      tags.tag(78, grid);
    } else if (w[0] == "export" || w[0] == "import" || w[0] == "import2") {
      const bool importing = w[0] != "export";
      const size_t first = importing ? 2 : 1;
      const std::string usage = "usage: " + w[0] + (importing ? " URL" : "") + " ID NAME [ID NAME ...]";
      // After the statement, and the URL of an import, there must be at least one pair and no odd
      // word.
      if (w.size() < first + 2 || (w.size() - first) % 2 != 0) return parser.fail(usage);
      std::vector<std::pair<uint16_t, std::string>> names;
      for (size_t i = first; i < w.size(); i += 2) {
        uint16_t id = 0;
        if (!parser.u16(w, i, &id)) return false;
        names.push_back({id, w[i + 1]});
      }
      if (importing)
        tags.importAssets(w[1], names, w[0] == "import2");
      else
        tags.exportAssets(names);
    } else if (w[0] == "symbol") {
      uint16_t id = 0;
      if (w.size() != 3 || !parser.u16(w, 1, &id)) return parser.fail("usage: symbol ID CLASS");
      // Only gathered here; flushSymbols writes them, so that neighbouring lines share one tag.
      symbols.push_back({id, w[2]});
    } else if (w[0] == "end") {
      return parser.fail("'end' without a sprite");
    } else {
      return parser.fail("unknown statement '" + w[0] + "'");
    }
  }
  // Needed when the description ends with symbol lines, as no other statement comes after them to
  // write the tag.
  flushSymbols();
  if (sprite) return parser.fail("the sprite " + std::to_string(spriteId) + " has no 'end'");
  out = MovieWriter(version);
  // The frame count has 16 bits and is at least 1, so it is held between 1 and 65535.
  out.frameHeader(0, width, 0, height, rate, uint16_t(std::max(1, std::min(frames, 0xFFFF))));
  out.fileAttributes(attributes);
  // The gathered tags go after the header and the file attributes, in the order of their lines.
  out.raw(tags.body());
  // A description without a 'frame' line still gets one frame, matching the count of 1 in the
  // header.
  if (frames == 0) out.showFrame();
  out.end();
  return true;
}

}  // namespace tq::moviewriter
