// Sessions over a real loopback connection to a peer written in the test:
// connect and listen modes, the initial announcement, split reads, options
// in any case, squelch, the frame handshake, worker sessions, a stream the
// player refuses and a debugger that goes away.
#include "diagnostics/debugger/debug_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "diagnostics/debugger/test_support.h"
#include "ios/debugger_dialogs/debugger_dialogs.h"
#include "standin/host/alert_log.h"

namespace tq {
namespace {

using debugtest::Peer;
using debugtest::PeerMessage;
using debugtest::PeerServer;
using debugtest::PayloadBuilder;

class RecordingHost : public DebugPlayerHost {
 public:
  bool isPrimordialPlayer() const override { return primordial; }
  uint32_t rootMovieVersion() const override { return 32; }
  std::string rootMovieUrl() const override { return "file:///movies/main.tqm"; }
  DebuggerSettings debuggerSettings() const override { return settings; }
  std::optional<std::string> askForDebuggerHost() override {
    ++prompts;
    return std::nullopt;
  }
  int acceptDebuggerConnection(int port) override {
    listenPorts.push_back(port);
    return accept ? accept(port) : -1;
  }
  void setHaltRequested(bool on) override { haltAsked = on; }
  bool haltRequested() const override { return haltAsked; }
  bool isHalted() const override { return halted; }
  void releaseHalt() override {
    halted = false;
    ++releases;
  }
  void playerCommand(uint32_t type, const std::string& text) override {
    commands.push_back(std::to_string(type) + (text.empty() ? "" : ":" + text));
  }
  void toggleHighQuality() override { commands.push_back("hq"); }
  int32_t scriptTimeoutSeconds() const override { return timeout; }
  void setScriptTimeoutSeconds(int32_t s) override { timeout = s; }
  void requestMissingDebugInfo() override { ++debugInfoAsks; }
  // One clip, id 77, with two readable properties (0 and 6).
  bool focusPropertyText(uint64_t id, int index, std::string* text) override {
    if (id != 77 || (index != 0 && index != 6)) return false;
    *text = properties[index];
    return true;
  }
  bool setFocusProperty(uint64_t id, int index, const std::string& type, const std::string& value) override {
    if (id != 77) return false;
    sets.push_back(std::to_string(index) + " " + type + " " + value);
    if (index == 0 || index == 6) properties[index] = value;
    return true;
  }

  bool primordial = true;
  DebuggerSettings settings;
  int prompts = 0;
  int debugInfoAsks = 0;  // connections that asked for missing debug files
  std::vector<int> listenPorts;
  std::function<int(int)> accept;
  bool haltAsked = false;
  bool halted = false;
  int releases = 0;
  std::vector<std::string> commands;
  int32_t timeout = 15;
  std::string properties[22] = {"100", "", "", "", "", "", "50"};
  std::vector<std::string> sets;
};

// A primordial session connected to a peer of the test through
// "debuggerMachine" and a configured port.
struct Connected {
  Connected() {
    host.settings.machine = "127.0.0.1";
    host.settings.connectPort = server.port();
    session.attach(group);
    session.setPassword("secret");
    peer.adopt(server.accept());
  }
  std::optional<PeerMessage> next() {
    return peer.next([&] { session.pollFrame(); });
  }
  std::optional<PeerMessage> until(uint32_t type) {
    return peer.until(type, [&] { session.pollFrame(); });
  }
  // Runs the player's frames until the condition holds (at most 10 s).
  bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
      session.pollFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  PeerServer server;
  RecordingHost host;
  std::shared_ptr<DebugSessionGroup> group = std::make_shared<DebugSessionGroup>();
  DebugSession session{&host};
  Peer peer;
};

TEST(DebugSession, ConnectsToTheConfiguredMachineAndAnnouncesItself) {
  Connected c;
  ASSERT_TRUE(c.session.isConnected());
  EXPECT_TRUE(c.host.haltAsked);  // the debugger may set breakpoints first
  // The first sender of the connection names itself.
  auto sender = c.next();
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->type, 62u);
  EXPECT_EQ(sender->payload, (std::vector<uint8_t>{1, 0, 0, 0}));
  auto version = c.next();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->type, 26u);
  EXPECT_EQ(version->payload, (std::vector<uint8_t>{32, 0, 0, 0, 8}));
  auto movie = c.next();
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->type, 12u);
  EXPECT_EQ(movie->texts(), (std::vector<std::string>{"movie", "file:///movies/main.tqm"}));
  auto password = c.next();
  ASSERT_TRUE(password);
  EXPECT_EQ(password->texts(), (std::vector<std::string>{"password", "secret"}));
  auto breakpoints = c.next();  // none stored
  ASSERT_TRUE(breakpoints);
  EXPECT_EQ(breakpoints->type, 19u);
  EXPECT_EQ(breakpoints->payload, (std::vector<uint8_t>{0, 0, 0, 0}));
  auto done = c.next();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->type, 15u);
  EXPECT_TRUE(done->payload.empty());
  EXPECT_EQ(c.host.prompts, 0);
  // The movies that have not asked for their debug files do so once.
  EXPECT_EQ(c.host.debugInfoAsks, 1);
}

