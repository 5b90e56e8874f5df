// The platform's web view behind a StageWebView: the interface the script
// natives call (`PlatformWebView`, made by the host services'
// `createStageWebView`) and the one the platform reports back through
// (`StageWebViewListener`, implemented by the natives). Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tq {

// Error ids of the web view's "error" events.
inline constexpr int32_t kWebViewLoadErrorId = 3228;
inline constexpr int32_t kWebViewUnsupportedProtocolErrorId = 3229;

// Focus directions as the natives pass them.
inline constexpr int32_t kWebViewFocusNone = 1;
inline constexpr int32_t kWebViewFocusTop = 2;
inline constexpr int32_t kWebViewFocusBottom = 3;

// Where the stage that shows the web view is, as the platform maps the
// viewport to its view: the stage root's matrix from stage pixels to the
// host view's pixels, whether the window is full screen with the player's
// stage size, the host view's bounds in points, and the screen scale
// (pixels a point).
struct WebViewStageGeometry {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool fullScreen = false;
  double stageWidth = 0, stageHeight = 0;
  double hostWidth = 0, hostHeight = 0;
  double screenScale = 1;
};

class StageWebViewListener {
 public:
  virtual ~StageWebViewListener() = default;
  // A cancelable "locationChanging"; true when script prevented it.
  virtual bool locationChanging(const std::string& url) = 0;
  virtual void locationChange() = 0;
  // errorId 0 stands for kWebViewLoadErrorId.
  virtual void error(const std::string& text, int32_t errorId) = 0;
  virtual void complete() = 0;
  virtual void focusIn(int32_t direction) = 0;
  virtual void focusOut(int32_t direction) = 0;
  virtual void webMessage(const std::string& text) = 0;
  // The stage the web view is on, false when none.
  virtual bool stageGeometry(WebViewStageGeometry* geometry) = 0;
};

// A viewport in stage pixels; all zero is "none".
struct WebViewPort {
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  bool empty() const { return xMin == xMax || yMin == yMax; }
  friend bool operator==(const WebViewPort&, const WebViewPort&) = default;
};

// A bitmap's 32-bit premultiplied pixels as the draw calls fill them.
struct WebViewPixels {
  uint8_t* data = nullptr;
  int32_t width = 0, height = 0, stride = 0;
};

class PlatformWebView {
 public:
  explicit PlatformWebView(StageWebViewListener* listener) : listener_(listener) {}
  PlatformWebView(const PlatformWebView&) = delete;
  PlatformWebView& operator=(const PlatformWebView&) = delete;

  // Ends the view; it deletes itself (now or once its platform part let go).
  virtual void dispose() { delete this; }
  virtual void stop() = 0;
  virtual void reload() = 0;
  // Null once disposed.
  virtual std::optional<std::string> location() = 0;
  virtual std::optional<std::string> title() = 0;
  virtual bool isHistoryBackEnabled() = 0;
  virtual void historyBack() = 0;
  virtual bool isHistoryForwardEnabled() = 0;
  virtual void historyForward() = 0;
  virtual void loadURL(const std::string& url) = 0;
  virtual void loadString(const std::string& text, const std::string& mimeType) = 0;
  virtual void postMessage(const std::string&) {}
  virtual void assignFocus(int32_t direction) = 0;
  virtual void applyViewPort() = 0;
  // The stage host is the platform's view of the stage (opaque here).
  virtual void addToStage(void* stageHost) = 0;
  virtual void removeFromStage(void* stageHost) = 0;
  virtual void nativeFocusOut() = 0;
  virtual bool drawViewPortToBitmapData(const WebViewPixels& pixels) = 0;
  virtual void setMediaPlaybackRequiresUserAction(bool) {}
  virtual bool mediaPlaybackRequiresUserAction() { return true; }

  void setViewPort(const WebViewPort& port) {
    viewPort_ = port;
    applyViewPort();
  }
  const WebViewPort& viewPort() const { return viewPort_; }
  StageWebViewListener* listener() const { return listener_; }

 protected:
  virtual ~PlatformWebView() = default;
  void forgetListener() { listener_ = nullptr; }

 private:
  StageWebViewListener* listener_;
  WebViewPort viewPort_;
};

}  // namespace tq
