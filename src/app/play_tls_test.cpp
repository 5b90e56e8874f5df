// tq-play's secure sockets: a movie served over loopback HTTP opens
// secure sockets to Python ssl servers presenting certificates that
// openssl makes here (a trusted one, self-signed, expired, for another
// host, a chain missing its intermediate), with the test authority given
// by --ca-file, and traces every outcome and the server certificate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace tlsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// Prints "http policy trusted self expired other chained" ports, then
// serves until stdin closes. The policy file lets 127.0.0.1 content reach
// the TLS ports.
const char kTlsPeersHead[] = R"(import http.server, socket, socketserver, ssl, sys, threading, os
FOLDER, CERTS = sys.argv[1], sys.argv[2]
)";
const char kTlsPeersTail[] = R"(def tls_echo(name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(CERTS, name + ".pem"), os.path.join(CERTS, name + ".key"))
    def echo(c):
        try:
            t = ctx.wrap_socket(c, server_side=True)
            while True:
                data = t.recv(65536)
                if not data:
                    break
                t.sendall(data)
            t.close()
        except (ssl.SSLError, OSError):
            c.close()
    s = listener()
    serve(s, echo)
    return s
policy_s = listener()
servers = [tls_echo(n) for n in ("good", "self", "expired", "other", "chained")]
# Secure sockets are let in only by a policy file that came over TLS: the
# policy server speaks TLS with the trusted server's certificate.
policy_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
policy_ctx.load_cert_chain(os.path.join(CERTS, "good.pem"), os.path.join(CERTS, "good.key"))
def policy(c):
    try:
        t = policy_ctx.wrap_socket(c, server_side=True)
        if policy_request(t) == b"<policy-file-request/>\0":
            t.sendall(policy_file([s.getsockname()[1] for s in servers]))
        t.close()
    except (ssl.SSLError, OSError):
        c.close()
serve(policy_s, policy)
http_s = S(("127.0.0.1", 0), H)
threading.Thread(target=http_s.serve_forever, daemon=True).start()
print(http_s.server_address[1], policy_s.getsockname()[1], *[s.getsockname()[1] for s in servers], flush=True)
sys.stdin.read()
)";

// The test authority, an intermediate and the servers' certificates.
const char kMakeCertificates[] = R"(set -e
cat > ca.cnf <<EOF
[ca]
default_ca = test
[test]
dir = .
database = index.txt
serial = serial
new_certs_dir = .
default_md = sha256
preserve = yes
policy = any
copy_extensions = copy
unique_subject = no
[any]
countryName = optional
organizationName = optional
commonName = supplied
[leaf]
basicConstraints = CA:false
[inter]
basicConstraints = critical,CA:true
keyUsage = keyCertSign,cRLSign
EOF
: > index.txt
echo 2000 > serial
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj '/C=NZ/O=Play Authority/CN=Play Root'
openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj '/CN=Play Intermediate'
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -extensions inter -days 30 -in inter.csr -out inter.pem -notext
leaf() {
  openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj "/C=NZ/O=Play Servers/CN=$1 server" -addext "$3"
  openssl ca -batch -config ca.cnf -cert $2.pem -keyfile $2.key -extensions leaf $4 -in $1.csr -out $1.pem -notext
}
leaf good root subjectAltName=IP:127.0.0.1 "-days 30"
leaf expired root subjectAltName=IP:127.0.0.1 "-startdate 20200101000000Z -enddate 20200201000000Z"
leaf other root subjectAltName=DNS:other.example "-days 30"
leaf chained inter subjectAltName=IP:127.0.0.1 "-days 30"
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30 -subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1
openssl x509 -in inter.pem -outform DER -out inter.der
)";

