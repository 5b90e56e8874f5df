// tq-play --script2-program stylesheet: the script-2 StyleSheet class
// (113) as a movie's code reaches it. Step 1 makes a sheet and parses CSS
// texts (a rule with a trailing space before its brace, a selector list,
// the syntax errors, empty blocks, comments between declarations), maps
// font family lists and reads colours. Step 2 gives damaged input: no
// arguments, a text of 10^5 rules, 10^5 selectors before one brace, an
// argument whose conversion runs script, and calls on a receiver that is
// no sheet.
#include <cstdio>
#include <string>

#include "app/script2_program_context.h"
#include "script2/objects/convert.h"

namespace tq {

using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace style_sheet_program {

void say(int step, const std::string& line) {
  std::printf("script-2 program stylesheet step %d: %s\n", step, line.c_str());
}

Script2Value defineClass(ProgramContext& p) {
  Script2Value cls = p.native(113, 0, true);
  Script2Value proto = p.get(cls, "prototype");
  p.set(proto, "update", p.native(113, 100));
  p.set(proto, "parseCSSInternal", p.native(113, 101));
  p.set(proto, "parseCSSFontFamily", p.native(113, 102));
  p.set(proto, "parseColor", p.native(113, 103));
  p.set(Script2Value::fromObject(p.rt, p.global), "StyleSheet", cls);
  return cls;
}

// A parse's result: "null", or the members asked for as name=[value].
std::string parsed(ProgramContext& p, const Script2Value& sheet, const char* css,
                   std::initializer_list<std::pair<const char*, const char*>> members) {
  Script2Value r = p.method(sheet, "parseCSSInternal", {p.s(css)});
  if (!r.isObject()) return p.text(r);
  std::string out = "object";
  for (auto [selector, member] : members) {
    Script2Value style = p.get(r, selector);
    out += std::string(" ") + selector + (member[0] ? std::string(".") + member : std::string()) + "=";
    out += member[0] ? "[" + p.text(p.get(style, member)) + "]" : (style.isObject() ? "object" : p.text(style));
  }
  return out;
}

bool runStep(ProgramContext& p, int step, const Script2Value&) {
  const int version = p.rt.host().governingVersion();
  switch (step) {
    case 1: {
      Script2Value cls = defineClass(p);
      Script2Value sheet = p.construct(cls);
      say(1, "version " + std::to_string(version) + " kind " +
                 std::to_string(sheet.isObject() ? sheet.object()->kind() : -1));
      say(1, "rule " + parsed(p, sheet, "p { font-family: Arial; text-align:center }",
                              {{"p", "fontFamily"}, {"p", "textAlign"}}));
      say(1, "list " + parsed(p, sheet, "H1, .Note { color: #FF0000; margin-left: 4 }",
                              {{"h1", "color"}, {".note", "color"}, {".note", "marginLeft"}}));
      say(1, "no colon " + parsed(p, sheet, "p { color red }", {}) + ", space block " +
                 parsed(p, sheet, "p { }", {{"p", ""}}) + ", empty block " + parsed(p, sheet, "p {}", {{"p", ""}}));
      say(1, "comments " + parsed(p, sheet, "p { /* c */ color: red; }", {{"p", "color"}}) + ", open value " +
                 parsed(p, sheet, "p { color: red", {}) + ", open block " +
                 parsed(p, sheet, "p { color: red;", {{"p", "color"}}));
      std::string seventeen;
      for (int i = 0; i < 17; ++i) seventeen += (i ? "," : "") + std::string("s") + std::to_string(i);
      say(1, "16 selectors " + parsed(p, sheet, (seventeen.substr(0, seventeen.rfind(',')) + "{}").c_str(),
                                      {{"s15", ""}}) +
                 ", 17 " + parsed(p, sheet, (seventeen + "{}").c_str(), {}));
      say(1, "fonts [" + p.text(p.method(sheet, "parseCSSFontFamily", {p.s("\"Times New Roman\", serif, Mono")})) +
                 "] [" + p.text(p.method(sheet, "parseCSSFontFamily", {p.s("sans-serif,,\"a\" b,c")})) + "]");
      say(1, "colours " + p.text(p.method(sheet, "parseColor", {p.s("#00ff00")})) + " " +
                 p.text(p.method(sheet, "parseColor", {p.s("#F0")})) + " " +
                 p.text(p.method(sheet, "parseColor", {p.s("#00ff00 ")})) + " " +
                 p.text(p.method(sheet, "parseColor", {p.s("#00ff0g")})) + " " +
                 p.text(p.method(sheet, "parseColor", {p.s("#ABCDEF")})));
      p.set(Script2Value::fromObject(p.rt, p.global), "sheet", sheet);
      return true;
    }
    case 2: {
      Script2Value sheet = p.get(Script2Value::fromObject(p.rt, p.global), "sheet");
      say(2, "no arguments " + p.text(p.method(sheet, "parseCSSInternal")) + " " +
                 p.text(p.method(sheet, "parseCSSFontFamily")) + " " + p.text(p.method(sheet, "parseColor")) +
                 " update " + p.text(p.method(sheet, "update")));
      std::string many;
      for (int i = 0; i < 100000; ++i) many += "r" + std::to_string(i) + "{c:v" + std::to_string(i) + "}\n";
      std::string selectors;
      for (int i = 0; i < 100000; ++i) selectors += "s" + std::to_string(i) + ",";
      selectors += "t{c:v}";
      say(2, "10^5 rules " + parsed(p, sheet, many.c_str(), {{"r99999", "c"}, {"r0", "c"}}) + ", 10^5 selectors " +
                 parsed(p, sheet, selectors.c_str(), {}) + ", open comment " +
                 parsed(p, sheet, (many.substr(0, 36) + "/* " + many).c_str(), {{"r0", "c"}, {"r99999", ""}}));
      // The argument converts through its valueOf (which runs a native of
      // its own first) before the text is read: "7" is no rule.
      Script2Value proto = p.get(p.get(Script2Value::fromObject(p.rt, p.global), "StyleSheet"), "prototype");
      Script2Value parse = p.get(proto, "parseCSSInternal");
      Script2Value arg = p.valueRunning(p.native(113, 103), sheet, 7);
      Script2Value onPlain = p.call(parse, Script2Value::newObject(p.rt), {p.s("q{a:b}")});
      say(2, "converted " + p.text(p.call(parse, sheet, {arg})) + ", on a plain object " +
                 (onPlain.isObject() ? "q.a=[" + p.text(p.get(p.get(onPlain, "q"), "a")) + "]" : p.text(onPlain)));
      return false;
    }
    default: return false;
  }
}

}  // namespace style_sheet_program

bool styleSheetProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return style_sheet_program::runStep(p, step, clip);
}

}  // namespace tq
