// The test configurations of the game bundle: the embedded description
// read, its settings written around the start-up, its button rows laid
// out and routed.
#include "bodies/BundleConfigurationDoc.bodies.h"
#include "bodies/GameView.bodies.h"
#include "bodies/SelectionView.bodies.h"
#include "bodies/Sling.bodies.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/games/RangeAndTypeButtonRenderer.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/Sling.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/BundleConfiguration.h"
#include "gamedocs/tq/gamedocs/ConfiguredMain.h"
#include "gamedocs/tq/gamedocs/DescribedAppConfig.h"
#include "screendoc/screen_state.h"

namespace gamedocs::impl {

using game::AppSettings;
using tq_gamedocs::ConfiguredMain;
using tq_gamedocs::DescribedAppConfig;

namespace {

// A literal of a setting or an argument: true/false, a number (decimal or
// 0x hexadecimal) or a "quoted text".
struct Literal {
  // Tells which of the three fields below holds the value; the other two keep their defaults.
  enum Kind { kBoolean, kNumber, kText } kind = kNumber;
  bool boolean = false;
  double number = 0;
  std::string text;
};

// One accepted line of the description. The kind decides which fields count: name and values for a
// setting or call, name alone for a trace, and app to title for a button.
struct Line {
  enum Kind { kSetting, kCall, kButton, kTrace } kind = kSetting;
  int number = 0;  // in the description, from 1
  std::string name;
  std::vector<Literal> values;
  // A button: its app, game type, mode, option flags and title. A setting
  // or call marked "after" belongs to its app's button `after` (from 1).
  int app = 1, type = 0, mode = 0, after = 0;
  // Taken from the FLAGS word in order, so "0101" gives false, true, false, true.
  bool flags[4] = {};
  std::string title;
};

// Apps count from 1, so an array indexed by app needs kMaxApps + 1 places. The refusal text in
// parse spells the 21 out and has to change with it.
constexpr int kMaxApps = 21;
// Tied to the twenty click handlers made by TQ_ROW_CLICK and to the blocks of 100 numbers that
// addBundleButtons gives each app. A higher limit needs both looked at again.
constexpr int kMaxButtons = 20;
// Sizes the argument array in applySettings, which relies on parse having refused longer calls.
constexpr size_t kMaxArguments = 8;

// The casts to uint8_t matter: the ctype functions are undefined for a negative char, which a byte
// above 127 can be.
bool isName(const std::string& w) {
  if (w.empty() || !(std::isalpha(uint8_t(w[0])) || w[0] == '_')) return false;
  for (char c : w)
    if (!(std::isalnum(uint8_t(c)) || c == '_')) return false;
  return true;
}

// Leaves *out untouched when it refuses the word.
bool wholeNumber(const std::string& w, int* out) {
  char* end = nullptr;
  const long v = std::strtol(w.c_str(), &end, 10);
  // An empty word would pass the end test, as strtol stops at once on the terminator, so it is
  // tested apart. A number too long for strtol comes back as the largest or smallest long and
  // falls to the range test.
  if (w.empty() || *end != '\0' || v < -1000000 || v > 1000000) return false;
  *out = int(v);
  return true;
}

// Tries the forms in order: the two boolean words, then a quoted text, then a number. Quotes thus
// make "true" a text.
bool literalOf(const std::string& w, Literal* out) {
  if (w == "true" || w == "false") {
    out->kind = Literal::kBoolean;
    out->boolean = w == "true";
    return true;
  }
  // The size test keeps a lone quote, which is both front and back, from passing as a text.
  if (w.size() >= 2 && w.front() == '"' && w.back() == '"') {
    out->kind = Literal::kText;
    out->text = w.substr(1, w.size() - 2);
    return true;
  }
  if (w.empty()) return false;
  char* end = nullptr;
  // Hexadecimal digits are read from behind the prefix, so 0x10 becomes 16.
  const bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
  out->kind = Literal::kNumber;
  out->number = hex ? double(std::strtoul(w.c_str() + 2, &end, 16)) : std::strtod(w.c_str(), &end);
  // The whole word has to be used up and at least one digit read: 12px stops at the p, and a word
  // with no number leaves end at its start.
  return *end == '\0' && end != w.c_str() + (hex ? 2 : 0);
}

// The words of a line; a quoted text is one word with its quotes.
bool wordsOf(const std::string& line, std::vector<std::string>* words, std::vector<size_t>* starts) {
  // Each word is stored with its offset in the line, so that parse can cut a button's title from
  // the raw text. An empty or blank line gives no words and still succeeds.
  for (size_t i = 0; i < line.size();) {
    if (std::isspace(uint8_t(line[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    // A quote opens a text just at the start of a word. Further in, it is an ordinary character,
    // and the word ends at the next space.
    if (line[i] == '"') {
      end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      ++end;
    } else {
      while (end < line.size() && !std::isspace(uint8_t(line[end]))) ++end;
    }
    words->push_back(line.substr(i, end - i));
    starts->push_back(i);
    i = end;
  }
  return true;
}

// The description's lines, or the first it cannot take in `why`.
bool parse(const std::string& text, std::vector<Line>* lines, Line* bad, std::string* why) {
  // The current app carries over from line to line and starts at 1, so a description without app
  // lines describes app 1.
  int number = 0, app = 1;
  // Buttons seen so far for each app. Returning to an earlier app goes on with its count.
  int buttons[kMaxApps + 1] = {};
  // The <= gives the text after the last newline its turn even when it is empty. The loop still
  // ends, since from then becomes size + 1.
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(from, end - from);
    from = end + 1;
    ++number;
    // Lines ending in CR LF are taken as well as those ending in LF.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::vector<std::string> w;
    std::vector<size_t> starts;
    // Set before the first check, so that each early return below leaves the number of the refused
    // line for the caller.
    bad->number = number;
    // The comma expression stores the reason and then returns false; the refusals below use the
    // same form.
    if (!wordsOf(raw, &w, &starts)) return *why = "a text without its closing quote", false;
    if (w.empty() || w[0][0] == '#') continue;
    Line line;
    line.number = number;
    if (w[0] == "after") {
      // An after line binds to the latest button of the current app: following that app's second
      // button, it gets after = 2.
      if (buttons[app] == 0) return *why = "an after line follows a button", false;
      if (w.size() < 2 || w[1] == "after" || w[1] == "button" || w[1] == "app" || w[1] == "trace")
        return *why = "an after line is: after NAME VALUE or after call NAME ARGUMENTS", false;
      line.app = app;
      line.after = buttons[app];
      // With the first word gone, the rest is parsed as a plain setting or call. The offsets in
      // starts no longer match the words, which does no harm because a button, their one user, was
      // refused above.
      w.erase(w.begin());
    }
    if (w[0] == "app") {
      // The number is written straight into app before its range is tested. That is sound because
      // a bad one ends the parse, so buttons is not indexed with it.
      if (w.size() != 2 || !wholeNumber(w[1], &app) || app < 1 || app > kMaxApps)
        return *why = "an app is named by a number from 1 to 21", false;
      continue;
    }
    if (w[0] == "trace") {
      if (w.size() != 2 || (w[1] != "game-screen" && w[1] != "mode-dialog"))
        return *why = "what is traced is: trace game-screen or trace mode-dialog", false;
      line.kind = Line::kTrace;
      line.name = w[1];
    } else if (w[0] == "button") {
      line.kind = Line::kButton;
      line.app = app;
      if (w.size() < 5 || !wholeNumber(w[1], &line.type) || !wholeNumber(w[2], &line.mode) || w[3].size() != 4 ||
          w[3].find_first_not_of("01") != std::string::npos)
        return *why = "a button is: button TYPE MODE FLAGS TITLE (FLAGS four of 0 and 1)", false;
      for (int k = 0; k < 4; ++k) line.flags[k] = w[3][size_t(k)] == '1';
      // Cut from the raw line and not joined from words, so spaces and quotes inside the title
      // stay as written. Trailing blanks go in the next step.
      line.title = raw.substr(starts[4]);
      line.title.erase(line.title.find_last_not_of(" \t") + 1);
      // Counting here gives the button its number from 1, which matches its place in the app's row
      // array and the n of its click handler.
      if (++buttons[app] > kMaxButtons) return *why = "an app has at most 20 buttons", false;
    } else if (w[0] == "call") {
      line.kind = Line::kCall;
      if (w.size() < 2 || !isName(w[1])) return *why = "a call is: call NAME ARGUMENTS", false;
      line.name = w[1];
      // The subtraction cannot wrap, since the line above has made sure of two words.
      if (w.size() - 2 > kMaxArguments) return *why = "a call takes at most 8 arguments", false;
      for (size_t k = 2; k < w.size(); ++k) {
        Literal v;
        if (!literalOf(w[k], &v)) return *why = "'" + w[k] + "' is not a value", false;
        line.values.push_back(v);
      }
    } else {
      Literal v;
      // Exactly two words, so a text value with spaces needs its quotes. The words tested above,
      // such as app or call, cannot be setting names here.
      if (w.size() != 2 || !isName(w[0])) return *why = "a setting is: NAME VALUE", false;
      if (!literalOf(w[1], &v)) return *why = "'" + w[1] + "' is not a value", false;
      line.name = w[0];
      line.values.push_back(v);
    }
    lines->push_back(line);
  }
  return true;
}

pc::Value valueOf(pc::Frame& f, const Literal& v) {
  switch (v.kind) {
    case Literal::kBoolean: return pc::Value::of(v.boolean);
    case Literal::kText: return pc::Value::of(pc::stringDefault(f, v.text.c_str()));
    case Literal::kNumber: break;
  }
  return f.number(v.number);
}

String* textOf(pc::Frame& f, const std::string& s) { return pc::stringDefault(f, s.c_str()); }

// Traces the message before throwing it, so the reason is in the trace whatever becomes of the
// error. It does not return, and callers carry on as if the check had passed.
[[noreturn]] void refuse(pc::Frame& f, int number, const std::string& why) {
  String* line = f.concat(f.concat(f.str("configuration line "_s), f.toString(number)),
                          f.concat(f.str(": "_s), textOf(f, why)));
  imports::trace(f, line);
  f.throwValue(f.construct(f.getDefinition("Error"_n), line));
}

// Each setting and call in the description's order: those of no button
// (`after` 0), or those after app `app`'s button `after`. A name the static
// configuration does not have, or a call it refuses, stops the start-up.
void applySettings(pc::Frame& f, const std::vector<Line>& lines, int app = 0, int after = 0) {
  // The class object itself, as the settings are static properties looked up by name at run time.
  pc::Value settings = pc::Value(f.classOf<AppSettings>());
  for (const Line& line : lines) {
    if (line.kind == Line::kButton || line.kind == Line::kTrace) continue;
    // With after 0 the app is not compared, so a plain setting counts wherever it stands among the
    // app lines. For app 3, button 2, both numbers have to match.
    if (line.after != after || (after != 0 && line.app != app)) continue;
    pc::Value name = pc::Value::of(textOf(f, line.name));
    // Stands outside the tryCatch, which would otherwise trace the error from refuse a second
    // time.
    if (!f.hasProperty(settings, name)) refuse(f, line.number, "the settings have no " + line.name);
    f.tryCatch(
        [&] {
          if (line.kind == Line::kSetting) {
            f.setByValue(settings, name, valueOf(f, line.values[0]));
            return;
          }
          // A name that is no operation ends in the call's TypeError.
          pc::Value fn = f.getByValue(settings, name);
          // Place 0 is the receiver and the arguments follow from place 1. The count passed to the
          // call leaves the receiver out.
          pc::Value a[kMaxArguments + 1] = {settings};
          for (size_t k = 0; k < line.values.size(); ++k) a[k + 1] = valueOf(f, line.values[k]);
          f.callValueOf(fn, int32_t(line.values.size()), a);
        },
        pc::on<builtin::Error>([&](NN<builtin::Error> e) {
          imports::trace(f, f.concat(f.concat(f.str("configuration line "_s), f.toString(line.number)),
                                     f.concat(f.str(": "_s), f.toString(e))));
          // The same error goes on to the caller; the handler just adds the line number to the
          // trace. Lines already applied stay applied.
          f.throwValue(pc::Value(e));
        }));
  }
}

// Makes a new byte object at each call and reads it from position 0, so start-up and later clicks
// parse the same text.
std::string descriptionText(pc::Frame& f) {
  pc::Value bytes = pc::Value(f.construct<tq_gamedocs::BundleConfiguration>());
  const uint32_t length = f.toUint32(f.get(bytes, "length"_n));
  std::string text;
  text.reserve(length);
  f.set(bytes, "position"_n, 0);
  for (uint32_t i = 0; i < length; ++i) text += char(f.toInt32(f.call(bytes, "readUnsignedByte"_n)));
  return text;
}

// Button n's row (from 1) chosen: "configuration button <n> <game type>
// <mode>". A button past the rows chooses nothing.
void chooseRow(pc::Frame& f, NN<DescribedAppConfig> self, int n) {
  pc::Value rows = pc::Value(self.mRows());
  // Button numbers start at 1 and row indexes at 0: with three rows, n = 3 reads index 2 and n = 4
  // returns here.
  if (uint32_t(n) > f.toUint32(f.get(rows, "length"_n))) return;
  pc::Value row = f.getIndex(rows, uint32_t(n - 1));
  imports::trace(f, "configuration button"_s, n, f.getIndex(row, 1), f.getIndex(row, 2));
  // Runs the base class's click logic with the row's type, mode and four flags, found at indexes 1
  // to 6.
  f.super_<game::games::RangeAndTypeButtonRenderer>(self).onButtonClick(
      f.toInt32(f.getIndex(row, 1)), f.toInt32(f.getIndex(row, 2)), f.toBoolean(f.getIndex(row, 3)),
      f.toBoolean(f.getIndex(row, 4)), f.toBoolean(f.getIndex(row, 5)), f.toBoolean(f.getIndex(row, 6)));
  // The button's own settings, as an app configuration's handler writes
  // its own after the option logic's (the description read at start-up).
  std::vector<Line> lines;
  Line bad;
  std::string why;
  // The constructor of ConfiguredMain has already refused a description that does not parse, so
  // the failing case is passed over silently. The settings must follow the click logic above, or
  // its own writes could replace them.
  if (parse(descriptionText(f), &lines, &bad, &why)) applySettings(f, lines, self.mAppNumber(), n);
}

}  // namespace

// The rows are in button order, and appNumber counts from 1; the layout and the choice of after
// lines both depend on that.
void DescribedAppConfig_ctor(pc::FrameOf<DescribedAppConfig>& f, NN<DescribedAppConfig> self, builtin::Array rows,
                             int32_t appNumber) {
  f.superConstruct<game::games::RangeAndTypeButtonRenderer>(self);
  self.set_mRows(rows);
  self.set_mAppNumber(appNumber);
}

// The shipped app's layout figures; row n keeps its progress under the
// shipped rule's suffixes past the app's base.
void DescribedAppConfig_addBundleButtons(pc::FrameOf<DescribedAppConfig>& f, NN<DescribedAppConfig> self,
                                         game::views::SelectionView view) {
  NN<game::views::SelectionView> v = f.deref(view);
  v.setButtonVSpace(5);
  v.setButtonHeight(65);
  v.setMainButtonWidth(700);
  v.setSideButtonWidth(200);
  v.setTitleFontSize(40);
  v.setStarCountFontSize(35);
  pc::Value rows = pc::Value(self.mRows());
  const int count = int(f.toUint32(f.get(rows, "length"_n)));
  // Each app gets a block of 100 numbers: app 1 starts from 0 and app 3 from 200. The highest
  // offset used below is 60, at row 20, so the blocks of two apps do not overlap.
  const int base = 100 * (self.mAppNumber() - 1);
  for (int n = 1; n <= count; ++n) {
    String* title = f.coerceString(f.getIndex(f.getIndex(rows, uint32_t(n - 1)), 0));
    // For app 2, row 3, base is 100 and the four numbers are 105, 106, 125 and 126. Changing the
    // order of an app's buttons therefore changes the numbers each title goes with.
    v.addDialogButtonNextLine(title, base + 2 * n - 1, base + 2 * n, base + 2 * n + 19, base + 2 * n + 20, 0);
  }
}

// Makes one handler per button number, differing just in the n handed to chooseRow. The list below
// has to reach kMaxButtons.
#define TQ_ROW_CLICK(n)                                                                              \
  void DescribedAppConfig_onBundleBtn##n##Click(pc::FrameOf<DescribedAppConfig>& f,                   \
                                                NN<DescribedAppConfig> self) {                        \
    chooseRow(f, self, n);                                                                           \
  }
TQ_ROW_CLICK(1) TQ_ROW_CLICK(2) TQ_ROW_CLICK(3) TQ_ROW_CLICK(4) TQ_ROW_CLICK(5) TQ_ROW_CLICK(6) TQ_ROW_CLICK(7)
TQ_ROW_CLICK(8) TQ_ROW_CLICK(9) TQ_ROW_CLICK(10) TQ_ROW_CLICK(11) TQ_ROW_CLICK(12) TQ_ROW_CLICK(13) TQ_ROW_CLICK(14)
TQ_ROW_CLICK(15) TQ_ROW_CLICK(16) TQ_ROW_CLICK(17) TQ_ROW_CLICK(18) TQ_ROW_CLICK(19) TQ_ROW_CLICK(20)
#undef TQ_ROW_CLICK

// Rows hold [title, game type, mode, four flags].
bool DescribedAppConfig_hasDragAndDropModes(pc::FrameOf<DescribedAppConfig>& f, NN<DescribedAppConfig> self) {
  pc::Value rows = pc::Value(self.mRows());
  const uint32_t count = f.toUint32(f.get(rows, "length"_n));
  for (uint32_t n = 0; n < count; ++n) {
    const double mode = f.toNumber(f.getIndex(f.getIndex(rows, n), 2));
    // Both ends count: 215 and 220 qualify, 214 and 221 do not. One such row is enough, and an app
    // without rows gives false.
    if (mode >= 215 && mode <= 220) return true;
  }
  return false;
}

void ConfiguredMain_ctor(pc::FrameOf<ConfiguredMain>& f, NN<ConfiguredMain> self) {
  std::vector<Line> lines;
  Line bad;
  std::string why;
  // Comes before the base constructor, so a faulty description stops the start-up before a screen
  // is built.
  if (!parse(descriptionText(f), &lines, &bad, &why)) refuse(f, bad.number, why);
  // The start-up reads some settings as it builds the screens (the
  // drag-and-drop screen, the app strip), and the shipped app
  // configuration it makes writes its own: the description's go first and
  // again after.
  applySettings(f, lines);
  f.superConstruct<game::Main>(self);
  // Every call line without "after" runs a second time here, so such a call must bear being
  // repeated. Lines marked "after" wait for their button's click.
  applySettings(f, lines);

  bool screens = false, dialogs = false;
  for (const Line& line : lines)
    if (line.kind == Line::kTrace) (line.name == "mode-dialog" ? dialogs : screens) = true;
  if (screens || dialogs) {
    // Holds what the frame listener needs from one frame to the next: the document, the two
    // switches and the last line traced of each sort.
    auto act = f.newActivation<ConfiguredMain_ctor_Act>();
    act.set_doc(self);
    act.set_screens(screens);
    act.set_dialogs(dialogs);
    act.set_last(f.str(""_s));
    act.set_lastTask(f.str(""_s));
    act.set_lastDialog(f.str(""_s));
    f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_ConfiguredMain_ctor_framed, act));
  }

  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  pc::Value settings = pc::Value(s);
  bool anyRows = false;
  for (int app = 1; app <= kMaxApps; ++app) {
    // Filled in the description's order, the same order in which parse counted the buttons, so
    // index n - 1 is button n even when an app's buttons are spread over several places.
    pc::Value rows = f.newArray();
    for (const Line& line : lines)
      if (line.kind == Line::kButton && line.app == app)
        f.call(rows, "push"_n,
               f.newArray(textOf(f, line.title), line.type, line.mode, line.flags[0], line.flags[1], line.flags[2],
                          line.flags[3]));
    // An app without buttons keeps the configuration it already has.
    if (f.toUint32(f.get(rows, "length"_n)) == 0) continue;
    anyRows = true;
    NN<DescribedAppConfig> config = f.construct<DescribedAppConfig>(f.coerce<builtin::Array>(rows), app);
    // App 1 also becomes the current configuration, besides its own numbered property.
    if (app == 1) s.set_mCurrentAppConfig(config);
    // The property name is put together from the number, so app 3 goes to mAppConfig3.
    f.setByValue(settings, pc::Value::of(f.concat(f.str("mAppConfig"_s), f.toString(app))), pc::Value(config));
  }
  // The configurations are stored by now in any case; what follows just rebuilds the selection
  // screen, which takes described rows, bundle mode and an existing screen.
  if (!anyRows || !s.BUNDLE_MODE() || !self.mSelectionView().p) return;

