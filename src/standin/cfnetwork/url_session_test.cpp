/*
 * Runs URL tasks against a loopback server and checks both what the delegate heard and what the
 * server received. A test gives the server a handler that picks its answer, starts a task through
 * `run`, waits on the `Recorder` collecting the callbacks, then reads its fields. A `Recorder` is
 * declared before the task reference, so the task is destroyed, and its thread finished with the
 * delegate, first. The cache tests go through `CachingServer`, whose numbered bodies tell a stored
 * answer from a new one. Cookies and cached answers are shared by the whole process, so the order
 * of requests within a test matters.
 */
#include "standin/cfnetwork/url_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "standin/cfnetwork/loopback_server.h"
#include "standin/cfnetwork/url_cache.h"

namespace tq::standin::cfnetwork {
namespace {

using testing::LoopbackConnection;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Stores what the delegate hears under `lock`, because the callbacks run on the task's thread
// while the test waits on its own. `acceptResponse` and `holdData` are set before the task starts
// and steer what the callbacks do.
class Recorder : public NSURLSessionDataDelegate {
 public:
  bool didReceiveResponse(const NSHTTPURLResponse& r) override {
    std::lock_guard<std::mutex> l(lock);
    responses.push_back(r);
    return acceptResponse;
  }
  bool didReceiveData(const uint8_t* bytes, size_t length) override {
    std::unique_lock<std::mutex> l(lock);
    body.append(reinterpret_cast<const char*>(bytes), length);
    ++blocks;
    // Holds the task's thread inside the callback until the test clears `holdData` or cancels the
    // task. `held` tells the test that the thread has really arrived here. The wait is cut into 10
    // ms steps because `cancel` does not signal this condition variable; a plain wait would sleep
    // through a cancellation. Waiting releases `lock`, so the test can change `holdData`
    // meanwhile.
    if (holdData) {
      held = true;
      cv.notify_all();
      while (holdData && !task->cancelled()) cv.wait_for(l, std::chrono::milliseconds(10));
    }
    return true;
  }
  void didCompleteWithError(int e) override {
    std::lock_guard<std::mutex> l(lock);
    error = e;
    // Set under the same lock as `error`, and in the delegate's last call, so a test that has seen
    // `done` can read the other fields without locking.
    done = true;
    cv.notify_all();
  }
  // Bounded: a task that never ends fails the test instead of hanging it.
  bool waitDone(int seconds = 10) {
    std::unique_lock<std::mutex> l(lock);
    // The predicate is tested before sleeping, so a task that ended before this call is still
    // noticed. The result is false when the time runs out with the task unfinished.
    return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return done; });
  }

  std::mutex lock;
  std::condition_variable cv;
  std::vector<NSHTTPURLResponse> responses;
  std::string body;
  int blocks = 0;
  // Starts at 1 because the real codes are zero or negative: a task that never reported its end
  // cannot pass for a success or for an expected failure.
  int error = 1;
  bool done = false;
  bool acceptResponse = true;
  bool holdData = false;
  bool held = false;
  // Not owned. `didReceiveData` reads it on the task's thread while holding.
  NSURLSessionDataTask* task = nullptr;
};

// Starts a task and hands its reference to the caller, who must keep it until the end, since
// dropping it cancels the task. The request is taken by value, so a test can still compare against
// its own copy.
Ref<NSURLSessionDataTask> run(NSURLRequest r, Recorder& rec) {
  Ref<NSURLSessionDataTask> t = NSURLSessionDataTask::dataTaskWithRequest(std::move(r), &rec);
  // Must come before `resume`: from then on a callback may run and read `task`.
  rec.task = t.get();
  t->resume();
  return t;
}

// Writes one complete answer whose Content-Length is computed from `body`. Each line in `headers`
// must bring its own CR LF, as only the blank line is added here: empty headers and the body
// "data" give "Content-Length: 4", a blank line, then "data".
void reply(LoopbackConnection& c, const std::string& status, const std::string& headers, const std::string& body) {
  c.write("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
          body);
}

