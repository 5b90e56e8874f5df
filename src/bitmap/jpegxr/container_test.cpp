/*
 * Checks the container against a real fixture, hand-built byte sequences and its own output. The
 * helpers assemble small files, so a case can break one rule at a time and expect one exact error
 * code. The writer tests parse their result back, which ties the offsets written to those the
 * reader accepts.
 */
#include "bitmap/jpegxr/container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/jpegxr/pixel_formats.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, so the caller asserts that it is not empty
// before going on.
Bytes readFixture(const char* name) {
  std::ifstream f(std::string(TQ_JXR_TESTDATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The value is the raw four-byte field: the number itself when it fits, otherwise a file offset.
struct E {
  uint16_t tag, type;
  uint32_t count, value;
};

// A container with one IFD at 8 (entries as given, next offset `next`).
Bytes container(const std::vector<E>& entries, uint32_t next = 0) {
  // With n entries the file is 14 + 12n bytes and nothing follows the directory.
  Bytes b = {0x49, 0x49, 0xBC, 0x01};
  put32(b, 8);
  put16(b, uint32_t(entries.size()));
  for (const E& e : entries) {
    put16(b, e.tag);
    put16(b, e.type);
    put32(b, e.count);
    put32(b, e.value);
  }
  put32(b, next);
  return b;
}

// If two indexes shared a GUID, the lookup could return only one of them and the other would fail
// here.
TEST(JpegXrPixelFormats, EveryIndexHasItsOwnGuid) {
  for (int i = 0; i < kJpegXrPixelFormatCount; ++i) {
    uint8_t guid[16];
    jpegXrPixelFormatGuid(i, guid);
    EXPECT_EQ(jpegXrPixelFormatIndex(guid), i);
  }
  uint8_t other[16] = {};
  EXPECT_EQ(jpegXrPixelFormatIndex(other), kJpegXrNoPixelFormat);
}

TEST(JpegXrContainer, ReadsTheReferenceEncodersFile) {
  Bytes file = readFixture("rgb20x17_lossless.jxr");
  ASSERT_FALSE(file.empty());
  JpegXrContainer c;
  ASSERT_EQ(c.parse(file.data(), file.size()), 0);
  EXPECT_EQ(c.imageCount(), 1);
  EXPECT_EQ(c.pixelFormat(0), 1);  // 24bppBGR
  EXPECT_EQ(c.imageWidth(0), 20u);
  EXPECT_EQ(c.imageHeight(0), 17u);
  EXPECT_GT(c.imageByteCount(0), 0u);
  // Added in 64 bits so that a large offset cannot wrap around and pass.
  EXPECT_LE(uint64_t(c.imageOffset(0)) + c.imageByteCount(0), file.size());
  // Eight bytes, so the literal's terminating zero is compared too.
  EXPECT_EQ(std::memcmp(file.data() + c.imageOffset(0), "WMPHOTO", 8), 0);
  EXPECT_EQ(c.alphaOffset(0), 0u);
  EXPECT_EQ(c.alphaByteCount(0), 0u);
  EXPECT_EQ(c.imageBandPresence(0), 255u);
  EXPECT_EQ(c.error(), 0);
  // An image number out of range is -1 and stays.
  EXPECT_EQ(c.imageWidth(1), 0u);
  EXPECT_EQ(c.error(), -1);
  // Image 0 exists, but the sticky error now silences it as well.
  EXPECT_EQ(c.imageWidth(0), 0u);
}

TEST(JpegXrContainer, ParseErrors) {
  // The first directory offset is 0, so the chain ends before it starts and the file is valid with
  // no images.
  Bytes noImages = {0x49, 0x49, 0xBC, 0x01, 0, 0, 0, 0};
  // Padded to 16 bytes so that offset 9 lies inside the data and only its oddness is at fault.
  Bytes oddOffset = {0x49, 0x49, 0xBC, 0x01, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes badSig = {0x49, 0x49, 0xBC, 0x02, 8, 0, 0, 0};
  Bytes chain;  // 64 IFDs, each pointing at the next
  chain = {0x49, 0x49, 0xBC, 0x01};
  put32(chain, 8);
  // Each directory takes 2 + 12 + 4 = 18 bytes. The first starts at 8, so when its next offset is
  // computed the size is 22, and 22 + 4 = 26 is where the second begins.
  for (int i = 0; i < 64; ++i) {
    put16(chain, 1);
    put16(chain, 0xBC80);
    put16(chain, 4);
    put32(chain, 1);
    put32(chain, 1);
    put32(chain, i == 63 ? 0 : uint32_t(chain.size() + 4));
  }
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
  };
  // Values are little-endian: 0x00410000 is stored as 00 00 41 00, so the text starts with two
  // zeros. The two count cases differ by one: 0x3FFFFFFF passes the type limit and fails on the
  // data size, 0x40000000 fails on the limit itself.
  std::vector<Case> cases = {
      {"bad signature", badSig, -2},
      {"short header", Bytes{0x49, 0x49, 0xBC, 0x01, 8}, -4},
      {"odd IFD offset", oddOffset, -5},
      {"tags not rising", container({{0xBC81, 4, 1, 1}, {0xBC80, 4, 1, 1}}), -5},
      {"type 7 on another tag", container({{0xBC80, 7, 1, 1}}), -5},
      {"type 7 on padding", container({{0xEA1C, 7, 4, 0}}), 0},
      {"alpha offset without byte count", container({{0xBCC0, 4, 1, 0}, {0xBCC2, 4, 1, 0}}), -5},
      {"alpha offset and byte count", container({{0xBCC2, 4, 1, 0}, {0xBCC3, 4, 1, 0}}), 0},
      {"zero entries", container({}), -6},
      {"value offset past the end", container({{0xBC01, 1, 16, 400}}), -4},
      {"count the data cannot hold", container({{0xBC01, 1, 0x3FFFFFFF, 8}}), -4},
      {"count above the type's limit", container({{0xBC01, 1, 0x40000000, 8}}), -6},
      {"64th IFD", chain, -5},
      {"two zero bytes in ASCII", container({{0x010E, 2, 4, 0x00410000}}), -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegXrContainer x;
    EXPECT_EQ(x.parse(c.file.data(), c.file.size()), c.result);
    // The returned code and the sticky one have to agree.
    EXPECT_EQ(x.error(), c.result);
  }
  JpegXrContainer empty;
  EXPECT_EQ(empty.parse(noImages.data(), noImages.size()), 0);
  EXPECT_EQ(empty.imageCount(), 0);
  EXPECT_EQ(empty.imageWidth(0), 0u);
  EXPECT_EQ(empty.error(), -1);
  // parse starts afresh.
  EXPECT_EQ(empty.parse(noImages.data(), noImages.size()), 0);
  EXPECT_EQ(empty.error(), 0);
}

TEST(JpegXrContainer, GettersCheckTypesAndCounts) {
  Bytes f = container({{0xBC80, 3, 1, 300}, {0xBC81, 4, 2, 400}, {0xBCC4, 1, 1, 2}});
  JpegXrContainer c;
  ASSERT_EQ(c.parse(f.data(), f.size() + 0), -4);  // the count-2 height's array lies outside
  // Type 9 with count 1 fits in the entry, so parse accepts it; the type is only refused when the
  // height is asked for.
  Bytes g = container({{0xBC80, 3, 1, 300}, {0xBC81, 9, 1, 5}, {0xBCC4, 1, 1, 2}});
  ASSERT_EQ(c.parse(g.data(), g.size()), 0);
  EXPECT_EQ(c.imageWidth(0), 300u);
  EXPECT_EQ(c.imageBandPresence(0), 2u);
  EXPECT_EQ(c.alphaBandPresence(0), 255u);
  EXPECT_EQ(c.imageHeight(0), 0u);  // type 9 is not a size type
  EXPECT_EQ(c.error(), -5);
  EXPECT_EQ(c.pixelFormat(0), kJpegXrNoPixelFormat);
}

TEST(JpegXrContainer, WritesOneImageAndItParsesBack) {
  // 999 is padded to 1000, so both lengths must give the same sizes.
  for (size_t codestream : {size_t(1000), size_t(999)}) {
    JpegXrContainer w;
    w.beginFile();
    w.addImage();
    w.setPixelFormat(17);
    w.setImageSize(20, 17);
    w.writeIfd();
    Bytes body(codestream, 0x5A);
    w.stream().write(body.data(), body.size());
    w.finishFile();
    ASSERT_EQ(w.error(), 0);
    // Five entries put the codestream at 30 + 60 = 90 and its padded end at 1090. The stream
    // reports one byte more, a zero at index 1090.
    EXPECT_EQ(w.stream().size(), 1091);
    JpegXrContainer r;
    ASSERT_EQ(r.parse(w.stream().data(), size_t(w.stream().size())), 0);
    EXPECT_EQ(r.pixelFormat(0), 17);
    EXPECT_EQ(r.imageWidth(0), 20u);
    EXPECT_EQ(r.imageHeight(0), 17u);
    EXPECT_EQ(r.imageOffset(0), 90u);
    EXPECT_EQ(r.imageByteCount(0), 1000u);
    EXPECT_EQ(w.stream().data()[1090], 0);
  }
  JpegXrContainer twice;
  twice.beginFile();
  twice.addImage();
  twice.addImage();
  EXPECT_EQ(twice.error(), -5);
  // writeIfd without addImage is refused.
  JpegXrContainer none;
  none.beginFile();
  none.writeIfd();
  EXPECT_EQ(none.error(), -5);
  // With separate alpha: 7 entries; the image codestream, then the alpha
  // codestream to the padded end.
  JpegXrContainer a;
  a.beginFile();
  // Must precede writeIfd, which picks five or seven entries from it.
  a.setSeparateAlpha(true);
  a.addImage();
  a.setPixelFormat(17);
  a.setImageSize(1, 1);
  a.writeIfd();
  a.stream().write("abc", 3);
  a.beginAlphaCodestream();
  a.stream().write("defg", 4);
  a.finishFile();
  ASSERT_EQ(a.error(), 0);
  JpegXrContainer ra;
  ASSERT_EQ(ra.parse(a.stream().data(), size_t(a.stream().size())), 0);
  EXPECT_EQ(ra.imageOffset(0), 30u + 84u);
  EXPECT_EQ(ra.imageByteCount(0), 3u);
  EXPECT_EQ(ra.alphaOffset(0), 30u + 84u + 3u);
  // Alpha starts at 117 and its four bytes end at 121. The end is padded to 122, so the count is
  // 5, while the image keeps its exact 3.
  EXPECT_EQ(ra.alphaByteCount(0), 5u);
  EXPECT_EQ(std::memcmp(a.stream().data() + ra.alphaOffset(0), "defg", 4), 0);
  // Separate alpha without its codestream, or an alpha codestream without
  // separate alpha, is refused.
  for (bool separate : {true, false}) {
    JpegXrContainer bad;
    bad.beginFile();
    bad.setSeparateAlpha(separate);
    bad.addImage();
    bad.setPixelFormat(17);
    bad.setImageSize(1, 1);
    bad.writeIfd();
    bad.stream().write("abc", 3);
    // With separate alpha the missing call is noticed by finishFile. Without it, this call fails
    // and finishFile leaves the error in place.
    if (!separate) bad.beginAlphaCodestream();
    bad.finishFile();
    EXPECT_EQ(bad.error(), -5) << separate;
  }
}

}  // namespace
}  // namespace tq