TEST(DebugSession, AnswersRequestsSplitOverReadsInOrder) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  std::vector<uint8_t> bytes;
  auto add = [&](uint32_t type, const PayloadBuilder& b) {
    auto f = debugtest::frame(type, b.bytes);
    bytes.insert(bytes.end(), f.begin(), f.end());
  };
  add(28, PayloadBuilder().text("NOTIFY_ON_FAILURE").text("On"));
  add(27, PayloadBuilder().text("Notify_On_Failure"));
  add(17, PayloadBuilder().u32(1).u32(3 | 7u << 16));
  add(24, PayloadBuilder().u32(0));
  add(35, PayloadBuilder());
  add(53, PayloadBuilder());
  add(54, PayloadBuilder().u32(1));
  // Three reads that cut fields, lengths and types apart.
  const size_t cuts[] = {3, bytes.size() / 2 + 1, bytes.size()};
  size_t from = 0;
  for (size_t to : cuts) {
    ASSERT_TRUE(c.peer.write(std::vector<uint8_t>(bytes.begin() + long(from), bytes.begin() + long(to))));
    for (int i = 0; i < 5; ++i) c.session.pollFrame();
    from = to;
  }
  auto set = c.next();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->type, 32u);
  EXPECT_EQ(set->texts(), (std::vector<std::string>{"NOTIFY_ON_FAILURE", "true"}));
  auto get = c.next();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->texts(), (std::vector<std::string>{"Notify_On_Failure", "true"}));
  auto failed = c.next();  // no movie holds script 3: count 0
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->type, 19u);
  EXPECT_EQ(failed->payload, (std::vector<uint8_t>{0, 0, 0, 0}));
  auto squelch = c.next();
  ASSERT_TRUE(squelch);
  EXPECT_EQ(squelch->type, 29u);
  EXPECT_EQ(squelch->word(0), 0u);
  EXPECT_FALSE(c.session.squelched());
  auto reason = c.next();  // not halted: reason 0, no movie, no neighbours
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->type, 40u);
  EXPECT_EQ(reason->payload.size(), 16u);
  EXPECT_EQ(reason->word(0), 0xFFFF0000u);
  EXPECT_EQ(reason->word(8), 0xFFFFFFFFu);
  EXPECT_EQ(reason->word(12), 0xFFFFFFFFu);
  auto sessions = c.next();
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->type, 60u);
  EXPECT_EQ(sessions->payload, (std::vector<uint8_t>{1, 0, 0, 0}));
  auto active = c.next();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->type, 61u);
  EXPECT_EQ(active->payload, (std::vector<uint8_t>{1, 0, 0, 0, 1}));
}

TEST(DebugSession, OptionsTable) {
  RecordingHost host;
  auto group = std::make_shared<DebugSessionGroup>();
  DebugSession s(&host);
  s.attach(group);
  struct Case {
    const char* name;
    const char* set;  // null: only read
    const char* answer;
  };
  const Case cases[] = {
      {"script_timeout", "25", "25"},
      {"SCRIPT_TIMEOUT", nullptr, "25"},
      {"break_on_fault", "TRUE", "true"},
      {"break_on_fault", "yes", "false"},
      {"wide_line_debugger", "1", "true"},
      {"concurrent_debugger", "on", "true"},
      {"can_set_watchpoints", "false", "true"},  // not settable
      {"wide_line_player", nullptr, "true"},
      {"can_terminate", nullptr, "false"},
      {"astrace", nullptr, "undefined"},  // settable only, on a virtual machine
      {"no_such_option", "1", "undefined"},
      {"getter_timeout", nullptr, "0"},
  };
  for (const Case& c : cases) {
    if (c.set) s.setOption(c.name, c.set);
    EXPECT_EQ(s.getOption(c.name), c.answer) << c.name;
  }
  EXPECT_EQ(host.timeout, 25);
  EXPECT_TRUE(s.wideLines());
  EXPECT_TRUE(group->concurrent.load());
}

