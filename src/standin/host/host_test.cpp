#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "standin/host/alert_log.h"
#include "standin/host/capture.h"
#include "standin/host/device_profile.h"
#include "standin/host/exit.h"
#include "standin/host/host_clock.h"
#include "standin/host/options.h"
#include "standin/host/scenario.h"

namespace tq::standin::host {
namespace {

// Covers the field each verb fills. The same few fields serve several verbs: `id` is the touch id,
// the orientation number or the selection start, and `urls` holds either a URL with its source
// application or a list of paths.
TEST(Scenario, ReadsEveryEventKind) {
  // Lines with `at` and `frame` are mixed on purpose. `at 20` may follow `frame 3`, because going
  // back is judged separately for times and for frame numbers, and the events keep the order of
  // the file.
  ScenarioResult r = parseScenario(
      "# comment\n"
      "\n"
      "at 0 touch down 1 10.5 20 2\n"
      "at 16 touch move 1 11 -3\n"
      "frame 3 touch up 1 11 21\n"
      "frame 3 touch cancel 63 0 0\n"
      "at 20 key down 13\n"
      "at 20 key up 13\n"
      "frame 4 capture shot.png\n"
      "frame 5 orientation landscape-left\n"
      "frame 5 orientation 2\n"
      "frame 6 press-alert 1\n"
      "frame 6 open-url x:a app.b\n"
      "frame 6 open-file /a /b\n"
      "frame 6 select 2 5\n"
      "at 30 resign\nat 30 activate\nat 30 background\nat 30 foreground\n"
      "at 30 memory-warning\nat 30 terminate\nat 40 quit\n");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& e = r.scenario.events;
  ASSERT_EQ(e.size(), 20u);
  EXPECT_EQ(e[0].line, 3);
  EXPECT_EQ(e[0].verb, ScenarioVerb::TouchDown);
  EXPECT_EQ(e[0].x, 10.5);
  EXPECT_EQ(e[0].taps, 2);
  // Coordinates may be negative, since a touch can move outside the screen; only values that are
  // not usable numbers are refused.
  EXPECT_EQ(e[1].y, -3);
  EXPECT_EQ(e[2].trigger, ScenarioTrigger::Frame);
  EXPECT_EQ(e[2].when, 3);
  // 63 is the highest touch id accepted; the table of malformed lines below checks that 64 is
  // refused.
  EXPECT_EQ(e[3].id, 63);
  EXPECT_EQ(e[6].file, "shot.png");
  // An orientation can be given by name or by number and both end up in `id`: `landscape-left`
  // becomes 4, while a plain `2` stays 2.
  EXPECT_EQ(e[7].id, 4);
  EXPECT_EQ(e[8].id, 2);
  EXPECT_EQ(e[9].verb, ScenarioVerb::PressAlert);
  EXPECT_EQ(e[10].verb, ScenarioVerb::OpenUrl);
  EXPECT_EQ(e[10].urls, (std::vector<std::string>{"x:a", "app.b"}));
  EXPECT_EQ(e[11].verb, ScenarioVerb::OpenFile);
  EXPECT_EQ(e[11].urls, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(e[12].verb, ScenarioVerb::Select);
  EXPECT_EQ(e[12].id, 2);
  EXPECT_EQ(e[12].selectionEnd, 5);
  EXPECT_EQ(e[19].verb, ScenarioVerb::Quit);
}

// Modifiers held for one key, and the keys a keyboard has no usage for.
TEST(Scenario, KeyLinesTakeModifiersAndKeyNames) {
  // Modifiers belong to the line that names them and do not carry over: key 80 goes down with
  // shift and option, yet its key up line has none and reads 0. They are bit flags, so the order
  // of the words does not matter.
  ScenarioResult r = parseScenario(
      "at 0 key down 80 shift option\nat 0 key up 80\nat 0 key down 82 command control\n"
      "at 0 key down paste\nat 0 key down space option shift\n");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& e = r.scenario.events;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].id, 80);
  EXPECT_EQ(e[0].keyModifiers, kKeyShift | kKeyOption);
  // A numeric code goes to `id` and leaves `namedKey` at 0. A key given by name sets `namedKey`
  // instead, as `paste` does with 11 and `space` with 32 below.
  EXPECT_EQ(e[0].namedKey, 0);
  EXPECT_EQ(e[1].keyModifiers, 0u);
  EXPECT_EQ(e[2].keyModifiers, kKeyCommand | kKeyControl);
  EXPECT_EQ(e[3].namedKey, 11);
  EXPECT_EQ(e[4].namedKey, 32);
  EXPECT_EQ(e[4].keyModifiers, kKeyOption | kKeyShift);
}

// Each row is a scenario with one mistake and the full message expected for it. Rows with two
// lines put a good line first, which shows that the reported number is that of the bad line and
// not simply 1.
TEST(Scenario, MalformedLinesNameTheirNumber) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"at 5 quit\nwhenever 5 quit\n", "scenario line 2: expected 'at <ms>' or 'frame <n>'"},
      {"at\n", "scenario line 1: expected 'at <ms>' or 'frame <n>' and an event"},
      {"at -1 quit\n", "scenario line 1: bad time '-1'"},
      {"at 1x quit\n", "scenario line 1: bad time '1x'"},
      {"frame 99999999999 quit\n", "scenario line 1: bad frame '99999999999'"},
      {"at 10 quit\nat 9 quit\n", "scenario line 2: time goes back"},
      {"frame 3 quit\nframe 2 quit\n", "scenario line 2: frame goes back"},
      {"at 0 dance\n", "scenario line 1: unknown event 'dance'"},
      {"at 0 quit now\n", "scenario line 1: 'quit' takes no arguments"},
      {"at 0 touch down 64 1 1\n", "scenario line 1: touch id must be 0 to 63"},
      {"at 0 touch down -1 1 1\n", "scenario line 1: touch id must be 0 to 63"},
      {"at 0 touch press 1 1 1\n", "scenario line 1: unknown touch phase 'press'"},
      {"at 0 touch down 1 nan 1\n", "scenario line 1: bad touch coordinates"},
      {"at 0 touch down 1 1e300 1\n", "scenario line 1: bad touch coordinates"},
      {"at 0 touch down 1 1\n", "scenario line 1: touch needs a phase, an id, x and y, and optionally taps"},
      {"at 0 key down\n", "scenario line 1: key needs down or up and a code"},
      {"at 0 key down 70000\n", "scenario line 1: key code must be 0 to 65535 or a key name"},
      {"at 0 key down tab\n", "scenario line 1: key code must be 0 to 65535 or a key name"},
      {"at 0 key down 80 alt\n", "scenario line 1: unknown key modifier 'alt'"},
      {"at 0 key down 80 shift shift\n", "scenario line 1: key modifier 'shift' given twice"},
      {"at 0 capture ../etc/x.png\n", "scenario line 1: capture file must be a plain file name"},
      {"at 0 capture ..\n", "scenario line 1: capture file must be a plain file name"},
      {"at 0 orientation sideways\n", "scenario line 1: unknown orientation 'sideways'"},
      {"at 0 press-alert first\n", "scenario line 1: alert button must be 0 to 63"},
      {"at 0 select 3 1\n", "scenario line 1: select needs 0 <= start <= end"},
      {"at 0 select 3\n", "scenario line 1: select needs a start and an end"},
      {"at 0 open-url\n", "scenario line 1: open-url needs a URL and optionally the source application"},
      {"at 0 open-url a b c\n", "scenario line 1: open-url needs a URL and optionally the source application"},
      {"at 0 open-file\n", "scenario line 1: open-file needs 1 to 64 paths"},
      {"at 0 user-activity\n", "scenario line 1: user-activity needs a type and optionally a URL"},
      {"at 0 proximity close\n", "scenario line 1: proximity needs near or far"},
      {"at 0 permission camera\n", "scenario line 1: permission needs camera, microphone, camera-roll, camera-ui, location or files, then granted or denied"},
      {"at 0 permission camera yes\n", "scenario line 1: permission needs camera, microphone, camera-roll, camera-ui, location or files, then granted or denied"},
      {"at 0 permission contacts granted\n", "scenario line 1: permission needs camera, microphone, camera-roll, camera-ui, location or files, then granted or denied"},
      {"at 0 permission camera granted now\n", "scenario line 1: permission needs camera, microphone, camera-roll, camera-ui, location or files, then granted or denied"},
      {"at 0 expire-background now\n", "scenario line 1: 'expire-background' takes no arguments"},
      {"at 0 local-notification\n", "scenario line 1: local-notification needs its alert text"},
      {"at 0 remote-notification\n", "scenario line 1: remote-notification needs 1 to 64 key=value entries"},
      {"at 0 remote-notification a=1 b\n", "scenario line 1: remote-notification wants key=value, got 'b'"},
      {"at 0 remote-notification =1\n", "scenario line 1: remote-notification wants key=value, got '=1'"},
      {"at 0 extension-point\n", "scenario line 1: extension-point needs one identifier"},
      {"at 0 extension-point a b\n", "scenario line 1: extension-point needs one identifier"},
      {"at 0 badge\n", "scenario line 1: badge needs a number 0 to 99999"},
      {"at 0 badge -1\n", "scenario line 1: badge needs a number 0 to 99999"},
      {"at 0 badge 100000\n", "scenario line 1: badge needs a number 0 to 99999"},
      {"at 0 audio-clock\n", "scenario line 1: audio-clock needs a ratio"},
      {"at 0 audio-clock 0\n", "scenario line 1: audio-clock ratio must be 0.01 to 100"},
      {"at 0 audio-clock nan\n", "scenario line 1: audio-clock ratio must be 0.01 to 100"},
      {"at 0 audio-clock 2x\n", "scenario line 1: audio-clock ratio must be 0.01 to 100"},
      {"at 0 pasteboard\n", "scenario line 1: pasteboard needs a quoted text and optionally a quoted rich form"},
      {"at 0 pasteboard \"a\" \"b\" \"c\"\n",
       "scenario line 1: pasteboard needs a quoted text and optionally a quoted rich form"},
      {"at 0 pasteboard \"a\" b\n", "scenario line 1: pasteboard needs a quoted text and optionally a quoted rich form"},
      {"at 0 pasteboard \"\xff\"\n", "scenario line 1: the quoted text is not UTF-8"},
      {"at 0 picker\n", "scenario line 1: picker needs 'cancel' or one file:/// URL"},
      {"at 0 picker http://x.test/a.jpg\n", "scenario line 1: picker needs 'cancel' or one file:/// URL"},
      {"at 0 picker file:///a.jpg file:///b.jpg\n", "scenario line 1: picker needs 'cancel' or one file:/// URL"},
  };
  for (const Case& c : cases) {
    if (!c.error) continue;
    ScenarioResult r = parseScenario(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    // A failed parse hands back no events at all, even when earlier lines were good: `at 5 quit`
    // followed by a bad second line still gives an empty list. A caller can therefore never run
    // the first half of a broken scenario.
    EXPECT_TRUE(r.scenario.events.empty());
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  // The accepted forms of the verbs refused above, so that a stricter check cannot pass by
  // rejecting everything.
  ScenarioResult system = parseScenario(
      "at 1 user-activity NSUserActivityTypeBrowsingWeb https://x.test/a\nat 2 proximity near\n"
      "at 3 proximity far\nat 4 expire-background\nat 5 local-notification Time  to\tplay\n"
      "at 6 extension-point keyboard\nat 7 badge 42\nat 8 remote-notification alert=Hi empty= a=b=c\n");
  ASSERT_TRUE(system.ok) << system.error;
  EXPECT_EQ(system.scenario.events[0].verb, ScenarioVerb::UserActivity);
  EXPECT_EQ(system.scenario.events[0].urls,
            (std::vector<std::string>{"NSUserActivityTypeBrowsingWeb", "https://x.test/a"}));
  EXPECT_EQ(system.scenario.events[1].verb, ScenarioVerb::Proximity);
  EXPECT_EQ(system.scenario.events[1].id, 1);
  EXPECT_EQ(system.scenario.events[2].id, 0);
  EXPECT_EQ(system.scenario.events[3].verb, ScenarioVerb::ExpireBackground);
  EXPECT_EQ(system.scenario.events[4].verb, ScenarioVerb::LocalNotification);
  // A notification's text is unquoted and rebuilt from its words with one space between them, so
  // the double space and the tab in the input are both reduced to a single space. Text whose
  // spacing matters needs a verb that takes quotes.
  EXPECT_EQ(system.scenario.events[4].text, "Time to play");
  EXPECT_EQ(system.scenario.events[5].verb, ScenarioVerb::ExtensionPoint);
  EXPECT_EQ(system.scenario.events[5].text, "keyboard");
  EXPECT_EQ(system.scenario.events[6].verb, ScenarioVerb::Badge);
  EXPECT_EQ(system.scenario.events[6].id, 42);
  EXPECT_EQ(system.scenario.events[7].verb, ScenarioVerb::RemoteNotification);
  // Entries stay whole and in order. An empty value and further equals signs are allowed, so
  // `empty=` and `a=b=c` pass; a missing sign or an empty key is what the table above refuses.
  EXPECT_EQ(system.scenario.events[7].urls, (std::vector<std::string>{"alert=Hi", "empty=", "a=b=c"}));
  // The C++ literal and the scenario each have their own escapes. `\\r` here reaches the parser as
  // a backslash and an r, which the parser turns into one carriage return.
  ScenarioResult board = parseScenario("at 1 pasteboard \"a\\rb\"\nat 2 pasteboard \"p\" \"<r \\\"x\\\"/>\"\n");
  ASSERT_TRUE(board.ok) << board.error;
  EXPECT_EQ(board.scenario.events[0].verb, ScenarioVerb::Pasteboard);
  EXPECT_EQ(board.scenario.events[0].text, "a\rb");
  // The optional rich form travels in `urls`, so an empty list means that only plain text was
  // given.
  EXPECT_TRUE(board.scenario.events[0].urls.empty());
  EXPECT_EQ(board.scenario.events[1].text, "p");
  EXPECT_EQ(board.scenario.events[1].urls, (std::vector<std::string>{"<r \"x\"/>"}));
  ScenarioResult asked = parseScenario("at 1 permission camera-roll granted\nat 2 permission camera-ui denied\n");
  ASSERT_TRUE(asked.ok) << asked.error;
  EXPECT_EQ(asked.scenario.events[0].verb, ScenarioVerb::Permission);
  // The permission's name is kept in `file` and the answer in `id`, 1 for granted and 0 for
  // denied.
  EXPECT_EQ(asked.scenario.events[0].file, "camera-roll");
  EXPECT_EQ(asked.scenario.events[0].id, 1);
  EXPECT_EQ(asked.scenario.events[1].file, "camera-ui");
  EXPECT_EQ(asked.scenario.events[1].id, 0);
  ScenarioResult picked = parseScenario("at 1 picker file:///tmp/a%20b.jpg\nat 2 picker cancel\n");
  ASSERT_TRUE(picked.ok) << picked.error;
  EXPECT_EQ(picked.scenario.events[0].verb, ScenarioVerb::Picker);
  // The URL is kept as written, with `%20` still encoded; whoever uses the event has to decode it.
  // A cancelled picker is told apart by its empty `urls`.
  EXPECT_EQ(picked.scenario.events[0].urls, (std::vector<std::string>{"file:///tmp/a%20b.jpg"}));
  EXPECT_EQ(picked.scenario.events[1].verb, ScenarioVerb::Picker);
  EXPECT_TRUE(picked.scenario.events[1].urls.empty());
  ScenarioResult clock = parseScenario("frame 3 audio-clock 0.5\n");
  ASSERT_TRUE(clock.ok) << clock.error;
  EXPECT_EQ(clock.scenario.events[0].verb, ScenarioVerb::AudioClock);
  EXPECT_EQ(clock.scenario.events[0].x, 0.5);
  // The length is passed explicitly because a view built from the literal alone would end at the
  // zero byte. The first line has 10 bytes and the second 11, counting the zero and the newline,
  // which makes 21.
  ScenarioResult zero = parseScenario(std::string_view("at 0 quit\nat 1 qu\0it\n", 21));
  EXPECT_EQ(zero.error, "scenario line 2: contains a zero byte");
  // One byte over the limit. The content is a single long comment line, which would otherwise be
  // acceptable, so only the size can cause the refusal.
  std::string huge(kMaxScenarioBytes + 1, '#');
  EXPECT_EQ(parseScenario(huge).error, "scenario: file is larger than 16 MB");
  // A file that cannot be opened is reported through `ok`, like a parse error, and not by an
  // exception.
  EXPECT_FALSE(readScenarioFile("/nonexistent/scenario").ok);
}

// Quoted text keeps its spaces exactly, may be empty, and knows escapes for the quote, the
// backslash and the newline. Blanks after the closing quote, as on the `frame 6` line, are
// ignored.
TEST(Scenario, TypedAndComposedText) {
  ScenarioResult r = parseScenario(
      "frame 5 text \"4\"\n"
      "frame 6 text \"a b\\\"c\\\\\\n\"  \n"
      "frame 7 text \"\"\n"
      "frame 8 compose \"\xE3\x81\x8B\xF0\x9F\x98\x80\" 3\n"
      "frame 9 compose \"\" 0\n"
      "frame 10 debugger-command \"<TOGGLE ID=\\\"PLAY\\\"/>\"\n"
      "frame 11 type-alert \"10.0.0.7\"\n");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& e = r.scenario.events;
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[6].verb, ScenarioVerb::TypeAlert);
  EXPECT_EQ(e[6].text, "10.0.0.7");
  EXPECT_EQ(e[5].verb, ScenarioVerb::DebuggerCommand);
  EXPECT_EQ(e[5].text, "<TOGGLE ID=\"PLAY\"/>");
  EXPECT_EQ(e[0].verb, ScenarioVerb::Text);
  EXPECT_EQ(e[0].text, "4");
  EXPECT_EQ(e[1].text, "a b\"c\\\n");
  EXPECT_EQ(e[2].text, "");
  // The caret counts UTF-16 units, not bytes or characters. The text here is 7 bytes and 2
  // characters long, but 3 units, so a caret of 3 stands at its very end and is still in range.
  EXPECT_EQ(e[3].verb, ScenarioVerb::Compose);
  EXPECT_EQ(e[3].id, 3);  // one unit and a surrogate pair
  EXPECT_EQ(e[4].id, 0);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"at 0 text 4\n", "scenario line 1: text needs one quoted text"},
      {"at 0 text\n", "scenario line 1: text needs one quoted text"},
      {"at 0 text \"4\n", "scenario line 1: the quoted text has no closing quote"},
      {"at 0 text \"4\\\"\n", "scenario line 1: the quoted text has no closing quote"},
      {"at 0 text \"4\" 5\n", "scenario line 1: text takes one quoted text only"},
      {"at 0 text \"\\q\"\n", "scenario line 1: unknown escape '\\q' in the quoted text"},
      {"at 0 text \"\xC0\xAF\"\n", "scenario line 1: the quoted text is not UTF-8"},
      {"at 0 text \"\xED\xA0\x80\"\n", "scenario line 1: the quoted text is not UTF-8"},
      {"at 0 text \"\xE3\x81\"\n", "scenario line 1: the quoted text is not UTF-8"},
      {"at 0 compose \"ab\"\n", "scenario line 1: compose needs a quoted text and a caret"},
      {"at 0 compose \"ab\" 3\n", "scenario line 1: compose caret must be 0 to the text's length"},
      {"at 0 compose \"ab\" -1\n", "scenario line 1: compose caret must be 0 to the text's length"},
      {"at 0 compose \"ab\" 1 2\n", "scenario line 1: compose takes a quoted text and a caret only"},
      {"at 0 debugger-command <EXIT/>\n", "scenario line 1: debugger-command needs one quoted text"},
      {"at 0 debugger-command \"<EXIT/>\" x\n", "scenario line 1: debugger-command takes one quoted text only"},
      {"at 0 type-alert 10.0.0.7\n", "scenario line 1: type-alert needs one quoted text"},
      {"at 0 type-alert \"a\" \"b\"\n", "scenario line 1: type-alert takes one quoted text only"},
  };
  // The three texts refused as not UTF-8 fail for different reasons: `C0 AF` is an overlong form
  // of a slash, `ED A0 80` encodes a lone surrogate, and `E3 81` stops before its third byte. In
  // `"4\"` the last quote is escaped, so it does not close the text.
  for (const Case& c : cases) {
    ScenarioResult bad = parseScenario(c.text);
    EXPECT_FALSE(bad.ok) << c.text;
    EXPECT_EQ(bad.error, c.error) << c.text;
  }
}

