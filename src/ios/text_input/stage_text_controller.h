// The control of one stage text: a CTUITextField (single line) or a
// CTUITextView (several), placed in the stage's view at the view port,
// optionally inside a clipping view. Typed and pasted text is filtered by
// the restrict map and the maximum length; focus, changes, the return key
// and the keyboard's life are reported to the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "geometry/geometry.h"
#include "ios/text_input/restrict_map.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/text_controls.h"

namespace tq::ios {

namespace uikit = standin::uikit;
using standin::coregraphics::CGRect;

// The single-line control: the clear button sits on the first text line.
class CTUITextField final : public uikit::UITextField {
 public:
  static standin::Ref<CTUITextField> make();
  CGRect clearButtonRectForBounds(CGRect bounds) override;
};

// The multi-line control: its inset pulls the text to the view's corner
// (the left inset below system 7 was wider) and leaves the bottom alone.
class CTUITextView final : public uikit::UITextView {
 public:
  static standin::Ref<CTUITextView> make();
  uikit::UIEdgeInsets contentInset() const override { return {-4, -8, 0, 0}; }
};

// What the controller reports and asks (the platform stage text).
class StageTextControllerOwner {
 public:
  virtual ~StageTextControllerOwner() = default;
  virtual void notifyFocus(bool in) = 0;
  virtual void notifyChange() = 0;
  virtual bool notifySoftKeyboardActivating() = 0;  // prevented?
  virtual void notifySoftKeyboardActivate(const SRECT& pixels) = 0;
  virtual void notifySoftKeyboardDeactivate(int trigger) = 0;  // 1 user, 0 content
  virtual bool notifyReturnKey() = 0;                          // prevented?
  virtual int32_t maxChars() const = 0;
  // Content switches: 0 is "no script code runs" (all on).
  virtual int32_t movieVersion() const = 0;
};

class CTStageTextCntlr final : public uikit::UITextFieldDelegate, public uikit::UITextViewDelegate {
 public:
  CTStageTextCntlr(StageTextControllerOwner* owner, bool multiline);
  ~CTStageTextCntlr() override;
  CTStageTextCntlr(const CTStageTextCntlr&) = delete;
  CTStageTextCntlr& operator=(const CTStageTextCntlr&) = delete;

  void beginEditing();
  void endEditing();
  void setDisableInteraction(bool on);
  bool disableInteraction() const { return disableInteraction_; }
  bool editable();
  void setEditable(bool on);
  void setBorder(bool on);
  bool border() const { return border_; }
  void setBorderColor(uikit::UIColor c);
  uikit::UIColor borderColor() const { return borderColor_; }
  void renderInContext(standin::coregraphics::CGContext* context);
  bool willDispatchSoftKeyboardDeactivateEvent() const { return dispatchDeactivate_; }
  // Adds the control (or its clipping view) to `view`; null removes it.
  void setStage(uikit::UIView* view);
  int32_t selectionStartIndex();
  int32_t selectionEndIndex();
  void setSelectionFrom(int32_t a, int32_t b);
  std::u16string text();
  void setText(std::u16string text);
  static int convertToViewModeEnum(const std::u16string& name);
  void setClearButton(const std::u16string& name);
  void setKeyboardType(int t) { textView()->setKeyboardType(t); }
  void setReturnKeyType(int t) { textView()->setReturnKeyType(t); }
  void setAutocapitalizationType(int t) { textView()->setAutocapitalizationType(t); }
  bool displayAsPassword() { return textView()->isSecureTextEntry(); }
  void setDisplayAsPassword(bool on) { textView()->setSecureTextEntry(on); }
  void setTextColor(uikit::UIColor c) { textView()->setTextColor(c); }
  void setBackgroundColor(uikit::UIColor c) { textView()->setBackgroundColor(c); }
  void setFont(uikit::UIFont f) { textView()->setFont(std::move(f)); }
  void setTextAlignment(int a);
  void setAutoCorrect(bool on) { textView()->setAutocorrectionType(on ? 2 : 1); }
  void setVisible(bool on) { textView()->setHidden(!on); }
  void setContentType(const std::string& type) { textView()->setTextContentType(type); }
  // The control's frame from a rectangle in stage-view points.
  void updateViewPort(CGRect points);
  void clipToRect(CGRect points);
  void removeClip();
  void setRestrictMap(std::unique_ptr<RestrictMap> map) { restrictMap_ = std::move(map); }
  const RestrictMap* restrictMap() const { return restrictMap_.get(); }
  bool softKeyboardPanningEnabled() const { return panning_; }
  void setSoftKeyboardPanningEnabled(bool on) { panning_ = on; }

  // The control, made on first use.
  uikit::UITextControl* textView();
  uikit::UIView* clippingView() const { return clip_.get(); }
  // The view the control is in (its clipping view's superview), or null.
  uikit::UIView* stageView();
  // The last rectangle scrolled into view for the keyboard (stage-view
  // points), and the visible area it had to fit.
  CGRect lastPanRect() const { return panRect_; }
  CGRect lastPanArea() const { return panArea_; }

  // The filter, as the controls' delegates ask it.
  bool shouldChangeText(uikit::NSRange range, const std::u16string& replacement);

 private:
  bool textFieldShouldBeginEditing(uikit::UITextField*) override { return shouldBeginEditing(); }
  void textFieldDidBeginEditing(uikit::UITextField*) override { owner_->notifyFocus(true); }
  void textFieldDidEndEditing(uikit::UITextField*) override { owner_->notifyFocus(false); }
  bool textFieldShouldChangeCharacters(uikit::UITextField*, uikit::NSRange r, const std::u16string& s) override {
    return shouldChangeText(r, s);
  }
  bool textFieldShouldReturn(uikit::UITextField* field) override;
  bool textFieldShouldClear(uikit::UITextField*) override { return true; }
  bool textViewShouldBeginEditing(uikit::UITextView*) override { return shouldBeginEditing(); }
  void textViewDidBeginEditing(uikit::UITextView*) override { owner_->notifyFocus(true); }
  void textViewDidEndEditing(uikit::UITextView*) override { owner_->notifyFocus(false); }
  bool textViewShouldChangeText(uikit::UITextView*, uikit::NSRange r, const std::u16string& s) override {
    return shouldChangeText(r, s);
  }
  void textViewDidChange(uikit::UITextView*) override { owner_->notifyChange(); }

  bool shouldBeginEditing();
  void keyboardDidShow(const standin::foundation::NSNotification& note);
  void keyboardWillHide();
  void keyboardDidHide();
  void panStageForVisibility(CGRect keyboard);
  CGRect convertRectFromGlobal(CGRect r) const;
  CGRect convertRectToGlobal(CGRect r) const;
  void teardown();
  bool switchOn(int32_t version) const {
    int32_t v = owner_->movieVersion();
    return v == 0 || v >= version;
  }

  StageTextControllerOwner* owner_;
  bool multiline_;
  standin::Ref<uikit::UITextControl> control_;
  standin::Ref<uikit::UIView> clip_;
  bool editable_ = true;
  bool border_ = false;
  uikit::UIColor borderColor_ = uikit::UIColor::grayColor();
  bool panning_;
  bool orientationChanging_ = false;
  int deactivateTrigger_ = 0;
  bool dispatchDeactivate_ = true;
  bool disableInteraction_ = false;
  std::unique_ptr<RestrictMap> restrictMap_;
  CGRect panRect_{}, panArea_{};
  std::vector<standin::foundation::NSNotificationCenter::Token> observers_;
  standin::foundation::NSNotificationCenter::Token fieldObserver_ = 0;
};

}  // namespace tq::ios
