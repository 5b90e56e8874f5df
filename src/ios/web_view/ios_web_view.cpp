/*
 * Puts a system web view behind the stage web view interface: addresses and text go in, and events
 * come back through a listener. loadURL reduces its text to a scheme code, then hands it to the
 * system view, runs it as script or reports an unsupported protocol. The system view calls back
 * into readLocal and subresourceAllowed when a page wants local bytes or a subresource. The flags
 * nativeNavigation, showingString and loadFailed_ carry the state of a load between calls, and
 * location() picks its answer from the last two. An instance starts in create and ends in dispose,
 * which destroys it.
 */
#include "ios/web_view/ios_web_view.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "ios/web_view/stage_web_view_controller.h"
#include "netbase/url/idna/idna.h"
#include "platform/files/file_url.h"

namespace tq::ios {

namespace webkit = standin::webkit;

namespace {

// The position of a name is its scheme code, and loadURL compares codes with literal numbers (2
// file, 4 javascript, 8 app, 9 app-storage, above 5 refused), so reordering or inserting entries
// changes what gets loaded.
constexpr const char* kSchemes[] = {"http", "https", "file", "data", "javascript", "about",
                                    "tel",  "sms",   "app",  "app-storage"};

// The script the system view is configured with; there is no engine, so
// it is kept only as configuration.
constexpr const char* kViewportScript =
    "var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
    "meta.setAttribute('content', 'width = device-width, initial-scale = 1.0, user-scalable = yes'); "
    "document.getElementsByTagName('head')[0].appendChild(meta);var style = document.createElement('style');"
    "style.innerHTML = 'body { -webkit-text-size-adjust:auto; }';"
    "document.getElementsByTagName('head')[0].appendChild(style);";

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  // The size test comes first because a string_view need not end in a zero byte; it keeps the
  // comparison within s.
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A negative result marks a character that is no hex digit; isWellFormedUrl tests for it.
  return -1;
}


// The URL query character set: unreserved, sub-delims, ':', '@', '/', '?'.
bool queryAllowed(unsigned char c) {
  if (isalnum(c)) return true;
  // strchr also matches the terminating zero of its string, so the zero byte has to be excluded
  // separately. '%' and '#' are not in the set, which is why callers pass them as `extra` when
  // they must survive.
  return std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr && c != 0;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "/é" gives
// "/%C3%A9". With '%' in `extra`, escapes already present are kept; without it they are escaped
// again, "%20" becoming "%2520".
std::string percentEncode(std::string_view s, std::string_view extra) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (queryAllowed(c) || (c != 0 && extra.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// "/a/./b//c/../d" -> "/a/b/d"
std::string standardizePath(const std::string& path) {
  // Purely textual, without a look at the file system. A ".." at the root is dropped ("/../a"
  // gives "/a"), a trailing slash is lost, and an empty result becomes "/", so the returned path
  // begins with a slash in every case.
  std::vector<std::string> parts;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// UTF-8 to UTF-16 (invalid bytes become U+FFFD).
std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    // A sequence cut off by the end of the input yields one U+FFFD and ends the conversion, before
    // the loop below could read past the end.
    if (i + n > s.size()) { out += u'\uFFFD'; break; }
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the lead byte is skipped, so decoding resumes at the next byte and a valid character
    // right after a broken one is kept.
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    i += n;
    if (cp >= 0x10000) {
      // Code points above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
      // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// The real path of `path` when it lies inside `folder` (both resolved),
// else "".
std::string realPathInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return "";
  char root[PATH_MAX];
  char real[PATH_MAX];
  // realpath resolves links and ".." and fails for a path that does not exist, so a missing file
  // and a file outside the folder both come back as "".
  if (!realpath(folder.c_str(), root) || !realpath(path.c_str(), real)) return "";
  std::string r = root, p = real;
  if (p == r) return p;
  // The closing slash makes the prefix end at a folder boundary: without it "/data/app2/x" would
  // count as inside "/data/app". The root folder "/" already ends in one.
  if (r.back() != '/') r += '/';
  return p.compare(0, r.size(), r) == 0 ? p : "";
}

std::string mimeTypeOfPath(const std::string& path) {
  // The last dot of the whole path is taken, so "/site.v2/readme" gives the extension "v2/readme",
  // which matches nothing and falls through to application/octet-stream.
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "xhtml") return "application/xhtml+xml";
  if (ext == "txt") return "text/plain";
  if (ext == "css") return "text/css";
  return "application/octet-stream";
}

}  // namespace

int webViewSchemeCode(std::string_view scheme) {
  // Lengths are compared first so that "http" cannot match the start of "https", and so that
  // strncasecmp stays within the view.
  for (int i = 0; i < static_cast<int>(std::size(kSchemes)); ++i)
    if (scheme.size() == std::strlen(kSchemes[i]) && strncasecmp(scheme.data(), kSchemes[i], scheme.size()) == 0)
      return i;
  return 1000;
}

int webViewSchemeCodeOfText(std::string_view url) {
  if (!url.empty() && url[0] == '/') return 2;
  size_t colon = url.find(':');
  // Text without a colon, such as "page.html", gets 1000, so loadURL reports it as unsupported
  // rather than resolving it against the current page.
  if (colon == std::string_view::npos || colon >= 32) return 1000;
  return webViewSchemeCode(url.substr(0, colon));
}

bool isWellFormedUrl(std::string_view text) {
  if (text.empty()) return false;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
    // The length test precedes the digit tests so that a '%' among the last two characters is
    // refused without reading past the end: in "a:%4" the '%' is at 2 and 2 + 2 reaches the size
    // 4.
    if (c == '%' && (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0)) return false;
  }
  // More than one '#' makes no URL.
  size_t hash = text.find('#');
  return hash == std::string_view::npos || text.find('#', hash + 1) == std::string_view::npos;
}

// Cuts the text into scheme, user, host, port and path, changes the host and the path, and joins
// the pieces again. User and port are copied unescaped, so a space there still makes
// isWellFormedUrl refuse the result.
std::string escapeWebViewUrl(std::string_view text, std::string_view extra) {
  std::string_view scheme;
  size_t sep = text.find("://");
  if (sep != std::string_view::npos) {
    scheme = text.substr(0, sep + 3);
    text.remove_prefix(sep + 3);
  }
  // Everything from the first '/', '?' or '#' counts as path. Text without "://" is cut the same
  // way: "data:text/html,a b" splits into "data", ":text" and "/html,a b", and the join gives back
  // the original order with the space escaped.
  size_t pathAt = text.find_first_of("/?#");
  std::string_view path = pathAt == std::string_view::npos ? std::string_view() : text.substr(pathAt);
  std::string_view authority = pathAt == std::string_view::npos ? text : text.substr(0, pathAt);
  std::string_view user;
  size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    user = authority.substr(0, at + 1);
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    port = authority.substr(colon);
    authority = authority.substr(0, colon);
  }
  std::string host(authority);
  if (!host.empty()) {
    std::u16string units = toUtf16(host);
    char out[1024];
    // Holds the capacity of `out` going in and the length written coming out, which is what the
    // assign below uses.
    int32_t size = sizeof out;
    idna::Detail detail;
    // When the host is too long or the conversion fails, it keeps its original bytes; if those are
    // not ASCII, isWellFormedUrl then refuses the whole URL.
    if (units.size() <= static_cast<size_t>(idna::kMaxHostUnits) &&
        idna::idnaToAscii(units.data(), static_cast<int32_t>(units.size()), out, &size, &detail) == idna::kOk)
      host.assign(out, static_cast<size_t>(size));
  }
  std::string result(scheme);
  result += user;
  result += host;
  result += port;
  result += percentEncode(path, extra);
  return result;
}

// ---- The view ---------------------------------------------------------------

IosWebView* IosWebView::create(StageWebViewListener* listener, bool requiresUserAction,
                               WebViewEnvironment environment) {
  auto* view = new IosWebView(listener, std::move(environment));
  webkit::WKWebViewConfiguration configuration;
  configuration.allowsInlineMediaPlayback = true;
  configuration.mediaPlaybackRequiresUserAction = requiresUserAction;
  configuration.userScripts.push_back(kViewportScript);
  view->webView_ = webkit::WKWebView::create({{0, 0}, {256, 256}}, configuration);
  // Empties the frame the view was created with. It stays empty until applyViewPort gets a stage
  // geometry from the listener.
  view->webView_->setFrame({});
  view->controller_ = std::make_unique<CTStageWebViewController>();
  view->controller_->setParent(view);
  view->webView_->setNavigationDelegate(view->controller_.get());
  view->webView_->setUIDelegate(view->controller_.get());
  view->webView_->tag = kWebViewViewTag;
  view->webView_->userInteractionEnabled = true;
  // The two callbacks below capture a bare pointer to this object, so they may run only while it
  // exists.
  view->webView_->setLocalReader([view](const std::string& url) {
    return view->readLocal(url, view->webView_->URL());
  });
  view->webView_->setSubresourcePolicy([view](const std::string& page, const std::string& resource) {
    return view->subresourceAllowed(page, resource);
  });
  view->webView_->setImageDecoder(view->environment_.decodeImage);
  return view;
}

// Leaves webView_ and controller_ empty; create fills them, and most methods use both without a
// check.
IosWebView::IosWebView(StageWebViewListener* listener, WebViewEnvironment environment)
    : PlatformWebView(listener), environment_(std::move(environment)) {}

IosWebView::~IosWebView() {
  if (environment_.released) environment_.released(this);
  if (webView_) {
    // controller_ is declared after webView_ and so is destroyed before it. Clearing the delegates
    // keeps the system view from holding pointers to a destroyed controller.
    webView_->setNavigationDelegate(nullptr);
    webView_->setUIDelegate(nullptr);
  }
}

// The destructor is private, so this is the way for the controller to delete the object, which
// create allocated with new.
void IosWebView::destroy() { delete this; }

// The gate for events to the player: after dispose nothing passes. Callers hand in lambdas that
// capture locals by reference, so `enter` has to run fn before it returns.
void IosWebView::report(const std::function<void()>& fn) {
  if (disposed_) return;
  if (environment_.enter) environment_.enter(fn);
  else fn();
}

void IosWebView::prepareNativeLoad() {
  stop();
  loadFailed_ = false;
  showingString = false;
  controller_->resetRequestsFinishedCount();
  // Must follow stop(), which clears this flag.
  nativeNavigation = true;
}

// What a local URL names: app: inside the application folder, app-storage:
// inside the storage folder, file: inside the folder the page was loaded
// from or those two. By real path, so no link leaves them.
webkit::LocalResource IosWebView::readLocal(const std::string& url, const std::string&) const {
  webkit::LocalResource r;
  // Preset so that each early return below reports a missing file, whether the path is refused,
  // absent or unreadable.
  r.error = webkit::kErrorFileDoesNotExist;
  std::string scheme = webkit::urlScheme(url);
  std::string rest = url.substr(scheme.size() + 1);
  // The query and fragment are cut before percent-decoding, so an escaped "%3F" or "%23" remains
  // part of the file name.
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  std::string path;
  if (scheme == "file") {
    // Drops an authority: "//localhost/a.html" becomes "/a.html", and "//localhost" alone becomes
    // empty.
    if (startsWithNoCase(rest, "//")) rest = rest.substr(rest.find('/', 2) == std::string::npos ? rest.size() : rest.find('/', 2));
    std::string candidate = percentDecode(rest);
    // The first folder that contains the file wins. An unset folder is an empty string, which
    // realPathInside refuses.
    for (const std::string* folder : {&fileReadAccess_, &environment_.applicationFolder, &environment_.storageFolder}) {
      path = realPathInside(candidate, *folder);
      if (!path.empty()) break;
    }
  } else if (scheme == "app" || scheme == "app-storage") {
    const std::string& folder = scheme == "app" ? environment_.applicationFolder : environment_.storageFolder;
    std::string relative = percentDecode(rest);
    while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    // The decoded text may still contain ".." or name a link; realPathInside resolves these and
    // then checks the result against the folder.
    if (!folder.empty()) path = realPathInside(folder + "/" + relative, folder);
  }
  if (path.empty()) return r;
  std::ifstream in(path, std::ios::binary);
  if (!in) return r;
  in.seekg(0, std::ios::end);
  auto size = static_cast<long long>(in.tellg());
  // tellg gives -1 on failure. This has to be caught before the unsigned cast below, where -1
  // would become a huge number and be reported as an oversized page.
  if (size < 0) return r;
  if (static_cast<unsigned long long>(size) > webkit::kMaxPageBytes) {
    r.error = webkit::kErrorDataLengthExceedsMaximum;
    return r;
  }
  in.seekg(0);
  r.bytes.resize(static_cast<size_t>(size));
  in.read(r.bytes.data(), size);
  r.error = 0;
  r.mimeType = mimeTypeOfPath(path);
  return r;
}

bool IosWebView::subresourceAllowed(const std::string& pageUrl, const std::string& resourceUrl) const {
  std::string page = webkit::urlScheme(pageUrl);
  std::string res = webkit::urlScheme(resourceUrl);
  bool local = res == "file" || res == "app" || res == "app-storage";
  // Non-local resources do not depend on the page; schemes beyond these three are refused. So an
  // app: page may use an https: image, while an https: page gets no app: image.
  if (!local) return res == "http" || res == "https" || res == "data";
  // Network pages and text pages (under their http pseudo base) get no
  // local files; local pages do.
  return page == "file" || page == "app" || page == "app-storage";
}

// Text passes through in stages: refused schemes, application folders, files, scripts, then the
// rest as a request. Each stage that starts no navigation has to clear nativeNavigation, which
// prepareNativeLoad set.
void IosWebView::loadURL(const std::string& text) {
  int code = webViewSchemeCodeOfText(text);
  // app: and app-storage: are the application's own folders: loaded as
  // files inside them.
  bool appFolder = code == 8 || code == 9;
  if (code > 5 && !appFolder) {
    // Recorded so that location() can fall back on the refused address once loadFailed_ is set.
    controller_->setLastRequestedURL(text);
    fireUnsupportedProtocol(text);
    return;
  }
  if (disposed_) return;
  prepareNativeLoad();
  if (appFolder) {
    // readLocal consults this folder for file: URLs, so the folder of an earlier file page must
    // not carry over to the new one.
    fileReadAccess_.clear();
    webView_->loadFileURL(text, text);
    return;
  }
  if (code == 2) {
    std::string rest = startsWithNoCase(text, "file:") ? text.substr(5) : text;
    if (startsWithNoCase(rest, "//")) {
      size_t slash = rest.find('/', 2);
      rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    std::string path = standardizePath(percentDecode(rest));
    std::string url = "file://" + percentEncode(path, "");
    fileReadAccess_ = path.substr(0, path.rfind('/'));
    // A file directly under the root, such as "/a.html", leaves an empty folder name, which
    // realPathInside would refuse.
    if (fileReadAccess_.empty()) fileReadAccess_ = "/";
    webView_->loadFileURL(url, "file://" + percentEncode(fileReadAccess_, ""));
    return;
  }
  if (code == 4) {
    webView_->evaluateJavaScript(text);
    // The script runs in the page already shown and no load was started here, so the flag goes
    // back to false.
    nativeNavigation = false;
    return;
  }
  std::string url;
  if (isWellFormedUrl(text)) url = text;
  else if (std::string e = escapeWebViewUrl(text, "%#"); isWellFormedUrl(e)) url = e;
  else if (std::string e2 = escapeWebViewUrl(text, "#"); isWellFormedUrl(e2)) url = e2;
  if (url.empty()) {
    nativeNavigation = false;
    controller_->setLastRequestedURL(text);
    fireUnsupportedProtocol(text);
    return;
  }
  fileReadAccess_.clear();
  webView_->loadRequest(url);
}

void IosWebView::loadString(const std::string& text, const std::string& mimeType) {
  if (disposed_) return;
  stop();
  loadFailed_ = false;
  showingString = false;
  controller_->resetRequestsFinishedCount();
  loadStringContent(nullptr, text, mimeType);
}

// A null base means new content: a pseudo base URL is built and registered with the controller, so
// that location() can later turn that URL back into the text. With a base given, nothing is
// registered.
void IosWebView::loadStringContent(const std::string* base, const std::string& text, const std::string& mimeType) {
  nativeNavigation = true;
  showingString = true;
  // The text itself is stored as the requested address, because location() returns it while
  // showingString is set.
  controller_->setLastRequestedURL(text);
  std::string baseUrl;
  if (base) {
    baseUrl = *base;
  } else {
    int64_t now = environment_.nowSeconds ? environment_.nowSeconds() : static_cast<int64_t>(std::time(nullptr));
    baseUrl = "http://stage-web-view-content-" + std::to_string(now) + ".invalid/";
    controller_->addString(baseUrl, text, mimeType);
  }
  fileReadAccess_.clear();
  // Other types go through loadHTMLString, which takes no type, so for them mimeType reaches only
  // the addString call above.
  if (strcasecmp(mimeType.c_str(), "text/html") == 0 || strcasecmp(mimeType.c_str(), "application/xhtml+xml") == 0)
    webView_->loadData(text, mimeType, "utf-8", baseUrl);
  else
    webView_->loadHTMLString(text, baseUrl);
}

std::optional<std::string> IosWebView::location() {
  if (disposed_) return std::nullopt;
  if (showingString) {
    const std::string* last = controller_->lastRequestedURL();
    return last ? *last : std::string();
  }
  std::string current = webView_->URL();
  // A failed load counts even with an empty current URL, so the address that failed is reported
  // instead of about:blank.
  if (loadFailed_ || !current.empty()) {
    std::string chosen;
    if (loadFailed_ || webView_->isLoading()) {
      const std::string* last = controller_->lastRequestedURL();
      // During a load or after a failure, the controller's location is used once a change was
      // dispatched, even if empty; before that only if it is not empty, and otherwise the last
      // requested address.
      if (controller_->locationChangeDispatched()) chosen = controller_->webViewLocation();
      else if (!controller_->webViewLocation().empty()) chosen = controller_->webViewLocation();
      else chosen = last ? *last : std::string();
    } else {
      chosen = current;
    }
    // The pseudo base URL of loaded text is not shown to the caller; the text stands in for it.
    if (const std::string* text = controller_->contentHTMLFromBaseURL(chosen)) return *text;
    return chosen;
  }
  return std::string("about:blank");
}

std::optional<std::string> IosWebView::title() {
  if (disposed_) return std::nullopt;
  if (loadFailed_ || webView_->isLoading()) return std::string();
  return webView_->title();
}

void IosWebView::stop() {
  webView_->stopLoading();
  nativeNavigation = false;
}

void IosWebView::reload() {
  if (disposed_) return;
  prepareNativeLoad();
  webView_->reload();
}

void IosWebView::historyBack() {
  if (disposed_) return;
  prepareNativeLoad();
  webView_->goBack();
}

void IosWebView::historyForward() {
  if (disposed_) return;
  prepareNativeLoad();
  webView_->goForward();
}

bool IosWebView::isHistoryBackEnabled() { return !disposed_ && webView_->canGoBack(); }
bool IosWebView::isHistoryForwardEnabled() { return !disposed_ && webView_->canGoForward(); }

void IosWebView::dispose() {
  // The order matters: the listener goes first and disposed_ next, so that stopping and loading
  // the blank page raise no events. cleanEverythingUp has to stay last, as no member may be
  // touched after it.
  forgetListener();
  disposed_ = true;
  stop();
  controller_->setTearDown(true);
  webView_->loadHTMLString("<html><body></body></html>", "about:blank");
  controller_->cleanEverythingUp();  // destroys this object
}

void IosWebView::addToStage(void* stageHost) {
  // Set before applyViewPort, which applies the full-screen fit only when a host is present.
  hostView_ = stageHost;
  applyViewPort();
}

void IosWebView::removeFromStage(void*) { hostView_ = nullptr; }

void IosWebView::applyViewPort() {
  StageWebViewListener* l = listener();
  WebViewStageGeometry g;
  if (!l || !l->stageGeometry(&g)) return;
  const WebViewPort& v = viewPort();
  // The bounding box of the viewport's corners under the stage matrix.
  double xs[4], ys[4];
  const double px[4] = {static_cast<double>(v.xMin), static_cast<double>(v.xMax), static_cast<double>(v.xMin),
                        static_cast<double>(v.xMax)};
  const double py[4] = {static_cast<double>(v.yMin), static_cast<double>(v.yMin), static_cast<double>(v.yMax),
                        static_cast<double>(v.yMax)};
  for (int i = 0; i < 4; ++i) {
    xs[i] = g.a * px[i] + g.c * py[i] + g.tx;
    ys[i] = g.b * px[i] + g.d * py[i] + g.ty;
  }
  // Taking the extremes of all four corners keeps the box right when the matrix rotates or
  // mirrors, where the transformed minimum corner need not be the smallest.
  double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  if (g.fullScreen && g.stageWidth > 0 && g.stageHeight > 0 && hostView_) {
    double vw = std::trunc(g.hostWidth), vh = std::trunc(g.hostHeight);
    // Fits the whole stage into the host and centres it. For a 480x320 stage in a 960x720 host, k
    // is min(2, 2.25) = 2 and dy is (720 - 640) / 2 = 40, so a box of x 10..110, y 0..50 becomes x
    // 20..220, y 40..140.
    double k = std::min(vw / g.stageWidth, vh / g.stageHeight);
    x0 = std::trunc(k * x0);
    x1 = std::trunc(k * x1);
    y0 = std::trunc(k * y0);
    y1 = std::trunc(k * y1);
    if (x1 > x0 && y1 > y0) {
      double dx = std::trunc((vw - std::trunc(k * g.stageWidth)) / 2);
      double dy = std::trunc((vh - std::trunc(k * g.stageHeight)) / 2);
      x0 += dx;
      x1 += dx;
      y0 += dy;
      y1 += dy;
    }
  }
  // Converts pixels to points; a missing scale counts as 1 to avoid dividing by zero. At scale 2
  // the box above becomes origin (10, 20), size 100x50.
  double s = g.screenScale > 0 ? g.screenScale : 1;
  webView_->setFrame({{x0 / s, y0 / s}, {(x1 - x0) / s, (y1 - y0) / s}});
}

bool IosWebView::drawViewPortToBitmapData(const WebViewPixels& pixels) {
  if (!pixels.data || pixels.width <= 0 || pixels.height <= 0) return false;
  WebViewStageGeometry g;
  double scale = 1;
  if (listener() && listener()->stageGeometry(&g) && g.screenScale > 0) scale = g.screenScale;
  // The view's points at the bitmap's size: a bitmap twice the viewport
  // shows the page at twice the scale.
  double frameWidth = webView_->frame().size.width;
  // A 400-pixel bitmap for a frame 100 points wide gives scale 4. The screen scale applies only
  // while the frame has no width.
  if (frameWidth > 0) scale = pixels.width / frameWidth;
  return webView_->drawInto(pixels.data, pixels.width, pixels.height, pixels.stride, scale);
}

bool IosWebView::mediaPlaybackRequiresUserAction() {
  return !webView_ || webView_->configuration().mediaPlaybackRequiresUserAction;
}

bool IosWebView::fireLocationChanging(const std::string& url) {
  // Stays false, letting the navigation go on, when the view is disposed or has no listener.
  bool prevented = false;
  report([&] {
    if (listener()) prevented = listener()->locationChanging(url);
  });
  return prevented;
}

void IosWebView::fireLocationChange() {
  report([&] {
    if (listener()) listener()->locationChange();
  });
}

void IosWebView::fireError(const std::string& text) {
  if (disposed_) return;
  // Set before the report so that a handler calling location() or title() already sees the failed
  // state.
  loadFailed_ = true;
  report([&] {
    if (listener()) listener()->error(text, 0);
  });
}

void IosWebView::fireUnsupportedProtocol(const std::string& url) {
  if (disposed_) return;
  loadFailed_ = true;
  report([&] {
    if (listener()) listener()->error("The protocol is not supported.: " + url, kWebViewUnsupportedProtocolErrorId);
  });
}

void IosWebView::fireComplete() {
  if (disposed_) return;
  loadFailed_ = false;
  report([&] {
    if (listener()) {
      // The flags are cleared after the handler, so location() called inside it still returns the
      // loaded text directly. Without a listener they keep their values.
      listener()->complete();
      nativeNavigation = false;
      showingString = false;
    }
  });
}

void IosWebView::setPointInside(bool inside) {
  // Reports only changes: repeated touches inside give one focusIn, and touches outside an
  // unfocused view give nothing. focused_ changes after the report, so a handler still sees the
  // old value.
  if (focused_) {
    if (!inside) {
      report([&] {
        if (listener()) listener()->focusOut(kWebViewFocusNone);
      });
      focused_ = false;
    }
  } else if (inside) {
    report([&] {
      if (listener()) listener()->focusIn(kWebViewFocusNone);
    });
    focused_ = true;
  }
}

void IosWebView::touch(double windowX, double windowY) {
  if (disposed_ || !hostView_) return;
  auto f = webView_->frame();
  // The hit test and the tap use coordinates relative to the view, while the tap point keeps
  // window coordinates, or 0, 0 for a touch outside. With the frame at (10, 20), a touch at (15,
  // 50) taps the page at (5, 30).
  double x = windowX - f.origin.x, y = windowY - f.origin.y;
  bool inside = webView_->pointInside(x, y);
  controller_->pointInsideWebView(inside);
  controller_->setTapPoint(inside ? windowX : 0, inside ? windowY : 0);
  if (inside) webView_->tap(x, y);
}

void IosWebView::keyboardWillShow(double height) {
  if (disposed_ || !hostView_) return;
  keyboardOverlap_ = height;
}

void IosWebView::keyboardWillHide() {
  // Does nothing unless keyboardWillShow recorded a positive height, which it does only while the
  // view is on stage.
  if (disposed_ || !(keyboardOverlap_ > 0)) return;
  keyboardOverlap_ = 0;
}

}  // namespace tq::ios
