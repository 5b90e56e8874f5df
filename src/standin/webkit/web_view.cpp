/*
 * Takes a web view's page loads from request to drawn page. Load calls build a Navigation for
 * begin, which makes it the single pending one; run-loop steps then move it through decide, fetch
 * and fetched to commit, or out through fail. Network and certificate work runs on other threads,
 * which post results back to the run loop, where the view's state is touched. Posted steps carry
 * the navigation's generation and a weak liveness flag, so results for a replaced load or a
 * destroyed view are dropped. Committed pages are laid out and drawn by litehtml.
 */
#include "standin/webkit/web_view.h"

#include <litehtml.h>
#include <litehtml/url.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files/file_url.h"
#include "standin/cfnetwork/url_session.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/host/host_clock.h"
#include "standin/webkit/page_markup.h"
#include "standin/webkit/page_painter.h"
#include "standin/webkit/pinned_tls.h"

namespace tq::standin::webkit {

namespace cfn = tq::standin::cfnetwork;

std::string urlScheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = isalpha(static_cast<unsigned char>(c)) || (i > 0 && (isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  std::string s = url.substr(0, colon);
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

namespace {

// RFC 3986 5.2.4: "." and ".." segments folded out of a path.
std::string removeDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  bool absolute = !path.empty() && path[0] == '/';
  bool trailing = false;
  // The bound includes path.size() so that a final slash yields one last empty segment, which
  // keeps "/a/" from turning into "/a".
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    std::string seg = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    trailing = false;
    // A ".." at the top has nothing to remove and is dropped. "/a/./b/../c" becomes "/a/c".
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else if (!(seg.empty() && at == 0 && absolute)) {
      out.push_back(seg);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) result += (i ? "/" : "") + out[i];
  // A path ending in a dot segment names a directory: "/a/b/.." gives "/a/", not "/a".
  if (trailing && !result.empty() && result.back() != '/') result += '/';
  return result;
}

}  // namespace

// Returns an absolute reference unchanged and "" when nothing can be resolved; navigateLink takes
// "" as a link to ignore.
std::string resolveUrl(const std::string& base, const std::string& reference) {
  if (!urlScheme(reference).empty()) return reference;
  if (base.empty()) return "";
  std::string scheme = urlScheme(base);
  // Opaque bases (data:, about:) resolve nothing but fragments.
  if (scheme == "data" || scheme == "about") {
    if (!reference.empty() && reference[0] == '#') return base.substr(0, base.find('#')) + reference;
    return "";
  }
  litehtml::url b(base);
  litehtml::url r(reference);
  litehtml::url joined = litehtml::resolve(b, r);
  // The joined path goes through removeDotSegments, so that two spellings of one address compare
  // equal, as the fragment check in navigateLink needs.
  return litehtml::url(joined.scheme(), joined.authority(), removeDotSegments(joined.path()), joined.query(),
                       joined.fragment())
      .string();
}

// ---- Pages ----------------------------------------------------------------

struct WKWebView::Page {
  // The document holds plain pointers to the painter and the context. Members are destroyed in
  // reverse order, so the document must stay declared after both.
  litehtml::context context;
  std::unique_ptr<PagePainter> painter;
  litehtml::document::ptr document;
  // -1 matches no real width, so the first layout() always renders.
  int laidOutWidth = -1;
};

// One load from begin() to commit or failure. It is owned by pending_, and whoever moves it out of
// there ends the load. Redirects and trust rounds reuse the same object and generation.
struct WKWebView::Navigation {
  std::string url;  // what the delegate is asked about and what commits
  WKNavigationType type = WKNavigationType::kOther;
  bool hasContent = false;  // a string or data load: no fetch
  std::string content;
  std::string mimeType;
  bool fromString = false;
  // Index in the history that a back or forward load goes to; -1 for other loads.
  int historyTarget = -1;
  int redirects = 0;
  uint64_t generation = 0;
  Ref<cfn::NSURLSessionDataTask> task;
  struct Collector;
  std::unique_ptr<Collector> collector;
  int trustRounds = 0;
  // The certificate reads and pinned fetches (joined before the next).
  std::thread worker;
  ~Navigation();
};

namespace {

// Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 6, 12
// and then 10 bits, so two bytes, "Ma"; the two bits left over are dropped. Padding and line
// breaks are skipped, and any other foreign character fails the decode.
bool base64Decode(std::string_view in, std::string* out) {
  int bits = 0, value = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == ' ' || c == '\n' || c == '\r') continue;
    else return false;
    value = (value << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return true;
}

// data:[<mime>][;base64],<payload>
bool decodeDataUrl(const std::string& url, LocalResource* out) {
  size_t comma = url.find(',');
  if (comma == std::string::npos) return false;
  std::string head = url.substr(5, comma - 5);
  bool base64 = head.size() >= 7 && strcasecmp(head.c_str() + head.size() - 7, ";base64") == 0;
  // Percent escapes are undone before base64, since padding may arrive as %3D.
  std::string payload = percentDecode(url.substr(comma + 1));
  out->mimeType = head.substr(0, head.find(';'));
  if (out->mimeType.empty()) out->mimeType = "text/plain";
  if (!base64) {
    out->bytes = std::move(payload);
    return true;
  }
  return base64Decode(payload, &out->bytes);
}

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Leaves the error domain at NSError's default; decide() sets a domain of its own.
NSError makeError(int code, const std::string& url, const char* text) {
  NSError e;
  e.code = code;
  e.failingURL = url;
  e.localizedDescription = text;
  return e;
}

const char* describe(int code) {
  switch (code) {
    case kErrorCancelled: return "cancelled";
    case kErrorBadURL: return "bad URL";
    case kErrorUnsupportedURL: return "unsupported URL";
    case kErrorCannotConnectToHost: return "Could not connect to the server.";
    case kErrorTooManyRedirects: return "too many HTTP redirects";
    case kErrorResourceUnavailable: return "resource unavailable";
    case kErrorFileDoesNotExist: return "The requested URL was not found on this server.";
    case kErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case kErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case cfn::kErrorTimedOut: return "The request timed out.";
    case cfn::kErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case cfn::kErrorNetworkConnectionLost: return "The network connection was lost.";
    case cfn::kErrorBadServerResponse: return "The server returned a bad response.";
    case cfn::kErrorSecureConnectionFailed: return "A TLS error caused the secure connection to fail.";
    default: return "The operation couldn't be completed.";
  }
}

}  // namespace

WKWebView::Navigation::~Navigation() {
  // Cancel comes first so that the join on the next line need not wait for the whole transfer. The
  // worker has no cancel, so joining it can last until its socket work ends or times out.
  if (task) task->cancel();
  task = nullptr;  // joins the session's thread before the collector goes
  if (worker.joinable()) worker.join();
}

// Collects one HTTP exchange's bytes on the session's thread; the result
// goes back to the view's run loop.
struct WKWebView::Navigation::Collector final : cfn::NSURLSessionDataDelegate {
  std::mutex lock;
  cfn::NSHTTPURLResponse response;
  std::string body;
  bool tooBig = false;
  std::function<void(int error)> done;

  bool didReceiveResponse(const cfn::NSHTTPURLResponse& r) override {
    std::lock_guard<std::mutex> g(lock);
    response = r;
    if (r.expectedContentLength > static_cast<int64_t>(kMaxPageBytes)) {
      tooBig = true;
      return false;
    }
    return true;
  }
  bool didReceiveData(const uint8_t* bytes, size_t length) override {
    std::lock_guard<std::mutex> g(lock);
    // Counted on the bytes that really arrive, since the declared length checked above may be
    // absent or too small.
    if (body.size() + length > kMaxPageBytes) {
      tooBig = true;
      return false;
    }
    body.append(reinterpret_cast<const char*>(bytes), length);
    return true;
  }
  void didCompleteWithError(int error) override { done(error); }
};

Ref<WKWebView> WKWebView::create(coregraphics::CGRect frame, WKWebViewConfiguration configuration) {
  return Ref<WKWebView>(new WKWebView(frame, std::move(configuration)));
}

WKWebView::WKWebView(coregraphics::CGRect frame, WKWebViewConfiguration configuration)
    : configuration_(std::move(configuration)), frame_(frame), alive_(std::make_shared<bool>(true)) {}

// The flag goes down first, so a step already queued on the run loop finds it false and does not
// touch the dying view.
WKWebView::~WKWebView() {
  *alive_ = false;
  if (pending_ && pending_->task) pending_->task->cancel();
  pending_.reset();  // the task's destructor joins its thread
}

void WKWebView::setFrame(coregraphics::CGRect frame) {
  frame_ = frame;
  layout();
}

// Runs a step later on the current thread's run loop, unless the view is gone by then. Load calls
// therefore return before the policy question is put to the delegate.
void WKWebView::schedule(std::function<void()> step) {
  std::weak_ptr<bool> alive = alive_;
  CFRunLoop::current()->perform([alive, step = std::move(step)] {
    auto a = alive.lock();
    if (a && *a) step();
  });
}

// Makes a navigation the pending one. A load still under way is cancelled and reported as failed
// first; it is moved out of pending_ before the delegate hears of it, so the delegate sees no load
// in progress.
void WKWebView::begin(std::unique_ptr<Navigation> navigation) {
  if (pending_) {
    auto old = std::move(pending_);
    if (old->task) old->task->cancel();
    NSError e = makeError(kErrorCancelled, old->url, describe(kErrorCancelled));
    if (navigationDelegate_) navigationDelegate_->didFailProvisionalNavigation(this, e);
  }
  navigation->generation = ++generation_;
  Navigation* n = navigation.get();
  pending_ = std::move(navigation);
  uint64_t g = n->generation;
  // Captures the generation and not the pointer, because the navigation may be replaced and freed
  // before the step runs.
  schedule([this, g] {
    if (pending_ && pending_->generation == g) decide(pending_.get());
  });
}

void WKWebView::decide(Navigation* n) {
  WKNavigationAction action{n->url, n->type, true};
  // Kept in a local because a delegate call may stop this load or start another, which frees n.
  // For the same reason pending_ is checked again after each call below, before n is used.
  uint64_t g = n->generation;
  if (navigationDelegate_ &&
      navigationDelegate_->decidePolicyForNavigationAction(this, action) == WKNavigationActionPolicy::kCancel) {
    if (!pending_ || pending_->generation != g) return;
    auto done = std::move(pending_);
    NSError e;
    e.domain = "WebKitErrorDomain";
    e.code = kErrorFrameLoadInterrupted;
    e.localizedDescription = "Frame load interrupted";
    e.failingURL = done->url;
    if (navigationDelegate_) navigationDelegate_->didFailProvisionalNavigation(this, e);
    return;
  }
  if (!pending_ || pending_->generation != g) return;
  log_.push_back("load " + n->url);
  if (navigationDelegate_) navigationDelegate_->didStartProvisionalNavigation(this);
  if (!pending_ || pending_->generation != g) return;
  // The fetch waits for another turn of the run loop, so even a string load finishes after the
  // start callback has returned.
  schedule([this, g] {
    if (pending_ && pending_->generation == g) fetch(pending_.get());
  });
}

// Picks the source by scheme. Given content, about:, data: and local URLs are answered at once on
// this thread; http and https go to the session and come back through answered().
void WKWebView::fetch(Navigation* n) {
  if (n->hasContent) {
    LocalResource r;
    r.bytes = n->content;
    r.mimeType = n->mimeType;
    fetched(n, std::move(r), n->url);
    return;
  }
  std::string scheme = urlScheme(n->url);
  if (scheme == "about") {
    // An empty resource has no type, which fetched() treats as HTML, so any about: URL commits a
    // blank page.
    fetched(n, LocalResource{}, n->url);
    return;
  }
  if (scheme == "data") {
    LocalResource r;
    if (!decodeDataUrl(n->url, &r)) return fail(n, makeError(kErrorBadURL, n->url, describe(kErrorBadURL)));
    return fetched(n, std::move(r), n->url);
  }
  if (scheme == "http" || scheme == "https") {
    auto collector = std::make_unique<Navigation::Collector>();
    auto* c = collector.get();
    uint64_t g = n->generation;
    std::weak_ptr<bool> alive = alive_;
    CFRunLoop* loop = CFRunLoop::current();
    // Taken before the request starts and handed to the run loop along with the result step, so
    // the token is held throughout the exchange. It sits behind a shared_ptr because std::function
    // needs a copyable closure.
    auto token = std::make_shared<host::BusyToken>(host::hostClock().busy());
    c->done = [this, g, alive, loop, c, token](int error) mutable {
      loop->perform(
          [this, g, alive, c, error]() mutable {
            auto a = alive.lock();
            // The collector is compared too, since a redirect keeps the generation but brings a
            // new collector. Only after this check is it certain that c still exists.
            if (!a || !*a || !pending_ || pending_->generation != g || pending_->collector.get() != c) return;
            Navigation* nav = pending_.get();
            cfn::NSHTTPURLResponse response;
            std::string body;
            {
              std::lock_guard<std::mutex> lk(c->lock);
              if (c->tooBig) error = kErrorDataLengthExceedsMaximum;
              body = std::move(c->body);
              response = c->response;
            }
            answered(nav, error, std::move(response), std::move(body));
          },
          std::move(*token));
    };
    cfn::NSURLRequest request;
    request.url = n->url;
    request.timeoutInterval = 30;
    // The task is given a bare pointer, so the navigation takes over the collector before the task
    // is made. The done callback is set by then as well, ready for an early completion.
    n->collector = std::move(collector);
    n->task = cfn::NSURLSessionDataTask::dataTaskWithRequest(std::move(request), c);
    n->task->resume();
    return;
  }
  if (scheme == "file" || scheme == "app" || scheme == "app-storage") {
    if (!localReader_)
      return fail(n, makeError(kErrorFileDoesNotExist, n->url, describe(kErrorFileDoesNotExist)));
    LocalResource r = localReader_(n->url);
    if (r.error) return fail(n, makeError(r.error, n->url, describe(r.error)));
    if (r.bytes.size() > kMaxPageBytes)
      return fail(n, makeError(kErrorDataLengthExceedsMaximum, n->url, describe(kErrorDataLengthExceedsMaximum)));
    return fetched(n, std::move(r), n->url);
  }
  fail(n, makeError(kErrorUnsupportedURL, n->url, describe(kErrorUnsupportedURL)));
}

// Takes the outcome of both the session and the pinned fetch, so redirects, errors and certificate
// trouble are handled alike whichever way the page was fetched.
void WKWebView::answered(Navigation* nav, int error, cfn::NSHTTPURLResponse response, std::string body) {
  // A pinned fetch that meets a different leaf ends up here again and asks once more. The round
  // count, shared across redirects, stops this after four questions; then the error is reported
  // like any other.
  if (error == kErrorServerCertificateUntrusted && urlScheme(nav->url) == "https" && navigationDelegate_ &&
      nav->trustRounds < 4)
    return askTrust(nav);
  if (error) return fail(nav, makeError(error, nav->url, describe(error)));
  if (response.statusCode >= 300 && response.statusCode < 400 && !response.redirectUrl.empty()) {
    if (++nav->redirects > kMaxRedirects)
      return fail(nav, makeError(kErrorTooManyRedirects, nav->url, describe(kErrorTooManyRedirects)));
    std::string scheme = urlScheme(response.redirectUrl);
    // A redirect may only lead to http or https, never to a local file or a data: URL.
    if (scheme != "http" && scheme != "https")
      return fail(nav, makeError(kErrorUnsupportedURL, response.redirectUrl, describe(kErrorUnsupportedURL)));
    // Later errors, the commit and the history entry all use the redirected address. The policy
    // delegate is not asked again.
    nav->url = response.redirectUrl;
    // The task's thread has ended (this is its last call's result).
    auto old = std::move(nav->task);
    auto oldCollector = std::move(nav->collector);
    // oldCollector is declared after old and so is destroyed first; the wait makes sure the task's
    // thread is done with it by then.
    if (old) old->waitUntilFinished();
    if (nav->worker.joinable()) nav->worker.join();
    fetch(nav);
    return;
  }
  LocalResource r;
  r.bytes = std::move(body);
  std::string type;
  size_t at = 0;
  const std::string& h = response.headerLines;
  // No break on a match, so the last Content-Type line counts. "text/html; charset=utf-8" is cut
  // to "text/html" below, leaving the charset unused.
  while (at < h.size()) {
    size_t end = h.find("\r\n", at);
    if (end == std::string::npos) end = h.size();
    std::string line = h.substr(at, end - at);
    if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) {
      type = line.substr(13);
      type.erase(0, type.find_first_not_of(' '));
    }
    at = end + 2;
  }
  r.mimeType = type.substr(0, type.find(';'));
  fetched(nav, std::move(r), nav->url);
}

// The certificate the server shows, read on a thread, put to the delegate;
// accepted, the page is fetched again only from a server showing it.
void WKWebView::askTrust(Navigation* nav) {
  ++nav->trustRounds;
  std::string host;
  int port = 443;
  {
    size_t start = nav->url.find("://") + 3;
    size_t end = nav->url.find_first_of("/?#", start);
    std::string authority = nav->url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t atSign = authority.rfind('@');
    if (atSign != std::string::npos) authority = authority.substr(atSign + 1);
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
      port = std::atoi(authority.c_str() + colon + 1);
      authority.resize(colon);
    }
    host = authority;
  }
  // Assigning to a thread object that is still joinable would end the program. On a second round
  // this is the earlier pinned fetch, which has already posted its result.
  if (nav->worker.joinable()) nav->worker.join();
  uint64_t g = nav->generation;
  std::weak_ptr<bool> alive = alive_;
  CFRunLoop* loop = CFRunLoop::current();
  auto token = std::make_shared<host::BusyToken>(host::hostClock().busy());
  nav->worker = std::thread([this, g, alive, loop, token, host, port] {
    LeafFingerprint leaf{};
    bool ok = readLeafFingerprint(host, port, &leaf);
    loop->perform(
        [this, g, alive, host, port, ok, leaf] {
          auto a = alive.lock();
          if (!a || !*a || !pending_ || pending_->generation != g) return;
          Navigation* n = pending_.get();
          // The delegate may have been removed while the certificate was being read. With nobody
          // to ask, the load fails as untrusted.
          if (!ok || !navigationDelegate_)
            return fail(n, makeError(kErrorServerCertificateUntrusted, n->url, describe(kErrorServerCertificateUntrusted)));
          WKServerTrustChallenge challenge;
          challenge.host = host;
          challenge.port = port;
          challenge.leafFingerprint = leaf;
          // The delegate may keep the handler and answer later, or more than once. Only the first
          // answer counts, and it is dropped if the view or this load is gone by then.
          auto once = std::make_shared<bool>(false);
          std::weak_ptr<bool> alive2 = alive_;
          navigationDelegate_->didReceiveServerTrustChallenge(
              this, challenge, [this, g, alive2, once, leaf](WKChallengeDisposition d, bool withCredential) {
                if (*once) return;
                *once = true;
                auto a2 = alive2.lock();
                if (!a2 || !*a2 || !pending_ || pending_->generation != g) return;
                Navigation* m = pending_.get();
                // Any answer other than using a credential, or that answer without one, refuses
                // the server.
                if (d != WKChallengeDisposition::kUseCredential || !withCredential)
                  return fail(m, makeError(kErrorServerCertificateUntrusted, m->url,
                                           describe(kErrorServerCertificateUntrusted)));
                // Passes on the very fingerprint the delegate was shown, so its consent covers no
                // other certificate.
                fetchPinned(m, leaf);
              });
        },
        std::move(*token));
  });
}