  // The selection screen laid out its buttons from the shipped app's
  // configuration as it was made: it is made again in its place.
  pc::Value old = pc::Value(self.mSelectionView());
  // Read before the removal, while the old screen still has an index, so that the new one takes
  // the same place in the drawing order.
  pc::Value index = f.call(self, "getChildIndex"_n, old);
  f.call(self, "removeChild"_n, old);
  NN<game::views::SelectionView> selection = f.construct<game::views::SelectionView>(game::Main(self));
  self.set_mSelectionView(selection);
  f.call(self, "addChildAt"_n, selection, index);
  f.call(selection, "updateOffset"_n);
  // The new screen has to take over the old one's state if that was showing: the selected app
  // first, then the activation.
  if (self.mCurrentView() == self.VIEW_SELECTION()) {
    if (s.MULTI_APP_BUNDLE()) selection.switchToApp(f.deref(self.mGameEngine()).getSelectedApp());
    selection.activate();
  }
}

namespace {

// Gives one line such as "task mNumOperand1=3 mNumResult=7", or the bare word "task" when there is
// no generator.
pc::Value taskLine(pc::Frame& f, pc::Value generator) {
  // The task values the generators keep public, in this order.
  const pc::StrLit kTaskFields[] = {
      "mNumOperand1"_s,     "mNumOperand2"_s,     "mNumOperand3"_s,      "mNumOperand"_s,
      "mNumLeftOperand1"_s, "mNumLeftOperand2"_s, "mNumRightOperand1"_s, "mNumRightOperand2"_s,
      "mNumResult"_s,       "mMathResult"_s,      "mLOperandFraction"_s, "mROperandFraction"_s,
      "mResultFraction"_s,  "mLeftFraction"_s,    "mRightFraction"_s,    "mTaskType"_s,
  };
  pc::Value parts = f.newArray("task"_s);
  if (generator.isNullOrUndefined()) return f.call(parts, "join"_n, " "_s);
  for (pc::StrLit field : kTaskFields) {
    pc::Value name = pc::Value::of(f.str(field));
    // Generators differ in the fields they have, so a field this one lacks is left out and not
    // shown as empty.
    if (!f.hasProperty(generator, name)) continue;
    pc::Value v = f.getByValue(generator, name);
    String* text = nullptr;
    // A value with mValueTop is written as left:top/bottom, for example 1:2/3. The null test has
    // to come first, as the property is then looked up on the value itself.
    if (!v.isNullOrUndefined() && f.hasProperty(v, pc::Value::of(f.str("mValueTop"_s))))
      text = f.coerceString(f.call(f.newArray(f.get(v, "mValueLeft"_n), ":"_s, f.get(v, "mValueTop"_n), "/"_s,
                                               f.get(v, "mValueBottom"_n)),
                                   "join"_n, ""_s));
    else
      text = f.toString(v);
    f.call(parts, "push"_n, f.concat(f.concat(f.str(field), f.str("="_s)), text));
  }
  return f.call(parts, "join"_n, " "_s);
}

// The selection screen's game mode dialog: its mode buttons are its
// children 2 to 8, in the mode order.
pc::Value modeDialogLine(pc::Frame& f, NN<ConfiguredMain> doc) {
  game::views::SelectionView selection = doc.mSelectionView();
  pc::Value dialog = selection.p ? pc::Value(game::impl::mGameTypeSelectionDialog(f.deref(selection))) : pc::Value();
  // The order matters: a missing selection screen leaves dialog null, so the test stops before
  // visible is read from either.
  if (dialog.isNullOrUndefined() || !f.toBoolean(f.get(dialog, "visible"_n)) ||
      !f.toBoolean(f.get(pc::Value(selection), "visible"_n)))
    return pc::Value::of(f.str("mode dialog closed"_s));
  // The order has to match the dialog's children, as name m labels child 2 + m.
  const pc::StrLit names[] = {"dnd"_s,       "trainer"_s, "voraziza"_s,  "vivavor"_s,
                              "trickshot"_s, "virazid"_s, "mathattack"_s};
  pc::Value parts = f.newArray(f.str("mode dialog"_s));
  for (int m = 0; m < 7; ++m) {
    pc::Value b = f.call(dialog, "getChildAt"_n, 2 + m);
    // Hidden buttons are left out, so the line shows which modes are on offer and where, as in
    // "mode dialog dnd@10,20 trainer@10,80".
    if (!f.toBoolean(f.get(b, "visible"_n))) continue;
    f.call(parts, "push"_n,
           f.call(f.newArray(f.str(names[m]), f.str("@"_s), f.get(b, "x"_n), f.str(","_s), f.get(b, "y"_n)),
                  "join"_n, ""_s));
  }
  return f.call(parts, "join"_n, " "_s);
}

}  // namespace

// Runs on each frame but traces a line just when it differs from the last one of its sort, so the
// trace shows changes and not frames.
void ConfiguredMain_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<ConfiguredMain_ctor_Act>();
  if (act.dialogs()) {
    pc::Value line = modeDialogLine(f, f.deref(act.doc()));
    if (!f.strictEquals(line, pc::Value::of(act.lastDialog()))) {
      act.set_lastDialog(f.coerceString(line));
      imports::trace(f, line);
    }
  }
  // Comes after the dialog part, so tracing the dialog alone does not touch the game view.
  if (!act.screens()) return;
  NN<game::views::GameView> view = f.deref(f.deref(act.doc()).mGameView());
  pc::Value task = taskLine(f, pc::Value(view.mTaskManager()));
  // Kept apart from the screen's line, so a new task is traced once and ahead of the screen state
  // that goes with it.
  if (!f.strictEquals(task, pc::Value::of(act.lastTask()))) {
    act.set_lastTask(f.coerceString(task));
    imports::trace(f, task);
  }
  pc::Value line = gameScreenState(f, view);
  // In Vora Ziza also the bird in the sling and the right answers counted
  // towards the slow-motion clock: one of each per right answer.
  if (f.classOf<AppSettings>().USE_MATH_SHOT() && game::impl::mPhysx(view).p) {
    NN<game::utils_physics::Sling> sling = f.deref(f.deref(game::impl::mPhysx(view)).mSling());
    // Appends to the state line before the comparison below, so a change in the bird or the count
    // alone is enough for a new trace.
    line = f.call(f.newArray(line, "bird"_s, f.deref(game::impl::mBirdInSling(sling)).visible(),
                             game::impl::mCorrectAnswerCount(view)),
                  "join"_n, " "_s);
  }
  if (f.strictEquals(line, pc::Value::of(act.last()))) return;
  act.set_last(f.coerceString(line));
  imports::trace(f, line);
}

}  // namespace gamedocs::impl
