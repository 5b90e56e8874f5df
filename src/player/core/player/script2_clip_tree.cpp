/*
 * Answers questions about script-2 clips by passing them to clipTree_, and keeps the display
 * quality and the init-object step for newly made clips. A clip is handled as a timeline, a node
 * or a script object, and the tree translates between the three. The tree pointer can be null, so
 * the forwarding methods test it and their clip argument first and fall back to a neutral answer
 * or do nothing. applyInitObject builds on the forwarders: it stores each visible member through
 * setClipProperty or on the object that scriptObjectOf finds.
 */
#include "player/core/player/script2_clip_tree.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "player/core/player/core_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "script2/core/lookup.h"
#include "script2/objects/object.h"

namespace tq {

using script2::Script2Member;
using script2::Script2Node;
using script2::Script2Object;
using script2::Script2Timeline;
using script2::Script2Value;

Script2Object* CorePlayer::scriptObjectOf(Script2Timeline* t) {
  return clipTree_ && t ? clipTree_->scriptObjectOf(t) : nullptr;
}
char* CorePlayer::targetPath(Script2Object* clip) {
  // Only the installed tree's clips have paths (the runtime's own clip
  // objects may name timelines the player never made).
  Script2Timeline* t = clip ? clip->getTimeline() : nullptr;
  // The cast below is unchecked, so it relies on this test having found the timeline in the tree.
  if (!t || !clipTree_ || !clipTree_->nodeOfTimeline(t)) return nullptr;
  const std::string path = targetPathOf(*reinterpret_cast<TimelineThread*>(t));
  // The caller owns the copy and must release it with free. The extra byte holds the terminator,
  // and a failed allocation gives null, just as a clip without a path does.
  char* out = static_cast<char*>(std::malloc(path.size() + 1));
  if (out) std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}
// The peer must really be a Script2Object, since the cast does not check. The debugger is told
// first, before the object is torn down and loses its timeline.
void CorePlayer::timelineScriptPeerGone(RcObjectBase* peer) {
  auto* o = static_cast<Script2Object*>(peer);
  // A removed clip's object may outlive its timeline (script holds it),
  // but the clip is gone for the debugger now: its object's end (which a
  // clip object does not report when it is freed).
  if (debugger_) debugger_->script2ObjectGone(o);
  o->teardown();
  o->forgetTimeline();
}
void CorePlayer::timelineClipPlaced(TimelineThread& timeline) {
  // Only a connected debugger of script-2 content hears of it (script-3
  // clips are the script core's).
  if (!debugger_ || !debugger_->connected() || !clipTree_ || !hasScript2()) return;
  // A timeline without a movie is skipped as well, because its script version cannot be told.
  if (LoadedMovie* m = timeline.movie(); !m || m->script3()) return;
  debugger_->script2ClipPlaced(script2TimelineOf(&timeline));
}
Script2Node* CorePlayer::nodeOfTimeline(Script2Timeline* t) {
  return clipTree_ && t ? clipTree_->nodeOfTimeline(t) : nullptr;
}
Script2Timeline* CorePlayer::timelineOfNode(Script2Node* n) {
  return clipTree_ && n ? clipTree_->timelineOfNode(n) : nullptr;
}
Script2Object* CorePlayer::scriptObjectOfNode(Script2Node* n) {
  return clipTree_ && n ? clipTree_->scriptObjectOfNode(n) : nullptr;
}
Script2Node* CorePlayer::parentNode(Script2Node* n) { return clipTree_ && n ? clipTree_->parentNode(n) : nullptr; }
int CorePlayer::nodeMovieVersion(Script2Node* n) { return clipTree_ && n ? clipTree_->nodeMovieVersion(n) : 0; }
bool CorePlayer::nodeLocksRoot(Script2Node* n) { return clipTree_ && n && clipTree_->nodeLocksRoot(n); }
Script2Node* CorePlayer::lookupBoundary(Script2Node* n) {
  return clipTree_ && n ? clipTree_->lookupBoundary(n) : nullptr;
}
Script2Node* CorePlayer::levelNode(int32_t level) { return clipTree_ ? clipTree_->levelNode(level) : nullptr; }
bool CorePlayer::getClipProperty(Script2Timeline* t, int index, Script2Value* out) {
  return clipTree_ && t && clipTree_->getClipProperty(t, index, out);
}
void CorePlayer::setClipProperty(Script2Timeline* t, int index, const Script2Value& v) {
  if (clipTree_ && t) clipTree_->setClipProperty(t, index, v);
}

Script2Node* CorePlayer::childNamed(Script2Node* n, script2::Script2String* name, bool caseSensitive,
                                    bool forPath) {
  return clipTree_ && n && name ? clipTree_->childNamed(n, name, caseSensitive, forPath) : nullptr;
}
// With no tree or node this returns true and a null child, so a caller must look at *found and not
// only at the result.
bool CorePlayer::childNamedAscii(Script2Node* n, const char* text, uint32_t length,
                                 bool caseSensitive, Script2Node** found) {
  if (!clipTree_ || !n) {
    *found = nullptr;
    return true;
  }
  return clipTree_->childNamedAscii(n, text, length, caseSensitive, found);
}
script2::Script2TreeLookup* CorePlayer::treeLookup() { return clipTree_; }
Script2Node* CorePlayer::contextRoot() { return clipTree_ ? clipTree_->contextRoot() : nullptr; }
// -1 means no answer, whether the tree, the timeline or the label is null.
int32_t CorePlayer::frameOfLabel(Script2Timeline* t, const char* label) {
  return clipTree_ && t && label ? clipTree_->frameOfLabel(t, label) : -1;
}
double CorePlayer::getClipPropertyNumber(Script2Node* n, int index) {
  return clipTree_ && n ? clipTree_->clipPropertyNumber(n, index) : 0;
}
void CorePlayer::setDisplayPropertyByIndex(Script2Node* n, int index, double value) {
  if (clipTree_ && n) clipTree_->setDisplayPropertyByIndex(n, index, value);
}
void CorePlayer::setClipPropertyNumber(Script2Timeline* t, int index, double value) {
  // Only NaN differs from itself, so this drops NaN and lets infinities through.
  if (value != value || !clipTree_ || !t) return;
  if (Script2Node* n = clipTree_->nodeOfTimeline(t)) clipTree_->setDisplayPropertyByIndex(n, index, value);
}

namespace {
struct QualityRow {
  const char* name;
  int32_t level;
  bool best, automatic, linear;
};
constexpr QualityRow kQualityRows[] = {
    {"LOW", 0, false, false, false},       {"MEDIUM", 1, false, false, false},
    {"HIGH", 2, false, false, false},      {"AUTOLOW", 0, false, true, false},
    {"AUTOMEDIUM", 1, false, true, false}, {"AUTOHIGH", 2, false, true, false},
    {"BEST", 2, true, false, false},       {"8X8", 3, true, false, false},
    {"16X16", 4, true, false, false},      {"8X8LINEAR", 3, true, false, true},
    {"16X16LINEAR", 4, true, false, true},
};
// Only a is folded to upper case, so b must already be upper case, as the table's names are. The
// last test demands that both strings end together: "8x8" against "8X8LINEAR" stops at the end of
// a while b is at 'L', and fails.
bool sameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}
}  // namespace

