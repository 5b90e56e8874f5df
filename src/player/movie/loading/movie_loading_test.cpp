#include "player/movie/loading/movie_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "netbase/loader/test_support.h"
#include "player/movie/timeline/display_list_recorder.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;
using testing::RecordingDisplayList;

// The player as a load sees it: a timeline host with the recording display
// list, and the load host.
class LoadTestHost final : public testing::TimelineTestHost, public MovieLoadHost {
 public:
  explicit LoadTestHost(Collector* c) : TimelineTestHost(c) {}
  // TimelineHost (the rest as the test base answers).
  // Both bases ask for it: one abort state.
  void abortPlayer() override { aborted = true; }
  bool playerAborting() const override { return aborted; }
  DisplayListOps* displayList() override { return &list; }
  // MovieLoadHost.
  void rootFrameHeader(double r, int32_t w, int32_t h) override {
    rate = r;
    width = w;
    height = h;
  }
  void rootMovieReady(LoadedMovie& m) override {
    ++ready;
    readyHeld = m.bytesHeld();
    readyWhole = m.wholeFilePresent();
  }
  void rootLoadFailed(const char* url, const std::string& cause) override { failedRoots.push_back(cause); }
  void loadError(const char* url, const char* reason) override { errors.push_back(reason); }
  void attachmentRefused(const char* url) override { ++attachments; }
  void loadPreloadedMovies() override { ++preloadRuns; }

  RecordingDisplayList list;
  double rate = 0;
  int32_t width = -1, height = -1;
  int ready = 0;
  int32_t readyHeld = 0;
  bool readyWhole = false;
  int attachments = 0;
  int preloadRuns = 0;
  std::vector<std::string> failedRoots, errors;
};

// A loader host that hands the load its movie consumer.
class ConsumerHost final : public testing::RecordingLoaderHost {
 public:
  ConsumerHost(Collector* c, LoadConsumer* consumer) : RecordingLoaderHost(c), consumer_(c, consumer) {}
  LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice) override { return consumer_.get(); }

 private:
  GCRoot<LoadConsumer> consumer_;
};

class MovieLoadTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    fresh();
  }
  void fresh() {
    hosts_.push_back(std::make_unique<LoadTestHost>(c()));
    host = hosts_.back().get();
  }
  struct Load {
    LoadedMovie* movie;
    MovieLoadConsumer* consumer;
    std::vector<std::string> events;
  };
  // One load through the URL loader and an in-memory stream.
  // `finalUrl`: where the stream says the data came from (empty: the URL
  // asked for).
  Load load(const std::vector<uint8_t>& file, const std::vector<size_t>& cuts, const std::string& headers = "",
            bool root = true, const std::string& finalUrl = "") {
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, root);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    testing::ScriptedResponse response;
    response.status = 0;
    response.finalUrl = finalUrl;
    size_t at = 0;
    for (size_t cut : cuts) {
      response.chunks.emplace_back(reinterpret_cast<const char*>(file.data()) + at, cut - at);
      at = cut;
    }
    response.chunks.emplace_back(reinterpret_cast<const char*>(file.data()) + at, file.size() - at);
    ConsumerHost loaderHost(c(), consumer);
    testing::InMemoryStream stream(response);
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&loaderHost, &stream));
    consumer->bindLoader(loader.get());
    loader->open(ParsedUrl("app:/movie.qpv", nullptr, false), nullptr, 0, 0, 2, true, nullptr, 10);
    if (!headers.empty()) loader->keepResponseHeaders(headers.c_str(), 200);
    EXPECT_TRUE(loader->start());
    stream.play("app:/movie.qpv");
    movies_.push_back(std::make_unique<GCRoot<LoadedMovie>>(c(), m));
    return {m, consumer, loaderHost.events};
  }
  std::unique_ptr<LoadTestHost>& last() { return hosts_.back(); }

  LoadTestHost* host = nullptr;

 private:
  std::vector<std::unique_ptr<LoadTestHost>> hosts_;
  std::vector<std::unique_ptr<GCRoot<LoadedMovie>>> movies_;

 protected:
  void TearDown() override {
    movies_.clear();
    CollectorTest::TearDown();
  }
};

// Frames that place, move, replace and remove, with definitions between.
MovieWriter placements(uint8_t version) {
  MovieWriter w(version);
  w.frameHeader(0, 6400, 0, 4800, 30 << 8, 4).backgroundColor(0x336699);
  w.rectangleShape(1, 0, 200, 0, 200, 0xff0000ff).rectangleShape(2, 0, 100, 0, 100, 0x00ff00ff);
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 1;
  p.name = "box";
  w.placeObject2(p).showFrame();
  w.rectangleShape(3, 0, 50, 0, 50, 0x0000ffff);
  MovieWriter::Placement m;
  m.depth = 1;
  m.move = true;
  TagBody::Matrix at;
  at.tx = 300;
  m.matrix = at;
  MovieWriter::Placement q;
  q.depth = 2;
  q.character = 3;
  q.ratio = 9;
  w.placeObject2(m).placeObject2(q).showFrame();
  w.removeObject2(1).showFrame();
  MovieWriter::Placement r;
  r.depth = 2;
  r.move = true;
  r.character = 2;
  w.placeObject2(r).showFrame().end();
  return w;
}

