// tq-play's navigation, sends and downloads: the navdoc movie, served by
// a Python HTTP server from 127.0.0.1 (port A), opens pages outside the
// player, sends a request nobody reads, and downloads into the storage
// folder on each press of the scenario: data of its own server, a tiny
// body, a 404, an empty body, data of a second host name (localhost:B,
// whose crossdomain.xml lets it in; localhost:C has none), redirects to
// both (the one to C refused before C is asked for the file), a redirect
// to itself without end and a redirect that names no place. Every
// download's events are traced; what the server received and what the
// storage folder holds afterwards are checked too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace navdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::string downloadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Servers A, B and C (ports printed in that order); every request line A,
// B and C receive is appended to requests.log in the folder.
constexpr const char kDownloadServers[] = R"(import http.server, os, socketserver, sys, threading
FOLDER = sys.argv[1]
LOCK = threading.Lock()
PORTS = {}
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        kind = self.server.kind
        with LOCK:
            with open(os.path.join(FOLDER, "requests.log"), "a") as log:
                log.write(kind + " " + self.path + "\n")
        p = self.path
        if kind != "A":
            if p == "/crossdomain.xml" and kind == "B":
                return self.answer(200, b'<cross-domain-policy><allow-access-from domain="*"/></cross-domain-policy>',
                                   [("Content-Type", "text/x-cross-domain-policy")])
            if p == "/far.bin":
                return self.answer(200, b"far data from " + kind.encode())
            return self.answer(404, b"no such file")
        if p == "/data.bin":
            return self.answer(200, bytes(i % 251 for i in range(100000)))
        if p == "/tiny.txt":
            return self.answer(200, b"tiny!")
        if p == "/empty.txt":
            return self.answer(200, b"")
        if p.startswith("/sent.txt"):
            return self.answer(200, b"ok")
        if p in ("/moved-b.bin", "/moved-c.bin"):
            return self.answer(302, b"", [("Location", "http://localhost:%d/far.bin" % PORTS[p[7].upper()])])
        if p == "/loop.bin":
            return self.answer(302, b"", [("Location", "/loop.bin")])
        if p == "/nowhere.bin":
            return self.answer(302, b"moved, but not said where")
        name = os.path.join(FOLDER, p.lstrip("/"))
        if p.endswith(".qpv") and os.path.isfile(name):
            with open(name, "rb") as f:
                return self.answer(200, f.read())
        self.answer(404, b"no such file")
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
servers = []
for kind in "ABC":
    s = S(("127.0.0.1", 0), H)
    s.kind = kind
    PORTS[kind] = s.server_address[1]
    servers.append(s)
    threading.Thread(target=s.serve_forever, daemon=True).start()
print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
sys.stdin.read()
)";

// Servers A, B and C (ports printed in that order; C speaks TLS with the
// certificate and key given second and third): every path answers 401
// with a Basic challenge unless the request carries the server's own
// login (alice:secret on A and C, bob:pw on B); each request's path and
// whether it carried a login is appended to requests.log.
constexpr const char kLoginServers[] = R"(import base64, http.server, os, socketserver, ssl, sys, threading
FOLDER = sys.argv[1]
LOCK = threading.Lock()
LOGINS = {"A": "alice:secret", "B": "bob:pw", "C": "alice:secret"}
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        kind = self.server.kind
        auth = self.headers.get("Authorization", "")
        with LOCK:
            with open(os.path.join(FOLDER, "requests.log"), "a") as log:
                log.write(kind + " " + self.path + (" login" if auth else "") + "\n")
        if auth == "Basic " + base64.b64encode(LOGINS[kind].encode()).decode():
            return self.answer(200, b"private data from " + kind.encode())
        self.answer(401, b"login needed", [("WWW-Authenticate", 'Basic realm="t"')])
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
servers = []
for kind in "ABC":
    s = S(("127.0.0.1", 0), H)
    s.kind = kind
    if kind == "C":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        s.socket = context.wrap_socket(s.socket, server_side=True)
    servers.append(s)
    threading.Thread(target=s.serve_forever, daemon=True).start()
print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
sys.stdin.read()
)";

class PlayDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-play-download-" + std::to_string(::getpid()));
    fs::remove_all(root);
    site = root / "site";
    storage = root / "storage";
    fs::create_directories(site);
    fs::create_directories(storage);
    fs::create_directories(root / "bundle");
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(root);
  }
  void putMovie(const std::string& urls, const char* documentClass = "tq.navdoc.Doc",
                const fs::path& where = fs::path()) {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(navdoc::gen::kRecord));
    moviewriter::TagBody data;
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(urls.begin(), urls.end()));
    w.tag(87, data);
    w.symbolClass({{7, "tq.navdoc.UrlList"}, {0, documentClass}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(where.empty() ? site / "nav.qpv" : where, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  testing::CommandRun play(const std::string& url, const std::string& scenario, const std::string& options = "") {
    std::ofstream(root / "s.txt") << scenario;
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless " + options + " --frames 600 --capture-dir '" +
                                   (root / "frames").string() + "' --scenario '" + (root / "s.txt").string() +
                                   "' --storage '" + storage.string() + "' '" + (root / "bundle").string() + "' '" +
                                   url + "'",
                               240);
  }
  fs::path root, site, storage;
};

TEST_F(PlayDownloadTest, PressesDownloadIntoChosenFilesUnderTheNetworkRules) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::ofstream(root / "servers.py") << kDownloadServers;
  testing::PeerProcess servers("python3 '" + (root / "servers.py").string() + "' '" + site.string() + "'");
  const std::vector<int> ports = servers.ports(3);
  ASSERT_EQ(ports.size(), 3u) << "the servers did not start";
  const std::string a = "http://127.0.0.1:" + std::to_string(ports[0]);
  const std::string b = "http://localhost:" + std::to_string(ports[1]);
  const std::string c = "http://localhost:" + std::to_string(ports[2]);
  putMovie(a + "/\ndata.bin\ntiny.txt\nmissing.txt\nempty.txt\n" + b + "/far.bin\n" + c +
           "/far.bin\nmoved-b.bin\nmoved-c.bin\nloop.bin\nnowhere.bin\ndata.bin");
  // A file the failed download must leave as it was.
  std::ofstream(storage / "missing.txt") << "keep me";
  std::string scenario;
  for (const char* name : {"data.bin", "tiny.txt", "missing.txt", "empty.txt", "far-b.bin", "far-c.bin",
                           "moved-b.bin", "moved-c.bin", "loop.bin", "nowhere.bin"})
    scenario += std::string("at 0 dialog app-storage:/") + name + "\n";
  scenario += "at 0 dialog cancel\n";
  // A press every 50 ms (presses while a download runs are ignored).
  for (int ms = 100; ms < 9800; ms += 50)
    scenario += "at " + std::to_string(ms) + " touch down 0 20 20\nat " + std::to_string(ms + 20) +
                " touch up 0 20 20\n";
  testing::CommandRun r = play(a + "/nav.qpv", scenario);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string movie = a + "/nav.qpv";
  auto refused = [&](const std::string& url) {
    return "trace: securityError 2048 Error #2048: Security sandbox violation: " + movie +
           " cannot load data from " + url + ".\n";
  };
  EXPECT_EQ(r.traced(),
            "trace: navigate self caught SecurityError: Error #2137: Security sandbox violation: " + movie +
                " cannot navigate window _self within <unknown> (allowScriptAccess is sameDomain). Attempted URL was " +
                a + "/self.html.\n"
                "trace: download null caught TypeError: Error #2007: Parameter request must be non-null.\n"
                "trace: download unasked caught Error: Error #2176: Certain actions, such as those that display a "
                "pop-up window, may only be invoked upon user interaction, for example by a mouse click or button "
                "press.\n"
                "trace: download " + a + "/data.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select data.bin\n"
                "trace: event open\n"
                "trace: last progress 100000 100000\n"
                "trace: event complete\n"
                "trace: download " + a + "/tiny.txt\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select tiny.txt\n"
                "trace: event open\n"
                "trace: event complete\n"
                "trace: download " + a + "/missing.txt\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select missing.txt\n"
                "trace: event open\n"
                "trace: last progress 12 12\n"
                "trace: ioError 2038 Error #2038: File I/O Error.\n"
                "trace: download " + a + "/empty.txt\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select empty.txt\n"
                "trace: event open\n"
                "trace: ioError 2038 Error #2038: File I/O Error.\n"
                "trace: download " + b + "/far.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select far-b.bin\n"
                "trace: event open\n"
                "trace: last progress 15 15\n"
                "trace: event complete\n"
                "trace: download " + c + "/far.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select far-c.bin\n" + refused(c + "/far.bin") +
                "trace: download " + a + "/moved-b.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select moved-b.bin\n"
                "trace: event open\n"
                "trace: last progress 15 15\n"
                "trace: event complete\n"
                "trace: download " + a + "/moved-c.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select moved-c.bin\n"
                "trace: event open\n" + refused(c + "/far.bin") +
                "trace: download " + a + "/loop.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select loop.bin\n"
                "trace: event open\n"
                "trace: ioError 2038 Error #2038: File I/O Error.\n"
                "trace: download " + a + "/nowhere.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: select nowhere.bin\n"
                "trace: event open\n"
                "trace: last progress 25 25\n"
                "trace: ioError 2038 Error #2038: File I/O Error.\n"
                "trace: download " + a + "/data.bin\n"
                "trace: second download caught Error: Error #2041: Only one file browsing session may be performed "
                "at a time.\n"
                "trace: event cancel\n"
                "trace: done\n")
      << r.out;
  // The platform opened what navigation allowed, in order.
  EXPECT_TRUE(r.has("platform: open " + a + "/page.html in _blank\nplatform: open " + a +
                    "/other.html in results\n"))
      << r.out;
  EXPECT_EQ(r.count("platform: open"), 2u) << r.out;
  std::string data;
  for (int i = 0; i < 100000; ++i) data += char(i % 251);
  EXPECT_TRUE(downloadFileText(storage / "data.bin") == data) << downloadFileText(storage / "data.bin").size();
  EXPECT_EQ(downloadFileText(storage / "tiny.txt"), "tiny!");
  EXPECT_EQ(downloadFileText(storage / "missing.txt"), "keep me");
  EXPECT_EQ(downloadFileText(storage / "far-b.bin"), "far data from B");
  EXPECT_EQ(downloadFileText(storage / "moved-b.bin"), "far data from B");
  for (const char* gone : {"empty.txt", "far-c.bin", "moved-c.bin", "loop.bin", "nowhere.bin"})
    EXPECT_FALSE(fs::exists(storage / gone)) << gone;
  for (const auto& entry : fs::directory_iterator(storage))
    EXPECT_NE(entry.path().extension(), ".download") << "a partial file was left: " << entry.path();
  // The send reached the server; C was asked for its policy file and for
  // nothing else (the redirect there was refused before it was followed).
  // The loop was followed 20 times, then given up.
  const std::string log = downloadFileText(site / "requests.log");
  EXPECT_NE(log.find("A /sent.txt?n=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("C /crossdomain.xml\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("C /far.bin"), std::string::npos) << log;
  size_t loops = 0;
  for (size_t at = log.find("A /loop.bin\n"); at != std::string::npos; at = log.find("A /loop.bin\n", at + 1)) ++loops;
  EXPECT_EQ(loops, 21u) << log;
}

// Logins URLRequestDefaults holds answer a server's challenge: the entry
// for "host:port" on that port; an entry for the bare host only on the
// default ports, so B's challenge finds none and its 401 page arrives.
// Last, an https server whose self-signed certificate (made here with
// openssl) nobody trusts: SecurityErrorEvent 2128 names the host, then the
// stream error; no byte of it is read.
// While a profiler records, each write of a download into the chosen file
// is a ".network.loader.download" span valued with the load's number, the
// number its data deliveries carry too.
TEST_F(PlayDownloadTest, ADownloadsWritesAreSpansOfItsLoad) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::ofstream(root / "servers.py") << kDownloadServers;
  testing::PeerProcess servers("python3 '" + (root / "servers.py").string() + "' '" + site.string() + "'");
  const std::vector<int> ports = servers.ports(3);
  ASSERT_EQ(ports.size(), 3u) << "the servers did not start";
  const std::string a = "http://127.0.0.1:" + std::to_string(ports[0]);
  putMovie(a + "/\ndata.bin\ntiny.txt");
  const fs::path portFile = root / "profiler.port", log = root / "profiler.jsonl", ended = root / "profiler.ended";
  // The profiler writes its port, then its log once the player has gone,
  // and ends.
  ASSERT_EQ(std::system(("(python3 '" + std::string(TQ_PROFILER_PY) + "' '" + portFile.string() + "' '" + log.string() +
                         "' '{\"method\": \".spanThreshold.set\", \"params\": [0]}'; touch '" + ended.string() +
                         "') &")
                            .c_str()),
            0);
  for (int i = 0; i < 1000 && downloadFileText(portFile).empty(); ++i) ::usleep(10000);
  const std::string port = downloadFileText(portFile);
  ASSERT_FALSE(port.empty());
  std::string scenario = "at 0 dialog app-storage:/data.bin\nat 0 dialog cancel\n";
  for (int ms = 100; ms < 1500; ms += 50)
    scenario += "at " + std::to_string(ms) + " touch down 0 20 20\nat " + std::to_string(ms + 20) +
                " touch up 0 20 20\n";
  testing::CommandRun r = play(a + "/nav.qpv", scenario, "--telemetry address=127.0.0.1:" + port);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: event complete\n")) << r.out;
  EXPECT_EQ(downloadFileText(storage / "data.bin").size(), 100000u);
  for (int i = 0; i < 3000 && !fs::exists(ended); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists(ended));
  std::vector<std::string> received, written;
  std::istringstream lines(downloadFileText(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"class\": \".spanValue\"") == std::string::npos) continue;
    const size_t v = line.find("\"value\": ");
    const std::string value = line.substr(v + 9, line.find_first_of(",}", v) - v - 9);
    if (line.find("\".network.loader.receive\"") != std::string::npos) received.push_back(value);
    if (line.find("\".network.loader.download\"") != std::string::npos) written.push_back(value);
  }
  ASSERT_FALSE(written.empty()) << r.out;
  for (const std::string& id : written)
    EXPECT_NE(std::find(received.begin(), received.end(), id), received.end()) << id;
  // One download: one number.
  EXPECT_EQ(std::count(written.begin(), written.end(), written.front()), std::ptrdiff_t(written.size()));
}

