/*
 * Decides each navigation of the web view and turns its load callbacks into events on the parent
 * view. The policy decision comes first and may ask script; the start, finish and failure
 * callbacks then move requestsFinished_ up and down, and completion is reported when a finish
 * brings it back to zero. Server trust runs beside this: unanswered challenges queue in pending_
 * behind one dialog, and answerPending() empties the queue. Calls into the parent can end in
 * teardown, so tearDown_ and parent_ are tested again before work goes on after them.
 */
#include "ios/web_view/stage_web_view_controller.h"

#include <strings.h>

#include "ios/web_view/ios_web_view.h"

namespace tq::ios {

namespace webkit = standin::webkit;
using webkit::WKChallengeDisposition;
using webkit::WKNavigationActionPolicy;

namespace {

bool equalNoCase(const std::string& a, const std::string& b) {
  // The sizes must be compared as well: strncasecmp bounded by the length of a would take "abc"
  // and "abcd" as equal.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The text up to and including the first '#' (all of it without one).
std::string upToFragment(const std::string& s) {
  // Keeping the '#' matters: "p#x" and "p#y" both give "p#" and match, while plain "p" stays "p"
  // and does not match "p#".
  size_t hash = s.find('#');
  return hash == std::string::npos ? s : s.substr(0, hash + 1);
}

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

CTStageWebViewController::CTStageWebViewController() {
  lastRequestedURL_.reserve(256);
  webViewLocation_.reserve(256);
}

// The dialog may outlive this object, so it is detached first. Challenges still waiting are
// refused, because each completion has to be called once.
CTStageWebViewController::~CTStageWebViewController() {
  parent_ = nullptr;
  if (dialog_) dialog_->setDelegate(nullptr);
  answerPending(false);
}

void CTStageWebViewController::addString(const std::string& base, const std::string& content,
                                         const std::string& mimeType) {
  strings_.emplace(base, std::make_pair(content, mimeType));
}

const std::string* CTStageWebViewController::contentHTMLFromBaseURL(const std::string& base) const {
  if (tearDown_) return nullptr;
  auto f = strings_.find(base);
  // The pointer leads into the map and stays valid while the entry exists, since map nodes do not
  // move when others are added. An unknown base gives null.
  return f == strings_.end() ? nullptr : &f->second.first;
}

const std::string* CTStageWebViewController::mimeTypeFromBaseURL(const std::string& base) const {
  if (tearDown_) return nullptr;
  auto f = strings_.find(base);
  return f == strings_.end() ? nullptr : &f->second.second;
}

void CTStageWebViewController::pointInsideWebView(bool inside) {
  if (!tearDown_ && parent_) parent_->setPointInside(inside);
}

void CTStageWebViewController::setTapPoint(double x, double y) {
  if (!tearDown_ && parent_) parent_->setTapPoint(x, y);
}

void CTStageWebViewController::keyboardWillShow(double x, double y, double width, double height) {
  // A tap point of (0, 0) stands for no tap, and the keyboard is then ignored.
  if (!parent_ || (parent_->tapX() == 0 && parent_->tapY() == 0)) return;
  softKeyboardActive_ = true;
  double tx = parent_->tapX(), ty = parent_->tapY();
  // The parent is told only when the keyboard would cover the tap. The far edges are excluded:
  // with y 300 and height 200, taps at 300 to just under 500 count.
  if (tx >= x && tx < x + width && ty >= y && ty < y + height) parent_->keyboardWillShow(height);
}

void CTStageWebViewController::keyboardWillHide() {
  softKeyboardActive_ = false;
  if (parent_) parent_->keyboardWillHide();
}

void CTStageWebViewController::cleanEverythingUp() {
  // Does nothing until setTearDown(true) has been called.
  if (!tearDown_) return;
  cancelInvalidCertificateDialog();
  IosWebView* parent = parent_;
  parent_ = nullptr;
  // The parent owns this controller: nothing of it may be touched after.
  if (parent) parent->destroy();
}

WKNavigationActionPolicy CTStageWebViewController::decidePolicyForNavigationAction(
    webkit::WKWebView* webView, const webkit::WKNavigationAction& action) {
  // An empty URL is let through before any other test, teardown included.
  if (action.url.empty()) return WKNavigationActionPolicy::kAllow;
  if (tearDown_ || !parent_) return WKNavigationActionPolicy::kCancel;
  // With no navigation counted as under way, this one starts afresh, and a question left from an
  // earlier page is withdrawn and its challenges refused.
  if (requestsFinished_ == 0) {
    locationChangeDispatched_ = false;
    cancelInvalidCertificateDialog();
  }
  const std::string& s = action.url;
  // A pseudo base has no page behind it to fetch, so going back to it or reloading it shows the
  // kept text again and cancels this navigation.
  if (action.type == webkit::WKNavigationType::kBackForward || action.type == webkit::WKNavigationType::kReload) {
    auto f = strings_.find(s);
    if (f != strings_.end()) {
      // Content and type are copied out of the map, so the call below does not depend on the
      // entry.
      auto [content, mime] = f->second;
      parent_->loadStringContent(&s, content, mime);
      return WKNavigationActionPolicy::kCancel;
    }
  }
  bool sameDocument = false;
  // Has to be worked out before lastRequestedURL_ is overwritten below. File URLs never count as
  // the same document.
  if (webkit::urlScheme(s) != "file" && !lastRequestedURL_.empty())
    sameDocument = equalNoCase(upToFragment(lastRequestedURL_), upToFragment(s));
  if (!parent_->showingString) lastRequestedURL_ = s;
  std::string scheme = webkit::urlScheme(s);
  int code = webViewSchemeCode(scheme);
  // The application's folders load as files (see IosWebView::loadURL).
  if (code > 5 && code != 8 && code != 9) {
    parent_->fireUnsupportedProtocol(s);
    return WKNavigationActionPolicy::kCancel;
  }
  if (parent_->nativeNavigation) {
    // The mark covers one navigation only; left set, the next link the user touches would go
    // unasked.
    parent_->nativeNavigation = false;
    return WKNavigationActionPolicy::kAllow;
  }
  if (sameDocument) return WKNavigationActionPolicy::kAllow;
  bool prevented = parent_->fireLocationChanging(s);
  // The listener may have torn the view down while answering, so parent_ cannot be relied on until
  // tested again.
  if (tearDown_ || !parent_) return WKNavigationActionPolicy::kCancel;
  if (prevented) {
    // The refused URL was already recorded above. Forgetting it keeps a later fragment jump from
    // being compared with a page that was never opened.
    lastRequestedURL_.clear();
    return WKNavigationActionPolicy::kCancel;
  }
  checkWebViewLocationChange(webView);
  return WKNavigationActionPolicy::kAllow;
}

// Several callbacks call this for one load, yet a location is reported once, because an unchanged
// URL returns early. The new URL is stored before the event fires, so a nested call finds nothing
// new.
void CTStageWebViewController::checkWebViewLocationChange(webkit::WKWebView* webView) {
  std::string url = webView->URL();
  if (url.empty() || equalNoCase(url, webViewLocation_)) return;
  webViewLocation_ = url;
  locationChangeDispatched_ = true;
  if (parent_) parent_->fireLocationChange();
}

void CTStageWebViewController::didStartProvisionalNavigation(webkit::WKWebView* webView) {
  if (tearDown_) return;
  checkWebViewLocationChange(webView);
  if (!tearDown_) incRequestsCount();
}

void CTStageWebViewController::didFinishNavigation(webkit::WKWebView* webView) {
  if (tearDown_) return;
  checkWebViewLocationChange(webView);
  if (tearDown_) return;
  // Two overlapping navigations bring the count to 2: the first finish lowers it to 1 and stays
  // silent, the second reaches 0 and reports completion.
  decRequestsCount();
  if (requestsFinished_ == 0 && parent_) parent_->fireComplete();
}

void CTStageWebViewController::didFailProvisionalNavigation(webkit::WKWebView* webView,
                                                            const webkit::NSError& error) {
  failed(webView, error);
}

void CTStageWebViewController::didFailNavigation(webkit::WKWebView* webView, const webkit::NSError& error) {
  failed(webView, error);
}

void CTStageWebViewController::failed(webkit::WKWebView* webView, const webkit::NSError& error) {
  if (tearDown_) {
    cleanEverythingUp();
    return;
  }
  if (error.code == webkit::kErrorFrameLoadInterrupted && equalNoCase(error.domain, "WebKitErrorDomain")) return;
  // A cancelled load is dropped when the view's URL is not the last one requested. Cancelled with
  // the URLs equal, or failed for another reason, it is reported.
  if (!equalNoCase(webView->URL(), lastRequestedURL_) && error.code == webkit::kErrorCancelled) return;
  decRequestsCount();
  if (parent_) parent_->fireError(error.localizedDescription);
}

void CTStageWebViewController::didReceiveServerTrustChallenge(
    webkit::WKWebView*, const webkit::WKServerTrustChallenge& challenge,
    std::function<void(WKChallengeDisposition, bool)> complete) {
  if (tearDown_ || !parent_ || challenge.previousFailureCount != 0) {
    complete(WKChallengeDisposition::kCancel, false);
    return;
  }
  if (challenge.trustVerified) {
    complete(WKChallengeDisposition::kUseCredential, true);
    return;
  }
  std::string host = lower(challenge.host);
  // Host names do not depend on case, so the lower-case form is the key, both here and when the
  // exception is stored.
  if (exceptions_.count({host, challenge.leafFingerprint})) {
    complete(WKChallengeDisposition::kUseCredential, true);
    return;
  }
  pending_.push_back({host, challenge.leafFingerprint, std::move(complete)});
  // With a question already showing, the challenge waits in the queue and is answered along with
  // it.
  if (!dialog_) displayInvalidCertificateAlert(host);
}

void CTStageWebViewController::displayInvalidCertificateAlert(const std::string& host) {
  if (tearDown_ || !parent_) return;
  std::string app = parent_->environment().applicationName;
  std::string message = app + " can't verify the identity of \"" + host +
                        "\". To access this content anyway, choose \"Continue\" and retry last action.";
  dialog_ = standin::uikit::UIAlertView::make("Cannot Verify Server Identity", message, this, "Cancel", {"Continue"});
  dialog_->show();
}

void CTStageWebViewController::clickedButtonAtIndex(standin::uikit::UIAlertView* alert, int index) {
  if (alert != dialog_.get() || tearDown_) return;
  // Cleared before answering, so that a challenge raised from inside a completion can open a
  // question of its own.
  dialog_ = nullptr;
  answerPending(index != 0);
}

// Continue: the question was about the first pending certificate; it and
// every challenge for the same certificate go on, others are refused (they
// ask again on their next load).
void CTStageWebViewController::answerPending(bool accepted) {
  // The queue is moved out first because a completion may bring in a new challenge, which then
  // lands in the emptied member and not in the list being walked.
  auto pending = std::move(pending_);
  pending_.clear();
  if (pending.empty()) return;
  std::pair<std::string, Fingerprint> key{pending.front().host, pending.front().fingerprint};
  if (accepted) exceptions_.insert(key);
  for (auto& p : pending) {
    // With A, A and B waiting, Continue accepts both entries for A and refuses B.
    bool yes = accepted && p.host == key.first && p.fingerprint == key.second;
    p.complete(yes ? WKChallengeDisposition::kUseCredential : WKChallengeDisposition::kCancel, yes);
  }
}

void CTStageWebViewController::cancelInvalidCertificateDialog() {
  if (dialog_) {
    // Detaching keeps a later press on the withdrawn alert from reaching this object.
    dialog_->setDelegate(nullptr);
    dialog_ = nullptr;
  }
  answerPending(false);
}

webkit::WKWebView* CTStageWebViewController::createWebViewForNavigationAction(
    webkit::WKWebView* webView, const webkit::WKNavigationAction& action) {
  // A link meant for another window loads in this same view; the null result says that no new web
  // view was made.
  if (!action.targetIsMainFrame && !tearDown_) webView->loadRequest(action.url);
  return nullptr;
}

}  // namespace tq::ios
