/*
 * Carries out bitmap drawing by passing each call to cairo over a block of pixel memory. Creation
 * checks the layout and that cairo is available, since later code uses cairoApi() without a check.
 * The transform and fill colour live in CGContext: transform changes go to cairo at once through
 * applyCtm(), while the colour is handed over by each fill. Drawing calls mark the surface dirty
 * first and flush it last, so callers can read and write the pixels directly between calls.
 */
#include "standin/coregraphics/bitmap_context.h"

#include "standin/coregraphics/cairo_library.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tq::standin::coregraphics {

// One level of saved state, linked to the level below. Cairo's own save stack is not used for
// this, so state added to CGContext must be added here too.
struct CGContext::Saved {
  CGAffineTransform ctm;
  double fill[4];
  Saved* next;
};

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
  auto* s = new CGColorSpace();
  s->retain();
  return s;
}
void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space) space->release();
}

// Also runs on a half-built context when creation fails, hence the null checks. Saves without a
// matching restore are freed here. The pixel memory goes last because the surface points into it;
// owned_ is null when the caller supplied the memory.
CGContext::~CGContext() {
  while (saved_) {
    Saved* s = saved_;
    saved_ = s->next;
    delete s;
  }
  if (cr_) cairoApi().destroy(cr_);
  if (surface_) cairoApi().surface_destroy(surface_);
  std::free(owned_);
}

void CGContext::applyCtm() {
  // Device space is cairo's (top-left, y down); the base flip makes user
  // space bottom-left.
  cairo_matrix_t base, user, total;
  cairoApi().matrix_init(&base, 1, 0, 0, -1, 0, static_cast<double>(height_));
  cairoApi().matrix_init(&user, ctm_.a, ctm_.b, ctm_.c, ctm_.d, ctm_.tx, ctm_.ty);
  // cairo applies the second argument first, then the third: user transform, then flip. With
  // height 3 and no user transform, y = 0 maps to 3 and y = 1 to 2, so a fill of that strip lands
  // in memory row 2.
  cairoApi().matrix_multiply(&total, &user, &base);
  cairoApi().set_matrix(cr_, &total);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info) {
  cairo_format_t format;
  if (info == (kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst)) {
    format = CAIRO_FORMAT_RGB24;
  } else if (info == (kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst)) {
    format = CAIRO_FORMAT_ARGB32;
  } else {
    return nullptr;  // 16-bit and every other layout
  }
  if (bitsPerComponent != 8 || width == 0 || height == 0 || width > 32767 || height > 32767) return nullptr;
  // Only memory allocated here may leave the stride to be chosen; with caller memory a stride of 0
  // fails the next check.
  if (bytesPerRow == 0 && !data) bytesPerRow = width * 4;
  if (bytesPerRow % 4 != 0 || bytesPerRow < width * 4) return nullptr;
  // Dividing avoids overflow in the product: for height 4 the largest stride passed is 536870911.
  if (bytesPerRow > 0x7FFFFFFFu / height) return nullptr;  // cairo strides and offsets are int
  (void)space;  // device RGB is the only space
  if (!cairoEntries()) return nullptr;  // nothing could draw into it
  auto* c = new CGContext();
  c->retain();
  if (!data) {
    // Zeroed, so a new context starts with all bytes 0.
    c->owned_ = std::calloc(height, bytesPerRow);
    if (!c->owned_) {
      c->release();
      return nullptr;
    }
    data = c->owned_;
  }
  c->data_ = data;
  c->width_ = width;
  c->height_ = height;
  c->stride_ = bytesPerRow;
  c->info_ = info;
  c->surface_ = cairoApi().image_surface_create_for_data(
      static_cast<unsigned char*>(data), format, static_cast<int>(width), static_cast<int>(height),
      static_cast<int>(bytesPerRow));
  // cairo reports failure through an error surface rather than null, so the status has to be
  // asked.
  if (cairoApi().surface_status(c->surface_) != CAIRO_STATUS_SUCCESS) {
    c->release();
    return nullptr;
  }
  c->cr_ = cairoApi().create(c->surface_);
  // Needs cr_ and height_ set. Without it the first draw would use cairo's top-left origin.
  c->applyCtm();
  return c;
}

