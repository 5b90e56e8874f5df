// The characters a static-text node of the stage shows, read through its
// glyph records and its fonts' code tables: what a text snapshot of a clip
// is made from (stage/list/text_snapshot.h), for both script engines.
#pragma once

#include <string>
#include <vector>

#include "stage/list/text_snapshot.h"

namespace tq {
class CoreDisplayObject;
}

namespace tq::text {

// False (and *out empty) for a node that is no static text, or whose
// records are damaged.
bool staticTextOfNode(const CoreDisplayObject* node, std::u16string* out);
// The node's glyphs that stand for characters (the font's name, colour,
// height, matrix and box of each); false as staticTextOfNode.
bool staticGlyphsOfNode(const CoreDisplayObject* node, std::vector<SnapshotGlyph>* out);

class StaticTextCharactersReader final : public StaticTextReader {
 public:
  bool textOf(const CoreDisplayObject* node, std::u16string* out) override { return staticTextOfNode(node, out); }
  bool glyphsOf(const CoreDisplayObject* node, std::vector<SnapshotGlyph>* out) override {
    return staticGlyphsOfNode(node, out);
  }
};

}  // namespace tq::text