TEST(UrlSession, GetPostAndResponseHeaders) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    reply(c, "200 OK", "X-One: a\r\nX-One: b\r\n", "body of " + r.path() + "|" + r.body);
  });
  {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url("/g?q=1");
    r.userAgent = "UA/1";
    // Covers two edge cases of caller headers: a tab inside a value, which is allowed, and an
    // empty value, which must still be sent.
    r.headers = {{"X-Mine", "v 1\tt"}, {"X-Empty", ""}};
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.error, kErrorNone);
    ASSERT_EQ(rec.responses.size(), 1u);
    EXPECT_EQ(rec.responses[0].statusCode, 200);
    EXPECT_EQ(rec.responses[0].url, r.url);
    // Repeated headers must stay separate lines in their order, not be merged or reduced to the
    // last one.
    EXPECT_NE(rec.responses[0].headerLines.find("X-One: a\r\nX-One: b\r\n"), std::string::npos);
    EXPECT_EQ(rec.body, "body of /g?q=1|");
    std::string head = server.requests().back().head;
    EXPECT_EQ(server.requests().back().requestLine(), "GET /g?q=1 HTTP/1.1");
    EXPECT_NE(head.find("\r\nUser-Agent: UA/1\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nX-Mine: v 1\tt\r\n"), std::string::npos);
    // libcurl takes a custom header written as a name and a bare colon as an order to leave it
    // out, so an empty value needs special handling in the task. Only the name and colon are
    // matched here.
    EXPECT_NE(head.find("\r\nX-Empty:"), std::string::npos);
  }
  {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url("/p");
    r.method = "POST";
    r.body = std::string(5000, 'z');  // large enough that a transport might ask to continue
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.error, kErrorNone);
    EXPECT_EQ(server.requests().back().body, r.body);
    EXPECT_EQ(server.requests().back().head.find("Expect:"), std::string::npos);
  }
}

// Cookies set by one exchange are sent by the next that handles cookies,
// never by one that does not.
TEST(UrlSession, CookiesAreKeptForTasksThatHandleThem) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/set") {
      reply(c, "200 OK", "Set-Cookie: tqsession=abc123; Path=/\r\n", "set");
      return;
    }
    size_t p = r.head.find("\r\nCookie: ");
    // Echoes the Cookie header back as the body. The searched text is 10 characters long with its
    // leading CR LF, so the value starts at `p + 10`; the search for its end starts at `p + 2` to
    // skip that first CR LF.
    reply(c, "200 OK", "", p == std::string::npos ? "none" : r.head.substr(p + 10, r.head.find("\r\n", p + 2) - p - 10));
  });
  auto fetch = [&](const char* path, bool cookies) {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url(path);
    r.HTTPShouldHandleCookies = cookies;
    auto t = run(r, rec);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_TRUE(rec.waitDone());
    return rec.body;
  };
  // The sequence matters: the store outlives each task, so the checks for an absent cookie must
  // precede the one "/set" whose cookie is kept.
  EXPECT_EQ(fetch("/echo", true).find("tqsession"), std::string::npos);
  EXPECT_EQ(fetch("/set", false), "set");  // not kept
  EXPECT_EQ(fetch("/echo", true).find("tqsession"), std::string::npos);
  EXPECT_EQ(fetch("/set", true), "set");
  EXPECT_NE(fetch("/echo", true).find("tqsession=abc123"), std::string::npos);
  EXPECT_EQ(fetch("/echo", false), "none");
}