// Options the host does not know, along with the program name, are passed on in `rest` in their
// order, so the program under test sees its own arguments without the host's.
TEST(Options, HeadlessByDefaultAndTakesItsOwn) {
  const char* argv[] = {"app", "--scenario", "s.txt", "-x", "--capture-dir", "out", "--window"};
  OptionsResult r = parseOptions(7, argv);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.options.window);
  EXPECT_EQ(r.options.scenarioPath, "s.txt");
  EXPECT_EQ(r.options.captureDir, "out");
  EXPECT_EQ(r.options.rest, (std::vector<std::string>{"app", "-x"}));
  const char* bare[] = {"app"};
  EXPECT_FALSE(parseOptions(1, bare).options.window);
  const char* missing[] = {"app", "--scenario"};
  EXPECT_EQ(parseOptions(2, missing).error, "--scenario needs a value");
  const char* opened[] = {"app", "--open-url", "x:1", "--open-file", "/a", "--open-url", "x:2", "--open-file"};
  // The same array is parsed twice. With 8 arguments the last `--open-file` has no value and
  // fails; with 7 that trailing option is cut off and the rest is valid.
  EXPECT_EQ(parseOptions(8, opened).error, "--open-file needs a value");
  OptionsResult o = parseOptions(7, opened);
  ASSERT_TRUE(o.ok);
  // URLs and files go to separate lists. Each list keeps its own order, but how the two kinds were
  // interleaved on the command line is not recorded here.
  EXPECT_EQ(o.options.openUrls, (std::vector<std::string>{"x:1", "x:2"}));
  EXPECT_EQ(o.options.openFiles, (std::vector<std::string>{"/a"}));
  EXPECT_EQ(o.options.rest, (std::vector<std::string>{"app"}));
  EXPECT_FALSE(o.options.launchedByNotification);
  // A notification's payload keeps its entries in order; a value may be
  // empty or hold "=", a key may not be empty.
  const char* note[] = {"app", "--launch-notification", "b=1", "--launch-notification", "a=x=y", "--launch-notification", "e="};
  OptionsResult n = parseOptions(7, note);
  ASSERT_TRUE(n.ok) << n.error;
  EXPECT_TRUE(n.options.launchedByNotification);
  EXPECT_EQ(n.options.launchNotification,
            (std::vector<std::pair<std::string, std::string>>{{"b", "1"}, {"a", "x=y"}, {"e", ""}}));
  const char* keyless[] = {"app", "--launch-notification", "=1"};
  EXPECT_EQ(parseOptions(3, keyless).error, "--launch-notification needs key=value, not '=1'");
  // Pasteboard files: a type and a file each, in order.
  const char* board[] = {"app", "--pasteboard", "t.a=/x/a", "--pasteboard", "t.b=b=c"};
  OptionsResult p = parseOptions(5, board);
  ASSERT_TRUE(p.ok) << p.error;
  // The split is at the first equals sign, so `t.b=b=c` gives type `t.b` and file `b=c`. Unlike a
  // notification entry, neither side may be empty, which the loop below checks.
  EXPECT_EQ(p.options.pasteboardFiles,
            (std::vector<std::pair<std::string, std::string>>{{"t.a", "/x/a"}, {"t.b", "b=c"}}));
  for (const char* bad : {"=f", "t=", "t"}) {
    const char* args[] = {"app", "--pasteboard", bad};
    EXPECT_EQ(parseOptions(3, args).error, "--pasteboard needs type=file, not '" + std::string(bad) + "'");
  }
}

