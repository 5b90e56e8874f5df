// tq-play with a remote debugger: a Python peer (testdata/debugger_peer.py,
// its own framing written from the message table) listens, the player
// connects through --debug=127.0.0.1:PORT when the movie's debugger tag
// allows it, announces itself, answers requests, hands the trace lines
// over and waits for each frame's acknowledgement; a damaged stream or a
// debugger that leaves ends the session and the movie plays on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "vm/exec/pc/record.h"

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace netdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace systemdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

// tq-play's debugger stop lines in order: 's' set, 'c' cleared.
std::string stopLines(const std::string& out) {
  std::string stops;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("debugger stop: ", 0) == 0) stops += l == "debugger stop: set" ? 's' : l == "debugger stop: cleared" ? 'c' : '?';
  return stops;
}
std::string pairedStops(size_t n) {
  std::string pairs;
  for (size_t i = 0; i < n; ++i) pairs += "sc";
  return pairs;
}

namespace fs = std::filesystem;
using moviewriter::MovieWriter;

// The debugger tag with the movie's password digest.
void debuggerTag(MovieWriter& w) {
  moviewriter::TagBody b;
  b.u16(0);
  const char password[] = "$1$digest";
  b.bytes(std::vector<uint8_t>(password, password + sizeof password));
  w.tag(64, b);
}

// A script-2 movie of `frames` frames whose first places the clip "b"
// (character 2, exported as "sym": a sprite holding the red square 1),
// headed by the debugger tag when tagFirst and a white background when
// background; the caller shows its frames.
MovieWriter clipMovie(uint16_t frames, bool tagFirst, bool background = false) {
  MovieWriter sprite(8);
  MovieWriter::Placement square;
  square.depth = 1;
  square.character = 1;
  sprite.placeObject2(square).showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, frames);
  if (tagFirst) debuggerTag(w);
  if (background) w.backgroundColor(0xffffff);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  w.defineSprite(2, sprite);
  w.exportAssets({{2, "sym"}});
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  w.placeObject2(b);
  return w;
}

// The events movie (its constructor traces) with the debugger tag first.
std::vector<uint8_t> debuggableMovie(bool withTag) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 4).fileAttributes(8);
  if (withTag) debuggerTag(w);
  w.doScriptBlock(0, "", testing::recordStubOf(eventsdoc::gen::kRecord));
  w.symbolClass({{0, "tq.eventsdoc.Doc"}});
  w.showFrame().showFrame().showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line of the first statement of a body in the events movie's source
// (the line after its definition's first line), 0 when it is not there.
int bodyLine(const std::string& function) {
  std::ifstream in(TQ_EVENTSDOC_BODY);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.rfind("void " + function + "(", 0) == 0) return n + 1;
  }
  return 0;
}

// Little-endian words and texts of a payload in hex.
uint32_t wordAt(const std::string& hex, size_t byte) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(hex.substr((byte + size_t(i)) * 2, 2), nullptr, 16));
  return v;
}
std::string textAt(const std::string& hex, size_t byte) {
  std::string s;
  for (size_t at = byte * 2; at + 2 <= hex.size(); at += 2) {
    char c = char(std::stoul(hex.substr(at, 2), nullptr, 16));
    if (!c) break;
    s += c;
  }
  return s;
}
std::string hexWord(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24);
  return buf;
}

struct Received {
  int type = -1;
  std::string payload, line;  // payload in hex
  bool hasText(const std::string& t) const { return line.find("\"" + t + "\"") != std::string::npos; }
};

class PlayDebuggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tq-play-debugger-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    undebugged = playUndebugged();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the peer in the mode and tq-play against it; the peer's log is
  // whole once it has exited, which it does when the player closes.
  // The console's trace lines of the movie played without a debugger.
  std::string playUndebugged(int frames = 8) {
    writeMovie(true);
    const std::string play = "'" + std::string(TQ_PLAY_PATH) + "' --headless --frames " + std::to_string(frames) +
                             " '" + (dir / "app").string() + "' 'app:/m.qpv' > '" + (dir / "out.txt").string() +
                             "' 2>&1";
    std::system(play.c_str());
    testing::CommandRun r;
    r.out = slurp(dir / "out.txt");
    return r.traced();
  }
  void writeMovie(bool withTag) {
    const auto bytes = movie.empty() ? debuggableMovie(withTag) : movie;
    std::ofstream(dir / "app/m.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Serves the app folder over HTTP on loopback; the movie's URL becomes
  // the served one. Null when the server did not start.
  std::unique_ptr<testing::PeerProcess> serveOverHttp() {
    const fs::path script = dir / "served.py";
    std::ofstream(script) << "import http.server, socket, socketserver, sys, threading, os\nFOLDER = sys.argv[1]\n"
                          << testing::kPythonPeerServing
                          << "s = S((\"127.0.0.1\", 0), H)\n"
                             "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
                             "print(s.server_address[1], flush=True)\n"
                             "sys.stdin.read()\n";
    auto server =
        std::make_unique<testing::PeerProcess>("python3 '" + script.string() + "' '" + (dir / "app").string() + "'");
    const std::vector<int> got = server->ports(1);
    if (got.empty()) {
      server->stop();
      return nullptr;
    }
    url = "http://127.0.0.1:" + std::to_string(got[0]) + "/m.qpv";
    return server;
  }

  std::vector<Received> run(const std::string& mode, bool withTag, int frames = 8, const std::string& extra = "") {
    writeMovie(withTag);
    const fs::path portFile = dir / "port", log = dir / "log.jsonl";
    fs::remove(portFile);
    fs::remove(log);
    std::vector<std::string> args = {"python3", TQ_DEBUGGER_PEER_PY, portFile.string(), log.string(), mode};
    if (playerListensOn > 0) args.push_back(std::to_string(playerListensOn));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t peer = ::fork();
    if (peer < 0) return {};
    if (peer == 0) {
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    int peerStatus = 0;
    bool ended = false;
    while (!fs::exists(portFile)) {
      if (::waitpid(peer, &peerStatus, WNOHANG) == peer) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string port = slurp(portFile);
    EXPECT_FALSE(port.empty());
    const std::string limit = killAfter > 0 ? "timeout -s KILL " + std::to_string(killAfter) + " " : "";
    const std::string play = limit + wrapper + "'" + std::string(TQ_PLAY_PATH) + "' --headless --frames " +
                             std::to_string(frames) + " --debug=" + debugTarget + port + " " + extra + " '" + (dir / "app").string() +
                             "' '" + url + "' > '" +
                             (dir / "out.txt").string() + "' 2>&1";
    const int raw = std::system(play.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = slurp(dir / "out.txt");
    if (!ended) {
      // Without the tag the player never connects: the peer is ended here.
      if (!withTag || peerMayStayAlone) ::kill(peer, SIGTERM);
      ::waitpid(peer, &peerStatus, 0);
    }
    std::vector<Received> received;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      Received r;
      r.line = line;
      r.type = std::atoi(line.c_str() + line.find("\"type\": ") + 8);
      const size_t at = line.find("\"payload\": \"") + 12;
      r.payload = line.substr(at, line.find('"', at) - at);
      received.push_back(r);
    }
    return received;
  }

  static std::vector<int> types(const std::vector<Received>& rs) {
    std::vector<int> out;
    for (const Received& r : rs) out.push_back(r.type);
    return out;
  }
  // The halt before the movie's scripts run, which the peer asks about
  // (35) and continues at once: the answer (40) to that question.
  static const Received* firstHaltReason(const std::vector<Received>& rs) {
    const Received* halted = first(rs, 17);
    return halted ? first(rs, 40, size_t(halted - rs.data()) + 1) : nullptr;
  }
  // The messages after that answer.
  static std::vector<Received> afterFirstHalt(const std::vector<Received>& rs) {
    const Received* why = firstHaltReason(rs);
    return why ? std::vector<Received>(rs.begin() + (why - rs.data()) + 1, rs.end()) : std::vector<Received>{};
  }
  static const Received* first(const std::vector<Received>& rs, int type, size_t from = 0) {
    for (size_t i = from; i < rs.size(); ++i)
      if (rs[i].type == type) return &rs[i];
    return nullptr;
  }

  fs::path dir;
  std::vector<uint8_t> movie;  // empty: the events movie
  std::string url = "app:/m.qpv";
  int killAfter = 0;  // seconds: a player still running then is killed (status 137)
  std::string wrapper;  // runs the player (a measuring program and its options)
  // --debug=<debugTarget><port>: the peer's port, or the player's own when
  // it listens (playerListensOn: the peer then connects to it).
  std::string debugTarget = "127.0.0.1:";
  int playerListensOn = 0;
  // The player may never reach the peer: it is ended after the run.
  bool peerMayStayAlone = false;
  std::string undebugged;
  testing::CommandRun result;
};

TEST_F(PlayDebuggerTest, ASessionAnnouncesAnswersTracesAndEndsOnExit) {
  auto rs = run("good", true);
  ASSERT_EQ(result.status, 0) << result.out;
  ASSERT_GE(rs.size(), 6u) << result.out;
  // The announcement: the sender, the version (14, ids of 8 bytes), the
  // movie and its password, the end of the scripts.
  const std::vector<int> all = types(rs);
  const std::vector<int> head(all.begin(), all.begin() + 6);
  EXPECT_EQ(head, (std::vector<int>{62, 26, 12, 12, 19, 15})) << result.out;
  EXPECT_EQ(rs[1].payload, "0e00000008");
  EXPECT_TRUE(rs[2].hasText("movie"));
  EXPECT_TRUE(rs[2].line.find("m.qpv") != std::string::npos) << rs[2].line;
  EXPECT_TRUE(rs[3].hasText("password") && rs[3].hasText("$1$digest")) << rs[3].line;
  // Answers, in the order asked (options in any case, squelch, the halt
  // reason, the sessions, a breakpoint no movie holds).
  const Received* option = first(rs, 32);
  ASSERT_TRUE(option);
  EXPECT_TRUE(option->hasText("BREAK_ON_FAULT") && option->hasText("true")) << option->line;
  const Received* option2 = first(rs, 32, size_t(option - rs.data()) + 1);
  ASSERT_TRUE(option2);
  EXPECT_TRUE(option2->hasText("Wide_Line_Player") && option2->hasText("true")) << option2->line;
  const Received* squelch = first(rs, 29);
  ASSERT_TRUE(squelch);
  EXPECT_EQ(squelch->payload, "00000000");
  // The reason asked before the player halted (or, read late, at that
  // halt); the halt before the movie's first script has reason 7 (scripts
  // announced) and comes before any trace line.
  const Received* reason = first(rs, 40);
  ASSERT_TRUE(reason);
  EXPECT_TRUE(reason->payload == "0000ffff00000000ffffffffffffffff" || reason->payload.substr(0, 4) == "0700")
      << reason->line;
  const Received* halted = first(rs, 17);
  ASSERT_TRUE(halted) << result.out;
  EXPECT_TRUE(first(rs, 16) && first(rs, 16) < halted);
  EXPECT_TRUE(!first(rs, 5) || first(rs, 5) > halted);
  const Received* why = firstHaltReason(rs);
  ASSERT_TRUE(why) << result.out;
  EXPECT_EQ(why->payload.substr(0, 4), "0700") << why->line;
  // That halt is at the first line of the method being entered, in one of
  // the announced scripts (the movie's body file), and frame 0 is there.
  const uint32_t entry = wordAt(first(rs, 16)->payload, 0);
  std::string entryFile;
  for (const Received& r : rs)
    if (r.type == 14 && wordAt(r.payload, 0) == (entry & 0xFFFF)) entryFile = textAt(r.payload, 8);
  EXPECT_EQ(entryFile, "eventsdoc/Doc.cpp") << hexWord(entry);
  EXPECT_GT(entry >> 16, 0u);
  const Received* entryStack = first(rs, 27);
  ASSERT_TRUE(entryStack && entryStack < halted);
  EXPECT_EQ(wordAt(entryStack->payload, 0), entry);
  EXPECT_EQ(wordAt(entryStack->payload, 8), entry);
  const Received* sessions = first(rs, 60);
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->payload, "01000000");
  const Received* failed = first(rs, 19);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->payload, "00000000");
  // The content's trace lines reach the debugger as they reach the
  // console, until the debugger said exit after the third.
  std::vector<std::string> traced;
  for (const Received& r : rs)
    if (r.type == 5) traced.push_back(r.line.substr(r.line.find("\"texts\": [\"") + 11));
  // The exit is read at the next frame's service: the first frame's lines
  // all go over, the later frames' lines only to the console.
  ASSERT_GE(traced.size(), 3u) << result.out;
  EXPECT_LT(traced.size(), result.count("trace: ")) << result.out;
  EXPECT_EQ(traced[0].rfind("event [Event", 0), 0u) << traced[0];
  // Frames waited for their acknowledgement; the movie played as it plays
  // undebugged, except that with the debugger there the uncaught error
  // shows its stack trace (the player's script core has a debugger).
  EXPECT_TRUE(first(rs, 25)) << result.out;
  std::string expected = undebugged;
  const std::string thrown = "trace: TypeError: Error #1009: Cannot access a property or method of a null object "
                             "reference.\ntrace: after throw\n";
  const size_t at = expected.find(thrown);
  ASSERT_NE(at, std::string::npos) << undebugged;
  expected.insert(at + thrown.find("trace: after"),
                  "trace: \tat tq.eventsdoc::Doc/onThrow\ntrace: \tat glint.events::EventDispatcher/dispatchEvent\n"
                  "trace: \tat tq.eventsdoc::Doc\n");
  EXPECT_EQ(result.traced(), expected) << result.out;
  EXPECT_FALSE(first(rs, 2));  // the debugger ended the session, not the player
}

// A breakpoint in a hand-written body halts the movie there: the movie's
// body files are announced as scripts, a body's defining line takes no
// breakpoint and its first statement does; every call of the enterFrame
// listener halts at that line with the listener as frame 0 and its
// variables readable, and continuing plays the movie on as undebugged.
TEST_F(PlayDebuggerTest, ABreakpointInAPrecompiledBodyHaltsTheMovieThere) {
  const int line = bodyLine("Doc_onEnterFrame");
  ASSERT_GT(line, 1);
  auto rs = run("break:eventsdoc/Doc.cpp:" + std::to_string(line), true);
  ASSERT_EQ(result.status, 0) << result.out;
  uint32_t id = 0;
  for (const Received& r : rs)
    if (r.type == 14 && textAt(r.payload, 8) == "eventsdoc/Doc.cpp") id = wordAt(r.payload, 0);
  ASSERT_NE(id, 0u) << result.out;
  const uint32_t at = id | uint32_t(line) << 16;
  // The answers to the two breakpoint requests: refused, then set.
  std::vector<std::string> answers;
  for (const Received& r : rs)
    if (r.type == 19) answers.push_back(r.payload);
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[answers.size() - 2], "00000000");
  EXPECT_EQ(answers.back(), "01000000" + hexWord(at));
  // Each halt: where (16), the call stack from the listener (27), the end
  // marker (17); the variables of frame 0 (31) answer the peer's request.
  // The listener's fifth call also asks to stop (enterDebugger): that
  // halt's frame 0 is the runtime's function, without a place, and the
  // halt is at its caller's line.
  int halts = 0, asked = 0;
  rs = afterFirstHalt(rs);
  for (size_t i = 0; i < rs.size(); ++i) {
    if (rs[i].type != 16) continue;
    ++halts;
    EXPECT_EQ(wordAt(rs[i].payload, 0), at);
    const Received* stack = first(rs, 27, i);
    ASSERT_TRUE(stack);
    EXPECT_EQ(wordAt(stack->payload, 0), at);
    EXPECT_GE(wordAt(stack->payload, 4), 1u);
    size_t frame = 8;
    if (textAt(stack->payload, 20) == "global/glint.debugger::enterDebugger") {
      ++asked;
      EXPECT_EQ(wordAt(stack->payload, 8), 0xFFFFFFFFu);
      frame += 12 + std::string("global/glint.debugger::enterDebugger").size() + 1;
    }
    EXPECT_EQ(wordAt(stack->payload, frame), at);
    EXPECT_EQ(textAt(stack->payload, frame + 12), "tq.eventsdoc::Doc/onEnterFrame");
    const Received* variables = first(rs, 31, i);
    ASSERT_TRUE(variables);
    EXPECT_EQ(wordAt(variables->payload, 0), 0u);
    // The listener's receiver, read from its typed arguments.
    EXPECT_NE(variables->payload.find("7468697300"), std::string::npos) << variables->line;  // "this"
  }
  EXPECT_EQ(asked, 1);
  // Every error of the movie is caught by a script handler (its own or the
  // event dispatcher's around a listener), so none is reported as a fault.
  EXPECT_FALSE(first(rs, 36)) << first(rs, 36)->line;
  EXPECT_EQ(size_t(halts), result.count("trace: enterFrame") + 1) << result.out;
  EXPECT_GE(halts, 1);
  // tq-play tells each stop as it is set and cleared, in turn, one pair
  // per halt at least (the halt that waits for the first commands too).
  const std::string stops = stopLines(result.out);
  EXPECT_GE(stops.size(), size_t(2 * halts)) << result.out;
  EXPECT_EQ(stops, pairedStops(stops.size() / 2)) << result.out;
  // Nothing else changed but the uncaught error's stack lines.
  std::string plain;
  std::istringstream traced(result.traced());
  for (std::string l; std::getline(traced, l);)
    if (l.rfind("trace: \tat ", 0) != 0) plain += l + "\n";
  EXPECT_EQ(plain, undebugged) << result.out;
}