struct Outcome {
  std::vector<std::string> calls;
  std::string tree;
  int32_t frames = 0;
  int32_t lastComplete = 0;
  std::vector<uint8_t> image;
  bool operator==(const Outcome&) const = default;
};

TEST_F(MovieLoadTest, ThreeBodyFormsInEveryChunkingGiveTheSameMovie) {
  MovieWriter w = placements(13);
  std::mt19937 random(37);
  std::optional<Outcome> reference;
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    const std::vector<uint8_t> file = w.file(form);
    std::vector<std::vector<size_t>> chunkings;
    chunkings.push_back({});  // whole
    std::vector<size_t> bytes;
    for (size_t i = 1; i < file.size(); ++i) bytes.push_back(i);
    chunkings.push_back(bytes);  // one byte at a time
    for (int k = 0; k < 4; ++k) {
      std::vector<size_t> cuts;
      for (size_t at = 0;;) {
        at += 1 + random() % 97;
        if (at >= file.size()) break;
        cuts.push_back(at);
      }
      chunkings.push_back(cuts);
    }
    for (const auto& cuts : chunkings) {
      fresh();
      Load l = load(file, cuts);
      ASSERT_EQ(l.movie->loadStatus(), 0);
      EXPECT_EQ(host->ready, 1);
      EXPECT_FALSE(host->aborted);
      EXPECT_DOUBLE_EQ(host->rate, 30.0);
      EXPECT_EQ(host->width, 320);
      EXPECT_EQ(host->height, 240);
      Outcome o;
      o.lastComplete = l.movie->lastCompleteFrame();
      // Plain bodies start at their header, compressed ones at their first
      // frame: step on to the last frame either way.
      for (int i = 0; i < 8 && l.movie->currentFrame() != 3; ++i) l.movie->advance(1);
      o.calls = host->list.calls;
      o.tree = host->list.tree();
      o.frames = l.movie->currentFrame();
      const uint8_t* image = l.movie->imageData();
      o.image.assign(image, image + l.movie->builder()->declaredLength());
      if (!reference) {
        reference = o;
        EXPECT_EQ(o.frames, 3);
        EXPECT_EQ(o.lastComplete, LoadedMovie::kFramesComplete);
        EXPECT_EQ(o.image, w.image());
        EXPECT_EQ(o.calls.size(), 6u);  // the root, then five changes
      } else {
        EXPECT_TRUE(o == *reference) << "form " << int(form) << ", " << cuts.size() << " cuts";
      }
      EXPECT_EQ(l.events.back(), "onLoadComplete(0)");
    }
  }
}

TEST_F(MovieLoadTest, CompressedRootStartsAtItsFirstCompleteFrame) {
  MovieWriter w(13);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 2).fileAttributes(0).showFrame();
  std::vector<uint8_t> noise(200000);
  std::mt19937 random(5);
  for (uint8_t& b : noise) b = uint8_t(random());
  w.tag(87, TagBody().u16(9).u32(0).bytes(noise)).showFrame().end();
  for (BodyForm form : {BodyForm::kZlib, BodyForm::kLzma, BodyForm::kPlain}) {
    fresh();
    const std::vector<uint8_t> file = w.file(form);
    std::vector<size_t> cuts;
    for (size_t at = 512; at < file.size(); at += 512) cuts.push_back(at);
    Load l = load(file, cuts);
    EXPECT_EQ(host->ready, 1) << int(form);  // once, whatever the chunks
    EXPECT_FALSE(host->readyWhole) << int(form);
    EXPECT_LT(host->readyHeld, 4096) << int(form);
    EXPECT_EQ(l.movie->lastCompleteFrame(), LoadedMovie::kFramesComplete);
  }
}