// Repeats the request on a worker thread, going on only if the server still shows this leaf. The
// URL is copied because the thread must not read the navigation, which belongs to the run loop.
void WKWebView::fetchPinned(Navigation* nav, const LeafFingerprint& leaf) {
  if (nav->worker.joinable()) nav->worker.join();
  uint64_t g = nav->generation;
  std::weak_ptr<bool> alive = alive_;
  CFRunLoop* loop = CFRunLoop::current();
  auto token = std::make_shared<host::BusyToken>(host::hostClock().busy());
  std::string url = nav->url;
  nav->worker = std::thread([this, g, alive, loop, token, url, leaf] {
    cfn::NSHTTPURLResponse response;
    std::string body;
    int error = pinnedGet(url, leaf, kMaxPageBytes, &response, &body);
    loop->perform(
        [this, g, alive, error, response, body]() mutable {
          auto a = alive.lock();
          if (!a || !*a || !pending_ || pending_->generation != g) return;
          answered(pending_.get(), error, std::move(response), std::move(body));
        },
        std::move(*token));
  });
}

void WKWebView::fetched(Navigation* n, LocalResource result, std::string finalUrl) {
  // String loads, which skip the other size checks, are caught here.
  if (result.bytes.size() > kMaxPageBytes)
    return fail(n, makeError(kErrorDataLengthExceedsMaximum, n->url, describe(kErrorDataLengthExceedsMaximum)));
  std::string html;
  const std::string& type = result.mimeType;
  // A missing type counts as HTML, which covers about: pages and servers that send no
  // Content-Type.
  bool markup = type.empty() || strcasecmp(type.c_str(), "text/html") == 0 ||
                strcasecmp(type.c_str(), "application/xhtml+xml") == 0;
  if (markup) {
    html = std::move(result.bytes);
  } else {
    // Other text shows as preformatted text; anything else as nothing.
    if (strncasecmp(type.c_str(), "text/", 5) == 0) {
      html = "<pre>";
      // Escaping these two characters is enough for text inside an element: "a<b" shows as typed
      // and opens no tag. Types that are not text leave html empty, so an image URL commits a
      // blank page.
      for (char c : result.bytes) {
        if (c == '<') html += "&lt;";
        else if (c == '&') html += "&amp;";
        else html += c;
      }
      html += "</pre>";
    }
  }
  commit(n, html, finalUrl);
}

