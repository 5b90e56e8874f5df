// tq-play's NetConnections: a movie whose document class connects to the
// Python RTMP test server (calls answered and refused, a call on its
// client, the server's drop), to a port nobody listens on and to a server
// that rejects the connect, and traces every status code in order; and one
// that makes remote calls over HTTP to a Python remoting server.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "net/netconnection/remoting_test_peer.h"
#include "net/rtmfp/glue/testing/rendezvous_host.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "net/rtmp/rtmpt_test_front.h"
#include "net/rtmp/tag_file_peer.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "vm/exec/pc/record.h"

namespace netcdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// ffmpeg's RGB decode (BT.601 video range) of the 160x120 pictures of a
// file it made, one after another.
std::vector<uint8_t> ffmpegRgb(const fs::path& made, const fs::path& rgb) {
  if (std::system(("ffmpeg -hide_banner -loglevel fatal -y -i '" + made.string() +
                   "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'")
                      .c_str()) != 0)
    return {};
  std::ifstream in(rgb, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// PSNR (dB; 99 when equal) of a captured RGBA picture against picture i of
// ffmpeg's decode.
double psnrAgainst(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& pixels, size_t i,
                   size_t frameBytes) {
  double sum = 0;
  for (size_t k = 0, j = i * frameBytes; k < rgba.size() && j + 2 < pixels.size(); k += 4, j += 3)
    for (int c = 0; c < 3; ++c)
      sum += (double(rgba[k + size_t(c)]) - pixels[j + size_t(c)]) *
             (double(rgba[k + size_t(c)]) - pixels[j + size_t(c)]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(frameBytes) / sum);
}

class PlayNetConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-netc-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(bundle / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  testing::CommandRun play(const std::string& url, int frames) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) + " " +
                                   (bundle / "app").string() + " '" + url + "'",
                               120);
  }
  // tq-play's --script2-connect URI over a plain two-frame movie, and the
  // lines of its output the connection's handlers print.
  testing::CommandRun script2Connect(const std::string& uri, int frames) {
    MovieWriter w(10);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).showFrame().showFrame().end();
    put("app/plain.qpv", w.file(BodyForm::kPlain));
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) +
                                   " --script2-connect '" + uri + "' " + (bundle / "app").string() + " 'app:/plain.qpv'",
                               120);
  }
  static std::string script2ConnectionLines(const std::string& out) {
    std::string kept;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("script-2 NetConnection", 0) == 0) kept += line + "\n";
    return kept;
  }
  std::vector<uint8_t> movie(const std::string& ports, const char* docClass = "tq.netcdoc.Doc",
                             const char* portsClass = "tq.netcdoc.Ports") {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(netcdoc::gen::kRecord));
    moviewriter::TagBody data;
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(ports.begin(), ports.end()));
    w.tag(87, data);
    w.symbolClass({{7, portsClass}, {0, docClass}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  // The transmit tests' set-up: a 64x48 clip of 200 s (a picture each
  // 200 ms, a key frame each second) made by ffmpeg at long.kdv, served by
  // an RTMP peer in `mode` that logs to server.log, and app/transmit.qpv
  // playing it through TransmitStreamDoc with `args` after the port.
  void serveLongClip(const testing::TagFilePeer& peer, const char* mode, const std::string& args,
                     std::unique_ptr<rtmp::testing::RtmpPeer>* server) {
    const fs::path made = bundle / "long.kdv";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 200 "
                           "-c:v " + peer.sorenson + " -g 5 -f " + peer.muxer + " '" + made.string() + "'")
                              .c_str()),
              0);
    *server = std::make_unique<rtmp::testing::RtmpPeer>(mode, serverLog().string(), made.string());
    ASSERT_GT((*server)->port(), 0);
    put("app/transmit.qpv", movie(std::to_string((*server)->port()) + args, "tq.netcdoc.TransmitStreamDoc"));
  }
  fs::path serverLog() const { return bundle / "server.log"; }
  std::string serverLogText() const {
    std::ifstream in(serverLog());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // app/netc.qpv: the session's movie against the serving and the
  // rejecting server, and a port nobody listens on.
  void putSessionMovie(rtmp::testing::RtmpPeer& server, rtmp::testing::RtmpPeer& rejecting) {
    ASSERT_GT(server.port(), 0);
    ASSERT_GT(rejecting.port(), 0);
    const int dead = testing::unusedLoopbackPort();
    ASSERT_GT(dead, 0);
    put("app/netc.qpv", movie(std::to_string(server.port()) + " " + std::to_string(rejecting.port()) + " " +
                              std::to_string(dead)));
  }
  fs::path bundle;
};

TEST_F(PlayNetConnectionTest, StatusCodesCallsAndServerCallsInOrder) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  const std::string log = (bundle / "server.log").string();
  rtmp::testing::RtmpPeer server("serve", log);
  rtmp::testing::RtmpPeer rejecting("reject");
  putSessionMovie(server, rejecting);
  if (HasFatalFailure()) return;
  // Far more frames than the exchanges take: the connection holds the
  // virtual clock while it waits on the server.
  testing::CommandRun r = play("app:/netc.qpv", 3000);
  EXPECT_EQ(r.status, 0) << r.out;
  // A run that ends while its connection is up shuts it down cleanly.
  testing::CommandRun cut = play("app:/netc.qpv", 3);
  EXPECT_EQ(cut.status, 0) << cut.out;
  EXPECT_NE(cut.traced().find("trace: server\n"), std::string::npos) << cut.out;
  const std::string uri = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  const std::string expected =
      "trace: idle false null 3 none true\n"
      "trace: protocol caught 2126 ArgumentError: Error #2126: NetConnection object must be connected.\n"
      "trace: nearID caught 2126 ArgumentError: Error #2126: NetConnection object must be connected.\n"
      "trace: peer streams caught 2126 ArgumentError: Error #2126: NetConnection object must be connected.\n"
      "trace: peers 8 0\n"
      "trace: default 0 3\n"
      "trace: connectedProxyType caught 2126 ArgumentError: Error #2126: NetConnection object must be connected.\n"
      "trace: encoding 1 caught 2008 ArgumentError: Error #2008: Parameter objectEncoding must be one of the accepted values.\n"
      "trace: client 5 caught 2004 TypeError: Error #2004: One of the parameters is invalid.\n"
      "trace: empty uri caught 2004 ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: asfunction caught 2157 SecurityError: Error #2157: Rejecting URL  asfunction:trace because the "
      "'asfunction:' protocol may only be used for link targets, not for networking APIs.\n"
      "trace: encrypted caught 2129 Error: Error #2129: Connection to rtmpe://127.0.0.1/live failed.\n"
      "trace: set best 0\n"
      "trace: status NetConnection.Connect.Success status\n"
      "trace: local in status true null\n"
      "trace: nested caught 2132 Error: Error #2132: NetConnection.connect cannot be called from a netStatus event "
      "handler.\n"
      "trace: local true null\n"
      "trace: local encoding caught 1074 ReferenceError: Error #1074: Illegal write to read-only property "
      "objectEncoding on glint.net::NetConnection.\n"
      "trace: status NetConnection.Connect.Closed status\n"
      "trace: local closed false\n"
      "trace: server\n"
      "trace: connecting false " + uri + "\n"
      "trace: status NetConnection.Connect.Success status\n"
      "trace: connected true rtmp none false true 0\n"
      "trace: connected encoding caught 1074 ReferenceError: Error #1074: Illegal write to read-only property "
      "objectEncoding on glint.net::NetConnection.\n"
      "trace: result ping\n"
      "trace: fault NetConnection.Call.Failed bad\n"
      "trace: client hello 7\n"
      "trace: client hello 7\n"
      "trace: async 0 Error #2095: glint.net::NetConnection was unable to invoke callback clientMethod. second call\n"
      "trace: result after\n"
      "trace: status NetConnection.Connect.Closed status\n"
      "trace: dropped false\n"
      "trace: dead port\n"
      "trace: status NetConnection.Connect.Failed error\n"
      "trace: rejecting server\n"
      "trace: status NetConnection.Connect.Rejected error\n"
      "trace: status NetConnection.Connect.Failed error\n"
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
  // What the server heard: the connect's extra argument, the calls with
  // their numbers, and the client's answer to the numbered server call.
  std::ifstream in(log);
  std::stringstream heard;
  heard << in.rdbuf();
  const std::string h = heard.str();
  EXPECT_NE(h.find("'tcUrl': '" + uri + "'"), std::string::npos) << h;
  EXPECT_NE(h.find("'extra arg']"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['echo', 2.0, None, 'ping', 3.0]"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['askMissing', 0.0, None]"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['askClientReply', 0.0, None]"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['_result', 41.0, None, 'hi back']"), std::string::npos) << h;
  EXPECT_LT(h.find("'hi back'"), h.find("cmd ['drop'")) << h;
}

// tq-play's --script2-connect: a script-2 NetConnection object against the
// serving server (success, a call answered, the drop it asked for), a
// server that rejects it, a port nobody listens on and a URI that names
// no server. Each run ends when its connection has ended (the frame count
// only bounds a run that never hears the end).
TEST_F(PlayNetConnectionTest, AScript2ConnectionHearsItsServer) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  const std::string log = serverLog().string();
  rtmp::testing::RtmpPeer server("serve", log);
  rtmp::testing::RtmpPeer rejecting("reject");
  ASSERT_GT(server.port(), 0);
  ASSERT_GT(rejecting.port(), 0);
  auto run = [&](const std::string& uri) { return script2Connect(uri, 20000); };
  auto lines = script2ConnectionLines;
  const std::string uri = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  testing::CommandRun served = run(uri);
  EXPECT_EQ(served.status, 0) << served.out;
  EXPECT_EQ(lines(served.out),
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Success status ok\n"
            "script-2 NetConnection.onResult ping\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Closed status -\n")
      << served.out;
  const std::string h = serverLogText();
  EXPECT_NE(h.find("'tcUrl': '" + uri + "'"), std::string::npos) << h;
  EXPECT_NE(h.find("'extra']"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['echo', 2.0, None, 'ping']"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['drop', 0.0, None]"), std::string::npos) << h;

  testing::CommandRun rejected = run("rtmp://127.0.0.1:" + std::to_string(rejecting.port()) + "/live");
  EXPECT_EQ(rejected.status, 0) << rejected.out;
  EXPECT_EQ(lines(rejected.out).rfind("script-2 NetConnection.connect true\n"
                                      "script-2 NetConnection.onStatus NetConnection.Connect.Rejected error no\n",
                                      0),
            0u)
      << rejected.out;
  EXPECT_EQ(lines(rejected.out).find("onResult"), std::string::npos) << rejected.out;

  testing::CommandRun dead = run("rtmp://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/live");
  EXPECT_EQ(dead.status, 0) << dead.out;
  EXPECT_EQ(lines(dead.out),
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Failed error -\n")
      << dead.out;

  testing::CommandRun nowhere = run("rtmp:app");
  EXPECT_EQ(nowhere.status, 0) << nowhere.out;
  EXPECT_EQ(lines(nowhere.out),
            "script-2 NetConnection.onStatus NetConnection.Connect.Failed error -\n"
            "script-2 NetConnection.connect false\n")
      << nowhere.out;
}

