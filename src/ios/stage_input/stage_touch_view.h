// StageTouchView: the stage's view over the uikit stand-in. The touches
// the application delivers to it (one phase at one instant, hit-tested at
// their beginning) go to its StageTouchInput in view points; its hardware
// key presses become key records (the HID table, the US layout's
// characters, the modifiers held) handed to a key sink: key down, then the
// character step unless the key down was cancelled; key up on release.
#pragma once

#include <cstdint>

#include "ios/stage_input/stage_touch_input.h"
#include "surface/window/glint_key.h"
#include "standin/uikit/view.h"

namespace tq::ios {

class StageKeySink {
 public:
  virtual ~StageKeySink() = default;
  // Answers whether the key down's default was prevented.
  virtual bool keyDown(const GlintKey& key) = 0;
  virtual void keyPress(const GlintKey& key) = 0;
  virtual void keyUp(const GlintKey& key) = 0;
};

class StageTouchView final : public standin::uikit::UIView {
 public:
  static standin::Ref<StageTouchView> make(standin::coregraphics::CGRect frame, StageInputSink* touches,
                                           StageKeySink* keys);
  StageTouchInput& input() { return input_; }

  void touchesBegan(const standin::uikit::UITouchSet& touches, standin::uikit::UIEvent* event) override;
  void touchesMoved(const standin::uikit::UITouchSet& touches, standin::uikit::UIEvent* event) override;
  void touchesEnded(const standin::uikit::UITouchSet& touches, standin::uikit::UIEvent* event) override;
  void touchesCancelled(const standin::uikit::UITouchSet& touches, standin::uikit::UIEvent* event) override;
  void pressBegan(int keyCode) override;
  void pressEnded(int keyCode) override;

 private:
  StageTouchView(StageInputSink* touches, StageKeySink* keys);
  std::vector<TouchSample> samples(const standin::uikit::UITouchSet& touches);
  GlintKey key(int usage, bool down);

  StageTouchInput input_;
  StageKeySink* keys_;
  uint32_t modifiers_ = 0;
};

}  // namespace tq::ios
