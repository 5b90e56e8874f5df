/*
 * Backs the script-2 bitmap class: each script call arrives at one dispatcher with a method
 * number, has its arguments converted, and then runs on the pixel core behind the receiver. A
 * script object carries its core as an untyped native peer, and its destroy callback gives back
 * the reference that was bound. Converting arguments can run script, so receivers and source
 * bitmaps are looked up after the conversions wherever those could change them. Results are small
 * integer codes, numbers, booleans or new objects, with -1 preset for most methods so that an
 * early return needs no further work. Operations that write pixels generally report the touched
 * rectangle to the core afterwards. The functions at the end bind cores to objects and turn script
 * values into cores, display nodes or source arguments.
 */
#include "player/script2/bitmap_natives.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitmap/filters/bitmap_filter.h"
#include "bitmap/filters/core_filter_apply.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/player_bitmap_host.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/caller_watch.h"
#include "player/script2/color_natives.h"
#include "player/script2/filter_natives.h"
#include "player/script2/geometry_objects.h"
#include "player/script2/native_arguments.h"
#include "player/script2/stage_clip_tree.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/pixels/color_transform.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "stage/list/display_node.h"
#include "stage/render/stage_root.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace bitmap_natives {
namespace {

// The highest argument index read here is 8, the offsets of method 14, so nine slots are enough; a
// method that reads further must raise this.
constexpr int kMaxArgs = 9;
// Script sees these numbers, with 0 for success, so they must not be renumbered. The meaning
// depends on the method: method 24 answers -3 for differing widths and -4 for differing heights,
// and draw answers -5 for content it may not read.
constexpr int32_t kNothingDone = -1, kNoSource = -2, kInvalidSource = -3, kBadGeometry = -4, kNoFilter = -5,
                  kNoFilterRect = -6, kFilterRefused = 250;
// The supersampling of a bitmap drawn into a bitmap (the stage's high
// quality, as the script-3 class draws without a quality).
constexpr int kDrawFactor = 4;

// Null when the runtime's host is not a CorePlayer; the dispatcher then returns without touching
// the call.
CorePlayer* playerOf(Script2Runtime& rt) { return dynamic_cast<CorePlayer*>(&rt.host()); }

StageClipTree* treeOf(CorePlayer* player) {
  return player ? dynamic_cast<StageClipTree*>(player->clipTree()) : nullptr;
}

// The peer is a plain integer, so the kind test is what justifies the cast. An object whose peer
// was set back to 0 gives a null core, just like an object of another kind.
BitmapDataCore* peerOf(Script2Object* o) {
  if (!o || o->kind() != kScript2BitmapDataKind || !o->extras()) return nullptr;
  return reinterpret_cast<BitmapDataCore*>(o->extras()->nativePeer);
}

using Arguments = NativeArguments<kMaxArgs>;

// The arguments each method reads as numbers, texts, clips, rectangles,
// points or matrices: converted before anything else is looked at.
void convertArguments(NativeCallRecord* r, Arguments& a) {
  // Values are converted in place in a.v, and the methods later read those same slots. Arguments
  // that were not given are skipped.
  Script2Runtime& rt = *r->rt;
  auto number = [&](std::initializer_list<int> list) {
    for (int i : list)
      if (a.has(i)) script2::script2ConvertObjectToNumber(rt, a.v[i]);
  };
  auto clip = [&](int i) {
    if (a.has(i)) script2::resolveClipTargetInPlace(r, a.v[i]);
  };
  auto rect = [&](int i) {
    if (a.has(i)) script2::snapshotRectangleArgument(rt, a.v[i]);
  };
  auto point = [&](int i) {
    if (a.has(i)) script2::snapshotPointArgument(rt, a.v[i]);
  };
  // The leading source, rectangle and point, in the order decodeSourceArguments reads them.
  auto sources = [&] {
    clip(0);
    rect(1);
    point(2);
  };
  // The numbers are those of bitmapDispatch, and the order within a case is the order in which
  // script sees its conversions run. Method 0 falls to the default, so constructBitmap converts
  // for itself and has to check the object again afterwards.
  switch (r->method) {
    case 1: case 6: case 10: case 13: number({0, 1}); break;
    case 2: case 11: case 12: number({0, 1, 2}); break;
    case 3: rect(0); number({1}); break;
    case 4: sources(); clip(3); point(4); break;
    // The four tables of method 17 are not handled here; the dispatcher reads them element by
    // element.
    case 5: case 17: sources(); break;
    case 7:
      sources();
      if (a.has(3)) script2::script2ConvertObjectToString(rt, a.v[3]);
      number({4, 5, 6});
      break;
    case 8:
      // The colour transform, blend mode and smoothing of draw are left to draw itself.
      clip(0);
      if (a.has(1)) script2::snapshotMatrixArgument(rt, a.v[1]);
      rect(4);
      break;
    case 9: sources(); number({3, 4, 5}); break;
    case 14: number({0, 1, 2, 3, 6}); break;
    case 15: case 23: rect(0); break;
    case 16:
      point(0);
      number({1, 4});
      // The third argument may be a bitmap, a rectangle or a point. A bitmap is left as it is so
      // that hitTest can still find its core.
      if (a.has(2) && !peerOf(a.v[2].object())) rect(2);
      point(3);
      break;
    case 18: sources(); number({3, 4, 5, 6}); break;
    case 19: number({0, 1, 2, 3}); break;
    case 20: sources(); number({3, 4}); break;
    case 24: clip(0); break;
    case 40:
      if (a.has(0)) script2::script2ConvertObjectToString(rt, a.v[0]);
      break;
    default: break;
  }
}

// The (source bitmap, rectangle, point) arguments; code is 0 or the
// answer of a source that does not decode.
struct Sources {
  // Stays null unless code is 0, so callers must test code before they use core, rect or at.
  BitmapDataCore* core = nullptr;
  SRECT rect;
  SPOINT at{0, 0};
  int32_t code = 0;
};
Sources sourcesOf(NativeCallRecord* r, const Arguments& a) {
  Sources s;
  s.code = decodeSourceArguments(*r, a.v, &s.core, &s.rect, &s.at);
  return s;
}

int32_t int32Of(Script2Runtime& rt, const Script2Value& v) { return script2::script2ToInt32(rt, v); }

Script2Value code(Script2Runtime& rt, int32_t c) { return Script2Value::fromInt(rt, c); }

// SRECT takes xmin, xmax, ymin, ymax: a 100 by 50 core gives {0, 100, 0, 50}. The min and max keep
// the edges in order for a size of zero or below.
SRECT wholeOf(const BitmapDataCore* core) {
  return SRECT{std::min(0, core->width()), std::max(0, core->width()), std::min(0, core->height()),
               std::max(0, core->height())};
}

// A usable core: one that has pixels or shares a library image, given
// pixels of its own when the method writes or reads them.
BitmapDataCore* usable(BitmapDataCore* core, bool ownPixels) {
  // Null stands for a missing core, an invalid one, or one whose own pixels could not be made;
  // callers then return and leave the preset result.
  if (!core || !core->isValid()) return nullptr;
  if (ownPixels && !core->ensureOwnPixels()) return nullptr;
  return core;
}

// A new object of the receiver's kind around core (handed over: released
// when no object could be made), as the result; -1 stays otherwise.
void answerNewBitmap(CorePlayer& player, NativeCallRecord* r, BitmapDataCore* core) {
  // makeBitmapDataObject adds a reference for the object it makes, so the release below drops the
  // handed-over one in both outcomes. On success the object's reference keeps the core alive.
  Script2Value made = makeBitmapDataObject(player, core);
  core->release(nullptr);
  if (made.isObject()) r->result = made;
}

void constructBitmap(NativeCallRecord* r, CorePlayer& player, const Arguments& a) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  // Needs a construct call on a still plain object with at least a width and a height. Failure is
  // shown by clearing r->self, since a constructor has no result code.
  if (!r->construct || !o || !script2::isPlainObject(o) || a.count < 2) {
    r->self = Script2Value();
    return;
  }
  // These conversions may run script, so nothing is allocated until all four values are known.
  const int32_t w = int32Of(rt, a[0]), h = int32Of(rt, a[1]);
  const bool transparent = a.has(2) ? script2::toBoolean(rt, a[2]) : true;
  // Without a fill argument the bitmap starts with all bits set, which is opaque white.
  const uint32_t fill = a.has(3) ? uint32_t(int32Of(rt, a[3])) : 0xFFFFFFFFu;
  BitmapDataCore* core = BitmapDataCore::createWithSize(script2BitmapHost(player), w, h, transparent, fill, true);
  // A conversion may have run script that made the object another kind.
  if (!core->isValid() || !script2::isPlainObject(o)) {
    // The core is not bound to an object yet, so no destroy callback would release it.
    core->release(nullptr);
    r->self = Script2Value();
    return;
  }
  // The creator's reference passes to the object, so there is no release here.
  bindBitmapDataObject(o, core);
}