TEST_F(MovieLoadTest, NosniffAttachmentsAndUnknownContent) {
  const std::vector<uint8_t> file = placements(10).file(BodyForm::kPlain);
  struct Case {
    const char* name;
    std::string headers;
    bool ready;
    bool aborts;
    int16_t status;
  };
  const Case cases[] = {
      {"plain", "", true, false, 0},
      {"nosniff as text/plain", "X-Content-Type-Options: nosniff\r\nContent-Type: text/plain\r\n", false, true, 0},
      {"nosniff as octet-stream", "X-Content-Type-Options: NoSniff\r\nContent-Type: application/octet-stream\r\n",
       false, true, 0},
      {"nosniff as the movie type",
       "X-Content-Type-Options: nosniff\r\nContent-Type: Application/X-Tidewater-Glint\r\n", true, false, 0},
      {"text/plain without nosniff", "Content-Type: text/plain\r\n", true, false, 0},
      {"attachment", "Content-Disposition: Attachment; filename=a.qpv\r\n", false, false, kMovieRefusedAttachment},
  };
  for (const Case& k : cases) {
    fresh();
    Load l = load(file, {40, 80}, k.headers);
    EXPECT_EQ(host->ready, k.ready ? 1 : 0) << k.name;
    EXPECT_EQ(host->aborted, k.aborts) << k.name;
    EXPECT_EQ(l.movie->loadStatus(), k.status) << k.name;
    if (k.status == kMovieRefusedAttachment) {
      EXPECT_EQ(host->attachments, 1);
      EXPECT_EQ(l.events.back(), "onLoadError:LoadNeverCompleted(0)");
      EXPECT_EQ(host->failedRoots.size(), 1u);
    }
  }
  // "<?" text is routed as a movie and fails the header check.
  const std::string xml = "<?xml version=\"1.0\"?><a/>";
  fresh();
  Load l = load(std::vector<uint8_t>(xml.begin(), xml.end()), {});
  EXPECT_EQ(l.consumer->contentKind(), kContentMovie);
  EXPECT_EQ(l.movie->loadStatus(), kMovieNotAMovie);
  EXPECT_EQ(l.events.back(), "onLoadError:LoadNeverCompleted(0)");
}

// Content is sniffed over as many chunks as it takes; what is neither a
// movie nor an image that can be wrapped ends through the loader as a load
// error, never silently: by its kind, or at the end of the load for data
// that never showed one.
TEST_F(MovieLoadTest, ContentIsSniffedAcrossChunksAndOtherKindsFailTheLoad) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<size_t> cuts;
    bool root;
    int32_t kind;
    const char* error;
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "0000";
  const Case cases[] = {
      // Images are wrapped at the end of the load: these headers are junk.
      {"png", png, {}, true, kContentPng, "a PNG image whose header cannot be read"},
      {"png split inside its signature", png, {4, 6}, true, kContentPng, "a PNG image whose header cannot be read"},
      {"jpeg in 1-byte chunks", "\xFF\xD8\xFF\xE0xx", {1, 2, 3, 4}, true, kContentJpeg,
       "a JPEG image whose header cannot be read"},
      {"gif", "GIF89a....", {2}, false, kContentGif, "a GIF image whose header cannot be read"},
      {"jpeg xr", std::string("\x49\x49\xBC\x01", 4) + "...", {}, true, kContentJpegXr,
       "a JPEG XR image whose header cannot be read"},
      {"ktf", "KTF 11....", {}, true, kContentTexture, "a KTF texture whose header cannot be read"},
      {"text at the root", "hello, world", {3, 5}, true, kContentWrappedRoot,
       "unknown content kind (root content that is not a movie is not shown)"},
      {"text elsewhere", "hello, world", {3}, false, kContentMovie, "unknown content kind"},
      {"two bytes", "ab", {}, true, kContentWrappedRoot,
       "unknown content kind (root content that is not a movie is not shown)"},
  };
  for (const Case& k : cases) {
    fresh();
    Load l = load(std::vector<uint8_t>(k.bytes.begin(), k.bytes.end()), k.cuts, "", k.root);
    EXPECT_EQ(l.consumer->contentKind(), k.kind) << k.name;
    EXPECT_EQ(l.movie->loadStatus(), kMovieNotAMovie) << k.name;
    // The root's failure is said once, as its cause; other loads' errors go
    // to the console.
    EXPECT_EQ(k.root ? host->failedRoots : host->errors, std::vector<std::string>{k.error}) << k.name;
    EXPECT_EQ(k.root ? host->errors.size() : host->failedRoots.size(), 0u) << k.name;
    EXPECT_EQ(l.events.back(), "onLoadError:LoadNeverCompleted(0)") << k.name;
    EXPECT_EQ(host->failedRoots.size(), k.root ? 1u : 0u) << k.name;
    EXPECT_EQ(host->ready, 0) << k.name;
  }
  // The sniff buffer takes the announced total first, never more than 1 MB
  // ahead of the data (a length is not data), then grows by the larger of
  // the chunk and a fifth of what it holds.
  struct Growth {
    int64_t announced;
    size_t first, second, afterFirst, afterSecond;
  } growth[] = {
      {100, 5, 200, 100, 205},
      {int64_t(INT32_MAX), 5, 10, 5 + (1u << 20), 5 + (1u << 20)},
      {-1, 5, 3, 5, 8},
  };
  for (const Growth& g : growth) {
    fresh();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, false);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    consumer->setExpectedLength(g.announced);
    const std::vector<uint8_t> text(256, 'z');
    consumer->write(text.data(), g.first);
    EXPECT_EQ(consumer->sniffCapacity(), g.afterFirst) << g.announced;
    consumer->write(text.data(), g.second);
    EXPECT_EQ(consumer->sniffCapacity(), g.afterSecond) << g.announced;
    EXPECT_EQ(consumer->contentKind(), kContentUnknown);
  }
  // Older movies know JPEG images only; movies and "<?" text need 3 bytes.
  struct Row {
    std::string bytes;
    int32_t version, kind;
  } rows[] = {
      {png, 7, kContentUnknown}, {png, 8, kContentPng}, {"\xFF\xD8", 6, kContentJpeg},
      {"GIF87a", 8, kContentGif}, {"GIF88a", 8, kContentUnknown}, {"<?", 10, kContentUnknown},
      {"<?x", 10, kContentMovie}, {"KT", 10, kContentUnknown},
  };
  for (const Row& r : rows)
    EXPECT_EQ(classifyContent(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size(), r.version), r.kind)
        << r.bytes << " at " << r.version;
}

