/*
 * Keeps one window, one optional 3D layer and the stage video objects for a stage, and carries
 * display context changes between the screen, the layer, the listeners and the stage script. The
 * screen is reached through the installed input, so without an input the context operations do
 * nothing or answer false. An attach runs screen, listeners, layer plane, then script; a drop runs
 * listeners, layer, then screen. The host lock is held just around the screen's own attach or
 * drop.
 */
#include "surface/window/player_window_host.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "gc/collector/collector.h"

namespace tq {

namespace {
// Shared by every host and not owned here; it is null until a script is installed, so users check
// it.
std::atomic<WindowStageScript*> installedStageScript{nullptr};
}  // namespace

void setWindowStageScript(WindowStageScript* script) { installedStageScript.store(script); }
WindowStageScript* windowStageScript() { return installedStageScript.load(); }

PlayerWindowHost* PlayerWindowHost::create(Collector* collector, CorePlayer* player,
                                           StageRoot* stage, const WindowHostSettings& settings) {
  return new (collector) PlayerWindowHost(player, stage, settings);
}

PlayerWindowHost::PlayerWindowHost(CorePlayer* player, StageRoot* stage,
                                   const WindowHostSettings& settings)
    : player_(player),
      stage_(stage),
      renderMode_(settings.renderMode),
      hardwareAllowed_(!settings.disableHardwareAcceleration) {
  // Made before the lock so a failed allocation leaves nothing to undo.
  auto window = std::make_unique<DefaultPlayerWindow>(this);
  hostLock_.init();
  window_ = window.release();
}

// The input is cleared before the window is deleted, so input entries called from the window's
// destructor answer false. The lock is destroyed after the window and is still usable there.
PlayerWindowHost::~PlayerWindowHost() {
  player_ = nullptr;
  stage_ = nullptr;
  input_ = nullptr;
  delete window_;
  window_ = nullptr;
  supportedOrientations_.reset();
  hostLock_.destroy();
  layer_ = nullptr;
}

void PlayerWindowHost::setPlatformWindow(PlayerWindow* window) {
  // Without this return, setting the current window again would delete the window that stays
  // installed.
  if (window == window_) return;
  // Never without a window: the forwarders do not check.
  if (!window) window = new DefaultPlayerWindow(this);
  // The new window is in place before the old one is destroyed, so a call back into the host from
  // that destructor reaches the new window.
  PlayerWindow* old = window_;
  window_ = window;
  delete old;
  supportedOrientations_.reset();
  orientationsAsked_ = false;
}

void PlayerWindowHost::removePointerFilter(PointerFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

const std::vector<std::string>* PlayerWindowHost::supportedOrientations() {
  if (!orientationsAsked_) {
    // Marked before the window is asked, so a refusal is cached too and the window is not asked
    // again. An empty list that the window did supply stays distinct from no list.
    orientationsAsked_ = true;
    std::vector<std::string> names;
    if (window_->supportedOrientations(&names)) supportedOrientations_ = std::move(names);
  }
  return supportedOrientations_ ? &*supportedOrientations_ : nullptr;
}

void PlayerWindowHost::setLayer(int32_t index, WindowLayer* layer, RcObjectBase* owner) {
  if (index != 0 || layer == layer_) return;
  // The old layer is disposed while its owner is still counted; the count is released only when
  // layerOwner_ changes below.
  if (layer_) layer_->disposeContext();
  layer_ = layer;
  layerOwner_ = layer ? owner : nullptr;
}

void PlayerWindowHost::removeLayer(WindowLayer* layer) {
  // A layer that was already replaced may still ask to be removed; its late call must not take off
  // its successor.
  if (!layer || layer != layer_) return;
  layer_ = nullptr;
  layerOwner_ = nullptr;
}

void PlayerWindowHost::placeLayerPlane() {
  if (layer_ && hasDisplayContext()) layer_->placePlane();
}

void PlayerWindowHost::presentLayer() {
  if (layer_ && hasDisplayContext()) layer_->presentFrame();
}

bool PlayerWindowHost::attachDisplayContext(DisplayContext* context) {
  if (!context) return false;
  WindowScreen* screen = screenOf();
  if (!screen) return false;
  bool attached = false;
  {
    // The lock ends with this block, so the listeners, the layer and the script run without it.
    MutexLocker hold(&hostLock_);
    attached = screen->attachDisplayContext(context);
  }
  if (!attached) return false;
  tellRenderContextListeners(true);
  displayContextMade();
  return true;
}

void PlayerWindowHost::displayContextMade() {
  stageVideoDirty_ = true;
  // The new output may sit elsewhere: the layer follows it.
  placeLayerPlane();
  // A context made for the stage video count reports nothing: the caller
  // is asking for the count itself.
  if (ensuringStageVideo_) return;
  WindowScreen* screen = screenOf();
  WindowStageScript* script = windowStageScript();
  if (screen && script && screen->hasDisplayContext())
    script->displayContextAttached(*this, screen->vsyncAvailable());
}

void PlayerWindowHost::addRenderContextListener(RenderContextListener* listener) {
  if (!listener) return;
  for (RenderContextListener* l : renderContextListeners_)
    if (l == listener) return;
  renderContextListeners_.push_back(listener);
}

void PlayerWindowHost::removeRenderContextListener(RenderContextListener* listener) {
  std::erase(renderContextListeners_, listener);
}

void PlayerWindowHost::tellRenderContextListeners(bool available) {
  // A copy: a listener may leave (or another come) while it is told; one
  // that left before its turn is not told.
  const std::vector<RenderContextListener*> listeners = renderContextListeners_;
  for (RenderContextListener* l : listeners) {
    // The copied pointer is only compared, not followed, so a listener that left and was destroyed
    // is not touched. One added during the round waits for the next.
    if (std::find(renderContextListeners_.begin(), renderContextListeners_.end(), l) == renderContextListeners_.end())
      continue;
    available ? l->renderContextAvailable() : l->renderContextLost();
  }
}

void PlayerWindowHost::dropDisplayContext() {
  WindowScreen* screen = screenOf();
  if (!screen || !screen->hasDisplayContext()) return;
  tellRenderContextListeners(false);
  // The 3D context is made again for the next output.
  if (layer_) layer_->disposeContext();
  // Taken after the listeners and the layer have finished with the context, which still exists
  // while they run.
  MutexLocker hold(&hostLock_);
  screen->dropDisplayContext();
}

void PlayerWindowHost::forceDisplayResize() {
  if (WindowScreen* screen = screenOf()) screen->forceDisplayResize();
}

bool PlayerWindowHost::ensureStageVideo() {
  WindowScreen* screen = screenOf();
  // With no screen to ask, the last known count answers and the existing objects stay.
  if (!screen) return stageVideoCount_ > 0;
  if (!screen->hasDisplayContext()) {
    // This makes displayContextMade stop before it reports to the script.
    ensuringStageVideo_ = true;
    screen->ensureDisplayContext();
    ensuringStageVideo_ = false;
  }
  const int32_t available = std::clamp(screen->stageVideoAvailable(), 0, kMaxStageVideos);
  if (available != stageVideoCount_) {
    // A new count: every object goes and the new ones are made, each put
    // at the head of the list.
    releaseStageVideo();
    // Set before the script runs, so a nested ensureStageVideo that sees the same availability
    // does not rebuild the list. Slots not yet filled read as null.
    stageVideoCount_ = available;
    stageVideoDirty_ = true;
    WindowStageScript* script = windowStageScript();
    for (int32_t made = 0; made < available; ++made) {
      RcObjectBase* video = script ? script->makeStageVideo(*this) : nullptr;
      // Shifts from the tail so nothing is overwritten before it is copied: objects made in the
      // order A, B, C end up as C, B, A. The clamp to kMaxStageVideos keeps the indices within the
      // array.
      for (int32_t i = made; i > 0; --i) stageVideos_[i] = stageVideos_[i - 1].get();
      stageVideos_[0] = video;
    }
  }
  return stageVideoCount_ > 0;
}

void PlayerWindowHost::releaseStageVideo() {
  for (GCMemberRC<RcObjectBase>& v : stageVideos_) v = nullptr;
  stageVideoCount_ = 0;
}

void PlayerWindowHost::invalidate(bool all) {
  stageVideoDirty_ = true;
  if (!all) return;
  if (WindowScreen* screen = screenOf()) screen->invalidateStage();
}

}  // namespace tq