// The pixel-changing operations between a source and this core.
int32_t copyPixels(NativeCallRecord* r, const Arguments& a, BitmapDataCore* dest) {
  const Sources src = sourcesOf(r, a);
  if (src.code) return src.code;
  BitmapDataCore* source = src.core;
  const SRECT& rect = src.rect;
  const SPOINT at = src.at;
  PixelBuffer* alpha = nullptr;
  SPOINT alphaAt{0, 0};
  // The alpha bitmap counts only when its point is given too: with four arguments it is ignored.
  if (a.count >= 5) {
    BitmapDataCore* ab = getBitmapDataCoreFromValue(*r, a[3], true);
    // An alpha bitmap that is invalid, empty or opaque is not an error; the copy goes ahead
    // without it.
    if (ab && ab->isValid() && ab->width() > 0 && ab->height() > 0 && ab->pixels() && ab->pixels()->isValid() &&
        ab->transparent()) {
      alpha = ab->pixels();
      SPOINT p;
      // A point that does not convert leaves the alpha origin at (0, 0).
      if (script2::toPoint(*r->rt, a[4], &p)) alphaAt = p;
    }
  }
  const bool mergeAlpha = a.has(5) && script2::toBoolean(*r->rt, a[5]);
  SRECT changed;
  // Same-core copies that would read rows already written go through a
  // temporary inside the core's copy.
  if (!BitmapDataCore::copyPixels(dest, source, rect, at, alpha, alphaAt, mergeAlpha, &changed)) return kBadGeometry;
  // A copy that lands wholly outside succeeds with an empty rectangle, and there is then nothing
  // to report.
  if (!changed.isEmpty()) dest->markChanged(changed, true);
  return 0;
}