// A login is sent only in answer to the server's challenge; the answered
// challenge is not delivered, a refused login's second 401 is; a task
// without a login gets the challenge as its response.
TEST(UrlSession, CredentialsAnswerAChallengeOnly) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    size_t p = r.head.find("\r\nAuthorization: ");
    // The same cut as for a header value elsewhere, here with 17 characters from the leading CR LF
    // to the start of the value. Without the header, `auth` is empty and the server answers with
    // its challenge.
    std::string auth = p == std::string::npos ? "" : r.head.substr(p + 17, r.head.find("\r\n", p + 2) - p - 17);
    if (auth != "Basic YW5uOnMzY3JldA==")  // ann:s3cret
      reply(c, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"tq\"\r\n", "denied");
    else
      reply(c, "200 OK", "", "welcome");
  });
  // One login and its expected outcome. `requests` counts what reaches the server: a login costs
  // two, the unauthenticated try and the answer to the challenge, even when it is refused; an
  // empty login costs one.
  struct Row {
    const char* user;
    const char* password;
    int32_t status;
    const char* body;
    size_t requests;
  } rows[] = {{"ann", "s3cret", 200, "welcome", 2}, {"ann", "wrong", 401, "denied", 2}, {"", "", 401, "denied", 1}};
  size_t before = 0;
  for (const Row& row : rows) {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url("/private");
    r.credential = NSURLCredential(row.user, row.password);
    auto t = run(std::move(r), rec);
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.error, kErrorNone) << row.password;
    // One response even where the server sent two: the answered 401 stays hidden from the
    // delegate.
    ASSERT_EQ(rec.responses.size(), 1u) << row.password;
    EXPECT_EQ(rec.responses[0].statusCode, row.status) << row.password;
    EXPECT_EQ(rec.body, row.body) << row.password;
    auto requests = server.requests();
    ASSERT_EQ(requests.size() - before, row.requests) << row.password;
    // `before` is the total before this row (0, 2, then 4), so it indexes the row's first request,
    // which must not carry the login.
    EXPECT_EQ(requests[before].head.find("Authorization"), std::string::npos) << row.password;
    before = requests.size();
  }
  NSURLCredential a("u", "p");
  NSURLCredential b = std::move(a);
  // The moved-from login must be empty in both texts: a move copies them and then wipes the
  // source.
  EXPECT_TRUE(a.empty() && a.password().empty());
  EXPECT_EQ(b.password(), "p");
  NSURLCredential copy;
  copy = b;
  // Wiping the source after a copy assignment shows that the copy holds its own bytes.
  b.wipe();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(copy.user(), "u");
}

// Nothing with a control byte, a framing header or another scheme is sent:
// the task fails before it connects.
TEST(UrlSession, RefusedRequestsConnectNowhere) {
  LoopbackServer server([](const ReceivedRequest&, LoopbackConnection& c) { reply(c, "200 OK", "", "x"); });
  struct Row {
    const char* what;
    NSURLRequest request;
  };
  auto base = [&] {
    NSURLRequest r;
    r.url = server.url("/a");
    return r;
  };
  std::vector<Row> rows;
  // Each row starts from a request that would be accepted and changes one thing, so a refusal can
  // only come from that change.
  auto add = [&](const char* what, auto edit) {
    NSURLRequest r = base();
    edit(r);
    rows.push_back({what, r});
  };
  add("CR LF in a value", [](NSURLRequest& r) { r.headers = {{"X-A", "b\r\nHost: evil"}}; });
  add("bare LF in a value", [](NSURLRequest& r) { r.headers = {{"X-A", "b\nX-B: c"}}; });
  // The length 3 is needed: built from the literal alone, the string would stop at the NUL and
  // become the acceptable value "b".
  add("NUL in a value", [](NSURLRequest& r) { r.headers = {{"X-A", std::string("b\0c", 3)}}; });
  add("control byte", [](NSURLRequest& r) { r.headers = {{"X-A", "\x01"}}; });
  add("colon in a name", [](NSURLRequest& r) { r.headers = {{"X-A: b\r\nX", "c"}}; });
  add("space in a name", [](NSURLRequest& r) { r.headers = {{"X A", "c"}}; });
  add("empty name", [](NSURLRequest& r) { r.headers = {{"", "c"}}; });
  // Lower case on purpose: framing header names must be refused whatever their case.
  add("Host", [](NSURLRequest& r) { r.headers = {{"host", "evil"}}; });
  add("Content-Length", [](NSURLRequest& r) { r.headers = {{"Content-Length", "0"}}; });
  add("Transfer-Encoding", [](NSURLRequest& r) { r.headers = {{"Transfer-Encoding", "chunked"}}; });
  add("CR LF in the user agent", [](NSURLRequest& r) { r.userAgent = "a\r\nX: y"; });
  add("method with a space", [](NSURLRequest& r) { r.method = "GET /x HTTP/1.0\r\n"; });
  add("file URL", [](NSURLRequest& r) { r.url = "file:///etc/passwd"; });
  add("ftp URL", [](NSURLRequest& r) { r.url = "ftp://127.0.0.1/"; });
  add("space in the URL", [&](NSURLRequest& r) { r.url = server.url("/a b"); });
  add("CR LF in the URL", [&](NSURLRequest& r) { r.url = server.url("/a\r\nX: y"); });
  // The message names the row, since all rows share the same checks.
  for (const Row& row : rows) {
    Recorder rec;
    auto t = run(row.request, rec);
    ASSERT_TRUE(rec.waitDone()) << row.what;
    EXPECT_EQ(rec.error, kErrorBadRequest) << row.what;
    EXPECT_TRUE(rec.responses.empty()) << row.what;
  }
  // Checked once after all rows, so a single request that got through in any of them fails here.
  EXPECT_TRUE(server.requests().empty());
}