TEST_F(MovieLoadTest, AVersionAcrossSixReencodesTheUrlOnce) {
  for (uint8_t version : {uint8_t(5), uint8_t(10)}) {
    fresh();
    Load l = load(placements(version).file(BodyForm::kPlain), {10});
    EXPECT_EQ(l.movie->fileVersion(), version);
    // From the consumer's earlier version (none, below 6) up to 6 or above
    // re-encodes and marks the record; staying below 6 does nothing.
    EXPECT_EQ(l.consumer->url.converted, version >= 6) << int(version);
    EXPECT_STREQ(l.consumer->url.url.text(), "app:/movie.qpv");
  }
}

// A movie whose data came from another URL than the one asked for is
// marked redirected by the time it is bound; the same URL in another
// spelling is no redirect.
TEST_F(MovieLoadTest, AMovieFromAnotherUrlIsMarkedRedirected) {
  const struct {
    const char* finalUrl;
    bool redirected;
  } rows[] = {{"", false}, {"app:/MOVIE.qpv", false}, {"app:/elsewhere/movie.qpv", true}};
  for (const auto& r : rows) {
    fresh();
    Load l = load(placements(8).file(BodyForm::kPlain), {}, "", false, r.finalUrl);
    EXPECT_EQ(l.movie->redirected(), r.redirected) << r.finalUrl;
  }
}

TEST_F(MovieLoadTest, FrameHeaderWaitsAndRates) {
  // A 30-byte file is parsed once all of it is there; a longer one waits for
  // 35 bytes.
  MovieWriter small(10);
  small.frameHeader(0, 20, 0, 20, 0, 1).tag(77, std::vector<uint8_t>(8, 'a')).showFrame().end();
  std::vector<uint8_t> file = small.file(BodyForm::kPlain);
  ASSERT_EQ(file.size(), 30u);
  LoadedMovie* m = new (c()) LoadedMovie(host);
  GCRoot<LoadedMovie> keep(c(), m);
  auto* consumer = new (c()) MovieLoadConsumer(host, m, true);
  GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
  consumer->write(file.data(), 20);
  EXPECT_FALSE(m->headerParsed());
  consumer->write(file.data() + 20, file.size() - 20);
  EXPECT_TRUE(m->headerParsed());
  EXPECT_DOUBLE_EQ(m->framePeriod(), 1.0);  // rate 0
  EXPECT_EQ(m->lastCompleteFrame(), LoadedMovie::kFramesComplete);

  MovieWriter longer(10);
  longer.frameHeader(0, 2000, 0, 2000, 0x1800, 1).tag(77, std::vector<uint8_t>(40, 'a')).showFrame().end();
  file = longer.file(BodyForm::kPlain);
  LoadedMovie* n = new (c()) LoadedMovie(host);
  GCRoot<LoadedMovie> keepN(c(), n);
  auto* second = new (c()) MovieLoadConsumer(host, n, false);
  GCRoot<MovieLoadConsumer> keepSecond(c(), second);
  second->write(file.data(), 34);
  EXPECT_FALSE(n->headerParsed());
  second->write(file.data() + 34, 1);
  EXPECT_TRUE(n->headerParsed());
  EXPECT_NEAR(n->framePeriod(), 41.667, 0.001);
  EXPECT_EQ(n->lastCompleteFrame(), -1);
  second->write(file.data() + 35, file.size() - 35);
  EXPECT_EQ(n->lastCompleteFrame(), LoadedMovie::kFramesComplete);
}

