// Server trust against a real TLS peer: Python's ssl server on 127.0.0.1
// with certificates openssl makes for the test (a test authority's leaf,
// an expired leaf, a leaf for another name, a self-signed one). Only the
// first loads; every other fails as untrusted at once, with no setting that
// would accept it. Skipped where python3 or openssl is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "standin/cfnetwork/url_session.h"

// The program has to declare environ itself; posix_spawnp gets it below so that python3 runs with
// the test's own environment.
extern char** environ;

namespace tq::standin::cfnetwork {
namespace {

// Collects what one request delivers. Callbacks and the waiting test can be on different threads,
// so both sides take the lock. Nothing resets done or body, so each request needs a fresh
// recorder.
class TrustRecorder : public NSURLSessionDataDelegate {
 public:
  bool didReceiveResponse(const NSHTTPURLResponse& r) override {
    std::lock_guard<std::mutex> l(lock);
    status = r.statusCode;
    return true;
  }
  bool didReceiveData(const uint8_t* bytes, size_t length) override {
    std::lock_guard<std::mutex> l(lock);
    body.append(reinterpret_cast<const char*>(bytes), length);
    return true;
  }
  void didCompleteWithError(int e) override {
    std::lock_guard<std::mutex> l(lock);
    error = e;
    done = true;
    cv.notify_all();
  }
  bool waitDone() {
    std::unique_lock<std::mutex> l(lock);
    // The predicate covers a completion that comes before the wait begins. The 15 seconds exceed
    // the 10 second request timeout set in fetch, which leaves room for a timeout to be reported
    // as an error first.
    return cv.wait_for(l, std::chrono::seconds(15), [&] { return done; });
  }
  std::mutex lock;
  std::condition_variable cv;
  int status = 0;
  int error = 1;
  bool done = false;
  std::string body;
};

// Port 0 lets the system pick a free port. The listening socket is already open when the number is
// printed, so a client may connect as soon as it has read it. The flush matters because stdout is
// a pipe here, and Python would otherwise hold the line back.
const char kServer[] = R"(import http.server, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        b = b"trusted body"
        self.send_response(200)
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

// A test authority, its leaf for trusted.test, an expired leaf, a leaf
// for another name, and a self-signed certificate for trusted.test.
const char kMakeCertificates[] = R"(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=tq-test-ca
leaf() {
  openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj /CN=$2
  printf 'subjectAltName=DNS:%s\n' $2 > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem -days $3 -extfile $1.ext
}
leaf good trusted.test 2
leaf expired trusted.test -1
leaf other other.test 2
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=trusted.test \
  -addext subjectAltName=DNS:trusted.test
)";

// One TLS server process; killed by id when the test ends.
class TlsServer {
 public:
  TlsServer(const std::string& dir, const std::string& cert, const std::string& key) {
    int out[2];
    // On failure port_ stays 0, which the tests assert against, and pid_ stays -1, so the
    // destructor kills nothing.
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = dir + "/server.py";
    std::string certPath = dir + "/" + cert, keyPath = dir + "/" + key;
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(certPath.c_str()), const_cast<char*>(keyPath.c_str()), nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end: if the child dies before printing, fscanf then
    // meets end of file and port_ becomes 0 instead of the read blocking for ever.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so no zombie is left and the process is gone before TearDown removes its
      // files.
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class UrlSessionTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v openssl >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "openssl or python3 missing";
    char pattern[] = "/tmp/tq-trust-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    // Set before any file is written, so that TearDown removes the directory even if a later
    // assertion ends SetUp.
    dir_ = pattern;
    FILE* f = std::fopen((dir_ + "/server.py").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(kServer, f);
    std::fclose(f);
    f = std::fopen((dir_ + "/make.sh").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(kMakeCertificates, f);
    std::fclose(f);
    // The script writes relative names, hence the cd. Its set -e turns any failed openssl step
    // into a nonzero status here.
    ASSERT_EQ(std::system(("cd " + dir_ + " && sh make.sh >/dev/null 2>&1").c_str()), 0);
  }
  void TearDown() override {
    // The configuration is shared beyond this fixture, so the test authority and the name mapping
    // must not stay in it. TearDown also runs after a skip, when dir_ is still empty.
    setSharedSessionConfiguration({});
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // GET https://trusted.test:<port>/ with the name resolved to 127.0.0.1.
  TrustRecorder& fetch(TlsServer& server, TrustRecorder& rec, const std::string& caFile) {
    const std::string port = std::to_string(server.port());
    NSURLSessionConfiguration config;
    config.caFile = caFile;
    config.resolve = {"trusted.test:" + port + ":127.0.0.1"};
    setSharedSessionConfiguration(config);
    NSURLRequest r;
    r.url = "https://trusted.test:" + port + "/";
    r.timeoutInterval = 10;
    Ref<NSURLSessionDataTask> t = NSURLSessionDataTask::dataTaskWithRequest(std::move(r), &rec);
    t->resume();
    EXPECT_TRUE(rec.waitDone());
    t->waitUntilFinished();
    return rec;
  }
  std::string dir_;
};

TEST_F(UrlSessionTrust, OnlyAVerifiedChainAndNameLoad) {
  const std::string ca = dir_ + "/ca.pem";
  {
    TlsServer server(dir_, "good.pem", "good.key");
    ASSERT_GT(server.port(), 0);
    TrustRecorder rec;
    fetch(server, rec, ca);
    EXPECT_EQ(rec.error, kErrorNone);
    EXPECT_EQ(rec.status, 200);
    EXPECT_EQ(rec.body, "trusted body");
    // Without the test authority the same server is not trusted.
    TrustRecorder plain;
    fetch(server, plain, "");
    EXPECT_EQ(plain.error, kErrorServerCertificateUntrusted);
    EXPECT_EQ(plain.status, 0);
  }
  // The test authority stays configured, so each certificate fails for its own reason: expired is
  // past its end date, other carries only other.test, and self was not signed by the authority.
  // Status 0 and an empty body show that the refusal came before any HTTP response was delivered.
  for (const char* name : {"expired", "other", "self"}) {
    TlsServer server(dir_, std::string(name) + ".pem", std::string(name) + ".key");
    ASSERT_GT(server.port(), 0) << name;
    TrustRecorder rec;
    // Taken once the server has reported its port, so Python's start-up is not counted. The 8
    // second limit is below the 10 second request timeout, so a refusal that merely timed out
    // would fail.
    const auto start = std::chrono::steady_clock::now();
    fetch(server, rec, ca);
    EXPECT_EQ(rec.error, kErrorServerCertificateUntrusted) << name;
    EXPECT_EQ(rec.status, 0) << name;
    EXPECT_TRUE(rec.body.empty()) << name;
    // Refused at once: nobody is asked to accept it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << name;
  }
}

}  // namespace
}  // namespace tq::standin::cfnetwork