void CGContextRelease(CGContextRef context) {
  if (context) context->release();
}
CGContextRef CGContextRetain(CGContextRef context) {
  if (context) context->retain();
  return context;
}

void* CGBitmapContextGetData(CGContextRef c) { return c ? c->data() : nullptr; }
size_t CGBitmapContextGetWidth(CGContextRef c) { return c ? c->width() : 0; }
size_t CGBitmapContextGetHeight(CGContextRef c) { return c ? c->height() : 0; }
size_t CGBitmapContextGetBytesPerRow(CGContextRef c) { return c ? c->bytesPerRow() : 0; }

// Gives the free functions below access to the context's private state. Its methods expect a
// non-null context; the callers check.
struct ContextAccess {
  static void save(CGContext* c) {
    c->saved_ = new CGContext::Saved{c->ctm_, {c->fill_[0], c->fill_[1], c->fill_[2], c->fill_[3]}, c->saved_};
  }
  static void restore(CGContext* c) {
    CGContext::Saved* s = c->saved_;
    // A restore without a matching save changes nothing.
    if (!s) return;
    c->saved_ = s->next;
    c->ctm_ = s->ctm;
    std::memcpy(c->fill_, s->fill, sizeof c->fill_);
    delete s;
    c->applyCtm();
  }
  static void concat(CGContext* c, CGAffineTransform t) {
    // `t` comes first, so it acts within the current user space: after a translation by 10,
    // scaling by 2 sends x = 1 to 2 and then to 12.
    c->ctm_ = CGAffineTransformConcat(t, c->ctm_);
    c->applyCtm();
  }
  static CGAffineTransform ctm(CGContext* c) { return c->ctm_; }
  static double* fill(CGContext* c) { return c->fill_; }
};

void CGContextSaveGState(CGContextRef c) {
  if (c) ContextAccess::save(c);
}
void CGContextRestoreGState(CGContextRef c) {
  if (c) ContextAccess::restore(c);
}
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty) {
  if (c) ContextAccess::concat(c, CGAffineTransformMakeTranslation(tx, ty));
}
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy) {
  if (c) ContextAccess::concat(c, CGAffineTransformMakeScale(sx, sy));
}
void CGContextRotateCTM(CGContextRef c, CGFloat angle) {
  if (c) ContextAccess::concat(c, CGAffineTransformMakeRotation(angle));
}
void CGContextConcatCTM(CGContextRef c, CGAffineTransform t) {
  if (c) ContextAccess::concat(c, t);
}
CGAffineTransform CGContextGetCTM(CGContextRef c) { return c ? ContextAccess::ctm(c) : CGAffineTransformIdentity; }

void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  if (!c) return;
  // Only stored here; CGContextFillRect passes it on, so restoring a saved colour needs no cairo
  // call.
  double* f = ContextAccess::fill(c);
  f[0] = r;
  f[1] = g;
  f[2] = b;
  f[3] = a;
}

void CGContextFillRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  // Turns negative sizes into the same area with positive ones: x 4, width -4 becomes x 0, width
  // 4.
  rect = CGRectStandardize(rect);
  cairo_t* cr = c->cairo();
  cairoApi().surface_mark_dirty(
      cairoApi().get_target(cr));  // the caller may have written the memory
  const double* f = ContextAccess::fill(c);
  cairoApi().set_source_rgba(cr, f[0], f[1], f[2], f[3]);
  cairoApi().set_operator(cr, CAIRO_OPERATOR_OVER);
  cairoApi().rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairoApi().fill(cr);
  cairoApi().surface_flush(cairoApi().get_target(cr));
}

void CGContextClearRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  rect = CGRectStandardize(rect);
  cairo_t* cr = c->cairo();
  cairoApi().surface_mark_dirty(cairoApi().get_target(cr));
  // Keeps the clear operator from outlasting this call: CGContextDrawImage sets no operator and
  // relies on the one in force.
  cairoApi().save(cr);
  cairoApi().set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairoApi().rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairoApi().fill(cr);
  cairoApi().restore(cr);
  cairoApi().surface_flush(cairoApi().get_target(cr));
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image) {
  if (!c || !image || image->width() == 0 || image->height() == 0) return;
  rect = CGRectStandardize(rect);
  // A zero scale would make the matrix singular and leave the cairo context in a lasting error
  // state.
  if (rect.size.width == 0 || rect.size.height == 0) return;
  cairo_t* cr = c->cairo();
  cairoApi().surface_mark_dirty(cairoApi().get_target(cr));
  cairoApi().save(cr);
  // Image row 0 is its top: place it at the rectangle's top edge, rows going
  // down in user space.
  cairoApi().translate(cr, rect.origin.x, rect.origin.y + rect.size.height);
  // The negative y scale cancels the base flip. A 1x2 image in a rectangle of the same size at the
  // origin starts at y = 2, and its row 0 covers y 2 to 1, which is memory row 0.
  cairoApi().scale(cr, rect.size.width / image->width(), -rect.size.height / image->height());
  // Must follow the translate and scale, as cairo fixes the source's placement by the matrix in
  // force now.
  cairoApi().set_source_surface(cr, image->surface(), 0, 0);
  cairoApi().pattern_set_filter(cairoApi().get_source(cr), CAIRO_FILTER_BILINEAR);
  // Samples beyond the image repeat its edge pixels, so bilinear scaling does not fade the borders
  // into transparency.
  cairoApi().pattern_set_extend(cairoApi().get_source(cr), CAIRO_EXTEND_PAD);
  cairoApi().rectangle(cr, 0, 0, static_cast<double>(image->width()),
                       static_cast<double>(image->height()));
  cairoApi().fill(cr);
  cairoApi().restore(cr);
  cairoApi().surface_flush(cairoApi().get_target(cr));
}

CGImage::~CGImage() {
  if (surface_) cairoApi().surface_destroy(surface_);
}

// Copies the pixels, so the caller may free or change them afterwards. Unlike a context's stride,
// bytesPerRow need not be a multiple of 4, since cairo never sees it.
CGImageRef CGImageCreateWithBGRA(const void* pixels, size_t width, size_t height, size_t bytesPerRow, bool opaque) {
  if (!pixels || width == 0 || height == 0 || width > 32767 || height > 32767 || bytesPerRow < width * 4) return nullptr;
  if (!cairoEntries()) return nullptr;
  auto* image = new CGImage();
  image->retain();
  image->surface_ =
      cairoApi().image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                      static_cast<int>(width), static_cast<int>(height));
  if (cairoApi().surface_status(image->surface_) != CAIRO_STATUS_SUCCESS) {
    image->release();
    return nullptr;
  }
  image->width_ = width;
  image->height_ = height;
  unsigned char* dst = cairoApi().image_surface_get_data(image->surface_);
  int dstStride = cairoApi().image_surface_get_stride(image->surface_);
  for (size_t y = 0; y < height; ++y) {
    // Row by row because the two strides can differ: 3 pixels in 16-byte rows copy 12 bytes and
    // skip 4.
    std::memcpy(dst + y * dstStride, static_cast<const unsigned char*>(pixels) + y * bytesPerRow, width * 4);
  }
  // The pixels were written without cairo's knowledge, so it must drop anything cached about them.
  cairoApi().surface_mark_dirty(image->surface_);
  return image;
}

// The drawing calls have already flushed, so data() is current; later drawing does not alter the
// image. A context without alpha gives an opaque image.
CGImageRef CGBitmapContextCreateImage(CGContextRef c) {
  if (!c) return nullptr;
  return CGImageCreateWithBGRA(c->data(), c->width(), c->height(), c->bytesPerRow(),
                               c->bitmapInfo() == (kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst));
}

size_t CGImageGetWidth(CGImageRef image) { return image ? image->width() : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? image->height() : 0; }
void CGImageRelease(CGImageRef image) {
  if (image) image->release();
}
CGImageRef CGImageRetain(CGImageRef image) {
  if (image) image->retain();
  return image;
}

}  // namespace tq::standin::coregraphics
