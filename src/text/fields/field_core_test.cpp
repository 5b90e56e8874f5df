// The field a text-field node holds: made by the display list when the
// timeline places the node, from the character's record as the defining
// movie reads it, kept alive by the node.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "stage/list/edit_text_field.h"
#include "stage/list/test_support.h"
#include "text/fields/field_core.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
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

// Each HTML import of a field placed from a record starts from the
// record: its colour and height (a font id naming no font keeps the face),
// else 12-point black "Times New Roman"; from version 8 its layout block,
// below 8 only the align, to 0. Formats script left on the field are
// overwritten only there; a field without a record keeps them.
TEST_F(FieldCoreTest, HtmlImportsStartFromTheFieldsRecord) {
  root_ = node("root");
  // HasFont (id 1, 400 twips), HasTextColor (C00000), Html, HasLayout
  // (align 1, left margin 100), no variable.
  const std::vector<uint8_t> styled = {0x05, 0x22, 0x01, 0x00, 0x90, 0x01, 0xC0, 0x00, 0x00, 0xFF,
                                       0x01, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> bare = {0x00, 0x02, 0x00};  // Html only
  // Cut inside the layout block, after its align byte.
  const std::vector<uint8_t> cut = {0x00, 0x22, 0x02};
  struct Case {
    const char* what;
    int version;
    const std::vector<uint8_t>* record;  // null: no record (script made)
    const char* face;
    int32_t height;
    uint32_t color;
    bool underline;
    int32_t align, leftMargin;
  };
  const Case cases[] = {
      {"styled, version 10", 10, &styled, "_sans", -400, 0xFFC00000u, true, 1, 100},
      {"styled, version 7", 7, &styled, "_sans", -400, 0xFFC00000u, true, 0, 999},
      {"no font", 10, &bare, "Times New Roman", -240, 0xFF000000u, false, 2, 999},
      {"a layout cut after its align", 10, &cut, "Times New Roman", -240, 0xFF000000u, false, 2, 0},
      {"no record", 10, nullptr, "_sans", -600, 0xFF0000FFu, true, 2, 999},
  };
  int32_t depth = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayCharacterDef* made = nullptr;
    if (!c.record) {
      DisplayCharacterDef d;
      d.kind = DisplayCharacterDef::kEditText;
      d.id = 0xfff9;
      made = &dict_.add(std::move(d));
    }
    CoreDisplayObject* n = c.record ? place(editText(uint16_t(depth), c.version, *c.record), depth) : node("made");
    ++depth;
    if (made) n->setCharacter(made);
    RichEdit& e = fieldCoreOf(n)->edit();
    // What script would have left: another face, size, colour, underline
    // and paragraph layout.
    e.format.init("_sans", -600, kCharUnderline, 0xFF0000FFu, e.movieVersion());
    e.savedFormatsValid = 0;
    e.paraFormat.align = 2;
    e.paraFormat.leftMargin = 999;
    ASSERT_TRUE(setText(e, "<b>B</b>x", true));
    ECharCell cell;
    ASSERT_TRUE(e.cellAt(1, &cell));
    const ECharFormat* f = e.charFormatAt(cell.charFormat);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->font, nullptr);
    EXPECT_STREQ(f->font->activeName(), c.face);
    EXPECT_EQ(f->height, c.height);
    EXPECT_EQ(f->color, c.color);
    EXPECT_EQ((f->styleFlags & kCharUnderline) != 0, c.underline);
    EXPECT_EQ(f->styleFlags & kCharBold, 0u);
    const EParaFormat* p = e.paraFormatAt(cell.paraFormat);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->align, c.align);
    EXPECT_EQ(p->leftMargin, c.leftMargin);
  }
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


// Variables as the player keeps them, by name.
struct MapVariables final : FieldVariables {
  std::map<std::string, std::string> values;
  int writes = 0;
  bool read(const std::string& name, std::string* text) override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    *text = it->second;
    return true;
  }
  void write(const std::string& name, const std::string& text) override {
    values[name] = text;
    ++writes;
  }
};

std::string shown(FieldCore* f) { return plainText(f->edit(), 0, f->edit().length(), "\n"); }

