// Secure connections against openssl s_server and a Python ssl echo
// server, with authorities and certificates made by openssl here.
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netbase/socket/certificate_info.h"
#include "netbase/socket/script_socket_connection.h"
#include "platform/net/socket_address.h"
#include "platform/threads/test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using tq::testing::eventually;

bool runShell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string shellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A loopback socket listens on the port (read from the kernel's table,
// so the check takes no connection from the peer).
bool listensOn(int port) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

// The test authority and its certificates, made once for the suite.
class TlsPeerFiles {
 public:
  TlsPeerFiles() {
    dir = fs::temp_directory_path() / ("tq-tls-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    std::ofstream(dir / "ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndir = " << d
                                  << "\ndatabase = $dir/index.txt\nserial = $dir/serial\nnew_certs_dir = $dir\n"
                                     "default_md = sha256\npreserve = yes\npolicy = any\ncopy_extensions = copy\nunique_subject = no\n"
                                     "[any]\ncountryName = optional\nstateOrProvinceName = optional\nlocalityName = optional\n"
                                     "organizationName = optional\norganizationalUnitName = optional\ncommonName = supplied\n"
                                     "[leaf]\nbasicConstraints = CA:false\n"
                                     "[inter]\nbasicConstraints = critical,CA:true\nkeyUsage = keyCertSign,cRLSign\n";
    std::ofstream(dir / "index.txt");
    std::ofstream(dir / "serial") << "1000\n";
    ok = runShell("cd " + d +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30"
                  " -subj '/C=NZ/O=Test Authority/CN=Test Root'") &&
         runShell("cd " + d + " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key") &&
         runShell("cd " + d +
                  " && openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj '/CN=Test Intermediate'"
                  " && openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -extensions inter -days 30"
                  " -in inter.csr -out inter.pem -notext") &&
         leaf("good", "root", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-days 30") &&
         leaf("other", "root", "subjectAltName=DNS:other.example", "-days 30") &&
         leaf("expired", "root", "subjectAltName=IP:127.0.0.1", "-startdate 20200101000000Z -enddate 20200201000000Z") &&
         leaf("future", "root", "subjectAltName=IP:127.0.0.1", "-startdate 20990101000000Z -enddate 20990201000000Z") &&
         leaf("chained", "inter", "subjectAltName=IP:127.0.0.1", "-days 30") &&
         runShell("cd " + d +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30"
                  " -subj '/O=Nobody/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1") &&
         runShell("cd " + d + " && openssl x509 -in inter.pem -outform DER -out inter.der"
                  " && openssl x509 -in self.pem -outform DER -out self.der"
                  " && openssl x509 -in good.pem -outform DER -out good.der");
  }
  ~TlsPeerFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
  bool ok = false;

 private:
  // The leaf certificates share one key pair (each differs in what is
  // checked: names, dates, issuer): a 2048-bit key takes up to half a
  // second to make, and every test program of the suite makes the set.
  bool leaf(const std::string& name, const std::string& issuer, const std::string& san, const std::string& dates) {
    const std::string d = dir.string();
    return runShell("cd " + d + " && cp leaf.key " + name + ".key && openssl req -new -key " + name + ".key -out " +
                    name + ".csr -subj '/C=NZ/ST=Otago/L=Dunedin/O=Test Servers/OU=Sockets/CN=" + name +
                    " server' -addext '" + san + "' && openssl ca -batch -config ca.cnf -cert " + issuer +
                    ".pem -keyfile " + issuer + ".key -extensions leaf " + dates + " -in " + name + ".csr -out " +
                    name + ".pem -notext");
  }
};

TlsPeerFiles& peerFiles() {
  static TlsPeerFiles files;
  return files;
}

// A peer process on a loopback port, stopped at the end.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv) {
    port = freeLoopbackPort();
    std::vector<std::string> args = argv;
    for (std::string& a : args)
      if (const size_t at = a.find("PORT"); at != std::string::npos) a.replace(at, 4, std::to_string(port));
    // Its input stays open until it is stopped (openssl s_server ends a
    // connection at the end of its input).
    int input[2] = {-1, -1};
    if (pipe(input) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      ::close(input[0]);
      ::close(input[1]);
      std::vector<char*> raw;
      for (std::string& a : args) raw.push_back(a.data());
      raw.push_back(nullptr);
      // The peers' own reports of refused handshakes are expected here.
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    for (int i = 0; i < 250 && !listensOn(port); ++i) usleep(20000);
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
  }
  int port = 0;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// openssl s_server presenting `name`.pem (and `chain`, when given).
std::vector<std::string> sServer(const std::string& name, const std::string& chain = "") {
  TlsPeerFiles& f = peerFiles();
  std::vector<std::string> argv = {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:PORT",
                                   "-cert", f.path(name + ".pem"), "-key", f.path(name + ".key")};
  if (!chain.empty()) {
    argv.push_back("-cert_chain");
    argv.push_back(f.path(chain + ".pem"));
  }
  return argv;
}

class TlsRecordingOwner : public SocketConnectionOwner {
 public:
  Toplevel* socketToplevel() const override { return nullptr; }
  void checkSocketAccess(const std::string& url, const std::string&, int32_t, AccessDone done) override {
    policyUrl = url;
    done(true);
  }
  void dispatchGateRefusal(const std::string&) override { events.push_back("gate"); }
  void dispatchConnect() override { events.push_back("connect"); }
  void dispatchSocketData(long n) override { received += n; }
  void dispatchClose() override {
    events.push_back("close");
    if (connection) connection->close();
  }
  void dispatchOutputProgress(uint64_t, uint64_t) override {}
  void dispatchSocketError() override {
    events.push_back("ioError");
    if (connection) connection->close();
  }
  void dispatchTimeout() override { events.push_back("timeout"); }
  int32_t untrustedChain() override {
    ++untrustedAsked;
    if (closeWhenAsked && connection) connection->close();
    return untrustedAnswer;
  }
  void tlsOutcome(int32_t code) override { outcome = code; }
  void connectionReleased(bool) override { connection = nullptr; }
  void connectionDestroyed() override { connection = nullptr; }

  ScriptSocketConnection* connection = nullptr;
  std::vector<std::string> events;
  std::string policyUrl;
  long received = 0;
  int32_t outcome = -1;
  int32_t untrustedAnswer = 0;
  int untrustedAsked = 0;
  bool closeWhenAsked = false;
};

struct TlsClientRun {
  AsyncMessageTargetList list;
  tq::testing::FakePlayer player{list};
  TlsRecordingOwner owner;

  // Connects and serves until the first event (for at most `limit`).
  bool connect(int port, TlsSettings settings, const std::string& host = "127.0.0.1",
               std::chrono::seconds limit = std::chrono::seconds(10)) {
    owner.connection = ScriptSocketConnection::createSecure(&player, &owner, std::move(settings));
    owner.connection->connect(host, port, 0, SocketGate(), true);
    return eventually(
        [&] {
          serviceSocketConnections(list, &player);
          return !owner.events.empty();
        },
        limit);
  }
  ~TlsClientRun() {
    if (owner.connection) owner.connection->close();
    list.closeAll();
    // The player is destroyed before the list, and the list asks a target
    // still working (a connect thread inside its handshake) for its
    // player: let every target go while the player still answers, as a
    // player's own shut-down does.
    eventually([&] {
      list.sweep(&player);
      return list.size() == 0;
    });
  }
};

TlsSettings testAuthority() {
  TlsSettings s;
  s.caFile = peerFiles().path("root.pem");
  return s;
}

TEST(TlsSession, OutcomesAgainstOpensslServer) {
  ASSERT_TRUE(peerFiles().ok) << "openssl could not make the test certificates";
  struct Row {
    const char* server;
    const char* chain;
    int32_t outcome;
    const char* event;
  } rows[] = {
      {"good", "", kTlsOk, "connect"},
      {"other", "", kTlsPrincipalMismatch, "ioError"},
      {"expired", "", kTlsCertExpired, "ioError"},
      {"future", "", kTlsNotYetValid, "ioError"},
      {"self", "", kTlsUnknownSigner, "ioError"},
      // The server leaves its intermediate out: nobody knows the signer.
      {"chained", "", kTlsUnknownSigner, "ioError"},
      {"chained", "inter", kTlsOk, "connect"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.server) + "+" + row.chain);
    PeerProcess server(sServer(row.server, row.chain));
    TlsClientRun run;
    ASSERT_TRUE(run.connect(server.port, testAuthority()));
    EXPECT_EQ(run.owner.outcome, row.outcome);
    EXPECT_EQ(run.owner.events.front(), row.event);
    EXPECT_EQ(run.owner.policyUrl, "tlssocket://127.0.0.1:" + std::to_string(server.port));
  }
}

// A chain of 20 authorities below the trusted root, all sent by the
// server: longer than verification follows, so the certificate is invalid
// and never offered to the user.
TEST(TlsSession, AChainTooLongIsRefused) {
  ASSERT_TRUE(peerFiles().ok);
  const std::string d = peerFiles().dir.string();
  ASSERT_TRUE(runShell("cd " + d + " && [ -f deep.pem ] || ("
                       "cp root.pem level0.pem && cp root.key level0.key && : > deepchain.pem && "
                       "for i in $(seq 1 20); do "
                       " openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout level$i.key"
                       "  -out level$i.csr -subj \"/CN=Level $i\" && "
                       " openssl ca -batch -config ca.cnf -cert level$((i-1)).pem -keyfile level$((i-1)).key"
                       "  -extensions inter -days 30 -in level$i.csr -out level$i.pem -notext && "
                       " cat level$i.pem deepchain.pem > deepchain.tmp && mv deepchain.tmp deepchain.pem; done && "
                       "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout deep.key -out deep.csr"
                       " -subj /CN=deep -addext subjectAltName=IP:127.0.0.1 && "
                       "openssl ca -batch -config ca.cnf -cert level20.pem -keyfile level20.key -extensions leaf -days 30"
                       " -in deep.csr -out deep.pem -notext)"));
  PeerProcess server(sServer("deep", "deepchain"));
  TlsClientRun run;
  run.owner.untrustedAnswer = 2;
  ASSERT_TRUE(run.connect(server.port, testAuthority()));
  EXPECT_EQ(run.owner.outcome, kTlsCertInvalid);
  EXPECT_EQ(run.owner.events.front(), "ioError");
  EXPECT_EQ(run.owner.untrustedAsked, 0);
}

TEST(TlsSession, SystemStoreDoesNotTrustTheTestAuthority) {
  ASSERT_TRUE(peerFiles().ok);
  PeerProcess server(sServer("good"));
  TlsClientRun run;
  ASSERT_TRUE(run.connect(server.port, TlsSettings()));
  EXPECT_EQ(run.owner.outcome, kTlsUnknownSigner);
  EXPECT_EQ(run.owner.events.front(), "ioError");
}

TEST(TlsSession, UnknownSignerIsAcceptedOnlyWhenTheUserSaysSoAndOnlyThen) {
  ASSERT_TRUE(peerFiles().ok);
  for (int32_t answer : {0, 1, 2}) {
    SCOPED_TRACE(answer);
    PeerProcess server(sServer("self"));
    TlsClientRun run;
    run.owner.untrustedAnswer = answer;
    ASSERT_TRUE(run.connect(server.port, testAuthority()));
    EXPECT_EQ(run.owner.untrustedAsked, 1);
    EXPECT_EQ(run.owner.events.front(), answer == 2 ? "connect" : "ioError");
    EXPECT_EQ(run.owner.outcome, answer == 2 ? kTlsOk : kTlsUnknownSigner);
  }
  {
    // The listener closes the socket while it is asked.
    PeerProcess server(sServer("self"));
    TlsClientRun run;
    run.owner.untrustedAnswer = 2;
    run.owner.closeWhenAsked = true;
    run.owner.connection = ScriptSocketConnection::createSecure(&run.player, &run.owner, testAuthority());
    run.owner.connection->connect("127.0.0.1", server.port, 0, SocketGate(), true);
    ASSERT_TRUE(eventually([&] {
      serviceSocketConnections(run.list, &run.player);
      return run.owner.untrustedAsked > 0;
    }));
    for (int i = 0; i < 5; ++i) serviceSocketConnections(run.list, &run.player);
    EXPECT_EQ(run.owner.untrustedAsked, 1);
    EXPECT_TRUE(run.owner.events.empty()) << ::testing::PrintToString(run.owner.events);
    EXPECT_TRUE(eventually([&] {
      run.list.sweep(&run.player);
      return run.list.size() == 0;
    }));
  }
  // Never asked about anything but an unknown signer.
  PeerProcess server(sServer("expired"));
  TlsClientRun run;
  run.owner.untrustedAnswer = 2;
  ASSERT_TRUE(run.connect(server.port, testAuthority()));
  EXPECT_EQ(run.owner.untrustedAsked, 0);
  EXPECT_EQ(run.owner.outcome, kTlsCertExpired);
}

TEST(TlsSession, CertificatesGivenForOneConnection) {
  ASSERT_TRUE(peerFiles().ok);
  {
    // The missing intermediate, given by the user.
    PeerProcess server(sServer("chained"));
    TlsClientRun run;
    TlsSettings s = testAuthority();
    s.extraIntermediates.push_back(fileBytes(peerFiles().path("inter.der")));
    ASSERT_TRUE(run.connect(server.port, s));
    EXPECT_EQ(run.owner.outcome, kTlsOk);
  }
  {
    // A self-signed server made an anchor for this connection only.
    PeerProcess server(sServer("self"));
    TlsClientRun run;
    TlsSettings s = testAuthority();
    s.extraAnchors.push_back(fileBytes(peerFiles().path("self.der")));
    ASSERT_TRUE(run.connect(server.port, s));
    EXPECT_EQ(run.owner.outcome, kTlsOk);
    EXPECT_EQ(run.owner.untrustedAsked, 0);
  }
  {
    // An anchor does not excuse a name mismatch.
    PeerProcess server(sServer("self"));
    TlsClientRun run;
    TlsSettings s = testAuthority();
    s.extraAnchors.push_back(fileBytes(peerFiles().path("self.der")));
    ASSERT_TRUE(run.connect(server.port, s, "localhost"));
    EXPECT_EQ(run.owner.outcome, kTlsPrincipalMismatch);
  }
  {
    // Nor is a self-signed server asked about when its name is wrong.
    PeerProcess server(sServer("self"));
    TlsClientRun run;
    run.owner.untrustedAnswer = 2;
    ASSERT_TRUE(run.connect(server.port, testAuthority(), "localhost"));
    EXPECT_EQ(run.owner.outcome, kTlsPrincipalMismatch);
    EXPECT_EQ(run.owner.untrustedAsked, 0);
  }
  {
    // Bytes that are no certificate.
    PeerProcess server(sServer("good"));
    TlsClientRun run;
    TlsSettings s = testAuthority();
    s.extraIntermediates.push_back({0x30, 0x03, 0x02, 0x01, 0x01});
    ASSERT_TRUE(run.connect(server.port, s));
    EXPECT_EQ(run.owner.outcome, kTlsCertApiError);
  }
}

TEST(TlsSession, NotSupportedAndNoServer) {
  ASSERT_TRUE(peerFiles().ok);
  {
    PeerProcess server(sServer("good"));
    TlsClientRun run;
    TlsSettings s = testAuthority();
    s.supported = false;
    ASSERT_TRUE(run.connect(server.port, s));
    EXPECT_EQ(run.owner.outcome, kTlsNotAvailable);
  }
  {
    TlsClientRun run;
    ASSERT_TRUE(run.connect(freeLoopbackPort(), testAuthority()));
    EXPECT_EQ(run.owner.outcome, kTlsNoConnection);
    EXPECT_EQ(run.owner.events.front(), "ioError");
  }
  {
    // A peer that speaks no TLS and closes.
    PeerProcess server({"python3", "-c",
                        "import socket\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                        "s.bind(('127.0.0.1',PORT))\ns.listen()\nwhile True:\n c,_=s.accept()\n"
                        " c.sendall(b'HTTP/1.0 200 OK\\r\\n\\r\\n'*64)\n c.close()\n"});
    TlsClientRun run;
    ASSERT_TRUE(run.connect(server.port, testAuthority()));
    EXPECT_EQ(run.owner.events.front(), "ioError");
    EXPECT_TRUE(run.owner.outcome == kTlsHandshakeFailed || run.owner.outcome == kTlsNoConnection)
        << run.owner.outcome;
  }
}

// A server that takes the connection and never answers the handshake:
// closing the socket ends the handshake, and its thread, at once.
TEST(TlsSession, ACloseDuringTheHandshakeEndsIt) {
  ASSERT_TRUE(peerFiles().ok);
  PeerProcess server({"python3", "-c",
                      "import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                      "s.bind(('127.0.0.1',PORT))\ns.listen()\nc,_=s.accept()\ntime.sleep(60)\n"});
  AsyncMessageTargetList list;
  tq::testing::FakePlayer player(list);
  TlsRecordingOwner owner;
  ScriptSocketConnection* c = ScriptSocketConnection::createSecure(&player, &owner, testAuthority());
  owner.connection = c;
  c->connect("127.0.0.1", server.port, 0, SocketGate(), true);
  SocketConnectionTransport* t = c->transport();
  // The TCP connect is made; the handshake waits for the server.
  ASSERT_TRUE(eventually([&] { return t->connectStartKnown() && listensOn(server.port); }));
  for (int i = 0; i < 20; ++i) serviceSocketConnections(list, &player);
  EXPECT_TRUE(owner.events.empty());
  t->setState(SocketConnection::kClosed, true);
  EXPECT_EQ(owner.outcome, kTlsNoConnection);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"ioError"}));
  EXPECT_TRUE(eventually([&] {
    list.sweep(&player);
    return list.size() == 0;
  }));
}

// Python's ssl module as the server: bytes go out, come back, and the
// server's close is seen.
TEST(TlsSession, EchoThroughPythonSslServer) {
  ASSERT_TRUE(peerFiles().ok);
  const std::string script =
      "import socket,ssl,sys\n"
      "ctx=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "ctx.load_cert_chain(sys.argv[1],sys.argv[2])\n"
      "s=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
      "s.bind(('127.0.0.1',int(sys.argv[3])))\ns.listen()\n"
      "c,_=s.accept()\nt=ctx.wrap_socket(c,server_side=True)\n"
      "while True:\n d=t.recv(65536)\n if not d or d.endswith(b'QUIT'): break\n t.sendall(d)\n"
      "t.unwrap()\nt.close()\n";
  PeerProcess server({"python3", "-c", script, peerFiles().path("good.pem"), peerFiles().path("good.key"), "PORT"});
  TlsClientRun run;
  // A few thousand handshake bytes one at a time: on a loaded machine each
  // of the relay's sends and naps can take far longer than asked.
  const std::chrono::seconds slow(90);
  ASSERT_TRUE(run.connect(server.port, testAuthority(), "127.0.0.1", slow));
  ASSERT_EQ(run.owner.events.front(), "connect");
  ScriptSocketConnection& c = *run.owner.connection;
  // A few bytes first: their answer comes in one small record.
  c.write("ping", 4);
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(run.list, &run.player);
    return run.owner.received >= 4 || run.owner.events.size() > 1;
  }));
  ASSERT_EQ(run.owner.received, 4);
  char ping[4];
  c.read(ping, 4);
  EXPECT_EQ(std::string(ping, 4), "ping");
  run.owner.received = 0;
  std::vector<uint8_t> sent(200000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 256);
  c.write(sent.data(), uint32_t(sent.size()));
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(run.list, &run.player);
    return run.owner.received >= long(sent.size()) || run.owner.events.size() > 1;
  }));
  ASSERT_EQ(run.owner.received, long(sent.size()));
  std::vector<uint8_t> back(sent.size());
  c.read(back.data(), uint32_t(back.size()));
  EXPECT_EQ(back, sent);
  c.write("QUIT", 4);
  EXPECT_TRUE(eventually([&] {
    serviceSocketConnections(run.list, &run.player);
    return run.owner.events.size() > 1;
  }));
  EXPECT_EQ(run.owner.events.back(), "close");
}

