/*
 * Gives script one stable control object per player camera and forwards its calls to the shared
 * device core behind that camera. Lookups go through the camera list, and a control is made the
 * first time a camera is answered. Each control owns its displays and event sink, while the camera
 * holds only plain pointers to them, so links are cut before owners let go. Calls into the core
 * take its recursive lock. The frame step first drops dead displays, then services the list.
 */
#include "media/camera/camera_host.h"

#include <algorithm>

#include "gc/collector/gc_object.h"
#include "media/camera/device_cameras.h"
#include "script2/objects/object.h"
#include "standin/host/host_clock.h"

namespace tq::media {

namespace {

// Whole milliseconds with the fraction dropped: 1999 microseconds give 1.
uint64_t hostMillisecondsNow() { return uint64_t(standin::host::hostClock().nowMicros() / 1000); }

// Built afresh on each call; the core pointers are borrowed from the device cameras.
std::vector<CameraDevice> hostDevices() {
  std::vector<CameraDevice> out;
  for (DeviceCamera* c : deviceCameras()) out.push_back({c->core.get(), c->platform->device().localizedName()});
  return out;
}

}  // namespace

// The script-facing side of one PlayerCamera. The camera pointer is borrowed from the host's list,
// so a control must be destroyed before that list; its destructor still calls the camera.
class PlayerCameraHost::Control final : public tq::CameraControl {
 public:
  explicit Control(PlayerCamera* camera) : camera_(camera) {}
  // The camera outlives this control in the host's teardown: its displays
  // let go now, while they are still held here.
  ~Control() override { camera_->forgetDisplays(); }
  PlayerCamera* camera() const { return camera_; }

  std::string indexName() override { return camera_->core()->name(); }
  std::string displayName() override {
    // The device is matched by core address, not by name. A device that has gone, or one with an
    // empty name, gets the fallback text.
    for (const CameraDevice& d : hostDevices())
      if (d.core == camera_->core()) return d.displayName.empty() ? "Default Camera" : d.displayName;
    return "Default Camera";
  }
  State state() override {
    CoreCamera* core = camera_->core();
    // One lock spans all the reads, so a mode change cannot mix an old width with a new height.
    std::lock_guard<std::recursive_mutex> guard(core->lock());
    State s;
    s.width = core->width();
    s.height = core->height();
    s.fps = core->fps();
    s.currentFps = core->currentFps();
    s.bandwidth = core->settings().bandwidth;
    s.quality = core->settings().quality;
    s.keyFrameInterval = core->settings().keyFrameInterval;
    s.motionLevel = core->settings().motionLevel;
    s.motionTimeout = core->settings().motionTimeout;
    s.loopback = core->loopback();
    s.activityLevel = camera_->activityLevel();
    return s;
  }
  void setMode(int32_t width, int32_t height, double fps, bool favorArea) override {
    std::lock_guard<std::recursive_mutex> guard(camera_->core()->lock());
    camera_->core()->setMode(width, height, favorArea, fps);
  }
  void setQuality(int32_t bandwidth, int32_t quality) override {
    std::lock_guard<std::recursive_mutex> guard(camera_->core()->lock());
    camera_->core()->setQuality(bandwidth, quality);
  }
  void setMotionLevel(int32_t level, int32_t timeout) override {
    std::lock_guard<std::recursive_mutex> guard(camera_->core()->lock());
    camera_->core()->setMotionLevel(level, timeout);
  }
  void setKeyFrameInterval(int32_t n) override {
    std::lock_guard<std::recursive_mutex> guard(camera_->core()->lock());
    camera_->core()->setKeyFrameInterval(n);
  }
  void setLoopback(bool on) override {
    std::lock_guard<std::recursive_mutex> guard(camera_->core()->lock());
    camera_->core()->setLoopback(on);
  }
  // Lends the current picture to the callback for the length of the call only: the shared buffer
  // lock ends on return, so the callback must not keep the pointer. False means the callback was
  // not run.
  bool readFrame(void (*read)(void*, const uint8_t*, int32_t, int32_t), void* context) override {
    CoreCamera* core = camera_->core();
    std::lock_guard<std::recursive_mutex> guard(core->lock());
    // Only a camera in use has pictures: before its first service step the
    // buffers are missing (or hold a picture of an earlier use).
    if (!camera_->active()) return false;
    const int m = core->current();
    // A shared lock that is tried once; if a writer holds this buffer the read is skipped, not
    // waited for.
    BufferLock reader(*core, false, m);
    const uint8_t* pixels = core->buffer(m);
    if (!reader.obtained() || !pixels) return false;
    read(context, pixels, core->width(), core->height());
    return true;
  }
  void attachDisplay(std::shared_ptr<tq::CameraDisplay> display) override {
    if (!display || std::find(displays_.begin(), displays_.end(), display) != displays_.end()) return;
    // The back pointer is set before its address is handed over, so the camera can clear it
    // through that address later.
    display->source = this;
    camera_->attachDisplay(display.get(), &display->source);
    displays_.push_back(std::move(display));
  }
  void detachDisplay(const tq::CameraDisplay* display) override {
    auto at = std::find_if(displays_.begin(), displays_.end(), [&](const auto& d) { return d.get() == display; });
    if (at == displays_.end()) return;
    // The camera lets go first, while the shared pointer still keeps the display alive; erasing
    // first could free it under the camera.
    camera_->detachDisplay(at->get());
    displays_.erase(at);
  }
  void setEvents(std::shared_ptr<tq::CameraEvents> events) override {
    // The camera gets the new sink before the old one is released, so it never points at a freed
    // sink.
    camera_->setEvents(events.get());
    events_ = std::move(events);
  }
  script2::Script2Object* script2Object() const { return script2_ ? script2_->get() : nullptr; }
  void keepScript2Object(Collector* collector, script2::Script2Object* o) {
    script2_ = std::make_unique<GCRootRC<script2::Script2Object>>(collector, o);
  }
  // Displays whose owners went leave, so a camera nothing shows is let go.
  void prune() {
    // Walks backwards because detachDisplay erases from this same vector; the indexes still to
    // visit do not shift.
    for (size_t i = displays_.size(); i-- > 0;)
      if (!displays_[i]->exists()) detachDisplay(displays_[i].get());
  }