TEST(UrlSession, RedirectsAreDeliveredNotFollowed) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    // Resolved against "/r", whose directory is the root, ".." has nowhere higher to go, so the
    // expected target is "/b/c?y=2".
    if (r.path() == "/r") reply(c, "302 Found", "Location: ../b/c?y=2\r\n", "moved");
    else if (r.path() == "/f") reply(c, "301 Moved", "Location: file:///etc/passwd\r\n", "");
    else if (r.path() == "/i") c.write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    else reply(c, "200 OK", "", "end");
  });
  {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url("/r");
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone());
    ASSERT_EQ(rec.responses.size(), 1u);
    EXPECT_EQ(rec.responses[0].statusCode, 302);
    EXPECT_EQ(rec.responses[0].redirectUrl, server.url("/b/c?y=2"));
    // Only the request for "/r" arrived, so the Location was reported without being fetched.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url("/f");
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone());
    ASSERT_EQ(rec.responses.size(), 1u);
    EXPECT_EQ(rec.responses[0].statusCode, 301);  // reported, never opened
    // The server is shared by the blocks: one request from the first block and one from this.
    EXPECT_EQ(server.requests().size(), 2u);
  }
  {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url("/i");
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone());
    ASSERT_EQ(rec.responses.size(), 1u);  // the interim response is not delivered
    EXPECT_EQ(rec.responses[0].statusCode, 200);
    EXPECT_EQ(rec.body, "ok");
  }
}

