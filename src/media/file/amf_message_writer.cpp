/*
 * Builds the binary AMF messages that carry a media file's metadata, timed text, images and XMP
 * packet to named handlers. The builders call frameStart, which writes the handler name and opens
 * an ECMA array, then add keys and values in stream order, close with endObject and take the bytes
 * with finish. Nothing is patched afterwards: a strict array's count goes out before its elements
 * and has to match them. XmpBoxScanner finds the XMP packet by walking the file's top-level boxes,
 * and buildXmpData wraps what it found.
 */
#include "media/file/amf_message_writer.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "media/file/byte_source.h"
#include "media/file/mp4_box_parser.h"

namespace tq {
namespace {

// Encodes one 16-bit unit in one to three bytes: 0x41 stays 41, 0xE9 becomes C3 A9 and 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t unit) {
  if (unit < 0x80) {
    out += char(unit);
  } else if (unit < 0x800) {
    out += char(0xC0 | unit >> 6);
    out += char(0x80 | (unit & 0x3F));
  } else {
    out += char(0xE0 | unit >> 12);
    out += char(0x80 | ((unit >> 6) & 0x3F));
    out += char(0x80 | (unit & 0x3F));
  }
}

// The text as it goes on the wire.
std::string wireText(std::string_view text) {
  // A leading FE FF marks big-endian UTF-16: the mark is dropped, the units become UTF-8 and an
  // odd last byte is left out. A leading FF FF gives empty text, and anything else passes through
  // byte for byte.
  const auto* b = reinterpret_cast<const uint8_t*>(text.data());
  if (text.size() >= 2 && b[0] == 0xFF && b[1] == 0xFF) return {};
  if (text.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    std::string out;
    for (size_t i = 2; i + 1 < text.size(); i += 2) appendUtf8(out, uint32_t(b[i]) << 8 | b[i + 1]);
    return out;
  }
  return std::string(text);
}

// Big-endian read of n bytes, at most 4, as a fifth would push the first out of the result. The
// caller has to check that the bytes are there.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void frameStart(AmfMessageWriter& w, std::string_view handler) {
  if (w.amf3Message()) w.writeByte(0);
  w.writeString(handler, true);
  // The count stays 0 because a reader goes by the end marker; each builder therefore has to
  // finish with endObject.
  w.beginEcmaArray(0);
}

}  // namespace

// With a marker the text is a value and picks its own type: 0x02 with a 16-bit length, or 0x0C
// with a 32-bit length from 65536 bytes on. Without one it is a property key, which has just the
// 16-bit length, so a longer key is cut to 65535 bytes. The length is taken after wireText, as
// conversion can change the byte count.
void AmfMessageWriter::writeString(std::string_view text, bool withMarker) {
  const std::string s = wireText(text);
  if (withMarker && s.size() >= 65536) {
    writeByte(0x0C);
    for (int shift = 24; shift >= 0; shift -= 8) writeByte(uint8_t(s.size() >> shift));
  } else {
    if (withMarker) writeByte(0x02);
    const size_t n = std::min<size_t>(s.size(), 65535);
    writeByte(uint8_t(n >> 8));
    writeByte(uint8_t(n));
    writeBytes(reinterpret_cast<const uint8_t*>(s.data()), n);
    return;
  }
  writeBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void AmfMessageWriter::writeNumber(double value) {
  writeByte(0x00);
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int shift = 56; shift >= 0; shift -= 8) writeByte(uint8_t(bits >> shift));
}

void AmfMessageWriter::writeNumberProperty(std::string_view key, double value) {
  writeString(key, false);
  writeNumber(value);
}

void AmfMessageWriter::writeStringProperty(std::string_view key, std::string_view text) {
  writeString(key, false);
  writeString(text, true);
}

