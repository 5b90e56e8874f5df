// Text-field variables as script-2 sees them: the player's side of the
// stores, deletions, reads and scroll names that reach the fields bound to
// a clip's variables. The fields answer through the hooks the text field
// layer installs; without them a store only marks the table.
#include <atomic>
#include <cstdlib>
#include <string>

#include "gc/collector/rooted_vector.h"
#include "player/core/player/core_player.h"
#include "script2/core/paths.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq {

namespace {

std::atomic<BoundFieldHooks*> gBoundFieldHooks{nullptr};

// The full path a field binding files a clip's member under ("_level0/a:v");
// empty for an object that is no live clip.
std::string memberPath(script2::Script2Runtime& rt, script2::Script2Object* clip, script2::Script2String* name) {
  script2::Script2Timeline* t = clip && !clip->tornDown() ? clip->getTimeline() : nullptr;
  if (!t || !name) return {};
  char* text = name->toUtf8();
  std::string path = text ? script2::textFieldVariablePath(rt, t, text) : std::string();
  std::free(text);
  return path;
}

// The variable path a box of a bound value records; empty when none.
std::string boxPath(script2::Script2Object* o) {
  script2::Script2ObjectExtras* x = o ? o->extras() : nullptr;
  if (!x) return {};
  script2::Script2Value path = script2::Script2Value::fromWord(x->boundPath.word());
  script2::Script2String* s = path.kind() == script2::kKindName ? path.string() : nullptr;
  char* text = s ? s->toUtf8() : nullptr;
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

}  // namespace

void CorePlayer::setBoundFieldHooks(BoundFieldHooks* hooks) { gBoundFieldHooks.store(hooks); }

void CorePlayer::refreshBoundFields() {
  if (BoundFieldHooks* hooks = gBoundFieldHooks.load()) hooks->refresh(*this);
}

void CorePlayer::rebindBoundField(CoreDisplayObject* field) {
  if (BoundFieldHooks* hooks = gBoundFieldHooks.load(); hooks && field) hooks->rebind(*this, field);
}

script2::Script2Value CorePlayer::textFieldVariableChanged(script2::Script2Object* clip, script2::Script2String* name,
                                                           bool deleted) {
  if (!hasBoundFields() || !script2_) return {};
  const std::string path = memberPath(*script2_, clip, name);
  if (path.empty()) return {};
  const bool cs = script2_->caseSensitive();
  if (deleted) {
    BoundFieldHooks* hooks = gBoundFieldHooks.load();
    RootedVector<CoreDisplayObject*> found(collector_);
    boundFields_->find(path, cs, found);
    if (hooks)
      for (CoreDisplayObject* n : found) hooks->empty(n);
    return {};
  }
  if (!boundFields_->mark(path, cs)) return {};
  return script2::Script2Value::fromName(script2_->names().newMovieString(path.c_str()));
}

char* CorePlayer::boundTextFieldText(script2::Script2Object* clip, script2::Script2String* name) {
  BoundFieldHooks* hooks = gBoundFieldHooks.load();
  if (!hooks || !hasBoundFields() || !script2_) return nullptr;
  const std::string path = memberPath(*script2_, clip, name);
  if (path.empty()) return nullptr;
  const bool cs = script2_->caseSensitive();
  // A store the fields have not shown yet is newer than their text.
  if (boundFields_->anyMarked(path, cs)) return nullptr;
  RootedVector<CoreDisplayObject*> found(collector_);
  boundFields_->find(path, cs, found);
  return found.empty() ? nullptr : hooks->text(found[0]);
}

bool CorePlayer::boundTextField(script2::Script2Object* o) { return !boxPath(o).empty(); }

namespace {

// The newest field filed under a box's path, having taken its variable's
// value when a store waits for it; null when none is filed there.
CoreDisplayObject* flushedBoxField(CorePlayer& player, BoundFieldHooks* hooks, script2::Script2Object* o) {
  if (!hooks || !player.hasBoundFields() || !player.hasScript2()) return nullptr;
  const std::string path = boxPath(o);
  if (path.empty()) return nullptr;
  RootedVector<CoreDisplayObject*> found(player.collector());
  player.boundFields().find(path, player.script2().caseSensitive(), found);
  if (found.empty()) return nullptr;
  CoreDisplayObject* n = found[0];
  // The update clears the mark once done (the field's own read of its
  // variable must not take the field's old text).
  if (player.boundFields().isMarked(n)) hooks->sync(player, n);
  return n;
}

}  // namespace

bool CorePlayer::textFieldScroll(script2::Script2Object* o, bool maximum, double* out) {
  BoundFieldHooks* hooks = gBoundFieldHooks.load();
  RootedVector<CoreDisplayObject*> hold(collector_);
  CoreDisplayObject* n = flushedBoxField(*this, hooks, o);
  if (!n) return false;
  hold.push_back(n);
  *out = double(hooks->scroll(n, maximum));
  return true;
}

void CorePlayer::setTextFieldScroll(script2::Script2Object* o, int32_t scroll) {
  BoundFieldHooks* hooks = gBoundFieldHooks.load();
  RootedVector<CoreDisplayObject*> hold(collector_);
  CoreDisplayObject* n = flushedBoxField(*this, hooks, o);
  if (!n) return;
  hold.push_back(n);
  hooks->setScroll(n, scroll);
}

}  // namespace tq