// An unknown or null name returns false and leaves the current quality as it was.
bool CorePlayer::setQualityByName(const char* name) {
  if (!name) return false;
  for (const QualityRow& row : kQualityRows) {
    if (!sameIgnoringCase(name, row.name)) continue;
    setQuality(row.level, row.best, row.automatic, row.linear);
    return true;
  }
  return false;
}

void CorePlayer::setQuality(int32_t level, bool best, bool automatic, bool linear) {
  qualityLevel_ = level;
  qualityBest_ = best;
  qualityAuto_ = automatic;
  qualityLinear_ = linear;
}

// The automatic and linear flags do not show in the name: after "AUTOHIGH" this answers "HIGH",
// and after "16X16LINEAR" it answers "16X16". The best flag matters only at level 2. A level
// outside 0 to 4 gives null.
const char* CorePlayer::qualityName() const {
  switch (qualityLevel_) {
    case 0: return "LOW";
    case 1: return "MEDIUM";
    case 2: return qualityBest_ ? "BEST" : "HIGH";
    case 3: return "8X8";
    case 4: return "16X16";
    default: return nullptr;
  }
}

void CorePlayer::applyInitObject(TimelineThread& timeline) {
  auto* handle = static_cast<script2::ObjectHandle*>(timeline.initObject());
  if (!handle) return;
  // Forgotten first: a store that places or removes clips cannot apply it
  // twice.
  GCRoot<script2::ObjectHandle> holdHandle(collector_, handle);
  // holdHandle keeps the handle alive from here on, as the timeline no longer refers to it.
  timeline.setInitObject(nullptr);
  Script2Object* init = handle->resolve();
  if (!init || timeline.destroyed()) return;
  script2::Script2Runtime& rt = *script2_;
  Script2Value holdInit = Script2Value::fromObject(rt, init);
  Script2Timeline* clip = script2TimelineOf(&timeline);
  LoadedMovie* movie = timeline.movie();
  // Member visibility depends on the version of the clip's own movie, with the root movie's
  // version used when the timeline has none.
  const int version = movie ? movie->movieVersion() : getRootMovieVersion();
  for (script2::Script2MemberIterator it(init); Script2Member* m = it.next();) {
    const uint32_t attributes = m->attributes();
    if ((attributes & script2::kAttrDontEnum) || !script2::memberVisibleTo(attributes, version)) continue;
    Script2Value value = Script2Value::fromWord(m->value.word());
    Script2Value name = m->nameValue();
    // A name that is a built-in clip property has an index of 0 or more and goes to the tree;
    // other names become ordinary members of the clip's script object.
    const int index = script2::propertyIndexOfName(m->name());
    if (index >= 0) {
      setClipProperty(clip, index, value);
    } else if (Script2Object* target = scriptObjectOf(clip)) {
      Script2Value holdTarget = Script2Value::fromObject(rt, target);
      target->setMember(name, value);
    }
    // Tested after each store because a store can abort the player or destroy this timeline; the
    // remaining members are then left unapplied.
    if (isAborting() || timeline.destroyed()) return;
  }
}

}  // namespace tq