int32_t applyFilter(NativeCallRecord* r, CorePlayer& player, const Arguments& a, BitmapDataCore* dest) {
  const Sources src = sourcesOf(r, a);
  if (src.code) return src.code;
  BitmapDataCore* source = src.core;
  const SRECT& rect = src.rect;
  const SPOINT at = src.at;
  // Looked up after the sources, so a bad source is answered before a missing filter.
  CoreBitmapFilter* filter = script2NativeFilterOf(a[3].object());
  if (!filter) return kNoFilter;
  SRECT changed;
  // Applied answers 0, a filter without an output rectangle answers -6 and any other outcome 250.
  // The destination is marked only when the filter was applied.
  switch (applyFilterToCore(script2BitmapHost(player), player.getRootMovieVersion(), *filter, source, rect, at, dest,
                            &changed)) {
    case CoreFilterAnswer::kApplied: dest->markChanged(changed, true); return 0;
    case CoreFilterAnswer::kNoOutputRect: return kNoFilterRect;
    default: return kFilterRefused;
  }
}

int32_t threshold(NativeCallRecord* r, CorePlayer& player, const Arguments& a, BitmapDataCore* dest) {
  Script2Runtime& rt = *r->rt;
  // The index in this table is the operation code handed to the core, so its order must match the
  // core's numbering: ">=" at index 5 passes 5. Unknown text keeps kLess.
  static const char* const kOperations[] = {"<", ">", "==", "!=", "<=", ">="};
  int32_t op = BitmapDataCore::kLess;
  const std::string text = script2::toText(rt, a[3]);
  for (int32_t i = 0; i < 6; ++i)
    if (text == kOperations[i]) op = i;
  const uint32_t limit = uint32_t(int32Of(rt, a[4]));
  uint32_t color = a.has(5) ? uint32_t(int32Of(rt, a[5])) : 0;
  const uint32_t mask = a.has(6) ? uint32_t(int32Of(rt, a[6])) : 0xFFFFFFFFu;
  const bool copySource = a.has(7) && script2::toBoolean(rt, a[7]);
  // Only the replacement colour is premultiplied, and only from root movie version 9 on; the limit
  // and the mask are passed as given.
  if (player.getRootMovieVersion() > 8) color = premultipliedScriptColor(color);
  // Decoded last, so that the source core is not held across the conversions above, which may run
  // script.
  const Sources src = sourcesOf(r, a);
  if (src.code) return src.code;
  BitmapDataCore* source = src.core;
  const SRECT& rect = src.rect;
  const SPOINT at = src.at;
  const uint32_t changed =
      BitmapDataCore::threshold(dest->pixels(), source->pixels(), rect, at, limit, color, mask, op, copySource);
  // The whole placed rectangle is marked, even when the count of changed pixels is 0; the count is
  // what script gets.
  dest->markChanged(placedRect(rect, at, false), true);
  return int32_t(changed);
}

// The blend, colour transform and matrix of draw, then the bitmap or the
// display object the first argument gives.
int32_t draw(NativeCallRecord* r, CorePlayer& player, const Arguments& a, BitmapDataCore* core) {
  Script2Runtime& rt = *r->rt;
  BitmapDrawTransform m;
  // A missing or undefined matrix keeps the default transform, while one that is given but cannot
  // be read ends the call with -4.
  if (a.has(1) && !a[1].isUndefined()) {
    MATRIX given;
    given.setIdentity(MatrixForm::kFloat);
    if (!script2::toMatrixInto(rt, a[1], &given)) return kBadGeometry;
    // The translation is stored in twips, twenty to a pixel, while the draw transform takes
    // pixels: a tx of 200 becomes 10.
    m = {given.getA(), given.getB(), given.getC(), given.getD(), given.tx / 20.0, given.ty / 20.0};
  }
  ColorTransformRecord ct;
  script2::Script2ColorTransform given;
  // A value that is no colour transform is ignored instead of being answered with an error; the
  // blend mode and clip rectangle below are treated alike.
  if (a.has(2) && script2::toColorTransformRecord(rt, a[2], &given)) ct = script2ColorTransformDisplayForm(given);
  int blend = kBlendNormal;
  if (a.has(3)) {
    int parsed = 0;
    if (script2::parseBlendMode(rt, a[3], &parsed) && parsed != 1) blend = parsed;
  }
  SRECT clip = wholeOf(core);
  if (a.has(4)) {
    SRECT given4;
    if (script2::toRectangle(rt, a[4], &given4)) clip = given4;
  }
  const bool smoothing = a.has(5) && script2::toBoolean(rt, a[5]);
  // Halved until it fits: a larger side of 8191 keeps 4 (32764), 8192 drops to 2 (16384), and
  // 16384 drops to 1, where the loop ends. The product is taken in 64 bits so that a large side
  // cannot overflow it.
  int factor = kDrawFactor;
  // factor x the larger side stays below 32768.
  const int64_t side = std::max(core->width(), core->height());
  while (factor >= 2 && int64_t(factor) * side >= 32768) factor /= 2;
  // Bitmaps are tried before display objects, and a display node that has a bitmap source also
  // takes this branch. The source is only read, so it gets no pixels of its own.
  if (BitmapDataCore* source = getBitmapDataCoreFromValue(*r, a[0], false)) {
    if (!source->isValid()) return kInvalidSource;
    core->drawBitmap(source, m, ct.kind == ColorTransformRecord::kIdentity ? nullptr : &ct, blend, &clip, smoothing,
                     factor);
    return 0;
  }
  CoreDisplayObject* node = findDisplayObjectForValue(*r, a[0]);
  if (!node) return kNoSource;
  // Content the running code may not read is not drawn.
  StageClipTree* tree = treeOf(&player);
  // The walk ends before anything is drawn, so one refused object leaves the bitmap untouched.
  // Nodes without a timeline or a script object are passed over.
  for (CoreDisplayObject* n = node; n && tree; n = CoreDisplayObject::nextInTree(n, node)) {
    auto* t = static_cast<TimelineThread*>(n->timeline());
    Script2Object* o = t ? tree->scriptObjectOf(CorePlayer::script2TimelineOf(t)) : nullptr;
    if (o && !player.canAccessObject(o)) return -5;
  }
  auto* stage = dynamic_cast<PlayerStage*>(player.screen());
  if (!stage) return 0;
  SubtreeDraw q;
  q.setMatrix(m.a, m.b, m.c, m.d, m.tx, m.ty);
  q.colorTransform = ct;
  q.blendMode = blend;
  q.clip = clip;
  q.factor = factor;
  SRECT changed;
  // The subtree is drawn into core through the stage, which reports the touched area; only a
  // nonempty area is marked.
  if (!stage->stage().drawSubtree(node, core, q, &changed)) return kBadGeometry;
  if (!changed.isEmpty()) core->markChanged(changed, true);
  return 0;
}

