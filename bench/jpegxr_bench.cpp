// JPEG XR decode and encode through the codec (container, header checks,
// macroblock delivery over the system's JPEG XR library) beside the
// library's own glue path used directly, as its command-line tools use it
// (a memory stream, one Copy of the whole picture / one WritePixels), in one
// process on the same synthetic photo at 1024 x 1024 and 4096 x 4096:
// 24-bit RGB, QP 20, YUV 4:4:4, overlap 1, spatial order. Both decodes end
// in a packed RGB picture of the caller's; both encodes start from one.
// The codec's decode runs the library in its decoder process (isolated);
// DecodeOursInProcess is the same codec with the library in this process,
// the cost of the isolation is the difference. The decodes' counter cpu_ms
// is this process's CPU time plus the decoder process's, per decode (the
// benchmark's own CPU time leaves the child out).
// Items are pixels. The coding functions stay out of line, so that
// instruction counts can be taken per call (callgrind --toggle-collect,
// --trace-children=yes for the decoder process).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/isolated_decode.h"

// Last: its min and max macros would break the standard headers.
#include <JXRGlue.h>
#undef min
#undef max

namespace tq::bench_jpegxr {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& photo(int side) {
  static Bytes cache[2];
  Bytes& p = cache[side > 1024];
  if (!p.empty()) return p;
  p.resize(size_t(side) * side * 3);
  uint32_t h = 99;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      h = h * 1103515245u + 12345u;
      int n = int(h >> 28) - 8;
      uint8_t* q = &p[(size_t(y) * side + x) * 3];
      q[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x / 97.0) * std::cos(y / 131.0)) + n, 0, 255));
      q[1] = uint8_t(std::clamp((x + y) / 16 + n, 0, 255));
      q[2] = uint8_t(std::clamp(int(200 - y / 12) + n, 0, 255));
    }
  return p;
}

struct Picture {
  int side;
  const uint8_t* in = nullptr;  // encode input
  uint8_t* out = nullptr;       // decode output
  pid_t child = 0;              // the decoder process seen last
};

double ownCpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// User and system time of a live process, from /proc.
double processCpuMs(pid_t pid) {
  if (pid <= 0) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* at = std::strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  if (!at || std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return double(utime + stime) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

void fetch(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  const auto* p = static_cast<const Picture*>(codec->userData());
  for (int j = 0; j < 16; ++j) {
    int y = std::min(row * 16 + j, p->side - 1);
    for (int i = 0; i < 16; ++i) {
      int x = std::min(column * 16 + i, p->side - 1);
      const uint8_t* s = p->in + (size_t(y) * p->side + x) * 3;
      int32_t* d = buffer + (j * 16 + i) * 3;
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
  }
}

void store(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* p = static_cast<Picture*>(codec->userData());
  if (column == 0 && row == 0) p->child = jxr::IsolationTesting::currentChild();
  for (int j = 0; j < 16; ++j) {
    int y = row * 16 + j;
    if (y >= p->side) break;
    uint8_t* d = p->out + (size_t(y) * p->side + size_t(column) * 16) * 3;
    const int32_t* s = buffer + j * 16 * 3;
    for (int k = 0; k < 16 * 3; ++k) d[k] = uint8_t(s[k]);
  }
}

[[gnu::noinline]] Bytes encodeOurs(int side) {
  Picture p{side, photo(side).data()};
  JpegXrContainer container;
  container.beginFile();
  container.addImage();
  container.setPixelFormat(0);
  container.setImageSize(uint32_t(side), uint32_t(side));
  uint8_t margins[5] = {};
  JpegXrCodec* codec = JpegXrCodec::createEncoder(uint32_t(side), uint32_t(side), margins);
  codec->setInternalColorFormat(3, 3)->setExternalColorFormat(7)->setOutputBitDepth(1)->setOverlapMode(1);
  codec->setUniformQuantizer(20);
  container.writeIfd();
  codec->setInputCallback(fetch)->setUserData(&p);
  int32_t r = codec->encode(&container);
  JpegXrCodec::destroy(codec);
  container.finishFile();
  if (r != 0) return {};
  const uint8_t* d = container.stream().data();
  return Bytes(d, d + container.stream().size());
}

[[gnu::noinline]] Bytes encodeLibrary(int side) {
  CWMIStrCodecParam params;
  std::memset(&params, 0, sizeof params);
  params.cfColorFormat = YUV_444;
  params.olOverlap = OL_ONE;
  params.bfBitstreamFormat = SPATIAL;
  params.bdBitDepth = BD_LONG;
  params.uiDefaultQPIndex = params.uiDefaultQPIndexYLP = params.uiDefaultQPIndexYHP = 20;
  params.uiDefaultQPIndexU = params.uiDefaultQPIndexULP = params.uiDefaultQPIndexUHP = 20;
  params.uiDefaultQPIndexV = params.uiDefaultQPIndexVLP = params.uiDefaultQPIndexVHP = 20;
  Bytes buffer(size_t(side) * side * 3 + 65536);
  WMPStream* stream = nullptr;
  CreateWS_Memory(&stream, buffer.data(), buffer.size());
  PKImageEncode* enc = nullptr;
  PKImageEncode_Create_WMP(&enc);
  enc->Initialize(enc, stream, &params, sizeof params);
  enc->SetPixelFormat(enc, GUID_PKPixelFormat24bppRGB);
  enc->SetSize(enc, side, side);
  enc->SetResolution(enc, 96.0f, 96.0f);
  enc->WritePixels(enc, uint32_t(side), const_cast<uint8_t*>(photo(side).data()), uint32_t(side) * 3);
  enc->Release(&enc);  // closes the stream too
  JpegXrContainer container;
  if (container.parse(buffer.data(), buffer.size()) != 0) return {};
  buffer.resize(size_t(container.imageOffset(0)) + container.imageByteCount(0));
  return buffer;
}

[[gnu::noinline]] bool decodeOurs(const Bytes& file, Picture& p, bool inProcess) {
  JpegXrContainer container;
  if (container.parse(file.data(), file.size()) != 0) return false;
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  codec->setUserData(&p)->setOutputCallback(store)->setUnsafeInProcessDecoding(inProcess);
  codec->setExpectedImage(container.pixelFormat(0), container.imageWidth(0), container.imageHeight(0), false, false);
  int32_t r = codec->decode(file.data() + container.imageOffset(0), container.imageByteCount(0), false);
  JpegXrCodec::destroy(codec);
  return r == 0;
}

[[gnu::noinline]] bool decodeLibrary(const Bytes& file, Picture& p) {
  WMPStream* stream = nullptr;
  CreateWS_Memory(&stream, const_cast<uint8_t*>(file.data()), file.size());
  PKImageDecode* dec = nullptr;
  PKImageDecode_Create_WMP(&dec);
  bool ok = dec->Initialize(dec, stream) == WMP_errSuccess;
  dec->fStreamOwner = FALSE;
  if (ok) {
    PKRect rect = {0, 0, p.side, p.side};
    ok = dec->Copy(dec, &rect, p.out, uint32_t(p.side) * 3) == WMP_errSuccess;
  }
  dec->Release(&dec);
  stream->Close(&stream);
  return ok;
}

// Runs one decode per iteration; cpu_ms counts the decoder process too
// (it is reused, so its CPU time is read before and after the loop).
template <typename Decode>
void runDecode(benchmark::State& state, Decode decode) {
  int side = int(state.range(0));
  Bytes file = encodeLibrary(side);
  Bytes out(size_t(side) * side * 3);
  Picture p{side, nullptr, out.data()};
  if (!decode(file, p)) state.SkipWithError("decode failed");
  pid_t child = p.child;
  double before = ownCpuMs() + processCpuMs(child);
  for (auto _ : state)
    if (!decode(file, p)) state.SkipWithError("decode failed");
  double after = ownCpuMs() + (p.child == child ? processCpuMs(child) : 0);
  if (p.child != child) state.SkipWithError("the decoder process changed");
  state.counters["cpu_ms"] = (after - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_DecodeOurs(benchmark::State& state) {
  runDecode(state, [](const Bytes& f, Picture& p) { return decodeOurs(f, p, false); });
}

void BM_DecodeOursInProcess(benchmark::State& state) {
  runDecode(state, [](const Bytes& f, Picture& p) { return decodeOurs(f, p, true); });
}

void BM_DecodeLibrary(benchmark::State& state) { runDecode(state, decodeLibrary); }

void BM_EncodeOurs(benchmark::State& state) {
  int side = int(state.range(0));
  photo(side);
  for (auto _ : state) {
    Bytes file = encodeOurs(side);
    if (file.empty()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(file.data());
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_EncodeLibrary(benchmark::State& state) {
  int side = int(state.range(0));
  photo(side);
  for (auto _ : state) {
    Bytes file = encodeLibrary(side);
    benchmark::DoNotOptimize(file.data());
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}

// Ours and the library's alternate within each size.
BENCHMARK(BM_DecodeOurs)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOursInProcess)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibrary)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOurs)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibrary)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_jpegxr
