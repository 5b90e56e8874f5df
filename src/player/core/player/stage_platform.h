// The stage's platform adapters, made by the host services: the stage
// adapter behind the Stage natives that concern the window (display state,
// full-screen source rectangle and size, orientation, render mode), the
// capabilities provider (printing, touch screen kind) and the mouse cursor
// adapter. The iOS player's and a worker player's adapters differ where the
// table below says so; both share the common behaviour.
//
//   operation                  common                  iOS            worker
//   supportsOrientationChange  the player's answer     true           false
//   displayState (get)         from the window host    common         common
//   displayState (set)         the checks below        common         an open native window first (3200)
//   fullScreenSourceRect (set) kept, 2880 px at most   version <= 16  common
//   deviceOrientation                                  window host    "default"
//   wmodeGPU / allowsFullScreen                        common         false
//
// Errors are answered as their numbers (0: none): 2007 null name, 2008 an
// unknown name, 2152 full screen not allowed, 3200 a closed window; the
// natives throw them.
//
// Seams: stage videos and stage 3D vectors (the stage video family and the
// 3D layer), the native window object (native windows), "hasPrinting" of the
// older engine's capabilities object (false until the script-2 glue).
#pragma once

#include <cstdint>
#include <string>

#include "geometry/geometry.h"
#include "player/core/player/host_services.h"

namespace tq {

class PlayerWindowHost;
class PrivilegeQuery;

// The full-screen permissions a player starts with.
struct FullScreenPermissions {
  bool allowsFullScreen = true;     // either permission flag
  bool interactiveOption = true;    // the interactive full-screen flag
  bool modal = false;               // a modal state defers full screen
};

class StagePlatformAdapter : public StageSupport {
 public:
  // The display state names and values.
  enum DisplayState { kNormal = 0, kFullScreen = 1, kFullScreenInteractive = 2 };
  static int displayStateValue(const char* name);  // -1 for none

  StagePlatformAdapter(CorePlayer* player, void* stage, void* toplevel, PlayerWindowHost* host,
                       FullScreenPermissions permissions = {});

  bool supportsOrientationChange() const override { return false; }
  const char* displayState() const;
  // `userInitiated`: the call comes from a user input event or privileged
  // content; `caller` is asked about the configuration's disable keys.
  virtual int setDisplayState(const char* name, bool userInitiated, const PrivilegeQuery* caller);
  // Null (false) when the rectangle is empty.
  bool fullScreenSourceRect(SRECT* pixels) const;
  // A null rectangle (or one whose right or bottom edge is before its left
  // or top) empties it. `movieVersion` is the calling content's.
  virtual void setFullScreenSourceRect(bool isNull, double x, double y, double width, double height,
                                       int movieVersion);
  // The stage view (pixels) over the content scale, by the aspect setting
  // (1 portrait, 2 landscape, 0 as measured, other 0).
  int32_t fullScreenWidth() const;
  int32_t fullScreenHeight() const;
  void setView(int32_t widthPixels, int32_t heightPixels, float contentScale, int32_t aspect) {
    viewWidth_ = widthPixels;
    viewHeight_ = heightPixels;
    contentScale_ = contentScale;
    aspect_ = aspect;
  }
  int32_t viewAspect() const { return aspect_; }
  virtual const char* deviceOrientation() const;
  virtual bool wmodeGPU() const;
  virtual bool allowsFullScreen() const;

  // The edges in pixels of a rectangle: each limited to +-1073741823 and
  // rounded to nearest, ties to even; empty for a null one or one that is
  // inverted.
  static SRECT rectangleToSRECT(bool isNull, double x, double y, double width, double height);

 protected:
  PlayerWindowHost* host() const { return host_; }
  FullScreenPermissions permissions_;

 private:
  void sizeOf(int32_t* w, int32_t* h) const;
  PlayerWindowHost* host_;
  SRECT source_;
  int32_t viewWidth_ = 0, viewHeight_ = 0;
  float contentScale_ = 1.0f;
  int32_t aspect_ = 0;
};

class IosStageAdapter final : public StagePlatformAdapter {
 public:
  using StagePlatformAdapter::StagePlatformAdapter;
  bool supportsOrientationChange() const override { return true; }
  void setFullScreenSourceRect(bool isNull, double x, double y, double width, double height,
                               int movieVersion) override;
  const char* deviceOrientation() const override;
};

class WorkerStageAdapter final : public StagePlatformAdapter {
 public:
  using StagePlatformAdapter::StagePlatformAdapter;
  int setDisplayState(const char* name, bool userInitiated, const PrivilegeQuery* caller) override;
  const char* deviceOrientation() const override { return "default"; }
  bool wmodeGPU() const override { return false; }
  bool allowsFullScreen() const override { return false; }
  // A worker has a native window only once one is opened for it.
  void setNativeWindowOpen(bool open) { nativeWindowOpen_ = open; }

 private:
  bool nativeWindowOpen_ = false;
};

// Capabilities: the touch screen kind 2 stylus, 1 finger, else none.
class CapabilitiesProvider final : public HostProduct {
 public:
  explicit CapabilitiesProvider(int touchscreenKind) : touchscreenKind_(touchscreenKind) {}
  bool hasPrinting() const { return false; }
  const char* touchscreenType() const;

 private:
  int touchscreenKind_;
};

// The mouse cursor of a player: 0 auto, 1 arrow, 2 button, 3 hand, 4 ibeam.
class MouseCursorAdapter final : public HostProduct {
 public:
  MouseCursorAdapter(PlayerWindowHost* host, bool supportsCursor) : host_(host), supported_(supportsCursor) {}
  bool supportsCursor() const { return supported_; }
  bool supportsNativeCursor() const { return false; }
  void registerCursor(const char*) {}
  void unregisterCursor(const char*) {}
  // Nothing without cursor support; else 2007 for null, 2008 for an
  // unknown name, 0 when set (the window host recomputes its cursor).
  int setCursor(const char* name);
  // Null when cursors are unsupported.
  const char* cursor() const;
  int32_t cursorNumber() const { return cursor_; }

 private:
  PlayerWindowHost* host_;
  bool supported_;
  int32_t cursor_ = 0;
};

}  // namespace tq
