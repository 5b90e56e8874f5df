// The scene and frame-label data of a timeline (the body of its scene
// tag): scenes with their first frame, name and frame count, and frame
// labels with their frame and name, read with the encoded 32-bit numbers of
// the movie format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gc/collector/gc_bases.h"
#include "gc/lists/managed_lists.h"

namespace tq {

class ScriptCore;
class String;

class SceneLabelData final : public GCTraceableObject {
 public:
  explicit SceneLabelData(Collector* c) : sceneNames_(c), labelNames_(c) {}
  bool gcTrace(Collector* c, size_t) override {
    sceneNames_.trace(c);
    labelNames_.trace(c);
    return false;
  }
  struct Scene {
    int32_t offset;
    int32_t frameCount;
  };
  uint32_t sceneCount() const { return uint32_t(scenes_.size()); }
  const Scene& scene(uint32_t i) const { return scenes_[i]; }
  String* sceneName(uint32_t i) const { return sceneNames_.get(i); }
  uint32_t labelCount() const { return uint32_t(labelFrames_.size()); }
  int32_t labelFrame(uint32_t i) const { return labelFrames_[i]; }
  String* labelName(uint32_t i) const { return labelNames_.get(i); }

  // Reads a tag body for a timeline of `frameCount` frames. Answers false
  // for a negative count, a count larger than the rest of the tag, or data
  // that ends early (the caller aborts the player); what was read is kept.
  bool read(ScriptCore* core, const uint8_t* data, size_t length, int32_t frameCount);

 private:
  std::vector<Scene> scenes_;
  CountedPointerList<String> sceneNames_;
  std::vector<int32_t> labelFrames_;
  CountedPointerList<String> labelNames_;
};

}  // namespace tq
