#include "player/display/player_stage/player_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/display/events/event_dispatcher.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_input.h"
#include "player/display/input/stage_pointer_scene.h"
#include "player/display/input/stage_screen.h"
#include "surface/window/player_window_host.h"

#include "movie/file/tag_stream.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/stage_platform.h"
#include "player/core/runtime/telemetry_span.h"
#include "vm/core/model/script_object.h"
#include "vm/core/objects/script_core.h"
#include "player/display/player_stage/movie_bitmaps.h"
#include "player/display/player_stage/stage_filters.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/sprite_timeline.h"
#include "player/movie/timeline/timeline_sound.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/raster/fill_source.h"
#include "stage/render/button_records.h"

namespace tq {

// ---- PlayerShapeHost --------------------------------------------------------

PlayerShapeHost::~PlayerShapeHost() = default;

int PlayerShapeHost::movieVersion() {
  if (player_)
    if (LoadedMovie* root = player_->rootTimeline(); root && root->frameHeaderRead()) return root->movieVersion();
  return version_;
}

const uint32_t* PlayerShapeHost::acquireRamp(const GradientRecord& record, int interpolation) {
  return ramps_.acquire(record, interpolation);
}

void PlayerShapeHost::releaseRamp(const uint32_t* ramp) { ramps_.release(ramp); }

void PlayerShapeHost::beginPaintSpan() {
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t || !t->active()) return;
  if (paintStarts_.size() >= 64) paintStarts_.clear();
  paintStarts_.push_back(t->now());
  ++t->spanDepth;
}

void PlayerShapeHost::endPaintSpan() {
  if (paintStarts_.empty()) return;
  uint64_t start = paintStarts_.back();
  paintStarts_.pop_back();
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t) return;
  t->span(".rend.paintbits", start, false);
  if (t->spanDepth > 0) --t->spanDepth;
}

void PlayerShapeHost::sampleTick() {
  // The paint runs on the player's thread: a due sample is taken here.
  if (ScriptCore* core = player_ ? player_->scriptCore() : nullptr) core->sampleCheck();
}

ResourceTracker* PlayerShapeHost::memoryTracker() { return player_ ? &player_->resourceTracker() : nullptr; }

uint64_t PlayerShapeHost::spanStart() {
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t || !t->active()) return 0;
  ++t->spanDepth;
  const uint64_t now = t->now();
  return now ? now : 1;
}

void PlayerShapeHost::spanEnd(const char* name, uint64_t start, const char* text) {
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t) return;
  if (text) t->spanText(name, start, text);
  else t->span(name, start, false);
  if (t->spanDepth > 0) --t->spanDepth;
}

uint64_t PlayerShapeHost::regionStart() {
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t || !t->regionCaptureOn()) return 0;
  uint64_t now = t->now();
  return now ? now : 1;
}

void PlayerShapeHost::reportRegion(const char* span, CoreDisplayObject* node, const SRECT& bounds, uint64_t start,
                                   int factor) {
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t || !node) return;
  TelemetryRegion region;
  region.bounds[0] = bounds.xmin;
  region.bounds[1] = bounds.xmax;
  region.bounds[2] = bounds.ymin;
  region.bounds[3] = bounds.ymax;
  region.factor = factor;
  region.name = node->name().empty() ? nullptr : node->name().c_str();
  // A node that did not change itself still shows a change of the node
  // the list pairs it with (a mask and the object it masks).
  const CoreDisplayObject* associated = node->associatedNode();
  region.modified = (node->flags() & CoreDisplayObject::kRegionModified) != 0 ||
                    (associated && (associated->flags() & CoreDisplayObject::kRegionModified));
  // The node's peer is its script object.
  region.scriptObject = static_cast<const ScriptObject*>(node->scriptPeer());
  t->reportRegion(span, start, region);
}

void PlayerShapeHost::pushRegionOffset(int32_t x, int32_t y) {
  if (PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr) t->pushRegionOffset(x, y);
}

void PlayerShapeHost::popRegionOffset() {
  if (PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr) t->popRegionOffset();
}

void PlayerShapeHost::clearRegionOffsets() {
  if (PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr) t->clearRegionOffsets();
}

void PlayerShapeHost::abort() {
  if (abortHandler_) abortHandler_(abortData_);
}

void PlayerShapeHost::setAbortState(int reason) {
  if (!shapeAbort_) ++shapeAborts_;
  shapeAbort_ = reason;
}

// ---- TimelineDisplayList ----------------------------------------------------

TimelineDisplayList::TimelineDisplayList(DisplayList& list, CoreDisplayObject* root)
    : list_(list), root_(root), filterHost_(std::make_unique<StageFilterHost>(list)) {}

FilterHost* TimelineDisplayList::filterHost() { return filterHost_.get(); }

TimelineDisplayList::~TimelineDisplayList() {
  for (auto& [handle, bitmaps] : bitmaps_) {
    bitmaps.reset();
    handle->release();
  }
  for (auto& [def, source] : buttons_) source.movie->release();
  for (auto& [def, source] : videos_) source.movie->release();
}

namespace {

// The grid of a scaling-grid tag (the rectangle after the id), or empty.
SRECT gridOf(const CharacterDef* def) {
  SRECT grid;
  if (!def->gridData || def->gridLength <= 0) return grid;
  TagStream s;
  s.init(def->gridData, 0, def->gridLength);
  SRECT r;
  s.readRect(r);
  if (!s.hasError() && r.xmin < r.xmax && r.ymin < r.ymax) grid = r;
  return grid;
}

}  // namespace

CharacterLookup* TimelineDisplayList::bitmapsOf(LoadedMovie* movie) {
  if (!movie) return nullptr;
  TimelineHandle* handle = movie->getHandle();
  if (!handle) return nullptr;
  auto it = bitmaps_.find(handle);
  if (it != bitmaps_.end()) {
    handle->release();  // the map holds the record's count already
    return it->second.get();
  }
  auto bitmaps = std::make_unique<MovieBitmaps>(movie);
  CharacterLookup* out = bitmaps.get();
  bitmaps_.emplace(handle, std::move(bitmaps));
  return out;
}

