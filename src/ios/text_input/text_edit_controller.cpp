#include "ios/text_input/text_edit_controller.h"

#include <algorithm>
#include <cmath>

#include "gc/collector/gc_object.h"
#include "ios/text_input/ct_stage_text.h"
#include "ios/text_input/stage_pan.h"
#include "ios/screens/content_scale.h"

namespace tq::ios {

namespace uikit = standin::uikit;
using standin::Ref;

standin::Ref<UITextViewZeroBottomInset> UITextViewZeroBottomInset::make() {
  return Ref<UITextViewZeroBottomInset>(new UITextViewZeroBottomInset());
}

int TextEditController::keyboardTypeOf(int32_t fieldKeyboard) {
  // The field's keyboard to the system's keyboard type.
  switch (fieldKeyboard) {
    case 1: return 2;  // numbers and punctuation
    case 2: return 3;  // URL
    case 3: return 4;  // number pad
    case 4: return 6;  // name phone pad
    case 5: return 7;  // email address
    case 6: return 5;  // phone pad
    case 7: return 8;  // decimal pad
    default: return 0;
  }
}

TextEditController::TextEditController(uikit::UIView* stageView)
    : stageView_(stageView ? stageView : CTStageText::offscreenStageView()) {
  auto& center = standin::foundation::NSNotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(uikit::keyboard::kDidShow, nullptr,
                                          [this](const standin::foundation::NSNotification& n) { keyboardDidShow(n); }));
  observers_.push_back(center.addObserver(uikit::keyboard::kWillHide, nullptr,
                                          [this](const standin::foundation::NSNotification&) { keyboardWillHide(); }));
  observers_.push_back(center.addObserver(uikit::keyboard::kDidHide, nullptr,
                                          [this](const standin::foundation::NSNotification&) { keyboardDidHide(); }));
}

TextEditController::~TextEditController() {
  auto& center = standin::foundation::NSNotificationCenter::defaultCenter();
  for (auto token : observers_) center.removeObserver(token);
  // The keyboard goes without telling a field that may be gone.
  for (uikit::UITextControl* c : {static_cast<uikit::UITextControl*>(field_.get()),
                                  static_cast<uikit::UITextControl*>(view_.get())}) {
    if (!c) continue;
    c->abandonKeyboard();
    c->removeFromSuperview();
  }
  if (field_) field_->setDelegate(nullptr);
  if (view_) view_->setDelegate(nullptr);
}

namespace {

std::function<bool()>& changePrevented() {
  static std::function<bool()>* query = new std::function<bool()>();
  return *query;
}

bool environmentPreventsChange() { return changePrevented() && changePrevented()(); }

}  // namespace

void TextEditController::setChangePrevented(std::function<bool()> query) { changePrevented() = std::move(query); }

void TextEditController::install() {
  // Lives as long as the process (its controls stay in the offscreen host).
  static TextEditController* controller = new TextEditController();
  installPlatformFieldEditor(controller);
}

uikit::UITextField* TextEditController::textInputField() {
  if (field_) return field_.get();
  field_ = uikit::UITextField::make();
  field_->setClearButtonMode(uikit::UITextFieldViewMode::Always);
  field_->setReturnKeyType(9);
  field_->setAutocapitalizationType(0);
  field_->setBorderWidth(0);
  field_->setTextColor(uikit::UIColor::blackColor());
  field_->setFont(uikit::UIFont::systemFontOfSize(17));
  field_->setBackgroundColor(uikit::UIColor::clearColor());
  field_->setHidden(true);
  field_->setDelegate(this);
  stageView_->addSubview(field_);
  observers_.push_back(standin::foundation::NSNotificationCenter::defaultCenter().addObserver(
      uikit::UITextFieldTextDidChangeNotification, field_.get(),
      [this](const standin::foundation::NSNotification&) { writeBack(field_.get()); }));
  return field_.get();
}

UITextViewZeroBottomInset* TextEditController::textInputView() {
  if (view_) return view_.get();
  view_ = UITextViewZeroBottomInset::make();
  view_->setAutocorrectionType(2);
  view_->setReturnKeyType(0);
  view_->setAutocapitalizationType(0);
  view_->setTextColor(uikit::UIColor::blackColor());
  view_->setFont(uikit::UIFont::systemFontOfSize(17));
  view_->setBackgroundColor(uikit::UIColor::clearColor());
  view_->setHidden(true);
  view_->setDelegate(this);
  stageView_->addSubview(view_);
  return view_.get();
}

void* TextEditController::liveField() const {
  return alive_ != nullptr && ops_ != nullptr ? alive_->get()->get() : nullptr;
}