// Halted time is no script time: a halt held 2.5 s (real time, which the
// script limit counts) at a breakpoint in the enterFrame listener, and at
// one in the document class's constructor, under a script limit of 1 s,
// ends with no timeout; the constructor finishes and the movie plays on as
// it plays undebugged.
TEST_F(PlayDebuggerTest, AHaltLongerThanTheScriptLimitCostsTheScriptNoTime) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 4).fileAttributes(8);
  debuggerTag(w);
  moviewriter::TagBody limits;
  limits.u16(256).u16(1);
  w.tag(65, limits);
  w.doScriptBlock(0, "", testing::recordStubOf(eventsdoc::gen::kRecord));
  w.symbolClass({{0, "tq.eventsdoc.Doc"}});
  w.showFrame().showFrame().showFrame().showFrame().end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const std::string plainRun = playUndebugged();
  ASSERT_NE(plainRun.find("trace: enterFrame 6 true"), std::string::npos) << plainRun;
  for (const char* body : {"Doc_onEnterFrame", "Doc_ctor"}) {
    SCOPED_TRACE(body);
    const int line = bodyLine(body);
    ASSERT_GT(line, 1);
    const auto start = std::chrono::steady_clock::now();
    auto rs = run("hold:2500:eventsdoc/Doc.cpp:" + std::to_string(line), true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_GE(seconds, 2.5);
    rs = afterFirstHalt(rs);
    ASSERT_TRUE(first(rs, 16)) << result.out;  // it halted there
    EXPECT_FALSE(result.has("Error #1502")) << result.out;
    EXPECT_FALSE(result.has("Error #1503")) << result.out;
    EXPECT_FALSE(result.has("ScriptTimeoutError")) << result.out;
    EXPECT_TRUE(result.has("trace: done\n")) << result.out;
    std::string plain;
    std::istringstream traced(result.traced());
    for (std::string l; std::getline(traced, l);)
      if (l.rfind("trace: \tat ", 0) != 0) plain += l + "\n";
    EXPECT_EQ(plain, plainRun) << result.out;
  }
}

// An error event nobody hears is reported with the stack its dispatcher
// was made at when a debugger was attached then: the document makes an
// EventDispatcher in a method of its own and, a frame later, sends it an
// unheard ErrorEvent and a StatusEvent of level "error". Undebugged the two
// lines stand alone; debugged each ends with the dispatcher's constructor,
// the making method and the document's constructor that called it, not
// the frame listener that sent them.
TEST_F(PlayDebuggerTest, AnUnheardErrorEventsReportEndsWithItsDispatchersCreationStack) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 4).fileAttributes(8);
  debuggerTag(w);
  w.doScriptBlock(0, "", testing::recordStubOf(eventsdoc::gen::kRecord));
  w.symbolClass({{0, "tq.eventsdoc.UnheardDoc"}});
  w.showFrame().showFrame().showFrame().showFrame().end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const std::string error = "trace: Error #2044: Unhandled error:. text=nobody listens\n";
  const std::string status = "trace: Error #2044: Unhandled StatusEvent:. level=error, code=Unheard.Code\n";
  EXPECT_EQ(playUndebugged(), error + status + "trace: unheard sent\n");
  run("good", true);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string made = "trace: \tat glint.events::EventDispatcher\ntrace: \tat tq.eventsdoc::UnheardDoc/makeTarget\n"
                           "trace: \tat tq.eventsdoc::UnheardDoc\n";
  EXPECT_EQ(result.traced(), error + made + status + made + "trace: unheard sent\n") << result.out;
}

// The peak resident memory (kB) that GNU time printed as "peak-kb N", or -1.
long peakKb(const std::string& out) {
  const size_t at = out.rfind("peak-kb ");
  return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 8);
}

// A debugger that floods the halted player with requests whose answers are
// long (frame 0's receiver with its children) and never reads: the player
// stops reading once 1 MB of its output waits, ends the connection once
// more than 4 MB would, and plays on as undebugged; its memory stays near
// that of a run with a debugger that reads.
TEST_F(PlayDebuggerTest, ADebuggerThatNeverReadsIsCutOffAndTheMoviePlaysOn) {
  const bool measured = fs::exists("/usr/bin/time");
  if (measured) wrapper = "/usr/bin/time -f 'peak-kb %M' ";
  killAfter = 120;
  auto rs = run("good", true);
  ASSERT_EQ(result.status, 0) << result.out;
  const long reading = peakKb(result.out);
  rs = run("silent:20000", true);
  ASSERT_EQ(result.status, 0) << result.out;
  ASSERT_TRUE(first(rs, 17)) << result.out;  // it halted, and the flood came
  std::string plain;
  std::istringstream traced(result.traced());
  for (std::string l; std::getline(traced, l);)
    if (l.rfind("trace: \tat ", 0) != 0) plain += l + "\n";
  EXPECT_EQ(plain, undebugged) << result.out;
  if (!measured) GTEST_SKIP() << "no /usr/bin/time: memory not measured";
  const long silent = peakKb(result.out);
  ASSERT_GT(reading, 0) << result.out;
  ASSERT_GT(silent, 0) << result.out;
  // Unflooded, each answer is some kilobytes: 20,000 of them held would
  // be hundreds of megabytes. The sanitizer build keeps freed blocks back
  // (its quarantine) and is given more room.
#if defined(__SANITIZE_ADDRESS__)
  const long room = 320 << 10;
#else
  const long room = 64 << 10;
#endif
  EXPECT_LT(silent, reading + room) << "kB with a reading debugger: " << reading;
}

// Steps across the precompiled frames: from a breakpoint at the enterFrame
// listener's first statement the debugger clears its breakpoints and steps
// into, then over, then out. Each step runs the runtime's code between
// (the dispatcher, trace: frames without lines) and stops at the next line
// a body of the movie reaches, at that body's first statement with the
// body as frame 0 (a step out of a listener, whose caller is the runtime's,
// too); continuing then plays the movie on as undebugged.
TEST_F(PlayDebuggerTest, StepsRunThroughTheRuntimesFramesToTheMoviesNextLine) {
  const int line = bodyLine("Doc_onEnterFrame");
  ASSERT_GT(line, 1);
  auto rs = run("steps:eventsdoc/Doc.cpp:" + std::to_string(line), true);
  ASSERT_EQ(result.status, 0) << result.out;
  uint32_t id = 0;
  for (const Received& r : rs)
    if (r.type == 14 && textAt(r.payload, 8) == "eventsdoc/Doc.cpp") id = wordAt(r.payload, 0);
  ASSERT_NE(id, 0u) << result.out;
  rs = afterFirstHalt(rs);
  // Each halt: where (16), the frames (27), the end (17), then the reason
  // the peer asked for (40).
  struct Halt {
    uint32_t at;
    std::string method;
    int reason;
  };
  std::vector<Halt> halts;
  for (size_t i = 0; i < rs.size(); ++i) {
    if (rs[i].type != 16) continue;
    const Received* stack = first(rs, 27, i);
    const Received* why = first(rs, 40, i);
    ASSERT_TRUE(stack && why) << result.out;
    ASSERT_GE(wordAt(stack->payload, 4), 1u);
    halts.push_back({wordAt(rs[i].payload, 0), textAt(stack->payload, 20),
                     int(std::stoul(why->payload.substr(2, 2) + why->payload.substr(0, 2), nullptr, 16))});
  }
  ASSERT_GE(halts.size(), 4u) << result.out;
  EXPECT_EQ(halts[0].reason, 1);
  EXPECT_EQ(halts[0].at, id | uint32_t(line) << 16);
  EXPECT_EQ(halts[0].method, "tq.eventsdoc::Doc/onEnterFrame");
  for (size_t k = 1; k < 4; ++k) {
    SCOPED_TRACE(k);
    // A halt of the virtual machine gives no reason of its own: 1.
    EXPECT_EQ(halts[k].reason, 1);
    // "tq.eventsdoc::Doc/onTick" is the body Doc_onTick: the halt is at its
    // first statement in the movie's body file.
    const std::string prefix = "tq.eventsdoc::";
    ASSERT_EQ(halts[k].method.rfind(prefix, 0), 0u) << halts[k].method;
    std::string body = halts[k].method.substr(prefix.size());
    std::replace(body.begin(), body.end(), '/', '_');
    EXPECT_EQ(halts[k].at, id | uint32_t(bodyLine(body)) << 16) << halts[k].method;
  }
  // The continue after the steps: nothing but the listener's own request
  // (enterDebugger) halts the movie again.
  ASSERT_EQ(halts.size(), 5u) << result.out;
  EXPECT_EQ(halts[4].method, "global/glint.debugger::enterDebugger");
  std::string plain;
  std::istringstream traced(result.traced());
  for (std::string l; std::getline(traced, l);)
    if (l.rfind("trace: \tat ", 0) != 0) plain += l + "\n";
  EXPECT_EQ(plain, undebugged) << result.out;
}

