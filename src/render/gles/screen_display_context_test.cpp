#include "render/gles/screen_display_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/gles/gl_test_support.h"
#include "standin/host/capture.h"

namespace tq::gles {
namespace {

struct Owner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

TEST(ScreenDisplayContext, TextureIsThePowerOfTwoAboveTheWindow) {
  Owner owner;
  auto screen = ScreenDisplayContext::create(&owner, 1000, 700);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->textureWidth(), 1024);
  EXPECT_EQ(screen->textureHeight(), 1024);
  float t[8];
  screen->textureCoordinates(t);
  EXPECT_FLOAT_EQ(t[2], 0.9765625f);
  EXPECT_FLOAT_EQ(t[5], 0.68359375f);
  EXPECT_EQ(nextPowerOfTwo(1), 1);
  EXPECT_EQ(nextPowerOfTwo(1025), 2048);
  EXPECT_EQ(nextPowerOfTwo(0), 0);
  EXPECT_EQ(nextPowerOfTwo((1 << 30) + 1), 0);
}

TEST(ScreenDisplayContext, CommitUploadsTheLockedRowsAndPresentShowsThem) {
  Owner owner;
  auto screen = ScreenDisplayContext::create(&owner, 32, 24);
  ASSERT_NE(screen, nullptr);
  auto* buffer = static_cast<TexturePixelBuffer*>(screen->pixelBuffer());
  ASSERT_NE(buffer->cgContext(), nullptr);
  ASSERT_TRUE(buffer->lock(nullptr, 0));
  for (int32_t y = 0; y < 24; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(buffer->bits() + size_t(y) * buffer->rowBytes());
    for (int32_t x = 0; x < 32; ++x) row[x] = 0xff000000u | (uint32_t(x * 8) << 16) | uint32_t(y * 10);
  }
  buffer->unlock(0);
  EXPECT_EQ(buffer->rowsUploaded(), 24u);
  SRECT rows{0, 32, 10, 20};
  ASSERT_TRUE(buffer->lock(&rows, 0));
  buffer->unlock(0);
  EXPECT_EQ(buffer->rowsUploaded(), 34u);  // exactly rows 10 to 20
  screen->beginFrame(1);
  screen->presentRect(rows);
  screen->endFrame();
  EXPECT_EQ(screen->framesPresented(), 1);
  standin::host::ScreenImage image = standin::host::screenImage();
  ASSERT_EQ(image.width, 32);
  ASSERT_EQ(image.height, 24);
  for (int32_t y : {0, 11, 23}) {
    for (int32_t x : {0, 5, 31}) {
      const uint8_t* p = &image.rgba[(size_t(y) * 32 + size_t(x)) * 4];
      EXPECT_EQ(p[0], x * 8) << x << "," << y;
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], y * 10) << x << "," << y;
      EXPECT_EQ(p[3], 255);
    }
  }
  // A frame with nothing painted presents nothing.
  screen->beginFrame(1);
  screen->endFrame();
  EXPECT_EQ(screen->framesPresented(), 1);
}

// The player's context, lent, is the one the screen draws and presents
// with (no second context); one of another API is left alone.
TEST(ScreenDisplayContext, TakesALentEs1ContextAndNoOther) {
  using standin::eagl::EAGLContext;
  Owner owner;
  standin::Ref<EAGLContext> es1 = EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES1);
  ASSERT_TRUE(es1);
  auto screen = ScreenDisplayContext::create(&owner, 16, 8, "", es1);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(EAGLContext::currentContext(), es1.get());
  auto* buffer = static_cast<TexturePixelBuffer*>(screen->pixelBuffer());
  SRECT rows{0, 16, 0, 8};
  ASSERT_TRUE(buffer->lock(&rows, 0));
  std::memset(buffer->bits(), 0x40, size_t(buffer->rowBytes()) * 8);
  buffer->unlock(0);
  screen->beginFrame(1);
  screen->presentRect(rows);
  screen->endFrame();
  EXPECT_EQ(screen->framesPresented(), 1);
  EXPECT_EQ(EAGLContext::currentContext(), es1.get());
  EXPECT_EQ(standin::host::screenImage().rgba[2], 0x40);

  standin::Ref<EAGLContext> es3 = EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
  ASSERT_TRUE(es3);
  auto other = ScreenDisplayContext::create(&owner, 16, 8, "", es3);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(EAGLContext::currentContext(), es3.get());
  EXPECT_NE(EAGLContext::currentContext(), es1.get());
  other.reset();
  screen.reset();
  EAGLContext::setCurrentContext(nullptr);
}

void fillScreenRows(TexturePixelBuffer* buffer, int32_t y0, int32_t y1, uint32_t pixel) {
  SRECT rows{0, buffer->width(), y0, y1};
  ASSERT_TRUE(buffer->lock(&rows, 0));
  for (int32_t y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(buffer->bits() + size_t(y) * buffer->rowBytes());
    for (int32_t x = 0; x < buffer->width(); ++x) row[x] = pixel;
  }
  buffer->unlock(0);
}

void presentScreen(ScreenDisplayContext& screen, int32_t y0, int32_t y1) {
  screen.beginFrame(1);
  screen.presentRect(SRECT{0, 16, y0, y1});
  screen.endFrame();
}

// The blue of each row of the screen image at x = 3.
std::vector<int> screenBlues() {
  standin::host::ScreenImage image = standin::host::screenImage();
  std::vector<int> blues;
  for (int32_t y = 0; y < image.height; ++y) blues.push_back(image.rgba[(size_t(y) * image.width + 3) * 4 + 2]);
  return blues;
}

