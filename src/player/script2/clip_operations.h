// Operations of script-2 clips over the stage: point and bounds mapping
// between a display object and its stage, script depths, depth swapping,
// hit tests and the first editable text of a subtree.
//
// Script depths are offset by 16384 from the display list's depths; the
// highest internal depth a script may use is 2130706428 (script depth
// 2130690044). Sums are taken in 64 bits, so a script depth near the int
// limit is refused instead of wrapping into the valid range.
//
// Attachment places a library symbol (by its export name) or an empty
// clip as a script-created child at a script depth, replacing what is
// there.
//
// An object off the stage (no stage root above it) maps through its
// ancestors alone; under a compatibility version below 9 (an application
// made for an older runtime) its points are not mapped at all.
//
// What this does not do yet: 3D roots and objects cached as surfaces map
// as plain 2D objects (their projection and surface matrices come with the
// 3D display code and cached surfaces). The argument conversions and the
// clip reference handed back to script are the movie-clip natives' (the
// older engine's display classes); they call these with converted values.
#pragma once

#include <cstdint>
#include <string>

#include "geometry/geometry.h"

namespace tq {

class CoreDisplayObject;
class CorePlayer;
class GCTraceableObject;
class PlayerStage;
class TimelineThread;

inline constexpr int32_t kScriptDepthOffset = 0x4000;

// The compatibility version the view and the point mapping follow: the
// newest (82), or the application descriptor's API version code when that
// is lower. Movies never lower it.
inline constexpr int32_t kNewestCompatibilityVersion = 82;
int32_t compatibilityVersion(const CorePlayer& player);
inline constexpr int32_t kMaxInternalDepth = 0x7EFFFFFC;  // 2130706428

// The internal depth of a script depth; false when it is out of range
// (above kMaxInternalDepth, or below -16384 unless `allowNegative`, which
// code of movies up to version 5 may use).
bool scriptToInternalDepth(int64_t scriptDepth, bool allowNegative, int32_t* internal);

class ClipOperations {
 public:
  explicit ClipOperations(PlayerStage& stage) : stage_(stage) {}

  // A point (twips) of the object's space in stage twips, or window
  // pixels when toWindow. A null object maps through the stage only.
  SPOINT localToGlobal(const CoreDisplayObject* object, SPOINT p, bool toWindow);
  // A stage point (twips, or window pixels when fromWindow) in the
  // object's space; a singular matrix on the way leaves it unchanged.
  FloatPoint globalToLocalFloat(const CoreDisplayObject* object, FloatPoint p, bool fromWindow);
  // The object's bounds in stage twips (empty with nothing to measure).
  SRECT stageBoundsOf(const CoreDisplayObject* object);

  // Places the symbol exported as `linkage` from the parent timeline's
  // movie (null: the movie's empty clip) as a child of its clip named `name` at
  // `scriptDepth`; what is there goes first. `callerVersion` is the
  // version of the running code (0: none); `governingVersion` decides
  // whether an imported symbol is followed (6 and later). Refused (null,
  // nothing changed): no name or parent clip, a depth out of range (a symbol
  // goes below -16384 only from code of version 5 and older), no such export, an
  // export that is no sprite, an empty-clip id taken by another kind.
  CoreDisplayObject* attachMovieClip(TimelineThread* parent, const std::string* linkage, const std::string* name,
                                     int64_t scriptDepth, GCTraceableObject* initObject, int callerVersion,
                                     int governingVersion);
  // Whether running code of `callerVersion` (0: none) gets the new clip
  // back from an attachment (version 5 and older code gets undefined).
  static bool attachmentAnswersClip(int callerVersion) { return callerVersion == 0 || callerVersion > 5; }

  // Exchanges the clip with what is at `scriptDepth` of its parent (or
  // moves it there); false when refused (a depth out of range, no parent).
  bool swapDepths(CoreDisplayObject* clip, int64_t scriptDepth);
  // Exchanges two siblings; false when they have other parents.
  bool swapWith(CoreDisplayObject* clip, CoreDisplayObject* other);

  // Whether the point (x, y in the root timeline's space, pixels) hits the
  // clip: its stage bounds, edges included, or with `shape` its drawn
  // content.
  bool hitTestPoint(CoreDisplayObject* clip, double x, double y, bool shape);
  // Whether the two clips' stage bounds meet (false for an empty receiver).
  bool hitTestClip(CoreDisplayObject* clip, CoreDisplayObject* target);

  // The object itself when it is editable text, else the first editable
  // text of its subtree in display order; null when none.
  static CoreDisplayObject* findFirstEditableText(CoreDisplayObject* object);

 private:
  // The object's matrices up to the stage's root; `onStage` says whether
  // the walk reached it.
  MATRIX matrixToStage(const CoreDisplayObject* object, bool* onStage = nullptr);
  // Whether an object off the stage keeps its points (older compatibility).
  bool olderRulesOffStage(bool onStage);
  PlayerStage& stage_;
};

}  // namespace tq
