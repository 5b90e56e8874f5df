// The native halves of CameraRoll, CameraRollBrowseOptions and
// MediaPromise. The camera roll class owns the platform's media manager;
// each request makes one platform operation, owned by the instance that
// asked, which holds itself alive (a root) until every operation of its
// own has reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/glint/geom/Rectangle.h"
#include "api/library/events/Events.native.h"
#include "gc/collector/gc_object.h"
#include "ios/media/media_manager.h"
#include "ios/media/platform_camera_ui.h"
#include "vm/core/model/class_closure.h"

namespace api::glint_display {
struct BitmapData;
}
namespace api::glint_media {
struct CameraRollBrowseOptions;
}

namespace api::natives {

class CameraRollObject final : public EventDispatcherObject, public tq::ios::MediaOperationClient {
 public:
  CameraRollObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~CameraRollObject() override;

  void _init();
  void requestPermission();
  void addBitmapData(api::glint_display::BitmapData bitmapData);
  void browseForImage(api::glint_media::CameraRollBrowseOptions value);

  void onSaveResult(int32_t code) override;
  void onBrowseResult(int32_t code, bool selected, const std::string& uri, const std::string& mediaType,
                      const std::string& relativePath) override;
  void onPermissionResult(int32_t status) override;
  void onOperationClosed(tq::ios::MediaManagerOperation* operation) override;

 private:
  tq::ios::MediaManagerOperation* newOperation();
  void dispatchError(int32_t code);
  void dispatchPlain(const char* type);

  std::vector<std::unique_ptr<tq::ios::MediaManagerOperation>> operations_;
  struct SelfHold {
    SelfHold(tq::Collector* c, CameraRollObject* o) : self(c, o) {}
    tq::GCRootRC<CameraRollObject> self;
  };
  std::unique_ptr<SelfHold> selfHold_;
};

class CameraRollClass final : public tq::ClassClosure {
 public:
  CameraRollClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_supportsAddBitmapData();
  bool get_supportsBrowseForImage();
  tq::String* get_permissionStatus();
  // Made on first use; null in a worker.
  tq::ios::MediaManager* manager();

 private:
  std::unique_ptr<tq::ios::MediaManager> manager_;
};

class CameraRollBrowseOptionsObject final : public tq::ScriptObject {
 public:
  CameraRollBrowseOptionsObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ScriptObject(table, delegate) {}
  void _init();
  double get_width() { return options_.width; }
  void set_width(double value);
  double get_height() { return options_.height; }
  void set_height(double value);
  api::glint_geom::Rectangle get_origin();
  void set_origin(api::glint_geom::Rectangle value);
  const tq::ios::BrowseOptions& options() const { return options_; }

 private:
  // The origin all zero until set (a zero rectangle, not none).
  tq::ios::BrowseOptions options_{tq::SRECT{0, 0, 0, 0}, 0, 0};
};

class CameraRollBrowseOptionsClass final : public tq::ClassClosure {
 public:
  CameraRollBrowseOptionsClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate) {}
};

class MediaPromiseObject final : public EventDispatcherObject {
 public:
  MediaPromiseObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_relativePath() { return relativePath_.get(); }
  tq::String* get_mediaType() { return mediaType_.get(); }
  tq::String* getURI() { return uri_.get(); }
  tq::pc::Value getMediaStreamObject();

  // The player's setters, when it dispatches a media event.
  void setFile(tq::String* uri, tq::String* mediaType, tq::String* relativePath);
  void setStream(tq::ScriptObject* stream, tq::String* mediaType);

 private:
  tq::GCMemberRC<tq::String> relativePath_;
  tq::GCMemberRC<tq::String> mediaType_;
  tq::GCMemberRC<tq::String> uri_;
  tq::GCMemberRC<tq::ScriptObject> mediaStream_;
};

class MediaPromiseClass final : public tq::ClassClosure {
 public:
  MediaPromiseClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// The camera interface: the platform object it owns, and a root on
// itself while the picker shows.
class CameraUIObject final : public EventDispatcherObject, public tq::ios::CameraUiClient {
 public:
  CameraUIObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~CameraUIObject() override;

  void _init();
  void requestPermission();
  void internalLaunch(tq::String* mediaType);

  void onCameraPermission(int32_t status) override;
  void onCameraError(int32_t code) override;
  void onCameraCancel() override;
  void onCameraFile(const std::string& uri, const std::string& mediaType, const std::string& relativePath) override;
  void holdScriptObject(bool hold) override;

 private:
  std::unique_ptr<tq::ios::PlatformCameraUI> platform_;
  struct SelfHold {
    SelfHold(tq::Collector* c, CameraUIObject* o) : self(c, o) {}
    tq::GCRootRC<CameraUIObject> self;
  };
  std::unique_ptr<SelfHold> selfHold_;
};

class CameraUIClass final : public tq::ClassClosure {
 public:
  CameraUIClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
  tq::String* get_permissionStatus();
};

}  // namespace api::natives