// The debugger turns the virtual machine's debugger off (51, answered by
// 56 with 0) before it sets a breakpoint in the enterFrame listener: the
// breakpoint is set, but from then on nothing halts the movie.
TEST_F(PlayDebuggerTest, TheDebuggerSwitchedOffHaltsNothing) {
  const int line = bodyLine("Doc_onEnterFrame");
  ASSERT_GT(line, 1);
  auto rs = run("off:eventsdoc/Doc.cpp:" + std::to_string(line), true);
  ASSERT_EQ(result.status, 0) << result.out;
  const Received* off = first(rs, 56);
  ASSERT_TRUE(off) << result.out;
  EXPECT_EQ(off->payload, "00");
  bool set = false;
  for (const Received& rec : rs)
    if (rec.type == 19 && rec.payload.size() == 16 && rec.payload.substr(0, 8) == "01000000") set = true;
  EXPECT_TRUE(set) << result.out;
  EXPECT_FALSE(first(rs, 16, size_t(off - rs.data()) + 1)) << first(rs, 16, size_t(off - rs.data()) + 1)->line;
  EXPECT_GE(result.count("trace: enterFrame"), 2u) << result.out;
}

// At a halt in the enterFrame listener the debugger reads the listener's
// receiver's private frame counter by its plain name, assigns it 100 and
// reads it again; the movie then counts on from 100.
TEST_F(PlayDebuggerTest, AMemberAssignedAtAHaltIsWhatTheMovieUsesNext) {
  const int line = bodyLine("Doc_onEnterFrame");
  ASSERT_GT(line, 1);
  auto rs = run("assign:eventsdoc/Doc.cpp:" + std::to_string(line), true);
  ASSERT_EQ(result.status, 0) << result.out;
  // A record: parent (8), name, type (2), flags (4), then the number's text.
  auto record = [](const Received& r) {
    const std::string name = textAt(r.payload, 8);
    const size_t at = 8 + name.size() + 1;
    const uint32_t type = wordAt(r.payload, at) & 0xFFFF;
    std::string out = name + "=" + std::to_string(type) + "/" + hexWord(wordAt(r.payload, at + 2));
    if (type == 0 && r.type == 30) out += ":" + textAt(r.payload, at + 6);
    return out;
  };
  std::vector<std::string> answers;
  for (const Received& r : rs)
    if (r.type == 30 || r.type == 28) answers.push_back(std::to_string(r.type) + " " + record(r));
  // The private member is found by its name after "::" and read as stored
  // (flags as sent: none for a plain read); the assignment is reported.
  ASSERT_GE(answers.size(), 4u) << result.out;
  EXPECT_EQ(answers[0], "30 _frames=0/" + hexWord(0) + ":0");
  EXPECT_EQ(answers[1].substr(0, 12), "28 _frames=0");
  EXPECT_EQ(answers[2], "30 _frames=0/" + hexWord(0) + ":100");
  // The listing names the member by its namespace and marks it private.
  const Received* listing = nullptr;
  for (const Received& r : rs)
    if (r.type == 30 && r.line.find("::_frames") != std::string::npos) listing = &r;
  ASSERT_TRUE(listing) << result.out;
  EXPECT_NE(listing->line.find("::_frames"), std::string::npos) << listing->line;
  EXPECT_NE(listing->payload.find(hexWord(0x800000)), std::string::npos);
  // The getter that never returns is ended by the getter time limit: its
  // record is the error's text (a string) with the thrown flag, and the
  // movie plays on.
  ASSERT_GE(answers.size(), 5u) << result.out;
  EXPECT_EQ(answers[4], "30 spin=2/" + hexWord(0x40000));
  const Received* spin = nullptr;
  for (const Received& r : rs)
    if (r.type == 30 && textAt(r.payload, 8) == "spin") spin = &r;
  ASSERT_TRUE(spin);
  EXPECT_NE(spin->line.find("1503"), std::string::npos) << spin->line;
  // The calls: onTimeout found from frame 0's receiver runs (its trace
  // comes out) and answers undefined; a member the receiver lacks answers
  // the error's text with the thrown flag; trace, which no scope of the
  // frame holds, is found among the domain's globals and runs.
  std::vector<const Received*> calls;
  for (const Received& r : rs)
    if (r.type == 54) calls.push_back(&r);
  ASSERT_EQ(calls.size(), 3u) << result.out;
  EXPECT_EQ(record(*calls[2]), "trace=6/" + hexWord(0)) << calls[2]->line;
  EXPECT_EQ(result.count("trace: from the debugger"), 1u) << result.out;
  EXPECT_EQ(record(*calls[0]), "onTimeout=6/" + hexWord(0)) << calls[0]->line;
  EXPECT_EQ(result.count("trace: timeout debugger "), 1u) << result.out;
  EXPECT_EQ(record(*calls[1]), "nowhere=2/" + hexWord(0x40000)) << calls[1]->line;
  EXPECT_NE(calls[1]->line.find("Error #"), std::string::npos) << calls[1]->line;
  EXPECT_EQ(result.count("trace: enterFrame 1 true"), 0u) << result.out;
  EXPECT_EQ(result.count("trace: enterFrame 101 true"), 1u) << result.out;
  EXPECT_EQ(result.count("trace: enterFrame 102 true"), 1u) << result.out;
}

// A write watch on the receiver's private _frames, set at the first halt
// (with the breakpoints cleared: the virtual machine's lines too), stops
// the movie again once the listener has changed it: the halt's reason is 2. A read watch and a watch on a
// getter are refused; the watch is removed at that halt, and the movie
// plays to its end.
TEST_F(PlayDebuggerTest, AWatchedMemberHaltsTheMovieWhenItChanges) {
  const int line = bodyLine("Doc_onEnterFrame");
  ASSERT_GT(line, 1);
  auto rs = run("watch:eventsdoc/Doc.cpp:" + std::to_string(line), true);
  ASSERT_EQ(result.status, 0) << result.out;
  auto half = [](const std::string& hex, size_t byte) { return wordAt(hex + "0000", byte) & 0xFFFF; };
  // status, kind and tag before, kind and tag asked, then the id and name.
  std::vector<std::string> answers;
  for (const Received& r : rs)
    if (r.type == 55) {
      std::string a;
      for (size_t k = 0; k < 5; ++k) a += std::to_string(half(r.payload, 2 * k)) + " ";
      answers.push_back(a + textAt(r.payload, 18));
    }
  // The third halt is the listener's own request (enterDebugger): the
  // peer's second removal there finds no watch.
  ASSERT_EQ(answers.size(), 5u) << result.out;
  EXPECT_EQ(answers[0], "1 0 0 2 7 _frames");
  EXPECT_EQ(answers[1], "0 0 0 1 8 _frames");
  EXPECT_EQ(answers[2], "0 0 0 2 9 spin");
  EXPECT_EQ(answers[3], "1 2 7 0 0 _frames");
  EXPECT_EQ(answers[4], "0 0 0 0 0 _frames");
  int halts = 0;
  const Received* why = nullptr;
  const std::vector<Received> later = afterFirstHalt(rs);
  for (const Received& r : later) {
    if (r.type == 16) ++halts;
    if (r.type == 40 && !why) why = &r;
  }
  EXPECT_EQ(halts, 3) << result.out;
  ASSERT_TRUE(why) << result.out;
  EXPECT_EQ(half(why->payload, 0), 2u) << why->line;
  EXPECT_EQ(result.count("trace: enterFrame 7 true"), 1u) << result.out;
}

TEST_F(PlayDebuggerTest, DamagedOrEndedStreamsLeaveTheMoviePlaying) {
  for (const char* mode : {"huge", "close"}) {
    auto rs = run(mode, true);
    EXPECT_EQ(result.status, 0) << mode << ": " << result.out;
    EXPECT_TRUE(first(rs, 15)) << mode << ": " << result.out;
    EXPECT_EQ(result.traced(), undebugged) << mode << ": " << result.out;
    EXPECT_FALSE(first(rs, 5)) << mode;  // no trace went to a closed session
    // A stop the peer's end interrupts is still cleared.
    const std::string stops = stopLines(result.out);
    EXPECT_EQ(stops, pairedStops(stops.size() / 2)) << mode << ": " << result.out;
  }
}