// The first update after binding: an existing variable's value replaces the
// initial text; a missing one takes the initial text (and the field writes
// it), or nothing when the record has none. Fields of script-3 movies
// never bind.
TEST_F(FieldCoreTest, AFieldBoundToAVariableShowsItsValueOrGivesItTheInitialText) {
  root_ = node("root");
  // HasText, the variable "a.b:v", the text "hi"; without HasText, no text.
  const std::vector<uint8_t> withText = {0x80, 0x00, 'a', '.', 'b', ':', 'v', 0, 'h', 'i', 0};
  const std::vector<uint8_t> noText = {0x00, 0x00, 'a', '.', 'b', ':', 'v', 0};
  struct Case {
    const char* name;
    bool script3;
    const std::vector<uint8_t>* record;
    bool exists;
    std::string shows, variable;  // "-": the variable is still missing
    bool changed;  // the text set differs from the one shown
  } cases[] = {
      {"missing, initial text", false, &withText, false, "hi", "hi", false},
      {"existing", false, &withText, true, "42", "42", true},
      {"missing, no initial text", false, &noText, false, "", "-", false},
      {"existing, no initial text", false, &noText, true, "42", "42", true},
      {"script-3 movie", true, &withText, true, "hi", "42", false},
  };
  int32_t depth = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list().setScript3(c.script3);
    CoreDisplayObject* n = place(editText(uint16_t(depth), 8, *c.record), depth);
    ++depth;
    FieldCore* f = fieldCoreOf(n);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bound(), !c.script3);
    if (f->bound()) {
      EXPECT_TRUE(FieldCore::anyBound());
    }
    if (f->bound()) {
      EXPECT_EQ(f->binding.variable, "a.b:v") << "the name as the record gives it";
    }
    MapVariables vars;
    if (c.exists) vars.values["a.b:v"] = "42";
    EXPECT_EQ(f->syncFromVariable(vars), c.changed);
    EXPECT_EQ(shown(f), c.shows);
    EXPECT_EQ(vars.values.count("a.b:v") ? vars.values["a.b:v"] : "-", c.variable);
    EXPECT_EQ(vars.writes, c.exists || c.script3 || c.record == &noText ? 0 : 1);
  }
}

// Later updates take only a value stored since the last one; a variable
// that went away leaves the field; edits go back as the htmlText getter
// reads them (plain text, or the markup in HTML mode).
TEST_F(FieldCoreTest, ABoundFieldTakesLaterStoresAndWritesItsEditsBack) {
  root_ = node("root");
  list().setScript3(false);
  FieldCore* plain = fieldCoreOf(place(editText(1, 8, {0x80, 0x00, 'v', 0, 'h', 'i', 0}), 1));
  FieldCore* html = fieldCoreOf(place(editText(2, 8, {0x80, 0x02, 'w', 0, 'h', 'i', 0}), 2));
  ASSERT_TRUE(plain && html);
  MapVariables vars;
  EXPECT_FALSE(plain->syncFromVariable(vars)) << "it shows its initial text already";
  EXPECT_EQ(vars.values["v"], "hi");
  EXPECT_FALSE(plain->syncFromVariable(vars)) << "its own value is no store";
  vars.values["v"] = "stored";
  EXPECT_TRUE(plain->syncFromVariable(vars));
  EXPECT_EQ(shown(plain), "stored");
  vars.values.erase("v");
  EXPECT_FALSE(plain->syncFromVariable(vars));
  EXPECT_EQ(shown(plain), "stored") << "a deleted variable leaves the text";
  EXPECT_EQ(vars.values.count("v"), 0u) << "and is not given the initial text again";
  setText(plain->edit(), "typed", false);
  plain->pushToVariable(vars);
  EXPECT_EQ(vars.values["v"], "typed");
  EXPECT_FALSE(plain->syncFromVariable(vars)) << "what the field wrote is no store";

  html->syncFromVariable(vars);  // gives w its initial text
  EXPECT_EQ(vars.values["w"], "hi");
  vars.values["w"] = "<b>bold</b>";
  ASSERT_TRUE(html->syncFromVariable(vars));
  EXPECT_EQ(shown(html), "bold") << "an HTML field reads the value as markup";
  html->pushToVariable(vars);
  EXPECT_NE(vars.values["w"].find("<B>bold</B>"), std::string::npos) << vars.values["w"];
}

// A timeline move that puts another edit-text character on a field's
// node gives the node that character's field (its text, its binding); a
// move that keeps the character keeps the field and what was typed.
TEST_F(FieldCoreTest, ANodeMovedOntoAnotherEditTextTakesThatCharactersField) {
  root_ = node("root");
  list().setScript3(false);
  const DisplayCharacterDef* first = editText(1, 8, {0x80, 0x00, 'v', 0, 'o', 'n', 'e', 0});
  const DisplayCharacterDef* second = editText(2, 8, {0x80, 0x00, 'w', 0, 't', 'w', 'o', 0});
  CoreDisplayObject* n = place(first, 1);
  FieldCore* before = fieldCoreOf(n);
  setText(before->edit(), "typed", false);
  PlaceRecord move;
  move.flags = PlaceRecord::kHasCharacter;
  move.depth = 1;
  move.character = first;
  list().applyMoveRecord(root_, move);
  EXPECT_EQ(fieldCoreOf(n), before);
  EXPECT_EQ(shown(before), "typed");
  move.character = second;
  list().applyMoveRecord(root_, move);
  FieldCore* after = fieldCoreOf(n);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(shown(after), "two");
  EXPECT_EQ(after->binding.variable, "w");
  for (int i = 0; i < 2; ++i) c()->collect();
  EXPECT_EQ(shown(fieldCoreOf(n)), "two");
}

}  // namespace
}  // namespace tq::text
