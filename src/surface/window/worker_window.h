// The window of a background worker's stage: a worker has no screen, so
// its window is never shown, never becomes key and cannot be closed by its
// script; it keeps only a size (its bounds are (0, width, 0, height)).
// What a worker's script asks of it never reaches the application's own
// window.
#pragma once

#include <cstdint>

#include "surface/window/native_window.h"

namespace tq {

class WorkerNativeWindow final : public NativeWindowCore {
 public:
  WorkerNativeWindow() : NativeWindowCore(NativeWindowOptions{}) {}

  bool isVisible() override { return false; }
  void setVisible(bool) override {}
  void activate() override {}
  bool isActive() override { return false; }
  bool orderToFront() override { return false; }
  bool orderToBack() override { return false; }
  bool orderInFrontOf(NativeWindowCore&) override { return false; }
  bool orderInBackOf(NativeWindowCore&) override { return false; }
  ScreenRect bounds() override { return ScreenRect{0, width_, 0, height_}; }
  // The size only: the window has no place on a screen.
  void setBounds(const ScreenRect& r) override {
    width_ = r.right - r.left;
    height_ = r.bottom - r.top;
  }
  void close() override {}
  bool isClosed() override { return false; }
  bool requestClose() override { return false; }
  void finishClose() override {}
  bool closeFromUser() override { return false; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace tq