const DisplayCharacterDef* TimelineDisplayList::definitionOf(const CharacterDef* def) {
  if (!def) return nullptr;
  auto it = defs_.find(def);
  if (it != defs_.end()) {
    if (it->second.body == def->body && it->second.bodyLength == def->bodyLength &&
        it->second.def->id == def->id && it->second.def->kind == def->kind) {
      // A grid tag read after the first placement reaches later ones.
      if (it->second.grid != def->gridData) {
        it->second.grid = def->gridData;
        it->second.def->scale9Grid = gridOf(def);
      }
      return it->second.def.get();
    }
    // The address belongs to an entry of another movie now: the old
    // definition stays for the nodes that may still point at it.
    retired_.push_back(std::move(it->second.def));
    defs_.erase(it);
  }
  auto d = std::make_unique<DisplayCharacterDef>();
  d->kind = def->kind;
  d->id = def->id;
  d->tagCode = def->tagCode;
  if (def->body && def->bodyLength > 0) d->data.assign(def->body, def->body + def->bodyLength);
  d->bounds = def->bounds;
  d->edgeBounds = def->edgeBounds;
  d->endBounds = def->endBounds;
  d->endEdgeBounds = def->endEdgeBounds;
  d->version = def->owner ? def->owner->movieVersion() : list_.version();
  d->definitionFlags = def->flags;
  d->scale9Grid = gridOf(def);
  if (def->settingsData && def->settingsLength > 0)
    d->textSettings.assign(def->settingsData, def->settingsData + def->settingsLength);
  if (def->kind == kCharShape || def->kind == kCharMorph || def->kind == kCharEditText || def->kind == kCharStaticText)
    d->characters = bitmapsOf(def->owner);
  const DisplayCharacterDef* out = d.get();
  if (def->kind == kCharButton && def->owner) buttons_[out] = ButtonSource{def->owner->getHandle(), def->id};
  if (def->kind == kCharVideo && def->owner) videos_[out] = ButtonSource{def->owner->getHandle(), def->id};
  defs_.emplace(def, Mapped{def->body, def->bodyLength, def->gridData, std::move(d)});
  return out;
}

PlaceRecord TimelineDisplayList::convert(PlaceObjectRecord& r) {
  PlaceRecord p;
  // The flag bits of the two records are the same.
  p.flags = r.flags & (PlaceRecord::kMove | PlaceRecord::kHasCharacter | PlaceRecord::kHasMatrix |
                       PlaceRecord::kHasColorTransform | PlaceRecord::kHasRatio | PlaceRecord::kHasName |
                       PlaceRecord::kHasClipDepth | PlaceRecord::kHasBlendMode);
  p.depth = r.depth;
  p.character = definitionOf(r.character);
  if (!p.character) p.flags &= ~PlaceRecord::kHasCharacter;
  p.matrix = r.matrix;
  const TagColorTransform& t = r.colorTransform;
  ColorTransformRecord& ct = p.colorTransform;
  ct.alphaMultiplier = t.alphaMultiplier;
  ct.alphaOffset = t.alphaOffset;
  ct.redMultiplier = t.redMultiplier;
  ct.redOffset = t.redOffset;
  ct.greenMultiplier = t.greenMultiplier;
  ct.greenOffset = t.greenOffset;
  ct.blueMultiplier = t.blueMultiplier;
  ct.blueOffset = t.blueOffset;
  ct.classify();
  p.ratio = r.ratio;
  p.clipDepth = r.clipDepth;
  p.blendMode = r.blendMode;
  p.name = r.name;
  p.clipActions = r.clipActions != nullptr;
  return p;
}

DisplayObjectRef TimelineDisplayList::placeObject(DisplayObjectRef parent, PlaceObjectRecord& r) {
  if (!parent && r.source && r.source->movie() == r.source) {
    // A movie's own root object: its version and script kind govern the list.
    LoadedMovie* m = r.source->movie();
    list_.setVersion(m->movieVersion());
    list_.setScript3(m->script3());
  }
  PlaceRecord p = convert(r);
  CoreDisplayObject* node = list_.placeObject(nodeOf(parent), p);
  applyPlacementRenderSettings(node, r, filterHost_.get());
  // The bytes point into the movie's image: the node keeps a copy for the
  // script phase, which decodes it.
  if (node && r.objectData && r.objectDataLength > 0)
    node->ensureExtras().data.placementData.assign(r.objectData, r.objectData + r.objectDataLength);
  // A copy takes its source's run-first-frame request before it starts.
  if (node && copyRunsFirstFrame_) node->setRunsFirstFrame(true);
  copyRunsFirstFrame_ = false;
  if (node && r.character && r.character->kind == kCharSprite && r.source) startSprite(node, r);
  if (node && node->kind() == DisplayCharacterDef::kButton) setButtonState(node, 1, true);
  return node;
}

// ---- timeline buttons ----

namespace {

// The character ids a sprite's timeline places (place object 1, 2 and 3),
// or a button's records name.
void placedIds(const CharacterDef* def, std::vector<uint16_t>& out) {
  if (!def || !def->body || def->bodyLength < 2) return;
  if (def->kind == kCharButton) {
    const ButtonDefinition b = readButtonDefinition(def->body, def->bodyLength, def->tagCode,
                                                    def->owner ? def->owner->movieVersion() : 10);
    for (const ButtonRecord& r : b.records) out.push_back(r.characterId);
    return;
  }
  if (def->kind != kCharSprite) return;
  const uint8_t* p = def->body;
  const int64_t n = def->bodyLength;
  int64_t at = 4;  // id, frame count
  while (at + 2 <= n) {
    const uint16_t header = uint16_t(p[at] | p[at + 1] << 8);
    at += 2;
    const int code = header >> 6;
    int64_t length = header & 63;
    if (length == 63) {
      if (at + 4 > n) return;
      length = int64_t(uint32_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24));
      at += 4;
    }
    if (code == 0 || at + length > n) return;
    const uint8_t* t = p + at;
    if (code == 4 && length >= 2) {
      out.push_back(uint16_t(t[0] | t[1] << 8));
    } else if (code == 26 && length >= 5 && (t[0] & 0x02)) {
      out.push_back(uint16_t(t[3] | t[4] << 8));
    } else if (code == 70 && length >= 4 && (t[0] & 0x02)) {
      int64_t q = 4;  // flags, flags, depth
      if (t[1] & 0x08) {  // a class name first
        while (q < length && t[q]) ++q;
        ++q;
      }
      if (q + 2 <= length) out.push_back(uint16_t(t[q] | t[q + 1] << 8));
    }
    at += length;
  }
}