TEST_F(PlayDownloadTest, StoredLoginsAnswerTheChallengesOfTheirOwnHostAndPort) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const std::string key = (root / "key.pem").string(), cert = (root / "cert.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout '" + key +
                         "' -out '" + cert + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ofstream(root / "logins.py") << kLoginServers;
  testing::PeerProcess servers("python3 '" + (root / "logins.py").string() + "' '" + site.string() + "' '" + cert +
                               "' '" + key + "'");
  const std::vector<int> ports = servers.ports(3);
  ASSERT_EQ(ports.size(), 3u) << "the servers did not start";
  const std::string a = "http://127.0.0.1:" + std::to_string(ports[0]) + "/private.txt";
  const std::string b = "http://127.0.0.1:" + std::to_string(ports[1]) + "/private.txt";
  const std::string untrusted = "https://127.0.0.1:" + std::to_string(ports[2]) + "/private.txt";
  putMovie("127.0.0.1:" + std::to_string(ports[0]) + " alice secret\n127.0.0.1 bob pw\n" + a + "\n" + b + "\n" +
               untrusted,
           "tq.navdoc.LoginDoc", root / "bundle" / "login.qpv");
  testing::CommandRun r = play("app:/login.qpv", "# no input\n");
  // With the certificate given as the run's CA the same server is reached
  // (it asks for a login nobody stored for its port).
  testing::CommandRun trusted = play("app:/login.qpv", "# no input\n", "--ca-file '" + cert + "'");
  servers.stop();
  EXPECT_EQ(trusted.status, 0) << trusted.out;
  EXPECT_NE(trusted.traced().find("trace: load " + untrusted + "\ntrace: status 401\ntrace: complete login needed\ntrace: done\n"),
            std::string::npos)
      << trusted.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), "trace: load " + a +
                            "\n"
                            "trace: status 200\n"
                            "trace: complete private data from A\n"
                            "trace: load " + b +
                            "\n"
                            "trace: status 401\n"
                            "trace: complete login needed\n"
                            "trace: load " + untrusted +
                            "\n"
                            "trace: securityError 2128 127.0.0.1\n"
                            "trace: status 0\n"
                            "trace: ioError 2032\n"
                            "trace: done\n")
      << r.out;
  // A's login went only after A asked for it; B never got one; C was
  // reached only by the run that trusted it.
  EXPECT_EQ(downloadFileText(site / "requests.log"), "A /private.txt\nA /private.txt login\nB /private.txt\n"
                                                     "A /private.txt\nA /private.txt login\nB /private.txt\n"
                                                     "C /private.txt\n");
}

}  // namespace
}  // namespace tq
