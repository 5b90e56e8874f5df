// tq-play's --script2-xmlsocket: the older engine's XMLSocket class against
// Python loopback servers: zero-byte framed echo, a message split over three
// reads, a 1 MB message, UTF-16 bytes cut at their zero bytes, a server
// that closes, one that floods past the message limit, one that never
// answers, and a port nobody listens on (told at the time-out); and content
// served over HTTP, whose connects go where its host's policy load reached.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// Modes: "echo" echoes the two messages, then sends one split over three
// writes, a 1 MB one and the UTF-16 bytes 41 00 42 00, and closes;
// "flood" sends 17 MB without a zero byte; "mute" accepts and says
// nothing; "half" sends part of a message and closes.
const char kServer[] = R"PY(
import socket, sys, time
mode, portfile = sys.argv[1], sys.argv[2]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(1)
open(portfile + ".tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(portfile + ".tmp", portfile)
s.settimeout(60)
c, _ = s.accept()
c.settimeout(60)
if mode == "echo":
    got = b""
    while got.count(b"\0") < 2:
        more = c.recv(4096)
        if not more:
            break
        got += more
    for m in got.split(b"\0")[:2]:
        c.sendall(m + b"\0")
    for piece in (b"split ", b"in th", b"ree\0"):
        c.sendall(piece)
        time.sleep(0.05)
    c.sendall(b"x" * (1 << 20) + b"\0")
    c.sendall(b"\x41\x00\x42\x00")
    time.sleep(0.2)
    c.close()
elif mode == "flood":
    try:
        chunk = b"z" * 65536
        for _ in range(17 * 16 + 1):
            c.sendall(chunk)
    except OSError:
        pass
    time.sleep(1)
elif mode == "mute":
    time.sleep(5)
elif mode == "half":
    c.sendall(b"unfinished")
    time.sleep(0.2)
    c.close()
)PY";

class PlayXmlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-xmlsock-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
    MovieWriter w(10);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).showFrame().showFrame().end();
    const std::vector<uint8_t> movie = w.file(BodyForm::kPlain);
    std::ofstream(bundle / "app" / "plain.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    std::ofstream(bundle / "server.py") << kServer;
  }
  void TearDown() override {
    if (server.joinable()) server.join();
    fs::remove_all(bundle);
  }
  // Starts the server in `mode` and answers its port (0 when it did not
  // come up).
  int serve(const std::string& mode) {
    const std::string portFile = (bundle / ("port-" + mode)).string();
    const std::string command = "python3 '" + (bundle / "server.py").string() + "' " + mode + " '" + portFile + "'";
    server = std::thread([command] { (void)std::system(command.c_str()); });
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(portFile);
      int port = 0;
      if (in >> port) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  testing::CommandRun run(int port, int frames) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) +
                                   " --script2-xmlsocket 127.0.0.1:" + std::to_string(port) + " " +
                                   (bundle / "app").string() + " 'app:/plain.qpv'",
                               120);
  }
  static std::string socketLines(const std::string& out) {
    std::string kept;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("script-2 XMLSocket", 0) == 0) kept += line + "\n";
    return kept;
  }
  fs::path bundle;
  std::thread server;
};

TEST_F(PlayXmlSocketTest, MessagesInBothDirectionsThenTheServersClose) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  const int port = serve("echo");
  ASSERT_NE(port, 0);
  testing::CommandRun r = run(port, 100000);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(socketLines(r.out),
            "script-2 XMLSocket.connect true\n"
            "script-2 XMLSocket.onConnect true\n"
            "script-2 XMLSocket.onData 3 one\n"
            "script-2 XMLSocket.onData 3 two\n"
            "script-2 XMLSocket.onData 14 split in three\n"
            "script-2 XMLSocket.onData 1048576 " + std::string(40, 'x') + "\n"
            "script-2 XMLSocket.onData 1 A\n"
            "script-2 XMLSocket.onData 1 B\n"
            "script-2 XMLSocket.onClose\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

TEST_F(PlayXmlSocketTest, DamagedServersEndInOnCloseOrSilence) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  const struct {
    const char* mode;
    int frames;
    const char* lines;
  } rows[] = {
      // Past the 16 MB message limit the connection goes.
      {"flood", 100000, "script-2 XMLSocket.connect true\nscript-2 XMLSocket.onConnect true\nscript-2 XMLSocket.onClose\n"},
      // A message cut by the close is never delivered.
      {"half", 100000, "script-2 XMLSocket.connect true\nscript-2 XMLSocket.onConnect true\nscript-2 XMLSocket.onClose\n"},
      // Accepted, never answered: the run ends by its frames.
      {"mute", 120, "script-2 XMLSocket.connect true\nscript-2 XMLSocket.onConnect true\n"},
  };
  for (const auto& row : rows) {
    const int port = serve(row.mode);
    ASSERT_NE(port, 0) << row.mode;
    testing::CommandRun r = run(port, row.frames);
    EXPECT_EQ(r.status, 0) << row.mode << "\n" << r.out;
    EXPECT_EQ(socketLines(r.out), row.lines) << row.mode << "\n" << r.out;
    server.join();
  }
}