// Whether showing `part` would place the button `buttonId` again: a sprite
// or button that places it, directly or through what it places. The walk
// visits at most a bounded number of definitions.
bool nestsButton(LoadedMovie* movie, CharacterDef* part, uint16_t buttonId) {
  constexpr size_t kMaxVisited = 256;
  std::vector<CharacterDef*> work{part};
  std::vector<CharacterDef*> seen;
  std::vector<uint16_t> ids;
  while (!work.empty() && seen.size() < kMaxVisited) {
    CharacterDef* d = work.back();
    work.pop_back();
    if (std::find(seen.begin(), seen.end(), d) != seen.end()) continue;
    seen.push_back(d);
    ids.clear();
    placedIds(d, ids);
    for (uint16_t id : ids) {
      if (id == buttonId) return true;
      if (CharacterDef* next = movie->findCharacterById(id))
        if (next->kind == kCharSprite || next->kind == kCharButton) work.push_back(next);
    }
  }
  return false;
}

}  // namespace

bool TimelineDisplayList::storedVideoFrames(const DisplayCharacterDef* def, StoredVideoFrames* frames,
                                            int32_t* codec) {
  auto it = def ? videos_.find(def) : videos_.end();
  if (it == videos_.end()) return false;
  auto* movie = static_cast<LoadedMovie*>(it->second.movie->timeline());
  if (!movie) return false;  // the video's movie was closed
  const CharacterDef* entry = movie->findCharacterById(it->second.id);
  if (!entry || entry->kind != kCharVideo || !entry->frameData || !entry->frameCount) return false;
  frames->count = entry->frameCount;
  frames->data = entry->frameData.get();
  frames->lengths = entry->frameLengths.get();
  *codec = entry->codec;
  return true;
}

CharacterDef* TimelineDisplayList::recordEntry(const CoreDisplayObject* button, uint16_t id, LoadedMovie** movieOut) {
  const DisplayCharacterDef* def = button ? button->character() : nullptr;
  auto it = def ? buttons_.find(def) : buttons_.end();
  if (it == buttons_.end()) return nullptr;
  auto* movie = static_cast<LoadedMovie*>(it->second.movie->timeline());
  if (!movie) return nullptr;  // the button's movie was closed
  if (movieOut) *movieOut = movie;
  CharacterDef* entry = movie->findCharacterById(id);
  if (!entry || id == it->second.id) return nullptr;
  if ((entry->kind == kCharSprite || entry->kind == kCharButton) && nestsButton(movie, entry, it->second.id))
    return nullptr;
  return entry;
}

void TimelineDisplayList::playButtonSound(CoreDisplayObject* button, int32_t transition) {
  static constexpr int32_t kSlot[9] = {1, 0, 2, 3, -1, -1, 0, 1, 0};
  if (!button || button->kind() != DisplayCharacterDef::kButton || transition < 0 || transition > 8) return;
  const int32_t slot = kSlot[transition];
  const DisplayCharacterDef* def = button->character();
  auto it = def && slot >= 0 ? buttons_.find(def) : buttons_.end();
  if (it == buttons_.end()) return;
  auto* movie = static_cast<LoadedMovie*>(it->second.movie->timeline());
  const CharacterDef* entry = movie ? movie->findCharacterById(it->second.id) : nullptr;
  if (entry && entry->kind == kCharButton) startButtonSound(*movie, *entry, slot);
}

const DisplayCharacterDef* TimelineDisplayList::buttonPart(const CoreDisplayObject* button, uint16_t id) {
  return definitionOf(recordEntry(button, id, nullptr));
}

int TimelineDisplayList::showStateObject(CoreDisplayObject* button, int32_t state) {
  // The button is held while its children change (their events may run
  // script that removes it).
  GCRoot<CoreDisplayObject> keep(list_.collector(), button);
  // Every child goes, last first, with events; a listener that adds one
  // back cannot hold the loop (one removal per child there was).
  uint32_t children = 0;
  for (CoreDisplayObject* c = button->firstChild(); c; c = c->nextSibling()) ++children;
  for (; children > 0 && button->firstChild(); --children) {
    CoreDisplayObject* last = button->firstChild();
    while (last->nextSibling()) last = last->nextSibling();
    if (list_.removeChild(button, last) != kDisplayOk) break;
  }
  CoreDisplayObject* shown = button->buttonStateObject(CoreDisplayObject::buttonStateSlot(state));
  // The button itself or an ancestor as its own state is refused (2024,
  // 2150) and shows nothing; the caller reports it.
  if (!shown || list_.abortState()) return kDisplayOk;
  if (const int error = list_.addChildAt(button, shown, 0); error != kDisplayOk) return error;
  if (shown->parent() != button) return kDisplayOk;  // a listener took it away again
  // Every clip of the state starts over from its first frame. Seeking
  // changes the subtree, so the clips are taken first (a collected list on
  // the stack).
  Collector* c = list_.collector();
  GCRoot<ChildTable> clips(c, new (c) ChildTable(c));
  for (CoreDisplayObject* n = shown; n; n = CoreDisplayObject::nextInTree(n, shown))
    if (n->timeline()) clips->children.add(n);
  for (uint32_t i = 0; i < clips->children.length(); ++i) {
    auto* t = static_cast<TimelineThread*>(clips->children.get(i)->timeline());
    if (!t || t->destroyed()) continue;
    t->gotoFrameAndStop(0);
    t->play();
  }
  return kDisplayOk;
}

