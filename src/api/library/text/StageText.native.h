// The native classes of StageText.decl.
//
// StageTextObject: the stage text's event dispatcher, its listener for the
// platform half (surface/window/platform_stage_text.h, made by the
// platform's factory at `init` and destroyed by `dispose`), the hidden
// sprite (StageTextImplObject) it puts on its stage, its view port and its
// multiline flag. The platform's reports arrive inside the player (the
// callers of the platform's input enter it) and leave as script events.
#pragma once

#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "api/library/display/display_natives.h"
#include "surface/window/platform_stage_text.h"

namespace api::natives {

class StageTextObject;

class StageTextInitOptionsObject : public tq::ScriptObject {
 public:
  StageTextInitOptionsObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool get_multiline() { return multiline_; }
  void set_multiline(bool value) { multiline_ = value; }

 private:
  bool multiline_ = false;
};

class StageTextInitOptionsClass : public tq::ClassClosure {
 public:
  StageTextInitOptionsClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class StageTextImplObject : public DisplayObjectObject {
 public:
  StageTextImplObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : DisplayObjectObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  StageTextObject* stageText() const { return text_.get(); }
  void setStageText(StageTextObject* text);

  void onNativeFocusOut();
  void onNativeSoftKeyboardActivate();
  bool onNativeSoftKeyboardActivating();
  void onNativeSoftKeyboardDeactivate(tq::String* triggerType);
  void onNativeDisplayStateChangeForStage();
  // The stage's view changed: the linked stage text re-places its control.
  void viewChanged();

 private:
  tq::GCMemberRC<StageTextObject> text_;
};

// The stage root's view-change listener (stage/render/stage_root.h): a
// stage text's hidden sprite, a child of the stage, re-places its control.
void stageTextFollowsView(tq::CoreDisplayObject* child);

class StageTextObject : public EventDispatcherObject, public tq::StageTextListener {
 public:
  StageTextObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~StageTextObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void init(api::glint_text::StageTextInitOptions initOptions);
  void dispose();
  bool get_editable();
  void set_editable(bool value);
  tq::String* get_text();
  void set_text(tq::String* value);
  void set_clearButtonMode(tq::String* value);
  tq::String* get_fontFamily();
  void set_fontFamily(tq::String* value);
  int32_t get_fontSize();
  void set_fontSize(int32_t value);
  uint32_t get_color();
  void set_color(uint32_t value);
  tq::String* get_fontWeight();
  void set_fontWeight(tq::String* value);
  tq::String* get_fontPosture();
  void set_fontPosture(tq::String* value);
  bool get_displayAsPassword();
  void set_displayAsPassword(bool value);
  int32_t get_maxChars();
  void set_maxChars(int32_t value);
  bool get_multiline() { return multiline_; }
  tq::String* get_restrict();
  void set_restrict(tq::String* value);
  tq::String* get_returnKeyLabel();
  void set_returnKeyLabel(tq::String* value);
  tq::String* get_textAlign();
  void set_textAlign(tq::String* value);
  tq::String* get_softKeyboardType();
  void set_softKeyboardType(tq::String* value);
  tq::String* get_autoCapitalize();
  void set_autoCapitalize(tq::String* value);
  bool get_autoCorrect();
  void set_autoCorrect(bool value);
  tq::String* get_locale();
  void set_locale(tq::String* value);
  void assignFocus();
  void selectRange(int32_t anchorIndex, int32_t activeIndex);
  int32_t get_selectionAnchorIndex();
  int32_t get_selectionActiveIndex();
  api::glint_display::Stage get_stage();
  void set_stage(api::glint_display::Stage value);
  api::glint_geom::Rectangle get_viewPort();
  void set_viewPort(api::glint_geom::Rectangle value);
  void drawViewPortToBitmapData(api::glint_display::BitmapData bitmap);
  bool get_visible();
  void set_visible(bool value);
  tq::String* get_contentType();
  void set_contentType(tq::String* value);

  // StageTextListener
  void focusChanged(bool in) override;
  void textChanged() override;
  bool softKeyboardActivating() override;
  void softKeyboardActivate(const tq::SRECT& keyboard) override;
  void softKeyboardDeactivate(const char* trigger) override;
  bool keyEvent(int32_t charCode, int32_t keyCode, bool down) override;
  void viewPortApplied() override;

  tq::PlatformStageText* platform() const { return platform_.get(); }
  StageTextImplObject* impl() const { return impl_.get(); }
  // Re-sends the view port (the stage's view changed).
  void viewChanged();

 private:
  tq::PlatformStageText* live();  // 3694 once disposed
  DisplayObjectObject* implStage();
  tq::StageTextPlacement placementOf(DisplayObjectObject* stage);
  tq::SRECT viewPortRect() const;
  tq::ScriptObject* dispatchSimple(uint32_t classNumber, const char* type, bool cancelable);

  std::unique_ptr<tq::PlatformStageText> platform_;
  tq::GCMemberRC<StageTextImplObject> impl_;
  static constexpr double kUnset = 134217727;
  double x_ = kUnset, y_ = kUnset, right_ = kUnset, bottom_ = kUnset;
  bool multiline_ = false;
};

class StageTextClass : public tq::ClassClosure {
 public:
  StageTextClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
