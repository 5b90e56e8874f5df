// The native halves of the 3D classes: the stage's 3D layer, which asks
// for a device on the next frame and copies each presented frame under the
// display list; the context over its gpu3d Device3D; and the buffer,
// program and texture objects, each holding one reference to its device
// resource (released by dispose or when the collector finalises them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/events/Events.native.h"
// The GameInput classes are declared in Display3D.decl; their natives live
// with the rest of the controller code in ui/.
#include "api/library/ui/GameInput.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "gpu3d/device/device3d.h"
#include "shader3d/glsl/gl_context.h"
#include "player/core/runtime/telemetry_span.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class CameraControl;
struct StageUnderlay;
}

namespace api::natives {

// The stage window's size in pixels (display_natives.cpp).
int32_t stageExtent(tq::Toplevel* toplevel, bool width);

class StageLayer3DObject;
class Stage3DPlane;
class StageLayer3DWindowLayer;

class Context3DClass : public tq::ClassClosure {
 public:
  Context3DClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate) {}
  bool get_supportsVideoTexture() { return true; }
};

class Context3DObject : public EventDispatcherObject {
 public:
  Context3DObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  ~Context3DObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The layer hands over a device it made (and initialised) on the GL
  // context lent to it (kept here for as long as the device lives).
  void attachDevice(StageLayer3DObject* layer, std::shared_ptr<tq::glsl::GlContextHost> host,
                    std::unique_ptr<tq::gpu3d::Device3D> device);
  tq::gpu3d::Device3D* device() const { return device_.get(); }
  tq::glsl::GlContextHost* host() const { return host_.get(); }
  bool disposed() const { return disposed_; }
  bool configured() const { return configured_ && !disposed_; }
  // The back buffer's scale against its requested size (1, 1, 1 until a
  // best-resolution configuration changes it).
  const tq::gpu3d::BackBufferScale& backBufferScale() const { return scale_; }

