// Script blocks (72, 82) and symbol classes (76) of a frame, decoded when
// the frame's show-frame tag is reached. Blocks are never run as bytecode:
// a stub names a precompiled record, which the host's script layer loads;
// real bytecode is only reported.
#include <cstring>

#include "movie/file/tag_stream.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"

namespace tq {

namespace {

constexpr int kBlockTag = 72;
constexpr int kSymbolClassTag = 76;
constexpr int kNamedBlockTag = 82;
constexpr uint32_t kLazyInitialize = 1;

// A NUL-terminated text inside [position, tagEnd): its length, and the
// position moved past the NUL; -1 when no NUL lies inside the tag.
int32_t boundedText(TagStream& s, const uint8_t* data, const char** text) {
  int32_t start = s.position(), end = s.tagEnd();
  if (start < 0 || start >= end || end > s.bufferLength()) return -1;
  const void* nul = std::memchr(data + start, 0, size_t(end - start));
  if (!nul) return -1;
  int32_t length = int32_t(static_cast<const uint8_t*>(nul) - (data + start));
  *text = reinterpret_cast<const char*>(data + start);
  s.setPosition(start + length + 1);
  return length;
}

// Walks the frame's tags from its mark up to the show-frame (or end, or an
// incomplete or corrupt header), calling `each(code, stream)` for each tag
// not decoded yet among `codes`; the tag is marked decoded first. `each`
// answers false to end the walk.
template <class F>
void walkFrame(TimelineThread& t, std::initializer_list<int> codes, F each) {
  TagStream s;
  s.reset(t.stream().buffer(), t.scriptBlockStart(), -1);
  for (;;) {
    int code = s.readTagHeader(t.dataEnd());
    if (code <= 1) return;
    bool wanted = false;
    for (int c : codes) wanted |= c == code;
    if (wanted && !t.blockDecoded(s.tagStart())) {
      t.markBlockDecoded(s.tagStart());
      if (!each(code, s)) return;
    }
    s.setPosition(s.tagEnd());
  }
}

void decodeFrameBlocks(TimelineThread& t);

}  // namespace

void decodeScriptBlocks(TimelineThread& t) {
  TimelineHost* host = t.host();
  LoadedMovie* movie = t.movie();
  if (t.scriptBlockStart() == -1) return;
  if (!host || !movie || !movie->script3() || !t.stream().buffer() || !host->scriptBlocksEnabled(t)) {
    t.setScriptBlockStart(-1);
    return;
  }
  // The sampler's pseudo frame holds the decoding, the profiler's span
  // inside it; both close on the way out of a script exception too.
  host->inSamplerFrame("[abc-decode]", [](void* c) { decodeFrameBlocks(*static_cast<TimelineThread*>(c)); }, &t);
}

namespace {

void decodeFrameBlocks(TimelineThread& t) {
  TimelineHost* host = t.host();
  const uint8_t* data = t.stream().buffer()->data();
  // The profiler's span over the frame's decoding.
  struct DecodeSpan {
    TimelineHost* host;
    bool open;
    uint64_t start;
    ~DecodeSpan() {
      if (open) host->telemetrySpanClose(".player.abcdecode", start);
    }
  } span{host, host->telemetryActive(), 0};
  if (span.open) span.start = host->telemetrySpanOpen();

  // Every block of the frame before any binding.
  bool loaded = false;
  walkFrame(t, {kBlockTag, kNamedBlockTag}, [&](int code, TagStream& s) {
    uint32_t flags = 0;
    if (code == kNamedBlockTag) {
      if (s.tagEnd() - s.position() < 4) return true;  // no flags word: nothing to load
      flags = s.readU32();
      const char* name = nullptr;
      if (boundedText(s, data, &name) < 0) return true;
    }
    int32_t length = s.tagEnd() - s.position();
    const uint8_t* block = data + s.position();
    // Four bytes with a first word other than 0 are bytecode. Shorter
    // blocks (1 to 3 bytes) are neither: they load as an empty block does.
    uint32_t word = 0;
    if (length >= 4) std::memcpy(&word, block, 4);
    if (length >= 4 && word != 0) {
      host->uncompiledScriptBlock(t);
    } else {
      host->loadScriptBlock(t, block, uint32_t(length), code == kBlockTag || !(flags & kLazyInitialize));
      loaded = true;
    }
    return !host->isAborting();
  });
  // A replayed frame loaded nothing: nothing is run or bound again.
  if (loaded && !host->isAborting()) host->runQueuedScripts(t);

  // Then the symbol classes.
  bool allBound = true, readError = false, bound = false;
  if (!host->isAborting())
    walkFrame(t, {kSymbolClassTag}, [&](int, TagStream& s) {
      bound = true;
      if (s.tagEnd() - s.position() < 2) {
        readError = true;
        return false;
      }
      uint16_t count = s.readU16();
      for (uint16_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        int32_t length = -1;
        if (s.tagEnd() - s.position() >= 2) {
          uint16_t id = s.readU16();
          length = boundedText(s, data, &name);
          if (length >= 0) {
            allBound &= host->bindSymbolClass(t, id, name, uint32_t(length));
            if (host->isAborting()) return false;
            continue;
          }
        }
        readError = true;
        return false;
      }
      return true;
    });
  if (readError) host->abortPlayer();
  else if (bound && allBound && !host->isAborting()) host->completeSymbolBindings(t);
  t.setScriptBlockStart(-1);
}

}  // namespace

}  // namespace tq
