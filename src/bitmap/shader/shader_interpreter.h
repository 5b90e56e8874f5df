// The ShaderInterpreter runs a validated ShaderProgram over rows of pixels,
// up to four pixels (lanes) per batch. Code outside branch regions runs
// once for all lanes; a branch region runs once per lane with that lane
// alone in range (the outermost end replays it for the next lane).
//
// Image slots are read by coordinates (nearest or bilinear) or, for aligned
// slots, sequentially; slot 0 is written sequentially by the output
// instruction. Sequential positions are kept as a column and row of the
// slot's image and every access is checked against the image's extent:
// reads outside give zeros, writes outside are dropped, so no format word
// or run size reaches memory outside the image.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bitmap/shader/shader_program.h"

namespace tq {

struct ShaderImageState {
  enum Flags : uint32_t { kCoordinatesInUse = 1, kAligned = 2, kFixedPixel = 4, kAdvancesPerBatch = 8 };
  float laneX[4] = {}, laneY[4] = {};
  float rowStartX[4] = {}, rowStartY[4] = {};
  float a = 0, b = 0, c = 0, d = 0;  // per pixel (a, b) and per row (c, d)
  float batchA = 0, batchB = 0;
  float offsetX = -0.5f, offsetY = -0.5f;
  // Where sequential access starts at each run (the running pointer's
  // pixel), and where it is now.
  int32_t originX = 0, originY = 0;
  int32_t column = 0, row = 0;
  int32_t pixelStep = 0;  // pixels per sequential step (0 or 1)
  uint32_t flags = 0;

  // Lane i at (x + i, y) with both the lane and row-start coordinates.
  void setLanes(float x, float y, float stepX = 1.0f);
};

class ShaderInterpreter {
 public:
  // A null program gives an interpreter without one (run does nothing).
  explicit ShaderInterpreter(ShaderProgram* program);
  ~ShaderInterpreter();
  ShaderInterpreter(const ShaderInterpreter&) = delete;
  ShaderInterpreter& operator=(const ShaderInterpreter&) = delete;

  bool hasProgram() const { return program_ != nullptr; }
  ShaderImageDescriptor& descriptor(int slot) { return images_[slot]; }
  ShaderImageState& state(int slot) { return states_[slot]; }
  void setProgressCounter(std::atomic<int32_t>* counter) { progress_ = counter; }
  void setCancelFlag(const std::atomic<uint8_t>* flag) { cancel_ = flag; }

  // rows rows of width pixels, lanes (1 to 4) pixels per batch.
  void run(int32_t width, int32_t rows, int32_t lanes);

  // Register r, lane k, as bits, float or int (tests and callers).
  uint32_t& bits(int32_t r, int k) { return regs_[size_t(r) * 4 + size_t(k)]; }
  float floatAt(int32_t r, int k) const;
  int32_t intAt(int32_t r, int k) const { return int32_t(regs_[size_t(r) * 4 + size_t(k)]); }
  int32_t slotsInUse() const { return slotsInUse_; }
  int32_t abandonedRows() const { return abandonedRows_; }

 private:
  // One row; false when it was abandoned.
  bool runRow();
  // One instruction at index i; returns the index of the next one.
  int32_t execute(int32_t i);
  bool sample(const ShaderInstruction& in);
  void sampleAligned(const ShaderInstruction& in, ShaderImageState& st, const ShaderImageDescriptor& img);
  void output(const ShaderInstruction& in);
  void advance();
  void endOfRow();
  const uint8_t* pixelAt(const ShaderImageDescriptor& img, int64_t x, int64_t y) const;

  ShaderProgram* program_ = nullptr;
  std::vector<ShaderInstruction> code_;
  std::vector<uint32_t> regs_;
  ShaderImageDescriptor images_[kShaderSlots] = {};
  ShaderImageState states_[kShaderSlots];
  int32_t width_ = 0, rows_ = 0, lanes_ = 0, x_ = 0;
  int32_t laneFirst_ = 0, laneEnd_ = 0;
  int32_t slotsInUse_ = kShaderSlots;
  std::atomic<int32_t>* progress_ = nullptr;
  const std::atomic<uint8_t>* cancel_ = nullptr;
  // Branch replay.
  std::vector<uint8_t> branchSkip_;
  int32_t branchCapacity_ = -1;  // -1: not allocated yet
  int32_t depth_ = 0;
  bool skip_ = false;
  int32_t replayLane_ = 0;
  int32_t restart_ = 0;
  bool abandon_ = false;
  int32_t abandonedRows_ = 0;
};

}  // namespace tq