// A peer that goes silent, one that never stops sending headers, and a
// delegate that holds its thread: every wait ends.
// Tasks share threads one after another, never at once: tasks whose
// delegates hold their threads leave the next task a thread of its own,
// and once they end their threads serve later tasks.
TEST(UrlSession, TasksHeldByTheirDelegatesDoNotHoldOthers) {
  LoopbackServer server([](const ReceivedRequest&, LoopbackConnection& c) { reply(c, "200 OK", "", "data"); });
  NSURLRequest r;
  r.url = server.url("/a");
  // The second round runs after the first round's tasks have ended, so it also covers threads that
  // held a delegate before and are used again.
  for (int round = 0; round < 2; ++round) {
    // Declared before `tasks`, so that on an early return the tasks are cancelled and waited for
    // while their delegates still exist.
    Recorder held[3];
    std::vector<Ref<NSURLSessionDataTask>> tasks;
    for (Recorder& h : held) {
      h.holdData = true;
      tasks.push_back(run(r, h));
      std::unique_lock<std::mutex> l(h.lock);
      // Waiting for `held` makes sure that this task occupies its thread before the next one
      // starts; after the loop three threads are blocked at once.
      ASSERT_TRUE(h.cv.wait_for(l, std::chrono::seconds(10), [&] { return h.held; })) << round;
    }
    for (int i = 0; i < 5; ++i) {
      Recorder free;
      auto t = run(r, free);
      ASSERT_TRUE(free.waitDone()) << round << " " << i;
      EXPECT_EQ(free.error, kErrorNone);
      EXPECT_EQ(free.body, "data");
    }
    for (Recorder& h : held) {
      {
        std::lock_guard<std::mutex> l(h.lock);
        // Changed under the lock that the holding callback uses to test it; the callback then
        // returns and the task runs to its normal end.
        h.holdData = false;
      }
      h.cv.notify_all();
      ASSERT_TRUE(h.waitDone()) << round;
      EXPECT_EQ(h.error, kErrorNone);
      EXPECT_EQ(h.body, "data");
    }
  }
}

TEST(UrlSession, SilentAndFloodingPeersAndCancel) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/silent") {
      c.stall(8000);
    } else if (r.path() == "/trickle") {
      // Promises 100 bytes and sends 2, so the silence begins in the middle of the body, after the
      // response was delivered.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
      c.stall(8000);
    } else if (r.path() == "/flood") {
      c.write("HTTP/1.1 200 OK\r\n");
      std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
      // Each line is 1011 bytes, so the 256 KB limit on header lines is passed after about 260 of
      // the 2000. The loop also ends when a write fails, as it can once the task has dropped the
      // connection.
      for (int i = 0; i < 2000 && c.write(line); ++i) {
      }
    } else {
      std::string big(1 << 20, 'b');
      reply(c, "200 OK", "", big);
    }
  });
  for (const char* path : {"/silent", "/trickle"}) {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url(path);
    r.timeoutInterval = 0.3;
    auto start = std::chrono::steady_clock::now();
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone()) << path;
    EXPECT_EQ(rec.error, kErrorTimedOut) << path;
    // Well under the 10 seconds `waitDone` allows, so a timeout that fires far too late is caught
    // as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
  }
  {
    Recorder rec;
    NSURLRequest r;
    r.url = server.url("/flood");
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.error, kErrorBadServerResponse);
    // The header block never ended, so there was no response to deliver.
    EXPECT_TRUE(rec.responses.empty());
  }
  {
    Recorder rec;
    rec.holdData = true;
    NSURLRequest r;
    r.url = server.url("/big");
    r.timeoutInterval = 0.2;  // holding the thread is not the peer's silence
    auto t = run(r, rec);
    {
      std::unique_lock<std::mutex> l(rec.lock);
      ASSERT_TRUE(rec.cv.wait_for(l, std::chrono::seconds(10), [&] { return rec.held; }));
    }
    // Twice the request's timeout of 0.2 seconds: if the silence clock ran on while the delegate
    // held the thread, the task would time out.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
      std::lock_guard<std::mutex> l(rec.lock);
      // No notification is needed, as the holding callback looks again after at most about 10 ms.
      rec.holdData = false;
    }
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.error, kErrorNone);
    EXPECT_EQ(rec.body.size(), size_t(1) << 20);
  }
  {
    Recorder rec;
    rec.holdData = true;
    NSURLRequest r;
    r.url = server.url("/big");
    auto t = run(r, rec);
    {
      std::unique_lock<std::mutex> l(rec.lock);
      ASSERT_TRUE(rec.cv.wait_for(l, std::chrono::seconds(10), [&] { return rec.held; }));
    }
    // Cancels while the thread is inside `didReceiveData`. The callback sees `cancelled()` and
    // returns true, yet the task must still end with kErrorCancelled.
    t->cancel();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.error, kErrorCancelled);
  }
  {
    Recorder rec;  // a delegate refusing the response cancels the task
    rec.acceptResponse = false;
    NSURLRequest r;
    r.url = server.url("/big");
    auto t = run(r, rec);
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.error, kErrorCancelled);
    EXPECT_TRUE(rec.body.empty());
  }
}


