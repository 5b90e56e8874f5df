// PlayerWindow: what the core may ask of the platform about the window that
// shows a stage. The platform layer derives its window from it; every
// operation has the base behaviour below unless it is pure. The operations
// are declared in their fixed slot order (the destructors are slots 0 and 1),
// reserved slots included, so platform windows line up with the core's
// expectations.
//
// The core never calls a window directly: it goes through the window host
// (player_window_host.h), which holds a default window until the platform
// attaches its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/geometry.h"

namespace tq {

class PlayerWindowHost;
class PixelBuffer;
class PixelLockOwner;
class DisplayContext;   // the display context of a window (screen update)
class GLSurface;        // a GPU surface over the window's view (gl_surface.h)
class VideoOutput;      // a video output for a codec
class VideoDecoder;     // a platform hardware video decoder
class EditTextField;    // a text field of the core

class PlayerWindow {
 public:
  // A window made for a host starts enabled; a free-standing one does not.
  explicit PlayerWindow(PlayerWindowHost* host) : enabled_(host != nullptr), host_(host) {}
  PlayerWindow(const PlayerWindow&) = delete;
  PlayerWindow& operator=(const PlayerWindow&) = delete;
  virtual ~PlayerWindow() = default;

  // Pointer capture while a button or text field is pressed.
  virtual void captureMouse() {}
  virtual void releaseMouse() {}
  // Whether cursor changes are worth computing.
  virtual bool hasCursor() = 0;

  // IME state of the older script engine's IME object.
  virtual bool imeEnabled() { return enabled_ != 0; }
  virtual bool setImeEnabled(bool on) = 0;
  virtual const char* imeConversionMode() = 0;
  virtual bool setImeConversionMode(const char* mode) = 0;
  // Composition check before a text-focus commit.
  virtual bool imeComposing(int32_t key) = 0;
  // Legacy IME handling for movies older than version 6.
  virtual void updateImeForMovie(int32_t rootMovieVersion) {
    if (rootMovieVersion < 6) setImeLegacyMode(true);
  }
  // When the text focus moves.
  virtual void resetIme() { setImeLegacyMode(false); }
  virtual bool setImeLegacyMode(bool on) { return false; }
  // True: a focus change is handed to imeFocusChanged.
  virtual bool imeHandlesFocusChange(int32_t key) { return true; }
  // Caret position from text fields.
  virtual void setImeCompositionWindow(int32_t x, int32_t y) {}
  // A platform key filter before text input.
  virtual bool handlesKeyPress(int32_t key) { return false; }
  virtual bool setImeComposition(const char* text) { return false; }
  virtual bool imeDoConversion() { return false; }
  virtual bool imeFocusChanged() { return false; }
  virtual void reserved19() {}
  virtual void reserved20() {}

  // Native text editing of the focused text field.
  virtual void onFocusEditText(bool focused) {}
  // A text field selected all its text: true when the window drags that
  // selection on (this platform's windows: false).
  virtual bool selectAllText() { return false; }
  // A key reached a password field (`special`: a named key); windows with
  // a secure input mode follow it (this platform's: nothing).
  virtual void secureFieldKey(bool special) {}
  // The stage's text-input focus starts to move (true) and has settled
  // (false, only when no keyboard was up as it moved); the object that had
  // the focus lost it, so text input to it ends.
  virtual void beginFocusChange(bool starting) {}
  virtual void endTextInput() {}
  virtual void onEditTextGlobalBoundsChanged(EditTextField* field, const SRECT& bounds) {}
  virtual bool editTextNeedsNewGlobalBounds(EditTextField* field) { return false; }
  virtual void onEditTextSelectionChanged(EditTextField* field) {}
  // Asked by text fields after an edit; true marks the field.
  virtual bool marksFieldAfterEdit(EditTextField* field) { return false; }

  // Soft keyboard.
  virtual bool hasSoftKeyboard() { return false; }
  virtual int32_t platformValue() { return 1; }
  virtual bool isKeyboardActive() { return true; }
  // True when the keyboard was raised.
  virtual bool showSoftKeyboard() { return false; }
  virtual bool hideSoftKeyboard() { return false; }
  virtual void platformNotice(intptr_t value) {}

  // Password and text field queries.
  virtual bool textFieldQuery(EditTextField* field) { return false; }
  virtual void maskPassword(char16_t* characters, int32_t count) {}
  // Each key typed into a password field, with its named-key flag.
  virtual void passwordKeyTyped(bool named) {}
  // True: password fields hand their characters to maskPassword; false: they
  // show "*" for each character.
  virtual bool masksPasswords() { return false; }
  // Asked by password fields (1 when the focus changes, 0 before masking);
  // true makes the field drop its line layout.
  virtual bool textFieldFocusQuery(int32_t value) { return false; }
  virtual bool textFieldDefaultQuery() { return true; }
  virtual bool textFieldPairQuery(intptr_t a, intptr_t b) { return true; }