// tq-play's --script2-connect over "rtmfp:": against the rendezvous server
// the run prints what a plain rtmp connection prints (success, the echo
// answered, the server's drop closing it), and the server heard the
// connect command with the URI and the calls on the command flow. Without
// the configured key or with a damaged one the connect fails with one line
// naming the key; damaged messages before the server's answer are dropped;
// the serverless URI succeeds at once; a TURN server name that does not
// resolve changes nothing.
TEST_F(PlayNetConnectionTest, AScript2ConnectionOverRtmfpHearsItsServer) {
  const char kKeyHex[] = "00112233445566778899aabbccddeeff";
  const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  rtmfp::RendezvousHost server(kKey);
  ASSERT_TRUE(server.start());
  auto lines = script2ConnectionLines;
  auto withKey = [&](const std::string& line) { std::ofstream(bundle / "app" / "tqs.cfg") << line; };
  const std::string uri = server.uri();
  ASSERT_EQ(uri, "rtmfp://127.0.0.1:" + std::to_string(server.port()) + "/live");

  withKey(std::string("RTMFPSessionKey=") + kKeyHex + "\n");
  testing::CommandRun served = script2Connect(uri, 20000);
  EXPECT_EQ(served.status, 0) << served.out;
  // The run's near id is its own (64 hex digits); the far id the server's.
  const size_t at = served.out.find("script-2 NetConnection.peer ");
  ASSERT_NE(at, std::string::npos) << served.out;
  const std::string nearId = served.out.substr(at + 28, 64);
  EXPECT_EQ(nearId.find_first_not_of("0123456789abcdef"), std::string::npos) << nearId;
  // The server session's nonces: hex, one each way, not the same.
  std::istringstream peerLine(served.out.substr(served.out.find(" nonces ", at) + 8));
  std::string nearNonce, farNonce;
  peerLine >> nearNonce >> farNonce;
  EXPECT_GE(nearNonce.size(), 32u) << served.out;
  EXPECT_EQ(nearNonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nearNonce;
  EXPECT_EQ(farNonce.find_first_not_of("0123456789abcdef"), std::string::npos) << farNonce;
  EXPECT_NE(nearNonce, farNonce);
  EXPECT_EQ(lines(served.out),
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Success status ok\n"
            "script-2 NetConnection.peer " + nearId + " " + server.peerIdHex() + " nonces " + nearNonce + " " +
                farNonce + "\n"
            "script-2 NetConnection.onResult ping\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Closed status -\n")
      << served.out;
  std::string heard;
  for (const std::string& l : server.log()) heard += l + "\n";
  EXPECT_NE(heard.find("cmd connect 1\ntcUrl " + uri + "\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("cmd echo 2\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("cmd drop 0\n"), std::string::npos) << heard;
  // Once accepted it told the server its reachable addresses.
  EXPECT_NE(heard.find("cmd setPeerInfo 0\n"), std::string::npos) << heard;
  for (const std::string& a : server.peerAddresses(nearId)) EXPECT_EQ(a.rfind("127.", 0), std::string::npos) << a;

  // A server whose answer follows damaged messages: they are dropped and
  // the connection goes on as before.
  rtmfp::RendezvousHost damaged(kKey);
  damaged.setDamaged(true);
  ASSERT_TRUE(damaged.start());
  testing::CommandRun survived = script2Connect(damaged.uri(), 20000);
  EXPECT_EQ(survived.status, 0) << survived.out;
  EXPECT_EQ(lines(survived.out).rfind("script-2 NetConnection.connect true\n"
                                      "script-2 NetConnection.onStatus NetConnection.Connect.Success status ok\n",
                                      0),
            0u)
      << survived.out;
  EXPECT_NE(lines(survived.out).find("script-2 NetConnection.onResult ping\n"
                                     "script-2 NetConnection.onStatus NetConnection.Connect.Closed status -\n"),
            std::string::npos)
      << survived.out;

  const std::string failed =
      "script-2 NetConnection.connect true\n"
      "script-2 NetConnection.onStatus NetConnection.Connect.Failed error -\n";
  for (const char* config : {"", "RTMFPSessionKey=0011\n", "RTMFPSessionKey=00112233445566778899aabbccddeefg\n"}) {
    SCOPED_TRACE(config);
    withKey(config);
    testing::CommandRun run = script2Connect(uri, 20000);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(lines(run.out), failed) << run.out;
    EXPECT_NE(run.out.find("RTMFPSessionKey"), std::string::npos) << run.out;
  }
  withKey(std::string("RTMFPSessionKey=") + kKeyHex + "\n");
  testing::CommandRun serverless = script2Connect("RTMFP:", 20000);
  EXPECT_EQ(serverless.status, 0) << serverless.out;
  const size_t peerAt = serverless.out.find("script-2 NetConnection.peer ");
  ASSERT_NE(peerAt, std::string::npos) << serverless.out;
  const std::string ownId = serverless.out.substr(peerAt + 28, 64);
  EXPECT_EQ(ownId.find_first_not_of("0123456789abcdef"), std::string::npos) << ownId;
  EXPECT_EQ(lines(serverless.out),
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Success status -\n"
            "script-2 NetConnection.peer " + ownId + " - nonces - -\n")
      << serverless.out;  // no server: no far id, and no call

  // A TURN server name that does not resolve leaves the connection without
  // a relay, working as before.
  withKey(std::string("RTMFPSessionKey=") + kKeyHex + "\nRTMFPTURNProxy=no-such-host.invalid\n");
  testing::CommandRun unrelayed = script2Connect(uri, 20000);
  EXPECT_EQ(unrelayed.status, 0) << unrelayed.out;
  EXPECT_EQ(lines(unrelayed.out).rfind("script-2 NetConnection.connect true\n"
                                       "script-2 NetConnection.onStatus NetConnection.Connect.Success status ok\n",
                                       0),
            0u)
      << unrelayed.out;
}

// The same run between two processes: tq-play against tq-rtmfp-rendezvous,
// whose log shows the connect with its URI and the calls; the tool refuses
// a damaged key and ends on SIGTERM.
TEST_F(PlayNetConnectionTest, AScript2ConnectionOverRtmfpToTheRendezvousTool) {
  const std::string key = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(testing::runCommand(std::string(TQ_RENDEZVOUS_PATH) + " --key 0011").status, 2);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(TQ_RENDEZVOUS_PATH, TQ_RENDEZVOUS_PATH, "--key", key.c_str(), "--app", "game", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* from = fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, from), nullptr);
  char uri[256] = {}, peer[128] = {};
  ASSERT_EQ(std::sscanf(line, "uri %255s peer %127s", uri, peer), 2) << line;
  EXPECT_EQ(std::string(uri).rfind("rtmfp://127.0.0.1:", 0), 0u) << uri;
  EXPECT_EQ(std::strlen(peer), 64u) << peer;
  std::ofstream(bundle / "app" / "tqs.cfg") << "RTMFPSessionKey=" << key << "\n";
  testing::CommandRun run = script2Connect(uri, 20000);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string kept = script2ConnectionLines(run.out);
  EXPECT_NE(kept.find(std::string(" ") + peer + " nonces "), std::string::npos) << run.out;
  EXPECT_NE(kept.find("\nscript-2 NetConnection.onResult ping\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("NetConnection.Connect.Closed"), std::string::npos) << run.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last log lines
  kill(tool, SIGTERM);
  std::string heard;
  while (std::fgets(line, sizeof line, from)) heard += line;
  std::fclose(from);
  int status = -1;
  waitpid(tool, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(heard.find(std::string("cmd connect 1\ntcUrl ") + uri + "\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("cmd echo 2\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("cmd drop 0\n"), std::string::npos) << heard;
}

// The same script-2 run through a lossy link (seeded: a quarter of the datagrams lost each way,
// reordering within 4, 2 % duplicates) prints what the clean run prints.
TEST_F(PlayNetConnectionTest, AScript2ConnectionOverRtmfpThroughALossyLink) {
  const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  rtmfp::RendezvousHost server(kKey);
  ASSERT_TRUE(server.open());
  rtmfp::RelaySettings settings;
  settings.seed = 7;
  settings.drop = 0.25;
  settings.reorderWindow = 4;
  settings.duplicate = 0.02;
  rtmfp::LossyRelay relay(settings);
  ASSERT_TRUE(relay.open(server.address()));
  const tq::SocketAddress near = relay.nearAddress();
  const uint16_t relayPort = ntohs(reinterpret_cast<const sockaddr_in*>(near.raw())->sin_port);
  ASSERT_TRUE(server.start(relayPort));
  std::atomic<bool> relaying{true};
  std::thread carrier([&] {
    while (relaying.load())
      if (!relay.pump()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::ofstream(bundle / "app" / "tqs.cfg") << "RTMFPSessionKey=00112233445566778899aabbccddeeff\n";
  testing::CommandRun run = script2Connect(server.uri(), 20000);
  relaying = false;
  carrier.join();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_GT(relay.dropped, 0u);  // the link did lose some (the seed fixes which)
  std::string kept = script2ConnectionLines(run.out);
  const size_t peer = kept.find("script-2 NetConnection.peer ");
  ASSERT_NE(peer, std::string::npos) << run.out;
  kept.erase(peer, kept.find('\n', peer) + 1 - peer);
  EXPECT_EQ(kept,
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Success status ok\n"
            "script-2 NetConnection.onResult ping\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Closed status -\n")
      << run.out;
}

// A script-3 NetConnection over "rtmfp:" to the rendezvous server: the
// success, its protocol, a 64-digit near id, the server's far id and a
// session nonce, the echo answered, and the server's drop closing it.
TEST_F(PlayNetConnectionTest, AScript3ConnectionOverRtmfpKnowsItsPeers) {
  const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  rtmfp::RendezvousHost server(kKey);
  ASSERT_TRUE(server.start());
  std::ofstream(bundle / "app" / "tqs.cfg") << "RTMFPSessionKey=00112233445566778899aabbccddeeff\n";
  put("app/peer.qpv", movie(server.uri(), "tq.netcdoc.PeerDoc", "tq.netcdoc.Ports"));
  testing::CommandRun r = play("app:/peer.qpv", 20000);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  const std::string expected = "trace: idle ids false\n"
                           "trace: connecting false " + server.uri() + "\n"
                           "trace: status NetConnection.Connect.Success status\n"
                           "trace: peer rtmfp 64 " + server.peerIdHex() + " 64\n"
                           "trace: result ping\n"
                           "trace: reliable true true true\n"
                           "trace: reliable false false false\n"
                           "trace: reliable false true false\n"
                           "trace: status NetConnection.Connect.Closed status\n"
                           "trace: dropped false\n";
  EXPECT_EQ(traced, expected) << r.out;
  std::string heard;
  for (const std::string& l : server.log()) heard += l + "\n";
  EXPECT_NE(heard.find("cmd echo 2\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("cmd createStream "), std::string::npos) << heard;
}

// The same driver over the HTTP tunnel and over the HTTPS tunnel (trusting
// the front's test authority through --ca-file) prints what a plain
// connection prints; without the authority the HTTPS tunnel fails with the
// untrusted signer's status, never a silent pass.
TEST_F(PlayNetConnectionTest, AScript2ConnectionThroughTheTunnels) {
  if (!rtmp::testing::havePython() || std::system("command -v openssl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 or openssl";
  rtmp::testing::RtmpPeer server("serve", serverLog().string());
  ASSERT_GT(server.port(), 0);
  rtmp::testing::RtmptFront http("http", server.port());
  rtmp::testing::RtmptFront https("https", server.port());
  ASSERT_GT(http.port(), 0);
  ASSERT_GT(https.port(), 0);
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).showFrame().showFrame().end();
  put("app/plain.qpv", w.file(BodyForm::kPlain));
  auto run = [&](const std::string& uri, const std::string& extra) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 20000 " + extra +
                                   " --script2-connect '" + uri + "' " + (bundle / "app").string() +
                                   " 'app:/plain.qpv'",
                               120);
  };
  const std::string served =
      "script-2 NetConnection.connect true\n"
      "script-2 NetConnection.onStatus NetConnection.Connect.Success status ok\n"
      "script-2 NetConnection.onResult ping\n";
  // The server then closes the session. Through a tunnel the player hears
  // that at the next poll the front answers, in real time, while nothing
  // holds the headless clock once no call is waiting: on a loaded machine
  // the run's frames may end first. So the close is checked when it came,
  // never a line in its place.
  const std::string closed = "script-2 NetConnection.onStatus NetConnection.Connect.Closed status -\n";
  auto expectServed = [&](const testing::CommandRun& r) {
    const std::string lines = script2ConnectionLines(r.out);
    EXPECT_TRUE(lines == served || lines == served + closed) << r.out;
  };
  testing::CommandRun plain = run("rtmpt://127.0.0.1:" + std::to_string(http.port()) + "/live", "");
  EXPECT_EQ(plain.status, 0) << plain.out;
  expectServed(plain);
  testing::CommandRun secure =
      run("rtmps://127.0.0.1:" + std::to_string(https.port()) + "/live", "--ca-file " + https.rootCa());
  EXPECT_EQ(secure.status, 0) << secure.out;
  expectServed(secure);
  testing::CommandRun untrusted = run("rtmps://127.0.0.1:" + std::to_string(https.port()) + "/live", "");
  EXPECT_EQ(untrusted.status, 0) << untrusted.out;
  EXPECT_EQ(script2ConnectionLines(untrusted.out),
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.CertificateUntrustedSigner status -\n"
            "script-2 NetConnection.onStatus NetConnection.Connect.Failed error -\n")
      << untrusted.out;
  const std::string h = serverLogText();
  EXPECT_NE(h.find("'tcUrl': 'rtmpt://127.0.0.1:" + std::to_string(http.port()) + "/live'"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['echo', 2.0, None, 'ping']"), std::string::npos) << h;
}

// tq-play's --script2-local-connection: a receiver connected to "_chat"
// and a sender in the same player. The sender hears "status" as its
// message takes the slot; the receiver's allowDomain is asked about the
// sender's domain, and the call arrives in call order. A receiver whose
// allowDomain answers false gets no call (the sender still hears
// "status"); a name with a colon connects nothing and the send finds no
// receiver.
TEST_F(PlayNetConnectionTest, AScript2LocalConnectionDeliversACall) {
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).showFrame().showFrame().end();
  put("app/plain.qpv", w.file(BodyForm::kPlain));
  auto run = [&](const std::string& extra) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 40 " + extra + " " +
                                   (bundle / "app").string() + " 'app:/plain.qpv'",
                               120);
  };
  auto lines = [](const std::string& out) {
    std::string kept;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("script-2 LocalConnection", 0) == 0) kept += line + "\n";
    return kept;
  };
  testing::CommandRun delivered = run("--script2-local-connection _chat");
  EXPECT_EQ(delivered.status, 0) << delivered.out;
  EXPECT_EQ(lines(delivered.out),
            "script-2 LocalConnection.connect true\n"
            "script-2 LocalConnection.send true\n"
            "script-2 LocalConnection.isPerUser false\n"
            "script-2 LocalConnection.onStatus status\n"
            "script-2 LocalConnection.allowDomain app\n"
            "script-2 LocalConnection.say 1 two\n")
      << delivered.out;
  testing::CommandRun denied = run("--script2-local-connection _chat --script2-local-deny");
  EXPECT_EQ(denied.status, 0) << denied.out;
  EXPECT_EQ(lines(denied.out),
            "script-2 LocalConnection.connect true\n"
            "script-2 LocalConnection.send true\n"
            "script-2 LocalConnection.isPerUser false\n"
            "script-2 LocalConnection.onStatus status\n"
            "script-2 LocalConnection.allowDomain app\n")
      << denied.out;
  testing::CommandRun colon = run("--script2-local-connection a:b");
  EXPECT_EQ(colon.status, 0) << colon.out;
  EXPECT_EQ(lines(colon.out),
            "script-2 LocalConnection.connect false\n"
            "script-2 LocalConnection.send true\n"
            "script-2 LocalConnection.isPerUser false\n"
            "script-2 LocalConnection.onStatus error\n")
      << colon.out;
  testing::CommandRun noName = run("--script2-local-connection ''");
  EXPECT_NE(noName.status, 0);
  EXPECT_NE(noName.out.find("--script2-local-connection wants a name"), std::string::npos) << noName.out;
}

// The sent connection keeps its isPerUser; the player warns about the
// attempt only with its warning output on (ErrorReportingEnable, a key of
// the user file a debugger player reads), as a trace line. No debugger
// answers here: the movie does not allow one, so none is asked for.
TEST_F(PlayNetConnectionTest, IsPerUserAfterSendWarnsOnlyWithWarningOutputOn) {
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).showFrame().showFrame().end();
  put("app/plain.qpv", w.file(BodyForm::kPlain));
  const std::string warning =
      "trace: Warning 102: LocalConnection.isPerUser cannot change once connect, send or close has run.\n";
  struct Case {
    const char* name;
    const char* userFile;  // null: none
    bool warned;
  };
  const Case cases[] = {
      {"no user file", nullptr, false},
      {"warning output off", "ErrorReportingEnable=0\n", false},
      {"warning output on", "ErrorReportingEnable=1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bundle / "app" / "tq.cfg");
    if (c.userFile) std::ofstream(bundle / "app" / "tq.cfg") << c.userFile;
    testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) +
                                                    " --headless --frames 40 --debug=127.0.0.1:1"
                                                    " --script2-local-connection _chat " +
                                                    (bundle / "app").string() + " 'app:/plain.qpv'",
                                                120);
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t sent = r.out.find("script-2 LocalConnection.send true\n");
    const size_t kept = r.out.find("script-2 LocalConnection.isPerUser false\n");
    ASSERT_NE(sent, std::string::npos) << r.out;
    ASSERT_NE(kept, std::string::npos) << r.out;
    const size_t warned = r.out.find(warning);
    EXPECT_EQ(warned != std::string::npos, c.warned) << r.out;
    if (c.warned) {
      EXPECT_LT(sent, warned) << r.out;
      EXPECT_LT(warned, kept) << r.out;
      EXPECT_EQ(r.out.find(warning, warned + 1), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("script-2 LocalConnection.say 1 two"), std::string::npos) << r.out;
  }
}

// The same driver against a remoting gateway: the connect answers nothing,
// a call's result reaches its responder, and a call the gateway answers
// with HTTP status 500 reaches the connection's onStatus as a failed call
// naming that status; a gateway nobody serves fails the call with no
// status to name.
TEST_F(PlayNetConnectionTest, AScript2ConnectionsRemoteCallsFailWithTheirHttpStatus) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  netconnection::testing::RemotingPeer server((bundle / "remoting2.log").string());
  ASSERT_GT(server.port(), 0);
  auto run = [&](const std::string& uri) { return script2Connect(uri, 120); };
  auto lines = script2ConnectionLines;
  testing::CommandRun served = run("http://127.0.0.1:" + std::to_string(server.port()) + "/gateway");
  EXPECT_EQ(served.status, 0) << served.out;
  EXPECT_EQ(lines(served.out),
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onResult 3\n"
            "script-2 NetConnection.onStatus NetConnection.Call.Failed error HTTP: Status 500\n")
      << served.out;
  testing::CommandRun dead = run("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/gateway");
  EXPECT_EQ(dead.status, 0) << dead.out;
  EXPECT_EQ(lines(dead.out),
            "script-2 NetConnection.connect true\n"
            "script-2 NetConnection.onStatus NetConnection.Call.Failed error HTTP: Failed\n")
      << dead.out;
}

// The same session with the player's telemetry going to the loopback
// profiler (testdata/telemetry_profiler.py), which asks for every span:
// each frame's command work of a connection, each Responder's answer and
// each call of a client's method reach it as spans.
TEST_F(PlayNetConnectionTest, CommandsAnswersAndClientCallsAreTelemetrySpans) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  rtmp::testing::RtmpPeer server("serve");
  rtmp::testing::RtmpPeer rejecting("reject");
  putSessionMovie(server, rejecting);
  if (HasFatalFailure()) return;
  const fs::path portFile = bundle / "profiler.port", log = bundle / "profiler.jsonl";
  std::vector<std::string> args = {"python3", TQ_PROFILER_PY, portFile.string(), log.string(),
                                   R"({"method": ".spanThreshold.set", "params": [0], "id": 1})"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t profiler = ::fork();
  ASSERT_GE(profiler, 0);
  if (profiler == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // The port is there once the profiler wrote it (or it ended).
  int profilerStatus = 0;
  bool ended = false;
  std::string port;
  for (int i = 0; i < 6000 && port.empty() && !ended; ++i) {
    ended = ::waitpid(profiler, &profilerStatus, WNOHANG) == profiler;
    std::ifstream in(portFile);
    std::getline(in, port);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A profiler that never wrote its port (or never hears the player) is
  // ended by its pid.
  auto endProfiler = [&] {
    for (int i = 0; i < 6000 && !ended; ++i) {
      ended = ::waitpid(profiler, &profilerStatus, WNOHANG) == profiler;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      ::kill(profiler, SIGKILL);
      ::waitpid(profiler, &profilerStatus, 0);
    }
  };
  if (port.empty()) endProfiler();
  ASSERT_FALSE(port.empty());
  testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) +
                                                  " --headless --frames 3000 --telemetry address=127.0.0.1:" + port +
                                                  " " + (bundle / "app").string() + " app:/netc.qpv",
                                              120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.traced().find("trace: result after\n"), std::string::npos) << r.out;
  // The log is whole once the profiler, which writes it after the player
  // closed the connection, has exited.
  endProfiler();
  std::ifstream in(log);
  std::map<std::string, int> spans;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"class\": \".span\"") == std::string::npos) continue;
    const size_t at = line.find("\"name\": \"");
    if (at == std::string::npos) continue;
    const size_t from = at + 9;
    ++spans[line.substr(from, line.find('"', from) - from)];
  }
  // Each frame's service times every connection's work (how many frames
  // the session takes depends on how the server's answers fall); the
  // answers are "ping", the fault and "after"; the client hears "hello"
  // twice.
  EXPECT_GE(spans[".network.receive.command"], 1) << r.out;
  EXPECT_GE(spans[".network.recieve.container"], 1) << r.out;
  EXPECT_LE(spans[".network.recieve.container"], spans[".network.receive.command"]) << r.out;
  // So are its streams' data and media, beside the commands.
  EXPECT_EQ(spans[".network.receive.data"], spans[".network.recieve.container"]) << r.out;
  EXPECT_EQ(spans[".network.receive.media"], spans[".network.recieve.container"]) << r.out;
  EXPECT_GE(spans[".as.respondercall"], 3) << r.out;
  EXPECT_GE(spans[".as.avmbridgecallback"], 2) << r.out;
}

// NetStreams over the connection: the server's statuses, data messages
// and the client's callbacks in the order the server sent them (damaged
// ones dropped), the streams' commands as the server heard them, and the
// pictures of the KDV file ffmpeg made (the server sends its tags, again
// from a key frame after the seek) decoded and shown. The server also
// sends the play's media again on the connection's own id, more than the
// command channel may hold: nobody plays it there, and the connection
// stays.
TEST_F(PlayNetConnectionTest, StreamsPlayWhatTheServerSendsAndTellItTheirCommands) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  const fs::path made = bundle / "made.kdv";
  bool pictures = false;
  if (!peer.sorenson.empty()) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 1 "
                            "-c:v " + peer.sorenson + " -g 10 -f " + peer.muxer + " '" + made.string() + "'";
    pictures = std::system(cmd.c_str()) == 0;
  }
  const std::string log = (bundle / "server.log").string();
  rtmp::testing::RtmpPeer server("zeroflood", log, pictures ? made.string() : std::string());
  ASSERT_GT(server.port(), 0);
  put("app/streams.qpv", movie(std::to_string(server.port()), "tq.netcdoc.ServerStreamDoc"));
  const fs::path shots = bundle / "shots";
  testing::CommandRun r =
      testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 600 --video-capture-dir " +
                              shots.string() + " " + (bundle / "app").string() + " app:/streams.qpv",
                          120);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected =
      "trace: connection NetConnection.Connect.Success\n"
      "trace: playing 0 0\n"
      "trace: stream NetStream.Play.Reset status Playing and resetting clip\n"
      "trace: stream NetStream.Play.Start status Started playing clip\n"
      "trace: metadata 320 240\n"
      "trace: text hello clip\n"
      "trace: play status NetStream.Play.Complete\n"
      "trace: stream NetStream.Play.Stop status Stopped playing clip\n"
      "trace: loaded true\n"
      "trace: stream NetStream.Pause.Notify status undefined\n"
      "trace: stream NetStream.Unpause.Notify status undefined\n"
      "trace: stream NetStream.Seek.Notify status Seeking 500\n"
      "trace: stream NetStream.Play.Start status Started playing again\n"
      "trace: second NetStream.Play.StreamNotFound error undefined\n"
      "trace: connection NetConnection.Connect.Closed\n"
      "trace: done\n";
  // The stream tells the pictures' size once, when the first is shown:
  // where that falls among the server's events depends on when its
  // messages arrive.
  std::string traced = r.traced();
  const std::string sized = "trace: stream NetStream.Video.DimensionChange status undefined\n";
  const size_t sizedAt = traced.find(sized);
  if (sizedAt != std::string::npos) traced.erase(sizedAt, sized.size());
  EXPECT_EQ(sizedAt != std::string::npos, pictures) << r.out;
  EXPECT_EQ(traced.find(sized), std::string::npos) << r.out;
  // The seek tells its start as script makes it, while the server's data
  // messages of the first play may still be coming: once, between the
  // start it was made in and the server's answer.
  const std::string seekStart = "trace: stream NetStream.SeekStart.Notify status Start Seeking 500\n";
  const size_t seekStartAt = traced.find(seekStart);
  ASSERT_NE(seekStartAt, std::string::npos) << r.out;
  EXPECT_GT(seekStartAt, traced.find("Started playing clip")) << r.out;
  EXPECT_LT(seekStartAt, traced.find("NetStream.Seek.Notify")) << r.out;
  traced.erase(seekStartAt, seekStart.size());
  EXPECT_EQ(traced.find(seekStart), std::string::npos) << r.out;
  EXPECT_EQ(traced, expected) << r.out;
  std::ifstream in(log);
  const std::string h((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each stream's id from its createStream; its commands on that id.
  EXPECT_NE(h.find("cmd ['createStream', 2.0, None]"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['play', 0.0, None, 'clip'] on 1"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['pause', 0.0, None, True, "), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['pause', 0.0, None, False, "), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['seek', 0.0, None, 500.0] on 1"), std::string::npos) << h;
  EXPECT_NE(h.find("cmd ['play', 0.0, None, 'missing'] on 2"), std::string::npos) << h;
  EXPECT_LT(h.find("'clip'] on 1"), h.find("'missing'] on 2")) << h;
  if (!pictures) return;
  // The pictures, decoded from the server's messages, are ffmpeg's own
  // decode of the file it made (each against the picture nearest its
  // time; BT.601 video range both).
  const std::vector<uint8_t> pixels = ffmpegRgb(made, bundle / "made.rgb");
  const size_t frameBytes = 160 * 120 * 3;
  ASSERT_EQ(pixels.size(), 30 * frameBytes);
  int shown = 0;
  double worst = 99;
  for (const auto& e : fs::directory_iterator(shots)) {
    const std::string name = e.path().filename().string();
    ASSERT_EQ(name.rfind("v1_", 0), 0u) << name;
    const double time = std::stod(name.substr(3));
    const size_t i = std::min<size_t>(29, size_t(std::lround(time * 30 / 1000)));
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng(e.path().string(), w, h, rgba), "");
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    worst = std::min(worst, psnrAgainst(rgba, pixels, i, frameBytes));
    ++shown;
  }
  // Each of the file's times at most once (the pictures after the seek
  // are the same as before it); the last may not have shown by the close.
  EXPECT_GE(shown, 20) << r.out;
  // (Neighbouring pictures of the source differ by far more.)
  EXPECT_GT(worst, 35.0);
}

