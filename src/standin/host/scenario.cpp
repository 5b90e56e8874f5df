/*
 * Parses scenario text into an ordered list of events and offers events to registered handlers.
 * parseScenario cuts the text into lines, reads the trigger, and picks a parser by the verb: one
 * that works on words for most events, and quote-aware ones where the text may hold blanks. Each
 * parser fills a ScenarioEvent and answers "" or a reason, which parseScenario prefixes with the
 * line number; one bad line discards all events. readScenarioFile puts a size-limited read in
 * front of that. Playing is separate: playScenarioHandlers walks a process-wide list in order of
 * registration until a handler takes the event.
 */
#include "standin/host/scenario.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace tq::standin::host {

namespace {

// Splits at blanks, tabs and carriage returns, so lines ending in CRLF parse like others. The
// words are views into the line, not copies: they must not outlive it, and parseScenario relies on
// their addresses to find where a word ends in the line.
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // Trailing blanks bring the loop here with nothing collected; the test keeps empty words out,
    // so callers may read a word's first character.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Accepts a decimal number that fills the whole word and lies in lo to hi, both included.
// from_chars skips no blanks and takes no '+', "12x" fails because end stops at the x, and a
// number too large for 64 bits comes back as an error. out is untouched on failure.
bool parseInt(std::string_view word, int64_t lo, int64_t hi, int64_t& out) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return false;
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

bool parseCoordinate(std::string_view word, double& out) {
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return false;
  // from_chars also reads "inf" and "nan", so finiteness needs its own test. The bound applies to
  // both signs.
  if (!std::isfinite(value) || std::fabs(value) > 1e7) return false;
  out = value;
  return true;
}

// A reading's number: finite, written whole (no NaN, infinity or text).
bool parseReading(std::string_view word, double& out) {
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Unlike parseCoordinate this sets no limit on the size of the number, only that it is finite.
  if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// The readings after the verb (from w[3]), `count` of them.
std::string parseReadings(const std::vector<std::string_view>& w, const char* verb, ScenarioEvent& ev) {
  // The number of words is not checked here; parseEvent has already compared it with what the verb
  // wants. Values read before a bad one stay in ev, which parseScenario then drops.
  for (size_t i = 3; i < w.size(); ++i) {
    double v = 0;
    if (!parseReading(w[i], v)) return std::string(verb) + " value '" + std::string(w[i]) + "' is not a finite number";
    ev.values.push_back(v);
  }
  return "";
}

// Handles the three gamepad forms. The id goes to ev.file in each of them, while ev.text holds the
// vendor name for a connect and the control name for an input. It needs at least three words in w,
// or the unsigned n would wrap.
std::string parseGamepad(const std::vector<std::string_view>& w, ScenarioEvent& ev) {
  const size_t n = w.size() - 3;
  // The word "connect" wins over an id: "gamepad connect pause 1" connects a pad "pause" with the
  // vendor "1". "disconnect" is a verb only with exactly one word after it; with two it is read as
  // the id of an input.
  if (n >= 2 && w[3] == "connect") {
    if (n > 3) return "gamepad connect needs an id and optionally a vendor name";
    ev.verb = ScenarioVerb::GamepadConnect;
    ev.file = w[4];
    if (n == 3) {
      ev.text = w[5];
      // Records that a vendor name was written, so the event without one can be told apart.
      ev.textFollows = true;
    }
    return "";
  }
  if (n == 2 && w[3] == "disconnect") {
    ev.verb = ScenarioVerb::GamepadDisconnect;
    ev.file = w[4];
    return "";
  }
  if (n != 3) return "gamepad needs connect <id> [<vendor>], disconnect <id>, or <id> <control> <value>";
  static constexpr std::string_view kControls[] = {
      "pause",         "buttonA",      "buttonB",         "buttonX",          "buttonY",
      "leftShoulder",  "rightShoulder", "leftTrigger",    "rightTrigger",     "dpad.up",
      "dpad.down",     "dpad.left",    "dpad.right",      "leftThumbstick.x", "leftThumbstick.y",
      "rightThumbstick.x", "rightThumbstick.y"};
  bool known = false;
  // The control name must match the table exactly, case included. The value is then only checked
  // to be finite, with no range per control.
  for (std::string_view c : kControls) known = known || c == w[4];
  if (!known) return "unknown gamepad control '" + std::string(w[4]) + "'";
  double v = 0;
  if (!parseReading(w[5], v)) return "gamepad value '" + std::string(w[5]) + "' is not a finite number";
  ev.verb = ScenarioVerb::GamepadInput;
  ev.file = w[3];
  ev.text = w[4];
  ev.values.push_back(v);
  return "";
}

// Accepts a name that denotes one entry directly in a directory: no separator of either kind, no
// control character, and neither "." nor "..". So "a/b.png" is refused.
bool plainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    // Without the cast, bytes of a UTF-8 name above 0x7F would be negative where char is signed
    // and be taken for control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// A verb that takes no arguments, with its event. A row in the table below is enough for
// parseEvent to accept it; no branch is needed.
struct Simple {
  std::string_view word;
  ScenarioVerb verb;
};
constexpr Simple kSimpleVerbs[] = {
    {"resign", ScenarioVerb::Resign},         {"activate", ScenarioVerb::Activate},
    {"background", ScenarioVerb::Background}, {"foreground", ScenarioVerb::Foreground},
    {"memory-warning", ScenarioVerb::MemoryWarning}, {"terminate", ScenarioVerb::Terminate},
    {"quit", ScenarioVerb::Quit},             {"expire-background", ScenarioVerb::ExpireBackground},
};

// Parses the event words after the trigger; answers an error text or "".
std::string parseEvent(const std::vector<std::string_view>& w, ScenarioEvent& ev) {
  std::string_view verb = w[2];
  // parseScenario refuses lines of fewer than three words, so w[2] exists and this unsigned
  // subtraction cannot wrap. Arguments start at w[3], and each branch checks n before it reads
  // them.
  size_t n = w.size() - 3;  // arguments after the verb
  for (const Simple& s : kSimpleVerbs) {
    if (verb == s.word) {
      if (n != 0) return "'" + std::string(verb) + "' takes no arguments";
      ev.verb = s.verb;
      return "";
    }
  }
  if (verb == "touch") {
    if (n != 4 && n != 5) return "touch needs a phase, an id, x and y, and optionally taps";
    std::string_view phase = w[3];
    if (phase == "down") ev.verb = ScenarioVerb::TouchDown;
    else if (phase == "move") ev.verb = ScenarioVerb::TouchMove;
    else if (phase == "up") ev.verb = ScenarioVerb::TouchUp;
    else if (phase == "cancel") ev.verb = ScenarioVerb::TouchCancel;
    else return "unknown touch phase '" + std::string(phase) + "'";
    int64_t id = 0;
    if (!parseInt(w[4], 0, kMaxTouchId, id)) return "touch id must be 0 to 63";
    ev.id = static_cast<int>(id);
    if (!parseCoordinate(w[5], ev.x) || !parseCoordinate(w[6], ev.y)) return "bad touch coordinates";
    // Without the fifth argument ev.taps keeps the event's default, so an omitted count is not an
    // error.
    if (n == 5) {
      int64_t taps = 0;
      if (!parseInt(w[7], 0, 100, taps)) return "taps must be 0 to 100";
      ev.taps = static_cast<int>(taps);
    }
    return "";
  }
  if (verb == "key") {
    if (n < 2) return "key needs down or up and a code";
    if (w[3] == "down") ev.verb = ScenarioVerb::KeyDown;
    else if (w[3] == "up") ev.verb = ScenarioVerb::KeyUp;
    else return "unknown key phase '" + std::string(w[3]) + "'";
    // The keys a hardware keyboard has no usage for: what the system's edit
    // menu sends, and the space key as a key rather than its character.
    static constexpr struct {
      std::string_view word;
      int code;
    } kNamedKeys[] = {{"clear", 7}, {"cut", 9}, {"copy", 10}, {"paste", 11}, {"select-all", 12}, {"space", 32}};
    // A name sets namedKey and leaves ev.id alone; a number does the reverse. The test for 0 below
    // works because no code in the table is 0.
    for (const auto& k : kNamedKeys)
      if (w[4] == k.word) ev.namedKey = k.code;
    int64_t code = 0;
    if (ev.namedKey == 0) {
      if (!parseInt(w[4], 0, 0xFFFF, code)) return "key code must be 0 to 65535 or a key name";
      ev.id = static_cast<int>(code);
    }
    static constexpr struct {
      std::string_view word;
      uint32_t bit;
    } kModifiers[] = {{"shift", kKeyShift}, {"control", kKeyControl}, {"option", kKeyOption}, {"command", kKeyCommand}};
    for (size_t i = 5; i < w.size(); ++i) {
      // Modifiers may come in any order. A bit of 0 means the word matched no row, and a bit
      // already set means a repeat: "key down 4 shift shift" fails at the second shift.
      uint32_t bit = 0;
      for (const auto& m : kModifiers)
        if (w[i] == m.word) bit = m.bit;
      if (bit == 0) return "unknown key modifier '" + std::string(w[i]) + "'";
      if (ev.keyModifiers & bit) return "key modifier '" + std::string(w[i]) + "' given twice";
      ev.keyModifiers |= bit;
    }
    return "";
  }
  if (verb == "capture") {
    if (n != 1) return "capture needs one file name";
    if (!plainFileName(w[3])) return "capture file must be a plain file name";
    ev.verb = ScenarioVerb::Capture;
    ev.file = std::string(w[3]);
    return "";
  }
  if (verb == "orientation") {
    if (n != 1) return "orientation needs one value";
    ev.verb = ScenarioVerb::Orientation;
    static constexpr std::string_view kNames[] = {"portrait", "upside-down", "landscape-right",
                                                  "landscape-left"};
    // Names and numbers give the same id: "landscape-right" has index 2 and becomes 3, just as the
    // word "3" does.
    for (int i = 0; i < 4; ++i) {
      if (w[3] == kNames[i]) {
        ev.id = i + 1;
        return "";
      }
    }
    int64_t o = 0;
    if (!parseInt(w[3], 1, 4, o)) return "unknown orientation '" + std::string(w[3]) + "'";
    ev.id = static_cast<int>(o);
    return "";
  }
  if (verb == "audio-clock") {
    if (n != 1) return "audio-clock needs a ratio";
    // The word is a view without a terminator, and strtod needs one, so it is copied first.
    std::string text(w[3]);
    char* end = nullptr;
    const double ratio = std::strtod(text.c_str(), &end);
    // A character left at end means trailing text. The negated range also refuses "nan", which
    // strtod reads, since comparisons with NaN are false.
    if (text.empty() || *end || !(ratio >= 0.01 && ratio <= 100)) return "audio-clock ratio must be 0.01 to 100";
    ev.verb = ScenarioVerb::AudioClock;
    ev.x = ratio;
    return "";
  }
  if (verb == "dialog") {
    if (n < 1 || n > 64) return "dialog needs 'cancel' or 1 to 64 URLs";
    ev.verb = ScenarioVerb::Dialog;
    // A cancelled dialog is the event with no URLs. It cannot be confused with an answer, because
    // any other form adds at least one. "cancel" counts as such only when it stands alone.
    if (n == 1 && w[3] == "cancel") return "";
    for (size_t i = 3; i < w.size(); ++i) ev.urls.emplace_back(w[i]);
    return "";
  }
  if (verb == "picker") {
    // The prefix is 8 characters with its third slash, so a URL that names a host does not match.
    // substr cuts a shorter word without throwing. As with dialog, an empty list stands for
    // cancel.
    if (n != 1 || (w[3] != "cancel" && w[3].substr(0, 8) != "file:///"))
      return "picker needs 'cancel' or one file:/// URL";
    ev.verb = ScenarioVerb::Picker;
    if (w[3] != "cancel") ev.urls.emplace_back(w[3]);
    return "";
  }
  if (verb == "open-url") {
    if (n != 1 && n != 2) return "open-url needs a URL and optionally the source application";
    ev.verb = ScenarioVerb::OpenUrl;
    // The position gives the meaning: the URL is first and the source application, if given,
    // second.
    for (size_t i = 3; i < w.size(); ++i) ev.urls.emplace_back(w[i]);
    return "";
  }
  if (verb == "open-file") {
    if (n < 1 || n > 64) return "open-file needs 1 to 64 paths";
    ev.verb = ScenarioVerb::OpenFile;
    for (size_t i = 3; i < w.size(); ++i) ev.urls.emplace_back(w[i]);
    return "";
  }
  if (verb == "user-activity") {
    if (n != 1 && n != 2) return "user-activity needs a type and optionally a URL";
    ev.verb = ScenarioVerb::UserActivity;
    // The first entry is the activity's type, not a URL; the URL follows when there is one.
    for (size_t i = 3; i < w.size(); ++i) ev.urls.emplace_back(w[i]);
    return "";
  }
  if (verb == "local-notification") {
    if (n < 1) return "local-notification needs its alert text";
    ev.verb = ScenarioVerb::LocalNotification;
    // The text is put together again from words with one space between them, so a run of blanks in
    // the line shrinks to one.
    for (size_t i = 3; i < w.size(); ++i) {
      if (i > 3) ev.text += ' ';
      ev.text += w[i];
    }
    return "";
  }
  if (verb == "remote-notification") {
    if (n < 1 || n > 64) return "remote-notification needs 1 to 64 key=value entries";
    ev.verb = ScenarioVerb::RemoteNotification;
    for (size_t i = 3; i < w.size(); ++i) {
      // The entry is only checked and then stored whole, not split. "k=" passes with an empty
      // value, "=v" does not.
      const size_t eq = w[i].find('=');
      if (eq == 0 || eq == std::string::npos) return "remote-notification wants key=value, got '" + std::string(w[i]) + "'";
      ev.urls.emplace_back(w[i]);
    }
    return "";
  }
  if (verb == "extension-point") {
    if (n != 1) return "extension-point needs one identifier";
    ev.verb = ScenarioVerb::ExtensionPoint;
    ev.text = w[3];
    return "";
  }
  if (verb == "badge") {
    int64_t number = 0;
    if (n != 1 || !parseInt(w[3], 0, 99999, number)) return "badge needs a number 0 to 99999";
    ev.verb = ScenarioVerb::Badge;
    ev.id = static_cast<int>(number);
    return "";
  }
  if (verb == "permission") {
    static constexpr const char* kKinds[] = {"camera", "microphone", "camera-roll", "camera-ui", "location", "files"};
    bool known = false;
    // The number of arguments is checked only after this loop, so n >= 1 guards the read of w[3].
    // In the next condition n != 2 comes first and guards w[4] the same way.
    for (const char* k : kKinds) known = known || (n >= 1 && w[3] == k);
    if (n != 2 || !known || (w[4] != "granted" && w[4] != "denied"))
      return "permission needs camera, microphone, camera-roll, camera-ui, location or files, then granted or "
             "denied";
    ev.verb = ScenarioVerb::Permission;
    ev.file = w[3];
    ev.id = w[4] == "granted" ? 1 : 0;
    return "";
  }
  if (verb == "accelerometer" || verb == "rotation" || verb == "heading") {
    const size_t want = verb == "accelerometer" ? 3 : verb == "rotation" ? 4 : 1;
    if (n != want)
      return verb == "accelerometer" ? "accelerometer needs x, y and z"
             : verb == "rotation"    ? "rotation needs w, x, y and z"
                                     : "heading needs degrees";
    ev.verb = verb == "accelerometer" ? ScenarioVerb::Accelerometer
              : verb == "rotation"    ? ScenarioVerb::Rotation
                                      : ScenarioVerb::Heading;
    // The temporary string lives until the call has returned, so the pointer stays valid while
    // parseReadings uses it.
    return parseReadings(w, std::string(verb).c_str(), ev);
  }
  if (verb == "location") {
    // The five further readings come together or not at all, so ev.values ends up with 2 or 7
    // entries.
    if (n != 2 && n != 7)
      return "location needs latitude and longitude, and optionally altitude, both accuracies, speed and course";
    ev.verb = ScenarioVerb::Location;
    return parseReadings(w, "location", ev);
  }
  if (verb == "location-error") {
    if (n != 1 || (w[3] != "denied" && w[3] != "unknown")) return "location-error needs denied or unknown";
    ev.verb = ScenarioVerb::LocationError;
    ev.id = w[3] == "denied" ? 1 : 0;
    return "";
  }
  if (verb == "gamepad") return parseGamepad(w, ev);
  if (verb == "proximity") {
    if (n != 1 || (w[3] != "near" && w[3] != "far")) return "proximity needs near or far";
    ev.verb = ScenarioVerb::Proximity;
    ev.id = w[3] == "near" ? 1 : 0;
    return "";
  }
  if (verb == "select") {
    if (n != 2) return "select needs a start and an end";
    int64_t a = 0, b = 0;
    // Equal ends are allowed and give an empty selection. The upper limit keeps both values within
    // int for the casts below.
    if (!parseInt(w[3], 0, INT32_MAX, a) || !parseInt(w[4], 0, INT32_MAX, b) || b < a)
      return "select needs 0 <= start <= end";
    ev.verb = ScenarioVerb::Select;
    ev.id = static_cast<int>(a);
    ev.selectionEnd = static_cast<int>(b);
    return "";
  }
  if (verb == "press-alert") {
    if (n != 1) return "press-alert needs a button index";
    int64_t b = 0;
    if (!parseInt(w[3], 0, 63, b)) return "alert button must be 0 to 63";
    ev.verb = ScenarioVerb::PressAlert;
    ev.id = static_cast<int>(b);
    return "";
  }
  return "unknown event '" + std::string(verb) + "'";
}

// Length in UTF-16 units of valid UTF-8, or -1 (overlong forms,
// surrogates, values past U+10FFFF and cut sequences are invalid).
int64_t utf16LengthOf(std::string_view s) {
  int64_t units = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    // The lead byte gives the length. C0 and C1 could only start overlong forms, and bytes from F5
    // on would pass U+10FFFF, so they fall through to -1, as does a continuation byte without a
    // lead.
    if (c < 0x80) n = 1, cp = c;
    else if (c >= 0xC2 && c < 0xE0) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c < 0xF0) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c < 0xF5) n = 4, cp = c & 0x07;
    else return -1;
    // Must come before the loop below, which reads the next n - 1 bytes without another bound
    // check.
    if (i + n > s.size()) return -1;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The shortest-form test needs the finished value: E0 80 80 has a valid lead and valid
    // continuations but decodes to 0, which belongs in one byte.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
      return -1;
    // Values from 0x10000 up take a surrogate pair. F0 9F 98 80 decodes to 0x1F600 and counts 2
    // units.
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  return units;
}

