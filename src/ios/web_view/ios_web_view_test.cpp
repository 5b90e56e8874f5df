/*
 * Puts a stage web view through loads, touches, history steps and certificate challenges, and
 * compares what its listener hears and what it draws. The fixture gives each of its tests a fresh
 * folder of pages, a virtual clock and a view placed on the stage. A test starts a load or a
 * touch, calls settle() to turn the run loop until loading ends, then compares the drained event
 * list from take() and pixels from draw(). Both folders handed to the view lie beside a page that
 * neither contains, which the path tests try to reach.
 */
#include "ios/web_view/ios_web_view.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ios/web_view/stage_web_view_controller.h"
#include "surface/image/golden_png_test_support.h"
#include "ios/web_view/web_image_decode.h"
#include "standin/cfnetwork/loopback_server.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/host/alert_log.h"
#include "standin/host/host_clock.h"

// cairo's font faces keep fontconfig's default configuration and its
// caches for the process's life (a system library's, released at no exit).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tq::ios {
namespace {

namespace fs = std::filesystem;
namespace webkit = standin::webkit;

// Turns each recorded callback into one string, so a whole sequence can be compared at once, order
// included. The view pointer has to be set before a load starts, because locationChange() reads
// through it.
struct RecordingListener : StageWebViewListener {
  std::vector<std::string> events;
  bool prevent = false;
  WebViewStageGeometry geometry;
  bool onStage = true;
  IosWebView* view = nullptr;
  bool locationChanging(const std::string& url) override {
    events.push_back("locationChanging " + url);
    // True makes the controller's policy decision cancel the navigation; the default false lets it
    // go on.
    return prevent;
  }
  // The location is read inside the callback, so the string holds what the view answers at that
  // very moment; no location is written as "null".
  void locationChange() override { events.push_back("locationChange " + view->location().value_or("null")); }
  void error(const std::string& text, int32_t id) override {
    // An id of 0 is written as kWebViewLoadErrorId, other ids as they come.
    events.push_back("error " + std::to_string(id ? id : kWebViewLoadErrorId) + " " + text);
  }
  void complete() override { events.push_back("complete"); }
  void focusIn(int32_t d) override { events.push_back("focusIn " + std::to_string(d)); }
  void focusOut(int32_t d) override { events.push_back("focusOut " + std::to_string(d)); }
  void webMessage(const std::string&) override {}
  bool stageGeometry(WebViewStageGeometry* g) override {
    *g = geometry;
    return onStage;
  }
};

// Makes the bytes of a PNG filled with one opaque colour. The top byte of argb is ignored because
// the source alpha is fixed at 1: 0x0000FF gives opaque blue, which the pixel checks read back as
// 0xFF0000FF.
std::string pngOf(int w, int h, uint32_t argb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  // The writer may hand over the data in several pieces, so each is appended. The lambda captures
  // nothing, as it must to convert to a C function pointer, and the string travels as the closure
  // argument.
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

class IosWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::host::hostClock().reset(standin::host::ClockMode::Virtual);
    standin::host::alertLog().clear();
    standin::host::alertLog().setEcho(false);
    // Process id and test name together keep test processes running at the same time out of each
    // other's folders.
    root = fs::temp_directory_path() / ("webview-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "app");
    fs::create_directories(root / "storage");
    write("app/page.html",
          "<html><head><title>Page</title></head><body style='margin:0'><h1 style='margin:0;height:40px'>Hello</h1>"
          "<div style='width:50px;height:30px;background:#ff8000'></div>"
          "<a href='page2.html' style='display:block;height:20px'>next</a>"
          "<img src='dot.png' style='display:block'></body></html>");
    write("app/page2.html", "<body style='margin:0;background:#00ff00'>two</body>");
    write("app/dot.png", pngOf(4, 4, 0x0000FF));
    // This page exists but lies outside both application folders, so a load that fails to reach it
    // was not stopped by a missing file.
    write("secret.html", "<body style='background:#ff0000'>secret</body>");
    env.applicationFolder = (root / "app").string();
    env.storageFolder = (root / "storage").string();
    env.applicationName = "Sums";
    env.decodeImage = decodeWebImage;
    // Read on every call, so a test could move time by assigning to now. It stays at 1000 here,
    // which puts all string loads of a test in the same second.
    env.nowSeconds = [this] { return now; };
    listener.geometry.screenScale = 1;
    view = IosWebView::create(&listener, true, env);
    // Must follow create() and come before any load, since the listener asks this pointer for the
    // location.
    listener.view = view;
    view->addToStage(&listener);
    // The order is left, right, top, bottom. With a screen scale of 1 this gives a 200 by 150
    // page, the default size of draw(), so bitmap coordinates equal page coordinates.
    view->setViewPort({0, 200, 0, 150});
  }
  void TearDown() override {
    // A test that disposes of the view itself sets the pointer to null, which keeps it from being
    // disposed twice.
    if (view) view->dispose();
    fs::remove_all(root);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next line can load it. Binary mode keeps the PNG bytes unchanged.
  void write(const std::string& name, const std::string& bytes) { std::ofstream(root / name, std::ios::binary) << bytes; }
  // Turns the run loop in steps of up to 1000 microseconds of the host clock until the view stops
  // loading. It gives up after 200 rounds without failing the test itself; a stuck load shows in
  // the caller's comparison. A null view counts as settled.
  void settle() {
    for (int i = 0; i < 200; ++i) {
      standin::CFRunLoop::current()->runUntil(standin::host::hostClock().nowMicros() + 1000, true);
      if (!view || !view->webView()->isLoading()) {
        // One more turn lets work queued by the end of the load run. The state is then tested
        // again, since that work may have started another load.
        standin::CFRunLoop::current()->runUntil(standin::host::hostClock().nowMicros() + 1000, true);
        if (!view || !view->webView()->isLoading()) return;
      }
    }
  }
  // Rows are packed without padding, so the pixel at (x, y) is px[y * w + x], in the form
  // 0xAARRGGBB.
  std::vector<uint32_t> draw(int w = 200, int h = 150) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    EXPECT_TRUE(view->drawViewPortToBitmapData({reinterpret_cast<uint8_t*>(px.data()), w, h, w * 4}));
    return px;
  }
  // Hands over the events so far and leaves the list empty, so the next comparison sees only what
  // came after.
  std::vector<std::string> take() { return std::exchange(listener.events, {}); }

  fs::path root;
  WebViewEnvironment env;
  RecordingListener listener;
  IosWebView* view = nullptr;
  int64_t now = 1000;
};

TEST_F(IosWebViewTest, AppPageLoadsDrawsAndALinkTouchNavigates) {
  // A load asked for by native code is not put to script, so no "locationChanging" is expected.
  view->loadURL("app:/page.html");
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"locationChange app:/page.html", "complete"}));
  EXPECT_EQ(view->title(), "Page");
  auto px = draw();
  // Index 45 * 200 + 10 is x 10, y 45. The heading takes rows 0 to 39 and the box rows 40 to 69; x
  // 60 on the next line is past the box's 50 pixels and so white.
  EXPECT_EQ(px[45 * 200 + 10], 0xFFFF8000u);  // the orange box under the heading
  EXPECT_EQ(px[45 * 200 + 60], 0xFFFFFFFFu);
  // The link fills rows 70 to 89, so the image starts at row 90 and (1, 1) inside it is row 91.
  EXPECT_EQ(px[91 * 200 + 1], 0xFF0000FFu);  // the image, through our codecs

  // Row 80 is inside the link. The first touch within the view also gives it focus, which is
  // reported before the navigation.
  view->touch(10, 80);  // the link
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"focusIn 1", "locationChanging app:/page2.html",
                                              "locationChange app:/page2.html", "complete"}));
  EXPECT_EQ(draw()[100 * 200 + 100], 0xFF00FF00u);
  EXPECT_TRUE(view->isHistoryBackEnabled());

  view->historyBack();  // native: not asked of script
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"locationChange app:/page.html", "complete"}));

  view->touch(300, 300);  // outside: focus leaves
  EXPECT_EQ(take(), (std::vector<std::string>{"focusOut 1"}));
}