// The server's records reach the client a byte at a time through a
// relay: each pass reads what has come, and the bytes make whole records
// in later passes (the handshake, the echo and the close alike).
TEST(TlsSession, RecordsThatArriveByteByByteAreReadInLaterPasses) {
  ASSERT_TRUE(peerFiles().ok);
  const std::string script =
      "import socket,ssl,sys,threading,time\n"
      "ctx=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "ctx.load_cert_chain(sys.argv[1],sys.argv[2])\n"
      "inner=socket.socket()\ninner.bind(('127.0.0.1',0))\ninner.listen()\n"
      "def echo():\n"
      " c,_=inner.accept()\n t=ctx.wrap_socket(c,server_side=True)\n"
      " while True:\n  d=t.recv(65536)\n  if not d or d.endswith(b'QUIT'): break\n  t.sendall(d)\n"
      " t.unwrap()\n t.close()\n"
      "threading.Thread(target=echo,daemon=True).start()\n"
      "s=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
      "s.bind(('127.0.0.1',int(sys.argv[3])))\ns.listen()\n"
      "c,_=s.accept()\nc.setsockopt(socket.IPPROTO_TCP,socket.TCP_NODELAY,1)\n"
      "u=socket.create_connection(inner.getsockname())\n"
      "def up():\n"
      " while True:\n  d=c.recv(65536)\n  if not d: break\n  u.sendall(d)\n"
      "threading.Thread(target=up,daemon=True).start()\n"
      "while True:\n d=u.recv(65536)\n if not d: break\n"
      " for i in range(len(d)):\n  c.sendall(d[i:i+1])\n  if i%8==7: time.sleep(0.001)\n"
      "c.close()\n";
  PeerProcess server({"python3", "-c", script, peerFiles().path("good.pem"), peerFiles().path("good.key"), "PORT"});
  TlsClientRun run;
  // A few thousand handshake bytes one at a time: on a loaded machine each
  // of the relay's sends and naps can take far longer than asked.
  const std::chrono::seconds slow(90);
  ASSERT_TRUE(run.connect(server.port, testAuthority(), "127.0.0.1", slow));
  ASSERT_EQ(run.owner.events.front(), "connect") << run.owner.outcome;
  ScriptSocketConnection& c = *run.owner.connection;
  std::string sent;
  for (int i = 0; i < 300; ++i) sent += char('a' + i % 26);
  c.write(sent.data(), uint32_t(sent.size()));
  int passes = 0;
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(run.list, &run.player);
    ++passes;
    return run.owner.received >= long(sent.size()) || run.owner.events.size() > 1;
  }, slow));
  ASSERT_EQ(run.owner.received, long(sent.size()));
  std::string back(sent.size(), '\0');
  c.read(back.data(), uint32_t(back.size()));
  EXPECT_EQ(back, sent);
  EXPECT_GT(passes, 1);
  c.write("QUIT", 4);
  EXPECT_TRUE(eventually(
      [&] {
        serviceSocketConnections(run.list, &run.player);
        return run.owner.events.size() > 1;
      },
      slow));
  EXPECT_EQ(run.owner.events.back(), "close");
}

