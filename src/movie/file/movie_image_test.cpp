/*
 * Feeds generated movie files to the image builder and checks the status, the bytes held and the
 * tags a reader finds in the image. MovieWriter supplies both the file in each body form and the
 * plain image it must turn into, so a test compares the builder's output with the writer's own.
 * Chunk boundaries vary widely, because header, LZMA header and decoder state all have to survive
 * between feed calls. The remaining tests cover bad headers, failed allocation, lengths that do
 * not match, stream endings and the hooks.
 */
#include "movie/file/movie_image.h"

#include <gtest/gtest.h>

#include <random>

#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie/file/tag_stream.h"
#include "movie_writer.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::LzmaFileOptions;
using moviewriter::MovieWriter;
using moviewriter::TagBody;

// Each seventh byte is random and the rest rise by one every 13 bytes, so the data compresses
// without being trivial. The fixed seed gives the same bytes on every run.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 random(seed);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 7 == 0 ? random() : i / 13);
  return v;
}

// The 70000-byte block makes the plain file span at least 14 chunks of the largest random size
// used below (5000).
MovieWriter sampleMovie(uint8_t version = 14) {
  MovieWriter w(version);
  w.frameHeader(0, 11000, 0, 8000)
      .fileAttributes(8)
      .doScriptBlock(1, "main", pattern(70000, 3))
      .symbolClass({{0, "Main"}, {3, "Board"}})
      .longTag(9, TagBody().rgb(1, 2, 3).data())
      .tag(26, pattern(62, 4))
      .showFrame()
      .end();
  return w;
}

// Equality covers the body's offset too, so a tag with the right code and length at the wrong
// place still fails.
struct Tag {
  int code;
  int32_t length;
  int32_t bodyStart;
  bool operator==(const Tag&) const = default;
};

// Every complete tag of the image so far, read the way the timeline does.
std::vector<Tag> walkTags(MovieDataBuffer* buffer, int32_t available) {
  std::vector<Tag> tags;
  TagStream s;
  // Reading starts behind the 8 file header bytes; the frame rectangle and 4 more bytes come
  // before the first tag.
  s.reset(buffer, MovieImageBuilder::kHeaderBytes, -1);
  SRECT frame;
  s.readRect(frame);
  s.skip(4);
  for (;;) {
    int32_t length = 0;
    // The bytes held so far bound the read, and a negative code ends the walk at a tag that has
    // not fully arrived.
    int code = s.readTagHeader(available, &length);
    if (code < 0) break;
    tags.push_back({code, length, s.position()});
    s.setPosition(s.tagEnd());
    // The end tag has code 0 and is recorded before the loop stops, so it counts in comparisons.
    if (code == 0) break;
  }
  return tags;
}

struct Fed {
  int16_t status;
  std::vector<uint8_t> image;
  std::vector<Tag> tags;
};

// Feeds the file in chunks whose sizes come from next(); checks on the way
// that only complete tags are ever seen.
template <typename NextSize>
Fed feedInChunks(const std::vector<uint8_t>& file, NextSize next) {
  MovieImageBuilder builder;
  size_t tagsSeen = 0;
  for (size_t at = 0; at < file.size();) {
    size_t n = std::min(next(), file.size() - at);
    builder.feed(file.data() + at, n);
    at += n;
    // There is no image before the eighth byte, and after a failure the partial image is not
    // walked.
    if (builder.imageBuffer() && builder.status() == 0) {
      std::vector<Tag> now = walkTags(builder.imageBuffer(), builder.bytesHeld());
      // Bytes already held do not change, so the number of complete tags may only grow from chunk
      // to chunk.
      EXPECT_GE(now.size(), tagsSeen);
      tagsSeen = now.size();
    }
  }
  Fed out{builder.status(), {}, {}};
  if (builder.image()) {
    // Copied out because the builder releases its image on return. Only the bytes held are taken,
    // without the spare bytes behind them.
    out.image.assign(builder.image(), builder.image() + builder.bytesHeld());
    out.tags = walkTags(builder.imageBuffer(), builder.bytesHeld());
  }
  return out;
}

