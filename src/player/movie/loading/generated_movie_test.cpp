#include "player/movie/loading/generated_movie.h"

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"
#include "player/movie/loading/movie_loading.h"
#include "player/movie/timeline/display_list_recorder.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

void put32be(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void pngChunk(Bytes& out, const char* type, const Bytes& body) {
  put32be(out, uint32_t(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32be(out, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// A PNG whose header says width x height; its pixel data is `rows` rows of
// opaque RGBA (the whole image when rows == height).
Bytes pngOf(uint32_t width, uint32_t height, uint32_t rows) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  pngChunk(out, "IHDR", ihdr);
  Bytes raw;
  for (uint32_t y = 0; y < rows; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {uint8_t(x * 7), uint8_t(y * 5), 90, 255});
  }
  uLongf n = compressBound(uLong(raw.size()));
  Bytes packed(n);
  compress(packed.data(), &n, raw.data(), uLong(raw.size()));
  packed.resize(n);
  pngChunk(out, "IDAT", packed);
  pngChunk(out, "IEND", {});
  return out;
}

// A baseline JPEG of 8 x 8 pixels whose frame header then says width x
// height (the header reader reads no further).
Bytes jpegSaying(uint16_t width, uint16_t height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(8 * 3, 128);
  while (c.next_scanline < 8) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  free(mem);
  jpeg_destroy_compress(&c);
  for (size_t i = 2; i + 9 < out.size(); ++i)
    if (out[i] == 0xFF && out[i + 1] == 0xC0) {
      out[i + 5] = uint8_t(height >> 8);
      out[i + 6] = uint8_t(height);
      out[i + 7] = uint8_t(width >> 8);
      out[i + 8] = uint8_t(width);
      break;
    }
  return out;
}

TEST(GeneratedMovieWriter, FieldsTagsAndEdges) {
  // The bitmap fill's matrix: scales of 20.0 in 22-bit fields.
  GeneratedMovieWriter m;
  m.bitmapFillMatrix();
  EXPECT_EQ(m.data(), (Bytes{0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00}));
  // A rectangle of small values keeps 15-bit fields: 5 + 60 bits.
  GeneratedMovieWriter r;
  r.rect(0, 2000, 0, 1000);
  EXPECT_EQ(r.size(), 9u);
  EXPECT_EQ(r.data()[0] >> 3, 15);
  GeneratedMovieWriter big;
  big.rect(0, 163840, 0, 163840);  // 8192 pixels in twips: 18 + 1 bits
  EXPECT_EQ(big.data()[0] >> 3, 19);
  // Tags: short form code << 6 | length, long form 0x3F and the length.
  GeneratedMovieWriter t;
  t.beginTag(1, false);
  t.endTag();
  t.beginTag(21, true);
  t.u16(7);
  t.endTag();
  EXPECT_EQ(t.data(), (Bytes{0x40, 0x00, 0x7F, 0x05, 2, 0, 0, 0, 7, 0}));
  // An edge of one sign bit more than 15 bits is split: 0x7FFF, then the rest.
  GeneratedMovieWriter e;
  e.straightEdge(false, 0x7FFF + 3);
  GeneratedMovieWriter e1, e2;
  e1.straightEdge(false, 0x7FFF);
  e1.straightEdge(false, 3);
  EXPECT_EQ(e.data(), e1.data());
  e2.straightEdge(true, -1);  // 1 1, count 2 - 2, 0, vertical, 11
  e2.flushBits();
  EXPECT_EQ(e2.data(), (Bytes{0b11000001, 0b11000000}));
  EXPECT_EQ(signedBitCount(-1), 1);
  EXPECT_EQ(signedBitCount(1000), 11);
}

// Sizes are 64-bit: output that would pass 2^31 - 1 bytes fails the writer
// instead of wrapping its lengths.
TEST(GeneratedMovieWriter, OutputBeyondTheLimitFailsTheWriter) {
  GeneratedMovieWriter w;
  w.setSizeForTest(GeneratedMovieWriter::kMaxBytes - 8);
  const Bytes image(16, 1);
  w.bytes(image.data(), 8);
  EXPECT_FALSE(w.failed());
  w.bytes(image.data(), 1);
  EXPECT_TRUE(w.failed());
  GeneratedMovieWriter growth;
  growth.u8(1);
  EXPECT_EQ(growth.capacity(), 256u);
}

TEST(RingBufferTest, OneSlotStaysFreeAndReadsWrap) {
  RingBuffer ring(10000);
  const Bytes data(10000, 7);
  EXPECT_EQ(ring.write(data.data(), 10000), 0u);
  EXPECT_EQ(ring.write(data.data(), 9999), 9999u);
  EXPECT_EQ(ring.write(data.data(), 1), 0u);
  EXPECT_EQ(ring.read(nullptr, 9990), 9990u);
  const Bytes marks = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ring.write(marks.data(), marks.size()), marks.size());  // wraps
  uint8_t got[4] = {};
  EXPECT_TRUE(ring.peek(9, got, 4));
  EXPECT_EQ(Bytes(got, got + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(ring.peek(21, got, 1));  // at the end of what is held
  EXPECT_FALSE(ring.peek(20, got, 2));
  Bytes all(40);
  EXPECT_EQ(ring.read(all.data(), 40), 21u);
  EXPECT_EQ(all[20], 12);
  EXPECT_EQ(ring.held(), 0u);
}

class WrapHost final : public testing::TimelineTestHost, public MovieLoadHost {
 public:
  explicit WrapHost(Collector* c) : TimelineTestHost(c) {}
  void abortPlayer() override { aborted = true; }
  bool playerAborting() const override { return aborted; }
  DisplayListOps* displayList() override { return &list; }
  void rootFrameHeader(double r, int32_t w, int32_t h) override {
    rate = r;
    width = w;
    height = h;
  }
  void rootMovieReady(LoadedMovie&) override { ++ready; }
  void rootLoadFailed(const char*, const std::string& cause) override { failures.push_back(cause); }
  void loadError(const char*, const char* reason) override { failures.push_back(reason); }
  bool rootContentShell(int32_t* w, int32_t* h, std::vector<uint8_t>* block) const override {
    if (shellScript.empty()) return false;
    *w = 320;
    *h = 480;
    *block = shellScript;
    return true;
  }
  testing::RecordingDisplayList list;
  std::vector<uint8_t> shellScript;
  double rate = 0;
  int32_t width = -1, height = -1;
  int ready = 0;
  std::vector<std::string> failures;
};

class WrapTest : public testing::CollectorTest {
 protected:
  struct Result {
    int32_t kind = 0;
    int16_t status = 0;
    std::string failure;
    int32_t wrapped = 0;
  };
  // A root load of `file` in chunks of `chunk` bytes.
  Result load(const Bytes& file, size_t chunk, int64_t writerBefore = 0) {
    // Hosts outlive the collector's last sweep (the movies name them).
    newHost();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, true);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    consumer->setWriterSizeForTest(writerBefore);
    consumer->setExpectedLength(int64_t(file.size()));
    for (size_t at = 0; at < file.size(); at += chunk)
      consumer->write(file.data() + at, std::min(chunk, file.size() - at));
    consumer->finish(true);
    Result r;
    r.kind = consumer->contentKind();
    r.status = m->loadStatus();
    r.wrapped = consumer->wrappedKind();
    if (!host->failures.empty()) r.failure = host->failures.front();
    return r;
  }
  WrapHost* newHost() {
    hosts_.push_back(std::make_unique<WrapHost>(c()));
    host = hosts_.back().get();
    host->shellScript = shellScript;
    return host;
  }
  std::vector<uint8_t> shellScript;  // the next hosts' root content script
  WrapHost* host = nullptr;

 private:
  std::vector<std::unique_ptr<WrapHost>> hosts_;
};

// A PNG root becomes a one-frame movie of its size: shape 2 at depth 1,
// placed at minus half its size in twips.
TEST_F(WrapTest, AnImageRootIsAOneFrameMovieOfItsSize) {
  const Bytes png = pngOf(100, 50, 50);
  for (size_t chunk : {png.size(), size_t(3), size_t(1)}) {
    Result r = load(png, chunk);
    EXPECT_EQ(r.status, 0) << chunk << " " << r.failure;
    EXPECT_EQ(r.kind, kContentMovie);
    EXPECT_EQ(r.wrapped, kContentPng);
    EXPECT_EQ(host->ready, 1);
    EXPECT_EQ(host->width, 100);
    EXPECT_EQ(host->height, 50);
    EXPECT_DOUBLE_EQ(host->rate, 12.0);
    // The placement's flags name no matrix: the written translation is not
    // read and the image's top left is the frame's.
    ASSERT_EQ(host->list.calls.size(), 2u);
    EXPECT_EQ(host->list.calls[1], "place p1 d1 c2 k0 r0 cd0 m(65536,0,0,65536,0,0)");
  }
  // The placement tag as written: flags 2, depth 1, shape 2, then the
  // translations -1000 and -500 in 11-bit fields; a show-frame tag ends.
  GeneratedMovieWriter w;
  buildImageMovie(w, WrappedImage::kPng, png.data(), png.size(), 10, 100, 50);
  GeneratedMovieWriter place;
  place.beginTag(26, false);
  place.u8(2);
  place.u16(1);
  place.u16(2);
  place.bits(0, 2);
  place.bits(11, 5);
  place.bits(uint32_t(-1000) & 0x7FF, 11);
  place.bits(uint32_t(-500) & 0x7FF, 11);
  place.endTag();
  place.beginTag(1, false);
  place.endTag();
  const Bytes& all = w.data();
  ASSERT_GT(all.size(), place.size());
  EXPECT_EQ(Bytes(all.end() - long(place.size()), all.end()), place.data());
  EXPECT_EQ(all[4] | all[5] << 8 | all[6] << 16 | uint32_t(all[7]) << 24, all.size());
  const Bytes jpeg = jpegSaying(8, 8);
  Result j = load(jpeg, 5);
  EXPECT_EQ(j.status, 0) << j.failure;
  EXPECT_EQ(j.wrapped, kContentJpeg);
  EXPECT_EQ(host->width, 8);
}

// Root content that is not a movie: without a shell from the player it
// stays the root's load error; with one it is a one-frame movie the size
// of the window at 24 frames a second, holding the script block, the
// content as binary data 1 and the two classes bound, then the end tag.
TEST_F(WrapTest, TextAtTheRootIsShownThroughTheShellsMovie) {
  const std::string page = "<p>hello</p>";
  const Bytes text(page.begin(), page.end());
  Result refused = load(text, 5);
  EXPECT_EQ(refused.kind, kContentWrappedRoot);
  EXPECT_EQ(refused.failure, "unknown content kind (root content that is not a movie is not shown)");
  shellScript = Bytes(24, 0);
  for (size_t chunk : {text.size(), size_t(1)}) {
    Result r = load(text, chunk);
    EXPECT_EQ(r.status, 0) << chunk << " " << r.failure;
    EXPECT_EQ(r.kind, kContentMovie);
    EXPECT_EQ(r.wrapped, kContentWrappedRoot);
    EXPECT_EQ(host->ready, 1);
    EXPECT_EQ(host->width, 320);
    EXPECT_EQ(host->height, 480);
    EXPECT_DOUBLE_EQ(host->rate, 24.0);
  }
  GeneratedMovieWriter w;
  buildRootContentMovie(w, text.data(), text.size(), 14, 320, 480, shellScript);
  const Bytes& all = w.data();
  EXPECT_EQ(all[4] | all[5] << 8 | all[6] << 16 | uint32_t(all[7]) << 24, all.size());
  auto find = [&](const Bytes& part) { return std::search(all.begin(), all.end(), part.begin(), part.end()) - all.begin(); };
  // The named block (flags 1, "merged") carries the script as given.
  Bytes block{1, 0, 0, 0, 'm', 'e', 'r', 'g', 'e', 'd', 0};
  block.insert(block.end(), shellScript.begin(), shellScript.end());
  Bytes data{1, 0, 0, 0, 0, 0};
  data.insert(data.end(), text.begin(), text.end());
  const Bytes symbols{2, 0, 1, 0, 'H', 'T', 'M', 'L', 'C', 'o', 'n', 't', 'e', 'n', 't', 0, 0, 0, 'M', 'a', 'i', 'n', 0};
  const long at82 = find(block), at87 = find(data), at76 = find(symbols);
  ASSERT_LT(at82, long(all.size()));
  EXPECT_EQ(all[size_t(at82) - 6] | all[size_t(at82) - 5] << 8, 82 << 6 | 0x3F);
  EXPECT_LT(at82, at87);
  EXPECT_LT(at87, at76);
  ASSERT_LT(at76, long(all.size()));
  EXPECT_EQ(Bytes(all.end() - 4, all.end()), (Bytes{0x40, 0, 0, 0}));  // show frame, end
}

// A script Loader's image movie: version 9 at least, the image in a tag 90
// whose alpha offset points just past it (no alpha plane), then the bitmap
// placed alone at depth 1 over its rectangle at the origin.
TEST(LoaderImageMovie, TheBitmapIsPlacedAloneAtTheOrigin) {
  const Bytes png = pngOf(100, 50, 50);
  for (int32_t version : {7, 14}) {
    GeneratedMovieWriter w;
    buildLoaderImageMovie(w, png.data(), png.size(), version, 100, 50, 256);
    ASSERT_FALSE(w.failed());
    const Bytes& all = w.data();
    EXPECT_EQ(all[3], std::max(version, 9));
    EXPECT_EQ(all[4] | all[5] << 8 | all[6] << 16 | uint32_t(all[7]) << 24, all.size());
    GeneratedMovieWriter header;
    header.rect(0, 2000, 0, 1000);
    header.u16(3072);
    header.u16(1);
    header.beginTag(90, true);
    header.u16(1);
    header.u32(uint32_t(png.size() + 2));
    header.u16(256);
    const size_t at = 8 + header.size();  // the open tag's length is not filled in
    ASSERT_GT(all.size(), at + png.size());
    EXPECT_EQ(Bytes(all.begin() + long(at), all.begin() + long(at + png.size())), png);
    GeneratedMovieWriter tail;
    tail.beginTag(85, false);
    tail.u16(1);
    tail.u16(1);
    tail.rect(0, 2000, 0, 1000);
    tail.endTag();
    tail.beginTag(1, false);
    tail.endTag();
    EXPECT_EQ(Bytes(all.end() - long(tail.size()), all.end()), tail.data());
    EXPECT_EQ(all.size(), at + png.size() + tail.size());
  }
}

// Through a consumer that feeds a script Loader: the image is tag 90 with
// the loader's deblocking word and the seam hears the content's size; a
// root load of the same PNG keeps tag 21.
TEST_F(WrapTest, ALoadersImageCarriesItsDeblockingWord) {
  struct Seam final : MovieLoaderSeam {
    int32_t width = 0, height = 0, error = 0;
    void contentReady(int32_t w, int32_t h) override {
      width = w;
      height = h;
    }
    void failWithIOError(int32_t e) override { error = e; }
  } seam;
  const Bytes png = pngOf(100, 50, 50);
  newHost();
  LoadedMovie* m = new (c()) LoadedMovie(host);
  GCRoot<LoadedMovie> keep(c(), m);
  m->initAsRoot();
  auto* consumer = new (c()) MovieLoadConsumer(host, m, false, kLoadScriptLoader);
  GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
  consumer->setLoaderSeam(&seam);
  consumer->setDeblocking(0x180);
  consumer->setExpectedLength(int64_t(png.size()));
  consumer->write(png.data(), png.size());
  consumer->finish(true);
  EXPECT_EQ(consumer->wrappedKind(), kContentPng);
  EXPECT_EQ(seam.error, 0);
  EXPECT_EQ(seam.width, 100);
  EXPECT_EQ(seam.height, 50);
  m->seekFrame(0, false);  // the definitions are read with the frame
  const CharacterDef* bitmap = m->findCharacterById(1);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_GE(bitmap->dataLength, 14);
  // The long tag header (6 bytes), the id, the alpha offset, the word.
  EXPECT_EQ((bitmap->data[0] | bitmap->data[1] << 8) >> 6, 90);
  EXPECT_EQ(bitmap->data[12] | bitmap->data[13] << 8, 0x180);
  consumer->setLoaderSeam(nullptr);
  m->destroy();
  Result root = load(png, png.size());
  EXPECT_EQ(root.wrapped, kContentPng);
  ASSERT_NE(host->list.calls.size(), 0u);
}

// With a shell, only content that opens as a page is shown through it:
// text and random bytes are the root's load error; a cut image root is
// refused, while a script Loader's cut image still shows what arrived.
TEST_F(WrapTest, OnlyPagesAndWholeImagesAreShownAtTheRoot) {
  shellScript = Bytes(24, 0);
  const std::string refusal = "unknown content kind (neither a movie, an image nor an HTML page)";
  Bytes noise(200);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 151 + 7);
  noise[0] = 'x';
  const struct {
    const char* name;
    std::string bytes;
    bool shown;
  } rows[] = {
      {"page", "<html><body>hi</body></html>", true},
      {"doctype after a mark and white space", "\xEF\xBB\xBF \r\n\t<!doctype HTML>\n<p>x", true},
      {"a paragraph", "<P>hello", true},
      {"a comment", "<!-- a -->", true},
      {"one line of text", "hello, world\n", false},
      {"a tag not among the openings", "<pre>hello</pre>", false},
      {"an opening run into a name", "<html5>", false},
      {"an opening and nothing after it", "<html", false},
      {"random bytes", std::string(noise.begin(), noise.end()), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes content(row.bytes.begin(), row.bytes.end());
    EXPECT_EQ(looksLikeHtml(content.data(), content.size()), row.shown);
    Result r = load(content, 7);
    EXPECT_EQ(r.status, row.shown ? 0 : kMovieNotAMovie) << r.failure;
    EXPECT_EQ(r.failure, row.shown ? "" : refusal);
    EXPECT_EQ(host->ready, row.shown ? 1 : 0);
  }
  const Bytes png = pngOf(16, 16, 16);
  const Bytes jpeg = jpegSaying(8, 8);
  const struct {
    const char* name;
    Bytes file;
    const char* failure;
  } cuts[] = {
      {"png cut before its end chunk", Bytes(png.begin(), png.end() - 12),
       "a PNG image that is cut or damaged: the file ends inside its image data at byte "},
      {"jpeg without its end", Bytes(jpeg.begin(), jpeg.end() - 3),
       "a JPEG image that is cut or damaged: the file ends before its end-of-image marker ("},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    Result r = load(cut.file, 64);
    EXPECT_EQ(r.status, kMovieNotAMovie);
    EXPECT_EQ(r.failure.rfind(cut.failure, 0), 0u) << r.failure;
    EXPECT_EQ(host->ready, 0);
    struct Seam final : MovieLoaderSeam {
      int32_t error = 0, width = 0;
      void contentReady(int32_t w, int32_t) override { width = w; }
      void failWithIOError(int32_t e) override { error = e; }
    } seam;
    newHost();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    m->initAsRoot();
    auto* consumer = new (c()) MovieLoadConsumer(host, m, false, kLoadScriptLoader);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    consumer->setLoaderSeam(&seam);
    consumer->setExpectedLength(int64_t(cut.file.size()));
    consumer->write(cut.file.data(), cut.file.size());
    consumer->finish(true);
    EXPECT_EQ(seam.error, 0);
    EXPECT_GT(seam.width, 0);
    consumer->setLoaderSeam(nullptr);
    m->destroy();
  }
}

// Lying headers: every kind's frame is clamped to the largest bitmap; a
// size the bitmap rule refuses, an unreadable header, or a movie beyond
// 2^31 - 1 bytes fails the load (the player goes on).
TEST_F(WrapTest, HostileImageSizesAreClampedOrFailTheLoad) {
  struct Case {
    const char* name;
    Bytes file;
    int64_t writerBefore;
    int16_t status;
    int32_t width, height;
    const char* failure;
  };
  const Bytes whole = pngOf(4, 4, 4);
  const Bytes cutPng(whole.begin(), whole.begin() + 20);
  const Case cases[] = {
      {"jpeg 10000 x 10000", jpegSaying(10000, 10000), 0, 0, 8192, 8192, ""},
      {"png 10000 x 10000", pngOf(10000, 10000, 1), 0, 0, 8192, 8192, ""},
      {"png 2^31 - 1 wide", pngOf(0x7FFFFFFF, 1, 0), 0, kMovieNotAMovie, -1, -1,
       "a PNG image of 2147483647 x 1 pixels, beyond the bitmap limit"},
      {"png cut in its header", cutPng, 0, kMovieNotAMovie, -1, -1, "a PNG image whose header cannot be read"},
      {"movie past 2^31 - 1 bytes", pngOf(4, 4, 4), GeneratedMovieWriter::kMaxBytes - 40, kMovieOutOfMemory, -1, -1,
       "a PNG image whose movie would pass 2^31 - 1 bytes"},
  };
  for (const Case& k : cases) {
    Result r = load(k.file, 64, k.writerBefore);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(host->width, k.width) << k.name;
    EXPECT_EQ(host->height, k.height) << k.name;
    EXPECT_EQ(r.failure, k.failure) << k.name;
    EXPECT_EQ(host->ready, k.status == 0 ? 1 : 0) << k.name;
  }
}

// MPEG-1 layer III, 128 kbit/s at 44.1 kHz: 417-byte frames of 1152 samples.
Bytes mp3Frames(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    Bytes frame(417, uint8_t(i + 1));
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x64;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST(Mp3Sniffing, FramesAreToldFromLookalikes) {
  const Bytes two = mp3Frames(2);
  Bytes riff = {'r', 'I', 'f', 'F'};
  riff.insert(riff.end(), two.begin(), two.end());
  Bytes junkAfter = mp3Frames(1);
  junkAfter.insert(junkAfter.end(), {1, 2, 3, 4, 5});
  Bytes shifted = {0, 0xFF, 0};
  shifted.insert(shifted.end(), two.begin(), two.end());
  struct Row {
    const char* name;
    Bytes bytes;
    bool mp3;
  } rows[] = {
      {"three bytes of a header", Bytes(two.begin(), two.begin() + 3), false},
      {"one whole frame", mp3Frames(1), true},
      {"two frames", two, true},
      {"after a RIFF mark, any case", riff, false},
      {"a frame and then no header", junkAfter, false},
      {"frames after junk", shifted, true},
      {"no frame at all", Bytes(600, 0xFF), false},
  };
  for (const Row& r : rows) EXPECT_EQ(looksLikeMp3(r.bytes.data(), r.bytes.size()), r.mp3) << r.name;
  // The event-sound movie counts the frames' samples from the first frame.
  GeneratedMovieWriter w;
  buildEventSoundMovie(w, shifted.data(), shifted.size(), 10);
  const Bytes& m = w.data();
  ASSERT_GT(m.size(), 30u);
  EXPECT_EQ(m[4] | m[5] << 8 | m[6] << 16 | uint32_t(m[7]) << 24, m.size());
  const size_t tag = m.size() - two.size() - 9 - 6;
  EXPECT_EQ(m[tag] | m[tag + 1] << 8, (1022 << 6 | 0x3F) & 0xFFFF);
  EXPECT_EQ(m[tag + 8], 0x2F);
  EXPECT_EQ(m[tag + 9] | m[tag + 10] << 8, 2304);  // 2 x 1152 samples
  EXPECT_EQ(Bytes(m.end() - long(two.size()), m.end()), two);
}

// The ID3v2 tag before an MP3 file's frames: whole, with its footer, or
// not counted (cut, a size byte past 7 bits, another mark, an unknown
// version).
TEST(EventSoundWrap, ALeadingId3v2TagIsMeasuredOnlyWhenWhole) {
  auto tagged = [](uint8_t version, uint8_t flags, std::array<uint8_t, 4> size, size_t body) {
    Bytes b = {'I', 'D', '3', version, 0, flags, size[0], size[1], size[2], size[3]};
    b.resize(b.size() + body, 0x41);
    return b;
  };
  const struct {
    const char* name;
    Bytes bytes;
    size_t length;
  } rows[] = {
      {"a 2.4 tag of 300 bytes", tagged(4, 0, {0, 0, 2, 44}, 300), 310},
      {"and more data after it", tagged(3, 0, {0, 0, 0, 20}, 500), 30},
      {"a footer", tagged(4, 0x10, {0, 0, 0, 20}, 30), 40},
      {"cut inside the tag", tagged(4, 0, {0, 0, 2, 44}, 299), 0},
      {"a size byte with its top bit", tagged(3, 0, {0, 0, 0x80, 0}, 200), 0},
      {"a size of 2^28 - 1 on 90 bytes", tagged(4, 0, {0x7F, 0x7F, 0x7F, 0x7F}, 80), 0},
      {"version FF", tagged(0xFF, 0, {0, 0, 0, 1}, 10), 0},
      {"no mark", mp3Frames(2), 0},
      {"the header alone, short", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(leadingId3v2Length(r.bytes.data(), r.bytes.size()), r.length) << r.name;
}

// A streamed piece goes through the ring in slices of at most 5000 bytes;
// every whole frame becomes a block behind a show-frame tag, the first
// behind a silent one too, and the head comes once.
TEST(StreamSoundWrap, PiecesAreSlicedAndFramesBecomeBlocks) {
  const Bytes frames = mp3Frames(29);  // 12093 bytes
  StreamSoundWrapper wrap(10);
  Bytes out;
  wrap.feed(frames.data(), 12000, true, 500, &out);
  EXPECT_EQ(wrap.slices(), (std::vector<size_t>{5000, 5000, 2000}));
  // 28 frames are whole and each has its successor's header; the 29th is
  // cut and waits.
  EXPECT_EQ(wrap.frames(), 28);
  EXPECT_EQ(wrap.startMs(), 500);
  EXPECT_NEAR(wrap.framePeriodMs(), 1152 * 1000.0 / 44100, 1e-3);
  ASSERT_GT(out.size(), 20u);
  EXPECT_EQ(out[3], 6);  // version 10 streams are written as version 6
  EXPECT_EQ(out[17] | out[18] << 8, int(28 * 1000 / wrap.totalDurationMs()) * 256);
  // The rest and the end of the data: every frame is out, the head is not
  // written again.
  Bytes more;
  wrap.feed(frames.data() + 12000, frames.size() - 12000, true, 600, &more);
  wrap.feed(nullptr, 0, false, 700, &more);
  EXPECT_EQ(wrap.frames(), 29);
  EXPECT_NE(more.size(), 0u);
  EXPECT_NE(more[0], 'V');
  // Junk never fills the ring: its oldest bytes go.
  StreamSoundWrapper junk(10);
  const Bytes zeros(30000, 0xFF);
  Bytes none;
  junk.feed(zeros.data(), zeros.size(), true, 0, &none);
  EXPECT_EQ(junk.frames(), 0);
  EXPECT_TRUE(none.empty());
}

// The head declares what the announced input can make; a stream that
// sends more than it announced ends where the bound leaves room for the
// end tag, and drops the rest.
TEST(StreamSoundWrap, TheHeadDeclaresABoundTheFramesNeverPass) {
  const Bytes frames = mp3Frames(40);  // 16680 bytes
  const struct {
    const char* name;
    int64_t announced;
    int32_t frames;
    bool full;
  } rows[] = {
      {"the whole length", int64_t(frames.size()), 40, false},
      {"a third of it", int64_t(frames.size() / 3), 0, true},
      {"no length", -1, 40, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    StreamSoundWrapper wrap(8);
    wrap.setInputLength(r.announced);
    Bytes out;
    wrap.feed(frames.data(), frames.size(), true, 0, &out);
    wrap.feed(nullptr, 0, false, 0, &out);
    const int64_t bound = StreamSoundWrapper::movieBound(r.announced);
    ASSERT_GT(out.size(), 8u);
    EXPECT_EQ(int64_t(out[4] | out[5] << 8 | out[6] << 16 | uint32_t(out[7]) << 24), bound);
    EXPECT_EQ(wrap.written(), int64_t(out.size()));
    EXPECT_LE(wrap.written() + 2, bound);
    EXPECT_EQ(wrap.full(), r.full);
    if (r.full) {
      // Every frame that fitted, and none after.
      EXPECT_GT(wrap.frames(), 0);
      EXPECT_LT(wrap.frames(), 40);
      EXPECT_GT(wrap.written() + 2 + 417 + 12, bound);
    } else {
      EXPECT_EQ(wrap.frames(), r.frames);
    }
  }
  EXPECT_EQ(StreamSoundWrapper::movieBound(0), StreamSoundWrapper::kMaxMovieBytes);
  EXPECT_EQ(StreamSoundWrapper::movieBound(int64_t(1) << 40), StreamSoundWrapper::kMaxMovieBytes);
  // The smallest frames (24 bytes) gain half their size in tags.
  EXPECT_GE(StreamSoundWrapper::movieBound(2400), 33 + 1060 + 2 + 3600);
}

}  // namespace
}  // namespace tq
