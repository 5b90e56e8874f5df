// StageWebView's native half: it owns the platform web view the host
// services make (player/core/player/stage_web_view.h), puts its
// StageWebViewImpl sprite on the stage the view shows on, and turns the
// platform's reports into script events (it is the view's listener).
// After `_dispose` every native but `isSupported` refuses (2004) and no
// event is sent; the platform view goes at the player's next timer pass.
#pragma once

#include <cstdint>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "player/core/player/stage_web_view.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class PlayerTimer;
}  // namespace tq

namespace api::natives {

class StageWebViewObject final : public EventDispatcherObject, public tq::StageWebViewListener {
 public:
  StageWebViewObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~StageWebViewObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void init(builtin::Array args);
  void loadURL(tq::String* url);
  void loadString(tq::String* text, tq::String* mimeType);
  void stop();
  void reload();
  void historyBack();
  void historyForward();
  tq::String* get_location();
  tq::String* get_title();
  bool get_isHistoryBackEnabled();
  bool get_isHistoryForwardEnabled();
  api::glint_geom::Rectangle get_viewPort();
  void set_viewPort(api::glint_geom::Rectangle rect);
  api::glint_display::Stage get_stage();
  void set__stage(api::glint_display::Stage value);
  void _dispose();
  void assignFocus(tq::String* direction);
  void drawViewPortToBitmapData(api::glint_display::BitmapData bitmap);
  void drawViewPortAsync(tq::pc::Value target);
  bool get_mediaPlaybackRequiresUserAction();
  void set_mediaPlaybackRequiresUserAction(bool value);
  void postMessage(tq::String* text);
  api::glint_media::StageWebViewImpl get__impl();
  void _nativeFocusOut();

  // StageWebViewListener
  bool locationChanging(const std::string& url) override;
  void locationChange() override;
  void error(const std::string& text, int32_t errorId) override;
  void complete() override;
  void focusIn(int32_t direction) override;
  void focusOut(int32_t direction) override;
  void webMessage(const std::string& text) override;
  bool stageGeometry(tq::WebViewStageGeometry* geometry) override;

  // The deferred disposal (the timer's work).
  void finishDispose();
  tq::PlatformWebView* platformView() const { return platformView_; }
  bool disposed() const { return disposed_; }

 private:
  tq::PlatformWebView* usable();
  void checkDrawSize(tq::PlatformWebView* view, int32_t width, int32_t height);
  bool drawInto(tq::PlatformWebView* view, tq::ScriptObject* bitmapData);
  void leaveStage();
  void dispatchPlain(const char* type);
  void dispatchFocus(const char* type, int32_t direction);

  tq::PlatformWebView* platformView_ = nullptr;  // owned (its dispose)
  tq::GCMemberRC<tq::ScriptObject> impl_;
  tq::GCMember<tq::PlayerTimer> disposeTimer_;
  bool disposed_ = false;
};

class StageWebViewClass : public tq::ClassClosure {
 public:
  StageWebViewClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
};

}  // namespace api::natives