// After a whole frame only the presented rows are redrawn and read back;
// the rest of the image stays. When another drawable was shown between,
// the whole frame is read again (its rows are not this drawable's).
TEST(ScreenDisplayContext, LaterPresentsReplaceOnlyTheUploadedRows) {
  Owner owner;
  auto screen = ScreenDisplayContext::create(&owner, 16, 8);
  auto other = ScreenDisplayContext::create(&owner, 16, 8);
  ASSERT_TRUE(screen && other);
  auto* buffer = static_cast<TexturePixelBuffer*>(screen->pixelBuffer());
  fillScreenRows(buffer, 0, 8, 0xff000010u);
  presentScreen(*screen, 0, 8);
  fillScreenRows(buffer, 2, 5, 0xff000020u);
  presentScreen(*screen, 2, 5);
  EXPECT_EQ(screenBlues(), (std::vector<int>{0x10, 0x10, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10}));
  fillScreenRows(static_cast<TexturePixelBuffer*>(other->pixelBuffer()), 0, 8, 0xff000040u);
  presentScreen(*other, 0, 8);
  EXPECT_EQ(screenBlues(), std::vector<int>(8, 0x40));
  fillScreenRows(buffer, 7, 8, 0xff000030u);
  presentScreen(*screen, 7, 8);
  EXPECT_EQ(screenBlues(), (std::vector<int>{0x10, 0x10, 0x20, 0x20, 0x20, 0x10, 0x10, 0x30}));
}

// Within the uploaded rows only the columns of the presented rectangles
// are redrawn (their bounds: two rectangles redraw the columns between
// them too); the rest of the screen keeps the shown frame, here even where
// the rows' pixels changed outside every presented rectangle (the painter
// changes only what it presents). A rectangle of every row but some
// columns is such a part too.
TEST(ScreenDisplayContext, LaterPresentsRedrawOnlyThePresentedColumns) {
  Owner owner;
  auto screen = ScreenDisplayContext::create(&owner, 16, 8);
  ASSERT_NE(screen, nullptr);
  auto* buffer = static_cast<TexturePixelBuffer*>(screen->pixelBuffer());
  auto present = [&](std::vector<SRECT> rects) {
    screen->beginFrame(1);
    for (const SRECT& r : rects) screen->presentRect(r);
    screen->endFrame();
  };
  // The blue of each column of row y.
  auto columns = [](int32_t y) {
    standin::host::ScreenImage image = standin::host::screenImage();
    std::vector<int> blues;
    for (int32_t x = 0; x < image.width; ++x) blues.push_back(image.rgba[(size_t(y) * image.width + x) * 4 + 2]);
    return blues;
  };
  fillScreenRows(buffer, 0, 8, 0xff000010u);
  present({SRECT{0, 16, 0, 8}});
  fillScreenRows(buffer, 2, 4, 0xff000020u);
  present({SRECT{3, 5, 2, 4}, SRECT{9, 10, 3, 4}});
  std::vector<int> row(16, 0x10);
  EXPECT_EQ(columns(1), row);
  for (int x = 3; x < 10; ++x) row[size_t(x)] = 0x20;
  EXPECT_EQ(columns(2), row);
  EXPECT_EQ(columns(3), row);
  fillScreenRows(buffer, 0, 8, 0xff000030u);
  present({SRECT{12, 16, 0, 8}});
  for (int x = 12; x < 16; ++x) row[size_t(x)] = 0x30;
  EXPECT_EQ(columns(2), row);
  EXPECT_EQ(columns(7), (std::vector<int>{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                          0x30, 0x30, 0x30, 0x30}));
  // The whole screen presented again shows every column.
  present({SRECT{0, 16, 0, 8}});
  EXPECT_EQ(columns(5), std::vector<int>(16, 0x30));
}

TEST(ScreenDisplayContext, SurfacesNeedTheHardwareFlagAndHostileSizesFail) {
  Owner owner;
  auto screen = ScreenDisplayContext::create(&owner, 16, 16);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->createSurface(8, 8, PixelBuffer::k32BitAlpha, 0), nullptr);
  auto surface = screen->createSurface(8, 8, PixelBuffer::k32BitAlpha, kHardwareSurfaceFlag);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->rowBytes(), 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(surface->bitsEnd() - surface->rowBytes() * 8) % 16, 0u);
  ASSERT_TRUE(surface->lock(nullptr, 0));
  surface->unlock(0);
  EXPECT_EQ(surface->rowsUploaded(), 0u);  // not the screen's: never uploads
  const int32_t hostile[][2] = {{0, 8}, {8, -1}, {-5, -5}, {0x7fffffff, 1}, {1, 0x7fffffff},
                                {0x10000, 0x10000}, {0x40000001, 2}};
  for (const auto& s : hostile) {
    EXPECT_EQ(screen->createSurface(s[0], s[1], PixelBuffer::k32BitAlpha, kHardwareSurfaceFlag), nullptr)
        << s[0] << "x" << s[1];
    EXPECT_EQ(ScreenDisplayContext::create(&owner, s[0], s[1]), nullptr) << s[0] << "x" << s[1];
  }
  // A failed resize leaves no buffer and no GL objects; a good one restores.
  EXPECT_FALSE(screen->resize(0x7fffffff, 4));
  EXPECT_EQ(screen->pixelBuffer(), nullptr);
  screen->present();
  EXPECT_TRUE(screen->resize(20, 10));
  EXPECT_EQ(screen->pixelBuffer()->width(), 20);
}

}  // namespace
}  // namespace tq::gles
