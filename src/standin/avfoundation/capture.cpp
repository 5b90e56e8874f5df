/*
 * Turns YUV4MPEG2 files into camera devices and plays them through capture sessions. Parsing
 * checks the entire clip and records where each picture starts, so later reads need no further
 * bounds checks. Accepted clips go into a mutex-guarded device list, from which a session takes
 * one as its input. A running session has one thread that waits on the host clock, converts the
 * due picture to BGRA, crops it to the preset and calls the output. Session settings are read by
 * that thread without a lock, which is why they cannot change while it runs.
 */
#include "standin/avfoundation/capture.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "standin/host/host_clock.h"

namespace tq::standin::avfoundation {

const char* const AVCaptureSessionPreset3840x2160 = "AVCaptureSessionPreset3840x2160";
const char* const AVCaptureSessionPreset1920x1080 = "AVCaptureSessionPreset1920x1080";
const char* const AVCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
const char* const AVCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
const char* const AVCaptureSessionPresetMedium = "AVCaptureSessionPresetMedium";
const char* const AVCaptureSessionPresetLow = "AVCaptureSessionPresetLow";

namespace {

// Accepts only text that is a number from start to end: "15x" stops early, an empty string gives
// an error code, and a value too large for int64_t reports out of range. Zero and negatives fail
// the range test. `out` is written on success alone.
bool parsePositive(std::string_view text, int64_t limit, int64_t* out) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0 || v > limit) return false;
  *out = v;
  return true;
}

// A header or frame line: at most this many bytes before its newline.
constexpr size_t kMaxLine = 1024;

uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Copies the bytes because the clip must own them; open() hands its buffer over by move and avoids
// a second copy of a large file.
std::unique_ptr<Y4mClip> Y4mClip::parse(std::string_view bytes, std::string* error) {
  return parseOwned(std::string(bytes), error);
}

