// Self-check of the player's lower layers: fixed-point geometry, movie files
// (a tiny movie made here byte by byte, loaded plain and zlib-compressed in
// small chunks and walked tag by tag) and the player globals, which read
// their configuration files from a private temporary folder that is removed
// again.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/selfcheck.h"
#include "geometry/geometry.h"
#include "movie/file/movie_image.h"
#include "movie/file/tag_stream.h"
#include "player/core/globals/core_globals.h"

namespace tq::selfcheck {
namespace {

constexpr int32_t kOne = 0x10000;  // 1.0 in 16.16

// Most-significant bit first, as bit records are stored.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Writes the low `width` bits of value. A fresh zero byte is appended only when count_ is 0, and
  // a partly filled byte is reached through out_.back(), so nothing else may append to the vector
  // in the middle of a bit record. put(15, 5) on a byte boundary leaves 01111000, with count_ at
  // 5.
  void put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (count_ == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= uint8_t(0x80 >> count_);
      count_ = (count_ + 1) & 7;
    }
  }

 private:
  std::vector<uint8_t>& out_;
  // Bits already used in the last byte, 0 to 7. At 0 the next bit opens a new byte; unused low
  // bits of a last byte stay zero and serve as padding.
  int count_ = 0;
};

// Low byte first; bits above the sixteenth are dropped by the casts.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

