// The field a text-field node holds: made by the display list when the
// timeline places the node, from the character's record as the defining
// movie reads it, kept alive by the node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/display/list/edit_text_field.h"
#include "player/display/list/test_support.h"
#include "text/fields/field_core.h"
#include "text/fields/rich_edit.h"
#include "text/fields/text_edit.h"

namespace tq::text {
namespace {

class FieldCoreTest : public tq::testing::DisplayListTest {
 protected:
  void SetUp() override {
    DisplayListTest::SetUp();
    installFieldFactory();
  }
  void TearDown() override {
    setEditTextFieldFactory(nullptr);
    DisplayListTest::TearDown();
  }
  // An edit-text character: id, an empty bit-packed rectangle (the
  // character keeps the bounds), then the record.
  const DisplayCharacterDef* editText(uint16_t id, int version, std::vector<uint8_t> record) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = DisplayCharacterDef::kEditText;
    d.version = version;
    d.bounds = SRECT{0, 4000, 0, 600};
    d.data = {uint8_t(id), uint8_t(id >> 8), 0x00};
    d.data.insert(d.data.end(), record.begin(), record.end());
    return &dict_.add(std::move(d));
  }
  CoreDisplayObject* place(const DisplayCharacterDef* def, int32_t depth) {
    PlaceRecord rec;
    rec.flags = PlaceRecord::kHasCharacter;
    rec.depth = depth;
    rec.character = def;
    return list().placeObject(root_, rec);
  }
  CoreDisplayObject* root_ = nullptr;
};

TEST_F(FieldCoreTest, APlacedFieldIsMadeFromItsRecordAsItsMovieReadsIt) {
  root_ = node("root");
  // Font class and text; the class name is read only where the newer
  // script engine runs: elsewhere the variable name starts where the class
  // name would, and the text follows it.
  const std::vector<uint8_t> record = {0x80, 0x80, 'F', 0, 'x', 0, 'h', 'i', 0};
  struct Case {
    bool script3;
    int version;
    const char* text;
  };
  const Case cases[] = {{true, 14, ""}, {false, 5, "x"}, {false, 8, "x"}};
  int32_t depth = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    list().setScript3(c.script3);
    CoreDisplayObject* n = place(editText(uint16_t(depth), c.version, record), depth);
    ++depth;
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->editFieldIfMade(), nullptr) << "made with the node";
    FieldCore* f = fieldCoreOf(n);
    RichEdit& e = f->edit();
    EXPECT_EQ(e.movieVersion(), uint32_t(c.version));
    EXPECT_EQ(plainText(e, 0, e.length(), "\n"), c.text);
    // The box is the character's bounds.
    EXPECT_EQ(e.definedBounds[1], 4000);
    EXPECT_EQ(e.definedBounds[3], 600);
  }
  // Other characters get no field; a node script makes on an edit text
  // without data gets the script-made defaults on first use.
  EXPECT_EQ(place(shapeDef(50), 60)->editField(), nullptr);
  DisplayCharacterDef bare;
  bare.kind = DisplayCharacterDef::kEditText;
  bare.id = 0xfff9;
  CoreDisplayObject* scriptMade = node("made");
  scriptMade->setCharacter(&bare);
  EXPECT_EQ(scriptMade->editFieldIfMade(), nullptr);
  FieldCore* made = fieldCoreOf(scriptMade);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->edit().movieVersion(), 12u);
  EXPECT_FALSE(made->edit().hasDefinedBox());
}

TEST_F(FieldCoreTest, TheNodeKeepsItsFieldThroughCollections) {
  root_ = node("root");
  list().setScript3(false);
  CoreDisplayObject* n = place(editText(1, 8, {0x80, 0x00, 'v', 0, 'k', 'e', 'p', 't', 0}), 1);
  ASSERT_NE(n, nullptr);
  for (int i = 0; i < 3; ++i) c()->collect();
  FieldCore* f = fieldCoreOf(n);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plainText(f->edit(), 0, f->edit().length(), "\n"), "kept");
}

}  // namespace
}  // namespace tq::text