TEST(DeviceProfile, DefaultTabletAndMachineName) {
  // The profile is shared by the whole process, so it is put back to its defaults before they are
  // compared; otherwise an earlier change would show up here.
  resetDeviceProfile();
  EXPECT_EQ(deviceProfile().screenWidthPoints, 1280);
  EXPECT_EQ(deviceProfile().screenHeightPoints, 800);
  EXPECT_EQ(deviceProfile().scale, 1);
  EXPECT_EQ(deviceProfile().systemVersion, "16.0");
  size_t size = 0;
  // The usual two-step use of sysctlbyname: a null buffer asks for the size, then the second call
  // fills a buffer of that size. Comparing through `c_str()` ignores a terminating zero that is
  // counted in the size.
  ASSERT_EQ(sysctlbyname("hw.machine", nullptr, &size, nullptr, 0), 0);
  std::string name(size, '\0');
  ASSERT_EQ(sysctlbyname("hw.machine", name.data(), &size, nullptr, 0), 0);
  EXPECT_EQ(name.c_str(), machineName());
  size_t small = 1;
  char c;
  // A buffer that is too short must fail with ENOMEM and an unknown name with ENOENT, as callers
  // written for the platform call tell the two apart by errno.
  EXPECT_EQ(sysctlbyname("hw.machine", &c, &small, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(sysctlbyname("hw.model", nullptr, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(HostClock, VirtualTimeJumpsToDeadlineOnlyWithoutBusyTokens) {
  HostClock clock;
  clock.reset(ClockMode::Virtual);
  // An empty function stands for a waiter that nothing can wake, so only the deadline can end the
  // wait. The call returns without sleeping for 5 ms, because virtual time simply jumps there.
  EXPECT_FALSE(clock.waitUntil(5000, true, nullptr));
  EXPECT_EQ(clock.nowMicros(), 5000);
  // Nothing pending and nothing busy: an endless wait answers at once.
  EXPECT_FALSE(clock.waitUntil(kNoDeadline, true, nullptr));
  EXPECT_EQ(clock.nowMicros(), 5000);

  // The token is taken before the worker thread exists. If the worker took it itself, the waiter
  // below could run first, find the clock free and jump to 1,000,000 before any work was posted.
  BusyToken token = clock.busy();
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The order matters: set the flag, notify, and only then let the token go. Releasing first
    // would leave a moment with no token held and nothing posted, in which the waiter could jump
    // to its deadline and answer false.
    posted = true;
    clock.notify();
    token.release();
  });
  // The worker holds the clock: the waiter is woken by its post, and time
  // has not moved.
  EXPECT_TRUE(clock.waitUntil(1'000'000, true, [&] { return posted.load(); }));
  EXPECT_EQ(clock.nowMicros(), 5000);
  // The waiter may return as soon as the flag is set, while the worker still holds its token.
  // Joining first makes the count of 0 certain, and keeps the captured token and flag alive until
  // the thread has finished with them.
  worker.join();
  EXPECT_EQ(clock.busyCount(), 0);
  EXPECT_FALSE(clock.waitUntil(1'000'000, true, [&] { return false; }));
  EXPECT_EQ(clock.nowMicros(), 1'000'000);
}

// A waiter that may not advance depends on another thread to move time. The step to 100 is short
// of its deadline and must not end the wait; 300 does. The result is the same if the thread starts
// late, since a deadline already reached answers false as well.
TEST(HostClock, NonMainWaiterFollowsTheAdvancingClock) {
  HostClock clock;
  clock.reset(ClockMode::Virtual);
  std::thread other([&] { EXPECT_FALSE(clock.waitUntil(300, false, nullptr)); });
  clock.advanceTo(100);
  clock.advanceTo(300);
  other.join();
  clock.advanceTo(200);  // never back
  EXPECT_EQ(clock.nowMicros(), 300);
}

// A stop holds the advancing waiter at its time until its owner lets it
// go (holding a busy token first), however late the owner runs: virtual
// time never passes it.
TEST(HostClock, AStopHoldsTimeUntilItsOwnerLetsItGo) {
  HostClock clock;
  clock.reset(ClockMode::Virtual);
  // Added before the owner thread starts, so the advancing waiter cannot get past 300 even if the
  // owner is not yet running.
  clock.addStop(300);
  std::atomic<int64_t> seenByOwner{-1};
  std::thread owner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(clock.waitUntil(300, false, nullptr));
    // The token has to be held before the stop is removed. In the other order nothing would hold
    // the clock between the two calls, and the main waiter could jump to 1000 before the owner
    // read the time.
    BusyToken busy = clock.busy();
    clock.removeStop(300);
    seenByOwner = clock.nowMicros();
  });
  // This wait goes in two steps: up to the stop at 300, then, once the owner's token is destroyed
  // at the end of its lambda, on to 1000.
  EXPECT_FALSE(clock.waitUntil(1000, true, nullptr));
  owner.join();
  EXPECT_EQ(seenByOwner.load(), 300);
  EXPECT_EQ(clock.nowMicros(), 1000);
  // A stop at or after the deadline does not hold it; real mode keeps none.
  clock.addStop(2000);
  EXPECT_FALSE(clock.waitUntil(2000, true, nullptr));
  EXPECT_EQ(clock.nowMicros(), 2000);
  clock.removeStop(2000);
  // In real mode time runs by itself and cannot be held. A deadline of 0 has already passed right
  // after the reset, so the call answers false at once whatever stops were added.
  clock.reset(ClockMode::Real);
  clock.addStop(1);
  EXPECT_FALSE(clock.waitUntil(0, true, nullptr));
}

// A holding waiter (a capture input) stops the main loop's jumps at its
// deadline and leaves with the clock held until it has acted: the main
// loop sees the time of each of its deadlines, in order, however slowly
// the waiter runs.
TEST(HostClock, HoldingWaiterStopsTheJumpAtItsDeadline) {
  HostClock clock;
  clock.reset(ClockMode::Virtual);
  std::atomic<bool> stop{false};
  std::vector<int64_t> seen;
  // Taken on the main thread and moved into the input thread, so time stands still until the first
  // deadline, 20,000, is registered. Without it the main loop could jump straight to 1,000,000
  // while the thread was still starting.
  BusyToken starting = clock.busy();
  std::thread input([&] {
    BusyToken busy = std::move(starting);
    for (int64_t due = 20'000; due <= 100'000; due += 20'000) {
      // Each turn passes in the token of the turn before, which is let go only after the new
      // deadline is in place, and gets it back held when that deadline is reached. The clock is
      // thus always stopped by either a token or a registered deadline.
      if (clock.waitHolding(due, [&] { return stop.load(); }, &busy)) return;
      // Slows the input down on purpose. If the clock were not held meanwhile, the main loop would
      // move on and the time recorded next would be later than `due`.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      seen.push_back(clock.nowMicros());
    }
  });
  // The main loop asks for far later; it reaches it only after the input
  // handled every one of its deadlines.
  while (clock.nowMicros() < 1'000'000) clock.waitUntil(1'000'000, true, nullptr);
  // `seen` is a plain vector written by the input thread, so it may be read only after the join.
  input.join();
  EXPECT_EQ(seen, (std::vector<int64_t>{20'000, 40'000, 60'000, 80'000, 100'000}));
  EXPECT_EQ(clock.busyCount(), 0);
  // Woken (stopped) before its deadline: no token, and time is not held.
  std::thread stopped([&] {
    BusyToken busy;
    // The clock stands at 1,000,000 and nothing advances it here, so 5,000,000 is never reached
    // and only the flag can end this wait.
    EXPECT_TRUE(clock.waitHolding(5'000'000, [&] { return stop.load(); }, &busy));
    EXPECT_FALSE(busy.held());
  });
  // Set before the notify, so that a waiter woken by it finds the predicate true. A thread that
  // begins waiting later sees the flag on its first look.
  stop = true;
  clock.notify();
  stopped.join();
  EXPECT_EQ(clock.busyCount(), 0);
}

TEST(Capture, PngRoundTripAndRefusals) {
  // Four RGBA pixels in two rows. Two of them have a low alpha, 4 and 8, so the exact comparison
  // below also shows that colours are not scaled by alpha on the way out or back.
  const uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4, 5, 6, 7, 8};
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  std::string path = ::testing::TempDir() + "/standin_capture." + std::to_string(getpid()) + ".png";
  ASSERT_EQ(writePng(path, 2, 2, pixels), "");
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_EQ(readPng(path, w, h, back), "");
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(back, std::vector<uint8_t>(pixels, pixels + 16));
  // 40000 x 40000 x 4 is 6,400,000,000 bytes, over the limit and also more than 32 bits can hold.
  // The null pixel pointer shows that the size is refused before any pixel is read.
  EXPECT_EQ(writePng(path, 40000, 40000, nullptr), "capture: image larger than 2^31 - 1 bytes");
  EXPECT_EQ(writePng("/nonexistent/dir/x.png", 2, 2, pixels), "capture: cannot write /nonexistent/dir/x.png");
  // The presented image is process-wide state, so it is cleared first to make the refusal
  // independent of tests that ran earlier.
  clearScreenImage();
  EXPECT_EQ(captureScreen(::testing::TempDir(), "x.png"), "capture: nothing was presented yet");
  std::remove(path.c_str());
}

// With two buttons the valid indexes are 0 and 1. Pressing 2 is refused and leaves the alert
// pending; pressing 1 calls the handler and takes the alert away, so the next press finds nothing
// to act on.
TEST(AlertLog, LogsAndPresses) {
  AlertLog log;
  log.setEcho(false);
  int pressed = -1;
  log.show({"Title", "Body", {"OK", "Cancel"}}, [&](int b) { pressed = b; });
  EXPECT_EQ(log.lines().back(), "alert: Title | Body | [OK] [Cancel]");
  EXPECT_FALSE(log.press(2));
  EXPECT_EQ(log.pending(), 1u);
  EXPECT_TRUE(log.press(1));
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(log.press(0));
}

// hostExit leaves by throwing a HostExit that carries the code, so the stack unwinds and
// destructors run before whoever catches it decides what to do.
TEST(Exit, IsCatchable) {
  try {
    hostExit(3);
  } catch (const HostExit& e) {
    EXPECT_EQ(e.code, 3);
  }
}

}  // namespace
}  // namespace tq::standin::host

#include <SDL.h>

#include "standin/host/window.h"

namespace tq::standin::host {
namespace {

TEST(HostWindow, OffscreenWindowShowsThePresentedPixelsAndMouseBecomesATouch) {
  // SDL picks its video driver when video is initialised, so the variable has to be set before the
  // window is opened.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string error;
  std::unique_ptr<HostWindow> window = HostWindow::open(3, 2, "test", error);
  ASSERT_TRUE(window) << error;  // a missing SDL driver fails here
  EXPECT_EQ(window->videoDriver(), "offscreen");
  std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                 1, 2, 3, 255, 40, 50, 60, 255, 255, 255, 255, 255};
  // A copy is handed over because `pixels` is still needed for the comparison below.
  setScreenImage(3, 2, std::vector<uint8_t>(pixels));
  int w = 0, h = 0;
  std::vector<uint8_t> shown = window->readSurface(w, h);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  for (size_t i = 0; i < pixels.size(); i += 4) {  // the surface has no alpha of its own
    EXPECT_EQ(shown[i], pixels[i]) << i;
    EXPECT_EQ(shown[i + 1], pixels[i + 1]) << i;
    EXPECT_EQ(shown[i + 2], pixels[i + 2]) << i;
  }
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_LEFT;
  press.button.x = 2;
  press.button.y = 1;
  press.button.clicks = 2;
  SDL_PushEvent(&press);
  // The release starts as a copy of the press and so keeps its position and button; only the type
  // differs. The pair must come out as one touch down and one touch up, in that order.
  SDL_Event release = press;
  release.type = SDL_MOUSEBUTTONUP;
  SDL_PushEvent(&release);
  std::vector<ScenarioEvent> events;
  // The answer tells whether the window is still open, not whether there were events: it is true
  // here and turns false after the SDL_QUIT below.
  EXPECT_TRUE(window->poll(events));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].verb, ScenarioVerb::TouchDown);
  EXPECT_EQ(events[0].id, 1);
  EXPECT_EQ(events[0].x, 2);
  EXPECT_EQ(events[0].y, 1);
  // SDL's click count becomes the tap count, so a double click arrives as a touch with 2 taps.
  EXPECT_EQ(events[0].taps, 2);
  EXPECT_EQ(events[1].verb, ScenarioVerb::TouchUp);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_FALSE(window->poll(events));
}