// The host's player commands (a scenario's debugger-command lines: XML
// elements, names in any letter case) reach the session: play toggles,
// the high quality switch, a quality by name; text that is no element
// does nothing; exit ends the session and the movie plays on. The state
// word (type 0) tells each change: 0x80 stopped, 0x40/0x20/0x10 high,
// medium, low quality, 8 the whole movie shown, 4 shown at 100 %.
TEST_F(PlayDebuggerTest, HostCommandsInXmlDriveThePlayerAndExitEndsTheSession) {
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 30 << 8, 30);
  debuggerTag(w);
  for (int i = 0; i < 30; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const fs::path scenario = dir / "commands.txt";
  std::ofstream(scenario) << "at 100 debugger-command \"no element\"\n"
                             "at 300 debugger-command \"<toggle id=\\\"Play\\\"/>\"\n"
                             "at 600 debugger-command \"<TOGGLE ID=\\\"HIGHQUALITY\\\"/>\"\n"
                             "at 900 debugger-command \"<SetQuality Value=\\\"medium\\\"/>\"\n"
                             "at 1200 debugger-command \"<Print/>\"\n"
                             "at 1300 debugger-command \"<Zoom100/>\"\n"
                             "at 1400 debugger-command \"<HOME/>\"\n"
                             "at 1500 debugger-command \"<exit/>\"\n";
  auto rs = run("log", true, 600, "--scenario '" + scenario.string() + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<uint32_t> states;
  for (const Received& r : rs)
    if (r.type == 0 && r.payload.size() >= 16 && (states.empty() || states.back() != wordAt(r.payload, 4)))
      states.push_back(wordAt(r.payload, 4));  // the menu word changes with the frames too
  ASSERT_EQ(states.size(), 6u) << ::testing::PrintToString(states) << result.out;
  EXPECT_EQ(states[0] & 0xFC, 0x48u);
  EXPECT_EQ(states[1], states[0] | 0x80);
  EXPECT_EQ(states[2], (states[1] & ~0x70u) | 0x10);
  EXPECT_EQ(states[3], (states[2] & ~0x70u) | 0x20);
  // At 100 % the view shows the movie unscaled (4 instead of 8, whole);
  // show all brings the whole view back.
  EXPECT_EQ(states[4], (states[3] & ~0xCu) | 4);
  EXPECT_EQ(states[5], states[3]);
  // Exit closed the session: the player's end (2) never went out.
  EXPECT_FALSE(first(rs, 2)) << result.out;
  EXPECT_FALSE(result.has("scenario line")) << result.out;
}

// A script-2 movie whose interval changes a named clip: the clip is
// announced with its path (13) as it is placed; the debugger focuses it
// (14) and hears its properties (1), then, once the movie moved it, sets
// its _x (12), which the movie's next steps read back.
TEST_F(PlayDebuggerTest, TheFocusClipsPropertiesAreShownAndSet) {
  MovieWriter w = clipMovie(1, true, true);
  w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const fs::path frames = dir / "frames";
  auto rs = run("focus", true, 600, "--interval 100 --clip-steps b --capture-dir '" + frames.string() + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  const Received* clip = nullptr;
  for (const Received& rec : rs)
    if (rec.type == 13 && textAt(rec.payload, 8).rfind("/b", 0) == 0 && !clip) clip = &rec;
  ASSERT_TRUE(clip) << result.out;
  const std::string id = clip->payload.substr(0, 16);
  // The focus clip's properties: its name and path, then the _x set.
  std::map<int, std::vector<std::string>> shown;
  for (const Received& rec : rs) {
    if (rec.type != 1) continue;
    EXPECT_EQ(rec.payload.substr(0, 16), id);
    ASSERT_GE(rec.payload.size(), 22u);
    const int index = int(std::stoul(rec.payload.substr(16, 2), nullptr, 16) |
                          std::stoul(rec.payload.substr(18, 2), nullptr, 16) << 8);
    shown[index].push_back(textAt(rec.payload, 10));
  }
  // _x as the movie set it, then as the debugger did (later steps replace
  // the clip by a loaded movie, whose properties follow).
  ASSERT_GE(shown[0].size(), 3u) << result.out;
  EXPECT_EQ(shown[0][0], "0") << ::testing::PrintToString(shown[0]);  // as placed
  EXPECT_EQ(shown[0][1], "100") << ::testing::PrintToString(shown[0]);
  EXPECT_EQ(shown[0][2], "250") << ::testing::PrintToString(shown[0]);
  EXPECT_EQ(shown[11].front(), textAt(clip->payload, 8));  // _target
  EXPECT_GE(shown.size(), 10u);  // every property that reads
  // Set while the movie played: its later steps read it.
  EXPECT_TRUE(result.has("_x=250")) << result.out;
  EXPECT_FALSE(result.has("Error #")) << result.out;
  // Step 13's objects: each member they are given goes as 28 with the
  // number typed (0): the clip's bounds in its own space and in level 0's,
  // which the movie prints, and the point x 1, y 2 (the conversion writes
  // its slots directly: no store), which was announced (3) when made.
  std::map<std::string, std::vector<std::string>> stores;  // by parent id
  std::vector<std::string> announced;
  for (const Received& rec : rs) {
    if (rec.type == 3) announced.push_back(rec.payload.substr(0, 16));
    if (rec.type != 28) continue;
    const std::string name = textAt(rec.payload, 8);
    const size_t at = 8 + name.size() + 1;
    ASSERT_GE(rec.payload.size(), (at + 6) * 2);
    std::ostringstream text;
    text << name;
    if (rec.payload.substr(at * 2, 4) == "0000" && rec.payload.size() >= (at + 14) * 2) {
      const uint64_t bits = uint64_t(wordAt(rec.payload, at + 6)) | uint64_t(wordAt(rec.payload, at + 10)) << 32;
      double x = 0;
      std::memcpy(&x, &bits, 8);
      text << " " << x;
    }
    stores[rec.payload.substr(0, 16)].push_back(text.str());
  }
  const size_t line = result.out.find("clip step 13: bounds ");
  ASSERT_NE(line, std::string::npos) << result.out;
  std::istringstream printed(result.out.substr(line + 21));
  std::string word[8], skip;
  printed >> word[0] >> word[1] >> word[2] >> word[3] >> skip >> skip >> word[4] >> word[5] >> word[6] >> word[7];
  word[3].pop_back();  // the commas after the boxes
  word[7].pop_back();
  const auto box = [&](int from) {
    return std::vector<std::string>{"xMin " + word[from], "xMax " + word[from + 1], "yMin " + word[from + 2],
                                    "yMax " + word[from + 3]};
  };
  for (const std::vector<std::string>& expected : {box(0), box(4), std::vector<std::string>{"x 1", "y 2"}}) {
    bool found = false;
    for (const auto& [parent, list] : stores) {
      if (list.size() < expected.size() || !std::equal(expected.begin(), expected.end(), list.begin())) continue;
      found = true;
      if (expected.size() == 2) {
        EXPECT_NE(std::find(announced.begin(), announced.end(), parent), announced.end()) << parent;
      }
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(expected) << ::testing::PrintToString(stores);
  }
}

// A script-2 movie whose debugger tag comes in its second frame: the clip
// "b" and the clip "c" inside it were placed before the player connected,
// so they come with the connection (13 with their paths, before the end of
// the announcement, as does "_global" with id -2), each once however the
// movie goes on naming them; the debugger, still squelched then, hears of
// no object (3) there. It focuses "b" by that id and hears its properties.
TEST_F(PlayDebuggerTest, ClipsPlacedBeforeTheConnectionAreAnnouncedWithIt) {
  MovieWriter inner(8);
  inner.showFrame();
  MovieWriter sprite(8);
  MovieWriter::Placement square;
  square.depth = 1;
  square.character = 1;
  MovieWriter::Placement c;
  c.depth = 2;
  c.character = 3;
  c.name = "c";
  sprite.placeObject2(square).placeObject2(c).showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 2);
  w.backgroundColor(0xffffff);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  w.defineSprite(3, inner);
  w.defineSprite(2, sprite);
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  w.placeObject2(b).showFrame();
  debuggerTag(w);
  w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const fs::path frames = dir / "frames";
  auto rs = run("focus", true, 200, "--interval 100 --clip-steps b --capture-dir '" + frames.string() + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  const Received* end = first(rs, 15);
  ASSERT_TRUE(end) << result.out;
  // The announcement's clips by path, and every 13 by id.
  std::map<std::string, std::string> before;
  std::map<std::string, int> times;
  for (const Received& rec : rs) {
    if (rec.type != 13) continue;
    ++times[rec.payload.substr(0, 16)];
    if (&rec < end) before[textAt(rec.payload, 8)] = rec.payload.substr(0, 16);
  }
  ASSERT_TRUE(before.count("/b")) << ::testing::PrintToString(before);
  ASSERT_TRUE(before.count("/b/c")) << ::testing::PrintToString(before);
  EXPECT_EQ(before["_global"], "feffffffffffffff");
  EXPECT_EQ(times[before["/b"]], 1);
  EXPECT_EQ(times[before["/b/c"]], 1);
  for (const Received* rec = rs.data(); rec < end; ++rec) EXPECT_NE(rec->type, 3) << rec->line;
  // Focused by the announced id: its properties come with it.
  bool shown = false;
  for (const Received& rec : rs)
    if (rec.type == 1 && rec.payload.substr(0, 16) == before["/b"]) shown = true;
  EXPECT_TRUE(shown) << result.out;
}

// A clip removed from the stage ends for the debugger (4 with the id it
// was announced by), though its script object may live on. The player's
// shutdown while connected ends the session (2, the last message) without
// ending the clips it tears down ("k" stays to the end).
TEST_F(PlayDebuggerTest, ARemovedClipEndsForTheDebugger) {
  MovieWriter sprite(8);
  sprite.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 7);
  w.defineSprite(2, sprite);
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  MovieWriter::Placement k;
  k.depth = 2;
  k.character = 2;
  k.name = "k";
  w.placeObject2(b).placeObject2(k).showFrame();
  debuggerTag(w);
  w.showFrame().showFrame().showFrame().showFrame();
  w.removeObject2(1).showFrame().showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  auto rs = run("focus", true, 12);
  ASSERT_EQ(result.status, 0) << result.out;
  std::string id;
  for (const Received& rec : rs)
    if (rec.type == 13 && textAt(rec.payload, 8) == "/b" && id.empty()) id = rec.payload.substr(0, 16);
  ASSERT_FALSE(id.empty()) << result.out;
  std::string kept;
  for (const Received& rec : rs)
    if (rec.type == 13 && textAt(rec.payload, 8) == "/k" && kept.empty()) kept = rec.payload.substr(0, 16);
  ASSERT_FALSE(kept.empty()) << result.out;
  int ends = 0, keptEnds = 0;
  for (const Received& rec : rs) {
    if (rec.type == 4 && rec.payload == id) ++ends;
    if (rec.type == 4 && rec.payload == kept) ++keptEnds;
  }
  EXPECT_EQ(ends, 1) << result.out;
  EXPECT_EQ(keptEnds, 0) << result.out;
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs.back().type, 2) << rs.back().line;
  EXPECT_EQ(std::count_if(rs.begin(), rs.end(), [](const Received& r) { return r.type == 2; }), 1);
}

// A script-2 movie connected in its first frame places the clip "d" in
// its third frame and removes it in its sixth; while connected, clips made
// by script are placed too (the interval's steps: a copy of "b" made and
// removed, a symbol attached as "att", then replaced by an empty clip of
// that name, movies loaded into a clip and into level 1, which is then
// unloaded). Each is announced as it is placed (13 with its path, once,
// though no script ever named it), also while squelched, and its removal
// ends that id (4) once; a squelched debugger hears no ends.
TEST_F(PlayDebuggerTest, ClipsPlacedWhileConnectedAreAnnouncedAsPlacedAndEndWhenRemoved) {
  MovieWriter w = clipMovie(120, true);
  w.showFrame().showFrame();
  MovieWriter::Placement d;
  d.depth = 5;
  d.character = 2;
  d.name = "d";
  w.placeObject2(d).showFrame().showFrame().showFrame();
  w.removeObject2(5);
  for (int i = 6; i <= 120; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const fs::path frames = dir / "frames";
  {
    // The movie the later steps load into "b2" and level 1.
    MovieWriter loaded(8);
    loaded.frameHeader(0, 4000, 0, 4000, 60 << 8, 1).showFrame().end();
    const auto bytes = loaded.file(moviewriter::BodyForm::kPlain);
    std::ofstream(dir / "app/loaded.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  struct Case {
    const char* mode;
    bool ends;
  };
  for (const Case& c : {Case{"focus", true}, Case{"log", false}}) {
    SCOPED_TRACE(c.mode);
    // Fewer frames than the movie's: "d" is placed once; a step runs
    // every 100 ms.
    auto rs = run(c.mode, true, 110, "--interval 100 --clip-steps b --capture-dir '" + frames.string() + "'");
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_TRUE(result.has("clip step 8: e /e")) << result.out;
    const Received* end = first(rs, 15);
    ASSERT_TRUE(end) << result.out;
    // Every clip announced after the announcement, in order, by path with
    // its ends (an id of a clip that went may name a later one).
    std::map<std::string, std::vector<int>> ends;  // per path, per placement
    std::map<std::string, std::pair<std::string, size_t>> live;  // id: path, placement
    int stray = 0;
    for (const Received* rec = end + 1; rec < rs.data() + rs.size(); ++rec) {
      const std::string id = rec->payload.substr(0, 16);
      if (rec->type == 13 || rec->type == 3) {
        // An object (3) that is no clip has no path.
        const std::string path = rec->type == 13 ? textAt(rec->payload, 8) : "";
        live[id] = {path, ends[path].size()};
        ends[path].push_back(0);
      }
      if (rec->type != 4) continue;
      const auto at = live.find(id);
      if (at == live.end()) {
        ++stray;
        continue;
      }
      ++ends[at->second.first][at->second.second];
      live.erase(at);
    }
    const int e = c.ends ? 1 : 0;
    // "d", the copy and the symbol attached end; the empty clip that
    // replaced it and "e" stay.
    EXPECT_EQ(ends["/d"], std::vector<int>{e}) << ::testing::PrintToString(ends);
    EXPECT_EQ(ends["/copy"], std::vector<int>{e}) << ::testing::PrintToString(ends);
    EXPECT_EQ(ends["/att"], (std::vector<int>{e, 0})) << ::testing::PrintToString(ends);
    EXPECT_EQ(ends["/e"], std::vector<int>{0}) << ::testing::PrintToString(ends);
    // A movie loaded into "b2" takes its place (the clip ends) and is
    // announced by that path as the load places it; a second load replaces
    // it in turn. One loaded into level 1 is announced as it is placed and
    // ends when the level is unloaded.
    EXPECT_EQ(ends["/b"], std::vector<int>{e}) << ::testing::PrintToString(ends);  // renamed "b2", then replaced
    EXPECT_EQ(ends["/b2"], (std::vector<int>{e, 0})) << ::testing::PrintToString(ends);
    EXPECT_EQ(ends["_level1"], std::vector<int>{e}) << ::testing::PrintToString(ends);
    EXPECT_EQ(stray, 0);
  }
}

// A script-2 movie whose debugger tag comes in frame 60, after the
// interval's steps have made clips by script (a symbol attached as "att",
// then replaced by an empty clip of that name, an empty clip "e"; a copy
// made and removed): the connection's announcement names those that are
// there with the movie's own (13 with their paths, before its end).
TEST_F(PlayDebuggerTest, ClipsMadeByScriptBeforeTheConnectionAreAnnouncedWithIt) {
  MovieWriter w = clipMovie(70, false);
  for (int i = 1; i < 60; ++i) w.showFrame();
  debuggerTag(w);
  for (int i = 60; i <= 70; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const fs::path frames = dir / "frames";
  auto rs = run("log", true, 66, "--interval 100 --clip-steps b --capture-dir '" + frames.string() + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  const size_t made = result.out.find("clip step 8: e /e");
  ASSERT_NE(made, std::string::npos) << result.out;
  const Received* end = first(rs, 15);
  ASSERT_TRUE(end) << result.out;
  std::map<std::string, int> before;
  for (const Received* rec = rs.data(); rec < end; ++rec)
    if (rec->type == 13) ++before[textAt(rec->payload, 8)];
  for (const char* path : {"/b2", "/att", "/e"}) EXPECT_EQ(before[path], 1) << path << ::testing::PrintToString(before);
  EXPECT_EQ(before.count("/copy"), 0u) << ::testing::PrintToString(before);
}

// A script-3 movie whose debugger tag follows its script block (in its
// second frame; without a document class its root plays its frames): the
// block was read before the player connected, and its body file is
// announced with the connection all the same (before the announcement's
// end), its lines taking breakpoints.
TEST_F(PlayDebuggerTest, ScriptsReadBeforeTheConnectionAreAnnouncedWithIt) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 4).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(eventsdoc::gen::kRecord));
  w.showFrame();
  debuggerTag(w);
  w.showFrame().showFrame().showFrame().end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const int line = bodyLine("Doc_onEnterFrame");
  ASSERT_GT(line, 1);
  auto rs = run("break:eventsdoc/Doc.cpp:" + std::to_string(line), true);
  ASSERT_EQ(result.status, 0) << result.out;
  const Received* end = first(rs, 15);
  ASSERT_TRUE(end) << result.out;
  uint32_t id = 0;
  for (const Received* rec = rs.data(); rec < end; ++rec)
    if (rec->type == 14 && textAt(rec->payload, 8) == "eventsdoc/Doc.cpp") id = wordAt(rec->payload, 0);
  ASSERT_NE(id, 0u) << result.out;
  bool set = false;
  for (const Received& rec : rs)
    if (rec.type == 19 && rec.payload == "01000000" + hexWord(id | uint32_t(line) << 16)) set = true;
  EXPECT_TRUE(set) << result.out;
}

// A script-2 movie whose root holds a chain of clips 2,000 deep ("b",
// then "c" inside each; a frame shows at most 256 more levels at once, so
// the chain is whole by frame 9), its debugger tag in frame 10: the connection's
// announcement names every clip of the chain once, by its whole path,
// before its end, and the run ends in bounded time. A debugger that
// floods the player with requests cut short or naming nothing, or that
// closes the connection inside the announcement, leaves the movie playing
// all its frames.
TEST_F(PlayDebuggerTest, ADeepClipChainIsAnnouncedAndHostilePeersLeaveItPlaying) {
  constexpr int kDepth = 2000;
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 10);
  w.backgroundColor(0xffffff);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 1;
  for (int i = 0; i < kDepth; ++i) {
    MovieWriter clip(8);
    clip.placeObject2(p).showFrame();
    w.defineSprite(uint16_t(10 + i), clip);
    p.character = uint16_t(10 + i);
    p.name = "c";
  }
  p.name = "b";
  w.placeObject2(p);
  for (int f = 0; f < 9; ++f) w.showFrame();
  debuggerTag(w);
  w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  killAfter = 120;
  // Every frame stepped, and as many presented as a calm debugger sees.
  const fs::path frames = dir / "frames";
  auto played = [&] {
    std::string steps;
    std::istringstream in(result.out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("frame ", 0) == 0 || l.find(" frames written to ") != std::string::npos) steps += l + "\n";
    fs::remove_all(frames);
    return steps;
  };
  const std::string options = "--capture-dir '" + frames.string() + "'";
  std::string calm;
  auto frameMessages = [](const std::vector<Received>& rs) {
    return std::count_if(rs.begin(), rs.end(), [](const Received& r) { return r.type == 25; });
  };
  std::ptrdiff_t calmFrames = 0;
  std::string calmOut;
  {
    SCOPED_TRACE("log");
    auto rs = run("log", true, 12, options);
    ASSERT_EQ(result.status, 0) << result.out.substr(0, 2000);
    const Received* end = first(rs, 15);
    ASSERT_TRUE(end);
    std::map<std::string, int> paths;
    for (const Received* rec = rs.data(); rec < end; ++rec)
      if (rec->type == 13) ++paths[textAt(rec->payload, 8)];
    std::string path = "/b";
    for (int i = 0; i < kDepth; ++i, path += "/c") {
      ASSERT_EQ(paths[path], 1) << "level " << i;
    }
    calmOut = result.out;
    calm = played();
    EXPECT_EQ(std::count(calm.begin(), calm.end(), '\n'), 13) << calm;
    calmFrames = frameMessages(rs);
    EXPECT_GT(calmFrames, 0);
  }
  for (const char* mode : {"garbage", "cut"}) {
    SCOPED_TRACE(mode);
    auto rs = run(mode, true, 12, options);
    EXPECT_EQ(result.status, 0) << result.out.substr(0, 2000);
    EXPECT_EQ(played(), calm);
    EXPECT_TRUE(first(rs, 13)) << mode;
    // The flooded session lives on: it answers (60 for 53, the sessions)
    // and hands over every frame it processed, as the calm one did.
    if (std::string(mode) == "garbage") {
      EXPECT_TRUE(first(rs, 60));
      EXPECT_EQ(frameMessages(rs), calmFrames);
      EXPECT_EQ(result.out, calmOut);  // and nothing is reported
    }
  }
}

TEST_F(PlayDebuggerTest, AMovieWithoutTheDebuggerTagIsNotDebugged) {
  auto rs = run("good", false);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(rs.empty());
  EXPECT_EQ(result.traced(), undebugged) << result.out;
}

// A script-2 movie's objects are read and assigned by id (11, 25, 34):
// the root clip's member the debugger stores, as a number and then as a
// text (each store reported as stores are, 28 and 10), its stored value;
// a member the clip lacks and an id never sent give empty answers. No
// script-2 frame exists to list (26: -1).
TEST_F(PlayDebuggerTest, AScript2ObjectsMembersAreReadAndAssignedById) {
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 2);
  w.backgroundColor(0xffffff);
  debuggerTag(w);
  w.showFrame();
  w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  auto rs = run("members", true, 12);
  ASSERT_EQ(result.status, 0) << result.out;
  std::string holder;
  for (const Received& r : rs)
    if (holder.empty() && r.type == 13 && textAt(r.payload, 8) == "/") holder = r.payload.substr(0, 16);
  ASSERT_FALSE(holder.empty()) << result.out;
  const Received* end = first(rs, 15);
  ASSERT_TRUE(end);
  // The answers (30) after the announcement, in the order asked.
  std::vector<const Received*> answers;
  for (const Received* r = end; r < rs.data() + rs.size(); ++r)
    if (r->type == 30) answers.push_back(r);
  ASSERT_EQ(answers.size(), 4u) << result.out << ::testing::PrintToString(types(rs));
  // A record: parent, name, type (2 bytes), flags (4), the body.
  const size_t body = 8 + std::string("probe").size() + 1;
  EXPECT_EQ(answers[0]->payload.substr(0, 16), holder);
  EXPECT_EQ(textAt(answers[0]->payload, 8), "probe");
  EXPECT_EQ(answers[0]->payload.substr(body * 2, 4), "0000") << answers[0]->line;  // a number
  EXPECT_EQ(textAt(answers[0]->payload, body + 6), "5") << answers[0]->line;
  EXPECT_EQ(answers[1]->payload, "");  // a member it lacks
  EXPECT_EQ(answers[2]->payload, "");  // an id never sent
  EXPECT_EQ(answers[3]->payload.substr(body * 2, 4), "0200") << answers[3]->line;  // a text
  EXPECT_EQ(textAt(answers[3]->payload, body + 6), "changed") << answers[3]->line;
  // Both stores went as such before the reads that show them.
  const Received* number = nullptr;
  const Received* changed = nullptr;
  for (const Received* r = end; r < rs.data() + rs.size(); ++r) {
    if (r->payload.substr(0, 16) != holder || textAt(r->payload, 8) != "probe") continue;
    if (r->type == 28 && !number) number = r;
    if (r->type == 10 && r->hasText("changed") && !changed) changed = r;
  }
  ASSERT_TRUE(number && changed) << result.out << ::testing::PrintToString(types(rs));
  EXPECT_LT(number, answers[0]);
  EXPECT_LT(changed, answers[3]);
  const Received* frame = first(rs, 31, size_t(end - rs.data()));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "ffffffff");
}

