// tq-app --window under a private Xvfb server: the window's pixels, read
// from the X server with XGetImage, equal the run's captured screen image
// and the headless golden of the same scene. A missing Xvfb fails the test.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "standin/host/xvfb_test_support.h"
#include "vm/exec/pc/record.h"

namespace navdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sensordoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace desktopdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using standin::host::testing::Child;
using standin::host::testing::XvfbDisplay;

// The top-level window of that name, searched depth first.
Window findWindow(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool match = std::strcmp(title, name) == 0;
    XFree(title);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(d, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

// The window's RGB pixels as the server holds them.
bool grabWindow(const std::string& display, const char* name, int& width, int& height, std::vector<uint8_t>& rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool ok = false;
  if (Window w = findWindow(d, DefaultRootWindow(d), name)) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
      if (XImage* image = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
        width = a.width;
        height = a.height;
        rgb.resize(size_t(width) * size_t(height) * 3);
        auto channel = [](unsigned long v, unsigned long mask) {
          int shift = 0;
          while (mask && !(mask & 1)) mask >>= 1, ++shift;
          return uint8_t((v >> shift) & 0xff);
        };
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* o = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            o[0] = channel(p, image->red_mask);
            o[1] = channel(p, image->green_mask);
            o[2] = channel(p, image->blue_mask);
          }
        XDestroyImage(image);
        ok = true;
      }
    }
  }
  XCloseDisplay(d);
  return ok;
}

