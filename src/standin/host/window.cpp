#include "standin/host/window.h"

#include <SDL.h>
#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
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

// SDL2 is loaded when the first window opens, not linked: linked, its 50
// libraries (display servers, sound, input) joined every program's start-up
// and the scope the dynamic loader searches for each symbol of libraries
// loaded later (the GL driver and LLVM), though only windowed runs use it.
struct Sdl {
  decltype(&SDL_SetHintWithPriority) setHintWithPriority = nullptr;
  decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
  decltype(&SDL_GetError) getError = nullptr;
  decltype(&SDL_CreateWindow) createWindow = nullptr;
  decltype(&SDL_DestroyWindow) destroyWindow = nullptr;
  decltype(&SDL_GetWindowSurface) getWindowSurface = nullptr;
  decltype(&SDL_UpdateWindowSurface) updateWindowSurface = nullptr;
  decltype(&SDL_GetCurrentVideoDriver) getCurrentVideoDriver = nullptr;
  decltype(&SDL_FillRect) fillRect = nullptr;
  decltype(&SDL_MapRGB) mapRGB = nullptr;
  decltype(&SDL_CreateRGBSurfaceWithFormatFrom) createRGBSurfaceWithFormatFrom = nullptr;
  decltype(&SDL_SetSurfaceBlendMode) setSurfaceBlendMode = nullptr;
  decltype(&SDL_UpperBlit) upperBlit = nullptr;  // SDL_BlitSurface
  decltype(&SDL_FreeSurface) freeSurface = nullptr;
  decltype(&SDL_ConvertPixels) convertPixels = nullptr;
  decltype(&SDL_PollEvent) pollEvent = nullptr;
  decltype(&SDL_EnableScreenSaver) enableScreenSaver = nullptr;
  decltype(&SDL_DisableScreenSaver) disableScreenSaver = nullptr;
  decltype(&SDL_IsScreenSaverEnabled) isScreenSaverEnabled = nullptr;
  // Text input (optional: a library without them leaves windows without
  // typed text, keys still work).
  decltype(&SDL_StartTextInput) startTextInput = nullptr;
  decltype(&SDL_StopTextInput) stopTextInput = nullptr;
  decltype(&SDL_SetTextInputRect) setTextInputRect = nullptr;
  // Game controllers (optional: without them a window has none).
  decltype(&SDL_GameControllerOpen) controllerOpen = nullptr;
  decltype(&SDL_GameControllerClose) controllerClose = nullptr;
  decltype(&SDL_GameControllerName) controllerName = nullptr;
  decltype(&SDL_GameControllerGetJoystick) controllerJoystick = nullptr;
  decltype(&SDL_JoystickInstanceID) joystickInstanceId = nullptr;
  std::string error;  // why it did not load; empty when it did
};

template <class F>
bool bind(void* library, F& out, const char* name) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

// Loaded once for the process and never unloaded (the video subsystem stays
// up, see ~HostWindow).
const Sdl& sdl() {
  static const Sdl loaded = [] {
    Sdl s;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      s.error = std::string("window: SDL2 cannot be loaded: ") + (why ? why : "unknown error");
      return s;
    }
    const bool all = bind(library, s.setHintWithPriority, "SDL_SetHintWithPriority") &&
                     bind(library, s.initSubSystem, "SDL_InitSubSystem") && bind(library, s.getError, "SDL_GetError") &&
                     bind(library, s.createWindow, "SDL_CreateWindow") &&
                     bind(library, s.destroyWindow, "SDL_DestroyWindow") &&
                     bind(library, s.getWindowSurface, "SDL_GetWindowSurface") &&
                     bind(library, s.updateWindowSurface, "SDL_UpdateWindowSurface") &&
                     bind(library, s.getCurrentVideoDriver, "SDL_GetCurrentVideoDriver") &&
                     bind(library, s.fillRect, "SDL_FillRect") && bind(library, s.mapRGB, "SDL_MapRGB") &&
                     bind(library, s.createRGBSurfaceWithFormatFrom, "SDL_CreateRGBSurfaceWithFormatFrom") &&
                     bind(library, s.setSurfaceBlendMode, "SDL_SetSurfaceBlendMode") &&
                     bind(library, s.upperBlit, "SDL_UpperBlit") && bind(library, s.freeSurface, "SDL_FreeSurface") &&
                     bind(library, s.convertPixels, "SDL_ConvertPixels") &&
                     bind(library, s.pollEvent, "SDL_PollEvent") &&
                     bind(library, s.enableScreenSaver, "SDL_EnableScreenSaver") &&
                     bind(library, s.disableScreenSaver, "SDL_DisableScreenSaver") &&
                     bind(library, s.isScreenSaverEnabled, "SDL_IsScreenSaverEnabled");
    if (!all) s.error = "window: SDL2 lacks an entry point the window uses";
    if (!bind(library, s.startTextInput, "SDL_StartTextInput") || !bind(library, s.stopTextInput, "SDL_StopTextInput") ||
        !bind(library, s.setTextInputRect, "SDL_SetTextInputRect")) {
      s.startTextInput = nullptr;
      s.stopTextInput = nullptr;
      s.setTextInputRect = nullptr;
    }
    if (!bind(library, s.controllerOpen, "SDL_GameControllerOpen") ||
        !bind(library, s.controllerClose, "SDL_GameControllerClose") ||
        !bind(library, s.controllerName, "SDL_GameControllerName") ||
        !bind(library, s.controllerJoystick, "SDL_GameControllerGetJoystick") ||
        !bind(library, s.joystickInstanceId, "SDL_JoystickInstanceID"))
      s.controllerOpen = nullptr;
    return s;
  }();
  return loaded;
}
// Windows open now (text input is the video subsystem's, not a window's).
int gOpenWindows = 0;
// The game controllers SDL opened, by joystick instance id (the process's:
// the subsystem's, like text input).
std::map<SDL_JoystickID, SDL_GameController*>& openControllers() {
  static auto* m = new std::map<SDL_JoystickID, SDL_GameController*>();
  return *m;
}

