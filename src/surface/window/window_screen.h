// WindowScreen: the display context side of a window, as the window host
// asks it. The context lives with the stage's screen update
// (player/display/input's StageScreen), far above the host; the installed
// input hands it over (WindowInput::screen) and the host's display-context
// entries (attach, drop, forced resize, the stage video count) go through
// it. WindowLayer: the stage's 3D layer as the host places, presents and
// drops it. RenderContextListener: what hears the output come and go.
#pragma once

#include <cstdint>

namespace tq {

class DisplayContext;

class WindowScreen {
 public:
  virtual bool hasDisplayContext() = 0;
  // Checks or makes the display context without drawing; false when no
  // frame may be drawn.
  virtual bool ensureDisplayContext() = 0;
  // Takes the context (owned from here on) as the stage's output in place
  // of the current one; false for none.
  virtual bool attachDisplayContext(DisplayContext* context) = 0;
  virtual void dropDisplayContext() = 0;
  // The next check rebuilds a hardware context's target even when its size
  // still fits; nothing for a software context.
  virtual void forceDisplayResize() = 0;
  // The planes stage video may use now (0: none).
  virtual int32_t stageVideoAvailable() = 0;
  // The whole stage is drawn again.
  virtual void invalidateStage() = 0;

 protected:
  ~WindowScreen() = default;
};

// Told when the window's output comes and goes: what a listener made for
// one output (GPU objects, layers) is made again for the next.
class RenderContextListener {
 public:
  virtual void renderContextAvailable() = 0;
  virtual void renderContextLost() = 0;

 protected:
  ~RenderContextListener() = default;
};

class WindowLayer {
 public:
  // The output changed: the layer places its plane again.
  virtual void placePlane() = 0;
  // The frame step asks the layer to show its frame.
  virtual void presentFrame() = 0;
  // The layer's 3D context goes (made again on its next use).
  virtual void disposeContext() = 0;

 protected:
  ~WindowLayer() = default;
};

}  // namespace tq
