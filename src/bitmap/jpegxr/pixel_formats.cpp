/*
 * Translates between 16-byte GUIDs and the small integers used for pixel formats elsewhere. Both
 * directions rest on one table: the lookup checks the shared prefix and then searches for the last
 * byte, while the reverse joins the prefix to the last byte of the chosen row. The data is
 * constant, so calls may come in any order.
 */
#include "bitmap/jpegxr/pixel_formats.h"

#include <cstring>

namespace tq {

const uint8_t kJpegXrGuidPrefix[15] = {0x24, 0xC3, 0xDD, 0x6F, 0x03, 0x4E, 0xFE, 0x4B,
                                       0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9};

namespace {
// Short names for the colour format codes, to keep the table rows narrow; the numbers must agree
// with those listed in the header.
constexpr uint8_t Y = 0, F420 = 1, F422 = 2, F444 = 3, CMYK = 4, CMYKD = 5, N = 6, RGB = 7, RGBE = 8;
}  // namespace

// A row's position is its index, so reordering rows changes what an index means to callers. The
// samples column already includes alpha: index 11, {0x0F, RGB, 1, 4, true}, is three colour
// samples plus one alpha.
const JpegXrPixelFormat kJpegXrPixelFormats[kJpegXrPixelFormatCount] = {
    {0x0D, RGB, 1, 3, false},   {0x0C, RGB, 1, 3, false},   {0x0E, RGB, 1, 3, false},
    {0x15, RGB, 2, 3, false},   {0x12, RGB, 3, 3, false},   {0x3B, RGB, 4, 3, false},
    {0x18, RGB, 6, 3, false},   {0x40, RGB, 3, 3, false},   {0x42, RGB, 4, 3, false},
    {0x41, RGB, 6, 3, false},   {0x1B, RGB, 7, 3, false},   {0x0F, RGB, 1, 4, true},
    {0x16, RGB, 2, 4, true},    {0x1D, RGB, 3, 4, true},    {0x3A, RGB, 4, 4, true},
    {0x1E, RGB, 6, 4, true},    {0x19, RGB, 7, 4, true},    {0x10, RGB, 1, 4, true},
    {0x17, RGB, 2, 4, true},    {0x1A, RGB, 7, 4, true},    {0x1C, CMYK, 1, 4, false},
    {0x2C, CMYK, 1, 5, true},   {0x1F, CMYK, 2, 4, false},  {0x2D, CMYK, 2, 5, true},
    {0x20, N, 1, 3, false},     {0x21, N, 1, 4, false},     {0x22, N, 1, 5, false},
    {0x23, N, 1, 6, false},     {0x24, N, 1, 7, false},     {0x25, N, 1, 8, false},
    {0x2E, N, 1, 4, true},      {0x2F, N, 1, 5, true},      {0x30, N, 1, 6, true},
    {0x31, N, 1, 7, true},      {0x32, N, 1, 8, true},      {0x33, N, 1, 9, true},
    {0x26, N, 2, 3, false},     {0x27, N, 2, 4, false},     {0x28, N, 2, 5, false},
    {0x29, N, 2, 6, false},     {0x2A, N, 2, 7, false},     {0x2B, N, 2, 8, false},
    {0x34, N, 2, 4, true},      {0x35, N, 2, 5, true},      {0x36, N, 2, 6, true},
    {0x37, N, 2, 7, true},      {0x38, N, 2, 8, true},      {0x39, N, 2, 9, true},
    {0x08, Y, 1, 1, false},     {0x0B, Y, 2, 1, false},     {0x13, Y, 3, 1, false},
    {0x3E, Y, 4, 1, false},     {0x3F, Y, 6, 1, false},     {0x11, Y, 7, 1, false},
    {0x05, Y, 0, 1, false},     {0x09, RGB, 8, 3, false},   {0x0A, RGB, 10, 3, false},
    {0x14, RGB, 9, 3, false},   {0x3D, RGBE, 1, 3, false},  {0x54, CMYKD, 1, 4, false},
    {0x55, CMYKD, 2, 4, false}, {0x56, CMYKD, 1, 5, true},  {0x43, CMYKD, 2, 5, true},
    {0x44, F420, 1, 3, false},  {0x45, F422, 1, 3, false},  {0x46, F422, 9, 3, false},
    {0x47, F422, 2, 3, false},  {0x48, F444, 1, 3, false},  {0x49, F444, 9, 3, false},
    {0x4A, F444, 2, 3, false},  {0x4B, F444, 3, 3, false},  {0x4C, F420, 1, 4, true},
    {0x4D, F422, 1, 4, true},   {0x4E, F422, 9, 4, true},   {0x4F, F422, 2, 4, true},
    {0x50, F444, 1, 4, true},   {0x51, F444, 9, 4, true},   {0x52, F444, 2, 4, true},
    {0x53, F444, 3, 4, true},
};

int jpegXrPixelFormatIndex(const uint8_t* guid) {
  // The last byte identifies a format only under this prefix, so a GUID from another family must
  // be turned away before the search.
  if (std::memcmp(guid, kJpegXrGuidPrefix, 15) != 0) return kJpegXrNoPixelFormat;
  for (int i = 0; i < kJpegXrPixelFormatCount; ++i)
    if (kJpegXrPixelFormats[i].guidLastByte == guid[15]) return i;
  return kJpegXrNoPixelFormat;
}

// An index out of range gets last byte 0, which no row uses, so looking that GUID up again gives
// kJpegXrNoPixelFormat.
void jpegXrPixelFormatGuid(int index, uint8_t* out16) {
  std::memcpy(out16, kJpegXrGuidPrefix, 15);
  out16[15] = index >= 0 && index < kJpegXrPixelFormatCount ? kJpegXrPixelFormats[index].guidLastByte : 0;
}

}  // namespace tq
