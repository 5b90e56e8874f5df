// Morph shapes on the GPU: the path of a morph shape is recorded once as
// pairs of start and end coordinates (MorphEdgeSink filling a
// MorphShapeRecorder), and a ShapeMesh is built from it for the ratio
// being drawn, kept until another ratio is asked for. MorphShapeList is the
// character's render data (a render cache item owning the recorder).
//
// Each coordinate at ratio r is start + trunc(r x (end - start)), so ratio
// 0 is the start shape exactly; fills are even-odd, as morph shapes fill.
// The recorder owns its styles and shares them with each mesh it builds,
// morphing them to the mesh's ratio.
//
// The GPU shape reader fills the sink (readMorphShape); shape_mesh_draw.h
// draws the mesh of a ratio (from client memory, being rebuilt often).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/render_cache.h"
#include "render/gles/shape_mesh.h"

namespace tq::gles {

class MorphShapeRecorder {
 public:
  explicit MorphShapeRecorder(ShapeMeshBuilder& builder) : builder_(builder) {}
  MorphShapeRecorder(const MorphShapeRecorder&) = delete;
  MorphShapeRecorder& operator=(const MorphShapeRecorder&) = delete;

  void setFillStyle(int32_t index, std::shared_ptr<FillStyle> style);
  void setLineStyle(int32_t index, std::shared_ptr<StrokeStyle> style);
  // Array lengths (index 0 unused).
  int32_t fillStyleCount() const { return int32_t(fillStyles_.size()); }
  int32_t lineStyleCount() const { return int32_t(lineStyles_.size()); }

  // The mesh at the ratio (0 start .. 1 end): the one built last when the
  // ratio is the same, else built again; null when the builder gives none.
  const ShapeMesh* meshAtRatio(float ratio);
  int32_t meshesBuilt() const { return built_; }
  uint64_t memorySize() const;
  // The recorded command bytes (one a path step, 2 or 5 a style choice).
  const std::vector<uint8_t>& commands() const { return commands_; }

 private:
  friend class MorphEdgeSink;
  void sizeStyles(int32_t fills, int32_t lines);
  void record(uint8_t command, std::initializer_list<MeshPoint> points);
  void recordStyle(uint8_t shortCommand, int32_t index);

  ShapeMeshBuilder& builder_;
  std::vector<int32_t> points_;
  std::vector<uint8_t> commands_;
  std::unique_ptr<ShapeMesh> mesh_;
  std::vector<std::shared_ptr<FillStyle>> fillStyles_;
  std::vector<std::shared_ptr<StrokeStyle>> lineStyles_;
  float ratio_ = 0;
  int32_t built_ = 0;
};

// What a morph shape's reader drives: styles and paired path steps into a
// new recorder, handed over by take.
class MorphEdgeSink {
 public:
  explicit MorphEdgeSink(ShapeMeshBuilder& builder) : builder_(builder) {}
  void setEdgeByte(uint8_t wide) { builder_.setEdgeByte(wide); }
  void begin(int32_t fillCount, int32_t lineCount);
  std::unique_ptr<MorphShapeRecorder> take() { return std::move(recorder_); }
  void fillStyle0(int32_t index);
  void fillStyle1(int32_t index);
  void lineStyle(int32_t index);
  void moveTo(MeshPoint start, MeshPoint end);
  void lineTo(MeshPoint start, MeshPoint end);
  void curveTo(MeshPoint startControl, MeshPoint startAnchor, MeshPoint endControl, MeshPoint endAnchor);

 private:
  ShapeMeshBuilder& builder_;
  std::unique_ptr<MorphShapeRecorder> recorder_;
};

class MorphShapeList : public RenderCacheItem {
 public:
  explicit MorphShapeList(std::unique_ptr<MorphShapeRecorder> recorder) : recorder_(std::move(recorder)) {
    setSize(uint32_t(std::min<uint64_t>(recorder_->memorySize(), UINT32_MAX)));
  }
  MorphShapeRecorder& recorder() { return *recorder_; }
  // The display object's ratio (0 .. 65,535) as the recorder's.
  const ShapeMesh* meshAtRatio(uint16_t ratio) { return recorder_->meshAtRatio(float(ratio) / 65536.0f); }

 private:
  std::unique_ptr<MorphShapeRecorder> recorder_;
};

}  // namespace tq::gles
