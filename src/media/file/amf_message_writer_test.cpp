/*
 * Builds small MP4 files and timed text samples in memory, runs the message builders on them and
 * compares the result with expected text. A Model writes a file into a PagedMemoryByteSource and
 * parses it, and an AmfMessageWriter takes the file's facts from that parser. The finished bytes
 * go through text(), which decodes them independently of the writer. Strings, U29 integers and
 * character codes are checked directly, and XmpBoxScanner runs on a source without a parser.
 */
#include "media/file/amf_message_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>

#include "media/file/byte_source.h"
#include "media/file/mp4_box_parser.h"
#include "media/file/mp4_fixture.h"

namespace tq {
namespace {

using namespace mp4test;

// Renders an AMF0 message as compact text: name{key:value,...}; arrays in
// brackets, strings quoted, AMF3 byte arrays as bytes(n).
struct AmfText {
  // Held by reference, so the message must outlive the reader. One reader serves one render call,
  // as i and out are not reset.
  const Bytes& b;
  size_t i = 0;
  std::ostringstream out;
  explicit AmfText(const Bytes& bytes) : b(bytes) {}
  // Reads n bytes, most significant first, with n at most 4. at() throws when the message ends too
  // soon, which fails the test.
  uint32_t be(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | b.at(i++);
    return v;
  }
  std::string str(size_t n) {
    std::string s(b.begin() + ptrdiff_t(i), b.begin() + ptrdiff_t(i + n));
    i += n;
    return s;
  }
  void props() {
    bool first = true;
    for (;;) {
      std::string key = str(be(2));
      if (key.empty()) {
        EXPECT_EQ(b.at(i++), 0x09);
        return;
      }
      out << (first ? "" : ",") << key << ":";
      first = false;
      value();
    }
  }
  void value() {
    const uint8_t m = b.at(i++);
    switch (m) {
      case 0x00: {
        // The halves are read in two statements because the high one must be taken first.
        uint64_t bits = uint64_t(be(4)) << 32;
        bits |= be(4);
        double d;
        std::memcpy(&d, &bits, 8);
        // Twelve digits keep 4294967295 whole; the default of six would print 4.29497e+09.
        out << std::setprecision(12) << d;
        break;
      }
      case 0x02: out << '"' << str(be(2)) << '"'; break;
      case 0x0C: out << "long(" << str(be(4)).size() << ')'; break;
      case 0x03: out << '{'; props(); out << '}'; break;
      // The count of an ECMA array is skipped, not checked: its entries end with the empty key,
      // like those of an object.
      case 0x08: be(4); out << '{'; props(); out << '}'; break;
      case 0x0A: {
        uint32_t n = be(4);
        out << '[';
        for (uint32_t k = 0; k < n; ++k) {
          if (k) out << ',';
          value();
        }
        out << ']';
        break;
      }
      case 0x11: {
        EXPECT_EQ(b.at(i++), 0x0C);
        // The length is a U29: seven bits from each of the first three bytes while the high bit is
        // set, eight from a fourth. The lowest bit flags inline data, so two bytes are announced
        // as 5, and 5 >> 1 gives 2.
        uint32_t u = 0;
        for (int k = 0; k < 4; ++k) {
          uint8_t c = b.at(i++);
          if (k == 3) { u = u << 8 | c; break; }
          u = u << 7 | (c & 0x7F);
          if (!(c & 0x80)) break;
        }
        i += u >> 1;
        out << "bytes(" << (u >> 1) << ')';
        break;
      }
      // The length of an unknown value cannot be told, so the cursor jumps to the end; an
      // enclosing object or array then stops at its next at().
      default: ADD_FAILURE() << "marker " << int(m); i = b.size(); break;
    }
  }
  std::string render(bool amf3) {
    if (amf3) {
      EXPECT_EQ(b.at(i++), 0);
    }
    EXPECT_EQ(b.at(i++), 0x02);
    out << str(be(2));
    value();
    EXPECT_EQ(i, b.size());
    return out.str();
  }
};

std::string text(const Bytes& b, bool amf3 = false) { return AmfText(b).render(amf3); }

Bytes textSample(const std::string& t, const Bytes& boxes) {
  return W().u16(t.size()).str(t).b(boxes).d;
}

TEST(AmfMessageWriter, StringsKeysAndVariableIntegers) {
  // finish() empties the writer, so one writer serves these checks in turn. The long form takes a
  // marker, four length bytes and the text: 70,005 bytes.
  AmfMessageWriter w(nullptr, false);
  w.writeString(std::string(70000, 'x'), true);
  Bytes b = w.finish();
  ASSERT_EQ(b.size(), 70005u);
  EXPECT_EQ(b[0], 0x0C);
  EXPECT_EQ(b[2], 0x01);  // 70,000 = 0x00011170
  // The explicit length keeps the zero bytes, at which a plain literal would end. The three units
  // after the mark become 1, 2 and 3 bytes of UTF-8, hence the key length 6.
  w.writeString(std::string("\xFE\xFF\x00\x41\x00\xE9\x20\xAC", 8), false);
  w.writeString("\xFF\xFF junk", true);
  EXPECT_EQ(w.finish(), (Bytes{0, 6, 'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x02, 0, 0}));
  // The values sit where the encoded length changes. A fourth byte carries eight bits, so 0x200000
  // splits into 0, 0x40, 0 and 0. The first value beyond 30 bits is expected as a single 0 byte.
  struct { uint32_t v; Bytes want; } u29[] = {
      {0x7F, {0x7F}}, {0x80, {0x81, 0x00}}, {0x3FFF, {0xFF, 0x7F}}, {0x4000, {0x81, 0x80, 0x00}},
      {0x200000, {0x80, 0xC0, 0x80, 0x00}}, {0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}, {0x40000000, {0x00}},
  };
  for (auto& c : u29) {
    w.writeU29(c.v);
    EXPECT_EQ(w.finish(), c.want) << c.v;
  }
  EXPECT_EQ(AmfMessageWriter::fourCharCodeText(0xA96E616D), "\xC2\xA9nam");
  // A language packs three 5-bit letters counted from 0x60: 0x15C7 splits into 5, 14 and 7, giving
  // e, n and g. Zero gives three spaces.
  EXPECT_EQ(AmfMessageWriter::languageText(0x15C7), "eng");
  EXPECT_EQ(AmfMessageWriter::languageText(0), "   ");
}

// source is declared before parser and so outlives it. A file that does not parse is reported here
// without stopping the test.
struct Model {
  PagedMemoryByteSource source;
  Mp4BoxParser parser;
  explicit Model(const Bytes& file) {
    source.write(file.data(), file.size());
    EXPECT_TRUE(parser.parse(&source, nullptr, -1, -1));
  }
};

// One text track at 600 units a second, with a single 20-byte sample of 1200 units, or two
// seconds. The metadata test expects these tx3g values back, so a change here changes its text
// too.
Bytes textTrackFile() {
  Bytes tx3g = plainEntry("tx3g", W().u32(0x20000000).u8(1).u8(0xFF).u32(0x000000FF)
                                     .u16(0).u16(0).u16(40).u16(320).u16(0).u16(0).u16(1).u8(0).u8(12)
                                     .u32(0xFFFFFFFF).b(box("ftab", W().u16(1).u16(1).u8(4).str("Sans").d)).d);
  Bytes t = trak(tkhd(), mdhd(600, 1200),
                 cat({stsd({tx3g}), pairs("stts", {{1, 1200}}), stsc({{1, 1, 1}}), stsz(20, {}),
                      list32("stco", {0})}));
  return box("moov", cat({mvhd(600, 1200), t}));
}

TEST(AmfMessageWriter, TimedTextSamples) {
  Model m(textTrackFile());
  // Both time scales of the file are 600, so a karaoke start of 300 becomes 0.5 and a delay of
  // 1200 becomes 2. A box size of 0 ends the list and hides the twrp behind it, while a size below
  // 8 cannot cover the box header and fails the message. A style record takes 12 bytes, so a count
  // of 3 with 12 bytes present fails as well.
  struct Case {
    const char* name;
    Bytes sample;
    const char* want;  // null: no message
  } cases[] = {
      {"empty text", W().u16(0).d, "onTextData{trackid:0,text:\"\"}"},
      {"two styles", textSample("Hi", box("styl", W().u16(2).u16(0).u16(1).u16(1).u8(1).u8(12).u32(0xFF)
                                                     .u16(1).u16(2).u16(1).u8(0).u8(10).u32(1).d)),
       "onTextData{trackid:0,text:\"Hi\",style:[{startchar:0,endchar:1,fontid:1,facestyleflags:1,fontsize:12,textcolor:255},"
       "{startchar:1,endchar:2,fontid:1,facestyleflags:0,fontsize:10,textcolor:1}]}"},
      {"size 0 ends the list", textSample("a", cat({W().u32(0).cc("hclr").u32(5).d, box("twrp", {1})})),
       "onTextData{trackid:0,text:\"a\"}"},
      {"karaoke and delay in movie seconds", textSample("", cat({box("krok", W().u32(300).u16(1).u32(600).u16(0).u16(1).d),
                                                                 box("dlay", W().u32(1200).d)})),
       "onTextData{trackid:0,text:\"\",karaoke:{starttime:0.5,highlight:[{endtime:1,startchar:0,endchar:1}]},scrolldelay:2}"},
      {"link", textSample("", box("href", W().u16(0).u16(3).u8(3).str("u:x").u8(1).str("a").d)),
       "onTextData{trackid:0,text:\"\",hypertext:{startchar:0,endchar:3,url:\"u:x\",alt:\"a\"}}"},
      {"unknown box passed over", textSample("", cat({box("zzzz", {1, 2}), box("drpo", W().u16(0xFFFF).u16(2).d)})),
       "onTextData{trackid:0,text:\"\",dropshadowoffsetx:-1,dropshadowoffsety:2}"},
      {"text length beyond the sample", W().u16(50).str("abc").d, "onTextData{trackid:0,text:\"abc\"}"},
      {"box size below 8", textSample("", W().u32(7).cc("styl").d), nullptr},
      {"style records past the sample", textSample("", box("styl", W().u16(3).zeros(12).d)), nullptr},
  };
  for (const Case& c : cases) {
    AmfMessageWriter w(&m.parser, false);
    Bytes out;
    const bool ok = buildTextData(w, 0, c.sample.data(), c.sample.size(), &out);
    EXPECT_EQ(ok, c.want != nullptr) << c.name;
    // want is null where no message is expected, and a null pointer must not reach the string
    // comparison.
    if (ok && c.want) {
      EXPECT_EQ(text(out), c.want) << c.name;
    }
  }
  AmfMessageWriter w(&m.parser, false);
  Bytes out, sample = W().u16(0).d;
  // The file has a single track, so index 1 names none and both builders must refuse it.
  EXPECT_FALSE(buildTextData(w, 1, sample.data(), sample.size(), &out));
  EXPECT_FALSE(buildImageData(w, 1, sample.data(), sample.size(), &out));
}

TEST(AmfMessageWriter, MetaDataOfATextTrackWithTagsAndImages) {
  // The images have 2, 1 and 1 bytes, so the lengths in the expected text show where each list
  // begins.
  Bytes covers = box("covr", cat({box("data", W().u32(13).u32(0).u8(1).u8(2).d),
                                  box("data", W().u32(13).u32(0).u8(3).d),
                                  box("data", W().u32(13).u32(0).u8(4).d)}));
  Bytes ilst = box("ilst", cat({box("\xA9nam", box("data", W().u32(1).u32(0).str("Song").d)), covers}));
  Bytes titl = fullBox("titl", 0, W().u16(0x15C7).str("T").u8(0).d);
  Bytes file = textTrackFile();
  // Drops the 8-byte header of the old moov and wraps its content again together with udta, so
  // that the box size covers both.
  file = box("moov", cat({Bytes(file.begin() + 8, file.end()), box("udta", cat({fullBox("meta", 0, ilst), titl}))}));
  Model m(file);
  for (bool amf3 : {false, true}) {
    AmfMessageWriter w(&m.parser, amf3);
    Bytes out;
    ASSERT_TRUE(buildMetaData(w, &out));
    // With AMF3 the covr key comes once per image, each list starting one image later than the one
    // before.
    const std::string tags = amf3 ? "covr:[bytes(2),bytes(1),bytes(1)],covr:[bytes(1),bytes(1)],covr:[bytes(1)]"
                                  : "covr:0,covr:0,covr:0";
    EXPECT_EQ(text(out, amf3),
              "onMetaData{duration:2,moovposition:8,tags:{\xC2\xA9nam:\"Song\"," + tags + ",titl-eng:\"T\"},"
              "trackinfo:[{length:1200,timescale:600,language:\"eng\",sampledescription:[{sampletype:\"tx3g\","
              "displayflags:536870912,horizontaljustification:1,verticaljustification:255,backgroundcolor:255,"
              "defaulttextbox:{top:0,left:0,bottom:40,right:320},defaultstyle:{startchar:0,endchar:0,fontid:1,"
              "facestyleflags:0,fontsize:12,textcolor:4294967295},fonttable:[{fontid:1,fontname:\"Sans\"}]}]}]}");
  }
  Bytes image = {9, 8, 7};
  for (bool amf3 : {false, true}) {
    AmfMessageWriter w(&m.parser, amf3);
    Bytes out;
    ASSERT_TRUE(buildImageData(w, 0, image.data(), image.size(), &out));
    EXPECT_EQ(text(out, amf3), amf3 ? "onImageData{trackid:0,data:bytes(3)}" : "onImageData{trackid:0}");
  }
}

TEST(AmfMessageWriter, MetaDataOfVideoAndAudioTracks) {
  // Samples of 40 units at 1000 a second give 25 frames a second, whatever the stated track length
  // of 3000. Sync sample 3 starts at 80 / 1000 = 0.08 seconds and, behind sizes 1 and 2, at offset
  // 100 + 1 + 2 = 103.
  Bytes video = trak(tkhd(), mdhd(1000, 3000),
                     cat({stsd({visualEntry("VP6F", 320, 240)}), pairs("stts", {{3, 40}}), stsc({{1, 3, 1}}),
                          stsz(0, {1, 2, 3}), list32("stco", {100}), list32("stss", {1, 3})}));
  Bytes audio = trak(tkhd(), mdhd(44100, 44100),
                     cat({stsd({audioEntry(".mp3", 22050, 1)}), pairs("stts", {{1, 1152}}), stsc({{1, 1, 1}}),
                          stsz(10, {}), list32("stco", {0})}));
  Model m(box("moov", cat({mvhd(1000, 3000), video, audio})));
  AmfMessageWriter w(&m.parser, false);
  Bytes out;
  ASSERT_TRUE(buildMetaData(w, &out));
  EXPECT_EQ(text(out),
            "onMetaData{duration:3,moovposition:8,width:320,height:240,videocodecid:\"VP6F\",audiocodecid:\".mp3\","
            "videoframerate:25,seekpoints:[{time:0,offset:100},{time:0.08,offset:103}],audiosamplerate:22050,"
            "audiochannels:1,trackinfo:[{length:3000,timescale:1000,language:\"eng\",sampledescription:[{sampletype:\"VP6F\"}]},"
            "{length:44100,timescale:44100,language:\"eng\",sampledescription:[{sampletype:\".mp3\"}]}]}");
}

TEST(XmpBoxScanner, FindsPacketsBeforeAndDirectlyAfterTheMovieBox) {
  const Bytes id = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8, 0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
  Bytes xmp = box("uuid", W().b(id).str("<x:xmpmeta/>").d);
  Bytes moov = box("moov", mvhd(1000, 0));
  struct Case {
    const char* name;
    Bytes file;
    bool found;
  } cases[] = {
      {"before moov", cat({box("ftyp", {}), xmp, moov}), true},
      {"right after moov", cat({moov, xmp}), true},
      {"after a free box after moov", cat({moov, box("free", {}), xmp}), false},
  };
  for (const Case& c : cases) {
    PagedMemoryByteSource s;
    s.write(c.file.data(), c.file.size());
    XmpBoxScanner scanner;
    EXPECT_EQ(scanner.scan(&s, nullptr, int64_t(c.file.size()), -1), c.found) << c.name;
    // The expected size equals the file size, so the search is over for good, and a second scan
    // gives the same answer.
    if (!c.found) {
      EXPECT_TRUE(scanner.finished()) << c.name;
      EXPECT_FALSE(scanner.scan(&s, nullptr, int64_t(c.file.size()), -1));
      continue;
    }
    Bytes out;
    ASSERT_TRUE(buildXmpData(scanner, true, &out));
    EXPECT_EQ(text(out, true), "onXMPData{data:\"<x:xmpmeta/>\"}");
  }
  // An XMP box still arriving: try again later, unless the file is known to
  // end before it.
  Bytes cut = cat({moov, Bytes(xmp.begin(), xmp.end() - 3)});
  PagedMemoryByteSource s;
  s.write(cut.data(), cut.size());
  // Three bytes of the box are absent. If three more are expected, the scan stays unfinished and
  // can be repeated; if the file ends here, it finishes without a packet. Each case needs its own
  // scanner because the outcome is kept in the object.
  XmpBoxScanner later, never;
  EXPECT_FALSE(later.scan(&s, nullptr, int64_t(cut.size() + 3), -1));
  EXPECT_FALSE(later.finished());
  EXPECT_FALSE(never.scan(&s, nullptr, int64_t(cut.size()), -1));
  EXPECT_TRUE(never.finished());
}

}  // namespace
}  // namespace tq
