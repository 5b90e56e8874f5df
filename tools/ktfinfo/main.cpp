// ktfinfo container.ktf [--movie-version N] [--level L --face F --png out.png]
// Lists the container's header and each target's decode; with --png writes
// the level decoded to pixels (first available encoding).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu3d/ktf/ktf_decoder.h"

namespace {

// Decodes one container for eight targets in turn and prints a line for each, then, if asked,
// writes one level of one face as a PNG. Each attempt builds a new decoder over the same byte
// array, and the header words are copied from the decoder's output after a successful decode. A
// target that cannot be decoded only gets a line saying so, while a requested picture that fails
// makes the exit status 1. The PNG writer takes tightly packed BGRA pixels and reorders them one
// row at a time.
bool writePng(const char* path, const uint8_t* bgra, int w, int h) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One row buffer serves the whole picture, because libpng is done with the row when
  // png_write_row returns.
  std::vector<uint8_t> row(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = bgra + (size_t(y) * size_t(w) + size_t(x)) * 4;
      // Bytes 0 and 2 change places: the BGRA pixel 10 20 30 FF is written as 30 20 10 FF.
      row[size_t(x) * 4 + 0] = p[2];
      row[size_t(x) * 4 + 1] = p[1];
      row[size_t(x) * 4 + 2] = p[0];
      row[size_t(x) * 4 + 3] = p[3];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

const char kUsage[] = "usage: ktfinfo container.ktf [--movie-version N] [--level L --face F --png out.png]\n";

// Status 2 marks a command line error, apart from the 1 used when the container or picture fails.
int refuse(const std::string& why) {
  std::fprintf(stderr, "ktfinfo: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// A whole number 0 .. 9999.
bool smallNumber(const std::string& text, int* out) {
  // Four digits at most keep atoi well inside int. An empty text, "-1" and "12a" are refused, and
  // *out then keeps its old value.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::atoi(text.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tq::ktf;
  const char* path = nullptr;
  const char* pngPath = nullptr;
  // These stand when the options are absent; level and face matter only together with --png.
  int movieVersion = 46, level = 0, face = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The argument after these options is taken as the value even if it begins with '-', so "--png
    // -a.png" names a file.
    if (a == "--movie-version" || a == "--level" || a == "--face" || a == "--png") {
      if (i + 1 >= argc) return refuse(a + " wants a value");
      const std::string v = argv[++i];
      if (a == "--png") {
        if (v.empty()) return refuse("--png wants a file name");
        // Points into argv rather than at v, which is gone at the end of this pass of the loop.
        pngPath = argv[i];
      } else if (!smallNumber(v, a == "--movie-version" ? &movieVersion : a == "--level" ? &level : &face)) {
        return refuse(a + " wants a whole number, got '" + v + "'");
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return refuse("unknown option '" + a + "'");
    } else if (path) {
      return refuse("unexpected argument '" + a + "' (one container at a time)");
    } else {
      path = argv[i];
    }
  }
  if (!path) return refuse("missing the container file");
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  } else {
    std::perror(path);
    return 1;
  }
  // A name's position is the target number given to decode, so the order here and the loop's bound
  // of 8 must change together.
  static const char* const kTargets[] = {"blocks DXT", "blocks PVRTC", "blocks ETC1", "blocks ETC2",
                                         "pixels (first available)", "pixels from DXT", "pixels from PVRTC",
                                         "pixels from ETC1"};
  const uint64_t limit = uint64_t(1) << 30;
  for (int target = 0; target < 8; ++target) {
    KTFDecoder d(bytes.data(), bytes.size(), true, 0, movieVersion, limit);
    if (!d.decode(target)) {
      std::printf("%-26s: not decodable\n", kTargets[target]);
      continue;
    }
    uint32_t h[13];
    // The header is copied as 13 words of 32 bits, 52 bytes, which avoids reading the byte buffer
    // through a wider pointer. Word 1 is the height and word 2 the width, hence h[2] before h[1]
    // in the output.
    std::memcpy(h, d.output(), sizeof h);
    std::printf("%-26s: format %d, version %d, %ux%u, %d levels, %s, flags 0x%x, %u bpp, %zu bytes;",
                kTargets[target], d.format(), d.containerVersion(), h[2], h[1], d.levelCount(),
                d.cube() ? "cube" : "2D", h[4], h[6], d.outputSize());
    // Absent levels are added to the target's own line, so the newline is printed only after this
    // loop.
    for (int l = 0; l < d.levelCount(); ++l)
      if (d.levelAbsent(l)) std::printf(" level %d absent;", l);
    std::printf("\n");
  }
  if (pngPath) {
    KTFDecoder d(bytes.data(), bytes.size(), true, 0, movieVersion, limit);
    // The pixels can be asked for only after decode succeeds; a null level pointer is reported
    // like a failed decode.
    if (!d.decode(kDecodeFirstAvailable) || !d.levelData(level, face)) {
      std::fprintf(stderr, "cannot decode level %d of face %d to pixels\n", level, face);
      return 1;
    }
    uint32_t h[3];
    std::memcpy(h, d.output(), sizeof h);
    // Each level halves the size, rounding down but not below 1: a 256x64 picture at level 7 gives
    // 2 and 0, which becomes 2x1.
    const int w = std::max(1, int(h[2]) >> level), hh = std::max(1, int(h[1]) >> level);
    if (!writePng(pngPath, d.levelData(level, face), w, hh)) return 1;
  }
  return 0;
}