std::string controllerHostId(SDL_JoystickID id) { return "sdl" + std::to_string(id); }

// The controller stand-in's element of an SDL button (none: nullptr).
const char* controllerButtonElement(uint8_t button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return "buttonA";
    case SDL_CONTROLLER_BUTTON_B: return "buttonB";
    case SDL_CONTROLLER_BUTTON_X: return "buttonX";
    case SDL_CONTROLLER_BUTTON_Y: return "buttonY";
    case SDL_CONTROLLER_BUTTON_START: return "pause";
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return "leftShoulder";
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return "rightShoulder";
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return "dpad.up";
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return "dpad.down";
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return "dpad.left";
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return "dpad.right";
    default: return nullptr;
  }
}

// An SDL axis as the element and its value: SDL's sticks point down for
// positive Y, the framework's up.
const char* controllerAxisElement(uint8_t axis, int16_t raw, double* value) {
  const double v = raw < 0 ? raw / 32768.0 : raw / 32767.0;
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: *value = v; return "leftThumbstick.x";
    case SDL_CONTROLLER_AXIS_LEFTY: *value = -v; return "leftThumbstick.y";
    case SDL_CONTROLLER_AXIS_RIGHTX: *value = v; return "rightThumbstick.x";
    case SDL_CONTROLLER_AXIS_RIGHTY: *value = -v; return "rightThumbstick.y";
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: *value = std::max(v, 0.0); return "leftTrigger";
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: *value = std::max(v, 0.0); return "rightTrigger";
    default: return nullptr;
  }
}
// Whether the controller subsystem was asked for, and started.
bool gControllersTried = false;
bool gControllersOn = false;
// Whether text input was started (a control has the keyboard).
bool gTextInputOn = false;

// UTF-16 units of the first `chars` code points of UTF-8 text.
int utf16Caret(const char* text, int chars) {
  int units = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && chars > 0; ++p) {
    if ((*p & 0xC0) == 0x80) continue;
    units += *p >= 0xF0 ? 2 : 1;
    --chars;
  }
  return units;
}
}  // namespace

void HostWindow::setTextInput(bool on, double x, double y, double width, double height) {
  const Sdl& api = sdl();
  if (!api.error.empty() || !api.startTextInput || gOpenWindows == 0) return;
  gTextInputOn = on;
  if (!on) {
    api.stopTextInput();
    return;
  }
  double s = deviceProfile().scale > 0 ? deviceProfile().scale : 1;
  SDL_Rect r{int(x * s), int(y * s), int(width * s), int(height * s)};
  api.setTextInputRect(&r);
  api.startTextInput();
}

bool HostWindow::setScreenSaverEnabled(bool on) {
  const Sdl& api = sdl();
  if (!api.error.empty()) return false;
  if (on)
    api.enableScreenSaver();
  else
    api.disableScreenSaver();
  return api.isScreenSaverEnabled() == SDL_TRUE;
}

std::unique_ptr<HostWindow> HostWindow::open(int width, int height, const std::string& title, std::string& error) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    error = "window: impossible size";
    return nullptr;
  }
  [[maybe_unused]] ThirdPartyAllocations scope;
  const Sdl& api = sdl();
  if (!api.error.empty()) {
    error = api.error;
    return nullptr;
  }
  // Left to itself SDL backs a window surface with a texture of its own GL
  // renderer where it can (a real X server): a second GL stack beside our
  // EGL one, which then cannot make its context current on this thread. The
  // surface stays plain memory that SDL copies to the window, whatever the
  // environment asks.
  api.setHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (api.initSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("window: SDL video: ") + api.getError();
    return nullptr;
  }
  // Controllers are a window's extra: without the subsystem there are none.
  if (api.controllerOpen && !gControllersTried) {
    gControllersTried = true;
    gControllersOn = api.initSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  }
  std::unique_ptr<HostWindow> w(new HostWindow());
  w->window_ = api.createWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_SHOWN);
  if (!w->window_ || !api.getWindowSurface(w->window_)) {
    error = std::string("window: ") + api.getError();
    return nullptr;
  }
  w->scale_ = deviceProfile().scale > 0 ? deviceProfile().scale : 1;
  ++gOpenWindows;
  w->counted_ = true;
  // SDL starts with text input on; it stays off until a control has the
  // keyboard, so no input method pops up over a stage that takes keys.
  if (api.stopTextInput) api.stopTextInput();
  SDL_Surface* s = api.getWindowSurface(w->window_);
  api.fillRect(s, nullptr, api.mapRGB(s->format, 0, 0, 0));
  api.updateWindowSurface(w->window_);
  setPresentListener(&onPresent, w.get());
  return w;
}

