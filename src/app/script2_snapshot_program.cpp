// tq-play --script2-program snapshot: the script-2 TextSnapshot class
// (1067) as a movie's code uses it on clip "b", whose static texts the
// movie gives. Step 1 makes a snapshot of b and reads it: the count, the
// first five characters, the whole text with line endings, searches, a
// selection and its text. Step 2 tries what must refuse (no clip, a text
// path, two arguments, wrong argument counts, a receiver that is no
// snapshot) and last reads a snapshot of a copy of b after the copy has
// gone (empty results, the count kept).
#include <cstdio>
#include <string>
#include <utility>

#include "app/script2_program_context.h"
#include "script2/objects/convert.h"

namespace tq {

using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace snapshot_program {

void say(int step, const std::string& line) { std::printf("script-2 program snapshot step %d: %s\n", step, line.c_str()); }

Script2Value defineClass(ProgramContext& p) {
  Script2Value cls = p.native(1067, 0, true);
  Script2Value proto = p.get(cls, "prototype");
  const std::pair<const char*, uint32_t> methods[] = {
      {"getCount", 1},   {"setSelected", 2},        {"getSelected", 3}, {"getText", 4},
      {"getSelectedText", 5}, {"hitTestTextNearPos", 6}, {"findText", 7}, {"setSelectColor", 8},
      {"getTextRunInfo", 9},
  };
  for (auto [name, m] : methods) p.set(proto, name, p.native(1067, m));
  p.set(Script2Value::fromObject(p.rt, p.global), "TextSnapshot", cls);
  return cls;
}

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  switch (step) {
    case 1: {
      Script2Value cls = defineClass(p);
      Script2Value t = p.construct(cls, {clip});
      const Script2Value yes = Script2Value::fromBoolean(true), no = Script2Value::fromBoolean(false);
      const Script2Value count = p.method(t, "getCount");
      say(1, "count=" + p.text(count) + " getText(0,5)=" + p.text(p.method(t, "getText", {p.n(0), p.n(5)})) +
                 " all with line endings=" + p.text(p.method(t, "getText", {p.n(0), count, yes})));
      say(1, "findText(0,\"TEXT\",false)=" + p.text(p.method(t, "findText", {p.n(0), p.s("TEXT"), no})) +
                 " findText(0,\"TEXT\",true)=" + p.text(p.method(t, "findText", {p.n(0), p.s("TEXT"), yes})) +
                 " hitTestTextNearPos=" + p.text(p.method(t, "hitTestTextNearPos", {p.n(10), p.n(10)})));
      p.method(t, "setSelected", {p.n(1), p.n(3), yes});
      p.method(t, "setSelected", {p.n(5), p.n(7), yes});
      p.method(t, "setSelectColor", {p.n(0x00ff00)});
      say(1, "getSelected(0,1)=" + p.text(p.method(t, "getSelected", {p.n(0), p.n(1)})) +
                 " getSelected(2,3)=" + p.text(p.method(t, "getSelected", {p.n(2), p.n(3)})) +
                 " getSelectedText=" + p.text(p.method(t, "getSelectedText")) +
                 " with line endings=" + p.text(p.method(t, "getSelectedText", {yes})));
      // The run records of "Static" and the "T" after it, and hit tests
      // at a glyph's box centre and just above the first glyph.
      Script2Value info = p.method(t, "getTextRunInfo", {p.n(0), p.n(7)});
      auto field = [&](int i, const char* name) { return p.get(p.get(info, std::to_string(i).c_str()), name); };
      auto num = [&](int i, const char* name) { return script2::script2ToNumber(p.rt, field(i, name)); };
      say(1, "getTextRunInfo(0,7) length=" + p.text(p.get(info, "length")) + " font=" + p.text(field(0, "font")) +
                 " height=" + p.text(field(0, "height")) + " color=" + p.text(field(0, "color")) +
                 " selected=" + p.text(field(0, "selected")) + "," + p.text(field(1, "selected")) +
                 " indexInRun=" + p.text(field(5, "indexInRun")) + "," + p.text(field(6, "indexInRun")) +
                 " matrix_ty=" + p.text(field(6, "matrix_ty")));
      const double cx = (num(3, "corner0x") + num(3, "corner2x")) / 2, cy = (num(3, "corner0y") + num(3, "corner2y")) / 2;
      const double ax = (num(0, "corner0x") + num(0, "corner1x")) / 2, ay = num(0, "corner0y") - 3;
      say(1, "hitTestTextNearPos at glyph 3=" + p.text(p.method(t, "hitTestTextNearPos", {p.n(cx), p.n(cy)})) +
                 " above glyph 0=" + p.text(p.method(t, "hitTestTextNearPos", {p.n(ax), p.n(ay), p.n(0)})) +
                 " within 20=" + p.text(p.method(t, "hitTestTextNearPos", {p.n(ax), p.n(ay), p.n(20)})) +
                 " far off=" + p.text(p.method(t, "hitTestTextNearPos", {p.n(2000), p.n(2000), p.n(20)})));
      p.set(Script2Value::fromObject(p.rt, p.global), "snapshotOfB", t);
      return true;
    }
    case 2: {
      Script2Value cls = p.get(Script2Value::fromObject(p.rt, p.global), "TextSnapshot");
      Script2Value t = p.get(Script2Value::fromObject(p.rt, p.global), "snapshotOfB");
      auto made = [&](std::initializer_list<Script2Value> args) {
        return p.text(p.method(p.construct(cls, args), "getCount"));
      };
      say(2, "of nothing=" + made({}) + " of a path=" + made({p.s("b")}) + " of two clips=" + made({clip, clip}) +
                 " of a plain object=" + made({Script2Value::newObject(p.rt)}));
      Script2Value plain = Script2Value::newObject(p.rt);
      say(2, "getText(0)=" + p.text(p.method(t, "getText", {p.n(0)})) +
                 " findText with two arguments=" + p.text(p.method(t, "findText", {p.n(0), p.s("S")})) +
                 " getCount(1)=" + p.text(p.method(t, "getCount", {p.n(1)})) +
                 " getText on a plain object=" + p.text(p.call(p.native(1067, 4), plain, {p.n(0), p.n(5)})));
      // A copy of b at a script depth, read after it was removed.
      Script2Value copy = p.call(p.native(900, 18), clip, {p.s("copyOfB"), p.n(7)});
      Script2Value c = p.construct(cls, {copy});
      const std::string before = p.text(p.method(c, "getText", {p.n(0), p.n(5)}));
      p.call(p.native(900, 19), copy);
      say(2, "copy before its removal=" + before + " after: getText=\"" +
                 p.text(p.method(c, "getText", {p.n(0), p.n(5)})) + "\" count=" + p.text(p.method(c, "getCount")));
      return false;
    }
    default: return false;
  }
}

}  // namespace snapshot_program

bool snapshotProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return snapshot_program::runStep(p, step, clip);
}

}  // namespace tq
