// The platform's half of a stage text: a native text input floating above
// the stage at a view port, owned by the script object, reporting back
// through StageTextListener. The script natives reach the platform only
// through the factory installed here (the platform layer installs its
// own at start-up; without one a stage text cannot be made).
//
// Strings are UTF-16; a null restrict, font family, locale or content
// type is std::nullopt. Rectangles are SRECTs in stage pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "geometry/geometry.h"

namespace tq {

class DeviceFontCache;

class StageTextListener {
 public:
  virtual ~StageTextListener() = default;
  virtual void focusChanged(bool in) = 0;
  virtual void textChanged() = 0;
  // Answers whether a listener prevented the keyboard.
  virtual bool softKeyboardActivating() = 0;
  virtual void softKeyboardActivate(const SRECT& keyboard) = 0;
  // "userTriggered" or "contentTriggered".
  virtual void softKeyboardDeactivate(const char* trigger) = 0;
  // A key the control handled itself (the return key): answers whether the
  // default was prevented.
  virtual bool keyEvent(int32_t charCode, int32_t keyCode, bool down) = 0;
  virtual void viewPortApplied() = 0;
};

// Where the stage is shown, for placing the control: the stage-pixel to
// device-pixel matrix, the stage's vertical view scale, and the platform's
// view of the stage (opaque here; null: the platform's own offscreen host).
struct StageTextPlacement {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  double viewScaleY = 1;
  void* stageView = nullptr;
};

// The placement of a stage shown through `raster`, the stage's view matrix
// in pixels (twips to device pixels): its scale and rotation terms times 20
// map stage pixels. In full screen with a source rectangle (stage pixels)
// the matrix maps that rectangle onto `screen` (device pixels) instead. The
// vertical view scale is the matrix's own, whichever applies.
StageTextPlacement stageTextPlacement(const MATRIX& raster, bool fullScreen, const SRECT* fullScreenSource,
                                      const SRECT& screen);

using OptionalText = std::optional<std::u16string>;

class PlatformStageText {
 public:
  virtual ~PlatformStageText() = default;
  virtual void setDisableInteraction(bool on) = 0;
  // Premultiplied BGRA pixels (little-endian ARGB32) of w x h at stride.
  virtual bool drawViewPortToBitmap(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) = 0;
  virtual void setText(const std::u16string& text) = 0;
  virtual std::u16string text() = 0;
  virtual void setClearButtonMode(const std::u16string& mode) = 0;
  virtual void setFontFamily(OptionalText family) = 0;
  virtual OptionalText fontFamily() = 0;
  virtual void setFontSize(int32_t size) = 0;
  virtual int32_t fontSize() = 0;
  virtual void setColor(uint32_t argb) = 0;
  virtual uint32_t color() = 0;
  virtual void setBold(bool on) = 0;
  virtual bool bold() = 0;
  virtual void setItalic(bool on) = 0;
  virtual bool italic() = 0;
  virtual void setDisplayAsPassword(bool on) = 0;
  virtual bool displayAsPassword() = 0;
  virtual void setBackground(bool on) = 0;
  virtual bool background() = 0;
  virtual void setBackgroundColor(uint32_t argb) = 0;
  virtual uint32_t backgroundColor() = 0;
  virtual void setBorder(bool on) = 0;
  virtual bool border() = 0;
  virtual void setBorderColor(uint32_t argb) = 0;
  virtual uint32_t borderColor() = 0;
  virtual void setMaxChars(int32_t n) = 0;
  virtual int32_t maxChars() = 0;
  virtual void setRestrict(OptionalText restrict) = 0;
  virtual OptionalText restrict() = 0;
  virtual void setReturnKeyLabel(int32_t index) = 0;
  virtual int32_t returnKeyLabel() = 0;
  virtual void setTextAlign(int32_t index) = 0;
  virtual int32_t textAlign() = 0;
  virtual void setSoftKeyboardType(int32_t index) = 0;
  virtual int32_t softKeyboardType() = 0;
  virtual void setAutoCapitalize(int32_t index) = 0;
  virtual int32_t autoCapitalize() = 0;
  virtual void setLocale(OptionalText locale) = 0;
  virtual OptionalText locale() = 0;
  virtual void setContentType(OptionalText type) = 0;
  virtual OptionalText contentType() = 0;
  virtual void setMouseFocusPrevented(bool on) = 0;
  virtual bool mouseFocusPrevented() = 0;
  virtual void setStage(const StageTextPlacement& stage) = 0;
  // Detaches the control; answers whether the stage's soft keyboard
  // rectangle must be emptied (the keyboard was up for this control).
  virtual bool clearStage() = 0;
  virtual bool editable() = 0;
  virtual void setEditable(bool on) = 0;
  virtual bool autoCorrect() = 0;
  virtual void setAutoCorrect(bool on) = 0;
  virtual bool visible() = 0;
  virtual void setVisible(bool on) = 0;
  // placement null: stored only (off stage).
  virtual void updateViewPort(const StageTextPlacement* stage, const SRECT& rect) = 0;
  virtual void assignFocus() = 0;
  virtual void endEditing() = 0;
  virtual void selectRange(int32_t anchor, int32_t active) = 0;
  virtual int32_t selectionAnchorIndex() = 0;
  virtual int32_t selectionActiveIndex() = 0;
  virtual void removeClip() = 0;
  virtual void clipToRect(const SRECT& rect) = 0;
};

// What the platform may ask of the content that made the stage text.
struct StageTextEnvironment {
  int32_t movieVersion = 0;  // 0: no script code runs (every switch on)
  bool multiline = false;
  // The platform player's font cache (null: fonts are made on every ask).
  // It outlives the player's stage texts.
  DeviceFontCache* fonts = nullptr;
};

using PlatformStageTextFactory = std::unique_ptr<PlatformStageText> (*)(StageTextListener* listener,
                                                                        const StageTextEnvironment& env);
// Process-wide; installed once at start-up before players run.
void installPlatformStageTextFactory(PlatformStageTextFactory factory);
// Null when no platform is installed.
std::unique_ptr<PlatformStageText> createPlatformStageText(StageTextListener* listener,
                                                           const StageTextEnvironment& env);

}  // namespace tq