// Reads a quoted text at rest[i] (i moves past its closing quote).
std::string readQuoted(std::string_view rest, size_t& i, std::string* out, int64_t* units, const char* what) {
  // Only the opening quote is tested here, so callers must skip blanks first. `what` is the answer
  // when there is no quoted text at all.
  if (i >= rest.size() || rest[i] != '"') return what;
  ++i;
  std::string text;
  bool closed = false;
  while (i < rest.size()) {
    char c = rest[i++];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the last character leaves closed false, so it is reported as a missing
    // closing quote.
    if (i >= rest.size()) break;
    char e = rest[i++];
    if (e == '"' || e == '\\') text += e;
    else if (e == 'n') text += '\n';
    else if (e == 'r') text += '\r';
    else if (e == 't') text += '\t';
    else return std::string("unknown escape '\\") + e + "' in the quoted text";
  }
  if (!closed) return "the quoted text has no closing quote";
  *units = utf16LengthOf(text);
  // The check runs on the text after its escapes are resolved, and so does the count: "a\nb" has 3
  // units, not 4. On failure *units may hold -1, while *out is untouched.
  if (*units < 0) return "the quoted text is not UTF-8";
  *out = std::move(text);
  return "";
}

// `rest` is the line after "pasteboard": the plain text, then optionally
// the rich form, both quoted.
std::string parsePasteboard(std::string_view rest, ScenarioEvent& ev) {
  const char* what = "pasteboard needs a quoted text and optionally a quoted rich form";
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r')) ++i;
  };
  int64_t units = 0;
  skipBlanks();
  if (std::string why = readQuoted(rest, i, &ev.text, &units, what); !why.empty()) return why;
  skipBlanks();
  // The rich form, when present, is the single entry in ev.urls; an empty list means plain text
  // only. A blank between the two quoted texts is allowed but not required.
  if (i < rest.size()) {
    std::string rich;
    if (std::string why = readQuoted(rest, i, &rich, &units, what); !why.empty()) return why;
    ev.urls.push_back(std::move(rich));
    skipBlanks();
    if (i != rest.size()) return what;
  }
  ev.verb = ScenarioVerb::Pasteboard;
  return "";
}

