#include "app/play_scenario.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ios/stage_input/hid_keys.h"
#include "ios/stage_input/stage_touch_input.h"
#include "ios/text_input/stage_pan.h"
#include "ios/web_view/web_view_host_services.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/action_list.h"
#include "surface/window/glint_key.h"
#include "surface/window/platform_field_editor.h"
#include "surface/window/player_window_host.h"
#include "surface/window/text_input_client.h"
#include "render/display/display_context.h"
#include "stage/render/display_context.h"
#include "standin/host/alert_log.h"
#include "standin/uikit/authorization.h"
#include "standin/uikit/photo_library.h"
#include "standin/uikit/misc.h"
#include "standin/uikit/text_controls.h"

namespace tq {

using standin::host::ScenarioEvent;
using standin::host::ScenarioVerb;


// The platform side of the stage view: the touch input's sink and the key
// state (modifier keys held down).
class PlayScenario::Input final : public ios::StageInputSink {
 public:
  explicit Input(PlayScenario* owner) : owner_(owner), touches_(this) {}

  ios::StageTouchInput& touches() { return touches_; }
  void setNow(int64_t ms) { nowMs_ = ms; }

  double now() override { return double(nowMs_) / 1000.0; }
  int inputMode() override { return owner_->player_->inputMode(); }
  bool mapTouchToMouse() override { return owner_->player_->mapTouchToMouse(); }
  uint64_t wallClockMs() override { return uint64_t(nowMs_); }

  // Through the window host's entries (the stage's input) when a stage has
  // installed itself there; else straight to the player's dispatch.
  void hostMouseMove(int32_t x, int32_t y, bool force) override {
    if (PlayerWindowHost* h = host()) {
      enter([&] { h->mouseMove(x, y, force, buttonDown_); });
      return;
    }
    // An unforced move to where the pointer already is changes nothing.
    if (!force && hasPoint_ && x == lastX_ && y == lastY_) return;
    pointer(PointerKind::kMove, x, y, 0);
  }
  void hostMouseDown(int32_t x, int32_t y, int32_t clicks) override {
    buttonDown_ = true;
    if (PlayerWindowHost* h = host()) return enter([&] { h->mouseDown(x, y, clicks); });
    pointer(PointerKind::kPress, x, y, clicks);
  }
  void hostMouseUp(int32_t x, int32_t y, int32_t clicks) override {
    buttonDown_ = false;
    if (PlayerWindowHost* h = host()) return enter([&] { h->mouseUp(x, y, clicks); });
    pointer(PointerKind::kRelease, x, y, clicks);
  }
  void hostDoubleClick(int32_t x, int32_t y, int32_t clicks) override {
    if (PlayerWindowHost* h = host()) return enter([&] { h->doubleClick(x, y, clicks); });
    pointer(PointerKind::kDoubleClick, x, y, clicks);
  }
  void hostTouch(const TouchEventData& touch) override {
    CorePlayer* p = owner_->player_;
    if (PlayerWindowHost* h = host()) return enter([&] { h->touch(touch); });
    enter([&] { p->touchEvent(stage(), touch); });
  }
  void hostGesture(const GestureEventRecord& gesture) override {
    CorePlayer* p = owner_->player_;
    if (PlayerWindowHost* h = host()) return enter([&] { h->gesture(gesture); });
    enter([&] { p->gestureEvent(stage(), gesture); });
  }

  // A hardware key by HID usage code (or a key given by name), with the
  // line's modifiers held besides the modifier keys down.
  void key(const standin::host::ScenarioEvent& e, bool down) {
    const int32_t usage = e.namedKey ? -1 : e.id;
    const bool textFollows = e.textFollows;
    const uint32_t modifier = e.namedKey ? 0 : ios::hidModifierFlag(usage);
    if (modifier) modifiers_ = down ? (modifiers_ | modifier) : (modifiers_ & ~modifier);
    uint32_t flags = modifiers_;
    const uint32_t m = e.keyModifiers;
    if (m & standin::host::kKeyShift) flags |= ios::kModifierShift;
    if (m & standin::host::kKeyControl) flags |= ios::kModifierControl;
    if (m & standin::host::kKeyOption) flags |= ios::kModifierAlternate;
    if (m & standin::host::kKeyCommand) flags |= ios::kModifierCommand;
    const std::string chars =
        e.namedKey ? std::string() : ios::usCharacters(usage, (flags & ios::kModifierShift) != 0, &flags);
    GlintKey k = ios::keyForHid(usage, chars, flags);
    if (e.namedKey) {
      k.code = e.namedKey;
      k.isNamedKey = true;
    }
    k.isDown = down;
    CorePlayer* p = owner_->player_;
    if (down && keyToControl(usage, chars, k, textFollows)) return;
    if (PlayerWindowHost* h = host()) {
      // The platform hands the character step on unless the key down was
      // cancelled.
      enter([&] {
        if (!down) {
          h->keyUp(k);
          return;
        }
        bool prevented = false;
        h->keyDown(k, &prevented);
        // A standalone player has nowhere to hand the focus past the last
        // object: Tab wraps around, as on the device's own key path.
        if (!prevented) h->keyPress(k, true, nullptr);
      });
      return;
    }
    // The key clip events of the older script engine carry the key's code.
    const uint8_t code = uint8_t(k.code & 0xFF);
    playerEntry(p, kCallbackEntry, [&] {
      if (down) {
        p->broadcastClipEvent(kClipEventKeyDown, false, code);
        p->broadcastClipEvent(kClipKeyPress, false, code);
      } else {
        p->broadcastClipEvent(kClipEventKeyUp, false, code);
      }
    });
  }

