/* The C-only shim around libjpeg's error exit: see jpeg_shim.h. */
#include "bitmap/codecs/jpeg_shim.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

/* A fill is the rest of the stream in place: the library's Huffman decoder
 * runs its fast path only with several kilobytes in hand per MCU row (and
 * falls back to a byte-wise path near the end of each fill; the pixels are
 * the same either way), and nothing is copied. */

struct JShim {
  /* shim_of steps back from this field's address to the whole shim, so a library callback that
     only gets cinfo finds the rest of the state. */
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr errors;
  struct jpeg_source_mgr source;
  JShimSource callbacks;
  jmp_buf jump;
  int code;
  int deblockPresent;
  int deblockStrength;
  /* Holds the end-of-image marker made up for a dry stream; its address also tells that the buffer
     holds no lent bytes. */
  uint8_t eoi[2];
};

static JShim* shim_of(j_common_ptr cinfo) {
  return (JShim*)((char*)cinfo - offsetof(JShim, cinfo));
}

/* Must not return: the library's code after an error relies on that. The other messages land at
   -1000 or below, clear of the two named codes. */
static void error_exit(j_common_ptr cinfo) {
  JShim* shim = shim_of(cinfo);
  int msg = cinfo->err->msg_code;
  if (msg == JERR_OUT_OF_MEMORY) shim->code = JSHIM_OUT_OF_MEMORY;
  else if (msg == JERR_IMAGE_TOO_BIG) shim->code = JSHIM_TOO_LARGE;
  else shim->code = -(1000 + msg);
  longjmp(shim->jump, 1);
}
/* Warnings are dropped and not counted, so damaged data that the library can work around decodes
   without a report. */
static void emit_message(j_common_ptr cinfo, int level) { (void)cinfo; (void)level; }
static void output_message(j_common_ptr cinfo) { (void)cinfo; }
static void format_message(j_common_ptr cinfo, char* buffer) { (void)cinfo; buffer[0] = 0; }
static void reset_error_mgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

/* Source manager: the stream's bytes in place; when it is dry, an
 * end-of-image marker, as often as asked. */
static void init_source(j_decompress_ptr cinfo) { (void)cinfo; }

/* The answer is TRUE even when the stream is dry, so the library does not suspend; a truncated
   image ends at the made-up marker instead of waiting for data. */
static boolean fill_input_buffer(j_decompress_ptr cinfo) {
  JShim* shim = shim_of((j_common_ptr)cinfo);
  size_t n = 0;
  const uint8_t* bytes = shim->callbacks.lend(shim->callbacks.context, &n);
  if (!bytes || n == 0) {
    shim->eoi[0] = 0xFF;
    shim->eoi[1] = JPEG_EOI;
    shim->source.next_input_byte = shim->eoi;
    shim->source.bytes_in_buffer = 2;
  } else {
    shim->source.next_input_byte = bytes;
    shim->source.bytes_in_buffer = n;
  }
  return TRUE;
}

/* Skipping past the end ends the data: the buffer empties, the stream stays
 * inside its bounds, and the next fill supplies the end-of-image marker. */
static void skip_input_data(j_decompress_ptr cinfo, long count) {
  JShim* shim = shim_of((j_common_ptr)cinfo);
  struct jpeg_source_mgr* src = &shim->source;
  if (count <= 0) return;
  size_t n = (size_t)count;
  if (n <= src->bytes_in_buffer) {
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
    return;
  }
  /* With 10 bytes buffered and a skip of 25, the 10 are dropped here and the stream is asked to
     skip the other 15. */
  n -= src->bytes_in_buffer;
  src->next_input_byte = shim->eoi;
  src->bytes_in_buffer = 0;
  shim->callbacks.skip(shim->callbacks.context, n);
}

static void term_source(j_decompress_ptr cinfo) {
  JShim* shim = shim_of((j_common_ptr)cinfo);
  /* Bytes still in hand at the made-up marker were not lent by the stream, so they are not
     reported back to it. */
  size_t left = shim->source.next_input_byte == shim->eoi ? 0 : shim->source.bytes_in_buffer;
  shim->callbacks.term(shim->callbacks.context, left);
}

/* APP14 segments are kept (their first 12 bytes) rather than handled by a
 * processor of ours, so the library still reads the standard colour-transform
 * segment itself; after the header the kept segments are searched for the
 * deblocking strength segment ("Glint", 16-bit 0, 16-bit big-endian 8.8
 * strength). */
