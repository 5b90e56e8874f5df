// The measuring half of the device-font text renderer: a run of one format
// is shaped by the layout engine's shapeRange with the format's device font
// (found by name and style in the DeviceFontCatalog, names through its
// aliaser, missing characters through the fallback table), in logical
// order at level 0 (fields place runs left to right). Advances come in
// 1/64 pixel at the format's pixel size (points read as pixels); ascent and
// descent are the font's ascender and descender at that size. Drawing, and
// embedded-font measuring, are not here yet: the text field work adds them.
#pragma once

#include <cstdint>

#include "text/fields/text_renderer.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/device/font_fallback.h"

namespace tq::text {

class DeviceTextRenderer final : public TextRenderer {
 public:
  // catalog and fallback are not owned; fallback may be null.
  DeviceTextRenderer(fonts::EngineAllocator* allocator, fonts::DeviceFontCatalog* catalog,
                     fonts::FontFallbackTable* fallback);
  ~DeviceTextRenderer() override;
  DeviceTextRenderer(const DeviceTextRenderer&) = delete;
  DeviceTextRenderer& operator=(const DeviceTextRenderer&) = delete;

  TextMetrics metrics(const ECharFormat& format, uint32_t version) override;
  void measure(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
               int32_t* advances64) override;
  // The font a format selects (null when the device has none by that name).
  fonts::SfntFont* fontFor(const ECharFormat& format);
  static int32_t pixelSize(const ECharFormat& format);

 private:
  fonts::EngineAllocator* allocator_;
  fonts::DeviceFontCatalog* catalog_;
  fonts::FontFallbackTable* fallback_;
  // The last format's font (formats that look the same share it).
  ECharFormat* lastFormat_ = nullptr;
  fonts::SfntFont* lastFont_ = nullptr;
};

}  // namespace tq::text
