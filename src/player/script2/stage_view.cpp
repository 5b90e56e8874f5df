#include "player/script2/stage_view.h"

#include <algorithm>

#include "player/core/player/core_player.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_focus.h"
#include "player/display/input/stage_screen.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/clip_operations.h"
#include "player/movie/timeline/loaded_movie.h"
#include "surface/window/player_window_host.h"
#include "player/core/runtime/telemetry_span.h"
#include "stage/render/stage_root.h"

namespace tq {

namespace {

constexpr int32_t kModeMask = 0xF;
constexpr int32_t kActualSize = 3;
// A profiler sees each layout with the client area it filled, in pixels.
const char* const kRectMembers[] = {"xmin", "xmax", "ymin", "ymax"};
const TelemetryRecordClass kRectClass{".rect", kRectMembers, 4};

// The largest extent a twip rectangle may have: its edges stay below the
// empty marker.
constexpr int64_t kMaxTwipExtent = SRECT::kEmpty - 1;

int64_t clampExtent(int64_t v) { return std::clamp<int64_t>(v, 0, kMaxTwipExtent); }

// One axis of a rectangle moved inside [lo, hi] keeping its size where it
// fits, its low edge then cut to lo.
void pushInside(int64_t& min, int64_t& max, int64_t lo, int64_t hi) {
  if (min < lo) {
    max += lo - min;
    min = lo;
  }
  if (max > hi) {
    min -= max - hi;
    max = hi;
  }
  min = std::max(min, lo);
}

}  // namespace

int32_t StageView::viewMode() const { return stage_.screen().viewFlags() & kModeMask; }

void StageView::setViewMode(int32_t mode) {
  StageScreen& screen = stage_.screen();
  screen.setViewFlags((screen.viewFlags() & ~kModeMask) | mode);
}

bool StageView::clientRect(SRECT* pixels) const {
  int32_t w = 0, h = 0;
  if (!stage_.screen().clientArea(&w, &h)) return false;
  *pixels = SRECT{0, w, 0, h};
  return true;
}

bool StageView::inactive() const { return !player_.windowHost() || player_.isStopping(); }

SRECT StageView::movieRect() const {
  LoadedMovie* root = player_.rootTimeline();
  return root && root->frameHeaderRead() ? root->frameRect() : SRECT{0, 0, 0, 0};
}

void StageView::resizePlayerView(int kind) {
  updateStageSize(kind);
  PlayerWindowHost* host = player_.windowHost();
  SRECT client;
  if (!host || !clientRect(&client)) return;
  const LoadedMovie* root = player_.rootTimeline();
  if (player_.getRootMovieVersion() > 7) {
    hintB_ = player_.qualityBest();
    hintA_ = player_.qualityLevel() == 0;
  } else {
    hintA_ = root && root->frameCount() >= 2 && !player_.qualityBest();
    hintB_ = false;
  }
  // The stage's renderer reads them when the view is laid out below (and at
  // each later layout): A turns bitmap smoothing off, B allows the
  // high-quality downscaling of smoothed bitmaps.
  StageRoot& stage = stage_.stage();
  stage.noSmoothing = hintA_;
  stage.quality4 = hintB_;
  SRECT shown;  // empty: the movie's frame
  if (host->isFullScreen() && !fullScreenSource_.isEmpty())
    shown = fullScreenSource_;
  else if (!zoom_.isEmpty() && viewMode() != kActualSize)
    shown = zoom_;
  stage_.screen().showArea(shown);
  // The host redraws the whole window.
  stage_.stage().invalidateAll();
  PlayerTelemetryOutlet* telemetry = player_.telemetry();
  if (telemetry && telemetry->active()) {
    const TelemetryRecordField fields[4] = {
        TelemetryRecordField::ofInt(client.xmin), TelemetryRecordField::ofInt(client.xmax),
        TelemetryRecordField::ofInt(client.ymin), TelemetryRecordField::ofInt(client.ymax)};
    telemetry->recordMetric(".player.view.resize", kRectClass, fields);
  }
}

void StageView::updateStageSize(int /*kind*/) {
  PlayerWindowHost* host = player_.windowHost();
  if (!host) return;
  if (compatibilityVersion(player_) < 9 || viewMode() == kActualSize) {
    SRECT client;
    if (!clientRect(&client)) return;
    double w = client.xmax - client.xmin, h = client.ymax - client.ymin;
    const float scale = stage_.stage().contentScale;
    if ((!host->isFullScreen() || fullScreenSource_.isEmpty()) && scale > 0) {
      w /= scale;
      h /= scale;
    }
    const int32_t width = int32_t(w), height = int32_t(h);
    // A shown focus rectangle is taken again from its object whatever the
    // size did: the layout may have followed a move nothing reported.
    if ((stageWidth_ != 0 || stageHeight_ != 0) && width == stageWidth_ && height == stageHeight_) {
      stage_.controls().focus().refreshFocusRect();
      return;
    }
    stageWidth_ = width;
    stageHeight_ = height;
    stage_.controls().focus().refreshFocusRect();
    ++resizeNotifications_;
    player_.broadcastToGlobalObject("Stage", "onResize", nullptr, 0, false, true);
    // The script-3 stage hears "resize" too.
    player_.onStageResize(stage_.stage().rootObject());
    return;
  }
  const SRECT movie = movieRect();
  stageWidth_ = int32_t((int64_t(movie.xmax) - movie.xmin) / 20);
  stageHeight_ = int32_t((int64_t(movie.ymax) - movie.ymin) / 20);
  stage_.controls().focus().refreshFocusRect();
}

void StageView::zoomBy(int32_t factor, const SPOINT* windowPoint) {
  SRECT client;
  if (inactive() || !clientRect(&client)) return;
  MATRIX raster, inverse;
  stage_.stage().rasterMatrix(raster);
  MATRIX::invert(raster, inverse, raster.form());
  zoom_ = inverse.transformRect(client);
  int64_t cx = (int64_t(zoom_.xmin) + zoom_.xmax) / 2, cy = (int64_t(zoom_.ymin) + zoom_.ymax) / 2;
  if (windowPoint) {
    const SPOINT p = inverse.transformPoint(*windowPoint);
    cx = p.x;
    cy = p.y;
  }
  // 64-bit products: a large movie times a large factor must not wrap.
  const int64_t width = clampExtent((clampExtent(int64_t(zoom_.xmax) - zoom_.xmin) * factor + 0x8000) >> 16);
  const int64_t height = clampExtent((clampExtent(int64_t(zoom_.ymax) - zoom_.ymin) * factor + 0x8000) >> 16);
  zoomToRect(width, height, cx, cy);
}

void StageView::zoomToRect(int64_t width, int64_t height, int64_t cx, int64_t cy) {
  SRECT client;
  if (inactive() || !clientRect(&client)) return;
  if (viewMode() == kActualSize) setViewMode(0);
  // A twip never covers more than a window pixel.
  width = std::max<int64_t>(clampExtent(width), client.xmax - client.xmin);
  height = std::max<int64_t>(clampExtent(height), client.ymax - client.ymin);
  int64_t xmin = cx - width / 2, xmax = cx + width / 2;
  int64_t ymin = cy - height / 2, ymax = cy + height / 2;
  const SRECT movie = movieRect();
  // Pushed inside the movie, then cut to it.
  pushInside(xmin, xmax, movie.xmin, movie.xmax);
  pushInside(ymin, ymax, movie.ymin, movie.ymax);
  const bool empty = xmin >= xmax || ymin >= ymax;
  const bool whole = width >= int64_t(movie.xmax) - movie.xmin && height >= int64_t(movie.ymax) - movie.ymin;
  if (empty || whole) {
    resetZoom();
    return;
  }
  zoom_ = SRECT{int32_t(xmin), int32_t(xmax), int32_t(ymin), int32_t(ymax)};
  resizePlayerView(2);
}

void StageView::resetZoom() {
  if (player_.isStopping()) return;
  if (viewMode() == kActualSize) setViewMode(0);
  zoom_.clear();
  resizePlayerView(2);
}

void StageView::viewActualSize() {
  SRECT client;
  if (inactive()) return;
  if (actualSizeAsZoom) {
    if (!clientRect(&client)) return;
    zoom_ = SRECT{0, int32_t(clampExtent(int64_t(client.xmax) * 20)), 0, int32_t(clampExtent(int64_t(client.ymax) * 20))};
  } else {
    zoom_.clear();
    setViewMode(kActualSize);
  }
  resizePlayerView(2);
}

void StageView::setFullScreenSourceRect(const SRECT& twips) {
  // The cut is 2880 pixels of the movie (the rectangle is in twips).
  constexpr int64_t kLongestSide = 2880 * 20;
  SRECT r = twips;
  if (!r.isEmpty()) {
    if (int64_t(r.xmax) - r.xmin >= kLongestSide) r.xmax = int32_t(r.xmin + kLongestSide);
    if (int64_t(r.ymax) - r.ymin >= kLongestSide) r.ymax = int32_t(r.ymin + kLongestSide);
  }
  if (r == fullScreenSource_) return;
  fullScreenSource_ = r;
  PlayerWindowHost* host = player_.windowHost();
  if (host && host->isFullScreen()) resizePlayerView(2);
}

}  // namespace tq
