/*
 * Holds one screen image for the whole process, with a running count of presents, and converts
 * images to and from PNG files. The image and the listener are guarded by one mutex: a present
 * changes pixels and count under it, releases it, calls the listener and then writes the frame log
 * line. A caller that patches rows passes the count its last present answered, which shows that
 * nobody has presented since. Captures encode a copy, so a slow write does not hold up presents.
 */
#include "standin/host/capture.h"

#include "standin/host/frame_log.h"

#include <cstring>

#include <png.h>

#include <cstdio>
#include <memory>

namespace tq::standin::host {

namespace {
std::mutex& screenMutex() {
  static std::mutex m;
  return m;
}
ScreenImage& screenStorage() {
  static ScreenImage image;
  return image;
}
// Set and read as a pair under screenMutex(), so a listener never gets data that belongs to
// another.
PresentListener gListener = nullptr;
void* gListenerData = nullptr;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

uint64_t setScreenImage(int width, int height, std::vector<uint8_t>&& rgba) {
  PresentListener listener;
  void* data;
  uint64_t count;
  {
    std::lock_guard lock(screenMutex());
    ScreenImage& s = screenStorage();
    s.width = width;
    s.height = height;
    s.rgba = std::move(rgba);
    // Counted before it is answered, so the first present is 1 and 0 stays free to mean none.
    count = ++s.presents;
    listener = gListener;
    data = gListenerData;
  }
  // Called with the mutex released: screenImage() locks it again, which one thread may not do
  // twice, and a listener may also ask for the screen.
  if (listener) {
    ScreenImage copy = screenImage();
    listener(copy, data);
  }
  logFramePresented();
  return count;
}

namespace {
// The caller holds screenMutex(). The byte count is compared too, because setScreenImage() stores
// the vector as given and the row patch writes at offsets worked out from width and height.
bool screenImageMatches(const ScreenImage& s, int width, int height, uint64_t presents) {
  return presents != 0 && s.presents == presents && s.width == width && s.height == height &&
         s.rgba.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}
}  // namespace

bool screenImageIs(int width, int height, uint64_t presents) {
  std::lock_guard lock(screenMutex());
  return screenImageMatches(screenStorage(), width, height, presents);
}

uint64_t patchScreenImageRows(int width, int height, uint64_t presents, int top, int bottom,
                              const uint8_t* bottomUpRows) {
  PresentListener listener;
  void* data;
  uint64_t count;
  {
    std::lock_guard lock(screenMutex());
    ScreenImage& s = screenStorage();
    // Everything is checked before the first row is written, so a refusal leaves pixels and count
    // as they were.
    if (!screenImageMatches(s, width, height, presents) || top < 0 || bottom > height || top >= bottom) return 0;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const int rows = bottom - top;
    // The source has its bottom row first. With top 2 and bottom 5 there are three rows: screen
    // row 2 comes from source row 2, and screen row 4 from source row 0.
    for (int y = top; y < bottom; ++y) {
      std::memcpy(s.rgba.data() + static_cast<size_t>(y) * rowBytes,
                  bottomUpRows + static_cast<size_t>(rows - 1 - (y - top)) * rowBytes, rowBytes);
    }
    count = ++s.presents;
    listener = gListener;
    data = gListenerData;
  }
  if (listener) {
    ScreenImage copy = screenImage();
    listener(copy, data);
  }
  logFramePresented();
  return count;
}

ScreenImage screenImage() {
  std::lock_guard lock(screenMutex());
  return screenStorage();
}

bool screenShown() {
  std::lock_guard lock(screenMutex());
  return screenStorage().width > 0;
}

void clearScreenImage() {
  std::lock_guard lock(screenMutex());
  // The count goes on, so no present before the clear matches a later one.
  const uint64_t presents = screenStorage().presents;
  screenStorage() = ScreenImage{};
  screenStorage().presents = presents;
}

void setPresentListener(PresentListener listener, void* data) {
  std::lock_guard lock(screenMutex());
  gListener = listener;
  gListenerData = data;
}

std::string writePng(const std::string& path, int width, int height, const uint8_t* rgba) {
  if (width <= 0 || height <= 0) return "capture: empty image";
  // Multiplied in 64 bits so that the product cannot wrap below the limit. A square image of 23170
  // pixels a side passes with 2147395600 bytes; 23171 a side is refused.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > 0x7FFFFFFFu) {
    return "capture: image larger than 2^31 - 1 bytes";
  }
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) return "capture: cannot write " + path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    // Also reached when png itself is null, which libpng accepts here.
    png_destroy_write_struct(&png, nullptr);
    return "capture: out of memory";
  }
  // libpng reports errors by longjmp; this C-library error exit is the one
  // place it is allowed, and nothing with a destructor lives in this frame
  // between setjmp and the calls below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "capture: cannot encode " + path;
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Captures are read back by tests and tools, often one per frame: speed
  // over size (about four times faster than the defaults on movie frames,
  // files about half as large again).
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Flushing brings out a write error while it can still be answered, since FileCloser drops the
  // result of fclose.
  if (std::fflush(f.get()) != 0) return "capture: cannot write " + path;
  return "";
}

std::string readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads only the header, so the size can be checked before the pixel buffer is allocated.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return "png: cannot read " + path;
  image.format = PNG_FORMAT_RGBA;
  if (static_cast<uint64_t>(image.width) * image.height * 4 > 0x7FFFFFFFu) {
    png_image_free(&image);
    return "png: image too large";
  }
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return "png: cannot decode " + path;
  }
  // Set only after a full decode: a failed read leaves the caller's width and height alone, though
  // rgba may already be resized.
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return "";
}

std::string captureScreen(const std::string& dir, const std::string& name) {
  ScreenImage s = screenImage();
  if (s.width == 0) return "capture: nothing was presented yet";
  std::string path = dir.empty() ? name : dir + "/" + name;
  return writePng(path, s.width, s.height, s.rgba.data());
}

}  // namespace tq::standin::host
