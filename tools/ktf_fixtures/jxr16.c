/* Writes a lossless JPEG XR file of 16-bit pixels (16bppRGB565 or
 * 16bppRGB555) with libjxr's encoder, which the reference encoder tool
 * cannot take as input; the KTF fixture script uses it for block colours.
 *   jxr16 <565|555> <w> <h> <in.raw: little-endian words, rows top-down> <out.jxr> [tile rows]
 */
#include <JXRGlue.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return 2;
  int kind = atoi(argv[1]), w = atoi(argv[2]), h = atoi(argv[3]);
  size_t n = (size_t)w * h * 2;
  unsigned char* px = malloc(n);
  FILE* f = fopen(argv[4], "rb");
  if (!f || fread(px, 1, n, f) != n) return 3;
  fclose(f);
  PKImageEncode* enc = NULL;
  struct WMPStream* s = NULL;
  if (PKImageEncode_Create_WMP(&enc) < 0) return 4;
  if (CreateWS_File(&s, argv[5], "wb") < 0) return 5;
  CWMIStrCodecParam p;
  memset(&p, 0, sizeof p);
  p.uiDefaultQPIndex = 1;
  p.cfColorFormat = YUV_444;
  p.bdBitDepth = BD_LONG;
  p.bfBitstreamFormat = SPATIAL;
  p.olOverlap = OL_ONE;
  p.sbSubband = SB_ALL;
  p.cChannel = 3;
  if (argc == 7) {
    /* Uniform tile rows of whole macroblock rows (the last takes the rest). */
    unsigned rows = (unsigned)atoi(argv[6]), mbRows = (unsigned)(h + 15) / 16;
    if (rows < 1 || rows > mbRows) return 10;
    p.cNumOfSliceMinus1H = rows - 1;
    for (unsigned i = 0; i < rows; ++i) p.uiTileY[i] = mbRows / rows;
  }
  if (enc->Initialize(enc, s, &p, sizeof p) < 0) return 6;
  if (enc->SetPixelFormat(enc, kind == 565 ? GUID_PKPixelFormat16bppRGB565 : GUID_PKPixelFormat16bppRGB555) < 0) return 7;
  if (enc->SetSize(enc, w, h) < 0) return 8;
  enc->SetResolution(enc, 96.f, 96.f);
  if (enc->WritePixels(enc, h, px, w * 2) < 0) return 9;
  enc->Release(&enc);
  return 0;
}
