// StageVideo natives: the stage's one video plane. Pictures of the attached
// NetStream are copied into the stage's video underlay and placed over the
// viewport mapped through the view; the "renderState" event follows the
// first picture of a stream and each change of its colour space.
#include "stage_video_natives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "api/library/display3d/Display3D.native.h"
#include "api/library/geom/Geom.native.h"
#include "api/library/media/camera_natives.h"
#include "api/library/net/NetStream.native.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "gc/collector/collector.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/gles/yuv_conversion.h"
#include "stage/render/stage_root.h"
#include "surface/window/player_window_host.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

namespace {

constexpr uint32_t kStageVideoClass = 613;
constexpr uint32_t kStageVideoEventClass = 346;
constexpr int32_t kInvalidParameter = 2004;
constexpr int32_t kOutOfBounds = 2006;
// The edge a rectangle marks "empty" with; a viewport may not touch it.
constexpr double kEmptyEdge = 134217727.0;

tq::PlayerScriptCore* stageVideoCore(tq::ScriptObject* o) { return static_cast<tq::PlayerScriptCore*>(o->core()); }

tq::PlayerStage* stageVideoStage(tq::ScriptObject* o) {
  tq::CorePlayer* player = stageVideoCore(o)->player();
  return player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
}

int32_t rootVersion(tq::ScriptObject* o) {
  tq::CorePlayer* player = stageVideoCore(o)->player();
  return player ? player->getRootMovieVersion() : 13;
}

class StageVideoStep final : public tq::PlayerScriptCore::FrameStep {
 public:
  StageVideoStep(tq::Collector* c, StageVideoObject* video, std::weak_ptr<StageVideoDisplay> display)
      : video_(c, video), display_(std::move(display)) {}
  void run() override;

 private:
  tq::GCRootRC<tq::ScriptObject> video_;
  std::weak_ptr<StageVideoDisplay> display_;
};

}  // namespace

// What a stream holds of its stage video: a weak pointer to this, cut when
// the plane lets go of the stream or is finalised.
class StageVideoDisplay final : public tq::NetStreamVideoSink {
 public:
  explicit StageVideoDisplay(StageVideoObject* owner) : owner_(owner) {}
  void cut() { owner_ = nullptr; }
  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride,
                   int32_t colorSpace) override {
    if (owner_ && !tq::Collector::isCondemned(owner_)) owner_->showPicture(width, height, pixels, stride, colorSpace);
  }
  bool takesPlanes() const override { return true; }
  void showPlanes(std::shared_ptr<const tq::YuvPlanePicture> picture, int32_t colorSpace) override {
    if (owner_ && !tq::Collector::isCondemned(owner_)) owner_->showPlanes(std::move(picture), colorSpace);
  }
  PlatformPlayed platformPlayed() const override { return PlatformPlayed::kStageVideo; }
  void platformRenderState(bool available) override {
    if (owner_ && !tq::Collector::isCondemned(owner_)) owner_->platformRenderState(available);
  }

 private:
  StageVideoObject* owner_;
};

// What a camera holds of its plane: the same weak pointer. The camera's
// rows come bottom-up in BGRA; the plane's picture is top-down ARGB.
class StageCameraDisplay final : public tq::CameraDisplay {
 public:
  explicit StageCameraDisplay(StageVideoObject* owner) : owner_(owner) {}
  void cut() { owner_ = nullptr; }
  bool exists() const override { return owner_ && !tq::Collector::isCondemned(owner_); }
  void drawFrame(const uint8_t* bottomUpBgra, int32_t width, int32_t height) override {
    if (!exists() || width <= 0 || height <= 0) return;
    tq::cameraPictureToArgb(bottomUpBgra, width, height, rows_);
    owner_->showPicture(width, height, rows_.data(), width, 0);
  }

 private:
  StageVideoObject* owner_;
  std::vector<uint32_t> rows_;
};

namespace {

void StageVideoStep::run() {
  // A picture of a stream the plane has let go of since tells nothing.
  if (display_.expired()) return;
  if (auto* v = static_cast<StageVideoObject*>(video_.get())) v->pictureArrived();
}

}  // namespace

tq::ScriptObject* makeStageVideo(tq::Toplevel* toplevel) {
  auto* core = static_cast<tq::PlayerScriptCore*>(toplevel->core());
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  tq::Atom made = core->apiClass(toplevel, kStageVideoClass)->construct(0, argv);
  auto* video = static_cast<StageVideoObject*>(tq::atomPointer(made));
  video->makePlane();
  return video;
}