// `rest` is the line after the verb (`name`): a quoted text, then
// (compose) a caret.
std::string parseQuoted(std::string_view rest, std::string_view name, ScenarioEvent& ev) {
  // Serves the verbs with one quoted text. Only compose reads a further word, so for the others
  // anything after the closing quote is an error.
  const bool compose = name == "compose";
  const std::string what = compose ? "compose needs a quoted text and a caret" : std::string(name) + " needs one quoted text";
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r')) ++i;
  };
  skipBlanks();
  std::string text;
  int64_t units = 0;
  if (std::string why = readQuoted(rest, i, &text, &units, what.c_str()); !why.empty()) return why;
  skipBlanks();
  if (compose) {
    size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r') ++i;
    int64_t caret = 0;
    if (start == i) return what;
    // The caret counts UTF-16 units, and the end of the text is a valid place: for "ab" it may be
    // 0, 1 or 2.
    if (!parseInt(rest.substr(start, i - start), 0, units, caret)) return "compose caret must be 0 to the text's length";
    ev.id = static_cast<int>(caret);
    skipBlanks();
  }
  if (i != rest.size())
    return compose ? "compose takes a quoted text and a caret only" : std::string(name) + " takes one quoted text only";
  // Any name not listed ends as Text, so a new verb that parseScenario sends here needs its own
  // arm.
  ev.verb = compose                      ? ScenarioVerb::Compose
            : name == "debugger-command" ? ScenarioVerb::DebuggerCommand
            : name == "type-alert"       ? ScenarioVerb::TypeAlert
                                         : ScenarioVerb::Text;
  ev.text = std::move(text);
  return "";
}

}  // namespace