int TimelineDisplayList::setButtonState(CoreDisplayObject* button, int32_t state, bool force) {
  if (!button || button->kind() != DisplayCharacterDef::kButton || state < 1) return kDisplayOk;
  const int32_t old = buttonState(button);
  if (old == state && !force) return kDisplayOk;
  if (button->hasButtonStateObjects()) {
    // A script-made button shows its state objects, not records.
    button->clearFlags(0xE000);
    button->setFlags(uint32_t(std::min(state, 7)) << 13);
    return showStateObject(button, state);
  }
  const DisplayCharacterDef* def = button->character();
  if (std::find(showing_.begin(), showing_.end(), def) != showing_.end()) return kDisplayOk;
  button->clearFlags(0xE000);
  button->setFlags(uint32_t(std::min(state, 7)) << 13);
  LoadedMovie* movie = nullptr;
  auto it = buttons_.find(def);
  if (it == buttons_.end() || !(movie = static_cast<LoadedMovie*>(it->second.movie->timeline()))) return kDisplayOk;
  if (list_.abortState()) return kDisplayOk;
  const ButtonDefinition b = readButtonDefinition(def->data.data(), int32_t(def->data.size()), def->tagCode, def->version);
  const uint8_t oldBit = old ? buttonStateBit(old) : 0, newBit = buttonStateBit(state);
  auto depthOf = [&](const ButtonRecord& r) {
    return uint16_t(std::clamp<int64_t>(int64_t(button->depth()) + r.depth, 0, 65535));
  };
  showing_.push_back(def);
  struct Pop {
    std::vector<const DisplayCharacterDef*>& v;
    ~Pop() { v.pop_back(); }
  } pop{showing_};
  // The button is held while its children change (their events may run
  // script that removes it).
  GCRoot<CoreDisplayObject> keep(list_.collector(), button);
  for (const ButtonRecord& r : b.records)
    if ((r.states & oldBit) && !(r.states & newBit)) list_.removeObjectAtDepth(button, depthOf(r));
  for (const ButtonRecord& r : b.records) {
    if (!(r.states & newBit) || (r.states & oldBit)) continue;
    if (list_.abortState()) break;
    CharacterDef* entry = recordEntry(button, r.characterId, nullptr);
    if (!entry) continue;
    PlaceObjectRecord pr;
    pr.flags = kPlaceCharacter | kPlaceMatrix | kPlaceColorTransform;
    pr.character = entry;
    pr.source = movie;
    pr.depth = depthOf(r);
    pr.matrix = r.matrix;
    const ColorTransformRecord& c = r.colorTransform;
    pr.colorTransform.alphaMultiplier = c.alphaMultiplier;
    pr.colorTransform.alphaOffset = c.alphaOffset;
    pr.colorTransform.redMultiplier = c.redMultiplier;
    pr.colorTransform.redOffset = c.redOffset;
    pr.colorTransform.greenMultiplier = c.greenMultiplier;
    pr.colorTransform.greenOffset = c.greenOffset;
    pr.colorTransform.blueMultiplier = c.blueMultiplier;
    pr.colorTransform.blueOffset = c.blueOffset;
    pr.movieVersion = def->version;
    if (def->version >= 8 && r.blendMode != 1) {
      pr.flags |= kPlaceBlendMode;
      pr.blendMode = r.blendMode;
    }
    placeObject(button, pr);
  }
  return kDisplayOk;
}

namespace {

// A sprite timeline that has not shown its first frame yet.
TimelineThread* waitingTimeline(CoreDisplayObject* n) {
  auto* t = static_cast<TimelineThread*>(n->timeline());
  return t && !t->destroyed() && t->currentFrame() < 0 ? t : nullptr;
}

}  // namespace

void TimelineDisplayList::startSprite(CoreDisplayObject* node, PlaceObjectRecord& r) {
  TimelineThread* source = r.source;
  // A movie can nest sprites without bound in breadth (a sprite that
  // places itself twice doubles at every level); past the cap a new sprite
  // gets no timeline of its own and stays empty, so memory stays bounded.
  if (source->host()->timelines().liveCount() >= maxLiveTimelines_) return;
  LoadedMovie* movie = r.character->owner ? r.character->owner : source->movie();
  SpriteTimeline* t = SpriteTimeline::create(source->host(), movie, r.character, node, node->depth());
  if (!t) return;
  node->setTimeline(t);
  if (t->host()) t->host()->timelineClipPlaced(*t);
  initPlacedClip(node, *t, r);
  // The sprite shows its first frame in the frame that places it, and so
  // do the sprites that first frame places, level after level. Placements
  // made while first frames run only set their timeline: the outermost
  // call walks the new subtree in tree order (the tree is the worklist, no
  // recursion) and runs each waiting first frame once; the walk reaches
  // what that frame placed next. Past kMaxFirstFrameNesting levels (a
  // sprite placing itself) a sprite waits for its first advance.
  if (runningFirstFrames_) return;
  runningFirstFrames_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{runningFirstFrames_};
  for (CoreDisplayObject* n = node; n; n = CoreDisplayObject::nextInTree(n, node)) {
    TimelineThread* waiting = waitingTimeline(n);
    if (!waiting) continue;
    int levels = 0;
    for (CoreDisplayObject* p = n; p != node && p; p = p->parent()) ++levels;
    if (levels > kMaxFirstFrameNesting) continue;
    waiting->seekFrame(0, false);
  }
}

void TimelineDisplayList::initPlacedClip(CoreDisplayObject* node, TimelineThread& t, PlaceObjectRecord& r) {
  LoadedMovie* movie = t.movie();
  // Script-3 clips are the script core's.
  if (!movie || movie->script3()) return;
  const int version = movie->movieVersion();
  // The placement's initialisation object: copied in at once up to version
  // 6; later the clip's construction copies it.
  if (r.initObject) {
    t.setInitObject(r.initObject);
    if (version <= 6 && t.host()) t.host()->applyInitObject(t);
  }
  if (r.clipActions) {
    // Malformed data attaches nothing (the placement itself stands).
    if (t.clipActions().attach(r.clipActions, r.clipActionsLength, r.clipActionsOffset, version, nullptr))
      t.deliverClipEvent(kClipInitialize, 0, false, false, nullptr);
  }
  // Below version 6 a clip has no construction; an object is initialised
  // once (a seek offers its new children again).
  if (version < 6 || !t.host() || (node->flags() & CoreDisplayObject::kClipInitialised)) {
    t.deliverClipEvent(kClipLoad, 0, false, false, nullptr);
    return;
  }
  node->setFlags(CoreDisplayObject::kClipInitialised);
  if (!node->runsFirstFrame() || !runFirstFrame_) {
    // The clip's construction (its registered class, when the script side
    // has one) waits on the construction list: no data, no length limit.
    queueActionBlock(t.host()->actionList(ActionListKind::kConstruct), t.host(), nullptr, 0, &t, -1,
                     nullptr, nullptr, 0x7fffffff, nullptr);
    t.deliverClipEvent(kClipLoad, 0, false, false, nullptr);
    return;
  }
  // Asked for and allowed: the first frame now, so the next advance does
  // not run it again (version 10 timelines keep no such mark here).
  node->invalidate();
  t.seekFrame(0, false);
  if (version < 10) t.setFlags(uint16_t(t.flags() | kTimelineSkipAdvance));
  runClipInit(node, t);
}

