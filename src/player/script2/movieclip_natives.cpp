/*
 * Serves the native movie clip methods through one dispatcher, which picks a row by the record's
 * method number. A call first has its arguments converted in place, which may run script, and ends
 * there if the calling clip did not survive. Only then is the receiver resolved to its timeline,
 * display node and thread, so that the rows work on what is left after that script. Rows either
 * act on the node or thread directly or hand over to ClipOperations, the stage controls, the
 * player or the render property handlers. The answer goes into the record's result, and a row that
 * returns early leaves what was there before.
 */
#include "player/script2/movieclip_natives.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "movie/file/movie_image.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_input.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/bitmap_natives.h"
#include "player/script2/caller_watch.h"
#include "player/script2/clip_operations.h"
#include "player/script2/color_natives.h"
#include "player/script2/geometry_objects.h"
#include "player/script2/render_property_handlers.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/coerce.h"
#include "script2/core/paths.h"
#include "script2/natives/audio_source.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "stage/list/character_def.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "stage/render/stage_root.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace movieclip_natives {
namespace {

// The largest script depth whose display depth still fits under kMaxInternalDepth. It is computed
// in 64 bits, as are the sums checked against it.
constexpr int64_t kMaxScriptDepth = int64_t(kMaxInternalDepth) - kScriptDepthOffset;  // 2130690044

// Copies the text out and frees the C string that toCString hands over. A null string becomes
// empty text.
std::string textOf(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

// Looks at the kind only. A text such as "5" is no number here, which decides the branch in rows 1
// and 404.
bool isNumber(const Script2Value& v) {
  return v.kind() == script2::kKindInt || v.kind() == script2::kKindDouble;
}

// The clip a receiver names (a clip reference or a clip object) whose
// timeline lives.
script2::Script2Timeline* receiverTimeline(const Script2Value& self) {
  // A clip reference is resolved anew for each call, since the clip it names may be gone; resolve
  // then gives null and so does this function. Callers must handle null.
  Script2Object* o = nullptr;
  if (self.kind() == script2::kKindClip) o = static_cast<script2::ClipHandle*>(self.untaggedPointer())->resolve();
  else o = self.object();
  return o ? o->getTimeline() : nullptr;
}

// The arguments each method reads, converted in place before anything
// else is looked at.
void convertArguments(NativeCallRecord* r) {
  // The switch must agree with how movieClipDispatch reads each row's arguments, because
  // conversions left out here would run after the caller check. The helpers skip an index past
  // argc, so rows need not test the count first.
  Script2Runtime& rt = *r->rt;
  const int n = r->argc;
  auto text = [&](int i) {
    if (i < n) script2::script2ConvertObjectToString(rt, r->args[i]);
  };
  auto number = [&](int i) {
    if (i < n) script2::script2ConvertObjectToNumber(rt, r->args[i]);
  };
  auto object = [&](int i) {
    if (i < n) script2::ensureObjectValue(rt, r->args[i]);
  };
  switch (r->method) {
    case 0:
      // With fewer than three arguments row 0 makes nothing, so no conversion is run for it
      // either.
      if (n < 3) break;
      text(0);
      script2::stringifyObjectInPlace(rt, r->args[1]);
      number(2);
      object(3);
      break;
    case 1:
      // A number is a depth and stays as it is; anything else is taken as the path of the clip to
      // swap with.
      if (n > 0 && !isNumber(r->args[0])) text(0);
      break;
    case 2:
    case 3: object(0); break;
    case 4:
      // Two or more arguments are a point, a single one is the path of a clip. The dispatcher's
      // row 4 splits on the same count.
      if (n >= 2) {
        number(0);
        number(1);
      } else {
        text(0);
      }
      break;
    case 5:
    case 11:
    case 16:
    case 17:
    case 26: text(0); break;
    case 18:
      text(0);
      number(1);
      object(2);
      break;
    case 20:
      // Argument 0, the lock-centre flag, is left out: startDrag reads it with toBoolean.
      for (int i = 1; i <= 4; ++i) number(i);
      break;
    case 23:
    case 201: number(0); break;
    case 25:
      if (n > 0) script2::resolveClipTargetInPlace(r, r->args[0]);
      number(1);
      text(2);
      break;
    case 406:
      // The rectangle is read here and not in row 406, so that whatever this runs still falls
      // under the caller check.
      if (n > 0) script2::snapshotRectangleArgument(rt, r->args[0]);
      break;
    default: break;
  }
}

// The version of the running code (0: none).
int callerVersion(Script2Runtime& rt) {
  const script2::Script2Context* c = rt.host().scriptContext();
  return c ? c->version : 0;
}

// Undefined when there is no thread or the clip has no script object, so callers can pass the
// outcome of a failed attach straight in.
Script2Value clipValue(StageClipTree& tree, Script2Runtime& rt, TimelineThread* t) {
  Script2Object* o = t ? tree.scriptObjectOf(CorePlayer::script2TimelineOf(t)) : nullptr;
  return o ? Script2Value::fromObject(rt, o) : Script2Value();
}

// Null both for a missing node and for a node without a timeline, such as a plain shape.
TimelineThread* timelineOf(CoreDisplayObject* n) {
  return n ? static_cast<TimelineThread*>(n->timeline()) : nullptr;
}

void gotoFrame(NativeCallRecord* r, script2::Script2Timeline* d, bool play) {
  if (r->argc < 1) return;
  Script2Runtime& rt = *r->rt;
  char* frameText = script2::toStringParameter(rt, r->args[0]);
  // Stays -1 unless the text resolves to a frame, and the negative value then stops the move
  // below.
  int32_t frame = -1;
  script2::Script2Timeline* t = script2::resolveFrameSpec(rt, frameText ? frameText : "", d, &frame);
  std::free(frameText);
  // The move is made on the timeline resolveFrameSpec returns, not on the receiver d.
  auto* thread = reinterpret_cast<TimelineThread*>(t);
  if (!thread || frame < 0) return;
  thread->gotoFrameAndStop(frame);
  // Has to follow the jump, which leaves the clip stopped.
  if (play) thread->play(true);
}

void startDrag(NativeCallRecord* r, StageClipTree& tree, CoreDisplayObject* node) {
  Script2Runtime& rt = *r->rt;
  const bool lockCenter = r->argc > 0 && script2::toBoolean(rt, r->args[0]);
  StageControls::DragBounds b;
  // An undefined second argument means a drag without bounds, even when further edges are given.
  if (r->argc > 1 && !r->args[1].isUndefined()) {
    // The edges come as left, top, right, bottom, and missing ones stay 0. For 10, 20, 0, 5 the
    // pairs are ordered into x 0 to 10 and y 5 to 20; for 1.9, -2.5 they become x 0 to 1 and y -2
    // to 0.
    int32_t e[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
      if (i + 1 < r->argc) e[i] = script2::script2ToInt32Strict(rt, r->args[i + 1]);
    b.set = true;
    b.x1 = std::min(e[0], e[2]);
    b.x2 = std::max(e[0], e[2]);
    b.y1 = std::min(e[1], e[3]);
    b.y2 = std::max(e[1], e[3]);
  }
  PlayerStage& stage = tree.stage();
  // The last known pointer position goes along as the point the drag starts from.
  stage.controls().startDrag(node, lockCenter, b, stage.input().lastX(), stage.input().lastY());
}

// The script depth one above the highest child's at a script-usable depth
// (0 without children there).
int64_t nextFreeDepth(CoreDisplayObject* node) {
  // Starting at -1 makes 0 the lowest answer: children at negative script depths cannot raise it.
  // With children at display depths 1, 16387 and 16394 the script depths are -16383, 3 and 10, so
  // the answer is 11.
  int64_t highest = -1;
  for (CoreDisplayObject* c = node->firstChild(); c; c = c->nextSibling())
    if (c->depth() <= kMaxInternalDepth) highest = std::max<int64_t>(highest, int64_t(c->depth()) - kScriptDepthOffset);
  return highest + 1;
}

void setMask(NativeCallRecord* r, StageClipTree& tree, CoreDisplayObject* node) {
  Script2Runtime& rt = *r->rt;
  // False stands for each early return below; true is set only once the mask has been changed.
  r->result = Script2Value::fromBoolean(false);
  if (r->argc < 1) return;
  CoreDisplayObject* mask = nullptr;
  const Script2Value& given = r->args[0];
  // Undefined or null asks for the mask to be taken away: mask stays null, the old partner is
  // released and the answer is true.
  if (!given.isUndefined() && given.unwrapped() != script2::kWordNull) {
    const std::string path = textOf(rt, given);
    script2::Script2Timeline* t = script2::findTargetTimelineChecked(rt, nullptr, path.c_str());
    mask = t ? StageClipTree::node(tree.nodeOfTimeline(t)) : nullptr;
    // Checked before anything is touched, so a path that names no clip, or the clip itself, leaves
    // the present mask in place.
    if (!mask || mask == node) return;
  }
  // The old partner is released before the new one is tied to the node, and both are invalidated
  // so that each is redrawn in its new role.
  if (CoreDisplayObject* old = node->maskPartner()) {
    old->setMask(nullptr);
    old->invalidate();
  }
  if (mask) {
    mask->setMask(node);
    mask->invalidate();
  }
  node->invalidate();
  tree.stage().stage().markDisplayListChanged();
  r->result = Script2Value::fromBoolean(true);
}

// attachBitmap: a child showing the bitmap at the script depth (what was
// there goes), its pixel snapping by name ("always", "never", else auto)
// and smoothing as given.
void attachBitmap(NativeCallRecord* r, StageClipTree& tree, CoreDisplayObject* node) {
  Script2Runtime& rt = *r->rt;
  BitmapDataCore* bitmap = getBitmapDataCoreFromValue(*r, r->args[0], false);
  // This test and the depth limit below come before the removal, so a refused call leaves the
  // child already at that depth alone.
  if (!bitmap || !bitmap->isValid()) return;
  // Depths under -16384 are raised to it, which is display depth 0: -20000 lands there too. The
  // upper end is not clamped but refused.
  const int64_t scriptDepth = std::max<int64_t>(script2::script2ToInt32Strict(rt, r->args[1]), -kScriptDepthOffset);
  const int64_t depth = scriptDepth + kScriptDepthOffset;
  if (depth > kMaxInternalDepth) return;
  uint8_t snapping = 2;
  if (r->argc > 2) {
    std::string name = textOf(rt, r->args[2]);
    // The cast to unsigned char in the lambda matters: tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    snapping = name == "always" ? 1 : name == "never" ? 0 : 2;
  }
  const bool smoothing = r->argc > 3 && script2::toBoolean(rt, r->args[3]);
  PlayerStage& stage = tree.stage();
  // The depth must be emptied before the new child is placed there.
  stage.ops().removeObjectAtDepth(node, int32_t(depth));
  PlaceRecord place;
  place.flags = PlaceRecord::kHasCharacter;
  place.depth = int32_t(depth);
  place.character = &scriptBitmapCharacter();
  place.timelineReleased = true;
  CoreDisplayObject* shown = stage.list().placeObject(node, place);
  if (!shown) return;
  // Snapping, smoothing and pixels are set on the placed node, since every attached bitmap shares
  // the one character from scriptBitmapCharacter.
  shown->bitmapPixelSnapping = snapping;
  shown->bitmapSmoothing = smoothing;
  shown->setBitmapSource(bitmap);
  stage.stage().markDisplayListChanged();
}

// A property script changed: redrawn, and the script's from version 9.
void changedByScript(StageClipTree& tree, CoreDisplayObject* node) {
  // The version tested is that of the movie the node belongs to, not that of the running code.
  node->invalidate();
  if (tree.nodeMovieVersion(StageClipTree::opaque(node)) > 8) node->setFlags(CoreDisplayObject::kScriptOwned);
}

void movieClipDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  // Both casts may give null under another host. The arguments are converted all the same, and
  // only then does the missing tree end the call.
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  StageClipTree* tree = player ? dynamic_cast<StageClipTree*>(player->clipTree()) : nullptr;
  const uintptr_t m = r->method;
  // Set before the first possible return, so that the hit test and the mask answer false for a
  // dead receiver or a lost caller, where other rows answer undefined.
  if (m == 4 || m == 11) r->result = Script2Value::fromBoolean(false);
  {
    // Built before the conversions so that it sees the caller go away during them.
    CallerWatch caller(r);
    convertArguments(r);
    if (!caller.alive()) return;
  }
  if (!tree) return;
  // Must stay below the conversions: script run by them may remove the receiver, and a node or
  // thread fetched earlier would then dangle. All three of d, node and thread can be null, and
  // each row tests the one it uses.
  script2::Script2Timeline* d = receiverTimeline(r->self);
  CoreDisplayObject* node = d ? StageClipTree::node(tree->nodeOfTimeline(d)) : nullptr;
  auto* thread = reinterpret_cast<TimelineThread*>(d);
  ClipOperations ops(tree->stage());
  const int version = callerVersion(rt);
  switch (m) {
    case 0: {
      if (r->argc < 3 || !d) return;
      char* linkageText = script2::toStringParameter(rt, r->args[0]);
      const std::string linkage = linkageText ? linkageText : "";
      std::free(linkageText);
      const std::string name = textOf(rt, r->args[1]);
      const int64_t depth = script2::script2ToInt32Strict(rt, r->args[2]);
      Script2Object* init = r->argc > 3 ? script2::toObjectParameter(rt, r->args[3]) : nullptr;
      // Two versions are passed on: that of the movie holding the receiver, and that of the
      // running code. The second alone decides whether the new clip is answered.
      const int governing = tree->nodeMovieVersion(tree->nodeOfTimeline(d));
      CoreDisplayObject* made = ops.attachMovieClip(thread, &linkage, &name, depth, init, version, governing);
      if (made && ClipOperations::attachmentAnswersClip(version)) r->result = clipValue(*tree, rt, timelineOf(made));
      return;
    }
    case 1: {
      if (r->argc < 1 || !node) return;
      if (isNumber(r->args[0])) {
        ops.swapDepths(node, int64_t(script2::script2ToInt32(rt, r->args[0])));
        return;
      }
      const std::string path = textOf(rt, r->args[0]);
      // The path is resolved from the record's timeline and not from the receiver.
      script2::Script2Timeline* t = script2::findTargetTimelineChecked(rt, r->timeline, path.c_str());
      CoreDisplayObject* other = t ? StageClipTree::node(tree->nodeOfTimeline(t)) : nullptr;
      if (other && other != node) ops.swapWith(node, other);
      return;
    }
    case 2:
    case 3:
      if (node) convertPointSpace(*tree, *r, int(m - 2));
      return;
    case 4: {
      if (!node) return;
      if (r->argc >= 2) {
        const double x = script2::script2ToNumber(rt, r->args[0]), y = script2::script2ToNumber(rt, r->args[1]);
        const bool shape = r->argc > 2 && script2::toBoolean(rt, r->args[2]);
        r->result = Script2Value::fromBoolean(ops.hitTestPoint(node, x, y, shape));
      } else if (r->argc == 1) {
        // As in row 1, the path starts from the record's timeline. A path that names no clip keeps
        // the false set at the top.
        const std::string path = textOf(rt, r->args[0]);
        script2::Script2Timeline* t = script2::findTargetTimelineChecked(rt, r->timeline, path.c_str());
        CoreDisplayObject* target = t ? StageClipTree::node(tree->nodeOfTimeline(t)) : nullptr;
        if (target) r->result = Script2Value::fromBoolean(ops.hitTestClip(node, target));
      }
      return;
    }
    case 5:
    case 26:
      if (node) clipBoundsObject(*tree, *r, m == 5 ? 0 : 1);
      return;
    case 6:
    case 7: {
      if (!thread) return;
      LoadedMovie* movie = thread->movie();
      double count = 0;
      // A movie's root is the thread that is its own movie; clips inside it fall through to the
      // size of their definition.
      if (movie && movie == thread) {
        // A movie's root: what its load holds of the length its header
        // declares (unknown counts read 0).
        const MovieImageBuilder* builder = movie->builder();
        const int32_t c = builder ? (m == 6 ? builder->declaredLength() : builder->bytesHeld()) : 0;
        // A negative count means unknown and reads 0.
        count = c < 0 ? 0 : c;
      } else if (node && node->character()) {
        // A clip of a movie: its definition, loaded with the movie's tag.
        count = double(node->character()->data.size());
      }
      r->result = Script2Value::fromNumber(rt, count);
      return;
    }
    case 24: {
      // The version of the clip's movie; -1 when that movie stands for a
      // loaded image, and without a clip.
      LoadedMovie* movie = thread ? thread->movie() : nullptr;
      const bool ofMovieFile = movie && movie->wrappedImageKind() == 0;
      r->result = Script2Value::fromNumber(rt, ofMovieFile ? movie->movieVersion() : -1);
      return;
    }
    case 8: {
      // The clip's audio source: a microphone (a net stream's audio is not
      // a source here yet). Anything else detaches the one it has.
      if (r->argc < 1 || !thread) return;
      script2::Script2AudioSource* source =
          r->args[0].isObject() ? script2::findScript2AudioSource(rt, r->args[0].object()) : nullptr;
      script2::Script2AudioSource::Link* held = thread->audioSource();
      if (!source) {
        if (!r->args[0].isObject()) thread->setAudioSource(nullptr);
        return;
      }
      // Setting the source already held keeps the existing link instead of detaching and attaching
      // again.
      if (held && held->of(source)) return;
      thread->setAudioSource(nullptr);
      thread->setAudioSource(source->attach(player->getRootMovieVersion() > 7));
      return;
    }
    case 10:
      // Display depth 1 reads -16383. The subtraction is done in double, so it cannot overflow.
      if (node) r->result = Script2Value::fromNumber(rt, double(node->depth()) - kScriptDepthOffset);
      return;
    case 11:
      if (node) setMask(r, *tree, node);
      return;
    case 12:
      if (thread) thread->play(true);
      return;
    case 13:
      if (thread) thread->stop();
      return;
    case 14:
    case 15:
      // The neighbouring frame is not checked against the clip's ends here; gotoFrameAndStop is
      // handed the number as it is.
      if (thread) thread->gotoFrameAndStop(thread->currentFrame() + (m == 14 ? 1 : -1));
      return;
    case 16:
    case 17:
      if (d) gotoFrame(r, d, m == 16);
      return;
    case 18: {
      // The conversion turns only objects into text, so a number given as the name is still a
      // number here and makes no copy.
      if (!thread || r->argc < 1 || r->args[0].string() == nullptr) return;
      const std::string name = textOf(rt, r->args[0]);
      const int64_t depth = r->argc > 1 ? script2::script2ToInt32Strict(rt, r->args[1]) : 0;
      Script2Object* init = r->argc > 2 ? r->args[2].object() : nullptr;
      // The sum is 64 bits wide: script depth 2147483647 becomes 2147500031, past the limit, where
      // 32 bits would overflow.
      TimelineThread* copy = player->duplicateClip(thread, name, depth + kScriptDepthOffset, init);
      // The answer depends on the running code's version: undefined for 1 to 5, the copy from 6 on
      // and when no version is known.
      if (copy && (version == 0 || version >= 6)) r->result = clipValue(*tree, rt, copy);
      return;
    }
    case 19: {
      if (!thread || !node) return;
      const int movieVersion = tree->nodeMovieVersion(StageClipTree::opaque(node));
      const int32_t top = movieVersion < 9 ? 0x104000 : 0x7EFFFFF0;
      // Only depths script can use qualify: 16384 (script depth 0) is removed, 16383 (script depth
      // -1) is not. Below version 9 the upper bound 0x104000 ends this at script depth 1048575.
      // The version is that of the clip's movie.
      if (node->depth() > 0x3FFF && node->depth() < top) player->removeClip(thread);
      return;
    }
    case 20:
      if (node) startDrag(r, *tree, node);
      return;
    // Needs no receiver: it ends whatever drag is under way.
    case 21: tree->stage().controls().stopDrag(); return;
    case 22:
      if (node) r->result = Script2Value::fromNumber(rt, double(nextFreeDepth(node)));
      return;
    case 23: {
      if (!node || r->argc < 1 || r->args[0].isUndefined()) return;
      const int64_t t = script2::script2ToInt32Strict(rt, r->args[0]);
      // Refused up front; the sum below is 64 bits wide and is compared with the children's depths
      // without wrapping.
      if (t > kMaxScriptDepth) return;
      const int64_t wanted = t + kScriptDepthOffset;
      for (CoreDisplayObject* c = node->firstChild(); c; c = c->nextSibling()) {
        if (c->depth() != wanted) continue;
        TimelineThread* ct = timelineOf(c);
        Script2Object* o = ct ? tree->scriptObjectOf(CorePlayer::script2TimelineOf(ct)) : nullptr;
        if (o && player->canAccessObject(o)) r->result = Script2Value::fromObject(rt, o);
        // The first child at the depth settles it. If it has no script object, or one the player
        // may not access, the answer stays undefined and the search does not go on.
        return;
      }
      return;
    }
    case 25:
      if (node && r->argc >= 2 && r->timeline) attachBitmap(r, *tree, node);
      return;
    case 200:
      // -1 stands for no tab index and is answered as undefined.
      if (node && node->extras().tabIndex != -1) r->result = Script2Value::fromNumber(rt, node->extras().tabIndex);
      return;
    case 201: {
      if (!node || r->argc < 1) return;
      // Null is how script clears the index; it must be caught before the number conversion, which
      // would not give -1 for it.
      const int32_t index =
          r->args[0].unwrapped() == script2::kWordNull ? -1 : script2::script2ToInt32Strict(rt, r->args[0]);
      if (node->extras().tabIndex != index) node->ensureExtras().data.tabIndex = index;
      return;
    }
    case 300:
      if (node) r->result = Script2Value::fromBoolean(node->extras().locksRoot);
      return;
    case 301: {
      if (!node || r->argc < 1) return;
      const bool on = script2::toBoolean(rt, r->args[0]);
      // An unchanged lock returns here, which spares dropping the lookup caches below.
      if (node->extras().locksRoot == on) return;
      node->ensureExtras().data.locksRoot = on;
      // Paths through the clip name another root now.
      player->invalidateLookupCaches(true);
      return;
    }
    case 401:
    case 402:
    case 417:
    case 418:
    case 500:
    case 501: {
      if (!node) return;
      script2::Script2Node* n = StageClipTree::opaque(node);
      // The handlers take the receiver's node, the arguments and the result slot. Only the blend
      // mode setter is held back when no argument is given; the others get the count and decide
      // for themselves.
      if (m == 401) script2GetCacheAsBitmap(*tree, n, r->argc, r->args, &r->result);
      if (m == 402) script2SetCacheAsBitmap(*tree, n, r->argc, r->args, &r->result);
      if (m == 417) script2GetFilters(*tree, n, r->argc, r->args, &r->result);
      if (m == 418) script2SetFilters(*tree, n, r->argc, r->args, &r->result);
      if (m == 500) script2GetBlendMode(*tree, n, r->argc, r->args, &r->result);
      if (m == 501 && r->argc > 0) script2SetBlendMode(*tree, n, r->argc, r->args, &r->result);
      return;
    }
    case 503: {
      if (!node || r->argc < 1) return;
      const uint32_t bit = 1u << 3;
      const bool on = script2::toBoolean(rt, r->args[0]);
      const uint32_t flags = node->extras().scriptDisplayFlags;
      // Only bit 3 moves: 0x11 becomes 0x19 when set and 0x11 again when cleared.
      if (((flags & bit) != 0) != on) node->ensureExtras().data.scriptDisplayFlags = on ? flags | bit : flags & ~bit;
      return;
    }
    case 403:
      if (node && node->hasOpaqueBackground()) r->result = Script2Value::fromNumber(rt, node->opaqueBackground());
      return;
    case 404: {
      if (!node) return;
      // Only a value that is already a number sets a colour. Text, even numeric text, and a call
      // without arguments turn the background off.
      const bool on = r->argc > 0 && isNumber(r->args[0]);
      // The top byte is dropped: 0x1234567 is kept as 0x234567.
      const uint32_t rgb = on ? uint32_t(script2::script2ToInt32Strict(rt, r->args[0])) & 0xFFFFFF : 0;
      node->setOpaqueBackground(on, rgb);
      changedByScript(*tree, node);
      return;
    }
    case 405: {
      if (!node || !node->hasScrollRect()) return;
      const auto& e = node->extras();
      // The node keeps the rectangle in twentieths of a pixel, script sees pixels.
      makeRectangleObject(*player, *r, e.scrollX / 20, e.scrollY / 20, e.scrollWidth / 20, e.scrollHeight / 20);
      return;
    }
    case 406: {
      if (!node) return;
      SRECT px;
      if (r->argc > 0 && r->args[0].isObject()) {
        // An object that gives no rectangle leaves the present one alone; a value that is no
        // object removes it.
        if (!script2::safeToRect(rt, r->args[0], &px)) return;
        // Scales in 64 bits and clamps to the 32-bit range. The widths below are subtracted in 64
        // bits too, since two far-apart edges would overflow. A rectangle at 5, 6 of 30 by 40
        // pixels is stored as 100, 120, 600, 800.
        auto t = [](int64_t v) { return int32_t(std::clamp<int64_t>(v * 20, INT32_MIN, INT32_MAX)); };
        node->setScrollRect(true, t(px.xmin), t(px.ymin), t(int64_t(px.xmax) - px.xmin), t(int64_t(px.ymax) - px.ymin));
      } else {
        node->setScrollRect(false, 0, 0, 0, 0);
      }
      changedByScript(*tree, node);
      return;
    }
    case 419:
      if (node) makeTransformObject(*player, *r, r->self);
      return;
    case 420: {
      if (!node || r->argc < 1) return;
      Script2Object* o = r->args[0].object();
      // The kind must be checked before the peer is used: only on a Transform object is nativePeer
      // taken as a clip handle.
      if (!o || o->kind() != kScript2TransformKind || !o->extras() || !o->extras()->nativePeer) return;
      // The handle may outlive its clip, in which case nothing is copied.
      Script2Object* source = reinterpret_cast<script2::ClipHandle*>(o->extras()->nativePeer)->resolve();
      script2::Script2Timeline* st = source ? source->getTimeline() : nullptr;
      CoreDisplayObject* from = st ? StageClipTree::node(tree->nodeOfTimeline(st)) : nullptr;
      if (!from) return;
      // Copied first: the source may be the clip itself.
      const MATRIX matrix = from->matrix();
      const ColorTransformRecord colors = from->colorTransform();
      node->setMatrix(matrix);
      node->setColorTransform(colors);
      changedByScript(*tree, node);
      return;
    }
    default: return;  // see the header for the rows not built yet
  }
}

}  // namespace
}  // namespace movieclip_natives

void installScript2MovieClipNatives() {
  // Until this has run, native functions of this class do not reach the dispatcher above.
  script2::setFamilyDispatcher(kScript2MovieClipClass, &movieclip_natives::movieClipDispatch);
}

}  // namespace tq
