#pragma once
// The screen image and its PNG capture. The screen is the last drawable the
// application presented, read back from GL and flipped so row 0 is the top;
// views are not composited. Capture writes it as an 8-bit RGBA PNG.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tq::standin::host {

struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4, top row first
  uint64_t presents = 0;      // how many presents produced it
};

// Replaces the screen image (any thread; the presenter calls it). The
// pixels are moved in. Answers the image's count of presents.
uint64_t setScreenImage(int width, int height, std::vector<uint8_t>&& rgba);
// Whether the screen image is of this size and still the one a present
// numbered `presents` made (no other drawable has been shown since).
bool screenImageIs(int width, int height, uint64_t presents);
// Replaces rows [top, bottom) of that image (0, and nothing changes,
// when it is not) from RGBA rows given bottom row first (as GL reads
// them); counts a present, tells the listener and answers the count.
uint64_t patchScreenImageRows(int width, int height, uint64_t presents, int top, int bottom,
                              const uint8_t* bottomUpRows);
// A copy of the current screen image.
ScreenImage screenImage();
// Whether a screen image is showing (cheaper than copying it).
bool screenShown();
void clearScreenImage();

// Called after every present (the window shows the frame); one listener.
using PresentListener = void (*)(const ScreenImage& image, void* data);
void setPresentListener(PresentListener listener, void* data);

// Writes RGBA rows (top first) as PNG. Answers "" or an error text. Images
// whose byte size exceeds 2^31 - 1 are refused before anything is allocated.
std::string writePng(const std::string& path, int width, int height, const uint8_t* rgba);
// Reads an 8-bit RGBA PNG (any PNG is converted). Answers "" or an error.
std::string readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba);

// Writes the screen image to <capture dir>/<name>. "" or an error.
std::string captureScreen(const std::string& dir, const std::string& name);

}  // namespace tq::standin::host
