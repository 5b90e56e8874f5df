// Text fields from fuzzer bytes: a movie of font tags (10, 13, 48, 62, 73,
// 75) and edit texts (37) through the timeline, then each edit text made
// into a field the way the player makes a placed one (its record, its
// font, its box, its initial text or markup), given a selection, a scroll
// position and edit commands, and drawn headless both ways: device-font
// fields into a 64 x 64 canvas at an offset, embedded-font fields as
// outlines with the caret and highlight. One font may be a real one (DejaVu
// Sans as the writer makes it, when the machine has the file) so the bytes
// reach glyphs, kerning and layout; the others are the input's own. A
// damaged font may only abort the player; every outline point stays within
// the clamp and every pixel write inside the canvas (ASan).
//
// Input: [version byte, real-font byte] then records of [selector, length,
// body]: selector bits 0-2 pick the tag, bit 3 the character id (fonts 1
// and 2, edit texts 3 and 4); then the field bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "font_writer.h"
#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "text/fields/device_text_renderer.h"
#include "text/fields/edit_commands.h"
#include "text/fields/edit_text_definition.h"
#include "text/fields/embedded_text_renderer.h"
#include "text/fields/field_drawing.h"
#include "text/fields/pointer_input.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/base/engine_allocator.h"

namespace {

// The pointer's surroundings from the fuzz bytes.
template <class Input>
class FuzzPointerOf final : public tq::text::PointerContext {
 public:
  explicit FuzzPointerOf(Input& in) : in_(in) {}
  Claim claim(tq::text::RichEdit& edit, int32_t type) override {
    const Claim c = static_cast<Claim>(in_.byte() % 4);
    if (c == Claim::kClaimed && type == tq::text::kPointerPress)
      tq::text::setFocusOwner(edit, *this, tq::text::kControllerFocusOwner);
    return c;
  }
  int64_t timeMs() override { return now_ += in_.byte(); }
  bool shiftDown() override { return (in_.byte() & 1) != 0; }
  bool hasScriptObject() override { return (in_.byte() & 1) != 0; }

 private:
  Input& in_;
  int64_t now_ = 0;
};

}  // namespace

namespace {

using namespace tq;

class FieldTimelineHost final : public TimelineHost {
 public:
  explicit FieldTimelineHost(Collector* c) : c_(c) {}
  Collector* timelineCollector() override { return c_; }
  ObjectArray<TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = true; }
  bool isAborting() const override { return aborted; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}
  bool aborted = false;

 private:
  Collector* c_;
  ObjectArray<TimelineThread> timelines_;
};

class FieldHost final : public text::RichEditHost {
 public:
  uint32_t movieVersion() override { return version; }
  uint32_t version = 10;
};

// The movie's fonts by name, as a placed field finds them.
class MovieFonts final : public text::EmbeddedFontSource {
 public:
  MovieFonts(LoadedMovie* movie, FieldTimelineHost* host) : movie_(movie), host_(host) {}
  const CharacterDef* fontNamed(const char* name, uint32_t style) override {
    return findFont(*movie_, name, uint8_t(style & 3), false, true);
  }
  void fontDamaged() override { host_->aborted = true; }

 private:
  LoadedMovie* movie_;
  FieldTimelineHost* host_;
};

struct PointCheck final : text::OutlineSink {
  void beginFill(uint32_t) override {}
  void moveTo(int32_t x, int32_t y) override { point(x, y); }
  void lineTo(int32_t x, int32_t y) override { point(x, y); }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
    point(cx, cy);
    point(x, y);
  }
  void endFill() override {}
  static void point(int32_t x, int32_t y) {
    fuzz::check(x >= -0x3FFFFFFF && x <= 0x3FFFFFFF && y >= -0x3FFFFFFF && y <= 0x3FFFFFFF);
  }
};

