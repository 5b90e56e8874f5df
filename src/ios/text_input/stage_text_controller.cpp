/*
 * Keeps one native text control in step with a stage text: setters write straight to the control,
 * while edits, focus and keyboard notices travel back to the owner. The control is made lazily by
 * textView(), so almost any call may create it, and the notification handlers use control_
 * directly to avoid that. Rectangles come in as stage-view points and are shifted by the clipping
 * view's origin when there is one. Keyboard notices reach each controller alive, so handlers test
 * whether their own control has focus. Hiding works in two steps: the will-hide handler records a
 * flag that the did-hide handler reads.
 */
#include "ios/text_input/stage_text_controller.h"

#include <algorithm>
#include <cstdlib>

#include "standin/coregraphics/bitmap_context.h"
#include "standin/host/device_profile.h"
#include "ios/text_input/stage_pan.h"
#include "standin/uikit/application.h"

namespace tq::ios {

using standin::Ref;
using standin::coregraphics::CGPoint;
namespace foundation = standin::foundation;

Ref<CTUITextField> CTUITextField::make() { return Ref<CTUITextField>(new CTUITextField()); }

// Replaces only the vertical position, centring the button in one line height measured from the
// top rather than in the whole bounds. With a line height of 14 and a button 10 high, y becomes 2.
CGRect CTUITextField::clearButtonRectForBounds(CGRect bounds) {
  CGRect r = UITextField::clearButtonRectForBounds(bounds);
  r.origin.y = (font().lineHeight() - r.size.height) * 0.5;
  return r;
}

Ref<CTUITextView> CTUITextView::make() { return Ref<CTUITextView>(new CTUITextView()); }

// The shared panning setting is copied once here; later changes to it do not reach this
// controller. The observers name no sender, so they hear the keyboard whichever control raised it,
// and they capture this, so their tokens must be kept for the destructor.
CTStageTextCntlr::CTStageTextCntlr(StageTextControllerOwner* owner, bool multiline)
    : owner_(owner), multiline_(multiline), panning_(StageViewPan::shared().panningEnabled()) {
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(uikit::keyboard::kDidShow, nullptr,
                                          [this](const foundation::NSNotification& n) { keyboardDidShow(n); }));
  observers_.push_back(
      center.addObserver(uikit::keyboard::kWillHide, nullptr, [this](const foundation::NSNotification&) { keyboardWillHide(); }));
  observers_.push_back(
      center.addObserver(uikit::keyboard::kDidHide, nullptr, [this](const foundation::NSNotification&) { keyboardDidHide(); }));
  observers_.push_back(center.addObserver(uikit::UIApplicationWillResignActiveNotification, nullptr,
                                          [this](const foundation::NSNotification&) {
                                            if (control_) control_->resignFirstResponder();
                                          }));
}

CTStageTextCntlr::~CTStageTextCntlr() {
  teardown();
  // Observers are removed before the keyboard is abandoned, so that nothing posted by that step
  // can call into a controller that is half destroyed.
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  for (auto token : observers_) center.removeObserver(token);
  if (control_) {
    // Leaving editing here would report to an owner being destroyed, and the
    // keyboard's notifications would reach other stage texts' script from
    // wherever this one goes (the collector): the keyboard goes quietly.
    if (auto* f = dynamic_cast<uikit::UITextField*>(control_.get())) f->setDelegate(nullptr);
    if (auto* v = dynamic_cast<uikit::UITextView*>(control_.get())) v->setDelegate(nullptr);
    control_->abandonKeyboard();
    control_->removeFromSuperview();
  }
  if (clip_) clip_->removeFromSuperview();
}

// A zero token means nothing is registered, which is the case for a multi-line controller, so this
// may run more than once.
void CTStageTextCntlr::teardown() {
  if (fieldObserver_ != 0) {
    foundation::NSNotificationCenter::defaultCenter().removeObserver(fieldObserver_);
    fieldObserver_ = 0;
  }
}