HostWindow::~HostWindow() {
  setPresentListener(nullptr, nullptr);
  if (window_) sdl().destroyWindow(window_);
  if (counted_) --gOpenWindows;
  // SDL's video subsystem stays up for the process: quitting it unloads
  // driver libraries whose own allocations then read as leaks, and a later
  // window would pay the start-up again.
}

std::string HostWindow::videoDriver() const {
  const char* d = sdl().getCurrentVideoDriver();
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
  SDL_Surface* surface = sdl().getWindowSurface(window_);
  if (!surface || shownWidth_ == 0) return;
  // RGBA bytes are ABGR8888 in SDL's packed (little-endian) naming.
  SDL_Surface* source = sdl().createRGBSurfaceWithFormatFrom(shown_.data(), shownWidth_, shownHeight_, 32,
                                                           shownWidth_ * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!source) return;
  sdl().setSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  sdl().fillRect(surface, nullptr, sdl().mapRGB(surface->format, 0, 0, 0));
  sdl().upperBlit(source, nullptr, surface, nullptr);
  sdl().freeSurface(source);
  sdl().updateWindowSurface(window_);
}

std::vector<uint8_t> HostWindow::readSurface(int& width, int& height) const {
  SDL_Surface* surface = sdl().getWindowSurface(window_);
  width = surface ? surface->w : 0;
  height = surface ? surface->h : 0;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  if (surface) {
    sdl().convertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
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
  while (sdl().pollEvent(&e)) {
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
          ev.textFollows = gTextInputOn;
          events.push_back(ev);
        }
        break;
      case SDL_CONTROLLERDEVICEADDED:
        if (gControllersOn) {
          SDL_GameController* c = sdl().controllerOpen(e.cdevice.which);
          if (!c) break;
          const SDL_JoystickID id = sdl().joystickInstanceId(sdl().controllerJoystick(c));
          if (openControllers().count(id)) {
            sdl().controllerClose(c);
            break;
          }
          openControllers()[id] = c;
          ScenarioEvent ev;
          ev.verb = ScenarioVerb::GamepadConnect;
          ev.file = controllerHostId(id);
          if (const char* name = sdl().controllerName(c)) {
            ev.text = name;
            ev.textFollows = true;
          }
          events.push_back(ev);
        }
        break;
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto at = openControllers().find(e.cdevice.which);
        if (at == openControllers().end()) break;
        sdl().controllerClose(at->second);
        openControllers().erase(at);
        ScenarioEvent ev;
        ev.verb = ScenarioVerb::GamepadDisconnect;
        ev.file = controllerHostId(e.cdevice.which);
        events.push_back(ev);
        break;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        if (const char* element = controllerButtonElement(e.cbutton.button);
            element && openControllers().count(e.cbutton.which)) {
          ScenarioEvent ev;
          ev.verb = ScenarioVerb::GamepadInput;
          ev.file = controllerHostId(e.cbutton.which);
          ev.text = element;
          ev.values.push_back(e.type == SDL_CONTROLLERBUTTONDOWN ? 1.0 : 0.0);
          events.push_back(ev);
        }
        break;
      case SDL_CONTROLLERAXISMOTION: {
        double value = 0;
        const char* element = controllerAxisElement(e.caxis.axis, e.caxis.value, &value);
        if (!element || !openControllers().count(e.caxis.which)) break;
        ScenarioEvent ev;
        ev.verb = ScenarioVerb::GamepadInput;
        ev.file = controllerHostId(e.caxis.which);
        ev.text = element;
        ev.values.push_back(value);
        events.push_back(ev);
        break;
      }
      case SDL_TEXTINPUT: {
        ScenarioEvent ev;
        ev.verb = ScenarioVerb::Text;
        ev.text = e.text.text;
        events.push_back(ev);
        break;
      }
      case SDL_TEXTEDITING: {
        ScenarioEvent ev;
        ev.verb = ScenarioVerb::Compose;
        ev.text = e.edit.text;
        ev.id = utf16Caret(e.edit.text, e.edit.start);
        events.push_back(ev);
        break;
      }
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