Collector* fieldCollector() {
  static Collector* collector = [] {
    if (!processHeap()) {
      HeapConfig config;
      config.initialSize = 64;
      config.heapLimit = 16384;
      heapInit(config);
    }
    return new Collector(CollectorConfig());
  }();
  static CollectorEnterScope scope(collector);
  return collector;
}

struct Device {
  // Over the system allocator: what the renderer keeps (scalers, font
  // tables) stays visible to the leak checker, which does not scan the
  // collector heap's fixed pages.
  fonts::FixedEngineAllocator allocator{nullptr};
  fonts::DeviceFontCatalog* catalog = nullptr;
  std::unique_ptr<text::DeviceTextRenderer> renderer;
  Device() {
    fonts::EngineErrorCode error = 0;
    catalog = fonts::createDeviceFontCatalog(&allocator, &error);
    renderer = std::make_unique<text::DeviceTextRenderer>(&allocator, catalog, nullptr);
  }
};
Device& device() {
  static Device* d = new Device();
  return *d;
}

// DejaVu Sans as tag 75 (printable ASCII), written once; empty without
// the file.
const std::vector<uint8_t>& realFont() {
  static const std::vector<uint8_t> body = [] {
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
    try {
      const moviewriter::FontDefinition f = moviewriter::fontFromFile(
          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", codes, 20480, "DejaVu Sans");
      return moviewriter::fontDefinition(1, f);
    } catch (...) {
      return std::vector<uint8_t>();
    }
  }();
  return body;
}

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int16_t word() { return int16_t(byte() | (byte() << 8)); }
};

constexpr uint16_t kCodes[] = {10, 13, 48, 62, 73, 75, 37, 37};

// Bytes of the bit-packed rectangle at the start of p (0 when cut).
size_t packedRectBytes(const uint8_t* p, size_t n) {
  if (n == 0) return 0;
  const size_t bytes = (5 + 4 * size_t(p[0] >> 3) + 7) / 8;
  return bytes <= n ? bytes : 0;
}

