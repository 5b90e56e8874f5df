#pragma once
// Text controls: UITextField (one line) and UITextView (several), their
// delegates, the first responder and the keyboard's notifications.
//
// There is no on-screen keyboard: becoming first responder "shows" one of
// `UIKeyboard::height()` points (the device profile's) along the bottom of
// the window, posting UIKeyboardWillShowNotification and
// UIKeyboardDidShowNotification with the frame under
// "UIKeyboardFrameEndUserInfoKey" as "{{x, y}, {w, h}}" in window points;
// resigning posts the two hide notifications. What a user types arrives
// through `typeText` (committed text), `setMarkedText` (an input method's
// composition) and `deleteBackward`, each asking the delegate first, as the
// system keyboard does. A text field posts UITextFieldTextDidChangeNotification
// after every change the user makes (never for text set by code).
//
// Controls are not composited: `renderInContext` draws one into a bitmap
// context (background, border, text shaped by HarfBuzz and drawn by cairo
// over FreeType, bullets for secure entry; the marked text underlined).

#include <vector>
#include <optional>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "standin/uikit/application.h"
#include "standin/uikit/misc.h"
#include "standin/uikit/view.h"

typedef struct _cairo cairo_t;

namespace tq::standin::coregraphics {
class CGContext;
}

namespace tq::standin::uikit {

// A face by family (empty: the system font) and point size, with the
// style the face name carries.
struct UIFont {
  std::string name;  // "" is the system font
  CGFloat pointSize = 12;
  bool bold = false;
  bool italic = false;
  static UIFont systemFontOfSize(CGFloat size) { return {"", size}; }
  // The system font's face name, as the system reports it.
  static std::string systemFontName() { return ".SFUIText"; }
  // The installed face by PostScript name, or the family by name (with the
  // style flags left to the caller); nullopt when nothing installed has the
  // name. The generic families ("sans-serif", "serif", "monospace") exist;
  // a full name or a face description ("serif:weight=bold",
  // "sans-serif:lang=ja") is a font when the platform's font lookup
  // (coregraphics' CGFontCreateWithFontName) finds one.
  static std::optional<UIFont> fontWithName(const std::string& name, CGFloat size);
  // The PostScript names of the family's installed faces, sorted.
  static std::vector<std::string> fontNamesForFamilyName(const std::string& family);
  // Ascender minus descender of the face at this size (1.2 x the size when
  // the face cannot be opened).
  CGFloat lineHeight() const;
  // The face's ascender (above the baseline, positive) and descender
  // (below it, negative) at this size; 0.8 and -0.2 x the size when the
  // face cannot be opened. One face lookup for both.
  struct VerticalMetrics {
    CGFloat ascender = 0;
    CGFloat descender = 0;
  };
  VerticalMetrics verticalMetrics() const;
};

struct NSRange {
  int64_t location = 0;
  int64_t length = 0;
};
inline constexpr int64_t NSNotFound = INT64_MAX;

namespace keyboard {
inline constexpr const char* kWillShow = "UIKeyboardWillShowNotification";
inline constexpr const char* kDidShow = "UIKeyboardDidShowNotification";
inline constexpr const char* kWillHide = "UIKeyboardWillHideNotification";
inline constexpr const char* kDidHide = "UIKeyboardDidHideNotification";
inline constexpr const char* kFrameEndKey = "UIKeyboardFrameEndUserInfoKey";
}  // namespace keyboard
inline constexpr const char* UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";

// UTF-16 of UTF-8 text (bad sequences become U+FFFD): how typed text
// reaches the controls.
std::u16string utf16FromUtf8(std::string_view text);

// Parses "{{x, y}, {w, h}}"; false when the text is no rectangle.
bool CGRectFromString(const std::string& text, CGRect* out);
std::string NSStringFromCGRect(CGRect r);

class UITextControl;

// The system's keyboard: its height (points) and who has it.
class UIKeyboard {
 public:
  static CGFloat height();
  static void setHeight(CGFloat points);
  static UITextControl* firstResponder();
  // Told whenever a control becomes or stops being first responder (the
  // window run starts and stops the window's text input with it). One
  // observer; null removes it.
  static void setObserver(std::function<void(UITextControl* responder)> observer);
  // The system's part of an interface turn: while a control has the
  // keyboard, the keyboard goes as the turn starts (will-hide, did-hide)
  // and comes back once it has ended (will-show, did-show, the new frame);
  // the control stays first responder throughout. Whether a turn is under
  // way (from its start to its end) is the interface's reorienting state.
  static void interfaceWillRotate();
  static void interfaceDidRotate();
  static bool interfaceRotating();
};

enum class UITextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };

// The shared half of the two controls (the text input protocol).
class UITextControl : public UIView {
 public:
  ~UITextControl() override;
  bool canBecomeFirstResponder() const override { return true; }
  bool isFirstResponder() const;
  // False when the delegate refuses, the control is hidden or not in a
  // window.
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool endEditing(bool force) { return resignFirstResponder(); }
  // Gives the keyboard up without a delegate call or a notification: for
  // a control whose owner is being destroyed (possibly by the collector,
  // where no other control's listener may run).
  void abandonKeyboard();

  const std::u16string& text() const { return text_; }
  virtual void setText(std::u16string text);  // no delegate call, no notification
  NSRange selectedRange() const { return selected_; }
  void setSelectedRange(NSRange range);
  void selectAll();
  // The marked (composed, not yet committed) text and its caret.
  const std::u16string& markedText() const { return marked_; }

  // User input. Each asks the delegate (shouldChange), then edits the text
  // at the selection and reports the change. Answers whether it edited.
  bool typeText(const std::u16string& text);
  bool deleteBackward();
  // The user moves the caret or selection (UTF-16 units, limited to the
  // text); the delegate hears of it when the range changed.
  void userSelect(NSRange range);
  void setMarkedText(const std::u16string& text, int caret);
  bool unmarkText();  // commits the marked text as typed text

  UIFont font() const { return font_; }
  void setFont(UIFont font) { font_ = std::move(font); }
  UIColor textColor() const { return textColor_; }
  void setTextColor(UIColor c) { textColor_ = c; }
  UIColor backgroundColor() const { return background_; }
  void setBackgroundColor(UIColor c) { background_ = c; }
  CGFloat borderWidth() const { return borderWidth_; }
  void setBorderWidth(CGFloat w) { borderWidth_ = w; }
  UIColor borderColor() const { return borderColor_; }
  void setBorderColor(UIColor c) { borderColor_ = c; }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s) { secure_ = s; }
  int keyboardType() const { return keyboardType_; }
  void setKeyboardType(int t) { keyboardType_ = t; }
  int returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(int t) { returnKeyType_ = t; }
  int autocapitalizationType() const { return autocap_; }
  void setAutocapitalizationType(int t) { autocap_ = t; }
  int autocorrectionType() const { return autocorrect_; }
  void setAutocorrectionType(int t) { autocorrect_ = t; }
  int textAlignment() const { return alignment_; }  // 0 left, 1 center, 2 right
  void setTextAlignment(int a) { alignment_ = a; }
  const std::string& textContentType() const { return contentType_; }
  void setTextContentType(std::string t) { contentType_ = std::move(t); }
  virtual bool multiline() const = 0;

  // Draws the control at its bounds' origin into the context.
  void renderInContext(coregraphics::CGContext* context);

 protected:
  UITextControl() = default;
  virtual bool askShouldBeginEditing() = 0;
  virtual void tellDidBeginEditing() = 0;
  virtual void tellDidEndEditing() = 0;
  virtual bool askShouldChange(NSRange range, const std::u16string& replacement) = 0;
  virtual void tellDidChange() = 0;
  virtual void tellDidChangeSelection() {}
  // The control's vertical text offset in its bounds (a field centres or
  // tops its line, a view scrolls).
  virtual CGFloat textTop() const { return 0; }
  void drawText(cairo_t* cr, CGFloat left, CGFloat top, CGFloat width);

  std::u16string text_;
  std::u16string marked_;
  NSRange selected_;
  UIFont font_;
  UIColor textColor_ = UIColor::blackColor();
  UIColor background_ = UIColor::clearColor();
  UIColor borderColor_ = UIColor::blackColor();
  CGFloat borderWidth_ = 0;
  bool secure_ = false;
  int keyboardType_ = 0, returnKeyType_ = 0, autocap_ = 2, autocorrect_ = 0, alignment_ = 0;
  std::string contentType_;

 private:
  bool replaceSelection(const std::u16string& text);
};