// A server whose connect reply allows in-buffer seeking: a paused stream
// steps five pictures forward and two back through what the server sent
// once, each step completing with its picture (ffmpeg's decode of that
// time); the server hears "seekRaw" with each target, never "seek"; a
// step further back than anything kept is refused; a seek back inside it
// completes there ("seekRaw" again). The steps and the seek land inside
// the first group of pictures, which the stream's seek-back cache feeds
// to the restarted decoder. The same for a copy of the file cut inside
// its ninth picture (the server sends that picture short).
TEST_F(PlayNetConnectionTest, StepsStayInsideTheBufferOfAServerThatAllowsIt) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "no Sorenson encoder";
  const fs::path made = bundle / "made.kdv";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 1 "
                         "-c:v " + peer.sorenson + " -g 10 -f " + peer.muxer + " '" + made.string() + "'")
                            .c_str()),
            0);
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(made, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The ninth video tag's header, and 20 bytes into its payload.
  size_t cutAt = 0;
  for (size_t p = 13, pictures = 0; p + 11 <= bytes.size() && !cutAt;) {
    if (bytes[p] == 9 && ++pictures == 9) cutAt = p + 11 + 20;
    p += 11 + (size_t(bytes[p + 1]) << 16 | size_t(bytes[p + 2]) << 8 | bytes[p + 3]) + 4;
  }
  ASSERT_GT(cutAt, 0u);
  {
    std::ofstream out(bundle / "cut.kdv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(cutAt));
  }
  // ffmpeg's pictures of the whole file: the cut one's first eight.
  const std::vector<uint8_t> pixels = ffmpegRgb(made, bundle / "made.rgb");
  const size_t frameBytes = 160 * 120 * 3;
  ASSERT_EQ(pixels.size(), 30 * frameBytes);
  for (const char* served : {"made.kdv", "cut.kdv"}) {
    SCOPED_TRACE(served);
    const std::string log = (bundle / (std::string(served) + ".log")).string();
    rtmp::testing::RtmpPeer server("inbuffer", log, (bundle / served).string());
    ASSERT_GT(server.port(), 0);
    put("app/steps.qpv", movie(std::to_string(server.port()), "tq.netcdoc.InBufferStreamDoc"));
    const fs::path shots = bundle / (std::string(served) + ".shots");
    testing::CommandRun r =
        testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 600 --video-capture-dir " +
                                shots.string() + " " + (bundle / "app").string() + " app:/steps.qpv",
                            120);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string t = r.traced();
    // Where the first step starts depends on how far the clock ran before
    // the server's stop arrived: the targets are read from the completions.
    std::vector<long> completed;
    size_t at = 0;
    const std::vector<std::string> order = {"trace: connection NetConnection.Connect.Success\n",
                                            "trace: stream NetStream.Play.Stop status Stopped playing clip\n",
                                            "trace: in buffer true\n",
                                            "trace: stream NetStream.Step.Notify status undefined\n",
                                            "trace: stream NetStream.Step.Complete status Step Complete ",
                                            "trace: stream NetStream.Step.Notify status undefined\n",
                                            "trace: stream NetStream.Step.Complete status Step Complete ",
                                            "trace: refused ",
                                            "trace: stream NetStream.Seek.Notify status undefined\n",
                                            "trace: stream NetStream.Seek.Complete status Seek Complete 34\n",
                                            "trace: done\n"};
    for (const std::string& s : order) {
      const size_t found = t.find(s, at);
      ASSERT_NE(found, std::string::npos) << s << " after " << at << "\n" << t;
      at = found + s.size();
      if (s.find("Step Complete") != std::string::npos) completed.push_back(std::stol(t.substr(at)));
    }
    EXPECT_EQ(t.find("NetStream.Step.Complete", at), std::string::npos) << t;
    ASSERT_EQ(completed.size(), 2u);
    // The clip's pictures are 1000/30 ms apart.
    auto index = [](long ms) { return size_t(std::lround(double(ms) * 30 / 1000)); };
    EXPECT_GE(index(completed[0]), 5u) << t;
    EXPECT_EQ(index(completed[1]) + 2, index(completed[0])) << t;
    EXPECT_NEAR(std::stod(t.substr(t.find("trace: refused ") + 15)), double(completed[1]) / 1000, 1e-9) << t;
    std::ifstream in(log);
    const std::string h((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (long c : completed)
      EXPECT_NE(h.find("cmd ['seekRaw', 0.0, None, " + std::to_string(c) + ".0] on 1"), std::string::npos) << h;
    EXPECT_NE(h.find("cmd ['seekRaw', 0.0, None, 34.0] on 1"), std::string::npos) << h;
    EXPECT_EQ(h.find("cmd ['seek', "), std::string::npos) << h;
    // Each step's picture is ffmpeg's decode of its time.
    for (long c : completed) {
      char name[32];
      std::snprintf(name, sizeof name, "v1_%06ld.png", c);
      const fs::path png = shots / name;
      int w = 0, hgt = 0;
      std::vector<uint8_t> rgba;
      ASSERT_EQ(standin::host::readPng(png.string(), w, hgt, rgba), "") << png;
      ASSERT_EQ(size_t(w) * size_t(hgt) * 3, frameBytes);
      EXPECT_GT(psnrAgainst(rgba, pixels, index(c), frameBytes), 35.0) << c;
    }
    // The seek back to 34 ms showed the first picture after it (the third,
    // at 67 ms), ffmpeg's too.
    int w = 0, hgt = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng((shots / "v1_000067.png").string(), w, hgt, rgba), "");
    EXPECT_GT(psnrAgainst(rgba, pixels, 2, frameBytes), 35.0);
  }
}

// A server that sent two hundred seconds at once (a picture each 200 ms,
// a key frame each second) to a stream with a two-second buffer: a seek
// inside the buffer with more than ninety seconds still held ahead (how
// far the clock ran by then depends on how fast the server sent) tells it
// to stop sending ("stopTransmit", not
// paused, with the time of the last message taken in); a seek ahead to a
// second before the end, leaving less than the buffer time, tells it to
// go on ("startTransmit"), once each. Before the first seek, after the
// server's stop, the buffer length is what the stream still holds.
TEST_F(PlayNetConnectionTest, SeeksInsideABigBufferStopAndRestartTheServersSending) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "no Sorenson encoder";
  std::unique_ptr<rtmp::testing::RtmpPeer> server;
  ASSERT_NO_FATAL_FAILURE(serveLongClip(peer, "inbuffer", "", &server));
  testing::CommandRun r = play("app:/transmit.qpv", 3000);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  size_t at = 0;
  for (const char* s : {"trace: stream NetStream.Play.Stop status Stopped playing clip\n",
                        "trace: stream NetStream.Seek.Notify status undefined\n",
                        "trace: stream NetStream.Seek.Complete status Seek Complete ",
                        "trace: stream NetStream.Seek.Notify status undefined\n",
                        "trace: stream NetStream.Seek.Complete status Seek Complete 199000\n", "trace: done\n"}) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << " after " << at << "\n" << r.out;
    at = found + std::strlen(s);
  }
  // Five seconds after the server's stop the stream still holds what it
  // sent, and says so (it read 0 once the server had stopped).
  const size_t held = t.find("trace: held ");
  ASSERT_NE(held, std::string::npos) << r.out;
  EXPECT_LT(t.find("Stopped playing clip"), held) << r.out;
  EXPECT_GT(std::stod(t.substr(held + 12)), 150.0) << r.out;
  const std::string h = serverLogText();
  // The clip's last picture is at 199.8 s.
  const size_t stop = h.find("cmd ['stopTransmit', 0.0, None, False, 199800.0] on 1");
  const size_t start = h.find("cmd ['startTransmit', 0.0, None, False, 199800.0] on 1");
  ASSERT_NE(stop, std::string::npos) << h;
  ASSERT_NE(start, std::string::npos) << h;
  EXPECT_LT(stop, h.find("cmd ['seekRaw', 0.0, None, 199000.0] on 1")) << h;
  EXPECT_LT(h.find("cmd ['seekRaw', 0.0, None, 199000.0] on 1"), start) << h;
  EXPECT_EQ(h.find("Transmit", h.find('\n', start)), std::string::npos) << h;
  EXPECT_EQ(h.find("cmd ['seek', "), std::string::npos) << h;
}