enum { kApp14Kept = 12 };

static void find_deblock_segment(JShim* shim) {
  for (jpeg_saved_marker_ptr m = shim->cinfo.marker_list; m; m = m->next) {
    const JOCTET* d = m->data;
    /* Nine bytes is the least that reaches d[8], the low byte of the strength. */
    if (m->marker != JPEG_APP0 + 14 || m->data_length < 9) continue;
    if (memcmp(d, "Glint", 5) == 0 && d[5] == 0 && d[6] == 0) {
      shim->deblockPresent = 1;
      /* Bytes 01 80 give 384, which is 1.5 in 8.8. The loop goes on, so the last matching segment
         wins. */
      shim->deblockStrength = d[7] << 8 | d[8];
    }
  }
}

static int create_decompressor(JShim* shim) {
  if (setjmp(shim->jump)) {
    jpeg_destroy_decompress(&shim->cinfo);
    return shim->code;
  }
  jpeg_create_decompress(&shim->cinfo);
  return 0;
}

JShim* jshim_create(const JShimSource* source) {
  JShim* shim = (JShim*)calloc(1, sizeof(JShim));
  if (!shim) return NULL;
  shim->callbacks = *source;
  /* The error manager comes first because creating the decompressor can already fail. The handlers
     replace the defaults jpeg_std_error has filled in, whose error exit ends the process. */
  shim->cinfo.err = jpeg_std_error(&shim->errors);
  shim->errors.error_exit = error_exit;
  shim->errors.emit_message = emit_message;
  shim->errors.output_message = output_message;
  shim->errors.format_message = format_message;
  shim->errors.reset_error_mgr = reset_error_mgr;
  if (create_decompressor(shim) < 0) {
    free(shim);
    return NULL;
  }
  /* Attached only now, because creating the decompressor clears the struct except for its error
     pointer. calloc left the buffer count at 0, so the first read asks for a fill. */
  shim->source.init_source = init_source;
  shim->source.fill_input_buffer = fill_input_buffer;
  shim->source.skip_input_data = skip_input_data;
  shim->source.resync_to_restart = jpeg_resync_to_restart;
  shim->source.term_source = term_source;
  shim->cinfo.src = &shim->source;
  jpeg_save_markers(&shim->cinfo, JPEG_APP0 + 14, kApp14Kept);
  return shim;
}

void jshim_destroy(JShim* shim) {
  if (!shim) return;
  jpeg_destroy_decompress(&shim->cinfo);
  free(shim);
}

/* An empty buffer makes the next read call lend again; the old bytes may no longer be readable. */
void jshim_reset_source(JShim* shim) {
  shim->source.next_input_byte = shim->eoi;
  shim->source.bytes_in_buffer = 0;
}

int jshim_read_header(JShim* shim, int requireImage) {
  if (setjmp(shim->jump)) {
    jpeg_abort_decompress(&shim->cinfo);
    return shim->code;
  }
  /* Cleared so an earlier image's strength does not carry over. */
  shim->deblockPresent = 0;
  shim->deblockStrength = 0;
  /* With requireImage set, a tables-only stream leaves through the error exit, so 2 comes back
     only when it is 0. */
  int r = jpeg_read_header(&shim->cinfo, requireImage ? TRUE : FALSE);
  find_deblock_segment(shim);
  if (r == JPEG_HEADER_OK) return 1;
  if (r == JPEG_HEADER_TABLES_ONLY) return 2;
  /* The remaining result is suspension, which needs a source that returns FALSE; fill_input_buffer
     does not. */
  return -(1000 + JERR_INPUT_EMPTY);
}

/* Call between reading the header, which resets these fields to defaults, and jshim_start, which
   uses them. */
int jshim_configure(JShim* shim, int denominator, int outColorSpace) {
  shim->cinfo.scale_num = 1;
  shim->cinfo.scale_denom = (unsigned)denominator;
  if (outColorSpace == JSHIM_OUT_BGRA) {
#ifdef JCS_EXTENSIONS
    shim->cinfo.out_color_space = JCS_EXT_BGRA;
#else
    shim->cinfo.out_color_space = JCS_RGB;
#endif
  } else {
    shim->cinfo.out_color_space = (J_COLOR_SPACE)outColorSpace;
  }
  return 0;
}

