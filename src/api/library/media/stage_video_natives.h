// StageVideo's native half: a video plane of the stage. The pictures of
// the attached NetStream (their planes, shared with the stream; 32-bit
// pixels for pictures with alpha) go to the stage's video underlay, which
// both stage passes draw under the 3D layer's picture and the display
// list, each converting the planes its own way; the viewport (stage pixels)
// is mapped through the view onto the window, the zoom and pan pick the
// part of the picture shown. The window host keeps the stage's planes
// (one object per plane it offers, made through `makeStageVideo`);
// `videosOf` hands them to script.
#pragma once

#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class CameraControl;
struct StageUnderlay;
class YuvPlanePicture;
}

namespace api::natives {

class StageVideoDisplay;
class StageCameraDisplay;

class StageVideoClass : public tq::ClassClosure {
 public:
  StageVideoClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // The stage's vector (fixed) of the window host's stage videos, after
  // the host brought them up to date: the cached vector when its length
  // still fits, else a new one (empty without a window host).
  tq::pc::ObjectHandle stageVideosOf(api::glint_display::Stage stage, tq::pc::ObjectHandle cached);
  // The same in a new vector.
  tq::pc::ObjectHandle videosOf(api::glint_display::Stage stage) { return stageVideosOf(stage, {}); }
};

// A new StageVideo object driving the stage's video underlay.
tq::ScriptObject* makeStageVideo(tq::Toplevel* toplevel);

class StageVideoObject : public EventDispatcherObject {
 public:
  StageVideoObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~StageVideoObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void attachNetStream(api::glint_net::NetStream stream);
  void attachCamera(tq::pc::Value camera);
  api::glint_geom::Rectangle get_viewPort();
  void set_viewPort(api::glint_geom::Rectangle rect);
  api::glint_geom::Point get_pan();
  void set_pan(api::glint_geom::Point point);
  api::glint_geom::Point get_zoom();
  void set_zoom(api::glint_geom::Point point);
  int32_t get_depth() { return depth_; }
  void set_depth(int32_t depth);
  int32_t get_videoWidth() { return videoWidth_; }
  int32_t get_videoHeight() { return videoHeight_; }
  tq::pc::ObjectHandle get_colorSpaces();

  // Made by the stage: this object drives the window's video underlay.
  void makePlane();
  // From the display: a picture of the attached stream (the stream's
  // step, no script runs here).
  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride, int32_t colorSpace);
  // The same as planes, converted by the stage that draws them.
  void showPlanes(std::shared_ptr<const tq::YuvPlanePicture> picture, int32_t colorSpace);
  // In the frame's script phase after a picture: the "renderState" event
  // for the first picture of a stream and for each change of colour space.
  void pictureArrived();
  // The platform player's render state of the attached stream (it draws
  // its pictures): "accelerated" or "unavailable", colour space
  // "Unknown", at the next frame's script phase.
  void platformRenderState(bool available);

 private:
  void detachSource();
  void queueStep();
  void pictureShown(int32_t width, int32_t height, int32_t colorSpace);
  // The underlay's place from the viewport, zoom, pan and picture size;
  // the stage is repainted when it moved or shows a new picture.
  void place(bool repaint);
  // The error of a refused viewport, pan or zoom (ArgumentError before
  // root version 13, RangeError from then on).
  [[noreturn]] void refuse(int32_t id);

  tq::GCMemberRC<tq::ScriptObject> source_;
  tq::GCMemberRC<tq::ScriptObject> colorSpaces_;
  std::shared_ptr<StageVideoDisplay> display_;
  // The attached camera, which draws through cameraDisplay_.
  tq::CameraControl* camera_ = nullptr;
  std::shared_ptr<StageCameraDisplay> cameraDisplay_;
  std::shared_ptr<tq::StageUnderlay> underlay_;  // null: not the stage's plane
  double viewPort_[4] = {0, 0, 0, 0};            // x, y, right, bottom
  double pan_[2] = {0, 0}, zoom_[2] = {1, 1};
  int32_t depth_ = 0;
  int32_t videoWidth_ = 0, videoHeight_ = 0;
  int32_t colorSpace_ = 0;
  int32_t reportedSpace_ = -1;  // the colour space last reported (-1: none yet for this stream)
  bool stepQueued_ = false;
  // The attached stream plays in the platform player, and its report not
  // told yet.
  bool platform_ = false, platformPending_ = false, platformAvailable_ = false;
};

}  // namespace api::natives
