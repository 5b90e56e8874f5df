// The CSS grammar of style sheets in both forms the engines read, the font
// family mapping and the "#" colours, on rows of text and their answers;
// a field's lookup of a style that is no TextFormat.
#include "api/library/text/style_sheet_natives.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "api/library/text/text_field_natives.h"
#include "player/script/player_script_core.h"
#include "vm/core/names/string_text.h"

namespace api::natives {
namespace {

// A parse as one line: "null" on a syntax error, else each rule as
// "selectors{name=[value];...}".
std::string parsed(const std::string& css, CssBlocks blocks) {
  std::vector<CssRule> rules;
  if (!parseCss(css, &rules, blocks)) return "null";
  std::string out;
  for (const CssRule& r : rules) {
    for (size_t i = 0; i < r.selectors.size(); ++i) out += (i ? "," : "") + r.selectors[i];
    out += "{";
    for (const auto& [name, value] : r.declarations) out += name + "=[" + value + "];";
    out += "}";
  }
  return out;
}

TEST(StyleSheetParseTest, RulesAndSyntaxErrorsInBothBlockForms) {
  const std::string sixteen = "a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a";
  struct Row {
    const char* css;
    std::string plain;     // whitespace only between declarations
    std::string comments;  // comments skipped there too
  } rows[] = {
      {"p { font-family: Arial; text-align:center }", "p{fontFamily=[Arial];textAlign=[center ];}",
       "p{fontFamily=[Arial];textAlign=[center ];}"},
      {"H1, .Note{color:#FF0000}", "h1,.note{color=[#FF0000];}", "h1,.note{color=[#FF0000];}"},
      {"p { color red }", "null", "null"},
      {"p { }", "null", "p{}"},
      {"p {}", "p{}", "p{}"},
      {"p { /* a */ color: red; /* b */ }", "null", "p{color=[red];}"},
      {"/* lead */ p{x:1}/* open", "p{x=[1];}", "p{x=[1];}"},
      {"p{a-b-:1;-c:2\n}", "p{aB-=[1];C=[2];}", "p{aB-=[1];C=[2];}"},
      {"p{a:1;b:2", "null", "null"},
      {"p{a:1;b:2;", "p{a=[1];b=[2];}", "p{a=[1];b=[2];}"},
      {"p{a:", "null", "null"},
      {"p", "null", "null"},
      {"p q{}", "null", "null"},
      {"", "", ""},
      {"  /* only */ ", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.css);
    EXPECT_EQ(parsed(r.css, CssBlocks::kWhitespaceOnly), r.plain);
    EXPECT_EQ(parsed(r.css, CssBlocks::kSkipComments), r.comments);
  }
  EXPECT_EQ(parsed(sixteen + "{}", CssBlocks::kWhitespaceOnly), sixteen + "{}");
  EXPECT_EQ(parsed(sixteen + ",a{}", CssBlocks::kWhitespaceOnly), "null");
  // A later rule of the same selector is kept beside the earlier one here;
  // the objects it becomes replace each other by name.
  EXPECT_EQ(parsed("p{a:1}p{b:2}", CssBlocks::kWhitespaceOnly), "p{a=[1];}p{b=[2];}");
}

TEST(StyleSheetParseTest, FontFamiliesAndColours) {
  const std::pair<const char*, const char*> families[] = {
      {"\"Times New Roman\", serif, Mono", "Times New Roman,_serif,_typewriter"},
      {"SANS-SERIF,,x ,", "_sans,x "},
      {"\"a\" b, c", "a"},
      {"\"open", "open"},
      {"", ""},
      {" , ", ""},
  };
  for (auto [list, mapped] : families) EXPECT_EQ(parseCssFontFamily(list), mapped) << list;
  const std::pair<const char*, uint32_t> colours[] = {
      {"#F0", 0xF0}, {"#00ff00 ", 0x00ff00}, {"#00ff00;", 0}, {"#", 0},     {"00ff00", 0},
      {"#1234567", 0}, {"#abcdef\t\r\n", 0xabcdef}, {"", 0}, {"#-1", 0},
  };
  for (auto [text, value] : colours) EXPECT_EQ(parseCssColor(text), value) << text;
}

}  // namespace
}  // namespace api::natives

namespace tq {
namespace {

// A field whose sheet holds a member that is no TextFormat: that style is
// ArgumentError 2005, reported as uncaught (a trace here) and taken as
// missing, while the sheet's other styles still apply and nothing
// reaches the caller that set the text.
class StyleSheetFieldTest : public ApiPlayerFixture {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    core()->setTraceSink(nullptr);
    stopPlayer();
    endGlobals();
  }
  ScriptObject* make(uint32_t classNumber) {
    Atom none[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(core()->apiClass(top(), classNumber)->construct(0, none)));
  }
  uint32_t colourAt(api::natives::TextFieldObject* field, int32_t i) {
    auto* format = static_cast<api::natives::TextFormatObject*>(make(426));
    field->formatOfRange(i, i + 1, format);
    return uint32_t(atomToNumber(top()->getPublicProperty(format->toAtom(), "color")));
  }
};

TEST_F(StyleSheetFieldTest, AStyleThatIsNoTextFormatIsReportedAndSkipped) {
  std::string traced;
  core()->setTraceSink([&](std::string_view t) { traced += std::string(t) + "\n"; });
  auto* sheet = dynamic_cast<api::natives::StyleSheetObject*>(make(668));
  ASSERT_NE(sheet, nullptr);
  ScriptObject* styles = top()->objectClass()->constructNoArgsChecked();
  ScriptObject* hot = make(426);
  top()->setPublicProperty(hot->toAtom(), "color", atomFromInt32(0xFF0000));
  top()->setPublicProperty(styles->toAtom(), "p", core()->newStringLatin1("not a format")->toAtom());
  top()->setPublicProperty(styles->toAtom(), ".hot", hot->toAtom());
  sheet->set__styles(pc::Value::ofObject(styles));
  auto* field = dynamic_cast<api::natives::TextFieldObject*>(make(529));
  ASSERT_NE(field, nullptr);
  field->setStyleSheet(sheet);
  EXPECT_EQ(raised([&] { field->set_htmlText(core()->newStringLatin1("<p>a<span class='hot'>b</span></p>")); }), 0);
  EXPECT_EQ(utf8Text(field->get_text()), "ab");
  EXPECT_NE(traced.find("ArgumentError: Error #2005"), std::string::npos) << traced;
  EXPECT_EQ(colourAt(field, 0), 0u);
  EXPECT_EQ(colourAt(field, 1), 0xFF0000u);
}

}  // namespace
}  // namespace tq
