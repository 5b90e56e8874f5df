// Video natives: construction on a video character of the running movie,
// the attached NetStream's pictures copied into a frame bitmap the node
// draws (the stage scales it onto the video's box, smoothed when the
// object's smoothing is on), the picture's size, clear and deblocking.
#include "video_natives.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "api/library/media/camera_natives.h"
#include "api/library/net/NetStream.native.h"
#include "surface/image/bitmap_size_rule.h"
#include "api/library/display/bitmap_data_natives.h"
#include "player/core/player/core_player.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

namespace {

constexpr int32_t kVideoSizeRefused = 2006;
constexpr uint32_t kVideoEventClass = 348;

tq::PlayerScriptCore* videoCoreOf(tq::Toplevel* toplevel) {
  return static_cast<tq::PlayerScriptCore*>(toplevel->core());
}


// A Video made by script stands on a video character of width x height
// pixels in the dictionary of the movie whose code runs, under 0xfff7.
// Under a root movie of version 10 or later each video gets its own (the
// entry leaves the dictionary as 0xfff3, kept alive for its nodes, so
// 0xfff7 is free for the next); before that an existing 0xfff7 video is
// shared. Null outside movie code or when the id holds something else.
constexpr uint16_t kScriptVideoCharacterId = 0xfff7;
constexpr uint16_t kTakenVideoCharacterId = 0xfff3;

const tq::CharacterDef* scriptMadeVideoCharacter(tq::Toplevel* toplevel, int32_t width, int32_t height) {
  tq::PlayerScriptCore* core = videoCoreOf(toplevel);
  auto* movie = dynamic_cast<tq::LoadedMovie*>(core->movieOfCode(tq::currentCodeContext(toplevel)));
  if (!movie) return nullptr;
  const bool ownCharacter = core->player() && core->player()->getRootMovieVersion() >= 10;
  if (tq::CharacterDef* old = movie->findCharacterById(kScriptVideoCharacterId))
    return !ownCharacter && old->kind == tq::kCharVideo ? old : nullptr;
  tq::CharacterDef* def = movie->defineCharacter(kScriptVideoCharacterId);
  if (!def) return nullptr;
  def->kind = tq::kCharVideo;
  def->bounds = tq::SRECT{0, int32_t(std::min<int64_t>(int64_t(width) * 20, 0x7ffffff0)), 0,
                          int32_t(std::min<int64_t>(int64_t(height) * 20, 0x7ffffff0))};
  def->edgeBounds = def->bounds;
  if (ownCharacter) {
    movie->freeCharacter(kScriptVideoCharacterId, false);
    def->id = kTakenVideoCharacterId;
  }
  return def;
}

// The Video's "renderState" after it first shows a stream's picture, and
// again when the pictures change size: sent in the frame's script phase, so
// no script runs inside the stream's own step. Pictures are decoded and
// converted in software. The codec text is given to no content here.
class VideoRenderStateStep final : public tq::PlayerScriptCore::FrameStep {
 public:
  VideoRenderStateStep(tq::Collector* c, VideoObject* video) : video_(c, video) {}
  void run() override {
    auto* v = static_cast<VideoObject*>(video_.get());
    tq::ScriptCore* core = v ? v->core() : nullptr;
    if (!core || !v->hasEventListener(core->internStringUTF8("renderState"))) return;
    tq::Atom argv[5] = {tq::kNullObjectAtom, core->internStringUTF8("renderState")->toAtom(), tq::kFalseAtom,
                        tq::kFalseAtom, core->internStringUTF8("software")->toAtom()};
    v->dispatchFromPlayer(kVideoEventClass, 4, argv);
  }

 private:
  tq::GCRootRC<tq::ScriptObject> video_;
};

}  // namespace

// What a stream holds of its Video: a weak pointer to this, which the
// video's state cuts when it goes. The state goes in a finalize slice: a
// Video already found dead before then is left alone.
class VideoDisplay final : public tq::NetStreamVideoSink {
 public:
  explicit VideoDisplay(VideoObject* owner) : owner_(owner) {}
  void cut() { owner_ = nullptr; }
  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride, int32_t) override {
    if (owner_ && !tq::Collector::isCondemned(owner_)) owner_->showPicture(width, height, pixels, stride);
  }

 private:
  VideoObject* owner_;
};