std::unique_ptr<Y4mClip> Y4mClip::parseOwned(std::string owned, std::string* error) {
  // A view into `owned`, so nothing may read `bytes` once the string has been moved into the clip
  // at the end.
  const std::string_view bytes = owned;
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return nullptr;
  };
  constexpr std::string_view kMagic = "YUV4MPEG2 ";
  if (bytes.substr(0, kMagic.size()) != kMagic) return fail("not a YUV4MPEG2 file");
  size_t eol = bytes.find('\n');
  if (eol == std::string_view::npos || eol > kMaxLine) return fail("header line has no end");
  auto clip = std::unique_ptr<Y4mClip>(new Y4mClip());
  // The magic holds no newline, so `eol` is at least its length and the subtraction cannot wrap.
  std::string_view header = bytes.substr(kMagic.size(), eol - kMagic.size());
  bool haveW = false, haveH = false, haveF = false;
  // Applies when the header has no C field.
  std::string colour = "420jpeg";
  while (!header.empty()) {
    size_t sp = header.find(' ');
    std::string_view tok = header.substr(0, sp);
    // Steps past the token just taken. For "W8 H6" the first turn takes "W8" and leaves "H6"; the
    // second finds no space and leaves nothing, which ends the loop.
    header = sp == std::string_view::npos ? std::string_view() : header.substr(sp + 1);
    // Two spaces in a row give an empty token. Skipping it protects the reads below, since
    // substr(1) on an empty view throws.
    if (tok.empty()) continue;
    std::string_view val = tok.substr(1);
    int64_t v = 0;
    switch (tok[0]) {
      case 'W':
        if (!parsePositive(val, kMaxSide, &v)) return fail("width '" + std::string(val) + "' is not 1 to 8192");
        clip->width_ = int32_t(v);
        haveW = true;
        break;
      case 'H':
        if (!parsePositive(val, kMaxSide, &v)) return fail("height '" + std::string(val) + "' is not 1 to 8192");
        clip->height_ = int32_t(v);
        haveH = true;
        break;
      case 'F': {
        size_t colon = val.find(':');
        int64_t n = 0, d = 0;
        // The colon test must come first, as the substrings depend on its position. 30000:1001
        // passes as about 29.97 pictures a second, while 15:0 fails because zero is not positive;
        // that also keeps the division here and the timing in captureLoop away from zero.
        if (colon == std::string_view::npos || !parsePositive(val.substr(0, colon), 1000000, &n) ||
            !parsePositive(val.substr(colon + 1), 1000000, &d) || double(n) / double(d) > 1000.0) {
          return fail("frame rate '" + std::string(val) + "' is not a positive rate of at most 1000");
        }
        clip->fpsNum_ = int32_t(n);
        clip->fpsDen_ = int32_t(d);
        haveF = true;
        break;
      }
      case 'C':
        // Judged after the loop, because fields may come in any order; if one is repeated, the
        // last value counts.
        colour = std::string(val);
        break;
      case 'I': case 'A': case 'X':
        break;  // interlacing, aspect and extensions change no pixel here
      default:
        return fail("unknown header field '" + std::string(tok) + "'");
    }
  }
  if (!haveW || !haveH || !haveF) return fail("header lacks its width, height or frame rate");
  if (colour == "mono") {
    clip->mono_ = true;
  } else if (colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2" && colour != "420") {
    return fail("colour space '" + colour + "' is not 8-bit 4:2:0 or mono");
  }
  const size_t w = size_t(clip->width_), h = size_t(clip->height_);
  // Chroma sides round up, so an odd last column or row still has a sample. A 95 x 53 picture
  // takes 5035 luma bytes plus two planes of 48 x 27 = 1296, 7627 in all.
  const size_t frameBytes = clip->mono_ ? w * h : w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
  size_t pos = eol + 1;
  while (pos < bytes.size()) {
    size_t lineEnd = bytes.find('\n', pos);
    // Only the first five bytes are compared, so parameters after FRAME are skipped up to the
    // newline.
    if (bytes.substr(pos, 5) != "FRAME" || lineEnd == std::string_view::npos || lineEnd - pos > kMaxLine) {
      return fail("picture " + std::to_string(clip->frames_.size()) + " has no FRAME line");
    }
    size_t data = lineEnd + 1;
    // `data` is at most the size, so this subtraction cannot wrap.
    if (bytes.size() - data < frameBytes) {
      return fail("picture " + std::to_string(clip->frames_.size()) + " is cut short (" +
                  std::to_string(bytes.size() - data) + " of " + std::to_string(frameBytes) + " bytes)");
    }
    clip->frames_.push_back(data);
    pos = data + frameBytes;
  }
  // copyBgra and captureLoop take an index modulo the picture count and rely on it not being zero.
  if (clip->frames_.empty()) return fail("no pictures");
  // The offsets index into these bytes, which move along unchanged.
  clip->bytes_ = std::move(owned);
  return clip;
}

std::unique_ptr<Y4mClip> Y4mClip::open(const std::string& path, std::string* error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A missing path passes this test and is reported by the stream below as unreadable.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    // A folder or a device has no size to check before reading it whole.
    *error = "is not a file";
    return nullptr;
  }
  // Opening at the end makes tellg() give the size, so the limit is checked before any memory is
  // allocated. The position must go back to 0 before the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = "cannot be read";
    return nullptr;
  }
  std::streamoff size = in.tellg();
  if (size < 0) {
    *error = "cannot be read";
    return nullptr;
  }
  if (uint64_t(size) > kMaxFileBytes) {
    *error = "is larger than 1 GB";
    return nullptr;
  }
  std::string bytes(size_t(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) {
    *error = "cannot be read";
    return nullptr;
  }
  return parseOwned(std::move(bytes), error);
}