  // Touch input: whether the window is a touch screen, the multitouch
  // input mode it is told (0 none, 1 touch points, 2 gestures), and its
  // gesture support.
  virtual bool hasTouchScreen() { return false; }
  virtual void setMultitouchInputMode(uint8_t mode) {}
  virtual bool supportsGestures() { return false; }
  virtual void setGesturesEnabled(bool on) {}

  // Full screen.
  virtual bool isFullScreen() = 0;
  virtual bool setFullScreen(bool on, bool interactive) = 0;
  // Full screen and the interactive flag that setFullScreen stored.
  virtual bool isFullScreenInteractive() { return isFullScreen() && interactiveFullScreen_; }
  virtual bool reserved42() { return false; }
  virtual bool reserved43() { return false; }

  // Orientation; names are the system's orientation names, null when the
  // platform has none.
  virtual const char* orientation() { return nullptr; }
  virtual void setOrientation(const char* name) {}
  virtual void setAspectRatio(const char* name) {}
  virtual const char* deviceOrientation() { return nullptr; }
  virtual bool autoOrients() { return false; }
  virtual void setAutoOrients(bool on) {}
  // False when the platform has no list to give.
  virtual bool supportedOrientations(std::vector<std::string>* names) { return false; }

  // Screen update.
  virtual bool isReadyToDraw() { return true; }
  virtual bool acceptsFrame() { return true; }
  virtual void firstFrameSetup() {}
  virtual bool firstFrameLatch() { return false; }
  virtual void beginPaint() {}
  // Painting without a display context.
  virtual void paintStage(const SRECT& rect) = 0;
  virtual void viewChanged(const SRECT& rect, intptr_t values) {}
  virtual SRECT clientRect() = 0;
  virtual SRECT drawableRect() = 0;
  virtual void invalidateRect(const SRECT& rect) = 0;
  virtual bool platformCheck() = 0;
  // The view in pixels (stage video).
  virtual SRECT viewRect() = 0;
  // The root movie's first frame is on screen.
  virtual bool firstFrameShown() = 0;
  virtual bool reserved64() { return false; }

  // Display contexts and surfaces; null when the platform cannot make one.
  virtual DisplayContext* createDisplayContext(int32_t type, int32_t mode, int32_t width,
                                               int32_t height, int32_t viewWidth,
                                               int32_t viewHeight) = 0;
  // A surface locks under `lockOwner`, the caller's (who may outlive the
  // window and the player).
  virtual PixelBuffer* createSurface(int32_t width, int32_t height, int32_t kind,
                                     uint32_t flags, PixelLockOwner* lockOwner) = 0;
  virtual bool reserved67() { return false; }
  virtual void reserved68() {}
  virtual GLSurface* createGraphicsSurface(int32_t width, int32_t height) = 0;
  // Video output for a codec when the display context has none.
  virtual VideoOutput* videoOutputFor(int32_t codec) { return nullptr; }
  // A hardware decoder for a codec the display context does not decode.
  virtual VideoDecoder* hardwareVideoDecoder(int32_t codec, uint32_t flags) { return nullptr; }

  bool enabled() const { return enabled_ != 0; }
  PlayerWindowHost* host() const { return host_; }
  void* platform() const { return platform_; }
  void setPlatform(void* platform) { platform_ = platform; }

 protected:
  // Stored by a platform's setFullScreen.
  bool interactiveFullScreen_ = false;

 private:
  uint8_t enabled_;
  PlayerWindowHost* host_;
  void* platform_ = nullptr;
};

// The placeholder a host holds until the platform attaches its window: every
// pure operation does nothing and answers false, null or the empty rectangle.
class DefaultPlayerWindow : public PlayerWindow {
 public:
  using PlayerWindow::PlayerWindow;

  bool hasCursor() override { return false; }
  bool setImeEnabled(bool) override { return false; }
  const char* imeConversionMode() override { return nullptr; }
  bool setImeConversionMode(const char*) override { return false; }
  bool imeComposing(int32_t) override { return false; }
  bool isFullScreen() override { return false; }
  bool setFullScreen(bool, bool) override { return false; }
  void paintStage(const SRECT&) override {}
  SRECT clientRect() override { return SRECT(); }
  SRECT drawableRect() override { return SRECT(); }
  void invalidateRect(const SRECT&) override {}
  bool platformCheck() override { return false; }
  SRECT viewRect() override { return SRECT(); }
  bool firstFrameShown() override { return false; }
  DisplayContext* createDisplayContext(int32_t, int32_t, int32_t, int32_t, int32_t,
                                       int32_t) override {
    return nullptr;
  }
  PixelBuffer* createSurface(int32_t, int32_t, int32_t, uint32_t, PixelLockOwner*) override {
    return nullptr;
  }
  GLSurface* createGraphicsSurface(int32_t, int32_t) override { return nullptr; }
};

}  // namespace tq