std::string commandText(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<uint8_t> fileContents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PlayTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-tls-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
    fs::create_directories(bundle / "certs");
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  testing::CommandRun play(const std::string& url, const std::string& caFile) {
    return testing::runCommand("env GLINT_ENABLE_EXIT=1 " + std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames_) + " --ca-file '" + caFile + "' " +
                                   (bundle / "app").string() + " '" + url + "'",
                               120);
  }
  std::vector<uint8_t> movie(const std::string& ports, const std::vector<uint8_t>& intermediate) {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(tlsdoc::gen::kRecord));
    moviewriter::TagBody data;
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(ports.begin(), ports.end()));
    w.tag(87, data);
    moviewriter::TagBody der;
    der.u16(8).u32(0).bytes(intermediate);
    w.tag(87, der);
    w.symbolClass({{7, "tq.tlsdoc.Ports"}, {8, "tq.tlsdoc.Intermediate"}, {0, "tq.tlsdoc.Doc"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  fs::path bundle;
  // The movie quits once it is done: the echo's round trip does not hold
  // the virtual clock, so the frame count only bounds a run that hangs.
  int frames_ = 10000000;
};

TEST_F(PlayTlsTest, VerifiedServersCertificateErrorsAndTheServerCertificate) {
  if (std::system("python3 -c 'import ssl, http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const fs::path certs = bundle / "certs";
  std::ofstream(certs / "make.sh") << kMakeCertificates;
  ASSERT_EQ(std::system(("cd '" + certs.string() + "' && sh make.sh >/dev/null 2>&1").c_str()), 0);
  const fs::path script = bundle / "peers.py";
  std::ofstream(script) << kTlsPeersHead << testing::kPythonPeerServing << kTlsPeersTail;
  const std::string command = "python3 '" + script.string() + "' '" + (bundle / "app").string() + "' '" +
                              certs.string() + "' 2>/dev/null";
  testing::PeerProcess peers(command);
  const std::vector<int> got = peers.ports(7);
  const bool started = !got.empty();
  auto port = [&](size_t i) { return started ? got[i] : 0; };
  const int http = port(0), policy = port(1), good = port(2), self = port(3), expired = port(4), other = port(5),
            chained = port(6);
  auto stop = [&] { peers.stop(); };
  if (!started) {
    stop();
    FAIL() << "the peers did not start";
  }
  std::string ports;
  for (int p : {good, self, expired, other, chained}) ports += (ports.empty() ? "" : " ") + std::to_string(p);
  {
    std::ofstream out(bundle / "app" / "tls.qpv", std::ios::binary);
    const std::vector<uint8_t> bytes = movie(ports, fileContents(certs / "inter.der"));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::ofstream(bundle / "app" / "tqs.cfg") << "SocketPolicyMasterPort=" << policy << "\n";
  const std::string url = "http://127.0.0.1:" + std::to_string(http) + "/tls.qpv";
  testing::CommandRun r = play(url, (certs / "root.pem").string());
  // Without the test authority the trusted server is signed by nobody
  // known.
  testing::CommandRun untrusted = play(url, "/etc/ssl/certs/ca-certificates.crt");
  stop();

  // What openssl reads from the same certificate files.
  auto x509 = [&](const std::string& name, const std::string& option, const std::string& prefix) {
    std::string out = commandText("openssl x509 -noout -nameopt oneline,-esc_msb " + option + " -in '" +
                                  (certs / (name + ".pem")).string() + "'");
    return out.compare(0, prefix.size(), prefix) == 0 ? out.substr(prefix.size()) : "(" + out + ")";
  };
  auto serial = [&](const std::string& name) {
    std::string s = x509(name, "-serial", "serial=");
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto endMs = [&](const std::string& name) {
    std::tm tm{};
    strptime(x509(name, "-enddate", "notAfter=").c_str(), "%b %d %H:%M:%S %Y GMT", &tm);
    return std::to_string(int64_t(timegm(&tm)) * 1000);
  };
  auto size = [&](const std::string& name) {
    return commandText("openssl x509 -outform DER -in '" + (certs / (name + ".pem")).string() + "' | wc -c");
  };
  auto certificate = [&](const std::string& name, const std::string& issuerName) {
    return "trace: subject " + x509(name, "-subject", "subject=") + "\ntrace: names " + name +
           " server Play Servers NZ " + issuerName + " null\ntrace: fields 3 " + serial(name) +
           " 1.2.840.113549.1.1.11 1.2.840.113549.1.1.1 " + endMs(name) + " " + size(name) + " null\n";
  };
  const std::string idle =
      "trace: idle true unknown null false\n"
      "trace: chain null caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: chain junk caught ArgumentError: Error #2004: One of the parameters is invalid.\n";
  const std::string refused = "trace: ioError 2031 invalid 13 false null\n";
  const std::string certificateError =
      "trace: certificateError Certificate for socket server is self-signed 0 true\n";
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), idle + "trace: trusted\ntrace: connect true trusted 0\n" + certificate("good", "Play Root") +
                            "trace: echo hello over tls\n"
                            "trace: self-signed\n" +
                            refused + "trace: self-signed refused\n" + certificateError + refused +
                            "trace: self-signed accepted\n" + certificateError +
                            "trace: connect true trusted 0\n"
                            "trace: subject CN = 127.0.0.1\n"
                            "trace: names 127.0.0.1 null null 127.0.0.1 null\n"
                            "trace: fields 3 " +
                            serial("self") + " 1.2.840.113549.1.1.11 1.2.840.113549.1.1.1 " + endMs("self") + " " +
                            size("self") +
                            " null\n"
                            "trace: self-signed again\n" +
                            refused +
                            "trace: expired\n"
                            "trace: ioError 2031 expired 5 false null\n"
                            "trace: other host\n"
                            "trace: ioError 2031 principalMismatch 6 false null\n"
                            "trace: no intermediate\n" +
                            refused + "trace: intermediate\ntrace: connect true trusted 0\n" +
                            certificate("chained", "Play Intermediate") + "trace: done\n")
      << r.out;
  // Without the test authority the policy server does not verify either:
  // no file lets a secure socket in.
  EXPECT_EQ(untrusted.status, 0) << untrusted.out;
  EXPECT_NE(untrusted.traced().find("trace: trusted\ntrace: securityError 2048 "), std::string::npos)
      << untrusted.out;
}

// A loopback listener of the test's own: its port, and the descriptors it
// made, closed at the end.
struct Listener {
  int fd = -1;
  int port = 0;
  std::vector<int> clients;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    for (int c : clients) ::close(c);
    ::close(fd);
  }
  // A connect of our own, not waited for; whether it completed within `ms`.
  bool connectCompletes(int ms) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    clients.push_back(c);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    pollfd p{c, POLLOUT, 0};
    return ::poll(&p, 1, ms) == 1;
  }
};

// Connects that never complete do not stop a headless run: a secure socket
// to a server that accepts and never speaks TLS (the handshake waits), and
// a plain one to a listener whose accept queue is full (Linux drops the SYN
// and the kernel's retries run for minutes). The connect threads hold the
// virtual clock for at most 10 s of real time; then the frames go on and
// each attempt ends at its socket's time-out (20 s by default) on the
// virtual clock, with "securityError" 2048, and the movie plays on.
TEST_F(PlayTlsTest, ConnectsThatNeverCompleteEndAtTheirTimeOutAndFramesGoOn) {
  Listener silent(8);
  ASSERT_GT(silent.port, 0);
  // Accepts, takes what the client says and answers nothing.
  std::atomic<bool> stop{false};
  std::thread server([&] {
    std::vector<int> held;
    while (!stop.load()) {
      pollfd p{silent.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) held.push_back(::accept(silent.fd, nullptr, nullptr));
      for (int c : held) {
        char sink[4096];
        while (::recv(c, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
      }
    }
    for (int c : held) ::close(c);
  });
  // Backlog 0 queues one connection; it is never accepted, so the queue
  // stays full and a second connect is not answered.
  Listener full(0);
  ASSERT_GT(full.port, 0);
  ASSERT_TRUE(full.connectCompletes(2000));
  bool answered = false;
  for (int i = 0; i < 3 && !answered; ++i) answered = full.connectCompletes(300);
  if (answered) {
    stop = true;
    server.join();
    GTEST_SKIP() << "this kernel answers connects beyond a full accept queue";
  }
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(tlsdoc::gen::kRecord));
  const std::string ports = std::to_string(silent.port) + " " + std::to_string(full.port);
  moviewriter::TagBody data;
  data.u16(7).u32(0).bytes(std::vector<uint8_t>(ports.begin(), ports.end()));
  w.tag(87, data);
  w.symbolClass({{7, "tq.tlsdoc.Ports"}, {0, "tq.tlsdoc.Stalled"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  std::ofstream(bundle / "app" / "stalled.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const auto start = std::chrono::steady_clock::now();
  testing::CommandRun r = testing::runCommand("env GLINT_ENABLE_EXIT=1 " + std::string(TQ_PLAY_PATH) +
                                                  " --headless --frames 5000 " + (bundle / "app").string() +
                                                  " app:/stalled.qpv",
                                              90);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  server.join();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("exit requested: 0")) << r.out;
  // The hold's real-time limit, and not much more.
  EXPECT_GE(seconds, 9.5) << r.out;
  EXPECT_LT(seconds, 60.0) << r.out;
  // Each attempt's end, at its virtual time: after 20 s, within a frame.
  for (const char* which : {"secure", "plain"}) {
    SCOPED_TRACE(which);
    const std::string head = std::string("trace: ") + which + " securityError 2048 at ";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    const int ms = std::atoi(r.out.c_str() + at + head.size());
    EXPECT_GE(ms, 20000) << r.out;
    EXPECT_LE(ms, 20100) << r.out;
  }
  EXPECT_TRUE(r.has("trace: timeouts 20000 20000\n")) << r.out;
  // No other socket event.
  EXPECT_EQ(r.count("trace: secure "), 1u) << r.out;
  EXPECT_EQ(r.count("trace: plain "), 1u) << r.out;
  // Frames went on through the wait and after it.
  EXPECT_TRUE(r.has("trace: frame 600 ")) << r.out;
  EXPECT_TRUE(r.has("trace: frame 1260 ")) << r.out;
  EXPECT_TRUE(r.has("trace: done\n")) << r.out;
}

}  // namespace
}  // namespace tq
