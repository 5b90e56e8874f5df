#include "player/script2/stage_clip_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gc/collector/rooted_vector.h"
#include "script2/natives/natives.h"
#include "script2/objects/native_call.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "stage/list/transform_properties.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_focus.h"
#include "player/display/input/stage_input.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/clip_operations.h"
#include "player/script2/url_encoded_variables.h"
#include "player/movie/timeline/display_list_ops.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/object_lists.h"
#include "player/movie/timeline/timeline_thread.h"
#include "stage/render/display_geometry.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "script2/objects/value.h"

namespace tq {

void StageClipTree::attachSound() {
  sound_ = std::make_unique<PlayerScript2Sound>(player_);
  player_.setScript2SoundHost(sound_.get(), &PlayerScript2Sound::released);
}

// The player takes the sound host back when the tree is taken away
// (`CorePlayer::setClipTree(nullptr)`), which comes before either goes.
StageClipTree::~StageClipTree() = default;

using script2::Script2Node;
using script2::Script2Object;
using script2::Script2String;
using script2::Script2Timeline;
using script2::Script2Value;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The script's placed-by-script mark: the timeline no longer moves it.
constexpr uint32_t kPlacedByScript = CoreDisplayObject::kScriptOwned;
// The character kind of a movie's root object.
constexpr uint8_t kMovieRootKind = 98;

TimelineThread* threadOf(Script2Timeline* t) { return reinterpret_cast<TimelineThread*>(t); }
Script2Timeline* opaqueTimeline(TimelineThread* t) { return reinterpret_cast<Script2Timeline*>(t); }

bool namesEqual(const std::string& a, const std::string& b, bool caseSensitive) {
  if (a.size() != b.size()) return false;
  if (caseSensitive) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first child of parent whose name matches (forPath: among the kinds a
// path may name: buttons, clips, text fields, clips made by script, and a
// movie loaded into a clip's place, which counts as the clip).
template <typename Matches>
CoreDisplayObject* firstChildMatching(CoreDisplayObject* parent, bool forPath,
                                      const Matches& matches) {
  for (CoreDisplayObject* c = parent->firstChild(); c; c = c->nextSibling()) {
    // The name first: most children (shapes) have none.
    if (!matches(c->name())) continue;
    if (forPath) {
      const int32_t kind = c->kind();
      const bool loadedMovie = kind == kMovieRootKind && c->timeline();
      if (kind != DisplayCharacterDef::kButton && kind != DisplayCharacterDef::kSprite &&
          kind != DisplayCharacterDef::kEditText && kind != DisplayCharacterDef::kScriptClip &&
          !loadedMovie)
        continue;
    }
    return c;
  }
  return nullptr;
}

char16_t lowerAsciiUnit(char16_t ch) {
  return ch >= 'A' && ch <= 'Z' ? char16_t(ch + 32) : ch;
}

std::string textOf(const Script2Value& v) {
  char* text = v.copyStringUtf8();
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

// The matrix elements as doubles (unit scale) and back, keeping its form.
struct Columns {
  double a, b, c, d;
};
Columns columnsOf(const MATRIX& m) { return {m.getA(), m.getB(), m.getC(), m.getD()}; }
void storeColumns(MATRIX& m, const Columns& k) { m.setFromDoubles(k.a, k.b, k.c, k.d, m.tx, m.ty); }

// Degrees brought into (-180, 180].
// Code of the oldest syntax reads and writes the matrix columns; all
// other code (and no code) the scales and rotation script stored beside it.
bool oldSyntaxRunning(CorePlayer& player) {
  const script2::Script2Context* ctx = player.scriptContext();
  return ctx && ctx->oldSyntax;
}

// The stored scales and rotation, taken from the matrix again when
// something else changed it since script last stored them.
void syncStoredTransform(CoreDisplayObject& n, bool floatRules) {
  if (!transformCacheDescribes(n)) decomposeTransform(n, floatRules);
}

double normalDegrees(double deg) {
  deg = std::fmod(deg, 360.0);
  if (deg > 180) deg -= 360;
  else if (deg <= -180) deg += 360;
  return deg;
}

}  // namespace

CoreDisplayObject* StageClipTree::stageRoot() { return stage_.stage().rootObject(); }

bool StageClipTree::floatRules() const { return player_.getRootMovieVersion() >= 8; }

inline TimelineThread* StageClipTree::timelineOf(CoreDisplayObject* n) {
  if (!n) return nullptr;
  if (GCFinalizedObject* g = n->timeline()) return static_cast<TimelineThread*>(g);
  return movieRootTimelineOf(n);
}

TimelineThread* StageClipTree::movieRootTimelineOf(CoreDisplayObject* n) {
  // A movie's root timeline is not held by its node. Every timeline's
  // display object is a node placed for it alone, so a live timeline that
  // names n is the one the search below finds: the root movie's (level 0,
  // the usual one) is tried first.
  TimelineThread* rootMovie = player_.rootTimeline();
  if (rootMovie && rootMovie->displayObject() == n && !rootMovie->destroyed()) return rootMovie;
  // Any other: look it up among the player's timelines.
  // The search reads two fields of each timeline and runs nothing, so it
  // needs no registered iterator.
  return player_.timelines().findLast(
      [n](TimelineThread* t) { return t->displayObject() == n && !t->destroyed(); });
}

Script2Node* StageClipTree::nodeOfTimeline(Script2Timeline* t) {
  TimelineThread* thread = threadOf(t);
  if (!thread || thread->destroyed()) return nullptr;
  return opaque(static_cast<CoreDisplayObject*>(thread->displayObject()));
}

Script2Timeline* StageClipTree::timelineOfNode(Script2Node* n) { return opaqueTimeline(timelineOf(node(n))); }

Script2Object* StageClipTree::scriptObjectOfNode(Script2Node* n) {
  TimelineThread* t = timelineOf(node(n));
  if (t) return scriptObjectOf(opaqueTimeline(t));
  CoreDisplayObject* d = node(n);
  if (d && d->kind() == DisplayCharacterDef::kVideo) return videoObjectOf(d);
  if (d && d->kind() == DisplayCharacterDef::kEditText) return textFieldObjectOf(d);
  return d && d->kind() == DisplayCharacterDef::kButton ? buttonObjectOf(d) : nullptr;
}

Script2Object* StageClipTree::textFieldObjectOf(CoreDisplayObject* f) {
  if (!f || f->tornDown() || f->kind() != DisplayCharacterDef::kEditText) return nullptr;
  if (f->hasOwnExtras())
    if (auto* o = dynamic_cast<Script2Object*>(f->ensureExtras().script2Object.get())) return o->tornDown() ? nullptr : o;
  if (nodeMovieVersion(opaque(f)) < 6) return nullptr;
  script2::Script2Runtime& rt = player_.script2();
  // Made as `new TextField()` makes one (the class's construction, which a
  // family above this layer serves), then named to the node.
  Script2Value constructor;
  script2::makeNativeFunction(rt, kScript2TextFieldClassId, 0, false, &constructor);
  if (!constructor.isObject()) return nullptr;
  Script2Value hold = Script2Value::newObject(rt);
  Script2Object* o = hold.object();
  rt.host().setObjectClass(o, "TextField");
  script2::callNativeFunction(rt, constructor.object(), hold, nullptr, 0, true);
  if (o->kind() != kScript2TextFieldKindId) return nullptr;  // the class is not served
  o->setCollectedPeer(f);
  f->ensureExtras().script2Object = o;
  return o;
}

Script2Object* StageClipTree::videoObjectOf(CoreDisplayObject* v) {
  if (!v || v->tornDown() || v->kind() != DisplayCharacterDef::kVideo) return nullptr;
  if (v->hasOwnExtras())
    if (auto* o = dynamic_cast<Script2Object*>(v->ensureExtras().script2Object.get())) return o->tornDown() ? nullptr : o;
  Script2Object* o = newScript2VideoObject(player_, v);
  Script2Value hold = Script2Value::fromObject(player_.script2(), o);
  v->ensureExtras().script2Object = o;
  return o;
}

Script2Object* StageClipTree::buttonObjectOf(CoreDisplayObject* b) {
  if (!b || b->tornDown() || b->kind() != DisplayCharacterDef::kButton) return nullptr;
  if (b->hasOwnExtras())
    if (auto* o = dynamic_cast<Script2Object*>(b->ensureExtras().script2Object.get())) return o->tornDown() ? nullptr : o;
  if (nodeMovieVersion(opaque(b)) < 6) return nullptr;
  script2::Script2Runtime& rt = player_.script2();
  Script2Object* o = Script2Object::create(rt, 4, kScript2ButtonKind);
  Script2Value hold = Script2Value::fromObject(rt, o);
  o->setCollectedPeer(b);
  b->ensureExtras().script2Object = o;
  rt.host().setObjectClass(o, "Button");
  script2::notifyObjectCreated(rt, o);
  return o;
}

CoreDisplayObject* StageClipTree::buttonOfObject(Script2Object* o) {
  if (!o || o->kind() != kScript2ButtonKind || !o->extras()) return nullptr;
  auto* b = reinterpret_cast<CoreDisplayObject*>(o->extras()->nativePeer);
  if (!b || b->tornDown() || b->kind() != DisplayCharacterDef::kButton) return nullptr;
  // Still placed on this stage: its parents reach the stage's root.
  CoreDisplayObject* root = stageRoot();
  size_t steps = 0;
  for (CoreDisplayObject* p = b->parent(); p && steps++ < 100000; p = p->parent())
    if (p == root) return b;
  return nullptr;
}

Script2Node* StageClipTree::parentNode(Script2Node* n) {
  CoreDisplayObject* p = node(n) ? node(n)->parent() : nullptr;
  return p && p != stageRoot() ? opaque(p) : nullptr;
}

Script2Object* StageClipTree::scriptObjectOf(Script2Timeline* st) {
  auto* t = reinterpret_cast<TimelineThread*>(st);
  if (!t || t->destroyed()) return nullptr;
  if (auto* o = static_cast<Script2Object*>(t->script2Peer())) return o->tornDown() ? nullptr : o;
  return newScriptObject(st);
}

Script2Object* StageClipTree::newScriptObject(Script2Timeline* st) {
  auto* t = reinterpret_cast<TimelineThread*>(st);
  Script2Object* o = Script2Object::createClip(player_.script2(), st);
  t->setScript2Peer(o);
  // Every level's root (the root movie, or a movie placed on the stage
  // root) answers the player's version to the content it loads.
  auto* shown = static_cast<CoreDisplayObject*>(t->displayObject());
  if (shown ? shown->parent() && shown->parent() == stageRoot() : t->movie() == t) {
    o->setMemberByName("$version", Script2Value::fromCString(player_.script2(), CapabilitiesRecord{}.version,
                                                             player_.getRootMovieVersion()));
    setQueryVariables(o, *t, t == player_.rootTimeline());
  }
  // An attached debugger hears of the clip (its path, its id) once it has
  // a script object to name it by.
  script2::notifyObjectCreated(player_.script2(), o);
  return o;
}

int StageClipTree::nodeMovieVersion(Script2Node* n) {
  size_t steps = 0;
  for (CoreDisplayObject* o = node(n); o && o != stageRoot() && steps++ < 100000; o = o->parent())
    if (TimelineThread* t = timelineOf(o))
      if (LoadedMovie* m = t->movie()) return m->movieVersion();
  return player_.getRootMovieVersion();
}

bool StageClipTree::nodeLocksRoot(Script2Node* n) {
  CoreDisplayObject* o = node(n);
  return o && o->extras().locksRoot;
}

SecurityContext* StageClipTree::namingContext() {
  SecurityContextTable* table = player_.securityContexts();
  if (!table) return nullptr;
  if (SecurityContext* current = table->currentContext()) return current;
  // The player's own work (no code's context is current) names what the
  // current movie's code would: the context its clips' script objects
  // belong to. The current movie is the root movie.
  LoadedMovie* movie = player_.rootTimeline();
  return movie && !movie->destroyed() ? player_.movieSecurityContext(movie) : nullptr;
}

CoreDisplayObject* StageClipTree::currentContextRoot(TimelineThread** ownerOut) {
  SecurityContext* current = namingContext();
  auto* owner = current ? static_cast<TimelineThread*>(current->ownerRootTimeline()) : nullptr;
  if (!owner || owner->destroyed()) return nullptr;
  auto* root = static_cast<CoreDisplayObject*>(owner->displayObject());
  if (!root || root->tornDown()) return nullptr;
  // Only a root on this stage: a movie's root that left it names nothing.
  CoreDisplayObject* stage = stageRoot();
  size_t steps = 0;
  for (CoreDisplayObject* o = root->parent(); o && steps++ < 100000; o = o->parent())
    if (o == stage) {
      if (ownerOut) *ownerOut = owner;
      return root;
    }
  return nullptr;
}

Script2Node* StageClipTree::contextRoot() {
  CoreDisplayObject* root = currentContextRoot();
  return root ? opaque(root) : levelNode(0);
}

Script2Node* StageClipTree::contextRootWithObject(Script2Object** object) {
  TimelineThread* owner = nullptr;
  // Without a table of contexts nothing names a context root.
  CoreDisplayObject* root = player_.securityContexts() ? currentContextRoot(&owner) : nullptr;
  if (!root) {
    CoreDisplayObject* level0 = node(levelNode(0));
    TimelineThread* t = timelineOf(level0);
    *object = t ? scriptObjectOf(opaqueTimeline(t)) : nullptr;
    return opaque(level0);
  }
  // The root's timeline without the search of timelineOf: a node that
  // holds its timeline answers it, and otherwise the movie that placed the
  // root (the context's owner, live and naming it) is the one timeline
  // whose display object it is (see timelineOf).
  GCFinalizedObject* held = root->timeline();
  TimelineThread* t = held ? static_cast<TimelineThread*>(held) : owner;
  *object = scriptObjectOf(opaqueTimeline(t));
  return opaque(root);
}

Script2Node* StageClipTree::lookupBoundary(Script2Node*) {
  CoreDisplayObject* root = currentContextRoot();
  return opaque(root && root->parent() ? root->parent() : stageRoot());
}

Script2Node* StageClipTree::levelNode(int32_t level) {
  CoreDisplayObject* root = stageRoot();
  if (!root) return nullptr;
  for (CoreDisplayObject* c = root->firstChild(); c; c = c->nextSibling())
    if (c->depth() == level) return opaque(c);
  return nullptr;
}

Script2Node* StageClipTree::firstChildNode(Script2Node* n) {
  CoreDisplayObject* parent = n ? node(n) : stageRoot();
  return parent ? opaque(parent->firstChild()) : nullptr;
}

Script2Node* StageClipTree::nextSiblingNode(Script2Node* n) {
  return node(n) ? opaque(node(n)->nextSibling()) : nullptr;
}

int32_t StageClipTree::nodeKind(Script2Node* n) { return node(n) ? node(n)->kind() : -1; }

std::string StageClipTree::nodeInstanceName(Script2Node* n) { return node(n) ? node(n)->name() : std::string(); }

Script2Node* StageClipTree::childNamed(Script2Node* n, Script2String* name, bool caseSensitive, bool forPath) {
  CoreDisplayObject* parent = node(n);
  if (!parent || !name) return nullptr;
  // ASCII names (the usual ones) are compared unit by unit; others through
  // their UTF-8 text, as the nodes keep their names.
  const uint32_t length = name->length();
  const char16_t* units = name->chars();
  bool ascii = units != nullptr || length == 0;
  for (uint32_t i = 0; ascii && i < length; ++i) ascii = units[i] < 0x80;
  const std::string wanted = ascii ? std::string() : textOf(Script2Value::fromStringObject(name));
  return opaque(firstChildMatching(parent, forPath, [&](const std::string& have) {
    if (!ascii) return namesEqual(have, wanted, caseSensitive);
    if (have.size() != length) return false;
    for (uint32_t i = 0; i < length; ++i) {
      const auto h = char16_t(static_cast<unsigned char>(have[i]));
      if (caseSensitive ? h != units[i] : lowerAsciiUnit(h) != lowerAsciiUnit(units[i]))
        return false;
    }
    return true;
  }));
}

bool StageClipTree::childNamedAscii(Script2Node* n, const char* text, uint32_t length,
                                    bool caseSensitive, Script2Node** found) {
  *found = nullptr;
  CoreDisplayObject* parent = node(n);
  if (!parent) return true;
  // The bytes are the units an interned ASCII name would hold; only the
  // kinds a path may name are found.
  if (caseSensitive) {
    *found = opaque(firstChildMatching(parent, true, [&](const std::string& have) {
      if (have.size() != length) return false;
      for (uint32_t i = 0; i < length; ++i)
        if (have[i] != text[i]) return false;
      return true;
    }));
    return true;
  }
  *found = opaque(firstChildMatching(parent, true, [&](const std::string& have) {
    if (have.size() != length) return false;
    for (uint32_t i = 0; i < length; ++i) {
      const auto h = char16_t(static_cast<unsigned char>(have[i]));
      const auto u = char16_t(static_cast<unsigned char>(text[i]));
      if (lowerAsciiUnit(h) != lowerAsciiUnit(u)) return false;
    }
    return true;
  }));
  return true;
}

int32_t StageClipTree::frameOfLabel(Script2Timeline* t, const char* label) {
  TimelineThread* thread = threadOf(t);
  if (!thread || thread->destroyed()) return -1;
  return thread->findFrameLabel(label, 0, nodeMovieVersion(nodeOfTimeline(t)) >= 7 ? 1 : 0);
}

double StageClipTree::clipPropertyNumber(Script2Node* opaqueNode, int index) {
  CoreDisplayObject* n = node(opaqueNode);
  if (!n) return 0;
  if ((index == 2 || index == 3 || index == 10) && !oldSyntaxRunning(player_)) {
    syncStoredTransform(*n, floatRules());
    return index == 2 ? n->xScale : index == 3 ? n->yScale : normalDegrees(n->rotation);
  }
  const MATRIX& m = n->matrix();
  switch (index) {
    case 0: return m.tx / 20.0;
    case 1: return m.ty / 20.0;
    case 2: return std::hypot(m.getA(), m.getB()) * 100;
    case 3: return std::hypot(m.getC(), m.getD()) * 100;
    case 6: return n->colorTransform().alphaMultiplier * 100.0 / 256;
    case 7: return n->visible() ? 1 : 0;
    case 8:
    case 9: {
      const SRECT r = boundsIn(n, false);
      if (r.isEmpty()) return 0;
      return (index == 8 ? double(r.xmax) - r.xmin : double(r.ymax) - r.ymin) / 20.0;
    }
    case 10: return normalDegrees(std::atan2(m.getB(), m.getA()) * 180 / kPi);
    case 20:
    case 21: {
      // The pointer where the stage last saw it (window pixels), in the
      // object's space in whole twips.
      StageInput& input = stage_.input();
      ClipOperations ops(stage_);
      const FloatPoint p = ops.globalToLocalFloat(n, FloatPoint{float(input.lastX()), float(input.lastY())}, true);
      const double v = index == 20 ? p.x : p.y;
      return numeric::saturatingDoubleToInt32(std::nearbyint(v)) / 20.0;
    }
    case 22:
    case 23:
    case 24:
    case 25: return 0;
    default: return 1;
  }
}

inline void StageClipTree::storePosition(CoreDisplayObject* n, int index, int32_t twips) {
  n->setTranslation(index, twips);
  n->setFlags(kPlacedByScript);
  if (stage_.controls().focus().mayHaveFocus()) refreshFocusAfterChange(n);
}

void StageClipTree::setDisplayPropertyByIndex(Script2Node* opaqueNode, int index, double value) {
  CoreDisplayObject* n = node(opaqueNode);
  if (!n) return;
  if (index == 0 || index == 1) {
    // Saturating: 1e12 or Infinity pins to the twip range, NaN gives 0.
    storePosition(n, index, numeric::saturatingDoubleToInt32(value * 20));
    return;
  }
  if ((index == 2 || index == 3 || index == 10) && !oldSyntaxRunning(player_)) {
    if (value != value) return;
    syncStoredTransform(*n, floatRules());
    const double stored = index == 2 ? n->xScale : index == 3 ? n->yScale : n->rotation;
    if (value != stored) {
      // The skew and the other scale survive: the matrix is rebuilt from
      // the stored parts.
      setTransformProperty(*n, index, value, floatRules());
      n->invalidate();
    }
    n->setFlags(kPlacedByScript);
    refreshFocusAfterChange(n);
    return;
  }
  MATRIX m = n->matrix();
  // The columns only for the stores that change them.
  Columns k{};
  if (index == 2 || index == 3 || index == 8 || index == 9 || index == 10) k = columnsOf(m);
  switch (index) {
    case 2:
    case 3: {
      if (value != value) return;
      const double s = value / 100;
      const double current = index == 2 ? std::hypot(k.a, k.b) : std::hypot(k.c, k.d);
      // Within 17 units of 16.16 (0.026 percent) the matrix stays.
      if (std::fabs(s - current) * 65536 < 17) break;
      if (index == 2) {
        const double angle = std::atan2(k.b, k.a);
        k.a = std::cos(angle) * s;
        k.b = std::sin(angle) * s;
      } else {
        const double angle = std::atan2(-k.c, k.d);
        k.c = -std::sin(angle) * s;
        k.d = std::cos(angle) * s;
      }
      storeColumns(m, k);
      n->setMatrix(m);
      n->invalidate();
      break;
    }
    case 6: {
      // Saturating to the 8.8 multiplier's 16 bits.
      const int32_t wide = numeric::saturatingDoubleToInt32(value * 2.56);
      const auto multiplier = int16_t(std::clamp<int32_t>(wide, INT16_MIN, INT16_MAX));
      ColorTransformRecord ct = n->colorTransform();
      if (ct.kind == ColorTransformRecord::kIdentity) ct = ColorTransformRecord{};
      if (ct.alphaMultiplier != multiplier) {
        ct.alphaMultiplier = multiplier;
        const bool multiplies = ct.redMultiplier != 256 || ct.greenMultiplier != 256 ||
                                ct.blueMultiplier != 256 || ct.alphaMultiplier != 256;
        const bool adds = ct.redOffset || ct.greenOffset || ct.blueOffset || ct.alphaOffset;
        ct.kind = multiplies && adds ? ColorTransformRecord::kBoth
                  : multiplies       ? ColorTransformRecord::kMultipliers
                  : adds             ? ColorTransformRecord::kOffsets
                                     : ColorTransformRecord::kIdentity;
        n->setColorTransform(ct);
        n->invalidate();
      }
      n->setFlags(kPlacedByScript);
      return;
    }
    case 7: {
      const bool show = value != 0;
      if (show != n->visible()) {
        show ? n->setFlags(CoreDisplayObject::kVisible) : n->clearFlags(CoreDisplayObject::kVisible);
        n->setFlags(CoreDisplayObject::kPlacementChanged);
        // Hiding the focus, or a clip above it, takes the focus away (with
        // its notifications, which may remove the clip).
        if (!show) {
          StageFocus& focus = stage_.controls().focus();
          size_t steps = 0;
          for (CoreDisplayObject* f = focus.focus(); f && f != stageRoot() && steps++ < 100000; f = f->parent())
            if (f == n) {
              focus.setFocus(nullptr, StageFocus::kKeyboard);
              break;
            }
        }
        if (!n->tornDown()) n->invalidate();
      }
      return;
    }
    case 8:
    case 9: {
      if (!(value >= 0)) return;  // negative (and NaN) sizes are ignored
      const SRECT r = boundsIn(n, false);
      if (r.isEmpty()) break;
      const double size = index == 8 ? double(r.xmax) - r.xmin : double(r.ymax) - r.ymin;
      if (size <= 0) break;
      const double factor = value * 20 / size;
      if (index == 8) {
        k.a *= factor;
        k.c *= factor;
      } else {
        k.b *= factor;
        k.d *= factor;
      }
      storeColumns(m, k);
      n->setMatrix(m);
      n->invalidate();
      break;
    }
    case 10: {
      if (value != value) return;
      const double r = std::fmod(value, 360.0) * kPi / 180;
      const double xs = std::hypot(k.a, k.b), ys = std::hypot(k.c, k.d);
      const double r2 = r + std::atan2(-k.c, k.d) - std::atan2(k.b, k.a);
      Columns next{std::cos(r) * xs, std::sin(r) * xs, -std::sin(r2) * ys, std::cos(r2) * ys};
      MATRIX candidate = m;
      storeColumns(candidate, next);
      if (candidate == m) break;
      n->setMatrix(candidate);
      n->invalidate();
      break;
    }
    case 16: {
      const int32_t level = value != 0 ? 2 : 0;
      const bool best = value > 1.5;
      player_.setQuality(level, best, false, player_.qualityLinear());
      view_.resizePlayerView(2);
      return;
    }
    case 17:
      stage_.controls().focus().setGlobalFocusRect(value != 0);
      return;
    case 18: {
      // A player setting: code that may not reach the root movie's context
      // leaves it (player work, with no current context, may).
      SecurityContextTable* table = player_.securityContexts();
      SecurityContext* current = table ? table->currentContext() : nullptr;
      if (current && !mayAccessRoot(current, player_.rootSecurityContext())) return;
      player_.setSoundBufferTime(numeric::saturatingDoubleToInt32(value));
      return;
    }
    default: return;  // read-only, or past the numeric ones
  }
  n->setFlags(kPlacedByScript);
  refreshFocusAfterChange(n);
}

bool StageClipTree::focusRect() const { return stage_.controls().focus().globalFocusRect(); }

void StageClipTree::refreshFocusAfterChange(CoreDisplayObject* n) {
  StageFocus& focus = stage_.controls().focus();
  size_t steps = 0;
  for (CoreDisplayObject* f = focus.focus(); f && f != stageRoot() && steps++ < 100000; f = f->parent())
    if (f == n) {
      focus.refreshFocusRect();
      return;
    }
}

void StageClipTree::rename(CoreDisplayObject* n, const Script2Value& v) {
  script2::Script2Runtime& rt = player_.script2();
  Script2Value name = script2::toNameString(rt, v);
  const std::string text = textOf(name);
  if (text != n->name()) {
    n->setName(text);
    n->clearFlags(CoreDisplayObject::kAutoNamed);
  }
  rebindFieldsBelow(n);
}

void StageClipTree::rebindFieldsBelow(CoreDisplayObject* n) {
  script2::Script2Runtime& rt = player_.script2();
  const script2::PropertyHashTable& cells = rt.boundVariables()->table;
  if (!player_.hasBoundFields() && cells.count() <= cells.deleted()) return;
  // The paths below the clip changed: the clips' bound members, children
  // first, hold their plain values again, then every field below binds
  // its variable under its new path. Copied first: a field taking its
  // variable's value may run script that changes the tree.
  RootedVector<CoreDisplayObject*> nodes(player_.collector());
  for (CoreDisplayObject* p = n; p; p = CoreDisplayObject::nextInTree(p, n)) nodes.push_back(p);
  for (size_t i = nodes.size(); i-- > 0;) {
    TimelineThread* t = timelineOf(nodes[i]);
    auto* o = t && !t->destroyed() ? static_cast<Script2Object*>(t->script2Peer()) : nullptr;
    if (o && !o->tornDown()) o->dropFieldBindings();
  }
  for (CoreDisplayObject* p : nodes)
    if (p->kind() == DisplayCharacterDef::kEditText && !p->tornDown()) player_.rebindBoundField(p);
}

bool StageClipTree::getClipProperty(Script2Timeline* t, int index, Script2Value* out) {
  TimelineThread* thread = threadOf(t);
  if (index != 0 && index != 1) return getOtherClipProperty(thread, index, out);
  // The position, the most read, without the others' set-up.
  CoreDisplayObject* n =
      thread && !thread->destroyed() ? static_cast<CoreDisplayObject*>(thread->displayObject()) : nullptr;
  if (!n) {
    *out = Script2Value::undefined();
    return false;
  }
  // Whole pixels (the usual positions) are integers as they stand.
  const int32_t twips = index == 0 ? n->matrix().tx : n->matrix().ty;
  *out = twips % 20 == 0 ? Script2Value::fromInt(player_.script2(), twips / 20)
                         : Script2Value::fromNumber(player_.script2(), twips / 20.0);
  return true;
}

bool StageClipTree::getOtherClipProperty(TimelineThread* thread, int index, Script2Value* out) {
  *out = Script2Value::undefined();
  if (!thread || thread->destroyed() || index < 0 || index > 21) return false;
  CoreDisplayObject* n = static_cast<CoreDisplayObject*>(thread->displayObject());
  if (!n) return false;
  script2::Script2Runtime& rt = player_.script2();
  // The movie version only types the texts (and picks _focusrect's form):
  // the numbers do without the walk up to the movie.
  auto version = [&] { return nodeMovieVersion(opaque(n)); };
  switch (index) {
    case 4: *out = Script2Value::fromInt(rt, thread->currentFrame() + 1); break;
    case 5: *out = Script2Value::fromInt(rt, thread->frameCount()); break;
    case 12: {
      int32_t frames = thread->frameCount();
      if (auto* movie = dynamic_cast<LoadedMovie*>(thread); movie && !movie->wholeFilePresent())
        frames = std::min(frames, movie->lastCompleteFrame() + 1);
      *out = Script2Value::fromInt(rt, frames);
      break;
    }
    case 7: *out = Script2Value::fromBoolean(n->visible()); break;
    case 11:
      *out = Script2Value::fromCString(rt, stage_.ops().targetPath(n, '/').c_str(), version());
      break;
    case 13: *out = Script2Value::fromCString(rt, n->name().c_str(), version()); break;
    case 14: {
      // What the clip's latest drag was dropped on (a slash path; "" when
      // nothing was under it, or the clip was never dragged).
      CoreDisplayObject* drop = stage_.controls().dropTargetOf(n);
      *out = Script2Value::fromCString(rt, drop ? stage_.ops().targetPath(drop, '/').c_str() : "", version());
      break;
    }
    case 15: {
      // The URL the clip's movie was asked for: the root's, or the one a
      // load into a clip or level asked for (library movies and clips of
      // no movie read "").
      LoadedMovie* movie = thread->movie();
      const bool rootMovie = movie && movie == player_.rootTimeline();
      std::string url = rootMovie ? player_.rootUrl() : movie ? movie->requestedUrl() : std::string();
      // A redirected movie's data came from elsewhere: content that may not
      // read it learns only the origin of the URL it asked for.
      if (movie && movie->redirected() && !url.empty()) {
        SecurityContext* own = player_.movieSecurityContext(thread);
        SecurityContextTable* table = player_.securityContexts();
        SecurityContext* current = table ? table->currentContext() : nullptr;
        if (current != own && contentAccessVerdict(current, own) != kContentAllowed) {
          ParsedUrl asked(url.c_str(), nullptr, false), origin;
          url = makeOriginUrl(asked, origin) && origin.url.text() ? origin.url.text() : "";
        }
      }
      *out = Script2Value::fromCString(rt, url.c_str(), version());
      break;
    }
    case 16:
      *out = Script2Value::fromInt(rt, player_.qualityLevel() == 2 ? (player_.qualityBest() ? 2 : 1) : 0);
      break;
    case 17:
      if (version() < 6) {
        *out = Script2Value::fromInt(rt, focusRect() ? 1 : 0);
      } else {
        // The clip's own setting: bit 1 inherits the stage's (null), else
        // bit 0 shows the rectangle.
        const uint32_t mode = n->extras().focusRectFlags;
        *out = (mode & 2) ? Script2Value::null() : Script2Value::fromBoolean((mode & 1) != 0);
      }
      break;
    case 18: *out = Script2Value::fromInt(rt, player_.soundBufferTime()); break;
    case 19:
      if (const char* q = player_.qualityName()) *out = Script2Value::fromCString(rt, q, version());
      break;
    default: *out = Script2Value::fromNumber(rt, clipPropertyNumber(opaque(n), index)); break;
  }
  return true;
}

inline bool StageClipTree::takesStores(TimelineThread* thread) {
  // Application content's clips take stores only from their own context
  // (or the player's own work, with no context current).
  SecurityContextTable* table = player_.securityContexts();
  SecurityContext* current = table ? table->currentContext() : nullptr;
  if (!current) return true;
  LoadedMovie* movie = thread->movie();
  auto* own = movie ? static_cast<SecurityContext*>(movie->securityContext()) : nullptr;
  return !own || current == own || own->sandboxType() != kSandboxApplication;
}

void StageClipTree::setClipProperty(Script2Timeline* t, int index, const Script2Value& given) {
  TimelineThread* thread = threadOf(t);
  if (!thread || thread->destroyed() || index < 0 || !thread->displayObject()) return;
  // A number stored in a numeric property is its own number: no
  // conversion runs script, and the steps below come to the same store.
  const uintptr_t word = given.unwrapped();
  const bool numeric = index > 19 || index <= 10 || index == 12 || index == 16 || index == 18;
  if (numeric && ((word & 7) == script2::kTagInt || (word & 7) == script2::kTagDouble)) {
    if (!takesStores(thread)) return;
    auto* n = static_cast<CoreDisplayObject*>(thread->displayObject());
    if ((word & 7) == script2::kTagInt && (index == 0 || index == 1)) {
      // Whole pixels in twips as the saturating conversion of the double
      // would give them (the product is exact).
      const int64_t twips = int64_t(int32_t(intptr_t(word) >> 3)) * 20;
      storePosition(n, index, int32_t(std::clamp<int64_t>(twips, INT32_MIN, INT32_MAX)));
      return;
    }
    const double number = (word & 7) == script2::kTagInt ? double(int32_t(intptr_t(word) >> 3)) : given.doubleValue();
    if (number != number) return;
    setDisplayPropertyByIndex(opaque(n), index, number);
    return;
  }
  setClipPropertyFromValue(thread, index, given);
}

void StageClipTree::setClipPropertyFromValue(TimelineThread* thread, int index, const Script2Value& given) {
  const bool numeric = index > 19 || index <= 10 || index == 12 || index == 16 || index == 18;
  script2::Script2Runtime& rt = player_.script2();
  Script2Value v = given;
  if (numeric) script2::script2ConvertObjectToNumber(rt, v);
  else if (index == 13)
    script2::stringifyObjectInPlace(rt, v);
  else if (index == 19)
    script2::script2ConvertObjectToString(rt, v);
  // The conversion may have run script that removed the clip.
  auto* n = thread->destroyed() ? nullptr : static_cast<CoreDisplayObject*>(thread->displayObject());
  if (!n) return;
  if (!takesStores(thread)) return;
  if (index == 17 && nodeMovieVersion(opaque(n)) >= 6) {
    // The clip's own setting; undefined or null inherits the stage's again.
    const uint32_t mode = v.isUndefined() || v.unwrapped() == script2::kWordNull ? 2u
                          : script2::toBoolean(rt, v)                            ? 1u
                                                                                 : 0u;
    if (n->extras().focusRectFlags != mode) n->ensureExtras().data.focusRectFlags = mode;
    stage_.controls().focus().refreshFocusRect();
    return;
  }
  switch (index) {
    case 11:
    case 14:
    case 15: return;
    case 13:
      if (v.unwrapped() == script2::kWordNull) return;
      rename(n, v);
      return;
    case 19: {
      char* text = script2::toStringParameter(rt, v);
      if (player_.setQualityByName(text ? text : "")) view_.resizePlayerView(2);
      std::free(text);
      return;
    }
    default: {
      const double number = script2::toNumberParameter(rt, v, 0);
      if (number != number) return;
      setDisplayPropertyByIndex(opaque(n), index, number);
    }
  }
}

Script2Timeline* StageClipTree::duplicateClip(Script2Timeline* clip, const std::string& name, int32_t depth,
                                              GCTraceableObject* initObject) {
  TimelineThread* source = threadOf(clip);
  CoreDisplayObject* n = source && !source->destroyed() ? static_cast<CoreDisplayObject*>(source->displayObject())
                                                        : nullptr;
  TimelineThread* parent = n && n->parent() ? timelineOf(n->parent()) : nullptr;
  if (!parent) return nullptr;
  auto* copy = static_cast<CoreDisplayObject*>(stage_.ops().duplicateClip(*parent, *source, name, depth, initObject));
  return opaqueTimeline(timelineOf(copy));
}

bool StageClipTree::removeClip(Script2Timeline* clip) {
  TimelineThread* t = threadOf(clip);
  CoreDisplayObject* n = t && !t->destroyed() ? static_cast<CoreDisplayObject*>(t->displayObject()) : nullptr;
  TimelineThread* parent = n && n->parent() ? timelineOf(n->parent()) : nullptr;
  if (!parent) return false;
  stage_.ops().unloadOrRemoveClip(*parent, *t, false, false);
  return true;
}

CoreDisplayObject* StageClipTree::placeEmptyMovie(CoreDisplayObject* parent, PlaceObjectRecord& r) {
  DisplayListOps* list = player_.displayList();
  if (!list) return nullptr;
  Collector* c = player_.collector();
  auto* movie = new (c) LoadedMovie(&player_);
  GCRoot<LoadedMovie> keep(c, movie);
  movie->initAsRoot();
  movie->setRenderParent(parent);
  movie->setDepth(r.depth);
  // The movie's root object (character 0xfffe of its own dictionary, as a
  // movie places its root), placed now so that paths name it while the
  // data comes.
  CharacterDef* root = movie->defineCharacter(0xfffe);
  if (!root) return nullptr;
  root->kind = kMovieRootKind;
  r.character = root;
  r.source = movie;
  r.flags |= kPlaceCharacter;
  auto* placed = static_cast<CoreDisplayObject*>(list->placeObject(parent, r));
  if (!placed) {
    movie->destroy();
    return nullptr;
  }
  movie->setDisplayObject(placed);
  movie->setFlags(uint16_t(movie->flags() | kTimelineOwnRoot));
  // The node holds its movie (a removal releases it as a clip's timeline).
  placed->setTimeline(movie);
  placed->setFlags(kPlacedByScript | CoreDisplayObject::kPlacementChanged);
  placed->invalidate();
  // A connected debugger hears of the level or clip the movie loads into.
  player_.timelineClipPlaced(*movie);
  return placed;
}

TimelineThread* StageClipTree::replaceClipWithLoadTarget(Script2Timeline* clip) {
  TimelineThread* t = threadOf(clip);
  CoreDisplayObject* old = t && !t->destroyed() ? static_cast<CoreDisplayObject*>(t->displayObject()) : nullptr;
  CoreDisplayObject* parent = old ? old->parent() : nullptr;
  TimelineThread* parentTimeline = parent && parent != stageRoot() ? timelineOf(parent) : nullptr;
  if (!parentTimeline || !player_.displayList()) return nullptr;
  // What the new movie's root keeps of the clip it replaces.
  PlaceObjectRecord r;
  r.depth = old->depth();
  r.flags = kPlaceMatrix | kPlaceName;
  r.matrix = old->matrix();
  r.name = old->name();
  r.movieVersion = nodeMovieVersion(opaque(old));
  const bool hasColor = old->hasOwnExtras();
  const ColorTransformRecord color = hasColor ? old->colorTransform() : ColorTransformRecord();
  const bool visible = old->visible();
  r.visible = visible ? 1 : 0;
  stage_.ops().unloadOrRemoveClip(*parentTimeline, *t, false, false);
  CoreDisplayObject* placed = placeEmptyMovie(parent, r);
  if (!placed) return nullptr;
  if (hasColor) placed->setColorTransform(color);
  if (!visible) placed->clearFlags(CoreDisplayObject::kVisible);
  return timelineOf(placed);
}

TimelineThread* StageClipTree::replaceLevelWithLoadTarget(int32_t level) {
  if (level <= 0 || !stageRoot() || !player_.displayList()) return nullptr;
  // Straight to the removal, which finds the level from the placement
  // cursor (a load after load into rising levels walks nothing); looking
  // for the level first walked every level each time.
  player_.displayList()->removeObjectAtDepth(nullptr, level);
  PlaceObjectRecord r;
  r.depth = level;
  r.movieVersion = player_.getRootMovieVersion();
  CoreDisplayObject* placed = placeEmptyMovie(nullptr, r);
  return placed ? timelineOf(placed) : nullptr;
}

TimelineThread* StageClipTree::levelMovie(int32_t level) {
  if (level <= 0) return nullptr;
  TimelineThread* t = timelineOf(node(levelNode(level)));
  return t && !t->destroyed() && static_cast<TimelineThread*>(t->movie()) == t ? t : nullptr;
}

bool StageClipTree::removeLevel(int32_t level) {
  DisplayListOps* list = player_.displayList();
  if (level <= 0 || !list || !levelNode(level)) return false;
  list->removeObjectAtDepth(nullptr, level);
  return true;
}

void StageClipTree::setQueryVariables(Script2Object* o, TimelineThread& level, bool levelZero) {
  // The movie's own URL: the root's as the player was given it, a level's
  // as its load asked for it.
  LoadedMovie* movie = level.movie();
  const std::string& url = levelZero ? player_.rootUrl() : movie ? movie->requestedUrl() : player_.rootUrl();
  const size_t query = url.find('?');
  const size_t fragment = url.find('#');
  if (query == std::string::npos || (fragment != std::string::npos && fragment < query)) return;
  const int version = movie && movie->movieVersion() > 0 ? movie->movieVersion() : player_.getRootMovieVersion();
  UrlVariablesOptions options;
  options.version = version;
  options.codePage = version > 5 && player_.script2().host().useCodePage();
  options.lenient = true;
  options.stopAtFragment = true;
  parseUrlVariables(player_.script2(), o, url.c_str() + query + 1, options);
}

bool StageClipTree::decodeVariablesInto(Script2Object* object, const std::string& text, int version) {
  if (!object || !player_.hasScript2()) return false;
  script2::Script2Runtime& rt = player_.script2();
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, object);
  UrlVariablesOptions options;
  options.version = version;
  options.codePage = version > 5 && rt.host().useCodePage();
  parseUrlVariables(rt, object, text.c_str(), options);
  return true;
}

int32_t StageClipTree::levelOfClip(Script2Timeline* clip) {
  TimelineThread* t = threadOf(clip);
  CoreDisplayObject* n = t && !t->destroyed() ? static_cast<CoreDisplayObject*>(t->displayObject()) : nullptr;
  return n && n->parent() && n->parent() == stageRoot() ? n->depth() : -1;
}

std::string StageClipTree::slashTargetPath(Script2Timeline* clip) {
  TimelineThread* t = threadOf(clip);
  DisplayListOps* list = player_.displayList();
  if (!t || t->destroyed()) return {};
  // The root movie is level 0 itself, with no display object of its own.
  if (!t->displayObject()) return t->movie() == t ? "/" : std::string();
  return list ? list->targetPath(t->displayObject(), '/') : std::string();
}

}  // namespace tq