 private:
  PlayerCamera* camera_;
  std::vector<std::shared_ptr<tq::CameraDisplay>> displays_;
  std::shared_ptr<tq::CameraEvents> events_;
  // Last: dropped first, while the sink and displays still stand.
  std::unique_ptr<GCRootRC<script2::Script2Object>> script2_;
};

// The list's setting callbacks capture this host and use defaultSetting_, which is declared before
// list_ and so outlives it.
PlayerCameraHost::PlayerCameraHost()
    : list_(&hostDevices,
            {[this] { return defaultSetting_; }, [this](const std::string& s) { defaultSetting_ = s; }},
            &hostMillisecondsNow) {}

// The cameras go first (their displays and sinks after them).
PlayerCameraHost::~PlayerCameraHost() = default;

bool PlayerCameraHost::service() {
  // Pruning comes before the service step, so that step no longer sees displays that went.
  for (auto& c : controls_) c->prune();
  return list_.serviceAll();
}

tq::CameraControl* PlayerCameraHost::getCamera(const std::optional<std::string>& name, const void* domain) {
  PlayerCamera* camera = list_.getCamera(name, domain);
  if (!camera) return nullptr;
  // One control per camera: asking again returns the same pointer, which script2Object and owns
  // compare by address. The controls are held by unique_ptr, so growth of the vector does not move
  // them.
  for (auto& c : controls_)
    if (c->camera() == camera) return c.get();
  controls_.push_back(std::make_unique<Control>(camera));
  return controls_.back().get();
}

script2::Script2Object* PlayerCameraHost::script2Object(const tq::CameraControl* camera) const {
  for (const auto& c : controls_)
    if (c.get() == camera) return c->script2Object();
  return nullptr;
}

void PlayerCameraHost::keepScript2Object(const tq::CameraControl* camera, Collector* collector,
                                         script2::Script2Object* object) {
  for (auto& c : controls_)
    if (c.get() == camera) c->keepScript2Object(collector, object);
}

std::vector<std::string> PlayerCameraHost::names() { return list_.names(); }

PlayerCamera* PlayerCameraHost::playerCamera(tq::CameraControl* control) {
  // The cast yields null for a null control and for another kind of CameraControl.
  auto* c = dynamic_cast<Control*>(control);
  return c ? c->camera() : nullptr;
}

bool PlayerCameraHost::owns(const tq::CameraControl* camera) {
  // Compares addresses without dereferencing the argument, so a stale pointer can be asked about.
  return std::any_of(controls_.begin(), controls_.end(), [&](const auto& c) { return c.get() == camera; });
}

}  // namespace tq::media