// The variable records of a 30 answer (payload in hex) as
// "parent name code value": ids (parents, clips and objects) by the names
// given, numbers and texts as sent.
std::vector<std::string> variableRecords(const std::string& hex, const std::map<std::string, std::string>& ids) {
  std::vector<std::string> out;
  size_t at = 0;
  const size_t size = hex.size() / 2;
  const auto id = [&] {
    const std::string word = hex.substr(at * 2, 16);
    at += 8;
    for (const auto& [name, known] : ids)
      if (known == word) return name;
    return word;
  };
  while (at + 8 <= size) {
    const std::string parent = id();
    const std::string name = textAt(hex, at);
    at += name.size() + 1;
    const uint32_t code = wordAt(hex, at) & 0xFFFF;
    at += 6;
    std::string value;
    if (code == 0 || code == 2) {
      value = textAt(hex, at);
      at += value.size() + 1;
    } else if (code == 1) {
      value = hex.substr(at * 2, 2);
      at += 1;
    } else if (code == 3 || code == 4) {
      if (wordAt(hex, at) == 0xFFFFFFFFu) {
        at += 4;
      } else {
        value = id();
        at += 8;
        at += textAt(hex, at).size() + 1;
      }
    }
    out.push_back(parent + " " + name + " " + std::to_string(code) + " " + value);
  }
  return out;
}

// A listing of a script-2 clip value (34 with children) shows, after the
// clip's members, its child clips by instance name, the clip properties
// it reads by name and "_parent" when it has a parent clip: "b" (read as
// the member b of the root) shows "c", its properties and the root as
// _parent; the root (read as b's _parent) shows "b" and no _parent.
TEST_F(PlayDebuggerTest, AScript2ClipsListingShowsItsChildrenPropertiesAndParent) {
  MovieWriter inner(8);
  inner.showFrame();
  MovieWriter sprite(8);
  MovieWriter::Placement c;
  c.depth = 2;
  c.character = 3;
  c.name = "c";
  sprite.placeObject2(c).showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 3);
  w.backgroundColor(0xffffff);
  w.defineSprite(3, inner);
  w.defineSprite(2, sprite);
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  b.matrix = moviewriter::TagBody::Matrix{{}, {}, 300, 0};  // twips: _x 15
  w.placeObject2(b).showFrame();
  debuggerTag(w);
  w.showFrame().showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  auto rs = run("clips", true, 12);
  ASSERT_EQ(result.status, 0) << result.out;
  std::map<std::string, std::string> ids;
  for (const Received& r : rs)
    if (r.type == 13) {
      const std::string path = textAt(r.payload, 8);
      if (path == "/" || path == "/b" || path == "/b/c") ids.emplace(path, r.payload.substr(0, 16));
    }
  ASSERT_EQ(ids.size(), 3u) << result.out;
  const Received* end = first(rs, 15);
  ASSERT_TRUE(end);
  std::vector<std::vector<std::string>> answers;
  for (const Received* r = end; r < rs.data() + rs.size(); ++r)
    if (r->type == 30) answers.push_back(variableRecords(r->payload, ids));
  ASSERT_EQ(answers.size(), 2u) << result.out << ::testing::PrintToString(types(rs));
  // What follows the clip's own members: its children, then properties.
  const auto tail = [](const std::vector<std::string>& records, const std::string& from) {
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i] == from) return std::vector<std::string>(records.begin() + std::ptrdiff_t(i), records.end());
    return std::vector<std::string>{};
  };
  const std::vector<std::string> props = {"_y 0 0", "_xscale 0 100", "_yscale 0 100", "_currentframe 0 1",
                                          "_totalframes 0 1"};
  const std::vector<std::string>& root = answers[0];
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.front(), "/b _parent 4 /") << ::testing::PrintToString(root);
  const std::vector<std::string> rootTail = tail(root, "/b b 4 /b");
  ASSERT_GE(rootTail.size(), 2u + props.size()) << ::testing::PrintToString(root);
  EXPECT_EQ(rootTail[1], "/b _x 0 0") << ::testing::PrintToString(root);
  // (the root plays on: its current frame is whichever it is at)
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rootTail[2 + i], "/b " + props[i]);
  EXPECT_NE(std::find(rootTail.begin(), rootTail.end(), "/b _target 2 /"), rootTail.end());
  EXPECT_NE(std::find(rootTail.begin(), rootTail.end(), "/b _totalframes 0 3"), rootTail.end());
  for (const std::string& r : rootTail) EXPECT_EQ(r.find(" _parent "), std::string::npos) << r;

  const std::vector<std::string>& kid = answers[1];
  ASSERT_FALSE(kid.empty());
  EXPECT_EQ(kid.front(), "/ b 4 /b") << ::testing::PrintToString(kid);
  const std::vector<std::string> kidTail = tail(kid, "/ c 4 /b/c");
  ASSERT_GE(kidTail.size(), 3u + props.size()) << ::testing::PrintToString(kid);
  EXPECT_EQ(kidTail[1], "/ _x 0 15") << ::testing::PrintToString(kid);
  for (size_t i = 0; i < props.size(); ++i) EXPECT_EQ(kidTail[2 + i], "/ " + props[i]);
  EXPECT_NE(std::find(kidTail.begin(), kidTail.end(), "/ _name 2 b"), kidTail.end());
  EXPECT_NE(std::find(kidTail.begin(), kidTail.end(), "/ _target 2 /b"), kidTail.end());
  EXPECT_EQ(kidTail.back(), "/ _parent 4 /") << ::testing::PrintToString(kid);
  // Every property the player reads, in the order of its table.
  std::vector<std::string> names;
  for (size_t i = 1; i + 1 < kidTail.size(); ++i) names.push_back(kidTail[i].substr(2, kidTail[i].find(' ', 2) - 2));
  EXPECT_EQ(names, (std::vector<std::string>{"_x", "_y", "_xscale", "_yscale", "_currentframe", "_totalframes",
                                              "_alpha", "_visible", "_width", "_height", "_rotation", "_target",
                                              "_framesloaded", "_name", "_droptarget", "_url", "_highquality",
                                              "_focusrect", "_soundbuftime", "_quality", "_xmouse", "_ymouse"}));
}