TEST(MovieImage, ThreeFormsInAnyChunkingGiveTheSameImageAndTags) {
  MovieWriter w = sampleMovie();
  const std::vector<uint8_t> expected = w.image();
  std::vector<Tag> expectedTags;
  for (const auto& t : w.layout().tags) {
    expectedTags.push_back({t.code, int32_t(t.bodyLength), int32_t(t.bodyOffset)});
  }
  std::mt19937 random(99);
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    std::vector<uint8_t> file = w.file(form);
    // A chunk size of the whole file means a single feed call, which must get through header and
    // body in one go.
    Fed whole = feedInChunks(file, [&] { return file.size(); });
    Fed bytes = feedInChunks(file, [] { return size_t(1); });
    Fed splits = feedInChunks(file, [&] { return size_t(random() % 5000 + 1); });
    for (const Fed* f : {&whole, &bytes, &splits}) {
      EXPECT_EQ(f->status, 0) << int(form);
      // Equality with the plain image includes the first byte, which a compressed body's decoding
      // has to turn from 'C' or 'Z' into 'V'.
      EXPECT_EQ(f->image, expected) << int(form);
      EXPECT_EQ(f->tags, expectedTags) << int(form);
    }
  }
}

TEST(MovieImage, HeaderChecksTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int16_t status;
    // 0 when the header itself is refused, 8 when the header was taken and the body then failed.
    int32_t held;
  };
  auto header = [](const char* sig, uint8_t version, int32_t length) {
    std::vector<uint8_t> h(sig, sig + 3);
    h.push_back(version);
    // The unsigned shift writes negative lengths in two's complement: -20 becomes EC FF FF FF.
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(uint32_t(length) >> (8 * i)));
    return h;
  };
  MovieWriter lower = sampleMovie();
  lower.setSignature("vpq");
  const Case cases[] = {
      {"lower-case signature", lower.file(BodyForm::kPlain), -1, 0},
      {"unknown form letter", header("XPQ", 10, 8), -1, 0},
      {"swapped letters", header("VQP", 10, 8), -1, 0},
      {"version 0", header("VPQ", 0, 100), -1, 0},
      {"length 7", header("VPQ", 10, 7), -1, 0},
      {"negative length", header("VPQ", 10, -20), -1, 0},
      {"length 8 is a complete movie", header("VPQ", 10, 8), 0, 8},
      {"image that cannot fit 32 bits", header("VPQ", 10, 0x7FFFFFFF), -2, 0},
      {"LZMA below version 13", sampleMovie(12).file(BodyForm::kLzma), -4, 8},
      {"LZMA at version 13", sampleMovie(13).file(BodyForm::kLzma), 0,
       int32_t(sampleMovie(13).image().size())},
  };
  for (const Case& c : cases) {
    MovieImageBuilder b;
    // Header split 3 + 5, the rest whole.
    b.feed(c.file.data(), std::min<size_t>(3, c.file.size()));
    // Nothing is judged before all 8 header bytes are in, so even a wrong signature still counts
    // as loading here.
    EXPECT_EQ(b.status(), 0) << c.name;
    b.feed(c.file.data() + 3, std::min<size_t>(5, c.file.size() - 3));
    // Cases of exactly 8 bytes have no body; a declared length of 8 is already complete once the
    // header is copied into the image.
    if (c.file.size() > 8) b.feed(c.file.data() + 8, c.file.size() - 8);
    EXPECT_EQ(b.status(), c.status) << c.name;
    EXPECT_EQ(b.bytesHeld(), c.held) << c.name;
    if (c.status == 0) {
      EXPECT_TRUE(b.complete()) << c.name;
      EXPECT_EQ(b.image()[0], 'V') << c.name;
    }
  }
  EXPECT_TRUE(isMovieFileMagic(reinterpret_cast<const uint8_t*>("zpQ"), 3));
  EXPECT_FALSE(isMovieFileMagic(reinterpret_cast<const uint8_t*>("CP"), 2));
  EXPECT_FALSE(isMovieFileMagic(reinterpret_cast<const uint8_t*>("APQ"), 3));
}