void Y4mClip::copyBgra(size_t index, uint8_t* out, size_t bytesPerRow) const {
  const size_t w = size_t(width_), h = size_t(height_);
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Any index is valid because it wraps around. The planes follow one another as Y, U, V without
  // padding.
  const uint8_t* y = reinterpret_cast<const uint8_t*>(bytes_.data()) + frames_[index % frames_.size()];
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + cw * ch;
  for (size_t row = 0; row < h; ++row) {
    uint8_t* o = out + row * bytesPerRow;
    const uint8_t* yr = y + row * w;
    // Rows 0 and 1 share chroma row 0, rows 2 and 3 share row 1, and so on. With 53 rows the last,
    // row 52, uses row 26, the last of the 27 stored.
    const uint8_t* ur = u + (row / 2) * cw;
    const uint8_t* vr = v + (row / 2) * cw;
    if (mono_) {
      // Grey pictures are full range, as the tools that write them mean it.
      for (size_t col = 0; col < w; ++col) {
        o[col * 4 + 0] = o[col * 4 + 1] = o[col * 4 + 2] = yr[col];
        o[col * 4 + 3] = 255;
      }
      continue;
    }
    for (size_t col = 0; col < w; ++col) {
      // BT.601 limited range in 16.16 fixed point.
      const int c = (int(yr[col]) - 16) * 76309;
      const int d = int(ur[col / 2]) - 128;
      const int e = int(vr[col / 2]) - 128;
      // Adding 32768 rounds to nearest before the shift. With neutral chroma, Y 16 gives 0 and Y
      // 235 gives 255. Strong chroma overshoots: Y 235 with U 240 gives 481 for blue, hence the
      // clamp.
      o[col * 4 + 0] = clamp8((c + 132201 * d + 32768) >> 16);
      o[col * 4 + 1] = clamp8((c - 25675 * d - 53279 * e + 32768) >> 16);
      o[col * 4 + 2] = clamp8((c + 104597 * e + 32768) >> 16);
      o[col * 4 + 3] = 255;
    }
  }
}

namespace {

std::mutex gDevicesMutex;
// The caller must hold gDevicesMutex while it uses the returned reference.
std::vector<std::shared_ptr<AVCaptureDevice>>& devicesLocked() {
  static std::vector<std::shared_ptr<AVCaptureDevice>> devices;
  return devices;
}

}  // namespace

bool addCaptureDeviceFile(const std::string& path, std::string* error) {
  std::string why;
  // The file is read and checked before the lock is taken, so a large clip does not hold up other
  // users of the list, and a refused one leaves it unchanged.
  std::shared_ptr<const Y4mClip> clip = Y4mClip::open(path, &why);
  if (!clip) {
    *error = "camera file '" + path + "': " + why;
    return false;
  }
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  auto& devices = devicesLocked();
  // The id is the device's position. It is unique within the list because devices are only
  // appended; clearing the list starts again at "file:0".
  devices.push_back(std::make_shared<AVCaptureDevice>("file:" + std::to_string(devices.size()), name, clip));
  return true;
}

std::vector<std::shared_ptr<AVCaptureDevice>> captureDevices() {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  // Copies the shared pointers, so a device stays alive for its holders, a session included, after
  // the list is cleared.
  return devicesLocked();
}

void removeAllCaptureDevices() {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  devicesLocked().clear();
}

bool presetSize(std::string_view preset, PresetSize* size) {
  static const struct {
    const char* const* name;
    PresetSize size;
  } kPresets[] = {
      {&AVCaptureSessionPreset3840x2160, {3840, 2160}}, {&AVCaptureSessionPreset1920x1080, {1920, 1080}},
      {&AVCaptureSessionPreset1280x720, {1280, 720}},   {&AVCaptureSessionPreset640x480, {640, 480}},
      {&AVCaptureSessionPresetMedium, {480, 360}},      {&AVCaptureSessionPresetLow, {192, 144}},
  };
  for (const auto& p : kPresets) {
    // Compares the text, so a caller's own string with the same content matches. On false, `size`
    // is untouched.
    if (preset == *p.name) {
      *size = p.size;
      return true;
    }
  }
  return false;
}

AVCaptureSession::AVCaptureSession() : preset_(AVCaptureSessionPreset3840x2160) {}

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
AVCaptureSession::~AVCaptureSession() { stopRunning(); }

bool AVCaptureSession::setSessionPreset(std::string_view preset) {
  PresetSize size;
  if (running_ || !presetSize(preset, &size)) return false;
  preset_ = std::string(preset);
  return true;
}

bool AVCaptureSession::setInput(std::shared_ptr<AVCaptureDevice> device) {
  if (running_) return false;
  device_ = std::move(device);
  return true;
}

