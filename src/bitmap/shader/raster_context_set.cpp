/*
 * Adapts the shader interpreter to the rasterizer's fill and blend calls, and builds and destroys
 * the sets of contexts. A run of pixels is cut into chunks, converted between 16-bit lanes and
 * bytes, and handed to the interpreter as one-row images. The image descriptors and slot states
 * are set before each interpreter run, because a run takes its start position from them and
 * changes them. A context keeps mutable interpreter state, so two threads must not share one.
 */
#include "bitmap/shader/raster_context_set.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>

namespace tq {

namespace {

// Bounds the stack buffers to 256 bytes each. As a multiple of four it leaves a short batch to the
// last chunk only: 70 pixels run as 64, then 4 and 2.
constexpr int32_t kChunk = 64;

// Clamps before narrowing, since a plain cast would wrap 256 to 0. The byte order is blue, green,
// red, alpha.
void toBytes(const ExpandedPixel* p, int32_t n, uint8_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    out[i * 4 + 0] = uint8_t(std::min<uint16_t>(p[i].blue, 255));
    out[i * 4 + 1] = uint8_t(std::min<uint16_t>(p[i].green, 255));
    out[i * 4 + 2] = uint8_t(std::min<uint16_t>(p[i].red, 255));
    out[i * 4 + 3] = uint8_t(std::min<uint16_t>(p[i].alpha, 255));
  }
}

void toLanes(const uint8_t* in, int32_t n, ExpandedPixel* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = {in[i * 4 + 0], in[i * 4 + 1], in[i * 4 + 2], in[i * 4 + 3]};
}

// Rows are tightly packed, 4 bytes per pixel, with the row's byte length stored above the low
// eight bits. The width must fit int16_t, which kChunk guarantees.
ShaderImageDescriptor rowImage(uint8_t* bytes, int32_t width) {
  return {int16_t(width), 1, (width * 4) << 8 | 0x40, bytes};
}

// Runs width pixels of one row: batches of four, then the rest.
void runRow(ShaderInterpreter& in, int32_t width, const std::function<void(int32_t first)>& place) {
  // Width 10 gives 8 pixels in batches of four and a final batch of 2.
  const int32_t w4 = width & ~3;
  if (w4) {
    place(0);
    in.run(w4, 1, 4);
  }
  if (width % 4) {
    // The first run has moved the lane coordinates, and the next one starts from originX again, so
    // both are set anew for the remainder.
    place(w4);
    in.run(width % 4, 1, width % 4);
  }
}

}  // namespace

void RasterContext::run(float u, float v, float du, float dv, int32_t count, ExpandedPixel* out) {
  alignas(16) uint8_t bytes[kChunk * 4];
  for (int32_t at = 0; at < count; at += kChunk) {
    const int32_t n = std::min(kChunk, count - at);
    // Pixels the program never writes, as when the interpreter abandons the row, come out as
    // transparent zero.
    std::fill(bytes, bytes + n * 4, uint8_t(0));
    interpreter_.descriptor(0) = rowImage(bytes, n);
    ShaderImageState& st = interpreter_.state(0);
    st.a = du;
    st.b = dv;
    st.c = 0;
    st.d = 0;
    runRow(interpreter_, n, [&](int32_t first) {
      for (int k = 0; k < 4; ++k) {
        // Computed from the start of the whole run, not carried over from the previous chunk, so
        // rounding errors do not build up between chunks. With at = 64, first = 4 and k = 1 the
        // pixel is u + du * 69.
        st.laneX[k] = st.rowStartX[k] = u + du * float(at + first + k);
        st.laneY[k] = st.rowStartY[k] = v + dv * float(at + first + k);
      }
      st.originX = first;
      st.originY = 0;
    });
    toLanes(bytes, n, out + at);
  }
}

void RasterContext::blend(const ExpandedPixel* src, bool singleSource, ExpandedPixel* dst, int32_t count) {
  alignas(16) uint8_t fore[kChunk * 4], back[kChunk * 4], result[kChunk * 4];
  for (int32_t at = 0; at < count; at += kChunk) {
    const int32_t n = std::min(kChunk, count - at);
    toBytes(singleSource ? src : src + at, singleSource ? 1 : n, fore);
    toBytes(dst + at, n, back);
    // Starting from the background means that pixels the program does not write keep what lies
    // below.
    std::copy(back, back + n * 4, result);
    interpreter_.descriptor(0) = rowImage(result, n);
    interpreter_.descriptor(1) = rowImage(fore, singleSource ? 1 : n);
    interpreter_.descriptor(2) = rowImage(back, n);
    ShaderImageState& fs = interpreter_.state(1);
    // Plain assignment also drops the flags the interpreter set during the previous chunk.
    fs.flags = ShaderImageState::kAligned | (singleSource ? ShaderImageState::kFixedPixel : 0u);
    interpreter_.state(2).flags = ShaderImageState::kAligned;
    runRow(interpreter_, n, [&](int32_t first) {
      for (int j = 0; j < 3; ++j) {
        ShaderImageState& st = interpreter_.state(j);
        st.setLanes(float(first) + 0.5f, 0.5f);
        // A single source is an image one pixel wide: its column has to stay 0, since column 4
        // would lie outside it and read as zeros.
        st.originX = j == 1 && singleSource ? 0 : first;
        st.originY = 0;
      }
    });
    toLanes(result, n, dst + at);
  }
}

RasterContextSet* createRasterContextSet(ShaderProgram* program, bool allThreads) {
  auto* set = new (std::nothrow) RasterContextSet();
  if (!set) return nullptr;
  set->count_ = allThreads ? RasterContextSet::kAllThreads : 1;
  for (int i = 0; i < set->count_; ++i) {
    // Over-allocated so the context starts on a 16-byte boundary whatever
    // the allocator returns.
    void* raw = std::malloc(sizeof(RasterContext) + 16);
    if (!raw) {
      // The entries past i are still null, so destroying the partial set frees just the contexts
      // already made.
      set->count_ = i;
      destroyRasterContextSet(set);
      return nullptr;
    }
    // Moves up by at most 15 bytes, which the 16 extra bytes cover: an address ending in 8 moves
    // up by 8.
    auto at = (reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15);
    auto* c = new (reinterpret_cast<void*>(at)) RasterContext(program);
    // free needs the address malloc gave, which the aligned one may not be.
    c->rawBlock = raw;
    set->entries_[i] = c;
  }
  return set;
}

void destroyRasterContextSet(RasterContextSet* set) {
  if (!set) return;
  // Goes through all slots whatever count_ says; unused ones are null.
  for (int i = RasterContextSet::kAllThreads - 1; i >= 0; --i) {
    RasterContext* c = set->entries_[i];
    if (!c) continue;
    // Read before the destructor ends the context's lifetime.
    void* raw = c->rawBlock;
    c->~RasterContext();
    std::free(raw);
    set->entries_[i] = nullptr;
  }
  delete set;
}

}  // namespace tq
