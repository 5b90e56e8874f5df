// The static text of a clip as one string: order by tab index, ranges
// normalised as scripts pass them, searches, selections, and a clip that
// has gone away.
#include "stage/list/text_snapshot.h"

#include <map>

#include "stage/list/test_support.h"

namespace tq {
namespace {

class NamedTextReader final : public StaticTextReader {
 public:
  bool textOf(const CoreDisplayObject* node, std::u16string* out) override {
    auto it = texts.find(node->name());
    if (it == texts.end()) return false;
    *out = it->second;
    return true;
  }
  std::map<std::string, std::u16string> texts;
};

class TextSnapshotTest : public testing::DisplayListTest {
 protected:
  const DisplayCharacterDef* def(uint16_t id, int32_t kind) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = kind;
    return &dict_.add(std::move(d));
  }
  CoreDisplayObject* child(CoreDisplayObject* parent, const std::string& name, int32_t kind, int32_t tabIndex = -1) {
    CoreDisplayObject* n = node(name);
    n->setCharacter(def(uint16_t(++ids_), kind));
    if (tabIndex >= 0) n->ensureExtras().data.tabIndex = tabIndex;
    if (parent) {
      EXPECT_EQ(list().addChild(parent, n), 0);
    }
    return n;
  }
  // root > clip holding "first" (tab 2), a shape, "second" (tab 1).
  void SetUp() override {
    DisplayListTest::SetUp();
    root_ = child(nullptr, "root", DisplayCharacterDef::kPlayerObject);
    clip_ = child(root_, "clip", DisplayCharacterDef::kSprite);
    reader_.texts = {{"first", u"Hello"}, {"second", u"World"}};
    child(clip_, "first", DisplayCharacterDef::kStaticText, 2);
    child(clip_, "shape", DisplayCharacterDef::kShape);
    child(clip_, "second", DisplayCharacterDef::kStaticText, 1);
  }
  CoreDisplayObject* root_ = nullptr;
  CoreDisplayObject* clip_ = nullptr;
  NamedTextReader reader_;
  int ids_ = 0;
};

TEST_F(TextSnapshotTest, TextsInTabOrderAndRangesAsScriptsPassThem) {
  auto s = TextSnapshot::create(clip_, root_, reader_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->charCount(), 10);
  EXPECT_EQ(s->getText(root_, 0, 9, false), u"WorldHello");  // tab 1 before tab 2
  struct Row {
    int32_t begin, end;
    bool lineEndings;
    std::u16string text;
  } rows[] = {
      {0, 4, false, u"World"},
      {5, 2, false, u"H"},              // end raised to begin
      {-3, 1, false, u"Wo"},            // begin raised to 0
      {7, 99, false, u"llo"},           // end cut to the last character
      {99, 99, false, u"o"},            // both cut to the last
      {3, 6, true, u"ld\nHe"},          // items apart
      {0, 9, true, u"World\nHello"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(s->getText(root_, r.begin, r.end, r.lineEndings), r.text) << r.begin << ".." << r.end;

  struct Find {
    int32_t begin;
    std::u16string text;
    bool caseSensitive;
    int32_t at;
  } finds[] = {
      {0, u"Hello", true, 5}, {0, u"hello", true, -1}, {0, u"hELLO", false, 5}, {6, u"hello", false, -1},
      {0, u"dH", true, 4},    {0, u"", true, -1},      {-1, u"W", true, -1},     {10, u"o", true, -1},
      {9, u"o", true, 9},     {0, u"HelloX", true, -1},
  };
  for (const Find& f : finds)
    EXPECT_EQ(s->findText(root_, f.begin, f.text, f.caseSensitive), f.at) << f.begin;
}

TEST_F(TextSnapshotTest, SelectionsAcrossItems) {
  auto s = TextSnapshot::create(clip_, root_, reader_);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->getSelected(root_, 0, 9));
  s->setSelected(root_, -3, 1, true);  // 0..1
  s->setSelected(root_, 4, 6, true);   // across the two items
  EXPECT_TRUE(s->getSelected(root_, 1, 1));
  EXPECT_FALSE(s->getSelected(root_, 2, 3));
  EXPECT_TRUE(s->getSelected(root_, 3, 4));
  EXPECT_EQ(s->getSelectedText(root_, false), u"WodHe");
  EXPECT_EQ(s->getSelectedText(root_, true), u"Wod\nHe");
  s->setSelected(root_, 5, 5, false);
  EXPECT_EQ(s->getSelectedText(root_, false), u"Wode");
  s->setSelectColor(root_, 0x12345678);
  EXPECT_EQ(s->selectColor(), 0xFF345678u);
}

// A clip that has left the list answers the empty results; its recorded
// count stays. What cannot be described gives no snapshot.
TEST_F(TextSnapshotTest, GoneClipsAndClipsThatCannotBeDescribed) {
  auto s = TextSnapshot::create(clip_, root_, reader_);
  ASSERT_NE(s, nullptr);
  s->setSelected(root_, 0, 9, true);
  ASSERT_EQ(list().removeChild(root_, clip_), 0);
  EXPECT_EQ(s->charCount(), 10);
  EXPECT_EQ(s->getText(root_, 0, 9, false), u"");
  EXPECT_EQ(s->findText(root_, 0, u"W", true), -1);
  EXPECT_FALSE(s->getSelected(root_, 0, 9));
  EXPECT_EQ(s->getSelectedText(root_, true), u"");
  s->setSelected(root_, 0, 9, false);  // nothing to do, no error
  ASSERT_EQ(list().addChild(root_, clip_), 0);

  // A clip with no static text: an empty snapshot.
  CoreDisplayObject* empty = child(root_, "empty", DisplayCharacterDef::kSprite);
  auto none = TextSnapshot::create(empty, root_, reader_);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->charCount(), 0);
  EXPECT_EQ(none->getText(root_, 0, 0, false), u"");
  EXPECT_EQ(none->findText(root_, 0, u"a", false), -1);

  EXPECT_EQ(TextSnapshot::create(child(root_, "s", DisplayCharacterDef::kShape), root_, reader_), nullptr);
  child(empty, "unreadable", DisplayCharacterDef::kStaticText);
  EXPECT_EQ(TextSnapshot::create(empty, root_, reader_), nullptr);

  // 32 levels below the root are described, 33 are not.
  CoreDisplayObject* deep = root_;
  for (int i = 0; i < 32; ++i) deep = child(deep, "d" + std::to_string(i), DisplayCharacterDef::kSprite);
  EXPECT_NE(TextSnapshot::create(deep, root_, reader_), nullptr);
  EXPECT_EQ(TextSnapshot::create(child(deep, "d32", DisplayCharacterDef::kSprite), root_, reader_), nullptr);
}


// Glyphs of 100 x 100 font units at a scale of 2 twips a unit, one every
// 300 twips along the node: boxes [300k, 300k + 200] x [-200, 0].
class BoxedTextReader final : public StaticTextReader {
 public:
  explicit BoxedTextReader(NamedTextReader& text) : text_(text) {}
  bool textOf(const CoreDisplayObject* node, std::u16string* out) override { return text_.textOf(node, out); }
  bool glyphsOf(const CoreDisplayObject* node, std::vector<SnapshotGlyph>* out) override {
    std::u16string t;
    if (!text_.textOf(node, &t)) return false;
    out->clear();
    for (size_t k = 0; k < t.size(); ++k) {
      SnapshotGlyph g;
      g.font = node->name();
      g.height = 200;
      g.a = 2, g.d = 2, g.tx = 300.0 * double(k);
      g.indexInRun = int32_t(k);
      g.hasBox = k != 2;  // the third glyph has none
      g.xmin = 0, g.xmax = 100, g.ymin = -100, g.ymax = 0;
      out->push_back(g);
    }
    return true;
  }