TEST_F(PlayXmlSocketTest, ARefusedConnectIsToldAtTheTimeOut) {
  // Frames run at 60 a second on the virtual clock: 20000 ms are 1200
  // frames, so 600 frames end the run before the failure is told, and
  // 3000 reach it.
  const int port = testing::unusedLoopbackPort();
  testing::CommandRun early = run(port, 600);
  EXPECT_EQ(early.status, 0) << early.out;
  EXPECT_EQ(socketLines(early.out), "script-2 XMLSocket.connect true\n") << early.out;
  testing::CommandRun late = run(port, 3000);
  EXPECT_EQ(late.status, 0) << late.out;
  EXPECT_EQ(socketLines(late.out), "script-2 XMLSocket.connect true\nscript-2 XMLSocket.onConnect false\n")
      << late.out;
}

// Content served over HTTP reaches a socket only through its host's
// policy files: the connect waits for the policy load from the configured
// master port and then goes to the address that load reached. The policy
// lets the echo port and a port nobody listens on in, not a third one.
const char kPolicyPeersHead[] = R"(import http.server, socket, socketserver, sys, threading, os
FOLDER = sys.argv[1]
)";
const char kPolicyPeersTail[] = R"(policy_s, echo_s, refused_s = listener(), listener(), listener()
dead = socket.socket()
dead.bind(("127.0.0.1", 0))
def policy(c):
    if policy_request(c) == b"<policy-file-request/>\0":
        c.sendall(policy_file([echo_s.getsockname()[1], dead.getsockname()[1]]))
    c.close()
# Echoes two zero-ended messages, then closes. A policy load asking the
# refused port itself goes away before its answer.
def echo(c):
    got = b""
    try:
        while got.count(b"\0") < 2:
            more = c.recv(4096)
            if not more:
                break
            got += more
        for m in got.split(b"\0")[:2]:
            c.sendall(m + b"\0")
    except OSError:
        pass
    c.close()
serve(policy_s, policy)
serve(echo_s, echo)
serve(refused_s, echo)
http_s = S(("127.0.0.1", 0), H)
threading.Thread(target=http_s.serve_forever, daemon=True).start()
print(http_s.server_address[1], policy_s.getsockname()[1], echo_s.getsockname()[1], refused_s.getsockname()[1],
      dead.getsockname()[1], flush=True)
sys.stdin.read()
)";

TEST_F(PlayXmlSocketTest, ServedContentConnectsWhereItsHostsPolicyLoadReached) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const fs::path script = bundle / "peers.py";
  std::ofstream(script) << kPolicyPeersHead << testing::kPythonPeerServing << kPolicyPeersTail;
  testing::PeerProcess peers("python3 '" + script.string() + "' '" + (bundle / "app").string() + "'");
  const std::vector<int> got = peers.ports(5);
  ASSERT_EQ(got.size(), 5u) << "the peers did not start";
  std::ofstream(bundle / "app" / "tqs.cfg") << "SocketPolicyMasterPort=" << got[1] << "\n";
  const std::string movie = "http://127.0.0.1:" + std::to_string(got[0]) + "/plain.qpv";
  auto play = [&](int port, int frames) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) +
                                   " --script2-xmlsocket 127.0.0.1:" + std::to_string(port) + " " +
                                   (bundle / "app").string() + " '" + movie + "'",
                               120);
  };
  const struct {
    const char* name;
    int port;
    const char* lines;
  } rows[] = {
      {"echo", got[2],
       "script-2 XMLSocket.connect true\nscript-2 XMLSocket.onConnect true\nscript-2 XMLSocket.onData 3 one\n"
       "script-2 XMLSocket.onData 3 two\nscript-2 XMLSocket.onClose\n"},
      // Left out by the policy file, or let in with nobody listening: told
      // at the 20000 ms time-out (1200 frames).
      {"refused", got[3], "script-2 XMLSocket.connect true\nscript-2 XMLSocket.onConnect false\n"},
      {"dead", got[4], "script-2 XMLSocket.connect true\nscript-2 XMLSocket.onConnect false\n"},
  };
  // Every row's run ends by itself (at onClose, or at the refused
  // connect's time-out, frame 1200); the frame limit only bounds a run
  // whose echo is slow to come back on a loaded machine (the connect and
  // the policy load hold the virtual clock, waiting for data does not).
  for (const auto& row : rows) {
    testing::CommandRun r = play(row.port, 30000);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.out;
    EXPECT_EQ(socketLines(r.out), row.lines) << row.name << "\n" << r.out;
    EXPECT_FALSE(r.has("Error #")) << row.name << "\n" << r.out;
  }
  peers.stop();
}

}  // namespace
}  // namespace tq
