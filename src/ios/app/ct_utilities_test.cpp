/*
 * These tests drive the process-wide utilities through a simulated device, a temporary folder set
 * as the main bundle, and a virtual clock. State decided once would leak from one case to the
 * next, so the fixture resets it around each test, and info() resets it again after writing a new
 * Info.plist. Work the utilities put off to the main run loop shows up only when a test calls
 * runLoopFor, so checks made before that call see the state in between.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ios/app/ct_utilities.h"

#include "ios/app/app_descriptor.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/foundation/bundle.h"
#include "standin/foundation/foundation.h"
#include "standin/host/alert_log.h"
#include "standin/host/device_profile.h"
#include "standin/host/host_clock.h"

namespace tq::ios {
namespace {

namespace fs = std::filesystem;
using namespace standin;

// The loop is run with no deadline, so the one-shot timer's stop is what brings this call back.
// The 0.01 seconds the tests pass is forty times the quarter millisecond the utilities wait, so
// their delayed work falls due before the stop.
void runLoopFor(double seconds) {
  foundation::NSTimer::scheduledTimerWithTimeInterval(seconds, false, [](foundation::NSTimer*) { CFRunLoop::main()->stop(); });
  CFRunLoop::main()->runUntil(host::kNoDeadline);
}

// The bundle path, active descriptor, device profile and decided scale all outlive a test object,
// so TearDown must put each of them back. A test that changes further process-wide state has to
// undo that itself.
class CTUtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::hostClock().reset(host::ClockMode::Virtual);
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    root = fs::temp_directory_path() / ("tq-ctutil-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // There may be no main bundle yet. An empty path is remembered then, and TearDown hands that
    // same empty path back.
    foundation::NSBundle* before = foundation::NSBundle::mainBundle();
    was = before ? before->bundlePath() : std::string();
    foundation::NSBundle::setMainBundlePath(root.string());
    CTUtilities::reset();
  }
  void TearDown() override {
    // The old path goes back before the descriptor and the utilities are reset, so a later read
    // meets the restored bundle and not the folder removed below.
    foundation::NSBundle::setMainBundlePath(was);
    CTAppDescriptor::resetActiveDescriptor();
    CTUtilities::reset();
    host::resetDeviceProfile();
    fs::remove_all(root);
  }
  // Info.plist with these keys (key, string value) as the active descriptor's.
  void info(const std::vector<std::pair<std::string, std::string>>& keys) {
    // Keys and values go into the XML unescaped, so callers must pass text without "&" or "<".
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [k, v] : keys) text += "<key>" + k + "</key><string>" + v + "</string>\n";
    text += "</dict></plist>\n";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before anything reads it again.
    std::ofstream(root / "Info.plist") << text;
    foundation::NSBundle::setMainBundlePath(root.string());
    // Both resets are needed: the descriptor would otherwise keep the previous Info.plist, and the
    // utilities the scale decided from it.
    CTAppDescriptor::resetActiveDescriptor();
    CTUtilities::reset();
  }
  fs::path root;
  std::string was;
};

// The scale follows the requested resolution, turned over for an excluded
// machine on a dense screen only; decided once.
TEST_F(CTUtilitiesTest, TheScaleFollowsTheRequestedResolutionAndTheExcludedMachines) {
  // Each row runs on the machine "iPad4,4". In the fourth row "iPad" has no comma and is a prefix
  // of that name, so "standard" turns from no to yes and the scale is the screen's 2. In the fifth
  // "iPad4,4" matches exactly, so "high" turns to no and the scale is 1.
  struct Case {
    const char* mode;
    const char* excluded;  // nullptr: no key
    double screen;
    bool high;
    double scale;
  } cases[] = {
      {"standard", nullptr, 2, false, 1},
      {"high", nullptr, 2, true, 2},
      {"high", nullptr, 1, true, 1},
      {"standard", "iPad", 2, true, 2},          // a prefix entry, turned over
      {"high", "  iPad9,1  iPad4,4 ", 2, false, 1},  // an exact entry among spaces
      {"high", "iPad4", 1, true, 1},              // a screen of 1 is never turned
      {"high", "iPhone iPad4,5", 2, true, 2},     // "," must equal the machine
      {"standard", "", 2, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " / " + (k.excluded ? k.excluded : "(none)") + " / " + std::to_string(k.screen));
    host::DeviceProfile p;
    p.scale = k.screen;
    p.machine = "iPad4,4";
    host::setDeviceProfile(p);
    std::vector<std::pair<std::string, std::string>> keys{{"CTRequestedDisplayResolution", k.mode}};
    // An absent key and an empty value are separate cases: nullptr leaves the key out, "" writes
    // an empty string. Neither may turn the answer over.
    if (k.excluded) keys.emplace_back("CTDisplayResolutionExcludedDevices", k.excluded);
    info(keys);
    // This first query fixes the decision, so the profile and Info.plist must both be in place by
    // now.
    EXPECT_EQ(CTUtilities::isHighResSupported(), k.high);
    EXPECT_EQ(CTUtilities::scale(), k.scale);
    // Decided once: a new screen does not change the answer.
    p.scale = 3;
    // In the second row a fresh decision would now answer 3, so getting 2 again shows that the
    // first one was kept.
    host::setDeviceProfile(p);
    EXPECT_EQ(CTUtilities::scale(), k.scale);
  }
}

// A turn to another orientation announces itself at once and takes effect
// a moment later on the main run loop; the current one posts nothing.
TEST_F(CTUtilitiesTest, ATurnPostsWillThenDidAndTheCurrentOrientationNothing) {
  std::vector<std::string> heard;
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  // Each observer records the orientation as it reads during the notification, which pins down
  // when the current value changes and not just the order of the two posts.
  auto will = center.addObserver(kCTUtilitiesInterfaceWillRotateNotification, nullptr, [&](const foundation::NSNotification&) {
    heard.push_back("will " + std::to_string(CTUtilities::orientation()));
  });
  auto did = center.addObserver(kCTUtilitiesInterfaceDidRotateNotification, nullptr, [&](const foundation::NSNotification&) {
    heard.push_back("did " + std::to_string(CTUtilities::orientation()));
  });
  EXPECT_EQ(CTUtilities::orientation(), 1);
  CTUtilities::interfaceWillRotateToOrientation(1);
  // The loop runs even though nothing should happen, since a did-rotate posted by mistake would
  // come only from there.
  runLoopFor(0.01);
  EXPECT_TRUE(heard.empty());
  CTUtilities::interfaceWillRotateToOrientation(3);
  // Checked before the loop runs: the first notification has arrived within the call itself, while
  // the orientation still reads 1.
  EXPECT_EQ(heard, std::vector<std::string>{"will 1"});
  EXPECT_FALSE(CTUtilities::orientationIsLandscape());
  runLoopFor(0.01);
  EXPECT_EQ(heard, (std::vector<std::string>{"will 1", "did 3"}));
  EXPECT_TRUE(CTUtilities::orientationIsLandscape());
  // The observers hold a reference to the local list, so they must be gone before it is.
  center.removeObserver(will);
  center.removeObserver(did);
}

TEST_F(CTUtilitiesTest, NamesOfOrientationsAndConsoleIds) {
  const char* device[] = {"Unknown", "Portrait", "PortraitUpsideDown", "LandscapeLeft", "LandscapeRight", "FaceUp", "FaceDown"};
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(CTUtilities::stringForDeviceOrientation(i), std::string("UIDeviceOrientation") + device[i]);
  EXPECT_EQ(CTUtilities::stringForDeviceOrientation(7), "UIDeviceOrientation<?>");
  EXPECT_EQ(CTUtilities::stringForDeviceOrientation(-1), "UIDeviceOrientation<?>");
  // The two landscape names stand in the opposite order to the device list: 3 is LandscapeLeft for
  // a device but LandscapeRight for an interface.
  const char* iface[] = {"Portrait", "PortraitUpsideDown", "LandscapeRight", "LandscapeLeft"};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(CTUtilities::stringForInterfaceOrientation(i), std::string("UIInterfaceOrientation") + iface[i - 1]);
  EXPECT_EQ(CTUtilities::stringForInterfaceOrientation(0), "UIInterfaceOrientation<?>");
  EXPECT_EQ(CTUtilities::stringForInterfaceOrientation(5), "UIInterfaceOrientation<?>");
  EXPECT_STREQ(CTUtilities::stringForLocalizedId(1), "IDS_CONSOLE_CASE");
  EXPECT_STREQ(CTUtilities::stringForLocalizedId(101), "IDS_CONSOLE_USER_ACTION_REQUIRED");
  // 79 is a gap inside the range 1 to 101, while 0 and 102 lie just outside it.
  for (int id : {0, 79, 102}) EXPECT_STREQ(CTUtilities::stringForLocalizedId(id), "IDS_<?>") << id;
}

// Fourteen words fill 126 of the 127 characters; a fifteenth ends the
// process.
TEST_F(CTUtilitiesTest, HexStringsFitOrEndTheProcess) {
  // An element takes nine characters, eight digits and a space, so 14 give 126 and 15 would need
  // 135. The -1 shows that negative values print as their unsigned bits.
  std::vector<int32_t> words(14, 0x1a);
  words[0] = -1;
  const std::string text = hexString(words);
  EXPECT_EQ(text.size(), 126u);
  EXPECT_EQ(text.substr(0, 18), "ffffffff 0000001a ");
  words.push_back(2);
  // The death test runs the call in a child process, so the exit does not end the test run.
  EXPECT_EXIT(hexString(words), ::testing::ExitedWithCode(1), "NSArray.hexString overflow\n");
}

TEST_F(CTUtilitiesTest, LinesOfTextAndOfBundleFiles) {
  EXPECT_EQ(linesInString("a\n\nb\n\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(linesInString("").empty());
  // A UTF-16 file (little-endian, by its mark) and a UTF-8 one.
  const std::u16string text = u"x\u00e9\ny\n";
  std::string bytes = "\xFF\xFE";
  // The low byte goes first to match the mark: U+00E9 is written as E9 00 and must come back as
  // the UTF-8 pair C3 A9.
  for (char16_t c : text) bytes += {char(c & 0xFF), char(c >> 8)};
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub/lines.txt", std::ios::binary) << bytes;
  std::ofstream(root / "plain.txt", std::ios::binary) << "one\r\n\ntwo";
  EXPECT_EQ(linesInBundleFile("sub/lines.txt"), (std::vector<std::string>{"x\xC3\xA9", "y"}));
  // Only "\n" splits, so the carriage return stays at the end of "one".
  EXPECT_EQ(linesInBundleFile("plain.txt"), (std::vector<std::string>{"one\r", "two"}));
  EXPECT_TRUE(linesInBundleFile("missing.txt").empty());
  // Nothing outside the bundle, by name or through a link.
  const fs::path outside = root.string() + "-outside.txt";
  // The file really exists, so the empty results below come from the refusal and not from a
  // missing file. It lies beside the root, where TearDown does not reach, hence the removal at the
  // end.
  std::ofstream(outside, std::ios::binary) << "secret\n";
  fs::create_symlink(outside, root / "link.txt");
  EXPECT_TRUE(linesInBundleFile("../" + outside.filename().string()).empty());
  EXPECT_TRUE(linesInBundleFile("link.txt").empty());
  fs::remove(outside);
}

// The error alert has the one button "Thanks"; a fatal one ends the
// process with 1 once the main loop runs.
TEST_F(CTUtilitiesTest, TheErrorAlertAndAFatalOne) {
  // Counting from the present size keeps alerts logged earlier in the process out of the check.
  const size_t before = host::alertLog().shown().size();
  errorWithTitle("Download Error", "File downloads not supported.", false);
  ASSERT_EQ(host::alertLog().shown().size(), before + 1);
  const host::AlertRecord& a = host::alertLog().shown().back();
  EXPECT_EQ(a.title, "Download Error");
  EXPECT_EQ(a.message, "File downloads not supported.");
  EXPECT_EQ(a.buttons, std::vector<std::string>{"Thanks"});
  runLoopFor(0.01);  // not fatal: the process goes on
  // The exit with 0 is reached only if the fatal alert lets the loop return, and that code then
  // fails the expectation.
  EXPECT_EXIT(
      {
        errorWithTitle("Broken", "fatal", true);
        runLoopFor(0.01);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tq::ios