void TimelineDisplayList::runClipInit(CoreDisplayObject* node, TimelineThread& t) {
  auto run = [&] {
    if (t.movie() && t.movie()->movieVersion() > 6) t.host()->applyInitObject(t);
    t.deliverClipEvent(kClipLoad, 0, false, false, nullptr);
  };
  node->setFlags(CoreDisplayObject::kClipInitRunning);
  if (initRunning_) {
    // Inside an outer run: the ancestors carry the mark already.
    run();
    node->clearFlags(CoreDisplayObject::kClipInitRunning);
    return;
  }
  for (CoreDisplayObject* a = node->parent(); a; a = a->parent()) a->setFlags(CoreDisplayObject::kClipInitRunning);
  initRunning_ = true;
  struct Reset {
    TimelineDisplayList& self;
    CoreDisplayObject* node;
    ~Reset() {
      self.initRunning_ = false;
      for (CoreDisplayObject* a = node; a; a = a->parent()) a->clearFlags(CoreDisplayObject::kClipInitRunning);
    }
  } reset{*this, node};
  run();
}

namespace {

// The placement's colour transform of a node's.
TagColorTransform tagTransformOf(const ColorTransformRecord& ct) {
  TagColorTransform t;
  t.alphaMultiplier = ct.alphaMultiplier;
  t.alphaOffset = ct.alphaOffset;
  t.redMultiplier = ct.redMultiplier;
  t.redOffset = ct.redOffset;
  t.greenMultiplier = ct.greenMultiplier;
  t.greenOffset = ct.greenOffset;
  t.blueMultiplier = ct.blueMultiplier;
  t.blueOffset = ct.blueOffset;
  return t;
}

// A script-created placement (the bit the display list keeps for it).
constexpr uint32_t kPlaceScriptCreated = 0x20000;
// The highest depth a script may place at; deeper ones are reserved.
constexpr int32_t kMaxScriptPlacementDepth = 0x7EFFFFFC;

}  // namespace

DisplayObjectRef TimelineDisplayList::duplicateClip(TimelineThread& parent, TimelineThread& source,
                                                    const std::string& name, int32_t depth,
                                                    GCTraceableObject* initObject) {
  auto* sprite = dynamic_cast<SpriteTimeline*>(&source);
  auto* node = static_cast<CoreDisplayObject*>(source.displayObject());
  if (!sprite || !node || source.destroyed() || depth < 0 || depth > kMaxScriptPlacementDepth) return nullptr;
  PlaceObjectRecord r;
  r.flags = kPlaceCharacter | kPlaceMatrix | kPlaceName | kPlaceScriptCreated;
  r.character = const_cast<CharacterDef*>(sprite->character());
  r.source = &source;
  r.depth = depth;
  r.matrix = node->matrix();
  if (node->hasOwnExtras()) {
    r.flags |= kPlaceColorTransform;
    r.colorTransform = tagTransformOf(node->colorTransform());
  }
  r.name = name;
  if (node->clipDepth()) {
    r.flags |= kPlaceClipDepth;
    r.clipDepth = node->clipDepth();
  }
  r.blendMode = 1;
  const ClipActionList& actions = source.clipActions();
  if (actions.rawData()) {
    r.flags |= kPlaceClipActions;
    r.clipActions = actions.rawData();
    r.clipActionsLength = actions.rawLength();
    r.clipActionsOffset = actions.rawOffset();
  }
  r.movieVersion = source.movie() ? source.movie()->movieVersion() : 0;
  r.initObject = initObject;
  DisplayObjectRef p = parent.displayObject();
  removeObjectAtDepth(p, r.depth);
  copyRunsFirstFrame_ = node->runsFirstFrame();
  return placeObject(p, r);
}

DisplayObjectRef TimelineDisplayList::attachClip(TimelineThread& parent, const CharacterDef* character,
                                                  const std::string& name, int32_t depth,
                                                  GCTraceableObject* initObject) {
  DisplayObjectRef p = parent.displayObject();
  LoadedMovie* movie = parent.movie();
  if (!p || !movie || parent.destroyed() || depth > kMaxScriptPlacementDepth) return nullptr;
  if (!character) {
    // The empty clip: one frame with no tags, lying at the start of the
    // movie's image so its timeline reads nothing.
    CharacterDef* empty = movie->findCharacterById(kEmptyClipId);
    if (!empty) {
      MovieDataBuffer* image = movie->stream().buffer();
      if (!image) return nullptr;
      empty = movie->defineCharacter(kEmptyClipId);
      if (!empty) return nullptr;
      empty->kind = kCharSprite;
      empty->frameCount = 1;
      empty->data = image->data();
      empty->dataLength = 0;
    }
    character = empty;
  }
  if (character->kind != kCharSprite) return nullptr;
  PlaceObjectRecord r;
  r.flags = kPlaceCharacter | kPlaceName | kPlaceScriptCreated;
  r.character = const_cast<CharacterDef*>(character);
  r.source = &parent;
  r.depth = depth;
  r.name = name;
  if (CoreDisplayObject* container = nodeOf(p); container && container->clipDepth()) {
    r.flags |= kPlaceClipDepth;
    r.clipDepth = container->clipDepth();
  }
  r.blendMode = 1;
  r.movieVersion = movie->movieVersion();
  r.initObject = initObject;
  removeObjectAtDepth(p, depth);
  return placeObject(p, r);
}

// The script text field's definition: its id, an empty rectangle, no
// flags and no variable, so the field takes the defaults of its movie's
// version (the script sets its box afterwards).
constexpr uint8_t kScriptTextFieldBody[] = {0xF9, 0xFF, 0x00, 0x00, 0x00, 0x00};

DisplayObjectRef TimelineDisplayList::attachTextField(TimelineThread& parent, const std::string& name,
                                                      int32_t depth, int32_t x, int32_t y) {
  DisplayObjectRef p = parent.displayObject();
  LoadedMovie* movie = parent.movie();
  if (!p || !movie || parent.destroyed() || depth < 0 || depth > kMaxScriptPlacementDepth) return nullptr;
  CharacterDef* field = movie->findCharacterById(kTextFieldId);
  if (!field) {
    field = movie->defineCharacter(kTextFieldId);
    if (!field) return nullptr;
    field->kind = kCharEditText;
    field->body = kScriptTextFieldBody;
    field->bodyLength = int32_t(sizeof kScriptTextFieldBody);
  }
  if (field->kind != kCharEditText) return nullptr;
  PlaceObjectRecord r;
  r.flags = kPlaceCharacter | kPlaceName | kPlaceMatrix | kPlaceScriptCreated;
  r.character = field;
  r.source = &parent;
  r.depth = depth;
  r.name = name;
  r.matrix.tx = x;
  r.matrix.ty = y;
  r.blendMode = 1;
  r.movieVersion = movie->movieVersion();
  removeObjectAtDepth(p, depth);
  return placeObject(p, r);
}

