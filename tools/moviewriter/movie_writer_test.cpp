#include "movie_writer.h"

#include <gtest/gtest.h>

namespace tq::moviewriter {
namespace {

MovieWriter firstLight() {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 24 << 8, 1)
      .fileAttributes(8)
      .doScriptBlock(1, "main", std::vector<uint8_t>(100, 0x2A))
      .symbolClass({{0, "Main"}})
      .showFrame()
      .end();
  return w;
}

TEST(MovieWriter, FrameRectangleBitsAndTagHeaders) {
  MovieWriter w = firstLight();
  std::vector<uint8_t> image = w.image();
  // 15-bit fields for 11000 and 8000 twips.
  std::vector<uint8_t> frame(image.begin() + 8, image.begin() + 17);
  EXPECT_EQ(frame, (std::vector<uint8_t>{0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00}));
  EXPECT_EQ(image[3], 14);
  EXPECT_EQ(uint32_t(image[4] | image[5] << 8 | image[6] << 16 | image[7] << 24), image.size());
  const auto& tags = w.layout().tags;
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_FALSE(tags[0].longHeader);
  EXPECT_TRUE(tags[1].longHeader);  // 109 bytes of body
  EXPECT_EQ(image[tags[0].headerOffset], uint8_t((69 << 6 | 4) & 0xFF));
  std::vector<ListedTag> listed = listTags(image);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[1].code, 82);
  EXPECT_EQ(listed[1].length, 109u);
  EXPECT_EQ(listed[1].bodyOffset, tags[1].bodyOffset);
}

TEST(MovieWriter, EveryFormDecodesToTheSameImage) {
  MovieWriter w = firstLight();
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    std::vector<uint8_t> file = w.file(form);
    EXPECT_EQ(file[0], "VCZ"[int(form)]);
    std::vector<uint8_t> image = decodeFile(file);
    EXPECT_EQ(image, w.image()) << int(form);
  }
}

TEST(MovieWriter, EscapeHatches) {
  MovieWriter w = firstLight();
  w.setSignature("cpq");
  w.setDeclaredLength(7);
  std::vector<uint8_t> file = w.file(BodyForm::kZlib);
  EXPECT_EQ(file[0], 'c');
  EXPECT_EQ(file[4], 7);
  LzmaFileOptions options;
  options.endMarker = false;
  options.patchedDictionarySize = 0xFFFFFFFF;
  options.compressedLength = 3;
  MovieWriter plain = firstLight();
  std::vector<uint8_t> z = plain.file(BodyForm::kLzma, options);
  EXPECT_EQ(z[FileOffsets::kLzmaCompressedLength], 3);
  EXPECT_EQ(z[FileOffsets::kLzmaProps + 4], 0xFF);
  MovieWriter wrong(10);
  wrong.frameHeader(0, 0, 0, 0).tagWithLength(2, 1000, false, {1, 2, 3});
  EXPECT_EQ(wrong.image()[wrong.layout().tags[0].headerOffset], uint8_t((2 << 6) | (1000 & 0x3F)));
}

TEST(MovieWriter, DecodingGrowsWithTheBytesProducedNotTheDeclaredLength) {
  // Each form of a small movie declaring 1 GB: the image holds what the body
  // gives, and no buffer of the declared size is ever made.
  MovieWriter w = firstLight();
  w.setDeclaredLength(1 << 30);
  LzmaFileOptions hugeDictionary;
  hugeDictionary.patchedDictionarySize = 0xFFFFFFFF;
  struct Row {
    BodyForm form;
    LzmaFileOptions lzma;
  };
  for (const Row& row : {Row{BodyForm::kPlain, {}}, Row{BodyForm::kZlib, {}}, Row{BodyForm::kLzma, {}},
                         Row{BodyForm::kLzma, hugeDictionary}}) {
    std::vector<uint8_t> image = decodeFile(w.file(row.form, row.lzma));
    EXPECT_EQ(image.size(), firstLight().image().size()) << int(row.form);
    EXPECT_LT(image.capacity(), size_t(1) << 20) << int(row.form);
  }
  std::vector<uint8_t> bare = {'V', 'P', 'Q', 10, 0, 0, 0, 0x40};
  std::vector<uint8_t> image = decodeFile(bare);
  EXPECT_EQ(image.size(), 8u);
  EXPECT_LT(image.capacity(), size_t(1) << 20);
  // A body longer than the declared length is cut at it.
  MovieWriter shortDeclared = firstLight();
  shortDeclared.setDeclaredLength(20);
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    EXPECT_EQ(decodeFile(shortDeclared.file(form)).size(), 20u) << int(form);
  }
  // A large movie decodes whole across many chunks.
  MovieWriter big(10);
  big.frameHeader(0, 100, 0, 100);
  for (int i = 0; i < 40; ++i) big.tag(2, std::vector<uint8_t>(20000, uint8_t(i)));
  big.end();
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    EXPECT_EQ(decodeFile(big.file(form)), big.image()) << int(form);
  }
}

}  // namespace
}  // namespace tq::moviewriter
