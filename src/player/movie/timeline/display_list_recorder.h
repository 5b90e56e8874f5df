// TimelineTestHost: the common part of a test timeline host.
// RecordingDisplayList: a DisplayListOps that keeps a small tree of objects
// and a log of every call, for tests, fuzzing and benchmarks (the player's
// own is player/display/player_stage's, over the display list; its tests
// compare the two). Each object has an identity number that never changes; a
// backward seek's rebuild merges old and new children the way the stage
// does: at the same depth, an old child with the same character, ratio and
// clip depth stays (taking the new placement) and the new one is dropped;
// any other old child goes, except one at a depth of 0x4000 or more (placed
// by script), which stays. Placing at an occupied depth replaces the object
// there.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/filters/bitmap_filter.h"
#include "player/movie/timeline/display_list_ops.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq::testing {

// What every timeline test's host answers the same way: its collector, the
// timeline array and the abort state; a background or script limits the
// movie sets are ignored unless the test overrides them.
class TimelineTestHost : public TimelineHost {
 public:
  explicit TimelineTestHost(Collector* c) : c_(c) {}
  Collector* timelineCollector() override { return c_; }
  ObjectArray<TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = true; }
  bool isAborting() const override { return aborted; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}

  Collector* c_;
  ObjectArray<TimelineThread> timelines_;
  bool aborted = false;
};

class RecordingDisplayList final : public DisplayListOps {
 public:
  struct Object {
    int id = 0;
    uint16_t character = 0;
    uint8_t kind = 0;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    MATRIX matrix;
    TagColorTransform colorTransform;
    std::string name;
    // Place object 3's fields: the filters' types in order, the blend mode,
    // cache flag and background (not in `fields`, whose lines tests compare).
    std::vector<int32_t> filterTypes;
    uint8_t blendMode = 1;
    uint8_t cacheAsBitmap = 0;
    uint32_t background = 0;
    std::map<int32_t, std::unique_ptr<Object>> children;  // by depth
  };

  RecordingDisplayList() { root_.id = 0; }

  DisplayObjectRef placeObject(DisplayObjectRef parent, PlaceObjectRecord& r) override {
    Object* p = parentOf(parent);
    auto o = std::make_unique<Object>();
    o->id = ++lastId_;
    if (r.character) {
      o->character = r.character->id;
      o->kind = r.character->kind;
    }
    apply(*o, r);
    Object* made = o.get();
    log("place", p, r.depth, made);
    p->children[r.depth] = std::move(o);
    return made;
  }

  void moveObject(DisplayObjectRef parent, PlaceObjectRecord& r) override {
    Object* p = parentOf(parent);
    auto it = p->children.find(r.depth);
    if (it == p->children.end()) {
      log("move-missing", p, r.depth, nullptr);
      return;
    }
    Object& o = *it->second;
    if (r.character && r.character->id != o.character) {
      o.character = r.character->id;
      o.kind = r.character->kind;
      apply(o, r);
      log("replace", p, r.depth, &o);
      return;
    }
    apply(o, r);
    log("move", p, r.depth, &o);
  }

  void removeObjectAtDepth(DisplayObjectRef parent, int32_t depth) override {
    Object* p = parentOf(parent);
    log("remove", p, depth, nullptr);
    p->children.erase(depth);
  }

  void beginSeekRebuild(DisplayObjectRef object) override {
    Object* o = parentOf(object);
    rebuilds_.push_back({o, std::move(o->children)});
    o->children.clear();
    ++rebuildCount;
  }

  void endSeekRebuild() override {
    if (rebuilds_.empty()) return;
    Rebuild b = std::move(rebuilds_.back());
    rebuilds_.pop_back();
    std::map<int32_t, std::unique_ptr<Object>> merged = std::move(b.object->children);
    for (auto& [depth, old] : b.saved) {
      auto n = merged.find(depth);
      if (n != merged.end()) {
        Object& fresh = *n->second;
        if (fresh.character == old->character && fresh.ratio == old->ratio && fresh.clipDepth == old->clipDepth) {
          old->matrix = fresh.matrix;
          old->colorTransform = fresh.colorTransform;
          old->name = fresh.name;
          n->second = std::move(old);  // the old object keeps its identity
        }
        continue;
      }
      if (uint32_t(depth) >= 0x4000) merged[depth] = std::move(old);
    }
    b.object->children = std::move(merged);
  }

  // The tree as text: one line per object, "depth:character ratio clip name
  // matrix #identity", children indented.
  std::string tree(bool withIdentity = true) const {
    std::string out;
    describe(root_, 0, withIdentity, out);
    return out;
  }
  Object& root() { return root_; }

  std::vector<std::string> calls;
  int rebuildCount = 0;

 private:
  struct Rebuild {
    Object* object;
    std::map<int32_t, std::unique_ptr<Object>> saved;
  };

  Object* parentOf(DisplayObjectRef ref) { return ref ? static_cast<Object*>(ref) : &root_; }

  static void apply(Object& o, const PlaceObjectRecord& r) {
    if (!(r.flags & kPlaceMove) || (r.flags & kPlaceMatrix)) o.matrix = r.matrix;
    if (!(r.flags & kPlaceMove) || (r.flags & kPlaceColorTransform)) o.colorTransform = r.colorTransform;
    if (!(r.flags & kPlaceMove) || (r.flags & kPlaceRatio)) o.ratio = r.ratio;
    if (!(r.flags & kPlaceMove) || (r.flags & kPlaceName)) o.name = r.name;
    if (!(r.flags & kPlaceMove) || (r.flags & kPlaceClipDepth)) o.clipDepth = r.clipDepth;
    if (r.filters) {
      o.filterTypes.clear();
      for (const CoreBitmapFilter* f = r.filters->head(); f; f = f->nextFilter)
        o.filterTypes.push_back(int32_t(f->filterType()));
    }
    if (r.flags & kPlaceBlendMode) o.blendMode = r.blendMode;
    if (r.flags & kPlaceCacheAsBitmap) o.cacheAsBitmap = r.cacheAsBitmap;
    if (r.flags & kPlaceBackground) o.background = r.background;
  }

  void log(const char* what, Object* parent, int32_t depth, Object* o) {
    char line[160];
    std::snprintf(line, sizeof line, "%s p%d d%d", what, parent->id, depth);
    std::string s = line;
    if (o) s += " " + fields(*o);
    calls.push_back(s);
  }

  static std::string fields(const Object& o) {
    char line[200];
    std::snprintf(line, sizeof line, "c%u k%u r%u cd%u m(%d,%d,%d,%d,%d,%d)", o.character, o.kind, o.ratio, o.clipDepth,
                  o.matrix.a, o.matrix.b, o.matrix.c, o.matrix.d, o.matrix.tx, o.matrix.ty);
    std::string s = line;
    if (!o.name.empty()) s += " '" + o.name + "'";
    return s;
  }

  static void describe(const Object& o, int indent, bool withIdentity, std::string& out) {
    for (const auto& [depth, child] : o.children) {
      out += std::string(size_t(indent) * 2, ' ') + std::to_string(depth) + ":" + fields(*child);
      if (withIdentity) out += " #" + std::to_string(child->id);
      out += "\n";
      describe(*child, indent + 1, withIdentity, out);
    }
  }

  Object root_;
  int lastId_ = 0;
  std::vector<Rebuild> rebuilds_;
};

}  // namespace tq::testing
