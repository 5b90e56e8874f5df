// The camera roll's platform side over the stand-in photo library: saved
// pictures against libpng's reading of them, the free-memory refusal, the
// one picker, the popover's width, and what a pick is checked for.
#include "ios/media/media_manager.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bitmap/codecs/png_encoder.h"
#include "standin/uikit/application.h"
#include "standin/uikit/photo_library.h"

namespace tq::ios {
namespace {

namespace fs = std::filesystem;
namespace uikit = standin::uikit;

const fs::path kPicked = fs::path(__FILE__).parent_path() / "testdata" / "picked.jpg";

struct Client final : MediaOperationClient {
  std::vector<std::string> heard;
  int closed = 0;
  void onSaveResult(int32_t code) override { heard.push_back("save " + std::to_string(code)); }
  // A pick is heard with its media type and the picked bytes, which the
  // source gives only once loaded.
  void onBrowseResult(int32_t code, bool selected, std::unique_ptr<MediaBufferSource> picked,
                      const std::string& mediaType) override {
    std::string line = "browse " + std::to_string(code) + (selected ? " selected " : " none ") + mediaType;
    if (picked) {
      line += " " + std::to_string(picked->availableSize());
      pickedBytes.clear();
      if (picked->load()) {
        pickedBytes.resize(size_t(picked->availableSize()));
        if (!picked->read(pickedBytes.data(), 0, pickedBytes.size())) pickedBytes.clear();
      }
    }
    heard.push_back(line);
  }
  std::vector<uint8_t> pickedBytes;
  void onPermissionResult(int32_t status) override { heard.push_back("permission " + std::to_string(status)); }
  void onOperationClosed(MediaManagerOperation*) override { ++closed; }
};

class MediaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::resetPhotoLibrary();
    root = fs::temp_directory_path() / ("tq-media-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    uikit::setSavedPhotosFolder((root / "album").string());
    setMediaFreeMemory(1ll << 30);
  }
  void TearDown() override {
    setMediaFreeMemory(-1);
    uikit::resetPhotoLibrary();
    fs::remove_all(root);
  }
  std::vector<fs::path> album() {
    std::vector<fs::path> out;
    if (fs::exists(root / "album"))
      for (const auto& e : fs::directory_iterator(root / "album")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::string pickAndHear(const std::string& url) {
    Client client;
    PlatformMediaManagerOperation op(nullptr, &client);
    op.browseForImage();
    uikit::answerImagePicker(url);
    uikit::runPhotoLibraryCompletions();
    uikit::runPhotoLibraryCompletions();
    lastPicked = client.pickedBytes;
    return client.heard.empty() ? "" : client.heard[0];
  }
  fs::path root;
  std::vector<uint8_t> lastPicked;  // the bytes of the last pick, read once loaded
};

// Premultiplied BGRA words of a small pattern with opaque, half and clear
// pixels (colours a premultiplied store keeps exactly).
std::vector<uint32_t> pattern(int w, int h, bool alpha) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t a = !alpha ? 255 : (x % 3 == 0 ? 255 : x % 3 == 1 ? 0 : 255);
      uint32_t r = (x * 16) & 0xFF, g = (y * 32) & 0xFF, b = ((x + y) * 8) & 0xFF;
      if (a == 0) r = g = b = 0;
      px[size_t(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  return px;
}

EncodeSource sourceOf(const std::vector<uint32_t>& px, int w, int h, bool transparent) {
  EncodeSource s;
  s.firstPixel = reinterpret_cast<const uint8_t*>(px.data());
  s.rowStride = int64_t(w) * 4;
  s.width = w;
  s.height = h;
  s.transparent = transparent;
  return s;
}

TEST_F(MediaManagerTest, ABitmapWithAlphaIsSavedAsPngWithItsOwnPixels) {
  const int w = 17, h = 9;
  const std::vector<uint32_t> px = pattern(w, h, true);
  Client client;
  PlatformMediaManagerOperation op(nullptr, &client);
  op.addBitmapData(sourceOf(px, w, h, true));
  EXPECT_TRUE(client.heard.empty());  // never inside the call
  uikit::runPhotoLibraryCompletions();
  uikit::runPhotoLibraryCompletions();
  ASSERT_EQ(client.heard, (std::vector<std::string>{"save 0"}));
  EXPECT_EQ(client.closed, 1);
  const std::vector<fs::path> files = album();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "IMG_0001.png");
  // libpng reads it back: every channel as stored, worst difference 0.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, files[0].c_str()));
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  ASSERT_EQ(int(image.width), w);
  ASSERT_EQ(int(image.height), h);
  int worst = 0;
  for (size_t i = 0; i < px.size(); ++i)
    for (int c = 0; c < 4; ++c)
      worst = std::max(worst, std::abs(int((px[i] >> (8 * c)) & 0xFF) - int(read[i * 4 + c])));
  EXPECT_EQ(worst, 0);
}

TEST_F(MediaManagerTest, AnOpaqueBitmapIsSavedAsJpegAndNamesAreNeverReused) {
  const std::vector<uint32_t> px = pattern(8, 8, false);
  fs::create_directories(root / "album");
  write(root / "album" / "IMG_0001.jpg", {1, 2, 3});
  Client client;
  PlatformMediaManagerOperation op(nullptr, &client);
  op.addBitmapData(sourceOf(px, 8, 8, false));
  uikit::runPhotoLibraryCompletions();
  uikit::runPhotoLibraryCompletions();
  EXPECT_EQ(client.heard, (std::vector<std::string>{"save 0"}));
  const std::vector<fs::path> files = album();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::file_size(files[0]), 3u);  // the earlier file stays as it was
  EXPECT_EQ(files[1].filename(), "IMG_0002.jpg");
  std::ifstream in(files[1], std::ios::binary);
  EXPECT_EQ(in.get(), 0xFF);
  EXPECT_EQ(in.get(), 0xD8);
}

// Height x row bytes over the free memory is refused before anything is
// encoded or written; an album that cannot be written is 2038.
TEST_F(MediaManagerTest, SavesRefusedForMemoryOrAnUnwritableAlbum) {
  const std::vector<uint32_t> px = pattern(4, 4, true);
  setMediaFreeMemory(63);
  Client client;
  {
    PlatformMediaManagerOperation op(nullptr, &client);
    op.addBitmapData(sourceOf(px, 4, 4, true));
    uikit::runPhotoLibraryCompletions();
  }
  setMediaFreeMemory(1 << 20);
  write(root / "file", {0});
  uikit::setSavedPhotosFolder((root / "file" / "album").string());
  {
    PlatformMediaManagerOperation op(nullptr, &client);
    op.addBitmapData(sourceOf(px, 4, 4, true));
    uikit::runPhotoLibraryCompletions();
    uikit::runPhotoLibraryCompletions();
  }
  EXPECT_EQ(client.heard, (std::vector<std::string>{"save 3004", "save 2038"}));
  EXPECT_TRUE(album().empty());
}

// A memory warning while the album writes ends the save with 3004 at once;
// the album's later answer is not reported a second time. A warning after
// the save reported, or with no save running, changes nothing.
TEST_F(MediaManagerTest, AMemoryWarningDuringASaveIs3004AndReportedOnce) {
  const std::vector<uint32_t> px = pattern(4, 4, true);
  Client client;
  {
    PlatformMediaManagerOperation op(nullptr, &client);
    op.addBitmapData(sourceOf(px, 4, 4, true));
    uikit::UIApplication::sharedApplication()->receiveMemoryWarning();
    for (int i = 0; i < 3; ++i) uikit::runPhotoLibraryCompletions();
    uikit::UIApplication::sharedApplication()->receiveMemoryWarning();
    uikit::runPhotoLibraryCompletions();
  }
  {
    PlatformMediaManagerOperation op(nullptr, &client);
    op.addBitmapData(sourceOf(px, 4, 4, true));
    for (int i = 0; i < 3; ++i) uikit::runPhotoLibraryCompletions();
    uikit::UIApplication::sharedApplication()->receiveMemoryWarning();
    uikit::runPhotoLibraryCompletions();
  }
  {
    // The operation goes before the album answers: the warning finds no one.
    PlatformMediaManagerOperation op(nullptr, &client);
    op.addBitmapData(sourceOf(px, 4, 4, true));
  }
  uikit::UIApplication::sharedApplication()->receiveMemoryWarning();
  uikit::runPhotoLibraryCompletions();
  EXPECT_EQ(client.heard, (std::vector<std::string>{"save 3004", "save 0"}));
  EXPECT_EQ(client.closed, 2);
}

// Where the platform cannot do a request: a save and both browses report
// 2037 at the next turn (never inside the call) and close; a permission
// request answers nothing and opens no picker.
TEST_F(MediaManagerTest, TheBaseOperationAnswersEveryRequestWith2037) {
  const std::vector<uint32_t> px = pattern(4, 4, true);
  Client client;
  MediaManagerOperation op(nullptr, &client);
  op.addBitmapData(sourceOf(px, 4, 4, true));
  EXPECT_TRUE(client.heard.empty());
  uikit::runPhotoLibraryCompletions();
  op.browseForImage();
  uikit::runPhotoLibraryCompletions();
  BrowseOptions options;
  options.width = 400;
  op.browseForImage(options);
  uikit::runPhotoLibraryCompletions();
  op.requestPermission();
  uikit::runPhotoLibraryCompletions();
  EXPECT_EQ(client.heard, (std::vector<std::string>{"save 2037", "browse 2037 none ", "browse 2037 none "}));
  EXPECT_EQ(client.closed, 3);
  EXPECT_FALSE(mediaBrowseBusy());
  EXPECT_TRUE(album().empty());
}

// One picker in the process: a second browse is 2041 and leaves the first
// open; a cancel frees it at once; options clamp the popover's width.
TEST_F(MediaManagerTest, OnePickerAtATimeAndThePopoversWidth) {
  Client first, second, third;
  auto a = std::make_unique<PlatformMediaManagerOperation>(nullptr, &first);
  PlatformMediaManagerOperation b(nullptr, &second);
  BrowseOptions narrow;
  narrow.width = 200;
  narrow.height = 50;
  narrow.origin = SRECT{1, 11, 2, 22};
  a->browseForImage(narrow);
  EXPECT_TRUE(mediaBrowseBusy());
  const uikit::PickerPresentation shown = uikit::lastPickerPresentation();
  EXPECT_TRUE(shown.customized);
  EXPECT_EQ(shown.width, 320);
  EXPECT_EQ(shown.height, 50);
  EXPECT_EQ(shown.x, 1);
  EXPECT_EQ(shown.y, 2);
  EXPECT_EQ(shown.rectWidth, 10);
  EXPECT_EQ(shown.rectHeight, 20);
  b.browseForImage();
  uikit::runPhotoLibraryCompletions();
  EXPECT_EQ(second.heard, (std::vector<std::string>{"browse 2041 none "}));
  EXPECT_TRUE(uikit::imagePickerShowing());
  uikit::answerImagePicker("");
  uikit::runPhotoLibraryCompletions();
  uikit::runPhotoLibraryCompletions();
  EXPECT_EQ(first.heard, (std::vector<std::string>{"browse 0 none "}));
  EXPECT_FALSE(mediaBrowseBusy());
  BrowseOptions wide;
  wide.width = 900;
  PlatformMediaManagerOperation c(nullptr, &third);
  c.browseForImage(wide);
  EXPECT_EQ(uikit::lastPickerPresentation().width, 600);
  c.browseForImage();  // the same operation again: still one picker
  // An operation that goes while its picker shows frees the picker.
  a.reset();
  EXPECT_TRUE(mediaBrowseBusy());
}

TEST_F(MediaManagerTest, APickIsCheckedBeforeScriptHearsOfIt) {
  std::ifstream in(kPicked, std::ios::binary);
  const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(jpeg.size(), 1000u);
  write(root / "cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
  write(root / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
  // A PNG that says 30000 x 30000 (its data need never be read: what
  // follows the header is a few bytes of image data and the end).
  std::vector<uint8_t> big = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  auto chunk = [&](const char* type, std::vector<uint8_t> data) {
    const uint32_t n = uint32_t(data.size());
    for (int i = 3; i >= 0; --i) big.push_back(uint8_t(n >> (8 * i)));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    big.insert(big.end(), body.begin(), body.end());
    const uint32_t crc = pngCrc32(0, body.data(), body.size());
    for (int i = 3; i >= 0; --i) big.push_back(uint8_t(crc >> (8 * i)));
  };
  chunk("IHDR", {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0});
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
  chunk("IEND", {});
  write(root / "big.png", big);
  write(root / "a b.jpg", jpeg);
  const std::string dir = "file://" + root.string();
  struct Case {
    std::string url;
    std::string heard;
  } cases[] = {
      {dir + "/a%20b.jpg", "browse 0 selected image 0"},
      {dir + "/cut.jpg", "browse 2038 none "},
      {dir + "/text.jpg", "browse 2038 none "},
      {dir + "/missing.jpg", "browse 2038 none "},
      {dir, "browse 2038 none "},
      {dir + "/big.png", "browse 3004 none "},
      {"file://host/x.jpg", "browse 2038 none "},
      {dir + "/a%00b.jpg", "browse 2038 none "},
  };
  for (const Case& c : cases) EXPECT_EQ(pickAndHear(c.url), c.heard) << c.url;
  // The source reads the file byte for byte.
  pickAndHear(dir + "/a%20b.jpg");
  EXPECT_EQ(lastPicked, jpeg);
}

TEST_F(MediaManagerTest, TheSourceReadsOnlyInsideItsData) {
  MediaBufferSource s({1, 2, 3, 4});
  uint8_t out[4] = {9, 9, 9, 9};
  // Nothing is there before the load.
  EXPECT_FALSE(s.isLoaded());
  EXPECT_EQ(s.availableSize(), 0u);
  EXPECT_FALSE(s.read(out, 0, 1));
  EXPECT_EQ(out[0], 9);
  ASSERT_TRUE(s.load());
  EXPECT_TRUE(s.isLoaded());
  EXPECT_TRUE(s.read(out, 1, 3));
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 4);
  uint8_t untouched[2] = {9, 9};
  EXPECT_FALSE(s.read(untouched, 3, 2));
  EXPECT_FALSE(s.read(untouched, UINT64_MAX, 2));
  EXPECT_EQ(untouched[0], 9);
  EXPECT_TRUE(s.read(untouched, 4, 0));
  EXPECT_EQ(s.availableSize(), 4u);
}

}  // namespace
}  // namespace tq::ios
