// Planes shown beside the display list (the 3D layers, stage video): where a
// plane lies on its window and which part of its content shows through, with
// zoom and pan; the frame ring of video planes; the colour information of a
// video surface. The subclasses give the window, their rectangles and what
// a change means to them.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq::gpu3d {

// What a plane asks of the window it lies on (rectangles in window pixels).
class StagePlaneWindow {
 public:
  // The window's origin and the part of it that shows.
  virtual void windowOrigin(int32_t& x, int32_t& y) = 0;
  virtual SRECT visibleRect() = 0;
  // The whole window.
  virtual SRECT fullRect() = 0;
  // The window draws its stage at a content scale of its own.
  virtual bool appliesContentScale() = 0;
  // The stage's size in pixels (false while unknown).
  virtual bool stageSize(int32_t& width, int32_t& height) = 0;
  // The stage is drawn in software (no GPU renderer).
  virtual bool softwareRenderer() = 0;

 protected:
  ~StagePlaneWindow() = default;
};

// The colour spaces of video: 0-3 the standard matrices (BT.601, BT.709,
// SMPTE 240M, FCC), 4 custom, 5 unknown, 6 RGB; 16 more for full range.
// The YUV-to-RGB matrix of a colour space (row-major, RGB from Y, U-128,
// V-128 with Y taken from its black level): nine floats, 36 bytes. Unknown
// and custom spaces take BT.601.
void videoColorCoefficients(int32_t colorSpace, bool fullRange, float out[9]);

class StagePlane {
 public:
  // Base rectangle flags.
  enum : uint32_t {
    kKeepWindowOrigin = 1,  // no move by the visible rectangle under a content scale
    kClipToWindow = 2,      // destination clipped to the window, source in proportion
    kFlipVertically = 4,    // content rows bottom up
    kStageSizeOnly = 0x10,  // letterboxing takes the stage size alone
  };

  explicit StagePlane(void* owner) : owner_(owner) {}
  virtual ~StagePlane() = default;
  StagePlane(const StagePlane&) = delete;
  StagePlane& operator=(const StagePlane&) = delete;

  void* owner() const { return owner_; }

  // The window the plane lies on (null when it is gone).
  virtual StagePlaneWindow* windowHost() = 0;
  // The content's rectangle: top-left and bottom-right as float points.
  virtual void contentRect(float& x0, float& y0, float& x1, float& y1) = 0;
  // The window rectangle in stage coordinates; answers the flags above.
  virtual uint32_t baseRects(SRECT& window) = 0;
  // The placement changed (destination, source, result or slot).
  virtual void changed() = 0;

  // The frame ring of planes that show video; a plane without one has no
  // frames.
  virtual void* acquireFrame(int32_t width, int32_t height) { return nullptr; }
  virtual void* frameAt(int32_t index) const { return nullptr; }
  virtual int32_t frameCount() const { return 0; }

  // Computes the destination (window pixels) and the visible source
  // (content units); false when nothing of the plane shows.
  bool computePlacement(SRECT& destination, SRECT& source);
  // Recomputes; unless forced, tells "changed" only when something moved.
  void update(bool force);

  void setViewport(const SRECT& r) { viewport_ = r; }
  const SRECT& viewport() const { return viewport_; }
  void setSourceRect(const SRECT& r) { sourceRect_ = r; }
  const SRECT& sourceRect() const { return sourceRect_; }
  void setZoom(double x, double y) { zoomX_ = float(x), zoomY_ = float(y); }
  void setPan(double x, double y) { panX_ = float(x), panY_ = float(y); }
  float zoomX() const { return zoomX_; }
  float zoomY() const { return zoomY_; }
  float panX() const { return panX_; }
  float panY() const { return panY_; }
  void setWindowSlot(int32_t slot) { windowSlot_ = slot; }
  int32_t windowSlot() const { return windowSlot_; }

  // The last update's results.
  const SRECT& windowRect() const { return windowRect_; }
  const SRECT& destination() const { return destination_; }
  const SRECT& visibleSource() const { return visibleSource_; }
  bool placed() const { return placed_; }

  // Video colour information: coefficients (nine floats, may be null), a
  // colour space id (0-3, 16-19 map to the codes 0-3, anything else -1) and
  // the black level (16 for video range, 0 for full range).
  void setColorInfo(const float* coefficients, int32_t colorSpace, float blackLevel);
  // The colour code, and whether the black level is 0.
  int32_t colorCode(bool* fullRange) const;
  float blackLevel() const { return blackLevel_; }
  const float* colorCoefficients() const { return coefficients_; }
  // The colour spaces a plane takes, by index 0-7 (false beyond).
  static bool supportedColorSpace(int32_t index, int32_t& colorSpace);

  // Fits a stage of the given size into the box, centred, keeping its
  // aspect (the fitting extent rounded to nearest).
  static SRECT letterbox(const SRECT& box, int32_t stageWidth, int32_t stageHeight);

 protected:
  void* owner_;
  SRECT viewport_{0, 0, 0, 0}, sourceRect_{0, 0, 0, 0};
  SRECT windowRect_, destination_, visibleSource_;
  bool placed_ = false;
  float zoomX_ = 1.0f, zoomY_ = 1.0f, panX_ = 0.0f, panY_ = 0.0f;
  SRECT windowVisible_;
  int32_t windowSlot_ = -1, lastWindowSlot_ = -1;
  int32_t colorCode_ = -1;
  float blackLevel_ = 0.0f;
  float coefficients_[9] = {};
};

// A plane with a ring of up to 24 frame objects, made, refreshed and
// destroyed by the subclass.
class VideoPlane : public StagePlane {
 public:
  static constexpr int32_t kMaxFrames = 24;
  using StagePlane::StagePlane;
  ~VideoPlane() override = default;

  // A free slot's frame of that size (grows the ring while it has fewer
  // than 24 slots); null when every slot is in use.
  void* acquireFrame(int32_t width, int32_t height) override;
  // -1: the slot after the last used one; null out of range.
  void* frameAt(int32_t index) const override;
  // Frees a slot for acquire (the frame stays for reuse).
  void releaseFrame(void* frame);
  // Destroys the frames of the slots not in use.
  void purge();
  // Every slot's frame made or refreshed for the new size.
  void resize(int32_t width, int32_t height);

  int32_t frameCount() const override { return count_; }
  int32_t lastUsed() const { return lastUsed_; }
  bool inUse(int32_t index) const { return index >= 0 && index < kMaxFrames && inUse_[index]; }
  int32_t frameWidth() const { return width_; }
  int32_t frameHeight() const { return height_; }

 protected:
  virtual void* createFrame(int32_t width, int32_t height) = 0;
  virtual void reuseFrame(void* frame, int32_t width, int32_t height) = 0;
  virtual void destroyFrame(void* frame) = 0;
  // The subclass moves on to the slot it filled.
  void setLastUsed(int32_t index) { lastUsed_ = index; }
  // Destroys every frame (for the subclass's destructor).
  void destroyAllFrames();

 private:
  void* fill(int32_t slot, int32_t width, int32_t height);
  int32_t count_ = 2, lastUsed_ = -1;
  bool inUse_[kMaxFrames] = {};
  void* frames_[kMaxFrames] = {};
  int32_t width_ = 0, height_ = 0;
};

}  // namespace tq::gpu3d
