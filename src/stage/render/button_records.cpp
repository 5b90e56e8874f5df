#include "stage/render/button_records.h"

#include "movie/file/tag_stream.h"
#include "stage/list/character_def.h"

namespace tq {

namespace {

// Skips one filter list; false when a record cannot be skipped (an unknown
// filter id or data past the end).
bool skipFilterList(TagStream& s) {
  const int32_t count = s.readU8();
  for (int32_t i = 0; i < count && !s.hasError(); ++i) {
    const int id = s.readU8();
    int64_t size;
    switch (id) {
      case 0: size = 23; break;  // drop shadow
      case 1: size = 9; break;   // blur
      case 2: size = 15; break;  // glow
      case 3: size = 27; break;  // bevel
      case 4:
      case 7: {  // gradient glow and bevel: the stops, then a bevel's tail
        const int64_t stops = s.readU8();
        size = stops * 5 + 19;
        break;
      }
      case 5: {  // convolution
        const int64_t x = s.readU8(), y = s.readU8();
        size = 13 + 4 * x * y;
        break;
      }
      case 6: size = 80; break;  // colour matrix
      default: return false;
    }
    if (s.hasError() || int64_t(s.position()) + size > s.tagEnd()) return false;
    s.setPosition(int32_t(s.position() + size));
  }
  return !s.hasError();
}

ColorTransformRecord toRecord(const TagColorTransform& t) {
  ColorTransformRecord r;
  r.alphaMultiplier = t.alphaMultiplier;
  r.alphaOffset = t.alphaOffset;
  r.redMultiplier = t.redMultiplier;
  r.redOffset = t.redOffset;
  r.greenMultiplier = t.greenMultiplier;
  r.greenOffset = t.greenOffset;
  r.blueMultiplier = t.blueMultiplier;
  r.blueOffset = t.blueOffset;
  r.classify();
  return r;
}

}  // namespace

ButtonDefinition readButtonDefinition(const uint8_t* body, int32_t length, int tagCode, int version) {
  ButtonDefinition out;
  if (!body || length < 2 || (tagCode != 7 && tagCode != 34)) return out;
  TagStream s;
  s.init(body, 0, length);
  s.readU16();  // the character id
  const bool extended = tagCode == 34;
  if (extended) {
    out.trackAsMenu = s.readU8() & 1;
    s.readU16();  // offset of the condition actions
  }
  // Every record takes at least its five bytes: a definition cannot claim
  // more records than its data holds.
  while (!s.hasError() && s.position() < s.tagEnd()) {
    const uint8_t flags = s.readU8();
    if (s.hasError() || flags == 0) break;
    ButtonRecord r;
    r.states = flags & 0x0F;
    r.characterId = s.readU16();
    r.depth = s.readU16();
    s.readMatrixInTag(r.matrix);
    if (extended) {
      TagColorTransform ct;
      s.readColorTransformInTag(ct, true);
      r.colorTransform = toRecord(ct);
    }
    if (version >= 8) {
      if ((flags & 0x10) && !skipFilterList(s)) break;
      if (flags & 0x20) r.blendMode = s.readU8();
    }
    if (s.hasError()) break;
    out.records.push_back(r);
  }
  return out;
}

bool buttonTracksAsMenu(const DisplayCharacterDef* def) {
  // The flag byte after the id of the extended form.
  return def && def->kind == DisplayCharacterDef::kButton && def->tagCode == 34 && def->data.size() >= 3 &&
         (def->data[2] & 1);
}

uint8_t buttonStateBit(int32_t state) {
  switch (state) {
    case 1: return ButtonRecord::kUp;
    case 3: return ButtonRecord::kDown;
    default: return ButtonRecord::kOver;  // 2, and 4 and above
  }
}

}  // namespace tq