// A program's own frames: the window opens at the first frame's size, the
// next frame waits out the period, an expose draws the last frame again, and
// closing the window is seen while pacing.
TEST(FrameWindow, OpensAtTheFirstFrameKeepsThePeriodAndSeesTheClose) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // The period is in microseconds: 30000 is the 30 ms that the elapsed time is checked against
  // after the second frame.
  FrameWindow frames("frames", 30000);
  const std::vector<uint8_t> first(4 * 2 * 4, 200), second = {9,  8,  7,  255, 6,  5,  4,  255, 3,  2,  1,  255,
                                                               10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255,
                                                               1,  1,  1,  255, 2,  2,  2,  255};
  std::string error;
  // Taken before the first frame, so the measured time also includes opening the window. That can
  // only lengthen it, which is why the check is for at least the period and sets no upper bound.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(frames.show(first.data(), 4, 2, error)) << error;
  ASSERT_TRUE(frames.show(second.data(), 4, 2, error)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // Blanks the surface behind the window's back. Only a redraw caused by the expose event can
  // bring the second frame's pixels back, and idle() is what handles that event.
  SDL_FillRect(SDL_GetWindowSurface(frames.window()->sdlWindow()), nullptr, 0);  // contents lost
  SDL_Event expose{};
  expose.type = SDL_WINDOWEVENT;
  expose.window.event = SDL_WINDOWEVENT_EXPOSED;
  SDL_PushEvent(&expose);
  frames.idle();
  int w = 0, h = 0;
  std::vector<uint8_t> shown = frames.window()->readSurface(w, h);
  ASSERT_EQ(w, 4);
  ASSERT_EQ(h, 2);
  for (size_t i = 0; i < second.size(); i += 4)
    EXPECT_EQ(std::vector<uint8_t>(shown.begin() + long(i), shown.begin() + long(i) + 3),
              std::vector<uint8_t>(second.begin() + long(i), second.begin() + long(i) + 3))
        << i;
  // An expose must not be taken for a close. The quit pushed next is noticed only when idle()
  // reads the event queue, so a program that shows no new frames still has to call it.
  EXPECT_FALSE(frames.closed());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  frames.idle();
  EXPECT_TRUE(frames.closed());
}

}  // namespace
}  // namespace tq::standin::host