// Writes seven bits per byte, high group first, with the top bit set on bytes that have a
// successor; 300 becomes 82 2C. A fourth byte has no such flag and carries eight bits, hence the
// shifts 22, 15 and 8 in that branch.
void AmfMessageWriter::writeU29(uint32_t v) {
  if (v < 0x80) {
    writeByte(uint8_t(v));
  } else if (v < 0x4000) {
    writeByte(uint8_t(0x80 | v >> 7));
    writeByte(uint8_t(v & 0x7F));
  } else if (v < 0x200000) {
    writeByte(uint8_t(0x80 | v >> 14));
    writeByte(uint8_t(0x80 | ((v >> 7) & 0x7F)));
    writeByte(uint8_t(v & 0x7F));
  } else if (v < 0x40000000) {
    writeByte(uint8_t(0x80 | v >> 22));
    writeByte(uint8_t(0x80 | ((v >> 15) & 0x7F)));
    writeByte(uint8_t(0x80 | ((v >> 8) & 0x7F)));
    writeByte(uint8_t(v));
  } else {
    writeByte(0);
  }
}

void AmfMessageWriter::writeAmf3ByteArray(const uint8_t* data, size_t length) {
  // 0x11 switches the reader from AMF0 to AMF3 for this one value, and the 0x0C after it is AMF3's
  // ByteArray type, not the long string it means in AMF0. The low bit of the length says that the
  // bytes follow in place: 100 bytes are announced as 201, written 81 49.
  writeByte(0x11);
  writeByte(0x0C);
  // Lengths beyond the 28 bits a U29 carries cannot be described.
  writeU29(length < 0x10000000 ? uint32_t(length * 2 + 1) : 0x40000000u);
  writeBytes(data, length);
}

void AmfMessageWriter::beginEcmaArray(uint32_t count) {
  writeByte(0x08);
  for (int shift = 24; shift >= 0; shift -= 8) writeByte(uint8_t(count >> shift));
}

// Elements follow without keys and without an end marker, so count must equal the number of values
// the caller writes next; with one too few, the reader takes the following key for an element.
void AmfMessageWriter::beginStrictArray(uint32_t count) {
  writeByte(0x0A);
  for (int shift = 24; shift >= 0; shift -= 8) writeByte(uint8_t(count >> shift));
}

// An empty key (two zero length bytes) and then 09 end both objects and ECMA arrays.
void AmfMessageWriter::endObject() {
  writeByte(0);
  writeByte(0);
  writeByte(0x09);
}

std::vector<uint8_t> AmfMessageWriter::finish() {
  std::vector<uint8_t> out = std::move(buffer_);
  buffer_ = {};
  buffer_.reserve(2048);
  return out;
}

// Each byte is treated as a character of its own, so A9 6E 61 6D gives the five bytes C2 A9 6E 61
// 6D.
std::string AmfMessageWriter::fourCharCodeText(uint32_t code) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) appendUtf8(out, (code >> shift) & 0xFF);
  return out;
}

// Three letters of five bits each, with a = 1: 0x15C7 splits into 5, 14 and 7 and gives "eng". A
// zero group becomes a space, so the text always has three characters.
std::string AmfMessageWriter::languageText(uint16_t language) {
  std::string out;
  for (int shift : {10, 5, 0}) {
    const uint32_t g = (language >> shift) & 31;
    out += g ? char(g + 0x60) : ' ';
  }
  return out;
}

// --- onMetaData -------------------------------------------------------------