TEST_F(MovieLoadTest, SizesNearTwoGigabytesEndTheLoadNotTheProcess) {
  const std::vector<uint8_t> file = placements(10).file(BodyForm::kPlain);
  struct Case {
    const char* name;
    LoadTarget target;
    bool deferred;
  };
  for (const Case& k : {Case{"movie path", LoadTarget::kNone, false}, Case{"data path", LoadTarget::kObject, false},
                        Case{"deferred", LoadTarget::kNone, true}}) {
    fresh();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, true, 0, k.target);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    testing::RecordingLoaderHost loaderHost(c());
    testing::InMemoryStream stream({});
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&loaderHost, &stream));
    consumer->bindLoader(loader.get());
    loader->open(ParsedUrl("app:/big.qpv", nullptr, false), nullptr, 0, 0, 2, true, nullptr, 10);
    consumer->write(file.data(), 20);
    if (k.deferred) consumer->setDeferredMode(MovieLoadConsumer::kDeferHold);
    // As if 2^31 - 100 bytes had arrived or were held already.
    if (k.target == LoadTarget::kNone && !k.deferred) consumer->setBytesReceivedForTest(INT32_MAX - 100);
    if (k.target != LoadTarget::kNone || k.deferred) consumer->setHeldForTest(INT32_MAX - 3000);
    if (k.target != LoadTarget::kNone) {
      std::vector<uint8_t> chunk(1000, 0);
      consumer->write(chunk.data(), chunk.size());  // held + chunk + step + 1 passes 2^31 - 1
    } else {
      std::vector<uint8_t> chunk(4000, 0);
      consumer->write(chunk.data(), chunk.size());
    }
    EXPECT_TRUE(consumer->failed) << k.name;
    if (k.target == LoadTarget::kNone) {
      EXPECT_EQ(m->loadStatus(), kMovieOutOfMemory) << k.name;
    }
    EXPECT_TRUE(loader->closed()) << k.name;
    EXPECT_FALSE(host->aborted) << k.name;
    EXPECT_LE(consumer->dataCapacity(), int64_t(INT32_MAX)) << k.name;
    // Said once: as the root's failure when the load ends (this loader
    // never held the consumer, so its end is played here), or (data) as a
    // load error at once.
    if (k.target == LoadTarget::kNone) consumer->finish(false);
    EXPECT_EQ(host->errors.size() + host->failedRoots.size(), 1u) << k.name;
  }
}

TEST_F(MovieLoadTest, DeferredDeliveryHoldsDataAndTheEnd) {
  const std::vector<uint8_t> file = placements(10).file(BodyForm::kPlain);
  LoadedMovie* m = new (c()) LoadedMovie(host);
  GCRoot<LoadedMovie> keep(c(), m);
  auto* consumer = new (c()) MovieLoadConsumer(host, m, true);
  GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
  consumer->setDeferredMode(MovieLoadConsumer::kDeferHold);
  consumer->write(file.data(), file.size());
  consumer->finish(true);
  EXPECT_FALSE(m->headerParsed());
  EXPECT_FALSE(consumer->loaded());
  consumer->releaseDeferred(true);
  EXPECT_TRUE(m->wholeFilePresent());
  EXPECT_TRUE(consumer->loaded());
  EXPECT_EQ(host->ready, 1);
}

// A zlib movie whose first 4096 compressed bytes read as UTF-8 text: a
// stored block whose length bytes are text too, over an ASCII body.
std::vector<uint8_t> textLikeZlibMovie() {
  const uint32_t bodyLength = 0xBDC2;  // LEN C2 BD, NLEN 3D 42
  // A rectangle of 24 x 24 twips (one pixel: a root of none is refused) in
  // bytes below 0x80, 24 fps, 1 frame.
  std::vector<uint8_t> body = {0x38, 0x03, 0x00, 0x0C, 0x00, 0x00, 0x18, 0x01, 0x00};
  while (body.size() + 64 + 4 <= bodyLength) {
    body.push_back(uint8_t(0x40 | 62));  // code 77, 62 bytes
    body.push_back(77 >> 2);
    body.insert(body.end(), 62, 'a');
  }
  while (body.size() + 4 < bodyLength) {
    const size_t n = std::min<size_t>(62, bodyLength - 4 - body.size() - 2);
    body.push_back(uint8_t(0x40 | n));
    body.push_back(77 >> 2);
    body.insert(body.end(), n, 'b');
  }
  body.insert(body.end(), {0x40, 0x00, 0x00, 0x00});  // show frame, end
  EXPECT_EQ(body.size(), bodyLength);
  const uint32_t declared = bodyLength + 8;
  std::vector<uint8_t> file = {'C', 'P', 'Q', 10};
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(declared >> (8 * i)));
  file.insert(file.end(), {0x78, 0x01, 0x01, 0xC2, 0xBD, 0x3D, 0x42});
  file.insert(file.end(), body.begin(), body.end());
  const uint32_t adler = uint32_t(adler32(1, body.data(), uInt(body.size())));
  for (int i = 3; i >= 0; --i) file.push_back(uint8_t(adler >> (8 * i)));
  return file;
}

