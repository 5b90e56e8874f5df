/*
 * Decodes a timeline's scene tag front to back through one bounded cursor: counted scenes, then
 * counted frame labels, each entry a number followed by a name that the core interns.
 */
#include "player/script/scene_data.h"

#include <cstring>

#include "vm/core/objects/script_core.h"

namespace tq {
namespace {

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool error = false;

  // Groups of 7 bits, lowest first; at most 5 bytes, the fifth giving bits
  // 28-31. Data ending inside the number sets the error and gives 0.
  uint32_t encoded() {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      if (p >= end) {
        error = true;
        return 0;
      }
      uint8_t b = *p++;
      // Bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
      v |= uint32_t(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  // A NUL-terminated name; without its NUL, an error.
  bool name(const char** s, int32_t* n) {
    const void* nul = std::memchr(p, 0, size_t(end - p));
    if (!nul) {
      error = true;
      return false;
    }
    *s = reinterpret_cast<const char*>(p);
    *n = int32_t(static_cast<const uint8_t*>(nul) - p);
    p = static_cast<const uint8_t*>(nul) + 1;
    return true;
  }
  // An entry takes at least two bytes, a number and a NUL, so a count above the bytes left cannot
  // be met; this bounds the loops up front.
  bool countFits(uint32_t count) const { return int32_t(count) >= 0 && count <= size_t(end - p); }
};

}  // namespace

bool SceneLabelData::read(ScriptCore* core, const uint8_t* data, size_t length, int32_t frameCount) {
  Reader r{data, data + length};
  uint32_t scenes = r.encoded();
  if (r.error || !r.countFits(scenes)) return false;
  for (uint32_t i = 0; i < scenes; ++i) {
    int32_t offset = int32_t(r.encoded());
    const char* s;
    int32_t n;
    if (r.error || !r.name(&s, &n)) return false;
    // A scene ends where the next starts: offsets 0 and 10 in 30 frames first give 30, then 10 and
    // 20.
    if (!scenes_.empty()) scenes_.back().frameCount = offset - scenes_.back().offset;
    scenes_.push_back({offset, frameCount - offset});
    sceneNames_.add(core->internStringUTF8(s, n));
  }
  uint32_t labels = r.encoded();
  if (r.error || !r.countFits(labels)) return false;
  for (uint32_t i = 0; i < labels; ++i) {
    int32_t frame = int32_t(r.encoded());
    const char* s;
    int32_t n;
    if (r.error || !r.name(&s, &n)) return false;
    // Frame and name go in together, as both lists share one index.
    labelFrames_.push_back(frame);
    labelNames_.add(core->internStringUTF8(s, n));
  }
  return true;
}

}  // namespace tq
