// WindowScreen: the display context side of a window, as the window host
// asks it. The context lives with the stage's screen update
// (player/display/input's StageScreen), far above the host; the installed
// input hands it over (WindowInput::screen) and the host's display-context
// entries (attach, drop, forced resize, the stage video count) go through
// it. WindowLayer: the stage's 3D layer as the host places, presents and
// drops it. RenderContextListener: what hears the output come and go.
// WindowStageScript: the stage's script half as the host reaches it.
#pragma once

#include <cstdint>

namespace tq {

class DisplayContext;
class PlayerWindowHost;
class RcObjectBase;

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
  // Whether the current display context can report vertical sync (false
  // without one).
  virtual bool vsyncAvailable() { return false; }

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

// The stage's script half, far above the host: the script layer installs
// one for the process (setWindowStageScript); without one the host tells
// script nothing and makes no stage video objects.
class WindowStageScript {
 public:
  // A display context became the stage's output: the stage's script
  // object hears "stageVideoAvailability" and takes the context's vsync
  // availability. Nothing when the stage has no script object.
  virtual void displayContextAttached(PlayerWindowHost& host, bool vsyncAvailable) = 0;
  // A new stage video object (a script object; the host counts it), null
  // when the stage has no script half.
  virtual RcObjectBase* makeStageVideo(PlayerWindowHost& host) = 0;

 protected:
  ~WindowStageScript() = default;
};

void setWindowStageScript(WindowStageScript* script);
WindowStageScript* windowStageScript();

}  // namespace tq
