// Test and fuzz support: drives a Device3D with a call sequence read from
// bytes (creations with hostile sizes, uploads at any offset, bindings at
// any index, constants at any range, clears, draws, presents, read-backs
// and releases, instanced draws and a program with two colour outputs),
// keeping a few resources of each kind. After every call
// `check` runs (the GL tests assert that no GL error is pending).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <array>
#include <algorithm>
#include <functional>
#include <vector>

#include "gpu3d/device/device3d.h"
#include "shader3d/kgal/kgal_builder.h"

namespace tq::gpu3d::testing {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return v;
  }
  // Mostly small values, sometimes anything (2^31-adjacent included).
  uint32_t count() {
    const uint8_t kind = u8();
    if (kind < 200) return kind % 40;
    if (kind < 230) return 0x7FFFFFF0u + (kind & 31);
    return u32();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline void runCallSequence(Device3D& device, const uint8_t* data, size_t size,
                            const std::function<void()>& check) {
  using namespace tq::kgal;
  ByteReader in(data, size);
  Ref<Program3DResource> programs[2];
  Ref<IndexBuffer3DResource> indexBuffers[2];
  Ref<VertexBuffer3DResource> vertexBuffers[2];
  Ref<TextureResource3D> textures[3];
  std::vector<float> floats(4096, 0.5f);
  std::vector<uint32_t> words(4096, 1);
  std::vector<uint32_t> pixels;
  const std::vector<uint8_t> vertex = [] {
    ProgramBuilder v(kVertex);
    v.op(kM44, kOutput, 0, 15, va(0), vc(0)).op(kMov, kVarying, 0, 15, va(1));
    return v.bytes();
  }();
  const std::vector<uint8_t> fragment = [] {
    ProgramBuilder f(kFragment);
    f.op(kTex, kTemporary, 0, 15, vary(0), sampler(0)).op(kAdd, kOutput, 0, 15, tmp(0), vc(0));
    return f.bytes();
  }();
  // A pair writing colour outputs 0 and 1 (version 2).
  const std::vector<uint8_t> vertex2 = [] {
    ProgramBuilder v(kVertex, 2);
    v.op(kM44, kOutput, 0, 15, va(0), vc(0)).op(kMov, kVarying, 0, 15, va(1));
    return v.bytes();
  }();
  const std::vector<uint8_t> fragment2 = [] {
    ProgramBuilder f(kFragment, 2);
    f.op(kTex, kTemporary, 0, 15, vary(0), sampler(0))
        .op(kMov, kOutput, 0, 15, tmp(0))
        .op(kMov, kOutput, 1, 15, vary(0));
    return f.bytes();
  }();
  for (int steps = 0; !in.done() && steps < 256; ++steps) {
    Error3D e;
    const uint8_t op = in.u8() % 16;
    const uint8_t slot = in.u8();
    switch (op) {
      case 0:
        device.configureBackBuffer(32 + in.u8(), 32 + in.u8(), int32_t(in.u8() % 10) - 1, in.u8() & 1);
        break;
      case 1: programs[slot % 2] = device.createProgram(&e); break;
      case 2:
        if (Program3DResource* p = programs[slot % 2].get()) {
          // The good pair, or one with bytes changed or cut short.
          const uint8_t how = in.u8();
          std::vector<uint8_t> v = how & 8 ? vertex2 : vertex, f = how & 8 ? fragment2 : fragment;
          if (how & 1) v[in.u8() % v.size()] = in.u8();
          if (how & 2) f[in.u8() % f.size()] = in.u8();
          if (how & 4) f.resize(in.u8() % f.size());
          p->upload(v.data(), v.size(), f.data(), f.size(), &e);
        }
        break;
      case 3: indexBuffers[slot % 2] = device.createIndexBuffer(in.count(), in.u8() & 1, &e); break;
      case 4:
        if (IndexBuffer3DResource* b = indexBuffers[slot % 2].get()) {
          const uint32_t start = in.count(), n = std::min<uint32_t>(in.count(), 4096);
          for (uint32_t i = 0; i < n; ++i) words[i] = in.u8() % 8;
          b->uploadFromInts(words.data(), start, n);
        }
        break;
      case 5:
        // Per-vertex data, or instance data of 1 or 2 instances an element.
        vertexBuffers[slot % 2] =
            device.createVertexBuffer(in.count(), 1 + in.u8() % 64, 0, in.u8() % 3, &e);
        break;
      case 6:
        if (VertexBuffer3DResource* b = vertexBuffers[slot % 2].get()) {
          const uint32_t start = in.count();
          const uint32_t n = std::min<uint32_t>(in.count(), uint32_t(4096 / b->data32PerVertex()));
          b->uploadFromFloats(floats.data(), start, n);
        }
        break;
      case 7: {
        const uint32_t w = in.count(), h = in.count(), format = in.u8() % 17;
        // Format 16 (no texture format) makes a video texture instead.
        textures[slot % 3] = format == 16      ? device.createVideoTexture(&e)
                             : (in.u8() & 1) ? device.createCubeTexture(w, format, false, 0, &e)
                                             : device.createTexture(w, h, format, in.u8() & 1, in.u8() % 3, &e);
        break;
      }
      case 8:
        if (TextureResource3D* t = textures[slot % 3].get()) {
          const int32_t side = in.u8() % 7, level = in.u8() % 14;
          if (t->type() == kTypeVideoTexture) {
            // A picture of up to 7 x 14 (a zero size is ignored).
            pixels.assign(size_t(side * level), 0xFF204080u);
            t->deliverFrame(side, level, pixels.data(), side);
            break;
          }
          const uint64_t w = std::max<uint32_t>(1, t->width() >> (level & 31));
          const uint64_t h = std::max<uint32_t>(1, t->height() >> (level & 31));
          if (w * h <= 1 << 16) {
            pixels.assign(size_t(w * h), 0xFF804020u);
            t->uploadLevel(side, level, pixels.data());
          }
        }
        break;
      case 9:
        device.setTextureAt(in.u8() % 20, textures[slot % 3].get(), &e);
        device.setSamplerStateAt(in.u8() % 20, in.u8() % 5, in.u8() % 7, in.u8() % 4, &e);
        break;
      case 10:
        device.setVertexBufferAt(in.u8() % 20, vertexBuffers[slot % 2].get(), int32_t(in.u32()),
                                 std::array<int32_t, 6>{0, 16, 32, 48, 64, 65}[in.u8() % 6], &e);
        break;
      case 11:
        device.setProgram(programs[slot % 2].get());
        device.setProgramConstants(in.u8() % 3, floats.data(), int32_t(in.count()), int32_t(in.u8() % 255) - 2, &e);
        break;
      case 12:
        device.setBlendFactors(in.u8() % 11, in.u8() % 11);
        device.setDepthTest(in.u8() & 1, in.u8() % 9);
        device.setCulling(in.u8() % 4);
        // Default, solid or wireframe from the slot byte's upper bits.
        device.setFillMode((slot >> 3) % 3);
        device.setColorMask(in.u8() & 1, true, in.u8() & 1, true);
        device.setStencilActions(in.u8() % 4, in.u8() % 8, in.u8() % 8, in.u8() % 8, in.u8() % 8);
        device.setStencilReferenceValue(in.u8(), in.u8(), in.u8());
        device.setScissorRectangle(int32_t(in.u32()), int32_t(in.u32()), int32_t(in.u8()), int32_t(in.u8()));
        break;
      case 13:
        // Anti-aliasing (0 to 2) from the slot byte's upper bits.
        device.setRenderToTexture(textures[slot % 3].get(), in.u8() & 1, in.u8() % 7, (slot >> 2) % 3,
                                  in.u8() % 5);
        device.clear(0.1f, 0.2f, 0.3f, 1, 1, in.u8(), in.u8(), &e);
        break;
      case 14:
        if (slot & 0x80)
          // Few instances: every one is drawn (no limit bounds the count).
          device.drawTriangles(indexBuffers[slot % 2].get(), int32_t(in.count()),
                               int32_t(in.count()), &e, int32_t(in.u8() % 9), true);
        else
          device.drawTriangles(indexBuffers[slot % 2].get(), int32_t(in.count()),
                               int32_t(in.count()), &e);
        device.countDrawCall();
        break;
      case 15:
        if (slot & 1) {
          device.presentFrame(slot & 2, &e);
        } else if (device.backBufferWidth()) {
          pixels.assign(size_t(device.backBufferWidth()) * device.backBufferHeight(), 0);
          device.drawToPixels(pixels.data());
        }
        if (slot & 4) textures[slot % 3].reset();
        break;
    }
    check();
  }
}

}  // namespace tq::gpu3d::testing