// Ends the pending load with an error. It is moved out of pending_ before the delegate is told, so
// the delegate may start a new load from the callback; the page on show and the history stay as
// they are.
void WKWebView::fail(Navigation* n, NSError error) {
  uint64_t g = n->generation;
  if (!pending_ || pending_->generation != g) return;
  auto done = std::move(pending_);
  if (done->task) done->task->cancel();
  log_.push_back("fail " + error.failingURL + " " + std::to_string(error.code));
  if (navigationDelegate_) navigationDelegate_->didFailProvisionalNavigation(this, error);
}

void WKWebView::commit(Navigation* n, const std::string& html, const std::string& url) {
  // Taken out of pending_ but kept alive to the end of the function, because its type, target and
  // content are still needed for the history.
  auto done = std::move(pending_);
  SafeMarkup safe = makeSafeMarkup(html);
  auto page = std::make_unique<Page>();
  page->context.load_master_stylesheet(masterStyleSheet());
  std::string pageUrl = url;
  std::weak_ptr<bool> alive = alive_;
  // The painter calls this for each subresource. The policy is asked first for every scheme, and
  // then only data: and local URLs can yield bytes; nullopt means the page goes without.
  PagePainter::Fetch fetchResource = [this, alive, pageUrl](const std::string& resource) -> std::optional<std::string> {
    auto a = alive.lock();
    if (!a || !*a) return std::nullopt;
    if (subresourcePolicy_ && !subresourcePolicy_(pageUrl, resource)) return std::nullopt;
    std::string scheme = urlScheme(resource);
    if (scheme == "data") {
      LocalResource r;
      if (!decodeDataUrl(resource, &r)) return std::nullopt;
      return r.bytes;
    }
    if ((scheme == "file" || scheme == "app" || scheme == "app-storage") && localReader_) {
      LocalResource r = localReader_(resource);
      if (r.error || r.bytes.size() > kMaxPageBytes) return std::nullopt;
      return r.bytes;
    }
    // Network subresources are not fetched: the page shows without them.
    return std::nullopt;
  };
  page->painter = std::make_unique<PagePainter>(pageUrl, std::move(fetchResource), imageDecoder_);
  // Set before the document is made, since litehtml asks its container for the media features
  // while building it.
  page->painter->setViewport(static_cast<int>(frame_.size.width), static_cast<int>(frame_.size.height));
  page->document = litehtml::document::createFromString(safe.html.c_str(), page->painter.get(), &page->context);
  // The old page stays in place until the new one is complete, and is destroyed here.
  page_ = std::move(page);
  title_ = safe.title;
  url_ = url;
  // Going back or forward only moves the index, so entries on both sides survive. A target outside
  // the list is handled as a new page.
  if (done->type == WKNavigationType::kBackForward && done->historyTarget >= 0 &&
      done->historyTarget < static_cast<int>(history_.size())) {
    index_ = done->historyTarget;
  } else if (done->type == WKNavigationType::kReload && index_ >= 0) {
    history_[index_].url = url;
  } else {
    // A new page cuts off the forward entries: with four entries and index 1, two are kept, one is
    // added and the index becomes 2. With index -1 the list is simply emptied first.
    history_.resize(static_cast<size_t>(index_ + 1));
    history_.push_back(HistoryItem{url, done->fromString ? done->content : std::string(), done->fromString});
    index_ = static_cast<int>(history_.size()) - 1;
  }
  // Laid out before the delegate hears of the finish, so it can already ask for the content
  // height.
  layout();
  log_.push_back("commit " + url);
  if (navigationDelegate_) navigationDelegate_->didFinishNavigation(this);
}

