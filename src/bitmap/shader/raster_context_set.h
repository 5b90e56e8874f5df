// Raster context sets: the interpreter contexts a shader fill or a blend
// shader paints with, one for the calling thread and one for each of 16
// band workers (17), or a single one for a filter or a job. Each context
// lives in a block of its own at a 16-byte boundary and owns an interpreter
// of the set's program.
//
// A fill context writes its program's output (slot 0) for a run of pixel
// centres. A blend context runs the program with slot 1 the group's colours
// (the foreground, one fixed pixel for a single source), slot 2 what lies
// below (the background), both read sequentially, and slot 0 the result.
#pragma once

#include <cstdint>

#include "bitmap/shader/shader_interpreter.h"
#include "render/raster/blend.h"
#include "render/raster/fill_source.h"

namespace tq {

class RasterContext final : public ShaderInstance, public BlendShader {
 public:
  explicit RasterContext(ShaderProgram* program) : interpreter_(program) {}
  void run(float u, float v, float du, float dv, int32_t count, ExpandedPixel* out) override;
  void blend(const ExpandedPixel* src, bool singleSource, ExpandedPixel* dst, int32_t count) override;
  void* rawBlock = nullptr;  // the allocation the context sits in

 private:
  ShaderInterpreter interpreter_;
};

class RasterContextSet final : public ShaderContextSet, public BlendShaderSet {
 public:
  static constexpr int kAllThreads = 17;
  int size() const { return count_; }
  RasterContext* context(int index) const { return index >= 0 && index < count_ ? entries_[index] : nullptr; }
  // Index 0 the caller, band index + 1 a worker; null beyond the set.
  ShaderInstance* instance(int index) override { return context(index); }
  BlendShader* blendInstance(int index) override { return context(index); }

 private:
  friend RasterContextSet* createRasterContextSet(ShaderProgram*, bool);
  friend void destroyRasterContextSet(RasterContextSet*);
  RasterContext* entries_[kAllThreads] = {};
  int count_ = 0;
};

// 17 contexts when allThreads, else one; null when a block cannot be had.
RasterContextSet* createRasterContextSet(ShaderProgram* program, bool allThreads);
// Destroys the contexts (the first last) and frees their blocks; nothing
// for null.
void destroyRasterContextSet(RasterContextSet* set);

}  // namespace tq