namespace tq::standin::host {

// Readings go to `values` in the order they are written. Location takes either 2 or 7 numbers and
// nothing in between, so the size of the list says whether the optional readings are present.
TEST(Scenario, SensorAndGamepadLinesKeepTheirReadingsAndRefuseNonNumbers) {
  ScenarioResult r = parseScenario(
      "at 1 accelerometer 0.5 -1e308 1e308\nat 2 rotation 1 0 0 0\nat 3 location 48.1 11.5\n"
      "at 4 location 1 2 3 4 5 6 7\nat 5 heading 270\nat 6 location-error denied\nat 7 location-error unknown\n"
      "at 8 gamepad connect pad1\nat 9 gamepad connect pad2 Acme\nat 10 gamepad pad1 buttonA 1\n"
      "at 11 gamepad pad1 leftThumbstick.y -0.25\nat 12 gamepad disconnect pad1\n");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& e = r.scenario.events;
  EXPECT_EQ(e[0].verb, ScenarioVerb::Accelerometer);
  // 1e308 still fits in a double, while 1e309 in the table below overflows to infinity and is
  // refused along with `nan` and `inf`.
  EXPECT_EQ(e[0].values, (std::vector<double>{0.5, -1e308, 1e308}));
  EXPECT_EQ(e[1].verb, ScenarioVerb::Rotation);
  EXPECT_EQ(e[1].values, (std::vector<double>{1, 0, 0, 0}));
  EXPECT_EQ(e[2].values.size(), 2u);
  EXPECT_EQ(e[3].values.size(), 7u);
  EXPECT_EQ(e[4].verb, ScenarioVerb::Heading);
  EXPECT_EQ(e[5].id, 1);
  EXPECT_EQ(e[6].id, 0);
  EXPECT_EQ(e[7].verb, ScenarioVerb::GamepadConnect);
  EXPECT_EQ(e[7].file, "pad1");
  // `textFollows` records whether a vendor name was given, so a reader need not infer that from an
  // empty `text`.
  EXPECT_FALSE(e[7].textFollows);
  EXPECT_EQ(e[8].text, "Acme");
  EXPECT_TRUE(e[8].textFollows);
  EXPECT_EQ(e[9].verb, ScenarioVerb::GamepadInput);
  // For gamepad input the pad's id, the control and the reading are three separate fields; the
  // control name must be a known one, and `buttonZ` below is refused.
  EXPECT_EQ(e[9].text, "buttonA");
  EXPECT_EQ(e[10].values, (std::vector<double>{-0.25}));
  EXPECT_EQ(e[11].verb, ScenarioVerb::GamepadDisconnect);

  struct Case {
    const char* text;
    const char* error;
  } bad[] = {
      {"at 0 accelerometer nan 0 0\n", "scenario line 1: accelerometer value 'nan' is not a finite number"},
      {"at 0 accelerometer 0 up 0\n", "scenario line 1: accelerometer value 'up' is not a finite number"},
      {"at 0 accelerometer 0 0 inf\n", "scenario line 1: accelerometer value 'inf' is not a finite number"},
      {"at 0 accelerometer 0 0 1e309\n", "scenario line 1: accelerometer value '1e309' is not a finite number"},
      {"at 0 accelerometer 0 0\n", "scenario line 1: accelerometer needs x, y and z"},
      {"at 0 rotation 1 0 0\n", "scenario line 1: rotation needs w, x, y and z"},
      {"at 0 rotation 1 0 0 NaN\n", "scenario line 1: rotation value 'NaN' is not a finite number"},
      {"at 0 location 1\n",
       "scenario line 1: location needs latitude and longitude, and optionally altitude, both accuracies, speed and "
       "course"},
      {"at 0 location 1 2 3\n",
       "scenario line 1: location needs latitude and longitude, and optionally altitude, both accuracies, speed and "
       "course"},
      {"at 0 heading\n", "scenario line 1: heading needs degrees"},
      {"at 0 location-error lost\n", "scenario line 1: location-error needs denied or unknown"},
      {"at 0 gamepad connect\n",
       "scenario line 1: gamepad needs connect <id> [<vendor>], disconnect <id>, or <id> <control> <value>"},
      {"at 0 gamepad connect a b c\n", "scenario line 1: gamepad connect needs an id and optionally a vendor name"},
      {"at 0 gamepad pad1 buttonZ 1\n", "scenario line 1: unknown gamepad control 'buttonZ'"},
      {"at 0 gamepad pad1 buttonA nan\n", "scenario line 1: gamepad value 'nan' is not a finite number"},
  };
  // The messages quote the offending word as it was written, so `NaN` keeps its capitals. A wrong
  // number of values is reported differently from a value that is not finite.
  for (const Case& c : bad) {
    ScenarioResult b = parseScenario(c.text);
    EXPECT_FALSE(b.ok) << c.text;
    EXPECT_EQ(b.error, c.error) << c.text;
  }
}

}  // namespace tq::standin::host
