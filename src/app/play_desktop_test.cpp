// tq-play's application and window: a movie whose document class asks the
// application singleton, the screens and the stage window, meets the
// errors of misuse, hears the first "invoke" (with what followed "--")
// directly and, with one of its own, again as late listeners (a burst of
// 70 replays only the newest 64), hears one "networkChange" about 2 s after
// a burst of three, "userIdle" after five idle seconds and "userPresent"
// at the next touch, and refuses the first "exiting": a scenario quits
// twice, the first quit closes the window and is refused, the second ends
// the run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace desktopdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class PlayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-play-desktop-" + std::to_string(::getpid()));
    fs::remove_all(root);
    bundle = root / "deskapp";
    fs::create_directories(bundle);
    fs::create_directories(root / "storage");
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(desktopdoc::gen::kRecord));
    w.symbolClass({{0, "tq.desktopdoc.Doc"}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(bundle / "x.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(root);
  }
  testing::CommandRun play(const std::string& args) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --storage '" + (root / "storage").string() +
                                   "' " + args,
                               120);
  }
  fs::path root, bundle;
};

TEST_F(PlayDesktopTest, TheApplicationItsScreenAndItsWindowThroughTheDriver) {
  std::ofstream(root / "quit.scenario") << "at 6500 touch down 0 10 10\n"
                                           "at 6550 touch up 0 10 10\n"
                                           "at 7500 quit\n"
                                           "at 7600 quit\n";
  // A stage (and so its window) exists where frames are presented. The
  // network check's timer fires after its frame's "enterFrame" (the frame
  // count it reads includes that frame).
  testing::CommandRun r = play("--frames 600 --capture-dir '" + (root / "frames").string() +
                               "' --size 32x24 --scenario '" + (root / "quit.scenario").string() + "' '" +
                               bundle.string() + "' app:/x.qpv -- a b");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected =
      "access application 0,0,1280,800\n"
      "window access true 107374182\n"
      "descriptor null deskapp\n"
      "keys true true false\n"
      "TypeError: Error #1034: Type Coercion failed: cannot convert [object glint.events::Event] to glint.events::KeyboardEvent.\n"
      "plain keyDown dispatched\n"
      "capabilities 1280 800\n"
      "singleton true 51.1.3.6 6 deskapp true\n"
      "autoExit true opened 0 active null icon null\n"
      "supports false false false false false\n"
      "edit false false false\n"
      "menu null false false\n"
      "exit returned\n"
      "menus 0 0 0 null null null null\n"
      "menu item null null null false -1 true\n"
      "idle mode normal\n"
      "idle mode keepAwake\n"
      "idle mode KEEPAWAKE caught ArgumentError: Error #2008: Parameter systemIdleMode must be one of the accepted values.\n"
      "idle mode null caught TypeError: Error #2007: Parameter idleMode must be non-null.\n"
      "threshold caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "threshold 5\n"
      "threshold 86400\n"
      "threshold caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "screen 0,0,1280,800 1 32 1280\n"
      "screens 1\n"
      "for rectangles 1 0\n"
      "options normal standard auto false true true true null\n"
      "type modal\n"
      "resize none true\n"
      "type Normal caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "render GPU caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "invoke standard a,b /\n"
      "window 0,0,1280,800 false NULL normal standard false true\n"
      "move 0,0,1280,800 100,0,1280,800\n"
      "resize 100,0,1280,800 100,0,640,800\n"
      "move 100,0,640,800 10,20,300,200\n"
      "resize 100,0,640,800 10,20,300,200\n"
      "moved 10,20,300,200 NULL true true\n"
      "order true true false false false\n"
      "sizes 107374182 2 480\n"
      "x NaN caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "width Infinity caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "bounds 3e9 caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "bounds null caught TypeError: Error #2007: Parameter rect must be non-null.\n"
      "edges LR caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "order null caught TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
      "second window caught Error: Error #1001: The method NativeWindow is not implemented.\n"
      "second gpu window caught Error: Error #1508: The value specified for argument renderMode is invalid.\n"
      "screen mode caught Error: Error #3707: Property can not be set in non full screen mode.\n"
      "screen mode null caught Error: Error #3707: Property can not be set in non full screen mode.\n"
      "null options caught TypeError: Error #2007: Parameter initOptions must be non-null.\n"
      "transparent caught Error: Illegal window settings.  Transparent windows are only supported when systemChrome is set to \"none\".\n"
      "dock icon caught ArgumentError: Error #2012: DockIcon class cannot be instantiated.\n"
      "after errors 10,20,300,200\n"
      "drag false none false null\n"
      "drop action after copy none true\n"
      "accept null caught TypeError: Error #2007: Parameter target must be non-null.\n"
      "drag null clipboard caught TypeError: Error #2007: Parameter clipboard must be non-null.\n"
      "after a drag false null none\n"
      "drag options [NativeDragOptions allowCopy=true,allowMove=true,allowLink=true]\n"
      "process false false null null null\n"
      "process start caught Error: Error #3219: The NativeProcess could not be started. 'Not supported in current profile.'\n"
      "startup info null null null\n"
      "updater false\n"
      "update caught Error: This method is not supported in this profile.\n"
      "icon null\n"
      "icon keeps true\n"
      "interactive width caught Error: Error #2071: The Stage class does not implement this property or method.\n"
      "interactive bitmaps caught Error: Error #2071: The Stage class does not implement this property or method.\n"
      "window icon 0 0 null\n"
      "enumerations 63 keepAwake openUrl critical\n"
      "invoke standard c null\n"
      "adding a late invoke listener\n"
      "late invoke standard c\n"
      "late invoke standard a,b\n"
      "second late invoke standard c\n"
      "second late invoke standard a,b\n"
      "NativeApplication: more than 64 invoke events; the oldest are no longer replayed\n"
      "burst replayed 64\n"
      "networkChange on frame 180\n"
      "userIdle 5\n"
      "userPresent 0\n"
      "closing false\n"
      "close true\n"
      "closed title caught Error: Error #3200: Cannot perform operation on closed window.\n"
      "closed bounds caught Error: Error #3200: Cannot perform operation on closed window.\n"
      "closed alwaysInFront caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "exiting prevented true\n"
      "exiting\n";
  EXPECT_EQ(testing::joinedLines(testing::traceLines(r.out)), expected) << r.out;
}

