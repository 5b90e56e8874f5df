#pragma once
// Bitmap contexts over caller memory (or their own), drawn by cairo.
//
// Origin bottom-left: the base transform flips, so a fill at y = 0 changes
// the last row in memory (memory row 0 is the top). UIKit's image contexts
// add their own flip and start top-left.
//
// Formats: 8 bits per component, 32 bits per pixel, device RGB, with bitmap
// info 0x2006 (little-endian 32-bit, no alpha, skip first: bytes B,G,R,X;
// cairo's RGB24) or 8194 = 0x2002 (little-endian, premultiplied first:
// bytes B,G,R,A premultiplied; cairo's ARGB32). Everything else - other
// infos, 16-bit formats (cairo has no 5-5-5), strides that are no multiple
// of 4 or too short, sizes beyond 32767 - answers null.
//
// Objects follow the create rule: a Create function answers a count the
// caller drops with the matching Release function.

#include <cstddef>
#include <cstdint>

#include "standin/corefoundation/object.h"
#include "standin/coregraphics/geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace tq::standin::coregraphics {

using CGBitmapInfo = uint32_t;
inline constexpr CGBitmapInfo kCGImageAlphaPremultipliedFirst = 2;
inline constexpr CGBitmapInfo kCGImageAlphaNoneSkipFirst = 6;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Little = 0x1000;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 0x2000;

class CGColorSpace : public Object {};
using CGColorSpaceRef = CGColorSpace*;
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);

class CGImage;
using CGImageRef = CGImage*;

class CGContext : public Object {
 public:
  ~CGContext() override;
  cairo_t* cairo() const { return cr_; }
  // The pixels' first byte, size and stride.
  void* data() const { return data_; }
  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t bytesPerRow() const { return stride_; }
  CGBitmapInfo bitmapInfo() const { return info_; }

 private:
  friend CGContext* CGBitmapContextCreate(void*, size_t, size_t, size_t, size_t, CGColorSpaceRef, CGBitmapInfo);
  friend struct ContextAccess;
  CGContext() = default;
  void applyCtm();

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  void* data_ = nullptr;
  void* owned_ = nullptr;  // memory the context allocated itself
  size_t width_ = 0, height_ = 0, stride_ = 0;
  CGBitmapInfo info_ = 0;
  CGAffineTransform ctm_;  // user space to the bottom-left device space
  struct Saved;
  Saved* saved_ = nullptr;
  double fill_[4] = {0, 0, 0, 1};
};
using CGContextRef = CGContext*;

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info);
void CGContextRelease(CGContextRef context);
CGContextRef CGContextRetain(CGContextRef context);

void* CGBitmapContextGetData(CGContextRef c);
size_t CGBitmapContextGetWidth(CGContextRef c);
size_t CGBitmapContextGetHeight(CGContextRef c);
size_t CGBitmapContextGetBytesPerRow(CGContextRef c);

void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(CGContextRef c, CGFloat angle);
void CGContextConcatCTM(CGContextRef c, CGAffineTransform t);
CGAffineTransform CGContextGetCTM(CGContextRef c);

void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextFillRect(CGContextRef c, CGRect rect);
// Sets the rectangle to transparent (0 bytes; X stays 0 for 0x2006).
void CGContextClearRect(CGContextRef c, CGRect rect);
// Draws the image upright into `rect` (user space), scaled to fill it.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);

// An immutable image: premultiplied ARGB32 pixels of its own.
class CGImage : public Object {
 public:
  ~CGImage() override;
  size_t width() const { return width_; }
  size_t height() const { return height_; }
  cairo_surface_t* surface() const { return surface_; }

 private:
  friend CGImageRef CGBitmapContextCreateImage(CGContextRef);
  friend CGImageRef CGImageCreateWithBGRA(const void*, size_t, size_t, size_t, bool);
  CGImage() = default;
  cairo_surface_t* surface_ = nullptr;
  size_t width_ = 0, height_ = 0;
};

// A copy of the context's pixels.
CGImageRef CGBitmapContextCreateImage(CGContextRef c);
// An image from B,G,R,A rows (top first); `opaque` ignores A.
CGImageRef CGImageCreateWithBGRA(const void* pixels, size_t width, size_t height, size_t bytesPerRow, bool opaque);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
void CGImageRelease(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);

}  // namespace tq::standin::coregraphics