// The same against a server whose stream goes on after the clip: told to
// stop sending by the seek, it is told to go on once the stream has played
// what it holds down below its buffer time (with no seek in between).
TEST_F(PlayNetConnectionTest, AStoppedServerIsToldToSendAgainAsTheBufferPlaysDown) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "no Sorenson encoder";
  std::unique_ptr<rtmp::testing::RtmpPeer> server;
  ASSERT_NO_FATAL_FAILURE(serveLongClip(peer, "inbufferlive", " live", &server));
  // 200 s of stream time at 60 frames a second, and some.
  testing::CommandRun r = play("app:/transmit.qpv", 13000);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.traced().find("trace: playing on\n"), std::string::npos) << r.out;
  const std::string h = serverLogText();
  const size_t stop = h.find("cmd ['stopTransmit', 0.0, None, False, 199800.0] on 1");
  const size_t start = h.find("cmd ['startTransmit', 0.0, None, False, 199800.0] on 1");
  ASSERT_NE(stop, std::string::npos) << h;
  ASSERT_NE(start, std::string::npos) << h;
  EXPECT_LT(stop, start) << h;
  EXPECT_EQ(h.find("seekRaw", h.find('\n', stop)), std::string::npos) << h;
  EXPECT_EQ(h.find("Transmit", h.find('\n', start)), std::string::npos) << h;
}