void perlinNoise(NativeCallRecord* r, const Arguments& a, Script2Value& result) {
  Script2Runtime& rt = *r->rt;
  // Returning early leaves the caller's preset -1 in result; 0 is written only once the noise has
  // been made.
  if (a.count < 6) return;
  const double baseX = script2::script2ToNumber(rt, a[0]), baseY = script2::script2ToNumber(rt, a[1]);
  // Bounds both the work and the size of the offset arrays below: 100 octaves become 30, a
  // negative number 0.
  const int32_t octaves = std::clamp(int32Of(rt, a[2]), 0, 30);
  const int32_t seed = int32Of(rt, a[3]);
  const bool stitch = script2::toBoolean(rt, a[4]), fractal = script2::toBoolean(rt, a[5]);
  const uint32_t channels = a.has(6) ? uint32_t(int32Of(rt, a[6])) : 7;
  const bool grey = a.has(7) && script2::toBoolean(rt, a[7]);
  // One entry more than the octaves, so that data() points at real storage even with zero octaves.
  // Octaves without an offset keep 0.
  std::vector<double> xs(size_t(octaves) + 1, 0.0), ys(size_t(octaves) + 1, 0.0);
  // Two forms are taken: an object with x and y, which shifts all octaves alike, or a list with
  // one point per octave.
  if (Script2Object* offsets = a[8].object()) {
    // Keeps the object referenced while its getters run script.
    Script2Value hold = a[8];
    // False for a missing or undefined member, with *out left as it was, so a list point without a
    // y keeps the 0 already stored.
    auto member = [&](Script2Object* o, const char* name, double* out) {
      Script2Value v;
      if (!script2::getMemberByName(rt, o, name, &v, 0, nullptr) || v.isUndefined()) return false;
      *out = script2::script2ToNumber(rt, v);
      return true;
    };
    double x = 0, y = 0;
    if (member(offsets, "x", &x) && member(offsets, "y", &y)) {
      std::fill(xs.begin(), xs.end(), x);
      std::fill(ys.begin(), ys.end(), y);
    } else {
      Script2Value length;
      if (script2::getMemberByName(rt, offsets, "length", &length, 0, nullptr)) {
        // With 4 octaves, a list of 2 fills the first two entries and the others stay 0; a list of
        // 9 is read only up to the fourth. A negative length reads nothing.
        const int32_t n = std::min(int32Of(rt, length), octaves);
        for (int32_t k = 0; k < n; ++k) {
          Script2Value e;
          offsets->getElement(k, &e);
          if (Script2Object* p = e.object()) {
            Script2Value holdPoint = e;
            member(p, "x", &xs[size_t(k)]);
            member(p, "y", &ys[size_t(k)]);
          }
        }
      }
    }
  }
  // The offsets' getters may have run script: the receiver is taken now.
  BitmapDataCore* core = usable(peerOf(script2::toObject(rt, r->self)), true);
  // A receiver disposed by one of those getters ends the call with -1.
  if (!core) return;
  const SRECT all{0, core->width(), 0, core->height()};
  if (BitmapDataCore::perlinNoise(core, all, octaves, seed, stitch, fractal, channels, grey, baseX, baseY, xs.data(),
                                  ys.data())) {
    core->markChanged(all, true);
    result = code(rt, 0);
  }
}

// Writes the boolean into result and returns 0, or returns a code that the dispatcher stores
// instead.
int32_t hitTest(NativeCallRecord* r, const Arguments& a, BitmapDataCore* core, Script2Value& result) {
  Script2Runtime& rt = *r->rt;
  SPOINT first;
  if (!script2::toPoint(rt, a[0], &first)) return kNoSource;
  // Clamped to a byte: 300 becomes 255 and -5 becomes 0.
  const uint32_t firstThreshold = uint32_t(std::clamp(int32Of(rt, a[1]), 0, 255));
  SRECT rect;
  SPOINT point;
  // The far edge must fit in 32 bits: x = 2147483600 with a width of 100 gives 2147483700, above
  // INT32_MAX, and is answered with -4. The sum is taken in 64 bits so that the test itself cannot
  // overflow.
  auto fits = [](SPOINT p, const BitmapDataCore* c) {
    return int64_t(p.x) + c->width() <= INT32_MAX && int64_t(p.y) + c->height() <= INT32_MAX;
  };
  if (!fits(first, core)) return kBadGeometry;
  BitmapDataCore* other = peerOf(a[2].object());
  // The order matters: a rectangle also carries x and y, so a point test placed first could take
  // it for a point.
  if (!other && script2::toRectangle(rt, a[2], &rect)) {
    result = Script2Value::fromBoolean(core->hitTestRect(firstThreshold, first, rect));
  } else if (!other && script2::toPoint(rt, a[2], &point)) {
    result = Script2Value::fromBoolean(core->hitTestPoint(firstThreshold, first, point));
  } else if (usable(other, true)) {
    SPOINT second{0, 0};
    // A second point that was not given means (0, 0), but one that was given and cannot be read is
    // an error.
    if (a.count >= 4 && !script2::toPoint(rt, a[3], &second)) return kBadGeometry;
    if (!fits(second, other)) return kBadGeometry;
    // Without an argument the second bitmap's threshold is 1, not 0.
    const uint32_t secondThreshold = a.has(4) ? uint32_t(std::clamp(int32Of(rt, a[4]), 0, 255)) : 1;
    result = Script2Value::fromBoolean(core->hitTestBitmap(firstThreshold, first, other, secondThreshold, second));
  } else {
    return kInvalidSource;
  }
  return 0;
}

void bitmapDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  // Any other number leaves the call record untouched.
  const bool known = m <= 24 || m == 40 || m == 100 || m == 102 || m == 104 || m == 106;
  if (!known) return;
  CorePlayer* player = playerOf(rt);
  if (!player) return;
  // Preset so that early returns need not set it: the width of a disposed bitmap reads as -1.
  // Methods such as 18 and 20 write a code only on failure and otherwise leave it. The constructor
  // and method 40 report failure without a number.
  if (m != 0 && m != 40) r->result = code(rt, kNothingDone);
  Arguments a(r);
  {
    // Covers just the conversions: if the script they run removed the caller, the call stops
    // before it touches a bitmap, and a constructor clears its object.
    CallerWatch caller(r);
    convertArguments(r, a);
    if (!caller.alive()) {
      if (m == 0) r->self = Script2Value();
      return;
    }
  }
  // Comes before the receiver lookup below, since a new object has no core yet.
  if (m == 0) return constructBitmap(r, *player, a);
  if (m == 40) {
    // On the class: a bitmap symbol the calling timeline's movie exports.
    auto* t = reinterpret_cast<TimelineThread*>(r->timeline);
    LoadedMovie* movie = t ? t->movie() : nullptr;
    Script2Object* cls = script2::toObject(rt, r->self);
    if (!movie || !cls || a.count < 1) return;
    const CharacterDef* d = movie->findExport(script2::toText(rt, a[0]));
    if (!d || d->kind != kCharBitmap || !player->screen()) return;
    BitmapImage* image = player->screen()->libraryBitmap(movie, d->id);
    if (!image || image->width() <= 0 || image->height() <= 0) return;
    // The core starts out sharing the library image and gets pixels of its own once a method asks
    // for them.
    auto* core = new BitmapDataCore(script2BitmapHost(*player), image);
    if (!core->isValid()) {
      core->release(nullptr);
      return;
    }
    Script2Object* o = Script2Object::create(rt);
    // Held in a value before the prototype is read, since that read may run script.
    Script2Value made = Script2Value::fromObject(rt, o);
    Script2Value proto;
    // Taken from the class the call was made on, so a class derived from this one gets its own
    // prototype on the loaded bitmap.
    script2::getMemberByName(rt, cls, "prototype", &proto, 0, nullptr);
    o->setProto(proto);
    bindBitmapDataObject(o, core);
    r->result = made;
    return;
  }
  // Handled before the common receiver lookup, because reading the offsets may run script; method
  // 17 below is placed here for the same reason.
  if (m == 14) return perlinNoise(r, a, r->result);
  if (m == 17) {
    // The tables first: their elements' conversions may run script.
    std::vector<uint32_t> tables(4 * 256, 0u);
    // Null marks a channel for which no table was given; it is passed on as null, not as a table
    // of zeros.
    const uint32_t* use[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < 4; ++c) {
      Script2Object* list = a[3 + c].object();
      if (!list) continue;
      Script2Value hold = a[3 + c];
      // A list of 200 entries leaves 200 to 255 at 0; entries past 256 are ignored.
      const int32_t n = std::clamp(list->getLength(), 0, 256);
      for (int32_t i = 0; i < n; ++i) {
        Script2Value e;
        list->getElement(i, &e);
        // The four tables lie one after another: entry 5 of the third list goes to 2 * 256 + 5 =
        // 517.
        tables[size_t(c) * 256 + size_t(i)] = uint32_t(script2::script2ToInt32Strict(rt, e));
      }
      use[c] = &tables[size_t(c) * 256];
    }
    // Found only now, so that a receiver disposed during the table reads is noticed.
    BitmapDataCore* dest = usable(peerOf(script2::toObject(rt, r->self)), true);
    if (!dest || a.count < 7) return;
    const Sources src = sourcesOf(r, a);
    if (src.code) {
      r->result = code(rt, src.code);
      return;
    }
    BitmapDataCore::paletteMap(dest->pixels(), src.core->pixels(), src.rect, src.at, use[0], use[1], use[2], use[3]);
    dest->markChanged(placedRect(src.rect, src.at, true), true);
    return;
  }
  // These need only the size, or give the bitmap up, so a shared library image is not copied into
  // own pixels for them.
  const bool readsAsIs = m == 100 || m == 102 || m == 104 || m == 22 || m == 23;
  Script2Object* self = script2::toObject(rt, r->self);
  // Keeps the receiver referenced while the methods below run further conversions.
  Script2Value holdSelf = self ? Script2Value::fromObject(rt, self) : Script2Value();
  BitmapDataCore* core = usable(peerOf(self), !readsAsIs);
  if (!core) return;
  auto need = [&](int n) { return a.count >= n; };
  switch (m) {
    case 1:
    case 10: {
      if (!need(2)) return;
      const uint32_t p = core->getPixel32(int32Of(rt, a[0]), int32Of(rt, a[1]));
      // Method 1 drops the top byte: 0x80FF0000 reads as 0xFF0000. The unsigned value goes through
      // a double, so 0xFFFFFFFF reads as 4294967295 and not as -1.
      r->result = Script2Value::fromNumber(rt, double(m == 1 ? (p & 0xFFFFFF) : p));
      return;
    }
    case 2:
    case 11: {
      if (!need(3)) return;
      const int32_t x = int32Of(rt, a[0]), y = int32Of(rt, a[1]);
      const uint32_t c = uint32_t(int32Of(rt, a[2]));
      if (m == 2) core->setPixel(x, y, c);
      else core->setPixel32(x, y, c);
      r->result = code(rt, 0);
      return;
    }
    case 3: {
      SRECT rect;
      if (!need(2) || !script2::toRectangle(rt, a[0], &rect)) return;
      // The colour is first put in the form this core stores, which depends on the core.
      fillRect(core->pixels(), rect, storedScriptColor(core, uint32_t(int32Of(rt, a[1]))));
      core->markChanged(rect, true);
      r->result = code(rt, 0);
      return;
    }
    case 4:
      if (need(3)) r->result = code(rt, copyPixels(r, a, core));
      return;
    case 5:
      if (need(4)) r->result = code(rt, applyFilter(r, *player, a, core));
      return;
    case 6:
      if (!need(2)) return;
      core->scroll(int32Of(rt, a[0]), int32Of(rt, a[1]));
      // A scroll can move every pixel, so the whole bitmap is marked.
      core->markChanged(wholeOf(core), true);
      r->result = code(rt, 0);
      return;
    case 7:
      if (need(5)) r->result = code(rt, threshold(r, *player, a, core));
      return;
    case 8:
      if (need(1)) r->result = code(rt, draw(r, *player, a, core));
      return;
    case 9: {
      if (!need(5)) return;
      const int32_t seed = a.has(3) ? int32Of(rt, a[3]) : 0;
      // A negative count becomes 0.
      const int32_t count = a.has(4) ? std::max(0, int32Of(rt, a[4])) : 0;
      const uint32_t fill = a.has(5) ? uint32_t(int32Of(rt, a[5])) : 0;
      const Sources src = sourcesOf(r, a);
      if (src.code) {
        r->result = code(rt, src.code);
        return;
      }
      // The return value goes back to script, which can pass it as the seed of the next call to
      // carry on the dissolve.
      const int32_t next =
          BitmapDataCore::pixelDissolve(src.core->pixels(), src.rect, core->pixels(), src.at, seed, count, fill);
      core->markChanged(placedRect(src.rect, src.at, false), true);
      r->result = Script2Value::fromNumber(rt, next);
      return;
    }
    case 12: {
      if (!need(3)) return;
      const uint32_t given = uint32_t(int32Of(rt, a[2]));
      // The colour must be in the form the stored pixels have: premultiplied when the bitmap is
      // transparent, unchanged when it is opaque.
      const uint32_t c = core->transparent() ? premultipliedScriptColor(given) : given;
      SRECT changed;
      // The answer is 1 only when the fill ran and touched some area; otherwise it is 0 and
      // nothing is marked.
      const bool filled = BitmapDataCore::floodFill(core->pixels(), SRECT{0, core->width(), 0, core->height()},
                                                    int32Of(rt, a[0]), int32Of(rt, a[1]), c, &changed) &&
                          !changed.isEmpty();
      if (filled) core->markChanged(changed, true);
      r->result = code(rt, filled ? 1 : 0);
      return;
    }
    case 13: {
      if (!need(2)) return;
      const uint32_t mask = uint32_t(int32Of(rt, a[0])), given = uint32_t(int32Of(rt, a[1]));
      const bool find = a.has(2) ? script2::toBoolean(rt, a[2]) : true;
      // Stored pixels are compared with this colour, so it is premultiplied by the same rule as in
      // method 12. The mask is used as given.
      const uint32_t c = core->transparent() ? premultipliedScriptColor(given) : given;
      SRECT out;
      if (!BitmapDataCore::colorBounds(core->pixels(), SRECT{0, core->width(), 0, core->height()}, mask, c, &out,
                                       find))
        return;
      // The edges become a position and a size: xmin 3 and xmax 10 give x 3 and width 7.
      makeRectangleObject(*player, *r, out.xmin, out.ymin, out.xmax - out.xmin, out.ymax - out.ymin);
      return;
    }
    case 15: {
      if (!need(2)) return;
      SRECT rect;
      // The rectangle is checked before the transform, so when both are bad the answer is -2.
      if (!script2::toRectangle(rt, a[0], &rect)) {
        r->result = code(rt, kNoSource);
        return;
      }
      script2::Script2ColorTransform given;
      if (!script2::toColorTransformRecord(rt, a[1], &given)) {
        r->result = code(rt, kInvalidSource);
        return;
      }
      core->colorTransform(rect, script2ColorTransformDisplayForm(given));
      return;
    }
    case 16: {
      if (!need(3)) return;
      // Zero means that hitTest has already stored its boolean, which must not be overwritten.
      if (int32_t c = hitTest(r, a, core, r->result)) r->result = code(rt, c);
      return;
    }
    case 18: {
      if (!need(6)) return;
      // Held to 0 through 256, so 300 becomes 256. Six arguments are required, so only the alpha
      // multiplier can be missing, and it then counts as 256.
      auto multiplier = [&](int i, int32_t absent) {
        return uint32_t(std::clamp(a.has(i) ? int32Of(rt, a[i]) : absent, 0, 256));
      };
      const uint32_t red = multiplier(3, 0), green = multiplier(4, 0), blue = multiplier(5, 0),
                     alpha = multiplier(6, 256);
      const Sources src = sourcesOf(r, a);
      if (src.code) {
        r->result = code(rt, src.code);
        return;
      }
      BitmapDataCore::merge(core->pixels(), src.core->pixels(), src.rect, src.at, red, green, blue, alpha);
      core->markChanged(placedRect(src.rect, src.at, true), true);
      return;
    }
    case 19: {
      if (!need(1)) return;
      const int32_t seed = int32Of(rt, a[0]);
      const uint32_t low = uint32_t(std::clamp(a.has(1) ? int32Of(rt, a[1]) : 0, 0, 255));
      // Never below low and never above 255: low 200 with high 100 gives 200 for both.
      const uint32_t high =
          uint32_t(std::max<int32_t>(int32_t(low), std::min(a.has(2) ? int32Of(rt, a[2]) : 255, 255)));
      const uint32_t channels = a.has(3) ? uint32_t(int32Of(rt, a[3])) : 7;
      const bool grey = a.has(4) && script2::toBoolean(rt, a[4]);
      const SRECT all{0, core->width(), 0, core->height()};
      BitmapDataCore::noise(core->pixels(), all, seed, low, high, channels, grey);
      core->markChanged(all, true);
      r->result = code(rt, 0);
      return;
    }
    case 20: {
      if (!need(5)) return;
      // Both channel values are converted before the source is decoded, as in the other methods
      // with a source.
      const uint32_t from = uint32_t(int32Of(rt, a[3])), to = uint32_t(int32Of(rt, a[4]));
      const Sources src = sourcesOf(r, a);
      if (src.code) {
        r->result = code(rt, src.code);
        return;
      }
      BitmapDataCore::copyChannel(core->pixels(), src.core->pixels(), src.rect, src.at, from, to);
      core->markChanged(placedRect(src.rect, src.at, true), true);
      return;
    }
    case 21: {
      BitmapDataCore* copy = BitmapDataCore::cloneFrom(script2BitmapHost(*player), core);
      // A copy that could not be made leaves the preset -1 instead of an object.
      if (!copy->isValid()) {
        copy->release(nullptr);
        return;
      }
      Script2Object* o = Script2Object::create(rt);
      Script2Value made = Script2Value::fromObject(rt, o);
      // The copy shares the receiver's prototype, so a bitmap of a derived class clones to the
      // same class without its constructor being run.
      Script2Object* proto = self->getProto();
      if (proto) o->setProto(Script2Value::fromObject(rt, proto));
      bindBitmapDataObject(o, copy);
      r->result = made;
      return;
    }
    case 22: {
      // The area is taken and marked while the core still has its size, before dispose. The object
      // stays bound to the core, and later calls find it unusable.
      const SRECT all = wholeOf(core);
      if (!all.isEmpty()) core->markChanged(all, true);
      core->dispose();
      return;
    }
    case 23: {
      SRECT rect;
      if (!need(2) || !script2::toRectangle(rt, a[0], &rect)) return;
      const SRECT bounds{0, core->width(), 0, core->height()};
      SRECT in;
      rectIntersect(in, rect, bounds);
      // A rectangle wholly outside the bitmap is passed to the filter as an empty one at the
      // origin.
      if (in.isEmpty()) in = SRECT{0, 0, 0, 0};
      CoreBitmapFilter* filter = script2NativeFilterOf(a[1].object());
      if (!filter) {
        r->result = code(rt, kNoSource);
        return;
      }
      SRECT out;
      if (!filter->computeOutputRect(bounds, in, out, 1, FilterScale{})) return;
      // An empty output is answered as a rectangle of zeros, whatever edges the filter left in
      // out.
      const bool empty = out.isEmpty();
      makeRectangleObject(*player, *r, empty ? 0 : out.xmin, empty ? 0 : out.ymin, empty ? 0 : out.xmax - out.xmin,
                          empty ? 0 : out.ymax - out.ymin);
      return;
    }
    case 24: {
      if (!need(1)) return;
      BitmapDataCore* other = usable(getBitmapDataCoreFromValue(*r, a[0], true), true);
      if (!other) {
        r->result = code(rt, kNoSource);
        return;
      }
      // Width is compared first, so bitmaps that differ in both sizes answer -3.
      if (other->width() != core->width()) {
        r->result = code(rt, -3);
        return;
      }
      if (other->height() != core->height()) {
        r->result = code(rt, -4);
        return;
      }
      // No difference bitmap means there is nothing to show, and script gets the number 0 in place
      // of an object.
      BitmapDataCore* diff = BitmapDataCore::compare(script2BitmapHost(*player), core, other);
      if (!diff) {
        r->result = code(rt, 0);
        return;
      }
      answerNewBitmap(*player, r, diff);
      return;
    }
    case 100: r->result = Script2Value::fromNumber(rt, core->width()); return;
    case 102: r->result = Script2Value::fromNumber(rt, core->height()); return;
    case 104: makeRectangleObject(*player, *r, 0, 0, core->width(), core->height()); return;
    case 106: r->result = Script2Value::fromBoolean(core->transparent()); return;
    default: return;
  }
}

}  // namespace
}  // namespace bitmap_natives