  tq::String* get_driverInfo();
  tq::String* get_profile();
  bool get_enableErrorChecking() { return errorChecking_; }
  void set_enableErrorChecking(bool value) { errorChecking_ = value; }
  int32_t get_backBufferWidth();
  int32_t get_backBufferHeight();
  int32_t get_maxBackBufferWidth();
  int32_t get_maxBackBufferHeight();
  void set_maxBackBufferWidth(int32_t value);
  void set_maxBackBufferHeight(int32_t value);
  double get_totalGPUMemory();
  bool get_ignoreResourceLimits() { return ignoreLimits_; }
  void set_ignoreResourceLimits(bool value);
  void setProgramConstantsFromByteArray(tq::String* programType, int32_t firstRegister,
                                        int32_t numRegisters, tq::pc::ObjectHandle data,
                                        uint32_t byteArrayOffset);
  void configureBackBuffer(int32_t width, int32_t height, int32_t antiAlias,
                           bool enableDepthAndStencil, bool wantsBestResolution,
                           bool wantsBestResolutionOnBrowserZoom);
  void dispose(bool recreate);
  void clear(double red, double green, double blue, double alpha, double depth, uint32_t stencil,
             uint32_t mask);
  void drawTriangles(api::glint_display3D::IndexBuffer3D indexBuffer, int32_t firstIndex,
                     int32_t numTriangles);
  void drawTrianglesInstanced(api::glint_display3D::IndexBuffer3D indexBuffer, int32_t numInstances,
                              int32_t firstIndex, int32_t numTriangles);
  void present();
  void drawToBitmapData(api::glint_display::BitmapData destination,
                        api::glint_geom::Rectangle srcRect, api::glint_geom::Point destPoint);
  void setProgram(api::glint_display3D::Program3D program);
  void setVertexBufferAt(int32_t index, api::glint_display3D::VertexBuffer3D buffer,
                         int32_t bufferOffset, tq::String* format);
  void setProgramConstantsFromVector(tq::String* programType, int32_t firstRegister,
                                     tq::pc::ObjectHandle data, int32_t numRegisters);
  void setProgramConstantsFromFloatVector(tq::String* programType, int32_t firstRegister,
                                          tq::pc::ObjectHandle data, int32_t numRegisters);
  void setProgramConstantsFromMatrix(tq::String* programType, int32_t firstRegister,
                                     api::glint_geom::Matrix3D matrix, bool transposedMatrix);
  void setBlendFactors(tq::String* sourceFactor, tq::String* destinationFactor);
  void setColorMask(bool red, bool green, bool blue, bool alpha);
  void setDepthTest(bool depthMask, tq::String* passCompareMode);
  void setCulling(tq::String* triangleFaceToCull);
  void setFillMode(tq::String* fillMode);
  void setScissorRectangle(api::glint_geom::Rectangle rectangle);
  void setSamplerStateAt(int32_t sampler, tq::String* wrap, tq::String* filter,
                         tq::String* mipfilter);
  void setStencilActions(tq::String* triangleFace, tq::String* compareMode,
                         tq::String* actionOnBothPass, tq::String* actionOnDepthFail,
                         tq::String* actionOnDepthPassStencilFail);
  void setStencilReferenceValue(uint32_t referenceValue, uint32_t readMask, uint32_t writeMask);
  void setRenderToBackBuffer();
  api::glint_display3D::IndexBuffer3D createIndexBuffer(int32_t numIndices,
                                                        tq::String* bufferUsage);
  api::glint_display3D::VertexBuffer3D createVertexBuffer(int32_t numVertices,
                                                          int32_t data32PerVertex,
                                                          tq::String* bufferUsage);
  api::glint_display3D::VertexBuffer3D createVertexBufferForInstances(int32_t numVertices,
                                                                      int32_t data32PerVertex,
                                                                      int32_t instancesPerElement,
                                                                      tq::String* bufferUsage);
  api::glint_display3D::Program3D createProgram();
  api::glint_display3D_textures::Texture createTexture(int32_t width, int32_t height,
                                                       tq::String* format,
                                                       bool optimizeForRenderToTexture,
                                                       int32_t streamingLevels);
  api::glint_display3D_textures::CubeTexture createCubeTexture(int32_t size, tq::String* format,
                                                               bool optimizeForRenderToTexture,
                                                               int32_t streamingLevels);
  api::glint_display3D_textures::VideoTexture createVideoTexture();
  api::glint_display3D_textures::RectangleTexture createRectangleTexture(
      int32_t width, int32_t height, tq::String* format, bool optimizeForRenderToTexture);
  void setRenderToTextureInternal(api::glint_display3D_textures::TextureBase texture, int32_t kind,
                                  bool enableDepthAndStencil, int32_t antiAlias,
                                  int32_t surfaceSelector, int32_t colorOutputIndex);
  void setTextureInternal(int32_t sampler, api::glint_display3D_textures::Texture texture);
  void setCubeTextureInternal(int32_t sampler, api::glint_display3D_textures::CubeTexture texture);
  void setRectangleTextureInternal(int32_t sampler,
                                   api::glint_display3D_textures::RectangleTexture texture);
  void setVideoTextureInternal(int32_t sampler,
                               api::glint_display3D_textures::VideoTexture texture);

 private:
  // The device, or Error 3694 once disposed (null while none is attached).
  tq::gpu3d::Device3D* live();
  // Raises a device check's error.
  [[noreturn]] void raise(const tq::gpu3d::Error3D& error);
  void setTexture(int32_t sampler, tq::ScriptObject* texture);
  // The registers of a vector of constants set on the device (its length
  // / 4 when numRegisters is negative); what was set, with the program
  // type, for the call record (empty without a device).
  template <class VectorT>
  std::vector<float> setConstantsFrom(tq::String* programType, int32_t firstRegister,
                                      tq::pc::ObjectHandle data, int32_t numRegisters,
                                      int32_t* type);
  void draw(api::glint_display3D::IndexBuffer3D indexBuffer, int32_t firstIndex,
            int32_t numTriangles, int32_t numInstances, bool instanced);
  api::glint_display3D::VertexBuffer3D makeVertexBuffer(int32_t numVertices,
                                                        int32_t data32PerVertex,
                                                        int32_t instancesPerElement, int32_t usage);
  // The call record of a native under ".3d.as.Context3D." + method, while
  // the profiler takes the 3D category.
  bool recording();
  // The dispose records (disposedByGC true) of the resource objects the
  // collector destroyed since the last call.
  void writeCollectedDisposes(tq::gpu3d::Device3D& d);
  void record(const char* method, const tq::TelemetryRecordClass& type,
              std::initializer_list<tq::TelemetryRecordField> fields);