// The header word keeps the code above its low six bits and the length in them. The length 0x3F is
// the mark for a 32-bit length that follows, so a body of 63 bytes or more has to take the long
// form. Code 9 with three bytes gives 9 * 64 + 3 = 0x0243, stored as 43 02.
void putTag(std::vector<uint8_t>& out, int code, const std::vector<uint8_t>& body, bool longForm = false) {
  if (longForm || body.size() >= 0x3F) {
    putU16(out, uint32_t(code) << 6 | 0x3F);
    putU32(out, uint32_t(body.size()));
  } else {
    putU16(out, uint32_t(code) << 6 | uint32_t(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
}

constexpr int kTagEnd = 0;
constexpr int kTagShowFrame = 1;
constexpr int kTagBackground = 9;
constexpr int kTagFrameLabel = 43;
constexpr int kTagOpaque = 77;  // read as bytes only

// The whole uncompressed file: header, frame rectangle (0..11000 by
// 0..8000 twips), 24 frames a second, one frame, then a background colour, a
// frame label, a long-form tag, a shown frame and the end.
std::vector<uint8_t> tinyMovie() {
  // The last four bytes are the file length, left zero until the whole movie is laid out.
  std::vector<uint8_t> m = {'V', 'P', 'Q', 10, 0, 0, 0, 0};
  BitWriter bits(m);
  // The five-bit field says how wide the four coordinates are: 5 + 4 * 15 = 65 bits, which take
  // nine bytes with seven bits of padding. 11000 is below 2^14, so the top bit of its field stays
  // clear and it can't read back as negative.
  bits.put(15, 5);
  for (uint32_t v : {0u, 11000u, 0u, 8000u}) bits.put(v, 15);
  // The rate is 8.8 fixed point, stored as 00 18. Whole bytes are appended from here on, so `bits`
  // must not be used again.
  putU16(m, 24 << 8);
  putU16(m, 1);
  putTag(m, kTagBackground, {0x33, 0x66, 0x99});
  putTag(m, kTagFrameLabel, {'s', 't', 'a', 'r', 't', 0});
  std::vector<uint8_t> opaque(40);
  for (size_t i = 0; i < opaque.size(); ++i) opaque[i] = uint8_t(i * 7);
  // Forty bytes would fit a short header; the flag is what makes this one six bytes long.
  putTag(m, kTagOpaque, opaque, true);
  putTag(m, kTagShowFrame, {});
  putTag(m, kTagEnd, {});
  // The length counts the header too: 8 + 9 + 4 bytes before the tags, then 5, 8, 46, 2 and 2, so
  // 84 in all.
  uint32_t length = uint32_t(m.size());
  for (int i = 0; i < 4; ++i) m[4 + i] = uint8_t(length >> (8 * i));
  return m;
}

// The first eight bytes stay uncompressed and the length in them still counts the uncompressed
// movie; only the signature's first letter changes. The input must hold at least those eight
// bytes. A failed compression returns an empty vector.
std::vector<uint8_t> zlibForm(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(plain.begin(), plain.begin() + 8);
  out[0] = 'C';
  // compress2 takes size as the room available and sets it to the bytes produced, so the buffer
  // starts at the worst case and is trimmed afterwards.
  uLongf size = compressBound(uLong(plain.size() - 8));
  out.resize(8 + size);
  if (compress2(out.data() + 8, &size, plain.data() + 8, uLong(plain.size() - 8), 9) != Z_OK) return {};
  out.resize(8 + size);
  return out;
}

// chunk must be above zero or the loop never advances. The last piece is shortened to what is
// left: 84 bytes in fives make sixteen full pieces and one of four. Results of feed are not looked
// at here; callers ask the builder for its status.
std::unique_ptr<MovieImageBuilder> feedInChunks(const std::vector<uint8_t>& file, size_t chunk) {
  auto builder = std::make_unique<MovieImageBuilder>();
  for (size_t at = 0; at < file.size(); at += chunk) {
    builder->feed(file.data() + at, std::min(chunk, file.size() - at));
  }
  return builder;
}

struct Walk {
  std::vector<int> codes;
  int stop = 0;  // the last readTagHeader result
  uint32_t background = 0;
  std::string label;
  int32_t frameWidth = 0;
};

// Reads the tags as a timeline does, over the bytes held so far.
Walk walkTags(const MovieImageBuilder& builder) {
  Walk w;
  TagStream s;
  s.reset(builder.imageBuffer(), MovieImageBuilder::kHeaderBytes, -1);
  SRECT frame;
  s.readRect(frame);
  w.frameWidth = frame.xmax - frame.xmin;
  // Steps over the two-byte frame rate and the two-byte frame count to reach the first tag.
  s.skip(4);
  for (;;) {
    // The limit passed is the bytes held, not the length the file declares, so a partly loaded
    // movie ends the walk with a negative result.
    w.stop = s.readTagHeader(builder.bytesHeld());
    if (w.stop < 0) break;
    w.codes.push_back(w.stop);
    if (w.stop == kTagBackground) w.background = s.readColor(false);
    if (w.stop == kTagFrameLabel) {
      const char* text = s.readString();
      w.label = text ? text : "";
    }
    // Moves to the end of the tag however much of its body was read, so the opaque tag is passed
    // over unread and the next header starts in the right place.
    s.setPosition(s.tagEnd());
    if (w.stop == kTagEnd) break;
  }
  return w;
}

bool writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose writes out buffered data and can fail itself, so its result counts. It is called first,
  // which closes the file even after a short write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

void fixedPointGeometry() {
  section("fixed-point geometry");
  // A quarter turn, doubled, then moved: (100, 0) lands at (1000, 200).
  MATRIX turn;
  turn.setRotationFixed(90 << 16);
  MATRIX twice;
  twice.setScaleFixed(2 * kOne, 2 * kOne);
  twice.tx = 1000;
  MATRIX both;
  // The first matrix applies first: (100, 0) turns to (0, 100), doubles to (0, 200) and moves to
  // (1000, 200). Swapped, the point would be moved before the turn and land elsewhere.
  MATRIX::concat(turn, twice, both);
  SPOINT p = both.transformPoint({100, 0});
  std::printf("  (100, 0) turned, doubled and moved: (%d, %d)\n", p.x, p.y);
  check(p == SPOINT{1000, 200}, "a rotation, a scale and a move compose in 16.16");

  // A skewed, scaled matrix and its inverse bring points back to within a
  // twip.
  MATRIX m;
  m.setFromDoubles(1.5, 0.25, -0.5, 2.0, 300, -40);
  MATRIX inverse;
  bool inverted = MATRIX::invert(m, inverse, MatrixForm::kFixed) == 1;
  int worst = 0;
  for (SPOINT q : {SPOINT{0, 0}, SPOINT{1234, -567}, SPOINT{-20000, 15000}, SPOINT{7, 9}}) {
    SPOINT back = inverse.transformPoint(m.transformPoint(q));
    worst = std::max({worst, std::abs(back.x - q.x), std::abs(back.y - q.y)});
  }
  std::printf("  inversion round trip: largest error %d twips\n", worst);
  check(inverted && worst <= 1, "a matrix and its inverse round-trip points to within a twip");
  MATRIX flat;
  flat.setFromDoubles(1, 2, 2, 4, 0, 0);
  // The determinant is 1 * 4 - 2 * 2 = 0. `inverse` still held the previous result, so finding the
  // identity shows that the failed call overwrote it.
  check(MATRIX::invert(flat, inverse, MatrixForm::kFixed) == 0 && inverse.isIdentity(),
        "a singular matrix has no inverse (identity instead)");
}

void movieFiles() {
  section("movie files");
  const std::vector<uint8_t> plain = tinyMovie();
  const std::vector<uint8_t> packed = zlibForm(plain);
  std::printf("  a movie of %zu bytes, %zu as zlib\n", plain.size(), packed.size());
  const std::vector<int> expected = {kTagBackground, kTagFrameLabel, kTagOpaque, kTagShowFrame, kTagEnd};
  struct Form {
    const char* name;
    // A reference, so the vectors plain and packed must outlive the table.
    const std::vector<uint8_t>& file;
    size_t chunk;
  } forms[] = {{"plain, in 5-byte chunks", plain, 5}, {"zlib, in 3-byte chunks", packed, 3}};
  for (const Form& f : forms) {
    auto builder = feedInChunks(f.file, f.chunk);
    // The order matters: the image is compared only once it is known to be complete. Both forms
    // are compared with the plain bytes.
    bool whole = builder->status() == kMovieLoading && builder->complete() && builder->version() == 10 &&
                 std::memcmp(builder->image(), plain.data(), plain.size()) == 0;
    std::string what = std::string(f.name) + ": the image holds the uncompressed movie";
    check(whole, what.c_str());
    if (!whole) continue;
    Walk w = walkTags(*builder);
    what = std::string(f.name) + ": tags, background and label read back";
    check(w.codes == expected && w.background == 0xFF336699u && w.label == "start" && w.frameWidth == 11000,
          what.c_str());
  }

  // Cut inside the shown frame's header: the image stays incomplete and the
  // cut tag is never handed out as a whole one.
  std::vector<uint8_t> cut(plain.begin(), plain.end() - 3);
  // 81 of the 84 bytes remain. The first three tags end at byte 80, so one byte of the shown
  // frame's two-byte header is left.
  auto builder = feedInChunks(cut, 64);
  Walk w = walkTags(*builder);
  check(builder->status() == kMovieLoading && !builder->complete() && w.stop == -1 &&
            w.codes.size() == 3,
        "a cut file stays incomplete; its cut tag waits for bytes that never come");
  // Declares seven bytes, one less than the header itself takes.
  std::vector<uint8_t> tooShort = {'V', 'P', 'Q', 10, 7, 0, 0, 0};
  check(MovieImageBuilder().feed(tooShort.data(), tooShort.size()) == kMovieNotAMovie,
        "a header declaring fewer bytes than itself is not a movie");
}

void playerGlobals() {
  section("player globals");
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string folder = base + "/tq-selfcheck-XXXXXX";
  // mkdtemp replaces the X's in place, so the file paths can be built from folder only after this
  // call.
  if (!mkdtemp(folder.data())) {
    check(false, "a private temporary folder was made");
    return;
  }
  const std::string system = folder + "/tqs.cfg";
  const std::string oem = folder + "/oem.cfg";
  const std::string user = folder + "/tq.cfg";
  bool written = writeFile(system, "# system settings\nFileUploadEnabledDomain = upload.example.com\n") &&
                 writeFile(oem, "ScreenDPI=160\n") && writeFile(user, "MaxWarnings=3\n");
  check(written, "configuration files written to a private temporary folder");

  CoreGlobals globals;
  // Must come before acquire, which reads the configuration from this folder.
  globals.setBundleFolder(folder);
  globals.acquire();
  check(CoreGlobals::current() == &globals && GlobalsPlatform::current() == &globals.platform() &&
            globals.configFolder() == folder,
        "the first acquisition built the globals and read the folder");
  check(globals.isUploadDomainEnabled("UPLOAD.example.com") && !globals.isUploadDomainEnabled("example.com"),
        "the system file's upload domain is taken, matched without letter case");
  check(globals.platformFactory() && globals.platformFactory()->screenDpi() == 160,
        "the device-maker file set the screen resolution");
  // The user file asks for 3, so a value of 100 shows it had no effect.
  check(globals.config().maxWarnings == 100, "outside a debugger player the user file is not read");
  globals.release();
  check(CoreGlobals::current() == nullptr && GlobalsPlatform::current() == nullptr,
        "the last release tore the globals down");
  globals.destroy();

  // rmdir removes only an empty folder, so the files go first; any other file left there would
  // fail the check.
  bool removed = std::remove(system.c_str()) == 0 && std::remove(oem.c_str()) == 0 &&
                 std::remove(user.c_str()) == 0 && ::rmdir(folder.c_str()) == 0;
  check(removed, "the temporary folder is removed again");
}

}  // namespace tq::selfcheck