// A jump from the page to one of its fragments is asked of script; from
// one fragment to another of the same page it is not.
// The page as drawn, text included (fontconfig's faces on this system),
// against a reviewed image: a heading, an orange box, the link, the image.
TEST_F(IosWebViewTest, DrawnPageMatchesItsGolden) {
  view->loadURL("app:/page.html");
  settle();
  auto px = draw();
  GoldenImage img;
  img.w = 200;
  img.h = 150;
  // Each 0xAARRGGBB value is split into bytes in the order red, green, blue, alpha: 0xFFFF8000
  // becomes FF 80 00 FF.
  for (uint32_t v : px) {
    img.rgba.push_back(uint8_t(v >> 16));
    img.rgba.push_back(uint8_t(v >> 8));
    img.rgba.push_back(uint8_t(v));
    img.rgba.push_back(uint8_t(v >> 24));
  }
  checkGoldenImage(TQ_WEB_VIEW_GOLDEN_DIR, "app_page", img);
  // Twice the viewport: the same page at twice the scale.
  std::vector<uint32_t> big(400 * 300);
  ASSERT_TRUE(view->drawViewPortToBitmapData({reinterpret_cast<uint8_t*>(big.data()), 400, 300, 1600}));
  // Pixel (20, 90) at double scale is page point (10, 45), inside the orange box; x 110 on the
  // next line is page point 55, just past its right edge.
  EXPECT_EQ(big[90 * 400 + 20], 0xFFFF8000u);
  EXPECT_EQ(big[90 * 400 + 110], 0xFFFFFFFFu);
}

