// IosWebView: the platform web view of a StageWebView over the system web
// view (standin/webkit). It decides which URL schemes the view loads
// itself, escapes URLs (IDNA hosts), loads text content under pseudo base
// URLs, maps the stage viewport to the view's frame in points, draws the
// page into bitmap pixels, tracks focus from touches and raises the stage
// web view's events through its listener. Its CTStageWebViewController
// decides navigations and server trust.
//
// What a page may reach (the view's loading rules):
// - http(s) pages, and text loaded with loadString (shown under an http
//   pseudo base URL), get no file:, app: or app-storage: subresources;
// - app: resolves inside the application folder only, app-storage: inside
//   the storage folder, by real path; file: pages read only inside the
//   folder of the page they were loaded as (and inside those two folders);
// - pages over 16 MB fail with the load error; elements nested deeper than
//   512 are cut before layout (both in the view).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "player/core/player/stage_web_view.h"
#include "standin/webkit/web_view.h"

namespace tq::ios {

class CTStageWebViewController;

// The tag by which the stage view's hit test recognises the web view.
inline constexpr int kWebViewViewTag = 467798;

// Scheme codes: positions in the table http, https, file, data,
// javascript, about, tel, sms, app, app-storage; 1000 for any other.
// Codes 0-5 stay in the web view.
int webViewSchemeCode(std::string_view scheme);
// An absolute path gives 2 (file); else the scheme before the first ':'
// (when fewer than 32 characters precede it); no ':' gives 1000.
int webViewSchemeCodeOfText(std::string_view url);
// The URL with its path part percent-encoded (the query set plus `extra`)
// and its host in IDNA ASCII form (unchanged when that fails).
std::string escapeWebViewUrl(std::string_view text, std::string_view extra);
// Whether the text is a URL as it stands: ASCII without spaces or control
// bytes, a scheme, and '%' only before two hex digits.
bool isWellFormedUrl(std::string_view text);

// What the web view needs of the application around it.
struct WebViewEnvironment {
  std::string applicationFolder;  // app: (empty: none)
  std::string storageFolder;      // app-storage: (empty: none)
  std::string applicationName;    // for the certificate question
  // Images for pages, by the runtime's codecs (null: no images).
  standin::webkit::WKWebView::ImageDecoder decodeImage;
  // The current time in whole seconds (for pseudo base URLs).
  std::function<int64_t()> nowSeconds;
  // Runs a report into the player (its entry guard); null: directly.
  std::function<void(const std::function<void()>&)> enter;
};

class IosWebView final : public PlatformWebView {
 public:
  // Null when the view or its controller cannot be made.
  static IosWebView* create(StageWebViewListener* listener, bool requiresUserAction, WebViewEnvironment environment);

  // PlatformWebView
  void dispose() override;
  void stop() override;
  void reload() override;
  std::optional<std::string> location() override;
  std::optional<std::string> title() override;
  bool isHistoryBackEnabled() override;
  void historyBack() override;
  bool isHistoryForwardEnabled() override;
  void historyForward() override;
  void loadURL(const std::string& url) override;
  void loadString(const std::string& text, const std::string& mimeType) override;
  void assignFocus(int32_t) override {}
  void applyViewPort() override;
  void addToStage(void* stageHost) override;
  void removeFromStage(void* stageHost) override;
  void nativeFocusOut() override {}
  bool drawViewPortToBitmapData(const WebViewPixels& pixels) override;
  bool mediaPlaybackRequiresUserAction() override;

  // For the controller.
  bool fireLocationChanging(const std::string& url);
  void fireLocationChange();
  void fireError(const std::string& text);
  void fireUnsupportedProtocol(const std::string& url);
  void fireComplete();
  void setPointInside(bool inside);
  void setTapPoint(double x, double y) {
    tapX_ = x;
    tapY_ = y;
  }
  double tapX() const { return tapX_; }
  double tapY() const { return tapY_; }
  void keyboardWillShow(double height);
  void keyboardWillHide();
  void loadStringContent(const std::string* base, const std::string& text, const std::string& mimeType);
  bool nativeNavigation = false;
  bool showingString = false;
  // Destruction, once the controller let go (teardown).
  void destroy();

  // A touch at window coordinates (points), as the stage view's hit test
  // relays it: focus follows it, and a touch inside taps the page.
  void touch(double windowX, double windowY);

  standin::webkit::WKWebView* webView() const { return webView_.get(); }
  CTStageWebViewController* controller() const { return controller_.get(); }
  bool onStage() const { return hostView_ != nullptr; }
  bool focused() const { return focused_; }
  double keyboardOverlap() const { return keyboardOverlap_; }
  const WebViewEnvironment& environment() const { return environment_; }

 private:
  IosWebView(StageWebViewListener* listener, WebViewEnvironment environment);
  ~IosWebView() override;
  void report(const std::function<void()>& fn);
  void prepareNativeLoad();
  standin::webkit::LocalResource readLocal(const std::string& url, const std::string& pageUrl) const;
  bool subresourceAllowed(const std::string& pageUrl, const std::string& resourceUrl) const;

  WebViewEnvironment environment_;
  standin::Ref<standin::webkit::WKWebView> webView_;
  std::unique_ptr<CTStageWebViewController> controller_;
  void* hostView_ = nullptr;
  bool focused_ = false;
  double tapX_ = 0, tapY_ = 0;
  bool loadFailed_ = false;
  bool disposed_ = false;
  double keyboardOverlap_ = 0;
  std::string fileReadAccess_;  // the folder a file: page may read
};

}  // namespace tq::ios
