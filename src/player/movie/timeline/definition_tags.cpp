// The definition handlers of the tag dispatcher: each makes a dictionary
// entry that points into the movie's image (never copied), so the decoders
// read the data only when it is used; the tags that add to an existing
// definition (button sounds and colour transforms, text settings, scaling
// grids, video frames), free-character and export. A handler that reads
// past its tag sets the stream's error flag, which aborts the player after
// the tag.
//
// Shared JPEG tables (8) are parsed into the movie's tables decoder.
// Imports read their URL, ask the host whether the movie may load it and
// start the source's load; binding the imported names is the asset
// binder's. Sound definitions keep their format and sample count; the
// sound tags of the frames are in timeline_sound.cpp. Not built yet: bitmap
// holders (the bitmap layer).
#include "player/movie/timeline/definition_tags.h"

#include <cstring>

#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

// The data of a definition runs from the current position to the tag end.
void setData(CharacterDef* d, TagStream& s) {
  if (s.hasError() || s.tagEnd() < s.position()) {
    s.setError();
    return;
  }
  d->data = s.buffer()->data() + s.position();
  d->dataLength = s.tagEnd() - s.position();
  d->fileOffset = s.position();
}

// The rest of the tag, as a pointer and a length (the add-on tags).
bool restOfTag(TagStream& s, const uint8_t** data, int32_t* length) {
  if (s.hasError() || s.tagEnd() < s.position()) {
    s.setError();
    return false;
  }
  *data = s.buffer()->data() + s.position();
  *length = s.tagEnd() - s.position();
  return true;
}

// A NUL-terminated name that must end inside the tag.

// Inline in each handler, which the dispatcher tail-calls: a definition
// pays for one call.
[[gnu::always_inline]] inline CharacterDef* define(LoadedMovie& movie, TagStream& s, uint8_t kind, int code) {
  const int32_t start = s.position();
  uint16_t id = s.readU16();
  if (s.hasError()) return nullptr;
  CharacterDef* d = movie.defineCharacter(id);
  if (!d) return nullptr;  // the id is taken: the first definition stays
  d->kind = kind;
  d->tagCode = uint16_t(code);
  if (s.tagEnd() >= start) {
    d->body = s.buffer()->data() + start;
    d->bodyLength = s.tagEnd() - start;
  }
  return d;
}

}  // namespace

void shapeDefinitionTag(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = define(movie, s, kCharShape, code);
  if (!d) return;
  s.readRect(d->bounds);
  d->edgeBounds = d->bounds;
  if (code == 83) {
    s.readRect(d->edgeBounds);
    d->flags = s.readU8();
  }
  setData(d, s);
}

namespace {

[[gnu::noinline]] void bitmap(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = define(movie, s, kCharBitmap, code);
  if (!d) return;
  // The decoder sees the whole tag: its data starts at the tag header (8
  // bytes before the position after the id for a long-form header; a short
  // header is taken where it starts rather than reaching into the tag
  // before it), so it reads the code, the length and the id itself.
  if (s.tagEnd() - s.position() < 8) {
    s.setError();
    return;
  }
  s.setPosition(s.tagStart());
  setData(d, s);
}

[[gnu::noinline]] void button(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = define(movie, s, kCharButton, code);
  if (!d) return;
  d->flags = code == 34 ? s.readU8() : 0;
  setData(d, s);
}

[[gnu::noinline]] void boundedText(LoadedMovie& movie, TagStream& s, int code, uint8_t kind) {
  CharacterDef* d = define(movie, s, kind, code);
  if (!d) return;
  s.readRect(d->bounds);
  d->edgeBounds = d->bounds;
  setData(d, s);
  // An edit text whose flags word has bit 0 of its second byte clear marks
  // the stage root for text.
  if (kind == kCharEditText && !s.hasError() && d->dataLength >= 2 && !(d->data[1] & 1) && movie.host())
    movie.host()->markStageText(movie);
}

constexpr int32_t kMaxNestedImports = 32;

// Import assets (57, movies of version 7 and below) and import assets 2
// (71): nested imports stop at 32 handlers in progress.
void importAssets(LoadedMovie& movie, TagStream& s, int code) {
  if (code == 57 && movie.movieVersion() > 7) return;
  TimelineHost* host = movie.host();
  if (!host || host->importsInProgress() >= kMaxNestedImports) return;
  struct Nesting {
    int32_t& count;
    explicit Nesting(int32_t& c) : count(c) { ++count; }
    ~Nesting() { --count; }
  } nesting(host->importsInProgress());
  const int32_t body = s.position();
  const char* url = textInTag(s);
  if (!url || !*url) return;
  if (!host->importAllowed(movie, url)) return;
  movie.setImportTag(body, s.tagEnd(), code);
  bool withReferrer = false;
  if (code == 71) {
    if (s.readU8() == 0 || s.hasError()) return;  // a zero reserved byte loads nothing
    s.readU8();
    withReferrer = true;
  }
  host->startImport(movie, url, withReferrer);
}

}  // namespace