// What we read from a certificate equals what openssl x509 prints of it.
TEST(TlsSession, CertificateFieldsMatchOpensslX509) {
  ASSERT_TRUE(peerFiles().ok);
  PeerProcess server(sServer("good"));
  TlsClientRun run;
  ASSERT_TRUE(run.connect(server.port, testAuthority()));
  ASSERT_EQ(run.owner.events.front(), "connect") << run.owner.outcome;
  ASSERT_NE(run.owner.connection, nullptr) << ::testing::PrintToString(run.owner.events);
  TlsSession* session = run.owner.connection->transport()->tlsSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->peerCertificate(), fileBytes(peerFiles().path("good.der")));
  auto info = CertificateInfo::fromDer(session->peerCertificate());
  ASSERT_NE(info, nullptr);

  const std::string x509 = "openssl x509 -noout -in " + peerFiles().path("good.pem") + " ";
  auto field = [&](const std::string& options, const std::string& prefix) {
    std::string out = shellOutput(x509 + options);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    EXPECT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
    return out.substr(prefix.size());
  };
  const std::string nameopt = "-nameopt oneline,-esc_msb ";
  EXPECT_EQ(info->subject.text, field(nameopt + "-subject", "subject="));
  EXPECT_EQ(info->issuer.text, field(nameopt + "-issuer", "issuer="));
  std::string serial = field("-serial", "serial=");
  for (char& ch : serial) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(info->serialNumber, serial);
  auto dateMs = [](const std::string& text) {
    std::tm tm{};
    strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &tm);
    return double(timegm(&tm)) * 1000.0;
  };
  EXPECT_EQ(info->validNotBefore, dateMs(field("-startdate", "notBefore=")));
  EXPECT_EQ(info->validNotAfter, dateMs(field("-enddate", "notAfter=")));
  EXPECT_EQ(info->version, 3);
  EXPECT_EQ(info->signatureAlgorithmOID, "1.2.840.113549.1.1.11");  // sha256WithRSAEncryption
  EXPECT_EQ(info->subjectPublicKeyAlgorithmOID, "1.2.840.113549.1.1.1");
  ASSERT_TRUE(info->signatureAlgorithmParams.has_value());
  EXPECT_EQ(*info->signatureAlgorithmParams, (std::vector<uint8_t>{0x05, 0x00}));
  EXPECT_EQ(info->subject.commonName.value_or("?"), "good server");
  EXPECT_EQ(info->subject.organizationName.value_or("?"), "Test Servers");
  EXPECT_EQ(info->subject.organizationalUnitName.value_or("?"), "Sockets");
  EXPECT_EQ(info->subject.localityName.value_or("?"), "Dunedin");
  EXPECT_EQ(info->subject.stateOrProvinceName.value_or("?"), "Otago");
  EXPECT_EQ(info->subject.countryName.value_or("?"), "NZ");
  EXPECT_EQ(info->issuer.commonName.value_or("?"), "Test Root");
  EXPECT_FALSE(info->issuer.localityName.has_value());
  EXPECT_FALSE(info->issuerUniqueID.has_value());
  // The key's bit string is the modulus' RSAPublicKey: openssl prints the
  // same modulus in it.
  std::string modulus = field("-modulus", "Modulus=");
  for (char& ch : modulus) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(info->subjectPublicKey.find(modulus), std::string::npos);

  EXPECT_EQ(CertificateInfo::fromDer({}), nullptr);
  std::vector<uint8_t> trailing = info->encoded;
  trailing.push_back(0);
  EXPECT_EQ(CertificateInfo::fromDer(trailing), nullptr);
}