 private:
  void* stage() const { return owner_->screen_ ? &owner_->screen_->stage() : nullptr; }
  // A hardware key while a native control has the keyboard is the
  // control's, as on the device: characters are typed into it, Backspace
  // deletes, Return is its return key. True when the control took it.
  bool keyToControl(int32_t usage, const std::string& chars, const GlintKey& k, bool textFollows) {
    standin::uikit::UITextControl* control = standin::uikit::UIKeyboard::firstResponder();
    if (control == nullptr || k.command || k.control) return false;
    constexpr int32_t kHidReturn = 0x28, kHidBackspace = 0x2A;
    const bool printable = !chars.empty() && static_cast<unsigned char>(chars[0]) >= 0x20 && chars != "\x7f";
    if (usage != kHidReturn && usage != kHidBackspace && !printable) return false;
    if (printable && textFollows) return true;  // the text event types it
    standin::Ref<standin::uikit::UITextControl> keep(control);
    playerEntry(owner_->player_, kCallbackEntry, [&] {
      if (usage == kHidBackspace) control->deleteBackward();
      else if (usage != kHidReturn) control->typeText(standin::uikit::utf16FromUtf8(chars));
      else if (auto* field = dynamic_cast<standin::uikit::UITextField*>(control)) field->pressReturn();
      else control->typeText(u"\n");
    });
    return true;
  }

  PlayerWindowHost* host() const {
    PlayerWindowHost* h = owner_->player_->windowHost();
    return h && h->input() ? h : nullptr;
  }
  template <class F>
  void enter(F&& f) {
    playerEntry(owner_->player_, kCallbackEntry, f);
  }
  void pointer(PointerKind kind, int32_t x, int32_t y, int32_t clicks) {
    hasPoint_ = true;
    lastX_ = x;
    lastY_ = y;
    CorePlayer* p = owner_->player_;
    playerEntry(p, kCallbackEntry, [&] { p->mouseEvent(stage(), kind, x, y, clicks); });
  }