tq::pc::ObjectHandle StageVideoClass::stageVideosOf(api::glint_display::Stage, tq::pc::ObjectHandle cached) {
  tq::Toplevel* t = toplevel();
  tq::PlayerScriptCore* core = stageVideoCore(this);
  tq::CorePlayer* player = core->player();
  tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr;
  // The window's planes, brought up to date (old content gets none).
  int32_t count = 0;
  if (host) {
    host->ensureStageVideo();
    count = host->stageVideoCount();
  }
  auto* result = static_cast<tq::VectorInstanceBase*>(cached.p);
  if (!result || result->length() != uint32_t(count)) {
    result = tq::newVectorOf(t, core->apiClass(t, kStageVideoClass), 0);
    for (int32_t i = 0; i < count; ++i) result->appendValue(tq::kNullObjectAtom);
    result->set_fixed(true);
  }
  for (int32_t i = 0; i < count; ++i) {
    tq::RcObjectBase* video = host->stageVideo(i);
    result->setUintProperty(uint32_t(i), video ? video->toAtom() : tq::kNullObjectAtom);
  }
  return tq::pc::handleOf<tq::pc::ObjectHandle>(result);
}

// A finalize slice may run after the core went: the camera's display is
// only cut (the camera lets a display that no longer exists go).
StageVideoObject::~StageVideoObject() {
  if (cameraDisplay_) cameraDisplay_->cut();
  if (display_) display_->cut();
  if (underlay_) underlay_->shown = false;
  source_ = nullptr;
  colorSpaces_ = nullptr;
}

bool StageVideoObject::gcTrace(tq::Collector* c, size_t cursor) {
  source_.trace(c);
  colorSpaces_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void StageVideoObject::makePlane() {
  tq::PlayerStage* stage = stageVideoStage(this);
  if (!stage) return;
  tq::StageRoot& root = stage->stage();
  if (!root.videoUnderlay) root.videoUnderlay = std::make_shared<tq::StageUnderlay>();
  underlay_ = root.videoUnderlay;
}

void StageVideoObject::detachSource() {
  tq::CameraHost* host = stageVideoCore(this) ? stageVideoCore(this)->cameraHost() : nullptr;
  if (camera_ && host && host->owns(camera_)) camera_->detachDisplay(cameraDisplay_.get());
  camera_ = nullptr;
  if (auto* old = dynamic_cast<NetStreamObject*>(source_.get())) old->detachVideo(display_.get());
  if (display_) display_->cut();
  display_.reset();
  source_ = nullptr;
  reportedSpace_ = -1;
  platform_ = platformPending_ = false;
  // A step queued for the old display runs nothing.
  stepQueued_ = false;
}

void StageVideoObject::attachNetStream(api::glint_net::NetStream stream) {
  if (stream.p && stream.p == source_.get() && display_) return;
  detachSource();
  // The last picture stays on the plane until another stream shows one.
  auto* ns = dynamic_cast<NetStreamObject*>(stream.p);
  if (!ns) return;
  source_ = stream.p;
  display_ = std::make_shared<StageVideoDisplay>(this);
  ns->attachVideo(display_);
}

void StageVideoObject::attachCamera(tq::pc::Value camera) {
  // Asked first, even to let a camera go: a refusal leaves the source.
  requireCameraPermission(this);
  detachSource();
  if (camera.isNullOrUndefined()) return;
  // A Camera of this player shows its next picture on the plane; anything
  // else is refused.
  auto* object = dynamic_cast<CameraObject*>(camera.isObject() ? camera.object() : nullptr);
  if (!object) toplevel()->throwArgumentError(kInvalidParameter);
  tq::CameraControl* next = object->camera();
  if (!next) return;
  if (!cameraDisplay_) cameraDisplay_ = std::make_shared<StageCameraDisplay>(this);
  camera_ = next;
  next->attachDisplay(cameraDisplay_);
}

void StageVideoObject::refuse(int32_t id) {
  if (rootVersion(this) < 13) toplevel()->throwArgumentError(id);
  toplevel()->throwRangeError(id);
}

api::glint_geom::Rectangle StageVideoObject::get_viewPort() {
  return tq::pc::handleOf<api::glint_geom::Rectangle>(tq::createRectangleFromEdges(
      toplevel(), tq::EdgeRect{viewPort_[0], viewPort_[1], viewPort_[2], viewPort_[3]}));
}

void StageVideoObject::set_viewPort(api::glint_geom::Rectangle rect) {
  tq::throwIfNull(this, rect.p, "rect");
  const double x = layoutDouble(rect.p, layout::kRectangleX), y = layoutDouble(rect.p, layout::kRectangleY),
               w = layoutDouble(rect.p, layout::kRectangleWidth), h = layoutDouble(rect.p, layout::kRectangleHeight);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) refuse(kInvalidParameter);
  const double right = x + w, bottom = y + h;
  if (rootVersion(this) <= 80 && (x < -8192 || x > 8191 || y < -8192 || y > 8191 || w > 8191 || h > 8191))
    refuse(kOutOfBounds);
  if (!std::isfinite(right) || !std::isfinite(bottom) || x == kEmptyEdge || y == kEmptyEdge ||
      right == kEmptyEdge || bottom == kEmptyEdge || right < x || bottom < y)
    refuse(kInvalidParameter);
  if (x == viewPort_[0] && y == viewPort_[1] && right == viewPort_[2] && bottom == viewPort_[3]) return;
  viewPort_[0] = x, viewPort_[1] = y, viewPort_[2] = right, viewPort_[3] = bottom;
  place(true);
}