void WKWebView::layout() {
  if (!page_ || !page_->document) return;
  int width = std::max(1, static_cast<int>(frame_.size.width));
  page_->painter->setViewport(width, static_cast<int>(frame_.size.height));
  // Only a new width calls for another render; a change of height alone just updates the viewport.
  if (page_->laidOutWidth != width) {
    page_->document->render(width);
    page_->laidOutWidth = width;
  }
}

int WKWebView::contentHeight() const { return page_ && page_->document ? page_->document->height() : 0; }

void WKWebView::loadRequest(const std::string& url) {
  auto n = std::make_unique<Navigation>();
  n->url = url;
  begin(std::move(n));
}

void WKWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  loadData(html, "text/html", "utf-8", baseURL);
}

// The encoding argument is ignored. The base URL stands in for the address: it is what the
// delegate is asked about and what enters the history, with about:blank when it is empty.
void WKWebView::loadData(const std::string& bytes, const std::string& mimeType, const std::string&,
                         const std::string& baseURL) {
  auto n = std::make_unique<Navigation>();
  n->url = baseURL.empty() ? "about:blank" : baseURL;
  n->hasContent = true;
  n->content = bytes;
  n->mimeType = mimeType;
  n->fromString = true;
  begin(std::move(n));
}

void WKWebView::loadFileURL(const std::string& url, const std::string&) { loadRequest(url); }

