/* jpeg_shim: the one place where libjpeg's error exit is caught. The stock
 * library leaves a failing call through its error handler and never returns;
 * the shim's handler long-jumps back to the shim entry that made the call,
 * which returns a negative code instead. No C++ object lives in any frame a
 * long jump crosses: the shim is C, the library is C, and the source
 * callbacks into C++ return before the library can fail.
 *
 * Codes: JSHIM_OUT_OF_MEMORY (-9) is the library's out-of-memory condition
 * and nothing else; JSHIM_TOO_LARGE (-42) a dimension above 65,500, which
 * the library refuses while reading the header; every other library error
 * is -(1000 + its message code). */
#ifndef TQ_BITMAP_CODECS_JPEG_SHIM_H
#define TQ_BITMAP_CODECS_JPEG_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JSHIM_OUT_OF_MEMORY (-9)
#define JSHIM_TOO_LARGE (-42)

typedef struct JShim JShim;

/* The source: lend answers the stream's bytes that are left, in place (the
 * stream moves past them; null or 0 bytes when it is dry); they must stay
 * readable until the next lend, a reset or the end (the wrapper resets the
 * source when they may not). skip advances the stream and returns how many
 * bytes it could skip; term is told how many lent bytes the library left
 * unconsumed. */
typedef struct JShimSource {
  void* context;
  const uint8_t* (*lend)(void* context, size_t* length);
  size_t (*skip)(void* context, size_t count);
  void (*term)(void* context, size_t unconsumed);
} JShimSource;

/* What the wrapper reads of the library's state. */
typedef struct JShimInfo {
  int32_t imageWidth, imageHeight;
  int32_t numComponents;
  int32_t jpegColorSpace;   /* 1 grey, 2 RGB, 3 YCbCr, 4 CMYK, 5 YCCK */
  int32_t outColorSpace;    /* as above, or JSHIM_OUT_BGRA */
  int32_t outputComponents;
  int32_t outputWidth, outputHeight, outputScanline;
  int32_t quantSum[2];      /* sum of the 64 entries, -1 when absent */
  int32_t deblockPresent;   /* an APP14 "Glint" segment was read */
  int32_t deblockStrength;  /* its 8.8 strength */
} JShimInfo;

#define JSHIM_OUT_BGRA 100 /* 4 bytes per pixel in memory order B, G, R, A=255 */

/* Creates the decompressor over the source; null when out of memory. */
JShim* jshim_create(const JShimSource* source);
void jshim_destroy(JShim* shim);
/* Forgets buffered input (the source now reads another stream). */
void jshim_reset_source(JShim* shim);
/* 1 image header read, 2 tables only, negative on error. */
int jshim_read_header(JShim* shim, int requireImage);
/* 1/denominator DCT scaling and the output colour space (1..5 or
 * JSHIM_OUT_BGRA, which falls back to 3-byte RGB without the library's
 * extended colour spaces; the info then says RGB). */
int jshim_configure(JShim* shim, int denominator, int outColorSpace);
int jshim_start(JShim* shim);
/* One scanline into row: 1 when read, negative on error. */
int jshim_read_scanline(JShim* shim, uint8_t* row);
/* Up to count rows at once (the library's merged upsampling makes two rows
 * per step and copies one through a spare row when asked for one): the rows
 * read, or a negative code. */
int jshim_read_scanlines(JShim* shim, uint8_t** rows, int count);
/* finish (after every scanline) or abort (otherwise): ready for the next
 * header. */
int jshim_finish(JShim* shim);
void jshim_abort(JShim* shim);
void jshim_info(const JShim* shim, JShimInfo* out);

/* Compression. The sink takes each filled piece of the output (write
 * answers 0 to stop: the compression then fails with JSHIM_WRITE_FAILED). */
#define JSHIM_WRITE_FAILED (-43)
typedef struct JShimSink {
  void* context;
  int (*write)(void* context, const uint8_t* bytes, size_t count);
} JShimSink;
/* Compresses height rows of width 32-bit pixels (memory order B, G, R and
 * an unused byte; rows stride bytes apart, first at first) as a baseline
 * colour JPEG at quality 0..100 with the library's defaults otherwise.
 * 0 on success, else a negative code as above. */
int jshim_compress_bgrx(const uint8_t* first, ptrdiff_t stride, int width, int height, int quality,
                        const JShimSink* sink);

#ifdef __cplusplus
}
#endif

#endif
