// The stage's painter of text fields on a placed embedded-font field: the
// picture of an unrotated field is its field image, drawn from glyph
// images the field's renderer keeps, so a second picture rasterizes no
// outline; a new scale makes new images once; a rotated matrix keeps the
// outlines. No glyph image is made outside the pixel spin lock's bracket,
// which is left free.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "api/library/api_player_fixture.h"
#include "font_writer.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/player/core_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/stage_clip_tree.h"
#include "render/drawing/drawing_list.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "stage/render/edit_text_painter.h"
#include "text/fields/field_core.h"
#include "text/fields/text_edit.h"

namespace tq {
namespace {

using moviewriter::MovieWriter;

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FieldPainterTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    auto stage = std::make_unique<PlayerStage>(*player_, "");
    tree_ = std::make_unique<StageClipTree>(*player_, *stage);
    player_->setScreen(std::move(stage));
    player_->setClipTree(tree_.get());
  }
  void TearDown() override {
    player_->setClipTree(nullptr);
    tree_.reset();
    stopPlayer();
    endGlobals();
  }
  CoreDisplayObject* placedField() {
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
    MovieWriter w(8);
    w.frameHeader(0, 11000, 0, 8000, 12 << 8, 10);
    w.tag(75, moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVu, codes, 20480, "DejaVu Embedded")));
    MovieWriter::EditText f;
    f.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
    f.fontId = 1;
    f.height = 360;
    f.initialText = "Kept glyphs draw again";
    w.defineEditText(2, 0, 6000, 0, 900, f);
    MovieWriter::Placement at;
    at.character = 2;
    at.name = "e";
    w.placeObject2(at);
    w.showFrame().showFrame().end();
    movie_ = w.file(moviewriter::BodyForm::kPlain);
    if (player_->loadRootMovie(movie_.data(), movie_.size()) != 0) return nullptr;
    for (int i = 0; i < 2; ++i) {
      clock_->advanceMicroseconds(84'000);
      player_->DoPlay(true);
    }
    auto* stage = dynamic_cast<PlayerStage*>(player_->screen());
    CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
    for (CoreDisplayObject* n = root; n; n = CoreDisplayObject::nextInTree(n, root))
      if (n->name() == "e" && n->kind() == DisplayCharacterDef::kEditText) return n;
    return nullptr;
  }
  std::unique_ptr<StageClipTree> tree_;
  std::vector<uint8_t> movie_;
};

MATRIX scaled(double s, double skew = 0) {
  MATRIX m;
  m.setFromDoubles(4 * s / 20, skew, 0, 4 * s / 20, 400, 400);
  return m;
}

TEST_F(FieldPainterTest, AnUnrotatedEmbeddedFieldRedrawsFromItsKeptGlyphImages) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
  CoreDisplayObject* n = placedField();
  ASSERT_NE(n, nullptr);
  text::FieldCore* field = text::fieldCoreOf(n);
  ASSERT_NE(field, nullptr);
  text::EmbeddedTextRenderer* renderer = field->outlineRenderer();
  ASSERT_NE(renderer, nullptr);
  EditTextPainter* painter = editTextPainter();
  ASSERT_NE(painter, nullptr);
  SpinLock& lock = n->list().shapeHost().pixelLockOwner()->pixelLock();
  auto picture = [&](const MATRIX& m) {
    // As the stage asks for a picture: once the node's render data, which
    // may name the field image, is gone.
    n->freeRenderCache();
    DrawingList out;
    EXPECT_TRUE(painter->fieldPicture(n, m, 4, 0, 0, out));
    EXPECT_FALSE(out.empty());
    EXPECT_FALSE(lock.isLocked());
    return renderer->glyphsRasterized();
  };
  const uint64_t first = picture(scaled(1));
  EXPECT_GT(first, 10u) << "the glyphs' images made";
  ASSERT_TRUE(n->fieldImage());
  const int32_t width = n->fieldImage()->width();
  EXPECT_GT(width, 300) << "the box at one device pixel per 20 twips";
  EXPECT_EQ(picture(scaled(1)), first) << "a second picture rasterizes no outline";
  const uint64_t larger = picture(scaled(1.5));
  EXPECT_GT(larger, first) << "another size: new images";
  EXPECT_GT(n->fieldImage()->width(), width * 1.4);
  EXPECT_EQ(picture(scaled(1.5)), larger);
  EXPECT_EQ(picture(scaled(1)), larger) << "the first size's images still kept";
  // Skewed: the outlines, no image made.
  n->freeRenderCache();
  n->fieldImage().reset();
  EXPECT_EQ(picture(scaled(1, 0.05)), larger);
  EXPECT_FALSE(n->fieldImage()) << "outlines draw no field image";
}

// The picture made again for a move or a new scale lays nothing out: the
// field's lines keep their pens; an edit walks its lines again.
TEST_F(FieldPainterTest, AMovedOrScaledFieldsPictureReusesItsLayout) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
  CoreDisplayObject* n = placedField();
  ASSERT_NE(n, nullptr);
  text::FieldCore* field = text::fieldCoreOf(n);
  ASSERT_NE(field, nullptr);
  EditTextPainter* painter = editTextPainter();
  ASSERT_NE(painter, nullptr);
  auto picture = [&](const MATRIX& m) {
    n->freeRenderCache();
    DrawingList out;
    EXPECT_TRUE(painter->fieldPicture(n, m, 4, 0, 0, out));
    return field->edit().penWalks();
  };
  const uint64_t first = picture(scaled(1));
  MATRIX moved = scaled(1);
  moved.tx += 1234;
  moved.ty -= 77;
  EXPECT_EQ(picture(moved), first) << "a move";
  EXPECT_EQ(picture(scaled(1.5)), first) << "a new scale";
  text::RichEdit& e = field->edit();
  text::setSelection(e, 3, 3, true, false);
  text::insertText(e, u"new ", 4, false, true);
  EXPECT_GT(picture(scaled(1.5)), first) << "an edit";
}

}  // namespace
}  // namespace tq
