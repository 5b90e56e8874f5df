/*
 * Manages the stage's output: it settles the surface size, makes, replaces and drops the display
 * context, lays the movie out on it and draws frames. updateScreen drives one frame:
 * ensureDisplayContext brings mode and size up to date, calling create when a context is needed,
 * and then the stage renders. The context is owned here and the stage is handed a plain pointer,
 * so every change of context must also reach setOutputWindow. surfaceArea gives the size of the
 * buffer, clientSize the size the view is laid out in.
 */
#include "player/display/input/stage_screen.h"

#include <cmath>
#include <cstdio>

#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/movie/timeline/loaded_movie.h"
#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"
#include "stage/render/display_context.h"
#include "stage/render/stage_root.h"

namespace tq {

StageScreen::StageScreen(CorePlayer& player, StageRoot& stage, StageScreenWindow window)
    : player_(player), stage_(stage), window_(std::move(window)) {
  // Written as a negated comparison so that NaN, like zero and negative scales, falls back to 1.
  if (!(window_.contentScale > 0.0f)) window_.contentScale = 1.0f;
  stage_.contentScale = window_.contentScale;
  stage_.setViewWindow(this);
}

StageScreen::~StageScreen() {
  stage_.setViewWindow(nullptr);
  // The context is destroyed after this body, with the members, so the stage has to let go of it
  // here.
  if (context_) stage_.setOutputWindow(nullptr);
}

bool StageScreen::fullScreen() const { return window_.platform && window_.platform->isFullScreen(); }

SRECT StageScreen::drawableRect() { return window_.platform ? window_.platform->drawableRect() : SRECT(); }

// Starts from the client size and, in full screen, replaces it with the platform's drawable size.
// An empty or oversized drawable leaves the client size standing; the 64-bit differences keep
// extreme edges from overflowing before that check.
bool StageScreen::surfaceArea(int32_t* w, int32_t* h) const {
  if (!clientSize(w, h)) return false;
  if (fullScreen()) {
    const SRECT r = window_.platform->drawableRect();
    const int64_t dw = int64_t(r.xmax) - r.xmin, dh = int64_t(r.ymax) - r.ymin;
    if (!r.isEmpty() && dw >= 1 && dh >= 1 && dw <= INT32_MAX && dh <= INT32_MAX) {
      *w = int32_t(dw);
      *h = int32_t(dh);
    }
  }
  return true;
}

// The platform's client rectangle wins if it is not empty. Otherwise the size comes from the
// movie's frame, so nothing is known until its header is read, and a configured width and height
// replace it when both are positive. A frame of 11000 by 8000 twips is 550 by 400 points, or 1100
// by 800 pixels at scale 2.
bool StageScreen::clientSize(int32_t* w, int32_t* h) const {
  if (window_.platform) {
    const SRECT r = window_.platform->clientRect();
    if (!r.isEmpty()) {
      *w = r.xmax - r.xmin;
      *h = r.ymax - r.ymin;
      return *w >= 1 && *h >= 1;
    }
  }
  LoadedMovie* root = player_.rootTimeline();
  if (!root || !root->frameHeaderRead()) return false;
  const SRECT& f = root->frameRect();
  // The movie's frame in points, shown at the display's pixels per point.
  *w = int32_t(std::lround(double((f.xmax - f.xmin) / 20) * window_.contentScale));
  *h = int32_t(std::lround(double((f.ymax - f.ymin) / 20) * window_.contentScale));
  if (window_.width > 0 && window_.height > 0) {
    *w = window_.width;
    *h = window_.height;
  }
  return *w >= 1 && *h >= 1;
}

void StageScreen::dropDisplayContext() {
  if (!context_) return;
  // The stage is detached before the context is destroyed, so it is not left with a dead pointer.
  // capture_ merely aliases the context and is cleared with it.
  stage_.setOutputWindow(nullptr);
  stage_.invalidateAll();
  context_.reset();
  capture_ = nullptr;
  ++dropped_;
}

bool StageScreen::attachDisplayContext(DisplayContext* context) {
  if (!context) return false;
  // Ownership is taken before anything else runs. A null argument has already returned, leaving
  // the current context in place.
  std::unique_ptr<DisplayContext> owned(context);
  dropDisplayContext();
  context_ = std::move(owned);
  capture_ = dynamic_cast<CaptureDisplayContext*>(context);
  stage_.setOutputWindow(context);
  int32_t w = 0, h = 0;
  if (clientSize(&w, &h)) layoutView(w, h);
  stage_.invalidateAll();
  return true;
}

void StageScreen::forceDisplayResize() {
  // Only a hardware context keeps a target whose size may still fit after
  // a change it cannot see; a software buffer is remade by its size alone.
  if (context_ && context_->renderer()) context_->setForceResize(true);
}

int32_t StageScreen::stageVideoAvailable() {
  CoreGlobals* globals = player_.globals();
  const bool planesOff = globals && globals->config().disableHWVideoPlanes;
  if (context_ && !planesOff && context_->maxVideoPlanes() > 0) return context_->maxVideoPlanes();
  LoadedMovie* root = player_.rootTimeline();
  return planesOff || (root && root->movieVersion() > 25) ? 1 : 0;
}

bool StageScreen::create(int32_t w, int32_t h) {
  // Seeded with the surface size, which remains the layout size if clientSize fails before writing
  // one.
  int32_t cw = w, ch = h;
  clientSize(&cw, &ch);
  PlayerWindowHost* host = player_.windowHost();
  int32_t mode = host ? host->getRenderMode() : 0;
  if (mode == 2) mode = 3;  // gpu is asked as direct
  const bool fullScreen = host && host->isFullScreen();
  // Auto mode (0) asks for hardware just in the host's full screen, direct mode at any time, and
  // both need the host's permission. Without a host the loop starts at the software type.
  const bool hardware = host && host->hardwareAllowed() && (mode == 3 || (mode == 0 && fullScreen));
  const int32_t types[2] = {1, 0};
  for (int i = hardware ? 0 : 1; i < 2 && !context_; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "Creating display context type %d mode %d size %dx%d", int(types[i]), int(mode),
                  int(w), int(h));
    creations_.emplace_back(line);
    if (window_.platform) context_.reset(window_.platform->createDisplayContext(types[i], mode, w, h, w, h));
    // A failed hardware attempt does not end here: the loop goes on to type 0, where the capture
    // context stands in if the platform supplies nothing.
    if (!context_ && types[i] == 0) {
      // The headless software output.
      auto capture = std::make_unique<CaptureDisplayContext>(window_.lockOwner, w, h, window_.captureDir);
      capture_ = capture.get();
      context_ = std::move(capture);
    }
  }
  if (!context_) return false;
  if (PlayerTelemetryOutlet* t = player_.telemetry(); t && t->active()) {
    // The render mode asked for, by its number (gpu is asked as direct).
    static const char* const kModes[] = {"auto", "cpu", "gpu", "direct", "windowless", "transparent"};
    const bool shownFullScreen = fullScreen || this->fullScreen();
    t->textMetric(".rend.display.mode", shownFullScreen ? "fullscreen" : mode >= 0 && mode <= 5 ? kModes[mode] : "");
  }
  stage_.setOutputWindow(context_.get());
  layoutView(cw, ch);
  return true;
}

