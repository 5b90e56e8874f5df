// The BitmapData script class's native object: one counted reference to a
// BitmapDataCore (render/bitmapdata) and the natives that check the script
// arguments, convert colours and rectangles, call the core's operations and
// report the changed rectangle. Definitions in bitmap_data_natives.cpp.
//
// A display object is drawn through the stage's update walk
// (StageRoot::drawSubtree) after the subtree's Loader content passed the
// caller's security check; `draw` and `copyPixels` are telemetry spans over
// the changed region. A bitmap class bound to a library bitmap character
// shares the character's image (the stage's bitmap lookup).
#pragma once

#include <cstdint>

#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {
struct BitmapDrawTransform;
struct ColorTransformRecord;
struct SRECT;
class FilterMapBitmap;
class BitmapDataCore;
class BitmapImage;
class BitmapDataHost;
class LoadedMovie;
class CorePlayer;
class Toplevel;
}  // namespace tq

namespace api {

// BitmapData.decode: a new BitmapData from the image file in byteArray, or
// null.
tq::ScriptObject* decodeBitmapData(tq::Toplevel* toplevel, tq::ScriptObject* byteArray);
// Installs the BitmapData resolver of the natives' check layer.
void installBitmapDataResolver();
// The displacement filter's counted view of a core (a new view, holding
// one reference of the core), and the core behind such a view (null for
// another kind of map).
tq::FilterMapBitmap* mapBitmapFor(tq::BitmapDataCore* core);
tq::BitmapDataCore* coreOfMapBitmap(tq::FilterMapBitmap* map);

class BitmapDataClass : public tq::ClassClosure {
 public:
  BitmapDataClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // A new glint.display.BitmapData around core (which gets a reference of
  // the new object's own).
  static tq::ScriptObject* createFromNative(tq::Toplevel* toplevel, tq::BitmapDataCore* core);
  // A new BitmapData sharing the image of bitmap character id of movie,
  // or null when it gives no pixels.
  static tq::ScriptObject* createForLibraryBitmap(tq::Toplevel* toplevel, tq::LoadedMovie* movie, uint16_t id);
  // A new BitmapData sharing a library image (a shape's bitmap fill), or
  // null when it gives no pixels.
  static tq::ScriptObject* createForImage(tq::Toplevel* toplevel, tq::BitmapImage* image);
};

class BitmapDataObject : public tq::ScriptObject {
 public:
  BitmapDataObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~BitmapDataObject() override;
  size_t bytesUsed() const override;

  // The core's player-side services, one per player.
  static tq::BitmapDataHost* hostFor(tq::Toplevel* toplevel);
  // Binds core (the reference is handed over); the previous core is
  // unbound and released.
  void attachCore(tq::BitmapDataCore* core);
  tq::BitmapDataCore* core() const { return core_; }
  // 2015 unless the object has pixels; with ownPixels a shared library
  // image is first copied into pixels of its own.
  tq::BitmapDataCore* requireValid(bool ownPixels);
  // The object's core behind a BitmapData value (valid pixels), else null.
  static BitmapDataObject* of(tq::Toplevel* toplevel, tq::Atom value);

  void _init(int32_t width, int32_t height, bool transparent, uint32_t fillColor);
  api::glint_display::BitmapData clone();
  int32_t get_width();
  int32_t get_height();
  bool get_transparent();
  uint32_t getPixel(int32_t x, int32_t y);
  uint32_t getPixel32(int32_t x, int32_t y);
  void setPixel(int32_t x, int32_t y, uint32_t color);
  void setPixel32(int32_t x, int32_t y, uint32_t color);
  void fillRect(api::glint_geom::Rectangle rect, uint32_t color);
  void lock();
  void unlock(api::glint_geom::Rectangle changeRect);
  void dispose();
  void scroll(int32_t x, int32_t y);