TEST(MovieImage, ImageAllocationFailsUnderAHeapLimit) {
  HeapConfig config;
  config.initialSize = 64;
  config.heapLimit = 256;  // 1 MB
  CollectorHeap heap(config);
  std::vector<uint8_t> file;
  // The two lengths fail at different points: 0x7FFFFFFF plus the 17 spare bytes no longer fits a
  // signed 32-bit size and is refused before the heap is asked, while 0x7FFF0000 plus 17 fits and
  // fails in the heap.
  for (int32_t declared : {0x7FFFFFFF, 0x7FFF0000}) {
    MovieWriter w(10);
    w.frameHeader(0, 10, 0, 10).end();
    w.setDeclaredLength(declared);
    MovieImageBuilder big(&heap);
    file = w.file(BodyForm::kPlain);
    EXPECT_EQ(big.feed(file.data(), file.size()), -2) << declared;
    EXPECT_EQ(big.image(), nullptr);
    EXPECT_EQ(big.feed(file.data(), file.size()), -2);  // later chunks are ignored
  }
  // A movie that fits comes from the heap, zero-filled past what arrived.
  MovieWriter small(10);
  small.frameHeader(0, 10, 0, 10).end();
  // With the spare bytes this is 20017 bytes, or 5 pages of 4096, well below the limit of 256
  // pages.
  small.setDeclaredLength(20000);
  MovieImageBuilder fits(&heap);
  file = small.file(BodyForm::kPlain);
  EXPECT_EQ(fits.feed(file.data(), file.size()), 0);
  EXPECT_EQ(fits.bytesHeld(), int32_t(file.size()));
  // The last declared byte lies far behind what arrived and reads as zero.
  EXPECT_EQ(fits.image()[19999], 0);
}

TEST(MovieImage, BodiesThatDoNotMatchTheirDeclaredLength) {
  MovieWriter w = sampleMovie();
  const int32_t real = int32_t(w.image().size());
  // zlib output beyond the image fails at the next chunk once it is full.
  w.setDeclaredLength(real - 100);
  std::vector<uint8_t> zlib = w.file(BodyForm::kZlib);
  MovieImageBuilder b;
  // All but the last 10 bytes, despite the name: enough input to fill the shortened image.
  size_t half = zlib.size() - 10;
  // Still 0, because inflateStep keeps what it produced and only notes the input left over; the
  // next call finds no room and reports the failure.
  EXPECT_EQ(b.feed(zlib.data(), half), 0);
  EXPECT_EQ(b.bytesHeld(), real - 100);
  EXPECT_EQ(b.feed(zlib.data() + half, zlib.size() - half), -4);
  // Plain bytes beyond the declared length are dropped.
  MovieImageBuilder plain;
  std::vector<uint8_t> p = w.file(BodyForm::kPlain);
  EXPECT_EQ(plain.feed(p.data(), p.size()), 0);
  EXPECT_EQ(plain.bytesHeld(), real - 100);
  // Data after the end of a zlib stream is ignored.
  MovieWriter ok = sampleMovie();
  std::vector<uint8_t> trailing = ok.file(BodyForm::kZlib);
  moviewriter::appendTrailing(trailing, {1, 2, 3, 4, 5});
  MovieImageBuilder t;
  EXPECT_EQ(t.feed(trailing.data(), trailing.size()), 0);
  EXPECT_TRUE(t.complete());
  // The 5 trailing bytes were left over as unused input, which would fail this call if inflateStep
  // did not test for the finished stream first.
  EXPECT_EQ(t.feed(trailing.data(), 3), 0);
  // A truncated file leaves a partial image and no error.
  std::vector<uint8_t> cut = ok.file(BodyForm::kLzma);
  moviewriter::truncate(cut, cut.size() / 2);
  MovieImageBuilder c;
  EXPECT_EQ(c.feed(cut.data(), cut.size()), 0);
  // A missing end shows only here: the status stays 0, so a caller has to ask complete() once its
  // input is over.
  EXPECT_FALSE(c.complete());
}

