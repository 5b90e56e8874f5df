// tq-play's script sockets: a movie served over loopback HTTP opens
// sockets to Python peers — a socket policy server on the configured
// master port, an echo server, a port the policy leaves out and a port
// nobody listens on — and traces every value and event.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace sockdoc::gen {
// Only declared here, so the test binary must link the object that defines it. The class names
// movie() binds are looked up in the script built from it.
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// Prints "http policy echo refused dead" ports, then serves until stdin
// closes. The policy file lets 127.0.0.1 content reach the echo and dead
// ports only.
const char kSocketPeersHead[] = R"(import http.server, socket, socketserver, sys, threading, os
FOLDER = sys.argv[1]
)";
// This follows the head and testing::kPythonPeerServing, which must supply listener,
// policy_request, policy_file, serve, S and H before they run here. echo answers "abcQUIT" with
// "abc", then "bye!", and closes. dead is bound but never listens, so its port stays taken while
// connects to it are refused. own keeps reading while its bytes are still a prefix of the policy
// request, so a request split over several packets is recognised, and "x" is echoed at once. The
// printed port order is the order the test indexes, and the last read keeps the daemon threads
// alive until stdin closes.
const char kSocketPeersTail[] = R"(def echo(c):
    while True:
        data = c.recv(65536)
        if not data:
            break
        if data.endswith(b"QUIT"):
            if data[:-4]:
                c.sendall(data[:-4])
            c.sendall(b"bye!")
            break
        c.sendall(data)
    c.close()
policy_s, echo_s, refused_s = listener(), listener(), listener()
dead = socket.socket()
dead.bind(("127.0.0.1", 0))
def policy(c):
    if policy_request(c) == b"<policy-file-request/>\0":
        c.sendall(policy_file([echo_s.getsockname()[1], dead.getsockname()[1]]))
    c.close()
own_s, named_s, named_echo_s = listener(), listener(), listener()
# Serves its own policy file (letting in only itself) to a policy
# request, and echoes anything else.
def own(c):
    first = c.recv(100)
    while first and b"\0" not in first and b"<policy-file-request/>".startswith(first):
        more = c.recv(100)
        if not more:
            break
        first += more
    if first == b"<policy-file-request/>\0":
        c.sendall(policy_file([own_s.getsockname()[1]]))
        c.close()
        return
    while first:
        c.sendall(first)
        first = c.recv(65536)
    c.close()
# The file at the place the movie names: it lets in the named echo port.
def named(c):
    policy_request(c)
    c.sendall(policy_file([named_echo_s.getsockname()[1]]))
    c.close()
serve(policy_s, policy)
serve(echo_s, echo)
serve(refused_s, echo)
serve(own_s, own)
serve(named_s, named)
serve(named_echo_s, echo)
http_s = S(("127.0.0.1", 0), H)
threading.Thread(target=http_s.serve_forever, daemon=True).start()
print(http_s.server_address[1], policy_s.getsockname()[1], echo_s.getsockname()[1], refused_s.getsockname()[1],
      dead.getsockname()[1], own_s.getsockname()[1], named_s.getsockname()[1], named_echo_s.getsockname()[1],
      flush=True)
sys.stdin.read()
)";

