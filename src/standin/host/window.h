#pragma once
// The SDL2 window of a windowed run. It shows exactly the pixels of each
// present (blitted to its window surface: no SDL GL context, so the process
// keeps one GL stack), and turns its input into scenario events: the left
// mouse button is finger 1 (down, move while pressed, up; the click count
// becomes the tap count), keys are key events with their HID usage code
// (SDL's scancodes). Main thread. Without a display, SDL's "offscreen"
// video driver works the same way (tests use it).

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
  std::string videoDriver() const;

 private:
  HostWindow() = default;
  SDL_Window* window_ = nullptr;
  bool mouseDown_ = false;
  double scale_ = 1;
};

}  // namespace tq::standin::host