class UITextField;
class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField*) { return true; }
  virtual void textFieldDidBeginEditing(UITextField*) {}
  virtual void textFieldDidEndEditing(UITextField*) {}
  virtual bool textFieldShouldChangeCharacters(UITextField*, NSRange, const std::u16string&) { return true; }
  virtual bool textFieldShouldReturn(UITextField*) { return true; }
  virtual bool textFieldShouldClear(UITextField*) { return true; }
};

class UITextField : public UITextControl {
 public:
  static Ref<UITextField> make(CGRect frame = {});
  bool multiline() const override { return false; }
  UITextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(UITextFieldDelegate* d) { delegate_ = d; }
  UITextFieldViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(UITextFieldViewMode m) { clearMode_ = m; }
  int contentVerticalAlignment() const { return verticalAlignment_; }  // 0 centre, 1 top
  void setContentVerticalAlignment(int a) { verticalAlignment_ = a; }
  // Whether the clear button shows now (by mode, editing and text).
  bool clearButtonVisible() const;
  virtual CGRect clearButtonRectForBounds(CGRect bounds);
  // The return key: asks the delegate (textFieldShouldReturn).
  bool pressReturn();
  // The clear button tapped: asks the delegate, then empties the text.
  bool pressClear();

 protected:
  bool askShouldBeginEditing() override;
  void tellDidBeginEditing() override;
  void tellDidEndEditing() override;
  bool askShouldChange(NSRange range, const std::u16string& replacement) override;
  void tellDidChange() override;
  CGFloat textTop() const override;

 private:
  UITextFieldDelegate* delegate_ = nullptr;
  UITextFieldViewMode clearMode_ = UITextFieldViewMode::Never;
  int verticalAlignment_ = 0;
};

class UITextView;
class UITextViewDelegate {
 public:
  virtual ~UITextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(UITextView*) { return true; }
  virtual void textViewDidBeginEditing(UITextView*) {}
  virtual void textViewDidEndEditing(UITextView*) {}
  virtual bool textViewShouldChangeText(UITextView*, NSRange, const std::u16string&) { return true; }
  virtual void textViewDidChange(UITextView*) {}
  virtual void textViewDidChangeSelection(UITextView*) {}
  // The text view's content offset moved (the user scrolled it).
  virtual void scrollViewDidScroll(UITextView*) {}
};

struct UIEdgeInsets {
  CGFloat top = 0, left = 0, bottom = 0, right = 0;
};

class UITextView : public UITextControl {
 public:
  static Ref<UITextView> make(CGRect frame = {});
  bool multiline() const override { return true; }
  UITextViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UITextViewDelegate* d) { delegate_ = d; }
  bool isEditable() const { return editable_; }
  void setEditable(bool e) { editable_ = e; }
  virtual UIEdgeInsets contentInset() const { return inset_; }
  void setContentInset(UIEdgeInsets i) { inset_ = i; }
  CGPoint contentOffset() const { return offset_; }
  void setContentOffset(CGPoint p) { offset_ = p; }
  // The user scrolls the view: the offset moves and the delegate hears of
  // it.
  void userScroll(CGPoint p);
  // Select-from-menu: with a selection of nothing, selects the word at
  // the caret (here: keeps the selection).
  void select() {}

 protected:
  bool askShouldBeginEditing() override;
  void tellDidBeginEditing() override;
  void tellDidEndEditing() override;
  bool askShouldChange(NSRange range, const std::u16string& replacement) override;
  void tellDidChange() override;
  void tellDidChangeSelection() override;

 private:
  UITextViewDelegate* delegate_ = nullptr;
  UIEdgeInsets inset_;
  CGPoint offset_{0, 0};
  bool editable_ = true;
};

}  // namespace tq::standin::uikit