// Each test gets a bundle whose app folder plays two parts: the player reads it as its application
// folder, and the Python HTTP server serves the movie out of it.
class PlaySocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    bundle = fs::temp_directory_path() / ("tq-play-socket-" + std::to_string(::getpid()));
    // A kept or abandoned folder can carry the same id, so it is emptied before use.
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  // The name is relative to the bundle and its folder must already exist; SetUp makes only "app".
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(bundle / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The movie ends the run once it is done: connects and policy loads
  // hold the virtual clock, but the echo's round trips do not, so no
  // number of frames is enough on a loaded machine.
  testing::CommandRun play(const std::string& url, int frames) {
    // The frame count is a ceiling. With 10000000 the movie's own exit request ends the run, which
    // needs the variable set here; with 12 the count cuts the run short.
    return testing::runCommand("env GLINT_ENABLE_EXIT=1 " + std::string(TQ_PLAY_PATH) + " --headless --frames " +
                                   std::to_string(frames) + " " +
                                   (bundle / "app").string() + " '" + url + "'",
                               120);
  }
  // The ports travel inside the movie as space-separated text, so a movie has to be built after
  // the peers have reported theirs.
  std::vector<uint8_t> movie(const std::string& ports) {
    MovieWriter w(14);
    // The size is in twentieths of a pixel, 11000 by 8000 being 550 by 400, and the rate is 8.8
    // fixed point, 60 << 8 being 60 frames a second. The final 2 must match the number of
    // showFrame calls below.
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(sockdoc::gen::kRecord));
    moviewriter::TagBody data;
    // The leading 7 is the id that symbolClass binds to tq.sockdoc.Ports; changing one without the
    // other would cut the script off from its ports.
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(ports.begin(), ports.end()));
    w.tag(87, data);
    w.symbolClass({{7, "tq.sockdoc.Ports"}, {0, "tq.sockdoc.Doc"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  fs::path bundle;
};

// One set of peers serves three runs of the same movie: a full one, one cut off after 12 frames,
// and one with sockets disabled by configuration.
TEST_F(PlaySocketTest, TypedValuesEchoPolicyFilesDecideAndTheGateRefuses) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const fs::path script = bundle / "peers.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(script) << kSocketPeersHead << testing::kPythonPeerServing << kSocketPeersTail;
  const std::string command = "python3 '" + script.string() + "' '" + (bundle / "app").string() + "'";
  testing::PeerProcess peers(command);
  // The count must equal the number of ports the script prints. An empty result means the peers
  // did not come up.
  const std::vector<int> got = peers.ports(8);
  const bool started = !got.empty();
  const int http = started ? got[0] : 0, policy = started ? got[1] : 0, echo = started ? got[2] : 0,
            refused = started ? got[3] : 0, dead = started ? got[4] : 0, own = started ? got[5] : 0,
            named = started ? got[6] : 0, namedEcho = started ? got[7] : 0;
  auto stop = [&] { peers.stop(); };
  if (!started) {
    // FAIL returns from the test, so the peers are stopped first.
    stop();
    FAIL() << "the peers did not start";
  }
  // The HTTP and policy ports are left out: the movie's URL carries the first and tqs.cfg the
  // second.
  const std::string ports = std::to_string(echo) + " " + std::to_string(refused) + " " + std::to_string(dead) +
                            " " + std::to_string(own) + " " + std::to_string(named) + " " +
                            std::to_string(namedEcho);
  put("app/sock.qpv", movie(ports));
  std::ofstream(bundle / "app" / "tqs.cfg") << "SocketPolicyMasterPort=" << policy << "\n";
  const std::string root = "http://127.0.0.1:" + std::to_string(http);
  testing::CommandRun r = play(root + "/sock.qpv", 10000000);
  // A run that ends while its echo socket is connected shuts down cleanly.
  testing::CommandRun cut = play(root + "/sock.qpv", 12);
  // The configuration's gate: no host is enabled, every connect is
  // refused at once.
  std::ofstream(bundle / "app" / "tqs.cfg") << "SocketPolicyMasterPort=" << policy
                                            << "\nDisableSockets=1\nEnableSocketsTo=example.org\n";
  // The peers are still running, so a refusal on the echo port, which the first run reached, comes
  // from the configuration.
  testing::CommandRun gated = play(root + "/sock.qpv", 10000000);
  stop();
  EXPECT_EQ(r.status, 0) << r.out;
  // This shows the movie finished by itself and did not run out of frames.
  EXPECT_NE(r.out.find("exit requested: 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(cut.status, 0) << cut.out;
  // Without this line the short run could have ended before connecting, and its zero status would
  // prove nothing about shutdown with an open socket.
  EXPECT_NE(cut.traced().find("trace: connect true\n"), std::string::npos) << cut.out;
  const std::string url = root + "/sock.qpv";
  // These checks come before the first connect, so the full and the gated run share them.
  const std::string idle =
      "trace: idle false bigEndian 3 false 20000\n"
      "trace: idle available caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: idle read caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: idle write caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: idle flush caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: idle close caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: endian capitals caught ArgumentError: Error #2008: Parameter type must be one of the accepted values.\n"
      "trace: endian null caught TypeError: Error #2007: Parameter endian must be non-null.\n"
      "trace: encoding 1 caught ArgumentError: Error #2008: Parameter objectEncoding must be one of the accepted values.\n"
      "trace: port 65536 caught SecurityError: Error #2003: Invalid socket port number specified.\n"
      "trace: port -1 caught SecurityError: Error #2003: Invalid socket port number specified.\n"
      "trace: address caught SecurityError: Error #3205: Only application-sandbox content can access this feature.\n"
      "trace: timeout floor 250 false\n";
  // The same block is expected after the big-endian and the little-endian pass, since byte order
  // must not change the values read back. 4294967280 is 2^32 - 16, which a signed read would show
  // as -16.
  const std::string numbers = "trace: numbers true -2 -3 -4 4294967280 1.5 -2.25\n"
                              "trace: texts h\xc3\xa9llo w\xc3\xb6rld abc amf 1,two yz 0\n"
                              "trace: read past caught Error: Error #2030: End of file was encountered.\n";
  // This port has a working echo server, but the master policy omits it, so the result is a
  // security error. The dead port is the reverse: permitted with nobody listening, hence ioError
  // 2031.
  const std::string refusedText = "Error #2048: Security sandbox violation: " + url +
                                  " cannot load data from 127.0.0.1:" + std::to_string(refused) + ".";
  // The whole trace is compared, so order counts too. "close 4 bye!" is the echo server's
  // farewell, still readable after it closed the connection. The own port is missing from the
  // master policy, so its connect depends on the file that port serves itself.
  EXPECT_EQ(r.traced(),
            idle + "trace: echo\n"
                   "trace: connecting false\n"
                   "trace: connect true\n"
                   "trace: remote address caught SecurityError: Error #3205: Only application-sandbox content can "
                   "access this feature.\n"
                   "trace: written bigEndian 59\n" +
                numbers + "trace: written littleEndian 59\n" + numbers +
                "trace: close 4 bye! false\n"
                "trace: refused port\n"
                "trace: securityError 2048 " +
                refusedText +
                " false\n"
                "trace: after close caught Error: Error #2002: Operation attempted on invalid socket.\n"
                "trace: dead port\n"
                "trace: ioError 2031 Error #2031: Socket Error. false\n"
                "trace: nodelay\n"
                "trace: nodelay set true\n"
                "trace: connect true\n"
                "trace: object read caught Error: Error #2030: End of file was encountered.\n"
                "trace: closed false\n"
                "trace: close again caught Error: Error #2002: Operation attempted on invalid socket.\n"
                "trace: own policy port\n"
                "trace: connect true\n"
                "trace: named policy file\n"
                "trace: connect true\n"
                "trace: done\n")
      << r.out;

  EXPECT_EQ(gated.status, 0) << gated.out;
  // Every port gets the same refusal here, even the dead one, because no connection is tried. The
  // nodelay step uses the echo port again, so gate(echo) appears twice. Since the handlers nest,
  // the lines traced after connect come out innermost first: "nodelay set" precedes the
  // "connecting false" of the earlier echo step.
  auto gate = [&](int port) {
    return "trace: securityError 2048 Error #2048: Security sandbox violation: " + url +
           " cannot load data from 127.0.0.1:" + std::to_string(port) + ". false\n";
  };
  // The refusals are dispatched inside connect: each handler starts the
  // next socket before the connect that refused returns.
  EXPECT_EQ(gated.traced(), idle + "trace: echo\n" + gate(echo) + "trace: refused port\n" + gate(refused) +
                                "trace: dead port\n" + gate(dead) + "trace: nodelay\n" + gate(echo) +
                                "trace: own policy port\n" + gate(own) + "trace: named policy file\n" +
                                gate(namedEcho) + "trace: done\n"
                                "trace: nodelay set true\n"
                                "trace: connecting false\n")
      << gated.out;
}

}  // namespace
}  // namespace tq
