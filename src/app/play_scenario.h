// tq-play's scenario: the stand-in host's scenario file (one event a line,
// `at <ms>` on the virtual clock or `frame <n>` after the n-th presented
// frame) played into the player as a platform would: touches through the
// stage view's touch input (the first touch is the mouse, the gestures),
// keys by HID usage code through the one table to key records, captures of
// the presented screen. Points are capture pixels.
//
// Events fire in file order: an event waits until its trigger is met, and
// the ones after it wait behind it. Lifecycle verbs: resign and activate
// deactivate and activate the player, background and foreground pause and
// resume it, terminate and quit end the run; memory-warning and
// orientation are accepted and change nothing here (tq-play has no memory
// monitor or rotating window). press-alert and type-alert answer the
// stand-in host's alerts (the debugger's connection dialogs): while a modal
// dialog waits inside a player step, only those lines play at their times
// (`fireAlertLines`), a line of another kind waiting, with the lines after
// it, for the dialog's end.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>
#include <memory>
#include <string>

#include "standin/host/scenario.h"

namespace tq {

class CorePlayer;
class PlayerStage;

class PlayScenario {
 public:
  // `captureDir` is where capture files go (empty: captures fail).
  PlayScenario(standin::host::Scenario scenario, CorePlayer* player, std::string captureDir);
  ~PlayScenario();
  PlayScenario(const PlayScenario&) = delete;
  PlayScenario& operator=(const PlayScenario&) = delete;

  // The screen whose frames are counted and captured (may be null).
  void setScreen(PlayerStage* screen) { screen_ = screen; }
  // Fires the events due at `nowMs` on the virtual clock after `frames`
  // presented frames. Runs inside no player entry (each delivery enters).
  void fire(int64_t nowMs, int64_t frames);
  // A quit or terminate fired.
  bool quit() const { return quit_; }
  // A terminate (not a quit) fired: the application ends whatever its
  // "exiting" listeners ask.
  bool terminated() const { return terminated_; }
  // The run goes on after a quit the application refused: later events
  // play again.
  void clearQuit() { quit_ = false; }
  // The audio capture's clock over the virtual one (audio-clock lines).
  double audioClockRatio() const { return audioClockRatio_; }
  // A capture failed (the run's exit code becomes 1).
  bool captureFailed() const { return captureFailed_; }
  // Every event has fired.
  bool done() const;
  // The next line to fire presses or types into an alert: the scenario
  // answers the dialog that is showing.
  bool nextIsAlertLine() const;
  // Fires the alert lines due at `nowMs` after `frames` presented frames,
  // up to the first line of another kind (a modal dialog's run loop).
  void fireAlertLines(int64_t nowMs, int64_t frames);
  // The oldest dialog answer not yet taken (false: none is waiting); an
  // empty list is a cancel.
  bool takeDialogAnswer(std::vector<std::string>* urls);

 private:
  class Input;
  void play(const standin::host::ScenarioEvent& e, int64_t nowMs);
  void capture(const std::string& file);
  // Text, a composition (`compose`) or its end through the window's text
  // input, when no native control has the keyboard.
  void windowTextInput(bool compose, const std::u16string& text, int32_t caret);

  standin::host::Scenario scenario_;
  size_t next_ = 0;
  CorePlayer* player_;
  PlayerStage* screen_ = nullptr;
  std::string captureDir_;
  std::unique_ptr<Input> input_;
  bool quit_ = false;
  bool terminated_ = false;
  double audioClockRatio_ = 1;
  bool captureFailed_ = false;
  // A composition is open in the focused object (window text input).
  bool composing_ = false;
  std::deque<std::vector<std::string>> dialogAnswers_;
  // Touches that began on the soft keyboard: the keyboard's to the end.
  std::set<intptr_t> keyboardTouches_;
};

}  // namespace tq
