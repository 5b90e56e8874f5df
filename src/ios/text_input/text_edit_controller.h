// The native editing session of the focused text field: a native control
// (a text field for a single-line field, a text view for a multi-line one)
// placed over the field, given the field's text, password mode and
// selection, and made first responder. Every edit the user makes there is
// offered to the field first (maximum length, restrict, "textInput") and
// then written back, "change" following when the text changed. The return
// key of a single-line field ends the session and the field's focus.
//
// The keyboard's own life runs alongside: before a session starts the
// field hears "softKeyboardActivating" (a listener may refuse the session),
// once the keyboard is up "softKeyboardActivate" with its area, and when it
// has gone "softKeyboardDeactivate" ("userTriggered" after the return key).
//
// One controller for the process (the stand-in has one keyboard); it keeps
// the field only through its weak reference and ends the session when the
// field is gone.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "gc/collector/gc_object.h"

#include "surface/window/platform_field_editor.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/text_controls.h"

namespace tq::ios {

// A text view whose bottom inset is always 0 (the keyboard's own inset
// would push the field's last line away from where the field shows it).
class UITextViewZeroBottomInset final : public standin::uikit::UITextView {
 public:
  static standin::Ref<UITextViewZeroBottomInset> make();
  standin::uikit::UIEdgeInsets contentInset() const override {
    standin::uikit::UIEdgeInsets i = UITextView::contentInset();
    i.bottom = 0;
    return i;
  }
};

class TextEditController final : public PlatformFieldEditor,
                                 public standin::uikit::UITextFieldDelegate,
                                 public standin::uikit::UITextViewDelegate {
 public:
  // `stageView` hosts the controls (null: an offscreen window of ours).
  explicit TextEditController(standin::uikit::UIView* stageView = nullptr);
  ~TextEditController() override;

  // Makes one controller the process's field editor (tq-play, tq-app).
  static void install();
  // Whether the environment refuses edits now (tq-app: while the
  // application is resigning active, until it is active again): the
  // control's input is refused and nothing is written to the field. None
  // set: never. Main thread only.
  static void setChangePrevented(std::function<bool()> query);

  bool showSoftKeyboard(NativeEditField* field, GCWeakRef* alive) override;
  bool isKeyboardActive() override { return keyboardActive_; }
  // The keyboard, any control's, covers the bottom of the view while up.
  bool isTouchPointInsideSoftKeyboardViewArea(double x, double y) override;
  // Ends a session whose field lost the focus (by Tab or script) and
  // re-places the control over a field that moved or was resized.
  void frameService() override;

  // The system keyboard type of a field's soft keyboard code.
  static int keyboardTypeOf(int32_t fieldKeyboard);
  // The controls (made on first use), for tests.
  standin::uikit::UITextField* textInputField();
  UITextViewZeroBottomInset* textInputView();
  double textViewLeftMargin() const { return textViewLeftMargin_; }
  double textViewTopMargin() const { return textViewTopMargin_; }

  // UITextFieldDelegate
  void textFieldDidBeginEditing(standin::uikit::UITextField*) override { startEditingSession(false); }
  void textFieldDidEndEditing(standin::uikit::UITextField*) override { endEditingSession(false); }
  bool textFieldShouldChangeCharacters(standin::uikit::UITextField* f, standin::uikit::NSRange range,
                                       const std::u16string& replacement) override {
    return shouldChange(f, range, replacement);
  }
  bool textFieldShouldReturn(standin::uikit::UITextField*) override;
  // UITextViewDelegate
  void textViewDidBeginEditing(standin::uikit::UITextView*) override { startEditingSession(true); }
  void textViewDidEndEditing(standin::uikit::UITextView*) override { endEditingSession(true); }
  bool textViewShouldChangeText(standin::uikit::UITextView* v, standin::uikit::NSRange range,
                                const std::u16string& replacement) override {
    return shouldChange(v, range, replacement);
  }
  void textViewDidChange(standin::uikit::UITextView* v) override;
  // The user's selection in the text view goes into the field (unless the
  // field has it already).
  void textViewDidChangeSelection(standin::uikit::UITextView* v) override;
  // The view scrolls only vertically: its x stays at the left margin.
  void scrollViewDidScroll(standin::uikit::UITextView* v) override;

 private:
  // The session's field while its weak reference yields it, else null.
  void* liveField() const;
  standin::uikit::UITextControl* activeControl();
  // The field's selection, clamped to the control's text.
  void selectFromField(standin::uikit::UITextControl* c);
  void startEditingSession(bool multiline);
  void endEditingSession(bool multiline);
  bool shouldChange(standin::uikit::UITextControl* c, standin::uikit::NSRange range,
                    const std::u16string& replacement);
  void writeBack(standin::uikit::UITextControl* c);
  // The field's font, colour and alignment onto the control.
  void applyLook(standin::uikit::UITextControl* c, const NativeFieldLook& look, double fullScreen);
  // Places the control over the field's box (`rect`, stage view points) so
  // that its text lines up with the field's: past the field's 2-pixel
  // gutter at its scale, its left margin and its alignment.
  void placeControl(standin::uikit::UITextControl* c, bool multiline, standin::uikit::CGRect rect,
                    const NativeFieldLook& look);
  // The field's window box (pixels) as whole stage view points: divided by
  // the screen scale, or in full screen over a source rectangle multiplied
  // by the whole part of the stretch (`fullScreen`, points per stage
  // pixel; 0 none).
  static standin::uikit::CGRect pointsOf(const SRECT& pixels, double fullScreen);
  // The stretch of a full screen over a source rectangle in points per
  // stage pixel, 0 when none applies.
  double fullScreenFactor(void* field) const;
  void keyboardDidShow(const standin::foundation::NSNotification& note);
  void keyboardWillHide();
  void keyboardDidHide();
  // Whether the control the keyboard belongs to is one of ours.
  bool ownsKeyboard() const;
  // Pans the stage so that the field being edited shows above the keyboard,
  // or back when no keyboard covers it.
  void scrollEditTextIntoView();

  standin::uikit::UIView* stageView_;
  standin::Ref<standin::uikit::UITextField> field_;
  standin::Ref<UITextViewZeroBottomInset> view_;
  NativeEditField* ops_ = nullptr;
  // The session's field (null: none). Its player's collector must outlive
  // the session (one player a process, as in tq-play and tq-app).
  std::unique_ptr<GCRoot<GCWeakRef>> alive_;
  // The field whose keyboard is hiding (from will-hide to did-hide), so
  // that it hears the keyboard has gone although its session has ended.
  std::unique_ptr<GCRoot<GCWeakRef>> hiding_;
  NativeEditField* hidingOps_ = nullptr;
  bool editSessionEnded_ = false;
  bool keyboardActive_ = false;
  // The next "softKeyboardDeactivate": 0 content triggered, 1 user triggered.
  int triggerType_ = 0;
  double keyboardHeight_ = 0, keyboardWidth_ = 0;  // stage view points, while any keyboard is up
  // The multi-line control's text offsets (points).
  double textViewLeftMargin_ = 0, textViewTopMargin_ = 0;
  int32_t maxChars_ = 0;
  SRECT placedBounds_{};  // the field's window box the control was placed for
  // The field's selection as the control last had it: a different one was
  // set by script (or the field itself) and goes into the control.
  int64_t fieldSelStart_ = 0, fieldSelEnd_ = 0;
  // Takes a selection the field got since into the control: a text view
  // takes it as it is, a text field only a selection of the whole text
  // (content of version 15 on).
  void followFieldSelection(void* field, standin::uikit::UITextControl* c);
  standin::uikit::CGRect cachedEditFieldBounds_{};  // the box the control was last placed over (points)
  // While a session is being set up the keyboard of the session before it
  // may go: the stage stays where the new session will put it.
  bool hidingPanningEnabled_ = true;
  // Whether the field still had the focus when its keyboard began to hide:
  // older content hears the keyboard go only then.
  bool hideFocused_ = false;
  int32_t hideVersion_ = 0;
  // The last keyboard hide came in an interface turn (the keyboard comes
  // back by itself): the show after it asks the field again, and from
  // system 8 on neither that show nor the hide after it is reported.
  bool keyboardHideOnOrientationChange_ = false;
  bool isOrientationChanged_ = false;
  std::vector<standin::foundation::NSNotificationCenter::Token> observers_;
};

}  // namespace tq::ios
