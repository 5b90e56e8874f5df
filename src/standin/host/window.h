#pragma once
// The SDL2 window of a windowed run. It shows exactly the pixels of each
// present (blitted to its window surface: no SDL GL context, so the process
// keeps one GL stack), and turns its input into scenario events: the left
// mouse button is finger 1 (down, move while pressed, up; the click count
// becomes the tap count), keys are key events with their HID usage code
// (SDL's scancodes), typed text is text events and an input method's
// composition compose events (while text input is on). Main thread. Without a display, SDL's "offscreen"
// video driver works the same way (tests use it).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/host/scenario.h"

struct SDL_Window;

namespace tq::standin::host {

class HostWindow {
 public:
  // Answers null and the reason when SDL or its video driver fails.
  static std::unique_ptr<HostWindow> open(int width, int height, const std::string& title, std::string& error);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Appends the input since the last poll; false once the window was closed.
  bool poll(std::vector<ScenarioEvent>& events);
  // What the window surface shows, RGBA rows top first.
  std::vector<uint8_t> readSurface(int& width, int& height) const;
  // Shows the current screen image (presents call it by themselves).
  void showScreen();
  // Shows straight RGBA rows (top first) at the top left, the rest black;
  // kept to be drawn again when the window is exposed.
  void show(const uint8_t* rgba, int width, int height);
  std::string videoDriver() const;
  // The system screen saver (and display sleep) on or off while windows
  // are open; answers what SDL then reports. Needs an open window's video
  // subsystem (false before one).
  // Text input on (at the control's frame, window points: the input
  // method's window goes there) or off, for every open window; nothing
  // without one.
  static void setTextInput(bool on, double x, double y, double width, double height);
  static bool setScreenSaverEnabled(bool on);
  SDL_Window* sdlWindow() const { return window_; }

 private:
  HostWindow() = default;
  void redraw();
  SDL_Window* window_ = nullptr;
  bool mouseDown_ = false;
  bool counted_ = false;
  double scale_ = 1;
  std::vector<uint8_t> shown_;
  int shownWidth_ = 0, shownHeight_ = 0;
};

// The window of a program that makes its frames itself (tq-play's stage):
// opened at the size of the first frame shown, each frame blitted through
// the window surface like the host's presents, paced in real time. Input is
// dropped; closing the window ends the run. Main thread.
class FrameWindow {
 public:
  FrameWindow(std::string title, int64_t periodMicros) : title_(std::move(title)), period_(periodMicros) {}
  // Waits until the frame's time (one period after the last), then shows
  // it; false and the reason only when the window cannot open.
  bool show(const uint8_t* rgba, int width, int height, std::string& error);
  // Waits out the period of a step that presented nothing.
  void idle() { pace(); }
  // The user closed the window (seen while pacing).
  bool closed() const { return closed_; }
  HostWindow* window() const { return window_.get(); }

 private:
  bool pace();
  std::string title_;
  int64_t period_;
  int64_t next_ = 0;  // steady-clock microseconds of the next frame
  bool closed_ = false;
  std::unique_ptr<HostWindow> window_;
};

}  // namespace tq::standin::host