bool AVCaptureSession::setOutput(std::shared_ptr<AVCaptureVideoDataOutput> output) {
  if (running_) return false;
  output_ = std::move(output);
  return true;
}

bool AVCaptureSession::startRunning() {
  if (running_) return true;
  if (!device_ || !output_) return false;
  // Clears the flag left by an earlier stopRunning(); otherwise a restarted thread would leave at
  // once.
  stop_.store(false);
  running_ = true;
  const int64_t start = host::hostClock().nowMicros();
  // The first picture's stop is held before the thread runs, so virtual
  // time cannot leave it behind however late the thread starts.
  host::hostClock().addStop(start);
  thread_ = std::thread([this, start] { captureLoop(start); });
  return true;
}

void AVCaptureSession::stopRunning() {
  if (!running_) return;
  // The flag is set before the notify so that the woken thread finds it. Joining from the callback
  // would make the capture thread wait for itself.
  stop_.store(true);
  host::hostClock().notify();
  thread_.join();
  running_ = false;
}

void AVCaptureSession::captureLoop(int64_t start) {
  PresetSize bound{};
  presetSize(preset_, &bound);
  const Y4mClip& clip = *device_->clip();
  // Each side is bounded on its own: under a 640 x 480 preset, 700 x 500 becomes 640 x 480, 700 x
  // 400 becomes 640 x 400, and 96 x 54 stays as it is.
  const int32_t width = std::min(clip.width(), bound.width);
  const int32_t height = std::min(clip.height(), bound.height);
  // One buffer for the whole uncropped picture, overwritten on every turn, so a callback that
  // wants to keep pixels must copy them.
  std::vector<uint8_t> full(size_t(clip.width()) * size_t(clip.height()) * 4);
  const size_t fullRow = size_t(clip.width()) * 4;
  host::HostClock& clock = host::hostClock();
  // Picture n is due n / fps seconds after the start, computed from the
  // start so rounding never drifts.
  auto dueOf = [&](uint64_t n) {
    // At 15:1 the offsets are 0, 66666, 133333 and 200000 microseconds, each cut down to a whole
    // number. The 128-bit product matters because a denominator may reach 1000000, and 64 bits
    // would then overflow after some nine million pictures.
    return start + int64_t((__int128(n) * 1000000 * clip.fpsDen()) / clip.fpsNum());
  };
  for (uint64_t n = 0;; ++n) {
    // Virtual time does not pass a picture's time before it is handed
    // over: a stop holds it there (the next one is added before the busy
    // token of this one goes), the busy token while it is handed over, so
    // what the callback does happens at the picture's own time however
    // slowly this thread runs.
    const int64_t due = dueOf(n);
    if (clock.waitUntil(due, false, [this] { return stop_.load(); }) || stop_.load()) {
      // This picture's stop was added by startRunning() or by the previous turn. It must go on
      // this way out too, or it would stay behind in the clock.
      clock.removeStop(due);
      return;
    }
    host::BusyToken busy = clock.busy();
    clock.removeStop(due);
    // The picture index wraps while n keeps growing: with 3 pictures, n = 4 shows picture 1 but
    // keeps its own time and sequence number.
    clip.copyBgra(size_t(n % clip.frameCount()), full.data(), fullRow);
    SampleBuffer sample;
    sample.width = width;
    sample.height = height;
    // The sample is a window into the full buffer, so rows are a full picture apart, not width *
    // 4. For 700 x 500 cut to 640 x 480 it starts 10 rows and 30 pixels in, at byte 10 * 2800 +
    // 120 = 28120.
    sample.bytesPerRow = fullRow;
    // The preset's bound keeps the picture's centre.
    sample.bgra = full.data() + size_t((clip.height() - height) / 2) * fullRow + size_t((clip.width() - width) / 2) * 4;
    sample.timeMicros = due;
    sample.sequence = n;
    // Calling an empty std::function throws, so an output without a callback just lets its
    // pictures pass at their usual times.
    if (output_->callback_) output_->callback_(sample);
    clock.addStop(dueOf(n + 1));
  }
}

}  // namespace tq::standin::avfoundation