int jshim_start(JShim* shim) {
  if (setjmp(shim->jump)) {
    jpeg_abort_decompress(&shim->cinfo);
    return shim->code;
  }
  jpeg_start_decompress(&shim->cinfo);
  return 0;
}

int jshim_read_scanline(JShim* shim, uint8_t* row) {
  if (setjmp(shim->jump)) {
    jpeg_abort_decompress(&shim->cinfo);
    return shim->code;
  }
  JSAMPROW rows[1] = {row};
  return (int)jpeg_read_scanlines(&shim->cinfo, rows, 1);
}

int jshim_finish(JShim* shim) {
  if (setjmp(shim->jump)) {
    jpeg_abort_decompress(&shim->cinfo);
    return shim->code;
  }
  /* The library raises an error if scanlines are still unread; on success it calls term_source,
     which reports the leftover bytes. */
  jpeg_finish_decompress(&shim->cinfo);
  return 0;
}

int jshim_read_scanlines(JShim* shim, uint8_t** rows, int count) {
  if (setjmp(shim->jump)) {
    jpeg_abort_decompress(&shim->cinfo);
    return shim->code;
  }
  return (int)jpeg_read_scanlines(&shim->cinfo, (JSAMPARRAY)rows, (JDIMENSION)count);
}

/* Unlike finish, this does not reach term_source, so the source gets no count of unconsumed bytes. */
void jshim_abort(JShim* shim) { jpeg_abort_decompress(&shim->cinfo); }

void jshim_info(const JShim* shim, JShimInfo* out) {
  const struct jpeg_decompress_struct* c = &shim->cinfo;
  out->imageWidth = (int32_t)c->image_width;
  out->imageHeight = (int32_t)c->image_height;
  out->numComponents = c->num_components;
  out->jpegColorSpace = c->jpeg_color_space;
  out->outColorSpace = c->out_color_space;
#ifdef JCS_EXTENSIONS
  if (c->out_color_space == JCS_EXT_BGRA) out->outColorSpace = JSHIM_OUT_BGRA;
#endif
  out->outputComponents = c->output_components;
  out->outputWidth = (int32_t)c->output_width;
  out->outputHeight = (int32_t)c->output_height;
  out->outputScanline = (int32_t)c->output_scanline;
  for (int t = 0; t < 2; ++t) {
    const JQUANT_TBL* q = c->quant_tbl_ptrs[t];
    int32_t sum = -1;
    if (q) {
      sum = 0;
      for (int i = 0; i < 64; ++i) sum += q->quantval[i];
    }
    out->quantSum[t] = sum;
  }
  out->deblockPresent = shim->deblockPresent;
  out->deblockStrength = shim->deblockStrength;
}

/* ---- compression ---- */

#define JSHIM_OUT_CHUNK 4096

typedef struct JShimCompress {
  struct jpeg_compress_struct cinfo;
  struct jpeg_error_mgr errors;
  struct jpeg_destination_mgr dest;
  const JShimSink* sink;
  jmp_buf jump;
  int code;
  JOCTET buffer[JSHIM_OUT_CHUNK];
} JShimCompress;

static JShimCompress* compress_of(j_common_ptr cinfo) {
  return (JShimCompress*)((char*)cinfo - offsetof(JShimCompress, cinfo));
}

static void compress_error_exit(j_common_ptr cinfo) {
  JShimCompress* c = compress_of(cinfo);
  int msg = cinfo->err->msg_code;
  c->code = msg == JERR_OUT_OF_MEMORY ? JSHIM_OUT_OF_MEMORY : -(1000 + msg);
  longjmp(c->jump, 1);
}

static void init_destination(j_compress_ptr cinfo) {
  JShimCompress* c = compress_of((j_common_ptr)cinfo);
  c->dest.next_output_byte = c->buffer;
  c->dest.free_in_buffer = JSHIM_OUT_CHUNK;
}

/* Called when the buffer is full. The library's contract is to write all of it and ignore
   free_in_buffer, which may be out of date. */
static boolean empty_output_buffer(j_compress_ptr cinfo) {
  JShimCompress* c = compress_of((j_common_ptr)cinfo);
  if (!c->sink->write(c->sink->context, c->buffer, JSHIM_OUT_CHUNK)) {
    c->code = JSHIM_WRITE_FAILED;
    longjmp(c->jump, 1);
  }
  c->dest.next_output_byte = c->buffer;
  c->dest.free_in_buffer = JSHIM_OUT_CHUNK;
  return TRUE;
}