// Unlike a load replaced in begin(), a stopped one is neither reported to the delegate nor logged.
// Steps already queued find pending_ empty and do nothing.
void WKWebView::stopLoading() {
  if (!pending_) return;
  auto n = std::move(pending_);
  if (n->task) n->task->cancel();
}

void WKWebView::reload() {
  if (index_ < 0) return;
  const HistoryItem& item = history_[index_];
  auto n = std::make_unique<Navigation>();
  n->url = item.url;
  n->type = WKNavigationType::kReload;
  // A page loaded from a string has nothing to fetch again, so its saved content is replayed.
  if (item.fromString) {
    n->hasContent = true;
    n->content = item.html;
    n->mimeType = "text/html";
    n->fromString = true;
  }
  begin(std::move(n));
}

// index_ moves only when the load commits, so a refused or failed load leaves the view at its
// present place in the history.
void WKWebView::goBack() {
  if (!canGoBack()) return;
  int target = index_ - 1;
  const HistoryItem& item = history_[target];
  auto n = std::make_unique<Navigation>();
  n->url = item.url;
  n->type = WKNavigationType::kBackForward;
  n->historyTarget = target;
  if (item.fromString) {
    n->hasContent = true;
    n->content = item.html;
    n->mimeType = "text/html";
    n->fromString = true;
  }
  begin(std::move(n));
}

