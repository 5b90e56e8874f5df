// URL policy files from a real HTTP server: Python's http.server on
// 127.0.0.1 answers with the content types, meta-policy headers, redirects
// and sizes of the table; the URL session fetches them and the response is
// decided as the manager will. Skipped without python3.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "netbase/loader/header_block.h"
#include "netbase/policy/url_policy_response.h"
#include "standin/cfnetwork/url_session.h"
#include "platform/net/test_peer_process.h"

namespace tq {
namespace {

namespace cf = standin::cfnetwork;

// The script binds port 0, so the kernel picks a free port, and prints that port as its first line
// of output; the flush matters because Python buffers a pipe and the reader would otherwise wait
// forever. /huge.xml is a valid policy followed by 2 << 20 = 2,097,152 spaces, so only its size
// can get it refused.
const char kHttpServer[] = R"(import http.server, sys
POLICY = b'<?xml version="1.0"?><cross-domain-policy><allow-access-from domain="*.example.org"/></cross-domain-policy>'
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, status, headers, body):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        port = self.server.server_address[1]
        if p == "/crossdomain.xml":
            self.answer(200, [("Content-Type", "text/x-cross-domain-policy")], POLICY)
        elif p == "/octet.xml":
            self.answer(200, [("Content-Type", "application/octet-stream")], POLICY)
        elif p == "/untyped.xml":
            self.send_response(200)
            self.send_header("Content-Length", str(len(POLICY)))
            self.end_headers()
            self.wfile.write(POLICY)
        elif p == "/meta-none.xml":
            self.answer(200, [("Content-Type", "text/xml"), ("X-Permitted-Cross-Domain-Policies", "none-this-response")], POLICY)
        elif p == "/meta-master.xml":
            self.answer(200, [("Content-Type", "text/xml"), ("X-Permitted-Cross-Domain-Policies", "master-only")], POLICY)
        elif p == "/away":
            self.answer(302, [("Location", "http://elsewhere.test:%d/crossdomain.xml" % port)], b"")
        elif p == "/huge.xml":
            self.answer(200, [("Content-Type", "text/xml")], POLICY + b" " * (2 << 20))
        elif p == "/html.xml":
            self.answer(200, [("Content-Type", "text/html")], b"<html><body>x</body></html>")
        else:
            self.answer(404, [], b"")
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// Owns the Python child process and its temporary script for one test. A constructor that fails
// part way returns early and leaves port() at 0, so callers must check the port before using it.
class HttpPeer {
 public:
  HttpPeer() {
    char pattern[] = "/tmp/tq-policyhttp-XXXXXX.py";
    // The 3 is the length of the ".py" suffix, which mkstemps leaves alone; it replaces the six X
    // characters in place, so pattern holds the real name afterwards.
    const int fd = mkstemps(pattern, 3);
    if (fd < 0) return;
    script_ = pattern;
    // The minus 1 keeps the literal's terminating NUL out of the script file.
    if (write(fd, kHttpServer, sizeof kHttpServer - 1) < 0) return;
    close(fd);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = tq::testing::spawnTestPeer({"python3", script_}, out[1], out[0]);
    // The parent must drop its copy of the write end, or the read below would never see end of
    // file if the child exits without printing a port.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    // This blocks until the port line arrives. The server is bound and listening before it prints,
    // so a request made right after construction can connect.
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~HttpPeer() {
    if (pid_ > 0) {
      // waitpid follows the signal so that the child is reaped and no zombie stays behind in the
      // test process.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!script_.empty()) unlink(script_.c_str());
  }
  int port() const { return port_; }

 private:
  std::string script_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Collects one response for the test thread, which sleeps on cv until done is set. The callbacks
// and the waiter share the fields under lock.
class Fetch : public cf::NSURLSessionDataDelegate {
 public:
  bool didReceiveResponse(const cf::NSHTTPURLResponse& r) override {
    std::lock_guard<std::mutex> l(lock);
    response = r;
    return true;
  }
  bool didReceiveData(const uint8_t* bytes, size_t length) override {
    std::lock_guard<std::mutex> l(lock);
    // Appending lets a body arrive in several pieces; the bytes are not NUL-terminated, so the
    // length is passed on.
    body.append(reinterpret_cast<const char*>(bytes), length);
    return true;
  }
  void didCompleteWithError(int e) override {
    std::lock_guard<std::mutex> l(lock);
    // The error is stored before done and under the same lock, so a waiter that sees done also
    // sees the final error.
    error = e;
    done = true;
    cv.notify_all();
  }
  std::mutex lock;
  std::condition_variable cv;
  cf::NSHTTPURLResponse response;
  std::string body;
  int error = 1;
  bool done = false;
};

TEST(UrlPolicyPeerTest, ResponsesOfARealServer) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  HttpPeer peer;
  ASSERT_GT(peer.port(), 0);
  const std::string base = "http://policy.test:" + std::to_string(peer.port());
  cf::NSURLSessionConfiguration session;
  session.resolve = {"policy.test:" + std::to_string(peer.port()) + ":127.0.0.1"};
  cf::setSharedSessionConfiguration(session);
  struct Row {
    const char* path;
    int32_t state;
    const char* requester;  // allowed by the file when valid
  } rows[] = {
      {"/crossdomain.xml", kPolicyValid, "www.example.org"},
      {"/octet.xml", kPolicyRejected, nullptr},
      {"/untyped.xml", kPolicyRejected, nullptr},
      {"/meta-none.xml", kPolicyRejected, nullptr},
      {"/meta-master.xml", kPolicyValid, "example.org"},
      {"/away", kPolicyRejected, nullptr},
      {"/huge.xml", kPolicyRejected, nullptr},
      {"/html.xml", kPolicyRejected, nullptr},
  };
  for (const Row& r : rows) {
    Fetch f;
    cf::NSURLRequest request;
    request.url = base + r.path;
    request.timeoutInterval = 10;
    auto task = cf::NSURLSessionDataTask::dataTaskWithRequest(request, &f);
    task->resume();
    {
      std::unique_lock<std::mutex> l(f.lock);
      // The 15 seconds exceed the request's own 10, so a stalled request should end through its
      // timeout and not through this assertion.
      ASSERT_TRUE(f.cv.wait_for(l, std::chrono::seconds(15), [&] { return f.done; })) << r.path;
    }
    // The task was given a pointer to f, which lives on this stack frame, so the task has to end
    // before the loop iteration does.
    task->waitUntilFinished();
    // Every row must complete without a transport error, even the redirect and the oversized body,
    // so that each rejection below comes from the policy decision.
    ASSERT_EQ(f.error, cf::kErrorNone) << r.path;
    // Each row starts with new server state; otherwise the "master-only" header of one row would
    // carry over into the next.
    ServerMetaPolicy server;
    PolicyFile file(request.url.c_str(), &server, nullptr);
    HttpHeaderBlock headers(f.response.headerLines.c_str(), HttpHeaderBlock::kRawLines);
    UrlPolicyResponse response;
    response.requestedUrl = request.url.c_str();
    // A redirect's target is where the file would come from.
    response.finalUrl = f.response.redirectUrl.empty() ? request.url.c_str() : f.response.redirectUrl.c_str();
    response.data = f.body.data();
    response.length = f.body.size();
    response.headers = &headers;
    EXPECT_EQ(decideUrlPolicyResponse(file, response, nullptr), r.state) << r.path;
    if (r.requester) {
      EXPECT_TRUE(file.allows(0, r.requester, true, {}, 0)) << r.path;
      EXPECT_FALSE(file.allows(0, "example.net", true, {}, 0)) << r.path;
    }
  }
  // The configuration is shared, so it is put back to the default to keep the name mapping out of
  // later tests.
  cf::setSharedSessionConfiguration({});
}

}  // namespace
}  // namespace tq