// Once made, the control is kept until the controller dies, so its address stays the same through
// clipping and stage changes. The defaults at the end are applied only on creation and do not undo
// later setters.
uikit::UITextControl* CTStageTextCntlr::textView() {
  if (control_) return control_.get();
  if (multiline_) {
    Ref<CTUITextView> v = CTUITextView::make();
    v->setDelegate(this);
    v->setBackgroundColor(uikit::UIColor::clearColor());
    // The system's own inset was wider before system 7 (the control's
    // inset answers its fixed one whatever is set here).
    const bool before7 = std::atof(standin::host::deviceProfile().systemVersion.c_str()) < 7.0;
    v->setContentInset({-4, before7 ? -8.0 : -4.0, 0, 0});
    control_ = v;
  } else {
    Ref<CTUITextField> f = CTUITextField::make();
    f->setContentVerticalAlignment(1);
    f->setClearButtonMode(uikit::UITextFieldViewMode::WhileEditing);
    f->setReturnKeyType(9);
    f->setDelegate(this);
    f->setBackgroundColor(uikit::UIColor::clearColor());
    // The single-line delegate has no change callback here, so edits are heard through this
    // notification, limited to this field. The multi-line control reports through
    // textViewDidChange instead.
    fieldObserver_ = foundation::NSNotificationCenter::defaultCenter().addObserver(
        uikit::UITextFieldTextDidChangeNotification, f.get(),
        [this](const foundation::NSNotification&) { owner_->notifyChange(); });
    control_ = f;
  }
  control_->setAutocapitalizationType(0);
  // The same value that setAutoCorrect(false) passes: correction starts off.
  control_->setAutocorrectionType(1);
  control_->setReturnKeyType(0);
  control_->setTextColor(uikit::UIColor::blackColor());
  control_->setFont(uikit::UIFont::systemFontOfSize(12));
  return control_.get();
}

// The clipping view is asked first because the control's own superview would then be the clipping
// view, whose coordinates are not the stage's.
uikit::UIView* CTStageTextCntlr::stageView() {
  uikit::UIView* inner = clip_ ? clip_.get() : static_cast<uikit::UIView*>(textView());
  return inner->superview();
}

// Focus is not certain afterwards: the delegate's shouldBeginEditing can refuse it.
void CTStageTextCntlr::beginEditing() { textView()->becomeFirstResponder(); }
void CTStageTextCntlr::endEditing() { textView()->endEditing(true); }

void CTStageTextCntlr::setDisableInteraction(bool on) {
  disableInteraction_ = on;
  if (on) endEditing();
}

// Disabled interaction counts only while the control is in a view; off the stage the stored flag
// is returned alone.
bool CTStageTextCntlr::editable() {
  if (stageView() != nullptr && disableInteraction_) return false;
  return editable_;
}

void CTStageTextCntlr::setEditable(bool on) {
  // Only the multi-line control has an editable switch of its own. A single line is kept read-only
  // by shouldBeginEditing, which reads editable_.
  if (auto* v = dynamic_cast<uikit::UITextView*>(textView())) v->setEditable(on && !disableInteraction_);
  editable_ = on;
  if (!on) {
    if (!multiline_) setClearButton(u"never");
    endEditing();
  }
}

void CTStageTextCntlr::setBorder(bool on) {
  border_ = on;
  textView()->setBorderWidth(on ? 1.0 : 0);
  textView()->setBorderColor(borderColor_);
}

void CTStageTextCntlr::setBorderColor(uikit::UIColor c) {
  borderColor_ = c;
  textView()->setBorderColor(c);
}

// A hidden control is shown for the length of the drawing, then put back. A scrolled text view is
// shifted by its offset, so with an offset of 30 down, the line at 30 lands at the context's top;
// the saved state keeps that shift from the caller.
void CTStageTextCntlr::renderInContext(standin::coregraphics::CGContext* context) {
  uikit::UITextControl* control = textView();
  bool hidden = control->isHidden();
  control->setHidden(false);
  standin::coregraphics::CGContextSaveGState(context);
  if (auto* v = dynamic_cast<uikit::UITextView*>(control))
    standin::coregraphics::CGContextTranslateCTM(context, -v->contentOffset().x, -v->contentOffset().y);
  control->renderInContext(context);
  standin::coregraphics::CGContextRestoreGState(context);
  control->setHidden(hidden);
}

// With a clip in place the clipping view is moved and the control travels inside it.
void CTStageTextCntlr::setStage(uikit::UIView* view) {
  Ref<uikit::UIView> inner(clip_ ? clip_.get() : static_cast<uikit::UIView*>(textView()));
  if (view != nullptr) view->addSubview(inner);
  else inner->removeFromSuperview();
}

int32_t CTStageTextCntlr::selectionStartIndex() {
  if (!multiline_) return -1;
  return int32_t(textView()->selectedRange().location);
}

int32_t CTStageTextCntlr::selectionEndIndex() {
  if (!multiline_) return -1;
  uikit::NSRange r = textView()->selectedRange();
  // Tested before the sum, since adding a length to the not-found marker would give a meaningless
  // index.
  if (r.location == uikit::NSNotFound) return -1;
  return int32_t(r.location + r.length);
}

