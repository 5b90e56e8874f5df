// CTStageWebViewController: the navigation and UI delegate of one stage
// web view. It decides which navigations the view performs and which ones
// script may cancel ("locationChanging"), detects location changes, counts
// navigations to report "complete" once, turns load failures into error
// events, answers server trust challenges, and keeps the texts loaded
// under pseudo base URLs.
//
// Server trust: a certificate that does not verify is put to the user
// ("Cannot Verify Server Identity", Cancel / Continue). "Continue" makes an
// exception for that host and that certificate (its SHA-256 fingerprint)
// for the life of this view only: nothing is stored, another certificate
// from the same host asks again. Cancel, a dismissed question and teardown
// refuse. Every challenge is answered exactly once.
//
// No script engine: JavaScript panels never appear and page scripts never
// run, so only navigation decisions reach script.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "standin/corefoundation/object.h"
#include "standin/uikit/misc.h"
#include "standin/webkit/web_view.h"

namespace tq::ios {

class IosWebView;

class CTStageWebViewController final : public standin::webkit::WKNavigationDelegate,
                                       public standin::webkit::WKUIDelegate,
                                       public standin::uikit::UIAlertViewDelegate {
 public:
  CTStageWebViewController();
  ~CTStageWebViewController() override;

  void setParent(IosWebView* parent) { parent_ = parent; }
  bool tearDown() const { return tearDown_; }
  void setTearDown(bool on) { tearDown_ = on; }
  void cleanEverythingUp();
  // Null while tearing down.
  const std::string* lastRequestedURL() const { return tearDown_ ? nullptr : &lastRequestedURL_; }
  void setLastRequestedURL(const std::string& url) {
    if (!tearDown_) lastRequestedURL_ = url;
  }
  const std::string& webViewLocation() const { return webViewLocation_; }
  bool locationChangeDispatched() const { return locationChangeDispatched_; }
  void resetRequestsFinishedCount() {
    if (!tearDown_) requestsFinished_ = 0;
  }
  int requestsFinishedCount() const { return requestsFinished_; }
  // Keeps an existing entry for the same base.
  void addString(const std::string& base, const std::string& content, const std::string& mimeType);
  const std::string* contentHTMLFromBaseURL(const std::string& base) const;
  const std::string* mimeTypeFromBaseURL(const std::string& base) const;

  // For the stage view's hit test.
  void pointInsideWebView(bool inside);
  void setTapPoint(double x, double y);
  bool isSoftKeyboardActiveForWebView() const { return softKeyboardActive_; }
  // The keyboard notifications (frame in window points).
  void keyboardWillShow(double x, double y, double width, double height);
  void keyboardWillHide();
  void applicationDidMoveToBackground() { cancelInvalidCertificateDialog(); }

  // WKNavigationDelegate
  standin::webkit::WKNavigationActionPolicy decidePolicyForNavigationAction(
      standin::webkit::WKWebView* webView, const standin::webkit::WKNavigationAction& action) override;
  void didStartProvisionalNavigation(standin::webkit::WKWebView* webView) override;
  void didFinishNavigation(standin::webkit::WKWebView* webView) override;
  void didFailProvisionalNavigation(standin::webkit::WKWebView* webView,
                                    const standin::webkit::NSError& error) override;
  void didFailNavigation(standin::webkit::WKWebView* webView, const standin::webkit::NSError& error) override;
  void didReceiveServerTrustChallenge(
      standin::webkit::WKWebView* webView, const standin::webkit::WKServerTrustChallenge& challenge,
      std::function<void(standin::webkit::WKChallengeDisposition, bool)> complete) override;
  // WKUIDelegate
  standin::webkit::WKWebView* createWebViewForNavigationAction(
      standin::webkit::WKWebView* webView, const standin::webkit::WKNavigationAction& action) override;
  // UIAlertViewDelegate
  void clickedButtonAtIndex(standin::uikit::UIAlertView* alert, int index) override;

  // The certificate exceptions of this view (host in lower case, leaf
  // fingerprint).
  size_t trustExceptionCount() const { return exceptions_.size(); }
  bool certificateQuestionShowing() const { return dialog_ != nullptr; }

 private:
  using Fingerprint = std::array<uint8_t, 32>;
  struct PendingChallenge {
    std::string host;
    Fingerprint fingerprint;
    std::function<void(standin::webkit::WKChallengeDisposition, bool)> complete;
  };
  void checkWebViewLocationChange(standin::webkit::WKWebView* webView);
  void failed(standin::webkit::WKWebView* webView, const standin::webkit::NSError& error);
  void incRequestsCount() {
    if (!tearDown_) ++requestsFinished_;
  }
  void decRequestsCount() {
    if (!tearDown_) --requestsFinished_;
  }
  void displayInvalidCertificateAlert(const std::string& host);
  void cancelInvalidCertificateDialog();
  void answerPending(bool accepted);

  IosWebView* parent_ = nullptr;
  std::string lastRequestedURL_;
  std::string webViewLocation_;
  bool tearDown_ = false;
  bool softKeyboardActive_ = false;
  bool locationChangeDispatched_ = false;
  int requestsFinished_ = 0;
  std::map<std::string, std::pair<std::string, std::string>> strings_;  // base -> (content, mime type)
  std::set<std::pair<std::string, Fingerprint>> exceptions_;
  std::vector<PendingChallenge> pending_;
  standin::Ref<standin::uikit::UIAlertView> dialog_;
};

}  // namespace tq::ios