DisplayObjectRef TimelineDisplayList::unloadOrRemoveClip(TimelineThread& parent, TimelineThread& clip, bool keep,
                                                         bool match) {
  auto* node = static_cast<CoreDisplayObject*>(clip.displayObject());
  if (!node || !node->parent()) return nullptr;
  DisplayObjectRef p = parent.displayObject();
  CoreDisplayObject* container = nodeOf(p);
  if (node->parent() != container) return nullptr;
  const int32_t depth = node->depth();
  if (!keep) {
    if (match && container->lastChildBelow(depth + 1) != node) return nullptr;
    removeObjectAtDepth(p, depth);
    return nullptr;
  }
  // The empty clip's own definition: a sprite without frames, the old
  // bounds.
  auto def = std::make_unique<CharacterDef>();
  def->id = 0xfffc;
  def->kind = kCharSprite;
  def->owner = clip.movie();
  if (const DisplayCharacterDef* old = node->character()) def->bounds = old->bounds;
  PlaceRecord pr;
  pr.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasMatrix | PlaceRecord::kHasName | PlaceRecord::kHasRatio;
  pr.depth = depth;
  pr.character = definitionOf(def.get());
  pr.matrix = node->matrix();
  if (node->hasOwnExtras()) {
    pr.flags |= PlaceRecord::kHasColorTransform;
    pr.colorTransform = node->colorTransform();
  }
  pr.ratio = node->ratio();
  pr.name = node->name();
  ownedDefs_.push_back(std::move(def));
  removeObjectAtDepth(p, depth);
  return list_.placeObject(container, pr);
}

std::string TimelineDisplayList::targetPathOf(DisplayObjectRef object) {
  // Up to the level's object (a child of the stage's root), which the
  // level name stands for; at most the innermost kMaxTargetPathNodes names,
  // so a walk over links a corrupt list left in a loop still ends.
  std::vector<const std::string*> names;
  std::vector<int32_t> depths;
  for (CoreDisplayObject* n = static_cast<CoreDisplayObject*>(object);
       n && n != root_ && n->parent() && n->parent() != root_ && names.size() < kMaxTargetPathNodes;
       n = n->parent()) {
    names.push_back(&n->name());
    depths.push_back(n->depth());
  }
  std::string path;
  for (size_t i = names.size(); i-- > 0;) {
    if (!path.empty()) path += '.';
    path += names[i]->empty() ? "instance" + std::to_string(depths[i]) : *names[i];
  }
  return path;
}

std::string TimelineDisplayList::targetPath(DisplayObjectRef object, char separator) {
  auto* node = static_cast<CoreDisplayObject*>(object);
  if (!node || node == root_) return {};
  // The level's object: the ancestor whose parent is the stage's root.
  CoreDisplayObject* level = node;
  size_t steps = 0;
  while (level->parent() && level->parent() != root_ && steps++ < kMaxTargetPathNodes) level = level->parent();
  if (level->parent() != root_) return {};  // off the stage
  const int32_t number = level->depth();
  std::string path;
  if (number == 15999) path = "_global";
  else if (!(separator == '/' && number == 0)) path = "_level" + std::to_string(number);
  std::string inner = targetPathOf(node);
  if (separator == '/') {
    std::replace(inner.begin(), inner.end(), '.', '/');
    if (!inner.empty()) return path + "/" + inner;
    return path.empty() ? "/" : path;
  }
  return inner.empty() ? path : path + "." + inner;
}

void TimelineDisplayList::releaseTimelines(CoreDisplayObject* node) {
  // One destroy pass for the whole subtree: each timeline's own destroy
  // walked the player's action lists, which made removing a tree of many
  // clips with queued records quadratic.
  const uint32_t pass = TimelineThread::beginDestroyPass();
  TimelineHost* host = nullptr;
  for (CoreDisplayObject* n = node; n; n = CoreDisplayObject::nextInTree(n, node)) {
    if (GCFinalizedObject* g = n->timeline()) {
      auto* t = static_cast<TimelineThread*>(g);
      // The unload actions are queued before the timeline goes (they are
      // kept when its other records are neutralised).
      if (!t->destroyed()) {
        t->deliverClipEvent(kClipUnload, 0, false, false, nullptr);
        if (!host) host = t->host();
        // (A timeline of another host, if one were here, walks its own.)
        if (t->host() == host) {
          t->destroyInPass(pass);
        } else {
          t->destroy();
          if (t->recordsOutliveIt()) t->setLastTargetPath(targetPathOf(n));
        }
      }
    }
  }
  if (!host) return;
  TimelineThread::endDestroyPass(*host, pass);
  // The nodes are still in place, so their paths can be taken now, and
  // only a timeline whose records outlive it needs one: a path for every
  // timeline walked up from each of them, which made removing a deep tree
  // of clips quadratic in its depth.
  for (CoreDisplayObject* n = node; n; n = CoreDisplayObject::nextInTree(n, node))
    if (GCFinalizedObject* g = n->timeline())
      if (auto* t = static_cast<TimelineThread*>(g); t->destroyedInPass(pass) && t->recordsOutliveIt())
        t->setLastTargetPath(targetPathOf(n));
}

void TimelineDisplayList::moveObject(DisplayObjectRef parent, PlaceObjectRecord& r) {
  PlaceRecord p = convert(r);
  CoreDisplayObject* up = nodeOf(parent);
  list_.applyMoveRecord(up, p);
  if (r.flags & (kPlaceCacheAsBitmap | kPlaceFilters | kPlaceBackground)) {
    CoreDisplayObject* prev = up->lastChildBelow(r.depth);
    CoreDisplayObject* moved = prev ? prev->nextSibling() : up->firstChild();
    if (moved && moved->depth() == r.depth) applyPlacementRenderSettings(moved, r, filterHost_.get());
  }
}