// Both ends are clamped before they are ordered. For 11 units, (-1, 3) becomes (11, 3) and then 3
// to 11; ordering first would leave 11 as the start and 3 as the end, a negative length. For a
// single line, a partial range is ignored, as is any range in content older than version 15.
void CTStageTextCntlr::setSelectionFrom(int32_t a, int32_t b) {
  int64_t n = int64_t(textView()->text().size());
  // A negative index counts as beyond the end.
  int64_t ea = (a < 0 || a > n) ? n : a;
  int64_t eb = (b < 0 || b > n) ? n : b;
  int64_t start = std::min(ea, eb), end = std::max(ea, eb);
  if (multiline_) {
    auto* v = static_cast<uikit::UITextView*>(textView());
    if (v->isFirstResponder()) v->select();
    v->setSelectedRange({start, end - start});
    return;
  }
  // A single line can only select all of its text.
  if (switchOn(15) && start == 0 && n != 0 && end == n) textView()->selectAll();
}

std::u16string CTStageTextCntlr::text() { return textView()->text(); }

// Tabs are replaced one for one, so the length does not change. Neither the maximum nor the
// restrict map is consulted for text set this way.
void CTStageTextCntlr::setText(std::u16string text) {
  if (!multiline_) std::replace(text.begin(), text.end(), u'\t', u' ');
  textView()->setText(std::move(text));
}

// Names are matched exactly, including case: "ALWAYS" and an empty name both give 1, the mode a
// new field starts with.
int CTStageTextCntlr::convertToViewModeEnum(const std::u16string& name) {
  if (name == u"never") return 0;
  if (name == u"whileEditing") return 1;
  if (name == u"unlessEditing") return 2;
  if (name == u"always") return 3;
  return 1;
}

void CTStageTextCntlr::setClearButton(const std::u16string& name) {
  if (multiline_) return;
  auto* f = static_cast<uikit::UITextField*>(textView());
  // A read-only field gets mode 0 whatever name is given.
  f->setClearButtonMode(uikit::UITextFieldViewMode(editable_ ? convertToViewModeEnum(name) : 0));
}

void CTStageTextCntlr::setTextAlignment(int a) {
  textView()->setTextAlignment(a);
  textView()->setNeedsLayout();
}

// Turns stage-view points into the coordinates of the control's parent. With a clip at (2, 4), a
// control at (5, 10) gets the frame origin (3, 6); convertRectToGlobal is the inverse.
CGRect CTStageTextCntlr::convertRectFromGlobal(CGRect r) const {
  if (!clip_) return r;
  CGRect f = clip_->frame();
  return {{r.origin.x - f.origin.x, r.origin.y - f.origin.y}, r.size};
}

CGRect CTStageTextCntlr::convertRectToGlobal(CGRect r) const {
  if (!clip_) return r;
  CGRect f = clip_->frame();
  return {{r.origin.x + f.origin.x, r.origin.y + f.origin.y}, r.size};
}

void CTStageTextCntlr::updateViewPort(CGRect points) { textView()->setFrame(convertRectFromGlobal(points)); }

void CTStageTextCntlr::clipToRect(CGRect r) {
  uikit::UITextControl* control = textView();
  // Taken before the clip is made or moved, because the conversion reads its current frame.
  // Converting back at the end leaves the text where it was on the stage.
  CGRect global = convertRectToGlobal(control->frame());
  if (clip_) {
    clip_->setFrame(r);
  } else {
    // Null while off the stage; the control still goes into the clip, and setStage later adds the
    // clip.
    Ref<uikit::UIView> stage(control->superview());
    clip_ = uikit::UIView::make(r);
    if (stage) stage->addSubview(clip_);
    clip_->addSubview(Ref<uikit::UIView>(control));
  }
  control->setFrame(convertRectFromGlobal(global));
}

void CTStageTextCntlr::removeClip() {
  if (!clip_) return;
  uikit::UITextControl* control = textView();
  // Must come before clip_ is cleared, or the clip's origin would be lost and the control would
  // jump.
  CGRect global = convertRectToGlobal(control->frame());
  Ref<uikit::UIView> stage(clip_->superview());
  Ref<uikit::UIView> keep(control);
  if (stage) stage->addSubview(keep);
  else control->removeFromSuperview();
  clip_->removeFromSuperview();
  clip_ = nullptr;
  control->setFrame(global);
}

