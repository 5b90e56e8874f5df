// The character filter of a stage text: one bit for each of the 65,536
// UTF-16 code units, filled once from the script's restrict string and
// asked for every unit a user is about to type or paste.
//
// The restrict grammar: ranges "a-z", "\" escaping the next unit, "^"
// toggling between accepting and rejecting the units that follow (a
// leading "^" first accepts everything). A range resets its start, so
// "a-c-e" is a to c, then U+0000 to e; a reversed range adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tq::ios {

class RestrictMap {
 public:
  static constexpr uint32_t kMapSize = 8192;  // bytes: one bit per code unit

  // `restrict` is read up to its first unit 0. `enabled` is whether the
  // script value was non-null: a disabled map accepts everything, an enabled
  // map over an empty string accepts nothing.
  RestrictMap(std::u16string_view restrict, bool enabled);

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // ignoreCase also accepts an ASCII letter whose other case is accepted.
  bool isCharAvailable(char16_t c, bool ignoreCase = false) const;
  // Every unit of text passes (the controller's paste and typing check).
  bool acceptsAll(std::u16string_view text) const;

  // Both do nothing on a map built from an empty string (no bit set exists).
  void setCode(char16_t c, bool on);
  void setAll(bool on);

  uint32_t mapSize() const { return kMapSize; }
  bool hasBits() const { return map_ != nullptr; }

 private:
  bool bit(char16_t c) const { return (map_[c >> 3] >> (c & 7)) & 1; }
  void setRange(uint32_t from, uint32_t to, bool on);

  std::unique_ptr<uint8_t[]> map_;
  bool enabled_;
};

}  // namespace tq::ios
