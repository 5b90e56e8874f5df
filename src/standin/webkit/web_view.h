#pragma once
// The system web view, reduced to what the stage web view needs: a view
// that loads a page (a URL, an HTML string or data under a base URL),
// keeps a back/forward history, lays the page out and draws it with
// litehtml over cairo (text, borders, backgrounds, images), answers taps
// on links, and tells its navigation delegate about each step.
//
// There is no script engine: `evaluateJavaScript` does nothing, page
// scripts are dropped before layout and no JavaScript panel is ever asked
// for, so the UI delegate only hears about links that want a new window.
//
// Loads run on the calling thread's run loop: every step (the provisional
// start, the fetch result, the finish or failure) is one perform, so the
// delegate is called back on that thread and never inside the call that
// started the load. Network fetches run on the URL session's thread and
// hold a busy token of the host clock until their result is back, so
// virtual time waits for them.
//
// Where bytes come from is the owner's choice: `setLocalReader` answers
// file: and app: URLs (nothing is read from disk by the view itself),
// http and https go through the URL session (no redirect followed beyond
// 20), data: is decoded in place, about:blank is empty. Subresources
// (images, style sheets) ask `setSubresourcePolicy` first; images are
// decoded by `setImageDecoder`. A page over `kMaxPageBytes` fails with
// NSURLErrorDataLengthExceedsMaximum; elements nested deeper than
// `kMaxDepth` are cut before layout.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/cfnetwork/url_session.h"
#include "standin/coregraphics/geometry.h"
#include "standin/corefoundation/object.h"

namespace tq::standin::webkit {

class WKWebView;

inline constexpr size_t kMaxPageBytes = 16u << 20;
inline constexpr int kMaxDepth = 512;
// The parts of tables nested deeper than this are left out before layout
// (their content stays).
inline constexpr int kMaxTableDepth = 6;
inline constexpr int kMaxRedirects = 20;

// Error codes the view reports (NSURLErrorDomain unless named).
inline constexpr int kErrorCancelled = -999;
inline constexpr int kErrorBadURL = -1000;
inline constexpr int kErrorUnsupportedURL = -1002;
inline constexpr int kErrorCannotConnectToHost = -1004;
inline constexpr int kErrorTooManyRedirects = -1007;
inline constexpr int kErrorResourceUnavailable = -1008;
inline constexpr int kErrorFileDoesNotExist = -1100;
inline constexpr int kErrorDataLengthExceedsMaximum = -1103;
inline constexpr int kErrorServerCertificateUntrusted = -1202;
inline constexpr int kErrorFrameLoadInterrupted = 102;  // WebKitErrorDomain

struct NSError {
  std::string domain = "NSURLErrorDomain";
  int code = 0;
  std::string localizedDescription;
  std::string failingURL;
};

// A decoded image: premultiplied ARGB, one 32-bit word a pixel in native
// byte order (cairo's ARGB32), rows of `width` words.
struct WebImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

enum class WKNavigationType { kLinkActivated = 0, kFormSubmitted = 1, kBackForward = 2, kReload = 3, kOther = -1 };
enum class WKNavigationActionPolicy { kCancel = 0, kAllow = 1 };

struct WKNavigationAction {
  std::string url;  // absolute
  WKNavigationType type = WKNavigationType::kOther;
  bool targetIsMainFrame = true;  // false for a link that asks for a new window
};

// A server whose certificate did not verify. The fingerprint is the SHA-256
// of the leaf certificate as the server sent it.
struct WKServerTrustChallenge {
  std::string host;
  int port = 443;
  std::array<uint8_t, 32> leafFingerprint{};
  bool trustVerified = false;  // the chain and host name verified
  int previousFailureCount = 0;
};

// How a challenge is answered (the system's dispositions).
enum class WKChallengeDisposition { kUseCredential = 0, kPerformDefaultHandling = 1, kCancel = 2, kRejectProtectionSpace = 3 };

class WKNavigationDelegate {
 public:
  virtual ~WKNavigationDelegate() = default;
  virtual WKNavigationActionPolicy decidePolicyForNavigationAction(WKWebView*, const WKNavigationAction&) {
    return WKNavigationActionPolicy::kAllow;
  }
  virtual void didStartProvisionalNavigation(WKWebView*) {}
  virtual void didFinishNavigation(WKWebView*) {}
  virtual void didFailProvisionalNavigation(WKWebView*, const NSError&) {}
  virtual void didFailNavigation(WKWebView*, const NSError&) {}
  // `complete` must be called exactly once; `withCredential` accepts the
  // challenged certificate for this load.
  virtual void didReceiveServerTrustChallenge(WKWebView*, const WKServerTrustChallenge&,
                                              std::function<void(WKChallengeDisposition, bool withCredential)> complete) {
    complete(WKChallengeDisposition::kPerformDefaultHandling, false);
  }
};

class WKUIDelegate {
 public:
  virtual ~WKUIDelegate() = default;
  // A link asking for another window. The view makes none; null answers
  // are all the system accepts here.
  virtual WKWebView* createWebViewForNavigationAction(WKWebView*, const WKNavigationAction&) { return nullptr; }
};

struct WKWebViewConfiguration {
  bool allowsInlineMediaPlayback = false;
  bool mediaPlaybackRequiresUserAction = true;
  std::vector<std::string> userScripts;  // kept, never run
};

// What a fetch of the owner's answers: the bytes, or an error code.
struct LocalResource {
  int error = 0;  // 0 or kErrorFileDoesNotExist, ...
  std::string bytes;
  std::string mimeType;  // empty: guessed from the name
};

class WKWebView final : public Object {
 public:
  using LocalReader = std::function<LocalResource(const std::string& url)>;
  using ImageDecoder = std::function<std::optional<WebImage>(const std::string& bytes)>;
  // Whether a page at `pageUrl` may load `resourceUrl`.
  using SubresourcePolicy = std::function<bool(const std::string& pageUrl, const std::string& resourceUrl)>;