bool buildMetaData(AmfMessageWriter& w, std::vector<uint8_t>* out) {
  const Mp4BoxParser& p = *w.parser();
  auto counted = [&](uint32_t i) { return p.track(i).complete() && p.track(i).selected; };
  frameStart(w, "onMetaData");

  // Tracks have their own timescales, so lengths are compared in seconds: 90000 units at 30000 (3
  // s) lose to 176400 at 44100 (4 s).
  double duration = 0;
  for (uint32_t i = 0; i < p.trackCount(); ++i) {
    if (counted(i)) duration = std::max(duration, double(p.track(i).duration) / p.track(i).timescale);
  }
  w.writeNumberProperty("duration", duration);
  w.writeNumberProperty("moovposition", double(p.moovPosition()));

  for (uint32_t i = 0; i < p.trackCount(); ++i) {
    const Mp4Track& t = p.track(i);
    if (!counted(i) || t.descriptions.empty()) continue;
    const Mp4SampleDescription& d = t.descriptions[0];
    // Only the first description counts here. A display size marks it as video; failing that, a
    // sample rate marks it as audio.
    if (d.displayWidth != 0 && d.displayHeight != 0) {
      w.writeNumberProperty("width", d.displayWidth);
      w.writeNumberProperty("height", d.displayHeight);
      w.writeStringProperty("videocodecid", AmfMessageWriter::fourCharCodeText(d.type));
    } else if (d.sampleRate > 0) {
      w.writeStringProperty("audiocodecid", AmfMessageWriter::fourCharCodeText(d.type));
    }
  }
  if (p.hasAvc() && p.videoTrack() < p.trackCount()) {
    w.writeNumberProperty("avcprofile", p.track(p.videoTrack()).avcProfile);
    w.writeNumberProperty("avclevel", p.track(p.videoTrack()).avcLevel);
  }
  if (p.audioCodec() == 10 && p.audioTrack() < p.trackCount()) {
    w.writeNumberProperty("aacaot", p.track(p.audioTrack()).aacObjectType);
  }
  for (uint32_t i = 0; i < p.trackCount(); ++i) {
    const Mp4Track& t = p.track(i);
    if (!counted(i)) continue;
    if (t.isVideo) {
      if (!t.timeToSample.empty()) {
        // The first entry stands for the whole track: a timescale of 30000 and a value of 1001
        // give 29.97.
        w.writeNumberProperty("videoframerate", double(t.timescale) / t.timeToSample[0].value);
      }
      if (!t.syncSamples.empty()) {
        w.writeString("seekpoints", false);
        w.beginStrictArray(uint32_t(t.syncSamples.size()));
        for (const Mp4SyncRecord& r : t.syncSamples) {
          w.beginObject();
          w.writeNumberProperty("time", std::round(double(r.time) / t.timescale * 1000.0) / 1000.0);
          w.writeNumberProperty("offset", double(r.offset));
          w.endObject();
        }
      }
    } else if (t.isAudio && !t.descriptions.empty()) {
      w.writeNumberProperty("audiosamplerate", t.descriptions[0].sampleRate);
      w.writeNumberProperty("audiochannels", t.descriptions[0].channelCount);
    }
  }

  if (p.tagCount() != 0) {
    w.writeString("tags", false);
    w.beginEcmaArray(p.tagCount());
    for (uint32_t i = 0; i < p.tagCount(); ++i) {
      const Mp4MetadataTag& tag = p.tag(i);
      std::string key = AmfMessageWriter::fourCharCodeText(tag.code);
      if (tag.language) key += "-" + AmfMessageWriter::languageText(tag.language);
      w.writeString(key, false);
      switch (tag.kind) {
        case Mp4MetadataTag::kIntegers:
        case Mp4MetadataTag::kSignedIntegers:
          if (tag.valueCount == 1) {
            w.writeNumber(int32_t(tag.values[0]));
          } else {
            w.beginStrictArray(tag.valueCount);
            for (uint32_t k = 0; k < tag.valueCount; ++k) w.writeNumber(int32_t(tag.values[k]));
          }
          break;
        case Mp4MetadataTag::kText:
          w.writeString(tag.text, true);
          break;
        case Mp4MetadataTag::kJpeg:
        case Mp4MetadataTag::kPng:
          // Byte arrays need AMF3, so an AMF0 message drops through to the plain 0.
          if (w.amf3Message()) {
            uint32_t run = 1;
            while (i + run < p.tagCount() && p.tag(i + run).code == tag.code &&
                   p.tag(i + run).kind == tag.kind) {
              ++run;
            }
            w.beginStrictArray(run);
            for (uint32_t k = 0; k < run; ++k) {
              const std::vector<uint8_t>& img = p.tag(i + k).image;
              w.writeAmf3ByteArray(img.data(), img.size());
            }
            break;
          }
          [[fallthrough]];
        default:
          // The key is already written, so some value has to follow; without this 0 the next key
          // would be read as the value.
          w.writeNumber(0);
          break;
      }
    }
    w.endObject();
  }

  if (!p.chapters().empty()) {
    w.writeString("chapters", false);
    w.beginStrictArray(uint32_t(p.chapters().size()));
    for (const Mp4Chapter& c : p.chapters()) {
      w.beginObject();
      w.writeNumberProperty("time", double(c.start) / p.movieTimescale());
      w.writeStringProperty("title", c.title);
      w.endObject();
    }
  }
  if (!p.progressiveEntries().empty()) {
    w.writeString("progressivedownloadinfo", false);
    w.beginStrictArray(uint32_t(p.progressiveEntries().size()));
    for (auto [rate, delay] : p.progressiveEntries()) {
      w.beginObject();
      w.writeNumberProperty("rate", rate);
      w.writeNumberProperty("initialdelay", delay);
      w.endObject();
    }
  }

  w.writeString("trackinfo", false);
  // The count takes in all tracks, so the loop below must write one object for each; skipping an
  // incomplete or unselected track here would break the array.
  w.beginStrictArray(p.trackCount());
  for (uint32_t i = 0; i < p.trackCount(); ++i) {
    const Mp4Track& t = p.track(i);
    w.beginObject();
    w.writeNumberProperty("length", double(t.duration));
    w.writeNumberProperty("timescale", t.timescale);
    if (t.language) w.writeStringProperty("language", AmfMessageWriter::languageText(t.language));
    w.writeString("sampledescription", false);
    w.beginStrictArray(uint32_t(t.descriptions.size()));
    for (const Mp4SampleDescription& d : t.descriptions) {
      w.beginObject();
      w.writeStringProperty("sampletype", AmfMessageWriter::fourCharCodeText(d.type));
      if (t.isText && counted(i)) {
        w.writeNumberProperty("displayflags", d.displayFlags);
        w.writeNumberProperty("horizontaljustification", d.horizontalJustification);
        w.writeNumberProperty("verticaljustification", d.verticalJustification);
        w.writeNumberProperty("backgroundcolor", d.backgroundColor);
        w.writeString("defaulttextbox", false);
        w.beginObject();
        w.writeNumberProperty("top", d.boxTop);
        w.writeNumberProperty("left", d.boxLeft);
        w.writeNumberProperty("bottom", d.boxBottom);
        w.writeNumberProperty("right", d.boxRight);
        w.endObject();
        w.writeString("defaultstyle", false);
        w.beginObject();
        w.writeNumberProperty("startchar", d.styleStartChar);
        w.writeNumberProperty("endchar", d.styleEndChar);
        w.writeNumberProperty("fontid", d.fontId);
        w.writeNumberProperty("facestyleflags", d.faceStyleFlags);
        w.writeNumberProperty("fontsize", d.fontSize);
        w.writeNumberProperty("textcolor", d.textColor);
        w.endObject();
        if (!d.fonts.empty()) {
          w.writeString("fonttable", false);
          w.beginStrictArray(uint32_t(d.fonts.size()));
          for (const Mp4Font& f : d.fonts) {
            w.beginObject();
            w.writeNumberProperty("fontid", f.id);
            w.writeStringProperty("fontname", f.name);
            w.endObject();
          }
        }
      }
      w.endObject();
    }
    w.endObject();
  }

  if (w.amf3Message()) {
    std::vector<const std::string*> texts;
    for (uint32_t i = 0; i < p.trackCount(); ++i) {
      const Mp4Track& t = p.track(i);
      if (t.complete() && t.isVideo && t.hasSphericalInfo) texts.push_back(&t.sphericalInfo);
    }
    if (!texts.empty()) {
      w.writeString("sphericalVideoInfo", false);
      w.beginStrictArray(uint32_t(texts.size()));
      for (const std::string* s : texts) w.writeString(*s, true);
    }
  }
  w.endObject();
  *out = w.finish();
  return true;
}