// A plain image whose header declared a bound ends with the bytes it
// holds: complete, its length and header say so, and later bytes are not
// taken. A compressed image cannot end early.
TEST(MovieImage, APlainImageEndsAtTheBytesItHolds) {
  MovieWriter w = sampleMovie();
  const std::vector<uint8_t> p = w.file(BodyForm::kPlain);
  MovieImageBuilder plain;
  EXPECT_FALSE(plain.endAtHeld());  // no header yet
  // The count includes the 8 header bytes, so the image holds exactly 5000.
  EXPECT_EQ(plain.feed(p.data(), 5000), 0);
  ASSERT_FALSE(plain.complete());
  EXPECT_TRUE(plain.endAtHeld());
  EXPECT_TRUE(plain.complete());
  EXPECT_EQ(plain.declaredLength(), 5000);
  EXPECT_EQ(plain.imageBuffer()->length(), 5000);
  const uint8_t* image = plain.image();
  // 5000 is 0x1388, stored as 88 13 00 00.
  EXPECT_EQ(image[4] | image[5] << 8 | image[6] << 16 | image[7] << 24, 5000);
  // The shortened length leaves no room, so the chunk is dropped without an error.
  EXPECT_EQ(plain.feed(p.data() + 5000, 100), 0);
  EXPECT_EQ(plain.bytesHeld(), 5000);
  const std::vector<uint8_t> z = w.file(BodyForm::kZlib);
  MovieImageBuilder zlib;
  EXPECT_EQ(zlib.feed(z.data(), 1000), 0);
  EXPECT_FALSE(zlib.endAtHeld());
  EXPECT_FALSE(zlib.complete());
}

