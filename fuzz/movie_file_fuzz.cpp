// Any bytes, in any chunks, through the movie image builder; then every tag
// of what it built through every record reader of the tag stream; then the
// same bytes as a loaded movie whose timeline dispatches its control tags
// frame by frame (every malformed movie ends in the abort state or a wait);
// then the same bytes routed as a load (the stream handler, readiness;
// images and, for sound loads, MP3 data wrapped in generated movies) into
// a timeline that places on a recording display list and seeks back and
// forth. Sound tags start sounds on a sink that checks their bytes, and a
// started stream is pulled by its feeder. Every action record queued meanwhile is delivered as the frame
// step delivers it (initialisation, construction, actions, the deferred
// records in front) to a recording executor; a record's bytes must lie in
// the buffer they were queued from.
//
// Input: byte 0 seeds the chunk sizes (0 feeds the rest whole), the rest is
// the file. Images come from a page heap limited to 64 MB, as in the player,
// so a huge declared length is a refused load rather than a huge allocation.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/jpeg_decoder.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie/file/movie_image.h"
#include "movie/file/tag_stream.h"
#include "player/movie/loading/movie_loading.h"
#include "fuzz_check.h"
#include "player/core/player/action_executor.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_sound.h"

namespace {

void readRecords(tq::MovieDataBuffer* buffer, int32_t body, int32_t end) {
  using namespace tq;
  for (int reader = 0; reader < 12; ++reader) {
    TagStream s;
    s.reset(buffer, body, end);
    SRECT rect;
    MATRIX matrix;
    TagColorTransform transform;
    TagColorChannels channels;
    uint8_t bytes[64];
    switch (reader) {
      case 0: s.readRect(rect); break;
      case 1: s.readMatrix(matrix); break;
      case 2: s.readMatrixInTag(matrix); break;
      case 3: s.readColorTransform(transform, true); break;
      case 4: s.readColorTransformInTag(transform, false); break;
      case 5: s.readString(); s.copyString(); s.skipString(); break;
      case 6: s.readColor(true); s.readColor(false); s.readColorChannels(channels, true); break;
      case 7:
        for (int w = 0; w <= 33; ++w) s.readSignedBits(w);
        s.returnUnusedBytes();
        break;
      case 8: s.readU8(); s.readU16(); s.readU32(); break;
      case 9: s.readBytes(bytes, sizeof bytes); s.skip(end - body); break;
      case 10: {
        // Nested tags, as sprites hold them.
        for (int i = 0; i < 64; ++i) {
          int32_t length;
          int code = s.readTagHeader(end, &length);
          if (code < 0) break;
          s.setPosition(s.tagEnd());
          if (code == 0) break;
        }
        break;
      }
      case 11:
        s.readRect(rect);
        s.readMatrix(matrix);
        s.readColorTransform(transform, true);
        s.readString();
        break;
    }
  }
}

// The mixer as the timeline sees it: every sound definition started and
// every stream block fed must lie in the movie's image.
class FuzzSoundSink final : public tq::TimelineSoundSink {
 public:
  bool soundOutputAvailable() override { return true; }
  void startEventSound(tq::TimelineThread&, const tq::CharacterDef& d, const tq::SoundStartInfo& s) override {
    inImage(d.data, d.dataLength);
    tq::fuzz::check(s.envelopeCount >= 0 && s.envelopeCount <= 8);
  }
  tq::TimelineStreamChannel* startStreamChannel(tq::TimelineThread&, const tq::SoundStreamState&, int64_t start) override {
    tq::fuzz::check(start >= 0);
    return reinterpret_cast<tq::TimelineStreamChannel*>(&channel_);
  }
  void stopStreamChannel(tq::TimelineStreamChannel*) override {}
  void streamBlock(tq::TimelineStreamChannel*, const tq::StreamSoundBlock& b) override { inImage(b.data, b.length); }
  const uint8_t* lo = nullptr;
  const uint8_t* hi = nullptr;

