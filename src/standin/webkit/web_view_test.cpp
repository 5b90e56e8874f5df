/*
 * Drives a WKWebView through page loads, taps, history, failures and drawing, and checks the
 * markup cleaner and URL resolver directly. The fixture serves pages from a map keyed by URL and
 * resets a virtual clock, while one delegate object logs callbacks as text. A view test fills the
 * map or starts a loopback server, asks for a load, calls settle() to turn the run loop until the
 * view is idle, then compares the log or sampled pixels. The log keeps growing until a test clears
 * it, so checks on a whole sequence clear it before each new action.
 */
#include "standin/webkit/web_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "standin/cfnetwork/loopback_server.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/host/host_clock.h"
#include "standin/webkit/page_markup.h"

// cairo's font faces keep fontconfig's default configuration and its
// caches for the process's life (a system library's, released at no exit).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tq::standin::webkit {
namespace {

using cfnetwork::testing::LoopbackConnection;
using cfnetwork::testing::LoopbackServer;
using cfnetwork::testing::ReceivedRequest;

// Both delegate roles write to one list, so a single vector comparison checks which callbacks came
// and in what order across the two interfaces.
struct RecordingDelegate : WKNavigationDelegate, WKUIDelegate {
  std::vector<std::string> calls;
  std::vector<NSError> errors;
  // Read at each policy call, so a test can switch it between two loads.
  bool refuse = false;
  int finished = 0;
  WKNavigationActionPolicy decidePolicyForNavigationAction(WKWebView*, const WKNavigationAction& a) override {
    // The action type is logged as its number: in the tests below a load asked for by the app
    // gives -1, a tapped link 0 and goBack() 2.
    calls.push_back("decide " + std::to_string(static_cast<int>(a.type)) + " " + a.url);
    return refuse ? WKNavigationActionPolicy::kCancel : WKNavigationActionPolicy::kAllow;
  }
  void didStartProvisionalNavigation(WKWebView*) override { calls.push_back("start"); }
  void didFinishNavigation(WKWebView* v) override {
    calls.push_back("finish " + v->URL());
    ++finished;
  }
  void didFailProvisionalNavigation(WKWebView*, const NSError& e) override {
    calls.push_back("fail " + e.domain + " " + std::to_string(e.code));
    errors.push_back(e);
  }
  WKWebView* createWebViewForNavigationAction(WKWebView*, const WKNavigationAction& a) override {
    calls.push_back("new window " + a.url);
    // Null means no window was made; the log then holds nothing after the "new window" entry.
    return nullptr;
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::hostClock().reset(host::ClockMode::Virtual);
    // The 200 by 150 size is repeated as the row stride in pixel() and the buffer size in draw(),
    // so the three must change together.
    view = WKWebView::create({{0, 0}, {200, 150}}, {});
    view->setNavigationDelegate(&delegate);
    view->setUIDelegate(&delegate);
    // The lambda looks in the map when the view reads, not now, so tests can add pages after
    // SetUp(). A URL that is not in the map becomes a file-not-found error, which the delegate
    // sees as NSURLErrorDomain -1100.
    view->setLocalReader([this](const std::string& url) {
      LocalResource r;
      auto f = files.find(url);
      if (f == files.end()) r.error = kErrorFileDoesNotExist;
      else r.bytes = f->second;
      return r;
    });
  }
  // Turns the loop until the view has nothing in flight (bounded).
  void settle() {
    // Each slice is 1000 microseconds of the host clock. A view that looks idle gets one more
    // slice and must still be idle, which catches a load started by work that was already queued.
    // When the 200 rounds run out it simply returns, and the test's own expectations decide.
    for (int i = 0; i < 200; ++i) {
      CFRunLoop::current()->runUntil(host::hostClock().nowMicros() + 1000, true);
      if (!view->isLoading()) {
        CFRunLoop::current()->runUntil(host::hostClock().nowMicros() + 1000, true);
        if (!view->isLoading()) return;
      }
    }
  }
  // Rows are stored top to bottom, 200 pixels each: (45, 5) is index 5 * 200 + 45 = 1045. There is
  // no range check, so x must stay below 200 and y below 150.
  uint32_t pixel(const std::vector<uint32_t>& px, int x, int y) { return px[static_cast<size_t>(y) * 200 + x]; }
  std::vector<uint32_t> draw() {
    std::vector<uint32_t> px(200 * 150);
    // 800 is the length of a row in bytes, 200 pixels of 4 bytes. The tests read each pixel as one
    // 32-bit word with alpha in the top byte, then red, green and blue.
    EXPECT_TRUE(view->drawInto(reinterpret_cast<uint8_t*>(px.data()), 200, 150, 800, 1.0));
    return px;
  }