TEST_F(PlayDesktopTest, WithoutArgumentsTheInvokeIsEmptyAndExtraWordsAreRefused) {
  testing::CommandRun r = play("--frames 8 '" + bundle.string() + "' app:/x.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = testing::traceLines(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "invoke standard  /"), lines.end()) << r.out;
  // No quit: the run ends at its last frame and nothing is exiting.
  EXPECT_EQ(r.out.find("exiting"), std::string::npos) << r.out;
  testing::CommandRun refused = play("'" + bundle.string() + "' app:/x.qpv a b");
  EXPECT_EQ(refused.status, 2) << refused.out;
}

// A terminate ends the run whatever "exiting" asks; a movie cut short
// never reaches script, so nothing is invoked or exiting.
TEST_F(PlayDesktopTest, ATerminateEndsTheRunAndACutMovieInvokesNothing) {
  std::ofstream(root / "terminate.scenario") << "at 1000 terminate\n";
  testing::CommandRun r = play("--frames 600 --scenario '" + (root / "terminate.scenario").string() + "' '" +
                               bundle.string() + "' app:/x.qpv -- a");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = testing::traceLines(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "exiting prevented true"), lines.end()) << r.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "invoke standard a /"), lines.end()) << r.out;
  EXPECT_EQ(r.out.find("networkChange on frame"), std::string::npos) << r.out;  // ended at 1 s

  std::string bytes;
  {
    std::ifstream in(bundle / "x.qpv", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(bundle / "cut.qpv", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
  testing::CommandRun cut = play("--frames 20 --scenario '" + (root / "terminate.scenario").string() + "' '" +
                                 bundle.string() + "' app:/cut.qpv -- a");
  EXPECT_EQ(cut.status, 1) << cut.out;
  EXPECT_EQ(cut.out.find("invoke"), std::string::npos) << cut.out;
  EXPECT_EQ(cut.out.find("exiting"), std::string::npos) << cut.out;
}


// The bundle's descriptor: parsed by the script's XML when the movie asks,
// its id the application's, its <stacktraces> deciding whether errors keep
// a stack trace. One that does not parse reads null (one trace
// line) while its id still names the application; one over 1 MB is not
// taken at all.
TEST_F(PlayDesktopTest, TheBundlesDescriptorGoodDamagedAndTooLarge) {
  fs::create_directories(bundle / "META-INF" / "ZOA");
  const fs::path descriptor = bundle / "META-INF" / "ZOA" / "application.xml";
  auto lineOf = [](const std::string& out, const std::string& prefix) {
    for (const std::string& l : testing::traceLines(out))
      if (l.rfind(prefix, 0) == 0) return l;
    return std::string("(none)");
  };
  struct Case {
    const char* name;
    std::string text;
    const char* line;
    const char* trace;
    const char* stack = nullptr;  // the stack-trace line a good descriptor gives
  };
  constexpr size_t kDescriptorLimit = 1 << 20;
  const std::string big = "<application xmlns=\"urn:app\"><id>big</id>" + std::string(1100000, ' ') + "</application>";
  const Case cases[] = {
      {"good",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application xmlns=\"urn:app\"><id> com.example.desk </id>"
       "<versionNumber>1.2.3</versionNumber><initialWindow><title>Sums</title></initialWindow></application>",
       "descriptor true application com.example.desk 1.2.3", nullptr, "stack trace kept"},
      // <stacktraces> overrides the version's stack-trace rule.
      {"no stack traces",
       "<application xmlns=\"urn:app\"><id>st.none</id><stacktraces> none </stacktraces></application>",
       "descriptor true application st.none ", nullptr, "stack trace none"},
      {"standard stack traces",
       "<application xmlns=\"urn:app\"><id>st.std</id><stacktraces>standard</stacktraces></application>",
       "descriptor true application st.std ", nullptr, "stack trace kept"},
      {"not well formed", "<application><id>half.done</id><versionNumber>1</application>",
       "descriptor null half.done", "NativeApplication: the application descriptor does not parse: TypeError: Error #"},
      {"empty file", "", "descriptor null deskapp", nullptr},
      {"over the limit", big, "descriptor null deskapp", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(descriptor);
    std::ofstream(descriptor, std::ios::binary | std::ios::trunc) << c.text;
    testing::CommandRun r = play("--frames 4 '" + bundle.string() + "' app:/x.qpv");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lineOf(r.out, "descriptor"), c.line) << r.out;
    if (c.trace) {
      EXPECT_NE(lineOf(r.out, c.trace), "(none)") << r.out;
    }
    if (c.stack) {
      EXPECT_EQ(lineOf(r.out, "stack trace"), c.stack) << r.out;
    }
    if (c.text.size() > kDescriptorLimit) {
      EXPECT_NE(r.out.find("tq-play: the application descriptor is larger than 1 MB"), std::string::npos) << r.out;
    }
  }
  // A link to a file outside the bundle is not read.
  std::ofstream(root / "outside.xml") << "<application><id>stranger</id></application>";
  fs::remove(descriptor);
  fs::create_symlink(root / "outside.xml", descriptor);
  testing::CommandRun linked = play("--frames 4 '" + bundle.string() + "' app:/x.qpv");
  EXPECT_EQ(linked.status, 0) << linked.out;
  EXPECT_EQ(lineOf(linked.out, "descriptor"), "descriptor null deskapp") << linked.out;
  EXPECT_NE(linked.out.find("tq-play: the application descriptor leads out of the bundle"), std::string::npos)
      << linked.out;
}

// The movie closes its own window: it reads open until the next frame,
// then "close" comes and, the window being the application's last, the
// "exiting" the movie lets pass ends the run.
TEST_F(PlayDesktopTest, ScriptsCloseIsDeferredAndEndsTheApplication) {
  testing::CommandRun r = play("--frames 600 --capture-dir '" + (root / "frames").string() + "' --size 32x24 '" +
                               bundle.string() + "' app:/x.qpv -- close");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = testing::traceLines(r.out);
  auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  const long requested = at("close requested false"), closed = at("close true"), exiting = at("exiting");
  ASSERT_LT(exiting, long(lines.size())) << r.out;
  EXPECT_LT(requested, closed);
  EXPECT_LT(closed, exiting);
  EXPECT_EQ(at("closing false"), long(lines.size())) << "a script close asks nobody";
  EXPECT_EQ(at("exiting prevented true"), long(lines.size())) << r.out;
  EXPECT_NE(r.out.find("exit requested: 0"), std::string::npos) << r.out;
  // The run ended within frames of the close, long before its 600.
  EXPECT_EQ(r.out.find("frame 10\n"), std::string::npos) << r.out;
}

// Remote content may not ask for the screens or the window: the runtime's
// privilege check names what was refused.
TEST_F(PlayDesktopTest, RemoteContentIsRefusedTheScreenAndTheWindow) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::ofstream(root / "serve.py")
      << "import functools, http.server, subprocess, sys, threading\n"
         "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
         "    def log_message(self, *a):\n"
         "        pass\n"
         "h = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=sys.argv[2]))\n"
         "threading.Thread(target=h.serve_forever, daemon=True).start()\n"
         "url = 'http://127.0.0.1:%d/x.qpv' % h.server_address[1]\n"
         "sys.exit(subprocess.run([sys.argv[1], '--headless', '--frames', '30', sys.argv[2], url]).returncode)\n";
  testing::CommandRun r = testing::runCommand("python3 '" + (root / "serve.py").string() + "' '" TQ_PLAY_PATH "' '" +
                                                  bundle.string() + "'",
                                              120);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testing::joinedLines(testing::traceLines(r.out)),
            "access caught SecurityError: screen\n"
            "window access caught SecurityError: window\n"
            "screens access caught SecurityError: screen\n"
            "application access caught Error: Only Application content can access the NativeApplication object.\n")
      << r.out;
}

