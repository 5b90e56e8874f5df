/*
 * Serves the script's selection and focus calls through one dispatcher keyed by method number: 0
 * to 2 report the selection of the focused text field, 3 names the focused object, 4 moves the
 * focus and 5 selects a range. The dispatcher first converts object arguments, which can run
 * script, and gives up if the calling clip did not survive that. Only then does it look up the
 * player and its clip tree and branch to the method. The focus itself is kept in the stage's
 * StageFocus, and selections are read and set through the TextInputTarget.
 */
#include "player/script2/selection_natives.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "gc/collector/rooted_vector.h"
#include "player/core/player/bound_fields.h"
#include "player/core/player/core_player.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_focus.h"
#include "player/display/input/text_input_target.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/caller_watch.h"
#include "player/script2/clip_operations.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "stage/list/display_node.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace selection_natives {
namespace {

using Kind = DisplayCharacterDef;

// The tree is found through the player, so a non-null tree implies a non-null player. The helpers
// rely on this and use both after the dispatcher has tested only the tree.
struct Scene {
  CorePlayer* player = nullptr;
  StageClipTree* tree = nullptr;
};

Scene sceneOf(Script2Runtime& rt) {
  Scene s;
  s.player = dynamic_cast<CorePlayer*>(&rt.host());
  s.tree = s.player ? dynamic_cast<StageClipTree*>(s.player->clipTree()) : nullptr;
  return s;
}

StageFocus& focusOf(StageClipTree& tree) { return tree.stage().controls().focus(); }

// The focused object when it is a text field.
CoreDisplayObject* focusedField(StageClipTree& tree) {
  // The focus can still point at an object that has been torn down; that counts as no field.
  CoreDisplayObject* f = focusOf(tree).focus();
  return f && !f->tornDown() && f->kind() == Kind::kEditText ? f : nullptr;
}

bool isClipKind(int32_t kind) { return kind == Kind::kSprite || kind == Kind::kScriptClip || kind == Kind::kButton; }

TimelineThread* timelineOfNode(StageClipTree& tree, CoreDisplayObject* n) {
  return n ? reinterpret_cast<TimelineThread*>(tree.timelineOfNode(StageClipTree::opaque(n))) : nullptr;
}

// A bound path ("_level0/a/b:v") in dotted form ("_level0.a.b.v").
std::string dottedVariablePath(std::string path) {
  for (char& c : path)
    if (c == '/' || c == ':') c = '.';
  return path;
}

// The answer of getFocus (empty: null).
std::string focusedPathText(Scene& s, CoreDisplayObject* f, int* version) {
  StageClipTree& tree = *s.tree;
  CorePlayer& player = *s.player;
  if (f) {
    // With version 6 or later, a field "f" in the clip "_level0.a" reads "_level0.a.f", and a
    // focused clip reads as its own path. A field that is unnamed or of an older version falls
    // back to the path of its bound variable; a clip in that position gives an empty answer. Once
    // something has the focus, the highlighted object further down is not consulted.
    const bool field = f->kind() == Kind::kEditText;
    // A clip stands for itself; a field is named below the clip holding it.
    TimelineThread* t = timelineOfNode(tree, field ? f->parent() : f);
    if (!t) return {};
    *version = tree.nodeMovieVersion(StageClipTree::opaque(f));
    const std::string name = tree.nodeInstanceName(StageClipTree::opaque(f));
    if (!name.empty() && *version > 5) {
      std::string path = player.targetPathOf(*t);
      return field ? path + "." + name : path;
    }
    if (field && player.hasBoundFields())
      if (const std::string* bound = player.boundFields().pathOf(f)) return dottedVariablePath(*bound);
    return {};
  }
  // No focus: the clip that carries a shown focus rectangle.
  StageFocus& focus = focusOf(tree);
  CoreDisplayObject* shown = focus.highlightBounds().isEmpty() ? nullptr : focus.highlighted();
  size_t steps = 0;
  // The search starts at the parent, so the highlighted object never names itself. The step limit
  // ends the climb even if the parent links were to form a loop.
  for (CoreDisplayObject* a = shown ? shown->parent() : nullptr; a && a->character() && steps++ < 100000;
       a = a->parent()) {
    // Buttons are stepped over: the nearest enclosing sprite or script clip gives the path.
    if (a->kind() != Kind::kScriptClip && a->kind() != Kind::kSprite) continue;
    TimelineThread* t = timelineOfNode(tree, a);
    if (!t) return {};
    *version = tree.nodeMovieVersion(StageClipTree::opaque(a));
    return player.targetPathOf(*t);
  }
  return {};
}

// Whether a clip takes the focus by script: tab-focusable by itself, or its
// "focusEnabled" is true.
bool clipAcceptsFocus(Scene& s, CoreDisplayObject* o) {
  // This test comes first, so "focusEnabled" is looked up only for a clip that is not tab-enabled
  // already.
  if (focusOf(*s.tree).isTabEnabled(o)) return true;
  Script2Object* obj = s.tree->scriptObjectOfNode(StageClipTree::opaque(o));
  Script2Value enabled;
  return obj && script2::getMemberByName(s.player->script2(), obj, "focusEnabled", &enabled, 0, nullptr) &&
         script2::toBoolean(s.player->script2(), enabled);
}

// The object a named timeline's display object gives the focus to, by the
// movie version of the timeline; null for none.
CoreDisplayObject* focusTargetOf(Scene& s, CoreDisplayObject* o) {
  if (!o) return nullptr;
  const int version = s.tree->nodeMovieVersion(StageClipTree::opaque(o));
  // From version 6 on, a clip can hold the focus itself if it accepts it. Before that, a clip only
  // passes the focus on to its first editable text, and gets null if it has none.
  if (version > 5) {
    if (o->kind() == Kind::kEditText) return o;
    if (isClipKind(o->kind())) return clipAcceptsFocus(s, o) ? o : nullptr;
    return nullptr;
  }
  return o->kind() == Kind::kEditText ? o : ClipOperations::findFirstEditableText(o);
}

// A text field named by a path from the calling clip ("b.field"): the
// clip before the last separator, then its child of that instance name.
CoreDisplayObject* fieldNamed(Scene& s, script2::Script2Timeline* caller, const char* text) {
  Script2Runtime& rt = s.player->script2();
  const char* name = nullptr;
  script2::Script2Timeline* holder = script2::splitTargetAndName(rt, text, caller, &name);
  // A name that begins where the text begins has no holder in front of it, so a plain "field" is
  // refused here and is left to fieldOfVariable. For "b.field" the holder is the timeline of b and
  // the name is "field".
  if (!holder || !name || !*name || name == text) return nullptr;
  script2::Script2Node* found = nullptr;
  std::string last(name);
  if (!s.tree->childNamedAscii(s.tree->nodeOfTimeline(holder), last.c_str(), uint32_t(last.size()),
                               rt.caseSensitive(), &found))
    return nullptr;
  CoreDisplayObject* n = StageClipTree::node(found);
  return n && n->kind() == Kind::kEditText ? n : nullptr;
}

// A bound field of the variable the text names, still on its stage.
CoreDisplayObject* fieldOfVariable(Scene& s, script2::Script2Timeline* caller, const char* text) {
  CorePlayer& player = *s.player;
  if (!player.hasBoundFields()) return nullptr;
  const std::string path = script2::textFieldVariablePath(player.script2(), caller, text);
  if (path.empty()) return nullptr;
  // The matches are kept in a rooted vector, so the collector sees them while they are examined.
  RootedVector<CoreDisplayObject*> found(player.collector());
  player.boundFields().find(path, player.script2().caseSensitive(), found);
  CoreDisplayObject* root = s.tree->stage().stage().rootObject();
  for (CoreDisplayObject* n : found) {
    if (n->tornDown()) continue;
    size_t steps = 0;
    // Climbs from the field towards the stage root. A field whose parents end elsewhere is off the
    // stage and is skipped in favour of the next match; the first one that reaches the root wins.
    for (CoreDisplayObject* p = n; p && steps++ < 100000; p = p->parent())
      if (p == root) return n;
  }
  return nullptr;
}

void setFocusMethod(NativeCallRecord* r, Scene& s) {
  Script2Runtime& rt = *r->rt;
  // Without a calling timeline the result stays as it was, whereas a wrong argument count answers
  // false.
  if (!r->timeline) return;
  if (r->argc != 1) {
    r->result = Script2Value::fromBoolean(false);
    return;
  }
  StageFocus& focus = focusOf(*s.tree);
  Script2Value& given = r->args[0];
  // Undefined and null clear the focus, and that counts as success.
  if (given.isUndefined() || given.unwrapped() == script2::kWordNull) {
    focus.setFocus(nullptr, StageFocus::kKeyboard);
    r->result = Script2Value::fromBoolean(true);
    return;
  }
  // Set early so that each return below, such as for a target that was not found, answers false.
  r->result = Script2Value::fromBoolean(false);
  char* text = script2::toCString(rt, given);
  std::string t = text ? text : "";
  std::free(text);
  script2::Script2Timeline* named = script2::findTargetTimelineChecked(rt, r->timeline, t.c_str());
  if (!CallerWatch(r).alive()) return;
  CoreDisplayObject* target = nullptr;
  // A text that names a timeline is settled by that timeline alone. If its clip does not accept
  // the focus the answer is false, even when a field or variable could be found under the same
  // text.
  if (named) {
    target = focusTargetOf(s, StageClipTree::node(s.tree->nodeOfTimeline(named)));
  } else if (!t.empty()) {
    target = fieldNamed(s, r->timeline, t.c_str());
    if (!target) target = fieldOfVariable(s, r->timeline, t.c_str());
  }
  if (!target) return;
  focus.setFocus(target, StageFocus::kKeyboard);
  // The focus handlers ran script; the platform here always accepts.
  r->result = Script2Value::fromBoolean(true);
}

void selectionDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  // Arguments become what the methods read before anything is looked at.
  if (m == 3 || m == 4) {
    // Method 3 converts its argument too, although it never reads it, because the conversion can
    // run script with effects of its own.
    if (r->argc == 1 && !r->args[0].isUndefined() && r->args[0].unwrapped() != script2::kWordNull) {
      CallerWatch caller(r);
      script2::script2ConvertObjectToString(rt, r->args[0]);
      if (!caller.alive()) {
        // Method 4 still owes its caller a boolean when the conversion ended the calling clip;
        // method 3 leaves the result alone.
        if (m == 4) r->result = Script2Value::fromBoolean(false);
        return;
      }
    }
  } else if (m == 5 && r->argc == 2) {
    // One watch covers both conversions, so the second still runs when the first has ended the
    // caller.
    CallerWatch caller(r);
    script2::script2ConvertObjectToNumber(rt, r->args[0]);
    script2::script2ConvertObjectToNumber(rt, r->args[1]);
    if (!caller.alive()) return;
  }
  // Looked up after the conversions, so the methods see the focus as any script run by them left
  // it.
  Scene s = sceneOf(rt);
  switch (m) {
    case 0:
    case 1:
    case 2: {
      int32_t first = -1, second = -1;
      CoreDisplayObject* field = s.tree ? focusedField(*s.tree) : nullptr;
      TextInputTarget* text = textInputTarget();
      // Both ends are reset together, since a failed query may have written one of them. Without a
      // focused field the three methods therefore all answer -1.
      if (!field || !text || !text->fieldSelection(field, &first, &second)) first = second = -1;
      // The ends are kept in the order the target gives them. With first 7 and second 3, method 0
      // answers 3, method 1 answers 7 and method 2 answers 3, the second end as it stands.
      const int32_t answer = m == 0 ? std::min(first, second) : m == 1 ? std::max(first, second) : second;
      r->result = Script2Value::fromNumber(rt, answer);
      return;
    }
    case 3: {
      // Null is set before the checks, so a call without a timeline or clip tree also reads null.
      r->result = Script2Value::null();
      if (!r->timeline || !s.tree) return;
      int version = 0;
      CoreDisplayObject* f = focusOf(*s.tree).focus();
      const std::string path = focusedPathText(s, f && !f->tornDown() ? f : nullptr, &version);
      // A path that is not empty comes with the movie version of the object it was built from, and
      // the string is made for that version.
      if (!path.empty()) r->result = Script2Value::fromCString(rt, path.c_str(), version);
      return;
    }
    case 4:
      if (s.tree) setFocusMethod(r, s);
      return;
    case 5: {
      if (r->argc != 2 || !s.tree) return;
      CoreDisplayObject* field = focusedField(*s.tree);
      TextInputTarget* text = textInputTarget();
      if (!field || !text) return;
      const int32_t first = script2::script2ToInt32Strict(rt, r->args[0]);
      const int32_t second = script2::script2ToInt32Strict(rt, r->args[1]);
      // The ends are passed on unsorted, so a range given backwards reaches the target that way.
      text->selectRange(field, first, second);
      return;
    }
    default: return;
  }
}

}  // namespace
}  // namespace selection_natives

void installScript2SelectionNatives() {
  script2::setFamilyDispatcher(kScript2SelectionClass, &selection_natives::selectionDispatch);
}

}  // namespace tq