  RecordingDelegate delegate;
  Ref<WKWebView> view;
  std::map<std::string, std::string> files;
};

// With no margin the parts stack at known rows: the red box takes rows 0 to 29, the link 30 to 49,
// and the bordered box starts at 50 with its border on rows 50 and 51 and its inside on 52 to 61.
// The sampled points and the tap in the next test depend on these numbers.
constexpr const char* kPage =
    "<html><head><title>First</title></head><body style='margin:0'>"
    "<div style='width:40px;height:30px;background:#ff0000'></div>"
    "<a href='page2.html' style='display:block;width:100px;height:20px'>next</a>"
    "<div style='width:20px;height:10px;border:2px solid #0000ff'></div></body></html>";

TEST_F(WebViewTest, LoadsDrawsAndFollowsALinkWithHistory) {
  files["app:/page.html"] = kPage;
  files["app:/page2.html"] = "<body style='margin:0;background:#00ff00'><p>two</p></body>";
  view->loadFileURL("app:/page.html", "app:/");
  EXPECT_TRUE(delegate.calls.empty());  // nothing happens inside the call
  settle();
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"decide -1 app:/page.html", "start", "finish app:/page.html"}));
  EXPECT_EQ(view->title(), "First");
  auto px = draw();
  EXPECT_EQ(pixel(px, 5, 5), 0xFFFF0000u);    // the red box
  EXPECT_EQ(pixel(px, 45, 5), 0xFFFFFFFFu);   // beside it: white
  EXPECT_EQ(pixel(px, 0, 51), 0xFF0000FFu);   // the blue border's top-left
  EXPECT_EQ(pixel(px, 8, 57), 0xFFFFFFFFu);   // inside the border

  delegate.calls.clear();
  // Row 40 lies in the link's rows 30 to 49. The href is relative, so the URL in the log also
  // shows that it was resolved against the page's own.
  view->tap(10, 40);  // on the link
  settle();
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"decide 0 app:/page2.html", "start", "finish app:/page2.html"}));
  // The body is only as tall as its paragraph, but its background fills the whole canvas, so a
  // point well below the text is green.
  EXPECT_EQ(pixel(draw(), 100, 100), 0xFF00FF00u);
  EXPECT_TRUE(view->canGoBack());
  EXPECT_FALSE(view->canGoForward());

  delegate.calls.clear();
  // Going back asks the policy again and runs a full load, not just a swap of the picture; the
  // last pixel check shows that the first page is drawn once more.
  view->goBack();
  settle();
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"decide 2 app:/page.html", "start", "finish app:/page.html"}));
  EXPECT_TRUE(view->canGoForward());
  EXPECT_EQ(pixel(draw(), 5, 5), 0xFFFF0000u);
}

TEST_F(WebViewTest, FragmentsNewWindowsAndRefusals) {
  // Both links are blocks 20 pixels high, so a tap at y = 5 hits the first and one at y = 25 the
  // second.
  files["app:/p.html"] =
      "<body style='margin:0'><a href='#end' style='display:block;height:20px'>a</a>"
      "<a href='other.html' target='_blank' style='display:block;height:20px'>b</a></body>";
  view->loadRequest("app:/p.html");
  settle();
  delegate.calls.clear();
  view->tap(5, 5);  // same document: policy, no load
  // Checked without settle(): the policy call and the change of URL both happen inside tap().
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"decide 0 app:/p.html#end"}));
  EXPECT_EQ(view->URL(), "app:/p.html#end");
  delegate.calls.clear();
  view->tap(5, 25);  // a new window is the UI delegate's to answer
  settle();
  // There is no "decide" entry, so a link with a blank target goes to the UI delegate without a
  // navigation policy call.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"new window app:/other.html"}));

  delegate.calls.clear();
  delegate.refuse = true;
  view->loadRequest("app:/p.html");
  settle();
  // A refusal ends the load before it starts: the failure is reported with no "start" ahead of it.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"decide -1 app:/p.html", "fail WebKitErrorDomain 102"}));
  delegate.refuse = false;

  delegate.calls.clear();
  // The loop does not turn between these two calls, so the first load is still pending when the
  // second takes its place. Its failure is the cancellation, -999, and not the missing file that
  // the same URL gives when loaded alone below.
  view->loadRequest("app:/missing.html");
  view->loadRequest("app:/p.html");  // the first is replaced: cancelled
  settle();
  EXPECT_EQ(delegate.calls.front(), "fail NSURLErrorDomain -999");
  EXPECT_EQ(delegate.calls.back(), "finish app:/p.html");

  delegate.calls.clear();
  view->loadRequest("app:/missing.html");
  settle();
  EXPECT_EQ(delegate.calls.back(), "fail NSURLErrorDomain -1100");
}