// What a camera holds of its Video: the same weak pointer. The camera's
// rows come bottom-up in BGRA; the video's picture is top-down ARGB.
class VideoCameraDisplay final : public tq::CameraDisplay {
 public:
  explicit VideoCameraDisplay(VideoObject* owner) : owner_(owner) {}
  void cut() { owner_ = nullptr; }
  bool exists() const override { return owner_ && !tq::Collector::isCondemned(owner_); }
  void drawFrame(const uint8_t* bottomUpBgra, int32_t width, int32_t height) override {
    if (!exists() || width <= 0 || height <= 0) return;
    tq::cameraPictureToArgb(bottomUpBgra, width, height, rows_);
    owner_->showPicture(width, height, rows_.data(), width);
  }

 private:
  VideoObject* owner_;
  std::vector<uint32_t> rows_;
};

struct VideoObject::VideoState final : tq::GCTraceableObject {
  // A finalize slice may run after the core went: the camera's display is
  // only cut (the camera lets a display that no longer exists go).
  ~VideoState() override {
    if (cameraDisplay) cameraDisplay->cut();
    if (display) display->cut();
    if (frame) frame->release(nullptr);
  }
  bool gcTrace(tq::Collector* c, size_t) override {
    source.trace(c);
    return false;
  }
  // The camera leaves off drawing into this video (when its host still
  // has it: a host that went took its cameras along). Only while the
  // video lives.
  void detachCamera() {
    if (camera && core && core->cameraHost() && core->cameraHost()->owns(camera))
      camera->detachDisplay(cameraDisplay.get());
    camera = nullptr;
  }
  // The attached stream (kept even when it cannot show anything).
  tq::GCMemberRC<tq::ScriptObject> source;
  // The attached camera, which draws through cameraDisplay.
  tq::CameraControl* camera = nullptr;
  std::shared_ptr<VideoCameraDisplay> cameraDisplay;
  tq::PlayerScriptCore* core = nullptr;
  std::shared_ptr<VideoDisplay> display;
  // The shown picture's pixels (null before the first and after clear).
  tq::BitmapDataCore* frame = nullptr;
  int32_t width = 0, height = 0;
  // Bits 1 to 3: the deblocking setting.
  uint8_t flags = 0;
  // The render state was reported for the attached stream, at this
  // picture size.
  bool renderReported = false;
  int32_t reportedWidth = 0, reportedHeight = 0;
};

VideoObject::VideoState* VideoObject::state() { return static_cast<VideoState*>(loaderState()); }

void VideoObject::ctor(int32_t width, int32_t height) {
  tq::Toplevel* top = toplevel();
  tq::PlayerScriptCore* core = videoCoreOf(top);
  tq::CorePlayer* player = core->player();
  if (!tq::isBitmapSizeAllowed(player ? player->getRootMovieVersion() : 13, width, height))
    top->throwRangeError(kVideoSizeRefused);
  tq::Collector* c = core->collector();
  if (!state()) setLoaderState(c, new (c, tq::kGCTracedObjectFlags) VideoState());
  tq::CoreDisplayObject* n = node();
  const tq::DisplayCharacterDef* placed = n ? n->character() : nullptr;
  if (width == 0 || height == 0) {
    // A video the timeline placed has its definition's size.
    if (placed && placed->kind == tq::DisplayCharacterDef::kVideo && !placed->bounds.isEmpty()) {
      width = placed->bounds.xmax / 20;
      height = placed->bounds.ymax / 20;
    } else {
      width = 320;
      height = 240;
    }
  }
  state()->width = width;
  state()->height = height;
  if (!n || (placed && placed->kind == tq::DisplayCharacterDef::kVideo)) return;
  tq::PlayerStage* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  const tq::CharacterDef* def = scriptMadeVideoCharacter(top, width, height);
  if (const tq::DisplayCharacterDef* mapped = def && stage ? stage->ops().definitionOf(def) : nullptr) {
    n->setCharacter(mapped);
    n->ownPictureChanged();
  }
}

