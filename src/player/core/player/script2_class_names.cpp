// The class name of a script-2 object as script and the debugger are told
// it: by the object's kind, "Function" for a callable plain object, else
// the dotted path under which its constructor is held, else "Object".
// The search keeps its objects on the stack only (no container holds a
// collected pointer).
#include <cstdlib>
#include <string>

#include "player/core/player/core_player.h"
#include "script2/objects/object.h"
#include "script2/objects/string.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

namespace {

const char* kindClassName(uint8_t kind) {
  static const char* const kNames[] = {
      nullptr,         "XMLSocket",      "TextField",          "Button",
      "Number",        "Boolean",        "String",             "Array",
      "Date",          "Sound",          "XML",                "XMLNode",
      "Camera",        "Microphone",     "Communication",      "Connection",
      "Stream",        "Video",          "TextFormat",         "SharedObject",
      "SharedObjectData", "Object",      "MovieClipLoader",    "StyleSheet",
      "GapPacket",     "LoadVars",       "TextSnapshot",       "BitmapData",
      "DropShadowFilter", "BlurFilter",  "GlowFilter",         "BevelFilter",
      "GradientGlowFilter", "GradientBevelFilter", "ConvolutionFilter", "ColorMatrixFilter",
      "DisplacementMapFilter", "ColorTransform", "Transform",  "Object",
      "XMLSocket",     "NetGroup",       "Object",             "Object",
      "Object",        "FileReference",  "LocalConnection"};
  if (kind >= std::size(kNames)) return "Object";
  return kNames[kind];
}

// The search for a constructor's holders is bounded: at most this many
// member visits per name and paths of at most this many names.
constexpr int kHolderVisitLimit = 65536;
constexpr int kHolderDepthLimit = 16;

// Depth-first below `o` for `target` at exactly `depth` more names; the
// path so far is on the stack (`path`, `count`), so a cycle is cut where it
// meets an object of its own path. Names are gathered only on the way back
// of a find.
bool holderSearch(Script2Object* o, Script2Object* target, int depth, Script2Object** path, int count, int* visits,
                  std::string* out) {
  script2::Script2MemberIterator it(o);
  while (script2::Script2Member* m = it.next()) {
    if (++*visits > kHolderVisitLimit) return false;
    const Script2Value v = Script2Value::fromWord(script2::unwrapWord(m->value.word()));
    Script2Object* child = v.object();
    script2::Script2String* name = m->name();
    if (!child || !name) continue;
    bool onPath = false;
    for (int i = 0; i < count && !onPath; ++i) onPath = path[i] == child;
    if (onPath) continue;
    bool found = false;
    if (depth == 1) {
      found = child == target;
    } else if (child != target) {
      path[count] = child;
      found = holderSearch(child, target, depth - 1, path, count + 1, visits, out);
    }
    if (found) {
      char* text = name->toUtf8();
      *out = std::string(text ? text : "") + (out->empty() ? "" : "." + *out);
      std::free(text);
      return true;
    }
  }
  return false;
}

// The shortest dotted path from the global object to `target`, empty when
// none is found within the bounds.
std::string holderPath(Script2Object* global, Script2Object* target) {
  if (!global || !target) return {};
  Script2Object* path[kHolderDepthLimit + 1];
  path[0] = global;
  int visits = 0;
  for (int depth = 1; depth <= kHolderDepthLimit && visits <= kHolderVisitLimit; ++depth) {
    std::string out;
    if (holderSearch(global, target, depth, path, 1, &visits, &out)) return out;
  }
  return {};
}

}  // namespace

std::string CorePlayer::script2ClassName(Script2Object* o) {
  if (!o) return "Object";
  if (const char* byKind = kindClassName(o->kind())) return byKind;
  if (o->isFunction()) return "Function";
  script2::Script2Member* ctor = o->findMemberByCString("constructor");
  Script2Value held = ctor ? Script2Value::fromWord(script2::unwrapWord(ctor->value.word())) : Script2Value();
  const std::string path = holderPath(globalObject(false), held.object());
  return path.empty() ? "Object" : path;
}

}  // namespace tq