TEST_F(IosWebViewTest, FragmentsAndPreventedNavigations) {
  // Three links of 20 pixels each: rows 0 to 19 jump to #x, 20 to 39 open the second page, 40 to
  // 59 jump to #y.
  write("app/frag.html", "<body style='margin:0'><a href='#x' style='display:block;height:20px'>x</a>"
                         "<a href='page2.html' style='display:block;height:20px'>y</a>"
                         "<a href='#y' style='display:block;height:20px'>z</a></body>");
  view->loadURL("app:/frag.html");
  settle();
  take();
  view->touch(5, 5);
  settle();
  // The last requested URL had no '#', so it differs from the new one cut after its '#', and
  // script is asked. The jump brings neither a location change nor a completion.
  EXPECT_EQ(take(), (std::vector<std::string>{"focusIn 1", "locationChanging app:/frag.html#x"}));
  EXPECT_EQ(view->webView()->URL(), "app:/frag.html#x");
  view->touch(5, 45);
  settle();
  // Both URLs cut after the '#' read "app:/frag.html#", so this counts as the same document and
  // nothing is reported, though the view's URL moves on.
  EXPECT_EQ(take(), std::vector<std::string>{});
  EXPECT_EQ(view->webView()->URL(), "app:/frag.html#y");
  listener.prevent = true;
  view->touch(5, 25);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"locationChanging app:/page2.html"}));
  // The refused navigation leaves the view on the fragment it already showed.
  EXPECT_EQ(view->webView()->URL(), "app:/frag.html#y");
}

TEST_F(IosWebViewTest, SchemesAndUnusableUrls) {
  struct {
    const char* url;
    std::vector<std::string> events;
  } cases[] = {
      {"tel:123", {"error 3229 The protocol is not supported.: tel:123"}},
      {"sms:1", {"error 3229 The protocol is not supported.: sms:1"}},
      {"gopher://h/", {"error 3229 The protocol is not supported.: gopher://h/"}},
      {"no colon", {"error 3229 The protocol is not supported.: no colon"}},
      {"javascript:alert(1)", {}},
      {"app:/../secret.html", {"error 3228 The requested URL was not found on this server."}},
      {"app:/missing.html", {"error 3228 The requested URL was not found on this server."}},
      {"app:/link.html", {"error 3228 The requested URL was not found on this server."}},  // leaves by a link
      {"app-storage:/../app/page2.html", {"error 3228 The requested URL was not found on this server."}},
  };
  // The link's target exists, so the expected error comes from the path leaving the folder. The
  // link has to be in place before the loop reaches its case.
  fs::create_symlink(root / "secret.html", root / "app" / "link.html");
  for (const auto& c : cases) {
    view->loadURL(c.url);
    settle();
    EXPECT_EQ(take(), c.events) << c.url;
  }
  // A failed load still leaves its URL as the location; this is the last entry of the table, so
  // adding a case after it changes the expected value.
  EXPECT_EQ(view->location(), "app-storage:/../app/page2.html");
}