void StageScreen::layoutView(int32_t w, int32_t h) {
  LoadedMovie* root = player_.rootTimeline();
  if (!root || !root->frameHeaderRead()) return;
  // An empty area_ means no pan, so the whole frame is shown. The rectangle's fields run xmin,
  // xmax, ymin, ymax.
  stage_.computeViewMatrix(area_.isEmpty() ? root->frameRect() : area_, SRECT{0, w, 0, h}, 2, window_.scaleMode);
}

void StageScreen::showArea(const SRECT& twips) {
  // Stored even without a context; the layout done when one is created or attached then picks it
  // up.
  area_ = twips;
  int32_t w = 0, h = 0;
  if (context_ && clientSize(&w, &h)) layoutView(w, h);
}

void StageScreen::setViewFlags(int32_t flags) {
  if (window_.scaleMode == flags) return;
  window_.scaleMode = flags;
  int32_t w = 0, h = 0;
  if (context_ && clientSize(&w, &h)) layoutView(w, h);
  stage_.invalidateAll();
}

bool StageScreen::ensureDisplayContext() {
  if (!enabled_ || player_.isAborting()) return false;
  int32_t w = 0, h = 0;
  if (!surfaceArea(&w, &h)) return false;
  PlayerWindowHost* host = player_.windowHost();
  const uint8_t wanted = host ? host->wantedDisplayMode() : 1;
  bool made = false;
  if (context_) {
    // If 2 is wanted and contexts only manage 1, the first call is refused, sets modeRetry_, drops
    // the context and makes another below. The next call still finds 1 against 2, and now writes 1
    // back to the host as the wanted mode, which stops a new context being made on every frame.
    if (context_->displayMode() != wanted) {
      if (modeRetry_) {
        // The switch was refused once: take the context's own mode.
        modeRetry_ = false;
        if (host) host->setWantedDisplayMode(context_->displayMode());
      } else if (!context_->setDisplayMode(wanted)) {
        modeRetry_ = true;
        dropDisplayContext();
      }
    } else if (context_->needsNewSurface(w, h)) {
      // A context here is not resized in place: the new surface is a new
      // context, made inside the resize.
      PlayerTelemetrySpan span(player_.telemetry(), ".rend.display.resize");
      dropDisplayContext();
      PlayerTelemetrySpan creating(player_.telemetry(), ".rend.display.create");
      if (!create(w, h)) return false;
      made = true;
    }
  }
  if (!context_) {
    PlayerTelemetrySpan span(player_.telemetry(), ".rend.display.create");
    if (!create(w, h)) return false;
    made = true;
  }
  // A new output is attached as the host's own would be: the layer and
  // the stage's script half hear of it (script may run there).
  if (made && host) {
    host->displayContextMade();
    // The host call may have led to the context being dropped, and the lines below dereference it.
    if (!context_) return false;
  }
  // The replacement came up in the wanted mode, so the earlier refusal is forgotten and a later
  // mismatch gets a fresh attempt.
  if (modeRetry_ && host && context_->displayMode() == host->wantedDisplayMode()) modeRetry_ = false;
  if (window_.platform && !window_.platform->isReadyToDraw()) return false;
  return !window_.platform || window_.platform->acceptsFrame();
}

bool StageScreen::updateScreen() {
  if (player_.stateBits() & (CorePlayer::kOffscreen | CorePlayer::kInBackground | CorePlayer::kForcedPaused))
    return false;
  // While the latch answers true the call is spent on set-up and draws nothing.
  if (window_.platform && window_.platform->firstFrameLatch()) {
    window_.platform->firstFrameSetup();
    return false;
  }
  if (!ensureDisplayContext()) return false;
  const int before = context_->framesPresented();
  stage_.renderFrame();
  // Success means a frame was really presented, judged by the context's counter. The pointer is
  // tested again in case rendering led to the context being dropped.
  return context_ && context_->framesPresented() != before;
}

}  // namespace tq
