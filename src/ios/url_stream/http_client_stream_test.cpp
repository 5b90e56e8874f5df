#include "ios/url_stream/http_client_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ios/url_stream/tls_test_peer.h"
#include "standin/cfnetwork/loopback_server.h"

namespace tq::ios {
namespace {

using standin::cfnetwork::testing::LoopbackConnection;
using standin::cfnetwork::testing::LoopbackServer;
using standin::cfnetwork::testing::ReceivedRequest;

namespace cf = standin::cfnetwork;

std::string readAll(HttpClientStream& s) {
  std::string out;
  uint8_t buffer[7];
  for (uint32_t n; (n = s.read(buffer, sizeof buffer)) != HttpClientStream::kEnd;)
    out.append(reinterpret_cast<const char*>(buffer), n);
  return out;
}

std::string headerValue(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ":";
  size_t at = head.find(key);
  if (at == std::string::npos) return "<none>";
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

// The synchronous POST sends its content type and body; the body comes
// back in reads of any size, then the end, and the end again.
TEST(HttpClientStreamTest, ASynchronousPostReadsTheWholeResponse) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    const std::string body = "got " + r.body + " as" + headerValue(r.head, "Content-Type");
    c.write("HTTP/1.1 200 OK\r\nX-Seen: 1\r\nLocation: /next\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body);
  });
  HttpClientStream s;
  const std::string body = "idle=1&data=abc";
  ASSERT_TRUE(s.openPost("127.0.0.1", "/idle/7", server.port(), reinterpret_cast<const uint8_t*>(body.data()),
                         body.size(), false, "application/x-fcs"));
  EXPECT_EQ(readAll(s), "got idle=1&data=abc as application/x-fcs");
  uint8_t b;
  EXPECT_EQ(s.read(&b, 1), HttpClientStream::kEnd);
  EXPECT_EQ(s.location(), "/next");
  EXPECT_NE(s.responseHeaders().find("X-Seen: 1\r\n"), std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].requestLine(), "POST /idle/7 HTTP/1.1");
  // Nothing open: the end at once.
  HttpClientStream idle;
  EXPECT_EQ(idle.read(&b, 1), HttpClientStream::kEnd);
}