TEST(DebugSession, FrameHandshakeWaitsForTheAcknowledgement) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  c.session.sendFrameProcessed();  // the announcement went out: type 25
  EXPECT_TRUE(c.session.waiting());
  auto processed = c.until(25);
  ASSERT_TRUE(processed);
  EXPECT_TRUE(c.session.pollFrame());  // the frame step waits
  c.session.sendFrameProcessed();     // nothing more while waiting
  ASSERT_TRUE(c.peer.send(23));
  EXPECT_TRUE(c.pumpUntil([&] { return !c.session.waiting(); }));
  EXPECT_FALSE(c.session.pollFrame());
  c.session.sendFrameProcessed();  // nothing was sent since: no type 25
  c.session.sendTrace("hello");
  auto trace = c.next();
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->type, 5u);  // not a second 25
  EXPECT_EQ(trace->texts(), (std::vector<std::string>{"hello"}));
}

TEST(DebugSession, PlayerCommandsAndExitReachTheHost) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  for (uint32_t t : {0u, 5u, 8u}) c.peer.send(t);
  c.peer.send(4, PayloadBuilder().text("LOW"));
  c.peer.send(13, PayloadBuilder().u8(0));
  EXPECT_TRUE(c.pumpUntil([&] { return !c.session.isActive(); }));
  EXPECT_EQ(c.host.commands, (std::vector<std::string>{"0", "5", "8", "4:LOW"}));
  EXPECT_FALSE(c.host.haltAsked);
  // The session closed its socket: the peer sees the end.
  EXPECT_FALSE(c.peer.next());
}

// Fault mended: a length near 2^32 used to wrap the "whole message" test;
// a message above 16 MB now ends the connection and the player runs on.
TEST(DebugSession, AnOversizedMessageEndsTheConnectionNotThePlayer) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  c.host.halted = true;
  ASSERT_TRUE(c.peer.write(PayloadBuilder().u32(0xFFFFFFF8u).u32(27).u32(0).bytes));
  EXPECT_TRUE(c.pumpUntil([&] { return !c.session.isConnected() && !c.session.isActive(); }));
  EXPECT_FALSE(c.group->connected.load());
  EXPECT_FALSE(c.host.halted);  // a halted player is released
  EXPECT_FALSE(c.peer.next());
}

TEST(DebugSession, ADebuggerThatLeavesReleasesTheHaltedPlayer) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  c.host.halted = true;
  c.peer.closeNow();
  EXPECT_TRUE(c.pumpUntil([&] { return !c.session.isActive(); }));
  EXPECT_FALSE(c.host.halted);
  EXPECT_FALSE(c.group->connected.load());
}

TEST(DebugSession, ListensOnTheLoopbackAddressForTheDebugger) {
  RecordingHost host;
  host.settings.listen = true;
  Peer peer;
  const int port = [] {
    PeerServer probe;  // a free port, given back
    return probe.port();
  }();
  host.settings.port = port;
  standin::host::AlertLog alerts;
  alerts.setEcho(false);
  host.accept = [&](int asked) {
    ios::RemoteDebuggingAlert dialog(alerts);
    dialog.setHost("127.0.0.1", asked);
    return dialog.acceptConnectionOrTimeOut([&](double, bool) {
      if (peer.fd() == -1) peer.adopt(debugtest::connectToLoopback(dialog.port()));
      return true;
    });
  };
  auto group = std::make_shared<DebugSessionGroup>();
  DebugSession s(&host);
  s.attach(group);
  s.setPassword("pw");
  ASSERT_TRUE(s.isConnected());
  EXPECT_EQ(host.listenPorts, (std::vector<int>{port}));  // the configured port
  EXPECT_EQ(host.debugInfoAsks, 1);
  auto first = peer.until(26, [&] { s.pollFrame(); });
  ASSERT_TRUE(first);
  ASSERT_TRUE(peer.until(15, [&] { s.pollFrame(); }));
  s.endSession(true);
  auto end = peer.next();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, 2u);
}