TEST_F(MovieLoadTest, TextCheckOfZlibBodies) {
  const std::vector<uint8_t> file = textLikeZlibMovie();
  int32_t pending = 0;
  ASSERT_TRUE(isValidUtf8Prefix(file.data(), 4096, &pending));
  // Served as text: the check sees 4096 text bytes and aborts the player.
  Load l = load(file, {1000, 3000, 5000}, "Content-Type: text/plain\r\n");
  EXPECT_TRUE(host->aborted);
  EXPECT_EQ(host->ready, 0);
  // Served as the movie type: never checked; the movie loads and starts.
  fresh();
  l = load(file, {1000, 3000, 5000}, "Content-Type: application/x-tidewater-glint\r\n");
  EXPECT_FALSE(host->aborted);
  EXPECT_EQ(host->ready, 1);
  EXPECT_EQ(l.movie->loadStatus(), 0);
  // An ordinary zlib movie fails the check at its first compressed bytes.
  fresh();
  l = load(placements(10).file(BodyForm::kZlib), {}, "Content-Type: text/plain\r\n");
  EXPECT_FALSE(host->aborted);
  EXPECT_FALSE(l.consumer->textCheckOn());
  EXPECT_EQ(host->ready, 1);
}

TEST_F(MovieLoadTest, Utf8Scanner) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool valid;
    int32_t pending;
  };
  const Case cases[] = {
      {{}, true, 0},
      {{'a', 0xC3, 0xA9}, true, 0},
      {{0xE2, 0x82}, true, 1},
      {{0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}, true, 0},
      {{0x80}, false, 0},
      {{0xC3, 'a'}, false, 1},
      {{0xFE}, false, 0},
  };
  for (const Case& k : cases) {
    int32_t pending = 0;
    EXPECT_EQ(isValidUtf8Prefix(k.bytes.data(), k.bytes.size(), &pending), k.valid) << k.bytes.size();
    EXPECT_EQ(pending, k.pending) << k.bytes.size();
  }
}

TEST_F(MovieLoadTest, HostileMoviesEndCleanly) {
  MovieWriter w = placements(13);
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib}) {
    const std::vector<uint8_t> whole = w.file(form);
    for (size_t cut = 1; cut < whole.size(); cut += (form == BodyForm::kPlain ? 1 : 7)) {
      fresh();
      std::vector<uint8_t> file(whole.begin(), whole.begin() + long(cut));
      Load l = load(file, {cut / 2});
      for (int i = 0; i < 5; ++i) l.movie->advance(1);
      EXPECT_GE(l.movie->loadStatus(), -4);
      EXPECT_LE(l.movie->currentFrame(), 3);
    }
  }
  // Wrong lengths, a huge frame count, absurd depths: a clean status, a
  // playing or aborted player.
  MovieWriter bad(10);
  bad.frameHeader(0, 2000, 0, 2000, 24 << 8, 65535).rectangleShape(1, 0, 20, 0, 20, 0xff0000ff);
  MovieWriter::Placement deep;
  deep.depth = 65535;
  deep.character = 1;
  bad.placeObject2(deep).tagWithLength(26, 90000, true, {1, 2, 3}).showFrame().end();
  fresh();
  Load l = load(bad.file(BodyForm::kPlain), {});
  for (int i = 0; i < 3; ++i) l.movie->advance(1);
  EXPECT_TRUE(host->aborted || l.movie->loadStatus() == 0);
}


// The script Loader's native half as a list of what it was told.
class RecordingLoaderSeam final : public MovieLoaderSeam {
 public:
  void setBytesTotal(int64_t total) override { events.push_back("total " + std::to_string(total)); }
  void addBytesLoaded(int64_t bytes) override { loaded += bytes; }
  void dispatchOpen() override { events.push_back("open"); }
  void refuseAttachment(const char*) override { events.push_back("refuse 2190"); }
  void contentReady(int32_t w, int32_t h) override {
    events.push_back("init " + std::to_string(w) + "x" + std::to_string(h));
  }
  void dispatchComplete() override { events.push_back("complete"); }
  void failWithIOError(int32_t error) override { events.push_back("error " + std::to_string(error)); }
  std::vector<std::string> events;
  int64_t loaded = 0;
};

