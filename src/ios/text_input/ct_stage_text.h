// The platform stage text: keeps a stage text's properties, resolves its
// font, maps the enumerated properties onto the control's values, places
// the control at the view port in points, draws it into bitmap pixels and
// turns the controller's reports into listener calls.
//
// The listener enters the player itself (the script side knows its
// player); a report arriving while the stage text is going is dropped by
// the controller's delegate reset.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ios/text_input/stage_text_controller.h"
#include "surface/window/platform_stage_text.h"
#include "standin/foundation/bundle.h"

namespace tq::ios {

class CTStageText final : public PlatformStageText, public StageTextControllerOwner {
 public:
  CTStageText(StageTextListener* listener, const StageTextEnvironment& env);
  ~CTStageText() override;

  static std::unique_ptr<PlatformStageText> create(StageTextListener* listener, const StageTextEnvironment& env);
  // Installs `create` as the process's stage text factory.
  static void install();

  void setDisableInteraction(bool on) override { cntlr_->setDisableInteraction(on); }
  bool drawViewPortToBitmap(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) override;
  void setText(const std::u16string& text) override { cntlr_->setText(text); }
  std::u16string text() override { return cntlr_->text(); }
  void setClearButtonMode(const std::u16string& mode) override { cntlr_->setClearButton(mode); }
  void setFontFamily(OptionalText family) override;
  OptionalText fontFamily() override { return fontFamily_; }
  void setFontSize(int32_t size) override;
  int32_t fontSize() override { return fontSize_; }
  void setColor(uint32_t argb) override;
  uint32_t color() override { return textColor_; }
  void setBold(bool on) override;
  bool bold() override { return flags_ & kBold; }
  void setItalic(bool on) override;
  bool italic() override { return flags_ & kItalic; }
  void setDisplayAsPassword(bool on) override { cntlr_->setDisplayAsPassword(on); }
  bool displayAsPassword() override { return cntlr_->displayAsPassword(); }
  void setBackground(bool on) override;
  bool background() override { return flags_ & kBackground; }
  void setBackgroundColor(uint32_t argb) override;
  uint32_t backgroundColor() override { return backgroundColor_; }
  void setBorder(bool on) override;
  bool border() override { return flags_ & kBorder; }
  void setBorderColor(uint32_t argb) override;
  uint32_t borderColor() override { return borderColor_; }
  void setMaxChars(int32_t n) override { maxChars_ = n; }
  int32_t maxChars() override { return maxChars_; }
  void setRestrict(OptionalText restrict) override;
  OptionalText restrict() override;
  void setReturnKeyLabel(int32_t index) override;
  int32_t returnKeyLabel() override { return returnKey_; }
  void setTextAlign(int32_t index) override;
  int32_t textAlign() override { return textAlign_; }
  void setSoftKeyboardType(int32_t index) override;
  int32_t softKeyboardType() override { return keyboardType_; }
  void setAutoCapitalize(int32_t index) override;
  int32_t autoCapitalize() override { return autoCapitalize_; }
  void setLocale(OptionalText locale) override { locale_ = std::move(locale); }
  OptionalText locale() override { return locale_; }
  void setContentType(OptionalText type) override;
  OptionalText contentType() override { return contentType_; }
  void setMouseFocusPrevented(bool on) override { mouseFocusPrevented_ = on; }
  bool mouseFocusPrevented() override { return mouseFocusPrevented_; }
  void setStage(const StageTextPlacement& stage) override;
  bool clearStage() override;
  bool editable() override { return cntlr_->editable(); }
  void setEditable(bool on) override { cntlr_->setEditable(on); }
  bool autoCorrect() override { return flags_ & kAutoCorrect; }
  void setAutoCorrect(bool on) override;
  bool visible() override { return flags_ & kVisible; }
  void setVisible(bool on) override;
  void updateViewPort(const StageTextPlacement* stage, const SRECT& rect) override;
  void assignFocus() override { cntlr_->beginEditing(); }
  void endEditing() override { cntlr_->endEditing(); }
  void selectRange(int32_t anchor, int32_t active) override { cntlr_->setSelectionFrom(anchor, active); }
  int32_t selectionAnchorIndex() override { return cntlr_->selectionStartIndex(); }
  int32_t selectionActiveIndex() override { return cntlr_->selectionEndIndex(); }
  void removeClip() override { cntlr_->removeClip(); }
  void clipToRect(const SRECT& rect) override;

  CTStageTextCntlr* controller() const { return cntlr_.get(); }
  // The application's fonts: each "UIAppFonts" entry of the bundle's
  // Info.plist, split at its first dot, keys the part before the dot by the
  // part after it; a font family equal to a key is replaced by its value.
  // The listed files (plain names in the bundle) are registered with the
  // font system. The first stage text reads the main bundle's.
  static std::map<std::string, std::string> readApplicationFonts(const standin::foundation::NSBundle& bundle);
  static void setApplicationFonts(std::map<std::string, std::string> table);
  // The face or family the control is asked for: after the table, the
  // system font's family for none, and a styled face of the family.
  const std::string& resolvedFamily() const { return resolvedFamily_; }
  double contentScale() const { return contentScale_; }
  // The stand-in's host view for stages the platform shows no view of
  // (headless runs): one offscreen window the size of the screen.
  static uikit::UIView* offscreenStageView();

  // StageTextControllerOwner
  void notifyFocus(bool in) override { listener_->focusChanged(in); }
  void notifyChange() override { listener_->textChanged(); }
  bool notifySoftKeyboardActivating() override { return listener_->softKeyboardActivating(); }
  void notifySoftKeyboardActivate(const SRECT& pixels) override { listener_->softKeyboardActivate(pixels); }
  void notifySoftKeyboardDeactivate(int trigger) override {
    listener_->softKeyboardDeactivate(trigger == 1 ? "userTriggered" : "contentTriggered");
  }
  bool notifyReturnKey() override;
  int32_t maxChars() const override { return maxChars_; }
  int32_t movieVersion() const override { return env_.movieVersion; }

 private:
  enum : uint8_t { kAutoCorrect = 0x04, kBorder = 0x08, kBackground = 0x10, kBold = 0x20, kItalic = 0x40, kVisible = 0x80 };
  void refreshFont();
  bool switchOn(int32_t version) const { return env_.movieVersion == 0 || env_.movieVersion >= version; }

  StageTextListener* listener_;
  StageTextEnvironment env_;
  std::unique_ptr<CTStageTextCntlr> cntlr_;
  std::u16string restrictText_;
  bool restrictSet_ = false;
  bool mouseFocusPrevented_ = false;
  SRECT viewPort_;
  uint8_t flags_ = 0;
  int32_t maxChars_ = 0, keyboardType_ = 0, autoCapitalize_ = 0, returnKey_ = 0, textAlign_ = 4, fontSize_ = 0;
  uint32_t backgroundColor_ = 0xFFFFFFFF, borderColor_ = 0xFF000000, textColor_ = 0xFF000000;
  OptionalText fontFamily_, locale_, contentType_;
  double contentScale_ = 1.0;
  std::string resolvedFamily_;
};

// ARGB to the control's colour.
uikit::UIColor colorFromArgb(uint32_t argb);
// The player's device font names ("_sans", "_serif", "_typewriter") as the
// generic families fontconfig knows; other names stay as they are.
std::string deviceFontAlias(const std::string& family);
// The device's system version, its major number.
int systemMajorVersion();

}  // namespace tq::ios
