// The coded encodings against their raw twins: testdata holds containers
// whose blocks were split into LZMA field streams and lossless JPEG XR
// colour images (tools/ktf_fixtures/make_fixtures.py), each beside a raw
// container of the same blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu3d/ktf/block_decode.h"
#include "gpu3d/ktf/coded_parts.h"
#include "gpu3d/ktf/ktf_decoder.h"
#include "platform/lzma/lzma_sdk.h"
#include "platform/threads/background_pool.h"

namespace tq::ktf {
namespace {

constexpr uint64_t kCodedLimit = 64u << 20;

std::vector<uint8_t> fixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen((std::string(TQ_KTF_TESTDATA) + "/" + name).c_str(), "rb");
  EXPECT_NE(f, nullptr) << name;
  if (!f) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

std::vector<uint8_t> lzmaStream(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  uint8_t props[lzma::kPropsSize];
  EXPECT_EQ(lzma::encode(data.data(), data.size(), lzma::EncodeOptions{}, body, props), lzma::kOk);
  std::vector<uint8_t> out(props, props + lzma::kPropsSize);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(KtfCodedParts, LzmaStreamsFillTheirFields) {
  uint8_t blocks[3 * 8] = {};
  const BlockBuffer buffer{blocks, sizeof blocks, 8, 3};
  const std::vector<uint8_t> four = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(applyLzmaPart(lzmaStream(four).data(), lzmaStream(four).size(), LzmaField::kCopy, 4, 4, buffer));
  EXPECT_EQ(blocks[4], 1);
  EXPECT_EQ(blocks[15], 8);
  EXPECT_EQ(blocks[23], 12);
  const std::vector<uint8_t> flags = {0x05, 0x02, 0x00};
  auto s = lzmaStream(flags);
  ASSERT_TRUE(applyLzmaPart(s.data(), s.size(), LzmaField::kPvrtcFlags, 0, 1, buffer));
  EXPECT_EQ(blocks[4], 1 | 1);  // bit 0 ORed into the copied byte
  EXPECT_EQ(blocks[7], 4 | 0x80);
  EXPECT_EQ(blocks[8 + 5], 6 | 0x80);
  const std::vector<uint8_t> modes = {0b100111};  // 3, 1, 2
  s = lzmaStream(modes);
  ASSERT_TRUE(applyLzmaPart(s.data(), s.size(), LzmaField::kTwoBit, 7, 1, buffer));
  EXPECT_EQ(blocks[7], 3);
  EXPECT_EQ(blocks[15], 1);
  EXPECT_EQ(blocks[23], 2);
  const std::vector<uint8_t> ors = {0x80, 0x40, 0x20};
  s = lzmaStream(ors);
  ASSERT_TRUE(applyLzmaPart(s.data(), s.size(), LzmaField::kOr, 3, 1, buffer));
  EXPECT_EQ(blocks[3], 0x80);
  EXPECT_EQ(blocks[11], 0x40);
}

TEST(KtfCodedParts, LzmaStreamsOfTheWrongSizeOrPlaceFail) {
  uint8_t blocks[4 * 8] = {};
  const BlockBuffer buffer{blocks, sizeof blocks, 8, 4};
  const auto shortStream = lzmaStream(std::vector<uint8_t>(15, 7));  // 4 x 4 expected
  EXPECT_FALSE(applyLzmaPart(shortStream.data(), shortStream.size(), LzmaField::kCopy, 4, 4, buffer));
  const auto good = lzmaStream(std::vector<uint8_t>(16, 7));
  // Cut streams, properties alone, bad properties.
  for (size_t cut : {size_t(0), size_t(3), size_t(5), good.size() / 2})
    EXPECT_FALSE(applyLzmaPart(good.data(), cut, LzmaField::kCopy, 4, 4, buffer)) << cut;
  auto badProps = good;
  badProps[0] = 225;
  EXPECT_FALSE(applyLzmaPart(badProps.data(), badProps.size(), LzmaField::kCopy, 4, 4, buffer));
  // A field past the block, or more blocks than the buffer holds.
  EXPECT_FALSE(applyLzmaPart(good.data(), good.size(), LzmaField::kCopy, 6, 4, buffer));
  const BlockBuffer tooMany{blocks, sizeof blocks - 1, 8, 4};
  EXPECT_FALSE(applyLzmaPart(good.data(), good.size(), LzmaField::kCopy, 4, 4, tooMany));
  EXPECT_TRUE(applyLzmaPart(good.data(), good.size(), LzmaField::kCopy, 4, 4, buffer));
}

struct Twin {
  const char* name;
  std::vector<int> blockTargets;
};

// Every level (five, from 16 x 8 down to 1 x 1) of every encoding rebuilt
// from its streams equals the raw twin's blocks, and the pixels agree.
TEST(KtfCoded, CodedTexturesGiveTheBlocksOfTheirRawTwins) {
  const Twin twins[] = {
      {"rgb", {kBlocksDxt, kBlocksPvrtc, kBlocksEtc1}},
      {"rgba", {kBlocksDxt, kBlocksPvrtc, kBlocksEtc1, kBlocksEtc2}},
      {"ycocg", {kBlocksDxt, kBlocksPvrtc, kBlocksEtc1}},
      {"etc2", {kBlocksDxt, kBlocksEtc2}},
      {"etc2a", {kBlocksDxt, kBlocksEtc2}},
      {"tiled", {kBlocksDxt, kBlocksEtc2}},
  };
  for (const Twin& t : twins) {
    SCOPED_TRACE(t.name);
    const auto coded = fixture(std::string(t.name) + "_coded.ktf");
    const auto raw = fixture(std::string(t.name) + "_raw.ktf");
    KTFDecoder c(coded.data(), coded.size(), true, 0, 46, kCodedLimit);
    KTFDecoder r(raw.data(), raw.size(), true, 0, 46, kCodedLimit);
    for (int target : t.blockTargets) {
      SCOPED_TRACE(target);
      ASSERT_TRUE(c.decode(target));
      ASSERT_TRUE(r.decode(target));
      ASSERT_EQ(c.levelCount(), r.levelCount());
      for (int level = 0; level < c.levelCount(); ++level) {
        EXPECT_FALSE(c.levelAbsent(level));
        // Formats 12 and 13 add a mode table after the ETC2 blocks.
        const size_t n = r.levelSize(level);
        ASSERT_GE(c.levelSize(level), n);
        EXPECT_EQ(std::memcmp(c.levelData(level, 0), r.levelData(level, 0), n), 0) << "level " << level;
      }
    }
    for (int target = kDecodeFirstAvailable; target <= kDecodeEtc1; ++target) {
      SCOPED_TRACE(target);
      ASSERT_EQ(c.decode(target), r.decode(target));
      if (c.output()) {
        ASSERT_EQ(c.outputSize(), r.outputSize());
        EXPECT_EQ(std::memcmp(c.output(), r.output(), c.outputSize()), 0);
      }
    }
  }
}

TEST(KtfCoded, TileRowJobsGiveTheSameBlocks) {
  const auto coded = fixture("tiled_coded.ktf");
  const auto raw = fixture("tiled_raw.ktf");
  BackgroundThreadPool pool(8);
  for (int target : {kBlocksDxt, kBlocksEtc2, kDecodeDxt}) {
    KTFDecoder alone(raw.data(), raw.size(), true, 0, 46, kCodedLimit);
    KTFDecoder jobs(coded.data(), coded.size(), true, 0, 46, kCodedLimit);
    jobs.setJobPool(&pool);
    ASSERT_TRUE(alone.decode(target));
    ASSERT_TRUE(jobs.decode(target)) << target;
    EXPECT_EQ(std::memcmp(jobs.levelData(0, 0), alone.levelData(0, 0), alone.levelSize(0)), 0) << target;
  }
}

TEST(KtfCoded, JpegXrPixelFormats) {
  for (const char* name : {"f0", "f1"}) {
    const auto coded = fixture(std::string(name) + "_coded.ktf");
    const auto expected = fixture(std::string(name) + "_expected.bgra");
    KTFDecoder d(coded.data(), coded.size(), true, 0, 46, kCodedLimit);
    ASSERT_TRUE(d.decode(kBlocksDxt)) << name;
    ASSERT_EQ(d.outputSize(), kKtfHeaderSize + expected.size());
    EXPECT_EQ(std::memcmp(d.output() + kKtfHeaderSize, expected.data(), expected.size()), 0) << name;
  }
  // 4:4:4:4 and 5:6:5 from JPEG XR equal their raw formats 7 and 9.
  for (const char* name : {"f6", "f8"}) {
    const auto coded = fixture(std::string(name) + "_coded.ktf");
    const auto raw = fixture(std::string(name) + "_raw.ktf");
    KTFDecoder c(coded.data(), coded.size(), true, 0, 46, kCodedLimit);
    KTFDecoder r(raw.data(), raw.size(), true, 0, 46, kCodedLimit);
    ASSERT_TRUE(c.decode(kBlocksDxt)) << name;
    ASSERT_TRUE(r.decode(kBlocksDxt)) << name;
    ASSERT_EQ(c.outputSize(), r.outputSize());
    EXPECT_EQ(std::memcmp(c.output() + kKtfHeaderSize, r.output() + kKtfHeaderSize, c.outputSize() - kKtfHeaderSize),
              0)
        << name;
  }
}

// The parts of a container's level records (offset of the data, length).
struct PartAt {
  size_t lengthAt, dataAt, length;
};

std::vector<PartAt> partsOf(const std::vector<uint8_t>& b) {
  const bool marker = b[6] == 0xFF;
  const int width = marker && b[7] != 0 ? 4 : 3;
  size_t pos = marker ? 8 + size_t(width) + 4 : 3 + size_t(width) + 4;
  std::vector<PartAt> parts;
  while (pos + size_t(width) <= b.size()) {
    size_t length = 0;
    for (int i = 0; i < width; ++i) length = length << 8 | b[pos + size_t(i)];
    parts.push_back({pos, pos + size_t(width), length});
    pos += size_t(width) + length;
  }
  return parts;
}

// Rewrites a container with one part's data replaced (length fields fixed).
std::vector<uint8_t> withPart(const std::vector<uint8_t>& b, const PartAt& p, const std::vector<uint8_t>& data) {
  const bool marker = b[6] == 0xFF;
  const int width = marker && b[7] != 0 ? 4 : 3;
  std::vector<uint8_t> out(b.begin(), b.begin() + long(p.lengthAt));
  for (int i = width - 1; i >= 0; --i) out.push_back(uint8_t(data.size() >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), b.begin() + long(p.dataAt + p.length), b.end());
  const size_t lengthAt = marker ? 8 : 3;
  const size_t length = out.size() - lengthAt - size_t(width);
  for (int i = 0; i < width; ++i) out[lengthAt + size_t(i)] = uint8_t(length >> (8 * (width - 1 - i)));
  return out;
}

// The offset of a tag's entry in the first directory of a JPEG XR
// container, or 0.
size_t ifdEntry(const std::vector<uint8_t>& jxr, uint16_t tag) {
  if (jxr.size() < 10) return 0;
  uint32_t ifd;
  std::memcpy(&ifd, &jxr[4], 4);
  if (size_t(ifd) + 2 > jxr.size()) return 0;
  const size_t count = size_t(jxr[ifd] | jxr[ifd + 1] << 8);
  for (size_t i = 0, at = ifd + 2; i < count && at + 12 <= jxr.size(); ++i, at += 12)
    if ((jxr[at] | jxr[at + 1] << 8) == tag) return at;
  return 0;
}

std::vector<uint8_t> dataOf(const std::vector<uint8_t>& b, const PartAt& p) {
  return std::vector<uint8_t>(b.begin() + long(p.dataAt), b.begin() + long(p.dataAt + p.length));
}

bool decodes(const std::vector<uint8_t>& bytes, int target) {
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::vector<uint8_t> exact(bytes);
  exact.shrink_to_fit();
  KTFDecoder d(exact.data(), exact.size(), true, 0, 46, kCodedLimit);
  return d.decode(target);
}

// rgb_coded: level 0's parts are DXT1 (LZMA indices, 5:6:5 colours),
// PVRTC (flags, modulation, 5:5:5 colours), ETC1 (byte 3, indices, colours).
TEST(KtfCoded, DamagedPartsFailTheDecode) {
  const auto good = fixture("rgb_coded.ktf");
  const auto parts = partsOf(good);
  ASSERT_EQ(parts.size(), 5u * 8u);
  ASSERT_TRUE(decodes(good, kBlocksDxt));
  auto partData = [&](int i) { return dataOf(good, parts[size_t(i)]); };
  struct Damage {
    const char* what;
    int part, target;
    std::vector<uint8_t> data;
  };
  std::vector<Damage> damages;
  auto lz = partData(0);
  damages.push_back({"LZMA cut short", 0, kBlocksDxt, std::vector<uint8_t>(lz.begin(), lz.begin() + long(lz.size() * 3 / 5))});
  damages.push_back({"LZMA properties only", 0, kBlocksDxt, std::vector<uint8_t>(lz.begin(), lz.begin() + 5)});
  auto flipped = lz;
  for (size_t i = 5; i < flipped.size(); ++i) flipped[i] ^= 0xA5;
  damages.push_back({"LZMA garbage", 0, kBlocksDxt, flipped});
  // 4 x 2 PVRTC blocks on the top level: a stream of one flag byte fewer.
  damages.push_back({"LZMA one block short", 3, kBlocksPvrtc, lzmaStream(std::vector<uint8_t>(size_t(4 * 2 - 1), 0))});
  auto jxr = partData(1);
  damages.push_back({"JPEG XR cut in the codestream", 1, kBlocksDxt,
                     std::vector<uint8_t>(jxr.begin(), jxr.begin() + long(jxr.size() * 2 / 3))});
  damages.push_back({"JPEG XR cut in the directory", 1, kBlocksDxt, std::vector<uint8_t>(jxr.begin(), jxr.begin() + 20)});
  auto sig = jxr;
  sig[2] = 0;
  damages.push_back({"JPEG XR signature", 1, kBlocksDxt, sig});
  // The 5:6:5 image where 5:5:5 colours are expected (PVRTC colours).
  damages.push_back({"JPEG XR pixel format", 4, kBlocksPvrtc, jxr});
  damages.push_back({"ETC1 colours given as DXT", 7, kBlocksEtc1, jxr});
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const auto bad = withPart(good, parts[size_t(d.part)], d.data);
    EXPECT_FALSE(decodes(bad, d.target));
    EXPECT_FALSE(decodes(bad, kDecodeDxt + d.target));  // the same encoding to pixels
  }
}

// A JPEG XR image larger than its block grid, or with a size that would
// overflow the grid, is refused before it is decoded.
TEST(KtfCoded, OversizedColourImagesAreRefused) {
  const auto good = fixture("rgb_coded.ktf");
  const auto parts = partsOf(good);
  const auto jxr = dataOf(good, parts[1]);
  const size_t entry = ifdEntry(jxr, 0xBC80);  // image width
  ASSERT_NE(entry, 0u);
  for (uint32_t width : {5u, 65536u, 0xFFFFFFFFu}) {
    auto big = jxr;
    std::memcpy(&big[entry + 8], &width, 4);
    EXPECT_FALSE(decodes(withPart(good, parts[1], big), kBlocksDxt)) << width;
  }
  // A codestream byte count reaching past the part.
  const size_t count = ifdEntry(jxr, 0xBCC1);
  ASSERT_NE(count, 0u);
  auto past = jxr;
  uint32_t bytes;
  std::memcpy(&bytes, &past[count + 8], 4);
  bytes += 1;
  std::memcpy(&past[count + 8], &bytes, 4);
  EXPECT_FALSE(decodes(withPart(good, parts[1], past), kBlocksDxt));
}

// Every shortening of an LZMA part and of a JPEG XR part ends in a clean
// failure (or a decode), never a read past the part; so does every
// shortening of a codestream whose container says its new length.
TEST(KtfCoded, TruncatedPartsStayInsideTheirBytes) {
  const auto good = fixture("rgb_coded.ktf");
  const auto parts = partsOf(good);
  for (int index : {0, 1, 4, 7}) {
    const PartAt& p = parts[size_t(index)];
    const auto data = dataOf(good, p);
    const int target = index < 2 ? kBlocksDxt : index < 5 ? kBlocksPvrtc : kBlocksEtc1;
    const size_t step = std::max<size_t>(1, data.size() / 97);
    for (size_t cut = 0; cut < data.size(); cut += step)
      (void)decodes(withPart(good, p, std::vector<uint8_t>(data.begin(), data.begin() + long(cut))), target);
    if (index == 0) continue;
    const size_t countAt = ifdEntry(data, 0xBCC1), offsetAt = ifdEntry(data, 0xBCC0);
    ASSERT_NE(countAt, 0u);
    ASSERT_NE(offsetAt, 0u);
    uint32_t offset, bytes;
    std::memcpy(&offset, &data[offsetAt + 8], 4);
    std::memcpy(&bytes, &data[countAt + 8], 4);
    ASSERT_EQ(size_t(offset) + bytes, data.size());
    for (uint32_t keep = 0; keep < bytes; keep += std::max<uint32_t>(1, bytes / 61)) {
      std::vector<uint8_t> cut(data.begin(), data.begin() + long(offset + keep));
      std::memcpy(&cut[countAt + 8], &keep, 4);
      (void)decodes(withPart(good, p, cut), target);
    }
  }
  // The whole container cut anywhere.
  for (size_t cut = 0; cut < good.size(); cut += 61)
    EXPECT_FALSE(decodes(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), kBlocksDxt)) << cut;
}

// Format 5 keeps PVRTC colours and alpha in one texture: only formats 10
// and 11 carry a second, alpha texture.
TEST(KtfDecoderFix, Format5PvrtcIsOneTexture) {
  std::vector<uint8_t> pvrtc(4 * 8);
  for (size_t i = 0; i < pvrtc.size(); ++i) pvrtc[i] = uint8_t(i * 37 + 11);
  std::vector<uint8_t> body = {5, 2, 2, 1};
  auto part = [&](const std::vector<uint8_t>& p) {
    body.push_back(uint8_t(p.size() >> 16));
    body.push_back(uint8_t(p.size() >> 8));
    body.push_back(uint8_t(p.size()));
    body.insert(body.end(), p.begin(), p.end());
  };
  part({});
  part(pvrtc);
  part({});
  std::vector<uint8_t> bytes = {'K', 'T', 'F', 0, 0, uint8_t(body.size())};
  bytes.insert(bytes.end(), body.begin(), body.end());
  KTFDecoder d(bytes.data(), bytes.size(), true, 0, 10, kCodedLimit);
  ASSERT_TRUE(d.decode(kDecodePvrtc));
  uint32_t px[16];
  decodePvrtcLevel(pvrtc.data(), 4, 4, 4, px);
  EXPECT_EQ(std::memcmp(d.levelData(0, 0), px, sizeof px), 0);
}

}  // namespace
}  // namespace tq::ktf
