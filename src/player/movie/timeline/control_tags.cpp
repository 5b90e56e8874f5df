// The tag dispatcher of a timeline: definition pass, control pass, and the
// inline control handlers (background colour, frame label, script limits,
// file attributes). Codes whose handlers belong to layers not written yet
// are read over: the stream always moves to the tag's end, whatever the
// handler read, and a set error flag becomes the player's abort state.
#include <cstring>

#include "player/movie/timeline/definition_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

constexpr int32_t kMaxTimeoutMs = 60000;

bool isDefinitionCode(int code) {
  switch (code) {
    case 2: case 3: case 6: case 7: case 8: case 10: case 11: case 13: case 14: case 17:
    case 20: case 21: case 22: case 23: case 32: case 33: case 34: case 35: case 36: case 37:
    case 39: case 46: case 48: case 56: case 57: case 60: case 62: case 63: case 64: case 65:
    case 67: case 68: case 69: case 71: case 73: case 74: case 75: case 78: case 80: case 81:
    case 83: case 84: case 85: case 86: case 87: case 90: case 91: case 93: case 254: case 1022:
      return true;
    default:
      return false;
  }
}

bool isScriptBlockCode(int code) { return code == 72 || code == 76 || code == 82; }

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

void showFrame(TimelineThread& t) {
  // The frame's script blocks are decoded here once a script core exists;
  // until then the mark is only cleared.
  t.setScriptBlockStart(-1);
  t.setCurrentFrame(t.currentFrame() + 1);
}

// One tag. `abortChecked`: the caller has just seen the player not
// aborting (runToFrame's loop: the previous tag ended with that test).
int dispatchTag(TimelineThread& t, bool abortChecked) {
  if (t.flags() & kTimelineEnded) return kDispatchEnded;
  LoadedMovie* movie = t.movie();
  TimelineHost* host = t.host();
  if (!movie || !host) return -3;
  if (movie->waitByte()) return kDispatchWait;
  if (!abortChecked && host->isAborting()) return kDispatchAborted;

  TagStream& s = t.stream();
  int code = s.readTagHeader(t.dataEnd());
  bool handled = false;
  if (code == -2) {
    host->abortPlayer();
    return kDispatchBadHeader;
  }
  if (code == -1) {
    if (!(t.flags() & kTimelinePlaying)) t.setFlags(t.flags() | kTimelineStoppedForData);
    return kDispatchWait;
  }
  if (code == 0) {
    t.setFlags(t.flags() | kTimelineEnded);
    handled = true;
  } else if (isDefinitionCode(code)) {
    handled = true;
    switch (code) {
      case 65: scriptLimits(t, s); break;
      case 69: fileAttributes(t, *movie); break;
      default:
        // Codes whose handlers belong to layers not written yet are read over.
        dispatchDefinitionTag(*movie, s, code);
        break;
    }
  }
  if (!handled) {
    bool libraryRoot = movie->libraryMovie() && &t == movie;
    if (movie->libraryMovie() && isScriptBlockCode(code) && t.scriptBlockStart() == -1)
      t.setScriptBlockStart(s.tagStart());
    if (!libraryRoot || movie->streamingSoundLoad()) {
      switch (code) {
        case 1: showFrame(t); break;
        case 9: backgroundColor(t, s); break;
        case 43: frameLabel(t, s); break;
        case 61: videoFrameTag(*movie, s); break;
        case 12: actionBlock(t, s); break;
        case 59: initActions(t, *movie, s); break;
        case 72: case 76: case 82:
          if (t.scriptBlockStart() == -1) t.setScriptBlockStart(s.tagStart());
          break;
        default: break;
      }
    }
  }
  s.setPosition(s.tagEnd());
  if (s.hasError()) host->abortPlayer();
  if (host->isAborting()) {
    t.setStatus(kDispatchAborted);
    return kDispatchAborted;
  }
  return t.status();
}

}  // namespace

int dispatchControlTag(TimelineThread& t) { return dispatchTag(t, false); }

int runToFrame(TimelineThread& t, int32_t frame) {
  TimelineHost* host = t.host();
  if (host && host->isAborting()) return kDispatchAborted;
  if (t.currentFrame() >= frame) return 0;
  int r = 0;
  // Each tag that answers 0 ended with the abort test, so the next one
  // need not repeat it.
  while (t.currentFrame() < frame) {
    r = dispatchTag(t, true);
    if (r != 0) break;
  }
  if (r == kDispatchWait && (t.flags() & kTimelineStoppedForData)) t.setPendingFrame(frame);
  return r;
}

}  // namespace tq