  static Ref<WKWebView> create(coregraphics::CGRect frame, WKWebViewConfiguration configuration);
  ~WKWebView() override;

  const WKWebViewConfiguration& configuration() const { return configuration_; }
  void setNavigationDelegate(WKNavigationDelegate* delegate) { navigationDelegate_ = delegate; }
  void setUIDelegate(WKUIDelegate* delegate) { uiDelegate_ = delegate; }
  WKNavigationDelegate* navigationDelegate() const { return navigationDelegate_; }
  void setLocalReader(LocalReader reader) { localReader_ = std::move(reader); }
  void setImageDecoder(ImageDecoder decoder) { imageDecoder_ = std::move(decoder); }
  void setSubresourcePolicy(SubresourcePolicy policy) { subresourcePolicy_ = std::move(policy); }

  // View geometry in points; the tag names the view for hit tests.
  coregraphics::CGRect frame() const { return frame_; }
  void setFrame(coregraphics::CGRect frame);
  int tag = 0;
  bool userInteractionEnabled = true;

  // Loading. Each starts a navigation (the delegate is asked first, on the
  // next turn) and cancels one in flight.
  void loadRequest(const std::string& url);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void loadData(const std::string& bytes, const std::string& mimeType, const std::string& encoding,
                const std::string& baseURL);
  void loadFileURL(const std::string& url, const std::string& readAccessURL);
  void evaluateJavaScript(const std::string&) {}
  void stopLoading();
  void reload();
  void goBack();
  void goForward();
  bool canGoBack() const { return index_ > 0; }
  bool canGoForward() const { return index_ + 1 < static_cast<int>(history_.size()); }

  // The committed page's URL ("" before the first commit), title, whether a
  // navigation is in flight.
  std::string URL() const { return url_; }
  std::string title() const { return title_; }
  bool isLoading() const { return pending_ != nullptr; }

  // A tap at view coordinates (points): a link under it navigates.
  bool pointInside(double x, double y) const;
  void tap(double x, double y);

  // Draws the page's visible part (scrolled by `scrollY` points) into
  // caller memory: premultiplied ARGB32 in native byte order, `scale`
  // pixels a point. False when the size makes no surface.
  bool drawInto(uint8_t* pixels, int width, int height, int stride, double scale);
  // The laid-out page height in points (0 without a page).
  int contentHeight() const;

  // The view's log of what it did ("load URL", "commit URL", "fail URL
  // code"), for tests.
  const std::vector<std::string>& log() const { return log_; }

  struct Page;
  struct Navigation;

 private:
  WKWebView(coregraphics::CGRect frame, WKWebViewConfiguration configuration);
  void begin(std::unique_ptr<Navigation> navigation);
  void decide(Navigation* navigation);
  void fetch(Navigation* navigation);
  void fetched(Navigation* navigation, LocalResource result, std::string finalUrl);
  void answered(Navigation* navigation, int error, cfnetwork::NSHTTPURLResponse response, std::string body);
  void askTrust(Navigation* navigation);
  void fetchPinned(Navigation* navigation, const std::array<uint8_t, 32>& leaf);
  void fail(Navigation* navigation, NSError error);
  void commit(Navigation* navigation, const std::string& html, const std::string& url);
  void layout();
  void schedule(std::function<void()> step);
  void navigateLink(const std::string& href, bool newWindow);

  WKWebViewConfiguration configuration_;
  coregraphics::CGRect frame_{};
  WKNavigationDelegate* navigationDelegate_ = nullptr;
  WKUIDelegate* uiDelegate_ = nullptr;
  LocalReader localReader_;
  ImageDecoder imageDecoder_;
  SubresourcePolicy subresourcePolicy_;

  struct HistoryItem {
    std::string url;
    std::string html;  // for string loads (no URL to fetch again)
    bool fromString = false;
  };
  std::vector<HistoryItem> history_;
  int index_ = -1;
  std::string url_;
  std::string title_;
  std::unique_ptr<Navigation> pending_;
  std::unique_ptr<Page> page_;
  std::shared_ptr<bool> alive_;
  uint64_t generation_ = 0;
  std::vector<std::string> log_;
};

// Resolves `reference` against `base` (RFC 3986), "" when it cannot.
std::string resolveUrl(const std::string& base, const std::string& reference);
// The scheme of an absolute URL in lower case, "" when there is none.
std::string urlScheme(const std::string& url);

// Parses and lays out `html` at `width` pixels and draws it into a fresh
// ARGB32 surface of width x height (the fuzz target's and the benchmark's
// entry). Answers the laid-out height.
int renderHtmlForTest(const std::string& html, int width, int height, std::vector<uint32_t>* pixels);

}  // namespace tq::standin::webkit