// The cases run one after another in the same view, so each also shows that the view still works
// after the one before, failed loads included.
TEST_F(WebViewTest, StringsDataAndLimits) {
  struct Case {
    const char* name;
    std::string load;  // a URL, or "html:" + markup
    std::string last;  // the last delegate call
  };
  std::vector<Case> cases = {
      {"string under a base", "html:<p>x</p>", "finish http://base.invalid/"},
      {"data URL", "data:text/html;base64,PHA+aGk8L3A+", "finish data:text/html;base64,PHA+aGk8L3A+"},
      {"about:blank", "about:blank", "finish about:blank"},
      {"unknown scheme", "gopher://x/", "fail NSURLErrorDomain -1002"},
      {"page over 16 MB", "app:/big.html", "fail NSURLErrorDomain -1103"},
      {"deep page", "app:/deep.html", "finish app:/deep.html"},
  };
  // One byte past the limit, the smallest page that must be refused.
  files["app:/big.html"] = std::string(kMaxPageBytes + 1, 'a');
  std::string deep;
  // 100000 tags of 5 bytes make about 500 KB, far below the page limit, so this case tests nesting
  // and not size: the load has to finish however deep the tree goes.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "deep text";
  files["app:/deep.html"] = deep;
  for (const Case& c : cases) {
    delegate.calls.clear();
    // rfind with position 0 can match only at the start, so this is a prefix test; substr(5) then
    // drops the five characters of "html:".
    if (c.load.rfind("html:", 0) == 0) view->loadHTMLString(c.load.substr(5), "http://base.invalid/");
    else view->loadRequest(c.load);
    settle();
    // ASSERT, because back() on an empty vector is undefined and the next line must not run then.
    ASSERT_FALSE(delegate.calls.empty()) << c.name;
    EXPECT_EQ(delegate.calls.back(), c.last) << c.name;
  }
}

// Ten thousand distinct images: each decoded once, the page laid out with
// all of them (the decoded bytes stay under the page's image budget).
TEST_F(WebViewTest, TenThousandImages) {
  int decoded = 0;
  view->setImageDecoder([&decoded](const std::string&) {
    ++decoded;
    WebImage img;
    img.width = img.height = 2;
    img.pixels.assign(4, 0xFF00FF00u);
    return std::optional<WebImage>(img);
  });
  std::string page = "<body style='margin:0'>";
  // The sources run from "data:,i0" to "data:,i9999". As no two are equal, sharing by URL cannot
  // lower the count, and exactly 10000 calls means that none was decoded twice.
  for (int i = 0; i < 10000; ++i) page += "<img src='data:,i" + std::to_string(i) + "'>";
  files["app:/many.html"] = page + "</body>";
  view->loadRequest("app:/many.html");
  settle();
  EXPECT_EQ(delegate.calls.back(), "finish app:/many.html");
  EXPECT_EQ(decoded, 10000);
  EXPECT_GT(view->contentHeight(), 0);
  auto px = draw();
  EXPECT_GT(std::count(px.begin(), px.end(), 0xFF00FF00u), 0);
}

TEST(PageMarkup, ScriptsHandlersAndDepth) {
  // One input covers several rules: the entity in the title is decoded, the script goes along with
  // its tag, the event handler attribute is dropped, and the unquoted class value comes back in
  // quotes.
  SafeMarkup m = makeSafeMarkup(
      "<title>T &amp; U</title><p onclick='x()' class=a>hi<script>alert(1)</script>"
      "<style>p>b{color:red}</style>");
  EXPECT_EQ(m.title, "T & U");
  EXPECT_EQ(m.html.find("script"), std::string::npos);
  EXPECT_EQ(m.html.find("onclick"), std::string::npos);
  EXPECT_NE(m.html.find("class=\"a\""), std::string::npos);
  EXPECT_NE(m.html.find("p>b{color:red}"), std::string::npos);  // style text stays raw

  std::string deep;
  // The text sits inside the innermost of the 600 spans, so it disappears together with the levels
  // past the limit.
  for (int i = 0; i < 600; ++i) deep += "<span>";
  deep += "end";
  m = makeSafeMarkup(deep);
  size_t spans = 0;
  for (size_t at = m.html.find("<span>"); at != std::string::npos; at = m.html.find("<span>", at + 1)) ++spans;
  // html and body take two levels of the limit.
  EXPECT_EQ(spans, static_cast<size_t>(kMaxDepth - 2));
  EXPECT_EQ(m.html.find("end"), std::string::npos);
}

