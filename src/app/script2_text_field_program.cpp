// tq-play --script2-program textfield: the script-2 TextField class (104)
// on clip b's input field "entry" of the selection movie, as a movie's code
// reaches it: the field's object found by name, its properties (types,
// auto-size names, colours, limits, scrolling, flags) and methods (text
// replaced, formats read and set, the depth, glyph settings by version).
// Step 2 gives damaged input: an argument whose conversion runs script,
// ranges outside the text, a format argument that is no format, a long
// text, and calls on a receiver that is no field.
#include <cmath>
#include <cstdio>
#include <string>

#include "app/script2_program_context.h"
#include "script2/objects/convert.h"

namespace tq {

using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace text_field_program {

void say(int step, const std::string& line) {
  std::printf("script-2 program textfield step %d: %s\n", step, line.c_str());
}

void defineClasses(ProgramContext& p) {
  Script2Value global = Script2Value::fromObject(p.rt, p.global);
  Script2Value cls = p.native(104, 0, true);
  Script2Value proto = p.get(cls, "prototype");
  const std::pair<const char*, uint32_t> methods[] = {
      {"replaceSel", 100},      {"getTextFormat", 101}, {"setTextFormat", 102}, {"getNewTextFormat", 104},
      {"setNewTextFormat", 105}, {"getDepth", 106},     {"replaceText", 107}, {"removeTextField", 103}};
  for (auto [name, index] : methods) p.set(proto, name, p.native(104, index));
  p.set(global, "TextField", cls);
  p.set(global, "TextFormat", p.native(110, 0, true));
}

// Script's `field.name = value` then `field.name` as text.
std::string setRead(ProgramContext& p, const Script2Value& field, const char* name, const Script2Value& value) {
  p.set(field, name, value);
  return p.text(p.get(field, name));
}

// A glyph setting through its native pair (get, set).
std::string setting(ProgramContext& p, const Script2Value& field, uint32_t get, const Script2Value& value) {
  p.call(p.native(104, get + 1), field, {value});
  return p.text(p.call(p.native(104, get), field));
}

// Pieces of a line read one after another (the operands of one `+`
// chain would be evaluated in no fixed order).
struct Line {
  std::string text;
  Line& operator<<(const std::string& piece) {
    text += piece;
    return *this;
  }
};

Script2Value cls(ProgramContext& p) { return p.get(Script2Value::fromObject(p.rt, p.global), "TextField"); }

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  if (step == 1) defineClasses(p);
  // Looked up once the classes exist: the field's object takes its class
  // when it is first made.
  Script2Value field = p.clipMember(clip, "entry");
  Script2Value null = Script2Value::null();
  switch (step) {
    case 1: {
      Line l;
      l << "kind " << std::to_string(field.isObject() ? field.object()->kind() : -1) << " text [";
      l << p.text(p.get(field, "text")) << "] type " << p.text(p.get(field, "type"));
      l << " depth " << p.text(p.method(field, "getDepth"));
      l << " listeners " << p.text(p.get(p.get(field, "_listeners"), "length"));
      say(1, l.text);
      Line t;
      t << "types " << setRead(p, field, "type", p.s("DYNAMIC")) << " " << setRead(p, field, "type", p.s("static"));
      t << " " << setRead(p, field, "type", p.s("input"));
      t << " autoSize " << setRead(p, field, "autoSize", Script2Value::fromBoolean(true));
      t << " " << setRead(p, field, "autoSize", p.s("CENTER")) << " " << setRead(p, field, "autoSize", p.s("bogus"));
      say(1, t.text);
      Line m;
      m << "maxChars " << setRead(p, field, "maxChars", p.n(5)) << " " << setRead(p, field, "maxChars", null);
      m << " tabIndex " << p.text(p.get(field, "tabIndex")) << " " << setRead(p, field, "tabIndex", p.n(3));
      m << " " << setRead(p, field, "tabIndex", null);
      m << " border colour " << setRead(p, field, "borderColor", p.n(0x12345678));
      m << " restrict " << p.text(p.get(field, "restrict")) << " " << setRead(p, field, "restrict", p.s("a-z"));
      m << " " << setRead(p, field, "restrict", null);
      m << " variable " << p.text(p.get(field, "variable")) << " " << setRead(p, field, "variable", p.s("v"));
      m << " " << setRead(p, field, "variable", Script2Value::undefined());
      say(1, m.text);
      p.set(field, "text", p.s("abcd"));
      p.method(field, "replaceText", {p.n(1), p.n(2), p.s("XY")});
      Line r;
      r << "replaceText [" << p.text(p.get(field, "text")) << "]";
      p.method(field, "replaceText", {p.n(3), p.n(1), p.s("q")});
      r << " backwards [" << p.text(p.get(field, "text")) << "] length " << p.text(p.get(field, "length"));
      r << " selectable " << setRead(p, field, "selectable", Script2Value::fromBoolean(false));
      r << " multiline " << setRead(p, field, "multiline", p.n(1));
      say(1, r.text);
      // Formats: a bold first character leaves the whole text's bold unset.
      Script2Value bold = p.construct(p.get(Script2Value::fromObject(p.rt, p.global), "TextFormat"));
      p.set(bold, "bold", Script2Value::fromBoolean(true));
      p.method(field, "setTextFormat", {p.n(0), p.n(1), bold});
      p.set(field, "textColor", p.n(0xFF0000));
      Script2Value first = p.method(field, "getTextFormat", {p.n(0)});
      Script2Value whole = p.method(field, "getTextFormat");
      Line f;
      f << "format kind " << std::to_string(first.isObject() ? first.object()->kind() : -1);
      f << " bold " << p.text(p.get(first, "bold")) << " whole " << p.text(p.get(whole, "bold"));
      f << " colour " << p.text(p.get(whole, "color"));
      f << " new " << p.text(p.get(p.method(field, "getNewTextFormat"), "color"));
      say(1, f.text);
      Line g;
      g << "thickness " << setting(p, field, 304, p.n(300)) << " sharpness " << setting(p, field, 306, p.n(-500));
      g << " grid fit " << p.text(p.call(p.native(104, 300), field)) << " " << setting(p, field, 300, p.s("subpixel"));
      g << " " << setting(p, field, 300, p.s("bogus"));
      g << " anti-alias " << p.text(p.call(p.native(104, 302), field)) << " " << setting(p, field, 302, p.s("normal"));
      say(1, g.text);
      // A style sheet: its "_styles" member's TextFormats style the markup;
      // update lays the field out again after a style changed.
      Script2Value sheetClass = p.native(113, 0, true);
      p.set(p.get(sheetClass, "prototype"), "update", p.native(113, 100));
      Script2Value sheet = p.construct(sheetClass);
      Script2Value styles = Script2Value::newObject(p.rt);
      Script2Value green = p.construct(p.get(Script2Value::fromObject(p.rt, p.global), "TextFormat"));
      p.set(green, "color", p.n(0x00FF00));
      p.set(styles, "p", green);
      p.set(styles, "b", p.s("no format"));
      p.set(sheet, "_styles", styles);
      p.set(field, "styleSheet", sheet);
      p.set(field, "htmlText", p.s("<p>hi<b>x</b></p>"));
      auto colourAt = [&](int i) { return p.text(p.get(p.method(field, "getTextFormat", {p.n(i)}), "color")); };
      Line c;
      c << "sheet kind " << std::to_string(p.get(field, "styleSheet").isObject() ? p.get(field, "styleSheet").object()->kind() : -1);
      c << " text [" << p.text(p.get(field, "text")) << "] colour " << colourAt(0) << " unstyled " << colourAt(2);
      p.set(green, "color", p.n(0x0000FF));
      c << " before update " << colourAt(0);
      p.method(sheet, "update");
      c << " after " << colourAt(0);
      p.set(field, "styleSheet", p.n(1));
      c << " detached " << p.text(p.get(field, "styleSheet"));
      say(1, c.text);
      // A field script makes: a dynamic field of the clip's movie at a
      // script depth, named on the clip, with the box given; one made at a
      // taken depth replaces what was there.
      Script2Value create = p.native(104, 200);
      Script2Value made = p.call(create, clip, {p.s("made"), p.n(7), p.n(10), p.n(20), p.n(120), p.n(40)});
      // Below version 8 the answer is undefined; the clip's member is the field.
      Script2Value answer = made;
      made = p.clipMember(clip, "made");
      p.set(made, "text", p.s("made here"));
      Line a;
      a << "created answer kind " << std::to_string(answer.isObject() ? answer.object()->kind() : -1);
      a << " member kind " << std::to_string(made.isObject() ? made.object()->kind() : -1);
      a << (answer.isObject() && made.object() == answer.object() ? " same" : " other");
      a << " depth " << p.text(p.method(made, "getDepth")) << " type " << p.text(p.get(made, "type"));
      a << " text [" << p.text(p.get(made, "text")) << "] autoSize " << p.text(p.get(made, "autoSize"));
      a << " wordWrap " << p.text(p.get(made, "wordWrap"));
      // The box: wrapped lines no wider than 120 pixels, two of them shown
      // in 40.
      p.set(made, "wordWrap", Script2Value::fromBoolean(true));
      p.set(made, "multiline", Script2Value::fromBoolean(true));
      p.set(made, "text", p.s("one two three four five six seven eight nine ten eleven twelve thirteen fourteen"));
      const double wide = tq::script2::script2ToNumber(p.rt, p.get(made, "textWidth"));
      a << " fits " << (wide > 0 && wide <= 120 ? "yes" : "no") << " bottomScroll " << p.text(p.get(made, "bottomScroll"));
      say(1, a.text);
      p.call(create, clip, {p.s("over"), p.n(7), p.n(0), p.n(0), p.n(10), p.n(10)});
      Line o;
      o << "same depth: made " << p.text(p.get(p.clipMember(clip, "made"), "text")) << " over ";
      o << p.text(p.method(p.clipMember(clip, "over"), "getDepth"));
      // Filters: a copy of each filter given; anything else empties them.
      Script2Value blur = p.construct(p.native(1102, 0, true), {p.n(4), p.n(4), p.n(1)});
      Script2Value list = Script2Value::newArray(p.rt);
      list.object()->push(blur);
      list.object()->push(p.n(3));
      Script2Value over = p.clipMember(clip, "over");
      o << " filters " << p.text(p.get(p.call(p.native(104, 308), over), "length"));
      p.call(p.native(104, 309), over, {list});
      Script2Value got = p.call(p.native(104, 308), over);
      o << " set " << p.text(p.get(got, "length"));
      p.call(p.native(104, 309), over, {p.s("no list")});
      o << " cleared " << p.text(p.get(p.call(p.native(104, 308), over), "length"));
      say(1, o.text);
      // Removal: only fields at script depths; the timeline's field stays.
      Line m2;
      p.method(field, "removeTextField");
      m2 << "remove timeline field " << p.text(p.get(p.clipMember(clip, "entry"), "text"));
      p.method(over, "removeTextField");
      m2 << " script field " << p.text(p.clipMember(clip, "over"));
      // The highest script depth older roots allow is 0x104000 - 1.
      p.call(create, clip, {p.s("high"), p.n(0x104000 - 16384), p.n(0), p.n(0), p.n(5), p.n(5)});
      p.method(p.clipMember(clip, "high"), "removeTextField");
      m2 << " at 0x104000 " << (p.clipMember(clip, "high").isObject() ? "kept" : "removed");
      say(1, m2.text);
      // Device fonts: strings, none hidden (a leading "."), sorted by
      // the array's own sortOn.
      Script2Value fonts = p.call(p.native(104, 201), cls(p));
      int32_t count = fonts.isObject() ? int32_t(fonts.object()->getLength()) : -1;
      bool hidden = false, strings = true;
      for (int32_t i = 0; i < count; ++i) {
        Script2Value e;
        fonts.object()->getElement(i, &e);
        strings = strings && e.string() != nullptr;
        hidden = hidden || p.text(e).rfind(".", 0) == 0;
      }
      say(1, std::string("font list ") + (count > 0 ? "filled" : "empty") + " strings " + (strings ? "yes" : "no") +
                 " hidden " + (hidden ? "yes" : "no"));
      return true;
    }
    case 2: {
      // A colour whose valueOf runs a native of the class first (it reads
      // the text), then answers 255.
      p.set(field, "backgroundColor", p.valueRunning(p.native(104, 15), field, 255));
      p.method(field, "setTextFormat", {p.n(0), p.n(2), Script2Value::newObject(p.rt)});
      p.method(field, "replaceText", {p.n(-1), p.n(2), p.s("no")});
      p.method(field, "setTextFormat", {p.n(50), p.n(90), p.get(field, "getNewTextFormat")});
      Line d;
      d << "converted colour " << p.text(p.get(field, "backgroundColor")) << " text [" << p.text(p.get(field, "text"));
      d << "] beyond the text " << p.text(p.get(p.method(field, "getTextFormat", {p.n(50), p.n(90)}), "bold"));
      say(2, d.text);
      std::string big(1 << 20, 'x');
      p.set(field, "text", p.s(big.c_str()));
      Script2Value plain = Script2Value::newObject(p.rt);
      Line b;
      b << "10^6 characters length " << p.text(p.get(field, "length")) << ", on a plain object ";
      b << p.text(p.call(p.native(104, 15), plain)) << " " << p.text(p.call(p.native(104, 106), plain));
      say(2, b.text);
      // createTextField refusals: too few arguments, a name that is no
      // string, a depth past the highest, a receiver that is no clip.
      // Sizes past the integer range and NaN still make a field.
      Script2Value create = p.native(104, 200);
      Line c;
      c << "create with five " << p.text(p.call(create, clip, {p.s("f"), p.n(1), p.n(0), p.n(0), p.n(1)}));
      c << " name 5 " << p.text(p.call(create, clip, {p.n(5), p.n(1), p.n(0), p.n(0), p.n(1), p.n(1)}));
      c << " depth 2^31-1 " << p.text(p.call(create, clip, {p.s("f"), p.n(2147483647.0), p.n(0), p.n(0), p.n(1), p.n(1)}));
      c << " on a plain object " << p.text(p.call(create, plain, {p.s("f"), p.n(1), p.n(0), p.n(0), p.n(1), p.n(1)}));
      c << " member f " << p.text(p.clipMember(clip, "f"));
      p.call(create, clip, {p.s("huge"), p.n(2), p.n(std::nan("")), p.n(-1e300), p.n(1e300), p.n(-5)});
      Script2Value huge = p.clipMember(clip, "huge");
      p.set(huge, "text", p.s("still"));
      c << " huge " << p.text(p.get(huge, "text"));
      // An object name goes through its string conversion.
      Script2Value named = p.call(create, clip, {Script2Value::newObject(p.rt), p.n(3), p.n(0), p.n(0), p.n(5), p.n(5)});
      c << " object name " << p.text(p.method(named, "getDepth"));
      c << " filters on a plain object " << p.text(p.call(p.native(104, 308), plain));
      say(2, c.text);
      return false;
    }
    default: return false;
  }
}

}  // namespace text_field_program

bool textFieldProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return text_field_program::runStep(p, step, clip);
}

}  // namespace tq