  PlayScenario* owner_;
  ios::StageTouchInput touches_;
  int64_t nowMs_ = 0;
  uint32_t modifiers_ = 0;
  bool hasPoint_ = false;
  bool buttonDown_ = false;
  int32_t lastX_ = 0, lastY_ = 0;
};

PlayScenario::PlayScenario(standin::host::Scenario scenario, CorePlayer* player, std::string captureDir)
    : scenario_(std::move(scenario)), player_(player), captureDir_(std::move(captureDir)),
      input_(std::make_unique<Input>(this)) {}

PlayScenario::~PlayScenario() = default;

bool PlayScenario::done() const { return next_ >= scenario_.events.size(); }

bool PlayScenario::nextIsAlertLine() const {
  if (quit_ || done()) return false;
  const ScenarioVerb verb = scenario_.events[next_].verb;
  return verb == ScenarioVerb::PressAlert || verb == ScenarioVerb::TypeAlert;
}

void PlayScenario::fireAlertLines(int64_t nowMs, int64_t frames) {
  const auto& events = scenario_.events;
  while (nextIsAlertLine()) {
    const ScenarioEvent& e = events[next_];
    const bool due = e.trigger == standin::host::ScenarioTrigger::At ? e.when <= nowMs : e.when <= frames;
    if (!due) break;
    ++next_;
    play(e, nowMs);
  }
}

void PlayScenario::fire(int64_t nowMs, int64_t frames) {
  input_->setNow(nowMs);
  input_->touches().fireTimers();
  const auto& events = scenario_.events;
  while (next_ < events.size() && !quit_) {
    const ScenarioEvent& e = events[next_];
    const bool due = e.trigger == standin::host::ScenarioTrigger::At ? e.when <= nowMs : e.when <= frames;
    if (!due) break;
    // Touches of one phase at one instant arrive as one event.
    const size_t first = next_;
    ++next_;
    const bool isTouch = e.verb == ScenarioVerb::TouchDown || e.verb == ScenarioVerb::TouchMove ||
                         e.verb == ScenarioVerb::TouchUp || e.verb == ScenarioVerb::TouchCancel;
    if (!isTouch) {
      play(e, nowMs);
      continue;
    }
    while (next_ < events.size() && events[next_].verb == e.verb && events[next_].trigger == e.trigger &&
           events[next_].when == e.when)
      ++next_;
    std::vector<ios::TouchSample> batch;
    batch.reserve(next_ - first);
    for (size_t i = first; i < next_; ++i) {
      ios::TouchSample s;
      s.touch = events[i].id + 1;
      s.x = events[i].x;
      s.y = events[i].y;
      s.timestamp = double(nowMs) / 1000.0;
      s.tapCount = events[i].taps;
      batch.push_back(s);
    }
    // Touches on the soft keyboard are the keyboard's: the stage never
    // sees them, from their beginning to their end.
    PlatformFieldEditor* editor = platformFieldEditor();
    std::erase_if(batch, [&](const ios::TouchSample& s) {
      if (e.verb == ScenarioVerb::TouchDown) {
        if (!editor || !editor->isTouchPointInsideSoftKeyboardViewArea(s.x, s.y)) return false;
        keyboardTouches_.insert(s.touch);
        return true;
      }
      if (!keyboardTouches_.count(s.touch)) return false;
      if (e.verb == ScenarioVerb::TouchUp || e.verb == ScenarioVerb::TouchCancel) keyboardTouches_.erase(s.touch);
      return true;
    });
    if (batch.empty()) continue;
    // The stage view may be moved up over the keyboard: a touch lands on
    // the stage that much further down (the keyboard itself does not move).
    const double lift = ios::StageViewPan::shared().shift();
    for (auto& s : batch) s.y += lift;
    // Every touch and key stamps the last user input (user presence).
    player_->noteUserInput();
    using Phase = ios::TouchSample::Phase;
    auto setPhase = [&](Phase p) {
      for (auto& s : batch) s.phase = p;
    };
    switch (e.verb) {
      case ScenarioVerb::TouchDown:
        setPhase(Phase::kBegan);
        input_->touches().touchesBegan(batch);
        // The stage view's hit test shows each new touch to the web views
        // over the stage (one stage pixel a point here).
        if (auto* web = dynamic_cast<ios::IosWebViewHostServices*>(player_->hostServices()))
          for (const auto& s : batch) web->relayTouch(s.x, s.y);
        break;
      case ScenarioVerb::TouchMove: setPhase(Phase::kMoved); input_->touches().touchesMoved(batch); break;
      case ScenarioVerb::TouchUp: setPhase(Phase::kEnded); input_->touches().touchesEnded(batch); break;
      default: setPhase(Phase::kCancelled); input_->touches().touchesCancelled(batch); break;
    }
  }
}

void PlayScenario::play(const ScenarioEvent& e, int64_t nowMs) {
  switch (e.verb) {
    case ScenarioVerb::KeyDown:
      player_->noteUserInput();
      input_->key(e, true);
      break;
    case ScenarioVerb::KeyUp:
      player_->noteUserInput();
      input_->key(e, false);
      break;
    case ScenarioVerb::Capture: capture(e.file); break;
    case ScenarioVerb::Pasteboard:
      standin::uikit::copyFromAnotherApplication(e.text, e.urls.empty() ? nullptr : &e.urls[0]);
      break;
    case ScenarioVerb::Permission: {
      standin::uikit::AuthorizationKind kind;
      if (standin::uikit::authorizationKindNamed(e.file, &kind)) standin::uikit::answerAuthorization(kind, e.id != 0);
      break;
    }
    case ScenarioVerb::Picker: standin::uikit::answerImagePicker(e.urls.empty() ? std::string() : e.urls[0]); break;
    case ScenarioVerb::Resign: player_->setActive(false); break;
    case ScenarioVerb::Activate: player_->setActive(true); break;
    case ScenarioVerb::Background:
      playerEntry(player_, kCallbackEntry, [&] {
        player_->stopVideoPlayback();
        player_->pause();
        player_->releaseDisplayResources();
      });
      break;
    case ScenarioVerb::Foreground:
      playerEntry(player_, kCallbackEntry, [&] {
        player_->restartVideoPlayback();
        player_->resume();
      });
      break;
    case ScenarioVerb::Terminate:
      terminated_ = true;
      quit_ = true;
      break;
    case ScenarioVerb::Quit: quit_ = true; break;
    case ScenarioVerb::AudioClock: audioClockRatio_ = e.x; break;
    case ScenarioVerb::Dialog: dialogAnswers_.push_back(e.urls); break;
    case ScenarioVerb::Text:
    case ScenarioVerb::Compose: {
      // What the keyboard sends the control that has it; without one (no
      // native text input took the focus) the window's text input hands
      // it to the stage's focused object.
      standin::uikit::UITextControl* control = standin::uikit::UIKeyboard::firstResponder();
      std::u16string text = standin::uikit::utf16FromUtf8(e.text);
      player_->noteUserInput();
      if (control == nullptr) {
        playerEntry(player_, kCallbackEntry, [&] { windowTextInput(e.verb == ScenarioVerb::Compose, text, e.id); });
        break;
      }
      playerEntry(player_, kCallbackEntry, [&] {
        if (e.verb == ScenarioVerb::Text) control->typeText(text);
        else control->setMarkedText(text, e.id);  // "" drops the composition
      });
      break;
    }
    case ScenarioVerb::Select:
      player_->noteUserInput();
      if (standin::uikit::UITextControl* control = standin::uikit::UIKeyboard::firstResponder()) {
        playerEntry(player_, kCallbackEntry, [&] { control->userSelect({e.id, int64_t(e.selectionEnd) - e.id}); });
      } else {
        playerEntry(player_, kCallbackEntry, [&] {
          PlayerWindowHost* host = player_->windowHost();
          if (TextInputClient* input = host ? host->textInput() : nullptr) input->selectRange(e.id, e.selectionEnd);
        });
      }
      break;
    case ScenarioVerb::DebuggerCommand:
      if (PlayerDebuggerOutlet* debugger = player_->debugger())
        playerEntry(player_, kCallbackEntry, [&] { debugger->hostCommand(e.text); });
      break;
    case ScenarioVerb::PressAlert:
      if (!standin::host::alertLog().press(e.id))
        std::fprintf(stderr, "scenario line %d: no alert with button %d is showing\n", e.line, e.id);
      break;
    case ScenarioVerb::TypeAlert:
      if (!standin::host::alertLog().type(e.text))
        std::fprintf(stderr, "scenario line %d: no alert with a text field is showing\n", e.line);
      break;
    default: break;  // memory-warning, orientation: nothing here
  }
  (void)nowMs;
}

// An input method over the window's text input, as a platform's works:
// before a composition starts it reads the selection (no editable one: the
// object takes no composition, and the text commits as typed text) and the
// text before it; each update reports the composition as one clause being
// edited, and puts the candidate window by the composition's box. Committed
// text ends an open composition, else it is inserted as it stands.
void PlayScenario::windowTextInput(bool compose, const std::u16string& text, int32_t caret) {
  PlayerWindowHost* host = player_->windowHost();
  TextInputClient* input = host ? host->textInput() : nullptr;
  if (!input) {
    composing_ = false;
    return;
  }
  if (!compose) {
    if (composing_) input->confirmComposition(text, false);
    else input->insertText(text);
    composing_ = false;
    return;
  }
  if (!composing_ && !text.empty()) {
    int32_t begin = 0, end = 0;
    bool editable = false;
    if (!input->selectionRange(&begin, &end, &editable) || !editable) return;
    std::u16string before;
    if (begin > 0) input->textInRange(std::max(0, begin - 32), begin, &before);
  }
  std::vector<CompositionClause> clauses;
  if (!text.empty()) clauses.push_back(CompositionClause{0, int32_t(text.size()), true, false});
  host->setCompositionClauses(std::move(clauses));
  composing_ = input->setComposition(text, caret, caret);
  int32_t begin = 0, end = 0;
  SRECT box;
  if (composing_ && input->compositionRange(&begin, &end) && input->textBounds(begin, end, &box)) {
    if (input->isVerticalLayout()) host->setImeCompositionWindow(box.xmax, box.ymin);
    else host->setImeCompositionWindow(box.xmin, box.ymax);
  }
}

void PlayScenario::capture(const std::string& file) {
  CaptureDisplayContext* c = screen_ ? screen_->context() : nullptr;
  if (captureDir_.empty() || !c || c->framesPresented() == 0) {
    std::fprintf(stderr, "tq-play: capture %s: no presented frame to capture\n", file.c_str());
    captureFailed_ = true;
    return;
  }
  const int32_t w = c->pixelBuffer()->width(), h = c->pixelBuffer()->height();
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  c->readRgba(rgba.data());
  // The reader allows plain file names only: no folder can be named.
  if (!writeRgbaPng(captureDir_ + "/" + file, w, h, rgba.data())) {
    std::fprintf(stderr, "tq-play: capture %s: cannot write it\n", file.c_str());
    captureFailed_ = true;
  }
}

bool PlayScenario::takeDialogAnswer(std::vector<std::string>* urls) {
  if (dialogAnswers_.empty()) return false;
  *urls = std::move(dialogAnswers_.front());
  dialogAnswers_.pop_front();
  return true;
}

}  // namespace tq