TEST_F(PlayNetConnectionTest, RemoteCallsOverHttpAnswerTheirRespondersAndFailWithTheirCodes) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  const std::string log = (bundle / "remoting.log").string();
  netconnection::testing::RemotingPeer server(log);
  ASSERT_GT(server.port(), 0);
  put("app/remote.qpv", movie(std::to_string(server.port()), "tq.netcdoc.RemoteDoc", "tq.netcdoc.RemotePorts"));
  testing::CommandRun r = play("app:/remote.qpv", 600);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string uri = "http://127.0.0.1:" + std::to_string(server.port()) + "/gateway";
  const std::string expected =
      "trace: local connection false null null false\n"
      "trace: stub true false\n"
      "trace: group G:020e6100\n"
      "trace: group G:01000103020e6100 true false\n"
      "trace: group G:027f0501000103250773616c7421baed949b716c49cbf7d8fe79412f1dc104745650a32081ae0be0b967aeb7f3"
      "020e61000b0ae00000ff75300a000001030b0102 03177077\n"
      "trace: group statics 030b0102 130aff0e00000000000000000000000000011f40 2\n"
      "trace: group empty caught 0 ArgumentError: Name can not be empty\n"
      "trace: group octet caught 0 RangeError\n"
      "trace: group address caught 0 ArgumentError: Invalid address\n"
      "trace: idle timeout caught 2006 RangeError: Error #2006: The supplied index is out of bounds.\n"
      "trace: remoting false 0\n"
      "trace: header hello\n"
      "trace: header hello\n"
      "trace: result 3\n"
      "trace: fault Server.Fault error\n"
      "trace: step 1\n"
      // The answer whose result function is Security.allowDomain: run in
      // the movie's sandbox (the application's), not in none (2000).
      "trace: SecurityError: Error #3207: Application-sandbox content cannot access this feature.\n"
      "trace: status NetConnection.Call.Failed error HTTP: Status 500 " + uri + "\n"
      "trace: step 2\n"
      "trace: status NetConnection.Call.Failed error undefined " + uri + "\n"
      "trace: step 3\n"
      "trace: status NetConnection.Call.BadVersion error undefined undefined\n"
      "trace: step 4\n"
      "trace: result first\n"
      "trace: status Client.Data.UnderFlow error undefined undefined\n"
      "trace: step 5\n"
      "trace: status NetConnection.Call.Failed error HTTP: Failed " + uri + "\n"
      "trace: step 6\n"
      "trace: header hello\n"
      "trace: result 11\n"
      "trace: step 7\n"
      "trace: status  status  \n"
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
  // One POST a frame, the header with every request; the overlong name
  // and the call after close were never sent.
  std::ifstream in(log);
  std::stringstream heard;
  heard << in.rdbuf();
  const std::string h = heard.str();
  EXPECT_NE(h.find("POST /gateway application/x-amf version=0 headers=[('Credentials', 0, 'token')] "
                   "bodies=[('svc.add', '/1', [1.0, 2.0]), ('svc.fault', '/2', []), ('svc.log', '/', ['no answer']), "
                   "('svc.add', '/3', [4.0])]\n"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find("headers=[('Credentials', 0, 'token'), ('Extra', 0, None)] bodies=[('svc.add', '/8', [5.0, 6.0])]"),
            std::string::npos)
      << h;
  size_t posts = 0;
  for (size_t at = h.find("POST "); at != std::string::npos; at = h.find("POST ", at + 1)) ++posts;
  EXPECT_EQ(posts, 6u) << h;
  EXPECT_EQ(h.find("mmmm"), std::string::npos);
}