TEST(WebViewUrls, SchemeCodesAndEscaping) {
  struct {
    const char* text;
    int code;
  } codes[] = {{"HTTP://x", 0}, {"https:", 1}, {"/abs/path", 2}, {"file:///a", 2}, {"data:,", 3},
               {"JavaScript:x", 4}, {"about:blank", 5}, {"tel:1", 6}, {"sms:1", 7}, {"app:/a", 8},
               {"app-storage:/a", 9}, {"apps:/a", 1000}, {"nothing", 1000},
               {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:x", 1000}};
  // Schemes match without regard to case, a plain absolute path gets the same code as "file:", and
  // text with an unknown scheme or none gives 1000.
  for (const auto& c : codes) EXPECT_EQ(webViewSchemeCodeOfText(c.text), c.code) << c.text;
  // The literal is split because a hex escape takes every hex digit that follows: without the
  // break, the 'c' of "cher" would join \xBC.
  EXPECT_FALSE(isWellFormedUrl("http://b\xC3\xBC" "cher.example/a b"));
  EXPECT_EQ(escapeWebViewUrl("http://b\xC3\xBC" "cher.example/a b?q=1#f", "#"),
            "http://xn--bcher-kva.example/a%20b?q=1#f");
  // The second argument lists characters to leave alone. With '%' in it "%41" passes through;
  // without it, on the line below, the percent sign itself is escaped and "%41" becomes "%2541".
  EXPECT_EQ(escapeWebViewUrl("http://u:p@h\xC3\xA9.example:8080/%41", "%#"), "http://u:p@xn--h-bga.example:8080/%41");
  EXPECT_EQ(escapeWebViewUrl("http://h/%41", "#"), "http://h/%2541");
}

TEST_F(IosWebViewTest, LoadStringLocationsAndPseudoBases) {
  view->loadString("<p>one</p>", "text/html");
  settle();
  // For a page loaded from a string, the text itself is reported as the location.
  EXPECT_EQ(take(), (std::vector<std::string>{"locationChange <p>one</p>", "complete"}));
  EXPECT_EQ(view->location(), "<p>one</p>");
  // The same second: the same base, whose registered text stays the first
  // one; once loaded, location answers the base's text.
  view->loadString("<p>two</p>", "text/html");
  EXPECT_EQ(view->location(), "<p>two</p>");  // while showing the string
  settle();
  take();
  EXPECT_EQ(view->location(), "<p>one</p>");
  EXPECT_EQ(*view->controller()->contentHTMLFromBaseURL("http://stage-web-view-content-1000.invalid/"), "<p>one</p>");

  // A string page gets no local resources; the same markup from app: does.
  std::string markup = "<body style='margin:0'><img src='app:/dot.png' style='display:block'></body>";
  view->loadString(markup, "text/html");
  settle();
  // Pixel (1, 1) would be blue if the image were drawn. The same markup loaded from the
  // application folder below does draw it.
  EXPECT_EQ(draw()[1 * 200 + 1], 0xFFFFFFFFu);
  write("app/img.html", markup);
  view->loadURL("app:/img.html");
  settle();
  EXPECT_EQ(draw()[1 * 200 + 1], 0xFF0000FFu);
}

TEST_F(IosWebViewTest, NetworkPagesGetNoLocalFiles) {
  standin::cfnetwork::testing::LoopbackServer server(
      [](const standin::cfnetwork::testing::ReceivedRequest&, standin::cfnetwork::testing::LoopbackConnection& c) {
        std::string body = "<body style='margin:0'><img src='app:/dot.png'><img src='file:///etc/hostname'></body>";
        c.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
      });
  view->loadURL(server.url("/p"));
  settle();
  EXPECT_EQ(take().back(), "complete");
  EXPECT_EQ(draw()[1 * 200 + 1], 0xFFFFFFFFu);
  // Only the page itself was asked for: neither image reference turned into a request to the
  // server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(IosWebViewTest, ViewPortToFrameInPoints) {
  // The first case divides 100 by 50 pixels by the screen scale 2. The second maps x 5 to 5 * 2 +
  // 10 = 20 and the width 10 to 20. The third scales by the smaller of 800 / 400 and 700 / 300,
  // which is 2; the stage is then 600 high and (700 - 600) / 2 = 50 is left above it.
  struct {
    WebViewStageGeometry g;
    WebViewPort port;
    webkit::WKWebView* unused;
    double x, y, w, h;
  } cases[] = {
      {{1, 0, 0, 1, 0, 0, false, 0, 0, 0, 0, 2}, {0, 100, 0, 50}, nullptr, 0, 0, 50, 25},
      {{2, 0, 0, 2, 10, 0, false, 0, 0, 0, 0, 1}, {5, 15, 0, 10}, nullptr, 20, 0, 20, 20},
      // Full screen: a 400x300 stage letterboxed in an 800x700 view.
      {{1, 0, 0, 1, 0, 0, true, 400, 300, 800, 700, 1}, {0, 100, 0, 100}, nullptr, 0, 50, 200, 200},
  };
  for (const auto& c : cases) {
    // The geometry goes in first, so the frame read below comes from this case's geometry and port
    // together.
    listener.geometry = c.g;
    view->setViewPort(c.port);
    auto f = view->webView()->frame();
    EXPECT_EQ(f.origin.x, c.x);
    EXPECT_EQ(f.origin.y, c.y);
    EXPECT_EQ(f.size.width, c.w);
    EXPECT_EQ(f.size.height, c.h);
  }
}

TEST_F(IosWebViewTest, DisposeStopsEventsAndAnswersNull) {
  view->loadURL("app:/page.html");
  // The load is still under way here. Events it would have caused must not reach the listener,
  // which outlives the view.
  view->dispose();
  view = nullptr;
  settle();
  EXPECT_EQ(take(), std::vector<std::string>{});
}

// The certificate question: Continue accepts that host and certificate for
// the view's life; another certificate asks again; Cancel and teardown
// refuse; every challenge is answered once.
TEST_F(IosWebViewTest, ServerTrustExceptionsByHostAndFingerprint) {
  // Challenges go straight to the controller, so hosts and fingerprints can be chosen freely
  // without a TLS peer.
  auto* c = view->controller();
  std::vector<std::string> answers;
  // Fills all bytes of the fingerprint with one value and logs the answer as
  // host:value=disposition, with '+' when a credential is used. In the expected strings "=0+" is
  // an accepted challenge and "=2" a refused one.
  auto ask = [&](const std::string& host, uint8_t fp) {
    webkit::WKServerTrustChallenge ch;
    ch.host = host;
    ch.leafFingerprint.fill(fp);
    c->didReceiveServerTrustChallenge(view->webView(), ch, [&answers, host, fp](webkit::WKChallengeDisposition d, bool cred) {
      answers.push_back(host + ":" + std::to_string(fp) + "=" + std::to_string(static_cast<int>(d)) + (cred ? "+" : ""));
    });
  };
  auto& alerts = standin::host::alertLog();
  ask("self.test", 1);
  ask("self.test", 1);  // waits with the first
  ASSERT_EQ(alerts.pending(), 1u);
  EXPECT_EQ(alerts.shown()[0].title, "Cannot Verify Server Identity");
  EXPECT_EQ(alerts.shown()[0].buttons, (std::vector<std::string>{"Cancel", "Continue"}));
  EXPECT_NE(alerts.shown()[0].message.find("Sums can't verify the identity of \"self.test\""), std::string::npos);
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(alerts.press(1));  // Continue
  // One press answers both waiting challenges, as they name the same host and certificate.
  EXPECT_EQ(answers, (std::vector<std::string>{"self.test:1=0+", "self.test:1=0+"}));
  answers.clear();
  ask("SELF.test", 1);  // known: no question
  // The controller looks the host up in lower case, so the exception for "self.test" matches; the
  // log shows the spelling that was passed in.
  EXPECT_EQ(answers, (std::vector<std::string>{"SELF.test:1=0+"}));
  answers.clear();
  ask("self.test", 2);  // another certificate asks again
  ASSERT_EQ(alerts.pending(), 1u);
  ASSERT_TRUE(alerts.press(0));  // Cancel
  EXPECT_EQ(answers, (std::vector<std::string>{"self.test:2=2"}));
  // Cancel added nothing: the one exception is still the certificate accepted first.
  EXPECT_EQ(c->trustExceptionCount(), 1u);
  answers.clear();
  ask("other.test", 3);
  view->dispose();  // teardown refuses what waits
  view = nullptr;
  EXPECT_EQ(answers, (std::vector<std::string>{"other.test:3=2"}));
  alerts.press(1);  // the question went with the view: pressing answers nothing
  EXPECT_EQ(answers.size(), 1u);
}

}  // namespace
}  // namespace tq::ios
