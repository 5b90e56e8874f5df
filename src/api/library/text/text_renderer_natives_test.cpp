// TextRenderer's stroke modulation tables as the root movie keeps them:
// one colour type's rows replaced at a time, a damaged array refused
// before anything changes, the bold-italic table serving the other styles.
#include "api/library/text/text_renderer_natives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "movie_writer.h"
#include "player/movie/timeline/loaded_movie.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/objects/atom_conversions.h"

namespace tq {
namespace {

using Table = LoadedMovie::TextRenderingTable;

class TextRendererNativesTest : public ApiPlayerFixture {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
    moviewriter::MovieWriter w(8);
    w.frameHeader(0, 2000, 0, 2000, 12 << 8, 1);
    w.showFrame().end();
    movie_ = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
    ASSERT_NE(player_->rootTimeline(), nullptr);
  }
  void TearDown() override {
    stopPlayer();
    endGlobals();
  }
  Atom row(double size, double inside, double outside) {
    Atom argv[4] = {kNullObjectAtom, n(size), n(inside), n(outside)};
    return core()->apiClass(top(), 667)->construct(3, argv);
  }
  Atom plain() {
    Atom none[1] = {kNullObjectAtom};
    return top()->objectClass()->construct(0, none);
  }
  Atom n(double d) { return atomFromDouble(player_->collector(), d); }
  // An Array of the given elements (made just before, kept on the stack).
  builtin::Array array(std::initializer_list<Atom> elements) {
    ArrayObject* a = newArrayOf(top());
    for (Atom e : elements) a->push(1, &e);
    builtin::Array out{};
    out.p = a;
    return out;
  }
  // The call's errorID, 0 when it returned.
  int32_t install(const char* name, const char* style, const char* color, builtin::Array rows) {
    auto* r = static_cast<api::natives::TextRendererClass*>(core()->apiClass(top(), 666));
    auto str = [&](const char* t) { return t ? core()->internStringUTF8(t) : nullptr; };
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      r->setAdvancedAntiAliasingTable(str(name), str(style), str(color), rows);
      frame.endTry();
      return 0;
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom v = x.exception->value();
      frame.endTry();
      return atomGetInt(top()->getPublicProperty(v, "errorID"));
    }
  }
  // "size/inside/outside/colour" per row, in the table's order.
  std::string rowsOf(const char* name, int32_t style) {
    const Table::ModulationTable* t = player_->rootTimeline()->textRenderingTable().findModulation(name, style);
    if (!t) return "none";
    std::string out;
    for (const Table::StrokeModulation& m : t->rows) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g/%g/%g/%d ", m.fontSize, m.insideCutoff, m.outsideCutoff, m.colorType);
      out += buf;
    }
    return out;
  }
  std::vector<uint8_t> movie_;
};

// Installing one colour type keeps the other's rows; installing it again
// replaces only its own.
TEST_F(TextRendererNativesTest, InstallingLightRowsKeepsTheDarkOnes) {
  ASSERT_EQ(install("F", "bold", "dark", array({row(10, 0.5, -0.5), row(20, 0.6, -0.6)})), 0);
  ASSERT_EQ(install("F", "bold", "light", array({row(12, 0.25, -0.75)})), 0);
  EXPECT_EQ(rowsOf("F", 1), "10/0.5/-0.5/0 20/0.6/-0.6/0 12/0.25/-0.75/1 ");
  ASSERT_EQ(install("F", "bold", "dark", array({row(30, 0.7, -0.7)})), 0);
  EXPECT_EQ(rowsOf("F", 1), "12/0.25/-0.75/1 30/0.7/-0.7/0 ");
  // Any colour name but "light" is dark; an empty array empties that type.
  ASSERT_EQ(install("F", "bold", "Light", array({})), 0);
  EXPECT_EQ(rowsOf("F", 1), "12/0.25/-0.75/1 ");
  EXPECT_EQ(rowsOf("F", 0), "none");
}

// A damaged array throws 2005 and the font keeps the rows it had; null
// names are refused in argument order.
TEST_F(TextRendererNativesTest, ADamagedTableLeavesTheInstalledOneInUse) {
  ASSERT_EQ(install("F", "regular", "dark", array({row(10, 0.5, -0.5)})), 0);
  // Made per case, so nothing collected waits in a heap container.
  struct Case {
    const char* what;
    builtin::Array (*make)(TextRendererNativesTest& t);
  };
  const Case cases[] = {
      {"a number after a good row", [](TextRendererNativesTest& t) { return t.array({t.row(40, 0.9, -0.9), t.n(1)}); }},
      {"null first", [](TextRendererNativesTest& t) { return t.array({kNullObjectAtom}); }},
      {"a plain object third",
       [](TextRendererNativesTest& t) { return t.array({t.row(8, 0.1, -0.1), t.row(9, 0.2, -0.2), t.plain()}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(install("F", "regular", "dark", c.make(*this)), 2005);
    EXPECT_EQ(rowsOf("F", 0), "10/0.5/-0.5/0 ");
  }
  EXPECT_EQ(install("F", nullptr, "dark", array({})), 2007);
  EXPECT_EQ(install(nullptr, nullptr, nullptr, array({})), 2007);
  EXPECT_EQ(rowsOf("F", 0), "10/0.5/-0.5/0 ");
}

// Styles by their exact names; a bold-italic table serves bold and italic
// requests of its font that have none of their own, never regular ones.
TEST_F(TextRendererNativesTest, TheBoldItalicTableServesTheOtherStyles) {
  ASSERT_EQ(install("G", "boldItalic", "dark", array({row(16, 0.4, -0.4)})), 0);
  ASSERT_EQ(install("G", "bolditalic", "dark", array({row(18, 0.3, -0.3)})), 0);
  EXPECT_EQ(rowsOf("G", 3), "16/0.4/-0.4/0 ");
  EXPECT_EQ(rowsOf("G", 1), "16/0.4/-0.4/0 ");
  EXPECT_EQ(rowsOf("G", 2), "16/0.4/-0.4/0 ");
  EXPECT_EQ(rowsOf("G", 0), "18/0.3/-0.3/0 ");  // an unknown style name is regular
  ASSERT_EQ(install("G", "italic", "dark", array({row(20, 0.2, -0.2)})), 0);
  EXPECT_EQ(rowsOf("G", 2), "20/0.2/-0.2/0 ");
}

}  // namespace
}  // namespace tq