static void term_destination(j_compress_ptr cinfo) {
  JShimCompress* c = compress_of((j_common_ptr)cinfo);
  /* For 10000 bytes of output, two full chunks went out earlier and free_in_buffer is 2288, so
     1808 are written here. */
  size_t used = JSHIM_OUT_CHUNK - c->dest.free_in_buffer;
  if (used && !c->sink->write(c->sink->context, c->buffer, used)) {
    c->code = JSHIM_WRITE_FAILED;
    longjmp(c->jump, 1);
  }
}

int jshim_compress_bgrx(const uint8_t* first, ptrdiff_t stride, int width, int height, int quality,
                        const JShimSink* sink) {
  if (!first || !sink || width <= 0 || height <= 0) return -(1000 + JERR_EMPTY_IMAGE);
  /* On the heap, so its fields keep their values across the long jump and the 4096-byte buffer
     stays off the stack. */
  JShimCompress* c = (JShimCompress*)calloc(1, sizeof(JShimCompress));
  if (!c) return JSHIM_OUT_OF_MEMORY;
  /* Volatile: read after a long jump back into this frame. */
  uint8_t* volatile converted = NULL;
  volatile int created = 0;
  c->sink = sink;
  c->cinfo.err = jpeg_std_error(&c->errors);
  c->errors.error_exit = compress_error_exit;
  c->errors.emit_message = emit_message;
  c->errors.output_message = output_message;
  c->errors.format_message = format_message;
  c->errors.reset_error_mgr = reset_error_mgr;
  if (setjmp(c->jump)) {
    int code = c->code;
    if (created) jpeg_destroy_compress(&c->cinfo);
    free(converted);
    free(c);
    return code;
  }
  jpeg_create_compress(&c->cinfo);
  created = 1;
  /* jpeg_start_compress calls init_destination, so the destination must be in place before it. */
  c->dest.init_destination = init_destination;
  c->dest.empty_output_buffer = empty_output_buffer;
  c->dest.term_destination = term_destination;
  c->cinfo.dest = &c->dest;
  c->cinfo.image_width = (JDIMENSION)width;
  c->cinfo.image_height = (JDIMENSION)height;
#ifdef JCS_EXTENSIONS
  c->cinfo.input_components = 4;
  c->cinfo.in_color_space = JCS_EXT_BGRX;
#else
  c->cinfo.input_components = 3;
  c->cinfo.in_color_space = JCS_RGB;
#endif
  /* The defaults depend on in_color_space and include a quality, so the colour space goes before
     this call and the real quality after it. */
  jpeg_set_defaults(&c->cinfo);
  jpeg_set_quality(&c->cinfo, quality < 0 ? 0 : (quality > 100 ? 100 : quality), FALSE);
  jpeg_start_compress(&c->cinfo, TRUE);
#ifndef JCS_EXTENSIONS
  converted = (uint8_t*)malloc((size_t)width * 3);
  if (!converted) {
    c->code = JSHIM_OUT_OF_MEMORY;
    longjmp(c->jump, 1);
  }
#endif
  for (int y = 0; y < height; ++y) {
    /* The product is signed, so a negative stride walks up through memory: y = 2 and stride -256
       give first - 512. */
    const uint8_t* row = first + (ptrdiff_t)y * stride;
    JSAMPROW rows[1];
#ifdef JCS_EXTENSIONS
    rows[0] = (JSAMPROW)row;
#else
    for (int x = 0; x < width; ++x) {
      /* Bytes 10, 20, 30 and an unused fourth become 30, 20, 10. */
      converted[3 * x] = row[4 * x + 2];
      converted[3 * x + 1] = row[4 * x + 1];
      converted[3 * x + 2] = row[4 * x];
    }
    rows[0] = converted;
#endif
    /* The count is not checked: the destination does not suspend, so one row is taken or the call
       jumps out. */
    jpeg_write_scanlines(&c->cinfo, rows, 1);
  }
  /* Flushes through term_destination, so the sink can still refuse the last piece here and end in
     the setjmp branch. */
  jpeg_finish_compress(&c->cinfo);
  jpeg_destroy_compress(&c->cinfo);
  free(converted);
  free(c);
  return 0;
}
