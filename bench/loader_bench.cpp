// The script Loader taking bytes at hand to its content: a 4 MB PNG
// (1024 x 1024 noise, RGBA) from `loadBytes` to "complete" (sniffed,
// wrapped into a movie, its pixels decoded into the Bitmap's data) beside
// libpng decoding the same file into a new premultiplied 32-bit image; a
// 1 MB JPEG the same way beside TurboJPEG decoding it to BGRA; and a 1 KB
// movie from `loadBytes` to "init". The document's counting listener tells
// when the event came. Each round plays frames on a virtual clock (the message queue starts the load,
// the frame's queued script work ends it, the stage draws) until then, and
// unloads after.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "document_movie.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "headless_player_world.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_loader {

namespace {

using namespace tq;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoaderClass = 447;

// A playing player whose root is the events movie's document; Loaders are
// made in its toplevel, with its code running, and placed under it.
class LoaderWorld : public HeadlessPlayerWorld {
 public:
  LoaderWorld() : HeadlessPlayerWorld(&eventsdoc::gen::kRecord) {
    player_->setScreen(std::make_unique<PlayerStage>(*player_, ""));
    const Bytes file = tq::bench_support::documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Probes");
    player_->loadRootMovie(file.data(), file.size(), "file:///bench/main.qpv");
    player_->DoPlay(true);
    movie_ = player_->rootTimeline();
    runToFrame(*movie_, 0);
    core()->executeQueuedActions();
  }
  Toplevel* top() { return core()->movieToplevel(movie_); }
  Collector* collector() { return player_->collector(); }
  Atom call(Atom object, const char* name, std::vector<Atom> args = {}) {
    Atom fn = top()->getPublicProperty(object, name);
    args.insert(args.begin(), object);
    return static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size() - 1), args.data());
  }
  template <class F>
  void asMovieCode(F&& fn) {
    void* code = core()->movieCodeContext(movie_);
    CallFrameScope running(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    fn();
  }
  Atom rootAtom() { return core()->movieRootObject(movie_)->toAtom(); }
  // The document's counting listener hears `event` of the Loader's info.
  ScriptObject* newLoader(const char* event) {
    Atom none[1] = {kNullObjectAtom};
    ScriptObject* made = nullptr;
    asMovieCode([&] {
      made = static_cast<ScriptObject*>(atomPointer(core()->apiClass(top(), kLoaderClass)->construct(0, none)));
      // On the stage under the document, where its content is drawn.
      call(rootAtom(), "addChild", {made->toAtom()});
      Atom info = top()->getPublicProperty(made->toAtom(), "contentLoaderInfo");
      call(info, "addEventListener",
           {core()->internStringLatin1(event)->toAtom(), top()->getPublicProperty(rootAtom(), "listen")});
    });
    return made;
  }
  ByteArrayObject* byteArray(const Bytes& data) {
    ByteArrayObject* a = byteArrayClassOf(top())->constructNoArgs();
    for (uint8_t b : data) a->writeByte(b);
    return a;
  }
  // One load of the bytes until the listener hears the Loader's event;
  // false when it never came.
  bool loadToEvent(ScriptObject* loader, ByteArrayObject* bytes) {
    const Atom heard = top()->getPublicProperty(rootAtom(), "calls");
    try {
      asMovieCode([&] { call(loader->toAtom(), "loadBytes", {bytes->toAtom()}); });
    } catch (const ScriptException&) {
      return false;
    }
    for (int i = 0; i < 20; ++i) {
      clock_->advanceMilliseconds(17);
      player_->DoPlay(false);
      if (top()->getPublicProperty(rootAtom(), "calls") != heard) {
        asMovieCode([&] { call(loader->toAtom(), "unload"); });
        return true;
      }
    }
    return false;
  }

 private:
  LoadedMovie* movie_ = nullptr;
};

// 1024 x 1024 RGBA noise (alpha too): about 4 MB as a PNG.
Bytes noisePixels(int side) {
  Bytes p(size_t(side) * side * 4);
  uint32_t h = 7;
  for (uint8_t& b : p) b = uint8_t((h = h * 1103515245u + 12345u) >> 20);
  return p;
}

void toBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