 private:
  NamedTextReader& text_;
};

// "World" (tab 1) placed 1,000 twips down, "Hello" at the clip's origin:
// exact hits, the nearest glyph within a distance, glyphs without boxes,
// run records in the clip's twips, and selections kept on the nodes.
TEST_F(TextSnapshotTest, HitsRunRecordsAndSelectionsOnTheNodes) {
  BoxedTextReader boxed(reader_);
  CoreDisplayObject* world = nullptr;
  CoreDisplayObject* hello = nullptr;
  for (CoreDisplayObject* c = clip_->firstChild(); c; c = c->nextSibling()) {
    if (c->name() == "second") world = c;
    if (c->name() == "first") hello = c;
  }
  ASSERT_TRUE(world && hello);
  // Nodes are found by depth, as a movie places static text.
  hello->setDepth(1);
  world->setDepth(3);
  MATRIX down;
  down.ty = 1000;
  world->setMatrix(down);
  auto s = TextSnapshot::create(clip_, root_, boxed);
  ASSERT_NE(s, nullptr);
  struct Hit {
    int32_t x, y, reach, index;
  } hits[] = {
      {100, 900, 0, 0},       // inside "W"
      {300, 800, 0, 1},       // a box's corner counts
      {700, 900, 0, -1},      // between glyphs, no reach
      {700, 900, 299, -1},    // the nearest centres (400 and 1,000) lie 300 away
      {700, 900, 300, 1},     // within reach: the first of the two
      {650, 900, 0, -1},      // the third glyph has no box: never hit
      {1300, -100, 0, 9},     // "o" of "Hello" (5 + 4)
      {1300, -400, 100, -1},  // nearest is 300 away: beyond the reach
      {1300, -400, 0x7fff, 9},
  };
  for (const Hit& h : hits)
    EXPECT_EQ(s->hitTestNear(root_, boxed, h.x, h.y, h.reach), h.index) << h.x << "," << h.y << " within " << h.reach;
  // Records of "d" and "H": the node's matrix after the glyph's.
  s->setSelected(root_, 4, 4, true);
  const std::vector<TextSnapshot::RunInfo> info = s->runInfo(root_, boxed, 4, 5);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].glyph.font, "second");
  EXPECT_DOUBLE_EQ(info[0].glyph.tx, 1200);
  EXPECT_DOUBLE_EQ(info[0].glyph.ty, 1000);
  EXPECT_TRUE(info[0].selected);
  EXPECT_EQ(info[1].glyph.font, "first");
  EXPECT_DOUBLE_EQ(info[1].glyph.ty, 0);
  EXPECT_FALSE(info[1].selected);
  EXPECT_TRUE(s->runInfo(root_, boxed, 99, 99).size() == 1);
  // The selection on the node, in the snapshot's colour; the same
  // selection again changes nothing; deselecting all takes it away.
  const std::vector<uint8_t> d{0, 0, 0, 0, 1};
  EXPECT_EQ(world->extras().staticTextSelection, d);
  EXPECT_TRUE(hello->extras().staticTextSelection.empty());
  s->setSelectColor(root_, 0x80123456);
  EXPECT_EQ(world->extras().staticTextSelectColor, 0xFF123456u);
  world->clearFlags(CoreDisplayObject::kChanged);
  s->setSelected(root_, 4, 4, true);
  EXPECT_FALSE(world->flags() & CoreDisplayObject::kChanged) << "nothing changed: not drawn again";
  s->setSelected(root_, 0, 9, false);
  EXPECT_TRUE(world->extras().staticTextSelection.empty());
  EXPECT_TRUE(world->flags() & CoreDisplayObject::kChanged);
  // A new snapshot starts with nothing selected.
  s->setSelected(root_, 0, 9, true);
  EXPECT_FALSE(hello->extras().staticTextSelection.empty());
  auto again = TextSnapshot::create(clip_, root_, boxed);
  EXPECT_TRUE(hello->extras().staticTextSelection.empty());
  // A reader that cannot give glyphs: no hits, no records.
  EXPECT_EQ(s->hitTestNear(root_, reader_, 100, 900, 0x7fff), -1);
  EXPECT_TRUE(s->runInfo(root_, reader_, 0, 9).empty());
  // The clip gone: nothing.
  ASSERT_EQ(list().removeChild(root_, clip_), 0);
  EXPECT_EQ(s->hitTestNear(root_, boxed, 100, 900, 0), -1);
  EXPECT_TRUE(s->runInfo(root_, boxed, 0, 9).empty());
}

}  // namespace
}  // namespace tq
