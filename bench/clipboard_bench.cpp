// Saving a 2048 x 2048 bitmap with alpha to the saved-photos album (the
// camera roll's platform operation: the free-memory check, our PNG writer
// at level 9 with its adaptive filters, the album's file) beside libpng's
// png_write_png of the same pixels, unpremultiplied to RGBA rows before
// the clock starts, at the same zlib settings, written to a file in the
// same folder. Items are pixels; "bytes" is the file size. Run the arms
// interleaved (--benchmark_enable_random_interleaving=true with
// repetitions): wall times drift with the machine's load.
//
// The general clipboard's 1 MB text round trip: what setData and getData
// of "zoa:text" do past their argument checks (the String's UTF-8 text
// onto the general pasteboard, then the pasteboard's text back into a new
// String), beside GTK's gtk_clipboard_set_text and
// gtk_clipboard_wait_for_text on the CLIPBOARD selection in the same
// process. GTK needs an X display (run under xvfb-run); without one, or
// built without GTK, its row says so and is skipped.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "ios/clipboard/pasteboard_clipboard.h"
#include "ios/media/media_manager.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "standin/uikit/photo_library.h"
#include "vm/core/pool/abc_names.h"

#ifdef TQ_BENCH_GTK
#include <gtk/gtk.h>
#endif

namespace tq::bench_clipboard {
namespace {

namespace fs = std::filesystem;
constexpr int kSide = 2048;

// Premultiplied BGRA words: a photograph-like picture, a quarter of it
// half clear.
const std::vector<uint32_t>& picture() {
  static const std::vector<uint32_t> px = [] {
    std::vector<uint32_t> p(size_t(kSide) * kSide);
    uint32_t s = 7;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        s = s * 1103515245u + 12345u;
        const uint32_t a = (x < kSide / 2 && y < kSide / 2) ? 128 : 255;
        const uint32_t r = ((x / 8 + (s >> 29)) & 255) * a / 255, g = ((y / 5 + (s >> 30)) & 255) * a / 255,
                       b = ((x + y) / 16 & 255) * a / 255;
        p[size_t(y) * kSide + size_t(x)] = a << 24 | r << 16 | g << 8 | b;
      }
    return p;
  }();
  return px;
}

fs::path folder() {
  static const fs::path f = fs::temp_directory_path() / ("tq-bench-album-" + std::to_string(::getpid()));
  return f;
}

struct Quiet final : ios::MediaOperationClient {
  int code = -1;
  void onSaveResult(int32_t c) override { code = c; }
  void onBrowseResult(int32_t, bool, std::unique_ptr<ios::MediaBufferSource>, const std::string&) override {}
  void onPermissionResult(int32_t) override {}
  void onOperationClosed(ios::MediaManagerOperation*) override {}
};

void albumSave(benchmark::State& state) {
  const auto& px = picture();
  standin::uikit::setSavedPhotosFolder(folder().string());
  uintmax_t bytes = 0;
  for (auto _ : state) {
    Quiet client;
    ios::MediaManagerOperation op(nullptr, &client);
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), int64_t(kSide) * 4, kSide, kSide, true};
    op.addBitmapData(s);
    standin::uikit::runPhotoLibraryCompletions();
    standin::uikit::runPhotoLibraryCompletions();
    if (client.code != 0) state.SkipWithError("save failed");
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(folder())) {
      bytes = fs::file_size(e.path());
      fs::remove(e.path());
    }
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void libpngSave(benchmark::State& state) {
  const auto& px = picture();
  fs::create_directories(folder());
  // The RGBA rows our writer makes from the premultiplied words.
  std::vector<uint8_t> rgba(px.size() * 4);
  for (size_t i = 0; i < px.size(); ++i) {
    const uint32_t a = px[i] >> 24;
    auto un = [&](uint32_t c) { return uint8_t(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
    rgba[4 * i] = un(px[i] >> 16 & 255);
    rgba[4 * i + 1] = un(px[i] >> 8 & 255);
    rgba[4 * i + 2] = un(px[i] & 255);
    rgba[4 * i + 3] = uint8_t(a);
  }
  std::vector<png_bytep> rows(kSide);
  for (int y = 0; y < kSide; ++y) rows[size_t(y)] = rgba.data() + size_t(y) * kSide * 4;
  const std::string path = (folder() / "libpng.png").string();
  uintmax_t bytes = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    png_set_compression_window_bits(png, 15);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    state.PauseTiming();
    bytes = fs::file_size(path);
    fs::remove(path);
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

BENCHMARK(albumSave)->Unit(benchmark::kMillisecond);
BENCHMARK(libpngSave)->Unit(benchmark::kMillisecond);

// 1 MiB of mixed text (ASCII with two-byte characters), the same for both.
std::string clipboardText() {
  std::string s;
  while (s.size() < (1u << 20)) s += "Clipboard text / caf\xC3\xA9 12 + 30 = 42\n";
  s.resize(1u << 20);
  while (!s.empty() && (uint8_t(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && uint8_t(s.back()) >= 0xC0) s.pop_back();
  return s;
}

struct ScriptCore {
  ScriptCore() {
    if (!processHeap()) heapInit(HeapConfig());
    player = createPlayer(&globals, nullptr, nullptr, &platform, makePlayerScriptCore);
    scope = std::make_unique<CollectorEnterScope>(player->collector());
  }
  ~ScriptCore() {
    scope.reset();
    delete player;
    globals.destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player->scriptCore()); }
  VirtualClock clock;
  HeadlessPlatformPlayer platform{&clock};
  CoreGlobals globals;
  CorePlayer* player = nullptr;
  std::unique_ptr<CollectorEnterScope> scope;
};

void generalClipboardText(benchmark::State& state) {
  ScriptCore c;
  const std::string text = clipboardText();
  GCRootRC<String> value(c.player->collector(), c.core()->newStringUTF8(text.data(), int32_t(text.size())));
  ios::PasteboardClipboard clipboard(nullptr, false);
  for (auto _ : state) {
    if (!clipboard.putString(utf8Text(value.get()))) state.SkipWithError("nothing stored");
    std::optional<std::string> back = clipboard.getString();
    if (!back || back->size() != text.size()) state.SkipWithError("read back differs");
    String* read = c.core()->newStringUTF8(back->data(), int32_t(back->size()));
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void gtkClipboardText(benchmark::State& state) {
#ifdef TQ_BENCH_GTK
  static const bool shown = gtk_init_check(nullptr, nullptr);
  if (!shown) {
    state.SkipWithError("no X display: run under xvfb-run");
    return;
  }
  const std::string text = clipboardText();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  for (auto _ : state) {
    gtk_clipboard_set_text(clipboard, text.data(), gint(text.size()));
    gchar* back = gtk_clipboard_wait_for_text(clipboard);
    if (!back || std::strlen(back) != text.size()) state.SkipWithError("read back differs");
    g_free(back);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
#else
  state.SkipWithError("built without GTK (libgtk-3-dev)");
#endif
}

BENCHMARK(generalClipboardText)->Unit(benchmark::kMicrosecond);
BENCHMARK(gtkClipboardText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tq::bench_clipboard
