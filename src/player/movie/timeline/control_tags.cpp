// The tag dispatcher of a timeline: definition pass, control pass, and the
// inline control handlers (background colour, frame label, script limits,
// file attributes, debug identifier, enable debugger, enable telemetry, tab
// index); placements are in placement_tags.cpp. Codes whose handlers belong
// to layers not written yet
// are read over: the stream always moves to the tag's end, whatever the
// handler read, and a set error flag becomes the player's abort state.
#include <cstring>

#include "player/movie/timeline/definition_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_sound.h"

namespace tq {
namespace {

constexpr int32_t kMaxTimeoutMs = 60000;

// What dispatch does with a code, from one table lookup: with random
// codes a chain of range tests mispredicts several times a tag, one
// indexed switch once.
enum TagClass : uint8_t {
  kOtherTag = 0,  // read over (handlers of layers not written yet)
  kDefinitionTag,
  kShapeTag,
  kSpriteTag,
  kScriptLimitsTag,
  kFileAttributesTag,
  kShowFrameTag,
  kBackgroundTag,
  kLabelTag,
  kVideoFrameTag,
  kActionTag,
  kInitActionsTag,
  kScriptBlockTag,
  kDebugIdentityTag,
  kEnableDebuggerTag,
  kEnableTelemetryTag,
  kTabIndexTag,
  kPlace1Tag,
  kPlaceTag,
  kRemoveTag,
  kPlaceImageTag,
  kStartSoundTag,
  kStartSoundByClassTag,
  kStreamHeadTag,
  kStreamBlockTag,
  kEndTag,
};

// Every code a header can carry (10 bits): the lookup needs no range test.
constexpr int kTagCodes = 1024;

struct TagClassTable {
  uint8_t classes[kTagCodes] = {};
  constexpr TagClassTable() {
    for (int code : {2, 3, 6, 7, 8, 10, 11, 13, 14, 17, 20, 21, 22, 23, 32, 33, 34, 35, 36, 37, 39, 46, 48,
                     56, 57, 60, 62, 67, 68, 71, 73, 74, 75, 78, 80, 81, 83, 84, 85, 86, 87, 90, 91, 254})
      classes[code] = kDefinitionTag;
    // Definition-pass codes handled here: they need the timeline and host.
    classes[63] = kDebugIdentityTag;
    classes[64] = kEnableDebuggerTag;
    classes[93] = kEnableTelemetryTag;
    classes[65] = kScriptLimitsTag;
    classes[69] = kFileAttributesTag;
    classes[1] = kShowFrameTag;
    classes[9] = kBackgroundTag;
    classes[43] = kLabelTag;
    classes[61] = kVideoFrameTag;
    classes[12] = kActionTag;
    classes[59] = kInitActionsTag;
    classes[72] = classes[76] = classes[82] = kScriptBlockTag;
    classes[66] = kTabIndexTag;
    classes[4] = kPlace1Tag;
    classes[26] = classes[70] = classes[94] = kPlaceTag;
    classes[5] = classes[28] = kRemoveTag;
    classes[85] = kPlaceImageTag;
    classes[15] = kStartSoundTag;
    classes[89] = kStartSoundByClassTag;
    classes[18] = classes[45] = kStreamHeadTag;
    classes[19] = kStreamBlockTag;
    classes[0] = kEndTag;
    classes[2] = classes[22] = classes[32] = classes[83] = kShapeTag;
    classes[39] = kSpriteTag;
    classes[1022] = kDefinitionTag;
  }
};
constexpr TagClassTable kTagClasses;

// `code`: from a header (0 to 1023).
TagClass tagClassOf(int code) { return TagClass(kTagClasses.classes[unsigned(code) % kTagCodes]); }

// Script limits (65): recursion depth and timeout; a short tag gives depth 0
// and the default timeout.
void scriptLimits(TimelineThread& t, TagStream& s) {
  if (s.tagEnd() - s.position() < 4) {
    t.host()->setScriptLimits(0, 0);
    return;
  }
  int32_t depth = s.readU16();
  int32_t seconds = s.readU16();
  int32_t ms = seconds * 1000;
  t.host()->setScriptLimits(depth, ms > kMaxTimeoutMs ? kMaxTimeoutMs : ms);
}

// Debug identifier (63): 16 bytes become the movie's debug identity.
void debugIdentifier(TimelineThread& t, LoadedMovie& movie, TagStream& s) {
  if (s.tagEnd() - s.position() < 16 || s.tagEnd() > s.bufferLength()) {
    s.setError();
    return;
  }
  const uint8_t* id = s.buffer()->data() + s.position();
  movie.setDebugIdentity(id);
  TimelineHost* host = t.host();
  host->debugIdentity(movie, movie.debugIdentity());
  // Script-3 movies carry their lines in their script blocks; only a
  // script-2 movie has a debug file, unless the player debugs script 3.
  if (!movie.script3() && host->debuggerKind != 1 && movie.takeDebugFileRequest()) host->debugFileWanted(movie);
}

// Enable debugger (64): the first tag decides the player's debugger kind
// (the movie's script flag); later tags act only for that kind. The
// password digest text ends at a NUL that must lie inside the tag.
void enableDebugger(TimelineThread& t, LoadedMovie& movie, TagStream& s) {
  TimelineHost* host = t.host();
  const int32_t kind = movie.script3() ? 1 : 0;
  if (host->debuggerKind == 2)
    host->debuggerKind = kind;
  else if (host->debuggerKind != kind)
    return;
  s.readU16();  // reserved
  const int32_t start = s.position();
  const int32_t end = s.tagEnd();
  if (s.hasError() || start > end || end > s.bufferLength()) {
    s.setError();
    return;
  }
  if (host->telemetryActive()) host->telemetryMetric(".qpv.debug", 1);
  const uint8_t* text = s.buffer()->data() + start;
  const void* nul = std::memchr(text, 0, size_t(end - start));
  if (!nul) {
    s.setError();
    return;
  }
  LoadedMovie* root = host->rootMovie();
  const bool forRoot = root && (&t == root || root->script3());
  if (forRoot && host->debuggerAllowed())
    host->debuggerPassword(reinterpret_cast<const char*>(text), uint32_t(static_cast<const uint8_t*>(nul) - text));
  if (kind == 0 && movie.takeDebugFileRequest()) host->debugFileWanted(movie);
}

// Enable telemetry (93): only the root movie's counts. After the reserved
// field, no data means no password and exactly 32 bytes a digest; any
// other length leaves the tag without effect.
void enableTelemetry(TimelineThread& t, TagStream& s) {
  TimelineHost* host = t.host();
  if (&t != host->rootMovie()) {
    if (host->telemetryActive())
      host->telemetryTextMetric(".tlm.detailedMetrics.error", "EnableTelemetry tag on child QPV was ignored");
    return;
  }
  const int32_t rest = s.tagEnd() - s.position() - 2;
  if (rest != 0 && rest != 32) return;
  if (s.tagEnd() > s.bufferLength()) {
    s.setError();
    return;
  }
  s.readU16();  // reserved
  host->telemetryPassword(rest == 32 ? s.buffer()->data() + s.position() : nullptr);
}

// Tab index (66): a depth and a tab index, both 16 bits, inside the tag.
void tabIndex(TimelineThread& t, TagStream& s) {
  if (s.tagEnd() - s.position() < 4) {
    s.setError();
    return;
  }
  uint16_t depth = s.readU16();
  uint16_t index = s.readU16();
  if (!s.hasError()) t.host()->setTabIndexAtDepth(t, depth, index);
}

void fileAttributes(TimelineThread& t, LoadedMovie& movie) {
  if (movie.attributes() & 0xC000u)
    movie.setWaitByte(t.host()->attributeWaitDecision(movie.attributes()));
}

// Frame label (43): the text up to its NUL, which must lie inside the tag.
void frameLabel(TimelineThread& t, TagStream& s) {
  int32_t start = s.position();
  int32_t end = s.tagEnd();
  const uint8_t* data = s.buffer() ? s.buffer()->data() : nullptr;
  if (!data || start < 0 || end > s.bufferLength() || start >= end) {
    s.setError();
    return;
  }
  const void* nul = std::memchr(data + start, 0, size_t(end - start));
  if (!nul) {
    s.setError();
    return;
  }
  const char* text = reinterpret_cast<const char*>(data + start);
  t.setFrameLabel(text, uint32_t(static_cast<const uint8_t*>(nul) - (data + start)));
}

void backgroundColor(TimelineThread& t, TagStream& s) {
  uint32_t rgb = s.readColor(false);
  if (!s.hasError()) t.host()->setStageBackground(rgb | 0xff000000u, 1);
}

// Action block (12): the tag body is queued on the actions list.
void actionBlock(TimelineThread& t, TagStream& s) {
  if (s.tagEnd() < s.position() || s.tagEnd() > s.bufferLength()) {
    s.setError();
    return;
  }
  TimelineHost* host = t.host();
  queueActionBlock(host->actionList(ActionListKind::kActions), host,
                   s.buffer()->data() + s.position(), s.position(), &t, -1, nullptr, nullptr,
                   s.tagEnd() - s.position(), nullptr);
}

// Initialisation actions (59): once per sprite, on the initialisation list.
void initActions(TimelineThread& t, LoadedMovie& movie, TagStream& s) {
  CharacterDef* d = movie.findCharacterById(s.readU16());
  if (s.hasError() || !d || d->kind != kCharSprite || d->initActionsDone) return;
  if (s.tagEnd() < s.position()) {
    s.setError();
    return;
  }
  TimelineHost* host = t.host();
  queueActionBlock(host->actionList(ActionListKind::kInit), host,
                   s.buffer()->data() + s.position(), s.position(), &t, -1, nullptr, nullptr,
                   s.tagEnd() - s.position(), nullptr);
  d->initActionsDone = true;
}

void showFrame(TimelineThread& t, bool replay) {
  decodeScriptBlocks(t);
  t.setCurrentFrame(t.currentFrame() + 1);
  if (!replay && t.host() && !t.host()->isAborting()) t.host()->frameShown(t);
}

// The rare ends of a tag, out of the dispatch loop (their strings would
// give every tag a heavier frame).
[[gnu::cold, gnu::noinline]] int badTagHeader(TimelineHost* host, const TagStream& s) {
  host->abortPlayerBecause(tagOverrunText(s.tagStart()));
  return kDispatchBadHeader;
}

[[gnu::cold, gnu::noinline]] void damagedTag(TimelineHost* host, int code, int32_t start) {
  host->abortPlayerBecause("a damaged tag " + std::to_string(code) + " at offset " + std::to_string(start));
}

void endTag(TimelineThread& t, TimelineHost* host) {
  host->stopEmbeddedVideos(t);
  t.setFlags(t.flags() | kTimelineEnded);
}

// The definition pass's classes: the same for every movie, a library's too.
constexpr bool movieWideTag(TagClass kind) {
  switch (kind) {
    case kEndTag:
    case kDefinitionTag:
    case kShapeTag:
    case kSpriteTag:
    case kPlaceImageTag:
    case kScriptLimitsTag:
    case kFileAttributesTag:
    case kDebugIdentityTag:
    case kEnableDebuggerTag:
    case kEnableTelemetryTag:
      return true;
    default:
      return false;
  }
}

// Every class, one indexed switch: inline in runToFrame's loop, where a
// large movie runs it once per tag.
[[gnu::always_inline]] inline void anyTag(TimelineThread& t, LoadedMovie* movie, TimelineHost* host, TagStream& s,
                                          int code, TagClass kind) {
  switch (kind) {
    // Codes whose handlers belong to layers not written yet are read over.
    case kOtherTag: break;
    case kEndTag: endTag(t, host); break;
    case kDefinitionTag: dispatchDefinitionTag(*movie, s, code); break;
    case kShapeTag: shapeDefinitionTag(*movie, s, code); break;
    case kSpriteTag: spriteDefinitionTag(*movie, s); break;
    case kPlaceImageTag: placeImageTag(t, s); break;
    case kScriptLimitsTag: scriptLimits(t, s); break;
    case kFileAttributesTag: fileAttributes(t, *movie); break;
    case kDebugIdentityTag: debugIdentifier(t, *movie, s); break;
    case kEnableDebuggerTag: enableDebugger(t, *movie, s); break;
    case kEnableTelemetryTag: enableTelemetry(t, s); break;
    case kShowFrameTag: showFrame(t, (t.flags() & kTimelineSilent) != 0); break;
    case kBackgroundTag: backgroundColor(t, s); break;
    case kLabelTag: frameLabel(t, s); break;
    case kVideoFrameTag: videoFrameTag(*movie, s); break;
    case kActionTag: actionBlock(t, s); break;
    case kInitActionsTag: initActions(t, *movie, s); break;
    case kTabIndexTag: tabIndex(t, s); break;
    case kPlace1Tag: placeObject1Tag(t, s); break;
    case kPlaceTag: placeObjectTag(t, s, code == 26 ? 2 : code == 70 ? 3 : 4); break;
    case kRemoveTag: removeObjectTag(t, s, code); break;
    case kScriptBlockTag:
      if (t.scriptBlockStart() == -1) t.setScriptBlockStart(s.tagStart());
      break;
    case kStartSoundTag: startSoundTag(t, s); break;
    case kStartSoundByClassTag: startSoundByClassTag(t, s); break;
    case kStreamHeadTag: soundStreamHeadTag(t, s, code); break;
    case kStreamBlockTag: soundStreamBlockTag(t, s); break;
  }
}

// A library movie's tag: its own timeline notes where its script blocks
// start and skips them, unless it streams sound.
[[gnu::noinline]] void libraryTag(TimelineThread& t, LoadedMovie* movie, TimelineHost* host, TagStream& s,
                                  int code, TagClass kind) {
  if (!movieWideTag(kind)) {
    if (kind == kScriptBlockTag && t.scriptBlockStart() == -1) t.setScriptBlockStart(s.tagStart());
    if (&t == movie && !movie->streamingSoundLoad()) return;
  }
  anyTag(t, movie, host, s, code, kind);
}

// How the dispatcher asks whether the player aborts: the host's word
// itself (a load, where the host keeps one), else its virtual test.
struct AbortWordTest {
  const std::atomic<uint8_t>* word;
  bool operator()(const TimelineHost*) const { return word->load() != 0; }
};
struct AbortCallTest {
  bool operator()(const TimelineHost* host) const { return host->isAborting(); }
};

// One tag of a timeline whose movie and host are there (they stay while
// it runs: runToFrame's loop tests them once). `abortChecked`: the caller
// has just seen the player not aborting (runToFrame's loop: the previous
// tag ended with that test). Inline in that loop: a large movie runs it
// once per tag, so every class of a movie that is not a library is one
// indexed switch, and the abort test after the tag a load where it can be.
template <class AbortTest>
[[gnu::always_inline]] inline int dispatchTagOf(TimelineThread& t, LoadedMovie* movie, TimelineHost* host,
                                                bool abortChecked, AbortTest aborting) {
  if (t.flags() & kTimelineEnded) return kDispatchEnded;
  if (movie->waitByte()) return kDispatchWait;
  if (!abortChecked && aborting(host)) return kDispatchAborted;
  // Until an import's source has loaded and bound, the tags after the
  // import wait (a streaming sound goes on).
  if (movie->importPending() && !movie->streamingSoundLoad()) [[unlikely]] {
    if (!(t.flags() & kTimelinePlaying)) t.setFlags(t.flags() | kTimelineStoppedForData);
    return kDispatchWait;
  }

  TagStream& s = t.stream();
  int code = s.readTagHeader(t.dataEnd());
  if (code < 0) [[unlikely]] {
    if (code == -2) return badTagHeader(host, s);
    if (!(t.flags() & kTimelinePlaying)) t.setFlags(t.flags() | kTimelineStoppedForData);
    return kDispatchWait;
  }
  // The next header is a cache miss on a large movie: ask for it now, so the
  // fetch overlaps this tag's work (a prefetch never faults, so the end of
  // the data needs no test; the address is formed as an integer).
  const uintptr_t next = reinterpret_cast<uintptr_t>(s.buffer()->data()) + uintptr_t(s.tagEnd());
  __builtin_prefetch(reinterpret_cast<const void*>(next));
  __builtin_prefetch(reinterpret_cast<const void*>(next + 64));  // its first fields
  const TagClass kind = tagClassOf(code);
  if (movie->libraryMovie()) [[unlikely]] {
    libraryTag(t, movie, host, s, code, kind);
  } else {
    anyTag(t, movie, host, s, code, kind);
  }
  s.setPosition(s.tagEnd());
  if (s.hasError()) [[unlikely]] damagedTag(host, code, s.tagStart());
  if (aborting(host)) [[unlikely]] {
    t.setStatus(kDispatchAborted);
    return kDispatchAborted;
  }
  return t.status();
}

// One tag (an ended timeline says so before a missing movie or host).
int dispatchTag(TimelineThread& t, bool abortChecked) {
  LoadedMovie* movie = t.movie();
  TimelineHost* host = t.host();
  if (!movie || !host) return (t.flags() & kTimelineEnded) ? kDispatchEnded : -3;
  return dispatchTagOf(t, movie, host, abortChecked, AbortCallTest{});
}

// Each tag that answers 0 ended with the abort test, so the next one need
// not repeat it.
template <class AbortTest>
int runTags(TimelineThread& t, LoadedMovie* movie, TimelineHost* host, int32_t frame, AbortTest aborting) {
  int r = 0;
  while (t.currentFrame() < frame) {
    r = dispatchTagOf(t, movie, host, true, aborting);
    if (r != 0) break;
  }
  return r;
}

}  // namespace

int dispatchControlTag(TimelineThread& t) { return dispatchTag(t, false); }

int runToFrame(TimelineThread& t, int32_t frame) {
  TimelineHost* host = t.host();
  if (host && host->isAborting()) return kDispatchAborted;
  if (t.currentFrame() >= frame) return 0;
  LoadedMovie* movie = t.movie();
  if (!movie || !host) return dispatchTag(t, true);  // no tag runs
  const std::atomic<uint8_t>* word = host->abortWord();
  const int r = word ? runTags(t, movie, host, frame, AbortWordTest{word})
                     : runTags(t, movie, host, frame, AbortCallTest{});
  if (r == kDispatchWait && (t.flags() & kTimelineStoppedForData)) t.setPendingFrame(frame);
  return r;
}

}  // namespace tq