// Judges the text as it would be after the edit, in UTF-16 units, and accepts or refuses the
// replacement whole. With "ab" and a maximum of 3, pasting "cd" gives 4 and is refused.
bool CTStageTextCntlr::shouldChangeText(uikit::NSRange range, const std::u16string& s) {
  uint32_t max = uint32_t(owner_->maxChars());
  int64_t t = int64_t(textView()->text().size());
  int64_t d = int64_t(s.size()) - range.length;
  // Unsigned, as the count is kept: a negative maximum never refuses.
  if (max != 0 && uint32_t(t + d) > max) {
    // An edit that does not lengthen a text already too long depends on the content version.
    // Deleting one unit of "abcde" with a maximum of 3 leaves 4: refused from version 14, allowed
    // before. Deleting two leaves 3 and never gets here.
    if (d > 0 || switchOn(14)) return false;
  }
  // Only the new text is tested, and deletions skip the map.
  if (restrictMap_ && !s.empty()) return restrictMap_->acceptsAll(s);
  return true;
}

// When another control already holds the keyboard, focus moves over without asking script. The
// owner answers true for "prevented", hence the negation.
bool CTStageTextCntlr::shouldBeginEditing() {
  if (!editable_ || disableInteraction_) return false;
  // The keyboard is not up yet: script may still refuse it.
  if (uikit::UIKeyboard::firstResponder() == nullptr) return !owner_->notifySoftKeyboardActivating();
  return true;
}

bool CTStageTextCntlr::textFieldShouldReturn(uikit::UITextField* field) {
  bool prevented = owner_->notifyReturnKey();
  if (!prevented) {
    // Set before focus is given up, since keyboardDidHide reads it to report a user trigger and
    // then resets it to 0.
    deactivateTrigger_ = 1;
    field->resignFirstResponder();
  }
  return !prevented;
}

void CTStageTextCntlr::keyboardDidShow(const foundation::NSNotification& note) {
  if (!control_ || !control_->isFirstResponder()) return;
  CGRect k{};
  auto it = note.userInfo.find(uikit::keyboard::kFrameEndKey);
  if (it != note.userInfo.end()) uikit::CGRectFromString(it->second, &k);
  // Only the origin is converted, from window to stage coordinates; the size is taken as it is.
  if (uikit::UIView* stage = stageView()) k.origin = stage->convertPointFromView(k.origin, nullptr);
  int s = int(uikit::UIScreen::mainScreen()->scale());
  SRECT px;
  // Points are cut to whole numbers before scaling: 10.75 at scale 2 gives 20, not 21.
  px.xmin = s * int(k.origin.x);
  px.xmax = s * int(k.origin.x + k.size.width);
  px.ymin = s * int(k.origin.y);
  px.ymax = s * int(k.origin.y + k.size.height);
  if (px.xmax < px.xmin || px.ymax < px.ymin) px = SRECT{};
  if (orientationChanging_) {
    // The keyboard is already up after an interface turn, so the owner's answer is ignored.
    owner_->notifySoftKeyboardActivating();
    orientationChanging_ = false;
  }
  panStageForVisibility(k);
  owner_->notifySoftKeyboardActivate(px);
}

// Recorded now because focus may be gone by the time keyboardDidHide runs.
void CTStageTextCntlr::keyboardWillHide() { dispatchDeactivate_ = control_ && control_->isFirstResponder(); }

void CTStageTextCntlr::keyboardDidHide() {
  // From version 15 the owner is told whichever control had the keyboard; older content is told
  // only if this one had it.
  if (switchOn(15) || dispatchDeactivate_) {
    int trigger = deactivateTrigger_;
    // Reset before the owner is called, so a hide that no return key caused counts as
    // content-triggered.
    deactivateTrigger_ = 0;
    owner_->notifySoftKeyboardDeactivate(trigger);
    if (panning_) {
      // The stage goes back to where it was.
      uikit::UIView* stage = stageView();
      if (stage == nullptr) stage = StageViewPan::shared().view();
      panRect_ = stage->bounds();
      panArea_ = stage->bounds();
      StageViewPan::shared().scrollRectIntoView(panRect_, panArea_);
    }
  }
  // A keyboard that went for an interface turn comes back by itself.
  orientationChanging_ = uikit::UIKeyboard::interfaceRotating();
}

void CTStageTextCntlr::panStageForVisibility(CGRect keyboard) {
  if (!panning_) return;
  uikit::UIView* stage = stageView();
  if (stage == nullptr) return;
  CGRect f = convertRectToGlobal(textView()->frame());
  CGRect b = stage->bounds();
  // Only the keyboard's height matters here. On a stage 480 high, a keyboard of 216 leaves 264,
  // and a control 300 high is cut to 264 so that the rectangle can fit the area.
  double visible = b.size.height - keyboard.size.height;
  panRect_ = {f.origin, {f.size.width, std::min(f.size.height, visible)}};
  panArea_ = {b.origin, {b.size.width, visible}};
  StageViewPan::shared().scrollRectIntoView(panRect_, panArea_);
}

}  // namespace tq::ios
