// The native window under a script NativeWindow: the text values of the
// window options, the options record every window copies when it is made,
// the platform window's interface (NativeWindowCore) with this platform's
// answers, and a headless implementation that records what it was asked.
//
// This platform shows one full-screen window: most desktop requests are
// accepted and ignored, ordering answers true, there is no list of
// displayed windows, and the title reads "NULL". The windowed stand-in
// replaces the recording core when it lands; the answers stay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "surface/window/screen_service.h"

namespace tq {

// --- option values -------------------------------------------------------------
// system chrome 0 "standard", 1 "alternate", 2 "utility", 3 "none";
// window type 0 "normal" .. 4 "embedded"; render mode 0 "auto" .. 3 "direct".
enum class WindowOption { kSystemChrome, kType, kRenderMode };
// The text of a stored value: a system chrome outside 1..3 reads
// "standard"; a type or render mode outside its table has none (empty
// view, script null).
std::string_view windowOptionText(WindowOption option, int32_t value);
// The number of a text, compared exactly (case matters); -1 when the text
// is not in the table.
int32_t windowOptionValue(WindowOption option, std::string_view text);

struct NativeWindowOptions {
  int32_t type = 0;
  int32_t systemChrome = 0;
  int32_t renderMode = 0;
  bool transparent = false;
  bool minimizable = true;
  bool maximizable = true;
  bool resizable = true;
};

// Resize edges of startResize as the platform's bit set: L 16, R 32, T 64,
// B 128. Content before version 8 upper-cases and ignores what it does not
// know; from 8 on more than two letters, an unknown letter or both of an
// opposite pair is refused (nullopt: ArgumentError 2004 for the caller).
struct ResizeEdges {
  bool ok = true;
  uint32_t bits = 0;
};
ResizeEdges parseResizeEdges(std::u16string_view edges, int32_t contentVersion);

// Whether a coordinate may reach the window: finite and within 2^31
// pixels either way. NaN, the infinities and larger values are refused
// (ArgumentError 2004 for the caller) and the bounds stay as they were.
bool windowCoordinateAcceptable(double value);
// A coordinate clamped to +-1073741823 and rounded half to even.
int32_t windowCoordinate(double value);

// The largest window for content: 107374182 for root movies of format 13
// on, else 2880 for content version below 8, else 4095.
int32_t windowSystemMaxSize(int32_t rootFormatVersion, int32_t contentVersion);

// What the platform window tells its script object.
class NativeWindowEvents {
 public:
  virtual ~NativeWindowEvents() = default;
  // "closing" (cancelable): answers whether the default was prevented.
  virtual bool dispatchClosing() = 0;
  virtual void dispatchClose() = 0;
  // "move"/"resize" after a bounds change, with both rectangles.
  virtual void dispatchBoundsChange(bool moved, bool resized, const ScreenRect& before, const ScreenRect& after) = 0;
  // "activate" or "deactivate" (neither cancelable) as the platform window
  // gains or loses the application's activity.
  virtual void dispatchActivation(bool active) {}
};

// Display states: 0 normal, 1 minimized, 2 maximized.
class NativeWindowCore {
 public:
  explicit NativeWindowCore(const NativeWindowOptions& options) : options_(options) {}
  virtual ~NativeWindowCore() = default;
  NativeWindowCore(const NativeWindowCore&) = delete;
  NativeWindowCore& operator=(const NativeWindowCore&) = delete;

  const NativeWindowOptions& options() const { return options_; }
  // The render mode is the window host's, known once the window is shown.
  void setRenderMode(int32_t mode) { options_.renderMode = mode; }
  void setEvents(NativeWindowEvents* events) { events_ = events; }
  NativeWindowEvents* events() const { return events_; }