// A stream may read the rest of a plain movie straight into its image: the
// consumer names the place only where every byte goes there unchanged, and
// bytes written from that place are the image without a copy.
TEST_F(MovieLoadTest, OnlyAPlainMovieNamesThePlaceOfItsNextBytes) {
  const std::vector<uint8_t> plain = placements(13).file(BodyForm::kPlain);
  const std::vector<uint8_t> zlib = placements(13).file(BodyForm::kZlib);
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  struct Case {
    const char* name;
    const std::vector<uint8_t>* file;
    size_t first;  // bytes written before asking
    bool place;
  };
  const Case cases[] = {
      {"plain, after the header", &plain, 40, true},
      {"plain, header incomplete", &plain, 5, false},
      {"unclassified two bytes", &plain, 2, false},
      {"zlib body", &zlib, 40, false},
      {"not a movie", &text, text.size(), false},
  };
  for (const Case& k : cases) {
    fresh();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keepMovie(c(), m);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, true);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    consumer->write(k.file->data(), k.first);
    size_t room = 99;
    std::shared_ptr<void> keep;
    uint8_t* at = consumer->directTarget(&room, &keep);
    EXPECT_EQ(at != nullptr, k.place) << k.name;
    EXPECT_EQ(keep != nullptr, k.place) << k.name;
    if (!at) {
      EXPECT_EQ(room, 0u) << k.name;
      continue;
    }
    MovieDataBuffer* image = m->builder()->imageBuffer();
    EXPECT_EQ(at, image->data() + k.first) << k.name;
    EXPECT_EQ(room, k.file->size() - k.first) << k.name;
    const uint32_t shares = image->shares();  // one of them the place's
    std::memcpy(at, k.file->data() + k.first, room);
    consumer->write(at, room);
    EXPECT_EQ(m->loadStatus(), 0) << k.name;
    EXPECT_TRUE(m->wholeFilePresent()) << k.name;
    EXPECT_EQ(std::vector<uint8_t>(image->data(), image->data() + image->length()), *k.file) << k.name;
    // A full image has no place left.
    EXPECT_EQ(consumer->directTarget(&room, &keep), nullptr) << k.name;
    keep.reset();
    EXPECT_EQ(image->shares(), shares - 1) << k.name;
  }
}

TEST_F(MovieLoadTest, LoaderSeamOfAMovieThatIsNotTheRoot) {
  const std::vector<uint8_t> file = placements(10).file(BodyForm::kZlib);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool error;
    bool open;
    std::vector<std::string> events;
  };
  const std::string total = "total " + std::to_string(file.size());
  const std::string words = "plain words, neither a movie nor an image nor a sound";
  const std::vector<uint8_t> text(words.begin(), words.end());
  const Case cases[] = {
      {"a movie", file, false, true, {"open", total, "init 320x240", "complete"}},
      {"failed after opening", file, true, true, {"open", total, "init 320x240", "error 2036"}},
      {"failed before opening", {}, true, false, {"error 2035"}},
      {"nothing recognised", {}, false, true, {"open", "total 0", "complete", "error 2124"}},
      // Data of no kind that arrived whole: completed, then of no known
      // type, not a load cut short.
      {"data of no kind", text, false, true, {"open", "total " + std::to_string(text.size()), "complete", "error 2124"}},
  };
  for (const Case& k : cases) {
    fresh();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, false);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    RecordingLoaderSeam seam;
    consumer->setLoaderSeam(&seam);
    if (k.open) consumer->setExpectedLength(int64_t(k.bytes.size()));
    for (size_t at = 0; at < k.bytes.size(); at += 30)
      consumer->write(k.bytes.data() + at, std::min<size_t>(30, k.bytes.size() - at));
    consumer->finish(!k.error);
    EXPECT_EQ(seam.events, k.events) << k.name;
    EXPECT_EQ(seam.loaded, int64_t(k.bytes.size())) << k.name;
    EXPECT_EQ(host->ready, 0) << k.name;  // not the root
  }
}

// Producers of generated bytes hand them to the stream handler itself: no
// routing (no sniffing, no attachment check) and no readiness check or
// progress, which stay the caller's.
TEST_F(MovieLoadTest, GeneratedBytesGoStraightToTheStreamHandler) {
  const std::vector<uint8_t> file = placements(13).file(BodyForm::kPlain);
  const std::string text = "<?xml version=\"1.0\"?><a/>";
  struct Case {
    const char* name;
    LoadTarget target;
    std::vector<uint8_t> bytes;
    int16_t status;
    size_t held;
  };
  const Case cases[] = {
      {"a movie", LoadTarget::kNone, file, 0, 0},
      {"text on the movie path", LoadTarget::kNone, {text.begin(), text.end()}, kMovieNotAMovie, 0},
      {"data for an object", LoadTarget::kObject, file, 0, file.size()},
  };
  for (const Case& k : cases) {
    fresh();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, true, 0, k.target);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    MovieStreamHandler& handler = *consumer;
    bool stop = false;
    handler.handleMovieStream(k.bytes.data(), k.bytes.size(), &stop);
    EXPECT_FALSE(stop) << k.name;
    EXPECT_EQ(m->loadStatus(), k.status) << k.name;
    EXPECT_EQ(consumer->heldData().size(), k.held) << k.name;
    EXPECT_EQ(host->ready, 0) << k.name;
    if (k.target != LoadTarget::kNone || k.status != 0) continue;
    EXPECT_EQ(host->width, 320);  // the header was read
    consumer->checkReady();
    EXPECT_EQ(host->ready, 1);
  }
}