namespace {
// Built on first use and never destroyed, so handlers can be added from static initialisers in any
// order and the list still exists while the process exits.
std::vector<ScenarioHandler>& scenarioHandlers() {
  static auto* list = new std::vector<ScenarioHandler>();
  return *list;
}
}  // namespace

void addScenarioHandler(ScenarioHandler handler) {
  auto& list = scenarioHandlers();
  // Adding the same handler again changes nothing, so one event does not reach it twice.
  if (std::find(list.begin(), list.end(), handler) == list.end()) list.push_back(handler);
}

bool playScenarioHandlers(const ScenarioEvent& event) {
  // The first handler to answer true ends the walk, so the order of registration decides who gets
  // an event that several would take. A handler must not add another one from here, because
  // push_back may move the list under this loop.
  for (ScenarioHandler h : scenarioHandlers())
    if (h(event)) return true;
  return false;
}

ScenarioResult parseScenario(std::string_view text) {
  ScenarioResult result;
  if (text.size() > kMaxScenarioBytes) {
    result.error = "scenario: file is larger than 16 MB";
    return result;
  }
  // The two triggers are ordered separately: "at 500", "frame 3", "at 500" is fine, but a later
  // "at 400" fails. Starting at -1 lets the first event use 0, and equal values are allowed and
  // keep their order in the text.
  int64_t lastAt = -1, lastFrame = -1;
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // After a last line without a newline this is one past the size, which ends the loop. Blank
    // and comment lines are counted too, so messages match the line numbers an editor shows.
    pos = end + 1;
    ++lineNumber;
    // Sets the message, drops the events read so far and returns the result with ok still false,
    // so a caller gets either all events or none.
    auto fail = [&](const std::string& why) {
      result.error = "scenario line " + std::to_string(lineNumber) + ": " + why;
      result.scenario.events.clear();
      return result;
    };
    // Comes before the comment test, so a zero byte is refused in a comment line as well.
    if (line.find('\0') != std::string_view::npos) return fail("contains a zero byte");
    std::vector<std::string_view> words = splitWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words.size() < 3) return fail("expected 'at <ms>' or 'frame <n>' and an event");
    ScenarioEvent ev;
    ev.line = lineNumber;
    int64_t when = 0;
    if (words[0] == "at") {
      ev.trigger = ScenarioTrigger::At;
      if (!parseInt(words[1], 0, int64_t{1} << 40, when)) return fail("bad time '" + std::string(words[1]) + "'");
      if (when < lastAt) return fail("time goes back");
      lastAt = when;
    } else if (words[0] == "frame") {
      ev.trigger = ScenarioTrigger::Frame;
      if (!parseInt(words[1], 0, INT32_MAX, when)) return fail("bad frame '" + std::string(words[1]) + "'");
      if (when < lastFrame) return fail("frame goes back");
      lastFrame = when;
    } else {
      return fail("expected 'at <ms>' or 'frame <n>'");
    }
    ev.when = when;
    std::string why;
    if (words[2] == "pasteboard") {
      // The quote-aware parsers need the raw line, since splitting loses the blanks inside quotes.
      // The offset comes from the word's address within the line: in `at 0 text "a  b"` the word
      // starts at 5 and is 4 long, so the rest starts at 9 with both inner blanks kept.
      size_t after = static_cast<size_t>(words[2].data() + words[2].size() - line.data());
      why = parsePasteboard(line.substr(after), ev);
    } else if (words[2] == "text" || words[2] == "compose" || words[2] == "debugger-command" ||
               words[2] == "type-alert") {
      size_t after = static_cast<size_t>(words[2].data() + words[2].size() - line.data());
      why = parseQuoted(line.substr(after), words[2], ev);
    } else {
      why = parseEvent(words, ev);
    }
    if (!why.empty()) return fail(why);
    result.scenario.events.push_back(std::move(ev));
  }
  result.ok = true;
  return result;
}

ScenarioResult readScenarioFile(const std::string& path) {
  ScenarioResult result;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    result.error = "scenario: cannot open " + path;
    return result;
  }
  struct stat st {};
  // Refuses a large regular file before reading it. For a pipe the size says nothing, and if fstat
  // fails the test is skipped; the limit in the read loop covers both.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > kMaxScenarioBytes) {
    std::fclose(f);
    result.error = "scenario: file is larger than 16 MB";
    return result;
  }
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, got);
    // Stops with the text at most one buffer over the limit. It is left too long on purpose of the
    // check in parseScenario, which then reports the size error.
    if (text.size() > kMaxScenarioBytes) break;  // a pipe or a file that grew
  }
  std::fclose(f);
  return parseScenario(text);
}

}  // namespace tq::standin::host
