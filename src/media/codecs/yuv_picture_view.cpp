/*
 * Stands between readers of a decoded picture and the converter's kernels: the calls check the
 * view and the requested area, then pass planes, strides and converter to the matching kernel.
 * yuvPictureConvert goes through yuvPictureToSurface, and the span and pixel readers share two
 * inside tests. A result of 0 covers finished work and work left undone alike; only an unsupported
 * target format gives another code.
 */
#include "media/codecs/yuv_picture_view.h"

#include <algorithm>

namespace tq {

int32_t yuvPictureToSurface(const YuvPictureView* view, int32_t width, int32_t rows,
                            const YuvPlanes& p, int32_t lumaStride, int32_t chromaStride,
                            int32_t alphaStride, const RgbImageDesc& target) {
  if (!view || !view->converter) return 0;
  // A target smaller than the request is left as it is; nothing is clipped to fit.
  if (target.rows < rows || target.width < width) return 0;
  // Adjoining pointers mean that V and U alternate in one plane, so the samples of each lie two
  // bytes apart and need the interleaved kernel. This test comes before the one for alpha.
  if (p.u == p.v + 1) {
    yuv420InterleavedToArgbRows(view->converter, width, rows, lumaStride, chromaStride, p.y, p.v,
                                target);
  } else if (p.alpha) {
    yuva420ToArgbRows(view->converter, width, rows, lumaStride, chromaStride, alphaStride, p.y,
                      p.u, p.v, p.alpha, target);
  } else {
    yuv420ToArgbRows(view->converter, width, rows, lumaStride, chromaStride, p.y, p.u, p.v, target);
  }
  return 0;
}

int32_t yuvPictureConvert(const YuvPictureView* view, const RgbImageDesc* target) {
  if (!view || !target || !view->planes.y) return 0;
  if (target->format != RgbImageDesc::kArgb32) return kYuvFormatNotSupported;
  return yuvPictureToSurface(view, view->width, view->height, view->planes, view->lumaStride,
                             view->chromaStride, view->alphaStride, *target);
}

namespace {
// x and y are 16.16 here. The shift keeps the sign, so a start just left of the picture becomes
// column -1 and is refused. In a picture nine wide, column 5 with count 4 ends at 9 and passes;
// count 5 does not. The 64-bit sum cannot overflow for a huge count.
bool spanInside(const YuvPictureView* v, int32_t x, int32_t y, int32_t count) {
  if (!v || !v->planes.y || !v->converter || count < 0) return false;
  const int64_t col = x >> 16, row = y >> 16;
  return col >= 0 && row >= 0 && col + count <= v->width && row < v->height;
}
// Takes whole coordinates, unlike spanInside.
bool pixelInside(const YuvPictureView* v, int32_t x, int32_t y) {
  return v && v->planes.y && v->converter && x >= 0 && y >= 0 && x < v->width && y < v->height;
}
}  // namespace

int32_t yuvPictureReadSpan32(const YuvPictureView* view, int32_t x, int32_t y, int32_t count,
                             uint32_t* out) {
  if (!view) return 0;
  if (!spanInside(view, x, y, count)) {
    // A span that is only partly inside is filled whole; a negative count fills nothing.
    std::fill_n(out, std::max(count, 0), 0xFF000000u);
    return 0;
  }
  const YuvPlanes& p = view->planes;
  yuv420ToArgbSpan(view->converter, view->lumaStride, view->chromaStride, p.y, p.u, p.v, out,
                   count, x, y);
  return 0;
}

int32_t yuvPictureReadPixel32(const YuvPictureView* view, int32_t x, int32_t y, uint32_t* out) {
  if (!view) return 0;
  if (!pixelInside(view, x, y)) {
    *out = 0xFF000000u;
    return 0;
  }
  const YuvPlanes& p = view->planes;
  yuv420ToArgbPixel(view->converter, view->lumaStride, view->chromaStride, p.y, p.u, p.v, out, x, y);
  return 0;
}

int32_t yuvPictureReadSpan16(const YuvPictureView* view, int32_t x, int32_t y, int32_t count,
                             uint16_t* out, int32_t mode) {
  if (!view) return 0;
  if (!spanInside(view, x, y, count)) {
    std::fill_n(out, std::max(count, 0), uint16_t(0));
    return 0;
  }
  const YuvPlanes& p = view->planes;
  yuv420ToRgb16Span(view->converter, view->lumaStride, view->chromaStride, p.y, p.u, p.v, out,
                    count, x, y, mode);
  return 0;
}

int32_t yuvPictureReadPixel16(const YuvPictureView* view, int32_t x, int32_t y, uint16_t* out,
                              int32_t mode) {
  if (!view) return 0;
  if (!pixelInside(view, x, y)) {
    *out = 0;
    return 0;
  }
  const YuvPlanes& p = view->planes;
  yuv420ToRgb16Pixel(view->converter, view->lumaStride, view->chromaStride, p.y, p.u, p.v, out, x,
                     y, mode);
  return 0;
}

int32_t yuvPictureGetPlanes(const YuvPictureView* view, YuvPlanes* planes, int32_t* lumaStride,
                            int32_t* chromaStride, int32_t* alphaStride) {
  if (!view) return 0;
  // Hands out the pointers, not the samples, so they are good only while the picture's memory is.
  if (planes) *planes = view->planes;
  if (lumaStride) *lumaStride = view->lumaStride;
  if (chromaStride) *chromaStride = view->chromaStride;
  if (alphaStride) *alphaStride = view->alphaStride;
  return 0;
}

}  // namespace tq
