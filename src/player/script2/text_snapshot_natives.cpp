/*
 * Gives scripts an object that owns a snapshot of a clip's static text. Construction turns a plain
 * object into that owner; each later call checks its argument count, converts its arguments, and
 * only then fetches the snapshot and the stage's root, since conversion may run script that
 * changes either. Positions come in from script as pixels and exclusive ends, and the snapshot
 * works in twips and inclusive ends, so the dispatcher translates both ways.
 */
#include "player/script2/text_snapshot_natives.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "player/core/player/core_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/caller_watch.h"
#include "player/script2/native_arguments.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "stage/list/display_node.h"
#include "stage/list/text_snapshot.h"
#include "stage/render/stage_root.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace text_snapshot_natives {
namespace {

// Null when the host is no CorePlayer or its clip tree is of another type; the dispatcher then
// leaves the call's result as it was.
StageClipTree* treeOf(Script2Runtime& rt) {
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  return player ? dynamic_cast<StageClipTree*>(player->clipTree()) : nullptr;
}

// The kind alone proves nothing: an object can carry it with no peer, which gives null here. The
// cast relies on construct storing nothing but a TextSnapshot as the peer of this kind.
TextSnapshot* snapshotOf(const Script2Value& self) {
  Script2Object* o = self.object();
  if (!o || o->kind() != kScript2TextSnapshotKind || !o->extras()) return nullptr;
  return reinterpret_cast<TextSnapshot*>(o->extras()->nativePeer);
}

// The object's destroy callback. Clearing the peer after the delete keeps snapshotOf from
// returning freed memory.
void releaseSnapshot(Script2Object* o, uintptr_t peer) {
  delete reinterpret_cast<TextSnapshot*>(peer);
  if (o) o->setNativePeer(0);
}

// The clip a value names (a clip reference or a clip object) whose
// timeline lives, as its display object.
CoreDisplayObject* liveClip(StageClipTree& tree, const Script2Value& v) {
  Script2Object* o = nullptr;
  if (v.kind() == script2::kKindClip) o = static_cast<script2::ClipHandle*>(v.untaggedPointer())->resolve();
  else if (v.isObject()) o = v.object();
  // A plain object has no timeline and so names no clip.
  script2::Script2Timeline* t = o ? o->getTimeline() : nullptr;
  return t ? StageClipTree::node(tree.nodeOfTimeline(t)) : nullptr;
}

// All checks come before the first change to the object, so a refused construction leaves it
// plain.
void construct(NativeCallRecord* r, StageClipTree& tree) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  // The plain-object test also refuses a receiver that is already a snapshot; its first peer would
  // otherwise be overwritten and leak.
  if (!r->construct || r->argc != 1 || !o || !script2::isPlainObject(o)) return;
  if (!r->timeline || !rt.host().scriptObjectOf(r->timeline)) return;
  CoreDisplayObject* clip = liveClip(tree, r->args[0]);
  CoreDisplayObject* root = tree.stage().stage().rootObject();
  StaticTextReader* reader = tree.staticTextReader();
  if (!clip || !root || !reader) return;
  std::unique_ptr<TextSnapshot> made = TextSnapshot::create(clip, root, *reader);
  if (!made) return;
  o->setKind(kScript2TextSnapshotKind);
  // Ownership passes from the unique_ptr to the object here, and the callback set next is what
  // frees the snapshot.
  o->setNativePeer(reinterpret_cast<uintptr_t>(made.release()));
  o->setNativeDestroyCallback(&releaseSnapshot);
}

// The argument counts each method takes (at least, at most).
struct Counts {
  int least, most;
};
// The default needs at least 1 and at most 0 arguments, which no count meets, so an unknown method
// ends at the count check.
Counts countsOf(uintptr_t m) {
  switch (m) {
    case 1: return {0, 0};
    case 2: return {3, 3};
    case 3: return {2, 2};
    case 4: return {2, 3};
    case 5: return {0, 1};
    case 6: return {2, 3};
    case 7: return {3, 3};
    case 8: return {1, 1};
    case 9: return {2, 2};
    default: return {1, 0};  // nothing takes it
  }
}

// An exclusive end as the snapshot's inclusive one.
int32_t lastBefore(int32_t end) { return end == INT32_MIN ? end : end - 1; }

// The length is passed along, so the text does not depend on a terminating zero.
Script2Value unitsValue(Script2Runtime& rt, const std::u16string& units) {
  return Script2Value::fromStringObject(script2::Script2String::fromUtf16WithLength(
      rt, units.data(), uint32_t(units.size()), rt.host().governingVersion()));
}

void textSnapshotDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  StageClipTree* tree = treeOf(rt);
  if (!tree) return;
  if (r->method == 0) {
    construct(r, *tree);
    return;
  }
  const Counts counts = countsOf(r->method);
  // Comes before any conversion, so a call with a wrong count runs no valueOf.
  if (r->argc < counts.least || r->argc > counts.most) return;
  // Numbers (and flags, which read objects as true) convert first: their
  // valueOf may run script.
  NativeArguments<3> a(r);
  const bool textAt1 = r->method == 7;
  for (int i = 0; i < a.count; ++i) {
    // Flags are left alone because converting them would change their meaning: an object whose
    // valueOf gives 0 would read as false instead of true.
    const bool flag = (r->method == 2 && i == 2) || (r->method == 4 && i == 2) || (r->method == 5 && i == 0) ||
                      (r->method == 7 && i == 2);
    if (flag || (textAt1 && i == 1)) continue;
    script2::script2ConvertObjectToNumber(rt, a.v[i]);
  }
  std::u16string wanted;
  // The search text is converted in this phase too, as an object's conversion to string can run
  // script, and it is copied so that the search works on its own units.
  if (textAt1) {
    script2::Script2String* s = script2::toStringObject(rt, a.v[1]);
    if (s) wanted.assign(s->chars(), s->length());
  }
  // Must stay below the conversions: a valueOf that removes the clip has then already done so, and
  // the operation sees the stage as it is now.
  TextSnapshot* snapshot = snapshotOf(r->self);
  if (!snapshot) return;
  const CoreDisplayObject* root = tree->stage().stage().rootObject();
  auto int32At = [&](int i) { return script2::script2ToInt32(rt, a[i]); };
  // A flag left out reads as false.
  auto flagAt = [&](int i) { return a.has(i) && script2::toBoolean(rt, a.v[i]); };
  switch (r->method) {
    case 1: r->result = Script2Value::fromNumber(rt, snapshot->charCount()); return;
    // The range 2 to 4 from script becomes 2 to 3, both included.
    case 2: snapshot->setSelected(root, int32At(0), lastBefore(int32At(1)), flagAt(2)); return;
    case 3: r->result = Script2Value::fromBoolean(snapshot->getSelected(root, int32At(0), lastBefore(int32At(1)))); return;
    case 4: r->result = unitsValue(rt, snapshot->getText(root, int32At(0), lastBefore(int32At(1)), flagAt(2))); return;
    case 5: r->result = unitsValue(rt, snapshot->getSelectedText(root, flagAt(0))); return;
    case 6: {
      // Pixels to whole twips; a reach of 32,767 pixels or more is 32,767
      // twips; none (0 or left out): only a direct hit counts.
      auto twips = [&](int i) {
        // 1.5 pixels become 30 twips. The clamp keeps the cast in range and leaves out INT32_MIN,
        // whose absolute value does not fit; NaN becomes 0.
        const double t = std::round(script2::script2ToNumber(rt, a[i]) * 20);
        return t == t ? int32_t(std::clamp(t, -2147483647.0, 2147483647.0)) : 0;
      };
      int32_t reach = 0;
      if (a.has(2)) {
        const double m = script2::script2ToNumber(rt, a[2]);
        // The sign is dropped, so 10 and -10 both reach 200 twips.
        reach = std::fabs(m) >= 0x7fff ? 0x7fff : std::abs(twips(2));
      }
      StaticTextReader* reader = tree->staticTextReader();
      // Without a reader the answer is -1, the same as for no hit.
      r->result = Script2Value::fromNumber(rt, reader ? snapshot->hitTestNear(root, *reader, twips(0), twips(1), reach)
                                                      : -1);
      return;
    }
    case 7:
      r->result = Script2Value::fromNumber(rt, snapshot->findText(root, int32At(0), wanted, flagAt(2)));
      return;
    case 8: snapshot->setSelectColor(root, uint32_t(int32At(0))); return;
    case 9: {
      // One object a character, members as the script-3 records name them.
      Script2Object* list = script2::newArrayObject(rt, 0);
      if (!list) return;
      StaticTextReader* reader = tree->staticTextReader();
      const int version = rt.host().governingVersion();
      int32_t at = 0;
      // Without a reader the loop is skipped and the script still gets an array, an empty one.
      if (reader) {
        for (const TextSnapshot::RunInfo& info : snapshot->runInfo(root, *reader, int32At(0), lastBefore(int32At(1)))) {
          const SnapshotGlyph& g = info.glyph;
          Script2Value v = Script2Value::newObject(rt);
          Script2Object* o = v.object();
          // Returning here drops the list built so far, as the result is set only after the loop.
          if (!o) return;
          auto num = [&](const char* name, double x) { o->setMemberByName(name, Script2Value::fromNumber(rt, x)); };
          o->setMemberByName("font", Script2Value::fromCString(rt, g.font.c_str(), version));
          num("color", double(g.color));
          num("indexInRun", double(uint32_t(g.indexInRun)));
          num("height", double(g.height) / 20);
          // Scales the matrix to 1024 units per height: at a height of 512 twips, an entry of 1
          // reads as 2. A height of 0 gives zeros and avoids the division.
          const double perHeight = g.height ? 1024.0 / double(g.height) : 0.0;
          num("matrix_a", g.a * perHeight);
          num("matrix_b", g.b * perHeight);
          num("matrix_c", g.c * perHeight);
          num("matrix_d", g.d * perHeight);
          num("matrix_tx", g.tx / 20);
          num("matrix_ty", g.ty / 20);
          o->setMemberByName("selected", Script2Value::fromBoolean(info.selected));
          // A glyph without a box gets no corner members at all, so a script reads them as missing
          // and not as 0.
          if (g.hasBox) {
            static const char* const kX[4] = {"corner0x", "corner1x", "corner2x", "corner3x"};
            static const char* const kY[4] = {"corner0y", "corner1y", "corner2y", "corner3y"};
            for (int k = 0; k < 4; ++k) {
              double x, y;
              g.corner(k, &x, &y);
              num(kX[k], x / 20);
              num(kY[k], y / 20);
            }
          }
          list->setElement(at++, v);
        }
      }
      r->result = Script2Value::fromObject(rt, list);
      return;
    }
    default: return;
  }
}

}  // namespace
}  // namespace text_snapshot_natives

// Registers the dispatcher alone; snapshots come into being only through method 0.
void installScript2TextSnapshotNatives() {
  script2::setFamilyDispatcher(kScript2TextSnapshotClass, &text_snapshot_natives::textSnapshotDispatch);
}

}  // namespace tq