// The asynchronous request: fixed headers, the header text's lines (one
// space after the colon skipped, a second kept), Content-Length 0 for an
// empty body; an interim 100 leaves the final status.
TEST(HttpClientStreamTest, AnAsynchronousRequestSendsItsHeadersAndTakesTheFinalStatus) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/continue")
      c.write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    else
      c.write("HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone");
  });
  HttpClientStream s;
  EXPECT_EQ(s.prepare("127.0.0.1", server.port(), false), 1);
  ASSERT_TRUE(s.openRequest("/upload", "text/plain\r\nX-One:1\r\nX-Two:  two", 0, "POST"));
  s.appendBody(reinterpret_cast<const uint8_t*>("x"), 1);  // beyond the announced length: dropped
  EXPECT_EQ(s.statusCode(), 0);
  ASSERT_EQ(s.start(), 0);
  for (int i = 0; i < 5000 && !s.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(s.finished());
  EXPECT_EQ(s.statusCode(), 201);
  EXPECT_EQ(s.responseText(), "done");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string head = server.requests()[0].head;
  EXPECT_EQ(headerValue(head, "Content-Length"), " 0");
  EXPECT_EQ(headerValue(head, "Content-Type"), " text/plain");
  EXPECT_EQ(headerValue(head, "X-One"), " 1");
  EXPECT_EQ(headerValue(head, "X-Two"), "  two");
  EXPECT_EQ(headerValue(head, "x-glint-version"), " 51,1,3,6");
  EXPECT_EQ(headerValue(head, "Accept-Types"), " text/*");
  EXPECT_EQ(headerValue(head, "User-Agent"), " " + s.userAgent());

  const std::string body = "payload";
  s.prepare("127.0.0.1", server.port(), false);
  ASSERT_TRUE(s.openRequest("/continue", "", body.size(), "POST"));
  s.appendBody(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  ASSERT_EQ(s.start(), 0);
  for (int i = 0; i < 5000 && !s.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(s.statusCode(), 200);
  EXPECT_EQ(s.responseText(), "ok");
  EXPECT_EQ(s.bytesWritten(), body.size());
  EXPECT_EQ(server.requests()[1].body, "payload");

  // Requests that cannot be sent fail before anything goes out.
  EXPECT_FALSE(s.openRequest("/x", "text/plain\r\nno colon here", 0, "POST"));
  EXPECT_FALSE(s.openRequest("/x", "text/plain\r\nX-Bad: caf\xC3\xA9", 0, "POST"));
  EXPECT_FALSE(s.openRequest("/x", "text/plain\r\nX-Bad: a\rb", 0, "POST"));
  EXPECT_EQ(s.start(), 1);
  EXPECT_EQ(server.requests().size(), 2u);
}

// A server that answers nothing: after the silence limit the read gives
// the end, and so does every later read, at once; a refused connection
// marks the asynchronous status -1.
TEST(HttpClientStreamTest, SilenceEndsTheReadAndErrorsMarkTheStatus) {
  LoopbackServer server([](const ReceivedRequest&, LoopbackConnection& c) { c.stall(3000); });
  HttpClientStream s;
  s.setSilenceLimitMs(200);
  ASSERT_TRUE(s.openPost("127.0.0.1", "/open/1", server.port(), nullptr, 0, false, "application/x-fcs"));
  uint8_t b[4];
  EXPECT_EQ(s.read(b, sizeof b), HttpClientStream::kEnd);
  EXPECT_EQ(s.read(b, sizeof b), HttpClientStream::kEnd);

  int port;
  {
    LoopbackServer gone([](const ReceivedRequest&, LoopbackConnection&) {});
    port = gone.port();
  }
  HttpClientStream a;
  a.prepare("127.0.0.1", port, false);
  ASSERT_TRUE(a.openRequest("/x", "", 0, "POST"));
  ASSERT_EQ(a.start(), 0);
  for (int i = 0; i < 5000 && !a.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(a.statusCode(), -1);
}

void waitFinished(const HttpClientStream& s) {
  for (int i = 0; i < 10000 && !s.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A body given as a stream is read while it is sent, in the transport's
// blocks, never past its announced length; a stream that fails (or ends
// early) ends the exchange as a lost connection.
class CountingBodyStream final : public standin::cfnetwork::NSInputStream {
 public:
  CountingBodyStream(size_t length, size_t failAt) : length_(length), failAt_(failAt) {}
  size_t read(uint8_t* buffer, size_t capacity) override {
    if (at_ >= failAt_) return kReadFailed;
    const size_t n = std::min({capacity, length_ - std::min(at_, length_) + 100, failAt_ - at_});
    for (size_t i = 0; i < n; ++i) buffer[i] = uint8_t('a' + (at_ + i) % 26);
    at_ += n;
    largest_ = std::max(largest_, capacity);
    return n;
  }
  bool rewind() override {
    at_ = 0;
    return true;
  }
  size_t largest() const { return largest_; }

 private:
  size_t length_, failAt_, at_ = 0, largest_ = 0;
};

TEST(HttpClientStreamTest, AStreamedBodyIsReadWhileSentAndItsFailureEndsTheExchange) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/huge") {
      const size_t n = HttpClientStream::kAsynchronousBodyLimit + 1;
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'h'));
      return;
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  constexpr size_t kLength = 3 * 1024 * 1024 + 7;
  auto body = std::make_shared<CountingBodyStream>(kLength, ~size_t(0));
  HttpClientStream s;
  s.prepare("127.0.0.1", server.port(), false);
  ASSERT_TRUE(s.openRequest("/up", "application/octet-stream", kLength, "POST"));
  s.setBodyStream(body);
  ASSERT_EQ(s.start(), 0);
  waitFinished(s);
  EXPECT_EQ(s.statusCode(), 200);
  EXPECT_EQ(s.bytesWritten(), kLength);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string got = server.requests()[0].body;
  ASSERT_EQ(got.size(), kLength);  // the stream offered more: not sent
  bool same = true;
  for (size_t i = 0; i < kLength && same; ++i) same = got[i] == char('a' + i % 26);
  EXPECT_TRUE(same);
  EXPECT_LT(body->largest(), size_t(1) << 20);

  HttpClientStream f;
  f.prepare("127.0.0.1", server.port(), false);
  ASSERT_TRUE(f.openRequest("/up", "", kLength, "POST"));
  f.setBodyStream(std::make_shared<CountingBodyStream>(kLength, 100000));
  ASSERT_EQ(f.start(), 0);
  waitFinished(f);
  EXPECT_EQ(f.statusCode(), -1);
  EXPECT_LT(f.bytesWritten(), kLength);

  // An answer longer than the kept body is a stream error, not a success
  // with part of it.
  HttpClientStream h;
  h.prepare("127.0.0.1", server.port(), false);
  ASSERT_TRUE(h.openRequest("/huge", "", 0, "POST"));
  ASSERT_EQ(h.start(), 0);
  waitFinished(h);
  EXPECT_EQ(h.statusCode(), -1);
  EXPECT_LE(h.responseText().size(), HttpClientStream::kAsynchronousBodyLimit);
}

// Hostile answers to a streamed upload end as the stream's error or as
// a reported status: a peer that closes without an answer, one that sends
// more header text than the transport keeps, and redirects (to a file
// URL, to a relative place), which are reported and never followed.
TEST(HttpClientStreamTest, HostileAnswersToAStreamedBodyEndItAsAnErrorOrAStatus) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/headers") {
      std::string head = "HTTP/1.1 200 OK\r\n";
      for (int i = 0; head.size() < (10u << 20); ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
      c.write(head);
    } else if (r.path() == "/moved") {
      c.write("HTTP/1.1 301 Moved\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
    } else if (r.path() == "/relative") {
      c.write("HTTP/1.1 307 Again\r\nLocation: ../there?x=1\r\nContent-Length: 0\r\n\r\n");
    }
    // "/closed": no answer at all.
  });
  // The Location as sent, and resolved against the URL asked.
  struct Case {
    const char* path;
    int32_t status;
    const char* location;
    std::string redirect;
  };
  const std::string here = "http://127.0.0.1:" + std::to_string(server.port());
  const Case cases[] = {{"/closed", -1, "", ""},
                        {"/headers", -1, "", ""},
                        {"/moved", 301, "file:///etc/passwd", "file:///etc/passwd"},
                        {"/relative", 307, "../there?x=1", here + "/there?x=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpClientStream s;
    s.prepare("127.0.0.1", server.port(), false);
    ASSERT_TRUE(s.openRequest(c.path, "", 5000, "POST"));
    s.setBodyStream(std::make_shared<CountingBodyStream>(5000, ~size_t(0)));
    ASSERT_EQ(s.start(), 0);
    waitFinished(s);
    ASSERT_TRUE(s.finished());
    EXPECT_EQ(s.statusCode(), c.status);
    EXPECT_EQ(s.location(), c.location);
    EXPECT_EQ(s.redirectUrl(), c.redirect);
  }
  EXPECT_EQ(server.requests().size(), 4u);  // no redirect was followed
}

// Over TLS, with the test authority in the session's trust setting: the
// synchronous POST and the asynchronous request reach the server over
// https. A redirect, to https or to plain http, is reported as it came
// (its status and Location) and never followed: the transport's caller
// decides, so nothing reaches the target, and a secure exchange is never
// carried on in the clear behind its caller's back. A certificate that
// does not verify (self-signed, or the authority not trusted) ends the
// exchange as an error (status -1), with nothing read.
TEST(HttpClientStreamTest, SecureExchangesReportRedirectsAndRefuseUnverifiedCertificates) {
  testing::TlsTestPeers peers;
  if (!peers.available()) GTEST_SKIP() << "no openssl or python3 ssl";
  ASSERT_TRUE(peers.started());
  struct TrustReset {
    ~TrustReset() { cf::setSharedSessionConfiguration({}); }
  } reset;
  cf::setSharedSessionConfiguration({peers.rootCa(), {}});
  const std::string body = "k=v";
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  {
    HttpClientStream s;
    ASSERT_TRUE(s.openPost("127.0.0.1", "/tunnel", peers.secure, bytes, body.size(), true, "application/x-fcs"));
    EXPECT_EQ(readAll(s), "https POST /tunnel referer=none body=k=v");
    EXPECT_EQ(s.statusCode(), 200);
  }
  {
    HttpClientStream s;  // the name in the certificate, also over the mixed port's TLS
    s.prepare("localhost", peers.mixed, true);
    ASSERT_TRUE(s.openRequest("/upload", "text/plain", body.size(), "POST"));
    s.appendBody(bytes, body.size());
    ASSERT_EQ(s.start(), 0);
    waitFinished(s);
    EXPECT_EQ(s.statusCode(), 200);
    EXPECT_EQ(s.responseText(), "https POST /upload referer=none body=k=v");
  }
  const std::string toSecure = peers.url("https", peers.secure, "/data?mark=1");
  const std::string toPlain = peers.url("http", peers.mixed, "/data?mark=2");
  for (const std::string& target : {toSecure, toPlain}) {
    HttpClientStream s;
    ASSERT_TRUE(s.openPost("127.0.0.1", "/jump?to=" + target, peers.secure, bytes, body.size(), true, "text/plain"));
    EXPECT_EQ(readAll(s), "") << target;
    EXPECT_EQ(s.statusCode(), 302) << target;
    EXPECT_EQ(s.location(), target);
    HttpClientStream a;
    a.prepare("127.0.0.1", peers.mixed, true);
    ASSERT_TRUE(a.openRequest("/jump?to=" + target, "", 0, "GET"));
    ASSERT_EQ(a.start(), 0);
    waitFinished(a);
    EXPECT_EQ(a.statusCode(), 302) << target;
    EXPECT_EQ(a.location(), target);
  }
  struct Refused {
    int port;
    bool trustTheAuthority;
  } refused[] = {{peers.untrusted, true}, {peers.secure, false}};
  for (const Refused& r : refused) {
    cf::setSharedSessionConfiguration({r.trustTheAuthority ? peers.rootCa() : std::string(), {}});
    HttpClientStream s;
    ASSERT_TRUE(s.openPost("127.0.0.1", "/tunnel?mark=3", r.port, bytes, body.size(), true, "text/plain"));
    uint8_t b[8];
    EXPECT_EQ(s.read(b, sizeof b), HttpClientStream::kEnd) << r.port;
    EXPECT_EQ(s.statusCode(), -1) << r.port;  // an error, not the silence limit
    HttpClientStream a;
    a.prepare("127.0.0.1", r.port, true);
    ASSERT_TRUE(a.openRequest("/upload?mark=3", "", 0, "GET"));
    ASSERT_EQ(a.start(), 0);
    waitFinished(a);
    EXPECT_EQ(a.statusCode(), -1) << r.port;
    EXPECT_EQ(a.responseText(), "");
  }
  // What the servers were sent: no redirect target, nothing past a
  // refused handshake.
  cf::setSharedSessionConfiguration({peers.rootCa(), {}});
  HttpClientStream log;
  log.prepare("127.0.0.1", peers.secure, true);
  ASSERT_TRUE(log.openRequest("/log", "", 0, "GET"));
  ASSERT_EQ(log.start(), 0);
  waitFinished(log);
  EXPECT_EQ(log.responseText(), "https POST /tunnel\nhttps POST /upload\n"
                                "https POST /jump?to=" + toSecure + "\nhttps GET /jump?to=" + toSecure +
                                "\nhttps POST /jump?to=" + toPlain + "\nhttps GET /jump?to=" + toPlain);
}

}  // namespace
}  // namespace tq::ios