TEST(DebugSession, ConnectionAttemptsFollowTheSettings) {
  struct Case {
    bool dontShow;
    bool havePassword;
    int prompts;
  };
  for (const Case& c : {Case{true, true, 0}, Case{false, true, 1}, Case{false, false, 0}}) {
    RecordingHost host;
    host.settings.dontShow = c.dontShow;
    auto group = std::make_shared<DebugSessionGroup>();
    DebugSession s(&host);
    s.attach(group);
    if (c.havePassword) s.setPassword("pw");
    else s.connect(false);
    EXPECT_EQ(host.prompts, c.prompts) << c.dontShow << c.havePassword;
    EXPECT_FALSE(s.isConnected());
    EXPECT_EQ(host.debugInfoAsks, 0);  // no debugger to read them
    // Without force a session tries once; the same password changes nothing.
    if (c.havePassword) s.setPassword("pw");
    EXPECT_EQ(host.prompts, c.prompts);
  }
}

// A machine that refuses is tried four times; each failure releases the
// player, and so does giving up.
TEST(DebugSession, ARefusingMachineIsTriedFourTimes) {
  RecordingHost host;
  host.settings.machine = "127.0.0.1";
  {
    PeerServer closed;  // a port nobody listens on once this closes
    host.settings.connectPort = closed.port();
  }
  host.settings.dontShow = true;
  auto group = std::make_shared<DebugSessionGroup>();
  DebugSession s(&host);
  s.attach(group);
  s.setPassword("pw");
  EXPECT_FALSE(s.isConnected());
  EXPECT_EQ(host.releases, 5);
  EXPECT_EQ(host.prompts, 0);
}

TEST(DebugSession, WorkersJoinTheConnectionAndNameThemselves) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  RecordingHost workerHost;
  workerHost.primordial = false;
  DebugSession worker(&workerHost);
  worker.attach(c.group);
  EXPECT_EQ(worker.id(), 2u);
  // Not concurrent: the worker joins but sends nothing.
  EXPECT_TRUE(worker.connect(false));
  worker.sendTrace("unseen");
  c.session.sendTrace("primordial");
  auto first = c.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->texts(), (std::vector<std::string>{"primordial"}));
  c.group->concurrent.store(true);
  worker.sendTrace("a");
  worker.sendTrace("b");
  c.session.sendTrace("c");
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> seen;
  for (int i = 0; i < 5; ++i) {
    auto m = c.next();
    ASSERT_TRUE(m);
    seen.emplace_back(m->type, m->payload);
  }
  using Seen = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
  EXPECT_EQ(seen, (Seen{{62, {2, 0, 0, 0}}, {5, {'a', 0}}, {5, {'b', 0}}, {62, {1, 0, 0, 0}}, {5, {'c', 0}}}));
  // The debugger makes the worker active; it answers, and when it ends the
  // primordial session is active again.
  ASSERT_TRUE(c.peer.send(54, PayloadBuilder().u32(2)));
  for (int i = 0; i < 2000 && c.group->activeSession() != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(c.group->activeSession(), 2u);
  auto answer = worker.queue().waitForItem(10000);
  ASSERT_TRUE(answer);
  worker.processQueue();
  auto switched = c.until(61);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->payload, (std::vector<uint8_t>{2, 0, 0, 0, 1}));
  worker.endSession(false);
  auto ends = c.until(59);
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->word(0), 2u);
  auto back = c.until(61);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload, (std::vector<uint8_t>{1, 0, 0, 0, 1}));
  EXPECT_EQ(c.group->activeSession(), 1u);
}