void drawOneField(const CharacterDef* def, LoadedMovie* movie, FieldTimelineHost& timelineHost, Bytes& in,
                  uint32_t version) {
  Collector* c = fieldCollector();
  if (!def->body || def->bodyLength < 2) return;
  const uint8_t* p = def->body + 2;
  const size_t left = size_t(def->bodyLength) - 2;
  const size_t skip = packedRectBytes(p, left);
  if (!skip) return;
  const text::EditTextDefinition d = text::readEditTextDefinition(p + skip, left - skip, (in.byte() & 1) != 0);
  FieldHost host;
  host.version = version;
  MovieFonts fonts(movie, &timelineHost);
  text::EmbeddedTextRenderer outlines(&fonts);
  GCRoot<text::RichEdit> root(c, new (c) text::RichEdit(&host, device().renderer.get()));
  text::RichEdit& e = *root.get();
  e.format.init("Times Roman", -240, 0, 0xFF000000u, version);
  e.internCharFormat(e.format);
  e.internParaFormat(text::EParaFormat());
  e.toPixelsX = e.toPixelsY = 1.0 / 20.0;
  text::applyEditTextDefinition(e, d, version);
  if (d.flags & text::kEditHasFont) {
    const CharacterDef* font = movie->findCharacterById(d.fontId);
    if (!text::applyDefinitionFont(e, font && font->kind == kCharFont ? font : nullptr, version))
      timelineHost.aborted = true;
  }
  const bool useOutlines = (e.flags & text::kEditUseOutlines) != 0;
  if (useOutlines) {
    e.setRenderer(&outlines);
    e.toPixelsX = e.toPixelsY = 1.0;
  }
  const SRECT& b = def->bounds;
  if (!b.isEmpty()) {
    e.definedBounds[0] = b.xmin;
    e.definedBounds[1] = b.xmax;
    e.definedBounds[2] = b.ymin;
    e.definedBounds[3] = b.ymax;
    const int32_t unit = useOutlines ? 1 : 20, gutter = useOutlines ? 40 : 2;
    auto px = [unit](int32_t t) { return t / unit; };
    const int32_t area[4] = {px(b.xmin) + gutter, std::max(px(b.xmin) + gutter, px(b.xmax) - gutter),
                             px(b.ymin) + gutter, std::max(px(b.ymin) + gutter, px(b.ymax) - gutter)};
    text::setBounds(e, area);
  }
  if (!d.initialText.empty()) text::setText(e, d.initialText.c_str(), (d.flags & text::kEditHtml) != 0);
  // The selection, edit commands (moves, deletions, typing) and a scroll
  // position from the bytes.
  const int64_t length = e.length();
  text::setSelection(e, in.word() % (length + 2), in.word() % (length + 2), (in.byte() & 1) != 0, false);
  size_t commands = 0;
  text::editCommands(&commands);
  text::EditCommandContext context;
  for (int k = in.byte() % 6; k > 0; --k) text::doCommand(e, int32_t(in.byte() % commands), context);
  // Pointer events with a controller whose answers, clock and Shift the
  // bytes give, then the frame's auto-scroll and a focus move.
  FuzzPointerOf<Bytes> pointer(in);
  for (int k = in.byte() % 8; k > 0; --k) {
    const int32_t x = int32_t(in.word()), y = int32_t(in.word());
    text::handlePointer(e, pointer, x, y, in.byte() % 5, in.byte() % 4, x, y);
    text::autoScrollWhileDragging(e, pointer);
  }
  if (in.byte() & 1) text::focusChanged(e, pointer, (in.byte() & 1) != 0);
  if (in.byte() & 1) text::setScrollV(e, in.word());
  if (in.byte() & 1) text::setScrollH(e, in.word());
  text::FieldFocusMarks marks;
  const uint8_t m = in.byte();
  marks.focused = m & 1;
  marks.always = (m & 2) != 0;
  marks.caretOn = (m & 4) == 0;
  if (useOutlines) {
    PointCheck sink;
    text::drawFieldOutlines(e, outlines, sink, marks);
  } else {
    std::vector<uint32_t> pixels(64 * 64, 0);
    CoverageCanvas canvas{pixels.data(), 64, 64, 64};
    canvas.clipToAll();
    text::drawField(e, *device().renderer, canvas, in.word(), in.word(), marks);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  const uint32_t version = 6 + input[0] % 14;
  moviewriter::MovieWriter w{uint8_t(version)};
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(0);
  if ((input[1] & 1) && !realFont().empty()) {
    moviewriter::TagBody body;
    body.bytes(realFont().data(), realFont().size());
    w.tag(75, body);
  }
  size_t at = 2;
  for (int records = 0; at + 2 <= size && records < 24; ++records) {
    const uint8_t selector = input[at];
    if (selector == 0xFF) {  // the field bytes follow
      ++at;
      break;
    }
    const size_t n = std::min<size_t>(input[at + 1], size - at - 2);
    const uint16_t code = kCodes[selector & 7];
    moviewriter::TagBody body;
    body.u16(uint16_t((code == 37 ? 3 : 1) + ((selector >> 3) & 1)));
    body.bytes(input + at + 2, n);
    w.tag(code, body);
    at += 2 + n;
  }
  w.showFrame().end();
  const std::vector<uint8_t> file = w.file(moviewriter::BodyForm::kPlain);
  Collector* c = fieldCollector();
  FieldTimelineHost host(c);
  LoadedMovie* movie = new (c) LoadedMovie(&host);
  movie->receiveWhole(file.data(), file.size());
  movie->advance(1);
  Bytes in{input + std::min(at, size), size - std::min(at, size)};
  for (uint16_t id = 3; id <= 4 && !host.aborted; ++id) {
    const CharacterDef* def = movie->findCharacterById(id);
    if (def && def->kind == kCharEditText) drawOneField(def, movie, host, in, version);
  }
  movie->destroy();
  gcDelete(movie);
  // The fields are collected memory: free them (and their native lines).
  c->collect(false);
  return 0;
}