// A connect thread can still be ending when the process exits: it has
// reported its result and the player has let go of everything, but its own
// exit has not run yet. The TLS library's clean-up at exit then removes
// the per-thread slot that would have freed the thread's error queue, so
// whatever the handshake left there must be gone before the result shows.
// The child below holds the thread in that window: an exit step of the
// thread that waits (a key made before the library's own, so it runs
// first), and an exit handler registered before the library's, which runs
// after the library's clean-up and lets the thread finish before the leak
// check looks.
pthread_key_t slowExitKey;

class SlowExitStage : public ConnectStage {
 public:
  explicit SlowExitStage(std::shared_ptr<TlsSession> tls) : tls_(std::move(tls)) {}
  bool run(PlatformStreamSocket& socket, const GlintString& host) override {
    pthread_setspecific(slowExitKey, this);
    return tls_->run(socket, host);
  }
  void endOnThread() override { tls_->endOnThread(); }

 private:
  std::shared_ptr<TlsSession> tls_;
};

class SlowExitConnection : public PlatformTcpConnection {
 public:
  explicit SlowExitConnection(MessageTargetOwner* owner) : PlatformTcpConnection(owner) {}
  std::shared_ptr<ConnectStage> connectStage() override {
    return std::make_shared<SlowExitStage>(std::make_shared<TlsSession>(testAuthority()));
  }
};

TEST(TlsSession, NothingOfTheHandshakeOutlivesTheConnectResult) {
  ASSERT_TRUE(peerFiles().ok);
  PeerProcess server(sServer("expired"));
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pthread_key_create(&slowExitKey, [](void*) { usleep(100 * 1000); });
    std::atexit([] { usleep(400 * 1000); });
    AsyncMessageTargetList list;
    tq::testing::FakePlayer player(list);
    {
      SlowExitConnection c(&player);
      c.connectToHost("127.0.0.1", server.port, false);
      for (int i = 0; i < 1000 && !c.releasable(); ++i) {
        c.poll();
        usleep(10 * 1000);
      }
      if (!c.releasable() || c.state() != SocketConnection::kClosed) _exit(3);
    }
    // The thread now waits in its exit step, and goes on once the
    // library's clean-up has run.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's exit found memory of the handshake still held";
}

}  // namespace
}  // namespace tq
