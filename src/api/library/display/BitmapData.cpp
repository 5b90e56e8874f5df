// BitmapData's script half: the constructor hands its arguments to the
// native initializer; rect is read from width and height; colour profiles
// are not kept.
#include "bodies/Display.bodies.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/JPEGEncoderOptions.h"
#include "api/glint/display/JPEGXREncoderOptions.h"
#include "api/glint/display/PNGEncoderOptions.h"
#include "api/glint/geom/Rectangle.h"
#include "bitmap_data_natives.h"

namespace api::impl {

using api::glint_display::BitmapData;
using api::glint_geom::Rectangle;

void BitmapData_ctor(pc::FrameOf<BitmapData>& f, NN<BitmapData> self, int32_t width, int32_t height,
                     bool transparent, uint32_t fillColor) {
  // Nothing is checked at this level. Sizes, transparency and fill colour are passed on unchanged,
  // so any limit on them is the initializer's to enforce.
  self._init(width, height, transparent, fillColor);
}

Rectangle BitmapData_get_rect(pc::FrameOf<BitmapData>& f, NN<BitmapData> self) {
  // Each read makes a new rectangle, so changing the result does not affect the bitmap. A 200 by
  // 100 bitmap gives 0, 0, 200, 100.
  return f.construct<Rectangle>(0.0, 0.0, double(self.width()), double(self.height()));
}

BitmapData BitmapData_static_decode(pc::Frame& f, NN<BitmapData::Class>, pc::ObjectHandle bytes) {
  // The handle is passed on as a plain script object, null included, and the result is only
  // wrapped in its typed handle.
  return pc::handleOf<BitmapData>(api::decodeBitmapData(f.toplevel(), static_cast<tq::ScriptObject*>(bytes.p)));
}

BitmapData BitmapData_convertColorProfile(pc::FrameOf<BitmapData>& f, NN<BitmapData> self, pc::Value from,
                                          pc::Value to) {
  // Both profiles are ignored and the caller gets a null handle, not a copy of the bitmap.
  return BitmapData{};
}

void PNGEncoderOptions_ctor(pc::FrameOf<api::glint_display::PNGEncoderOptions>& f,
                            NN<api::glint_display::PNGEncoderOptions> self, bool fastCompression) {
  self.set_fastCompression(fastCompression);
}

void JPEGEncoderOptions_ctor(pc::FrameOf<api::glint_display::JPEGEncoderOptions>& f,
                             NN<api::glint_display::JPEGEncoderOptions> self, uint32_t quality) {
  self.set_quality(quality);
}

void JPEGXREncoderOptions_ctor(pc::FrameOf<api::glint_display::JPEGXREncoderOptions>& f,
                               NN<api::glint_display::JPEGXREncoderOptions> self, uint32_t quantization,
                               String* colorSpace, uint32_t trimFlexBits) {
  // The values go through the setters, as a later assignment by script would.
  self.set_quantization(quantization);
  self.set_colorSpace(colorSpace);
  self.set_trimFlexBits(trimFlexBits);
}

}  // namespace api::impl
