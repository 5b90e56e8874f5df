// The older engine's TextRenderer through the native class table: its
// stroke modulation rows on the root movie (one colour type at a time,
// defaults for missing members, calls of the wrong shape ignored), the
// switch, the level and the display mode.
#include "player/script2/text_renderer_natives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/movie/timeline/loaded_movie.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;
using Table = LoadedMovie::TextRenderingTable;

class Script2TextRendererTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
  }
  Script2Value call(uint32_t classId, uint32_t method, std::vector<Script2Value> args) {
    Script2Value out;
    in([&] {
      Script2Value fn;
      script2::makeNativeFunction(rt(), classId, method, false, &fn);
      out = script2::callNativeFunction(rt(), fn.object(), Script2Value(), args.data(), int32_t(args.size()), false);
    });
    return out;
  }
  Script2Value call(uint32_t method, std::vector<Script2Value> args) {
    return call(kScript2TextRendererClass, method, std::move(args));
  }
  Script2Value text(const char* s) { return Script2Value::fromCString(rt(), s, 8); }
  Script2Value num(double d) { return Script2Value::fromNumber(rt(), d); }
  std::string str(const Script2Value& v) {
    if (v.isUndefined()) return "undefined";
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  // An object with the members given (name, value); names may be left out.
  Script2Value settings(std::vector<std::pair<const char*, Script2Value>> members) {
    Script2Value o = Script2Value::fromObject(rt(), Script2Object::create(rt()));
    for (auto& [name, v] : members) o.object()->setMemberByName(name, v);
    return o;
  }
  Script2Value array(std::vector<Script2Value> elements) {
    Script2Value a = Script2Value::newArray(rt());
    for (size_t i = 0; i < elements.size(); ++i) a.object()->setElement(int32_t(i), elements[i]);
    return a;
  }
  Table& table() { return player_->rootTimeline()->textRenderingTable(); }
  std::string rowsOf(const char* name, int32_t style) {
    const Table::ModulationTable* t = table().findModulation(name, style);
    if (!t) return "none";
    std::string out;
    for (const Table::StrokeModulation& m : t->rows) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g/%g/%g/%d ", m.fontSize, m.insideCutoff, m.outsideCutoff, m.colorType);
      out += buf;
    }
    return out;
  }
  bool redrawn() {
    CoreDisplayObject* root = stage_->stage().rootObject();
    const bool dirty = (root->flags() & CoreDisplayObject::kChanged) != 0;
    root->clearFlags(CoreDisplayObject::kChanged);
    return dirty;
  }
};

TEST_F(Script2TextRendererTest, RowsReplaceOneColourTypeAndTakeNumericMembers) {
  Script2Value dark = array({settings({{"fontSize", num(10)}, {"insideCutoff", num(0.25)}, {"outsideCutoff", num(-0.75)}}),
                             num(5),  // not an object: passed over
                             settings({{"fontSize", text("12")}, {"insideCutoff", num(0.75)}})});
  call(0, {text("F"), text("bold"), text("dark"), dark});
  EXPECT_EQ(rowsOf("F", 1), "10/0.25/-0.75/0 16/0.75/-0.56/0 ");
  // Method 1 and class 2200 are the same installer; light keeps dark.
  call(kScript2TextRendererAliasClass, 1, {text("F"), text("bold"), text("light"), array({settings({})})});
  EXPECT_EQ(rowsOf("F", 1), "10/0.25/-0.75/0 16/0.75/-0.56/0 16/0.5/-0.56/1 ");
  // A fourth argument that is an object but no array empties its type.
  call(0, {text("F"), text("bold"), text("dark"), settings({})});
  EXPECT_EQ(rowsOf("F", 1), "16/0.5/-0.56/1 ");
  // Styles by exact name: "boldItalic" is regular here.
  call(0, {text("G"), text("boldItalic"), text("dark"), array({settings({{"fontSize", num(9)}})})});
  EXPECT_EQ(rowsOf("G", 0), "9/0.5/-0.56/0 ");
  EXPECT_EQ(rowsOf("G", 3), "none");  // a regular table does not serve bold italic
}

TEST_F(Script2TextRendererTest, CallsOfTheWrongShapeChangeNothing) {
  call(0, {text("F"), text("normal"), text("dark"), array({settings({{"fontSize", num(10)}})})});
  const std::string before = rowsOf("F", 0);
  ASSERT_EQ(before, "10/0.5/-0.56/0 ");
  const std::vector<std::vector<Script2Value>> calls = {
      {text("F"), text("normal"), text("dark")},
      {text("F"), num(0), text("dark"), array({})},
      {text("F"), text("normal"), text("dark"), num(1)},
      {Script2Value(), text("normal"), text("dark"), array({})},
  };
  for (const auto& args : calls) {
    call(0, args);
    EXPECT_EQ(rowsOf("F", 0), before);
  }
  // A length set far past the elements costs nothing.
  Script2Value sparse = array({settings({})});
  sparse.object()->setMemberByName("length", num(2147483647));
  call(0, {text("H"), text("normal"), text("dark"), sparse});
  EXPECT_EQ(rowsOf("H", 0), "16/0.5/-0.56/0 ");
}

TEST_F(Script2TextRendererTest, SwitchLevelAndDisplayMode) {
  EXPECT_EQ(str(call(2, {})), "default");
  const std::pair<const char*, const char*> switches[] = {{"on", "on"}, {"off", "off"}, {"advanced", "off"},
                                                           {"default", "default"}};
  for (auto [set, read] : switches) {
    call(3, {text(set)});
    EXPECT_EQ(str(call(2, {})), read) << set;
  }
  EXPECT_EQ(str(call(4, {})), "4");
  redrawn();
  const struct {
    double level;
    int32_t after;
    bool redraw;
  } levels[] = {{5, 4, false}, {8, 4, false}, {-1, 4, false}, {7, 7, true}, {7, 7, false}, {3.9, 3, true}};
  for (const auto& c : levels) {
    call(5, {num(c.level)});
    EXPECT_EQ(table().maxLevel, c.after) << c.level;
    EXPECT_EQ(redrawn(), c.redraw) << c.level;
  }
  call(11, {text("lcd")});
  EXPECT_TRUE(redrawn());
  EXPECT_EQ(str(call(10, {})), "crt");
  EXPECT_EQ(str(call(99, {})), "undefined");
}

}  // namespace
}  // namespace tq
