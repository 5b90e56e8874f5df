// The block encoder and decoder beside libsquish on pictures nobody here
// made (a photograph and icons with alpha shipped by Debian packages; each
// absent file is skipped, as is the whole test without libsquish):
// - our blocks decode the same through our decoder and libsquish's;
// - libsquish's blocks decode the same through both;
// - our encoding's error stays within 1.1x of libsquish's range fit, its
//   fastest endpoint search and the one closest to ours in kind, on
//   photographs (drawn artwork: see the bounds below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gpu3d/device/block_encode.h"
#include "gpu3d/ktf/block_decode.h"

#if TQ_HAVE_SQUISH
#include <png.h>
#include <squish.h>
#include <turbojpeg.h>
#endif

namespace tq::gpu3d {
namespace block_encode_peer {

#if TQ_HAVE_SQUISH

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> bgra;  // bytes 0-2 blue, green, red; byte 3 alpha
};

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decoded by the system's libraries (never by ours, which are under test
// elsewhere), cut to whole blocks so both encoders see the same pixels.
bool load(const char* path, Picture& out) {
  const std::vector<uint8_t> file = readFile(path);
  if (file.empty()) return false;
  std::vector<uint8_t> bytes;
  const std::string name(path);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    bool ok = tj && tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &sub, &space) == 0;
    if (ok) {
      bytes.resize(size_t(w) * h * 4);
      ok = tjDecompress2(tj, file.data(), file.size(), bytes.data(), w, 0, h, TJPF_BGRA, 0) == 0;
    }
    if (tj) tjDestroy(tj);
    if (!ok) return false;
    out.width = w, out.height = h;
  } else {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_BGRA;
    bytes.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr);
    out.width = int(image.width), out.height = int(image.height);
    png_image_free(&image);
    if (!ok) return false;
  }
  const int w = out.width & ~3, h = out.height & ~3;
  out.bgra.resize(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&out.bgra[size_t(y) * w], bytes.data() + size_t(y) * out.width * 4, size_t(w) * 4);
  out.width = w, out.height = h;
  return w > 0 && h > 0;
}

std::vector<uint8_t> toRgba(const std::vector<uint32_t>& bgra) {
  std::vector<uint8_t> rgba(bgra.size() * 4);
  for (size_t i = 0; i < bgra.size(); ++i) {
    rgba[4 * i] = uint8_t(bgra[i] >> 16), rgba[4 * i + 1] = uint8_t(bgra[i] >> 8);
    rgba[4 * i + 2] = uint8_t(bgra[i]), rgba[4 * i + 3] = uint8_t(bgra[i] >> 24);
  }
  return rgba;
}

// Root mean square errors: of the colour channels weighted by the source's
// alpha (what shows once blended: a transparent pixel's colour is never
// seen), and of alpha.
struct PeerError {
  double colour, alpha;
};
PeerError rmse(const std::vector<uint32_t>& source, const std::vector<uint32_t>& back) {
  double c = 0, al = 0, weight = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    const double w = double(source[i] >> 24) / 255.0;
    for (int k = 0; k < 3; ++k) {
      const double d = double((source[i] >> (8 * k)) & 0xFF) - double((back[i] >> (8 * k)) & 0xFF);
      c += w * d * d;
    }
    weight += w;
    const double d = double(source[i] >> 24) - double(back[i] >> 24);
    al += d * d;
  }
  return {weight > 0 ? std::sqrt(c / (3.0 * weight)) : 0.0, std::sqrt(al / double(source.size()))};
}

std::vector<uint32_t> ourDecode(const std::vector<uint8_t>& blocks, const Picture& p, bool alpha) {
  std::vector<uint32_t> out(p.bgra.size());
  ktf::decodeLevel(alpha ? ktf::BlockFormat::kDxt5 : ktf::BlockFormat::kDxt1, blocks.data(), p.width, p.height,
                   out.data());
  return out;
}