void TimelineDisplayList::removeObjectAtDepth(DisplayObjectRef parent, int32_t depth) {
  CoreDisplayObject* p = nodeOf(parent);
  // The timelines of the subtree stop before the removal takes it apart.
  CoreDisplayObject* prev = p->lastChildBelow(depth);
  CoreDisplayObject* child = prev ? prev->nextSibling() : p->firstChild();
  if (child && child->depth() == depth && !(child->flags() & CoreDisplayObject::kRemovingAtDepth))
    releaseTimelines(child);
  list_.removeObjectAtDepth(p, depth);
}

void TimelineDisplayList::beginSeekRebuild(DisplayObjectRef object) {
  CoreDisplayObject* o = nodeOf(object);
  CoreDisplayObject* shelf = CoreDisplayObject::create(list_);
  rebuilds_.push_back({o, std::make_unique<GCRoot<CoreDisplayObject>>(list_.collector(), shelf)});
  // The children move to the shelf in order, links only: no events, and
  // their stage and drawn bounds stay for the merge.
  CoreDisplayObject* tail = nullptr;
  while (CoreDisplayObject* c = o->firstChild()) {
    o->unlink(c);
    shelf->linkAfter(tail, c);
    tail = c;
  }
  o->setPlacementCursor(nullptr);
  o->markChildTableStale();
}

void TimelineDisplayList::endSeekRebuild() {
  if (rebuilds_.empty()) return;
  Rebuild b = std::move(rebuilds_.back());
  rebuilds_.pop_back();
  CoreDisplayObject* o = b.object;
  CoreDisplayObject* olds = b.shelf->get();
  // The replay's children go to a second shelf; both lists are in depth
  // order and merge back into o.
  GCRoot<CoreDisplayObject> freshRoot(list_.collector(), CoreDisplayObject::create(list_));
  CoreDisplayObject* news = freshRoot.get();
  CoreDisplayObject* last = nullptr;
  while (CoreDisplayObject* c = o->firstChild()) {
    o->unlink(c);
    news->linkAfter(last, c);
    last = c;
  }
  CoreDisplayObject* tail = nullptr;
  // Listeners of a removal may change o's list: the tail is found again.
  auto fixTail = [&] {
    if (tail && tail->parent() == o) return;
    tail = nullptr;
    for (CoreDisplayObject* c = o->firstChild(); c; c = c->nextSibling()) tail = c;
  };
  auto append = [&](CoreDisplayObject* shelf, CoreDisplayObject* c) {
    shelf->unlink(c);
    o->linkAfter(tail, c);
    tail = c;
  };
  auto dropOld = [&](CoreDisplayObject* old) {
    olds->unlink(old);
    o->linkAfter(tail, old);  // removed from where it stood, with its events
    releaseTimelines(old);
    list_.removeNode(old, true);
    old->freeRenderCacheTree();
    fixTail();
  };
  for (;;) {
    CoreDisplayObject* old = olds->firstChild();
    CoreDisplayObject* fresh = news->firstChild();
    if (!old && !fresh) break;
    if (old && (!fresh || old->depth() < fresh->depth())) {
      // No new object at its depth: one placed by script stays, others go.
      if (uint32_t(old->depth()) >= 0x4000) append(olds, old);
      else dropOld(old);
      continue;
    }
    if (!old || fresh->depth() < old->depth()) {
      append(news, fresh);
      continue;
    }
    if (fresh->character() == old->character() && fresh->ratio() == old->ratio() &&
        fresh->clipDepth() == old->clipDepth()) {
      // The old object stays, taking the new placement; the new one goes.
      append(olds, old);
      old->setMatrix(fresh->matrix());
      old->setColorTransform(fresh->colorTransform());
      if (!(fresh->flags() & CoreDisplayObject::kAutoNamed)) old->setName(fresh->name());
      old->invalidate(CoreDisplayObject::kChanged);
      releaseTimelines(fresh);
      list_.removeNode(fresh, false);
      fresh->freeRenderCacheTree();
      continue;
    }
    dropOld(old);
    append(news, fresh);
  }
  o->setPlacementCursor(nullptr);
  o->markChildTableStale();
}

// ---- PlayerStage ------------------------------------------------------------

namespace {

void abortPlayer(void* data) { static_cast<CorePlayer*>(data)->abort(); }

}  // namespace

PlayerStage::PlayerStage(CorePlayer& player, std::string captureDir, Window window)
    : player_(player),
      captureDir_(std::move(captureDir)),
      window_(window),
      list_(player.collector(), &host_),
      stage_(list_, &host_),
      ops_(list_, stage_.rootObject()) {
  host_.setAbortHandler(abortPlayer, &player_);
  host_.setPlayer(&player_);
  // Video pictures drawn in software convert over the process's job pool
  // (made when the first one is drawn).
  stage_.setVideoPool(
      [](void* p) -> BackgroundThreadPool* {
        CoreGlobals* globals = static_cast<CorePlayer*>(p)->globals();
        return globals ? globals->backgroundPool() : nullptr;
      },
      &player_);
  stage_.setButtonParts(&ops_);
  stage_.setRegionSink(&host_);
  // A movie's shared JPEG tables (tag 8) for the bitmaps of tag 6.
  player_.setJpegTablesFactory([](CorePlayer&) { return MovieBitmaps::makeJpegTables(); });
  events_ = std::make_unique<PlayerEvents>(player.collector());
  events_->setTelemetryLookup([](const void* p) { return static_cast<const CorePlayer*>(p)->telemetry(); }, &player);
  list_.setEvents(events_.get());
  events_->setPointerListeners(&player.pointerListeners());
  StageScreenWindow w;
  w.width = window_.width;
  w.height = window_.height;
  w.scaleMode = window_.scaleMode;
  w.platform = window_.platform;
  w.captureDir = captureDir_;
  w.lockOwner = &host_;
  w.contentScale = window_.contentScale;
  screen_ = std::make_unique<StageScreen>(player_, stage_, std::move(w));
  scene_ = std::make_unique<StagePointerScene>(player.collector(), stage_, *events_);
  controls_ = std::make_unique<StageControls>(player_, stage_, *events_);
  controls_->setScreen(screen_.get());
  input_ = std::make_unique<StageInput>(player_, stage_, *scene_);
  input_->setParts(controls_.get());
}

PlayerStage::~PlayerStage() {
  input_.reset();
  controls_.reset();
  scene_.reset();
  // Nothing is told of the teardown's removals.
  list_.setEvents(nullptr);
  clear();
  screen_.reset();
  stage_.setOutputWindow(nullptr);
}

void PlayerStage::replacePlatformWindow(PlayerWindow* window) {
  window_.platform = window;
  screen_->replacePlatform(window);
}

