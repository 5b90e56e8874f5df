// An image's GPU copy through the texture interface: with no hardware side
// every upload answers false; with a recording context the order of calls
// (register, make, allocate, upload, bind; a current copy only binds; a
// change makes it stale; another context's change makes the old one forget
// the image), prepareTexture's fall-back through the levels, and the flags.
#include "surface/image/image_texture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "surface/image/bitmap_image.h"

namespace tq {
namespace {

struct Log {
  std::vector<std::string> calls;
  bool failUploadsWiderThan4 = false;
};

struct RecTexture final : ImageTexture {
  RecTexture(Log* log, int id) : log(log), id(id) {}
  ~RecTexture() override { log->calls.push_back("delete " + std::to_string(id)); }
  void pixelsChanged(const SRECT*) override {
    current = false;
    log->calls.push_back("changed " + std::to_string(id));
  }
  void lockForWrite() override { log->calls.push_back("lock"); }
  bool isCurrent() override { return current; }
  bool bind(intptr_t, intptr_t) override {
    log->calls.push_back("bind " + std::to_string(id));
    return true;
  }
  bool allocate(int32_t w, int32_t h, int32_t code) override {
    log->calls.push_back("allocate " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(code));
    return true;
  }
  bool upload(int32_t, int32_t, int32_t w, int32_t, const uint8_t* px, int32_t, int32_t, const uint32_t*) override {
    log->calls.push_back(std::string("upload") + (px ? "" : " null"));
    if (log->failUploadsWiderThan4 && w > 4) return false;
    current = true;
    return true;
  }
  bool inUseBy(const void* o) override { return o == this; }
  void refreshInUse() override { log->calls.push_back("refresh in use"); }
  void refreshIdle() override { log->calls.push_back("refresh idle"); }
  void forward(intptr_t, intptr_t) override { log->calls.push_back("forward"); }
  Log* log;
  int id;
  bool current = false;
};

struct RecContext final : TextureContext {
  explicit RecContext(Log* log) : log(log) {}
  void registerImage(BitmapImage*) override { log->calls.push_back("register"); }
  void forgetImage(BitmapImage*) override { log->calls.push_back("forget"); }
  ImageTexture* makeTexture(BitmapImage*) override {
    log->calls.push_back("make");
    return new RecTexture(log, ++made);
  }
  ResourceTracker* tracker() override { return nullptr; }
  uint32_t formatFlags(int32_t code) override { return code == 11 ? 0x100 : 0; }
  Log* log;
  int made = 0;
};

TEST(ImageTexture, NoHardwareSideMeansNoCopy) {
  NoHardwareTextureContext none;  // outlives the image registered with it
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, 8, 8, nullptr, false, false));
  EXPECT_FALSE(image.uploadTexture(&none, 0, 0, 11));
  EXPECT_FALSE(image.prepareTexture(&none, 0, 1, 0));
  EXPECT_EQ(image.texture(), nullptr);
  EXPECT_FALSE(image.prepareTexture(nullptr, 0, 0, 0));
}

TEST(ImageTexture, UploadOrderStalenessAndContexts) {
  Log log;
  RecContext context(&log);
  {
    BitmapImage image;
    ASSERT_TRUE(image.create(BitmapImage::kArgb32, 8, 6, nullptr, false, false));
    EXPECT_TRUE(image.uploadTexture(&context, 0, 0, 11));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"register", "make", "allocate 8x6 11", "upload", "bind 1"}));
    log.calls.clear();
    EXPECT_TRUE(image.uploadTexture(&context, 0, 0, 11));  // current: bind only
    EXPECT_EQ(log.calls, (std::vector<std::string>{"bind 1"}));
    log.calls.clear();
    SRECT r{0, 2, 0, 2};
    image.bitsChanged(&context, &r);  // same context: stale, remembered
    image.uploadTexture(&context, 0, 0, 11);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"changed 1", "allocate 8x6 11", "upload", "bind 1"}));
    log.calls.clear();
    RecContext other(&log);
    image.bitsChanged(&other, nullptr);  // another context: the old one forgets
    EXPECT_EQ(log.calls, (std::vector<std::string>{"changed 1", "forget"}));
    EXPECT_EQ(image.textureContext(), nullptr);
    log.calls.clear();
    image.refreshTextures(image.texture());
    image.refreshTextures(nullptr);
    EXPECT_TRUE(log.calls.empty());  // no context: nothing refreshed
    image.uploadTexture(&context, 0, 0, 11);
    log.calls.clear();
    image.refreshTextures(image.texture());
    image.refreshTextures(nullptr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"refresh in use", "refresh idle"}));
    log.calls.clear();
    image.forwardToTexture(1, 2);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"forward"}));
    log.calls.clear();
  }
  // The image's end frees its copy and makes the context forget it.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"changed 1", "delete 1", "forget"}));
}

TEST(ImageTexture, PrepareFallsBackThroughTheLevelsAndFlags) {
  Log log;
  RecContext context(&log);
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, 16, 16, nullptr, false, false));
  image.setHasAlpha(true);
  // Level 1 (8 x 8) fails to upload, so does the full image; level 2 (4 x 4)
  // succeeds.
  log.failUploadsWiderThan4 = true;
  EXPECT_TRUE(image.prepareTexture(&context, 0, 1, 0));
  ASSERT_NE(image.existingNextLevel(), nullptr);
  ASSERT_NE(image.existingNextLevel()->existingNextLevel(), nullptr);
  EXPECT_NE(image.existingNextLevel()->existingNextLevel()->texture(), nullptr);
  // Flags: the context's for the format, 0x20 for even sizes, 0x04 alpha.
  EXPECT_EQ(image.textureFlags(&context), 0x100u | 0x20u | 0x04u);
  BitmapImage odd;
  ASSERT_TRUE(odd.create(BitmapImage::kIndexed8, 5, 4, nullptr, false, false));
  EXPECT_EQ(odd.textureFlags(&context), 0u);
  BitmapImage noLevels;
  ASSERT_TRUE(noLevels.create(BitmapImage::kArgb32, 4, 4, nullptr, false, true));
  EXPECT_EQ(noLevels.textureFlags(&context), 0x100u);
}

}  // namespace
}  // namespace tq