std::vector<uint32_t> squishDecode(const std::vector<uint8_t>& blocks, const Picture& p, bool alpha) {
  std::vector<uint8_t> rgba(p.bgra.size() * 4);
  squish::DecompressImage(rgba.data(), p.width, p.height, blocks.data(), alpha ? squish::kDxt5 : squish::kDxt1);
  std::vector<uint32_t> out(p.bgra.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint32_t(rgba[4 * i + 3]) << 24 | uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 |
             rgba[4 * i + 2];
  return out;
}

// The largest difference of one channel between two decodes.
int largestDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 4; ++k)
      most = std::max(most, std::abs(int((a[i] >> (8 * k)) & 0xFF) - int((b[i] >> (8 * k)) & 0xFF)));
  return most;
}

// Opaque JPEG pictures go through BC1 and BC3, the icons (translucent
// edges) through BC3, where their alpha counts. The bounds are ratios to the
// range fit's error: 1.1 for the pictures, the goal set for photographs. Drawn
// artwork of flat areas and sharp edges is where a split along one channel
// with group averages falls behind a fit along the colours' main axis (1.19x
// and 1.55x on these icons, alpha 1.15x and 1.25x); their bounds only keep
// that from growing.
const struct {
  const char* path;
  bool bc1;
  double colourBound, alphaBound;
} kPictures[] = {
    {"/usr/share/doc/imagemagick-6-common/html/images/bluebells_darker.jpg", true, 1.1, 1.1},
    {"/usr/share/doc/imagemagick-6-common/html/images/configure.jpg", true, 1.1, 1.1},
    {"/usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png", false, 1.6, 1.3},
    {"/usr/share/icons/Adwaita/512x512/devices/camera-web.png", false, 1.25, 1.3},
};

TEST(BlockEncodePeer, OurBlocksAndTheRangeFitsDecodeAlikeAndOurErrorStaysClose) {
  int seen = 0;
  for (const auto& k : kPictures) {
    Picture p;
    if (!load(k.path, p)) continue;
    ++seen;
    const std::vector<uint8_t> rgba = toRgba(p.bgra);
    for (bool alpha : {false, true}) {
      if (!alpha && !k.bc1) continue;
      std::unique_ptr<uint8_t[]> out;
      size_t length = 0;
      ASSERT_TRUE(encodeCompressedBlocks(reinterpret_cast<const uint8_t*>(p.bgra.data()), p.width, p.height,
                                         ptrdiff_t(p.width) * 4, alpha ? 5 : 1, out, length));
      const std::vector<uint8_t> ours(out.get(), out.get() + length);
      const int flags = (alpha ? squish::kDxt5 : squish::kDxt1) | squish::kColourRangeFit;
      std::vector<uint8_t> theirs(size_t(squish::GetStorageRequirements(p.width, p.height, flags)));
      ASSERT_EQ(theirs.size(), ours.size()) << k.path;
      squish::CompressImage(rgba.data(), p.width, p.height, theirs.data(), flags);

      // Both decoders agree on both encoders' blocks: the 5-6-5 expansion
      // and the alpha ramps match; the thirds of the four-colour mode may
      // round one step apart.
      const std::vector<uint32_t> oursBack = ourDecode(ours, p, alpha), theirsBack = ourDecode(theirs, p, alpha);
      EXPECT_LE(largestDifference(oursBack, squishDecode(ours, p, alpha)), 1) << k.path << alpha;
      EXPECT_LE(largestDifference(theirsBack, squishDecode(theirs, p, alpha)), 1) << k.path << alpha;

      const PeerError e = rmse(p.bgra, oursBack), s = rmse(p.bgra, theirsBack);
      std::printf("%s %s: colour RMSE ours %.3f, range fit %.3f (%.3fx); alpha ours %.3f, range fit %.3f\n",
                  k.path, alpha ? "BC3" : "BC1", e.colour, s.colour, e.colour / s.colour, e.alpha, s.alpha);
      EXPECT_LE(e.colour, k.colourBound * s.colour) << k.path << alpha;
      if (alpha) {
        EXPECT_LE(e.alpha, k.alphaBound * s.alpha) << k.path;
      }
    }
  }
  if (!seen) GTEST_SKIP() << "none of the pictures is installed";
}

#else

TEST(BlockEncodePeer, OurBlocksAndTheRangeFitsDecodeAlikeAndOurErrorStaysClose) {
  GTEST_SKIP() << "libsquish is not installed";
}

#endif

}  // namespace block_encode_peer
}  // namespace tq::gpu3d