// A windowed run applies the idle mode to the system: the movie asks for
// "keepAwake", and the screen saver is off while the window is open.
TEST_F(PlayDesktopTest, KeepAwakeTurnsTheScreenSaverOffInAWindowedRun) {
  testing::CommandRun r = testing::runCommand(
      "env SDL_VIDEODRIVER=offscreen " + std::string(TQ_PLAY_PATH) + " --window --frames 6 --storage '" +
          (root / "storage").string() + "' '" + bundle.string() + "' app:/x.qpv",
      120);
  if (r.out.find("SDL2 cannot be loaded") != std::string::npos || r.out.find("window: SDL video:") != std::string::npos)
    GTEST_SKIP() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("window: screen saver off\n"), std::string::npos) << r.out;
  // Headless, the mode is only recorded: no such line.
  testing::CommandRun headless = play("--frames 6 '" + bundle.string() + "' app:/x.qpv");
  EXPECT_EQ(headless.out.find("screen saver"), std::string::npos) << headless.out;
}

// A worker's NativeApplication: no window, the idle mode left as the main
// player has it, and exit ends that worker, not the application.
TEST_F(PlayDesktopTest, ExitInAWorkerEndsThatWorkerOnly) {
  MovieWriter inner(14);
  inner.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(desktopdoc::gen::kRecord));
  inner.symbolClass({{0, "tq.desktopdoc.ExitingWorker"}});
  inner.showFrame().showFrame().end();
  const std::vector<uint8_t> worker = inner.file(BodyForm::kPlain);
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(desktopdoc::gen::kRecord));
  moviewriter::TagBody b;
  b.u16(40).u32(0).bytes(worker);
  w.tag(87, b);
  w.symbolClass({{0, "tq.desktopdoc.WorkerMain"}, {40, "tq.desktopdoc.WorkerMovie"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  std::ofstream(bundle / "main.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  testing::CommandRun r = play("--frames 30 '" + bundle.string() + "' app:/main.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines = testing::traceLines(r.out);
  // The state events read the worker's state when they arrive: it may have
  // ended before the first does.
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines.back(), "worker terminated main idle mode normal") << r.out;
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("worker ", 0) == 0; }),
              lines.end());
  // The worker's thread runs beside the main player's from the start: its
  // lines keep their own order, not their place among the main player's.
  std::vector<std::string> own;
  std::vector<std::string> workerLines;
  for (const std::string& l : lines) (l.rfind("[worker 2] ", 0) == 0 ? workerLines : own).push_back(l);
  EXPECT_EQ(testing::joinedLines(own), "main idle mode normal\n") << r.out;
  EXPECT_EQ(testing::joinedLines(workerLines),
            "[worker 2] in worker false true 0\n"
            "[worker 2] worker idle mode normal 300\n"
            "[worker 2] worker window caught Error: Error #3731: This feature is not available within this context.\n"
            "[worker 2] drag false none false null\n"
            "[worker 2] drop action after copy none true\n"
            "[worker 2] accept null caught TypeError: Error #2007: Parameter target must be non-null.\n"
            "[worker 2] drag null clipboard caught TypeError: Error #2007: Parameter clipboard must be non-null.\n"
            "[worker 2] drag options [NativeDragOptions allowCopy=true,allowMove=true,allowLink=true]\n"
            "[worker 2] process false false null null null\n"
            "[worker 2] process start caught Error: Error #3219: The NativeProcess could not be started. 'Not supported in current profile.'\n"
            "[worker 2] startup info null null null\n"
            "[worker 2] updater false\n"
            "[worker 2] update caught Error: This method is not supported in this profile.\n"
            "[worker 2] icon null\n"
            "[worker 2] icon keeps true\n"
            "[worker 2] interactive width caught Error: Error #2071: The Stage class does not implement this property or method.\n"
            "[worker 2] interactive bitmaps caught Error: Error #2071: The Stage class does not implement this property or method.\n"
            "[worker 2] window icon 0 0 null\n"
            "[worker 2] enumerations 63 keepAwake openUrl critical\n"
            "[worker 2] worker accessibility false\n"
            "[worker 2] worker sendEvent caught Error: Error #2014: Feature is not available at this time.\n")
      << r.out;
  EXPECT_EQ(r.out.find("exit requested"), std::string::npos) << r.out;
}

// The stage window is the one start-up made with the window host's render
// mode: under the GL renderer the player is "gpu", so a second window
// asking for "auto" disagrees (1508) and one asking for "gpu" is refused
// only as unsupported (1001); the default renderer is the other way round.
TEST_F(PlayDesktopTest, TheStartUpWindowCarriesTheRenderersMode) {
  testing::CommandRun r = play("--frames 4 --renderer gl --capture-dir '" + (root / "frames").string() +
                               "' --size 32x24 '" + bundle.string() + "' app:/x.qpv");
  if (r.status != 0 && r.out.find("EGL") != std::string::npos) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = testing::traceLines(r.out);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("second window caught Error: Error #1508: The value specified for argument renderMode is invalid."))
      << r.out;
  EXPECT_TRUE(has("second gpu window caught Error: Error #1001: The method NativeWindow is not implemented.")) << r.out;
}

}  // namespace
}  // namespace tq