api::glint_geom::Point StageVideoObject::get_pan() {
  return tq::pc::handleOf<api::glint_geom::Point>(tq::createPoint(toplevel(), {pan_[0], pan_[1]}));
}

api::glint_geom::Point StageVideoObject::get_zoom() {
  return tq::pc::handleOf<api::glint_geom::Point>(tq::createPoint(toplevel(), {zoom_[0], zoom_[1]}));
}

void StageVideoObject::set_pan(api::glint_geom::Point point) {
  tq::throwIfNull(this, point.p, "pan");
  const double x = layoutDouble(point.p, layout::kPointX), y = layoutDouble(point.p, layout::kPointY);
  if (!std::isfinite(x) || !std::isfinite(y)) refuse(kInvalidParameter);
  if (x < -1 || x > 1 || y < -1 || y > 1) refuse(kOutOfBounds);
  if (x == pan_[0] && y == pan_[1]) return;
  pan_[0] = x, pan_[1] = y;
  place(true);
}

void StageVideoObject::set_zoom(api::glint_geom::Point point) {
  tq::throwIfNull(this, point.p, "zoom");
  const double x = layoutDouble(point.p, layout::kPointX), y = layoutDouble(point.p, layout::kPointY);
  if (!std::isfinite(x) || !std::isfinite(y)) refuse(kInvalidParameter);
  if (x < 1 || x > 16 || y < 1 || y > 16) refuse(kOutOfBounds);
  if (x == zoom_[0] && y == zoom_[1]) return;
  zoom_[0] = x, zoom_[1] = y;
  place(true);
}

void StageVideoObject::set_depth(int32_t depth) {
  // One plane: the depth orders nothing yet, it is kept.
  depth_ = depth;
}

tq::pc::ObjectHandle StageVideoObject::get_colorSpaces() {
  // The same vector each time, refilled with what the stage converts now:
  // a GPU stage's matrices, none on a software stage (no presenter of the
  // platform's own draws here).
  tq::Toplevel* t = toplevel();
  if (!colorSpaces_.get())
    colorSpaces_ = tq::vectorClassOf(t)->newVector(t->builtinClass(tq::builtin_classes::kString), 0);
  auto* list = static_cast<tq::VectorInstanceBase*>(colorSpaces_.get());
  list->set_fixed(false);
  tq::PlayerStage* stage = stageVideoStage(this);
  const bool gpu = stage && stage->stage().hardwareRenderer();
  uint32_t count = 0;
  for (int32_t space; gpu && (space = tq::gles::YuvConversion::colorSpaceAt(int32_t(count))) >= 0; ++count) {
    tq::Atom name = core()->internStringUTF8(videoColorSpaceName(space))->toAtom();
    if (count < list->length())
      list->setUintProperty(count, name);
    else
      list->appendValue(name);
  }
  list->set_length(count);
  return tq::pc::handleOf<tq::pc::ObjectHandle>(list);
}