namespace tq {
namespace {

// A remote shared object over RTMP: the errors of getRemote, connect and
// objectEncoding, the server's first change list, two changes in one
// message (one the server overrides: "reject" with the old value), a send
// that comes back to the client, damaged server messages (another
// object's, an event longer than its message, a cut value, a cut header)
// that change nothing; a change the server never answered goes again over
// a new connection after the server drops the first; then close. What the
// server heard is checked too.
TEST_F(PlayNetConnectionTest, RemoteSharedObjectsSyncSendAndShrugOffDamagedMessages) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  // AMF0 objects (messages 19) and AMF3 ones (16, with the leading 0).
  for (const int encoding : {0, 3}) {
    SCOPED_TRACE(encoding);
    const std::string log = (bundle / ("so" + std::to_string(encoding) + ".log")).string();
    rtmp::testing::RtmpPeer server("so", log);
    ASSERT_GT(server.port(), 0);
    put("app/so.qpv", movie(std::to_string(server.port()) + " " + std::to_string(encoding),
                            "tq.netcdoc.SharedDoc"));
    testing::CommandRun r = play("app:/so.qpv", 3000);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string expected =
        "trace: null name caught 2007 TypeError: Error #2007: Parameter name must be non-null.\n"
        "trace: persistence 5 caught 2005 ArgumentError: Error #2005: Parameter 2 is of the "
        "incorrect type. Should be type String or Boolean.\n"
        "trace: no server caught 2134 Error: Error #2134: Cannot create SharedObject.\n"
        // One object per identity; not yet connected: the default encoding.
        "trace: same true 3\n"
        "trace: set encoding caught 1074 ReferenceError: Error #1074: Illegal write to read-only "
        "property objectEncoding on glint.net::SharedObject.\n"
        "trace: idle connect caught 2139 Error: Error #2139: SharedObject could not connect.\n"
        "trace: connection NetConnection.Connect.Success\n"
        // Persistence does not tell objects apart; a local copy asked of
        // one made without is reported.
        "trace: persistent true\n"
        "trace: so status SharedObject.BadPersistence error\n"
        "trace: local copy true\n"
        "trace: so status SharedObject.UriMismatch error\n"
        "trace: mismatch caught 2139 Error: Error #2139: SharedObject could not connect.\n"
        // Connected: the connection's encoding.
        "trace: attached " +
        std::to_string(encoding) +
        "\n"
        // The use answer with the server's copy.
        "trace: sync 1 change seed undefined\n"
        "trace: seed planted\n"
        // Both changes answered in one message; the server kept its value.
        "trace: sync 2 success score undefined\n"
        "trace: sync 2 reject contested mine\n"
        "trace: data 5 theirs\n"
        "trace: greet hi 2\n"
        // The damaged messages changed nothing and raised nothing.
        "trace: so status Test.AfterDamage status\n"
        "trace: after damage 2 undefined undefined undefined 5\n"
        // The server drops the connection before it sees "late"; over a new
        // one the object hears the server's copy and sends "late" again.
        "trace: connection NetConnection.Connect.Closed\n"
        "trace: connection NetConnection.Connect.Success\n"
        "trace: sync 3 change seed planted\n"
        "trace: sync 3 change score 5\n"
        "trace: sync 3 change contested theirs\n"
        "trace: sync 4 success late undefined\n"
        "trace: late 7\n"
        "trace: connection NetConnection.Connect.Closed\n"
        "trace: done\n";
    EXPECT_EQ(r.traced(), expected) << r.out;
    // The server may still be reading the last messages when the run
    // ends: wait (bounded) until it noted the release.
    std::string h;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(log);
      std::stringstream heard;
      heard << in.rdbuf();
      h = heard.str();
      if (h.find("so room event 2 \n") != std::string::npos) break;
      usleep(10000);
    }
    auto hex = [](const std::string& s) {
      std::string out;
      char b[3];
      for (unsigned char ch : s) {
        std::snprintf(b, sizeof b, "%02x", ch);
        out += b;
      }
      return out;
    };
    // use with the parameters, the two tracked changes, no plain one, the
    // sends, the release.
    EXPECT_NE(h.find("so room?p=1 event 1 \n"), std::string::npos) << h;
    EXPECT_NE(h.find("so room event 3 0005" + hex("score")), std::string::npos) << h;
    EXPECT_NE(h.find("so room event 3 0009" + hex("contested")), std::string::npos) << h;
    EXPECT_EQ(h.find(hex("plain")), std::string::npos) << h;
    EXPECT_NE(h.find("so room event 6 " + std::string(encoding == 3 ? "11060b" : "020005") + hex("greet")), std::string::npos) << h;
    // "late" reached the server once, over the second connection.
    const std::string lateChange = "so room event 3 0004" + hex("late");
    const size_t late = h.find(lateChange);
    EXPECT_GT(late, h.find("cmd ['drop'")) << h;
    EXPECT_EQ(h.find(lateChange, late + 1), std::string::npos) << h;
    EXPECT_NE(h.find("so room event 2 \n"), std::string::npos) << h;
    EXPECT_EQ(h.find("so other"), std::string::npos) << h;
  }
}

}  // namespace
}  // namespace tq