BitmapDataHost* script2BitmapHost(CorePlayer& player) { return playerBitmapHost(&player, player.collector()); }

// Also serves as the destroy callback. The owned flag is cleared before the release, which may
// free the core, and the peer is zeroed so that peerOf no longer finds it.
void releaseBitmapDataPeer(Script2Object* o, uintptr_t peer) {
  auto* core = reinterpret_cast<BitmapDataCore*>(peer);
  if (!core) return;
  core->setScriptOwned(false);
  core->release(nullptr);
  if (o) o->setNativePeer(0);
}

// Takes over one reference to core without adding one; the destroy callback gives it back. The
// object must not hold another peer, which would be overwritten here without a release.
void bindBitmapDataObject(Script2Object* o, BitmapDataCore* core) {
  o->setKind(kScript2BitmapDataKind);
  o->setNativePeer(reinterpret_cast<uintptr_t>(core));
  o->setNativeDestroyCallback(&releaseBitmapDataPeer);
  core->setScriptOwned(true);
}

// Makes an object as the script class would, but without calling its constructor. An empty value
// means that the class or its prototype was not found; the caller keeps its own reference to core
// in either case.
Script2Value makeBitmapDataObject(CorePlayer& player, BitmapDataCore* core) {
  Script2Runtime& rt = player.script2();
  Script2Object* global = player.globalObject(false);
  if (!global || !core) return {};
  Script2Value step = Script2Value::fromObject(rt, global);
  // The class is looked up by name on each call, so the result follows whatever script has put
  // there. A step that is no object ends the search.
  for (const char* name : {"glint", "display", "BitmapData"}) {
    Script2Value next;
    if (!script2::getMemberByName(rt, step.object(), name, &next, 0, nullptr) || !next.isObject()) return {};
    step = next;
  }
  Script2Value proto;
  if (!script2::getMemberByName(rt, step.object(), "prototype", &proto, 0, nullptr) || !proto.isObject()) return {};
  Script2Object* o = Script2Object::create(rt);
  Script2Value made = Script2Value::fromObject(rt, o);
  o->setMemberByName("constructor", step, 0);
  // Hidden from enumeration and protected from deletion, so script that lists the object's members
  // does not meet it.
  o->addAttributes(o->findMemberByCString("constructor"), script2::kAttrDontEnum | script2::kAttrDontDelete);
  o->setProto(proto);
  // This reference belongs to the object, in addition to the caller's.
  core->addRef(nullptr);
  bindBitmapDataObject(o, core);
  return made;
}

