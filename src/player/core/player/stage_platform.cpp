/*
 * Turns script requests about full screen, its source rectangle and the mouse cursor into changes
 * on the window host, and answers the matching reads. A display state request passes a chain of
 * checks and then goes to the host's window; the state is not kept here, so a later read asks the
 * host again. The source rectangle, by contrast, is converted to whole pixels and stored in the
 * adapter. The full-screen size is computed on demand from the stored view numbers, or from the
 * window when there are none. The iOS and worker variants put a condition of their own in front of
 * the shared setters.
 */
#include "player/core/player/stage_platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/numeric/double_to_int.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "surface/window/player_window_host.h"

namespace tq {

namespace {

constexpr int32_t kMaxSourcePixels = 2880;
// This is 2^30 - 1, so the distance between two limited edges is at most 2147483646 and still fits
// an int32_t.
constexpr double kEdgeLimit = 1073741823.0;

int32_t edge(double v) {
  // NaN counts as 0; the rest is limited, then rounded to nearest, ties to even.
  if (!(v == v)) return 0;
  // The clamp comes first so that infinities and huge values are finite before rounding. In the
  // default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return numeric::saturatingDoubleToInt32(std::nearbyint(std::clamp(v, -kEdgeLimit, kEdgeLimit)));
}

}  // namespace

// The match is exact and case-sensitive. Failure is -1 because 0 is already taken by "normal".
int StagePlatformAdapter::displayStateValue(const char* name) {
  if (!name) return -1;
  if (!std::strcmp(name, "fullScreen")) return kFullScreen;
  if (!std::strcmp(name, "fullScreenInteractive")) return kFullScreenInteractive;
  if (!std::strcmp(name, "normal")) return kNormal;
  return -1;
}

StagePlatformAdapter::StagePlatformAdapter(CorePlayer* player, void* stage, void* toplevel,
                                           PlayerWindowHost* host, FullScreenPermissions permissions)
    : StageSupport(player, stage, toplevel), permissions_(permissions), host_(host) {
  // Until a rectangle is set, `fullScreenSourceRect` must answer false, which relies on this
  // starting out empty.
  source_.clear();
}

const char* StagePlatformAdapter::displayState() const {
  if (!host_ || !host_->isFullScreen()) return "normal";
  return host_->isFullScreenInteractive() ? "fullScreenInteractive" : "fullScreen";
}

// The order of the checks decides which error a caller sees: name errors come before permission
// errors, so an unknown name answers 2008 even in a modal state. The modal check comes before the
// state is looked at, so it refuses "normal" too.
int StagePlatformAdapter::setDisplayState(const char* name, bool userInitiated, const PrivilegeQuery* caller) {
  if (!name) return 2007;
  const int state = displayStateValue(name);
  if (state < 0) return 2008;
  if (permissions_.modal) return 2152;
  CoreGlobals* globals = player() ? player()->globals() : nullptr;
  // The two full-screen states have separate permissions: the interactive one does not consult
  // `allowsFullScreen`. Without globals only the adapter's own flags count.
  if (state == kFullScreenInteractive &&
      (!permissions_.interactiveOption || (globals && globals->isFullScreenInteractiveDisabled(caller))))
    return 2152;
  if (state == kFullScreen && (!permissions_.allowsFullScreen || (globals && globals->isFullScreenDisabled(caller))))
    return 2152;
  // Full screen only from a user's own input (or privileged content).
  if (state != kNormal && !userInitiated) return 2152;
  // With no host or window, a request that passed the checks changes nothing and still answers 0.
  if (host_ && host_->window()) host_->window()->setFullScreen(state != kNormal, state == kFullScreenInteractive);
  return 0;
}

SRECT StagePlatformAdapter::rectangleToSRECT(bool isNull, double x, double y, double width, double height) {
  SRECT r;
  r.clear();
  if (isNull) return r;
  // The right and bottom edges are rounded from the sums, not from a rounded size, so the pixel
  // width can differ from `width`: x 0.5 and width 1 give edges 0 and 2.
  const int32_t left = edge(x), top = edge(y), right = edge(x + width), bottom = edge(y + height);
  if (right < left || bottom < top) return r;
  return SRECT{left, right, top, bottom};
}

void StagePlatformAdapter::setFullScreenSourceRect(bool isNull, double x, double y, double width, double height,
                                                   int) {
  SRECT r = rectangleToSRECT(isNull, x, y, width, height);
  if (!r.isEmpty()) {
    // Cutting moves only the far edges, so the top left corner stays: x 100 with width 4000
    // becomes 100 to 2980.
    r.xmax = int32_t(std::min<int64_t>(r.xmax, int64_t(r.xmin) + kMaxSourcePixels));
    r.ymax = int32_t(std::min<int64_t>(r.ymax, int64_t(r.ymin) + kMaxSourcePixels));
  }
  // An empty result is stored as well, which is how a null or inverted rectangle removes an
  // earlier one.
  source_ = r;
}

bool StagePlatformAdapter::fullScreenSourceRect(SRECT* pixels) const {
  // On false `*pixels` is left untouched, so callers must check the result before reading it.
  if (source_.isEmpty()) return false;
  *pixels = source_;
  return true;
}

void StagePlatformAdapter::sizeOf(int32_t* w, int32_t* h) const {
  int32_t vw = viewWidth_, vh = viewHeight_;
  // The window is measured only while both stored sizes are 0; a single 0 counts as a real
  // measurement.
  if (vw == 0 && vh == 0 && host_ && host_->window()) {
    const SRECT v = host_->window()->viewRect();
    if (!v.isEmpty()) {
      vw = v.xmax - v.xmin;
      vh = v.ymax - v.ymin;
    }
  }
  // A scale of zero, below zero or NaN fails the comparison and becomes 1, which keeps the
  // divisions below defined.
  const float scale = contentScale_ > 0 ? contentScale_ : 1.0f;
  const int32_t mw = numeric::saturatingDoubleToInt32(std::nearbyint(vw / scale));
  const int32_t mh = numeric::saturatingDoubleToInt32(std::nearbyint(vh / scale));
  // A view of 750 by 1334 pixels at scale 2 measures 375 by 667; aspect 1 keeps that, and aspect 2
  // swaps it to 667 by 375.
  switch (aspect_) {
    case 0: *w = mw; *h = mh; break;
    case 1: *w = std::min(mw, mh); *h = std::max(mw, mh); break;
    case 2: *w = std::max(mw, mh); *h = std::min(mw, mh); break;
    default: *w = *h = 0; break;
  }
}

int32_t StagePlatformAdapter::fullScreenWidth() const {
  int32_t w, h;
  sizeOf(&w, &h);
  return w;
}

int32_t StagePlatformAdapter::fullScreenHeight() const {
  int32_t w, h;
  sizeOf(&w, &h);
  return h;
}

const char* StagePlatformAdapter::deviceOrientation() const {
  const char* o = host_ ? host_->deviceOrientation() : nullptr;
  return o ? o : "default";
}

bool StagePlatformAdapter::wmodeGPU() const { return host_ && host_->getRenderMode() == 2; }

bool StagePlatformAdapter::allowsFullScreen() const {
  // Asked without a calling context: trusted content's exemption plays no part.
  CoreGlobals* globals = player() ? player()->globals() : nullptr;
  return permissions_.allowsFullScreen && !(globals && globals->isFullScreenDisabled(nullptr));
}

void IosStageAdapter::setFullScreenSourceRect(bool isNull, double x, double y, double width, double height,
                                              int movieVersion) {
  // Newer content's call is ignored without an error, and a rectangle stored earlier stays in
  // force.
  if (movieVersion > 16) return;
  StagePlatformAdapter::setFullScreenSourceRect(isNull, x, y, width, height, movieVersion);
}

const char* IosStageAdapter::deviceOrientation() const { return StagePlatformAdapter::deviceOrientation(); }

int WorkerStageAdapter::setDisplayState(const char* name, bool userInitiated, const PrivilegeQuery* caller) {
  // This comes before the name checks, so even a null name answers 3200 while no window is open.
  if (!nativeWindowOpen_) return 3200;
  return StagePlatformAdapter::setDisplayState(name, userInitiated, caller);
}

const char* CapabilitiesProvider::touchscreenType() const {
  switch (touchscreenKind_) {
    case 2: return "stylus";
    case 1: return "finger";
    default: return "none";
  }
}

int MouseCursorAdapter::setCursor(const char* name) {
  if (!supported_) return 0;
  if (!name) return 2007;
  // The position in this table is the cursor number that gets stored, so its order must match the
  // table in `cursor`.
  static const char* const kNames[] = {"auto", "arrow", "button", "hand", "ibeam"};
  for (int32_t i = 0; i < 5; ++i) {
    if (!std::strcmp(name, kNames[i])) {
      cursor_ = i;
      if (host_) host_->computeCursor();
      return 0;
    }
  }
  return 2008;
}

const char* MouseCursorAdapter::cursor() const {
  if (!supported_) return nullptr;
  static const char* const kNames[] = {"auto", "arrow", "button", "hand", "ibeam"};
  return kNames[cursor_ >= 0 && cursor_ <= 4 ? cursor_ : 0];
}

}  // namespace tq
