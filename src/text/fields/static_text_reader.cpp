#include "text/fields/static_text_reader.h"

#include "render/shapes/shape_host.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "text/fields/static_text.h"

namespace tq::text {

bool staticTextOfNode(const CoreDisplayObject* node, std::u16string* out) {
  out->clear();
  const DisplayCharacterDef* d = node ? node->character() : nullptr;
  if (!d || d->kind != DisplayCharacterDef::kStaticText) return false;
  CharacterLookup* characters = d->characters;
  const bool ok = staticTextCharacters(
                      d->data.data(), int32_t(d->data.size()), d->tagCode,
                      [characters](uint16_t id) { return characters ? characters->findFont(id) : nullptr; },
                      out) == StaticTextRead::kOk;
  if (!ok) out->clear();
  return ok;
}

}  // namespace tq::text