TEST(MovieImage, LzmaStreamEndings) {
  MovieWriter w = sampleMovie();
  const std::vector<uint8_t> image = w.image();
  struct Case {
    const char* name;
    LzmaFileOptions options;
    int16_t status;
  };
  LzmaFileOptions noMarker;
  // Only an explicit end marker finishes an LZMA body; one that decodes to exactly the image but
  // stops without it fails.
  noMarker.endMarker = false;
  LzmaFileOptions shortLength;
  // With 0 bytes consumed, the limit of 0 is already reached, as is a negative one, so lzmaStep
  // fails before it decodes anything.
  shortLength.compressedLength = 0;
  LzmaFileOptions negativeLength;
  negativeLength.compressedLength = -5;
  const Case cases[] = {
      {"end marker", {}, 0},
      {"no end marker, image exactly filled", noMarker, -4},
      {"compressed length 0", shortLength, -4},
      {"negative compressed length", negativeLength, -4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = w.file(BodyForm::kLzma, c.options);
    MovieImageBuilder b;
    // Split the 9 LZMA header bytes over two chunks.
    b.feed(file.data(), 12);
    // The first 12 bytes carried the file header and 4 LZMA header bytes; these add 3, and the
    // last 2 come with the stream. Decoding waits for all nine.
    b.feed(file.data() + 12, 3);
    b.feed(file.data() + 15, file.size() - 15);
    EXPECT_EQ(b.status(), c.status) << c.name;
  }
}

TEST(MovieImage, DataAfterACompressedBodyIsIgnoredInAnyChunking) {
  MovieWriter w = sampleMovie();
  const std::vector<uint8_t> image = w.image();
  for (BodyForm form : {BodyForm::kZlib, BodyForm::kLzma}) {
    std::vector<uint8_t> file = w.file(form);
    const size_t end = file.size();
    moviewriter::appendTrailing(file, std::vector<uint8_t>(40, 0x5A));
    // Whole; the body then the trailing bytes as their own chunk; bytewise.
    MovieImageBuilder whole, apart, bytes;
    whole.feed(file.data(), file.size());
    apart.feed(file.data(), end);
    // This chunk holds nothing but trailing bytes, so the decoder's finished state has to last
    // from one feed call to the next.
    apart.feed(file.data() + end, file.size() - end);
    for (size_t i = 0; i < file.size(); ++i) bytes.feed(file.data() + i, 1);
    for (MovieImageBuilder* b : {&whole, &apart, &bytes}) {
      EXPECT_EQ(b->status(), 0) << int(form);
      ASSERT_TRUE(b->complete()) << int(form);
      EXPECT_EQ(std::vector<uint8_t>(b->image(), b->image() + b->bytesHeld()), image);
    }
  }
  // An empty chunk, even without a buffer, changes nothing.
  MovieImageBuilder empty;
  // feed returns on a zero length before it touches the pointer, so null is fine here.
  EXPECT_EQ(empty.feed(nullptr, 0), 0);
  EXPECT_EQ(empty.imageBuffer(), nullptr);
}

TEST(MovieImage, LzmaDictionaryIsCappedByTheDeclaredLength) {
  MovieWriter w(14);
  w.frameHeader(0, 100, 0, 100).doScriptBlock(0, "x", pattern(3000, 5)).end();
  LzmaFileOptions huge;
  huge.dictionarySize = 1 << 16;
  // Only the size named in the header is changed; the data was packed with a 64 KB dictionary. The
  // image is a little over 3000 bytes, so the cap falls to its floor of 4096.
  huge.patchedDictionarySize = 0xFFFFFFF0u;  // 4 GB as the file says
  std::vector<uint8_t> file = w.file(BodyForm::kLzma, huge);
  MovieImageBuilder b;
  ASSERT_EQ(b.feed(file.data(), file.size()), 0);
  EXPECT_TRUE(b.complete());
  EXPECT_EQ(std::vector<uint8_t>(b.image(), b.image() + b.bytesHeld()), w.image());
  // Probabilities and a dictionary of at most max(declared length, 4096).
  EXPECT_LT(b.decoderMemory(), size_t(4096 + 64 * 1024));
  EXPECT_GE(b.decoderMemory(), size_t(4096));
}

TEST(MovieImage, HooksSeeVersionTextCheckAndImage) {
  // The start values of -1 cannot come from a real call, so a hook that never ran is noticed. The
  // builder keeps a plain pointer to the recorder, which is declared first and therefore outlives
  // it.
  struct Recorder : MovieImageHooks {
    int previous = -1, version = -1, armed = 0;
    size_t consumed = 0;
    int32_t allocated = 0;
    void versionChanged(int p, int v) override {
      previous = p;
      version = v;
    }
    void textCheckArmed() override { ++armed; }
    void compressedInputConsumed(const uint8_t*, size_t n) override { consumed += n; }
    void imageAllocated(int32_t length) override { allocated = length; }
  } hooks;
  MovieWriter w = sampleMovie(9);
  std::vector<uint8_t> file = w.file(BodyForm::kZlib);
  MovieImageBuilder b(nullptr, &hooks, 5);
  for (size_t at = 0; at < file.size(); at += 1000) b.feed(file.data() + at, std::min<size_t>(1000, file.size() - at));
  EXPECT_EQ(b.status(), 0);
  EXPECT_EQ(hooks.previous, 5);
  EXPECT_EQ(hooks.version, 9);
  EXPECT_TRUE(b.caseSensitiveNames());
  EXPECT_EQ(hooks.armed, 1);
  // Every body byte passes through the hook once across all chunks, the zlib stream's own header
  // and checksum included; only the 8 file header bytes are left out.
  EXPECT_EQ(hooks.consumed, file.size() - 8);
  EXPECT_EQ(hooks.allocated, int32_t(w.image().size()));
  // A reset consumer gathers a new header.
  b.reset();
  std::vector<uint8_t> plain = sampleMovie(6).file(BodyForm::kPlain);
  EXPECT_EQ(b.feed(plain.data(), plain.size()), 0);
  // reset clears image, header and status but keeps the version, so the next load reports 9 as the
  // previous one, not the 5 given at construction.
  EXPECT_EQ(hooks.previous, 9);
  // Version 6 is the last one without case-sensitive names; the test is for more than 6.
  EXPECT_FALSE(b.caseSensitiveNames());
}

}  // namespace
}  // namespace tq