int32_t VideoObject::get_deblocking() {
  VideoState* s = state();
  return s ? (s->flags >> 1) & 7 : 0;
}

void VideoObject::set_deblocking(int32_t value) {
  if (VideoState* s = state()) s->flags = uint8_t((s->flags & ~0x0e) | (std::clamp(value, 0, 7) << 1));
}

int32_t VideoObject::get_videoWidth() {
  VideoState* s = state();
  return s && s->frame ? s->frame->width() : 0;
}

int32_t VideoObject::get_videoHeight() {
  VideoState* s = state();
  return s && s->frame ? s->frame->height() : 0;
}

void VideoObject::clear() {
  VideoState* s = state();
  if (!s || !s->frame) return;
  if (tq::CoreDisplayObject* n = node()) n->setBitmapSource(nullptr);
  s->frame->release(nullptr);
  s->frame = nullptr;
}

void VideoObject::attachNetStream(api::glint_net::NetStream stream) {
  VideoState* s = state();
  if (!s) return;
  tq::ScriptObject* next = stream.p;
  if (next == s->source.get()) return;
  s->detachCamera();
  // The previous stream shows on nothing from now on (unless another
  // display took it meanwhile).
  if (auto* old = dynamic_cast<NetStreamObject*>(s->source.get())) old->detachVideo(s->display.get());
  s->source = next;
  s->renderReported = false;
  auto* ns = dynamic_cast<NetStreamObject*>(next);
  if (!ns) return;
  if (!s->display) s->display = std::make_shared<VideoDisplay>(this);
  ns->attachVideo(s->display);
}

void VideoObject::attachCamera(tq::pc::Value theCamera) {
  // Asked first, even to let a camera go.
  requireCameraPermission(this);
  VideoState* s = state();
  if (!s) return;
  auto* object = dynamic_cast<CameraObject*>(theCamera.isObject() ? theCamera.object() : nullptr);
  tq::CameraControl* next = object ? object->camera() : nullptr;
  if (next && next == s->camera) return;
  s->detachCamera();
  // A camera replaces the stream (its last picture stays until the
  // camera's first).
  if (auto* old = dynamic_cast<NetStreamObject*>(s->source.get())) old->detachVideo(s->display.get());
  s->source = nullptr;
  s->renderReported = false;
  if (!next) return;
  if (!s->cameraDisplay) s->cameraDisplay = std::make_shared<VideoCameraDisplay>(this);
  s->core = videoCoreOf(toplevel());
  s->camera = next;
  next->attachDisplay(s->cameraDisplay);
}

void VideoObject::showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride) {
  VideoState* s = state();
  if (!s || width <= 0 || height <= 0) return;
  tq::CoreDisplayObject* n = node();
  if (!s->frame || s->frame->width() != width || s->frame->height() != height) {
    tq::BitmapDataCore* made = tq::BitmapDataCore::createWithSize(BitmapDataObject::hostFor(toplevel()), width, height,
                                                                  false, 0xff000000u, false);
    if (!made->isValid()) {
      made->release(nullptr);
      return;
    }
    if (n) n->setBitmapSource(nullptr);
    if (s->frame) s->frame->release(nullptr);
    s->frame = made;
  }
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(s->frame->row(y), pixels + int64_t(y) * stride, size_t(width) * 4);
  s->frame->markChanged(tq::SRECT{0, width, 0, height}, true);
  if (n) {
    n->setBitmapSource(s->frame);
    n->ownPictureChanged();
  }
  if (!s->renderReported || width != s->reportedWidth || height != s->reportedHeight) {
    s->renderReported = true;
    s->reportedWidth = width;
    s->reportedHeight = height;
    tq::PlayerScriptCore* core = videoCoreOf(toplevel());
    core->queueFrameStep(std::make_shared<VideoRenderStateStep>(core->collector(), this));
  }
}

}  // namespace api::natives
