// The placement and removal tags: each reads its tag into a
// PlaceObjectRecord and calls the display list (display_list_ops.h) with the
// timeline's display object as the parent. They run in silent replay too,
// so a replayed frame rebuilds the same display list. A field read past the
// tag sets the stream's error flag; the handler goes on with zero values
// and the dispatcher aborts the player after the tag.
#include <cstring>

#include "bitmap/filters/filter_records.h"
#include "player/movie/timeline/definition_tags.h"
#include "player/movie/timeline/display_list_ops.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

constexpr uint16_t kBitmapWrapperId = 0xfff4;
constexpr uint8_t kCharBitmapWrapper = 12;

// The temporary definition an image placement draws a bitmap through.
std::unique_ptr<CharacterDef> bitmapWrapper(LoadedMovie& movie, CharacterDef* bitmap) {
  auto w = std::make_unique<CharacterDef>();
  w->id = kBitmapWrapperId;
  w->kind = kCharBitmapWrapper;
  w->tagCode = 255;
  w->owner = &movie;
  w->data = reinterpret_cast<const uint8_t*>(bitmap);  // the bitmap it shows
  w->bounds = bitmap->bounds;
  w->edgeBounds = bitmap->edgeBounds;
  return w;
}

// Reads are bounded by the data; one that went past the tag is an error too.
bool overran(TagStream& s) {
  if (s.position() > s.tagEnd()) s.setError();
  return s.hasError();
}

void place(TimelineThread& t, PlaceObjectRecord& r) {
  DisplayListOps* list = t.host() ? t.host()->displayList() : nullptr;
  if (!list) return;
  r.source = &t;
  if (r.flags & kPlaceMove)
    list->moveObject(t.displayObject(), r);
  else if (void* placed = list->placeObject(t.displayObject(), r); placed && t.host()->scriptBlocksEnabled(t))
    t.host()->timelineObjectPlaced(t, placed);
}

}  // namespace

void placeObject1Tag(TimelineThread& t, TagStream& s) {
  LoadedMovie* movie = t.movie();
  CharacterDef* d = movie->findCharacterById(s.readU16());
  PlaceObjectRecord r;
  r.depth = s.readU16();
  if (overran(s) || !d) return;
  r.character = d;
  s.readMatrixInTag(r.matrix);
  if (s.hasError()) return;  // the dispatcher aborts the player
  r.flags = kPlaceCharacter | kPlaceMatrix;
  if (s.position() < s.tagEnd()) {
    s.readColorTransformInTag(r.colorTransform, false);
    r.flags |= kPlaceColorTransform;
  }
  r.movieVersion = movie->movieVersion();
  if (!overran(s)) place(t, r);
}

void placeObjectTag(TimelineThread& t, TagStream& s, int form) {
  LoadedMovie* movie = t.movie();
  PlaceObjectRecord r;
  uint32_t flags = s.readU8();
  if (form >= 3) flags |= uint32_t(s.readU8()) << 8;
  r.depth = s.readU16();
  if (s.hasError()) return;
  const bool script3 = movie->script3();
  bool placesNothing = false;
  if ((flags & kPlaceClassName) && script3) {
    const char* name = textInTag(s);
    if (!name) return;
    CharacterDef* d = t.host()->characterForClass(t, name);
    if (!d) placesNothing = true;
    if (d && (flags & kPlaceImage)) {
      if (d->kind != kCharBitmap)
        placesNothing = true;
      else
        r.ownedCharacter = bitmapWrapper(*movie, d);
    }
    if (d && !(flags & kPlaceImage)) r.character = d;
  } else if ((flags & kPlaceImage) && (flags & kPlaceCharacter)) {
    CharacterDef* d = movie->findCharacterById(s.readU16());
    if (!d || d->kind != kCharBitmap)
      placesNothing = true;
    else
      r.ownedCharacter = bitmapWrapper(*movie, d);
  } else if (flags & kPlaceCharacter) {
    r.character = movie->findCharacterById(s.readU16());
    if (!r.character) placesNothing = true;
  }
  if (r.ownedCharacter) r.character = r.ownedCharacter.get();
  // A script-2 movie has no class names: the flag reads nothing.
  if (!script3) flags &= ~uint32_t(kPlaceClassName);

  if (flags & kPlaceMatrix) s.readMatrixInTag(r.matrix);
  if (flags & kPlaceColorTransform) s.readColorTransformInTag(r.colorTransform, true);
  if (flags & kPlaceRatio) r.ratio = s.readU16();
  if (flags & kPlaceName) {
    if (const char* name = textInTag(s)) r.name = name;
  }
  if (flags & kPlaceClipDepth) r.clipDepth = s.readU16();
  std::unique_ptr<FilterList> filters;
  if (flags & kPlaceFilters) {
    filters = std::make_unique<FilterList>();
    readFilterList(s, *filters);
    r.filters = filters.get();
  }
  if (flags & kPlaceBlendMode) r.blendMode = s.readU8();
  if (flags & kPlaceCacheAsBitmap) r.cacheAsBitmap = s.readU8();
  if (flags & kPlaceVisible) r.visible = s.readU8();
  if (flags & kPlaceBackground) {
    if (int64_t(s.tagEnd()) - s.position() < 4) {
      s.setError();
      return;
    }
    uint8_t rgba[4];
    for (uint8_t& b : rgba) b = s.readU8();
    r.background = uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
  }
  if ((flags & kPlaceClipActions) && !script3) {
    if (s.position() > s.tagEnd() || s.tagEnd() > s.bufferLength()) {
      s.setError();
      return;
    }
    r.clipActions = s.buffer()->data() + s.position();
    r.clipActionsLength = s.tagEnd() - s.position();
    r.clipActionsOffset = s.position();
  }
  r.movieVersion = movie->movieVersion();
  if (form == 4 && script3 && s.position() < s.tagEnd() && s.tagEnd() <= s.bufferLength()) {
    r.objectData = s.buffer()->data() + s.position();
    r.objectDataLength = s.tagEnd() - s.position();
  }
  if (overran(s) || placesNothing) return;
  r.flags = flags;
  place(t, r);
}

void placeImageTag(TimelineThread& t, TagStream& s) {
  LoadedMovie* movie = t.movie();
  CharacterDef* d = movie->findCharacterById(s.readU16());
  if (s.hasError() || !d || d->kind != kCharBitmap) return;
  PlaceObjectRecord r;
  r.ownedCharacter = bitmapWrapper(*movie, d);
  r.depth = s.readU16();
  s.readRect(r.ownedCharacter->bounds);
  r.ownedCharacter->edgeBounds = r.ownedCharacter->bounds;
  if (overran(s)) return;
  r.character = r.ownedCharacter.get();
  r.flags = kPlaceCharacter;
  r.movieVersion = movie->movieVersion();
  place(t, r);
}

void removeObjectTag(TimelineThread& t, TagStream& s, int code) {
  if (code == 5) s.readU16();  // the character id
  uint16_t depth = s.readU16();
  if (overran(s)) depth = 0;
  // A short tag removes at depth 0 (and aborts the player after the tag).
  DisplayListOps* list = t.host() ? t.host()->displayList() : nullptr;
  if (list) list->removeObjectAtDepth(t.displayObject(), depth);
}

}  // namespace tq