// A server whose answers carry the cache headers a path names; every body
// says how often its path was asked for ("v1", "v2", ...). A request whose
// If-None-Match names the path's tag gets a 304.
struct CachingServer {
  CachingServer()
      : server([this](const ReceivedRequest& r, LoopbackConnection& c) {
          std::string path = r.path();
          int n;
          {
            std::lock_guard<std::mutex> l(lock);
            // Counted before the answer is chosen, so a 304 uses up a number too. The number in a
            // body thus tells which request produced it.
            n = ++counts[path];
          }
          std::string headers = "Cache-Control: max-age=3600\r\n";
          // These replace the default one-hour lifetime instead of adding to it; a path not
          // listed, such as "/fresh", keeps the default.
          if (path == "/stale") headers = "Cache-Control: max-age=0\r\nETag: \"t1\"\r\n";
          if (path == "/no-store") headers = "Cache-Control: no-store, max-age=3600\r\n";
          if (path == "/vary") headers = "Cache-Control: max-age=3600\r\nVary: Accept\r\n";
          if (path == "/dated") headers = "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
          if (path == "/no-cache") headers = "Cache-Control: no-cache\r\nETag: \"t1\"\r\n";
          if (path == "/expired") headers = "Expires: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
          // The answer is already 60 seconds old with a lifetime of 60, so nothing of it remains.
          if (path == "/aged") headers = "Cache-Control: max-age=60\r\nAge: 60\r\n";
          if (path == "/expires")
            headers = "Date: Mon, 01 Jan 2024 00:00:00 GMT\r\nExpires: Mon, 01 Jan 2024 01:00:00 GMT\r\n";
          if (r.head.find("If-None-Match: \"t1\"") != std::string::npos) {
            // Written directly because `reply` would add a body and its length. X-Renewed carries
            // the request's number, so a test can see that this header reached the stored entry.
            c.write("HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\nX-Renewed: " + std::to_string(n) + "\r\n\r\n");
            return;
          }
          const std::string status = path == "/missing" ? "404 Not Found" : "200 OK";
          reply(c, status, headers, "v" + std::to_string(n));
        }) {
    // The cache belongs to the process, so what an earlier test left must not answer this one; the
    // destructor does the same for later tests.
    NSURLCache::sharedURLCache().removeAllCachedResponses();
  }
  ~CachingServer() { NSURLCache::sharedURLCache().removeAllCachedResponses(); }
  int count(const std::string& path) {
    // The server's handler changes `counts` while a test may be reading it.
    std::lock_guard<std::mutex> l(lock);
    return counts[path];
  }
  struct Got {
    int error = 1;
    int status = 0;
    std::string body;
    std::string headers;
  };
  // Runs one exchange to its end and copies out what was heard; `r` supplies everything but the
  // URL, which is overwritten. If the task does not end in time, the result keeps its error of 1.
  Got get(const std::string& path, NSURLRequest r = {}) {
    Recorder rec;
    r.url = server.url(path);
    auto t = run(r, rec);
    Got g;
    if (!rec.waitDone()) return g;
    g.error = rec.error;
    if (!rec.responses.empty()) {
      g.status = rec.responses.back().statusCode;
      g.headers = rec.responses.back().headerLines;
    }
    g.body = rec.body;
    return g;
  }
  std::mutex lock;
  std::map<std::string, int> counts;
  // Last on purpose: members are built in order and destroyed in reverse, so `lock` and `counts`
  // exist for as long as the handler can use them.
  LoopbackServer server;
};