// Mirrors goBack one step the other way. The entry it aims at is still there because a back or
// forward commit never cuts the list.
void WKWebView::goForward() {
  if (!canGoForward()) return;
  int target = index_ + 1;
  const HistoryItem& item = history_[target];
  auto n = std::make_unique<Navigation>();
  n->url = item.url;
  n->type = WKNavigationType::kBackForward;
  n->historyTarget = target;
  if (item.fromString) {
    n->hasContent = true;
    n->content = item.html;
    n->mimeType = "text/html";
    n->fromString = true;
  }
  begin(std::move(n));
}

// The right and bottom edges are outside: in a view 100 wide, x = 99.9 is a hit and x = 100 is
// not.
bool WKWebView::pointInside(double x, double y) const {
  return x >= 0 && y >= 0 && x < frame_.size.width && y < frame_.size.height;
}

void WKWebView::tap(double x, double y) {
  if (!userInteractionEnabled || !page_ || !page_->document || !pointInside(x, y)) return;
  litehtml::position::vector redraw;
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  // litehtml sends a click to the element under the pointer, so the move has to come before press
  // and release. The redraw areas are ignored, because drawInto always paints the whole view.
  page_->document->on_mouse_over(ix, iy, ix, iy, redraw);
  page_->document->on_lbutton_down(ix, iy, ix, iy, redraw);
  page_->document->on_lbutton_up(ix, iy, ix, iy, redraw);
  // Taking the link also clears it, so a later tap that hits no link does not follow this one
  // again.
  std::string href = page_->painter->takeClickedLink();
  if (!href.empty()) navigateLink(href, page_->painter->clickedNewWindow());
}