const Bytes& pngFile() {
  static const Bytes file = [] {
    constexpr int kSide = 1024;
    const Bytes px = noisePixels(kSide);
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, toBytes, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) png_write_row(png, const_cast<png_bytep>(&px[size_t(y) * kSide * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return file;
}

// A 1600 x 1600 photo-like picture (gradients and fine noise) at quality
// 92: about 1 MB.
const Bytes& jpegFile() {
  static const Bytes file = [] {
    constexpr int kSide = 1600;
    Bytes px(size_t(kSide) * kSide * 3);
    uint32_t h = 99;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        h = h * 1103515245u + 12345u;
        const int n = int(h >> 27) - 16;
        uint8_t* q = &px[(size_t(y) * kSide + x) * 3];
        q[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x / 37.0) * std::cos(y / 51.0)) + n, 0, 255));
        q[1] = uint8_t(std::clamp((x + y) / 13 + n, 0, 255));
        q[2] = uint8_t(std::clamp(int(200 - y / 9) + n, 0, 255));
      }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), kSide, 0, kSide, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0);
    Bytes file(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return file;
  }();
  return file;
}

// A movie of about 1 KB: rectangles placed on its one frame.
const Bytes& smallMovie() {
  static const Bytes file = [] {
    for (int count = 1;; ++count) {
      moviewriter::MovieWriter w(14);
      w.frameHeader(0, 2000, 0, 2000).fileAttributes(8);
      for (int i = 0; i < count; ++i) {
        w.rectangleShape(uint16_t(i + 1), 0, 20 * (i + 1), 0, 20 * (i + 1), 0xFF000000u | uint32_t(i * 0x10203));
        moviewriter::MovieWriter::Placement p;
        p.depth = uint16_t(i + 1);
        p.character = uint16_t(i + 1);
        w.placeObject2(p);
      }
      w.showFrame().end();
      Bytes f = w.file(moviewriter::BodyForm::kPlain);
      if (f.size() >= 1024) return f;
    }
  }();
  return file;
}

void loadThroughLoader(benchmark::State& state, const Bytes& file, const char* event) {
  LoaderWorld w;
  GCRootRC<ScriptObject> loader(w.collector(), w.newLoader(event));
  GCRootRC<ByteArrayObject> bytes(w.collector(), w.byteArray(file));
  if (!w.loadToEvent(loader.get(), bytes.get())) {
    state.SkipWithError("the load never got there");
    return;
  }
  for (auto _ : state)
    if (!w.loadToEvent(loader.get(), bytes.get())) {
      state.SkipWithError("the load never got there");
      return;
    }
  state.counters["file_bytes"] = double(file.size());
}

void BM_LoaderPngToComplete(benchmark::State& state) { loadThroughLoader(state, pngFile(), "complete"); }
BENCHMARK(BM_LoaderPngToComplete)->Unit(benchmark::kMillisecond);

// libpng into RGBA rows of a new zero-filled image, then premultiplied in
// place: the 32-bit premultiplied pixels a bitmap holds.
void BM_LibpngDecode(benchmark::State& state) {
  const Bytes& file = pngFile();
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_BGRA;
    Bytes out(PNG_IMAGE_SIZE(image), 0);
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    for (size_t i = 0; i < out.size(); i += 4) {
      const uint32_t a = out[i + 3];
      for (int c = 0; c < 3; ++c) out[i + c] = uint8_t((out[i + c] * a + 127) / 255);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond);

void BM_LoaderJpegToComplete(benchmark::State& state) { loadThroughLoader(state, jpegFile(), "complete"); }
BENCHMARK(BM_LoaderJpegToComplete)->Unit(benchmark::kMillisecond);

void BM_TurboJpegDecode(benchmark::State& state) {
  const Bytes& file = jpegFile();
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, sub = 0, space = 0;
  tjDecompressHeader3(tj, file.data(), file.size(), &width, &height, &sub, &space);
  for (auto _ : state) {
    Bytes out(size_t(width) * height * 4, 0);
    tjDecompress2(tj, file.data(), file.size(), out.data(), width, 0, height, TJPF_BGRA, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_TurboJpegDecode)->Unit(benchmark::kMillisecond);

void BM_LoaderSmallMovieToInit(benchmark::State& state) { loadThroughLoader(state, smallMovie(), "init"); }
BENCHMARK(BM_LoaderSmallMovieToInit)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_loader