// Fresh answers come from the cache; reloading ignores it but renews it;
// a request that may not store leaves it as it was.
TEST(UrlSessionCache, FreshAnswersAreServedWithoutTheNetwork) {
  CachingServer s;
  CachingServer::Got first = s.get("/fresh");
  EXPECT_EQ(first.error, kErrorNone);
  EXPECT_EQ(first.body, "v1");
  CachingServer::Got again = s.get("/fresh");
  EXPECT_EQ(again.error, kErrorNone);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "v1");
  EXPECT_NE(again.headers.find("Cache-Control: max-age=3600"), std::string::npos);
  EXPECT_EQ(s.count("/fresh"), 1);
  NSURLRequest reload;
  reload.cachePolicy = kReloadIgnoringLocalCacheData;
  EXPECT_EQ(s.get("/fresh", reload).body, "v2");
  EXPECT_EQ(s.get("/fresh").body, "v2");  // the reload's answer was kept
  NSURLRequest keepNothing;
  keepNothing.cachePolicy = kReloadIgnoringLocalCacheData;
  keepNothing.allowsResponseStorage = false;
  EXPECT_EQ(s.get("/fresh", keepNothing).body, "v3");
  // Still "v2": the "v3" answer was delivered but not stored, and the older entry was neither
  // replaced nor dropped.
  EXPECT_EQ(s.get("/fresh").body, "v2");
  EXPECT_EQ(s.count("/fresh"), 3);
  // Another method's answer drops the entry.
  NSURLRequest post;
  post.method = "POST";
  post.body = "x";
  EXPECT_EQ(s.get("/fresh", post).body, "v4");
  // The POST was request 4 and removed the entry, so this GET has to ask and is request 5.
  EXPECT_EQ(s.get("/fresh").body, "v5");
  // Aged past its lifetime by the answer's own Age, the next GET asks.
  EXPECT_EQ(s.get("/aged").body, "v1");
  EXPECT_EQ(s.get("/aged").body, "v2");
  // Expires an hour after the answer's Date: fresh for that hour here.
  EXPECT_EQ(s.get("/expires").body, "v1");
  // The lifetime is Expires minus Date, 3600 seconds. Both dates may lie in the past, as only
  // their difference counts.
  EXPECT_EQ(s.get("/expires").body, "v1");
}

// A stale entry is revalidated with its tag; the 304 answers from the
// entry with the 304's headers merged in, and is never itself delivered.
TEST(UrlSessionCache, StaleAnswersAreRevalidated) {
  CachingServer s;
  EXPECT_EQ(s.get("/stale").body, "v1");
  CachingServer::Got second = s.get("/stale");
  EXPECT_EQ(second.error, kErrorNone);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "v1");
  EXPECT_NE(second.headers.find("X-Renewed: 2"), std::string::npos) << second.headers;
  // The 304 has a Content-Length of 0 that describes itself; merged in, it would contradict the
  // two-byte stored body.
  EXPECT_EQ(second.headers.find("Content-Length: 0"), std::string::npos) << second.headers;
  ASSERT_EQ(s.count("/stale"), 2);
  EXPECT_NE(s.server.requests().back().head.find("\r\nIf-None-Match: \"t1\"\r\n"), std::string::npos);
  // "no-cache" is kept but always asked about.
  EXPECT_EQ(s.get("/no-cache").body, "v1");
  EXPECT_EQ(s.get("/no-cache").body, "v1");
  EXPECT_EQ(s.count("/no-cache"), 2);
  // A request with conditions of its own hears the server's answer.
  NSURLRequest own;
  own.headers = {{"If-None-Match", "\"t1\""}};
  // The caller's own condition makes this the one place where a 304 is delivered. It is request 3
  // for this path, which is why the reload below gets "v4".
  EXPECT_EQ(s.get("/stale", own).status, 304);
  // A reload sends no validators of the cache's.
  NSURLRequest reload;
  reload.cachePolicy = kReloadIgnoringLocalCacheData;
  EXPECT_EQ(s.get("/stale", reload).body, "v4");
  EXPECT_EQ(s.server.requests().back().head.find("If-None-Match"), std::string::npos);
}

