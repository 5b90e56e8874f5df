#include "standin/host/window.h"

#include <SDL.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstring>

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
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface || image.width == 0) return;
  // RGBA bytes are ABGR8888 in SDL's packed (little-endian) naming.
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32,
                                                           image.width * 4, SDL_PIXELFORMAT_ABGR8888);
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
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) showScreen();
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

}  // namespace tq::standin::host