  std::shared_ptr<tq::glsl::GlContextHost> host_;  // outlives device_
  std::unique_ptr<tq::gpu3d::Device3D> device_;
  tq::GCMemberRC<tq::ScriptObject> layer_;
  bool disposed_ = false;
  bool errorChecking_ = false;
  bool configured_ = false;
  bool ignoreLimits_ = false;
  // The back buffer's scale against its requested size.
  tq::gpu3d::BackBufferScale scale_;
};

// IndexBuffer3D, VertexBuffer3D and Program3D: one device resource each.
class Buffer3DClass : public tq::ClassClosure {
 public:
  Buffer3DClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate) {}
};

class Buffer3DObject : public tq::ScriptObject {
 public:
  Buffer3DObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ScriptObject(table, delegate) {}
  ~Buffer3DObject() override;

  void uploadFromVector(tq::pc::ObjectHandle data, int32_t start, int32_t count);
  void uploadFromByteArray(tq::pc::ObjectHandle data, int32_t byteArrayOffset, int32_t start,
                           int32_t count);
  void upload(tq::pc::ObjectHandle vertexProgram, tq::pc::ObjectHandle fragmentProgram);
  // Sends the dispose record (disposedByGC false) and lets go.
  void dispose();

  tq::gpu3d::Ref<tq::gpu3d::Resource3D> resource;

 private:
  // The resource when it is still bound to a device; null after dispose
  // (the natives then return); Error 3694 when its context went away.
  tq::gpu3d::Resource3D* live();
};

// Texture, CubeTexture, RectangleTexture and VideoTexture.
class TextureBaseClass : public tq::ClassClosure {
 public:
  TextureBaseClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate) {}
};

// The pixels an asynchronous upload took at its call (native memory only):
// level 0 in BGRA, or none when the source bitmap had no valid pixels.
struct PendingTextureUpload {
  std::vector<uint32_t> pixels;  // a bitmap's BGRA words
  std::vector<uint8_t> raw;      // or a byte array's pixels in the texture's format
  uint32_t width = 0, height = 0;
  bool valid = false;
};

class TextureBaseObject : public EventDispatcherObject {
 public:
  TextureBaseObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  ~TextureBaseObject() override;

  // A pending asynchronous upload is dropped: its event reports 3677; a
  // video texture also lets go of its source.
  void dispose();
  void uploadFromBitmapData(api::glint_display::BitmapData source, uint32_t miplevel) {
    uploadBitmap(source, 0, miplevel);
  }
  void uploadFromByteArray(tq::pc::ObjectHandle data, uint32_t byteArrayOffset, uint32_t miplevel) {
    uploadBytes(data, byteArrayOffset, 0, miplevel);
  }
  void uploadFromBitmapDataAsync(api::glint_display::BitmapData source, uint32_t miplevel) {
    startAsyncBitmap(source, miplevel, false);
  }
  void uploadFromByteArrayAsync(tq::pc::ObjectHandle data, uint32_t byteArrayOffset,
                                uint32_t miplevel) {
    startAsyncBytes(data, byteArrayOffset, miplevel, false);
  }
  void uploadCompressedTextureFromByteArray(tq::pc::ObjectHandle data, uint32_t byteArrayOffset,
                                            bool async);
  // The next frame's completion of the asynchronous upload numbered
  // generation: the level goes to the device (unless an upload of the
  // texture already sent it) and "textureReady" or an "error" event
  // follows. A later asynchronous call supersedes it: only the last one
  // of a texture reports.
  void completeAsyncUpload(uint32_t generation);