// Answers that must not or need not be kept, and requests that refuse a
// stored answer, all reach the server every time.
TEST(UrlSessionCache, WhatIsNeverServedFromTheCache) {
  CachingServer s;
  for (const char* path : {"/no-store", "/vary", "/dated", "/expired", "/missing"}) {
    s.get(path);
    s.get(path);
    // Two gets must mean two requests. "/missing" and "/vary" carry a one-hour lifetime and are
    // still not reused, and "/dated" has only Last-Modified, from which no lifetime is guessed.
    EXPECT_EQ(s.count(path), 2) << path;
  }
  s.get("/fresh");
  struct Row {
    const char* name;
    const char* value;
  } refusing[] = {{"Cache-Control", "no-cache"}, {"Cache-Control", "max-age=0"}, {"Pragma", "no-cache"},
                  {"Range", "bytes=0-1"}};
  // The get above stored the answer as request 1; each refusing header must add exactly one more,
  // ending at 5.
  int expected = 1;
  for (const Row& row : refusing) {
    NSURLRequest r;
    r.headers = {{row.name, row.value}};
    s.get("/fresh", r);
    EXPECT_EQ(s.count("/fresh"), ++expected) << row.name << ": " << row.value;
  }
  // A login's answers are not shared with requests without it.
  NSURLRequest login;
  login.credential = NSURLCredential("u", "p");
  s.get("/login", login);
  s.get("/login");
  // The server never asks for the login, so it is not sent, and the answer would be fresh for an
  // hour; having a credential on the request is enough to keep the answer from being reused.
  EXPECT_EQ(s.count("/login"), 2);
}

// Memory stays bounded: an answer larger than a twentieth of the capacity
// streams through uncached, and the least recently used entries go first.
TEST(UrlSessionCache, TheCacheStaysWithinItsCapacity) {
  CachingServer s;
  NSURLCache& cache = NSURLCache::sharedURLCache();
  const size_t before = cache.memoryCapacity();
  // 4000 bytes, which puts the limit for one entry at 200; the 400-byte body below is over it by
  // itself.
  cache.setMemoryCapacity(20 * 200);
  const std::string headers = "Cache-Control: max-age=3600\r\n";
  cache.store("http://h/big", headers, std::string(400, 'x'));
  EXPECT_EQ(cache.lookup("http://h/big"), nullptr);
  // Forty entries pass 4000 bytes only if each is charged more than 100 on average, while URL,
  // headers and body come to 45 at most. The eviction checks therefore depend on the cache
  // counting a fixed cost per entry.
  for (int i = 0; i < 40; ++i) cache.store("http://h/" + std::to_string(i), headers, "small");
  EXPECT_LE(cache.currentMemoryUsage(), cache.memoryCapacity());
  EXPECT_LT(cache.cachedResponseCount(), 40u);
  // Nothing looked these entries up in between, so the first stored is the least recently used and
  // goes first.
  EXPECT_EQ(cache.lookup("http://h/0"), nullptr);
  EXPECT_NE(cache.lookup("http://h/39"), nullptr);
  // A capacity of zero drops what is stored and keeps nothing new, so both gets below reach the
  // server.
  cache.setMemoryCapacity(0);
  EXPECT_EQ(cache.cachedResponseCount(), 0u);
  s.get("/fresh");
  s.get("/fresh");
  EXPECT_EQ(s.count("/fresh"), 2);
  // Restores the process-wide capacity for later tests. The checks above are all EXPECT, which do
  // not return early, so a failed one still leads here.
  cache.setMemoryCapacity(before);
}

}  // namespace
}  // namespace tq::standin::cfnetwork
