#include "stage/list/display_list.h"

#include <charconv>

#include "stage/list/edit_text_field.h"

#include "gc/collector/collector.h"
#include "render/raster/render_surface.h"

namespace tq {

namespace {

bool onStage(const CoreDisplayObject* n) { return n && n->stage() != nullptr; }

// Clears the removal guard of a node when the removal returns.
struct RemoveGuard {
  CoreDisplayObject* node;
  uint32_t bit;
  ~RemoveGuard() { node->clearFlags(bit); }
};

// After a child left a parent's list: the table is stale, the count one less.
void childLeft(CoreDisplayObject* parent, CoreDisplayObject* child) {
  parent->childUnlinked(child);
}

// Drops a subtree's stage and surface bindings and lets the stage forget
// each node; its render data were made for that surface's rasterizer.
void detachSubtree(CoreDisplayObject* node) {
  // Fields hear first, while the stage still names its focus.
  editFieldsLeaving(node);
  DisplayStage* stage = node->stage();
  if (stage)
    for (CoreDisplayObject* n = node; n; n = CoreDisplayObject::nextInTree(n, node)) stage->forgetObject(n);
  node->freeRenderCacheTree();
  node->setStageRoot(nullptr, nullptr);
}

}  // namespace

DisplayList::DisplayList(Collector* collector, ShapeHost* shapeHost)
    : collector_(collector), shapeHost_(shapeHost) {}

std::string DisplayList::makeInstanceName() {
  // Written in place: every object script makes takes one.
  char text[8 + 10] = {'i', 'n', 's', 't', 'a', 'n', 'c', 'e'};
  char* end = std::to_chars(text + 8, text + sizeof text, ++instanceCounter_).ptr;
  return std::string(text, size_t(end - text));
}

// ---- timeline ----

CoreDisplayObject* DisplayList::placeObject(CoreDisplayObject* parent, const PlaceRecord& rec) {
  // The timeline never sends a placement without a character; one that
  // arrives anyway is refused rather than taken for an allocation failure.
  const DisplayCharacterDef* def = rec.character;
  if (!def) return nullptr;
  CoreDisplayObject* prev = nullptr;
  if (parent) {
    prev = parent->lastChildBelow(rec.depth);
    CoreDisplayObject* at = prev ? prev->nextSibling() : parent->firstChild();
    if (at && at->depth() == rec.depth) {
      const DisplayCharacterDef* old = at->character();
      if (old && old->version > 5) return nullptr;
    }
  }
  CoreDisplayObject* node = CoreDisplayObject::create(*this);
  if (parent) {
    parent->linkAfter(prev, node);
    parent->markChildTableStale();
    node->setStageRoot(parent->stage(), parent->renderSurface());
    parent->setPlacementCursor(node);
  }
  node->setCharacter(def);
  node->setMatrix(rec.matrix);
  node->setDepth(rec.depth);
  if (rec.ratio) node->setRatio(rec.ratio);
  uint32_t f = 0;
  if (rec.timelineReleased) f |= CoreDisplayObject::kScriptOwned;
  if (rec.clipActions) f |= CoreDisplayObject::kPlaceFlag80;
  f |= CoreDisplayObject::kVisible;
  if (def->owned) f |= CoreDisplayObject::kOwnsCharacter;
  if (def->kind == DisplayCharacterDef::kScriptClip) f |= CoreDisplayObject::kLoadedMovie;
  node->clearFlags(CoreDisplayObject::kScriptOwned | CoreDisplayObject::kPlaceFlag80 |
                   CoreDisplayObject::kVisible | CoreDisplayObject::kOwnsCharacter |
                   CoreDisplayObject::kLoadedMovie);
  node->setFlags(f);
  if (!def->scale9Grid.isEmpty()) node->setScale9Grid(def->scale9Grid);
  if (rec.blendMode != 1) node->setBlendMode(rec.blendMode);
  if (rec.flags & PlaceRecord::kHasColorTransform) node->setColorTransform(rec.colorTransform);
  const int kind = def->kind;
  if (!rec.name.empty()) {
    node->setName(rec.name);
  } else if (script3_ || kind == DisplayCharacterDef::kButton || kind == DisplayCharacterDef::kSprite ||
             kind == DisplayCharacterDef::kScriptClip || (kind == DisplayCharacterDef::kEditText && version_ >= 6)) {
    node->setName(makeInstanceName());
    node->setFlags(CoreDisplayObject::kAutoNamed);
  }
  node->setClipDepth((rec.flags & PlaceRecord::kHasClipDepth) ? rec.clipDepth : 0);
  node->clearFlags(CoreDisplayObject::kChildTableStale);
  // A placed field is made with its node, from its definition record,
  // whether or not script ever wraps it.
  if (kind == DisplayCharacterDef::kEditText) node->editField();
  node->invalidate(CoreDisplayObject::kChanged);
  return node;
}

void DisplayList::removeObjectAtDepth(CoreDisplayObject* parent, int32_t depth) {
  if (!parent) return;
  CoreDisplayObject* prev = parent->lastChildBelow(depth);
  CoreDisplayObject* child = prev ? prev->nextSibling() : parent->firstChild();
  if (!child || child->depth() != depth || (child->flags() & CoreDisplayObject::kRemovingAtDepth)) return;
  child->setFlags(CoreDisplayObject::kRemovingAtDepth);
  RemoveGuard guard{child, CoreDisplayObject::kRemovingAtDepth};
  // What the subtree drew goes: a sprite draws nothing itself, its
  // children do (the walk looks at each node's own drawn mark).
  child->invalidateDrawnBounds();
  child->invalidate(CoreDisplayObject::kChanged);
  if (DisplayStage* s = child->stage()) s->forgetObject(child);
  parent->unlink(child);
  childLeft(parent, child);
  if (script3_) {
    if (events_ && child->scriptPeer()) events_->removed(child, onStage(child));
    if (events_ && child->scriptPeer() && !child->name().empty() && !(child->flags() & CoreDisplayObject::kAutoNamed))
      events_->namedChildRemoved(parent, child);
    // A listener may have linked it elsewhere already.
    if (child->parent() == parent) {
      child->parent_ = nullptr;
      child->setFlags(CoreDisplayObject::kDetached);
      detachSubtree(child);
    }
  } else {
    child->parent_ = nullptr;
    child->setFlags(CoreDisplayObject::kDetached);
    detachSubtree(child);
    removeAllChildren(child);
  }
}

void DisplayList::applyMoveRecord(CoreDisplayObject* parent, const PlaceRecord& rec) {
  if (!parent) return;
  CoreDisplayObject* prev = parent->lastChildBelow(rec.depth);
  CoreDisplayObject* child = prev ? prev->nextSibling() : parent->firstChild();
  if (!child || child->depth() != rec.depth || (child->flags() & CoreDisplayObject::kRemovingAtDepth)) return;
  parent->setPlacementCursor(prev);
  child->invalidate(CoreDisplayObject::kChanged);
  if ((rec.flags & PlaceRecord::kHasCharacter) && rec.character) {
    auto special = [](int k) {
      return k == DisplayCharacterDef::kTextLine || k == DisplayCharacterDef::kEditText || k == DisplayCharacterDef::kButton ||
             k == DisplayCharacterDef::kSprite;
    };
    int a = child->kind(), b = rec.character->kind;
    if (a == b || (!special(a) && !special(b))) {
      const bool otherField = b == DisplayCharacterDef::kEditText && rec.character != child->character();
      child->freeRenderCache();
      child->markCachedImageStale();
      child->setCharacter(rec.character);
      if (rec.character->owned) child->setFlags(CoreDisplayObject::kOwnsCharacter);
      else child->clearFlags(CoreDisplayObject::kOwnsCharacter);
      // A field is made from its character's record: moved onto another
      // edit text, the node shows that one's box, format and text.
      if (otherField) {
        editFieldsLeaving(child);
        child->dropEditField();
        child->editField();
        child->ownPictureChanged();
      }
    }
  }
  if (rec.flags & PlaceRecord::kHasMatrix) child->setMatrix(rec.matrix);
  if (rec.flags & PlaceRecord::kHasColorTransform) child->setColorTransform(rec.colorTransform);
  if (rec.flags & PlaceRecord::kHasRatio) child->setRatio(rec.ratio);
  if (rec.flags & PlaceRecord::kHasBlendMode) child->setBlendMode(rec.blendMode);
}

void DisplayList::swapDepths(CoreDisplayObject* a, int32_t depthA, CoreDisplayObject* b, int32_t depthB) {
  if (!a || !b || (a == b && depthA == depthB)) return;
  CoreDisplayObject* pa = a->lastChildBelow(depthA);
  CoreDisplayObject* x = pa ? pa->nextSibling() : a->firstChild();
  if (!x || x->depth() != depthA) return;
  CoreDisplayObject* pb = b->lastChildBelow(depthB);
  CoreDisplayObject* y = pb ? pb->nextSibling() : b->firstChild();
  const uint32_t moved = CoreDisplayObject::kScriptOwned | CoreDisplayObject::kPlacementChanged;
  if (!y || y->depth() != depthB) {
    x->invalidate(CoreDisplayObject::kChanged);
    x->setDepth(depthB);
    x->setFlags(moved);
    a->unlink(x);
    b->linkAfter(b->lastChildBelow(depthB), x);
    if (a != b) x->setStageRoot(b->stage(), b->renderSurface());
  } else {
    x->invalidate(CoreDisplayObject::kChanged);
    y->invalidate(CoreDisplayObject::kChanged);
    x->setDepth(depthB);
    y->setDepth(depthA);
    x->setFlags(moved);
    y->setFlags(moved);
    // Exchange places: unlink both, then link each where the other was.
    a->unlink(x);
    b->unlink(y);
    a->linkAfter(a->lastChildBelow(depthA), y);
    b->linkAfter(b->lastChildBelow(depthB), x);
    if (a != b) {
      x->setStageRoot(b->stage(), b->renderSurface());
      y->setStageRoot(a->stage(), a->renderSurface());
    }
  }
  a->markChildTableStale();
  b->markChildTableStale();
}

void DisplayList::moveToRemovedDepth(CoreDisplayObject* parent, CoreDisplayObject* child) {
  if (!parent || !child) return;
  if (child->parent() == parent) parent->unlink(child);
  child->setDepth(~child->depth());
  parent->linkAfter(parent->lastChildBelow(child->depth()), child);
  parent->markChildTableStale();
}

// ---- node level ----

namespace {

// Whether `child` is an ancestor of `container` (adding it there would make
// a cycle). The container's ancestors and the child's subtree are searched
// in step, one node of each per round: either search ending without a
// match answers no, so the cost is the smaller of the two. Building a deep
// chain downwards adds leaves, upwards adds to new roots: one round each.
bool childAboveContainer(CoreDisplayObject* container, CoreDisplayObject* child) {
  CoreDisplayObject* up = container->parent();
  CoreDisplayObject* down = child->firstChild();
  while (up && down) {
    if (up == child || down == container) return true;
    up = up->parent();
    down = CoreDisplayObject::nextInTree(down, child);
  }
  return false;
}

}  // namespace

int DisplayList::insertIntoParent(CoreDisplayObject* child, CoreDisplayObject* parent, int32_t index, bool events) {
  if (!child || !parent) return kDisplayOk;
  CoreDisplayObject* old = child->parent();
  const bool moving = old && old != parent;
  if (moving && events && events_ && child->scriptPeer()) {
    events_->removed(child, onStage(child));
    if (abortState_) return kDisplayOk;
    if (child == parent || childAboveContainer(parent, child)) return kErrorChildOfDescendant;
  }
  // The listeners may have removed the child or moved it anywhere: unlink
  // it from the parent it has now.
  if (CoreDisplayObject* now = child->parent()) {
    if (!now->unlink(child)) {
      setAbortState(1);  // its parent does not list it: a corrupt list
      return kDisplayOk;
    }
    childLeft(now, child);
    child->invalidateDrawnBounds();
  }
  const bool tableCurrent = !parent->childTableStale();
  CoreDisplayObject* prev = nullptr;
  uint32_t i = 0;
  for (CoreDisplayObject* c = parent->firstChild(); c && index > 0 && i < uint32_t(index); c = c->nextSibling(), ++i)
    prev = c;
  const bool atEnd = (prev ? prev->nextSibling() : parent->firstChild()) == nullptr;
  parent->linkAfter(prev, child);
  child->setDepth(CoreDisplayObject::kScriptDepth);
  child->attachToStage();
  child->invalidate(CoreDisplayObject::kChanged | CoreDisplayObject::kScriptOwned |
                    CoreDisplayObject::kPlacementChanged);
  if (atEnd && tableCurrent) parent->childLinkedLast(prev, child);
  else parent->markChildTableStale();
  if (moving || !old) {
    if (events && events_ && child->scriptPeer() && child->parent() == parent)
      events_->added(child, onStage(child));
  }
  return kDisplayOk;
}

int DisplayList::removeNode(CoreDisplayObject* node, bool sendEvents) {
  if (!node || !node->parent()) return kDisplayOk;
  if (node->flags() & CoreDisplayObject::kRemoveChildBusy) return kErrorRecursionOverflow;
  node->setFlags(CoreDisplayObject::kRemoveChildBusy);
  RemoveGuard guard{node, CoreDisplayObject::kRemoveChildBusy};
  if (sendEvents && events_ && node->scriptPeer()) events_->removed(node, onStage(node));
  // A listener may have detached the node or moved it: follow the parent it
  // has now.
  CoreDisplayObject* parent = node->parent();
  if (!parent) return kDisplayOk;
  node->invalidate(CoreDisplayObject::kChanged);
  node->setDepth(CoreDisplayObject::kScriptDepth);
  node->setFlags(CoreDisplayObject::kScriptOwned);
  if (!parent->unlink(node)) {
    setAbortState(1);
    return kDisplayOk;
  }
  childLeft(parent, node);
  node->invalidateDrawnBounds();
  node->parent_ = nullptr;
  node->setFlags(CoreDisplayObject::kDetached);
  detachSubtree(node);
  return kDisplayOk;
}

void DisplayList::removeAllChildren(CoreDisplayObject* node) {
  CoreDisplayObject* first = node->firstChild();
  if (!first) return;
  // First every node of the children's subtrees leaves its surface and stage.
  for (CoreDisplayObject* c = first; c; c = c->nextSibling()) {
    c->invalidateDrawnBounds();
    detachSubtree(c);
    c->freeRenderCacheTree();
  }
  node->firstChild_ = nullptr;
  // Then the links go, leaves first, along the links themselves.
  CoreDisplayObject* n = first;
  while (n) {
    if (CoreDisplayObject* c = n->firstChild()) {
      n = c;
      continue;
    }
    CoreDisplayObject* next = n->nextSibling();
    CoreDisplayObject* up = n->parent();
    n->nextSibling_ = nullptr;
    n->parent_ = nullptr;
    n->setFlags(CoreDisplayObject::kDetached);
    if (next) {
      n = next;
    } else if (up == node || !up) {
      break;
    } else {
      up->firstChild_ = nullptr;
      up->markChildTableStale();
      n = up;
    }
  }
  node->markChildTableStale();
}

// ---- script container operations ----

namespace {

int childCheck(const DisplayList& list, CoreDisplayObject* container, CoreDisplayObject* child) {
  if (!child) return kErrorNullParameter;
  if (child == list.stageNode()) return kErrorStageAsChild;
  if (child == container) return kErrorChildOfItself;
  return kDisplayOk;
}

int ancestorCheck(CoreDisplayObject* container, CoreDisplayObject* child) {
  return childAboveContainer(container, child) ? kErrorChildOfDescendant : kDisplayOk;
}

}  // namespace

int DisplayList::addChild(CoreDisplayObject* container, CoreDisplayObject* child) {
  if (int e = childCheck(*this, container, child)) return e;
  uint32_t n = container->numChildren();
  if (int e = ancestorCheck(container, child)) return e;
  return insertIntoParent(child, container, int32_t(n), true);
}

int DisplayList::addChildAt(CoreDisplayObject* container, CoreDisplayObject* child, int32_t index) {
  if (int e = childCheck(*this, container, child)) return e;
  if (index != 0) {
    uint32_t n = container->numChildren();
    if (index < 0 || uint32_t(index) > n) return kErrorIndexOutOfBounds;
  }
  if (int e = ancestorCheck(container, child)) return e;
  return insertIntoParent(child, container, index, true);
}

int DisplayList::removeChild(CoreDisplayObject* container, CoreDisplayObject* child) {
  if (!child) return kErrorNullParameter;
  if (child->parent() != container) return kErrorNotAChild;
  int e = removeNode(child, true);
  if (e == kDisplayOk) child->freeRenderCacheTree();
  return e;
}

int DisplayList::removeChildAt(CoreDisplayObject* container, int32_t index, CoreDisplayObject** removed) {
  if (removed) *removed = nullptr;
  uint32_t n = container->numChildren();
  if (index < 0 || uint32_t(index) >= n) return kErrorIndexOutOfBounds;
  CoreDisplayObject* c = container->childAt(uint32_t(index));
  if (!c) return kDisplayOk;
  if (removed) *removed = c;
  int e = removeNode(c, true);
  if (e == kDisplayOk) c->freeRenderCacheTree();
  return e;
}

int DisplayList::removeChildren(CoreDisplayObject* container, int32_t begin, int32_t end) {
  uint32_t n = container->numChildren();
  if (begin < 0 || end < 0 || end < begin || (end != 2147483647 && int64_t(end) > int64_t(n) - 1))
    return kErrorIndexOutOfBounds;
  // The nodes are taken first (a collected list on the stack); listeners of
  // each removal may move or remove later ones, which are then skipped.
  PointerList<CoreDisplayObject> taken(collector_);
  int32_t i = 0;
  for (CoreDisplayObject* c = container->firstChild(); c && i <= end; c = c->nextSibling(), ++i)
    if (i >= begin) taken.add(c);
  for (uint32_t k = 0; k < taken.length(); ++k) {
    CoreDisplayObject* c = taken.get(k);
    if (c->parent() != container) continue;
    if (removeNode(c, true) == kDisplayOk) c->freeRenderCacheTree();
  }
  return kDisplayOk;
}

int DisplayList::getChildAt(CoreDisplayObject* container, int32_t index, CoreDisplayObject** out) {
  *out = nullptr;
  uint32_t n = container->numChildren();
  if (index < 0 || uint32_t(index) >= n) return kErrorIndexOutOfBounds;
  *out = container->childAt(uint32_t(index));
  return kDisplayOk;
}

int DisplayList::getChildIndex(CoreDisplayObject* container, CoreDisplayObject* child, int32_t* out) {
  *out = -1;
  if (!child) return kErrorNullParameter;
  int32_t i = 0;
  for (CoreDisplayObject* c = container->firstChild(); c; c = c->nextSibling(), ++i)
    if (c == child) {
      *out = i;
      return kDisplayOk;
    }
  return kErrorNotAChild;
}

int DisplayList::setChildIndex(CoreDisplayObject* container, CoreDisplayObject* child, int32_t index) {
  if (!child) return kErrorNullParameter;
  uint32_t n = container->numChildren();
  if (index < 0 || uint32_t(index) >= n) return kErrorIndexOutOfBounds;
  int32_t cur;
  if (int e = getChildIndex(container, child, &cur)) return e;
  if (cur == index) return kDisplayOk;
  return insertIntoParent(child, container, index, false);
}

int DisplayList::swapChildrenAt(CoreDisplayObject* container, int32_t i, int32_t j) {
  CoreDisplayObject *a, *b;
  if (int e = getChildAt(container, i, &a)) return e;
  if (int e = getChildAt(container, j, &b)) return e;
  if (!a || !b || i == j) return kDisplayOk;
  insertIntoParent(a, container, j, false);
  insertIntoParent(b, container, i, false);
  return kDisplayOk;
}

int DisplayList::swapChildren(CoreDisplayObject* container, CoreDisplayObject* a, CoreDisplayObject* b) {
  int32_t i, j;
  if (int e = getChildIndex(container, a, &i)) return e;
  if (int e = getChildIndex(container, b, &j)) return e;
  return swapChildrenAt(container, i, j);
}

CoreDisplayObject* DisplayList::getChildByName(CoreDisplayObject* container, const std::string& name) {
  for (CoreDisplayObject* c = container->firstChild(); c; c = c->nextSibling())
    if (c->name() == name) return c;
  return nullptr;
}

bool DisplayList::contains(CoreDisplayObject* container, CoreDisplayObject* child) {
  return child && container->isAncestorOf(child);
}

}  // namespace tq
