// Any bytes as a compiled shader program and its slot table: byte 0 the
// run's lanes and width, bytes 1-16 the kinds, channels and row bytes of
// slots 0 to 3, then 20-byte instructions. Each slot's buffer is exactly
// the size its descriptor describes, so any access outside an image is an
// interpreter fault the sanitizers report.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap/shader/shader_interpreter.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 17 + 20) return 0;
  const int32_t lanes = 1 + (data[0] & 3);
  const int32_t width = lanes < 4 ? lanes : 4 * (1 + ((data[0] >> 2) & 3));
  const int32_t rows = 1 + ((data[0] >> 4) & 7);
  std::vector<ShaderInstruction> code((size - 17) / 20);
  std::memcpy(code.data(), data + 17, code.size() * 20);
  ShaderProgram* program = ShaderProgram::create(code.data(), int32_t(code.size()));
  if (!program) return 0;
  ShaderInterpreter in(program);
  program->release();
  std::vector<std::vector<uint8_t>> storage(4);
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* d = data + 1 + slot * 4;
    const int16_t w = int16_t(1 + (d[0] & 15)), h = int16_t(1 + (d[0] >> 4));
    const int32_t kind = d[1] & 15, channels = d[1] >> 4;
    const int32_t rowBytes = int32_t(int8_t(d[2])) * 4;
    const int32_t rb = rowBytes < 0 ? -rowBytes : rowBytes;
    storage[size_t(slot)].assign(size_t(rb) * size_t(h), d[3]);
    uint8_t* base = storage[size_t(slot)].data();
    if (rb == 0) continue;  // no row bytes: the slot keeps no pixels
    // Negative row bytes address the image from its last row.
    uint8_t* pixels = rowBytes < 0 ? base + size_t(rb) * size_t(h - 1) : base;
    in.descriptor(slot) = {w, h, int32_t(uint32_t(rowBytes) << 8) | channels << 4 | kind, pixels};
    ShaderImageState& st = in.state(slot);
    st.a = 1;
    st.d = 1;
    st.setLanes(float(int8_t(d[3])) * 0.37f, float(int8_t(d[2])) * 0.29f);
    if (d[3] & 1) st.flags |= ShaderImageState::kAligned;
    if (d[3] & 2) st.flags |= ShaderImageState::kFixedPixel;
    st.originX = d[3] >> 4;
    st.originY = d[2] & 7;
  }
  std::atomic<int32_t> progress{0};
  in.setProgressCounter(&progress);
  in.run(width, rows, lanes);
  fuzz::check(progress.load() == rows);
  return 0;
}