  tq::gpu3d::Ref<tq::gpu3d::TextureResource3D> texture;

 protected:
  // The asynchronous uploads of level 0: the call checks its arguments,
  // takes a copy of the pixels and returns; the level is sent at the
  // next frame (or earlier, before any later upload of the texture, so
  // uploads keep their order) and the outcome is an event.
  void startAsyncBitmap(api::glint_display::BitmapData source, uint32_t miplevel,
                        bool rectangle);
  void startAsyncBytes(tq::pc::ObjectHandle data, uint32_t byteArrayOffset, uint32_t miplevel,
                       bool rectangle);
  // Sends a pending asynchronous upload now and records its outcome.
  void finishPendingUpload();
  // One level of one side, from a bitmap of the level's size or from BGRA
  // bytes (every uncompressed format is converted from BGRA).
  void uploadBitmap(api::glint_display::BitmapData source, uint32_t side, uint32_t miplevel);
  void uploadBytes(tq::pc::ObjectHandle data, uint32_t byteArrayOffset, uint32_t side,
                   uint32_t miplevel);

 private:
  tq::gpu3d::TextureResource3D* live();
  void checkLevel(tq::gpu3d::TextureResource3D& t, uint32_t side, uint32_t miplevel);
  void queueAsync(std::unique_ptr<PendingTextureUpload> upload, bool rectangle);

  virtual void detachSource() {}

  std::unique_ptr<PendingTextureUpload> pending_;
  // The outcome of the last asynchronous upload: 0 running, 1 done, 2
  // disposed while pending, 3 wrong size or format, 7 invalid bitmap, 8
  // the upload failed (no device); -1 none to report.
  int32_t asyncState_ = -1;
  uint32_t asyncGeneration_ = 0;
  bool asyncRectangle_ = false;
};

class CubeTextureObject : public TextureBaseObject {
 public:
  using TextureBaseObject::TextureBaseObject;
  void uploadFromBitmapData(api::glint_display::BitmapData source, uint32_t side,
                            uint32_t miplevel) {
    uploadBitmap(source, side, miplevel);
  }
  void uploadFromByteArray(tq::pc::ObjectHandle data, uint32_t byteArrayOffset, uint32_t side,
                           uint32_t miplevel) {
    uploadBytes(data, byteArrayOffset, side, miplevel);
  }
  void uploadCompressedTextureFromByteArray(tq::pc::ObjectHandle data, uint32_t byteArrayOffset,
                                            bool async) {
    TextureBaseObject::uploadCompressedTextureFromByteArray(data, byteArrayOffset, async);
  }
};

class RectangleTextureObject : public TextureBaseObject {
 public:
  using TextureBaseObject::TextureBaseObject;
  void uploadFromBitmapData(api::glint_display::BitmapData source) { uploadBitmap(source, 0, 0); }
  void uploadFromByteArray(tq::pc::ObjectHandle data, uint32_t byteArrayOffset) {
    uploadBytes(data, byteArrayOffset, 0, 0);
  }
  void uploadFromBitmapDataAsync(api::glint_display::BitmapData source) {
    startAsyncBitmap(source, 0, true);
  }
  void uploadFromByteArrayAsync(tq::pc::ObjectHandle data, uint32_t byteArrayOffset) {
    startAsyncBytes(data, byteArrayOffset, 0, true);
  }
};

class VideoTextureDisplay;
class TextureCameraDisplay;

// A texture showing the pictures of a NetStream or a Camera: the pictures
// go to a display of the texture's own (never on a stage), which hands
// each to the device texture and reports "textureReady" on the next frame.
class VideoTextureObject : public TextureBaseObject {
 public:
  using TextureBaseObject::TextureBaseObject;
  ~VideoTextureObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void attachNetStream(api::glint_net::NetStream stream);
  void attachCamera(tq::pc::Value camera);
  int32_t get_videoWidth();
  int32_t get_videoHeight();