  virtual int32_t displayState() { return 0; }
  virtual void minimize() {}
  virtual void maximize() {}
  virtual void restore() {}
  virtual bool isMinimized() { return false; }
  virtual bool startMove() { return false; }
  virtual bool startResize(uint32_t) { return false; }
  virtual std::string title() { return "NULL"; }
  virtual void setTitle(std::string_view) {}
  virtual void minSize(double* w, double* h) { *w = 0, *h = 0; }
  virtual void setMinSize(double, double) {}
  virtual void maxSize(double* w, double* h) { *w = 320, *h = 480; }
  virtual void setMaxSize(double, double) {}
  virtual bool alwaysInFront() { return true; }
  virtual void setAlwaysInFront(bool) {}
  virtual void notifyUser(bool critical) {}
  virtual void setWantsMoveEvents(bool move, bool moving) {}
  virtual bool orderToFront() { return true; }
  virtual bool orderToBack() { return true; }
  virtual bool orderInFrontOf(NativeWindowCore& other) { return true; }
  virtual bool orderInBackOf(NativeWindowCore& other) { return true; }
  virtual bool isVisible() { return true; }
  virtual void setVisible(bool) = 0;
  virtual void activate() = 0;
  virtual bool isActive() = 0;
  virtual ScreenRect bounds() = 0;
  // Stores the rectangle; a change reaches the events as "move" and/or
  // "resize".
  virtual void setBounds(const ScreenRect& r) = 0;
  virtual void globalToScreen(double* x, double* y) {}
  // Closes at once (the application's exit sequence; a close already
  // requested is finished): closed, then "close".
  virtual void close() = 0;
  virtual bool isClosed() = 0;
  // Script's close: marks the window closing and answers whether the
  // caller is to finish it on the next turn of the run loop (false when
  // the window is closed or already closing). Until then it reads open.
  virtual bool requestClose() = 0;
  virtual void finishClose() = 0;
  // The window the user (or a scenario's quit) closes: "closing" first; a
  // prevented default keeps it open (false). A window already closing
  // closes without asking again.
  virtual bool closeFromUser() = 0;

  // set x: left moves to the value and right by the same distance; set
  // width: right = left + value; y and height alike.
  void setX(int32_t v);
  void setY(int32_t v);
  void setWidth(int32_t v);
  void setHeight(int32_t v);

 private:
  NativeWindowOptions options_;
  NativeWindowEvents* events_ = nullptr;
};

// The headless platform window: answers as the platform does and keeps a
// log of the requests that change something ("bounds 0 640 0 480",
// "visible 1", "activate", "close", "title <t>" ...). Its first bounds are
// the main screen's in points, until bounds are set.
class RecordingNativeWindowCore final : public NativeWindowCore {
 public:
  RecordingNativeWindowCore(const NativeWindowOptions& options, const ScreenRect& screen)
      : NativeWindowCore(options), screen_(screen) {}

  void setTitle(std::string_view title) override;
  void notifyUser(bool critical) override;
  bool startResize(uint32_t edges) override;
  void setVisible(bool on) override;
  void activate() override;
  bool isActive() override { return key_ && !closed_; }
  ScreenRect bounds() override { return boundsSet_ ? bounds_ : screen_; }
  void setBounds(const ScreenRect& r) override;
  void close() override;
  bool isClosed() override { return closed_; }
  bool requestClose() override;
  void finishClose() override;
  bool closeFromUser() override;

  // The first requests (a long run would otherwise keep every one): the
  // rest are counted only.
  const std::vector<std::string>& log() const { return log_; }
  uint64_t unlogged() const { return unlogged_; }
  static constexpr size_t kLogLimit = 4096;
  // The longest title kept in the log (the rest is counted, not kept).
  static constexpr size_t kTitleLimit = 1024;

 private:
  ScreenRect screen_;
  ScreenRect bounds_;
  bool boundsSet_ = false;
  bool key_ = false;
  bool visible_ = false;
  bool closing_ = false;
  bool closed_ = false;
  void record(std::string line);
  // Whether a line would still be kept; past the limit it counts the line
  // instead, so a caller skips formatting one nobody keeps.
  bool keepsNextLine();
  std::vector<std::string> log_;
  uint64_t unlogged_ = 0;
};

}  // namespace tq
