#include "surface/window/native_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tq {

namespace {

constexpr std::string_view kChrome[] = {"standard", "alternate", "utility", "none"};
constexpr std::string_view kType[] = {"normal", "lightweight", "utility", "modal", "embedded"};
constexpr std::string_view kRender[] = {"auto", "cpu", "gpu", "direct"};

template <size_t N>
int32_t indexIn(const std::string_view (&table)[N], std::string_view text) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == text) return int32_t(i);
  return -1;
}

}  // namespace

std::string_view windowOptionText(WindowOption option, int32_t value) {
  switch (option) {
    case WindowOption::kSystemChrome: return value >= 1 && value <= 3 ? kChrome[value] : kChrome[0];
    case WindowOption::kType: return value >= 0 && value <= 4 ? kType[value] : std::string_view();
    case WindowOption::kRenderMode: return value >= 0 && value <= 3 ? kRender[value] : std::string_view();
  }
  return {};
}

int32_t windowOptionValue(WindowOption option, std::string_view text) {
  switch (option) {
    case WindowOption::kSystemChrome: return indexIn(kChrome, text);
    case WindowOption::kType: return indexIn(kType, text);
    case WindowOption::kRenderMode: return indexIn(kRender, text);
  }
  return -1;
}

ResizeEdges parseResizeEdges(std::u16string_view edges, int32_t contentVersion) {
  auto bit = [](char16_t c) -> uint32_t {
    switch (c) {
      case u'L': return 16;
      case u'R': return 32;
      case u'T': return 64;
      case u'B': return 128;
      default: return 0;
    }
  };
  ResizeEdges r;
  if (contentVersion < 8) {
    for (char16_t c : edges) r.bits |= bit(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
    return r;
  }
  if (edges.size() > 2) return {false, 0};
  for (char16_t c : edges) {
    const uint32_t b = bit(c);
    if (b == 0) return {false, 0};
    r.bits |= b;
    if ((r.bits & 48) == 48 || (r.bits & 192) == 192) return {false, 0};
  }
  return r;
}

bool windowCoordinateAcceptable(double value) { return std::isfinite(value) && std::fabs(value) <= 2147483648.0; }

int32_t windowCoordinate(double value) {
  if (!(value == value)) return 0;
  value = std::fmax(-1073741823.0, std::fmin(1073741823.0, value));
  return int32_t(std::nearbyint(value));
}

int32_t windowSystemMaxSize(int32_t rootFormatVersion, int32_t contentVersion) {
  if (rootFormatVersion >= 13) return 107374182;
  return contentVersion < 8 ? 2880 : 4095;
}

void NativeWindowCore::setX(int32_t v) {
  ScreenRect r = bounds();
  const int64_t width = int64_t(r.right) - r.left;
  r.left = v;
  r.right = int32_t(std::clamp<int64_t>(v + width, INT32_MIN, INT32_MAX));
  setBounds(r);
}

void NativeWindowCore::setY(int32_t v) {
  ScreenRect r = bounds();
  const int64_t height = int64_t(r.bottom) - r.top;
  r.top = v;
  r.bottom = int32_t(std::clamp<int64_t>(v + height, INT32_MIN, INT32_MAX));
  setBounds(r);
}

void NativeWindowCore::setWidth(int32_t v) {
  ScreenRect r = bounds();
  r.right = int32_t(std::clamp<int64_t>(int64_t(r.left) + v, INT32_MIN, INT32_MAX));
  setBounds(r);
}

void NativeWindowCore::setHeight(int32_t v) {
  ScreenRect r = bounds();
  r.bottom = int32_t(std::clamp<int64_t>(int64_t(r.top) + v, INT32_MIN, INT32_MAX));
  setBounds(r);
}

void RecordingNativeWindowCore::record(std::string line) {
  if (log_.size() >= kLogLimit) {
    ++unlogged_;
    return;
  }
  log_.push_back(std::move(line));
}

bool RecordingNativeWindowCore::keepsNextLine() {
  if (log_.size() < kLogLimit) return true;
  ++unlogged_;
  return false;
}

void RecordingNativeWindowCore::setTitle(std::string_view title) {
  // A title is kept up to the window's limit; the platform's own title
  // still reads "NULL".
  std::string shown(title.substr(0, kTitleLimit));
  for (char& c : shown)
    if (c == '\0') c = ' ';
  record("title " + shown + (title.size() > kTitleLimit ? " (" + std::to_string(title.size()) + " bytes)" : ""));
}

void RecordingNativeWindowCore::notifyUser(bool critical) { record(critical ? "notify critical" : "notify informational"); }

bool RecordingNativeWindowCore::startResize(uint32_t edges) {
  record("start resize " + std::to_string(edges));
  return false;
}

void RecordingNativeWindowCore::setVisible(bool on) {
  if (closed_ || closing_) return;
  if (on) key_ = true;
  visible_ = on;
  record(on ? "visible 1" : "visible 0");
}

void RecordingNativeWindowCore::activate() {
  if (closed_ || closing_) return;
  key_ = visible_ = true;
  record("activate");
}

void RecordingNativeWindowCore::setBounds(const ScreenRect& r) {
  const ScreenRect before = bounds();
  bounds_ = r;
  boundsSet_ = true;
  // Bounds are set once a frame or more by moving windows: the line is only
  // formatted while the log still has room.
  if (keepsNextLine())
    record("bounds " + std::to_string(r.left) + " " + std::to_string(r.right) + " " + std::to_string(r.top) + " " +
           std::to_string(r.bottom));
  const bool moved = before.left != r.left || before.top != r.top;
  const bool resized = before.width() != r.width() || before.height() != r.height();
  if ((moved || resized) && events()) events()->dispatchBoundsChange(moved, resized, before, r);
}

void RecordingNativeWindowCore::close() { finishClose(); }

bool RecordingNativeWindowCore::requestClose() {
  if (closed_ || closing_) return false;
  closing_ = true;
  record("close requested");
  return true;
}

void RecordingNativeWindowCore::finishClose() {
  if (closed_) return;
  closing_ = true;
  record("close");
  closed_ = true;
  key_ = visible_ = false;
  if (events()) events()->dispatchClose();
}

bool RecordingNativeWindowCore::closeFromUser() {
  if (closed_) return true;
  if (closing_) {
    finishClose();
    return true;
  }
  if (events() && events()->dispatchClosing()) {
    record("closing prevented");
    return false;
  }
  close();
  return true;
}

}  // namespace tq
