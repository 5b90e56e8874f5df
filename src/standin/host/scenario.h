#pragma once
// The scenario file: scripted input for a headless (or windowed) run, one
// event a line:
//
//   at <ms> <event>       fires <ms> after the run started (after launch)
//   frame <n> <event>     fires just after the n-th display refresh of the run
//                         (in a window, of refreshes since the first frame
//                         shown; at most 30 s of waiting for that frame)
//
// with <event> one of
//   touch down|move|up|cancel <id> <x> <y> [taps]   (id 0-63, points)
//   key down|up <code> [shift] [control] [option] [command]
//                         (a hardware key by HID usage code, with the
//                          modifiers held for it besides the modifier keys
//                          down; <code> may instead name a key a keyboard
//                          has no usage for: clear, cut, copy, paste,
//                          select-all, as the system's edit menu sends
//                          them, or space, the space key itself)
//   capture <file>        (a plain file name, written to the capture folder)
//   resign | activate | background | foreground | memory-warning |
//   terminate | quit
//   orientation <1-4 | portrait | upside-down | landscape-right | landscape-left>
//   press-alert <button index>
//   type-alert "<utf-8>"  (types into the text field of the oldest alert
//                          showing, replacing its text)
//   open-url <url> [<source application>]
//                         (the system hands the application a URL)
//   open-file <path>...   (the system hands the application files, up
//                          to 64)
//   user-activity <type> [<url>]
//                         (the system continues a user activity: its type,
//                          and the web page URL of a browsing activity)
//   proximity near|far    (the proximity sensor's report; the device
//                          monitors it from then on)
//   expire-background     (the system's background time runs out: every
//                          running background task's expiration handler)
//   local-notification <word>...
//                         (a local notification arrives; its alert body is
//                          the words, one space apart)
//   remote-notification <key=value>...
//                         (a remote notification arrives while the
//                          application runs; its payload's entries in
//                          order, 1 to 64)
//   extension-point keyboard|<identifier>
//                         (the system asks whether the application lets
//                          extensions of that point serve it: keyboard,
//                          the custom keyboards; the answer is printed
//                          as "extension point <name>: allowed|refused")
//   badge <0-99999>       (the system sets the application icon's badge
//                          number, as a remote notification does; every
//                          change is printed as "application badge <n>")
//   audio-clock <ratio>   (tq-play's audio capture from then on runs at
//                          ratio x the virtual clock, 0.01 to 100)
//   dialog <url>... | dialog cancel
//                         (the user's answer to the next file dialog:
//                          the files chosen, or a cancel; up to 64 URLs)
//   text "<utf-8>"        (committed text typed into the control that has
//                          the keyboard)
//   select <start> <end>  (the user moves the selection in the control
//                          that has the keyboard: UTF-16 units, the
//                          control limits them to its text)
//   compose "<utf-8>" <caret>
//                         (an input method's composition, the caret in
//                          UTF-16 units, 0 to its length; "" drops it;
//                          the next text line commits)
//   (without a control that has the keyboard, text, select and compose go
//   to the stage's focused object through the window's text input)
//   pasteboard "<utf-8>" ["<utf-8>"]
//                         (another application copies: the general
//                          pasteboard's item becomes the plain text and,
//                          when given, the rich form of text fields under
//                          kRichTextPasteboardType)
//   permission camera|microphone|camera-roll|camera-ui|location|files
//              granted|denied
//                         (the user's answer to the next authorization
//                          prompt of that kind; kept until one is shown,
//                          and a prompt without an answer waits)
//   picker <file-url> | picker cancel
//                         (the user's answer to the next image picker: the
//                          picture chosen, a file:// URL, or a cancel;
//                          kept until a picker shows)
//   accelerometer <x> <y> <z>
//                         (the device's acceleration, in units of gravity)
//   rotation <w> <x> <y> <z>
//                         (the device's attitude quaternion)
//   location <lat> <lon> [<alt> <hacc> <vacc> <speed> <course>]
//                         (a position fix: degrees, metres, metres per
//                          second; the five after longitude all or none,
//                          none giving 0 0 0 -1 -1)
//   heading <degrees>     (the true heading)
//   location-error denied|unknown
//                         (the location service's failure)
//   gamepad connect <id> [<vendor>]
//   gamepad disconnect <id>
//   gamepad <id> <control> <value>
//                         (a game controller the host names <id>: it
//                          connects, with an extended profile and the
//                          vendor name when given; it goes; one of its
//                          controls reports a value: pause, buttonA,
//                          buttonB, buttonX, buttonY, leftShoulder,
//                          rightShoulder, leftTrigger, rightTrigger,
//                          dpad.up|down|left|right,
//                          leftThumbstick.x|y, rightThumbstick.x|y)
//   (every number of these readings is finite: NaN, infinities and text
//   are errors)
//   debugger-command "<utf-8>"
//                         (a player command for the remote debugger's
//                          session, written as one XML element such as
//                          <TOGGLE ID="PLAY"/>; nothing without a session)
//
// A quoted text may hold \" \\ \n \r and \t; any other escape, bytes that
// are not UTF-8 and anything after the closing quote (but the caret) are
// errors.
//
// Blank lines and lines starting with '#' are skipped. Times and frame
// numbers never go back. Anything else is an error naming its line, and the
// run does not start. Files over 16 MB are refused unread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq::standin::host {