bool TextEditController::showSoftKeyboard(NativeEditField* field, GCWeakRef* alive) {
  if (field != nullptr && alive != nullptr && alive->get() != nullptr && !field->nativeKeyboardAllowed(alive->get()))
    return false;
  if (alive != nullptr && liveField() != nullptr && alive->get() == liveField() && keyboardActive_) {
    // The same field again (pressed elsewhere in it): only its caret moves.
    if (uikit::UITextControl* c = activeControl()) selectFromField(c);
    return true;
  }
  // Whatever session runs ends first (through the control's end callback).
  for (uikit::UITextControl* c : {static_cast<uikit::UITextControl*>(field_.get()),
                                  static_cast<uikit::UITextControl*>(view_.get())}) {
    if (c && !c->isHidden()) {
      editSessionEnded_ = true;
      c->resignFirstResponder();
    }
  }
  ops_ = nullptr;
  alive_.reset();
  if (field == nullptr || alive == nullptr || alive->get() == nullptr) return true;
  void* f = alive->get();  // on the stack while script runs: the collector sees it
  // Script may refuse the keyboard, and with it the session.
  if (field->nativeSoftKeyboardEvent(f, SoftKeyboardChange::kShowing, SRECT{0, 0, 0, 0}, false)) return true;
  ops_ = field;
  hidingPanningEnabled_ = false;
  // Rooted while the session lasts: an unreferenced weak cell is collected.
  alive_ = std::make_unique<GCRoot<GCWeakRef>>(Collector::collectorOf(alive), alive);
  editSessionEnded_ = false;
  triggerType_ = 0;
  maxChars_ = ops_->nativeMaxChars(f);
  const bool multiline = ops_->nativeMultiline(f);
  uikit::UITextControl* c = multiline ? static_cast<uikit::UITextControl*>(textInputView()) : textInputField();
  c->setText(ops_->nativeText(f));
  c->setSecureTextEntry(ops_->nativePassword(f));
  c->setKeyboardType(keyboardTypeOf(ops_->nativeKeyboard(f)));
  placedBounds_ = ops_->nativeBounds(f);
  const NativeFieldLook look = ops_->nativeLook(f);
  const double stretch = fullScreenFactor(f);
  applyLook(c, look, stretch);
  placeControl(c, multiline, pointsOf(placedBounds_, stretch), look);
  if (multiline) {
    // The text view shows the lines the field shows: its first visible
    // line at the top, past the margins that line the texts up.
    int32_t first = 0, last = 0;
    ops_->nativeScroll(f, &first, &last);
    view_->setContentOffset({textViewLeftMargin_, first * view_->font().lineHeight() + textViewTopMargin_});
  }
  selectFromField(c);
  ops_->nativeSelection(f, &fieldSelStart_, &fieldSelEnd_);
  const uikit::NSRange sel = c->selectedRange();
  const int32_t version = ops_->nativeMovieVersion(f);
  // Older content starts a wholly selected single-line field at its end:
  // its text was selected only for the field's own caret.
  if (!multiline && version != 0 && version < 15 && sel.location == 0 && sel.length != 0 &&
      sel.length == int64_t(c->text().size()))
    c->setSelectedRange({sel.length, 0});
  c->setHidden(false);  // a hidden control cannot become first responder
  if (!c->becomeFirstResponder()) {
    c->setHidden(true);
    ops_ = nullptr;
    alive_.reset();
  }
  hidingPanningEnabled_ = true;
  return true;
}

namespace {

double wholeStretch(double stretch) { return stretch >= 1 ? std::floor(stretch) : stretch; }

}  // namespace

double TextEditController::fullScreenFactor(void* f) const {
  const double s = uikit::UIScreen::mainScreen()->scale() > 0 ? uikit::UIScreen::mainScreen()->scale() : 1;
  const double stretch = ops_ && f ? ops_->nativeFullScreenFactor(f) : 0;
  return stretch > 0 ? stretch / s : 0;
}

uikit::CGRect TextEditController::pointsOf(const SRECT& b, double fullScreen) {
  if (fullScreen > 0) {
    // The stage drawn at the source's size and stretched: its pixels times
    // the whole part of the stretch (a source larger than the view shrinks:
    // its stretch as it is, never a box of nothing).
    const double k = wholeStretch(fullScreen);
    return {{b.xmin * k, b.ymin * k}, {(b.xmax - b.xmin) * k, (b.ymax - b.ymin) * k}};
  }
  const double scale = platformContentScale();
  const double s = scale > 0 ? scale : 1;
  // Whole points, as the player's pixels divided by the platform's scale.
  return {{double(int32_t(b.xmin / s)), double(int32_t(b.ymin / s))},
          {double(int32_t(b.xmax / s) - int32_t(b.xmin / s)), double(int32_t(b.ymax / s) - int32_t(b.ymin / s))}};
}

