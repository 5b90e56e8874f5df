/*
 * Tests the exchange twice over: first with bytes and clock values handed to it directly, then
 * against a real server process on the loopback address. For the second part a helper class starts
 * a Python script in a named mode and learns its port through a pipe, and a small client loop
 * turns socket results into exchange events. Each mode leads to one expected state and reason, and
 * a finished response must also parse as a policy file.
 */
#include "netbase/policy/socket_policy_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "netbase/policy/policy_file.h"
#include "platform/net/test_peer_process.h"

namespace tq {
namespace {

using State = SocketPolicyExchange::State;

State feed(SocketPolicyExchange& x, const std::string& bytes) {
  return x.onData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(SocketPolicyExchangeTest, ResponseRules) {
  size_t n = 0;
  const char* request = SocketPolicyExchange::request(&n);
  // The length is given explicitly, since a plain C string comparison would stop before the zero
  // byte that must be sent.
  EXPECT_EQ(std::string(request, n), std::string("<policy-file-request/>\0", 23));

  const std::string policy = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"*\"/></cross-domain-policy>";
  {
    SocketPolicyExchange x;
    EXPECT_EQ(feed(x, policy.substr(0, 10)), State::kWaiting);
    // The second piece carries the end marker and 13 more bytes; whatever follows the zero must
    // not reach the text.
    EXPECT_EQ(feed(x, policy.substr(10) + std::string("\0trailing junk", 14)), State::kDone);
    EXPECT_EQ(x.text(), policy);
  }
  {
    SocketPolicyExchange x;  // closed by the server after a whole file
    feed(x, policy);
    EXPECT_EQ(x.onClosed(), State::kDone);
    EXPECT_EQ(x.text(), policy);
  }
  // Each row is a single piece given to a fresh exchange. The 20481 spaces fail as too big because
  // the size is checked before the prefix.
  struct Row {
    std::string chunk;
    State state;
    int32_t reason;
  } rows[] = {
      {"<html><body>", State::kFailed, SocketPolicyExchange::kNotPolicyFile},
      {"HTTP/1.1 400 Bad Request\r\n", State::kFailed, SocketPolicyExchange::kNotPolicyFile},
      {"<?xml version=\"1.0\"?><other/>", State::kFailed, SocketPolicyExchange::kNotPolicyFile},
      {"\xEF\xBB\xBF\n<cross-domain-policy>", State::kWaiting, 0},
      {"<cross", State::kWaiting, 0},
      {std::string(20481, ' '), State::kFailed, SocketPolicyExchange::kTooBig},
  };
  for (const Row& r : rows) {
    SocketPolicyExchange x;
    EXPECT_EQ(feed(x, r.chunk), r.state) << r.chunk.substr(0, 30);
    EXPECT_EQ(x.failureReason(), r.reason) << r.chunk.substr(0, 30);
  }
  {
    // A flood in small pieces stops at the size limit.
    SocketPolicyExchange x;
    State s = feed(x, "<cross-domain-policy>");
    // The count bounds the loop at about 10 MB, so the test ends even if the limit never triggers.
    for (int i = 0; i < 100000 && s == State::kWaiting; ++i) s = feed(x, std::string(100, ' '));
    EXPECT_EQ(s, State::kFailed);
    EXPECT_EQ(x.failureReason(), SocketPolicyExchange::kTooBig);
  }
  {
    SocketPolicyExchange x;
    EXPECT_EQ(x.onClosed(), State::kFailed);  // nothing came
    SocketPolicyExchange z;
    EXPECT_EQ(feed(z, std::string("\0", 1)), State::kFailed);  // an end before any text
    EXPECT_EQ(z.failureReason(), SocketPolicyExchange::kNoReason);
    SocketPolicyExchange y;
    // An error discards the partial text and fails, whereas a close at this point would have ended
    // the exchange as done.
    feed(y, "<cross");
    EXPECT_EQ(y.onError(), State::kFailed);
  }
  {
    // Every load has a limit: 3 s by default, an explicit one as named; the
    // clock may wrap.
    SocketPolicyExchange implicit, named(5000), unnamed(0);
    // The clock passes INT32_MAX here: the first tick is 1000 ms after the start, the second 1000
    // + 1 + 1999 = 3000 ms, exactly the limit.
    implicit.start(INT32_MAX - 1000);
    EXPECT_EQ(implicit.tick(INT32_MAX), State::kWaiting);
    EXPECT_EQ(implicit.tick(INT32_MIN + 1999), State::kTimedOut);
    named.start(0);
    EXPECT_EQ(named.tick(4999), State::kWaiting);
    EXPECT_EQ(named.tick(5000), State::kTimedOut);
    unnamed.start(0);
    EXPECT_EQ(unnamed.tick(3000), State::kTimedOut);
  }
}

// A socket policy server in Python on 127.0.0.1, one behaviour per
// connection as the test names it.
const char kPolicyServer[] = R"(import socket, sys, time
mode = sys.argv[1]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
got = b""
while len(got) < 23:
    part = c.recv(23 - len(got))
    if not part:
        break
    got += part
policy = b'<cross-domain-policy><allow-access-from domain="*" to-ports="5000-6000"/></cross-domain-policy>'
try:
    if got != b"<policy-file-request/>\0":
        c.sendall(b"<wrong-request/>\0")
    elif mode == "good":
        c.sendall(policy + b"\0")
    elif mode == "trickle":
        for b in policy:
            c.sendall(bytes([b]))
            time.sleep(0.05)
    elif mode == "flood":
        c.sendall(b"<cross-domain-policy>")
        while True:
            c.sendall(b" " * 4096)
    elif mode == "silent":
        time.sleep(30)
    elif mode == "html":
        c.sendall(b"<html><body>no policy here</body></html>")
        time.sleep(30)
except OSError:
    pass
c.close()
)";

// Owns one server process and its script file for the length of a test row. The constructor
// returns once the port has been read or the attempt has failed; the script prints it after
// listen, so a client can connect at once. Any failure leaves the port at 0, which the caller must
// check.
class PolicyPeer {
 public:
  explicit PolicyPeer(const char* mode) {
    char pattern[] = "/tmp/tq-policy-XXXXXX.py";
    // The 3 is the length of the ".py" suffix, which stays in place while the X characters are
    // replaced.
    const int fd = mkstemps(pattern, 3);
    if (fd < 0) return;
    script_ = pattern;
    // The literal's terminating zero is left out of the script file.
    if (write(fd, kPolicyServer, sizeof kPolicyServer - 1) < 0) return;
    close(fd);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = tq::testing::spawnTestPeer({"python3", script_, mode}, out[1], out[0]);
    // With the parent's write end closed, the read below meets end of file if the child exits
    // without printing a port.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~PolicyPeer() {
    // The guard matters because kill with -1 would signal every process the user may signal.
    // Waiting afterwards reaps the child.
    if (pid_ > 0) {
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

int32_t nowMs() {
  using namespace std::chrono;
  // Keeping 31 bits makes the value a non-negative int32_t that wraps to 0, which the exchange's
  // elapsed time calculation allows for.
  return int32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & 0x7fffffff);
}

// Connects, writes the request and runs the exchange until it ends.
SocketPolicyExchange fetch(int port, int32_t limitMs) {
  SocketPolicyExchange x(limitMs);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The clock starts before connecting, so time spent in connect counts towards the limit.
  x.start(nowMs());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    x.onError();
    close(fd);
    return x;
  }
  size_t n = 0;
  const char* request = SocketPolicyExchange::request(&n);
  // A short send counts as an error too. MSG_NOSIGNAL turns a closed peer into a return value
  // instead of a SIGPIPE that would end the test process.
  if (send(fd, request, n, MSG_NOSIGNAL) != long(n)) x.onError();
  uint8_t buffer[4096];
  while (x.state() == State::kWaiting) {
    pollfd p{fd, POLLIN, 0};
    // Waiting at most 50 ms lets the tick below run even when the server sends nothing; otherwise
    // a silent server would never time out.
    if (poll(&p, 1, 50) > 0) {
      const long got = recv(fd, buffer, sizeof buffer, 0);
      if (got > 0) x.onData(buffer, size_t(got));
      else if (got == 0) x.onClosed();
      else x.onError();
    }
    // Ticking after the data means a response completed in this round stays done, even if the
    // limit has just passed.
    x.tick(nowMs());
  }
  close(fd);
  return x;
}

TEST(SocketPolicyExchangeTest, RealServersOnLoopback) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  struct Row {
    const char* mode;
    int32_t limitMs;
    State state;
    int32_t reason;
  } rows[] = {
      {"good", 3000, State::kDone, 0},
      {"trickle", 3000, State::kTimedOut, 0},  // too slow for the implicit limit
      {"trickle", 10000, State::kDone, 0},     // an explicit limit that allows it
      {"flood", 3000, State::kFailed, SocketPolicyExchange::kTooBig},
      {"silent", 3000, State::kTimedOut, 0},
      {"html", 3000, State::kFailed, SocketPolicyExchange::kNotPolicyFile},
  };
  // The trickle policy is 95 bytes at 50 ms each, about 4.75 s: too long for 3000 ms but within
  // 10000 ms. It sends no zero byte, so there the close completes the response.
  for (const Row& r : rows) {
    PolicyPeer peer(r.mode);
    ASSERT_GT(peer.port(), 0) << r.mode;
    const auto start = std::chrono::steady_clock::now();
    SocketPolicyExchange x = fetch(peer.port(), r.limitMs);
    EXPECT_EQ(x.state(), r.state) << r.mode;
    EXPECT_EQ(x.failureReason(), r.reason) << r.mode;
    // The extra 2 s allows for scheduling delays while still catching a load that outlives its
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(r.limitMs + 2000)) << r.mode;
    if (r.state != State::kDone) continue;
    // What arrived is the server's file, and it reads as one.
    ServerMetaPolicy server;
    PolicyFile f = PolicyFile::socketFile("xmlsocket://127.0.0.1:5000", "127.0.0.1", 843, &server, nullptr);
    ASSERT_TRUE(f.parse(x.text().c_str())) << r.mode;
    // Port 5500 lies inside the served range 5000-6000, and 6001 is the first port beyond it.
    EXPECT_TRUE(f.allows(0, "any.example", true, {}, 5500));
    EXPECT_FALSE(f.allows(0, "any.example", true, {}, 6001));
  }
}

}  // namespace
}  // namespace tq