// The host's commands as XML elements: names of elements and attributes
// in any case; what is no element, an end tag, an unknown element or a
// command without its attributes does nothing; EXIT ends the session.
TEST(DebugSession, TextPlayerCommandsActAsTheirMessages) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  for (const char* text : {"<ZoomIn/>", "<zoomout/>", "<ZOOM100/>", "<home/>", "<Rewind/>", "<FORWARD/>",
                           "<back />", "<TOGGLE id=\"play\"/>", "<toggle ID=\"Loop\"/>",
                           "<Toggle Id=\"highquality\"/>", "<toggle id=\"other\"/>", "<SETQUALITY VALUE=\"low\"/>",
                           "<setquality/>", "<PRINT/>", "<SETPROPERTY ID=\"1\" VALUE=\"2\" TYPE=\"number\"/>",
                           "<nothing/>", "</HOME>", "HOME", "", "<", "<SETFOCUS OBJECT=\"12\"/>"})
    c.session.handlePlayerCommand(text);
  EXPECT_EQ(c.host.commands, (std::vector<std::string>{"0", "1", "2", "3", "7", "8", "9", "5", "6", "hq", "4:low"}));
  EXPECT_EQ(c.session.focus(), 12u);
  c.session.handlePlayerCommand("<setfocus/>");
  EXPECT_EQ(c.session.focus(), 0u);
  EXPECT_TRUE(c.session.isActive());
  c.session.handlePlayerCommand("<Exit/>");
  EXPECT_FALSE(c.session.isActive());
  EXPECT_FALSE(c.peer.next());
}

// The focus object's properties: all of them when it is set (14), then
// only those that changed; a property set by 12 or by the SETPROPERTY
// command goes to the focus object (the message's own id is not used) and
// its new value follows. An id that names no clip sends nothing.
TEST(DebugSession, FocusPropertiesAreSentAsTheyChange) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  const auto property = [&](uint32_t index) -> std::string {
    for (;;) {
      std::optional<PeerMessage> m = c.until(1);
      if (!m) return "none";
      EXPECT_EQ(m->word(0), 77u);
      EXPECT_EQ(m->word(4), 0u);
      if ((m->word(8) & 0xFFFF) == index) return m->texts(10).at(0);
      if ((m->word(8) & 0xFFFF) != 0 && (m->word(8) & 0xFFFF) != 6) return "other";
    }
  };
  c.peer.send(14, PayloadBuilder().u64(5));  // no such clip: nothing
  c.peer.send(14, PayloadBuilder().u64(77));
  EXPECT_EQ(property(0), "100");
  EXPECT_EQ(property(6), "50");
  c.host.properties[6] = "25";
  EXPECT_EQ(property(6), "25");
  c.peer.send(12, PayloadBuilder().u64(1234).u16(0).text("number").text("250"));
  EXPECT_EQ(property(0), "250");
  c.session.handlePlayerCommand("<SetProperty Object=\"9\" ID=\"6\" VALUE=\"75\" type=\"number\"/>");
  EXPECT_EQ(property(6), "75");
  // Without VALUE or TYPE, or with an index past the properties, nothing.
  c.session.handlePlayerCommand("<SETPROPERTY ID=\"6\" VALUE=\"1\"/>");
  c.session.handlePlayerCommand("<SETPROPERTY ID=\"22\" VALUE=\"1\" TYPE=\"number\"/>");
  c.peer.send(12, PayloadBuilder().u64(0).u16(40).text("number").text("1"));
  c.peer.send(12, PayloadBuilder().u64(0).u16(6));  // short: no value
  c.peer.send(53);
  ASSERT_TRUE(c.until(60));
  EXPECT_EQ(c.host.sets, (std::vector<std::string>{"0 number 250", "6 number 75"}));
}

