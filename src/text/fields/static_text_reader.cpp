/*
 * Extracts the characters or the placed glyphs of a display node that holds static text, by
 * passing its definition's bytes and a font lookup to the record walkers. Both functions empty the
 * output first and answer false for a null node, another kind of character or damaged records.
 */
#include "text/fields/static_text_reader.h"

#include "render/shapes/shape_host.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "text/fields/static_text.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq::text {

bool staticTextOfNode(const CoreDisplayObject* node, std::u16string* out) {
  out->clear();
  const DisplayCharacterDef* d = node ? node->character() : nullptr;
  if (!d || d->kind != DisplayCharacterDef::kStaticText) return false;
  CharacterLookup* characters = d->characters;
  // Without a lookup each font resolves to null, so the text gives no characters but still
  // succeeds.
  const bool ok = staticTextCharacters(
                      d->data.data(), int32_t(d->data.size()), d->tagCode,
                      [characters](uint16_t id) { return characters ? characters->findFont(id) : nullptr; },
                      out) == StaticTextRead::kOk;
  // The walker may have stored characters before it met the damage; dropping them means a false
  // answer comes with an empty result.
  if (!ok) out->clear();
  return ok;
}

bool staticGlyphsOfNode(const CoreDisplayObject* node, std::vector<SnapshotGlyph>* out) {
  out->clear();
  const DisplayCharacterDef* d = node ? node->character() : nullptr;
  if (!d || d->kind != DisplayCharacterDef::kStaticText) return false;
  CharacterLookup* characters = d->characters;
  const bool ok =
      staticTextGlyphs(
          d->data.data(), int32_t(d->data.size()), d->tagCode, d->version >= 8,
          [characters](uint16_t id) { return characters ? characters->findFont(id) : nullptr; },
          [out](const StaticGlyph& g) {
            SnapshotGlyph s;
            s.font = g.font->fontName;
            s.color = g.color;
            s.indexInRun = g.indexInRun;
            s.height = g.height;
            s.a = g.a, s.b = g.b, s.c = g.c, s.d = g.d, s.tx = g.tx, s.ty = g.ty;
            s.hasBox = g.hasBox;
            s.xmin = g.boxXmin, s.xmax = g.boxXmax, s.ymin = g.boxYmin, s.ymax = g.boxYmax;
            out->push_back(std::move(s));
            return true;
          }) == StaticTextRead::kOk;
  if (!ok) out->clear();
  return ok;
}

}  // namespace tq::text