  // From the display: a picture reached the device texture.
  void pictureArrived();
  // The "renderState" event: kind 2 "accelerated", 1 "software", else
  // "unavailable"; the colour space by its decoder number.
  void reportRenderState(int32_t kind, int32_t colorSpace);
  // The display when it is still this texture's current one.
  std::weak_ptr<VideoTextureDisplay> displayFor(const VideoTextureDisplay* display);

 protected:
  void detachSource() override;

 private:
  // Error 3694 when the texture's context went away.
  void checkLive();
  tq::GCMemberRC<tq::ScriptObject> source_;
  std::shared_ptr<VideoTextureDisplay> display_;
  // The attached camera, which draws through cameraDisplay_ into display_.
  tq::CameraControl* camera_ = nullptr;
  std::shared_ptr<TextureCameraDisplay> cameraDisplay_;
  int32_t reportedSpace_ = -1;  // the colour space last reported (-1: none yet)
};

// The colour space name of a decoder's colour space number ("Unknown" past
// the table), and the status a "renderState" event gives a render kind.
const char* videoColorSpaceName(int32_t number);
const char* videoRenderStatus(int32_t kind);

class StageLayer3DClass : public tq::ClassClosure {
 public:
  StageLayer3DClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate) {}
  tq::pc::ObjectHandle layersOf(api::glint_display::Stage stage);
};

class StageLayer3DObject : public EventDispatcherObject {
 public:
  StageLayer3DObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~StageLayer3DObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  api::glint_display3D::Context3D get_context3D();
  void requestContext3D(tq::String* context3DRenderMode, tq::String* profile);
  void requestContext3DMatchingProfiles(tq::pc::ObjectHandle profiles);
  double get_x() { return x_; }
  void set_x(double value);
  double get_y() { return y_; }
  void set_y(double value);
  bool get_visible() { return visible_; }
  void set_visible(bool value);

  // The frame step: a pending request becomes a context ("context3DCreate")
  // or an "error" event with 3702.
  void frameUpdate();
  // After a present: the back buffer is copied under the display list; a
  // lost device disposes the context (and asks for a new one).
  void compositeFrame();
  // The context was disposed: forget it; with recreate and a listener the
  // next frame makes a new one.
  void contextLost(bool recreate);

  // A visible constrained layer must lie inside the stage window (3723);
  // checked after a move and after its back buffer is configured.
  void checkConstrainedBounds();

  // The stage window host's 3D layer is this one: installed when the
  // stage's layers are made, when a context is asked for and when one is
  // made; taken off when script disposes the context. The host then
  // re-places the layer's plane on a new display context, shows the
  // frame the context presented since the last one shown, and disposes
  // the context (to be made again) when its display context goes.
  void installOnWindow();
  void removeFromWindow();
  // The host's three calls.
  void windowPlacePlane() { updateUnderlay(); }
  void windowPresentFrame();
  void windowDisposeContext();

 private:
  void queueFrameStep();
  void updateUnderlay();
  // The layer's size on the window in pixels: the back buffer's, brought
  // back to the window's scale when the back buffer was made at another
  // one; 0 x 0 without a configured context.
  void layerSize(int64_t& width, int64_t& height);

  tq::GCMemberRC<tq::ScriptObject> context_;
  std::shared_ptr<tq::StageUnderlay> underlay_;
  // Where the layer's picture lies on the window (holds no script object).
  std::unique_ptr<Stage3DPlane> plane_;
  std::unique_ptr<StageLayer3DWindowLayer> windowLayer_;
  // The context's present count when its frame was last shown.
  uint64_t presentsShown_ = 0;
  bool pending_ = false, stepQueued_ = false;
  // profile_ -1 with a mask of acceptable profile levels (bit per level):
  // the device picks the highest of them it carries.
  int32_t renderMode_ = 0, profile_ = 1, profileMask_ = 0;
  // The compatibility word of the code that asked (the device's flags).
  uint64_t requestCompatibility_ = ~uint64_t(0);
  double x_ = 0, y_ = 0;
  bool visible_ = true;
  uint64_t requestFrame_ = 0;
};

}  // namespace api::natives