void TextEditController::frameService() {
  void* f = liveField();  // on the stack while script runs: the collector sees it
  uikit::UITextControl* c = activeControl();
  if (f == nullptr || c == nullptr || editSessionEnded_ || !c->isFirstResponder()) return;
  if (!ops_->nativeFocused(f)) {
    // The focus moved on (by Tab or script) since the last frame: the
    // session and its keyboard end, the field hears "softKeyboardDeactivate".
    editSessionEnded_ = true;
    triggerType_ = 0;
    c->resignFirstResponder();
    return;
  }
  followFieldSelection(f, c);
  const SRECT b = ops_->nativeBounds(f);
  if (b.xmin == placedBounds_.xmin && b.ymin == placedBounds_.ymin && b.xmax == placedBounds_.xmax &&
      b.ymax == placedBounds_.ymax)
    return;
  placedBounds_ = b;
  placeControl(c, c == static_cast<uikit::UITextControl*>(view_.get()), pointsOf(b, fullScreenFactor(f)),
               ops_->nativeLook(f));
}

void TextEditController::followFieldSelection(void* f, uikit::UITextControl* c) {
  int64_t start = 0, end = 0;
  ops_->nativeSelection(f, &start, &end);
  if (start == fieldSelStart_ && end == fieldSelEnd_) return;
  fieldSelStart_ = start;
  fieldSelEnd_ = end;
  if (c == static_cast<uikit::UITextControl*>(view_.get())) {
    selectFromField(c);
    return;
  }
  const int32_t version = ops_->nativeMovieVersion(f);
  const int64_t length = int64_t(c->text().size());
  if ((version == 0 || version >= 15) && std::min(start, end) == 0 && std::max(start, end) == length && length != 0)
    c->selectAll();
}

void TextEditController::placeControl(uikit::UITextControl* c, bool multiline, uikit::CGRect rect,
                                      const NativeFieldLook& look) {
  const double scale = uikit::UIScreen::mainScreen()->scale();
  const double cs = scale > 0 ? scale : 1;
  const bool retina = cs > 1;
  const double margin = look.leftMargin / 20.0;
  // The system's own text inset differs by alignment.
  const double align = look.align == 2 ? (retina ? -3 : 4) : look.align == 1 ? (retina ? -4.5 : 8) : 0;
  // The field's 2-pixel gutter at its scale, beyond the unscaled one.
  const double gx = 2 * look.scaleX, gy = 2 * look.scaleY;
  const double l = -(gx - 2) / cs, m = -(gy - 2) / cs;
  cachedEditFieldBounds_ = rect;
  if (multiline) {
    c->setFrame(rect);
    textViewLeftMargin_ = (retina ? 7 : 6) + align + l - margin / cs - 3.5 * gx;
    textViewTopMargin_ = (retina ? 8.5 : 7) + m;
    view_->setContentInset({-textViewTopMargin_, -textViewLeftMargin_, 0, 0});
  } else {
    const double lx = l + (retina ? -1 : -2) - margin / cs;
    const double my = m + (retina ? 0.2 : -1);
    c->setFrame({{rect.origin.x - lx, rect.origin.y - my}, {rect.size.width + lx, rect.size.height + my}});
    field_->setClearButtonMode(rect.size.width + lx < 80 ? uikit::UITextFieldViewMode::Never
                                                          : uikit::UITextFieldViewMode::Always);
  }
  if (StageViewPan::shared().panningEnabled()) scrollEditTextIntoView();
}

void TextEditController::scrollEditTextIntoView() {
  StageViewPan& pan = StageViewPan::shared();
  const uikit::CGRect b = stageView_->bounds();
  if (liveField() != nullptr && keyboardActive_ && activeControl() != nullptr) {
    const double visible = b.size.height - keyboardHeight_;
    uikit::CGRect r = cachedEditFieldBounds_;
    r.size.height = std::min(r.size.height, visible);
    pan.scrollRectIntoView(r, {b.origin, {b.size.width, visible}});
  } else {
    pan.scrollRectIntoView(b, b);
  }
}

