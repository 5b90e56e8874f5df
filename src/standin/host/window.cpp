#include "standin/host/window.h"

#include <SDL.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "standin/host/capture.h"
#include "standin/host/device_profile.h"

namespace tq::standin::host {

namespace {
// SDL's start-up keeps allocations of the system libraries it loads (input
// and desktop-bus helpers) that the leak checker cannot see through; they are
// not ours to free.
struct ThirdPartyAllocations {
#if defined(__SANITIZE_ADDRESS__)
  ThirdPartyAllocations() { __lsan_disable(); }
  ~ThirdPartyAllocations() { __lsan_enable(); }
#endif
};

void onPresent(const ScreenImage&, void* data) { static_cast<HostWindow*>(data)->showScreen(); }
}  // namespace

std::unique_ptr<HostWindow> HostWindow::open(int width, int height, const std::string& title, std::string& error) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    error = "window: impossible size";
    return nullptr;
  }
  [[maybe_unused]] ThirdPartyAllocations scope;
  // Left to itself SDL backs a window surface with a texture of its own GL
  // renderer where it can (a real X server): a second GL stack beside our
  // EGL one, which then cannot make its context current on this thread. The
  // surface stays plain memory that SDL copies to the window, whatever the
  // environment asks.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("window: SDL video: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<HostWindow> w(new HostWindow());
  w->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_SHOWN);
  if (!w->window_ || !SDL_GetWindowSurface(w->window_)) {
    error = std::string("window: ") + SDL_GetError();
    return nullptr;
  }
  w->scale_ = deviceProfile().scale > 0 ? deviceProfile().scale : 1;
  SDL_Surface* s = SDL_GetWindowSurface(w->window_);
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
  SDL_UpdateWindowSurface(w->window_);
  setPresentListener(&onPresent, w.get());
  return w;
}

HostWindow::~HostWindow() {
  setPresentListener(nullptr, nullptr);
  if (window_) SDL_DestroyWindow(window_);
  // SDL's video subsystem stays up for the process: quitting it unloads
  // driver libraries whose own allocations then read as leaks, and a later
  // window would pay the start-up again.
}

std::string HostWindow::videoDriver() const {
  const char* d = SDL_GetCurrentVideoDriver();
  return d ? d : "";
}

void HostWindow::showScreen() {
  ScreenImage image = screenImage();
  if (image.width == 0) return;
  shown_ = std::move(image.rgba);
  shownWidth_ = image.width;
  shownHeight_ = image.height;
  redraw();
}

void HostWindow::show(const uint8_t* rgba, int width, int height) {
  if (!rgba || width <= 0 || height <= 0) return;
  shown_.assign(rgba, rgba + static_cast<size_t>(width) * height * 4);
  shownWidth_ = width;
  shownHeight_ = height;
  redraw();
}

void HostWindow::redraw() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface || shownWidth_ == 0) return;
  // RGBA bytes are ABGR8888 in SDL's packed (little-endian) naming.
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(shown_.data(), shownWidth_, shownHeight_, 32,
                                                           shownWidth_ * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!source) return;
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  SDL_BlitSurface(source, nullptr, surface, nullptr);
  SDL_FreeSurface(source);
  SDL_UpdateWindowSurface(window_);
}

std::vector<uint8_t> HostWindow::readSurface(int& width, int& height) const {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  width = surface ? surface->w : 0;
  height = surface ? surface->h : 0;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  if (surface) {
    SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                      SDL_PIXELFORMAT_ABGR8888, rgba.data(), width * 4);
  }
  return rgba;
}

bool HostWindow::poll(std::vector<ScenarioEvent>& events) {
  SDL_Event e;
  bool open = true;
  auto touch = [&](ScenarioVerb verb, int x, int y, int taps) {
    ScenarioEvent ev;
    ev.verb = verb;
    ev.id = 1;
    ev.x = x / scale_;
    ev.y = y / scale_;
    ev.taps = taps;
    events.push_back(ev);
  };
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: open = false; break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) redraw();
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT && !mouseDown_) {
          mouseDown_ = true;
          touch(ScenarioVerb::TouchDown, e.button.x, e.button.y, std::max<int>(1, e.button.clicks));
        }
        break;
      case SDL_MOUSEMOTION:
        if (mouseDown_) touch(ScenarioVerb::TouchMove, e.motion.x, e.motion.y, 1);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && mouseDown_) {
          mouseDown_ = false;
          touch(ScenarioVerb::TouchUp, e.button.x, e.button.y, std::max<int>(1, e.button.clicks));
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (!e.key.repeat) {
          ScenarioEvent ev;
          ev.verb = e.type == SDL_KEYDOWN ? ScenarioVerb::KeyDown : ScenarioVerb::KeyUp;
          ev.id = e.key.keysym.scancode;
          events.push_back(ev);
        }
        break;
      default: break;
    }
  }
  return open;
}

bool FrameWindow::pace() {
  using namespace std::chrono;
  const int64_t now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  if (next_ == 0) next_ = now;
  if (next_ > now) std::this_thread::sleep_for(microseconds(next_ - now));
  // A late frame is shown at once and the ones after it keep their spacing.
  next_ = std::max(next_, now) + period_;
  std::vector<ScenarioEvent> ignored;
  if (window_ && !window_->poll(ignored)) closed_ = true;
  return !closed_;
}

bool FrameWindow::show(const uint8_t* rgba, int width, int height, std::string& error) {
  if (!window_) {
    window_ = HostWindow::open(width, height, title_, error);
    if (!window_) return false;
  }
  if (pace()) window_->show(rgba, width, height);
  return true;
}

}  // namespace tq::standin::host