// --- onTextData ---------------------------------------------------------------

bool buildTextData(AmfMessageWriter& w, uint32_t trackIndex, const uint8_t* sample,
                   size_t length, std::vector<uint8_t>* out) {
  // A sample opens with a two-byte text length, so anything shorter is refused. finish is called
  // for its side effect: it empties the writer.
  if (trackIndex >= w.parser()->trackCount() || length < 2) {
    w.finish();
    return false;
  }
  const double timescale = w.parser()->movieTimescale();
  frameStart(w, "onTextData");
  w.writeNumberProperty("trackid", trackIndex);
  // A length beyond the sample is cut to what is there: 00 05 followed by two bytes gives a text
  // of 2.
  const size_t textLength = std::min<size_t>(be(sample, 2), length - 2);
  w.writeStringProperty("text", std::string_view(reinterpret_cast<const char*>(sample + 2), textLength));

  size_t pos = 2 + textLength;
  // Drops the half-built message, so the next one starts on an empty buffer; out is not touched.
  auto fail = [&]() {
    w.finish();
    return false;
  };
  // pos never exceeds length, at first through the cut above and later through the check at the
  // loop's end, so the unsigned difference cannot wrap. Up to seven bytes left over are ignored.
  while (length - pos >= 8) {
    uint64_t size = be(sample + pos, 4);
    const uint32_t type = be(sample + pos + 4, 4);
    size_t header = 8;
    if (size == 0) break;
    if (size == 1) {
      if (length - pos < 16) return fail();
      size = uint64_t(be(sample + pos + 8, 4)) << 32 | be(sample + pos + 12, 4);
      header = 16;
    }
    if (size < 8) return fail();
    const uint8_t* r = sample + pos + header;
    const size_t left = length - pos - header;  // what remains of the sample
    // Checks against the end of the sample, not of the box; a case that reads from r calls it
    // first.
    auto need = [&](size_t n) { return n <= left; };
    auto u16 = [&](size_t at) { return double(be(r + at, 2)); };
    auto u32 = [&](size_t at) { return double(be(r + at, 4)); };
    switch (type) {
      case fourCc("styl"): {
        if (!need(2)) return fail();
        const uint32_t count = be(r, 2);
        // All records must be there before the array is begun, since its count is a promise: two
        // records need 2 + 2 * 12 = 26 bytes.
        if (!need(2 + size_t(count) * 12)) return fail();
        w.writeString("style", false);
        w.beginStrictArray(count);
        for (uint32_t i = 0; i < count; ++i) {
          const size_t at = 2 + size_t(i) * 12;
          w.beginObject();
          w.writeNumberProperty("startchar", u16(at));
          w.writeNumberProperty("endchar", u16(at + 2));
          w.writeNumberProperty("fontid", u16(at + 4));
          w.writeNumberProperty("facestyleflags", r[at + 6]);
          w.writeNumberProperty("fontsize", r[at + 7]);
          w.writeNumberProperty("textcolor", u32(at + 8));
          w.endObject();
        }
        break;
      }
      case fourCc("hlit"):
      case fourCc("blnk"):
        if (!need(4)) return fail();
        w.writeString(type == fourCc("hlit") ? "highlight" : "blink", false);
        w.beginObject();
        w.writeNumberProperty("startchar", u16(0));
        w.writeNumberProperty("endchar", u16(2));
        w.endObject();
        break;
      case fourCc("hclr"):
        if (!need(4)) return fail();
        w.writeNumberProperty("highlightcolor", u32(0));
        break;
      case fourCc("krok"): {
        if (!need(6)) return fail();
        const uint32_t count = be(r + 4, 2);
        if (!need(6 + size_t(count) * 8)) return fail();
        w.writeString("karaoke", false);
        w.beginObject();
        w.writeNumberProperty("starttime", u32(0) / timescale);
        w.writeString("highlight", false);
        w.beginStrictArray(count);
        for (uint32_t i = 0; i < count; ++i) {
          const size_t at = 6 + size_t(i) * 8;
          w.beginObject();
          w.writeNumberProperty("endtime", u32(at) / timescale);
          w.writeNumberProperty("startchar", u16(at + 4));
          w.writeNumberProperty("endchar", u16(at + 6));
          w.endObject();
        }
        w.endObject();
        break;
      }
      case fourCc("dlay"):
        if (!need(4)) return fail();
        w.writeNumberProperty("scrolldelay", u32(0) / timescale);
        break;
      case fourCc("href"): {
        // Two lengths sit inside the data, so the check is made in three steps, each covering the
        // byte the next one depends on. With a 10-byte URL the alt length is at 15 and its text at
        // 16.
        if (!need(5)) return fail();
        const size_t urlLength = r[4];
        if (!need(5 + urlLength + 1)) return fail();
        const size_t altLength = r[5 + urlLength];
        if (!need(6 + urlLength + altLength)) return fail();
        w.writeString("hypertext", false);
        w.beginObject();
        w.writeNumberProperty("startchar", u16(0));
        w.writeNumberProperty("endchar", u16(2));
        w.writeStringProperty("url", std::string_view(reinterpret_cast<const char*>(r + 5), urlLength));
        w.writeStringProperty("alt", std::string_view(reinterpret_cast<const char*>(r + 6 + urlLength), altLength));
        w.endObject();
        break;
      }
      case fourCc("tbox"):
        if (!need(8)) return fail();
        w.writeString("textbox", false);
        w.beginObject();
        w.writeNumberProperty("top", u16(0));
        w.writeNumberProperty("left", u16(2));
        w.writeNumberProperty("bottom", u16(4));
        w.writeNumberProperty("right", u16(6));
        w.endObject();
        break;
      case fourCc("twrp"):
        if (!need(1)) return fail();
        w.writeNumberProperty("wrapflag", r[0]);
        break;
      case fourCc("drpo"):
        if (!need(4)) return fail();
        w.writeNumberProperty("dropshadowoffsetx", int16_t(be(r, 2)));
        w.writeNumberProperty("dropshadowoffsety", int16_t(be(r + 2, 2)));
        break;
      case fourCc("drpt"):
        if (!need(2)) return fail();
        w.writeNumberProperty("dropshadowalpha", u16(0));
        break;
      default:
        break;
    }
    // A last box that claims more than the sample holds ends the loop without failing, and what
    // its case already wrote is kept. Past this line size is known to fit in size_t.
    if (size > length - pos) break;
    pos += size_t(size);
  }
  w.endObject();
  *out = w.finish();
  return true;
}