void TextEditController::applyLook(uikit::UITextControl* c, const NativeFieldLook& look, double fullScreen) {
  const double s = uikit::UIScreen::mainScreen()->scale() > 0 ? uikit::UIScreen::mainScreen()->scale() : 1;
  const double size = fullScreen > 0 ? look.pixelSize * wholeStretch(fullScreen) : look.pixelSize / s;
  uikit::UIFont font = uikit::UIFont::systemFontOfSize(int(size + 0.5));
  if (!look.face.empty()) font.name = deviceFontAlias(look.face);
  font.bold = look.bold;
  font.italic = look.italic;
  c->setFont(font);
  c->setTextColor(colorFromArgb(look.color));
  // The field's 0 left, 1 right, 2 center; the control's 1 is center.
  c->setTextAlignment(look.align == 2 ? 1 : look.align == 1 ? 2 : 0);
}

bool TextEditController::ownsKeyboard() const {
  uikit::UITextControl* k = uikit::UIKeyboard::firstResponder();
  return k != nullptr && (k == field_.get() || k == view_.get());
}

bool TextEditController::isTouchPointInsideSoftKeyboardViewArea(double x, double y) {
  return keyboardActive_ && y >= stageView_->bounds().size.height - keyboardHeight_;
}

void TextEditController::keyboardDidShow(const standin::foundation::NSNotification& note) {
  keyboardActive_ = true;
  uikit::CGRect k{};
  auto it = note.userInfo.find(uikit::keyboard::kFrameEndKey);
  if (it != note.userInfo.end()) uikit::CGRectFromString(it->second, &k);
  keyboardWidth_ = k.size.width;
  keyboardHeight_ = k.size.height;
  if (!ownsKeyboard()) return;  // a stage text's keyboard: its own controller reports it
  void* f = liveField();
  if (f == nullptr) return;
  // The stage's keyboard area in pixels: the bottom of the stage view.
  const double s = uikit::UIScreen::mainScreen()->scale() > 0 ? uikit::UIScreen::mainScreen()->scale() : 1;
  SRECT px;
  px.xmin = 0;
  px.xmax = int32_t(s * keyboardWidth_);
  px.ymin = int32_t(s * int32_t(stageView_->bounds().size.height - keyboardHeight_));
  px.ymax = px.ymin + int32_t(s * keyboardHeight_);
  isOrientationChanged_ = keyboardHideOnOrientationChange_;
  if (keyboardHideOnOrientationChange_) {
    keyboardHideOnOrientationChange_ = false;
    ops_->nativeSoftKeyboardEvent(f, SoftKeyboardChange::kShowing, SRECT{0, 0, 0, 0}, false);
    f = liveField();  // a listener may have ended the session
    if (f == nullptr) return;
  }
  if (!(isOrientationChanged_ && systemMajorVersion() >= 8))
    ops_->nativeSoftKeyboardEvent(f, SoftKeyboardChange::kShown, px, false);
  if (StageViewPan::shared().panningEnabled()) scrollEditTextIntoView();
}

void TextEditController::keyboardWillHide() {
  void* f = ownsKeyboard() ? liveField() : nullptr;
  if (f == nullptr) return;
  hiding_ = std::make_unique<GCRoot<GCWeakRef>>(Collector::collectorOf(f), alive_->get());
  hidingOps_ = ops_;
  hideFocused_ = ops_->nativeFocused(f);
  hideVersion_ = ops_->nativeMovieVersion(f);
}

void TextEditController::keyboardDidHide() {
  keyboardActive_ = false;
  keyboardHeight_ = keyboardWidth_ = 0;
  std::unique_ptr<GCRoot<GCWeakRef>> hiding = std::move(hiding_);
  const bool user = triggerType_ == 1;
  triggerType_ = 0;
  void* f = hiding ? hiding->get()->get() : nullptr;
  // Content before version 16 hears the keyboard go only when its field
  // still had the focus as the keyboard began to hide (not after Tab or
  // script moved the focus away).
  const bool report = hideFocused_ || hideVersion_ == 0 || hideVersion_ >= 16;
  hideFocused_ = false;
  if (f != nullptr && report && !(isOrientationChanged_ && systemMajorVersion() >= 8)) {
    hidingOps_->nativeSoftKeyboardEvent(f, SoftKeyboardChange::kHidden, SRECT{0, 0, 0, 0}, user);
    isOrientationChanged_ = false;
  }
  // The stage goes back down whichever content it is: left up, it would
  // stay moved over a keyboard that is no longer there.
  if (hiding && StageViewPan::shared().panningEnabled() && hidingPanningEnabled_) scrollEditTextIntoView();
  if (hiding) keyboardHideOnOrientationChange_ = isOrientationChanged_ = uikit::UIKeyboard::interfaceRotating();
}

uikit::UITextControl* TextEditController::activeControl() {
  if (field_ && !field_->isHidden()) return field_.get();
  if (view_ && !view_->isHidden()) return view_.get();
  return nullptr;
}