StageSupport* PlayerStage::stageSupport() {
  if (!stageSupport_)
    if (HostServices* services = player_.hostServices())
      stageSupport_ = services->createDisplaySupport(&player_, &stage_, nullptr);
  return stageSupport_.get();
}

StagePlatformAdapter* PlayerStage::viewedPlatformAdapter() {
  auto* adapter = dynamic_cast<StagePlatformAdapter*>(stageSupport());
  if (!adapter) return nullptr;
  // The view in pixels: the platform window's own answer, else the surface
  // the stage draws into.
  int32_t w = 0, h = 0;
  const SRECT v = window_.platform ? window_.platform->viewRect() : SRECT();
  if (!v.isEmpty() && v.xmax > v.xmin && v.ymax > v.ymin) {
    w = v.xmax - v.xmin;
    h = v.ymax - v.ymin;
  } else if (!screen_->surfaceArea(&w, &h)) {
    w = h = 0;
  }
  adapter->setView(w, h, screen_->contentScale(), adapter->viewAspect());
  return adapter;
}

bool PlayerStage::stageSize(int32_t* w, int32_t* h) const {
  if (!screen_->clientArea(w, h)) return false;
  const float scale = screen_->contentScale();
  if (scale != 1.0f && !screen_->fullScreen()) {
    *w = int32_t(std::lround(double(*w) / double(scale)));
    *h = int32_t(std::lround(double(*h) / double(scale)));
  }
  return true;
}

CaptureDisplayContext* PlayerStage::context() const { return screen_->capture(); }
DisplayContext* PlayerStage::displayContext() const { return screen_->context(); }
int PlayerStage::framesWritten() const { return screen_->context() ? screen_->context()->framesWritten() : 0; }

void PlayerStage::clear() {
  ops_.releaseTimelines(stage_.rootObject());
  list_.removeAllChildren(stage_.rootObject());
  stage_.invalidateAll();
}

namespace {

// The frame bitmaps of stored video: a host of their own, since a node
// (and its frame) may be collected after its stage has gone.
class VideoFrameBitmapHost final : public BitmapDataHost, public PixelLockOwner {
 public:
  PixelLockOwner* lockOwner() override { return this; }
  bool isBitmapSizeValid(int64_t width, int64_t height) override { return width > 0 && height > 0; }
  SpinLock& pixelLock() override { return lock_; }

 private:
  SpinLock lock_;
};

BitmapDataHost* videoFrameBitmapHost() {
  static auto* host = new VideoFrameBitmapHost();  // lives as long as the frames it made
  return host;
}

struct StoredVideoState final : CoreDisplayObject::VideoState {
  ~StoredVideoState() override {
    if (frame) frame->release(nullptr);
  }
  const DisplayCharacterDef* def = nullptr;
  int32_t codec = -1;
  std::unique_ptr<EmbeddedVideoDecoder> decoder;
  BitmapDataCore* frame = nullptr;
  int32_t lastDecoded = -1;
};

}  // namespace

void PlayerStage::updateEmbeddedVideo(CoreDisplayObject* node) {
  StoredVideoFrames frames;
  int32_t codec = -1;
  if (!ops_.storedVideoFrames(node->character(), &frames, &codec)) return;
  auto* state = static_cast<StoredVideoState*>(node->videoState());
  // A script's stream shown on the video keeps it.
  if (node->bitmapSource() && (!state || node->bitmapSource() != state->frame)) return;
  if (!state || state->def != node->character() || state->codec != codec) {
    auto made = std::make_unique<StoredVideoState>();
    made->def = node->character();
    made->codec = codec;
    made->decoder = videoDecoders_->open(codec);
    state = made.get();
    node->setVideoState(std::move(made));
  }
  if (!state->decoder) return;
  bool decoded = false;
  state->lastDecoded = decodeStoredVideoTo(*state->decoder, frames, node->ratio(), state->lastDecoded, &decoded);
  if (!decoded) return;
  const int32_t w = state->decoder->pictureWidth(), h = state->decoder->pictureHeight();
  const bool alpha = state->decoder->pictureHasAlpha();
  if (!state->frame || state->frame->width() != w || state->frame->height() != h ||
      state->frame->hasAlpha() != alpha) {
    BitmapDataCore* made = BitmapDataCore::createWithSize(videoFrameBitmapHost(), w, h, alpha,
                                                          alpha ? 0 : 0xff000000u, false);
    if (!made->isValid()) {
      made->release(nullptr);
      return;
    }
    if (node->bitmapSource() == state->frame) node->setBitmapSource(nullptr);
    if (state->frame) state->frame->release(nullptr);
    state->frame = made;
  }
  std::vector<uint32_t> picture(size_t(w) * size_t(h));
  if (!state->decoder->drawPicture(picture.data(), w * 4)) return;
  for (int32_t y = 0; y < h; ++y) std::memcpy(state->frame->row(y), &picture[size_t(y) * size_t(w)], size_t(w) * 4);
  state->frame->markChanged(SRECT{0, w, 0, h}, true);
  node->setBitmapSource(state->frame);
  node->ownPictureChanged();
}

void PlayerStage::updateEmbeddedVideos() {
  if (!videoDecoders_) return;
  // Through the node links, not recursion: display trees can be deep.
  CoreDisplayObject* top = stage_.rootObject();
  for (CoreDisplayObject* n = top; n;) {
    if (n->kind() == DisplayCharacterDef::kVideo) updateEmbeddedVideo(n);
    if (n->firstChild()) {
      n = n->firstChild();
      continue;
    }
    while (n && n != top && !n->nextSibling()) n = n->parent();
    n = n && n != top ? n->nextSibling() : nullptr;
  }
}

void PlayerStage::renderFrame() {
  if (LoadedMovie* root = player_.rootTimeline(); root && root->frameHeaderRead()) host_.setVersion(root->movieVersion());
  // Script asked to hear of the drawing (Stage.invalidate): its "render"
  // listeners run first, so what they change is in this frame.
  player_.dispatchRenderEvent(stage_.rootObject());
  host_.clearShapeAbort();
  updateEmbeddedVideos();
  // The window's screen update, through its host when our input is there.
  PlayerWindowHost* windowHost = player_.windowHost();
  if (windowHost && windowHost->input() == input_.get())
    windowHost->updateScreen();
  else
    screen_->updateScreen();
}

}  // namespace tq