// The address dialog (--debug=prompt:PORT): the scenario types the
// debugger's machine into it and presses OK, and the player connects
// there. A machine that refuses (127.0.0.2: the peer listens on 127.0.0.1
// only) brings the dialog back. Cancel (whatever was typed), OK with
// nothing typed, or nobody to answer the dialog leave the movie playing
// undebugged.
TEST_F(PlayDebuggerTest, TheAddressDialogConnectsToTheMachineTypedIntoIt) {
  debugTarget = "prompt:";
  const fs::path scenario = dir / "dialog.txt";
  const std::string dialogLine = "alert: Glint Debugger | \n\n | [Cancel] [OK]";
  std::ofstream(scenario) << "at 500 type-alert \"127.0.0.2\"\nat 600 press-alert 1\n"
                             "at 1500 type-alert \"127.0.0.1\"\nat 1600 press-alert 1\n";
  auto rs = run("good", true, 8, "--scenario '" + scenario.string() + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  ASSERT_GE(rs.size(), 6u) << result.out;
  const std::vector<int> all = types(rs);
  EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + 4), (std::vector<int>{62, 26, 12, 12})) << result.out;
  EXPECT_EQ(result.count(dialogLine), 2u) << result.out;
  EXPECT_FALSE(result.has("scenario line")) << result.out;  // every line found its alert

  peerMayStayAlone = true;
  for (const char* lines : {"at 500 type-alert \"127.0.0.1\"\nat 600 press-alert 0\n", "at 500 press-alert 1\n", ""}) {
    std::ofstream(scenario) << lines;
    rs = run("good", true, 8, "--scenario '" + scenario.string() + "'");
    EXPECT_EQ(result.status, 0) << lines << result.out;
    EXPECT_TRUE(rs.empty()) << lines;
    EXPECT_EQ(result.count(dialogLine), 1u) << lines << result.out;
    EXPECT_EQ(result.traced(), undebugged) << lines << result.out;
  }
}

// --debugger-settings F: the first run reads the debugger player's store
// defaults (F does not exist yet), the machine typed into the address dialog is written
// back and kept in F; the next run reads it, connects there without asking
// and, nothing changed, leaves F alone. A run naming the debugger writes
// its choices over the kept ones.
TEST_F(PlayDebuggerTest, TheMachineTypedIntoTheDialogIsTheNextRunsMachine) {
  debugTarget = "prompt:";
  const fs::path kept = dir / "debugger.txt", scenario = dir / "dialog.txt";
  const std::string settings = " --debugger-settings '" + kept.string() + "'";
  const std::string dialogLine = "alert: Glint Debugger | \n\n | [Cancel] [OK]";
  auto line = [](const char* local, const char* machine, const char* dontShow) {
    return std::string("debuggerLocalhost=") + local + " debuggerMachine=" + machine + " debuggerDontShow=" + dontShow +
           " debuggerListenForConnection=false debuggerPort=0\n";
  };
  std::ofstream(scenario) << "at 500 type-alert \"127.0.0.1\"\nat 600 press-alert 1\n";
  auto rs = run("good", true, 8, "--scenario '" + scenario.string() + "'" + settings);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(rs.empty()) << result.out;
  EXPECT_EQ(result.count(dialogLine), 1u) << result.out;
  EXPECT_TRUE(result.has("debugger settings read: " + line("true", "", "true"))) << result.out;
  EXPECT_TRUE(result.has("debugger settings written: " + line("false", "127.0.0.1", "false"))) << result.out;
  EXPECT_EQ(slurp(kept),
            "debuggerLocalhost=false\ndebuggerMachine=127.0.0.1\ndebuggerDontShow=false\n"
            "debuggerListenForConnection=false\ndebuggerPort=0\n");

  rs = run("good", true, 8, settings);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(rs.empty()) << result.out;
  EXPECT_EQ(result.count(dialogLine), 0u) << result.out;
  EXPECT_TRUE(result.has("debugger settings read: " + line("false", "127.0.0.1", "false"))) << result.out;
  EXPECT_FALSE(result.has("debugger settings written")) << result.out;

  debugTarget = "127.0.0.1:";
  rs = run("good", true, 8, settings);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(rs.empty()) << result.out;
  EXPECT_TRUE(result.has("debugger settings written: " + line("false", "127.0.0.1", "true"))) << result.out;
  EXPECT_NE(slurp(kept).find("debuggerDontShow=true\n"), std::string::npos);
}

// A damaged settings file: lines that are no setting are reported and
// skipped (the good ones still count), a file far too large for a few
// settings is not read, a folder is unreadable, and a file that cannot be
// written is reported; the movie plays on in every case.
TEST_F(PlayDebuggerTest, DamagedDebuggerSettingsFilesAreReportedAndSkipped) {
  debugTarget = "prompt:";
  const std::string dialogLine = "alert: Glint Debugger | \n\n | [Cancel] [OK]";
  const fs::path kept = dir / "debugger.txt";
  const std::string settings = " --debugger-settings '" + kept.string() + "'";
  std::ofstream(kept, std::ios::binary) << "debuggerMachine=127.0.0.1\r\n\xff\xfe\x01junk\n\ndebuggerPort=99999\n"
                                           "debuggerMachine=a\x01b\ndebuggerLocalhost=yes";
  auto rs = run("good", true, 8, settings);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(rs.empty()) << result.out;  // the good line's machine
  EXPECT_EQ(result.count(dialogLine), 0u) << result.out;
  for (int n : {2, 4, 5, 6})
    EXPECT_TRUE(result.has(kept.string() + ":" + std::to_string(n) + ": not a debugger setting, ignored")) << n << result.out;
  EXPECT_FALSE(result.has(kept.string() + ":1:")) << result.out;

  peerMayStayAlone = true;
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << std::string(70000, '\n') << "debuggerMachine=127.0.0.1\n";
  rs = run("good", true, 8, settings);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(rs.empty()) << result.out;
  EXPECT_TRUE(result.has(kept.string() + ": too large, not read")) << result.out;
  EXPECT_EQ(result.count(dialogLine), 1u) << result.out;  // nobody answers it: cancelled

  const fs::path folder = dir / "a-folder";
  fs::create_directories(folder);
  rs = run("good", true, 8, " --debugger-settings '" + folder.string() + "'");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(result.has(folder.string() + ": unreadable, not read")) << result.out;
  EXPECT_TRUE(result.has("cannot write the debugger settings to " + folder.string())) << result.out;
  EXPECT_TRUE(fs::is_directory(folder));

  const fs::path nowhere = dir / "no-such-folder" / "debugger.txt";
  rs = run("good", true, 8, " --debugger-settings '" + nowhere.string() + "'");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(result.has("cannot write the debugger settings to " + nowhere.string())) << result.out;
}

// The listen dialog (--debug=listen:PORT) counts its minute down on the
// run's virtual clock when the scenario answers it: the time-out shows
// "Unable to connect" (its Continue pressed by the scenario at 70 s) and
// Cancel ends the wait with no error; either way the movie plays on
// undebugged, long before a real minute. Without a scenario line the
// countdown waits in real time: a debugger that connects in its first
// second ends it at 59 and the session runs.
TEST_F(PlayDebuggerTest, TheListenDialogCountsDownOnTheRunsClock) {
  const std::string waiting = "alert message: Kelvo ZOA: Waiting for Connection | The ZOA application is waiting "
                              "for the debugger to make a connection. This may take upto ";
  struct Case {
    const char* lines;
    bool timedOut;
    size_t messages;  // countdown texts after the first
  } cases[] = {
      {"at 70000 press-alert 0\n", true, 59},
      {"at 3000 press-alert 0\n", false, 2},
  };
  writeMovie(true);
  const fs::path scenario = dir / "listen.txt";
  for (const Case& c : cases) {
    std::ofstream(scenario) << c.lines;
    const int port = testing::unusedLoopbackPort();
    ASSERT_GT(port, 0);
    const auto started = std::chrono::steady_clock::now();
    testing::CommandRun r = testing::runCommand("'" + std::string(TQ_PLAY_PATH) + "' --headless --frames 8 --debug=listen:" +
                                                std::to_string(port) + " --scenario '" + scenario.string() + "' '" +
                                                (dir / "app").string() + "' 'app:/m.qpv' 2>&1", 120);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 0) << c.lines << r.out;
    EXPECT_TRUE(r.has("waiting for a debugger on 127.0.0.1:" + std::to_string(port))) << r.out;
    EXPECT_EQ(r.count("alert: Kelvo ZOA: Waiting for Connection"), 1u) << r.out;
    EXPECT_EQ(r.count(waiting), c.messages) << c.lines << r.out;
    EXPECT_EQ(r.has(waiting + "1 seconds."), c.timedOut) << r.out;
    EXPECT_EQ(r.count("alert: Kelvo ZOA | Unable to connect to the debugger. | [Continue]"), c.timedOut ? 1u : 0u)
        << r.out;
    EXPECT_FALSE(r.has("scenario line")) << r.out;
    EXPECT_EQ(r.traced(), undebugged) << c.lines << r.out;
    // Far less than the minute the countdown shows: its seconds are the
    // virtual clock's.
    EXPECT_LT(seconds, 45) << c.lines;
  }

  debugTarget = "listen:";
  playerListensOn = testing::unusedLoopbackPort();
  auto rs = run("good", true);
  ASSERT_EQ(result.status, 0) << result.out;
  ASSERT_GE(rs.size(), 6u) << result.out;
  const std::vector<int> all = types(rs);
  EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + 4), (std::vector<int>{62, 26, 12, 12})) << result.out;
  EXPECT_EQ(result.count(waiting), 1u) << result.out;
  EXPECT_TRUE(result.has(waiting + "59 seconds.")) << result.out;
  EXPECT_FALSE(result.has("Unable to connect")) << result.out;
}