// Peer groups through tq-play: GroupDoc processes on this host, serverless,
// finding each other by IP multicast on loopback. Every wait is on an
// event a process prints; the bounds (frames, the 120 s kill) are generous
// and never what a test expects.
class PlayNetGroupTest : public PlayNetConnectionTest {
 protected:
  // An administratively scoped IPv4 group whose port is this process's own.
  static std::string groupAddress() {
    return "239.252.16.8:" + std::to_string(20000 + (::getpid() % 20000));
  }
  void SetUp() override {
    PlayNetConnectionTest::SetUp();
    std::ofstream(bundle / "app" / "tqs.cfg") << "RTMFPSessionKey=00112233445566778899aabbccddeeff\n";
  }
  // Idle frames pass quickly: the bound is some tens of seconds of real
  // time, and every member leaves by itself once it has seen its events.
  // A member's run: started at once, read until it traced "done" (or for
  // 120 s of wall time), ended (SIGKILL) only when the test lets it go, so
  // that a member that is done keeps answering the others meanwhile.
  struct Member {
    pid_t pid = -1;
    int fd = -1;
    testing::CommandRun run;
    ~Member() { end(); }
    void end() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
      }
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    // status is 0 once "done" was traced, else 1.
    void waitDone() { run.status = waitFor("trace: done\n") ? 0 : 1; }
    // Reads the member's output until it holds `text` (true) or the
    // member ends or 120 s of wall time pass (false).
    bool waitFor(const std::string& text) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      char buffer[4096];
      while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
        if (run.out.find(text) != std::string::npos) return true;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        run.out.append(buffer, size_t(n));
      }
      return false;
    }
  };
  void start(Member& m, const std::string& file, const std::string& line,
             const char* documentClass = "tq.netcdoc.GroupDoc") {
    put("app/" + file, movie(line, documentClass));
    const std::string command = std::string(TQ_PLAY_PATH) + " --headless --frames 400000000 " +
                                (bundle / "app").string() + " 'app:/" + file + "'";
    int out[2];
    if (::pipe(out) != 0) return;
    m.pid = ::fork();
    if (m.pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    m.fd = out[0];
  }
  testing::CommandRun member(const std::string& file, const std::string& line) {
    Member m;
    start(m, file, line);
    m.waitDone();
    return m.run;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// Two processes join one group: each hears the connection succeed and the
// join named on its NetGroup, meets the other as a neighbour, the poster's
// posting reaches the listener with the id post answered, the listener's
// answer to all neighbours comes back routed (not local), the poster's
// close is heard on its connection, and its leaving is the listener's
// neighbour disconnect.
TEST_F(PlayNetGroupTest, TwoProcessesJoinOneGroupAndExchangeAPosting) {
  const std::string name = "tq-group-" + std::to_string(::getpid());
  Member posterRun, listenerRun;
  start(listenerRun, "listener.qpv", "listener " + name + " " + groupAddress());
  start(posterRun, "poster.qpv", "poster " + name + " " + groupAddress());
  posterRun.waitDone();
  listenerRun.waitDone();
  const testing::CommandRun poster = posterRun.run, listener = listenerRun.run;
  if (!poster.has("NetGroup.Neighbor.Connect") && !listener.has("NetGroup.Neighbor.Connect"))
    GTEST_SKIP() << "the two members never met (no IP multicast on loopback here?)\n" << poster.out << listener.out;
  for (const testing::CommandRun* r : {&poster, &listener}) {
    const std::string t = r->traced();
    EXPECT_EQ(r->status, 0) << r->out;
    EXPECT_NE(t.find("trace: null connection caught 2007 TypeError: Error #2007: Parameter connection must be non-null.\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("trace: unconnected caught 2126 ArgumentError: Error #2126: NetConnection object must be connected.\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("trace: nc NetConnection.Connect.Success status\n"), std::string::npos) << t;
    EXPECT_NE(t.find("trace: nc NetGroup.Connect.Success status true\n"), std::string::npos) << t;
    EXPECT_NE(t.find("trace: group NetGroup.Neighbor.Connect 64 1 "), std::string::npos) << t;
  }
  const std::string p = poster.traced(), l = listener.traced();
  // Each names the other by the id its connection shows as nearID.
  auto nearId = [](const std::string& t) {
    const size_t at = t.find("trace: near ");
    return at == std::string::npos ? std::string() : t.substr(at + 12, 64);
  };
  ASSERT_EQ(nearId(p).size(), 64u) << p;
  EXPECT_NE(l.find("trace: group NetGroup.Neighbor.Connect 64 1 " + nearId(p) + "\ntrace: again true true\n"),
            std::string::npos) << l;
  EXPECT_NE(p.find("trace: group NetGroup.Neighbor.Connect 64 1 " + nearId(l) + "\n"), std::string::npos) << p;
  const size_t postedAt = p.find("trace: posted ");
  ASSERT_NE(postedAt, std::string::npos) << p;
  const std::string id = p.substr(postedAt + 14, p.find('\n', postedAt) - postedAt - 14);
  EXPECT_EQ(id.size(), 64u) << p;
  EXPECT_NE(l.find("trace: group NetGroup.Posting.Notify hello " + id + "\n"), std::string::npos) << l;
  // A send without a mode is refused there and then.
  EXPECT_NE(l.find("trace: answered sent error exact\n"), std::string::npos) << l;
  EXPECT_NE(p.find("trace: group NetGroup.SendTo.Notify ack false\n"), std::string::npos) << p;
  EXPECT_NE(p.find("trace: nc NetGroup.Connect.Closed status true\ntrace: nc NetConnection.Connect.Closed status\n"),
            std::string::npos) << p;
  EXPECT_NE(l.find("trace: group NetGroup.Neighbor.Disconnect 64 0 " + nearId(p) + "\n"), std::string::npos) << l;
  EXPECT_EQ(count(l, "NetGroup.Posting.Notify"), 1u) << l;
}

// The same two members through a server instead of IP multicast: both
// connect to the rendezvous host, the listener's group is joined first and
// the poster's names the listener's peer id as its bootstrap peer; the
// server's redirect brings the poster to it, they become neighbours and
// the posting and the answer pass as over multicast.
TEST_F(PlayNetGroupTest, TwoProcessesMeetThroughTheServerByABootstrapPeer) {
  const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  rtmfp::RendezvousHost server(kKey);
  ASSERT_TRUE(server.start());
  const std::string name = "tq-group-boot-" + std::to_string(::getpid());
  Member listenerRun, posterRun;
  start(listenerRun, "listener.qpv", "listener " + name + " " + server.uri());
  auto serverLog = [&] {
    std::string log = "server:\n";
    for (const std::string& line : server.log()) log += line + "\n";
    return log;
  };
  ASSERT_TRUE(listenerRun.waitFor("trace: nc NetGroup.Connect.Success status true\n"))
      << listenerRun.run.out << serverLog();
  const std::string l0 = listenerRun.run.traced();
  const size_t nearAt = l0.find("trace: near ");
  ASSERT_NE(nearAt, std::string::npos) << l0;
  const std::string listenerId = l0.substr(nearAt + 12, 64);
  start(posterRun, "poster.qpv", "poster " + name + " " + server.uri() + " 1 " + listenerId);
  ASSERT_TRUE(posterRun.waitFor("NetGroup.Neighbor.Connect")) << posterRun.run.out << serverLog();
  posterRun.waitDone();
  listenerRun.waitDone();
  const std::string p = posterRun.run.traced(), l = listenerRun.run.traced();
  EXPECT_EQ(posterRun.run.status, 0) << p;
  EXPECT_EQ(listenerRun.run.status, 0) << l;
  for (const std::string* t : {&p, &l}) {
    EXPECT_NE(t->find("trace: nc NetConnection.Connect.Success status\n"), std::string::npos) << *t;
    EXPECT_NE(t->find("trace: nc NetGroup.Connect.Success status true\n"), std::string::npos) << *t;
  }
  EXPECT_NE(p.find("trace: group NetGroup.Neighbor.Connect 64 1 " + listenerId + "\n"), std::string::npos) << p;
  const size_t postedAt = p.find("trace: posted ");
  ASSERT_NE(postedAt, std::string::npos) << p;
  const std::string id = p.substr(postedAt + 14, 64);
  EXPECT_EQ(count(l, "trace: group NetGroup.Posting.Notify hello " + id + "\n"), 1u) << l;
  EXPECT_NE(p.find("trace: group NetGroup.SendTo.Notify ack false\n"), std::string::npos) << p;
  EXPECT_NE(l.find("trace: group NetGroup.Neighbor.Disconnect 64 0 "), std::string::npos) << l;
  // The server heard both members connect and sent the poster on to the
  // listener by its id.
  size_t connects = 0, redirects = 0;
  for (const std::string& line : server.log()) {
    connects += line.rfind("cmd connect", 0) == 0;
    redirects += line == "redirect " + listenerId;
  }
  EXPECT_EQ(connects, 2u) << serverLog();
  EXPECT_GE(redirects, 1u) << serverLog();
}

// Three processes: the poster posts once both others are its neighbours;
// each listener hears the posting once, with the id post returned, and
// answers all its neighbours; the poster closes after both answers came
// back, and both listeners hear it go.
TEST_F(PlayNetGroupTest, ThreeProcessesShareOnePosting) {
  const std::string name = "tq-group3-" + std::to_string(::getpid());
  Member posterRun, firstRun, secondRun;
  start(firstRun, "first.qpv", "listener " + name + " " + groupAddress());
  start(secondRun, "second.qpv", "listener " + name + " " + groupAddress());
  start(posterRun, "poster.qpv", "poster " + name + " " + groupAddress() + " 2");
  posterRun.waitDone();
  firstRun.waitDone();
  secondRun.waitDone();
  const std::string p = posterRun.run.traced();
  if (p.find("NetGroup.Neighbor.Connect") == std::string::npos)
    GTEST_SKIP() << "the members never met (no IP multicast on loopback here?)\n" << p;
  const size_t postedAt = p.find("trace: posted ");
  ASSERT_NE(postedAt, std::string::npos) << p;
  const std::string id = p.substr(postedAt + 14, 64);
  EXPECT_NE(p.find("trace: group NetGroup.Neighbor.Connect 64 2 "), std::string::npos) << p;
  EXPECT_EQ(count(p, "trace: group NetGroup.SendTo.Notify ack false\n"), 2u) << p;
  EXPECT_NE(p.find("trace: nc NetGroup.Connect.Closed status true\n"), std::string::npos) << p;
  for (const Member* m : {&firstRun, &secondRun}) {
    const std::string l = m->run.traced();
    EXPECT_EQ(m->run.status, 0) << l;
    EXPECT_EQ(count(l, "trace: group NetGroup.Posting.Notify hello " + id + "\n"), 1u) << l;
    EXPECT_NE(l.find("trace: answered sent "), std::string::npos) << l;
    EXPECT_NE(l.find("trace: group NetGroup.Neighbor.Disconnect 64 "), std::string::npos) << l;
  }
  EXPECT_EQ(posterRun.run.status, 0) << p;
}

// Routed messages between three processes: the router sends to the
// nearest member of its own address (taken locally), of each neighbour's
// address (that member alone hears it, from the router, not locally), of
// an address nobody owns while each member takes only its own ("no
// route") and of a damaged address ("error"); each owner routes "back" to
// the sender's address, and both answers reach the router.
TEST_F(PlayNetGroupTest, ThreeProcessesRouteToTheNearestMember) {
  const std::string name = "tq-route-" + std::to_string(::getpid());
  Member routerRun, firstRun, secondRun;
  start(firstRun, "first.qpv", "owner " + name + " " + groupAddress());
  start(secondRun, "second.qpv", "owner " + name + " " + groupAddress());
  start(routerRun, "router.qpv", "router " + name + " " + groupAddress() + " 2");
  routerRun.waitDone();
  firstRun.waitDone();
  secondRun.waitDone();
  const std::string r = routerRun.run.traced();
  if (r.find("NetGroup.Neighbor.Connect") == std::string::npos)
    GTEST_SKIP() << "the members never met (no IP multicast on loopback here?)\n" << r;
  EXPECT_EQ(routerRun.run.status, 0) << r;
  const size_t routeAt = r.find("trace: route ");
  ASSERT_NE(routeAt, std::string::npos) << r;
  // "route OWN FIRST SECOND", each 64 hexadecimal digits.
  const std::string line = r.substr(routeAt + 13, r.find('\n', routeAt) - routeAt - 13);
  ASSERT_EQ(line.size(), 64u * 3 + 2) << r;
  const std::string own = line.substr(0, 64), first = line.substr(65, 64), second = line.substr(130, 64);
  EXPECT_NE(first, second);
  EXPECT_NE(r.find("trace: routed sent sent sent no route error\n"), std::string::npos) << r;
  EXPECT_NE(r.find("trace: routed-in self true " + own + "\n"), std::string::npos) << r;
  EXPECT_EQ(count(r, "trace: routed-in back false "), 2u) << r;
  EXPECT_EQ(count(r, "trace: routed-in x "), 0u) << r;
  EXPECT_NE(r.find("trace: nc NetGroup.Connect.Closed status true\ntrace: nc NetConnection.Connect.Closed status\n"),
            std::string::npos) << r;
  std::vector<std::string> owners;
  for (const Member* m : {&firstRun, &secondRun}) {
    const std::string t = m->run.traced();
    EXPECT_EQ(m->run.status, 0) << t;
    const size_t ownAt = t.find("trace: own ");
    ASSERT_NE(ownAt, std::string::npos) << t;
    const std::string address = t.substr(ownAt + 11, 64);
    owners.push_back(address);
    const std::string expected = address == first ? "to-first" : "to-second";
    EXPECT_EQ(count(t, "trace: routed-in "), 1u) << t;
    EXPECT_NE(t.find("trace: routed-in " + expected + " false " + own + "\ntrace: answered sent\n"), std::string::npos)
        << t;
    EXPECT_NE(t.find("trace: group NetGroup.Neighbor.Disconnect 64 "), std::string::npos) << t;
  }
  // The two addresses the router sent to are the two owners' own.
  std::sort(owners.begin(), owners.end());
  std::vector<std::string> sent = {first, second};
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(owners, sent);
}

// In "nearest" mode an address nobody owns goes to the member nearest to
// it: once its neighbour's mode has narrowed its coverage, the router's
// send one step from its own address stays with it, and one step from the
// owner's goes to the owner, which answers.
TEST_F(PlayNetGroupTest, TwoProcessesRouteAnUnownedAddressToTheNearestMember) {
  const std::string name = "tq-nearby-" + std::to_string(::getpid());
  Member routerRun, ownerRun;
  start(ownerRun, "owner.qpv", "nearowner " + name + " " + groupAddress());
  start(routerRun, "router.qpv", "nearrouter " + name + " " + groupAddress() + " 1");
  routerRun.waitDone();
  ownerRun.waitDone();
  const std::string r = routerRun.run.traced(), o = ownerRun.run.traced();
  if (r.find("NetGroup.Neighbor.Connect") == std::string::npos)
    GTEST_SKIP() << "the members never met (no IP multicast on loopback here?)\n" << r;
  EXPECT_EQ(routerRun.run.status, 0) << r;
  EXPECT_EQ(ownerRun.run.status, 0) << o;
  const size_t routeAt = r.find("trace: route ");
  ASSERT_NE(routeAt, std::string::npos) << r;
  const std::string own = r.substr(routeAt + 13, 64);
  EXPECT_NE(r.find("trace: routed sent sent\n"), std::string::npos) << r;
  EXPECT_NE(r.find("trace: routed-in to-near-self true " + own + "\n"), std::string::npos) << r;
  EXPECT_NE(r.find("trace: routed-in back false "), std::string::npos) << r;
  EXPECT_EQ(count(o, "trace: routed-in "), 1u) << o;
  EXPECT_NE(o.find("trace: routed-in to-near-first false " + own + "\ntrace: answered sent\n"), std::string::npos)
      << o;
}

// Objects 0-99 replicate from the holder to two fetchers: each fetcher's
// hundred results come once each with the holder's object for that index,
// the holder hears requests only for indices it has, and both fetchers
// leave when they have them all.
TEST_F(PlayNetGroupTest, ThreeProcessesReplicateAHundredObjects) {
  const std::string name = "tq-objects-" + std::to_string(::getpid());
  Member holderRun, firstRun, secondRun;
  start(holderRun, "holder.qpv", "holder " + name + " " + groupAddress());
  start(firstRun, "first.qpv", "fetcher " + name + " " + groupAddress());
  start(secondRun, "second.qpv", "fetcher " + name + " " + groupAddress());
  firstRun.waitDone();
  secondRun.waitDone();
  holderRun.waitDone();
  const std::string h = holderRun.run.traced();
  if (h.find("NetGroup.Neighbor.Connect") == std::string::npos)
    GTEST_SKIP() << "the members never met (no IP multicast on loopback here?)\n" << h;
  EXPECT_EQ(h.find("trace: have caught"), std::string::npos) << h;
  EXPECT_EQ(h.find("trace: write caught"), std::string::npos) << h;
  EXPECT_GE(count(h, "trace: request "), 100u) << h;
  for (size_t at = h.find("trace: request "); at != std::string::npos; at = h.find("trace: request ", at + 1)) {
    const int index = std::atoi(h.c_str() + at + 15);
    EXPECT_TRUE(index >= 0 && index <= 99) << h.substr(at, 40);
  }
  for (const Member* m : {&firstRun, &secondRun}) {
    const std::string t = m->run.traced();
    EXPECT_EQ(m->run.status, 0) << t;
    EXPECT_EQ(t.find("trace: want caught"), std::string::npos) << t;
    EXPECT_EQ(count(t, "trace: fetched "), 100u) << t;
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(count(t, "trace: fetched " + std::to_string(i) + " object " + std::to_string(i) + "\n"), 1u)
          << i << "\n" << t;
    EXPECT_NE(t.find("trace: nc NetGroup.Connect.Closed status true\ntrace: nc NetConnection.Connect.Closed status\n"),
              std::string::npos) << t;
  }
}

// Damaged specifiers through the driver: each join fails on the connection
// at level "error" (the failure names the NetGroup), and the group answers
// its empty values without a fault: no posting id, no neighbours, rates of
// zero.
TEST_F(PlayNetGroupTest, HostileSpecifiersFailTheirJoin) {
  const std::string zeros =
      "postingSendDataBytesPerSecond=0 postingSendControlBytesPerSecond=0 postingReceiveDataBytesPerSecond=0 "
      "postingReceiveControlBytesPerSecond=0 routingSendBytesPerSecond=0 routingReceiveBytesPerSecond=0 "
      "objectReplicationSendBytesPerSecond=0 objectReplicationReceiveBytesPerSecond=0";
  const std::vector<std::string> specifiers = {
      "G:010",             // odd digits
      "G:01zz",            // not hexadecimal
      "G:0f01",            // an option longer than what follows
      "X:0100",            // not a group specifier
      "G:" + std::string(99999, '1'),  // long, and odd
  };
  for (size_t i = 0; i < specifiers.size(); ++i) {
    SCOPED_TRACE(specifiers[i].substr(0, 16));
    testing::CommandRun r = member("raw" + std::to_string(i) + ".qpv", "raw " + specifiers[i]);
    const std::string t = r.traced();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(t.find("trace: nc NetGroup.Connect.Failed error true\n"), std::string::npos) << t;
    EXPECT_NE(t.find("trace: failed group null 0 " + zeros + "\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("NetGroup.Connect.Success"), std::string::npos) << t;
    // The script half's range checks: 2^53 is the last index, a start
    // after the end is the group's to judge.
    const std::string outOfBounds = " caught 2006 RangeError: Error #2006: The supplied index is out of bounds.\n";
    EXPECT_EQ(t.find("trace: have 0 2^53 caught"), std::string::npos) << t;
    EXPECT_NE(t.find("trace: have -1 5" + outOfBounds), std::string::npos) << t;
    EXPECT_NE(t.find("trace: want 0 2^53+2" + outOfBounds), std::string::npos) << t;
    EXPECT_EQ(t.find("trace: want 10 5 caught"), std::string::npos) << t;
    EXPECT_NE(t.find("trace: info 1 8.5 error null null\n"), std::string::npos) << t;
    EXPECT_NE(t.find("trace: nc NetGroup.Connect.Closed status true\ntrace: closed null\n"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A direct peer stream between two tq-play processes that meet through the
// rendezvous server: the publisher publishes to direct connections; the
// player plays the name from the publisher's peer id (the server's
// redirect brings it there). The publisher hears the peer, is asked about
// it, pairs it and hears its play; every data message reaches the player
// once and in order; a malformed peer id fails its stream at once; the
// player's close leaves the publisher without subscribers, the publisher
// then closes and the player hears its peer go. A publisher that refuses
// the peer sends it the play failure instead.
TEST_F(PlayNetGroupTest, TwoProcessesPlayADirectPeerStream) {
  const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    rtmfp::RendezvousHost server(kKey);
    ASSERT_TRUE(server.start());
    auto serverLog = [&] {
      std::string log = "server:\n";
      for (const std::string& line : server.log()) log += line + "\n";
      return log;
    };
    Member publisherRun, playerRun;
    start(publisherRun, "publisher.qpv", "publisher " + server.uri() + " cam 300" + (refuse ? " refuse" : ""),
          "tq.netcdoc.DirectDoc");
    ASSERT_TRUE(publisherRun.waitFor("trace: ns NetStream.Publish.Start /cam is now published.\n"))
        << publisherRun.run.out << serverLog();
    // (The id is traced before the publish is answered.)
    const std::string p0 = publisherRun.run.traced();
    ASSERT_NE(p0.find("trace: near "), std::string::npos) << p0;
    const std::string publisherId = p0.substr(p0.find("trace: near ") + 12, 64);
    ASSERT_EQ(publisherId.size(), 64u) << p0;
    start(playerRun, "player.qpv", "player " + server.uri() + " " + publisherId + " cam", "tq.netcdoc.DirectDoc");
    if (refuse) {
      ASSERT_TRUE(playerRun.waitFor("trace: ns NetStream.Play.Failed")) << playerRun.run.out << publisherRun.run.out
                                                                        << serverLog();
      const std::string l = playerRun.run.traced();
      EXPECT_EQ(l.find("onData"), std::string::npos) << l;
      EXPECT_EQ(l.find("trace: end"), std::string::npos) << l;
      EXPECT_TRUE(publisherRun.waitFor("trace: asked 64 false\n")) << publisherRun.run.out;
      EXPECT_EQ(publisherRun.run.traced().find("trace: playing"), std::string::npos) << publisherRun.run.out;
      continue;
    }
    playerRun.waitDone();
    publisherRun.waitDone();
    const std::string p = publisherRun.run.traced(), l = playerRun.run.traced();
    EXPECT_EQ(publisherRun.run.status, 0) << publisherRun.run.out << serverLog();
    EXPECT_EQ(playerRun.run.status, 0) << playerRun.run.out << serverLog();
    // The publisher: the peer's stream made and named on the connection
    // (the peer's play, taken in the same frame, may have paired it
    // before the event); asked, paired, played; unpaired again after the
    // player's close.
    EXPECT_NE(p.find("trace: nc NetStream.Connect.Success status peer\ntrace: peer stream 64 "), std::string::npos)
        << p;
    EXPECT_NE(p.find("trace: asked 64 true\n"), std::string::npos) << p;
    EXPECT_NE(p.find("trace: ns NetStream.Play.Reset Playing and resetting /cam\n"
                     "trace: ns NetStream.Play.Start Started playing /cam\ntrace: playing 1 0\n"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("trace: left 1\n"), std::string::npos) << p;
    // The player: its stream names its peer, reaches it and plays every
    // message in order; the malformed id fails at once.
    EXPECT_NE(l.find("trace: far true\n"), std::string::npos) << l;
    EXPECT_NE(l.find("trace: nc NetStream.Connect.Failed error bad\n"), std::string::npos) << l;
    EXPECT_NE(l.find("trace: nc NetStream.Connect.Success status main\n"), std::string::npos) << l;
    EXPECT_NE(l.find("trace: ns NetStream.Play.Reset Playing and resetting /cam\n"
                     "trace: ns NetStream.Play.Start Started playing /cam\n"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("trace: end 300 300\n"), std::string::npos) << l;
    EXPECT_EQ(l.find("out of order"), std::string::npos) << l;
    // The publisher's close: its peer goes.
    EXPECT_NE(l.find("trace: nc NetStream.Connect.Closed status main\ntrace: done\n"), std::string::npos) << l;
    // The player reached the publisher through the server's redirect.
    size_t redirects = 0;
    for (const std::string& line : server.log()) redirects += line == "redirect " + publisherId;
    EXPECT_GE(redirects, 1u) << serverLog();
  }
}

}  // namespace
}  // namespace tq