 private:
  void inImage(const uint8_t* p, int32_t n) {
    if (n == 0) return;
    tq::fuzz::check(lo && p >= lo && n > 0 && n <= hi - p);
  }
  int channel_ = 0;
};

// The player's side of the timeline, as far as dispatch needs it.
class FuzzHost final : public tq::TimelineHost {
 public:
  explicit FuzzHost(tq::Collector* c) : c_(c) {}
  tq::TimelineSoundSink* soundSink() override { return &sound; }
  FuzzSoundSink sound;
  tq::Collector* timelineCollector() override { return c_; }
  tq::ObjectArray<tq::TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = true; }
  bool isAborting() const override { return aborted; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}
  // Action lists and a bound scope, so action blocks and clip events queue.
  tq::ActionList* actionList(tq::ActionListKind kind) override {
    auto& root = lists_[int(kind)];
    if (!root) root = std::make_unique<tq::GCRoot<tq::ActionList>>(c_, new (c_) tq::ActionList());
    return root->get();
  }
  const void* scriptScopeOf(tq::TimelineThread&) override { return &scope_; }
  uint32_t scriptEventMask(tq::TimelineThread&) override { return 0xffffffffu; }
  // Debugger and telemetry seams on, the movie as the root (or not, by the
  // seed), and the image layer's real shared JPEG tables.
  tq::LoadedMovie* rootMovie() override { return root; }
  bool telemetryActive() override { return true; }
  bool debuggerAllowed() override { return true; }
  std::unique_ptr<tq::MovieJpegTables> makeJpegTables() override {
    return std::make_unique<tq::SharedJpegTables>(&decodeHost_);
  }
  bool aborted = false;
  tq::LoadedMovie* root = nullptr;

  // The frame step's delivery: every record, in the lists' order; a
  // record's bytes inside [lo, hi) or [lo2, hi2) (the image, the raw input).
  void deliverAll(const uint8_t* lo, const uint8_t* hi, const uint8_t* lo2, const uint8_t* hi2) {
    using namespace tq;
    actionList(ActionListKind::kActions)->prependList(*actionList(ActionListKind::kDeferred));
    for (ActionListKind k : {ActionListKind::kInit, ActionListKind::kConstruct, ActionListKind::kActions}) {
      while (QueuedAction* r = actionList(k)->popFront()) {
        if (r->neutralised) continue;
        if (r->data) {
          const bool inImage = r->data >= lo && r->data <= hi && r->length >= 0 && r->length <= hi - r->data;
          const bool inInput = r->data >= lo2 && r->data <= hi2 && r->length >= 0 && r->length <= hi2 - r->data;
          fuzz::check(inImage || inInput);
        }
        ActionRun run;
        run.list = ActionSource(int(k));
        run.event = r->event;
        run.offset = r->offset;
        run.length = r->length;
        executor.run(run);
      }
    }
  }
  tq::RecordingActionExecutor executor{1024};

 private:
  tq::Collector* c_;
  std::unique_ptr<tq::GCRoot<tq::ActionList>> lists_[4];
  int scope_ = 0;
  tq::ObjectArray<tq::TimelineThread> timelines_;
  tq::FixedImageDecodeHost decodeHost_{256, 256, 10};
};

tq::Collector* fuzzCollector();

// A load's player: a display list that records, the load host.
class LoadHost final : public tq::TimelineHost, public tq::MovieLoadHost {
 public:
  explicit LoadHost(tq::Collector* c) : c_(c) {}
  tq::Collector* timelineCollector() override { return c_; }
  tq::ObjectArray<tq::TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = true; }
  bool isAborting() const override { return aborted; }
  bool playerAborting() const override { return aborted; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}
  tq::DisplayListOps* displayList() override { return &list; }
  bool aborted = false;
  tq::testing::RecordingDisplayList list;

 private:
  tq::Collector* c_;
  tq::ObjectArray<tq::TimelineThread> timelines_;
};

void loadAndSeek(const uint8_t* data, size_t size, uint32_t seed) {
  using namespace tq;
  Collector* collector = fuzzCollector();
  LoadHost host(collector);
  LoadedMovie* movie = new (collector) LoadedMovie(&host);
  // Some runs are sound loads, so MP3-like data is wrapped as an event or
  // a streaming sound (images are wrapped on every run).
  const uint32_t flags = (seed & 0x60) == 0x60 ? kLoadStreamingSound : (seed & 0x60) == 0x40 ? kLoadEventSound : 0;
  auto* consumer = new (collector) MovieLoadConsumer(&host, movie, flags == 0, flags);
  size_t at = 0;
  uint32_t s = seed | 1;
  while (at < size && !consumer->failed) {
    s = s * 1103515245u + 12345u;
    size_t n = std::min<size_t>(size - at, 1 + (s >> 16) % 211);
    consumer->receiveData(data + at, n, false);
    at += n;
  }
  consumer->loadEnded(true);
  for (int i = 0; i < 256 && !host.aborted; ++i) {
    s = s * 1103515245u + 12345u;
    switch ((s >> 16) % 8) {
      case 0: movie->seekFrame(int32_t((s >> 20) % 64), true); break;
      case 1: movie->gotoFrameAndStop(int32_t((s >> 20) % 64) - 2); break;
      case 2: movie->play((s & 0x100) != 0); break;
      case 3: movie->findFrameLabel("a", 0, s & 1); movie->frameLabelAt(int32_t((s >> 20) % 8)); break;
      default: movie->advance(1); break;
    }
  }
  movie->destroy();
  gcDelete(consumer);
  gcDelete(movie);
}