// The debugger's view commands on a script-2 movie: zoom in halves the
// shown size around the centre (the 100 x 100 pixel square in the middle
// of 550 x 400 shows at 200 x 200), the player's state word says zoomed,
// and show all gives the first picture back.
TEST_F(PlayDebuggerTest, ZoomInAndShowAllChangeTheViewAndTheStateWord) {
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 30 << 8, 30);
  debuggerTag(w);
  w.backgroundColor(0xffffff);
  w.rectangleShape(1, 4500, 6500, 3000, 5000, 0xd02020ff);
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 1;
  // Frames to play through: the debugger hears of each one.
  w.placeObject2(p);
  for (int i = 0; i < 30; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const fs::path frames = dir / "frames";
  // The player holds each frame until the debugger acknowledges the last
  // one, while tq-play's loop counts on: a loaded machine spends many
  // loop rounds on one exchange, so the run is long enough for the
  // peer's three steps however slowly it answers.
  constexpr int kRounds = 600;
  auto rs = run("zoom", true, kRounds, "--capture-dir '" + frames.string() + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(result.has("Error #")) << result.out;
  // The state words: zoomed after zoom in, not after show all.
  std::vector<std::string> menus;
  for (const Received& r : rs)
    if (r.type == 0) menus.push_back(r.payload.substr(0, 8));
  std::string seen;
  for (const Received& r : rs) seen += std::to_string(r.type) + " ";
  ASSERT_GE(menus.size(), 2u) << result.out;
  // Bit 2 of the menu word (its first byte here) tells a zoomed view.
  const auto isZoomed = [](const std::string& m) { return (std::stoi(m.substr(0, 2), nullptr, 16) & 2) != 0; };
  const auto zoomed = std::find_if(menus.begin(), menus.end(), isZoomed);
  ASSERT_NE(zoomed, menus.end()) << ::testing::PrintToString(menus);
  EXPECT_FALSE(isZoomed(menus.front())) << ::testing::PrintToString(menus);
  EXPECT_FALSE(isZoomed(menus.back())) << ::testing::PrintToString(menus) << seen;
  // Frames are written when the picture changes: whole, zoomed, whole.
  struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // The red square's width along the middle row.
    int redWidth() const {
      int n = 0;
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = &rgba[(size_t(h / 2) * size_t(w) + size_t(x)) * 4];
        n += px[0] > 150 && px[1] < 100;
      }
      return n;
    }
  };
  std::vector<Picture> shown;
  for (int i = 0; i < kRounds; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "frame_%05d.png", i);
    if (!fs::exists(frames / file)) break;
    Picture pic;
    ASSERT_EQ(standin::host::readPng((frames / file).string(), pic.w, pic.h, pic.rgba), "") << file;
    if (shown.empty() || shown.back().rgba != pic.rgba) shown.push_back(std::move(pic));
  }
  ASSERT_EQ(shown.size(), 3u) << result.out;
  EXPECT_EQ(shown[0].w, 550);
  EXPECT_EQ(shown[0].redWidth(), 100);
  EXPECT_EQ(shown[1].redWidth(), 200);
  EXPECT_EQ(shown[2].rgba, shown[0].rgba);
}

// The debugger's quality command lays the view out again, and the render
// hints it gives reach the renderer: "LOW" in a version-8 movie takes
// bitmap smoothing away, so a smoothed 2 x 2 bitmap shown 100 times larger
// goes from a ramp between its pixels to two hard colours, on the software
// rasterizer and on the GL renderer alike.
TEST_F(PlayDebuggerTest, LowQualityFromTheDebuggerStopsBitmapSmoothing) {
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 30 << 8, 30);
  debuggerTag(w);
  w.backgroundColor(0xffffff);
  w.losslessBitmap(1, 2, 2, {0xff000000, 0xffffffff, 0xffffffff, 0xff000000}, false);
  w.bitmapRectangleShape(2, 0, 4000, 0, 4000, 1, true, 2000);
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 2;
  w.placeObject2(p);
  for (int i = 0; i < 30; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  constexpr int kRounds = 600;
  for (const std::string renderer : {"", "--renderer gl"}) {
    SCOPED_TRACE(renderer);
    const fs::path frames = dir / ("frames" + std::to_string(renderer.size()));
    auto rs = run("quality", true, kRounds, renderer + " --capture-dir '" + frames.string() + "'");
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_FALSE(result.has("Error #")) << result.out;
    // The grey levels along row 50 (the top bitmap row) of each new picture.
    std::vector<std::vector<int>> shown;
    for (int i = 0; i < kRounds; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "frame_%05d.png", i);
      if (!fs::exists(frames / file)) break;
      int pw = 0, ph = 0;
      std::vector<uint8_t> rgba;
      ASSERT_EQ(standin::host::readPng((frames / file).string(), pw, ph, rgba), "") << file;
      ASSERT_EQ(pw, 200);
      std::vector<int> row;
      for (int x = 0; x < pw; ++x) row.push_back(rgba[(size_t(50) * size_t(pw) + size_t(x)) * 4]);
      if (shown.empty() || shown.back() != row) shown.push_back(std::move(row));
    }
    ASSERT_EQ(shown.size(), 2u) << result.out;
    const auto levels = [](const std::vector<int>& row) {
      std::vector<int> v = row;
      std::sort(v.begin(), v.end());
      return size_t(std::unique(v.begin(), v.end()) - v.begin());
    };
    EXPECT_GT(levels(shown[0]), 20u);
    EXPECT_EQ(levels(shown[1]), 2u);
    EXPECT_EQ(shown[1][10], 0);
    EXPECT_EQ(shown[1][190], 255);
  }
}

// The same view commands with the player's telemetry going to the loopback
// profiler (testdata/telemetry_profiler.py): each layout of the view, the
// zoom and the show all, reaches it as ".player.view.resize" with the
// client area in pixels.
TEST_F(PlayDebuggerTest, EachViewLayoutReachesTheProfilerWithTheClientArea) {
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 30 << 8, 30);
  debuggerTag(w);
  for (int i = 0; i < 30; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  const fs::path portFile = dir / "profiler_port", log = dir / "profiler.jsonl";
  std::vector<std::string> args = {"python3", TQ_PROFILER_PY, portFile.string(), log.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t profiler = ::fork();
  ASSERT_GE(profiler, 0);
  if (profiler == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int profilerStatus = 0;
  bool ended = false;
  while (!fs::exists(portFile)) {
    if (::waitpid(profiler, &profilerStatus, WNOHANG) == profiler) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string port = slurp(portFile);
  ASSERT_FALSE(port.empty());
  auto rs = run("zoom", true, 600, "--telemetry 'address=127.0.0.1:" + port + "'");
  // The profiler writes its log once the player closed the connection.
  if (!ended) ::waitpid(profiler, &profilerStatus, 0);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<std::string> layouts;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("\".player.view.resize\"") != std::string::npos) layouts.push_back(line);
  // Zoom in and show all: a layout each.
  ASSERT_GE(layouts.size(), 2u) << result.out;
  for (const std::string& l : layouts)
    EXPECT_NE(l.find(R"({"class": ".rect", "members": {"xmin": 0, "xmax": 550, "ymin": 0, "ymax": 400}})"),
              std::string::npos)
        << l;
}

// Served over HTTP, the stream movie asks for data it may not have, and
// the refusal reaches the debugger as the security report's two lines (the
// sandbox line, then "not permitted") while the movie
// hears its "securityError". Another host (localhost) without a policy file
// is refused by the network stages; a blocked port already by the URL check
// the load runs first.
TEST_F(PlayDebuggerTest, ARefusedLoadIsReportedToTheDebugger) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::unique_ptr<testing::PeerProcess> server = serveOverHttp();
  ASSERT_TRUE(server) << "the server did not start";
  const std::string port = url.substr(17, url.find('/', 17) - 17);
  // The network stages refuse through the stream's event; the URL check
  // refuses at once, so the load call throws its verdict's error.
  const struct {
    std::string far, refusal;
  } cases[] = {{"http://localhost:" + port + "/data.txt",
                "trace: securityError 2048 Error #2048: Security sandbox violation: " + url +
                    " cannot load data from http://localhost:" + port + "/data.txt"},
               {"http://127.0.0.1:25/data.txt", "trace: load caught SecurityError: Error #2156: Port 25 may not be "
                                                "accessed using protocol http. Calling QPV was " + url + "."}};
  for (const auto& [far, refusal] : cases) {
    SCOPED_TRACE(far);
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
    debuggerTag(w);
    w.doScriptBlock(0, "", testing::recordStubOf(netdoc::gen::kRecord));
    moviewriter::TagBody data;
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(far.begin(), far.end()));
    w.tag(87, data);
    w.symbolClass({{7, "tq.netdoc.UrlList"}, {0, "tq.netdoc.StreamDoc"}});
    w.showFrame().showFrame().end();
    movie = w.file(moviewriter::BodyForm::kPlain);
    auto rs = run("listen", true, 90);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find(refusal), std::string::npos) << result.out;
    std::vector<std::string> lines;
    for (const Received& r : rs)
      if (r.type == 5 && r.line.find("IDS_CONSOLE_") != std::string::npos)
        lines.push_back(r.line.substr(r.line.find("\"texts\": [\"") + 11));
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind("IDS_CONSOLE_SANDBOX\"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("IDS_CONSOLE_NOT_PERMITTED\"", 0), 0u) << lines[1];
  }
  server->stop();
}

// With a debugger the trace switch is the debugger's: the listener level
// reads back what was set, the output level prints method entries to the
// console while it is 1, a function becomes the listener and hears method
// entries, a text is refused (1508) and null removes it.
TEST_F(PlayDebuggerTest, TheTraceSwitchActsOnTheDebugger) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  debuggerTag(w);
  w.doScriptBlock(0, "", testing::recordStubOf(systemdoc::gen::kRecord));
  w.symbolClass({{0, "tq.systemdoc.SamplerDoc"}});
  w.showFrame().showFrame().end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  auto rs = run("listen", true, 4);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string traced = result.traced();
  // The listener (the trace function) hears the entries at level 2 with
  // their arguments: no file, line 0, the method's name.
  EXPECT_NE(traced.find("trace: listener true\n"
                        "trace:  0 global/glint.utils::escapeMultiByte a b\n"
                        "trace:  0 glint.trace::Trace$/setLevel 0,2\n"
                        "trace: listener text caught ArgumentError: Error #1508: The value specified for argument "
                        "Function is invalid.\ntrace: listener null null\n"),
            std::string::npos)
      << result.out;
  // A debugging player's core has a sampler: no samples yet, real sizes.
  EXPECT_NE(traced.find("trace: count 0\ntrace: sizes 4 4 4 8 "), std::string::npos) << result.out;
  // Sampling with internal allocations stores samples at once; the
  // iterator over them traces as an object.
  EXPECT_NE(traced.find(" [object SampleIterator]\ntrace: members [object MemberNameIterator] "), std::string::npos)
      << result.out;
  // Between the two level changes: the calls made, each entry once (its
  // milliseconds dropped), and nothing else.
  const size_t from = traced.find("trace: levels 4 0 4\n"), to = traced.find("trace: listener true\n");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << result.out;
  std::istringstream between(traced.substr(from, to - from));
  std::vector<std::string> entries;
  std::string line;
  std::getline(between, line);
  while (std::getline(between, line)) {
    const size_t at = line.find(" VMINF: MTHD ");
    entries.push_back(at == std::string::npos ? line : line.substr(at + 13));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"glint.events::EventDispatcher/toString ()", "toString ()",
                                               "glint.trace::Trace$/setLevel ()"}))
      << result.out;
}