  void copyPixels(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
                  api::glint_geom::Point destPoint, api::glint_display::BitmapData alphaBitmapData,
                  api::glint_geom::Point alphaPoint, bool mergeAlpha);
  tq::pc::ObjectHandle getPixels(api::glint_geom::Rectangle rect);
  void copyPixelsToByteArray(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle data);
  void setPixels(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle inputByteArray);
  tq::pc::ObjectHandle getVector(api::glint_geom::Rectangle rect);
  void setVector(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle inputVector);

  void copyChannel(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
                   api::glint_geom::Point destPoint, uint32_t sourceChannel, uint32_t destChannel);
  void merge(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
             api::glint_geom::Point destPoint, uint32_t redMultiplier, uint32_t greenMultiplier,
             uint32_t blueMultiplier, uint32_t alphaMultiplier);
  void paletteMap(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
                  api::glint_geom::Point destPoint, builtin::Array redArray, builtin::Array greenArray,
                  builtin::Array blueArray, builtin::Array alphaArray);
  uint32_t threshold(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
                     api::glint_geom::Point destPoint, tq::String* operation, uint32_t threshold, uint32_t color,
                     uint32_t mask, bool copySource);
  int32_t pixelDissolve(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
                        api::glint_geom::Point destPoint, int32_t randomSeed, int32_t numPixels, uint32_t fillColor);
  void floodFill(int32_t x, int32_t y, uint32_t color);
  void noise(int32_t randomSeed, uint32_t low, uint32_t high, uint32_t channelOptions, bool grayScale);
  void perlinNoise(double baseX, double baseY, uint32_t numOctaves, int32_t randomSeed, bool stitch,
                   bool fractalNoise, uint32_t channelOptions, bool grayScale, builtin::Array offsets);
  tq::pc::Value compare(api::glint_display::BitmapData otherBitmapData);
  tq::pc::ObjectHandle histogram(api::glint_geom::Rectangle hRect);
  api::glint_geom::Rectangle getColorBoundsRect(uint32_t mask, uint32_t color, bool findColor);
  bool hitTest(api::glint_geom::Point firstPoint, uint32_t firstAlphaThreshold, tq::pc::Value secondObject,
               api::glint_geom::Point secondBitmapDataPoint, uint32_t secondAlphaThreshold);

  // Drawing into the bitmap (bitmap_data_natives.cpp).
  void draw(tq::pc::Value source, api::glint_geom::Matrix matrix, api::glint_geom::ColorTransform colorTransform,
            tq::String* blendMode, api::glint_geom::Rectangle clipRect, bool smoothing);
  void drawWithQuality(tq::pc::Value source, api::glint_geom::Matrix matrix,
                       api::glint_geom::ColorTransform colorTransform, tq::String* blendMode,
                       api::glint_geom::Rectangle clipRect, bool smoothing, tq::String* quality);
  void colorTransform(api::glint_geom::Rectangle rect, api::glint_geom::ColorTransform colorTransform);
  void applyFilter(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
                   api::glint_geom::Point destPoint, api::glint_filters::BitmapFilter filter);
  api::glint_geom::Rectangle generateFilterRect(api::glint_geom::Rectangle sourceRect,
                                                api::glint_filters::BitmapFilter filter);
  tq::pc::ObjectHandle encode(api::glint_geom::Rectangle rect, tq::pc::Value compressor,
                              tq::pc::ObjectHandle byteArray);

 private:
  void drawSource(tq::pc::Value source, api::glint_geom::Matrix matrix, api::glint_geom::ColorTransform colorTransform,
                  tq::String* blendMode, api::glint_geom::Rectangle clipRect, bool smoothing, tq::String* quality);
  void drawDisplayObject(tq::ScriptObject* source, tq::BitmapDataCore* core, const tq::BitmapDrawTransform& m,
                         const tq::ColorTransformRecord& ct, int32_t blend, const tq::SRECT& clip, int factor,
                         bool best, bool linear, const char* operation);
  tq::BitmapDataCore* core_ = nullptr;
  uint32_t telemetryId_ = 0;  // the profiler session's bitmap id (0: none yet)
};

}  // namespace api