bool buildImageData(AmfMessageWriter& w, uint32_t trackIndex, const uint8_t* image,
                    size_t length, std::vector<uint8_t>* out) {
  if (trackIndex >= w.parser()->trackCount()) return false;
  frameStart(w, "onImageData");
  w.writeNumberProperty("trackid", trackIndex);
  // An AMF0 message carries only the track id, as it has no byte array type.
  if (w.amf3Message()) {
    w.writeString("data", false);
    w.writeAmf3ByteArray(image, length);
  }
  w.endObject();
  *out = w.finish();
  return true;
}

// --- XMP ----------------------------------------------------------------------

namespace {
constexpr uint8_t kXmpId[16] = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
}

bool XmpBoxScanner::scan(MediaByteSource* s, const std::atomic<uint8_t>* abort,
                         int64_t expectedSize, int64_t) {
  // A call starts again from offset 0 unless an earlier one settled the matter. False has two
  // meanings: with finished_ set the answer is final, and without it the source was too short,
  // failed or was aborted, so a later call may succeed.
  if (finished_) return false;
  found_ = false;
  packet_.clear();
  int64_t end;
  if (!s->seek(0, MediaByteSource::kFromStart, nullptr) || !s->size(&end)) return false;
  bool pastMovie = false;
  auto readU = [&](int n, uint64_t* v) {
    uint8_t b[8];
    size_t got = 0;
    if (!s->read(b, size_t(n), &got) || got < size_t(n)) return false;
    *v = 0;
    for (int i = 0; i < n; ++i) *v = *v << 8 | b[i];
    return true;
  };
  for (;;) {
    if (abort && abort->load(std::memory_order_relaxed)) return false;
    if (found_) return true;
    int64_t pos;
    // A negative expectedSize means unknown and switches this end test off; the walk then ends at
    // a header that cannot be read.
    if (!s->tell(&pos) || (expectedSize >= 0 && pos >= expectedSize - 1)) {
      finished_ = true;
      return found_;
    }
    uint64_t size, type;
    if (!readU(4, &size) || !readU(4, &type)) return false;
    int64_t header = 8;
    if (size == 1) {
      if (!readU(8, &size)) return false;
      if (int64_t(size) < 0) {
        finished_ = true;
        return false;
      }
      header = 16;
    }
    // Size 0 means that the box runs to the end of the file, and a size below its own header
    // describes no valid box. Both jump to the end, where the next round meets the end test or a
    // failed header read.
    if (size == 0 || int64_t(size) < header) {
      s->seek(end, MediaByteSource::kFromStart, nullptr);
      continue;
    }
    int64_t boxEnd;
    if (__builtin_add_overflow(pos, int64_t(size), &boxEnd)) {
      finished_ = true;
      return false;
    }
    if (type == fourCc("moov")) {
      // From here on only uuid boxes, or another moov, keep the scan going: in moov, uuid, mdat
      // the uuid is examined, while in moov, free, uuid the scan ends at free.
      pastMovie = true;
    } else if (type == fourCc("uuid")) {
      if (boxEnd > end) {
        // The box reaches past the bytes at hand. If it also reaches past the expected size,
        // waiting cannot complete it and the search is over; otherwise a later call tries again.
        if (expectedSize >= 0 && expectedSize < boxEnd) finished_ = true;
        return false;
      }
      uint8_t id[16];
      size_t got = 0;
      // The id takes 16 bytes of the payload, and the cap below leaves at most 0x3FFFFFF bytes of
      // text, which bounds the allocation.
      const int64_t payload = int64_t(size) - header;
      if (payload >= 16 && s->read(id, 16, &got) && got == 16 &&
          std::memcmp(id, kXmpId, 16) == 0 && payload <= 0x400000F) {
        std::string text(size_t(payload - 16), '\0');
        got = 0;
        if (!text.empty() && (!s->read(text.data(), text.size(), &got) || got < text.size())) {
          return false;
        }
        // Cuts the text at its first zero byte, if it has one; the terminator behind c_str keeps
        // strlen inside the string.
        text.resize(std::strlen(text.c_str()));
        packet_ = std::move(text);
        found_ = true;
      }
    } else if (pastMovie) {
      finished_ = true;
      return false;
    }
    // Goes by the box's end, so it does not matter how much of the box was read.
    if (!s->seek(boxEnd, MediaByteSource::kFromStart, nullptr)) return false;
  }
}

bool buildXmpData(const XmpBoxScanner& scanner, bool amf3Message, std::vector<uint8_t>* out) {
  if (!scanner.found()) return false;
  // A null parser will do, as nothing this message writes is taken from one.
  AmfMessageWriter w(nullptr, amf3Message);
  frameStart(w, "onXMPData");
  w.writeStringProperty("data", scanner.packet());
  w.endObject();
  *out = w.finish();
  return true;
}

}  // namespace tq