// Resolves against the painter's base URL, not url_. A link for a new window goes to the UI
// delegate alone, and without one nothing happens.
void WKWebView::navigateLink(const std::string& href, bool newWindow) {
  std::string target = resolveUrl(page_->painter->baseUrl(), href);
  if (target.empty()) return;
  WKNavigationAction action{target, WKNavigationType::kLinkActivated, !newWindow};
  if (newWindow) {
    if (uiDelegate_) uiDelegate_->createWebViewForNavigationAction(this, action);
    return;
  }
  // A link to a fragment of the page shown: no load, the URL moves on.
  if (!url_.empty() && target.find('#') != std::string::npos && withoutFragment(target) == withoutFragment(url_)) {
    if (navigationDelegate_ &&
        navigationDelegate_->decidePolicyForNavigationAction(this, action) == WKNavigationActionPolicy::kCancel)
      return;
    url_ = target;
    history_.resize(static_cast<size_t>(index_ + 1));
    // The new entry copies the saved content of the current one, so a page loaded from a string
    // can still be rebuilt from it on reload or on going back.
    history_.push_back(HistoryItem{target, index_ >= 0 ? history_[index_].html : std::string(),
                                   index_ >= 0 && history_[index_].fromString});
    index_ = static_cast<int>(history_.size()) - 1;
    log_.push_back("fragment " + target);
    return;
  }
  auto n = std::make_unique<Navigation>();
  n->url = target;
  n->type = WKNavigationType::kLinkActivated;
  begin(std::move(n));
}