enum class ScenarioTrigger { At, Frame };

enum class ScenarioVerb {
  TouchDown, TouchMove, TouchUp, TouchCancel,
  KeyDown, KeyUp,
  Capture,
  Resign, Activate, Background, Foreground, MemoryWarning, Terminate, Quit,
  Orientation,
  PressAlert, TypeAlert,
  AudioClock,
  Dialog,
  Text, Compose, Select,
  OpenUrl, OpenFile,
  UserActivity, Proximity, ExpireBackground,
  LocalNotification,
  RemoteNotification,
  ExtensionPoint,
  Badge,
  DebuggerCommand,
  Pasteboard,
  Permission,
  Picker,
  Accelerometer, Rotation, Location, Heading, LocationError,
  GamepadConnect, GamepadDisconnect, GamepadInput,
};

// The pasteboard type under which text fields keep their rich form.
inline constexpr const char* kRichTextPasteboardType = "tq.glint.rich-text";

struct ScenarioEvent {
  int line = 0;
  ScenarioTrigger trigger = ScenarioTrigger::At;
  int64_t when = 0;  // milliseconds (At) or tick number (Frame)
  ScenarioVerb verb = ScenarioVerb::Quit;
  int id = 0;        // touch id, key code, orientation, alert button, proximity (1 near),
                     // selection start
  int selectionEnd = 0;
  double x = 0, y = 0;  // touch point; x is also the audio-clock ratio
  int taps = 1;
  std::string file;  // capture; permission's kind (id 1 granted, 0 denied); a gamepad's id
  std::vector<double> values;  // the readings: accelerometer, rotation, location, heading, a gamepad value
                               // (location-error: id 1 denied, 0 unknown)
  std::vector<std::string> urls;  // dialog and picker (empty: cancelled), open-url (URL, source), open-file,
                                  // user-activity (type, URL), pasteboard (the rich form),
                                  // remote-notification (key=value words)
  std::string text;  // text and compose (UTF-8; compose's caret is id), pasteboard's plain text,
                     // the text typed into an alert,
                     // a local notification's body,
                     // a debugger command, an extension point,
                     // a gamepad's vendor (connect; `textFollows` when given) or control
  // A window's key whose characters arrive again as a text event (its
  // text input was on): a control with the keyboard takes only the text.
  bool textFollows = false;
  // A key line's modifiers (kKey* bits) and the player's key number of a
  // key given by name (0: `id` is a HID usage).
  uint32_t keyModifiers = 0;
  int namedKey = 0;
};

enum ScenarioKeyModifier : uint32_t { kKeyShift = 1, kKeyControl = 2, kKeyOption = 4, kKeyCommand = 8 };

struct Scenario {
  std::vector<ScenarioEvent> events;  // in file order
};

inline constexpr size_t kMaxScenarioBytes = 16u << 20;
inline constexpr int kMaxTouchId = 63;

struct ScenarioResult {
  bool ok = false;
  Scenario scenario;
  std::string error;  // "scenario line N: ..." (or about the file)
};

ScenarioResult parseScenario(std::string_view text);

// Plays events a host's own player does not know (the frameworks' readings,
// which the host's program hands to their stand-ins): each added handler
// is asked in turn until one answers true. Main thread only.
using ScenarioHandler = bool (*)(const ScenarioEvent& event);
void addScenarioHandler(ScenarioHandler handler);
bool playScenarioHandlers(const ScenarioEvent& event);
ScenarioResult readScenarioFile(const std::string& path);

}  // namespace tq::standin::host