void StageVideoObject::place(bool repaint) {
  if (!underlay_) return;
  tq::PlayerStage* stage = stageVideoStage(this);
  if (!stage) return;
  tq::CorePlayer* player = stageVideoCore(this)->player();
  tq::PlayerTelemetrySpan span(player ? player->telemetry() : nullptr, ".rend.stagevideo");
  tq::StageRoot& root = stage->stage();
  tq::StageUnderlay& u = *underlay_;
  const bool wasShown = u.drawableAt(root.underlayDestination(u));
  tq::SRECT twipsRect{0, 0, 0, 0}, source{0, 0, 0, 0};
  const int32_t w = u.pictureWidth(), h = u.pictureHeight();
  if (w > 0 && h > 0 && viewPort_[2] > viewPort_[0] && viewPort_[3] > viewPort_[1]) {
    // The viewport in twips (bounded, so that the view's products stay
    // far from wrapping); the stage maps it through the view at each
    // paint, so the plane moves with the view.
    auto twips = [](double v) { return int32_t(std::clamp(std::nearbyint(v * 20), -268435455.0, 268435455.0)); };
    twipsRect = {twips(viewPort_[0]), twips(viewPort_[2]), twips(viewPort_[1]), twips(viewPort_[3])};
    // The part of the picture shown: the zoom's share of it, centred,
    // then moved by the pan through the margin left on each side.
    auto window = [](int32_t size, double zoom, double pan, int32_t& from, int32_t& to) {
      const int32_t shown = std::max(1, int32_t(double(size) / zoom));
      int32_t left = (size - shown) >> 1;
      left += int32_t(pan * double(left));
      from = left, to = left + shown;
    };
    window(w, zoom_[0], pan_[0], source.xmin, source.xmax);
    window(h, zoom_[1], pan_[1], source.ymin, source.ymax);
  }
  u.followsView = true;
  u.stageTwips = twipsRect;
  u.source = source;
  u.shown = u.hasPicture();
  if (repaint && (wasShown || u.drawableAt(root.underlayDestination(u)))) root.invalidateAll();
}

void StageVideoObject::showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride,
                                   int32_t colorSpace) {
  if (!underlay_ || width <= 0 || height <= 0 || !pixels) return;
  tq::BitmapImage& image = underlay_->image;
  if (!image.bits() || image.width() != width || image.height() != height) {
    // The picture of the earlier size is freed first (reset only clears
    // the fields).
    image.freeBits(true);
    image.reset(true);
    underlay_->shown = false;
    if (!image.create(tq::BitmapImage::kArgb32, width, height, nullptr, false, true)) return;
  }
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(image.bits() + size_t(y) * size_t(image.rowBytes()), pixels + int64_t(y) * stride, size_t(width) * 4);
  underlay_->picture.reset();
  // The image no longer holds the planes converted last.
  underlay_->sink.forget();
  pictureShown(width, height, colorSpace);
}

void StageVideoObject::showPlanes(std::shared_ptr<const tq::YuvPlanePicture> picture, int32_t colorSpace) {
  if (!underlay_ || !picture || !picture->planes().valid()) return;
  // The stage converts it where it draws it.
  const tq::YuvPlaneView p = picture->planes();
  underlay_->picture = std::move(picture);
  pictureShown(p.width, p.height, colorSpace);
}

void StageVideoObject::pictureShown(int32_t width, int32_t height, int32_t colorSpace) {
  videoWidth_ = width, videoHeight_ = height;
  colorSpace_ = colorSpace;
  place(true);
  if (!platform_ && colorSpace != reportedSpace_) queueStep();
}

void StageVideoObject::queueStep() {
  if (stepQueued_) return;
  stepQueued_ = true;
  tq::PlayerScriptCore* core = stageVideoCore(this);
  core->queueFrameStep(std::make_shared<StageVideoStep>(core->collector(), this, display_));
}

void StageVideoObject::platformRenderState(bool available) {
  platform_ = true;
  platformPending_ = true;
  platformAvailable_ = available;
  queueStep();
}

void StageVideoObject::pictureArrived() {
  stepQueued_ = false;
  tq::ScriptCore* c = core();
  if (platform_) {
    // The platform player draws what it decodes, in a colour space it
    // does not tell.
    if (!platformPending_) return;
    platformPending_ = false;
    if (!hasEventListener(c->internStringUTF8("renderState"))) return;
    tq::Atom argv[6] = {tq::kNullObjectAtom, c->internStringUTF8("renderState")->toAtom(), tq::kFalseAtom,
                        tq::kFalseAtom, c->internStringUTF8(videoRenderStatus(platformAvailable_ ? 2 : 0))->toAtom(),
                        c->internStringUTF8(videoColorSpaceName(5))->toAtom()};
    dispatchFromPlayer(kStageVideoEventClass, 5, argv);
    return;
  }
  if (colorSpace_ == reportedSpace_) return;
  // Pictures are decoded and converted in software, in the colour space
  // the stream found: reported for its first picture and each change.
  reportedSpace_ = colorSpace_;
  if (!hasEventListener(c->internStringUTF8("renderState"))) return;
  tq::Atom argv[6] = {tq::kNullObjectAtom, c->internStringUTF8("renderState")->toAtom(), tq::kFalseAtom,
                      tq::kFalseAtom, c->internStringUTF8(videoRenderStatus(1))->toAtom(),
                      c->internStringUTF8(videoColorSpaceName(colorSpace_))->toAtom()};
  dispatchFromPlayer(kStageVideoEventClass, 5, argv);
}

}  // namespace api::natives
