// The certificate question against a real TLS peer: Python's ssl server on
// 127.0.0.1 with a self-signed certificate openssl makes for the test, the
// question answered through the alert log (what a scenario's press-alert
// does). Skipped where python3 or openssl is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "ios/web_view/ios_web_view.h"
#include "ios/web_view/stage_web_view_controller.h"
#include "standin/cfnetwork/url_session.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/host/alert_log.h"
#include "standin/host/host_clock.h"
#include "platform/net/test_peer_process.h"

namespace tq::ios {
namespace {

// Takes the certificate and key paths as arguments and binds port 0, so the system picks a free
// port, which it prints. The flush is needed: output to a pipe is buffered and the server never
// exits, so the reader would wait for good.
const char kTrustServer[] = R"(import http.server, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        b = b"<body style='margin:0;background:#0000ff'>secure</body>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(b)))
        self.end_headers()
        self.wfile.write(b)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
c.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = c.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// Owns one server process for as long as the object lives. A start that fails leaves the port at
// 0, which the tests check before using it.
class SelfSignedServer {
 public:
  SelfSignedServer(const std::string& dir, const std::string& name) {
    int out[2];
    if (pipe(out) != 0) return;
    std::string script = dir + "/server.py", cert = dir + "/" + name + ".pem", key = dir + "/" + name + ".key";
    pid_ = tq::testing::spawnTestPeer({"python3", script, cert, key}, out[1], out[0]);
    // The parent's copy of the write end must be closed, or a child that dies before printing
    // would never show as end of file and the read below would hang.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    // Blocks until the port line arrives. The script prints it after its socket is bound and
    // listening, so clients can connect as soon as the constructor returns.
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~SelfSignedServer() {
    // The guard matters because kill() with -1 signals every process it may reach. Waiting
    // afterwards reaps the child, so none is left as a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct TrustListener : StageWebViewListener {
  std::vector<std::string> events;
  bool locationChanging(const std::string& url) override {
    events.push_back("locationChanging " + url);
    // Lets every navigation go on.
    return false;
  }
  // Recorded without the URL, which holds a port that changes from run to run.
  void locationChange() override { events.push_back("locationChange"); }
  void error(const std::string& text, int32_t id) override {
    events.push_back("error " + std::to_string(id ? id : kWebViewLoadErrorId) + " " + text);
  }
  void complete() override { events.push_back("complete"); }
  void focusIn(int32_t) override {}
  void focusOut(int32_t) override {}
  void webMessage(const std::string&) override {}
  bool stageGeometry(WebViewStageGeometry* g) override {
    *g = {};
    return true;
  }
};

class TrustFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell command succeeds only when both tools are found. After a skip the test body does
    // not run but TearDown does, which copes with an empty folder name and no views.
    if (std::system("command -v openssl >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "openssl or python3 missing";
    standin::host::hostClock().reset(standin::host::ClockMode::Virtual);
    standin::host::alertLog().clear();
    standin::host::alertLog().setEcho(false);
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tq-webtrust-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    std::FILE* f = std::fopen((dir + "/server.py").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(kTrustServer, f);
    std::fclose(f);
    // Both certificates carry the same host name but have keys of their own, so their fingerprints
    // differ. That is what the second test relies on.
    for (const char* name : {"self", "again"}) {
      std::string cmd = "cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name +
                        ".key -out " + name + ".pem -days 2 -subj /CN=self.test -addext subjectAltName=DNS:self.test" +
                        " >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  void TearDown() override {
    for (IosWebView* v : views) v->dispose();
    // The configuration is shared across sessions, so the host mapping is taken out again before
    // another test runs.
    standin::cfnetwork::setSharedSessionConfiguration({});
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  IosWebView* makeView(TrustListener* listener) {
    WebViewEnvironment env;
    env.applicationName = "Sums";
    IosWebView* v = IosWebView::create(listener, true, env);
    v->addToStage(listener);
    v->setViewPort({0, 100, 0, 100});
    // Kept so that TearDown disposes of it.
    views.push_back(v);
    return v;
  }
  void serveAt(const SelfSignedServer& server) {
    standin::cfnetwork::NSURLSessionConfiguration config;
    // Maps the test host at this port to the loopback address, so the URL can use the name in the
    // certificate without a name lookup. It has to be set before the load starts.
    config.resolve = {"self.test:" + std::to_string(server.port()) + ":127.0.0.1"};
    standin::cfnetwork::setSharedSessionConfiguration(config);
  }
  // Turns the loop until `done` holds (bounded by turns, not time).
  template <class Done>
  bool turnUntil(Done done) {
    // Each turn moves at most 1000 microseconds ahead on the host clock, and after 4000 turns it
    // gives up. The condition is evaluated once more for the result, so a success on the last turn
    // still counts.
    for (int i = 0; i < 4000 && !done(); ++i)
      standin::CFRunLoop::current()->runUntil(standin::host::hostClock().nowMicros() + 1000, true);
    return done();
  }

  std::string dir;
  std::vector<IosWebView*> views;
};

TEST_F(TrustFlowTest, ContinueTrustsThatCertificateForTheViewsLife) {
  SelfSignedServer server(dir, "self");
  ASSERT_GT(server.port(), 0);
  serveAt(server);
  const std::string url = "https://self.test:" + std::to_string(server.port()) + "/";
  auto& alerts = standin::host::alertLog();

  TrustListener listener;
  IosWebView* view = makeView(&listener);
  view->loadURL(url);
  ASSERT_TRUE(turnUntil([&] { return alerts.pending() == 1; }));
  EXPECT_EQ(alerts.shown().back().title, "Cannot Verify Server Identity");
  // While the question is open the load hangs in the handshake, and not even a location change has
  // been reported.
  EXPECT_TRUE(listener.events.empty());
  ASSERT_TRUE(alerts.press(1));  // Continue
  ASSERT_TRUE(turnUntil([&] { return !listener.events.empty() && listener.events.back() == "complete"; }));
  // No "locationChanging" comes first, because the load was asked for by native code.
  EXPECT_EQ(listener.events, (std::vector<std::string>{"locationChange", "complete"}));
  std::vector<uint32_t> px(100 * 100);
  ASSERT_TRUE(view->drawViewPortToBitmapData({reinterpret_cast<uint8_t*>(px.data()), 100, 100, 400}));
  // The centre pixel is the blue of the served page, so the content arrived after Continue.
  EXPECT_EQ(px[50 * 100 + 50], 0xFF0000FFu);

  // The same certificate again: no question.
  listener.events.clear();
  view->reload();
  ASSERT_TRUE(turnUntil([&] { return !listener.events.empty(); }));
  // A reload keeps the URL, so the controller finds no new location and only the completion is
  // heard.
  EXPECT_EQ(listener.events, std::vector<std::string>{"complete"});
  // The list of shown alerts includes those already answered, so a size of 1 means that no second
  // question appeared.
  EXPECT_EQ(alerts.shown().size(), 1u);

  // Nothing was stored: another view asks again, and Cancel refuses.
  TrustListener other;
  // Exceptions are kept in the controller, one for each view, so the new view knows nothing of the
  // first one's answer.
  IosWebView* second = makeView(&other);
  second->loadURL(url);
  ASSERT_TRUE(turnUntil([&] { return alerts.pending() == 1; }));
  ASSERT_TRUE(alerts.press(0));
  ASSERT_TRUE(turnUntil([&] { return !other.events.empty(); }));
  // The refused challenge reaches the listener as an ordinary load error, with no location change
  // before it.
  EXPECT_EQ(other.events, std::vector<std::string>{"error 3228 The certificate for this server is invalid."});
}

TEST_F(TrustFlowTest, AnotherCertificateFromTheSameHostAsksAgain) {
  auto& alerts = standin::host::alertLog();
  TrustListener listener;
  IosWebView* view = makeView(&listener);
  {
    // The inner scope stops this server before the next one starts. The second may get another
    // port, but exceptions are keyed by host and fingerprint, so only the new certificate brings
    // the question back.
    SelfSignedServer server(dir, "self");
    ASSERT_GT(server.port(), 0);
    serveAt(server);
    view->loadURL("https://self.test:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(turnUntil([&] { return alerts.pending() == 1; }));
    alerts.press(1);
    ASSERT_TRUE(turnUntil([&] { return !listener.events.empty() && listener.events.back() == "complete"; }));
  }
  SelfSignedServer server(dir, "again");
  ASSERT_GT(server.port(), 0);
  serveAt(server);
  // Without this the "complete" left from the first load would satisfy the wait at the end at
  // once.
  listener.events.clear();
  view->loadURL("https://self.test:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(turnUntil([&] { return alerts.pending() == 1; }));
  EXPECT_EQ(alerts.shown().size(), 2u);
  // While the question is open only the first certificate is accepted; pressing Continue adds the
  // second beside it.
  EXPECT_EQ(view->controller()->trustExceptionCount(), 1u);
  alerts.press(1);
  ASSERT_TRUE(turnUntil([&] { return !listener.events.empty() && listener.events.back() == "complete"; }));
  EXPECT_EQ(view->controller()->trustExceptionCount(), 2u);
}

}  // namespace
}  // namespace tq::ios