TEST(DebugSession, AnnouncesDebugFilesAndSetsBreakpointsInThem) {
  Connected c;
  ASSERT_TRUE(c.until(15));
  int movieA = 0, movieB = 0;
  c.host.haltAsked = false;
  c.session.setHaltReason(DebugSession::kNoHalt);
  c.session.enterMovie(&movieA, "http://h/a.qpv", false);
  PayloadBuilder f;
  f.u8('V').u8('P').u8('D').u8(6);
  f.u32(0).u32(1).u32(5).text("A.as").text("src");
  f.u32(1).u32(1).u32(3).u32(40);
  ASSERT_TRUE(c.session.loadDebugData(&movieA, f.bytes.data(), f.bytes.size()));
  auto count = c.until(20);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->payload, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));  // one script, movie 0
  auto script = c.next();
  ASSERT_TRUE(script);
  EXPECT_EQ(script->type, 14u);
  EXPECT_EQ(script->word(0), 1u);
  EXPECT_EQ(script->word(4), 5u);
  const std::vector<std::string> texts = script->texts(8);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "A.as");
  EXPECT_EQ(texts[1], "src");
  EXPECT_EQ(script->word(script->payload.size() - 4), 0u);  // movie 0
  ASSERT_TRUE(c.until(15));
  // The player stops before the new scripts run: the debugger may set
  // breakpoints in them first.
  EXPECT_TRUE(c.host.haltAsked);
  EXPECT_EQ(c.session.haltReason(), DebugSession::kScriptsAnnounced);
  c.host.haltAsked = false;
  // The second movie's module 1 is script 2 of the session.
  ASSERT_TRUE(c.session.loadDebugData(&movieB, f.bytes.data(), f.bytes.size()));
  auto second = c.until(14);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->word(0), 2u);
  ASSERT_TRUE(c.until(15));
  // A refused header changes nothing.
  const uint8_t bad[] = {'V', 'P', 'D', 5};
  c.host.haltAsked = false;
  EXPECT_FALSE(c.session.loadDebugData(&movieA, bad, sizeof bad));
  EXPECT_FALSE(c.host.haltAsked);
  // Breakpoints: line 3 of script 2 has an offset, line 4 none.
  c.session.setOption("notify_on_failure", "on");
  c.peer.send(17, PayloadBuilder().u32(1).u32(2 | 3u << 16));
  c.peer.send(17, PayloadBuilder().u32(1).u32(2 | 4u << 16));
  c.peer.send(33, PayloadBuilder().u16(1));
  c.peer.send(38, PayloadBuilder().u16(0xFFFF));
  auto set = c.until(19);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->payload, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 3, 0}));
  auto refused = c.until(19);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->payload, (std::vector<uint8_t>{0, 0, 0, 0}));
  auto file = c.until(35);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->payload, f.bytes);
  auto movies = c.until(42);
  ASSERT_TRUE(movies);
  EXPECT_EQ(movies->payload[0], 2);  // two slots
  EXPECT_EQ(movies->word(2), 0u);    // the first one's index
  EXPECT_EQ(movies->payload[14], 0);  // it has debug data
  EXPECT_EQ(movies->word(18), 0u);   // movie bytes not kept
  EXPECT_EQ(movies->word(22), uint32_t(f.bytes.size()));
  EXPECT_EQ(movies->word(26), 1u);  // scripts
  // Removing a movie takes its scripts away.
  c.session.onMovieRemoved(&movieA);
  auto removed = c.until(21);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->word(0), 1u);
}

TEST(DebugCallRequest, ACountThePayloadCannotHoldIsRefused) {
  auto request = [](uint32_t count, int pairs) {
    PayloadBuilder b;
    b.u32(1).u32(0).text("object").text("5").text("f").u32(count);
    for (int i = 0; i < pairs; ++i) b.text("number").text("1");
    return b.bytes;
  };
  DebugCallRequest out;
  auto ok = request(2, 2);
  ASSERT_TRUE(readDebugCallRequest(ok.data(), ok.size(), &out));
  EXPECT_TRUE(out.construct);
  EXPECT_EQ(out.functionName, "f");
  ASSERT_EQ(out.arguments.size(), 2u);
  EXPECT_EQ(out.arguments[1].first, "number");
  // Pairs missing from the payload read as absent texts...
  auto shortOne = request(3, 2);
  ASSERT_TRUE(readDebugCallRequest(shortOne.data(), shortOne.size(), &out));
  ASSERT_EQ(out.arguments.size(), 3u);
  EXPECT_EQ(out.arguments[2], (std::pair<std::string, std::string>{"", ""}));
  // ...but a count no payload of this size could hold allocates nothing.
  for (uint32_t count : {10u, 268435456u, 0x7FFFFFFFu}) {
    auto bad = request(count, 2);
    EXPECT_FALSE(readDebugCallRequest(bad.data(), bad.size(), &out)) << count;
  }
  auto negative = request(0xFFFFFFFFu, 0);  // a negative count calls with none
  ASSERT_TRUE(readDebugCallRequest(negative.data(), negative.size(), &out));
  EXPECT_TRUE(out.arguments.empty());
}

}  // namespace
}  // namespace tq
