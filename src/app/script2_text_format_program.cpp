// tq-play --script2-program textformat: the script-2 TextFormat class
// (110) as a movie's code reaches it. Step 1 constructs formats and reads
// and writes every kind of property under the movie's version rules
// (integers below 8, rounded numbers from 8), then measures texts with
// getTextExtent. Step 2 gives damaged input: arguments whose conversion
// runs script, a tab stop list too long to copy, a font name past its
// limit, a long text to measure, and calls on a receiver that is no
// format.
#include <cstdio>
#include <string>

#include "app/script2_program_context.h"
#include "script2/objects/convert.h"

namespace tq {

using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace text_format_program {

void say(int step, const std::string& line) {
  std::printf("script-2 program textformat step %d: %s\n", step, line.c_str());
}

// A tab stop list's elements, comma-separated (no class library gives
// script-2 arrays a toString here).
std::string list(ProgramContext& p, const Script2Value& v) {
  if (!v.isObject()) return p.text(v);
  std::string out = "[";
  for (int32_t i = 0, n = v.object()->getLength(); i < n; ++i) {
    Script2Value e;
    v.object()->getElement(i, &e);
    out += (i ? "," : "") + p.text(e);
  }
  return out + "]";
}

// The members of a getTextExtent result, "undefined" for a missing one.
std::string extent(ProgramContext& p, const Script2Value& r) {
  if (!r.isObject()) return p.text(r);
  std::string out;
  for (const char* name : {"width", "height", "textFieldWidth", "textFieldHeight", "ascent", "descent"})
    out += std::string(out.empty() ? "" : " ") + name + "=" + p.text(p.get(r, name));
  return out;
}

bool runStep(ProgramContext& p, int step, const Script2Value&) {
  const int version = p.rt.host().movieVersion();
  Script2Value global = Script2Value::fromObject(p.rt, p.global);
  switch (step) {
    case 1: {
      Script2Value cls = p.native(110, 0, true);
      p.set(global, "TextFormat", cls);
      Script2Value tf = p.construct(cls);
      say(1, "version " + std::to_string(version) + " kind " + std::to_string(tf.isObject() ? tf.object()->kind() : -1) +
                 " unset size " + p.text(p.get(tf, "size")) + " kerning " + p.text(p.get(tf, "kerning")) +
                 " display " + p.text(p.get(tf, "display")));
      // The constructor takes integers as they are: no rounding, no floor.
      Script2Value made = p.construct(cls, {p.s("Arial"), p.n(12.7), p.n(0xFF0000), Script2Value::fromBoolean(true),
                                            Script2Value::null(), p.n(1), p.s("http://a/"), p.s("_blank"),
                                            p.s("Right"), p.n(-3), p.n(4.9), p.n(-5), p.n(2), p.n(1.5),
                                            p.n(1)});
      std::string line = "made";
      for (const char* name : {"font", "size", "color", "bold", "italic", "underline", "url", "target", "align",
                               "leftMargin", "rightMargin", "indent", "leading", "letterSpacing", "kerning", "blockIndent"})
        line += std::string(" ") + name + "=" + p.text(p.get(made, name));
      say(1, line);
      p.set(tf, "align", p.s("CENTER"));
      std::string align = p.text(p.get(tf, "align"));
      p.set(tf, "align", Script2Value::null());
      align += " " + p.text(p.get(tf, "align"));
      p.set(tf, "align", p.s("middle"));
      align += " " + p.text(p.get(tf, "align"));
      std::string display;
      for (const char* d : {"table", "inline", "INLINE", "none"}) {
        p.set(tf, "display", p.s(d));
        display += std::string(display.empty() ? "" : " ") + p.text(p.get(tf, "display"));
      }
      say(1, "align " + align + " display " + display);
      p.set(tf, "leftMargin", p.n(-5));
      p.set(tf, "indent", p.n(-5));
      p.set(tf, "blockIndent", p.n(7.5));
      std::string sizes;
      for (double s : {12.5, 13.5, -2.6}) {
        p.set(tf, "size", p.n(s));
        sizes += " " + p.text(p.get(tf, "size"));
      }
      say(1, "leftMargin " + p.text(p.get(tf, "leftMargin")) + " indent " + p.text(p.get(tf, "indent")) +
                 " blockIndent " + p.text(p.get(tf, "blockIndent")) + " sizes" + sizes);
      Script2Value stops = Script2Value::newArray(p.rt);
      for (Script2Value v : {p.n(10), p.n(20.5), p.s("30")}) stops.object()->push(v);
      p.set(tf, "tabStops", stops);
      std::string tabs = list(p, p.get(tf, "tabStops"));
      p.set(tf, "tabStops", Script2Value::newArray(p.rt));
      tabs += " " + list(p, p.get(tf, "tabStops"));
      p.set(tf, "tabStops", Script2Value::null());
      tabs += " " + p.text(p.get(tf, "tabStops"));
      p.set(tf, "bold", p.s("false"));
      p.set(tf, "size", Script2Value::undefined());
      say(1, "tabStops " + tabs + " bold from \"false\" " + p.text(p.get(tf, "bold")) + " size cleared " +
                 p.text(p.get(tf, "size")));
      Script2Value measure = p.construct(cls, {p.s("Arial"), p.n(12)});
      say(1, "extent of \"\" " + extent(p, p.method(measure, "getTextExtent", {p.s("")})));
      say(1, "extent of abc in 50 " + extent(p, p.method(measure, "getTextExtent", {p.s("abc"), p.n(50)})));
      Script2Value one = p.method(measure, "getTextExtent", {p.s("abc")});
      Script2Value wrapped = p.method(measure, "getTextExtent", {p.s("abc abc abc abc abc abc"), p.n(30)});
      const double w = script2::script2ToNumber(p.rt, p.get(one, "width"));
      const double h = script2::script2ToNumber(p.rt, p.get(one, "height"));
      say(1, std::string("abc measured ") + (w > 0 && h > 0 ? "wide and high" : "empty") + ", wrapped in 30 " +
                 (script2::script2ToNumber(p.rt, p.get(wrapped, "height")) > h ? "taller" : "not taller") +
                 ", no text " + p.text(p.method(measure, "getTextExtent")));
      // A measure borrows the calling clip's (the root's) reserved depth for
      // a field of its own: what stood there is gone afterwards, and so is
      // that field.
      script2::Script2Node* level = p.tree.levelNode(0);
      script2::Script2Object* rootObject = level ? p.tree.scriptObjectOfNode(level) : nullptr;
      const Script2Value clip = rootObject ? Script2Value::fromObject(p.rt, rootObject) : Script2Value();
      p.call(p.native(104, 200), clip, {p.s("occupant"), p.n(0x7EFFFFF0 - 16384), p.n(0), p.n(0), p.n(10), p.n(10)});
      auto there = [&](const char* name) { return p.clipMember(clip, name).isObject() ? "present" : "absent"; };
      const std::string before = there("occupant");
      Script2Value again = p.method(measure, "getTextExtent", {p.s("abc")});
      say(1, "reserved depth " + before + " then " + there("occupant") + ", tempMetrics " + there("tempMetrics") +
                 ", same measure " + (extent(p, again) == extent(p, one) ? "yes" : "no"));
      p.set(global, "tf", tf);
      return true;
    }
    case 2: {
      Script2Value tf = p.get(global, "tf");
      Script2Value cls = p.get(global, "TextFormat");
      // A size whose valueOf runs a native of the class first (it reads
      // the size), then answers 9.
      p.set(tf, "size", p.valueRunning(p.get(tf, "getTextExtent"), tf, 9));
      // A list claiming 2^30 elements is not copied: nothing changes.
      Script2Value stops = Script2Value::newArray(p.rt);
      stops.object()->push(p.n(5));
      p.set(tf, "tabStops", stops);
      Script2Value huge = Script2Value::newObject(p.rt);
      p.set(huge, "length", p.n(1073741824.0));
      p.set(tf, "tabStops", huge);
      std::string longName(1000, 'x');
      p.set(tf, "font", p.s(longName.c_str()));
      say(2, "converted size " + p.text(p.get(tf, "size")) + ", 2^30 tab stops " + list(p, p.get(tf, "tabStops")) +
                 ", font of 1000 cut to " + std::to_string(p.text(p.get(tf, "font")).size()));
      std::string text;
      for (int i = 0; i < 20000; ++i) text += "word ";
      Script2Value big = p.method(p.construct(cls), "getTextExtent", {p.s(text.c_str()), p.n(200)});
      const double height = script2::script2ToNumber(p.rt, p.get(big, "height"));
      // Natives on a receiver that is no format answer nothing.
      Script2Value plain = Script2Value::newObject(p.rt);
      Script2Value getExtent = p.get(tf, "getTextExtent");
      say(2, std::string("10^5 characters in 200 ") + (height > 1000 ? "measured" : "not measured") +
                 ", on a plain object " + p.text(p.call(getExtent, plain, {p.s("abc")})) + " " +
                 p.text(p.call(p.native(110, 3), plain)) + ", a second construction kind " +
                 std::to_string(p.call(cls, tf, {}, true).isObject() ? tf.object()->kind() : -1) + " size " +
                 p.text(p.get(tf, "size")));
      return false;
    }
    default: return false;
  }
}

}  // namespace text_format_program

bool textFormatProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return text_format_program::runStep(p, step, clip);
}

}  // namespace tq