tq::Collector* fuzzCollector() {
  using namespace tq;
  static Collector* collector = [] {
    if (!processHeap()) {
      HeapConfig config;
      config.initialSize = 64;
      config.heapLimit = 16384;
      heapInit(config);
    }
    return new Collector(CollectorConfig());
  }();
  static CollectorEnterScope scope(collector);
  return collector;
}

void dispatchMovie(const uint8_t* data, size_t size, uint32_t seed) {
  using namespace tq;
  Collector* collector = fuzzCollector();
  FuzzHost host(collector);
  LoadedMovie* movie = new (collector) LoadedMovie(&host);
  if (seed & 0x80) host.root = movie;
  size_t at = 0;
  while (at < size && movie->loadStatus() == 0) {
    size_t n = size - at;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<size_t>(n, 1 + (seed >> 16) % 97);
    }
    movie->receiveWhole(data + at, n);
    at += n;
  }
  MovieDataBuffer* buffer = movie->builder() ? movie->builder()->imageBuffer() : nullptr;
  const uint8_t* image = buffer ? buffer->data() : nullptr;
  const uint8_t* imageEnd = buffer ? buffer->data() + buffer->length() : nullptr;
  host.sound.lo = image;
  host.sound.hi = imageEnd;
  // Frames as they arrive, as the frame driver would advance them, each
  // followed by the delivery of what it queued and, while a stream plays,
  // two pulls of its feeder.
  for (int i = 0; i < 4096 && !host.aborted && (i < 64 || (movie->flags() & kTimelinePlaying)); ++i) {
    movie->advance(1);
    for (int pull = 0; pull < 2 && movie->soundState() && movie->soundState()->channel; ++pull)
      feedStreamSound(*movie);
    host.deliverAll(image, imageEnd, data, data + size);
  }
  // The same bytes as clip-action data of a placed sprite.
  if (movie->clipActions().attach(data, int32_t(size), 0, int(seed & 15), &host)) {
    for (uint32_t bit = 1; bit <= 0x200000 && !host.aborted; bit <<= 1)
      movie->deliverClipEvent(bit, uint8_t(seed >> 8), false, (bit & 1) != 0, nullptr);
  }
  host.deliverAll(image, imageEnd, data, data + size);
  movie->destroy();
  gcDelete(movie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0];
  data += 1;
  size -= 1;
  static tq::CollectorHeap* heap = [] {
    tq::HeapConfig config;
    config.initialSize = 64;
    config.heapLimit = 16384;
    return new tq::CollectorHeap(config);
  }();
  tq::MovieImageBuilder builder(heap);
  size_t at = 0;
  while (at < size && builder.status() == 0) {
    size_t n = size - at;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<size_t>(n, 1 + (seed >> 16) % 97);
    }
    builder.feed(data + at, n);
    at += n;
  }
  dispatchMovie(data, size, data[-1]);
  loadAndSeek(data, size, data[-1]);
  tq::MovieDataBuffer* image = builder.imageBuffer();
  if (!image) return 0;
  tq::TagStream tags;
  tags.reset(image, tq::MovieImageBuilder::kHeaderBytes, -1);
  tq::SRECT frame;
  tags.readRect(frame);
  tags.skip(4);
  for (int i = 0; i < 4096; ++i) {
    int32_t length = 0;
    int code = tags.readTagHeader(builder.bytesHeld(), &length);
    if (code < 0) break;
    readRecords(image, tags.position(), tags.tagEnd());
    tags.setPosition(tags.tagEnd());
    if (code == 0) break;
  }
  return 0;
}