// The parts of tables nested past the table limit are left out (the layout
// library's table pass grows by a factor per level), keeping every cell's
// text, cells apart and rows on lines of their own; tables up to the limit
// stay tables.
TEST(PageMarkup, TablesNestedPastTheLimitKeepOnlyTheirContent) {
  // Counts matches of a plain substring. "<table" is searched without its closing bracket because
  // the tag carries an attribute, and it does not match "</table>" because of the slash.
  auto count = [](const std::string& html, const std::string& what) {
    size_t n = 0;
    for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  // Exactly at the limit, a little past it, and far past it.
  for (int levels : {kMaxTableDepth, 20, 30000}) {
    std::string html = "<title>Deep</title>";
    // Each level is a table of one row and two cells, a label and the next table inside. That is
    // why the kept output has one row and one column but two cells per table.
    for (int i = 0; i < levels; ++i)
      html += "<table border=1><colgroup><col></colgroup><tr><td>c" + std::to_string(i) + "</td><td>";
    html += "end";
    for (int i = 0; i < levels; ++i) html += "</td></tr></table>";
    const SafeMarkup m = makeSafeMarkup(html);
    const size_t tables = count(m.html, "<table");
    EXPECT_EQ(tables, size_t(std::min(levels, kMaxTableDepth))) << levels;
    EXPECT_EQ(count(m.html, "</table>"), tables) << levels;
    EXPECT_EQ(count(m.html, "<tr>"), tables) << levels;
    EXPECT_EQ(count(m.html, "<td>"), 2 * tables) << levels;
    EXPECT_EQ(count(m.html, "<col>"), tables) << levels;  // the kept tables' columns
    EXPECT_EQ(m.title, "Deep");
    // Every label costs a search through the output, so the 30000-level run checks only the tag
    // counts and the title.
    if (levels <= 20) {
      // Every cell's text, the inner ones "c7 " and so on, then "end".
      for (int i = 0; i < levels; ++i) {
        // A label in a kept table still has its cell tags; one from a dropped table is bare text,
        // and the space after it keeps it apart from what follows.
        const std::string cell = i < kMaxTableDepth ? "<td>c" + std::to_string(i) + "</td>" : "c" + std::to_string(i) + " ";
        EXPECT_NE(m.html.find(cell), std::string::npos) << cell;
      }
      EXPECT_NE(m.html.find("end"), std::string::npos) << levels;
      // Each dropped table had a single row and leaves one line break, so the breaks number levels
      // minus kept tables.
      EXPECT_EQ(count(m.html, "<br>"), size_t(levels - int(tables))) << levels;
    }
  }
}

TEST_F(WebViewTest, NetworkPagesAndRedirectLoops) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    std::string body = "<body style='margin:0;background:#0000ff'>net</body>";
    if (r.path() == "/loop") {
      // The answer points back at its own path, so only the client's redirect limit can end the
      // chain.
      c.write("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body);
  });
  view->loadRequest(server.url("/page"));
  settle();
  EXPECT_EQ(delegate.calls.back(), "finish " + server.url("/page"));
  EXPECT_EQ(pixel(draw(), 100, 100), 0xFF0000FFu);

  delegate.calls.clear();
  view->loadRequest(server.url("/loop"));
  settle();
  EXPECT_EQ(delegate.calls.back(), "fail NSURLErrorDomain -1007");
  // One request for /page, one for the first /loop, and one for each redirect followed. The
  // redirect past the limit is reported as -1007 and never sent.
  EXPECT_EQ(server.requests().size(), 1u + 1u + static_cast<size_t>(kMaxRedirects));
}

// "../c" against "/a/b" starts from the folder "/a/" and climbs to "/", giving "/c". A bare
// fragment keeps the base's query. A relative reference with no usable base gives an empty string,
// not the reference itself.
TEST(ResolveUrl, Table) {
  struct {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"app:/dir/page.html", "page2.html", "app:/dir/page2.html"},
      {"http://h/a/b", "../c", "http://h/c"},
      {"http://h/a", "https://x/y", "https://x/y"},
      {"http://h/a?q", "#f", "http://h/a?q#f"},
      {"about:blank", "x.html", ""},
      {"", "x.html", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveUrl(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

}  // namespace
}  // namespace tq::standin::webkit