// The sampler of a debugging player through the script functions: the
// objects made while sampling come back as typed samples naming their
// object and class, an enumeration ends once the samples are cleared,
// stopping empties the sampler; members, invocation counts, accessors,
// closures and shared strings as the VM has them.
TEST_F(PlayDebuggerTest, ASamplingMovieReadsItsSamplesMembersAndCounts) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  debuggerTag(w);
  w.doScriptBlock(0, "", testing::recordStubOf(systemdoc::gen::kRecord));
  w.symbolClass({{0, "tq.systemdoc.SamplingDoc"}});
  w.showFrame().showFrame().end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  auto rs = run("listen", true, 4);
  ASSERT_EQ(result.status, 0) << result.out;
  // The line of a body's first statement in the movie's source.
  const auto firstStatement = [](const std::string& function) {
    std::ifstream in(TQ_SYSTEMDOC_BODY);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      if (line.rfind("void " + function + "(", 0) == 0) return n + 1;
    }
    return 0;
  };
  EXPECT_EQ(result.traced(),
            std::string("trace: count 0\n") +
            // An integer, a boolean, undefined, a double, null; an object and
            // a string report their own bytes.
            "trace: sizes 4 4 4 8 4 true true\n"
            // An XML child measured with its whole tree, a list of children
            // with that tree once.
            "trace: xml sizes true true\n"
            "trace: stored true\n"
            // The Sprite made while sampling: its class, an id, a size and the
            // stack it was made on (the document's constructor, precompiled:
            // its body file and the line its frame reports, no script id).
            "trace: made [class Sprite] true true 1 tq.systemdoc::SamplingDoc systemdoc/Doc.cpp " +
                std::to_string(firstStatement("SamplingDoc_ctor")) + " 0\n"
            // The XML made while sampling: its record carries no size, so
            // its size is its live object's, measured as getSize measures;
            // made inside the XML native, its stack is that named frame (no
            // name or file, a script id) over the document's constructor.
            "trace: made xml [class XML] true true 2 null null true tq.systemdoc::SamplingDoc\n"
            "trace: enumerated true null\n"
            "trace: cleared 1 0\n"
            "trace: stopped 0 undefined\n"
            // The class's own bindings first (no names through for-in).
            "trace: members true x2 m api$glint.display.Sprite::_graphics  null\n"
            // m called twice, the getter once, the setter twice; a method's
            // count whatever accessor kind is asked.
            "trace: counts 2 1 2 2\n"
            "trace: package counts 2 -1\n"
            "trace: accessors true false\n"
            "trace: accessor of a number caught ArgumentError: Error #1508: The value specified for argument object "
            "is invalid.\n"
            "trace: accessor without a name caught ArgumentError: Error #1508: The value specified for argument  is "
            "invalid.\n"
            // A method closure's receiver and scopes; a package function is
            // bound to its script's global object.
            "trace: closure true 2 [object global]\n"
            "trace: master abcdefghijklmnopqrstuvwxyz null\n")
      << result.out;

  // Served over HTTP the movie is remote content: the functions that need a
  // privileged caller answer their neutral values (sampling never starts,
  // no samples), the others still act.
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::unique_ptr<testing::PeerProcess> server = serveOverHttp();
  ASSERT_TRUE(server) << "the server did not start";
  rs = run("listen", true, 4);
  server->stop();
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.traced(),
            "trace: count 0\n"
            "trace: sizes 4 4 4 8 4 true true\n"
            "trace: xml sizes true true\n"
            "trace: stored false\n"
            "trace: no samples undefined\n")
      << result.out;
}

// A debug file, written from its record table: "VPD", version 6, records.
struct DebugFile {
  std::vector<uint8_t> b{'V', 'P', 'D', 6};
  DebugFile& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  DebugFile& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  DebugFile& script(uint32_t module, const std::string& name) { return u32(0).u32(module).u32(7).text(name).text("// " + name); }
  DebugFile& line(uint32_t module, uint32_t line, uint32_t offset) { return u32(1).u32(module).u32(line).u32(offset); }
  DebugFile& breakpoint(uint32_t module, uint32_t line) { return u32(2).u32(module | line << 16); }
  DebugFile& identity(const std::string& id16) {
    u32(3);
    b.insert(b.end(), id16.begin(), id16.end());
    return *this;
  }
};

// A script-2 movie served over HTTP with its debug file next to it: the
// player asks for "m.qpd" with the movie's query, and for the debug file of
// each movie the clip steps load (each with its debugger tag), and announces
// their scripts (14) as they arrive, each movie's module 1 under a script id
// of its own; the breakpoint the root's file stores is listed (19) once its
// line has an offset. A cut file gives what it holds before the cut (the
// record cut short with its missing fields empty), a refused header, a
// file past the message limit or a missing file nothing, and a debug file
// naming another movie is told (23); the movie plays on in every case.
// A file server for a movie's folder that strips the query to find a file
// and logs every path asked, one a line; it prints its port.
const char* const kLoggingFileServer =
    "import http.server, socketserver, sys, threading, os\n"
    "FOLDER, LOG = sys.argv[1], sys.argv[2]\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "    def do_GET(self):\n"
    "        with open(LOG, 'a') as log: log.write(self.path + '\\n')\n"
    "        name = os.path.join(FOLDER, self.path.split('?')[0].lstrip('/'))\n"
    "        if os.path.isfile(name):\n"
    "            body = open(name, 'rb').read(); self.send_response(200)\n"
    "        else:\n"
    "            body = b'no such file'; self.send_response(404)\n"
    "        self.send_header('Content-Length', str(len(body))); self.end_headers()\n"
    "        self.wfile.write(body)\n"
    "    def log_message(self, *a): pass\n"
    "class S(socketserver.ThreadingMixIn, http.server.HTTPServer): daemon_threads = True\n"
    "s = S(('127.0.0.1', 0), H)\n"
    "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
    "print(s.server_address[1], flush=True)\n"
    "sys.stdin.read()\n";

TEST_F(PlayDebuggerTest, AScript2MoviesDebugFileIsLoadedFromNextToItAndAnnounced) {
  const std::string rootId = "root-identity-16";
  MovieWriter w = clipMovie(110, true);
  {
    moviewriter::TagBody id;
    id.bytes(std::vector<uint8_t>(rootId.begin(), rootId.end()));
    w.tag(63, id);
  }
  for (int i = 0; i < 110; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  {
    MovieWriter loaded(8);
    loaded.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
    debuggerTag(loaded);
    loaded.showFrame().end();
    const auto bytes = loaded.file(moviewriter::BodyForm::kPlain);
    std::ofstream(dir / "app/loaded.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const DebugFile f = DebugFile().script(1, "loaded.as");
    std::ofstream(dir / "app/loaded.qpd", std::ios::binary)
        .write(reinterpret_cast<const char*>(f.b.data()), std::streamsize(f.b.size()));
  }
  // The server strips the query to find a file and logs every path asked.
  const fs::path script = dir / "files.py", asked = dir / "asked.txt";
  std::ofstream(script) << kLoggingFileServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (dir / "app").string() + "' '" +
                              asked.string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  url = "http://127.0.0.1:" + std::to_string(ports[0]) + "/m.qpv?v=2";

  const DebugFile whole =
      DebugFile().identity(rootId).script(1, "m.as").script(2, "lib.as").line(1, 3, 10).breakpoint(1, 3).breakpoint(2, 9);
  DebugFile cut = DebugFile().script(1, "m.as");
  // The second script cut before its source: it counts, without one.
  cut.u32(0).u32(2).u32(7).text("li");
  DebugFile other = DebugFile().identity("another-movie-id").script(1, "m.as");
  DebugFile badMagic = DebugFile().script(1, "m.as");
  badMagic.b[2] = 'X';
  DebugFile oldVersion = DebugFile().script(1, "m.as");
  oldVersion.b[3] = 5;
  // Past the wire's 16 MB message limit (after an end record, so the size
  // alone decides): the load fails and nothing is read.
  DebugFile oversized = DebugFile().script(1, "m.as").u32(4);
  oversized.b.resize(oversized.b.size() + (16u << 20), 0);
  struct Case {
    const char* name;
    const DebugFile* file;  // null: none served
    std::vector<std::string> rootScripts;
    bool mismatch;
  };
  const Case cases[] = {
      {"whole", &whole, {"m.as", "lib.as"}, false},
      {"cut", &cut, {"m.as", "li"}, false},
      {"another movie's", &other, {"m.as"}, true},
      {"bad magic", &badMagic, {}, false},
      {"version 5", &oldVersion, {}, false},
      {"oversized", &oversized, {}, false},
      {"missing", nullptr, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "app/m.qpd");
    fs::remove(asked);
    if (c.file)
      std::ofstream(dir / "app/m.qpd", std::ios::binary)
          .write(reinterpret_cast<const char*>(c.file->b.data()), std::streamsize(c.file->b.size()));
    auto rs = run("log", true, 110, "--interval 100 --clip-steps b --capture-dir '" + (dir / "frames").string() + "'");
    ASSERT_EQ(result.status, 0) << result.out;
    // The movie played its steps to the loads and past them.
    EXPECT_TRUE(result.has("clip step 17: ")) << result.out;
    const std::string paths = slurp(asked);
    EXPECT_NE(paths.find("/m.qpd?v=2\n"), std::string::npos) << paths;
    EXPECT_NE(paths.find("/loaded.qpd\n"), std::string::npos) << paths;
    // The scripts by name with their ids, in the order announced.
    std::vector<std::string> rootScripts;
    std::vector<uint32_t> loadedIds, ids;
    for (const Received& r : rs) {
      if (r.type != 14) continue;
      const std::string name = textAt(r.payload, 8);
      ids.push_back(wordAt(r.payload, 0));
      if (name == "loaded.as")
        loadedIds.push_back(wordAt(r.payload, 0));
      else
        rootScripts.push_back(name);
    }
    EXPECT_EQ(rootScripts, c.rootScripts);
    // Every movie the steps loaded asked for its file and got ids of its
    // own, after the root's: ids never repeat in a player's session.
    EXPECT_GE(loadedIds.size(), 2u);
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << ::testing::PrintToString(ids);
    if (!c.rootScripts.empty() && !loadedIds.empty()) {
      EXPECT_GT(loadedIds.front(), ids.front());
    }
    // A loaded movie that goes (replaced by the next load into its clip,
    // its level unloaded) takes its script away (21); the root's stay.
    std::vector<uint32_t> gone;
    for (const Received& r : rs)
      if (r.type == 21) gone.push_back(wordAt(r.payload, 0));
    EXPECT_FALSE(gone.empty());
    for (uint32_t id : gone) EXPECT_NE(std::find(loadedIds.begin(), loadedIds.end(), id), loadedIds.end()) << id;
    if (c.file == &whole) {
      // m.as is script 1: its breakpoint at line 3 has an offset; lib.as's
      // line 9 has none and stays unset.
      EXPECT_EQ(ids.front(), 1u);
      bool listed = false;
      for (const Received& r : rs)
        listed |= r.type == 19 && r.payload == hexWord(1) + hexWord(1 | 3u << 16);
      EXPECT_TRUE(listed);
    }
    // Told once for each debug file read while a movie's file names another
    // movie (each new file arms it again); never when they agree.
    const std::vector<int> got = types(rs);
    const auto told = std::count(got.begin(), got.end(), 23);
    if (c.mismatch) {
      EXPECT_GE(told, 1);
      EXPECT_LE(size_t(told), 1 + loadedIds.size());
    } else {
      EXPECT_EQ(told, 0);
    }
  }
}

// A script-2 movie whose debugger tag comes in frame 93, after the clip
// steps loaded a movie without a tag of its own into "b2" and into level
// 1: as the debugger connects, the level's movie asks for its debug file
// (the clip's does not: it is no level's) and its script is announced; the
// root asks for its own once.
TEST_F(PlayDebuggerTest, ALevelsMovieWithoutADebuggerTagAsksForItsDebugFileWhenADebuggerConnects) {
  MovieWriter w = clipMovie(110, false);
  for (int i = 1; i < 93; ++i) w.showFrame();
  debuggerTag(w);
  for (int i = 93; i <= 110; ++i) w.showFrame();
  w.end();
  movie = w.file(moviewriter::BodyForm::kPlain);
  {
    MovieWriter loaded(8);
    loaded.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
    loaded.showFrame().end();
    const auto bytes = loaded.file(moviewriter::BodyForm::kPlain);
    std::ofstream(dir / "app/loaded.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const DebugFile f = DebugFile().script(1, "loaded.as");
    std::ofstream(dir / "app/loaded.qpd", std::ios::binary)
        .write(reinterpret_cast<const char*>(f.b.data()), std::streamsize(f.b.size()));
    const DebugFile root = DebugFile().script(1, "m.as");
    std::ofstream(dir / "app/m.qpd", std::ios::binary)
        .write(reinterpret_cast<const char*>(root.b.data()), std::streamsize(root.b.size()));
  }
  const fs::path script = dir / "files.py", asked = dir / "asked.txt";
  std::ofstream(script) << kLoggingFileServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (dir / "app").string() + "' '" +
                              asked.string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  url = "http://127.0.0.1:" + std::to_string(ports[0]) + "/m.qpv?v=2";
  auto rs = run("log", true, 110, "--interval 100 --clip-steps b --capture-dir '" + (dir / "frames").string() + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  // The steps loaded level 1 (step 14) and unloaded it (16) around the
  // connection.
  ASSERT_NE(result.out.find("clip step 17: _level1 unloaded"), std::string::npos) << result.out;
  const std::string paths = slurp(asked);
  auto count = [&](const std::string& path) {
    size_t n = 0;
    for (size_t at = paths.find(path); at != std::string::npos; at = paths.find(path, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("/loaded.qpd\n"), 1u) << paths;
  EXPECT_EQ(count("/m.qpd?v=2\n"), 1u) << paths;
  std::vector<std::string> scripts;
  for (const Received& r : rs)
    if (r.type == 14) scripts.push_back(textAt(r.payload, 8));
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "loaded.as"), scripts.end()) << ::testing::PrintToString(scripts);
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "m.as"), scripts.end()) << ::testing::PrintToString(scripts);
}

}  // namespace
}  // namespace tq