// A streamed sound's movie is made before its length is known: its head
// declares a bound, and the end of the load cuts the image to what the
// frames made, so its timeline ends after the last frame that came. The
// owner hears once whether the load made a sound.
TEST_F(MovieLoadTest, AStreamedSoundEndsAfterTheFramesThatCame) {
  // MPEG-1 layer III frames of 417 bytes (128 kbit/s at 44.1 kHz).
  auto frames = [](int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> f(417, uint8_t(i + 1));
      f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = 0x64;
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  };
  std::vector<uint8_t> noise(3000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 7 % 251);
  std::vector<uint8_t> cut = frames(11);
  cut.resize(cut.size() - 200);
  // An ID3v2.4 tag of `size` bytes after its header (synchsafe), filled
  // with `fill`, before 20 frames.
  auto tagged = [&](uint32_t size, size_t fill) {
    std::vector<uint8_t> out = {'I', 'D', '3', 4, 0, 0, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
                                uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
    out.resize(10 + fill, 'a');
    const std::vector<uint8_t> f = frames(20);
    out.insert(out.end(), f.begin(), f.end());
    return out;
  };
  std::vector<uint8_t> cutTag = tagged(2490, 2490);
  cutTag.resize(1510);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool error;  // the connection fails after the bytes
    int32_t frames;
    int told;       // 1 success, 0 failure
    size_t tag = 0;  // the leading tag's bytes kept
  };
  const Case cases[] = {
      {"a whole stream", frames(20), false, 20, 1},
      {"a connection lost inside the 11th frame", cut, true, 10, 0},
      {"bytes with no frame", noise, false, 0, 0},
      {"a tag across three pieces", tagged(2490, 2490), false, 20, 1, 2500},
      {"a tag claiming 2^28 - 1 bytes", tagged(0x0FFFFFFF, 2490), false, 20, 1, 0},
      {"a connection lost inside the tag", cutTag, true, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fresh();
    LoadedMovie* m = new (c()) LoadedMovie(host);
    GCRoot<LoadedMovie> keep(c(), m);
    m->setLibraryMovie(true);
    m->setStreamingSoundLoad(true);
    auto* consumer = new (c()) MovieLoadConsumer(host, m, false, kLoadStreamingSound | kLoadEventSound);
    GCRoot<MovieLoadConsumer> keepConsumer(c(), consumer);
    std::vector<int> heard;
    consumer->setEndNotice([](void* to, MovieLoadConsumer*, bool ok) { static_cast<std::vector<int>*>(to)->push_back(ok); },
                           &heard);
    testing::ScriptedResponse response;
    response.status = 0;
    response.error = k.error;
    for (size_t at = 0; at < k.bytes.size(); at += 1000)
      response.chunks.emplace_back(reinterpret_cast<const char*>(k.bytes.data()) + at,
                                   std::min<size_t>(1000, k.bytes.size() - at));
    ConsumerHost loaderHost(c(), consumer);
    testing::InMemoryStream stream(response);
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&loaderHost, &stream));
    consumer->bindLoader(loader.get());
    loader->open(ParsedUrl("app:/tone.mp3", nullptr, false), nullptr, 0, 0, 2, true, nullptr, 10);
    EXPECT_TRUE(loader->start());
    stream.play("app:/tone.mp3");
    EXPECT_EQ(heard, std::vector<int>{k.told});
    const std::vector<uint8_t>& tag = consumer->leadingId3v2Tag();
    EXPECT_EQ(tag.size(), k.tag);
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), k.bytes.begin()));
    const StreamSoundWrapper* w = consumer->streamSound();
    if (k.frames == 0) {
      EXPECT_TRUE(!w || w->frames() == 0);
      continue;
    }
    ASSERT_TRUE(w);
    EXPECT_EQ(w->frames(), k.frames);
    // The image is whole at what was written (head, blocks, end tag), no
    // more than the bound the head declared for the announced length.
    EXPECT_TRUE(m->wholeFilePresent());
    EXPECT_EQ(m->frameCount(), k.frames);
    EXPECT_EQ(m->lastCompleteFrame(), LoadedMovie::kFramesComplete);
    const MovieImageBuilder* b = m->builder();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->declaredLength(), w->written() + 2);
    EXPECT_EQ(b->imageBuffer()->length(), b->declaredLength());
    EXPECT_LE(b->declaredLength(), StreamSoundWrapper::movieBound(int64_t(k.bytes.size())));
    const uint8_t* image = b->image();
    EXPECT_EQ(int32_t(image[4] | image[5] << 8 | image[6] << 16 | uint32_t(image[7]) << 24), b->declaredLength());
    EXPECT_EQ(image[b->declaredLength() - 2] | image[b->declaredLength() - 1], 0);  // the end tag
  }
}

}  // namespace
}  // namespace tq
