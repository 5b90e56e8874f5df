// StageView: how the main stage shows the movie in its window, and the
// zoom commands the remote debugger drives. The shown rectangle is the
// full-screen source rectangle (in full screen, when one is set), else the
// zoom rectangle (when set and the view is not at actual size), else the
// movie's frame; the stage's screen lays it out over the client area.
//
// Zooming works in movie twips, in 64 bits: a zoom rectangle never covers
// fewer twips than the window has pixels (the zoom stops at 20 times), is
// pushed back inside the movie rather than cut at an edge, and a zoom that
// covers the whole movie (or nothing of it) resets the view. The factor of
// zoomBy is 16.16 fixed point (0x8000 halves the size: zooms in); sizes are
// clamped to the twip range, so a large movie and factor cannot wrap.
//
// The script-visible stage size follows the window at actual size (or
// under a compatibility version below 9: an application descriptor made
// for an older runtime), in points; otherwise it is the movie's
// frame in pixels. A change of the window-following size broadcasts
// "onResize" to the "Stage" listeners of the script-2 contexts and
// dispatches "resize" to the script-3 stage (CorePlayer::onStageResize).
//
// Each recomputed stage size takes a shown focus rectangle again from its
// object. Each layout sends the client area to an active profiler as
// ".player.view.resize" (a ".rect" record in pixels).
//
// The render hints go to the stage with each layout: hint A clears bitmap
// smoothing, hint B allows high-quality downscaling, on either renderer.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

class CorePlayer;
class PlayerStage;

class StageView {
 public:
  StageView(CorePlayer& player, PlayerStage& stage) : player_(player), stage_(stage) {}

  // Recomputes the view after a size, quality or zoom change (kind 1 after
  // entering full screen, 2 otherwise).
  void resizePlayerView(int kind);
  // Recomputes the script-visible stage size; "onResize" when it changed.
  void updateStageSize(int kind);
  // Zooms the current view by `factor` (16.16) around a window point in
  // pixels, or around the view's centre for null.
  void zoomBy(int32_t factor, const SPOINT* windowPoint);
  // Shows a rectangle of the given size (twips) centred on (cx, cy).
  void zoomToRect(int64_t width, int64_t height, int64_t cx, int64_t cy);
  // Back to the whole movie.
  void resetZoom();
  // One twip of the movie per twip of the window.
  void viewActualSize();
  // Stored with a width or height of 2880 pixels or more cut to 2880; in full
  // screen a change lays the view out again.
  void setFullScreenSourceRect(const SRECT& twips);

  const SRECT& zoomRect() const { return zoom_; }
  // The scale mode bits of the stage's view flags (3: actual size).
  int32_t viewMode() const;
  int32_t stageWidth() const { return stageWidth_; }
  int32_t stageHeight() const { return stageHeight_; }
  // Render hints: A asks for unsmoothed bitmaps, B for the best downscaling.
  bool hintA() const { return hintA_; }
  bool hintB() const { return hintB_; }
  const SRECT& fullScreenSourceRect() const { return fullScreenSource_; }
  // "onResize" broadcasts sent so far.
  int resizeNotifications() const { return resizeNotifications_; }
  // Whether a zoom rectangle is set.
  bool zoomed() const { return !zoom_.isEmpty(); }

  // At actual size the client area itself becomes the zoom rectangle
  // instead of switching the view mode.
  bool actualSizeAsZoom = false;
  // Whether the stage shows its full context menu (the script-2 Stage's
  // menuShown).
  bool menuShown = true;

 private:
  // The client area in pixels; false without one.
  bool clientRect(SRECT* pixels) const;
  bool inactive() const;
  SRECT movieRect() const;
  void setViewMode(int32_t mode);

  CorePlayer& player_;
  PlayerStage& stage_;
  SRECT zoom_;
  SRECT fullScreenSource_;
  int32_t stageWidth_ = 0, stageHeight_ = 0;
  bool hintA_ = false, hintB_ = false;
  int resizeNotifications_ = 0;
};

}  // namespace tq
