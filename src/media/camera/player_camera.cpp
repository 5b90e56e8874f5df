#include "media/camera/player_camera.h"

#include <algorithm>
#include <charconv>

namespace tq::media {

int32_t activityLevelOf(int32_t similarity) {
  if (similarity < 40) return 100;
  return std::max(0, (100 - similarity) * 100 / 60);
}

PlayerCamera::PlayerCamera(CoreCamera* core, const void* domain, bool isDefault, std::function<uint64_t()> nowMs)
    : core_(core), domain_(domain), isDefault_(isDefault), nowMs_(std::move(nowMs)) {}

PlayerCamera::~PlayerCamera() {
  // The script objects may be gone already: they hear nothing more.
  events_ = nullptr;
  displays_.clear();
  service();  // releases the device
}

void PlayerCamera::attachDisplay(CameraDisplay* display, tq::CameraControl** slot) { displays_.add(display, slot); }

void PlayerCamera::detachDisplay(CameraDisplay* display) {
  displays_.remove(display);
  service();
}

void PlayerCamera::acquire() {
  if (active_) {
    core_->addUsers(0);
    return;
  }
  active_ = true;
  core_->addUsers(1);
  frameWidth_ = core_->width();
  frameHeight_ = core_->height();
}

void PlayerCamera::release() {
  if (!active_) return;
  active_ = false;
  core_->addUsers(-1);
  activityLevel_ = -1;
  lastActivityTime_ = 0;
  updateActivity(false);
}

bool PlayerCamera::service() {
  const bool wanted = !displays_.empty();
  std::lock_guard<std::recursive_mutex> guard(core_->lock());
  if (core_->modeGeneration() != modeGenerationSeen_) {
    // A new mode: the next use starts with buffers of its size.
    release();
    modeGenerationSeen_ = core_->modeGeneration();
  }
  if (!wanted) {
    release();
    return false;
  }
  acquire();
  bool copied = false;
  if (core_->lastFrameTime() > lastSeenFrameTime_) {
    const uint64_t seen = core_->lastFrameTime();
    if (core_->copyLatestIntoBackBuffer()) {
      lastSeenFrameTime_ = seen;
      copied = true;
    }
  }
  if (!copied) return false;
  const int m = core_->current();
  BufferLock reader(*core_, false, m);
  const uint8_t* pixels = core_->buffer(m);
  if (!reader.obtained() || !pixels) return false;
  const int32_t w = core_->width(), h = core_->height();
  const int32_t motionLevel = core_->settings().motionLevel;
  const bool measured = motionLevel != 100 && events_ && events_->wantsActivity();
  if (measured) activityLevel_ = activityLevelOf(meter_ ? meter_(pixels, w, h) : -1);
  bool drawn = false;
  for (const auto* n = displays_.first(); n; n = n->next) {
    CameraDisplay* display = displays_.displayOf(n);
    if (!display) continue;
    display->drawFrame(pixels, w, h);
    drawn = true;
  }
  // Script hears of it only once the picture is let go: a listener that
  // detaches the last display releases the camera, which frees the
  // buffers, which waits for every reader.
  reader.release();
  if (measured) updateActivity(activityLevel_ >= motionLevel);
  if (drawn && events_) events_->videoFrame();
  return drawn;
}

void PlayerCamera::updateActivity(bool active) {
  const uint64_t now = nowMs_();
  if (active) {
    lastActivityTime_ = now;
    if (activityState_) return;
    activityState_ = true;
  } else {
    if (!activityState_ || now - lastActivityTime_ < uint64_t(std::max(core_->settings().motionTimeout, 0))) return;
    activityState_ = false;
  }
  if (events_) events_->activity(activityState_);
}

CameraList::CameraList(Devices devices, DefaultSetting setting, std::function<uint64_t()> nowMs)
    : devices_(std::move(devices)), setting_(std::move(setting)), nowMs_(std::move(nowMs)) {}

namespace {

// The canonical decimal text of a non-negative integer, or -1.
int64_t canonicalIndex(const std::string& text) {
  int64_t v = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || std::to_string(v) != text) return -1;
  return v;
}

}  // namespace

std::string CameraList::defaultCameraName() {
  const std::vector<CameraDevice> devices = devices_();
  const std::optional<std::string> stored = setting_.read ? setting_.read() : std::nullopt;
  for (int i = 0; i < 9999; ++i) {
    const std::string index = std::to_string(i);
    auto it = std::find_if(devices.begin(), devices.end(), [&](const CameraDevice& d) { return d.core->name() == index; });
    if (it == devices.end()) return "0";
    if (stored) {
      if (it->displayName == *stored) return index;
      continue;
    }
    // Capture drivers of these families are never the default.
    std::string lower = it->displayName;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower.find("vfw") == std::string::npos && lower.find("ati") == std::string::npos) {
      if (setting_.store) setting_.store(it->displayName);
      return index;
    }
  }
  return "0";
}

PlayerCamera* CameraList::getCamera(const std::optional<std::string>& name, const void* domain) {
  std::string index;
  if (name) {
    index = *name;
  } else {
    auto it = std::find_if(cameras_.begin(), cameras_.end(), [](const auto& c) { return c->isDefault(); });
    index = it != cameras_.end() ? (*it)->core()->name() : defaultCameraName();
  }
  CoreCamera* core = nullptr;
  for (const CameraDevice& d : devices_()) {
    if (d.core->name() == index) core = d.core;
  }
  if (!core) return nullptr;
  const bool isDefault = !name;
  for (const auto& c : cameras_) {
    if (c->core() == core && c->isDefault() == isDefault && c->domain() == domain) return c.get();
  }
  cameras_.push_back(std::make_unique<PlayerCamera>(core, domain, isDefault, nowMs_));
  return cameras_.back().get();
}

std::vector<std::string> CameraList::names() {
  std::vector<std::string> out;
  for (const CameraDevice& d : devices_()) {
    const int64_t i = canonicalIndex(d.core->name());
    if (i < 0 || i > 9999) continue;
    if (out.size() <= size_t(i)) out.resize(size_t(i) + 1);
    out[size_t(i)] = d.displayName;
  }
  return out;
}

bool CameraList::serviceAll() {
  bool any = false;
  // By index: a listener of a camera's events may make another camera.
  for (size_t i = 0; i < cameras_.size(); ++i) any = cameras_[i]->service() || any;
  return any;
}

}  // namespace tq::media