void spriteDefinitionTag(LoadedMovie& movie, TagStream& s) {
  CharacterDef* d = define(movie, s, kCharSprite, 39);
  if (!d) return;
  d->frameCount = s.readU16();
  d->initActionsDone = false;
  setData(d, s);
}

namespace {

[[gnu::noinline]] void morph(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = define(movie, s, kCharMorph, code);
  if (!d) return;
  s.readRect(d->bounds);
  s.readRect(d->endBounds);
  d->edgeBounds = d->bounds;
  d->endEdgeBounds = d->endBounds;
  if (code == 84) {
    s.readRect(d->edgeBounds);
    s.readRect(d->endEdgeBounds);
    d->flags = s.readU8();
  }
  setData(d, s);
}

[[gnu::noinline]] void video(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = define(movie, s, kCharVideo, code);
  if (!d) return;
  d->frameCount = s.readU16();
  int32_t w = s.readU16(), h = s.readU16();
  d->bounds = SRECT{0, w * 20, 0, h * 20};
  d->edgeBounds = d->bounds;
  d->flags = uint8_t(s.readU8() & ~1u);
  d->codec = s.readU8();
  d->lastDecodedFrame = -1;
  if (d->frameCount && !s.hasError()) {
    d->frameData = std::make_unique<const uint8_t*[]>(d->frameCount);
    d->frameLengths = std::make_unique<int32_t[]>(d->frameCount);
  }
  setData(d, s);
}

[[gnu::noinline]] void binaryData(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = define(movie, s, kCharBinary, code);
  if (!d) return;
  s.skip(4);
  setData(d, s);
}

// Sound definitions (14, 1022): the format byte and 32-bit sample count,
// for MP3 a 16-bit seek-sample count, then the samples. An unknown codec
// leaves no definition.
[[gnu::noinline]] void soundDefinition(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = define(movie, s, kCharSound, code);
  if (!d) return;
  d->soundFormat = s.readU8();
  d->soundSampleCount = s.readU32();
  const int codec = d->soundFormat >> 4;
  if (codec == 2) {
    d->soundSeekSamples = s.readU16();
  } else if (codec > 11 || codec == 9 || codec == 10) {
    movie.freeCharacter(d->id, true);
    return;
  }
  d->soundSecondForm = code == 1022;
  setData(d, s);
}

// Button sounds (17) and colour transform (23): the first of each kind for
// a button wins.
[[gnu::noinline]] void buttonAddOn(LoadedMovie& movie, TagStream& s, int code) {
  CharacterDef* d = movie.findCharacterById(s.readU16());
  if (s.hasError() || !d || d->kind != kCharButton) return;
  const uint8_t*& data = code == 17 ? d->soundData : d->cxformData;
  int32_t& length = code == 17 ? d->soundLength : d->cxformLength;
  if (data) return;
  restOfTag(s, &data, &length);
}

[[gnu::noinline]] void textSettings(LoadedMovie& movie, TagStream& s) {
  CharacterDef* d = movie.findCharacterById(s.readU16());
  if (s.hasError() || !d || (d->kind != kCharStaticText && d->kind != kCharEditText)) return;
  restOfTag(s, &d->settingsData, &d->settingsLength);
}

[[gnu::noinline]] void scalingGrid(LoadedMovie& movie, TagStream& s) {
  CharacterDef* d = movie.findCharacterById(s.readU16());
  if (s.hasError() || !d) return;
  restOfTag(s, &d->gridData, &d->gridLength);
}

// Scene and frame-label data (86): the script layer reads it.
void sceneAndLabelData(LoadedMovie& movie, TagStream& s) {
  if (s.hasError() || s.tagEnd() < s.position() || !movie.host()) return;
  movie.host()->sceneAndLabelData(movie, s.buffer()->data() + s.position(),
                                  uint32_t(s.tagEnd() - s.position()));
}

void exportAssets(LoadedMovie& movie, TagStream& s) {
  if (movie.script3()) return;
  uint32_t count = s.readU16();
  for (uint32_t i = 0; i < count && !s.hasError(); ++i) {
    uint16_t id = s.readU16();
    const char* name = textInTag(s);
    if (s.hasError()) return;
    if (!name || !*name) continue;
    if (CharacterDef* d = movie.findCharacterById(id)) movie.setExport(name, d);
  }
}

}  // namespace