// Paints into the caller's buffer, which cairo only borrows, at four bytes per pixel. 32767 is the
// longest side a cairo image surface takes, and writing the test as !(scale > 0) turns away NaN
// along with zero and negatives.
bool WKWebView::drawInto(uint8_t* pixels, int width, int height, int stride, double scale) {
  if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767 || stride < width * 4 ||
      !(scale > 0) || !std::isfinite(scale))
    return false;
  if (!coregraphics::cairoEntries()) return false;
  cairo_surface_t* surface = coregraphics::cairoApi().image_surface_create_for_data(
      pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  if (coregraphics::cairoApi().surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // cairo returns a surface object even on failure, so it has to be destroyed here too.
    coregraphics::cairoApi().surface_destroy(surface);
    return false;
  }
  cairo_t* cr = coregraphics::cairoApi().create(surface);
  // An empty view shows white, as a page without a background does.
  coregraphics::cairoApi().set_source_rgb(cr, 1, 1, 1);
  coregraphics::cairoApi().paint(cr);
  if (page_ && page_->document) {
    coregraphics::cairoApi().scale(cr, scale, scale);
    // The clip is in layout units, rounded up so that a partly covered last column is still drawn:
    // 751 pixels at scale 2 give 375.5, hence 376.
    litehtml::position clip(0, 0, static_cast<int>(std::ceil(width / scale)), static_cast<int>(std::ceil(height / scale)));
    page_->document->draw(PagePainter::hdcOf(cr), 0, 0, &clip);
  }
  coregraphics::cairoApi().destroy(cr);
  // Makes sure all drawing has reached the caller's pixels before the surface lets go of them.
  coregraphics::cairoApi().surface_flush(surface);
  coregraphics::cairoApi().surface_destroy(surface);
  return true;
}

// Lays out and draws HTML without a view, navigation or subresources, and returns the document
// height, or 0 if no document could be made. With pixels null it only measures; otherwise the
// vector is resized to width times height.
int renderHtmlForTest(const std::string& html, int width, int height, std::vector<uint32_t>* pixels) {
  SafeMarkup safe = makeSafeMarkup(html);
  litehtml::context context;
  context.load_master_stylesheet(masterStyleSheet());
  // Context and painter are declared before the document, so they outlive it when the function
  // returns.
  PagePainter painter("about:blank", nullptr, nullptr);
  painter.setViewport(width, height);
  auto document = litehtml::document::createFromString(safe.html.c_str(), &painter, &context);
  if (!document) return 0;
  document->render(width);
  if (pixels && coregraphics::cairoEntries()) {
    pixels->assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    cairo_surface_t* surface = coregraphics::cairoApi().image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels->data()), CAIRO_FORMAT_ARGB32, width, height,
        width * 4);
    cairo_t* cr = coregraphics::cairoApi().create(surface);
    coregraphics::cairoApi().set_source_rgb(cr, 1, 1, 1);
    coregraphics::cairoApi().paint(cr);
    litehtml::position clip(0, 0, width, height);
    document->draw(PagePainter::hdcOf(cr), 0, 0, &clip);
    coregraphics::cairoApi().destroy(cr);
    coregraphics::cairoApi().surface_destroy(surface);
  }
  return document->height();
}

}  // namespace tq::standin::webkit