void TextEditController::selectFromField(uikit::UITextControl* c) {
  void* f = liveField();
  if (f == nullptr) return;
  int64_t start = 0, end = 0;
  ops_->nativeSelection(f, &start, &end);
  const int64_t length = int64_t(c->text().size());
  const int64_t lo = std::clamp<int64_t>(std::min(start, end), 0, length);
  const int64_t hi = std::clamp<int64_t>(std::max(start, end), 0, length);
  c->setSelectedRange({lo, hi - lo});
}

void TextEditController::startEditingSession(bool multiline) {
  editSessionEnded_ = false;
  (multiline ? static_cast<uikit::UITextControl*>(view_.get()) : field_.get())->setHidden(false);
  // The stand-in composites no views over the stage, so the control does
  // not cover the field: the field goes on drawing its text (the control's
  // after every edit) and its caret rather than hiding them for the session.
}

void TextEditController::endEditingSession(bool multiline) {
  editSessionEnded_ = true;
  // The field takes over the lines the text view was scrolled to.
  void* f = liveField();  // on the stack while script runs: the collector sees it
  if (multiline && f != nullptr && view_) {
    // The line height the view was scrolled by (its whole part would move
    // a field far down by a line or more each session).
    const double lh = view_->font().lineHeight();
    if (lh >= 1) {
      int32_t first = 0, last = 0;
      ops_->nativeScroll(f, &first, &last);
      const double line = std::round((view_->contentOffset().y - 7) / lh);
      ops_->nativeSetScroll(f, int32_t(std::clamp(line, 0.0, double(std::max(last, 0)))));
    }
  }
  (multiline ? static_cast<uikit::UITextControl*>(view_.get()) : field_.get())->setHidden(true);
  ops_ = nullptr;
  alive_.reset();
}

bool TextEditController::shouldChange(uikit::UITextControl* c, uikit::NSRange range,
                                      const std::u16string& replacement) {
  void* f = liveField();
  if (f == nullptr || editSessionEnded_ || environmentPreventsChange()) return false;
  if (!ops_->nativeFocused(f)) {
    // The focus moved on (by script or Tab): the session is over.
    editSessionEnded_ = true;
    c->resignFirstResponder();
    return false;
  }
  // Unsigned lengths: a paste far beyond any limit cannot wrap the sum.
  if (maxChars_ > 0 && uint64_t(c->text().size()) + replacement.size() - uint64_t(range.length) > uint64_t(maxChars_))
    return false;
  return ops_->nativeAccepts(f, replacement);
}

void TextEditController::writeBack(uikit::UITextControl* c) {
  void* f = liveField();
  if (f == nullptr || editSessionEnded_ || environmentPreventsChange()) return;
  const uikit::NSRange sel = c->selectedRange();
  ops_->nativeReplaceText(f, c->text(), sel.location, sel.location + sel.length);
  // The field now has the control's selection.
  if (ops_ != nullptr && liveField() == f) ops_->nativeSelection(f, &fieldSelStart_, &fieldSelEnd_);
}

void TextEditController::textViewDidChange(uikit::UITextView* v) {
  scrollViewDidScroll(v);
  writeBack(v);
}

void TextEditController::textViewDidChangeSelection(uikit::UITextView* v) {
  const uikit::NSRange sel = v->selectedRange();
  const int64_t start = sel.location, end = sel.location + sel.length;
  if (start == fieldSelStart_ && end == fieldSelEnd_) return;
  fieldSelStart_ = start;
  fieldSelEnd_ = end;
  void* f = liveField();  // on the stack while script runs: the collector sees it
  if (f == nullptr || editSessionEnded_) return;
  int64_t fieldStart = 0, fieldEnd = 0;
  ops_->nativeSelection(f, &fieldStart, &fieldEnd);
  if (fieldStart != start || fieldEnd != end) ops_->nativeSetSelection(f, start, end);
}

void TextEditController::scrollViewDidScroll(uikit::UITextView* v) {
  const uikit::CGPoint at = v->contentOffset();
  if (at.x != textViewLeftMargin_) v->setContentOffset({textViewLeftMargin_, at.y});
}

bool TextEditController::textFieldShouldReturn(uikit::UITextField* f) {
  writeBack(f);
  NativeEditField* ops = ops_;
  void* field = liveField();  // on the stack: the collector sees it
  // Ending the session first lets the field draw its text again.
  triggerType_ = 1;
  f->resignFirstResponder();
  if (field != nullptr) ops->nativeReturn(field);
  return true;
}

}  // namespace tq::ios