const char* textInTag(TagStream& s) {
  const int32_t start = s.position();
  const int32_t end = s.tagEnd();
  if (s.hasError() || start < 0 || end > s.bufferLength() || start >= end) {
    s.setError();
    return nullptr;
  }
  const uint8_t* p = s.buffer()->data() + start;
  const void* nul = std::memchr(p, 0, size_t(end - start));
  if (!nul) {
    s.setError();
    return nullptr;
  }
  s.setPosition(start + int32_t(static_cast<const uint8_t*>(nul) - p) + 1);
  return reinterpret_cast<const char*>(p);
}

namespace {

// The definitions that are not a character's, rarer than those: out of the
// dispatcher's switch, which then holds only tail calls (no frame of its
// own).
[[gnu::noinline]] void otherDefinitionTag(LoadedMovie& movie, TagStream& s, int code) {
  switch (code) {
    case 3: {
      uint16_t id = s.readU16();
      if (!s.hasError()) movie.freeCharacter(id, false);
      return;
    }
    case 56: return exportAssets(movie, s);
    case 8: return movie.readJpegTables(s);
    case 57: case 71: return importAssets(movie, s, code);
    case 86: return sceneAndLabelData(movie, s);
    default: dispatchFontTag(movie, s, code); return;
  }
}

}  // namespace

// Each case ends in its handler's call, a tail call: a definition pays
// for one call, not this switch's frame as well.
void dispatchDefinitionTag(LoadedMovie& movie, TagStream& s, int code) {
  switch (code) {
    case 2: case 22: case 32: case 83: return shapeDefinitionTag(movie, s, code);
    case 6: case 20: case 21: case 35: case 36: case 90: return bitmap(movie, s, code);
    case 7: case 34: return button(movie, s, code);
    case 11: case 33: return boundedText(movie, s, code, kCharStaticText);
    case 37: return boundedText(movie, s, code, kCharEditText);
    case 39: return spriteDefinitionTag(movie, s);
    case 46: case 84: return morph(movie, s, code);
    case 60: return video(movie, s, code);
    case 87: return binaryData(movie, s, code);
    case 14: case 1022: return soundDefinition(movie, s, code);
    case 17: case 23: return buttonAddOn(movie, s, code);
    case 74: return textSettings(movie, s);
    case 78: return scalingGrid(movie, s);
    default: return otherDefinitionTag(movie, s, code);
  }
}

void videoFrameTag(LoadedMovie& movie, TagStream& s) {
  CharacterDef* d = movie.findCharacterById(s.readU16());
  if (s.hasError() || !d || d->kind != kCharVideo || !d->frameData) return;
  uint16_t frame = s.readU16();
  if (s.hasError()) return;
  const uint32_t slot = frame % d->frameCount;
  restOfTag(s, &d->frameData[slot], &d->frameLengths[slot]);
}

}  // namespace tq