TEST(AppWindow, TheWindowShowsTheHeadlessFrame) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path root = fs::temp_directory_path() / ("tq-app-window-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "captures");
  // Press, let the frame settle, then hold it on screen until the test has
  // read the window; the quit ends the run.
  std::ofstream(root / "s.txt") << "frame 3 touch down 0 960 390\n"
                                   "frame 4 touch up 0 960 390\n"
                                   "frame 30 capture shown.png\n"
                                   "at 120000 quit\n";
  Child app({TQ_APP_PATH, "--window", "--scenario", (root / "s.txt").string(), "--capture-dir", (root / "captures").string(),
             TQ_FIRSTLIGHT_BUNDLE},
            {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11"}, (root / "out.txt").string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(root / "captures" / "shown.png") && app.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(root / "captures" / "shown.png")) {
    // Why it never came: the stacks of a run still going, then its output.
    const std::string stacks = app.killUnanswered();
    FAIL() << "no capture; tq-app said:\n" << std::ifstream(root / "out.txt").rdbuf() << stacks;
  }
  int w = 0, h = 0;
  std::vector<uint8_t> shot;
  // The window equals the screen image the run captured, and that is the
  // headless golden of the scene before or after the press (on the real
  // clock a slow run may still be before it when the press comes).
  auto differing = [&](const std::string& png) {
    int gw = 0, gh = 0;
    std::vector<uint8_t> image;
    if (!standin::host::readPng(png, gw, gh, image).empty() || gw != w || gh != h) return size_t(-1);
    size_t count = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
      for (int c = 0; c < 3; ++c)
        if (shot[i * 3 + size_t(c)] != image[i * 4 + size_t(c)]) ++count;
    return count;
  };
  // The window shows the captured frame once it has been presented, which
  // on a busy machine may come some frames after the capture: read it until
  // it does or the run ends (it holds the settled picture until its quit).
  bool grabbed = false;
  const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    grabbed = grabWindow(x.name(), "tq", w, h, shot);
    if (grabbed && differing((root / "captures" / "shown.png").string()) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (app.running() && std::chrono::steady_clock::now() < shownBy);
  ASSERT_TRUE(grabbed) << "no window named tq";
  EXPECT_EQ(differing((root / "captures" / "shown.png").string()), 0u) << "the window differs from the screen image";
  const size_t after = differing(std::string(TQ_APP_GOLDEN_DIR) + "/firstlight_after.png");
  const size_t before = differing(std::string(TQ_APP_GOLDEN_DIR) + "/firstlight_before.png");
  EXPECT_TRUE(after == 0 || before == 0) << "the window is neither golden: " << after << " and " << before
                                         << " channel values differ";
  fs::remove_all(root);
}

// --frame-log in a window: the presents' times on the real clock, one line
// each, rising; the first frame and each press's repaint among them.
TEST(AppWindow, TheFrameLogHoldsThePresentsOfAWindowedRun) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path root = fs::temp_directory_path() / ("tq-app-window-log-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  std::ofstream(root / "s.txt") << "frame 10 touch down 0 960 390\nframe 11 touch up 0 960 390\n"
                                   "frame 20 touch down 0 960 390\nframe 21 touch up 0 960 390\n"
                                   "frame 30 touch down 0 960 390\nframe 31 touch up 0 960 390\nframe 40 quit\n";
  Child app({TQ_APP_PATH, "--window", "--frame-log", (root / "frames.log").string(), "--scenario",
             (root / "s.txt").string(), TQ_FIRSTLIGHT_BUNDLE},
            {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11", "XDG_DATA_HOME=" + (root / "data").string()},
            (root / "out.txt").string());
  ASSERT_EQ(app.wait(120), 0) << std::ifstream(root / "out.txt").rdbuf() << app.stacks();
  std::ifstream in(root / "frames.log");
  std::vector<long long> times;
  for (std::string line; std::getline(in, line);) times.push_back(std::stoll(line));
  // The first frame and the presses' recolourings present; how many of
  // them land in frames of their own depends on the real clock (a loaded
  // machine can fold two into one), so only some are counted on.
  EXPECT_GE(times.size(), 2u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "present " << i;
  fs::remove_all(root);
}

// The game bundle in a window: the window shows the screen image the run
// captured (the document class is the first-light stand-in until the game
// library is built).
TEST(AppWindow, TheGameBundleStartsInAWindow) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path root = fs::temp_directory_path() / ("tq-app-game-window-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "captures");
  std::ofstream(root / "s.txt") << "frame 10 capture shown.png\nat 120000 quit\n";
  Child app({TQ_APP_PATH, "--window", "--language", "de", "--scenario", (root / "s.txt").string(), "--capture-dir",
             (root / "captures").string(), TQ_GAME_BUNDLE},
            {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11", "XDG_DATA_HOME=" + (root / "data").string()},
            (root / "out.txt").string());
  const fs::path shown = root / "captures" / "shown.png";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(shown) && app.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(shown)) {
    const std::string stacks = app.killUnanswered();
    FAIL() << "no capture; tq-app said:\n" << std::ifstream(root / "out.txt").rdbuf() << stacks;
  }
  int cw = 0, ch = 0, w = 0, h = 0;
  std::vector<uint8_t> captured, window;
  bool same = false;
  const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!same && app.running() && std::chrono::steady_clock::now() < shownBy) {
    // The capture may still be being written when it first appears.
    if (captured.empty() && !standin::host::readPng(shown.string(), cw, ch, captured).empty()) captured.clear();
    if (!captured.empty() && grabWindow(x.name(), "tq", w, h, window) && w == cw && h == ch) {
      same = true;
      for (size_t i = 0; same && i < size_t(w) * size_t(h); ++i)
        for (int c = 0; c < 3; ++c) same = same && window[i * 3 + size_t(c)] == captured[i * 4 + size_t(c)];
    }
    if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(same) << "the window (" << w << " x " << h << ") never showed the captured " << cw << " x " << ch
                    << " frame";
  fs::remove_all(root);
}

// A bundle that cannot start in a window says so twice: the one error line
// and the stand-in's alert with the same text, then exits 1 without a
// frame (here: no descriptor).
TEST(AppWindow, ABrokenBundleShowsItsErrorInAnAlert) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path root = fs::temp_directory_path() / ("tq-app-window-broken-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "captures");
  fs::copy(TQ_FIRSTLIGHT_BUNDLE, root / "app", fs::copy_options::recursive);
  fs::remove(root / "app" / "META-INF" / "ZOA" / "application.xml");
  std::ofstream(root / "s.txt") << "frame 2 capture shown.png\nframe 3 quit\n";
  Child app({TQ_APP_PATH, "--window", "--scenario", (root / "s.txt").string(), "--capture-dir", (root / "captures").string(),
             (root / "app").string()},
            {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11"}, (root / "out.txt").string());
  const int status = app.wait(120);
  std::ifstream in(root / "out.txt");
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 1) << out << app.stacks();
  const std::string why = (root / "app").string() + "/META-INF/ZOA/application.xml: no such file";
  EXPECT_NE(out.find("Error: " + why + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("alert: Error | " + why + " | [OK]"), std::string::npos) << out;
  EXPECT_EQ(out.find("start-up: activation"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(root / "captures" / "shown.png"));
  fs::remove_all(root);
}

// In a window, a page the application opens goes to xdg-open as one
// argument, whatever characters it holds (no shell between): here a stand-in
// xdg-open first on the PATH writes down the arguments it was given.
TEST(AppWindow, OpenedPagesGoToXdgOpenAsOneArgument) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path root = fs::temp_directory_path() / ("tq-app-window-open-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "captures");
  fs::create_directories(root / "bin");
  fs::copy(TQ_FIRSTLIGHT_BUNDLE, root / "app", fs::copy_options::recursive);
  const std::string base = "http://127.0.0.1:1/a;b&c|d'e/";
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", testing::recordStubOf(navdoc::gen::kRecord));
  moviewriter::TagBody data;
  data.u16(7).u32(0).bytes(std::vector<uint8_t>(base.begin(), base.end()));
  w.tag(87, data);
  w.symbolClass({{7, "tq.navdoc.UrlList"}, {0, "tq.navdoc.Doc"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  std::ofstream(root / "app" / "first.qpv", std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                                     std::streamsize(movie.size()));
  const fs::path log = root / "opened.txt";
  std::ofstream(root / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  std::ofstream(root / "s.txt") << "frame 3 touch down 0 10 10\nframe 4 touch up 0 10 10\nframe 40 quit\n";
  const char* path = std::getenv("PATH");
  Child app({TQ_APP_PATH, "--window", "--scenario", (root / "s.txt").string(), "--capture-dir", (root / "captures").string(),
             (root / "app").string()},
            {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11", "PATH=" + (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
            (root / "out.txt").string());
  const int status = app.wait(120);
  std::ifstream in(root / "out.txt");
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << out << app.stacks();
  // The stand-ins run on their own; wait a little for the last to write.
  std::string opened;
  for (int i = 0; i < 200; ++i) {
    std::ifstream got(log);
    opened.assign(std::istreambuf_iterator<char>(got), std::istreambuf_iterator<char>());
    if (std::count(opened.begin(), opened.end(), '\n') >= 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < opened.size();) {
    const size_t end = opened.find('\n', at);
    lines.push_back(opened.substr(at, end - at));
    at = end == std::string::npos ? opened.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want;
  for (const char* page : {"other.html", "page.html", "self.html", "unasked.html"}) want.push_back("1|" + base + page);
  EXPECT_EQ(lines, want) << opened << "\n" << out;
  for (const char* page : {"unasked.html", "self.html", "page.html", "other.html"})
    EXPECT_NE(out.find("platform: open " + base + page + "\n"), std::string::npos) << out;
  fs::remove_all(root);
}

// The window shows no alerts, so the dialogs of an incoming debug port
// end as headless: the scenario's alert line (here Cancel on the
// countdown, pressed at its real time) answers one, and one nobody can
// answer (the listen error of a port in use) is cancelled at once; the
// application goes on after them.
// Asks the window of that name to close, as its window manager's close
// button does (WM_DELETE_WINDOW). False when there is no such window.
bool askToClose(const std::string& display, const char* name) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool sent = false;
  if (Window w = findWindow(d, DefaultRootWindow(d), name)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(d, w, False, NoEventMask, &e) != 0;
    XFlush(d);
  }
  XCloseDisplay(d);
  return sent;
}

std::string slurpFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The dialogs: the countdown pressed by the scenario; the error alert of a
// port held by another listener; and the countdown with nobody to press
// it, whose window stays answerable: asked to close while the countdown
// runs, the wait ends there (before, the window read nothing until the
// countdown's minute was over).
TEST(AppWindow, TheIncomingDebugPortsDialogsEndInAWindow) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path root = fs::temp_directory_path() / ("tq-app-window-debug-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "captures");
  fs::copy(TQ_FIRSTLIGHT_BUNDLE, root / "app", fs::copy_options::recursive);
  // The desktop test movie with the debugger tag.
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 25600, 0, 16000, 60 << 8, 2).fileAttributes(8);
  moviewriter::TagBody tag;
  const char digest[] = "$1$digest";
  tag.u16(0).bytes(std::vector<uint8_t>(digest, digest + sizeof digest));
  w.tag(64, tag);
  w.doScriptBlock(0, "", testing::recordStubOf(desktopdoc::gen::kRecord));
  w.symbolClass({{0, "tq.desktopdoc.Doc"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  std::ofstream(root / "app" / "first.qpv", std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                                     std::streamsize(movie.size()));
  std::ifstream plistIn(root / "app" / "Info.plist");
  const std::string plist((std::istreambuf_iterator<char>(plistIn)), std::istreambuf_iterator<char>());
  enum Case { kPressed, kPortInUse, kWindowClosed };
  for (const Case c : {kPressed, kPortInUse, kWindowClosed}) {
    const bool portInUse = c == kPortInUse;
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    if (portInUse) {
      ASSERT_EQ(::listen(holder, 1), 0);
    } else {
      ::close(holder);
    }
    std::string info = plist;
    info.insert(info.rfind("</dict>"), "<key>incomingDebugPort</key><string>" + std::to_string(port) + "</string>\n");
    std::ofstream(root / "app" / "Info.plist") << info;
    // The movie prevents the window's close, so terminate ends the run,
    // late enough on the real clock for the start-up to be through.
    std::ofstream(root / "s.txt") << (c == kPressed ? "at 1500 press-alert 0\n" : "") << "at 5000 terminate\n";
    const auto started = std::chrono::steady_clock::now();
    Child app({TQ_APP_PATH, "--window", "--scenario", (root / "s.txt").string(), "--capture-dir",
               (root / "captures").string(), (root / "app").string()},
              {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11"}, (root / "out.txt").string());
    if (c == kWindowClosed) {
      const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      while (slurpFile(root / "out.txt").find("Waiting for Connection") == std::string::npos && app.running() &&
             std::chrono::steady_clock::now() < by)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a step into the countdown
      EXPECT_TRUE(askToClose(x.name(), "tq"));
    }
    const int status = app.wait(90);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (portInUse) ::close(holder);
    std::ifstream in(root / "out.txt");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << out << app.stacks();
    const std::string shown = portInUse ? "alert: Kelvo ZOA: Listening for Port." : "alert: Kelvo ZOA: Waiting for Connection";
    const size_t alert = out.find(shown);
    ASSERT_NE(alert, std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to connect"), std::string::npos) << out;
    EXPECT_EQ(out.find("scenario line"), std::string::npos) << out;
    EXPECT_NE(out.find("start-up: invoke", alert), std::string::npos) << out;
    // Far less than the minute the countdown shows.
    EXPECT_LT(seconds, 45) << c;
  }
  fs::remove_all(root);
}

// The window's video set-up may fork a helper (the session bus's launcher
// when none is known), and a child forked while another thread held an
// allocator lock (the sanitized builds' allocator keeps none across a
// fork) never reached its exec: the launch hung on it before its first
// line. So the launch starts no thread before its window is open: under
// gdb, the window's opening comes before any thread is made.
TEST(AppWindow, NoThreadIsStartedBeforeTheWindowOpens) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string gdb = standin::host::testing::findProgram("gdb");
  ASSERT_FALSE(gdb.empty()) << "gdb is not installed (scripts/deps.sh installs it)";
  const fs::path root = fs::temp_directory_path() / ("tq-app-window-order-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "captures");
  std::ofstream(root / "s.txt") << "frame 3 quit\n";
  Child app({gdb, "-nx", "-batch", "-iex", "set debuginfod enabled off", "-ex", "set breakpoint pending on", "-ex",
             "break pthread_create", "-ex", "break tq::standin::host::HostWindow::open", "-ex", "run", "-ex", "bt 4",
             "-ex", "kill", "--args", TQ_APP_PATH, "--window", "--scenario", (root / "s.txt").string(), "--capture-dir",
             (root / "captures").string(), TQ_FIRSTLIGHT_BUNDLE},
            {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11"}, (root / "out.txt").string());
  const int status = app.wait(300);
  std::ifstream in(root / "out.txt");
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << out << app.stacks();
  // The first stop gdb reports is the window's opening, not a thread's start.
  std::smatch stop;
  ASSERT_TRUE(std::regex_search(out, stop, std::regex("(Thread [^\\n]* hit )?Breakpoint [0-9.]+, ([^\\n]*)"))) << out;
  EXPECT_NE(stop[2].str().find("HostWindow::open"), std::string::npos) << out;
  fs::remove_all(root);
}


// The sensor document in a window, where game controllers are SDL's: with
// none attached nothing is added and nothing fails; sensor readings still
// come from the scenario.
TEST(AppWindow, AWindowWithoutControllersAddsNoDeviceAndSensorsStillReport) {
  XvfbDisplay x("1400x900x24");
  ASSERT_TRUE(x.ok()) << x.why();
  const fs::path root = fs::temp_directory_path() / ("tq-app-window-sensors-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "captures");
  fs::copy(TQ_FIRSTLIGHT_BUNDLE, root / "app", fs::copy_options::recursive);
  moviewriter::MovieWriter w(30);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(sensordoc::gen::kRecord));
  w.symbolClass({{0, "tq.sensordoc.Doc"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  std::ofstream(root / "app" / "first.qpv", std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                                     std::streamsize(movie.size()));
  std::ofstream(root / "s.txt") << "at 1500 accelerometer 0 0 1\nat 4000 quit\n";
  Child app({TQ_APP_PATH, "--window", "--scenario", (root / "s.txt").string(), "--capture-dir",
             (root / "captures").string(), (root / "app").string()},
            {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11"}, (root / "out.txt").string());
  const int status = app.wait(90);
  std::ifstream in(root / "out.txt");
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << out << app.stacks();
  EXPECT_NE(out.find("trace: devices 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("trace: accelerometer "), std::string::npos) << out;
  EXPECT_EQ(out.find("deviceAdded"), std::string::npos) << out;
  std::string untraced = out;
  for (size_t at = untraced.find("trace: "); at != std::string::npos; at = untraced.find("trace: ", at))
    untraced.erase(at, untraced.find('\n', at) - at);
  EXPECT_EQ(untraced.find("Error #"), std::string::npos) << out;
  fs::remove_all(root);
}

}  // namespace
}  // namespace tq