// Accepts a clip or a text path, which is resolved from the calling timeline; other kinds of value
// give null.
CoreDisplayObject* findDisplayObjectForValue(NativeCallRecord& record, const Script2Value& v) {
  Script2Runtime& rt = *record.rt;
  StageClipTree* tree = bitmap_natives::treeOf(bitmap_natives::playerOf(rt));
  if (!tree) return nullptr;
  script2::Script2Timeline* t = nullptr;
  if (v.kind() == script2::kKindClip) {
    Script2Object* o = static_cast<script2::ClipHandle*>(v.untaggedPointer())->resolve();
    // A clip handle may no longer resolve to an object, which counts as no display object.
    t = o ? o->getTimeline() : nullptr;
  } else if (v.kind() == script2::kKindString || v.kind() == script2::kKindName) {
    const std::string path = script2::toText(rt, v);
    t = script2::findTargetTimelineChecked(rt, record.timeline, path.c_str());
  }
  return t ? StageClipTree::node(tree->nodeOfTimeline(t)) : nullptr;
}

BitmapDataCore* getBitmapDataCoreFromValue(NativeCallRecord& record, const Script2Value& v, bool privateCopy) {
  BitmapDataCore* core = nullptr;
  // An object is judged by its peer alone; only other values are looked up as display nodes, whose
  // bitmap is then used.
  if (v.isObject()) {
    core = bitmap_natives::peerOf(script2::toObject(*record.rt, v));
  } else if (CoreDisplayObject* n = findDisplayObjectForValue(record, v)) {
    core = n->bitmapSource();
  }
  // Whether the pixels could be made is not returned, so callers that need them test the core
  // afterwards, as decodeSourceArguments does.
  if (core && privateCopy && core->isValid()) core->ensureOwnPixels();
  return core;
}

// Returns 0 or the code for script: -2 for no bitmap, -3 for one without valid pixels, -4 for an
// unreadable rectangle. *core is written only on success.
int32_t decodeSourceArguments(NativeCallRecord& record, const Script2Value* args, BitmapDataCore** core, SRECT* rect,
                              SPOINT* point) {
  BitmapDataCore* c = getBitmapDataCoreFromValue(record, args[0], true);
  if (!c) return -2;
  if (!c->isValid() || !c->pixels() || !c->pixels()->isValid()) return -3;
  if (!script2::toRectangle(*record.rt, args[1], rect)) return -4;
  // Unlike the rectangle, an unreadable point is no error: the source is placed at (0, 0).
  if (!script2::toPoint(*record.rt, args[2], point)) *point = SPOINT{0, 0};
  *core = c;
  return 0;
}

// Must run before script uses the class, since this registration is what connects its method
// numbers to bitmapDispatch.
void installScript2BitmapNatives() {
  script2::setFamilyDispatcher(kScript2BitmapDataClass, &bitmap_natives::bitmapDispatch);
}

}  // namespace tq
